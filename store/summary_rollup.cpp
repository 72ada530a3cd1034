/*
 * Counts, for each trace and time span, the deadlocks that a table, an application or a statement
 * took part in, and keeps those counts in three summary tables. deadlockListFacts reduces one
 * deadlock to its distinct keys, SummaryRollups::add gathers such facts in maps, and write adds
 * the maps to the store by upserts. summaryRollupFill reckons the same figures in SQL from rows
 * already stored. The two ways must agree on which deadlocks count, on the span and on the keys,
 * or old and new rows would not add up.
 */
#include "store/summary_rollup.h"

#include <algorithm>
#include <utility>

#include "store/stored_text.h"

namespace {

// Rows an upsert statement carries at most.
constexpr size_t kRowsPerStatement = 100;

// The keys and the figures of one rollup table.
struct RollupTable {
  const char* name;
  std::vector<const char*> keys;  // after trace_id, timed, span_start
  std::vector<const char*> figures;
};

// In these three descriptions the order of keys and figures is the order in which
// SummaryRollups::write lays out a row's cells; change both together, since values are bound by
// position.
const RollupTable kTables = {"summary_tables",
                             {"file_id"},
                             {"deadlocks", "victims", "first_offset",
                              "last_offset", "first_seconds", "table_name"}};
const RollupTable kApplications = {
    "summary_applications",
    {"pid"},
    {"deadlocks", "victims", "victim_transactions", "first_offset",
     "last_offset", "first_seconds"}};
const RollupTable kStatements = {
    "summary_statements",
    {"plan_creator", "plan_name", "section"},
    {"deadlocks", "victims", "first_offset", "last_offset", "first_seconds"}};

// How an upsert folds a figure already stored with the batch's.
std::string folded(const std::string& table, const std::string& figure,
                   StoreDialect dialect) {
  // Firsts keep the smaller value, last_offset and table_name the larger, and the rest are sums: a
  // stored first_offset of 900 with a batch's 400 gives 400, while deadlocks 3 and 2 give 5.
  // SQLite's MIN and MAX take two arguments as plain functions; PostgreSQL has LEAST and GREATEST
  // for that.
  const bool sqlite = dialect == StoreDialect::kSqlite;
  const std::string old = table + "." + figure;
  const std::string added = "excluded." + figure;
  if (figure == "first_offset" || figure == "first_seconds") {
    return (sqlite ? "MIN(" : "LEAST(") + old + ", " + added + ")";
  }
  if (figure == "last_offset" || figure == "table_name") {
    return (sqlite ? "MAX(" : "GREATEST(") + old + ", " + added + ")";
  }
  return old + " + " + added;
}

// Adds rows (each the key columns then the figures) to table.
bool upsert(StoreBackend& store, const RollupTable& table,
            const std::vector<StoreRow>& rows) {
  std::string columns = "trace_id, timed, span_start";
  for (const char* key : table.keys) columns += std::string(", ") + key;
  std::string set;
  for (const char* figure : table.figures) {
    columns += std::string(", ") + figure;
    set += std::string(set.empty() ? "" : ", ") + figure + " = " +
           folded(table.name, figure, store.dialect());
  }
  std::string conflict = "trace_id, timed, span_start";
  for (const char* key : table.keys) conflict += std::string(", ") + key;
  // 250 rows go out as statements of 100, 100 and 50; with no rows nothing is executed and the
  // result is true. No transaction is opened here, so undoing earlier batches after a failure is
  // up to the caller.
  for (size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
    size_t count = std::min(kRowsPerStatement, rows.size() - first);
    std::string sql =
        std::string("INSERT INTO ") + table.name + " (" + columns + ") VALUES ";
    StoreRow params;
    for (size_t i = 0; i < count; ++i) {
      const StoreRow& row = rows[first + i];
      sql += i == 0 ? "(" : ", (";
      for (size_t v = 0; v < row.size(); ++v) sql += v == 0 ? "?" : ", ?";
      sql += ")";
      params.insert(params.end(), row.begin(), row.end());
    }
    // PostgreSQL rejects a statement that would update one row twice, so a batch must not repeat a
    // key. Rows built from the rollup maps meet this, one row for each map key.
    sql += " ON CONFLICT (" + conflict + ") DO UPDATE SET " + set;
    if (!store.execute(sql, params)) return false;
  }
  return true;
}

}  // namespace

