// A run's lookups against a real SQLite database while another process
// uses it: the run holds its read lock through a deadlock's lookups and a
// little longer, but gives it up to a writer that waits for it by the next
// deadlock; a catalog changed so is seen at that deadlock even though the
// run keeps the answers it got; and the scan's end gives the lock back.
//
// The run is made in this process (the scan loop with a writer of the
// test's own, which acts between the deadlocks) so that the other process
// can act at exactly those points. The other process is the sqlite3 shell
// (a process of its own: a child forked from this one would share this
// process's idea of its SQLite locks), which writes without waiting for
// locks, or, as the writer that waits, with a long busy timeout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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
// The byte of a rollback-journal database that a writer locks while it
// waits for the readers to go, to commit.
constexpr off_t kPendingByte = 0x40000000;

extern "C" char** environ;

// Starts the sqlite3 shell on the database at path with sql; it waits up
// to waitMs for another process's lock (0: not at all). The shell's pid,
// or -1.
pid_t startShell(const std::string& path, const std::string& sql, int waitMs) {
  std::string timeout = ".timeout " + std::to_string(waitMs);
  std::vector<char*> argv = {const_cast<char*>("sqlite3"),
                             const_cast<char*>("-bail"),
                             const_cast<char*>("-cmd"),
                             timeout.data(),
                             const_cast<char*>(path.c_str()),
                             const_cast<char*>(sql.c_str()),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  pid_t pid = -1;
  int rc =
      posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool shellSucceeded(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Another process's write that does not wait for locks: true when it got
// through.
bool writeElsewhere(const std::string& path, const std::string& sql) {
  return shellSucceeded(startShell(path, sql, 0));
}

// Whether another process holds the pending lock of the database fd reads.
// fd stays open for the whole run: closing any descriptor of the file would
// drop this process's own SQLite locks on it.
bool writerPending(int fd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kPendingByte;
  probe.l_len = 1;
  return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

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
    writesDuringLookups.push_back(writeElsewhere(path_, kHarmlessWrite));
    return real_.readRowData(request);
  }
  int16_t getInstallPath(char* buffer) override {
    return real_.getInstallPath(buffer);
  }
  int16_t beginReads(SQLCA* ca, uint64_t* version) override {
    return real_.beginReads(ca, version);
  }
  void endReads() override { real_.endReads(); }
  bool writersWaiting() override { return real_.writersWaiting(); }

 private:
  Engine& real_ = embeddedEngine();
  std::string path_;
};

// After each deadlock: what its lookups answered, and whether another
// process could write the database then without waiting; after the first,
// another process that waits for locks renames the table: it is under way
// (waiting for the run's read lock to commit) when the next deadlock comes.
class BetweenDeadlocks : public DeadlockWriter {
 public:
  explicit BetweenDeadlocks(std::string path)
      : path_(std::move(path)), fd_(open(path_.c_str(), O_RDONLY)) {}
  ~BetweenDeadlocks() override {
    if (fd_ >= 0) close(fd_);
  }
  bool write(const Deadlock& deadlock, const WaitAnalysis&) override {
    const DeadlockLock& table = deadlock.transactions.at(0).locks.at(1);
    tableNames.push_back(table.table.name);
    writesBetween.push_back(writeElsewhere(path_, kHarmlessWrite));
    if (tableNames.size() == 1) {
      renamer = startShell(
          path_, std::string("BEGIN IMMEDIATE; ") + kRename + "; COMMIT;",
          kWriterWaitMs);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (renamer > 0 && !writerPending(fd_) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      renamerWaited = writerPending(fd_);
    }
    return true;
  }
  bool finish(const Summary&) override { return true; }

  static constexpr int kWriterWaitMs = 60000;
  std::vector<std::string> tableNames;
  std::vector<bool> writesBetween;
  pid_t renamer = -1;
  bool renamerWaited = false;

 private:
  std::string path_;
  int fd_;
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

TEST(LookupBatchRun, WaitingWriterGetsInByTheNextDeadlockAndIsSeen) {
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
  bool writtenAfterTheScan = false;
  // The batch never grows too old here: only the waiting writer ends it.
  setLookupHoldClock([]() -> int64_t { return 0; });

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
    writtenAfterTheScan = writeElsewhere(path, kHarmlessWrite);
    stopUsingDatabase();
    useEngine(nullptr);
    startFreshScan();
  }
  setLookupHoldClock(nullptr);
  ASSERT_TRUE(between.renamerWaited) << console;
  EXPECT_TRUE(shellSucceeded(between.renamer)) << console;
  EXPECT_EQ(between.tableNames,
            (std::vector<std::string>{"ORDERS", "SHIPMENTS"}));
  // Held after each deadlock; given back once the scan is over.
  EXPECT_EQ(between.writesBetween, (std::vector<bool>{false, false}));
  EXPECT_TRUE(writtenAfterTheScan);
  // Two row locks a deadlock, each met while the deadlock's read lock was
  // held (the second deadlock's asked again: the rename changed the
  // database).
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
