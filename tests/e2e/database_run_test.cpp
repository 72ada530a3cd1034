// End-to-end runs of the built program against real SQLite databases: the
// connection (a good database, names that are refused, a database locked by
// another process, a crashed writer's database and its restart, the
// database prompt and the pause after an engine error) and the catalog
// lookups through the package that the run binds on demand.
//
// Each test gets a working directory with a small fixture trace and a
// database directory of its own (VORNKAPE_DB_DIR); the program finds the
// build's bind file and message file beside itself. The report header's
// "Database Current Time:" line is the database's clock: its shape is
// checked and the rest of the report compared exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db/package.h"
#include "tests/support/run_program.h"
#include "tests/support/test_database.h"
#include "tests/support/trace_builder.h"

namespace {

const std::string kEngineHome = VORNKAPE_ENGINE_HOME;

// Console colour selections as the program writes them.
const std::string kBanner = "\033[1m\033[36m";
const std::string kInfo = "\033[0m\033[36m";
const std::string kTyped = "\033[0m\033[32m";
const std::string kError = "\033[1m\033[31m";
const std::string kWarning = "\033[1m\033[33m";
const std::string kNormal = "\033[0m";

constexpr char kDatabase[] = "TESTDB";

// The test database: two tables, two plans with a statement each, and the
// images of the rows the fixture trace locks. File id 7 is not in it.
constexpr char kTestRows[] =
    "INSERT INTO SYSKEL_TABLES VALUES (12, 'APPL', 'ORDERS'),"
    " (14, 'APPL', 'STOCK');"
    "INSERT INTO SYSKEL_PLANS (creator, name, isolation, valid) VALUES"
    " ('APPL', 'ORDPLAN', 'R', 'Y'), ('APPL', 'STKPLAN', 'U', 'Y');"
    "INSERT INTO SYSKEL_STATEMENTS VALUES"
    " ('APPL', 'ORDPLAN', 1,"
    "  'DECLARE C1 CURSOR FOR SELECT QTY  FROM APPL.ORDERS  FOR UPDATE'),"
    " ('APPL', 'STKPLAN', 2, 'UPDATE APPL.STOCK SET QTY = QTY - 1');"
    "INSERT INTO ROW_STORE VALUES (12, 230, 4, X'0102', X'414243'),"
    " (14, 88, 2, X'', X'5354');";

constexpr uint32_t kDeadlockSeconds = 699804429;  // Mar 05 1992 14:07:09 UTC
constexpr int32_t kDeadlockTick = 1500000;

// A deadlock of two transactions, each holding a table lock and a row lock
// that the other waits for, after one request of each application: an
// OPEN of APPL.ORDPLAN section 1 and an EXECUTE of APPL.STKPLAN section 2.
// Process 1204 also holds a table lock on file id 7, which the catalog
// lacks, and one on file id 1.
std::string fixtureTrace() {
  const TestLock orderRow = {12, 230, 4, 'R', 5, 0};
  const TestLock stockRow = {14, 88, 2, 'R', 5, 0};
  TraceBuilder trace;
  trace.request(1204, 1, kDeadlockTick - 2000, "OPEN    ", "APPL", "ORDPLAN", 1,
                {"P1: Statement handle 1"});
  trace.request(1377, 2, kDeadlockTick - 1000, "EXECUTE ", "APPL", "STKPLAN", 2,
                {});
  trace.start().victim(2).time(kDeadlockSeconds, kDeadlockTick);
  trace.transactionWithLocks(1204, 1, stockRow,
                             {{1, 0, 0, 'T', 1, 0},
                              {12, 0, 0, 'T', 2, 0},
                              orderRow,
                              {7, 0, 0, 'T', 1, 0}});
  trace.transactionWithLocks(1377, 2, orderRow,
                             {{14, 0, 0, 'T', 2, 0}, stockRow});
  return trace.text();
}

// The console's opening, up to the database step.
const std::string kOpening =
    kBanner +
    "\nOrvane Deadlock Trace Formatter\n"
    "vornkape 1.0 - deadlock reports from formatted engine traces\n\n" +
    kInfo + "\nInput file is 'trace.trc'\nOutput file is 'report.txt'\n";

const std::string kStartUsing = "Executing Start Using Database.\n";
const std::string kStarted = kStartUsing + "Start Using Database Successful.\n";
// What the lookups of the fixture's report show on the console.
const std::string kLookupNotices = "  File id 7 not found\n";
const std::string kStopped =
    "Executing Stop Using Database -- Stop Using Database was Successful.\n";
const std::string kFinished = kInfo + "Formatting complete.\n" + kNormal;

// The console of a run that starts using the database at once.
const std::string kGoodConsole =
    kOpening + kStarted + kLookupNotices + kStopped + kFinished;

// The console after a start using that failed with code and the one
// token: the engine's message, the SQLCA of the start using, the pause.
// A database that cannot be found: the directory searched and what it
// holds; kDatabasesDir stands for the run's own database directory.
const std::string kDatabasesDir = "@DATABASES@";
const std::string kNotFoundDirectory =
    "Database directory '" + kDatabasesDir + "': databases TESTDB\n";

std::string startFailure(const std::string& message, int32_t code,
                         const std::string& token) {
  return kError + "Error in Start Using or Restart Database.\n" + kError +
         "\nError Message = \n" + message + "\n" +
         (code == -1013 ? kNotFoundDirectory : "") + kInfo +
         "\nSQLCA   \n"
         "Size    = 136\n"
         "SQLCODE = " +
         std::to_string(code) + "\nTokens  = " + token +
         "\n"
         "RDS fn  = VKSTART \n"
         "RC      = 0x0000 = 0\n"
         "Reason  = 0x0000 = 0\n"
         "Reason2 = 0x0000 = 0\n"
         "Warning flags =         \n\n" +
         kTyped + kWarning + "Press ENTER to Continue.\n" + kTyped + "\n\n\n" +
         kNormal;
}

// The refusal of a name of at most four characters (longer ones wrap the
// message elsewhere).
std::string invalidName(const std::string& name) {
  return startFailure(
      "SQL1001N  \"" + name +
          "\" is not a valid database name. A name has 1 to 64 letters,\n"
          "digits and the symbols _ - $ # @ and starts with a letter or a "
          "digit.",
      -1001, name);
}

constexpr char kTimeLinePrefix[] = "Database Current Time: ";
constexpr char kTimeLinePlaceholder[] = "Database Current Time: <now>";

// The report of the fixture trace with a database whose catalog is
// kTestRows; the database time line stands as kTimeLinePlaceholder.
std::string expectedReport(const std::string& name) {
  return "\n"
         "Orvane Deadlock Information\n"
         "vornkape 1.0 - deadlock reports from formatted engine traces\n"
         "\n"
         "Database: " +
         name +
         "\n"
         "Database Current Time: <now>\n"
         "\n"
         "======= Start of Deadlock =======================\n"
         "\n"
         "Time of Deadlock: Mar 05 14:07:09.000 1992\n"
         "Deadlock Victim:  PID 1377   TID 2\n"
         "\n"
         "------- Start of Locks --------------------------\n"
         "------- for Transactions Involved in the deadlock\n"
         "\n"
         " PID = 1204   TID = 1   \n"
         "   Number of Locks = 4\n"
         "   Locks:           FID     Page Row Type  Mode\n"
         "                   ---- -------- --- ----- -------\n"
         "                      1        0   0 Table  IS      SYSKEL.SYSBOOT\n"
         "                   ---- -------- --- ----- -------\n"
         "                      7        0   0 Table  IS      \n"
         "                   ---- -------- --- ----- -------\n"
         "                     12        0   0 Table  IX      APPL.ORDERS\n"
         "           1377 ->   12      230   4 Row     X      \n"
         "                       Fix: 0102                       ..        \n"
         "                       Var: 4142 43                    ABC       \n"
         "\n"
         " PID = 1377   TID = 2   -- Deadlock Victim --\n"
         "   Number of Locks = 2\n"
         "   Locks:           FID     Page Row Type  Mode\n"
         "                   ---- -------- --- ----- -------\n"
         "                     14        0   0 Table  IX      APPL.STOCK\n"
         "           1204 ->   14       88   2 Row     X      \n"
         "                       Var: 5354                       ST        \n"
         "\n"
         "------- End of Locks ----------------------------\n"
         "\n"
         "------- Start of SQL Statements -----------------\n"
         "------- for Transactions Involved in the Deadlock\n"
         "\n"
         " PID = 1204   TID = 1\n"
         "   ThreadID=1   Mar 05 14:07:07.000 1992\n"
         "     Request=OPEN       Plan=APPL.ORDPLAN   Section=1   "
         "Isolation=R\n"
         "           DECLARE C1 CURSOR FOR SELECT QTY \n"
         "           FROM APPL.ORDERS \n"
         "           FOR UPDATE\n"
         "\n"
         " PID = 1377   TID = 2\n"
         "   ThreadID=2   Mar 05 14:07:08.000 1992\n"
         "     Request=EXECUTE    Plan=APPL.STKPLAN   Section=2   "
         "Isolation=U\n"
         "           UPDATE APPL.STOCK SET QTY = QTY - 1\n"
         "\n"
         "------- End of SQL Statements -------------------\n"
         "\n"
         "======= End of Deadlock =========================\n"
         "\n";
}

// The seconds since 1970 of a time text "Mmm DD HH:MM:SS.mmm YYYY" read as
// UTC (the program runs with TZ=UTC0); -1 when the text has another shape.
int64_t timeTextSeconds(const std::string& text) {
  static const std::regex shape(
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-3][0-9]) "
      "([0-2][0-9]):([0-5][0-9]):([0-5][0-9])\\.[0-9]{3} ([0-9]{4})");
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return -1;
  std::tm calendar{};
  calendar.tm_mon = static_cast<int>(months.find(m[1].str()) / 3);
  calendar.tm_mday = std::stoi(m[2].str());
  calendar.tm_hour = std::stoi(m[3].str());
  calendar.tm_min = std::stoi(m[4].str());
  calendar.tm_sec = std::stoi(m[5].str());
  calendar.tm_year = std::stoi(m[6].str()) - 1900;
  return static_cast<int64_t>(timegm(&calendar));
}

