// Faults of the database side, on real database files, through the built
// program: damaged, read-only, locked and vanished databases, and bind
// files that are missing, cut short or edited.
//
// Each test runs in a directory of its own with an engine home of its own
// (the message file and a bind file, VORNKAPE_ENGINE_DIR) and a database
// directory (VORNKAPE_DB_DIR) holding copies of the example database.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/sqlite/bind_file.h"
#include "driver/driver.h"
#include "tests/support/fault_trace.h"
#include "tests/support/run_program.h"
#include "tests/support/test_database.h"
#include "tests/support/trace_builder.h"

namespace {

const std::string kBuildEngineHome = VORNKAPE_ENGINE_HOME;
const std::string kExampleScript =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example_db.sql";
const std::string kExampleTrace =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc";

constexpr char kUnableToBind[] = " Unable to bind VORNBIND.BND to database\n";
constexpr char kStartFailed[] = "Error in Start Using or Restart Database.\n";
constexpr char kPressEnter[] = "Press ENTER to Continue.\n";
constexpr char kStarted[] = "Start Using Database Successful.\n";
constexpr char kComplete[] = "Formatting complete.\n";
// A table name the example's catalog gives.
constexpr char kCatalogName[] = "APPL.ORDERS";
constexpr size_t kPageSize = 4096;

// The report without the lines that name the database and its time, which
// differ from run to run.
std::string withoutDatabaseLines(const std::string& report) {
  std::string out;
  for (const std::string& line : splitLines(report)) {
    if (line.rfind("Database: ", 0) == 0 ||
        line.rfind("Database Current Time: ", 0) == 0) {
      continue;
    }
    out += line;
  }
  return out;
}

class DatabaseFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = makeTempDirectory();
    ASSERT_FALSE(root_.empty());
    // Open to the unprivileged user of the read-only cases.
    ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
    home_ = root_ + "/engine";
    databases_ = root_ + "/databases";
    for (const std::string& dir : {home_, home_ + "/bin", databases_}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    writeFile(home_ + "/orvmsg01.mo",
              readFile(kBuildEngineHome + "/orvmsg01.mo"));
    goodBindFile_ = readFile(kBuildEngineHome + "/vornbind.bnd");
    ASSERT_FALSE(goodBindFile_.empty());
    writeFile(bindFilePath(), goodBindFile_);
    writeFile(root_ + "/trace.trc", readFile(kExampleTrace));
  }
  void TearDown() override { removeTree(root_); }

  std::string dbPath(const std::string& name) {
    return databases_ + "/" + name + ".db";
  }
  std::string bindFilePath() { return home_ + "/vornbind.bnd"; }
  // The example database, made from its scripts as the build makes it (the
  // build's own copy may already hold the package from a run of the
  // example).
  void copyExample(const std::string& name) {
    std::remove(dbPath(name).c_str());
    std::remove((dbPath(name) + "-journal").c_str());
    ASSERT_TRUE(makeTestDatabase(dbPath(name), readFile(kExampleScript)))
        << kExampleScript;
  }

  std::vector<std::string> environment() {
    return {"VORNKAPE_ENGINE_DIR=" + home_ + "/bin",
            "VORNKAPE_DB_DIR=" + databases_, "NO_COLOR=1"};
  }
  std::vector<std::string> args(const std::string& database) {
    return {"trace.trc", "report.txt", database};
  }

  // Runs the example trace against database, with an empty line as the
  // answer to any pause.
  TraceRun run(const std::string& database, bool unprivileged = false) {
    std::remove((root_ + "/report.txt").c_str());
    TraceRun result;
    result.run = unprivileged
                     ? runVornkapeUnprivileged(root_, args(database), "\n",
                                               environment())
                     : runVornkape(root_, args(database), "\n", environment());
    result.reportWritten = fileExists(root_ + "/report.txt");
    if (result.reportWritten) result.report = readFile(root_ + "/report.txt");
    return result;
  }

