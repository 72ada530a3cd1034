// The embedded engine on real SQLite files: each test gets an engine home
// (with the build's bind file and message file) and a database directory of
// its own under a temporary directory, and makes its databases there.
#include "db/sqlite/embedded_engine.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "db/package.h"
#include "db/sqlite/bind_file.h"
#include "db/sqlite/embedded_paths.h"
#include "db/sqlite/embedded_sqlca.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_database.h"

namespace {

// Drives the engine through its public calls and compares the SQLCA, the host variables and the
// reply area with what the database holds. A typical test makes a database, binds the package,
// starts using it, and then runs sections through runSection or sends requests built by
// RowRequestFixture. Bind and start using may come in either order, but a section answers
// kSqlPackageNotFound until the package is bound. Other connections play the writer where locks,
// crashes or data versions matter. Two parameterised suites repeat reads with and without a batch,
// and batches in two journal modes.
const std::string kBuildEngineHome = VORNKAPE_ENGINE_HOME;
const std::string kCatalogSql =
    std::string(VORNKAPE_SOURCE_DIR) + "/db/syskel_catalog.sql";

// A catalog with one user table, one plan and row images.
constexpr char kSampleData[] =
    "INSERT INTO SYSKEL_TABLES VALUES (2, 'SYSKEL', 'SYSTABLES'),"
    " (12, 'APPL', 'ORDERS'), (-3, 'A2345678', 'T23456789012345678');"
    "INSERT INTO SYSKEL_PLANS (creator, name, isolation, valid)"
    " VALUES ('APPL', 'ORDPLAN', 'R', 'N');"
    "INSERT INTO SYSKEL_STATEMENTS VALUES"
    " ('APPL', 'ORDPLAN', 3, 'SELECT A, B  FROM T');"
    "INSERT INTO ROW_STORE VALUES (12, 230, 4, X'0102', X'414243'),"
    " (12, 70000, 65535, X'', X'5A'), (-3, 1, 1, X'FF', X'');";

// Runs sql on a connection of its own, by default creating the file. No busy timeout is set, so a
// lock held elsewhere makes it fail at once instead of waiting; the batch tests use this to tell
// whether a writer is held off. The close also covers a failed open, which may still leave a
// handle behind.
bool execSql(const std::string& path, const std::string& sql,
             int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

// Sorted, because readdir promises no order and two listings are compared as a whole. A directory
// that cannot be opened gives an empty list.
std::vector<std::string> directoryNames(const std::string& path) {
  std::vector<std::string> names;
  std::string command;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Holds one engine and one SQLCA that the helpers share, so ca_ tells only of the latest call that
// was given it. Member order matters: the paths derive from temp_ and from one another, and
// engine_, declared after the settings, is destroyed before them and closes its connection while
// they still stand.
class EmbeddedEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    mkdir(home_.c_str(), 0755);
    mkdir((home_ + "/bin").c_str(), 0755);
    mkdir(databases_.c_str(), 0755);
    for (const char* file : {"orvmsg01.mo", "vornbind.bnd"}) {
      writeFile(home_ + "/" + file, readFile(kBuildEngineHome + "/" + file));
    }
  }

  std::string dbPath(const std::string& name) {
    return databases_ + "/" + name + ".db";
  }
  void makeDatabase(const std::string& name, const std::string& data = "") {
    // Catalog script and data run as one text, so data must consist of complete statements. A
    // failure here ends only this helper, as a gtest ASSERT does in any subroutine; the test
    // itself goes on.
    ASSERT_TRUE(execSql(dbPath(name), readFile(kCatalogSql) + data));
  }
  int32_t startUsing(const char* name) {
    engine_.startUsing(name, "", 'S', &ca_);
    return ca_.sqlcode;
  }
  int32_t bind(const std::string& bindFile, const char* name) {
    static const BindOptions options = {1, 1, 1, '0'};
    int16_t result =
        engine_.bind(bindFile.c_str(), name, "NUL:", &options, &ca_);
    // Checked at each bind made through this helper: the return value is 0 exactly when the SQLCA
    // says kSqlOk.
    EXPECT_EQ(result == 0, ca_.sqlcode == kSqlOk);
    return ca_.sqlcode;
  }

  // Runs a section as the tool does and answers its SQLCODE.
  int32_t runSection(int16_t section, const std::vector<HostVariable>& inputs,
                     const std::vector<HostVariable>& outputs,
                     const ProgramId& program = programId) {
    // The calls must come in this order: stmtStart names the program and the SQLCA, the
    // descriptors are then allocated and filled from index 0, stmtCall runs the section and
    // stmtStop ends the statement. Only stmtStart takes the SQLCA, so the outcome of the whole
    // sequence is read from it at the end.
    engine_.stmtStart(&program, nullptr, &ca_);
    if (!inputs.empty()) {
      engine_.stmtAllocDescriptor(
          kInputDescriptor, static_cast<int16_t>(inputs.size()), 1, nullptr);
      for (size_t i = 0; i < inputs.size(); ++i) {
        engine_.stmtSetVariable(kInputDescriptor, static_cast<int16_t>(i),
                                inputs[i].sqlType, inputs[i].length,
                                inputs[i].address, nullptr, nullptr);
      }
    }
    engine_.stmtAllocDescriptor(
        kOutputDescriptor, static_cast<int16_t>(outputs.size()), 2, nullptr);
    for (size_t i = 0; i < outputs.size(); ++i) {
      engine_.stmtSetVariable(kOutputDescriptor, static_cast<int16_t>(i),
                              outputs[i].sqlType, outputs[i].length,
                              outputs[i].address, nullptr, nullptr);
    }
    engine_.stmtCall(kCallTypeExecute, section,
                     inputs.empty() ? 0 : kInputDescriptor, kOutputDescriptor,
                     nullptr);
    engine_.stmtStop(nullptr);
    return ca_.sqlcode;
  }

  // Section 1: the table of a file id.
  int32_t lookupTable(int16_t fileId, std::string* creator = nullptr,
                      std::string* name = nullptr,
                      const ProgramId& program = programId) {
    // Room for 8 and 18 characters and a terminator. Both start empty, so no leftover text can
    // pass for a delivered name.
    char creatorVar[9] = "";
    char nameVar[19] = "";
    int32_t code = runSection(
        1, {{kSqlTypeSmallInt, 2, &fileId}},
        {{kSqlTypeString, 9, creatorVar}, {kSqlTypeString, 19, nameVar}},
        program);
    if (creator != nullptr) *creator = creatorVar;
    if (name != nullptr) *name = nameVar;
    return code;
  }

  TempDirectory temp_;
  const std::string root_ = temp_.path();
  const std::string home_ = root_ + "/engine";
  const std::string databases_ = root_ + "/databases";
  const std::string bindFile_ = home_ + "/vornbind.bnd";
  ScopedEnv engineDir_{kEngineDirSetting, home_ + "/bin"};
  ScopedEnv databaseDir_{kDatabaseDirSetting, databases_};
  EmbeddedEngine engine_;
  SQLCA ca_{};
};

// sqlerrmc is taken by its length sqlerrml rather than up to a terminator; where there are several
// tokens, a byte 0xff stands between them.
std::string tokens(const SQLCA& ca) {
  return std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
}

TEST_F(EmbeddedEngineTest, StartUsingAnswersByName) {
  makeDatabase("GOOD");
  EXPECT_EQ(startUsing("GOOD"), kSqlOk);
  EXPECT_EQ(std::string(ca_.sqlcaid, 8), "SQLCA   ");
  EXPECT_EQ(ca_.sqlcabc, 136);
  EXPECT_EQ(ca_.sqlerrml, 0);
  EXPECT_EQ(std::string(ca_.sqlstate, 5), "00000");
  EXPECT_EQ(startUsing("good"), kSqlOk) << "names are not case-sensitive";

  // The code tells how far a name got: kSqlDatabaseNotFound means that it is well formed but has
  // no file, kSqlInvalidDatabaseName that it was refused before a path was built from it. The last
  // two rows mark the length limit: 64 characters pass the check, 65 do not.
  static const struct {
    const char* name;
    int32_t code;
  } cases[] = {
      {"NOSUCH", kSqlDatabaseNotFound},
      {"", kSqlInvalidDatabaseName},
      {"../databases/GOOD", kSqlInvalidDatabaseName},  // a path in the name
      {"sub/GOOD", kSqlInvalidDatabaseName},
      {"/tmp/GOOD", kSqlInvalidDatabaseName},
      {"..", kSqlInvalidDatabaseName},
      {"GOOD.db", kSqlInvalidDatabaseName},  // no dots at all
      {".GOOD", kSqlInvalidDatabaseName},
      {"-GOOD", kSqlInvalidDatabaseName},  // would read as an option
      {"GO OD", kSqlInvalidDatabaseName},
      {"GOOD\n", kSqlInvalidDatabaseName},
      {"A234567890123456789012345678901234567890123456789012345678901234",
       kSqlDatabaseNotFound},  // 64 characters: still a name
      {"A2345678901234567890123456789012345678901234567890123456789012345",
       kSqlInvalidDatabaseName},
  };
  std::vector<std::string> before = directoryNames(databases_);
  for (const auto& c : cases) {
    EXPECT_EQ(startUsing(c.name), c.code) << "'" << c.name << "'";
    EXPECT_EQ(tokens(ca_), std::string(c.name).substr(0, 70)) << c.name;
  }
  EXPECT_EQ(directoryNames(databases_), before) << "no file may be created";
  EXPECT_FALSE(fileExists(root_ + "/GOOD.db.db"));

  // A failed start using leaves no database in use.
  engine_.stopUsing(&ca_);
  // GOOD was in use before the table ran. startUsing lets the old database go before it looks at
  // the new name, so the first refused name already ended that use.
  EXPECT_EQ(ca_.sqlcode, kSqlNoDatabase);

  engine_.startUsing("GOOD", "", 'X', &ca_);
  EXPECT_EQ(ca_.sqlcode, kSqlInvalidCall) << "only shared use";
}

TEST_F(EmbeddedEngineTest, DatabaseDirectoryMissingOrDefault) {
  databaseDir_.set((root_ + "/nowhere").c_str());
  EXPECT_EQ(startUsing("GOOD"), kSqlDatabaseNotFound);
  EXPECT_FALSE(fileExists(root_ + "/nowhere"));

  // Without the setting, the databases are in the engine's home.
  databaseDir_.set(nullptr);
  mkdir((home_ + "/databases").c_str(), 0755);
  ASSERT_TRUE(execSql(home_ + "/databases/HOME.db", readFile(kCatalogSql)));
  EXPECT_EQ(startUsing("HOME"), kSqlOk);
}

TEST_F(EmbeddedEngineTest, FileThatIsNoDatabase) {
  // SQLite opens such a file without complaint, and only the probe's first read finds that it is
  // no database. Just the name and the separator are compared, since the rest of the text is
  // SQLite's own.
  writeFile(dbPath("JUNK"), std::string(4096, 'x'));
  EXPECT_EQ(startUsing("JUNK"), kSqlDatabaseDamaged);
  EXPECT_EQ(tokens(ca_).substr(0, 5), "JUNK\xff");
  mkdir(dbPath("ADIR").c_str(), 0755);
  // The directory has the right name but is no regular file, so resolveDatabase refuses it before
  // SQLite is asked.
  EXPECT_EQ(startUsing("ADIR"), kSqlDatabaseNotFound);
  // SQLite reads an empty file as an empty database; it holds no catalog.
  writeFile(dbPath("EMPTY"), "");
  EXPECT_EQ(startUsing("EMPTY"), kSqlDatabaseDamaged);
  EXPECT_EQ(tokens(ca_),
            "EMPTY\xff"
            "database is empty");
  // Setting user_version writes a first page, so this file is a real database of more than zero
  // bytes; its schema is still empty, and schemaIsEmpty has it refused like the empty file.
  ASSERT_TRUE(execSql(dbPath("NOTABLE"), "PRAGMA user_version = 7;"));
  EXPECT_EQ(startUsing("NOTABLE"), kSqlDatabaseDamaged);
  // A file shorter than its header says, even where the schema still
  // reads: its last page is cut.
  makeDatabase("CUT", kSampleData);
  std::string whole = readFile(dbPath("CUT"));
  // The header still counts the full number of pages. With 10 pages of 4096 bytes, for example,
  // 40960 bytes are expected and 40860 found, and fileIsCutShort answers true.
  writeFile(dbPath("CUT"), whole.substr(0, whole.size() - 100));
  EXPECT_EQ(startUsing("CUT"), kSqlDatabaseDamaged);
  EXPECT_EQ(tokens(ca_),
            "CUT\xff"
            "database file is cut short");
  writeFile(dbPath("CUT"), whole);
  EXPECT_EQ(startUsing("CUT"), kSqlOk);
}

TEST_F(EmbeddedEngineTest, StopUsingReleasesTheDatabase) {
  makeDatabase("GOOD", kSampleData);
  engine_.stopUsing(&ca_);
  EXPECT_EQ(ca_.sqlcode, kSqlNoDatabase);
  ASSERT_EQ(startUsing("GOOD"), kSqlOk);
  ASSERT_EQ(bind(bindFile_, "GOOD"), kSqlOk);
  // Leaves prepared statements on the connection, so the stop using that follows has to finalize
  // them before SQLite lets the connection close.
  EXPECT_EQ(lookupTable(12), kSqlOk);
  engine_.stopUsing(&ca_);
  EXPECT_EQ(ca_.sqlcode, kSqlOk);
  engine_.stopUsing(&ca_);
  EXPECT_EQ(ca_.sqlcode, kSqlNoDatabase);
  EXPECT_EQ(engine_.startManager(), 0);
}

TEST_F(EmbeddedEngineTest, NoDatabaseInUse) {
  EXPECT_EQ(lookupTable(12), kSqlNoDatabase);
  char timestamp[27] = "";
  EXPECT_EQ(runSection(4, {}, {{kSqlTypeString, 27, timestamp}}),
            kSqlNoDatabase);
  EXPECT_STREQ(timestamp, "");
}

TEST_F(EmbeddedEngineTest, DatabaseLockedByAnotherProcess) {
  makeDatabase("BUSY", kSampleData);
  ASSERT_EQ(bind(bindFile_, "BUSY"), kSqlOk);
  {
    DatabaseLockHolder holder(dbPath("BUSY"));
    // With the lock held, the probe in startUsing gets SQLITE_BUSY, the one failure it passes
    // over; the checks for an empty or shortened file are then left out, as they would have to
    // read.
    ASSERT_TRUE(holder.locked());
    // Use is shared: the database is taken into use despite the lock, and
    // each statement meets the lock in its turn.
    EXPECT_EQ(startUsing("BUSY"), kSqlOk);
    // Answered after the busy wait of kBusyWaitMs. The engine keeps its connection, so the same
    // lookup works below as soon as the lock is gone, without another start using.
    EXPECT_EQ(lookupTable(12), kSqlLockTimeout);
    EXPECT_EQ(tokens(ca_), "BUSY");
    EXPECT_EQ(std::string(ca_.sqlstate, 5), "40001");
    holder.release();
    EXPECT_EQ(lookupTable(12), kSqlOk);
  }
  // Once the package is known, the section itself meets the lock; so do
  // the row-data service, the restart and the bind.
  DatabaseLockHolder holder(dbPath("BUSY"));
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(lookupTable(12), kSqlLockTimeout);
  // Restart and bind open connections of their own and meet the lock there; the connection in use
  // stays usable, as the lookup after the release shows.
  engine_.restart("BUSY", "", &ca_);
  EXPECT_EQ(ca_.sqlcode, kSqlLockTimeout);
  EXPECT_EQ(bind(bindFile_, "BUSY"), kSqlLockTimeout);
  holder.release();
  EXPECT_EQ(lookupTable(12), kSqlOk);
}

TEST_F(EmbeddedEngineTest, CrashedWriterNeedsRestart) {
  makeDatabase("CRASHED", kSampleData);
  // The writer ends inside its transaction and leaves a hot journal behind. A read-only connection
  // cannot roll that back, and answerSqliteFailure turns SQLite's code for it,
  // SQLITE_READONLY_ROLLBACK, into kSqlNeedsRestart.
  crashWriterOn(dbPath("CRASHED"));
  ASSERT_TRUE(fileExists(dbPath("CRASHED") + "-journal"));

  EXPECT_EQ(startUsing("CRASHED"), kSqlNeedsRestart);
  EXPECT_EQ(tokens(ca_), "CRASHED");
  EXPECT_EQ(startUsing("CRASHED"), kSqlNeedsRestart) << "until restarted";

  // Opens the file read-write, so the first read plays the journal back and deletes it. Nothing is
  // taken into use by this: a start using has to follow.
  engine_.restart("CRASHED", "", &ca_);
  EXPECT_EQ(ca_.sqlcode, kSqlOk);
  EXPECT_FALSE(fileExists(dbPath("CRASHED") + "-journal"));
  EXPECT_EQ(queryTestText(dbPath("CRASHED"),
                          "SELECT count(*) FROM ROW_STORE WHERE fileid = 99"),
            "0")
      << "the unfinished change is rolled back";
  EXPECT_EQ(startUsing("CRASHED"), kSqlOk);

  engine_.restart("NOSUCH", "", &ca_);
  EXPECT_EQ(ca_.sqlcode, kSqlDatabaseNotFound);
  engine_.restart("../CRASHED", "", &ca_);
  EXPECT_EQ(ca_.sqlcode, kSqlInvalidDatabaseName);
}

TEST_F(EmbeddedEngineTest, BindStoresThePackage) {
  makeDatabase("GOOD", kSampleData);
  // In use before the bind on purpose: the lookups before and after it run on the same connection,
  // and the second finds the new package without another start using.
  ASSERT_EQ(startUsing("GOOD"), kSqlOk);
  EXPECT_EQ(lookupTable(12), kSqlPackageNotFound) << "before the bind";
  EXPECT_EQ(tokens(ca_), "NULLID.VORNBIND");

  EXPECT_EQ(bind(bindFile_, "GOOD"), kSqlOk);
  std::string token(programId.token, 8);
  EXPECT_EQ(
      queryTestText(dbPath("GOOD"),
                    "SELECT token FROM SYSKEL_PLANS WHERE creator = 'NULLID'"
                    " AND name = 'VORNBIND'"),
      token);
  EXPECT_EQ(queryTestText(dbPath("GOOD"),
                          "SELECT count(*) FROM SYSKEL_STATEMENTS"
                          " WHERE plan_name = 'VORNBIND'"),
            "4");
  std::string creator;
  std::string name;
  EXPECT_EQ(lookupTable(12, &creator, &name), kSqlOk) << "after the bind";
  EXPECT_EQ(creator, "APPL    ");
  EXPECT_EQ(name, "ORDERS");

  // Binding again replaces the package.
  EXPECT_EQ(bind(bindFile_, "GOOD"), kSqlOk);
  // The sample's ORDPLAN and one VORNBIND; a second copy of the package would make it 3.
  EXPECT_EQ(queryTestText(dbPath("GOOD"), "SELECT count(*) FROM SYSKEL_PLANS"),
            "2");
}

TEST_F(EmbeddedEngineTest, BadBindFileStoresNothing) {
  makeDatabase("GOOD", kSampleData);
  std::string text = readFile(bindFile_);
  std::string edited = text;
  // The new text is as long as the old one, 11 characters, so the change does not show in the
  // file's size.
  edited.replace(edited.find("fileid = ?1"), 11, "fileid > ?1");
  std::string retokened = text;  // edited, with its checksum made to fit
  {
    BindPackage package;
    std::string error;
    ASSERT_TRUE(readBindFile(text, &package, &error)) << error;
    package.sections[0].sql += " ";
    // package.token is still that of the unchanged statements; a single added blank is enough for
    // it not to match.
    retokened = writeBindFile(package);
  }
  const struct {
    const char* why;
    std::string contents;
  } cases[] = {
      {"empty", ""},
      {"cut short", text.substr(0, text.size() / 2)},
      {"without its last line end", text.substr(0, text.size() - 1)},
      {"a statement edited", edited},
      {"the token not the statements'", retokened},
  };
  for (const auto& c : cases) {
    writeFile(root_ + "/bad.bnd", c.contents);
    EXPECT_EQ(bind(root_ + "/bad.bnd", "GOOD"), kSqlBindFileInvalid) << c.why;
    EXPECT_EQ(tokens(ca_).substr(0, root_.size() + 9), root_ + "/bad.bnd\xff")
        << c.why;
  }
  EXPECT_EQ(bind(root_ + "/missing.bnd", "GOOD"), kSqlBindFileInvalid);
  EXPECT_EQ(bind(bindFile_, "NOSUCH"), kSqlDatabaseNotFound);
  EXPECT_EQ(bind(bindFile_, "../GOOD"), kSqlInvalidDatabaseName);
  EXPECT_EQ(queryTestText(dbPath("GOOD"), "SELECT count(*) FROM SYSKEL_PLANS"),
            "1")
      << "nothing of a failed bind is stored";
  EXPECT_FALSE(fileExists(dbPath("NOSUCH")));
}

TEST_F(EmbeddedEngineTest, BindChecksEveryStatementAgainstTheDatabase) {
  // A database whose catalog lacks the table of section 1: the bind stops
  // there and stores nothing, not even the sections that did prepare.
  makeDatabase("PARTIAL", "DROP TABLE SYSKEL_TABLES;");
  EXPECT_EQ(bind(bindFile_, "PARTIAL"), kSqlObjectUndefined);
  EXPECT_EQ(tokens(ca_), "SYSKEL_TABLES");
  EXPECT_EQ(
      queryTestText(dbPath("PARTIAL"), "SELECT count(*) FROM SYSKEL_PLANS"),
      "0");

  // A section whose result does not fit its host variables.
  makeDatabase("GOOD", kSampleData);
  BindPackage package;
  std::string error;
  ASSERT_TRUE(readBindFile(readFile(bindFile_), &package, &error)) << error;
  package.sections[2].outputs.pop_back();
  package.token = packageToken(package.sections);
  // The token was computed anew after the change, so it agrees with the statements. What is left
  // to refuse is the third section, whose statement yields two columns for the one host variable
  // that remains.
  writeFile(root_ + "/misfit.bnd", writeBindFile(package));
  EXPECT_EQ(bind(root_ + "/misfit.bnd", "GOOD"), kSqlBindFileInvalid);
  EXPECT_EQ(queryTestText(dbPath("GOOD"), "SELECT count(*) FROM SYSKEL_PLANS"),
            "1");
}

TEST_F(EmbeddedEngineTest, TokenMismatch) {
  makeDatabase("GOOD", kSampleData);
  ASSERT_EQ(bind(bindFile_, "GOOD"), kSqlOk);
  ASSERT_EQ(startUsing("GOOD"), kSqlOk);
  // Same creator and name but another token: the package is found, yet it does not belong to this
  // caller.
  ProgramId other = programId;
  std::memcpy(other.token, "OTHERTOK", 8);
  EXPECT_EQ(lookupTable(12, nullptr, nullptr, other), kSqlTokenMismatch);
  // The tokens are the package's name, the token the caller brought and the one in the catalog, in
  // this order.
  EXPECT_EQ(tokens(ca_), "NULLID.VORNBIND\xffOTHERTOK\xff" +
                             std::string(programId.token, 8));
  EXPECT_EQ(lookupTable(12), kSqlOk);

  // A package bound from another build's bind file.
  ASSERT_TRUE(execSql(dbPath("GOOD"),
                      "UPDATE SYSKEL_PLANS SET token = 'OLDTOKEN'"
                      " WHERE name = 'VORNBIND'"));
  // A package once checked is remembered for its connection, and this change came from outside the
  // engine; starting anew makes the next lookup read the catalog again. After the engine's own
  // bind below, no new start is needed.
  ASSERT_EQ(startUsing("GOOD"), kSqlOk);
  EXPECT_EQ(lookupTable(12), kSqlTokenMismatch);
  ASSERT_EQ(bind(bindFile_, "GOOD"), kSqlOk);
  EXPECT_EQ(lookupTable(12), kSqlOk) << "the rebind is seen at once";
}

TEST_F(EmbeddedEngineTest, SectionsDeliverTheirRows) {
  makeDatabase("GOOD", kSampleData);
  ASSERT_EQ(bind(bindFile_, "GOOD"), kSqlOk);
  ASSERT_EQ(startUsing("GOOD"), kSqlOk);

  std::string creator;
  std::string name;
  EXPECT_EQ(lookupTable(2, &creator, &name), kSqlOk);
  EXPECT_EQ(creator + "." + name, "SYSKEL  .SYSTABLES");
  EXPECT_EQ(lookupTable(-3, &creator, &name), kSqlOk);
  EXPECT_EQ(creator + "." + name, "A2345678.T23456789012345678");
  EXPECT_EQ(lookupTable(7), kSqlNoRow);
  EXPECT_EQ(std::string(ca_.sqlstate, 5), "02000");

  char planName[9] = "ORDPLAN";
  char planCreator[9] = "APPL";
  int16_t section = 3;
  char text[3900];
  std::memset(text, 'q', sizeof text);
  // The variables are passed by address, so changing section or planName afterwards is enough to
  // change the next call; inputs is not built again.
  std::vector<HostVariable> inputs = {{kSqlTypeString, 9, planName},
                                      {kSqlTypeString, 9, planCreator},
                                      {kSqlTypeSmallInt, 2, &section}};
  EXPECT_EQ(runSection(2, inputs, {{kSqlTypeString, 3900, text}}), kSqlOk);
  EXPECT_STREQ(text, "SELECT A, B  FROM T");
  section = 4;
  EXPECT_EQ(runSection(2, inputs, {{kSqlTypeString, 3900, text}}), kSqlNoRow);

  // The two fixed characters have no terminator; they are read back together as "RN", isolation R
  // and then valid N from the sample plan.
  char isolation[2] = {'?', '?'};
  EXPECT_EQ(runSection(3, {inputs[0], inputs[1]},
                       {{kSqlTypeFixedChar, 1, &isolation[0]},
                        {kSqlTypeFixedChar, 1, &isolation[1]}}),
            kSqlOk);
  EXPECT_EQ(std::string(isolation, 2), "RN");
  std::strcpy(planName, "NOPLAN");
  EXPECT_EQ(runSection(3, {inputs[0], inputs[1]},
                       {{kSqlTypeFixedChar, 1, &isolation[0]},
                        {kSqlTypeFixedChar, 1, &isolation[1]}}),
            kSqlNoRow);
}

TEST_F(EmbeddedEngineTest, OutputVariablesKeepTheirLengths) {
  std::string longText(5000, 'L');
  makeDatabase("GOOD", std::string(kSampleData) +
                           "INSERT INTO SYSKEL_STATEMENTS VALUES ('APPL',"
                           " 'ORDPLAN', 9, '" +
                           longText + "');");
  ASSERT_EQ(bind(bindFile_, "GOOD"), kSqlOk);
  ASSERT_EQ(startUsing("GOOD"), kSqlOk);
  char planName[9] = "ORDPLAN";
  char planCreator[9] = "APPL";
  int16_t section = 9;
  std::vector<char> text(3901, '#');  // one byte beyond the variable
  EXPECT_EQ(runSection(2,
                       {{kSqlTypeString, 9, planName},
                        {kSqlTypeString, 9, planCreator},
                        {kSqlTypeSmallInt, 2, &section}},
                       {{kSqlTypeString, 3900, text.data()}}),
            kSqlOk);
  // Of a variable of 3900 bytes one goes to the terminator, which leaves 3899 of the 5000
  // characters. The byte at index 3900 lies outside the variable and must keep its '#'.
  EXPECT_EQ(std::string(text.data()), longText.substr(0, 3899));
  EXPECT_EQ(text[3900], '#');
  EXPECT_EQ(ca_.sqlwarn[0], 'W') << "truncation is a warning";
  EXPECT_EQ(ca_.sqlwarn[1], 'W');

  // An input of type 460 is read up to its length, terminator or not.
  char unterminated[9] = {'O', 'R', 'D', 'P', 'L', 'A', 'N', 'X', 'Y'};
  // The length 8 passed below counts a place for the terminator, so 7 characters are read:
  // ORDPLAN, which is in the catalog. Reading on to X or Y would find no such plan.
  section = 3;
  EXPECT_EQ(runSection(2,
                       {{kSqlTypeString, 8, unterminated},
                        {kSqlTypeString, 9, planCreator},
                        {kSqlTypeSmallInt, 2, &section}},
                       {{kSqlTypeString, 3900, text.data()}}),
            kSqlOk);

  // Descriptors that do not fit the section.
  EXPECT_EQ(runSection(2, {{kSqlTypeString, 9, planName}},
                       {{kSqlTypeString, 3900, text.data()}}),
            kSqlInvalidCall);
  // Section 2 takes three inputs and was given one. Section 4 delivers a single column, so two
  // output variables are refused, and so is the unknown variable type 999. These answer
  // kSqlInvalidCall, unlike a section number that the package lacks.
  char timestamp[27];
  EXPECT_EQ(runSection(4, {},
                       {{kSqlTypeString, 27, timestamp},
                        {kSqlTypeString, 27, timestamp}}),
            kSqlInvalidCall);
  EXPECT_EQ(runSection(4, {}, {{999, 27, timestamp}}), kSqlInvalidCall);
  EXPECT_EQ(runSection(9, {}, {{kSqlTypeString, 27, timestamp}}),
            kSqlPackageNotFound)
      << "a section the package lacks";
}

TEST_F(EmbeddedEngineTest, TimestampIsLocalTime) {
  makeDatabase("GOOD");
  ASSERT_EQ(bind(bindFile_, "GOOD"), kSqlOk);
  ASSERT_EQ(startUsing("GOOD"), kSqlOk);
  ScopedTimeZone scope("UTC0");

  // In a POSIX time zone string the sign counts west of UTC: XXX-3 is 3 hours ahead of UTC and
  // YYY7 is 7 hours behind.
  static const struct {
    const char* zone;
    int offsetHours;  // east of UTC
  } zones[] = {{"UTC0", 0}, {"XXX-3", 3}, {"YYY7", -7}};
  for (const auto& zone : zones) {
    scope.set(zone.zone);
    char timestamp[27];
    std::memset(timestamp, '#', sizeof timestamp);
    ASSERT_EQ(runSection(4, {}, {{kSqlTypeString, 27, timestamp}}), kSqlOk);
    // The date takes 10 characters, the dash 1, the time 8, the point 1 and the microseconds 6,
    // which makes 26; a variable of 27 bytes has just room for the terminator.
    ASSERT_EQ(std::strlen(timestamp), 26u) << timestamp;
    struct tm fields = {};
    int micro = 0;
    ASSERT_EQ(
        std::sscanf(timestamp, "%4d-%2d-%2d-%2d.%2d.%2d.%6d", &fields.tm_year,
                    &fields.tm_mon, &fields.tm_mday, &fields.tm_hour,
                    &fields.tm_min, &fields.tm_sec, &micro),
        7)
        << timestamp;
    EXPECT_EQ(timestamp[4], '-');
    EXPECT_EQ(timestamp[10], '-');
    EXPECT_EQ(timestamp[13], '.');
    EXPECT_EQ(timestamp[19], '.');
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    // timegm takes the local fields as if they were UTC, so the result differs from the real time
    // by the zone's offset. For XXX-3 it lies 10800 seconds ahead, and subtracting 3 * 3600 leaves
    // about 0; the 120 seconds allow for a slow run.
    time_t asUtc = timegm(&fields);
    double skew =
        std::difftime(asUtc, std::time(nullptr)) - zone.offsetHours * 3600.0;
    EXPECT_LT(std::abs(skew), 120.0) << zone.zone << " " << timestamp;
  }
}

// A row-data request as the tool fills it.
struct RowRequestFixture {
  alignas(8) SQLCA reply{};  // aligned, so that its words can be compared
  RowDataRequest request{};
  LockEntry lock{};
  // Points the request at the reply and the lock inside this same object, so a fixture must stay
  // where it was made: in a copy the handles would still lead to the original.
  RowRequestFixture(int16_t fileId, uint32_t page, uint16_t slot) {
    std::memcpy(request.eyeCatcher, "SQLRA   ", 8);
    request.length = 96;
    request.flags[1] = 1;
    request.version = 16;
    std::memcpy(request.creator, "NULLID  ", 8);
    std::memcpy(request.package, "VORNBIND", 8);
    std::memcpy(request.requestId, kRowDataRequestId, 8);
    request.replyArea = engineHandle(&reply);
    request.lockLength = 11;
    request.lockAddress = engineHandle(&lock);
    request.requestType = 'R';
    request.requestCode = 12;
    std::memcpy(request.blanks, "  ", 2);
    lock.lockName.page = page;
    lock.lockName.row = slot;
    // The lock name carries the file id as 16 unsigned bits: -3 travels as 65533.
    lock.lockName.fileId = static_cast<uint16_t>(fileId);
    lock.lockName.lockType = 'R';
    reply.sqlcode = 4711;  // shows whether the engine answered
  }
  // sqlerrml does not count the first byte, which holds the number of fixed bytes, hence the 1
  // added. Row (12, 230, 4) gives 2, then 01 02, then ABC: sqlerrml is 5 and the string has 6
  // bytes. When no row is found, a single zero byte remains.
  std::string data() const {
    return std::string(reply.sqlerrmc, 1 + static_cast<size_t>(reply.sqlerrml));
  }
};

// Inside a batch of reads the row store's keys answer the rows it does not
// hold; outside one every row is asked. The answers are the same.
class EmbeddedRowDataTest : public EmbeddedEngineTest,
                            public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(InsideABatch, EmbeddedRowDataTest, ::testing::Bool());

TEST_P(EmbeddedRowDataTest, RowDataReplies) {
  const bool inBatch = GetParam();
  std::string fixed60(60, 'F');
  std::string fixed80(80, 'G');
  makeDatabase("GOOD", std::string(kSampleData) +
                           "INSERT INTO ROW_STORE VALUES (20, 1, 1, CAST('" +
                           fixed60 + "' AS BLOB), CAST('" +
                           std::string(30, 'v') +
                           "' AS BLOB)),"
                           " (20, 1, 2, CAST('" +
                           fixed80 + "' AS BLOB), X'41');");
  RowRequestFixture noDatabase(12, 230, 4);
  EXPECT_NE(engine_.readRowData(&noDatabase.request), 0);
  EXPECT_EQ(noDatabase.reply.sqlcode, kSqlNoDatabase);

  ASSERT_EQ(startUsing("GOOD"), kSqlOk);
  // At most 69 bytes of a row fit. In row (20, 1, 1) the 60 fixed bytes leave room for 9 of the 30
  // variable ones; in (20, 1, 2) the 80 fixed bytes are cut to 69, the first byte becomes 69 (hex
  // 45) and nothing of the variable part is left. Both set the warning. The rows not found are
  // near misses of stored keys, off by the slot or the file id, so that a comparison which drops
  // part of the key would show.
  const struct {
    int16_t fileId;
    uint32_t page;
    uint16_t slot;
    int32_t code;
    std::string data;  // token byte 0 (F) and the L bytes after it
    char warning;
  } cases[] = {
      {12, 230, 4, kSqlOk,
       std::string("\x02\x01\x02"
                   "ABC"),
       ' '},
      {12, 70000, 65535, kSqlOk, std::string("\x00Z", 2), ' '},
      {-3, 1, 1, kSqlOk, "\x01\xff", ' '},
      {20, 1, 1, kSqlOk, "\x3c" + fixed60 + std::string(9, 'v'), 'W'},
      {20, 1, 2, kSqlOk, "\x45" + fixed80.substr(0, 69), 'W'},
      {12, 230, 5, kSqlNoRow, std::string(1, '\0'), ' '},
      {13, 230, 4, kSqlNoRow, std::string(1, '\0'), ' '},
      {-1, 70000, 65535, kSqlNoRow, std::string(1, '\0'), ' '},
      {12, 70000, 65534, kSqlNoRow, std::string(1, '\0'), ' '},
  };
  uint64_t version = 0;
  if (inBatch) {
    ASSERT_EQ(engine_.beginReads(&ca_, &version), 0);
  }
  std::vector<SQLCA> replies;
  for (const auto& c : cases) {
    RowRequestFixture row(c.fileId, c.page, c.slot);
    engine_.readRowData(&row.request);
    EXPECT_EQ(row.reply.sqlcode, c.code) << c.fileId << "/" << c.page;
    EXPECT_EQ(row.data(), c.data) << c.fileId << "/" << c.page;
    EXPECT_EQ(row.reply.sqlwarn[0], c.warning) << c.fileId << "/" << c.page;
    EXPECT_LE(row.reply.sqlerrml, 69);
    replies.push_back(row.reply);
  }
  if (!inBatch) return;
  engine_.endReads();
  // Word for word the SQLCA that asking the row store outside a batch
  // leaves.
  for (size_t i = 0; i < replies.size(); ++i) {
    RowRequestFixture asked(cases[i].fileId, cases[i].page, cases[i].slot);
    engine_.readRowData(&asked.request);
    // The whole structure is compared, the bytes behind the row's data included. Both replies
    // started out alike from the fixture, so a difference can only come from the engine.
    EXPECT_EQ(std::memcmp(&asked.reply, &replies[i], sizeof asked.reply), 0)
        << cases[i].fileId << "/" << cases[i].page;
  }
}

// The keys are read again once the row store changed between two batches,
// and a row store whose keys a request cannot all name (a text, a file id
// beyond 16 bits) is asked row by row.
TEST_F(EmbeddedEngineTest, RowKeysFollowTheRowStore) {
  makeDatabase("KEYS", kSampleData);
  ASSERT_EQ(startUsing("KEYS"), kSqlOk);
  // Opens a batch per request, since the keys are kept for one data version and beginning a batch
  // is what notices a changed one. A commit from another connection between two calls therefore
  // leads to a new reading.
  auto sqlcodeInBatch = [this](int16_t fileId, uint32_t page, uint16_t slot) {
    uint64_t version = 0;
    EXPECT_EQ(engine_.beginReads(&ca_, &version), 0);
    RowRequestFixture row(fileId, page, slot);
    engine_.readRowData(&row.request);
    engine_.endReads();
    return row.reply.sqlcode;
  };
  EXPECT_EQ(sqlcodeInBatch(12, 7, 7), kSqlNoRow);
  ASSERT_TRUE(execSql(dbPath("KEYS"),
                      "INSERT INTO ROW_STORE VALUES (12, 7, 7, X'01', X'')"));
  EXPECT_EQ(sqlcodeInBatch(12, 7, 7), kSqlOk) << "a row added in between";
  // The odd row stays in the store for the rest of the test. Cut to 16 bits, file id 70000 would
  // pass for 4464, so such a key must not be packed among those a request can name.
  for (const char* odd :
       {"INSERT INTO ROW_STORE VALUES ('x', 1, 1, X'', X'')",
        "INSERT INTO ROW_STORE VALUES (70000, 1, 1, X'', X'')"}) {
    ASSERT_TRUE(execSql(dbPath("KEYS"), odd)) << odd;
    ASSERT_TRUE(execSql(dbPath("KEYS"),
                        "INSERT OR REPLACE INTO ROW_STORE VALUES "
                        "(12, 8, 8, X'02', X'')"));
    // Stored and missing rows must both be told right without the help of the keys; the deletion
    // below also clears the way for the next odd row.
    EXPECT_EQ(sqlcodeInBatch(12, 8, 8), kSqlOk) << odd;
    EXPECT_EQ(sqlcodeInBatch(12, 9, 9), kSqlNoRow) << odd;
    ASSERT_TRUE(execSql(dbPath("KEYS"),
                        "DELETE FROM ROW_STORE WHERE "
                        "fileid = 12 AND page = 8"));
    EXPECT_EQ(sqlcodeInBatch(12, 8, 8), kSqlNoRow) << odd << ", then deleted";
  }
}

TEST_F(EmbeddedEngineTest, RowDataWaitsOutAnotherProcesssLock) {
  makeDatabase("BUSY", kSampleData);
  ASSERT_EQ(startUsing("BUSY"), kSqlOk);
  // Whether the lock is met by the first request (the statement is
  // prepared then) or by a later one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DatabaseLockHolder holder(dbPath("BUSY"));
    ASSERT_TRUE(holder.locked());
    std::thread releaser([&holder] {
      // Longer than kBusyWaitMs, 250 ms, so a request that gave up after one busy wait would
      // answer too early. The thread may begin its sleep before start is taken, which is why 500
      // ms are asked for and not 600.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      holder.release();
    });
    RowRequestFixture row(12, 230, 4);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine_.readRowData(&row.request), 0) << attempt;
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(500))
        << "answered only once the lock was gone";
    releaser.join();
    EXPECT_EQ(row.reply.sqlcode, kSqlOk) << attempt;
    EXPECT_EQ(row.data(), std::string("\x02\x01\x02"
                                      "ABC"))
        << attempt;
  }
}

