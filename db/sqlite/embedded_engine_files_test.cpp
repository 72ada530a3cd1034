// The embedded engine and the files it is pointed at: its own message and
// bind files when they are no regular files or too large, a database
// directory whose name SQLite could take for a URI, and databases in WAL
// mode, whose "-wal" and "-shm" files a run must not leave behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/sqlite/embedded_engine.h"
#include "db/sqlite/embedded_paths.h"
#include "db/sqlite/embedded_sqlca.h"
#include "db/sqlite/engine_file.h"
#include "db/sqlite/read_connection.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_database.h"

namespace {

// Runs the engine against files it has to refuse or must leave untouched, and reads the outcome
// from the SQLCA, the return values and the files on disk. The fixture builds a private engine
// home and database directory and points the two settings at them; a test then swaps or adds files
// there before it calls the engine. The WAL tests also read a row between start and stop using, so
// that the files are checked after real work on the connection.
const std::string kBuildEngineHome = VORNKAPE_ENGINE_HOME;

class EngineFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.valid());
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home_ + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/databases").c_str(), 0755), 0);
    messages_ = readFile(kBuildEngineHome + "/orvmsg01.mo");
    writeFile(home_ + "/orvmsg01.mo", messages_);
    writeFile(bindFile_, readFile(kBuildEngineHome + "/vornbind.bnd"));
  }

  // Puts what kind names in the place of path: a link to /dev/zero, a FIFO,
  // a directory or a file one byte over the limit.
  void replaceBy(const std::string& path, const std::string& kind) {
    // Takes away what the previous round left: remove deletes a link and not its target, and an
    // empty directory as well as a file, so the kinds can follow one another in the same place.
    std::remove(path.c_str());
    if (kind == "link to /dev/zero") {
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    } else if (kind == "FIFO") {
      // Nobody opens the writing end, so a plain blocking open for reading would hang the test
      // here.
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "directory") {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    } else {
      // Reached for any other kind. The size is the message file's own length plus
      // kMaxEngineFileBytes, so the limit is passed while the file still begins with valid text.
      writeFile(path, messages_ + std::string(kMaxEngineFileBytes, '#'));
    }
  }

  // The order of these members matters: the paths are built from temp_ and from one another, and
  // on the way out engine_ closes its connection before the settings and temp_ are destroyed.
  TempDirectory temp_;
  const std::string root_ = temp_.path();
  const std::string home_ = root_ + "/engine";
  const std::string bindFile_ = home_ + "/vornbind.bnd";
  ScopedEnv engineDir_{kEngineDirSetting, home_ + "/bin"};
  ScopedEnv databaseDir_{kDatabaseDirSetting, root_ + "/databases"};
  std::string messages_;
  EmbeddedEngine engine_;
  SQLCA ca_{};
};

std::string tokens(const SQLCA& ca) {
  return std::string(ca.sqlerrmc, static_cast<size_t>(ca.sqlerrml));
}

const struct {
  const char* kind;
  int16_t messageResult;
  const char* bindReason;
  int32_t bindReasonWord;
} kUnboundedFiles[] = {
    {"link to /dev/zero", kMessageFileNotRegular, "is not a regular file",
     kBindFileNotRegular},
    {"FIFO", kMessageFileNotRegular, "is not a regular file",
     kBindFileNotRegular},
    {"directory", kMessageFileNotRegular, "is not a regular file",
     kBindFileNotRegular},
    {"too large", kMessageFileTooLarge, "is larger than 1048576 bytes",
     kBindFileTooLarge},
};

TEST_F(EngineFilesTest, MessageFileThatIsNoRegularFileOrTooLarge) {
  char buffer[256] = "old";
  answerCa(&ca_, kSqlDatabaseNotFound, "TEST", {"NOSUCH"});
  // The same call succeeds while the file is intact, so the later failures come from the file
  // alone. It also leaves text in buffer, without which the empty string checked below would prove
  // little.
  ASSERT_GT(engine_.getErrorMessage(buffer, 255, 75, "orvmsg01.mo", &ca_), 0);
  for (const auto& c : kUnboundedFiles) {
    replaceBy(home_ + "/orvmsg01.mo", c.kind);
    EXPECT_EQ(engine_.getErrorMessage(buffer, 255, 75, "orvmsg01.mo", &ca_),
              c.messageResult)
        << c.kind;
    EXPECT_STREQ(buffer, "") << c.kind;
  }
}