int64_t summarySpanOf(int64_t seconds) {
  // The remainder takes the sign of seconds, so times before the epoch need the correction to
  // round down. If a span were 3600 seconds, -1 would leave -1, corrected to 3599, and start its
  // span at -3600.
  int64_t into = seconds % kSummarySpanSeconds;
  if (into < 0) into += kSummarySpanSeconds;
  return seconds - into;
}

void ReplayStatements::add(const ReplayedRequest& r, bool victim) {
  // The same condition as listed = 1 and plan_name <> '' in summaryRollupFill.
  if (!r.listed || r.planName.empty()) return;
  // A run of requests for one statement reuses the entry found last and skips the map lookup. The
  // kept pointers rely on the map leaving its elements in place when others are inserted. Once an
  // entry's victim flag is set, later requests cannot clear it.
  if (lastKey_ == nullptr || std::get<2>(*lastKey_) != r.section ||
      std::get<1>(*lastKey_) != r.planName ||
      std::get<0>(*lastKey_) != r.planCreator) {
    auto at = statements_.try_emplace(Key{r.planCreator, r.planName, r.section})
                  .first;
    lastKey_ = &at->first;
    last_ = &at->second;
  }
  *last_ = *last_ || victim;
}

// Keys stay raw bytes while gathering and are converted here, once for each distinct statement.
// The entries are appended, so a second call on the same facts would repeat them.
void ReplayStatements::into(DeadlockListFacts* facts) const {
  if (!facts->counted) return;
  for (const auto& [key, victim] : statements_) {
    facts->statements.push_back({storedText(std::get<0>(key)),
                                 storedText(std::get<1>(key)), std::get<2>(key),
                                 victim});
  }
}

bool replayOfVictim(const Deadlock& deadlock, const ReplayedApplication& app) {
  // The index is checked at both ends before it is used; a replay tied to no listed transaction
  // counts as not the victim's, as COALESCE(..., 0) does in summaryRollupFill.
  return app.transaction >= 0 &&
         app.transaction < static_cast<int>(deadlock.transactions.size()) &&
         deadlock.transactions[static_cast<size_t>(app.transaction)].victim;
}

DeadlockListFacts deadlockListFacts(const Deadlock& deadlock,
                                    const TableNames* names,
                                    bool withStatements) {
  DeadlockListFacts facts;
  // These facts keep counted as constructed, and SummaryRollups::add and ReplayStatements::into
  // pass over facts that are not counted.
  if (deadlock.refused || deadlock.cutShort) return facts;
  facts.counted = true;
  facts.timed = deadlock.hasTime;
  facts.seconds = deadlock.seconds;

  // Tables: each file id a transaction waits for.
  std::map<uint16_t, bool> tables;
  for (const DeadlockTransaction& t : deadlock.transactions) {
    // A lock type of 0 means no wait to count. Stored as text it is the sign U+2400, which
    // summaryRollupFill excludes.
    if (t.waitLockType == 0) continue;
    // Two transactions waiting for file 7, one of them the victim, give one entry for 7 with
    // victim true, so the deadlock counts once for that table.
    tables[t.waitFileId] = tables[t.waitFileId] || t.victim;
  }
  for (const auto& [fileId, victim] : tables) {
    facts.tables.push_back(
        {fileId, victim, storedText(tableNameFor(deadlock, fileId, names))});
  }

  // Applications: each pid of a transaction, and its victims.
  std::map<int64_t, DeadlockListFacts::Application> pids;
  for (const DeadlockTransaction& t : deadlock.transactions) {
    // A pid with two victim transactions ends with victim true and victimTransactions 2; the
    // rollup then adds 1 to victims and 2 to victim_transactions.
    DeadlockListFacts::Application& app = pids[t.pid];
    app.pid = t.pid;
    app.victim = app.victim || t.victim;
    app.victimTransactions += t.victim ? 1 : 0;
  }
  for (const auto& entry : pids) facts.applications.push_back(entry.second);

  // Statements: the plans the listed requests of its replay name, and
  // whether the victim's application ran them.
  if (!withStatements) return facts;
  ReplayStatements statements;
  for (const ReplayedApplication& app : deadlock.applications) {
    const bool victim = replayOfVictim(deadlock, app);
    for (const ReplayedRequest& r : app.requests) statements.add(r, victim);
  }
  statements.into(&facts);
  return facts;
}

