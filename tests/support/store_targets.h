// The history stores the tests write into and read back with the real
// clients: an SQLite file (read with sqlite3) and a PostgreSQL server of the
// test's own (read with psql). A server is made by initdb in a temporary
// directory, listens on a Unix socket there only, runs as the unprivileged
// user when the test runs as root, and is stopped with the object.
#ifndef VORNKAPE_TESTS_SUPPORT_STORE_TARGETS_H_
#define VORNKAPE_TESTS_SUPPORT_STORE_TARGETS_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

// Every deadlock fact of a store, table by table in key order, one row a
// line ("|" between columns, NULL as nothing), without what differs from
// run to run (run ids, times of runs): equal for stores that hold the same
// deadlocks of the same first trace, on either back end.
extern const char kStoreFactsSql[];

// Makes a store of the current version what version 4 made of the same
// deadlocks: each deadlock's requests rows of its own, in a table.
extern const char kBackToVersion4Sql[];

// Three deadlocks of the same two units of work, each after four more
// requests of each (the statement text of each request its own): a later
// deadlock replays what an earlier one did and more.
std::string sharedReplayTrace();

class StoreUnderTest {
 public:
  virtual ~StoreUnderTest() = default;
  // False when the store cannot be made here (no PostgreSQL server
  // programs); why() says so.
  virtual bool ready() const = 0;
  virtual std::string why() const { return ""; }
  // The --store value of runs, and the environment they need.
  virtual std::string dest() const = 0;
  virtual std::vector<std::string> environment() const = 0;
  // Runs sql with the back end's client; its rows as the client prints
  // them, or "ERROR: ..." when the client failed.
  virtual std::string query(const std::string& sql) = 0;
  // Starts over with an empty store.
  virtual void clear() = 0;
  virtual const char* name() const = 0;
};

// An SQLite store "store.db" in a directory of its own.
std::unique_ptr<StoreUnderTest> sqliteStore();

// A database on a fresh PostgreSQL server; its login user "vornkape" has
// the password kPostgresPassword, which every connection must give.
std::unique_ptr<StoreUnderTest> postgresStore();
extern const char kPostgresPassword[];

// The PostgreSQL server behind a store of postgresStore, to stop and start
// it while a run writes (nullptr for another store).
class PostgresServer {
 public:
  virtual ~PostgresServer() = default;
  virtual bool stop() = 0;  // at once, as a crash would
  virtual bool start() = 0;
  virtual std::string socketDirectory() const = 0;
  virtual std::string database() const = 0;
};
PostgresServer* postgresServerOf(StoreUnderTest* store);

#endif  // VORNKAPE_TESTS_SUPPORT_STORE_TARGETS_H_
