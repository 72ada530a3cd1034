#include "store/store_schema.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "store/deadlock_store.h"
#include "store/summary_rollup.h"

namespace {

// Version 1. "{id}" is the dialect's generated key. Texts are TEXT,
// numbers BIGINT, truths 0/1 (INTEGER), so that one query reads both
// stores; row data is kept as hexadecimal text.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE traces (
  trace_id {id},
  host TEXT NOT NULL,
  path TEXT NOT NULL,
  device BIGINT NOT NULL,
  inode BIGINT NOT NULL,
  size BIGINT NOT NULL,
  head_length BIGINT NOT NULL,
  head_hash TEXT NOT NULL,
  first_seen TEXT NOT NULL,
  UNIQUE (host, path, device, inode, head_hash)
);
CREATE TABLE runs (
  run_id {id},
  trace_id BIGINT NOT NULL REFERENCES traces (trace_id),
  started_at TEXT NOT NULL,
  finished_at TEXT,
  tool_version TEXT NOT NULL,
  options TEXT NOT NULL,
  read_whole INTEGER,
  read_error TEXT
);
CREATE TABLE deadlocks (
  trace_id BIGINT NOT NULL REFERENCES traces (trace_id),
  trace_offset BIGINT NOT NULL,
  fingerprint TEXT NOT NULL,
  run_id BIGINT NOT NULL REFERENCES runs (run_id),
  refused INTEGER NOT NULL,
  cut_short INTEGER NOT NULL,
  epoch_seconds BIGINT,
  utc_time TEXT,
  local_time TEXT,
  tick BIGINT,
  victim_tid BIGINT,
  victim_pid BIGINT,
  used_database INTEGER NOT NULL,
  shape_key TEXT,
  transaction_count BIGINT NOT NULL,
  PRIMARY KEY (trace_id, trace_offset)
){rowid};
CREATE TABLE transactions (
  trace_id BIGINT NOT NULL,
  trace_offset BIGINT NOT NULL,
  txn BIGINT NOT NULL,
  pid BIGINT NOT NULL,
  tid BIGINT NOT NULL,
  lock_count BIGINT NOT NULL,
  locks_read BIGINT NOT NULL,
  wait_file_id BIGINT NOT NULL,
  wait_page BIGINT NOT NULL,
  wait_row BIGINT NOT NULL,
  wait_lock_type TEXT NOT NULL,
  wait_table TEXT NOT NULL,
  victim INTEGER NOT NULL,
  plan_creator TEXT NOT NULL,
  plan_name TEXT NOT NULL,
  section BIGINT NOT NULL,
  PRIMARY KEY (trace_id, trace_offset, txn),
  FOREIGN KEY (trace_id, trace_offset) REFERENCES deadlocks (trace_id, trace_offset)
){rowid};
CREATE TABLE locks (
  trace_id BIGINT NOT NULL,
  trace_offset BIGINT NOT NULL,
  txn BIGINT NOT NULL,
  lock_index BIGINT NOT NULL,
  file_id BIGINT NOT NULL,
  page BIGINT NOT NULL,
  row_number BIGINT NOT NULL,
  lock_type TEXT NOT NULL,
  held_mode TEXT NOT NULL,
  convert_mode TEXT,
  first_waiter BIGINT,
  table_lookup TEXT NOT NULL,
  table_code BIGINT NOT NULL,
  table_creator TEXT,
  table_name TEXT,
  row_lookup TEXT NOT NULL,
  row_code BIGINT NOT NULL,
  row_fixed_hex TEXT,
  row_variable_hex TEXT,
  PRIMARY KEY (trace_id, trace_offset, txn, lock_index),
  FOREIGN KEY (trace_id, trace_offset) REFERENCES deadlocks (trace_id, trace_offset)
){rowid};
CREATE TABLE edges (
  trace_id BIGINT NOT NULL,
  trace_offset BIGINT NOT NULL,
  edge BIGINT NOT NULL,
  waiter BIGINT NOT NULL,
  holder BIGINT NOT NULL,
  file_id BIGINT NOT NULL,
  page BIGINT NOT NULL,
  row_number BIGINT NOT NULL,
  lock_type TEXT NOT NULL,
  table_name TEXT NOT NULL,
  asked_mode TEXT NOT NULL,
  held_mode TEXT NOT NULL,
  PRIMARY KEY (trace_id, trace_offset, edge),
  FOREIGN KEY (trace_id, trace_offset) REFERENCES deadlocks (trace_id, trace_offset)
){rowid};
CREATE TABLE cycles (
  trace_id BIGINT NOT NULL,
  trace_offset BIGINT NOT NULL,
  cycle_index BIGINT NOT NULL,
  step BIGINT NOT NULL,
  txn BIGINT NOT NULL,
  edge BIGINT NOT NULL,
  PRIMARY KEY (trace_id, trace_offset, cycle_index, step),
  FOREIGN KEY (trace_id, trace_offset) REFERENCES deadlocks (trace_id, trace_offset)
){rowid};
CREATE TABLE requests (
  trace_id BIGINT NOT NULL,
  trace_offset BIGINT NOT NULL,
  application BIGINT NOT NULL,
  request BIGINT NOT NULL,
  txn BIGINT NOT NULL,
  record_offset BIGINT NOT NULL,
  tid BIGINT NOT NULL,
  tick BIGINT,
  kind TEXT NOT NULL,
  listed INTEGER NOT NULL,
  plan_creator TEXT NOT NULL,
  plan_name TEXT NOT NULL,
  section BIGINT NOT NULL,
  isolation_lookup TEXT NOT NULL,
  isolation TEXT NOT NULL,
  text_lookup TEXT NOT NULL,
  text_code BIGINT NOT NULL,
  statement_text TEXT NOT NULL,
  PRIMARY KEY (trace_id, trace_offset, application, request),
  FOREIGN KEY (trace_id, trace_offset) REFERENCES deadlocks (trace_id, trace_offset)
){rowid};
CREATE INDEX IF NOT EXISTS deadlocks_by_time ON deadlocks (utc_time);
CREATE INDEX IF NOT EXISTS deadlocks_by_shape ON deadlocks (shape_key);
)sql";

