/*
 * Turns one result code of the embedded engine into a complete SQLCA. answerCa clears the caller's
 * structure, then fills it from its arguments, looking the SQLSTATE up in a fixed table and
 * falling back to a general state. Nothing is kept between calls, so each answer replaces the
 * previous one whole.
 */
#include "db/sqlite/embedded_sqlca.h"

#include <cstring>

namespace {

struct CodeState {
  int32_t code;
  // Five characters and the terminator that the string literals bring.
  char state[6];
};

// The SQLSTATE of each code the engine answers; codes not listed get the
// general error state.
constexpr CodeState kCodeStates[] = {
    {kSqlOk, "00000"},
    {kSqlNoRow, "02000"},
    {kSqlObjectUndefined, "42704"},
    {kSqlValueOutOfRange, "22003"},
    {kSqlNullValue, "22002"},
    {kSqlPackageNotFound, "51002"},
    {kSqlInvalidCall, "07002"},
    {kSqlTokenMismatch, "51003"},
    {kSqlSystemError, "58004"},
    {kSqlLockTimeout, "40001"},
    {kSqlInvalidDatabaseName, "2E000"},
    {kSqlDatabaseNotFound, "08004"},
    {kSqlNeedsRestart, "58031"},
    {kSqlNoDatabase, "08003"},
    {kSqlDatabaseDamaged, "58031"},
    {kSqlBindFileInvalid, "58031"},
};
constexpr char kGeneralErrorState[] = "58000";

// Fills a fixed field without a terminator: shorter text is padded with blanks and longer text is
// cut, so "SQLCA" in 8 bytes gets three blanks.
void copyPadded(char* field, size_t size, const char* text) {
  size_t length = std::strlen(text);
  if (length > size) length = size;
  std::memset(field, ' ', size);
  std::memcpy(field, text, length);
}

}  // namespace

void answerCa(SQLCA* ca, int32_t code, const char* function,
              std::initializer_list<std::string_view> tokens, int32_t detail) {
  if (ca == nullptr) return;
  std::memset(ca, 0, sizeof *ca);
  copyPadded(ca->sqlcaid, sizeof ca->sqlcaid, "SQLCA");
  ca->sqlcabc = sizeof *ca;
  ca->sqlcode = code;

  size_t used = 0;
  bool first = true;
  for (std::string_view token : tokens) {
    // The separator counts towards the length and is dropped once the area is full: "AB" and "C"
    // give four bytes.
    if (!first && used < sizeof ca->sqlerrmc) {
      ca->sqlerrmc[used++] = kSqlTokenSeparator;
    }
    first = false;
    size_t room = sizeof ca->sqlerrmc - used;
    size_t length = token.size() < room ? token.size() : room;
    std::memcpy(ca->sqlerrmc + used, token.data(), length);
    used += length;
  }
  ca->sqlerrml = static_cast<int16_t>(used);

  copyPadded(ca->sqlerrp, sizeof ca->sqlerrp, function);
  ca->sqlerrd[0] = detail;
  std::memset(ca->sqlwarn, ' ', sizeof ca->sqlwarn);
  const char* state = kGeneralErrorState;
  for (const CodeState& entry : kCodeStates) {
    if (entry.code == code) state = entry.state;
  }
  std::memcpy(ca->sqlstate, state, sizeof ca->sqlstate);
}
