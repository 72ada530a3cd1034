#include "db/row_key_data.h"

void printRowKeyData(FILE* stream, const LockEntry* /*lock*/,
                     int16_t /*catalogIndex*/) {
  std::fprintf(stream, "\n");
}