void SummaryRollups::count(Count* c, int64_t offset, int64_t seconds,
                           bool victim, int64_t victimTransactions) {
  // The first deadlock seeds the bounds, so that a fresh Count's starting values cannot win the
  // minimum or maximum below. Deadlocks may then arrive in any order of offset or time.
  if (c->deadlocks == 0) {
    c->firstOffset = c->lastOffset = offset;
    c->firstSeconds = seconds;
  }
  ++c->deadlocks;
  // Counts deadlocks that had a victim under this key, not the victims themselves.
  c->victims += victim ? 1 : 0;
  c->victimTransactions += victimTransactions;
  c->firstOffset = std::min(c->firstOffset, offset);
  c->lastOffset = std::max(c->lastOffset, offset);
  c->firstSeconds = std::min(c->firstSeconds, seconds);
}

void SummaryRollups::add(int64_t traceId, int64_t offset,
                         const DeadlockListFacts& facts) {
  if (!facts.counted) return;
  // Deadlocks without a time share span 0 and seconds 0. The timed flag is part of the key and
  // keeps them apart from timed ones whose span really starts at 0.
  const int64_t seconds = facts.timed ? facts.seconds : 0;
  const Span span{traceId, facts.timed ? 1 : 0,
                  facts.timed ? summarySpanOf(facts.seconds) : 0};
  for (const DeadlockListFacts::Table& t : facts.tables) {
    Count& c = tables_[{span, t.fileId}];
    count(&c, offset, seconds, t.victim, 0);
    // Taking the greatest name makes the result independent of the order of adding, in line with
    // MAX in the upsert and in the fill.
    c.name = std::max(c.name, t.name);
  }
  for (const DeadlockListFacts::Application& a : facts.applications) {
    count(&applications_[{span, a.pid}], offset, seconds, a.victim,
          a.victimTransactions);
  }
  for (const DeadlockListFacts::Statement& s : facts.statements) {
    count(&statements_[{span, s.planCreator, s.planName, s.section}], offset,
          seconds, s.victim, 0);
  }
}

// The maps are left as they are, so writing the same object twice would add its counts twice. The
// first failed upsert ends the work, with the tables before it already executed.
bool SummaryRollups::write(StoreBackend& store) const {
  auto spanCells = [](const Span& span) {
    return StoreRow{std::get<0>(span), std::get<1>(span), std::get<2>(span)};
  };
  std::vector<StoreRow> rows;
  for (const auto& [key, c] : tables_) {
    StoreRow row = spanCells(std::get<0>(key));
    row.insert(row.end(),
               {std::get<1>(key), c.deadlocks, c.victims, c.firstOffset,
                c.lastOffset, c.firstSeconds, c.name});
    rows.push_back(std::move(row));
  }
  if (!upsert(store, kTables, rows)) return false;
  rows.clear();
  for (const auto& [key, c] : applications_) {
    StoreRow row = spanCells(std::get<0>(key));
    row.insert(row.end(),
               {std::get<1>(key), c.deadlocks, c.victims, c.victimTransactions,
                c.firstOffset, c.lastOffset, c.firstSeconds});
    rows.push_back(std::move(row));
  }
  if (!upsert(store, kApplications, rows)) return false;
  rows.clear();
  for (const auto& [key, c] : statements_) {
    StoreRow row = spanCells(std::get<0>(key));
    row.insert(row.end(), {std::get<1>(key), std::get<2>(key), std::get<3>(key),
                           c.deadlocks, c.victims, c.firstOffset, c.lastOffset,
                           c.firstSeconds});
    rows.push_back(std::move(row));
  }
  return upsert(store, kStatements, rows);
}

