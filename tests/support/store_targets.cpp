/*
 * Gives tests two stores behind one interface, a SQLite file and a PostgreSQL server started for
 * the test, along with the SQL and the trace text used with them. A test checks ready(), has its
 * data written to dest() with environment() set, reads it back through query() and moves to an
 * empty store with clear(). Both kinds run the database's own command-line client through the
 * shell in a temporary directory that lives as long as the store. Failures come back as text or as
 * a store that is not ready.
 */
#include "tests/support/store_targets.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/run_program.h"
#include "tests/support/shell_run.h"
#include "tests/support/trace_builder.h"

// Each query sorts its rows, so the output does not depend on the order in which they were stored.
// The applications columns are named one by one, which leaves out replay_run, replay and
// request_count, the three that kBackToVersion4Sql drops.
const char kStoreFactsSql[] =
    "SELECT trace_id, trace_offset, fingerprint, refused, cut_short,"
    " epoch_seconds, utc_time, local_time, tick, victim_tid, victim_pid,"
    " used_database, shape_key, transaction_count, has_time FROM deadlocks"
    " ORDER BY trace_id, trace_offset;\n"
    "SELECT * FROM transactions ORDER BY 1, 2, 3;\n"
    "SELECT * FROM locks ORDER BY 1, 2, 3, 4;\n"
    "SELECT * FROM edges ORDER BY 1, 2, 3;\n"
    "SELECT * FROM cycles ORDER BY 1, 2, 3, 4;\n"
    "SELECT * FROM requests ORDER BY 1, 2, 3, 4;\n"
    "SELECT trace_id, trace_offset, application, txn, unit_of_work_start,"
    " positioned FROM applications ORDER BY 1, 2, 3;\n";

// The rows of the requests view are copied into a table before the view is dropped, and only then
// can the table take over its name. The version rows above 4 go last.
const char kBackToVersion4Sql[] =
    "CREATE TABLE requests_kept AS SELECT * FROM requests;"
    " DROP VIEW requests;"
    " ALTER TABLE requests_kept RENAME TO requests;"
    " CREATE INDEX requests_by_statement ON requests"
    " (plan_creator, plan_name, section, trace_id, trace_offset, txn, listed);"
    " DROP TABLE replay_requests;"
    " DROP INDEX applications_by_replay;"
    " ALTER TABLE applications DROP COLUMN replay_run;"
    " ALTER TABLE applications DROP COLUMN replay;"
    " ALTER TABLE applications DROP COLUMN request_count;"
    " DROP TABLE summary_tables;"
    " DROP TABLE summary_applications;"
    " DROP TABLE summary_statements;"
    " DROP INDEX deadlocks_cut_short;"
    " DELETE FROM store_version WHERE version > 4;";

// Builds three deadlocks, each after four rounds of two requests. The first eight requests use
// ticks 10 to 17, so the first deadlock falls at tick 18, and the next round starts at that same
// tick.
std::string sharedReplayTrace() {
  TraceBuilder trace;
  int32_t tick = 10;
  for (uint32_t d = 0; d < 3; ++d) {
    for (int r = 0; r < 4; ++r) {
      // The number runs from 0 to 11 over the whole trace (d = 2, r = 3 gives 11), so no statement
      // text occurs twice.
      const std::string n = std::to_string(d * 4 + static_cast<uint32_t>(r));
      trace.request(1, 7, tick++, "OPEN    ", "APPL", "ORDPLAN", 3,
                    {"SELECT " + n});
      trace.request(2, 8, tick++, "EXECUTE ", "APPL", "STKPLAN", 4,
                    {"UPDATE STOCK SET N = " + n});
    }
    // The two transactions name each other's rows crosswise: for d = 1, the first lock given for
    // one is on 232 and for the other on 231, and each is found in the other's list.
    trace.start().victim(8).time(1700000000 + d, tick);
    trace.transactionWithLocks(
        1, 7, {12, 231 + d, 1, 'R', 3, 0},
        {{12, 0, 0, 'T', 2, 0}, {12, 230 + d, 4, 'R', 5, 0}});
    trace.transactionWithLocks(
        2, 8, {12, 230 + d, 4, 'R', 5, 0},
        {{12, 0, 0, 'T', 2, 0}, {12, 231 + d, 1, 'R', 5, 0}});
  }
  return trace.text();
}

const char kPostgresPassword[] = "Kx7-store-pw";

namespace {

// Makes text one word for the shell. A single quote cannot stand inside single quotes, so it
// closes them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

class SqliteStore : public StoreUnderTest {
 public:
  bool ready() const override { return dir_.valid(); }
  std::string dest() const override { return dir_.file("store.db"); }
  std::vector<std::string> environment() const override { return {}; }
  std::string query(const std::string& sql) override {
    // The SQL reaches the client through a file, so its quotes need no escaping for the shell.
    writeFile(dir_.file("query.sql"), sql);
    ProgramRun run =
        runShell(dir_.path(), "sqlite3 -batch store.db < query.sql");
    if (run.exitCode != 0) return "ERROR: " + run.errors;
    return run.console;
  }
  void clear() override {
    // SQLite's log and journal files go along with the database, since a leftover one could be
    // applied to the next file of that name. Files that do not exist are passed over.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      unlink((dest() + suffix).c_str());
    }
  }
  const char* name() const override { return "SQLite"; }

 private:
  TempDirectory dir_;
};