TEST_F(EngineFilesTest, BindFileThatIsNoRegularFileOrTooLarge) {
  ASSERT_TRUE(makeTestDatabase(root_ + "/databases/GOOD.db", ""));
  static const BindOptions options = {1, 1, 1, '0'};
  for (const auto& c : kUnboundedFiles) {
    replaceBy(bindFile_, c.kind);
    EXPECT_NE(engine_.bind(bindFile_.c_str(), "GOOD", "NUL:", &options, &ca_),
              0)
        << c.kind;
    EXPECT_EQ(ca_.sqlcode, kSqlBindFileInvalid) << c.kind;
    // The path of the temporary directory counts against the 70 bytes: a bind file path of 40
    // gives 40 + 1 + 21 = 62 and fits, one of 60 leaves 9 bytes for the reason. The diagnostic
    // word below tells the reason even then.
    EXPECT_EQ(tokens(ca_), (bindFile_ + "\xff" + c.bindReason).substr(0, 70))
        << c.kind;
    EXPECT_EQ(ca_.sqlerrd[1], c.bindReasonWord) << c.kind;
  }
}

// Changes the working directory for the time of a test.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) {
    if (getcwd(previous_, sizeof previous_) == nullptr) previous_[0] = '\0';
    changed_ = chdir(dir.c_str()) == 0;
  }
  ~WorkingDirectory() {
    // A destructor cannot return a failure, and going on in the wrong directory would upset later
    // relative paths, so the process ends.
    if (previous_[0] != '\0' && chdir(previous_) != 0) std::abort();
  }
  bool changed() const { return changed_; }

 private:
  char previous_[PATH_MAX];
  bool changed_ = false;
};