// Version 2: what a deadlock read back from the store needs to show as it
// did when it was read from its trace. Rows stored by version 1 have NULL
// in the new columns (and no applications rows): store/store_reader.h says
// what a reader makes of them.
constexpr const char* kVersion2 = R"sql(
ALTER TABLE deadlocks ADD COLUMN has_time INTEGER;
ALTER TABLE locks ADD COLUMN table_catalog_index BIGINT;
ALTER TABLE locks ADD COLUMN row_catalog_index BIGINT;
ALTER TABLE locks ADD COLUMN row_fixed_cut INTEGER;
ALTER TABLE requests ADD COLUMN kind_code BIGINT;
ALTER TABLE requests ADD COLUMN isolation_code BIGINT;
ALTER TABLE requests ADD COLUMN text_lines TEXT;
ALTER TABLE requests ADD COLUMN text_line_ends TEXT;
CREATE TABLE applications (
  trace_id BIGINT NOT NULL,
  trace_offset BIGINT NOT NULL,
  application BIGINT NOT NULL,
  txn BIGINT NOT NULL,
  unit_of_work_start BIGINT NOT NULL,
  positioned INTEGER NOT NULL,
  PRIMARY KEY (trace_id, trace_offset, application),
  FOREIGN KEY (trace_id, trace_offset) REFERENCES deadlocks (trace_id, trace_offset)
){rowid};
)sql";

// Version 4: the indexes the summaries over the store (--history) group
// and select by: time, shape, the tables waited for, the applications and
// the statements, each index holding what its list counts so that the
// rows themselves are not read. A deadlock stored by version 1 had no has_time:
// it had its time record unless its time was 0.
constexpr const char* kVersion4 = R"sql(
UPDATE deadlocks SET has_time = CASE WHEN epoch_seconds = 0 THEN 0 ELSE 1 END
  WHERE has_time IS NULL AND refused = 0;
CREATE INDEX IF NOT EXISTS deadlocks_by_seconds ON deadlocks (epoch_seconds);
DROP INDEX deadlocks_by_shape;
CREATE INDEX IF NOT EXISTS deadlocks_by_shape ON deadlocks (shape_key, refused);
CREATE INDEX IF NOT EXISTS transactions_by_table ON transactions
  (wait_file_id, trace_id, trace_offset, victim, wait_lock_type, wait_table);
CREATE INDEX IF NOT EXISTS transactions_by_pid ON transactions
  (pid, trace_id, trace_offset, victim);
CREATE INDEX IF NOT EXISTS requests_by_statement ON requests
  (plan_creator, plan_name, section, trace_id, trace_offset, txn, listed);