// The report with its database time line replaced by kTimeLinePlaceholder,
// after checking that the line is the database's clock: a time text within
// an hour of the test's own clock (the engine's clock and the test's are
// the same; the hour only allows for a slow run).
std::string withTimeLineChecked(const std::string& report) {
  size_t start = report.find(kTimeLinePrefix);
  if (start == std::string::npos) {
    ADD_FAILURE() << "no database time line in the report";
    return report;
  }
  size_t textStart = start + std::string(kTimeLinePrefix).size();
  size_t end = report.find('\n', textStart);
  std::string text = report.substr(textStart, end - textStart);
  int64_t seconds = timeTextSeconds(text);
  EXPECT_NE(seconds, -1) << "time text '" << text << "'";
  EXPECT_LT(std::llabs(seconds - static_cast<int64_t>(std::time(nullptr))),
            3600)
      << "time text '" << text << "'";
  return report.substr(0, start) + kTimeLinePlaceholder + report.substr(end);
}

std::string programToken() {
  return std::string(programId.token, sizeof programId.token);
}

constexpr char kPackageTokenSql[] =
    "SELECT token FROM SYSKEL_PLANS WHERE creator = 'NULLID' AND "
    "name = 'VORNBIND'";
constexpr char kPackageValidSql[] =
    "SELECT valid FROM SYSKEL_PLANS WHERE creator = 'NULLID' AND "
    "name = 'VORNBIND'";