TEST_F(EngineFilesTest, DatabaseDirectoryThatLooksLikeAUri) {
  // "file:dbs" is the directory of that name; as a URI it would be "dbs".
  ASSERT_EQ(mkdir((root_ + "/file:dbs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "/dbs").c_str(), 0755), 0);
  ASSERT_TRUE(makeTestDatabase(
      root_ + "/file:dbs/X.db",
      "INSERT INTO SYSKEL_TABLES VALUES (12, 'APPL', 'ORDERS');"));
  // The decoy sits where the URI reading would lead; opening it would answer kSqlDatabaseDamaged
  // instead of kSqlOk.
  writeFile(root_ + "/dbs/X.db", "not a database, and not the one checked");
  WorkingDirectory cwd(root_);
  ASSERT_TRUE(cwd.changed());
  static const char* kSettings[] = {"file:dbs", "file:dbs/", "./file:dbs"};
  for (const char* setting : kSettings) {
    // These settings are relative, which is why the test moved to root_. literalPath also puts
    // "./" before a path that already has it, and "././file:dbs/X.db" still names the same file.
    databaseDir_.set(setting);
    engine_.startUsing("X", "", 'S', &ca_);
    EXPECT_EQ(ca_.sqlcode, kSqlOk) << setting << ": " << tokens(ca_);
    engine_.stopUsing(&ca_);
  }
  EXPECT_EQ(literalPath("file:dbs/X.DB"), "./file:dbs/X.DB");
  EXPECT_EQ(literalPath("/abs/file:x"), "/abs/file:x");
}

// --- Databases in WAL mode ---------------------------------------------------

constexpr char kOneTable[] =
    "INSERT INTO SYSKEL_TABLES VALUES (12, 'APPL', 'ORDERS');"
    "PRAGMA journal_mode = WAL;";

// Reads the table of file id 12 through the row store's neighbour, the
// row-data free path: a statement of the connection in use.
int32_t readSomething(EmbeddedEngine* engine, SQLCA* ca) {
  RowDataRequest request{};
  std::memcpy(request.eyeCatcher, "SQLRA   ", 8);
  request.length = 96;
  std::memcpy(request.requestId, kRowDataRequestId, 8);
  // Page and slot stay 0, which gives the key (12, 0, 0) that the tests below insert.
  LockEntry lock{};
  lock.lockName.fileId = 12;
  request.replyArea = engineHandle(ca);
  request.lockLength = 11;
  request.lockAddress = engineHandle(&lock);
  engine->readRowData(&request);
  return ca->sqlcode;
}

TEST_F(EngineFilesTest, WalDatabaseLeavesNoFilesBehind) {
  std::string path = root_ + "/databases/WAL.db";
  ASSERT_TRUE(makeTestDatabase(path, kOneTable));
  ASSERT_TRUE(isWalDatabase(path));
  // SQLite folds the WAL into the file and deletes it when the last connection closes, so a -wal
  // file found after the run would be the run's own.
  ASSERT_FALSE(fileExists(path + "-wal"));
  std::string before = readFile(path);

  engine_.startUsing("WAL", "", 'S', &ca_);
  ASSERT_EQ(ca_.sqlcode, kSqlOk) << tokens(ca_);
  EXPECT_EQ(readSomething(&engine_, &ca_), kSqlNoRow);
  engine_.stopUsing(&ca_);
  EXPECT_FALSE(fileExists(path + "-wal"));
  EXPECT_FALSE(fileExists(path + "-shm"));
  EXPECT_EQ(readFile(path), before) << "the run wrote nothing";

  // A writer at work: its committed rows are in its WAL, not yet in the
  // file. The run reads them, and its end leaves the writer's files alone.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // Without automatic checkpoints the committed row stays in the -wal file, so only a reader that
  // uses the WAL finds it.
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA wal_autocheckpoint = 0;"
                         "INSERT INTO ROW_STORE VALUES (12, 0, 0, X'01', X'');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  engine_.startUsing("WAL", "", 'S', &ca_);
  ASSERT_EQ(ca_.sqlcode, kSqlOk) << tokens(ca_);
  EXPECT_EQ(readSomething(&engine_, &ca_), kSqlOk) << "the writer's row";
  engine_.stopUsing(&ca_);
  EXPECT_TRUE(fileExists(path + "-wal"));
  EXPECT_EQ(sqlite3_exec(writer,
                         "INSERT INTO ROW_STORE VALUES (12, 0, 1, "
                         "X'02', X'');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << "the writer goes on";
  // The writer is now the last connection, so its close checkpoints and removes the -wal file; a
  // connection left open by the run would prevent that.
  sqlite3_close(writer);
  EXPECT_FALSE(fileExists(path + "-wal"));
}

TEST_F(EngineFilesTest, WalDatabaseOnAReadOnlyFileSystem) {
  std::string path = root_ + "/databases/WAL.db";
  ASSERT_TRUE(makeTestDatabase(path, kOneTable));
  ASSERT_TRUE(execTestSql(path,
                          "INSERT INTO ROW_STORE VALUES (12, 0, 0, "
                          "X'01', X'');"));
  ASSERT_FALSE(fileExists(path + "-wal"));
  // The database directory seen read-only at another place.
  std::string readOnly = root_ + "/read-only";
  ASSERT_EQ(mkdir(readOnly.c_str(), 0755), 0);
  std::string bind = "mount --bind '" + root_ + "/databases' '" + readOnly +
                     "' 2>/dev/null && mount -o remount,ro,bind '" + readOnly +
                     "' 2>/dev/null";
  if (std::system(bind.c_str()) != 0) {
    // The first mount may have worked and only the remount failed, so it is undone before
    // skipping.
    std::system(("umount '" + readOnly + "' 2>/dev/null").c_str());
    GTEST_SKIP() << "no read-only mount can be made here";
  }
  databaseDir_.set(readOnly.c_str());
  engine_.startUsing("WAL", "", 'S', &ca_);
  EXPECT_EQ(ca_.sqlcode, kSqlOk) << tokens(ca_);
  EXPECT_EQ(readSomething(&engine_, &ca_), kSqlOk);
  engine_.stopUsing(&ca_);
  // Comes after stop using, since an open database file would keep the mount busy.
  EXPECT_EQ(std::system(("umount '" + readOnly + "'").c_str()), 0);
  EXPECT_FALSE(fileExists(path + "-wal"));
  EXPECT_FALSE(fileExists(path + "-shm"));
}

TEST_F(EngineFilesTest, ImmutableUriNamesExactlyTheFile) {
  std::string dir = root_ + "/a b%c?d#e";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  writeFile(dir + "/X.DB", "");
  std::string uri = immutableUri(dir + "/X.DB");
  const std::string kEnd = "/a%20b%25c%3Fd%23e/X.DB?immutable=1";
  ASSERT_GT(uri.size(), kEnd.size());
  // Only the end is compared, because the directory in front is a temporary one. A space becomes
  // %20, a percent sign %25, ? becomes %3F and # becomes %23; left as they are, the last two would
  // end the path within the URI.
  EXPECT_EQ(uri.substr(uri.size() - kEnd.size()), kEnd);
  EXPECT_EQ(uri.substr(0, 6), "file:/");
  EXPECT_EQ(immutableUri(root_ + "/none"), "");
}

}  // namespace