  // The report of a sound run against a fresh copy of the example, with
  // its package bound: what every run that reaches the database must give.
  std::string soundReport() {
    copyExample("SOUND");
    TraceRun sound = run("SOUND");
    EXPECT_TRUE(isWholeRun(sound));
    EXPECT_NE(sound.report.find(kCatalogName), std::string::npos);
    return withoutDatabaseLines(sound.report);
  }

  // Checks a run that could not take the database into use: the engine's
  // message and the SQLCA dump, exit code 3, no report.
  void expectStartRefused(const TraceRun& r, const std::string& message,
                          const std::string& sqlcode, const char* what) {
    EXPECT_EQ(r.run.exitCode, kExitDatabaseOrClose) << what;
    EXPECT_NE(r.run.console.find(kStartFailed), std::string::npos)
        << what << ":\n"
        << r.run.console;
    EXPECT_NE(r.run.console.find("\nError Message = \n" + message),
              std::string::npos)
        << what << ":\n"
        << r.run.console;
    EXPECT_NE(r.run.console.find("\nSQLCODE = " + sqlcode + "\n"),
              std::string::npos)
        << what;
    EXPECT_NE(r.run.console.find(kPressEnter), std::string::npos) << what;
    EXPECT_EQ(r.run.console.find(kComplete), std::string::npos) << what;
    EXPECT_FALSE(r.reportWritten) << what << ": no report is left behind";
    EXPECT_EQ(r.run.errors, "") << what;
  }

  std::string root_;
  std::string home_;
  std::string databases_;
  std::string goodBindFile_;
};

std::string randomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST_F(DatabaseFaultsTest, DamagedDatabaseFiles) {
  copyExample("PRISTINE");
  std::string example = readFile(dbPath("PRISTINE"));
  ASSERT_GT(example.size(), 3 * kPageSize);
  const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"random bytes", randomBytes(4 * kPageSize, 7)},
      {"a text file", "SYSKEL_TABLES 12 APPL ORDERS\n"},
      {"the header's first bytes overwritten", "garbage!" + example.substr(8)},
      {"cut to nothing", ""},
      {"cut inside the header", example.substr(0, 60)},
      {"cut to its first page", example.substr(0, kPageSize)},
      {"cut to three pages", example.substr(0, 3 * kPageSize)},
      {"its last page missing", example.substr(0, example.size() - kPageSize)},
      {"cut in its last page", example.substr(0, example.size() - 100)},
  };
  for (const auto& c : kCases) {
    writeFile(dbPath("DAMAGED"), c.bytes);
    TraceRun r = run("DAMAGED");
    expectStartRefused(r,
                       "SQL1034C  The database \"DAMAGED\" is damaged or is "
                       "not a database",
                       "-1034", c.what);
  }
}

TEST_F(DatabaseFaultsTest, DatabaseDeletedOrReplacedBetweenRuns) {
  copyExample("GONE");
  TraceRun first = run("GONE");
  ASSERT_TRUE(isWholeRun(first));
  ASSERT_NE(first.report.find(kCatalogName), std::string::npos);

  ASSERT_EQ(std::remove(dbPath("GONE").c_str()), 0);
  expectStartRefused(run("GONE"),
                     "SQL1013N  The database \"GONE\" cannot be found in the "
                     "database directory.",
                     "-1013", "deleted");

  ASSERT_EQ(mkdir(dbPath("GONE").c_str(), 0755), 0);
  expectStartRefused(run("GONE"),
                     "SQL1013N  The database \"GONE\" cannot be found in the "
                     "database directory.",
                     "-1013", "a directory in its place");

  // The database directory itself gone.
  removeTree(databases_);
  expectStartRefused(run("GONE"),
                     "SQL1013N  The database \"GONE\" cannot be found in the "
                     "database directory.",
                     "-1013", "no database directory");
}

