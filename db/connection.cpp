#include "db/connection.h"

#include <cstring>
#include <string>

#include "base/console.h"
#include "base/whole_file.h"
#include "db/catalog_queries.h"
#include "db/db_scan.h"
#include "db/lookup_batch.h"
#include "db/missing_catalog.h"
#include "db/sqlite/embedded_sqlca.h"
#include "db/sqlite/engine_file.h"
#include "db/sqlite/engine_listing.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

const SQLCA kConnectionCaAtStart = {
    {'S', 'Q', 'L', 'C', 'A', ' ', ' ', '\0'},
    static_cast<int32_t>(sizeof(SQLCA)),
    256,
    255,
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",  // 44, then zero bytes
    {'y', 'y', 'y', 'y', 'y', 'y', 'y', 'y'},
    {255, 255, 255, 255, 255, 255},
    {},
    {},
};

namespace {

constexpr const char* kNoPassword = "";
constexpr char kUseModeShared = 'S';
constexpr const char* kMessageFile = "orvmsg01.mo";
constexpr int16_t kMessageBufferSize = 255;
constexpr int16_t kMessageLineWidth = 75;
constexpr int kFieldWidth = 8;
constexpr int kShownWarningFlags = 8;

// dbScan().databaseNameRefused: set when a database name was refused for
// its length; the start using then fails instead of asking for a name.

void refuseLongName() {
  setConsoleColour(kColourError);
  consolePrint("Database name is longer than %d characters.\n",
               kMaxDatabaseName);
}

// Asks for the database name. False when the typed name does not fit.
bool promptForDatabaseName() {
  setConsoleColour(kColourBanner);
  consolePrint("Enter Database Name ==> ");
  setConsoleColour(kColourTyped);
  std::string typed;
  if (!readConsoleLine(typed)) return true;  // the name stays empty
  if (typed.size() > static_cast<size_t>(kMaxDatabaseName)) return false;
  std::memcpy(traceScan().config.databaseName, typed.data(), typed.size());
  traceScan().config.databaseName[typed.size()] = '\0';
  return true;
}

void startUsing() {
  consolePrint("Executing Start Using Database.\n");
  DbStartUsing(traceScan().config.databaseName, kNoPassword, kUseModeShared,
               &dbScan().connectionCa);
}

// Prints the low 16 bits of word as hex digits and as a signed number.
void printDiagnosticWord(const char* format, int32_t word) {
  consolePrint(format, static_cast<unsigned>(static_cast<uint16_t>(word)),
               static_cast<int>(static_cast<int16_t>(word)));
}

void printTokens(const SQLCA* ca) {
  consolePrint("Tokens  = ");
  // The token length may claim more than the 70-byte token area holds: only
  // the area itself is shown.
  int count = ca->sqlerrml;
  if (count > static_cast<int>(sizeof ca->sqlerrmc)) {
    count = sizeof ca->sqlerrmc;
  }
  for (int i = 0; i < count; ++i) {
    unsigned char byte = static_cast<unsigned char>(ca->sqlerrmc[i]);
    if (ca->sqlerrmc[i] == kSqlTokenSeparator) {
      consolePrint(" \xfe ");
    } else {
      consolePrint("%c", byte);
    }
  }
  consolePrint("\n");
}

// Why the message file was not used, for the results that a return code
// alone does not make plain: a line on the refusal, then the file's name
// and what it is, as every file message gives them.
void explainMessageFailure(int16_t result) {
  if (result == kMessageFileNotRegular) {
    consolePrint("The message file is not a regular file: it was not read.\n");
  } else if (result == kMessageFileTooLarge) {
    consolePrint("The message file is too large: it was not read.\n");
  } else if (result != kMessageFileMissing) {
    return;
  }
  char path[kPathBufferSize];
  if (buildBindFilePath(path, kMessageFile) != 0) return;  // no engine home
  std::string reason = describeFile(path, kMaxEngineFileBytes);
  // A file that reads was refused for what it holds.
  std::string text;
  if (result == kMessageFileMissing &&
      readBoundedFile(path, kMaxEngineFileBytes, &text) == BoundedRead::kRead) {
    reason = "not a message file";
  }
  consolePrint("'%s': %s\n", path, reason.c_str());
}

}  // namespace

bool setDatabaseName(const char* name) {
  size_t length = std::strlen(name);
  dbScan().databaseNameRefused = length > static_cast<size_t>(kMaxDatabaseName);
  if (dbScan().databaseNameRefused) length = 0;
  std::memcpy(traceScan().config.databaseName, name, length);
  traceScan().config.databaseName[length] = '\0';
  return !dbScan().databaseNameRefused;
}

