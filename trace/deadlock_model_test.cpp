#include "trace/deadlock_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The kind as the table's definition gives it: the first of rows 0 to 23
// whose 8 characters match.
int16_t kindByRows(const char* name) {
  for (int16_t kind = 0; kind < kRequestUnknown; ++kind) {
    if (std::memcmp(name, requestTable[kind].name, 8) == 0) return kind;
  }
  return kRequestUnknown;
}

TEST(FindRequestKindTest, EveryRowAndNearMisses) {
  // The last row, "MAXOP", is the kind of every name no other row has.
  for (int16_t kind = 0; kind < kRequestTableRows; ++kind) {
    EXPECT_EQ(findRequestKind(requestTable[kind].name), kind)
        << requestTable[kind].name;
  }
  for (const char* name : {"MAXOP   ", "open    ", " OPEN   ", "OPEN\n\0\0\0",
                           "OPENX   ", "        ", "EXECUTEX"}) {
    EXPECT_EQ(findRequestKind(name), kRequestUnknown) << name;
  }
}

// Names made of the table's own characters: the lookup answers as the rows
// do, for hits and misses alike.
TEST(FindRequestKindTest, AgreesWithTheRowsOnRandomNames) {
  const char alphabet[] = "OPENFTCHXUIMDRS ";
  uint32_t seed = 99;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 20000; ++round) {
    char name[8];
    if (next() % 4 == 0) {
      std::memcpy(name, requestTable[next() % kRequestTableRows].name, 8);
      name[next() % 8] = alphabet[next() % (sizeof alphabet - 1)];
    } else {
      for (char& c : name) c = alphabet[next() % (sizeof alphabet - 1)];
    }
    ASSERT_EQ(findRequestKind(name), kindByRows(name)) << std::string(name, 8);
  }
}

}  // namespace