TEST_F(DatabaseFaultsTest, ReadOnlyDatabases) {
  if (!canRunUnprivileged()) {
    GTEST_SKIP() << "root cannot run the program without its privileges";
  }
  std::string expected = soundReport();

  // Without its package the database cannot be bound: every lookup says
  // so and the report goes on without the catalog's answers.
  copyExample("UNBOUND");
  ASSERT_EQ(chmod(dbPath("UNBOUND").c_str(), 0444), 0);
  std::string before = readFile(dbPath("UNBOUND"));
  TraceRun unbound = run("UNBOUND", true);
  EXPECT_TRUE(isWholeRun(unbound));
  EXPECT_NE(unbound.run.console.find(kUnableToBind), std::string::npos);
  EXPECT_EQ(unbound.report.find(kCatalogName), std::string::npos);
  EXPECT_EQ(unbound.report.find("Database Current Time:"), std::string::npos);
  EXPECT_EQ(readFile(dbPath("UNBOUND")), before) << "the file is unchanged";

  // With its package bound while it was writable, it answers everything.
  copyExample("BOUND");
  ASSERT_TRUE(isWholeRun(run("BOUND")));
  ASSERT_EQ(chmod(dbPath("BOUND").c_str(), 0444), 0);
  before = readFile(dbPath("BOUND"));
  TraceRun bound = run("BOUND", true);
  EXPECT_TRUE(isWholeRun(bound));
  EXPECT_EQ(bound.run.console.find(kUnableToBind), std::string::npos);
  EXPECT_EQ(withoutDatabaseLines(bound.report), expected);
  EXPECT_EQ(readFile(dbPath("BOUND")), before) << "the file is unchanged";
}

// Holds an exclusive lock on a database, as a writer in the middle of its
// transaction does, until release().
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const std::string& path) {
    locked_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE,
                              nullptr) == SQLITE_OK &&
              sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
  }
  ~ExclusiveLock() { release(); }
  bool locked() const { return locked_; }
  void release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

TEST_F(DatabaseFaultsTest, DatabaseLockedForALongTime) {
  std::string expected = soundReport();
  copyExample("LOCKED");
  ASSERT_TRUE(isWholeRun(run("LOCKED")));  // binds the package

  ExclusiveLock lock(dbPath("LOCKED"));
  ASSERT_TRUE(lock.locked());
  RunningProgram program(root_, args("LOCKED"), "", environment());
  ASSERT_TRUE(program.started());
  // The database is taken into use despite the lock; its first lookup
  // (the database's time) meets the lock, and the tool runs it again for
  // as long as the lock is held: several busy waits of 250 ms here.
  ASSERT_TRUE(program.waitForConsole(kStarted));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(program.running()) << "the run waits for the lock";
  lock.release();

  ProgramRun finished = program.finish();
  EXPECT_EQ(finished.exitCode, kExitNormal) << finished.console;
  EXPECT_EQ(finished.errors, "");
  EXPECT_NE(finished.console.find(kComplete), std::string::npos);
  EXPECT_EQ(withoutDatabaseLines(readFile(root_ + "/report.txt")), expected)
      << "once the lock is gone, the run ends as if it had never been";
}

TEST_F(DatabaseFaultsTest, RowDataWhileAnotherProcessCommits) {
  // Three deadlocks whose transaction holds 4000 row locks, each row with
  // its data in the row store: the run asks for row data for longer than
  // the writer leaves the database free.
  constexpr int kRows = 4000;
  constexpr int kDeadlocks = 3;
  std::vector<TestLock> locks = {{12, 0, 0, 'T', 2, 0}};
  for (int i = 0; i < kRows; ++i) {
    locks.push_back({12, static_cast<uint32_t>(1000 + i / 200),
                     static_cast<uint8_t>(1 + i % 200), 'R', 5, 0});
  }
  TraceBuilder trace;
  for (int i = 0; i < kDeadlocks; ++i) {
    trace.start().victim(1).time(699804429 + i, 1500000);
    trace.transactionWithLocks(1204, 1, locks[1], locks);
  }
  writeFile(root_ + "/trace.trc", trace.text());
  copyExample("BUSY");
  ASSERT_TRUE(execTestSql(
      dbPath("BUSY"),
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
      "WHERE i < " +
          std::to_string(kRows - 1) +
          ") INSERT INTO ROW_STORE SELECT 12, 1000 + i / 200, 1 + i % 200, "
          "X'0102', X'414243' FROM n;"));
  TraceRun sound = run("BUSY");  // binds the package
  ASSERT_TRUE(isWholeRun(sound));
  ASSERT_EQ(countOf(sound.report, "Var: 4142 43 "), kDeadlocks * kRows);

  // Each of the writer's transactions holds the database longer than one
  // busy wait of the engine. The run starts while the writer holds its
  // first one; whether a row-data request (rather than a lookup, which the
  // tool runs again) meets a later one depends on the machine's speed, so
  // the wait itself is shown by EmbeddedEngineTest's
  // RowDataWaitsOutAnotherProcesssLock, and this run shows the report.
  CommittingWriter writer(dbPath("BUSY"), 300, 40);
  ASSERT_TRUE(writer.started());
  TraceRun busy = run("BUSY");
  EXPECT_GE(writer.stop(), 1) << "the writer committed while the run read";
  EXPECT_TRUE(isWholeRun(busy)) << busy.run.console;
  EXPECT_EQ(withoutDatabaseLines(busy.report),
            withoutDatabaseLines(sound.report))
      << "every row line keeps its data";
}