TEST_F(EmbeddedEngineTest, RowDataRefusesMalformedRequests) {
  makeDatabase("GOOD", kSampleData);
  ASSERT_EQ(startUsing("GOOD"), kSqlOk);
  static const struct {
    const char* why;
    void (*spoil)(RowRequestFixture*);
  } cases[] = {
      {"eye-catcher",
       [](RowRequestFixture* r) { r->request.eyeCatcher[4] = 'B'; }},
      {"length", [](RowRequestFixture* r) { r->request.length = 95; }},
      {"id word", [](RowRequestFixture* r) { r->request.requestId[0] = 'x'; }},
      {"lock length", [](RowRequestFixture* r) { r->request.lockLength = 9; }},
      {"lock handle", [](RowRequestFixture* r) { r->request.lockAddress = 0; }},
      {"unknown lock handle",
       [](RowRequestFixture* r) { r->request.lockAddress = 0x7fffffff; }},
  };
  // Each round spoils one field of an otherwise good request, so the refusal can be laid to that
  // field. The reply area is intact and takes the answer.
  for (const auto& c : cases) {
    RowRequestFixture row(12, 230, 4);
    c.spoil(&row);
    EXPECT_NE(engine_.readRowData(&row.request), 0) << c.why;
    EXPECT_EQ(row.reply.sqlcode, kSqlInvalidCall) << c.why;
  }
  // Without a reply area there is nowhere to answer.
  RowRequestFixture row(12, 230, 4);
  row.request.replyArea = 0;
  EXPECT_NE(engine_.readRowData(&row.request), 0);
  EXPECT_EQ(row.reply.sqlcode, 4711);
  EXPECT_NE(engine_.readRowData(nullptr), 0);
}

