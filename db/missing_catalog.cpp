/*
 * Turns two kinds of engine failure, read from an SQLCA, into console warnings: an object the
 * engine could not find, and a bind file it refused. Each note function returns silently unless
 * the SQLCODE is its own and its flag in dbScan() is still unset, so callers may pass it one
 * failure after another. resetMissingCatalogNote unsets both flags so that the warnings can be
 * told again.
 */
#include "db/missing_catalog.h"

#include <cstring>
#include <string>

#include "base/console.h"
#include "base/whole_file.h"
#include "db/db_scan.h"
#include "db/sqlite/engine_file.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

constexpr char kCatalogScript[] = "db/syskel_catalog.sql";
constexpr unsigned char kTokenEnd = 0xFF;

// The keys of the notes on the console (a thread that scans beside the
// main one keeps its notes, and the run tells each once).
constexpr int kNoteMissingCatalog = 1;
constexpr int kNoteRefusedBindFile = 2;

// The first token of ca: the name the engine could not find.
std::string firstToken(const SQLCA& ca) {
  // A negative length counts as no tokens, and a length past the array is cut to its size, so the
  // loop stays inside sqlerrmc.
  size_t length = ca.sqlerrml < 0 ? 0 : static_cast<size_t>(ca.sqlerrml);
  if (length > sizeof ca.sqlerrmc) length = sizeof ca.sqlerrmc;
  std::string token;
  for (size_t i = 0; i < length; ++i) {
    // Unsigned, since a signed char would never equal 0xFF and would take bytes from 0x80 up for
    // control characters. Bytes 41 1B 42 FF 43 give "A.B".
    unsigned char c = static_cast<unsigned char>(ca.sqlerrmc[i]);
    if (c == kTokenEnd) break;
    token += c < 0x20 || c == 0x7F ? '.' : static_cast<char>(c);
  }
  return token;
}

}  // namespace

void noteMissingCatalog(const SQLCA& ca) {
  if (dbScan().missingCatalogNoted || ca.sqlcode != kSqlObjectUndefined) return;
  dbScan().missingCatalogNoted = true;
  beginConsoleNote(kNoteMissingCatalog);
  setConsoleColour(kColourWarning);
  std::string missing = firstToken(ca);
  if (!missing.empty()) missing = " (the engine found no " + missing + ")";
  consolePrint(
      "Database %s has no catalog tables%s: the report holds no names from "
      "it. Add them with the catalog script %s (see docs/DATABASE.md).\n",
      traceScan().config.databaseName, missing.c_str(), kCatalogScript);
  setConsoleColour(kColourInfo);
  endConsoleNote();
}

void noteRefusedBindFile(const SQLCA& ca, const char* bindFile) {
  if (dbScan().bindFileNoted || ca.sqlcode != kSqlBindFileInvalid) return;
  const char* why = ca.sqlerrd[1] == kBindFileNotRegular
                        ? "is not a regular file"
                    : ca.sqlerrd[1] == kBindFileTooLarge ? "is too large"
                                                         : nullptr;
  // Any other reason leaves the flag unset, so a later refusal with a known reason is still told.
  if (why == nullptr) return;
  dbScan().bindFileNoted = true;
  beginConsoleNote(kNoteRefusedBindFile);
  setConsoleColour(kColourWarning);
  consolePrint("The bind file %s: it was not read.\n", why);
  consolePrint("'%s': %s\n", bindFile,
               describeFile(bindFile, kMaxEngineFileBytes).c_str());
  setConsoleColour(kColourInfo);
  endConsoleNote();
}

void resetMissingCatalogNote() {
  dbScan().missingCatalogNoted = false;
  dbScan().bindFileNoted = false;
  forgetConsoleNotes();
}
