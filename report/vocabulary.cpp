/*
 * Turns the trace's numeric codes into names by lookups in the trace's tables, each bounds-checked
 * first so that a stray code cannot read past a table.
 */
#include "report/vocabulary.h"

#include "trace/deadlock_model.h"

const char* lockModeName(uint8_t mode) {
  return mode < kLockModeNames ? lockModeNames[mode] : nullptr;
}

std::string lockModeWord(uint8_t mode) {
  std::string word;
  // A mode without a name skips the loop and gives an empty word.
  for (const char* c = lockModeName(mode); c != nullptr && *c != '\0'; ++c) {
    if (*c != ' ') word += *c;
  }
  return word;
}

const char* requestKindName(int16_t kind) {
  if (kind < 0 || kind >= kRequestTableRows) kind = kRequestUnknown;
  return requestTable[kind].name;
}

const char* catalogTableName(int index) {
  return index >= 0 && index < kCatalogTables ? catalogTableNames[index]
                                              : nullptr;
}