TEST_F(DatabaseFaultsTest, PlainSqliteFileWithoutTheCatalog) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath("PLAIN").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE T (a)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  TraceRun r = run("PLAIN");
  EXPECT_TRUE(isWholeRun(r)) << r.run.console;
  const std::string kWarning =
      "Database PLAIN has no catalog tables (the engine found no "
      "SYSKEL_PLANS): the report holds no names from it. Add them with the "
      "catalog script db/syskel_catalog.sql (see docs/DATABASE.md).\n";
  EXPECT_EQ(countOf(r.run.console, kWarning), 1) << r.run.console;
  EXPECT_EQ(r.run.console.find(kUnableToBind), std::string::npos);
  EXPECT_EQ(r.report.find(kCatalogName), std::string::npos);
}

TEST_F(DatabaseFaultsTest, WalDatabases) {
  std::string expected = soundReport();
  copyExample("WALX");
  ASSERT_TRUE(execTestSql(dbPath("WALX"), "PRAGMA journal_mode = WAL;"));
  for (int i = 0; i < 2; ++i) {  // the first run binds the package
    TraceRun r = run("WALX");
    EXPECT_TRUE(isWholeRun(r)) << r.run.console;
    EXPECT_EQ(withoutDatabaseLines(r.report), expected);
    EXPECT_FALSE(fileExists(dbPath("WALX") + "-wal")) << i;
    EXPECT_FALSE(fileExists(dbPath("WALX") + "-shm")) << i;
  }
  if (!canRunUnprivileged()) return;
  // A user who may write neither the file nor its directory: SQLite cannot
  // make the two files, and the file is not read as immutable, since its
  // owner may write it meanwhile.
  ASSERT_EQ(chmod(databases_.c_str(), 0555), 0);
  TraceRun r = run("WALX", true);
  ASSERT_EQ(chmod(databases_.c_str(), 0755), 0);
  EXPECT_EQ(r.run.exitCode, kExitDatabaseOrClose);
  EXPECT_NE(r.run.console.find(
                "\nTokens  = database in WAL mode: this user cannot make its "
                "-wal and -shm files\n"),
            std::string::npos)
      << r.run.console;
  EXPECT_FALSE(fileExists(dbPath("WALX") + "-wal"));
}

// --- The bind file -----------------------------------------------------------

// The bind file with edit applied to its package and written anew, with a
// checksum that fits; the token too when newToken is set.
std::string rewrittenBindFile(const std::string& good,
                              void (*edit)(BindPackage* package),
                              bool newToken) {
  BindPackage package;
  std::string error;
  if (!readBindFile(good, &package, &error)) return "";
  edit(&package);
  if (newToken) package.token = packageToken(package.sections);
  return writeBindFile(package);
}

// Section 1 names every table HACKED.HACKED: with its parameter and its two
// result columns it fits the section's host variables.
void hackTableNames(BindPackage* package) {
  for (PackageSection& section : package->sections) {
    if (section.number == 1) {
      section.sql =
          "SELECT 'HACKED', 'HACKED' FROM SYSKEL_TABLES WHERE fileid = ?1";
    }
  }
}

