// libFuzzer target: the whole scan of a run with a database over a trace
// held in memory. The set-up makes a small database (the catalog and the
// example database's rows) in a directory of its own, points the engine at
// it and takes it into use once; every input then runs the scan with its
// table-name, row-data, isolation and statement lookups against it. Any
// input must give a report and return: no crash, no hang, no read or write
// outside a buffer, a table or the SQLCA.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/console.h"
#include "db/connection.h"
#include "driver/driver.h"
#include "driver/scan_state.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

constexpr char kDatabaseName[] = "FUZZ";

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) std::abort();
  return text.str();
}

void makeDatabase(const std::string& path) {
  std::string sql =
      fileText(std::string(VORNKAPE_SOURCE_DIR) + "/db/syskel_catalog.sql") +
      fileText(std::string(VORNKAPE_SOURCE_DIR) + "/examples/example_db.sql");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_close(db);
}

FILE* sink = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char directory[] = "/tmp/vornkape-fuzz-db-XXXXXX";
  if (mkdtemp(directory) == nullptr) std::abort();
  static std::string databasePath =
      std::string(directory) + "/" + kDatabaseName + ".db";
  makeDatabase(databasePath);
  std::atexit([] {  // the fuzzer ends through exit()
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      std::remove((databasePath + suffix).c_str());
    }
    std::remove(directory);
  });
  setenv("VORNKAPE_DB_DIR", directory, 1);
  setenv("VORNKAPE_ENGINE_DIR", VORNKAPE_ENGINE_HOME "/bin", 1);
  sink = std::fopen("/dev/null", "w+");
  consoleOut = sink;
  consoleIn = sink;  // a pause after an engine error ends at once
  // The connection is opened once, in a scan kept for the whole run.
  static std::unique_ptr<ScanState> opening = newScanState();
  static ScopedScan inOpening(*opening);
  setDatabaseName(kDatabaseName);
  if (startUsingDatabase() != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto state = newScanState();
  ScopedScan inScan(*state);
  std::memcpy(traceScan().config.databaseName, kDatabaseName,
              sizeof kDatabaseName);
  consoleOut = sink;
  traceScan().config.noDatabase = 0;
  scanTraceInto(openTraceMemory(data, size), sink);
  return 0;
}