constexpr char kPackageSectionsSql[] =
    "SELECT group_concat(section || ':' || text, '|') FROM (SELECT * FROM "
    "SYSKEL_STATEMENTS WHERE plan_creator = 'NULLID' AND "
    "plan_name = 'VORNBIND' ORDER BY section)";
// Marks the bound package's row; a bind writes it anew (valid 'Y').
constexpr char kMarkPackageSql[] =
    "UPDATE SYSKEL_PLANS SET valid = 'M' WHERE creator = 'NULLID' AND "
    "name = 'VORNBIND'";

class DatabaseRunTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    ASSERT_EQ(mkdir(databases_.c_str(), 0755), 0);
    writeFile(work_ + "/trace.trc", fixtureTrace());
  }

  std::string dbPath(const std::string& name = kDatabase) const {
    return databases_ + "/" + name + ".db";
  }
  void makeDatabase(const std::string& path) {
    ASSERT_TRUE(makeTestDatabase(path, kTestRows)) << path;
  }
  std::vector<std::string> environment() const {
    return {"VORNKAPE_DB_DIR=" + databases_};
  }
  ProgramRun run(const std::vector<std::string>& args,
                 const std::string& input = "") {
    return runVornkape(work_, args, input, environment());
  }
  ProgramRun runWithDatabase(const std::string& name = kDatabase) {
    return run({"trace.trc", "report.txt", name});
  }
  std::string report() const { return readFile(work_ + "/report.txt"); }

  // Checks a run that started using the database at once and reported the
  // fixture in full.
  void expectGoodRun(const ProgramRun& run, const std::string& name) {
    EXPECT_EQ(run.console, kGoodConsole);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(withTimeLineChecked(report()), expectedReport(name));
  }

  TempDirectory temp_;
  const std::string work_ = temp_.path();
  const std::string databases_ = work_ + "/databases";
};