std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(DatabaseFaultsTest, BindFileMissingCutShortOrEdited) {
  std::string expected = soundReport();
  const std::string& good = goodBindFile_;
  size_t endLine = good.rfind("\nend ");
  ASSERT_NE(endLine, std::string::npos);
  const struct {
    const char* what;
    bool present;
    std::string text;
    bool stored;  // the file checks out and its package is stored
  } kCases[] = {
      {"missing", false, "", false},
      {"empty", true, "", false},
      {"cut in half", true, good.substr(0, good.size() / 2), false},
      {"without its end line", true, good.substr(0, endLine + 1), false},
      {"without its last line feed", true, good.substr(0, good.size() - 1),
       false},
      {"a statement edited", true,
       replaced(good, "FROM SYSKEL_TABLES", "FROM SYSKEL_PLANS"), false},
      {"its checksum edited", true,
       good.substr(0, endLine + 5) + "0000000000000000\n", false},
      {"a statement edited, checksum made to fit", true,
       rewrittenBindFile(good, hackTableNames, false), false},
      // Sound as a file, but a package of another program: bound, then
      // refused by the token its statements carry.
      {"a statement edited, checksum and token made to fit", true,
       rewrittenBindFile(good, hackTableNames, true), true},
  };
  for (const auto& c : kCases) {
    std::remove(bindFilePath().c_str());
    if (c.present) writeFile(bindFilePath(), c.text);
    copyExample("FRESH");
    std::string before = readFile(dbPath("FRESH"));

    TraceRun r = run("FRESH");
    EXPECT_TRUE(isWholeRun(r)) << c.what;
    EXPECT_NE(r.run.console.find(kUnableToBind), std::string::npos)
        << c.what << ":\n"
        << r.run.console;
    // No statement of the file ran: no answer of the catalog came back.
    EXPECT_EQ(r.report.find("HACKED"), std::string::npos) << c.what;
    EXPECT_EQ(r.report.find(kCatalogName), std::string::npos) << c.what;
    EXPECT_EQ(readFile(dbPath("FRESH")) == before, !c.stored) << c.what;

    // The sound bind file mends the database: the next run binds it anew.
    writeFile(bindFilePath(), good);
    TraceRun mended = run("FRESH");
    EXPECT_TRUE(isWholeRun(mended)) << c.what;
    EXPECT_EQ(mended.run.console.find(kUnableToBind), std::string::npos)
        << c.what;
    EXPECT_EQ(withoutDatabaseLines(mended.report), expected) << c.what;
  }
}

// The note names the file and what it is on its next line, as every file
// message does; it is told once however many lookups bind.
TEST_F(DatabaseFaultsTest, BindFileThatIsNoRegularFileOrTooLarge) {
  const std::string kNotRegular =
      "The bind file is not a regular file: it was not read.\n";
  // As the engine names it: from its home's real path.
  const std::string shown =
      std::filesystem::canonical(home_).string() + "/vornbind.bnd";
  const size_t kLarge = goodBindFile_.size() + (1 << 20);
  const struct {
    const char* what;
    const char* kind;
    std::string said;
  } kCases[] = {
      // Read whole, /dev/zero filled memory and a FIFO kept the run waiting.
      {"a link to /dev/zero", "zero",
       kNotRegular + "'" + shown + "': a character device\n"},
      {"a FIFO without a writer", "fifo",
       kNotRegular + "'" + shown + "': a FIFO\n"},
      {"a directory", "directory",
       kNotRegular + "'" + shown + "': a directory\n"},
      {"larger than 1 MiB", "large",
       "The bind file is too large: it was not read.\n'" + shown +
           "': " + std::to_string(kLarge) + " bytes, more than 1048576\n"},
  };
  for (const auto& c : kCases) {
    std::remove(bindFilePath().c_str());
    if (std::string(c.kind) == "zero") {
      ASSERT_EQ(symlink("/dev/zero", bindFilePath().c_str()), 0);
    } else if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(mkfifo(bindFilePath().c_str(), 0600), 0);
    } else if (std::string(c.kind) == "directory") {
      ASSERT_EQ(mkdir(bindFilePath().c_str(), 0755), 0);
    } else {
      writeFile(bindFilePath(), goodBindFile_ + std::string(1 << 20, '#'));
    }
    copyExample("FRESH");
    TraceRun r = run("FRESH");
    EXPECT_TRUE(isWholeRun(r)) << c.what << ":\n" << r.run.console;
    EXPECT_EQ(countOf(r.run.console, c.said), 1) << c.what << ":\n"
                                                 << r.run.console;
    EXPECT_NE(r.run.console.find(c.said + kUnableToBind), std::string::npos)
        << c.what;
    rmdir(bindFilePath().c_str());
  }
}