TEST_F(EmbeddedEngineTest, ErrorMessagesFromTheMessageFile) {
  // Every code the engine answers has its message.
  static const int32_t codes[] = {
      kSqlOk,
      kSqlNoRow,
      kSqlObjectUndefined,
      kSqlValueOutOfRange,
      kSqlNullValue,
      kSqlInvalidCall,
      kSqlPackageNotFound,
      kSqlTokenMismatch,
      kSqlSystemError,
      kSqlLockTimeout,
      kSqlInvalidDatabaseName,
      kSqlDatabaseNotFound,
      kSqlNeedsRestart,
      kSqlNoDatabase,
      kSqlManagerNotStarted,
      kSqlDatabaseDamaged,
      kSqlBindFileInvalid,
  };
  char buffer[256];
  for (int32_t code : codes) {
    answerCa(&ca_, code, "TEST", {"ONE", "TWO", "THREE"});
    int16_t length =
        engine_.getErrorMessage(buffer, 255, 75, "orvmsg01.mo", &ca_);
    EXPECT_GT(length, 0) << code;
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer));
  }

  answerCa(&ca_, kSqlDatabaseNotFound, "TEST", {"NOSUCH"});
  ASSERT_GT(engine_.getErrorMessage(buffer, 255, 75, "orvmsg01.mo", &ca_), 0);
  EXPECT_STREQ(buffer,
               "SQL1013N  The database \"NOSUCH\" cannot be found in the "
               "database directory.");
  ASSERT_GT(engine_.getErrorMessage(buffer, 255, 40, "orvmsg01.mo", &ca_), 0);
  // At width 40 the first line ends after "cannot", at 38 characters, as " be" would make it 41;
  // the line end takes the place of the blank. The whole message has 74 characters, which is why
  // it stayed on one line at width 75.
  EXPECT_STREQ(buffer,
               "SQL1013N  The database \"NOSUCH\" cannot\n"
               "be found in the database directory.");

  ca_.sqlcode = -4711;
  EXPECT_LT(engine_.getErrorMessage(buffer, 255, 75, "orvmsg01.mo", &ca_), 0)
      << "no message for the code";
  ca_.sqlcode = kSqlNoDatabase;
  EXPECT_LT(engine_.getErrorMessage(buffer, 255, 75, "orvmsg99.mo", &ca_), 0);
  EXPECT_LT(engine_.getErrorMessage(buffer, 255, 75,
                                    (home_ + "/orvmsg01.mo").c_str(), &ca_),
            0)
      << "message files are named, not given by path";
  std::remove((home_ + "/orvmsg01.mo").c_str());
  EXPECT_LT(engine_.getErrorMessage(buffer, 255, 75, "orvmsg01.mo", &ca_), 0);
}