// ---- The connection ---------------------------------------------------

struct ConnectionCase {
  const char* label;
  std::vector<std::string> args;  // after "trace.trc report.txt"
  const char* input;              // standard input
  bool crashed;                   // the database was left by a crashed writer
  std::string console;            // after kOpening
  int exitCode;
  const char* reportName;  // the name in the report; null: report empty
};

const ConnectionCase kConnectionCases[] = {
    {"GoodDatabase",
     {kDatabase},
     "",
     false,
     kStarted + kLookupNotices + kStopped + kFinished,
     0,
     kDatabase},
    // Names are not case-sensitive; the report shows the name as given.
    {"NameInLowerCase",
     {"testdb"},
     "",
     false,
     kStarted + kLookupNotices + kStopped + kFinished,
     0,
     "testdb"},
    {"UnknownName",
     {"NOSUCH"},
     "",
     false,
     kStartUsing +
         startFailure("SQL1013N  The database \"NOSUCH\" cannot be found in "
                      "the database directory.",
                      -1013, "NOSUCH"),
     3,
     nullptr},
    // The pause reads one line: an answer there changes nothing shown.
    {"UnknownNameEnterPressed",
     {"NOSUCH"},
     "\n",
     false,
     kStartUsing +
         startFailure("SQL1013N  The database \"NOSUCH\" cannot be found in "
                      "the database directory.",
                      -1013, "NOSUCH"),
     3,
     nullptr},
    // Names with a path in them are refused before any file is looked at,
    // even where the path leads to a database (see the decoys of the test).
    {"ParentPath",
     {"../x"},
     "",
     false,
     kStartUsing + invalidName("../x"),
     3,
     nullptr},
    {"AbsolutePath",
     {"/etc/passwd"},
     "",
     false,
     kStartUsing +
         startFailure("SQL1001N  \"/etc/passwd\" is not a valid database "
                      "name. A name has 1 to 64\n"
                      "letters, digits and the symbols _ - $ # @ and starts "
                      "with a letter or a\n"
                      "digit.",
                      -1001, "/etc/passwd"),
     3,
     nullptr},
    {"SubdirectoryPath",
     {"a/b"},
     "\n",
     false,
     kStartUsing + invalidName("a/b"),
     3,
     nullptr},
    {"DatabaseFileName",
     {"TESTDB.db"},
     "",
     false,
     kStartUsing +
         startFailure("SQL1001N  \"TESTDB.db\" is not a valid database "
                      "name. A name has 1 to 64\n"
                      "letters, digits and the symbols _ - $ # @ and starts "
                      "with a letter or a\n"
                      "digit.",
                      -1001, "TESTDB.db"),
     3,
     nullptr},
    // A crashed writer's database answers -1015; the restart rolls its
    // journal back and the third step uses it.
    {"CrashedWriter",
     {kDatabase},
     "",
     true,
     kStartUsing +
         "Executing Restart Database.\n"
         "Restart Database Successful.\n" +
         kStarted + kLookupNotices + kStopped + kFinished,
     0,
     kDatabase},
    // Neither a name nor /N: the name is asked for and typed.
    {"PromptAnswered",
     {},
     "TESTDB\n",
     false,
     kBanner + "Enter Database Name ==> " + kTyped + kStarted + kLookupNotices +
         kStopped + kFinished,
     0,
     kDatabase},
    {"PromptAnsweredForCrashedWriter",
     {},
     "TESTDB\n",
     true,
     kBanner + "Enter Database Name ==> " + kTyped + kStartUsing +
         "Executing Restart Database.\n"
         "Restart Database Successful.\n" +
         kStarted + kLookupNotices + kStopped + kFinished,
     0,
     kDatabase},
    {"PromptAnsweredWithUnknownName",
     {},
     "NOSUCH\n\n",
     false,
     kBanner + "Enter Database Name ==> " + kTyped + kStartUsing +
         startFailure("SQL1013N  The database \"NOSUCH\" cannot be found in "
                      "the database directory.",
                      -1013, "NOSUCH"),
     3,
     nullptr},
    // End of input at the prompt leaves the name empty, and the engine
    // refuses it; the pause then ends at once at end of input.
    {"PromptAtEndOfInput",
     {},
     "",
     false,
     kBanner + "Enter Database Name ==> " + kTyped + kStartUsing +
         invalidName(""),
     3,
     nullptr},
    {"PromptAnsweredEmpty",
     {},
     "\n",
     false,
     kBanner + "Enter Database Name ==> " + kTyped + kStartUsing +
         invalidName(""),
     3,
     nullptr},
};