// Debian's server programs (/usr/lib/postgresql/VERSION/bin), else those on
// PATH; "" when there are none.
std::string serverBin() {
  glob_t found;
  std::string bin;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 &&
      found.gl_pathc > 0) {
    // glob sorts its matches by name, and the last one is taken. The slash at the end is kept so
    // that a program's name can be appended directly.
    bin = found.gl_pathv[found.gl_pathc - 1];
    bin = bin.substr(0, bin.rfind('/') + 1);
  }
  globfree(&found);
  if (!bin.empty()) return bin;
  ProgramRun which = runShell("/", "command -v initdb");
  if (which.exitCode != 0) return "";
  std::string path = which.console.substr(0, which.console.find('\n'));
  return path.substr(0, path.rfind('/') + 1);
}

class PostgresStore : public StoreUnderTest, public PostgresServer {
 public:
  // Sets the server up step by step. A step that fails returns with started_ still false, so
  // ready() answers false and the destructor has no server to stop.
  PostgresStore() {
    bin_ = serverBin();
    if (bin_.empty()) {
      why_ = "no PostgreSQL server programs (scripts/install-deps tests)";
      return;
    }
    if (!dir_.valid()) return;
    // The unprivileged user owns the server's files and runs it.
    as_ = runningAsRoot()
              ? "setpriv --reuid=65534 --regid=65534 --clear-groups -- "
              : "";
    chmod(dir_.path().c_str(), 0755);
    mkdir(dir_.file("sock").c_str(), 0755);
    writeFile(dir_.file("pw"), std::string(kPostgresPassword) + "\n");
    if (runningAsRoot()) {
      if (chown(dir_.file("sock").c_str(), 65534, 65534) != 0 ||
          chown(dir_.file("pw").c_str(), 65534, 65534) != 0 ||
          chown(dir_.path().c_str(), 65534, 65534) != 0) {
        why_ = "cannot hand the server's directory to the unprivileged user";
        return;
      }
    }
    // initdb refuses to run as root, hence the prefix in as_. It reads the password file as that
    // other user, who must own it by now; the relative paths work because shell() runs in dir_.
    ProgramRun init = shell(as_ + bin_ +
                            "initdb -D data -U vornkape -E UTF8"
                            " --no-locale --auth=scram-sha-256 --pwfile=pw");
    if (init.exitCode != 0) {
      why_ = "initdb failed: " + init.console + init.errors;
      return;
    }
    if (!start()) {
      why_ = "the server did not start: " + readFile(dir_.file("log"));
      return;
    }
    started_ = true;
    // Creates the first database, without which ready() would still answer false.
    clear();
  }
  ~PostgresStore() override {
    // The -w option waits for the server to end, so it is down before dir_ is destroyed and
    // removes the files.
    if (started_) shell(as_ + bin_ + "pg_ctl -D data -m immediate -w stop");
  }

  bool ready() const override { return started_ && !database_.empty(); }
  std::string why() const override { return why_; }
  std::string dest() const override {
    return "host=" + dir_.file("sock") + " user=vornkape dbname=" + database_;
  }
  std::vector<std::string> environment() const override {
    return {std::string("PGPASSWORD=") + kPostgresPassword};
  }
  std::string query(const std::string& sql) override {
    return psql(database_, sql);
  }
  void clear() override {
    // Each call moves on to a new database (store1, store2 and so on) and leaves the old one in
    // place, so connections still open to it do not get in the way. If creation fails, the empty
    // name makes ready() false.
    std::string name = "store" + std::to_string(++databases_);
    std::string made = psql("postgres", "CREATE DATABASE " + name + ";");
    database_ = made.rfind("ERROR", 0) == 0 ? "" : name;
  }
  const char* name() const override { return "PostgreSQL"; }

  bool stop() override {
    // started_ stays true here, so the destructor still stops a server that a test has started
    // again.
    return shell(as_ + bin_ + "pg_ctl -D data -m immediate -w stop").exitCode ==
           0;
  }
  bool start() override {
    // The empty listen_addresses turns TCP off, leaving only the socket in dir_. The options must
    // reach pg_ctl as a single argument, hence quoted().
    return shell(as_ + bin_ + "pg_ctl -D data -l log -w -o " +
                 quoted("-c listen_addresses= -k " + dir_.file("sock") +
                        " -c fsync=off -c max_connections=40") +
                 " start")
               .exitCode == 0;
  }
  std::string socketDirectory() const override { return dir_.file("sock"); }
  std::string database() const override { return database_; }

 private:
  ProgramRun shell(const std::string& command) {
    return runShell(dir_.path(), command);
  }
  std::string psql(const std::string& database, const std::string& sql) {
    writeFile(dir_.file("query.sql"), sql);
    chmod(dir_.file("query.sql").c_str(), 0644);
    ProgramRun run =
        runShell(dir_.path(),
                 "psql -X -A -t -q -v ON_ERROR_STOP=1 -h " + dir_.file("sock") +
                     " -U vornkape -d " + database + " -f query.sql",
                 environment());
    if (run.exitCode != 0) return "ERROR: " + run.errors;
    return run.console;
  }

  TempDirectory dir_;
  std::string bin_;
  std::string as_;
  std::string why_;
  bool started_ = false;
  int databases_ = 0;
  std::string database_;
};

}  // namespace

std::unique_ptr<StoreUnderTest> sqliteStore() {
  return std::make_unique<SqliteStore>();
}

std::unique_ptr<StoreUnderTest> postgresStore() {
  return std::make_unique<PostgresStore>();
}

PostgresServer* postgresServerOf(StoreUnderTest* store) {
  // The cast goes sideways between two base classes and gives nullptr for the SQLite store, which
  // has no server.
  return dynamic_cast<PostgresServer*>(store);
}