TEST_F(EmbeddedEngineTest, InstallPath) {
  char buffer[kPathBufferSize];
  ASSERT_EQ(engine_.getInstallPath(buffer), 0);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath((home_ + "/bin").c_str(), resolved), nullptr);
  EXPECT_STREQ(buffer, resolved);

  engineDir_.set((root_ + "/nowhere").c_str());
  // A setting that leads nowhere is a failure; the engine does not fall back to the place beside
  // the executable.
  EXPECT_NE(engine_.getInstallPath(buffer), 0);

  // Without the setting the engine is found beside the executable: the
  // tests run from the build tree.
  engineDir_.set(nullptr);
  ASSERT_EQ(engine_.getInstallPath(buffer), 0);
  ASSERT_NE(realpath((kBuildEngineHome + "/bin").c_str(), resolved), nullptr);
  EXPECT_STREQ(buffer, resolved);
}

TEST_F(EmbeddedEngineTest, TheExampleDatabase) {
  // Made from its scripts as the build makes it: the build's own copy may
  // already hold the package from a run of the example.
  ASSERT_TRUE(
      execSql(dbPath("EXAMPLE"), readFile(kCatalogSql) + "\n" +
                                     readFile(std::string(VORNKAPE_SOURCE_DIR) +
                                              "/examples/example_db.sql")));
  ASSERT_EQ(startUsing("EXAMPLE"), kSqlOk);
  EXPECT_EQ(lookupTable(12), kSqlPackageNotFound);
  ASSERT_EQ(bind(bindFile_, "EXAMPLE"), kSqlOk);

  static const struct {
    int16_t fileId;
    const char* table;
  } tables[] = {{2, "SYSKEL  .SYSTABLES"},
                {12, "APPL    .ORDERS"},
                {14, "APPL    .STOCK"},
                {15, "APPL    .CUSTOMER"}};
  for (const auto& t : tables) {
    std::string creator;
    std::string name;
    EXPECT_EQ(lookupTable(t.fileId, &creator, &name), kSqlOk) << t.fileId;
    EXPECT_EQ(creator + "." + name, t.table);
  }

  // The rows the example's trace locks.
  static const struct {
    int16_t fileId;
    uint32_t page;
    uint16_t slot;
  } rows[] = {{2, 3, 9}, {12, 230, 4}, {12, 231, 1}, {14, 88, 2}, {14, 91, 7}};
  for (const auto& r : rows) {
    RowRequestFixture row(r.fileId, r.page, r.slot);
    engine_.readRowData(&row.request);
    EXPECT_EQ(row.reply.sqlcode, kSqlOk) << r.fileId << "/" << r.page;
    EXPECT_GT(row.reply.sqlerrml, 0) << r.fileId << "/" << r.page;
  }
  // The catalog row reads as SYSTABLES' layout: creator in fixed bytes 4 to
  // 11, the name's length in fixed byte 2, the name in the variable part.
  RowRequestFixture row(2, 3, 9);
  engine_.readRowData(&row.request);
  std::string data = row.data();
  // Byte 0 is the number f of fixed bytes; the fixed part starts at index 1 and the variable part
  // at 1 + f. The cast keeps a value of 128 or more from turning negative. At least 12 fixed bytes
  // are needed, as the creator ends at fixed byte 11.
  size_t f = static_cast<unsigned char>(data[0]);
  ASSERT_GE(f, 12u);
  EXPECT_EQ(data.substr(1 + 4, 8), "APPL    ");
  EXPECT_EQ(data.substr(1 + f, static_cast<unsigned char>(data[1 + 2])),
            "ORDERS");

  // Every plan and statement the example's requests name.
  static const struct {
    const char* creator;
    const char* plan;
    int16_t section;  // 0: the plan's isolation only
  } statements[] = {{"APPL", "ORDPLAN", 1}, {"APPL", "ORDPLAN", 3},
                    {"APPL", "ORDPLAN", 4}, {"APPL", "ORDPLAN", 6},
                    {"APPL", "STKPLAN", 2}, {"APPL", "STKPLAN", 5},
                    {"APPL", "RPTPLAN", 1}, {"NULLID", "SQLDYN", 0}};
  for (const auto& s : statements) {
    char planName[9];
    char planCreator[9];
    // Host variables are passed as writable buffers, so the names are copied out of the table; the
    // longest has 7 characters and fits with its terminator.
    std::strcpy(planName, s.plan);
    std::strcpy(planCreator, s.creator);
    int16_t section = s.section;
    char isolation[2];
    EXPECT_EQ(runSection(3,
                         {{kSqlTypeString, 9, planName},
                          {kSqlTypeString, 9, planCreator}},
                         {{kSqlTypeFixedChar, 1, &isolation[0]},
                          {kSqlTypeFixedChar, 1, &isolation[1]}}),
              kSqlOk)
        << s.plan;
    if (section == 0) continue;
    char text[3900];
    EXPECT_EQ(runSection(2,
                         {{kSqlTypeString, 9, planName},
                          {kSqlTypeString, 9, planCreator},
                          {kSqlTypeSmallInt, 2, &section}},
                         {{kSqlTypeString, 3900, text}}),
              kSqlOk)
        << s.plan << " " << s.section;
  }
}

