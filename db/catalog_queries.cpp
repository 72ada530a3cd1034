#include "db/catalog_queries.h"

SQLCA queryCa;

void printTableName(FILE* stream, const LockEntry* lock,
                    int16_t* /*catalogIndex*/) {
  if (lock->lockName.fileId == 1) std::fprintf(stream, "SYSKEL.SYSBOOT");
  std::fprintf(stream, "\n");
}

void printStatementText(FILE*, const char*, const char*, int16_t) {}

void printIsolation(FILE*, const char*, const char*) {}

void getDatabaseTime(char* text) { text[0] = '\0'; }