void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.label; }

class ConnectionTest : public DatabaseRunTest,
                       public testing::WithParamInterface<ConnectionCase> {};

TEST_P(ConnectionTest, ConsoleAndReport) {
  const ConnectionCase& c = GetParam();
  makeDatabase(dbPath());
  // Decoys: databases that a name with a path in it would reach if the
  // engine let it out of its database directory.
  makeDatabase(work_ + "/X.db");
  makeDatabase(work_ + "/x.db");
  ASSERT_EQ(mkdir((databases_ + "/A").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((databases_ + "/a").c_str(), 0755), 0);
  makeDatabase(databases_ + "/A/B.db");
  makeDatabase(databases_ + "/a/b.db");
  if (c.crashed) {
    ASSERT_TRUE(crashWriterOn(dbPath()));
  }

  std::vector<std::string> args = {"trace.trc", "report.txt"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProgramRun r = run(args, c.input);

  std::string console = kOpening + c.console;
  size_t dirAt = console.find(kDatabasesDir);
  if (dirAt != std::string::npos) {
    console.replace(dirAt, kDatabasesDir.size(), databases_);
  }
  EXPECT_EQ(r.console, console);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.errors, "");
  if (c.reportName != nullptr) {
    EXPECT_EQ(withTimeLineChecked(report()), expectedReport(c.reportName));
  } else {
    EXPECT_FALSE(fileExists(work_ + "/report.txt"))
        << "a failed start using leaves no report behind";
  }
  EXPECT_FALSE(fileExists(dbPath() + "-journal"));
  if (c.crashed) {
    EXPECT_EQ(queryTestText(dbPath(),
                            "SELECT count(*) FROM ROW_STORE WHERE fileid = 99"),
              "0")
        << "the crashed writer's change is rolled back";
  }
  // No database file is made for a name, good or refused.
  for (const char* made :
       {"NOSUCH.db", "testdb.db", "TESTDB.db.db", ".db", "passwd.db"}) {
    EXPECT_FALSE(fileExists(databases_ + "/" + made)) << made;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ConnectionTest, testing::ValuesIn(kConnectionCases),
    [](const testing::TestParamInfo<ConnectionCase>& info) {
      return std::string(info.param.label);
    });

// ---- Another process holds a write lock --------------------------------

// How long the lock stays after the program has opened the database:
// longer than the engine's wait at start using and one lookup's wait
// (250 ms each), so that a lookup answers -911 at least once and runs
// again; short enough for a quick test.
constexpr auto kLockHold = std::chrono::milliseconds(600);
constexpr auto kPollStep = std::chrono::milliseconds(2);
// How long a run may take at most before the test lets the lock go (only
// reached when the program is wrong).
constexpr auto kRunDeadline = std::chrono::seconds(20);

// True when process pid has ended (a zombie waiting for its parent).
bool processEnded(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ||
         stat[close + 2] == 'Z';
}

struct LockCase {
  const char* label;
  HeldLock lock;   // what the other process holds
  bool bindFirst;  // the package is in the database before the locked run
  bool waits;      // the run waits for the release (else it ends without)
};

const LockCase kLockCases[] = {
    // A writer committing keeps every reader out: the lookups wait.
    {"ExclusivePackageBound", HeldLock::kExclusive, true, true},
    // The package lookup waits, and then the bind does.
    {"ExclusivePackageNotBound", HeldLock::kExclusive, false, true},
    // A writer inside its transaction lets the lookups read...
    {"WritingPackageBound", HeldLock::kWriting, true, false},
    // ... but keeps the bind from storing the package until it ends.
    {"WritingPackageNotBound", HeldLock::kWriting, false, true},
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.label; }

class LockedDatabaseTest : public DatabaseRunTest,
                           public testing::WithParamInterface<LockCase> {};

// A database that another process holds locked is taken into use; a lookup
// that needs what the lock keeps waits until the lock is released, and the
// run then shows exactly what it shows without the lock.
TEST_P(LockedDatabaseTest, LookupsAnsweredOnceReleased) {
  const LockCase& c = GetParam();
  makeDatabase(dbPath());
  if (c.bindFirst) {
    expectGoodRun(runWithDatabase(), kDatabase);
    ASSERT_EQ(queryTestText(dbPath(), kPackageTokenSql), programToken());
  }
  DatabaseLockHolder holder(dbPath(), c.lock);
  ASSERT_TRUE(holder.locked());

  bool opened = false;
  bool endedWhileLocked = false;
  ProgramRun r = runVornkapeWhile(
      work_, {"trace.trc", "report.txt", kDatabase}, "", environment(),
      [&](int pid) {
        auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
        auto waitUntil = [&](const std::function<bool()>& done) {
          while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kPollStep);
          }
        };
        waitUntil([&] {
          opened = opened || processHasFileOpen(pid, dbPath());
          return opened || processEnded(pid);
        });
        if (c.waits) {
          if (opened) std::this_thread::sleep_for(kLockHold);
        } else {
          waitUntil([&] { return processEnded(pid); });
        }
        endedWhileLocked = processEnded(pid);
        holder.release();
      });

  // A run that does not wait may end before it is seen with the file open.
  EXPECT_TRUE(opened || !c.waits) << "the program never opened the database";
  EXPECT_EQ(endedWhileLocked, !c.waits);
  expectGoodRun(r, kDatabase);
  EXPECT_EQ(queryTestText(dbPath(), kPackageTokenSql), programToken());
}