// A batch of reads: one read transaction from beginReads to endReads. In
// rollback-journal mode no other process can write meanwhile; in WAL mode
// a writer may, and the batch goes on reading the state it began with. In
// both, the data version changes only when another connection committed.
struct ReadBatchCase {
  const char* journalMode;
  bool writerHeldOff;
};

class EmbeddedReadBatchTest
    : public EmbeddedEngineTest,
      public ::testing::WithParamInterface<ReadBatchCase> {};

TEST_P(EmbeddedReadBatchTest, OneStateAndWritersHeldOffOnlyInside) {
  const ReadBatchCase& c = GetParam();
  makeDatabase("BATCH", kSampleData);
  ASSERT_TRUE(execSql(dbPath("BATCH"),
                      std::string("PRAGMA journal_mode = ") + c.journalMode));
  ASSERT_EQ(bind(bindFile_, "BATCH"), kSqlOk);
  ASSERT_EQ(startUsing("BATCH"), kSqlOk);
  const std::string rename =
      "UPDATE SYSKEL_TABLES SET name = 'SHIPMENTS' WHERE fileid = 12";

  uint64_t first = 0;
  ASSERT_EQ(engine_.beginReads(&ca_, &first), 0);
  EXPECT_EQ(ca_.sqlcode, kSqlOk);
  std::string name;
  EXPECT_EQ(lookupTable(12, nullptr, &name), kSqlOk);
  EXPECT_EQ(name, "ORDERS");
  // Another connection's write, which does not wait for locks.
  EXPECT_EQ(execSql(dbPath("BATCH"), rename), !c.writerHeldOff);
  EXPECT_EQ(lookupTable(12, nullptr, &name), kSqlOk);
  EXPECT_EQ(name, "ORDERS") << "a batch reads one state of the database";
  engine_.endReads();

  // The batch over, the writer held off gets in at once.
  if (c.writerHeldOff) {
    // In WAL mode the rename is already in, so only the other case writes it now. From here on
    // both modes hold SHIPMENTS.
    ASSERT_TRUE(execSql(dbPath("BATCH"), rename));
  }
  uint64_t second = 0;
  ASSERT_EQ(engine_.beginReads(&ca_, &second), 0);
  EXPECT_NE(second, first) << "the catalog changed";
  EXPECT_EQ(lookupTable(12, nullptr, &name), kSqlOk);
  EXPECT_EQ(name, "SHIPMENTS");
  engine_.endReads();

  uint64_t third = 0;
  ASSERT_EQ(engine_.beginReads(&ca_, &third), 0);
  EXPECT_EQ(third, second) << "nothing changed in between";
  engine_.endReads();
  engine_.endReads();  // a second end changes nothing

  // Another connection of the run is another series of versions.
  engine_.stopUsing(&ca_);
  ASSERT_EQ(startUsing("BATCH"), kSqlOk);
  uint64_t reopened = 0;
  ASSERT_EQ(engine_.beginReads(&ca_, &reopened), 0);
  // The version carries the serial number of the connection. SQLite's own data version has a
  // meaning within one connection only, so without the serial an old value might happen to return.
  EXPECT_NE(reopened, third);
  engine_.endReads();
}

