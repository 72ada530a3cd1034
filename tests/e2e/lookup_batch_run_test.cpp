// A run's lookups against a real SQLite database while another process
// uses it: the run holds its read lock only while one deadlock's lookups
// are made, and a catalog changed between two deadlocks is seen at the
// second one even though the run keeps the answers it got.
//
// The run is made in this process (the scan loop with a writer of the
// test's own, which acts between the deadlocks) so that the other process
// can act at exactly those points; the other process is a child that
// writes without waiting for locks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/engine.h"
#include "db/lookup_batch.h"
#include "db/sqlite/embedded_paths.h"
#include "driver/driver.h"
#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_scan.h"
#include "tests/support/scan_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_database.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

const std::string kEngineHome = VORNKAPE_ENGINE_HOME;
constexpr int32_t kTick = 1500000;
constexpr char kRows[] =
    "INSERT INTO SYSKEL_TABLES VALUES (12, 'APPL', 'ORDERS');"
    "INSERT INTO ROW_STORE VALUES (12, 230, 4, X'0102', X'414243');";
constexpr char kRename[] =
    "UPDATE SYSKEL_TABLES SET name = 'SHIPMENTS' WHERE fileid = 12";
// A write that changes no answer of the run.
constexpr char kHarmlessWrite[] =
    "CREATE TABLE IF NOT EXISTS OTHER_WORK (n); INSERT INTO OTHER_WORK "
    "VALUES (1)";

// The embedded engine, with another process trying to write the database
// at every row-data request, that is, in the middle of a deadlock's
// lookups.
class WritingAlongEngine : public Engine {
 public:
  explicit WritingAlongEngine(std::string path) : path_(std::move(path)) {}
  std::vector<bool> writesDuringLookups;

  void startUsing(const char* n, const char* p, char m, SQLCA* ca) override {
    real_.startUsing(n, p, m, ca);
  }
  int16_t startManager() override { return real_.startManager(); }
  void restart(const char* n, const char* p, SQLCA* ca) override {
    real_.restart(n, p, ca);
  }
  void stopUsing(SQLCA* ca) override { real_.stopUsing(ca); }
  int16_t getErrorMessage(char* b, int16_t s, int16_t w, const char* f,
                          SQLCA* ca) override {
    return real_.getErrorMessage(b, s, w, f, ca);
  }
  int16_t bind(const char* f, const char* n, const char* m,
               const BindOptions* o, SQLCA* ca) override {
    return real_.bind(f, n, m, o, ca);
  }
  void stmtStart(const ProgramId* p, void* r, SQLCA* ca) override {
    real_.stmtStart(p, r, ca);
  }
  void stmtAllocDescriptor(int16_t d, int16_t c, int16_t a, void* r) override {
    real_.stmtAllocDescriptor(d, c, a, r);
  }
  void stmtSetVariable(int16_t d, int16_t i, int16_t t, int16_t l, void* a,
                       void* n, void* r) override {
    real_.stmtSetVariable(d, i, t, l, a, n, r);
  }
  void stmtCall(int16_t c, int16_t s, int16_t i, int16_t o, void* r) override {
    real_.stmtCall(c, s, i, o, r);
  }
  void stmtStop(void* r) override { real_.stmtStop(r); }
  int16_t readRowData(RowDataRequest* request) override {
    writesDuringLookups.push_back(execTestSqlElsewhere(path_, kHarmlessWrite));
    return real_.readRowData(request);
  }
  int16_t getInstallPath(char* buffer) override {
    return real_.getInstallPath(buffer);
  }
  int16_t beginReads(SQLCA* ca, uint64_t* version) override {
    return real_.beginReads(ca, version);
  }
  void endReads() override { real_.endReads(); }

 private:
  Engine& real_ = embeddedEngine();
  std::string path_;
};

// After each deadlock: what its lookups answered, and whether another
// process could write the database then; after the first, that process
// renames the table.
class BetweenDeadlocks : public DeadlockWriter {
 public:
  explicit BetweenDeadlocks(std::string path) : path_(std::move(path)) {}
  bool write(const Deadlock& deadlock, const WaitAnalysis&) override {
    const DeadlockLock& table = deadlock.transactions.at(0).locks.at(1);
    tableNames.push_back(table.table.name);
    writesBetween.push_back(execTestSqlElsewhere(path_, kHarmlessWrite));
    if (tableNames.size() == 1) renamed = execTestSqlElsewhere(path_, kRename);
    return true;
  }
  bool finish(const Summary&) override { return true; }

  std::vector<std::string> tableNames;
  std::vector<bool> writesBetween;
  bool renamed = false;

 private:
  std::string path_;
};

// Two deadlocks whose transactions hold table 12 and a row of it, and
// table 7, which the catalog lacks.
std::string twoDeadlocks() {
  const TestLock table{12, 0, 0, 'T', 2, 0};
  const TestLock missing{7, 0, 0, 'T', 1, 0};
  const TestLock row{12, 230, 4, 'R', 5, 0};
  const TestLock other{12, 231, 1, 'R', 5, 0};
  TraceBuilder trace;
  for (int d = 0; d < 2; ++d) {
    trace.start().victim(2).time(699804429 + d, kTick + d);
    trace.transactionWithLocks(100, 1, other, {table, row, missing});
    trace.transactionWithLocks(200, 2, row, {table, other, missing});
  }
  return trace.text();
}

TEST(LookupBatchRun, WritersWaitOnlyForOneDeadlockAndChangesAreSeen) {
  TempDirectory temp;
  ASSERT_TRUE(temp.valid());
  const std::string databases = temp.path() + "/databases";
  ASSERT_EQ(mkdir(databases.c_str(), 0755), 0);
  const std::string path = databases + "/TESTDB.db";
  ASSERT_TRUE(makeTestDatabase(path, kRows));
  ScopedEnv databaseDir(kDatabaseDirSetting, databases);
  ScopedEnv engineDir(kEngineDirSetting, kEngineHome + "/bin");
  WritingAlongEngine engine(path);
  BetweenDeadlocks between(path);

  std::string console;
  {
    ConsoleCapture capture;  // the set-up's lines
    startFreshScan();
    setDatabaseName("TESTDB");
    useEngine(&engine);
    ASSERT_EQ(startUsingDatabase(), 0);
    TextScanSettings settings;
    settings.writers = {&between};
    console = scanText(twoDeadlocks(), settings).console;
    stopUsingDatabase();
    useEngine(nullptr);
    startFreshScan();
  }
  EXPECT_TRUE(between.renamed) << console;
  EXPECT_EQ(between.tableNames,
            (std::vector<std::string>{"ORDERS", "SHIPMENTS"}));
  EXPECT_EQ(between.writesBetween, (std::vector<bool>{true, true}));
  // Two row locks a deadlock, each met while the deadlock's read lock was
  // held.
  EXPECT_EQ(engine.writesDuringLookups,
            (std::vector<bool>{false, false, false, false}));
  // Table 7 asked in the first transaction, then found missing again
  // among the answers kept: the console line each time.
  size_t lines = 0;
  for (size_t at = console.find("  File id 7 not found\n");
       at != std::string::npos;
       at = console.find("  File id 7 not found\n", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 4u) << console;
}

}  // namespace