INSTANTIATE_TEST_SUITE_P(Runs, LockedDatabaseTest,
                         testing::ValuesIn(kLockCases),
                         [](const testing::TestParamInfo<LockCase>& info) {
                           return std::string(info.param.label);
                         });

// ---- The package, bound on demand ---------------------------------------

// The first run binds the package into a database without it; the second
// finds it and binds nothing; both report the same.
TEST_F(DatabaseRunTest, FirstRunBindsSecondFindsThePackage) {
  makeDatabase(dbPath());
  ASSERT_EQ(queryTestText(dbPath(), kPackageTokenSql), "");

  expectGoodRun(runWithDatabase(), kDatabase);
  std::string first = report();
  EXPECT_EQ(queryTestText(dbPath(), kPackageTokenSql), programToken());
  EXPECT_EQ(queryTestText(dbPath(), kPackageValidSql), "Y");
  ASSERT_TRUE(execTestSql(dbPath(), kMarkPackageSql));

  expectGoodRun(runWithDatabase(), kDatabase);
  EXPECT_EQ(withTimeLineChecked(report()), withTimeLineChecked(first));
  EXPECT_EQ(queryTestText(dbPath(), kPackageValidSql), "M")
      << "the second run bound the package again";
}

struct RebindCase {
  const char* label;
  const char* change;  // SQL run on the database after the first bind
};