INSTANTIATE_TEST_SUITE_P(JournalModes, EmbeddedReadBatchTest,
                         ::testing::Values(ReadBatchCase{"DELETE", true},
                                           ReadBatchCase{"WAL", false}),
                         [](const auto& info) {
                           return std::string(info.param.journalMode);
                         });

TEST_F(EmbeddedEngineTest, ReadBatchMeetsLocksAndMissingDatabase) {
  uint64_t version = 0;
  EXPECT_EQ(engine_.beginReads(&ca_, &version), -1);
  EXPECT_EQ(ca_.sqlcode, kSqlNoDatabase);

  makeDatabase("BUSY", kSampleData);
  ASSERT_EQ(bind(bindFile_, "BUSY"), kSqlOk);
  ASSERT_EQ(startUsing("BUSY"), kSqlOk);
  {
    DatabaseLockHolder holder(dbPath("BUSY"));
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(engine_.beginReads(&ca_, &version), -1);
    EXPECT_EQ(ca_.sqlcode, kSqlLockTimeout);
    EXPECT_EQ(tokens(ca_), "BUSY");
    // Nothing was begun: the lookups go on reading on their own.
    EXPECT_EQ(lookupTable(12), kSqlLockTimeout);
  }
  // The holder is gone with its block, and the lock with it. The lookup and the row-data request
  // below then share the one read transaction of the batch.
  ASSERT_EQ(engine_.beginReads(&ca_, &version), 0);
  EXPECT_EQ(lookupTable(12), kSqlOk);
  RowRequestFixture row(12, 230, 4);
  EXPECT_EQ(engine_.readRowData(&row.request), 0);
  EXPECT_EQ(row.data(), std::string("\x02\x01\x02"
                                    "ABC"));
  engine_.endReads();
  // The batch's read lock is gone: a writer gets in at once.
  EXPECT_TRUE(execSql(dbPath("BUSY"), "DELETE FROM ROW_STORE"));
}

}  // namespace