CREATE INDEX IF NOT EXISTS requests_answered ON requests
  (plan_creator, plan_name, section, trace_id, trace_offset)
  WHERE text_lookup = 'answered';
)sql";

// Version 5: each replayed request once. A run's replays (the requests of
// a unit of work as the run replayed them, numbered by the run) are kept
// in replay_requests, and each application of a deadlock names the replay
// it replayed and how many of its first requests (a deadlock later in the
// same unit of work replays more of it): most of a lock-dense trace's
// deadlocks replay the same unit of work again. The old table's rows are
// moved into a replay each (numbered below zero, apart from any a run
// numbers), applications are made for a store of version 1, which kept
// none, and the view requests gives each deadlock's requests as the table
// did.
constexpr const char* kVersion5 = R"sql(
CREATE TABLE replay_requests (
  trace_id BIGINT NOT NULL,
  run_id BIGINT NOT NULL,
  replay BIGINT NOT NULL,
  request BIGINT NOT NULL,
  record_offset BIGINT NOT NULL,
  tid BIGINT NOT NULL,
  tick BIGINT,
  kind TEXT NOT NULL,
  listed INTEGER NOT NULL,
  plan_creator TEXT NOT NULL,
  plan_name TEXT NOT NULL,
  section BIGINT NOT NULL,
  isolation_lookup TEXT NOT NULL,
  isolation TEXT NOT NULL,
  text_lookup TEXT NOT NULL,
  text_code BIGINT NOT NULL,
  statement_text TEXT NOT NULL,
  kind_code BIGINT,
  isolation_code BIGINT,
  text_lines TEXT,
  text_line_ends TEXT,
  PRIMARY KEY (run_id, replay, request)
){rowid};
ALTER TABLE applications ADD COLUMN replay_run BIGINT;
ALTER TABLE applications ADD COLUMN replay BIGINT;
ALTER TABLE applications ADD COLUMN request_count BIGINT NOT NULL DEFAULT 0;
INSERT INTO applications (trace_id, trace_offset, application, txn,
                          unit_of_work_start, positioned)
  SELECT r.trace_id, r.trace_offset, r.application, MIN(r.txn), -1, 1
  FROM requests r WHERE NOT EXISTS (SELECT 1 FROM applications a
    WHERE a.trace_id = r.trace_id AND a.trace_offset = r.trace_offset)
  GROUP BY r.trace_id, r.trace_offset, r.application;
CREATE TABLE replay_moves AS
  SELECT m.trace_id AS trace_id, m.trace_offset AS trace_offset,
         m.application AS application, m.run_id AS run_id,
         m.request_count AS request_count,
         -ROW_NUMBER() OVER (ORDER BY m.trace_id, m.trace_offset,
                             m.application) AS replay
  FROM (SELECT r.trace_id AS trace_id, r.trace_offset AS trace_offset,
               r.application AS application, d.run_id AS run_id,
               MAX(r.request) + 1 AS request_count
        FROM requests r JOIN deadlocks d ON d.trace_id = r.trace_id
          AND d.trace_offset = r.trace_offset
        GROUP BY r.trace_id, r.trace_offset, r.application, d.run_id) m;
CREATE UNIQUE INDEX replay_moves_key ON replay_moves
  (trace_id, trace_offset, application);
UPDATE applications SET
  replay_run = (SELECT m.run_id FROM replay_moves m
    WHERE m.trace_id = applications.trace_id
      AND m.trace_offset = applications.trace_offset
      AND m.application = applications.application),
  replay = (SELECT m.replay FROM replay_moves m
    WHERE m.trace_id = applications.trace_id
      AND m.trace_offset = applications.trace_offset
      AND m.application = applications.application),
  request_count = COALESCE((SELECT m.request_count FROM replay_moves m
    WHERE m.trace_id = applications.trace_id
      AND m.trace_offset = applications.trace_offset
      AND m.application = applications.application), 0);
INSERT INTO replay_requests
  SELECT r.trace_id, m.run_id, m.replay, r.request, r.record_offset, r.tid,
         r.tick, r.kind, r.listed, r.plan_creator, r.plan_name, r.section,
         r.isolation_lookup, r.isolation, r.text_lookup, r.text_code,
         r.statement_text, r.kind_code, r.isolation_code, r.text_lines,
         r.text_line_ends
  FROM requests r JOIN replay_moves m ON m.trace_id = r.trace_id
    AND m.trace_offset = r.trace_offset AND m.application = r.application;
