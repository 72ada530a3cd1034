// Real SQLite databases for end-to-end runs of the program: a database made
// from the catalog schema and a few rows, statements run on it from the
// test, another process that holds a write lock on it, a writer that
// commits again and again, and a writer that ends inside its transaction
// as a crash does.
#ifndef VORNKAPE_TESTS_SUPPORT_TEST_DATABASE_H_
#define VORNKAPE_TESTS_SUPPORT_TEST_DATABASE_H_

#include <sys/types.h>

#include <string>

// Makes the database file path (which must not exist yet) from
// db/syskel_catalog.sql and then rows (SQL statements, may be empty);
// true when every statement ran.
bool makeTestDatabase(const std::string& path, const std::string& rows);

// Runs sql on the existing database path; true when every statement ran.
bool execTestSql(const std::string& path, const std::string& sql);

// Runs sql on the existing database path in a process of its own that does
// not wait for another's lock (no busy wait); true when every statement ran.
bool execTestSqlElsewhere(const std::string& path, const std::string& sql);

// The first column of the first row sql gives on path, as text; "" when no
// row or a NULL.
std::string queryTestText(const std::string& path, const std::string& sql);

// Copies the file from to to (replacing it); true when done.
bool copyTestFile(const std::string& from, const std::string& to);

// True when process pid has a file descriptor open on path (read from
// /proc/pid/fd).
bool processHasFileOpen(pid_t pid, const std::string& path);

// Lets a process of its own change path beyond what its page cache holds
// and end without committing: the database's rollback journal is left hot
// beside it ("path-journal"). True when the journal is there afterwards.
bool crashWriterOn(const std::string& path);

// The locks another process can hold on a database.
enum class HeldLock {
  kExclusive,  // a writer committing: nobody else reads or writes
  kWriting,    // a writer inside its transaction: others read, none writes
};

// Another process that holds a lock on a database from construction until
// release() or destruction; with kWriting it has changed a row it has not
// committed. locked() says whether the lock was taken.
class DatabaseLockHolder {
 public:
  explicit DatabaseLockHolder(const std::string& path,
                              HeldLock lock = HeldLock::kExclusive);
  ~DatabaseLockHolder();
  DatabaseLockHolder(const DatabaseLockHolder&) = delete;
  DatabaseLockHolder& operator=(const DatabaseLockHolder&) = delete;

  bool locked() const { return locked_; }
  // Ends the lock: the holding process rolls back and ends; returns once it
  // has ended.
  void release();

 private:
  pid_t pid_ = -1;
  int goFd_ = -1;
  bool locked_ = false;
};

// Another process that commits on a database again and again from
// construction until stop() or destruction: each transaction holds the
// database exclusively for holdMs (no one reads or writes), then the
// database is free for freeMs. It changes only a table of its own
// (WRITER_TICKS), so every answer the tool asks for stays as it was.
class CommittingWriter {
 public:
  CommittingWriter(const std::string& path, int holdMs, int freeMs);
  ~CommittingWriter();
  CommittingWriter(const CommittingWriter&) = delete;
  CommittingWriter& operator=(const CommittingWriter&) = delete;

  // True once the writer is inside its first transaction: the database
  // is held from then on for holdMs.
  bool started() const { return started_; }
  // Ends the writer after its current transaction; the number of
  // transactions it committed.
  int stop();

 private:
  pid_t pid_ = -1;
  int stopFd_ = -1;
  int countFd_ = -1;
  bool started_ = false;
};

#endif  // VORNKAPE_TESTS_SUPPORT_TEST_DATABASE_H_