// The statements are plain INSERTs without a conflict clause, so they need the summary tables to
// be empty, as they are when migrateStore appends this text to the script that creates them.
std::string summaryRollupFill() {
  // Each counted deadlock's span, as the writer reckons it.
  const std::string deadlock =
      " FROM deadlocks d JOIN {child} c ON c.trace_id = d.trace_id AND"
      " c.trace_offset = d.trace_offset";
  const std::string counted = " WHERE d.refused = 0 AND d.cut_short = 0";
  // A NULL has_time is not equal to 1, so such a deadlock counts as untimed.
  const std::string timed = "CASE WHEN d.has_time = 1 THEN 1 ELSE 0 END";
  // The SQL form of summarySpanOf: adding the span and taking the remainder again keeps it from
  // being negative. With a span of 3600, -1 gives -1, then 3599, then 3599 again, and the start is
  // -3600.
  const std::string span =
      "CASE WHEN d.has_time = 1 THEN d.epoch_seconds - ((d.epoch_seconds % " +
      std::to_string(kSummarySpanSeconds) + ") + " +
      std::to_string(kSummarySpanSeconds) + ") % " +
      std::to_string(kSummarySpanSeconds) + " ELSE 0 END";
  const std::string seconds =
      "CASE WHEN d.has_time = 1 THEN d.epoch_seconds ELSE 0 END";
  const std::string perDeadlock = "c.trace_id, c.trace_offset, " + timed +
                                  " AS timed, " + span + " AS span_start, " +
                                  seconds + " AS seconds";
  // has_time and epoch_seconds are the same for all rows of a deadlock, so they split no group;
  // they are listed because the selected expressions use them outside an aggregate.
  const std::string byDeadlock =
      "c.trace_id, c.trace_offset, d.has_time, d.epoch_seconds";
  const std::string figures =
      "COUNT(*), SUM(v), MIN(trace_offset), MAX(trace_offset), MIN(seconds)";
  auto of = [&](const std::string& child) {
    std::string text = deadlock;
    text.replace(text.find("{child}"), 7, child);
    return text;
  };
  // Each inner query makes one row for each deadlock and key, and the outer one groups those by
  // span; without the inner step COUNT(*) would count transactions or requests instead of
  // deadlocks. The LEFT JOIN keeps requests whose txn matches no transaction, with victim 0.
  return "INSERT INTO summary_tables (trace_id, timed, span_start, file_id,"
         " deadlocks, victims, first_offset, last_offset, first_seconds,"
         " table_name) SELECT trace_id, timed, span_start, file_id, " +
         figures + ", MAX(n) FROM (SELECT " + perDeadlock +
         ", c.wait_file_id AS file_id, MAX(c.victim) AS v,"
         " MAX(c.wait_table) AS n" +
         of("transactions") + counted +
         " AND c.wait_lock_type <> '\xE2\x90\x80' GROUP BY " + byDeadlock +
         ", c.wait_file_id) t GROUP BY trace_id, timed, span_start, file_id;\n"
         "INSERT INTO summary_applications (trace_id, timed, span_start, pid,"
         " deadlocks, victims, victim_transactions, first_offset, last_offset,"
         " first_seconds) SELECT trace_id, timed, span_start, pid, COUNT(*),"
         " SUM(v), SUM(vt), MIN(trace_offset), MAX(trace_offset),"
         " MIN(seconds) FROM (SELECT " +
         perDeadlock +
         ", c.pid AS pid, MAX(c.victim) AS v, SUM(c.victim) AS vt" +
         of("transactions") + counted + " GROUP BY " + byDeadlock +
         ", c.pid) t GROUP BY trace_id, timed, span_start, pid;\n"
         "INSERT INTO summary_statements (trace_id, timed, span_start,"
         " plan_creator, plan_name, section, deadlocks, victims, first_offset,"
         " last_offset, first_seconds) SELECT trace_id, timed, span_start,"
         " plan_creator, plan_name, section, " +
         figures + " FROM (SELECT " + perDeadlock +
         ", c.plan_creator AS plan_creator, c.plan_name AS plan_name,"
         " c.section AS section, COALESCE(MAX(t.victim), 0) AS v" +
         of("requests") +
         " LEFT JOIN transactions t ON t.trace_id = c.trace_id AND"
         " t.trace_offset = c.trace_offset AND t.txn = c.txn" +
         counted + " AND c.listed = 1 AND c.plan_name <> '' GROUP BY " +
         byDeadlock +
         ", c.plan_creator, c.plan_name, c.section) t"
         " GROUP BY trace_id, timed, span_start, plan_creator, plan_name,"
         " section;\n";
}