DROP TABLE replay_moves;
DROP TABLE requests;
CREATE VIEW requests AS
  SELECT a.trace_id AS trace_id, a.trace_offset AS trace_offset,
         a.application AS application, r.request AS request, a.txn AS txn,
         r.record_offset AS record_offset, r.tid AS tid, r.tick AS tick,
         r.kind AS kind, r.listed AS listed, r.plan_creator AS plan_creator,
         r.plan_name AS plan_name, r.section AS section,
         r.isolation_lookup AS isolation_lookup, r.isolation AS isolation,
         r.text_lookup AS text_lookup, r.text_code AS text_code,
         r.statement_text AS statement_text, r.kind_code AS kind_code,
         r.isolation_code AS isolation_code, r.text_lines AS text_lines,
         r.text_line_ends AS text_line_ends
  FROM applications a JOIN replay_requests r ON r.run_id = a.replay_run
    AND r.replay = a.replay AND r.request < a.request_count;
CREATE INDEX IF NOT EXISTS applications_by_replay ON applications
  (replay_run, replay);
CREATE INDEX IF NOT EXISTS replay_requests_by_statement ON replay_requests
  (plan_creator, plan_name, section, run_id, replay, request, listed);
CREATE INDEX IF NOT EXISTS replay_requests_answered ON replay_requests
  (plan_creator, plan_name, section)
  WHERE text_lookup = 'answered';
)sql";

// The summary's rollups (store/summary_rollup.h), filled from the rows of
// the deadlocks already held.
constexpr const char* kVersion6 = R"sql(
CREATE TABLE summary_tables (
  trace_id BIGINT NOT NULL,
  timed INTEGER NOT NULL,
  span_start BIGINT NOT NULL,
  file_id BIGINT NOT NULL,
  deadlocks BIGINT NOT NULL,
  victims BIGINT NOT NULL,
  first_offset BIGINT NOT NULL,
  last_offset BIGINT NOT NULL,
  first_seconds BIGINT NOT NULL,
  table_name TEXT NOT NULL,
  PRIMARY KEY (trace_id, timed, span_start, file_id)
){rowid};
CREATE TABLE summary_applications (
  trace_id BIGINT NOT NULL,
  timed INTEGER NOT NULL,
  span_start BIGINT NOT NULL,
  pid BIGINT NOT NULL,
  deadlocks BIGINT NOT NULL,
  victims BIGINT NOT NULL,
  victim_transactions BIGINT NOT NULL,
  first_offset BIGINT NOT NULL,
  last_offset BIGINT NOT NULL,
  first_seconds BIGINT NOT NULL,
  PRIMARY KEY (trace_id, timed, span_start, pid)
){rowid};
CREATE TABLE summary_statements (
  trace_id BIGINT NOT NULL,
  timed INTEGER NOT NULL,
  span_start BIGINT NOT NULL,
  plan_creator TEXT NOT NULL,
  plan_name TEXT NOT NULL,
  section BIGINT NOT NULL,
  deadlocks BIGINT NOT NULL,
  victims BIGINT NOT NULL,
  first_offset BIGINT NOT NULL,
  last_offset BIGINT NOT NULL,
  first_seconds BIGINT NOT NULL,
  PRIMARY KEY (trace_id, timed, span_start, plan_creator, plan_name, section)
){rowid};
CREATE INDEX IF NOT EXISTS deadlocks_cut_short ON deadlocks (trace_id, trace_offset)
  WHERE cut_short = 1;
)sql";

// The tables of a deadlock's own rows, each with a foreign key to
// deadlocks up to version 2.

const char* const kDeadlockChildTables[] = {
    "transactions", "locks", "edges", "cycles", "requests", "applications"};

