/*
 * Checks the hash against known values, and that hashing a text in two parts equals hashing it
 * whole.
 */
#include "base/fnv1a.h"

#include <gtest/gtest.h>

// The published test vectors of 64-bit FNV-1a.
TEST(Fnv1aTest, KnownHashes) {
  EXPECT_EQ(fnv1a64Hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a64Hex("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(fnv1a64Hex("foobar"), "85944171f73967e8");
}

TEST(Fnv1aTest, GoesOnFromAnEarlierHash) {
  uint64_t first = fnv1a64("foo", 3);
  EXPECT_EQ(fnv1a64("bar", 3, first), fnv1a64("foobar", 6));
}
