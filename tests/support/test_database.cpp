/*
 * Makes and queries SQLite files for tests and forks processes that hold locks, commit or break
 * off on them. The short helpers open a connection, run their SQL and close it again. The two
 * process classes talk to their child over a pair of pipes: the constructor waits for the child's
 * first report, and release() or stop() tells it to finish and waits for its end. The children
 * leave through _exit, which skips the exit handlers they inherited from the test.
 */
#include "tests/support/test_database.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/run_program.h"

namespace {

const std::string kCatalogSql =
    std::string(VORNKAPE_SOURCE_DIR) + "/db/syskel_catalog.sql";

// sqlite3_exec stops at the first statement that fails, and what earlier statements committed
// stays. The close runs after a failed open too, because SQLite usually hands out a handle even
// then.
bool runSql(const std::string& path, const std::string& sql, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

// The file a path names with every link resolved ("" when it is not there).
std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

}  // namespace

bool makeTestDatabase(const std::string& path, const std::string& rows) {
  if (fileExists(path)) return false;
  return runSql(path, readFile(kCatalogSql) + rows,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool execTestSql(const std::string& path, const std::string& sql) {
  return runSql(path, sql, SQLITE_OPEN_READWRITE);
}

bool execTestSqlElsewhere(const std::string& path, const std::string& sql) {
  pid_t pid = fork();
  // The child's exit status carries the result back: 0 when the SQL ran, 1 when it failed. A child
  // ended by a signal counts as failed.
  if (pid == 0) _exit(runSql(path, sql, SQLITE_OPEN_READWRITE) ? 0 : 1);
  if (pid < 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string queryTestText(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  std::string result;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
          SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW &&
      sqlite3_column_text(statement, 0) != nullptr) {
    result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  // The statement goes first, since sqlite3_close refuses a connection that still has one.
  // Finalizing a null statement, as after a failed open, does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

bool copyTestFile(const std::string& from, const std::string& to) {
  if (!fileExists(from)) return false;
  writeFile(to, readFile(from));
  // writeFile reports no errors, so a short or failed write shows as a difference here.
  return readFile(to) == readFile(from);
}

bool processHasFileOpen(pid_t pid, const std::string& path) {
  std::string wanted = realPath(path);
  if (wanted.empty()) return false;
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // Entries of the fd directory are links to the open files. Both sides are compared with links
    // resolved, so a path through a linked directory still matches.
    if (realPath(fdDir + "/" + entry->d_name) == wanted) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool crashWriterOn(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    // A cache of two pages makes the writer spill changed pages into the
    // database file before it commits; ending the process then leaves the
    // journal hot.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // 2000 rows of 100 random bytes make at least 200000 bytes, far more than two pages, and no
    // COMMIT follows.
    sqlite3_exec(db,
                 "PRAGMA cache_size = 2; BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                 "FROM n WHERE i < 2000) INSERT INTO ROW_STORE "
                 "SELECT 99, i, 1, randomblob(100), X'' FROM n;",
                 nullptr, nullptr, nullptr);
    _exit(0);
  }
  if (pid < 0) return false;
  waitpid(pid, nullptr, 0);
  return fileExists(path + "-journal");
}

DatabaseLockHolder::DatabaseLockHolder(const std::string& path, HeldLock lock) {
  const char* sql = lock == HeldLock::kExclusive
                        ? "BEGIN EXCLUSIVE"
                        : "BEGIN IMMEDIATE; DELETE FROM ROW_STORE;";
  int ready[2];
  int go[2];
  if (pipe(ready) != 0) return;
  if (pipe(go) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(go[1]);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char answer = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK
                      ? 'y'
                      : 'n';
    ssize_t ignored = write(ready[1], &answer, 1);
    ignored = read(go[0], &answer, 1);  // the test's word, or its end
    (void)ignored;
    _exit(0);  // the lock ends with the process, nothing committed
  }
  // With the test's copy of the write end closed, the read below returns 0 instead of blocking if
  // the child dies without answering.
  close(ready[1]);
  close(go[0]);
  if (pid_ < 0) {
    close(ready[0]);
    close(go[1]);
    return;
  }
  goFd_ = go[1];
  fcntl(goFd_, F_SETFD, FD_CLOEXEC);  // not inherited by programs run later
  char answer = 'n';
  locked_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

DatabaseLockHolder::~DatabaseLockHolder() { release(); }

void DatabaseLockHolder::release() {
  // A second call, or one after a failed fork, finds no process and does nothing.
  if (pid_ <= 0) return;
  char go = 'g';
  ssize_t ignored = write(goFd_, &go, 1);
  (void)ignored;
  close(goFd_);
  goFd_ = -1;
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

CommittingWriter::CommittingWriter(const std::string& path, int holdMs,
                                   int freeMs) {
  int stop[2];
  int count[2];
  if (pipe(stop) != 0) return;
  if (pipe(count) != 0) {
    close(stop[0]);
    close(stop[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(stop[1]);
    close(count[0]);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 10000);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS WRITER_TICKS (tick INTEGER)",
                 nullptr, nullptr, nullptr);
    int32_t commits = 0;
    bool announced = false;
    for (;;) {
      if (sqlite3_exec(db,
                       "BEGIN EXCLUSIVE; INSERT INTO WRITER_TICKS VALUES (1);",
                       nullptr, nullptr, nullptr) == SQLITE_OK) {
        if (!announced) {  // inside the first transaction
          ssize_t ignored = write(count[1], "s", 1);
          (void)ignored;
          announced = true;
        }
        usleep(static_cast<useconds_t>(holdMs) * 1000);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) ==
            SQLITE_OK) {
          ++commits;
        }
      }
      struct pollfd wait = {stop[0], POLLIN, 0};
      // The poll is also the free pause: it returns 0 after freeMs and the loop goes on, or
      // returns at once when the test closes its end.
      if (poll(&wait, 1, freeMs) != 0) break;  // the word to stop, or the end
    }
    ssize_t ignored = write(count[1], &commits, sizeof commits);
    (void)ignored;
    sqlite3_close(db);
    _exit(0);
  }
  close(stop[0]);
  close(count[1]);
  if (pid_ < 0) {
    close(stop[1]);
    close(count[0]);
    return;
  }
  stopFd_ = stop[1];
  countFd_ = count[0];
  // Closing stopFd_ is the signal to stop, so a program started later must not hold a copy that
  // keeps the pipe open.
  fcntl(stopFd_, F_SETFD, FD_CLOEXEC);
  fcntl(countFd_, F_SETFD, FD_CLOEXEC);
  // Takes the one byte 's' off the pipe, so that the count is the next thing stop() reads.
  char first = 0;
  started_ = read(countFd_, &first, 1) == 1;
}

CommittingWriter::~CommittingWriter() { stop(); }

int CommittingWriter::stop() {
  if (pid_ <= 0) return 0;
  // Closed before the read, because the writer sends its count after it has seen the end of this
  // pipe; the other order would block both.
  close(stopFd_);
  int32_t commits = 0;
  if (read(countFd_, &commits, sizeof commits) != sizeof commits) commits = 0;
  close(countFd_);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return commits;
}