// Version 3: the tables of a deadlock's own rows without their foreign
// keys to deadlocks. The store writes those rows only in the transaction
// that inserts (or completes) their deadlock, and the checks of the keys
// were most of a PostgreSQL store's time (a lookup and a row lock in
// deadlocks for every row). PostgreSQL drops the constraints; SQLite,
// which cannot drop one, makes each table again without it, from the
// statement it keeps of the table (with the columns added since).
bool version3(StoreBackend& store, std::string* script) {
  script->clear();
  for (const char* table : kDeadlockChildTables) {
    const std::string name = table;
    if (store.dialect() == StoreDialect::kPostgres) {
      *script += "ALTER TABLE " + name + " DROP CONSTRAINT IF EXISTS " + name +
                 "_trace_id_trace_offset_fkey;\n";
      continue;
    }
    std::vector<StoreRow> rows;
    if (!store.query("SELECT sql FROM sqlite_master WHERE type = 'table'"
                     " AND name = ?",
                     {name}, &rows) ||
        rows.empty()) {
      return false;
    }
    std::string create = storeText(rows[0][0]);
    const std::string key = "FOREIGN KEY";
    size_t at = create.find(key);
    if (at == std::string::npos) continue;
    // From the comma before the clause to its end (the closing parenthesis
    // after REFERENCES deadlocks (...)).
    size_t comma = create.rfind(',', at);
    size_t references = create.find("REFERENCES", at);
    size_t end = create.find(')', create.find('(', references));
    if (comma == std::string::npos || references == std::string::npos ||
        end == std::string::npos) {
      return false;
    }
    create.erase(comma, end + 1 - comma);
    size_t open = create.find('(');
    create.replace(0, open, "CREATE TABLE " + name + "_rebuilt ");
    *script += create + ";\nINSERT INTO " + name + "_rebuilt SELECT * FROM " +
               name + ";\nDROP TABLE " + name + ";\nALTER TABLE " + name +
               "_rebuilt RENAME TO " + name + ";\n";
  }
  return true;
}

// The migrations: entry N - 1 brings a store of version N - 1 to N (an
// empty entry is made by the function for it).
const std::vector<const char*> kMigrations = {kVersion1, kVersion2, "",
                                              kVersion4, kVersion5, kVersion6};

// sql with each of the dialect's words in place: "{id}" the generated key,
// "{rowid}" after a table whose key is its primary key (SQLite keeps such a
// table in its key's order without a second index).
std::string withDialect(const std::string& sql, StoreDialect dialect) {
  const bool sqlite = dialect == StoreDialect::kSqlite;
  const std::pair<std::string, std::string> words[] = {
      {"{id}", sqlite ? "INTEGER PRIMARY KEY"
                      : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"},
      {"{rowid}", sqlite ? " WITHOUT ROWID" : ""}};
  std::string out = sql;
  for (const auto& [word, text] : words) {
    for (size_t at; (at = out.find(word)) != std::string::npos;) {
      out.replace(at, word.size(), text);
    }
  }
  return out;
}

std::string newerText(int version) {
  return "The store is of schema version " + std::to_string(version) +
         "; this vornkape knows versions up to " +
         std::to_string(kStoreSchemaVersion) + ": use a newer vornkape.";
}

}  // namespace

bool storeVersion(StoreBackend& store, int* version, std::string* error) {
  std::vector<StoreRow> rows;
  if (!store.query("SELECT MAX(version) FROM store_version", {}, &rows)) {
    *error = store.error();
    return false;
  }
  *version = rows.empty() ? 0 : static_cast<int>(storeInteger(rows[0][0], 0));
  return true;
}

bool migrateStore(StoreBackend& store, std::string* error, int upTo) {
  // One transaction under the writers' lock, the version read inside it:
  // of runs that open a new store at once, one migrates and the others
  // find it done.
  if (!store.begin()) {
    *error = store.error();
    return false;
  }
  bool ok = true;
  if (store.dialect() == StoreDialect::kPostgres) {
    std::vector<StoreRow> rows;
    ok = store.query("SELECT pg_advisory_xact_lock(7450127)", {}, &rows);
  }
  ok = ok && store.executeScript(
                 "CREATE TABLE IF NOT EXISTS store_version ("
                 " version BIGINT NOT NULL PRIMARY KEY,"
                 " applied_at TEXT NOT NULL)");
  int version = 0;
  if (ok && !storeVersion(store, &version, error)) {
    store.rollback();
    return false;
  }
  if (ok && version > kStoreSchemaVersion) {
    store.rollback();
    *error = newerText(version);
    return false;
  }
  for (; ok && version < upTo; ++version) {
    std::string sql =
        withDialect(kMigrations[static_cast<size_t>(version)], store.dialect());
    if (version + 1 == 3) ok = version3(store, &sql);
    if (version + 1 == 6) sql += summaryRollupFill();
    ok = ok && store.executeScript(sql) &&
         store.execute(
             "INSERT INTO store_version (version, applied_at)"
             " VALUES (?, ?)",
             {static_cast<int64_t>(version + 1),
              utcTimeText(std::time(nullptr))});
  }
  if (ok && store.commit()) return true;
  *error = store.error();
  store.rollback();
  return false;
}