// --- The engine's message file ----------------------------------------------

TEST_F(DatabaseFaultsTest, MessageFileFaultsWhileAnErrorIsShown) {
  const std::string path = home_ + "/orvmsg01.mo";
  const std::string messages = readFile(path);
  // As the engine names it: from its home's real path.
  const std::string named =
      std::filesystem::canonical(home_).string() + "/orvmsg01.mo";
  size_t notFound = messages.find("\n-1013 ");
  ASSERT_NE(notFound, std::string::npos);
  size_t lineEnd = messages.find('\n', notFound + 1);
  const std::string kNotFound =
      "SQL1013N  The database \"NOSUCH\" cannot be found in the database "
      "directory.";
  const struct {
    const char* what;
    const char* kind;  // how the message file is replaced
    std::string text;
    std::string shown;  // on the console after the start-up failure
  } kCases[] = {
      // A continuation line of blanks and tabs threw out of the message
      // lookup: the run aborted while it showed the error.
      {"a continuation of blanks and tabs", "file",
       messages.substr(0, lineEnd + 1) + "  \t \n" +
           messages.substr(lineEnd + 1),
       "\nError Message = \n" + kNotFound + "\n"},
      // Each refusal names the file and what it is, as every file
      // message does.
      {"a link to /dev/zero", "zero", "",
       "\nDbGetErrorMessage return code = -4\n"
       "The message file is not a regular file: it was not read.\n'" +
           named + "': a character device\n"},
      {"a FIFO without a writer", "fifo", "",
       "\nDbGetErrorMessage return code = -4\n"
       "The message file is not a regular file: it was not read.\n'" +
           named + "': a FIFO\n"},
      {"a directory", "directory", "",
       "\nDbGetErrorMessage return code = -4\n"
       "The message file is not a regular file: it was not read.\n'" +
           named + "': a directory\n"},
      {"larger than 1 MiB", "file", messages + std::string(1 << 20, '#'),
       "\nDbGetErrorMessage return code = -5\n"
       "The message file is too large: it was not read.\n'" +
           named + "': " + std::to_string(messages.size() + (1 << 20)) +
           " bytes, more than 1048576\n"},
      {"missing", "none", "",
       "\nDbGetErrorMessage return code = -1\n'" + named +
           "': No such file or directory\n"},
      {"not a message file", "file", "hello\n",
       "\nDbGetErrorMessage return code = -1\n'" + named +
           "': not a message file\n"},
  };
  for (const auto& c : kCases) {
    std::remove(path.c_str());
    if (std::string(c.kind) == "zero") {
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    } else if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (std::string(c.kind) == "directory") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else if (std::string(c.kind) == "file") {
      writeFile(path, c.text);
    }
    TraceRun r = run("NOSUCH");
    EXPECT_EQ(r.run.exitCode, kExitDatabaseOrClose) << c.what;
    EXPECT_NE(r.run.console.find(kStartFailed + c.shown), std::string::npos)
        << c.what << ":\n"
        << r.run.console;
    EXPECT_NE(r.run.console.find("\nSQLCODE = -1013\n"), std::string::npos)
        << c.what;
    EXPECT_EQ(r.run.errors, "") << c.what;
    rmdir(path.c_str());
  }
  writeFile(path, messages);
}

}  // namespace