const RebindCase kRebindCases[] = {
    // Another build's package: -818, and the bind replaces it, sections
    // and all.
    {"ChangedToken",
     "UPDATE SYSKEL_PLANS SET token = 'ZZZZZZZZ' WHERE creator = 'NULLID'"
     " AND name = 'VORNBIND';"
     "UPDATE SYSKEL_STATEMENTS SET text = 'SELECT 1' WHERE"
     " plan_creator = 'NULLID' AND plan_name = 'VORNBIND';"},
    // The package gone: -805, and the bind stores it again.
    {"PackageRemoved",
     "DELETE FROM SYSKEL_PLANS WHERE creator = 'NULLID' AND"
     " name = 'VORNBIND';"
     "DELETE FROM SYSKEL_STATEMENTS WHERE plan_creator = 'NULLID' AND"
     " plan_name = 'VORNBIND';"},
};

void PrintTo(const RebindCase& c, std::ostream* os) { *os << c.label; }

class RebindTest : public DatabaseRunTest,
                   public testing::WithParamInterface<RebindCase> {};

TEST_P(RebindTest, RunBindsThePackageAgain) {
  makeDatabase(dbPath());
  expectGoodRun(runWithDatabase(), kDatabase);
  std::string sections = queryTestText(dbPath(), kPackageSectionsSql);
  ASSERT_FALSE(sections.empty());
  ASSERT_TRUE(execTestSql(dbPath(), kMarkPackageSql));
  ASSERT_TRUE(execTestSql(dbPath(), GetParam().change));

  expectGoodRun(runWithDatabase(), kDatabase);
  EXPECT_EQ(queryTestText(dbPath(), kPackageTokenSql), programToken());
  EXPECT_EQ(queryTestText(dbPath(), kPackageValidSql), "Y");
  EXPECT_EQ(queryTestText(dbPath(), kPackageSectionsSql), sections);
}

INSTANTIATE_TEST_SUITE_P(Runs, RebindTest, testing::ValuesIn(kRebindCases),
                         [](const testing::TestParamInfo<RebindCase>& info) {
                           return std::string(info.param.label);
                         });

// An engine home without the bind file: every lookup tries the bind, says
// it cannot, and the report goes on without what the database would give.
TEST_F(DatabaseRunTest, BindFileMissing) {
  makeDatabase(dbPath());
  std::string home = work_ + "/engine";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home + "/bin").c_str(), 0755), 0);
  ASSERT_TRUE(
      copyTestFile(kEngineHome + "/orvmsg01.mo", home + "/orvmsg01.mo"));

  ProgramRun r = runVornkape(work_, {"trace.trc", "report.txt", kDatabase}, "",
                             {"VORNKAPE_DB_DIR=" + databases_,
                              "VORNKAPE_ENGINE_DIR=" + home + "/bin"});

  std::string unable;
  // The time, three table names (file id 1 needs no lookup), and the
  // isolation and statement text of each of the two requests.
  for (int i = 0; i < 8; ++i) {
    unable += " Unable to bind VORNBIND.BND to database\n";
  }
  // At the end the run counts the lookups the report lacks, and why.
  const std::string failed =
      kWarning +
      "8 database lookups failed; what they would have shown is missing "
      "from the report:\n"
      "   table names: 3, the package could not be bound\n"
      "   isolation levels: 2, the package could not be bound\n"
      "   statement texts: 2, the package could not be bound\n"
      "   the database's time: 1, the package could not be bound\n";
  EXPECT_EQ(r.console,
            kOpening + kStarted + unable + kStopped + failed + kFinished);
  EXPECT_EQ(r.exitCode, 0);
  std::string expected = expectedReport(kDatabase);
  auto remove = [&](const std::string& piece) {
    size_t at = expected.find(piece);
    ASSERT_NE(at, std::string::npos) << piece;
    expected.erase(at, piece.size());
  };
  remove(std::string(kTimeLinePlaceholder) + "\n\n");
  // The table lock lines end bare (file id 1 keeps its name, which needs
  // no lookup); the request lines keep their blanks before the isolation.
  remove("APPL.ORDERS");
  remove("APPL.STOCK");
  remove("Isolation=R");
  remove("Isolation=U");
  remove(
      "           DECLARE C1 CURSOR FOR SELECT QTY \n"
      "           FROM APPL.ORDERS \n"
      "           FOR UPDATE\n");
  remove("           UPDATE APPL.STOCK SET QTY = QTY - 1\n");
  EXPECT_EQ(report(), expected);
  EXPECT_EQ(queryTestText(dbPath(), kPackageTokenSql), "");
}

}  // namespace
