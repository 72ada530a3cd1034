// How the embedded engine fills an SQLCA: the SQLCODEs it answers beyond
// those the tool tells apart, and one function that writes a whole answer
// (code, tokens, producing function, diagnostic word, warnings, state).
#ifndef VORNKAPE_DB_SQLITE_EMBEDDED_SQLCA_H_
#define VORNKAPE_DB_SQLITE_EMBEDDED_SQLCA_H_

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "db/engine.h"

// Codes of the embedded engine's own conditions (see orvmsg01 for texts).
constexpr int32_t kSqlValueOutOfRange = -304;  // no room in a host variable
constexpr int32_t kSqlNullValue = -305;        // NULL into a host variable
constexpr int32_t kSqlInvalidCall = -804;      // call or request malformed
constexpr int32_t kSqlSystemError = -901;      // SQLite failed otherwise
constexpr int32_t kSqlInvalidDatabaseName = -1001;
constexpr int32_t kSqlDatabaseNotFound = -1013;
constexpr int32_t kSqlDatabaseDamaged = -1034;

// Producing-function names for the sqlerrp field.
constexpr char kFnStartUsing[] = "VKSTART";
constexpr char kFnRestart[] = "VKRESTRT";
constexpr char kFnStopUsing[] = "VKSTOP";
constexpr char kFnBind[] = "VKBIND";
constexpr char kFnStatement[] = "VKSTMT";
constexpr char kFnRowData[] = "VKROWDAT";

// Overwrites every field of *ca (when ca is not null) with an answer: the
// code, the tokens (joined by kSqlTokenSeparator, cut to the 70-byte area),
// function in sqlerrp, detail in the first diagnostic word, the state that
// belongs to the code, and blank warning flags.
void answerCa(SQLCA* ca, int32_t code, const char* function,
              std::initializer_list<std::string_view> tokens = {},
              int32_t detail = 0);

#endif  // VORNKAPE_DB_SQLITE_EMBEDDED_SQLCA_H_