int16_t startUsingDatabase() {
  resetMissingCatalogNote();
  resetLookupBatch();  // nothing the run asked before holds for this one
  if (dbScan().databaseNameRefused) {
    dbScan().databaseNameRefused = false;  // the refusal ends this run only
    refuseLongName();
    return -1;
  }
  if (traceScan().config.databaseName[0] == '\0' && !promptForDatabaseName()) {
    refuseLongName();
    return -1;
  }
  startUsing();

  int16_t managerResult = 0;
  if (dbScan().connectionCa.sqlcode == kSqlManagerNotStarted) {
    consolePrint("Executing Start Database Manager.\n");
    managerResult = DbStartManager();
    if (managerResult == 0) {
      consolePrint("Start Database Manager Successful.\n");
      startUsing();
    }
  }
  if (dbScan().connectionCa.sqlcode == kSqlNeedsRestart) {
    consolePrint("Executing Restart Database.\n");
    DbRestart(traceScan().config.databaseName, kNoPassword,
              &dbScan().connectionCa);
    if (dbScan().connectionCa.sqlcode == kSqlOk) {
      consolePrint("Restart Database Successful.\n");
      startUsing();
    }
  }

  if (managerResult != 0) {
    setConsoleColour(kColourError);
    consolePrint("Error in Start Database Manager.  Return Code = %d\n",
                 managerResult);
    return -1;
  }
  if (dbScan().connectionCa.sqlcode != kSqlOk) {
    setConsoleColour(kColourError);
    consolePrint("Error in Start Using or Restart Database.\n");
    dumpSqlca(&dbScan().connectionCa);
    return -1;
  }
  consolePrint("Start Using Database Successful.\n");
  return 0;
}

void stopUsingDatabase() {
  releaseLookupBatch();
  consolePrint("Executing Stop Using Database -- ");
  DbStopUsing(&dbScan().connectionCa);
  if (dbScan().connectionCa.sqlcode == kSqlOk) {
    consolePrint("Stop Using Database was Successful.\n");
  } else {
    consolePrint("Error in Stop Using Database.\n");
    dumpSqlca(&dbScan().connectionCa);
  }
}

void dumpSqlca(const SQLCA* ca) {
  char message[kMessageBufferSize + 1];
  if (ca->sqlcode != kSqlOk) {
    setConsoleColour(kColourError);
    // The service works on a copy: the dump shows the SQLCA as it was.
    SQLCA copy = *ca;
    int16_t result = DbGetErrorMessage(message, kMessageBufferSize,
                                       kMessageLineWidth, kMessageFile, &copy);
    message[kMessageBufferSize] = '\0';
    if (result < 0) {
      consolePrint("\nDbGetErrorMessage return code = %d\n", result);
      explainMessageFailure(result);
    } else {
      consolePrint("\nError Message = \n%s\n", message);
    }
    // A database that cannot be found: where it was looked for, and what
    // is there instead.
    if (ca->sqlcode == kSqlDatabaseNotFound) {
      consolePrint("%s", databaseDirectoryNote().c_str());
    }
  }

  setConsoleColour(kColourInfo);
  consolePrint("\n%.*s\n", kFieldWidth, ca->sqlcaid);
  consolePrint("Size    = %ld\n", static_cast<long>(ca->sqlcabc));
  consolePrint("SQLCODE = %ld\n", static_cast<long>(ca->sqlcode));
  printTokens(ca);
  consolePrint("RDS fn  = %.*s\n", kFieldWidth, ca->sqlerrp);
  printDiagnosticWord("RC      = 0x%04X = %d\n", ca->sqlerrd[0]);
  printDiagnosticWord("Reason  = 0x%04X = %d\n", ca->sqlerrd[1]);
  printDiagnosticWord("Reason2 = 0x%04X = %d\n", ca->sqlerrd[2]);
  if (ca->sqlerrd[2] != 0) {
    consolePrint("Count   = %ld\n", static_cast<long>(ca->sqlerrd[2]));
  }
  if (ca->sqlerrd[4] != 0) {
    consolePrint("Line #  = %ld\n", static_cast<long>(ca->sqlerrd[4]));
  }
  consolePrint("Warning flags = ");
  printChars(ca->sqlwarn, kShownWarningFlags);

  consolePrint("\n\n");
  setConsoleColour(kColourTyped);
  setConsoleColour(kColourWarning);
  consolePrint("Press ENTER to Continue.\n");
  setConsoleColour(kColourTyped);
  // Standard input that holds the trace holds no answer: a line of it is
  // not read as one.
  if (traceScan().names.inputName != "-")
    readConsoleLine(message, sizeof message);
  consolePrint("\n\n\n");
}

void printChars(const char* bytes, int16_t count) {
  for (int16_t i = 0; i < count; ++i) consolePrint("%c", bytes[i]);
}

bool startUsingOnEngine(Engine& engine) {
  SQLCA ca{};
  engine.startUsing(traceScan().config.databaseName, kNoPassword,
                    kUseModeShared, &ca);
  return ca.sqlcode == kSqlOk;
}

void stopUsingOnEngine(Engine& engine) {
  SQLCA ca{};
  engine.stopUsing(&ca);
}
