/*
 * Rebuilds a run's summary, its trends and its comparison with a baseline from the rows of the
 * store. A selection becomes SQL conditions with their parameters kept beside them; aggregate
 * counts each list with these, from the rollups where whole spans allow it and from the deadlocks'
 * own rows for the rest, and summaryOf ranks the counts and looks up what only the shown rows
 * need. addTrends works on the lists summaryOf has put in the Summary, and addComparison on
 * aggregates of the period, so both come after. The object remembers the cut-short deadlocks and
 * the temporary table of selected keys from one query to the next, so later calls reuse what
 * earlier ones read.
 */
#include "store/history_summary.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <utility>

#include "base/text.h"
#include "report/analysis/deadlock_shape.h"
#include "report/analysis/summary_builder.h"
#include "report/analysis/wait_graph.h"
#include "report/vocabulary.h"
#include "store/stored_text.h"
#include "store/summary_rollup.h"

// The conditions on deadlock d (or rollup row r) that a selection makes,
// " AND ..." each, with their parameters.
struct HistoryWhere {
  // The ? marks are bound by position, so the values of a condition go into params in the order of
  // its marks, and before those of any condition added after it.
  std::string sql;
  StoreRow params;
  // Adds no parentheses of its own: AND binds tighter than OR, so a condition made of alternatives
  // must come already enclosed. The text must also start with a complete condition, which
  // inputsWhere sees to.
  void add(const std::string& condition) { sql += " AND " + condition; }
};

namespace {

// Keys hold the offset in the low 44 bits and the trace id above them, which leaves 19 bits for
// the id in a positive int64_t (up to 524287). The SQL texts spell the same factor out as
// 17592186044416, 2 to the 44th, so a change here must be made in each of them too.
constexpr int kOffsetBits = 44;
constexpr int64_t kOffsetMask = (int64_t{1} << kOffsetBits) - 1;
constexpr int64_t kMinute = 60;
constexpr int64_t kMsPerSecond = 1000;
// Deadlocks stored cut short that a query names one by one at most.
constexpr size_t kCutShortNamed = 200;
// A request's place in its deadlock's replay as one number.
constexpr int64_t kRequestsPerApplication = int64_t{1} << 20;

// The deadlock's key in the store's order, in SQL.
constexpr const char* kKeySql =
    "(d.trace_id * 17592186044416 + d.trace_offset)";
// The deadlock's time record was traced.
constexpr const char* kTimedSql = "d.has_time = 1";
// The start of the deadlock's minute (floored for times before 1970).
constexpr const char* kMinuteSql =
    "(d.epoch_seconds - ((d.epoch_seconds % 60) + 60) % 60)";
// A child row of deadlock d.
constexpr const char* kOfDeadlock =
    " ON c.trace_id = d.trace_id AND c.trace_offset = d.trace_offset";
// The wait lock type of a transaction that waits for nothing (type 0), as
// the store keeps a NUL.
constexpr const char* kNoWait = "\xE2\x90\x80";

// Rounds towards minus infinity, where C++ division rounds towards zero: -7 / 2 gives -3 with a
// remainder, the signs differ, so the result is -4. Times before 1970 need this to fall in the
// right second or span.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Negates twice to round up: 1500 by 1000 becomes floorDiv(-1500, 1000) = -2, hence 2.
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

std::string bytesOf(const std::string& text) { return bytesOfStoredText(text); }

// An empty text gives 0, the same as a stored NUL, and shapeOf reads 0 as a transaction that waits
// for nothing.
uint8_t byteOf(const std::string& text) {
  std::string bytes = bytesOf(text);
  return bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]);
}

// A lock mode as the store names it (store/deadlock_store.cpp modeText).
uint8_t modeOf(const std::string& text) {
  if (text == "?") return kUnknownMode;
  if (!text.empty() &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    // A text of digits alone is the mode's number itself: "17" gives mode 17.
    return static_cast<uint8_t>(std::atoi(text.c_str()));
  }
  // The vocabulary leads from mode to word only, so the way back tries every byte value. The
  // counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int mode = 0; mode < 256; ++mode) {
    auto m = static_cast<uint8_t>(mode);
    if (lockModeName(m) != nullptr && lockModeWord(m) == text) return m;
  }
  return kUnknownMode;
}

// Changes the letters a to z alone, so the bytes of multi-byte characters stay as they are and the
// locale plays no part.
std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Tells a table asked for by number from one asked for by name. The length is tested before atoi
// so that the number cannot overflow: "00012" is file 12, while "65536" and "123456" are taken as
// names.
bool isFileId(const std::string& text) {
  return !text.empty() && text.size() <= 5 &&
         text.find_first_not_of("0123456789") == std::string::npos &&
         std::atoi(text.c_str()) <= 65535;
}

// "?, ?, ?" for n parameters.
std::string marks(size_t n) {
  // For n = 0 the text is empty, and PostgreSQL refuses IN (). Callers leave the condition out
  // when their list is empty.
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

using Where = HistoryWhere;

// The traces of the selection, of the rows of alias.
Where inputsWhere(const HistorySelection& s, const std::string& alias = "d") {
  Where w;
  // Holds for every row, so that each later add can begin with AND and the text can follow WHERE
  // even when nothing is selected.
  w.sql = "1 = 1";
  // The host is kept as the machine gave it, the path as a stored text.
  auto traces = [&](const char* column, const std::vector<std::string>& list,
                    bool stored) {
    // An empty list restricts nothing.
    if (list.empty()) return;
    // The values of one list are alternatives, while the two lists are joined by AND: hosts {a, b}
    // with path x keeps the traces at path x that came from a or from b. The column name is put in
    // the text since it comes from the two calls below; the values are bound.
    w.add(alias + ".trace_id IN (SELECT trace_id FROM traces WHERE " + column +
          " IN (" + marks(list.size()) + "))");
    for (const std::string& value : list) {
      w.params.push_back(stored ? storedText(value) : value);
    }
  };
  traces("host", s.hosts, false);
  traces("path", s.traces, true);
  return w;
}

// The name part of a stored "CREATOR.NAME" column, in each dialect.
std::string namePart(const std::string& column, StoreDialect dialect) {
  // Takes what follows the first dot. Without a dot INSTR and STRPOS give 0, so the part starts at
  // position 1 and is the whole text.
  return dialect == StoreDialect::kSqlite
             ? "SUBSTR(" + column + ", INSTR(" + column + ", '.') + 1)"
             : "SUBSTR(" + column + ", STRPOS(" + column + ", '.') + 1)";
}

// What the deadlocks hold selects them.
bool selectsByContent(const HistorySelection& s) {
  // These conditions need the rows of a deadlock and cannot be answered from rollups. A condition
  // added here must also go into keptWhere, contentOf and the copy that selectKeys makes, or keys
  // selected for one selection would be used for another.
  return !s.tables.empty() || !s.apps.empty() || s.minParties > 0;
}

// The temporary table of the keys of the deadlocks a selection's content
// conditions keep (HistorySummary::selectKeys).
constexpr const char* kSelectedTable = "history_selected";

// The deadlocks the selection keeps (refused ones too when it selects by
// nothing they lack). keysSelected: the content conditions are those of
// the keys in kSelectedTable.
Where keptWhere(const HistorySelection& s, StoreDialect dialect,
                bool keysSelected = false) {
  Where w = inputsWhere(s);
  // A selection by host or path alone ends here and so keeps refused deadlocks, which aggregate
  // counts apart.
  if (!historySelects(s)) return w;
  w.add("d.refused = 0");
  if (s.hasFrom || s.hasTo) w.add(kTimedSql);
  if (s.hasFrom) {
    // Stored times are whole seconds, so a bound in milliseconds is rounded up: from 1500 ms keeps
    // seconds 2 and later.
    w.add("d.epoch_seconds >= ?");
    w.params.push_back(ceilDiv(s.fromMs, kMsPerSecond));
  }
  if (s.hasTo) {
    // The end is exclusive and rounded up as well: an end of 1500 ms gives "< 2", which keeps
    // second 1 (1000 ms), and an end of 2000 ms gives the same bound.
    w.add("d.epoch_seconds < ?");
    w.params.push_back(ceilDiv(s.toEndMs, kMsPerSecond));
  }
  // The temporary table stands for the content conditions alone. The trace and time conditions
  // added above still apply, so one set of keys serves any period and any traces.
  if (keysSelected && selectsByContent(s)) {
    w.add(
        "(d.trace_id, d.trace_offset) IN (SELECT trace_id, trace_offset"
        " FROM " +
        std::string(kSelectedTable) + ")");
    return w;
  }
  if (!s.tables.empty()) {
    std::string any;
    const std::string ofD =
        " c.trace_id = d.trace_id AND c.trace_offset = d.trace_offset AND ";
    // The wanted tables are alternatives, and a deadlock matches one by a lock on it or by a wait
    // for it.
    for (const std::string& wanted : s.tables) {
      if (!any.empty()) any += " OR ";
      if (isFileId(wanted)) {
        // Transactions that wait for nothing are left out by their lock type, whatever their
        // wait_file_id holds, so that they cannot match a number by accident.
        int64_t id = std::atoi(wanted.c_str());
        any += "EXISTS (SELECT 1 FROM locks c WHERE" + ofD +
               "c.file_id = ?) OR EXISTS (SELECT 1 FROM transactions c"
               " WHERE" +
               ofD + "c.wait_lock_type <> ? AND c.wait_file_id = ?)";
        // In the order of the marks: the lock's file, the type of no wait, the waited file.
        w.params.insert(w.params.end(), {id, std::string(kNoWait), id});
        continue;
      }
      // Compared without regard to case, whole or by the name part alone.
      bool whole = wanted.find('.') != std::string::npos;
      // Locks keep creator and name in two columns and waits keep them in one. A whole name
      // therefore needs the lock's columns joined, and a bare name needs the wait's column cut.
      std::string lockName = "(c.table_creator || '.' || c.table_name)";
      std::string waitName = "c.wait_table";
      if (!whole) {
        lockName = "c.table_name";
        waitName = namePart(waitName, dialect);
      }
      any += "EXISTS (SELECT 1 FROM locks c WHERE" + ofD +
             "c.table_name IS NOT NULL AND UPPER(" + lockName +
             ") = ?) OR EXISTS (SELECT 1 FROM transactions c WHERE" + ofD +
             "c.wait_lock_type <> ? AND c.wait_table <> '' AND UPPER(" +
             waitName + ") = ?)";
      // The columns go through UPPER in the query, so the wanted name is put in capitals here. The
      // three values follow the same order of marks as for a file id.
      std::string name = upperAscii(wanted);
      w.params.insert(w.params.end(), {name, std::string(kNoWait), name});
    }
    // The parentheses keep the alternatives together, since the conditions around them are joined
    // by AND.
    w.add("(" + any + ")");
  }
  if (!s.apps.empty()) {
    std::string any;
    for (int app : s.apps) {
      if (!any.empty()) any += " OR ";
      // Application numbers are stored as signed 16-bit values, while a user may give the unsigned
      // form. Asked for 40000, the second test finds the stored -25536, as -25536 + 65536 = 40000;
      // asked for -25536, the first test finds it.
      any += "c.pid = ? OR c.pid + 65536 = ?";
      w.params.insert(w.params.end(), {int64_t{app}, int64_t{app}});
    }
    // EXISTS rather than a join: a deadlock with two matching transactions still gives one row,
    // and the counts built on this condition stay right.
    w.add(
        "EXISTS (SELECT 1 FROM transactions c WHERE c.trace_id = d.trace_id"
        " AND c.trace_offset = d.trace_offset AND (" +
        any + "))");
  }
  if (s.minParties > 0) {
    w.add("d.transaction_count >= ?");
    w.params.push_back(int64_t{s.minParties});
  }
  return w;
}

// The deadlocks whose lists count: kept and not refused.
Where listedWhere(const HistorySelection& s, StoreDialect dialect,
                  bool keysSelected = false) {
  Where w = keptWhere(s, dialect, keysSelected);
  // Needed when nothing but hosts and paths selects, as keptWhere then leaves refused deadlocks
  // in. In the other cases it repeats a condition that is already there and changes nothing.
  w.add("d.refused = 0");
  return w;
}

// How a selection's lists are read: the rollups of its whole spans
// (store/summary_rollup.h), then the deadlocks' own rows for the rest.
struct ListPlan {
  // When false, spans is not filled in and pieces holds the whole selection as its one entry.
  bool rollups = false;  // the rollups serve it
  Where spans;           // which rollup rows (alias r), when they do
  // Each a selection of deadlocks read from their rows, apart from one
  // another and from the rollups' (together, what listedWhere selects).
  std::vector<Where> pieces;
};

// The rollup rows of selection's traces, of the timed spans in [from, to)
// (timedOnly, or the selection has a time) or of every span.
Where rollupWhere(const HistorySelection& s, bool timedOnly, int64_t from,
                  int64_t to) {
  // Rollup rows carry the trace id too, so the host and path conditions are the same under another
  // alias. The caller gives from and to already rounded to span boundaries.
  Where w = inputsWhere(s, "r");
  if (timedOnly || s.hasFrom || s.hasTo) {
    w.add("r.timed = 1");
    if (s.hasFrom) {
      // Both bounds being span boundaries, a span that starts at from or later and before to lies
      // wholly in the period.
      w.add("r.span_start >= ?");
      w.params.push_back(from);
    }
    if (s.hasTo) {
      w.add("r.span_start < ?");
      w.params.push_back(to);
    }
  }
  return w;
}

// timedOnly: only deadlocks with their time record count (the trends).
// cutShort: the keys of the deadlocks stored cut short, or null when
// there are too many to name.
ListPlan listPlan(const HistorySelection& s, StoreDialect dialect,
                  bool timedOnly,
                  const std::vector<std::pair<int64_t, int64_t>>* cutShort,
                  bool keysSelected) {
  // timedOnly narrows the rollup rows only. A caller that wants timed deadlocks from the pieces
  // adds kTimedSql itself, as addTrends does.
  ListPlan plan;
  Where listed = listedWhere(s, dialect, keysSelected);
  // What the deadlocks hold selects: only their rows tell.
  if (selectsByContent(s)) {
    plan.pieces.push_back(listed);
    return plan;
  }
  // The whole spans of the period: [from, to).
  const int64_t fromSeconds = ceilDiv(s.fromMs, kMsPerSecond);
  // Rounded as in keptWhere, so that the edges of the pieces below meet the bounds already in
  // listed.
  const int64_t toSeconds = ceilDiv(s.toEndMs, kMsPerSecond);
  // Up to the next span boundary: with spans of 3600 seconds, a start at 5000 gives 7200, the
  // first span that lies whole in the period.
  const int64_t from =
      s.hasFrom
          ? -floorDiv(-fromSeconds, kSummarySpanSeconds) * kSummarySpanSeconds
          : 0;
  // Down to the boundary before the end: with the same spans, an end at 9000 gives 7200.
  const int64_t to =
      s.hasTo ? floorDiv(toSeconds, kSummarySpanSeconds) * kSummarySpanSeconds
              : 0;
  // No whole span fits, as with 5000 to 9000 above, where both bounds come to 7200. The rows are
  // then read as one piece; going on would give two edge pieces for no rollup at all.
  if (s.hasFrom && s.hasTo && from >= to) {
    plan.pieces.push_back(listed);
    return plan;
  }
  plan.rollups = true;
  plan.spans = rollupWhere(s, timedOnly, from, to);
  // The deadlocks the rollups leave out: those still cut short, and those
  // of the period's first and last hour when it begins or ends within one.
  Where piece = listed;
  // With too many to name, the flag finds them. Either way the cut-short deadlocks form one piece
  // of their own.
  if (cutShort == nullptr) {
    piece.add("d.cut_short = 1");
    plan.pieces.push_back(piece);
  } else if (!cutShort->empty()) {
    // Named, so that each is read by its key.
    std::string any;
    // The keys are those of the whole store, not of this selection. The conditions copied from
    // listed still apply, so a key outside the selection finds nothing.
    for (const auto& [traceId, offset] : *cutShort) {
      any += std::string(any.empty() ? "" : " OR ") +
             "(d.trace_id = ? AND d.trace_offset = ?)";
      // After the values of listed, because the condition with these marks is added after those it
      // already holds.
      piece.params.insert(piece.params.end(), {traceId, offset});
    }
    piece.add("(" + any + ")");
    plan.pieces.push_back(piece);
  }
  // The start falls within a span. With 5000 and 7200 this piece holds seconds 5000 to 7199, the
  // lower bound being in listed already. Cut-short deadlocks are excluded because the piece above
  // has them, and counting them here would count them twice.
  if (s.hasFrom && fromSeconds < from) {
    piece = listed;
    piece.add("d.cut_short = 0 AND d.epoch_seconds < ?");
    piece.params.push_back(from);
    plan.pieces.push_back(piece);
  }
  // The same at the other end: with 7200 and an end of 9000, seconds 7200 to 8999.
  if (s.hasTo && to < toSeconds) {
    piece = listed;
    piece.add("d.cut_short = 0 AND d.epoch_seconds >= ?");
    piece.params.push_back(to);
    plan.pieces.push_back(piece);
  }
  return plan;
}

// Adds the figures of c to those of into, of other deadlocks.
void mergeCount(HistoryCount* into, const HistoryCount& c) {
  // An empty count has no deadlock behind its keys, which are not to be compared: a firstKey of 0
  // would win the minimum and point at no deadlock. The sums are right only when the two sides
  // share no deadlock, which the pieces of a ListPlan ensure.
  if (c.count == 0 && c.victimCount == 0) return;
  if (into->count == 0 && into->victimCount == 0) {
    *into = c;
    return;
  }
  into->count += c.count;
  into->victimCount += c.victimCount;
  into->firstKey = std::min(into->firstKey, c.firstKey);
  into->lastKey = std::max(into->lastKey, c.lastKey);
}

// Reads four columns from at on, in a fixed order: deadlocks, deadlocks among the victims', lowest
// key, highest key. Each query read through it has to select them so.
HistoryCount countOf(const StoreRow& row, size_t at) {
  HistoryCount c;
  c.count = storeInteger(row[at]);
  c.victimCount = storeInteger(row[at + 1]);
  c.firstKey = storeInteger(row[at + 2]);
  c.lastKey = storeInteger(row[at + 3]);
  return c;
}

// The first line of a statement text, blanks at its ends removed.
std::string firstLine(const std::string& text) {
  // Without a line break find_first_of gives npos and the whole text is taken. The result is empty
  // when the text begins with a blank line.
  return trimmedBlanks(text.substr(0, text.find_first_of("\r\n")));
}

// Rows of map in the summary's order: by figure (count, or victim count
// for byVictims, which leaves out rows without one), then by first
// appearance: the first deadlock, then the place within it, which place
// gives for rows that share their first deadlock.
template <typename Key>
bool rankedKeys(const std::map<Key, HistoryCount>& map, bool byVictims, int top,
                const std::function<bool(const Key&, int64_t*)>& place,
                std::vector<Key>* out) {
  // Points into map, which must stay unchanged until the keys are copied out at the end.
  struct Entry {
    const Key* key;
    const HistoryCount* count;
    int64_t place = 0;
  };
  std::vector<Entry> entries;
  for (const auto& [key, count] : map) {
    if (byVictims && count.victimCount == 0) continue;
    entries.push_back({&key, &count});
  }
  auto figure = [byVictims](const HistoryCount* c) {
    return byVictims ? c->victimCount : c->count;
  };
  auto before = [&](const Entry& a, const Entry& b) {
    if (figure(a.count) != figure(b.count)) {
      return figure(a.count) > figure(b.count);
    }
    if (a.count->firstKey != b.count->firstKey) {
      return a.count->firstKey < b.count->firstKey;
    }
    return a.place < b.place;
  };
  // Every place is still 0 here, so rows equal in figure and first deadlock keep the map's order
  // for now.
  std::stable_sort(entries.begin(), entries.end(), before);
  // The rows that may be shown: those with the top-th row's figure or more.
  size_t shown = std::min(entries.size(), static_cast<size_t>(top));
  // Ties with the last shown row may still move into view, so they are candidates too. Figures 9,
  // 7, 7, 7, 3 with top 2 give shown 2 and candidates 4. The test for zero guards entries[shown -
  // 1] when there is nothing to show.
  size_t candidates = shown;
  while (candidates > 0 && candidates < entries.size() &&
         figure(entries[candidates].count) ==
             figure(entries[shown - 1].count)) {
    ++candidates;
  }
  // Only rows that share their figure and first deadlock need their place.
  std::map<std::pair<int64_t, int64_t>, int> sharing;
  // A place may cost a query, so it is asked for only where figure and first deadlock leave the
  // order open.
  for (size_t i = 0; i < candidates; ++i) {
    ++sharing[{figure(entries[i].count), entries[i].count->firstKey}];
  }
  for (size_t i = 0; i < candidates; ++i) {
    if (sharing[{figure(entries[i].count), entries[i].count->firstKey}] > 1 &&
        !place(*entries[i].key, &entries[i].place)) {
      // place has set the error by then, so nothing more is to be reported here.
      return false;
    }
  }
  // Sorting the candidates is enough: the rows after them have a smaller figure and cannot come
  // into view.
  std::stable_sort(entries.begin(), entries.begin() + candidates, before);
  for (size_t i = 0; i < shown; ++i) out->push_back(*entries[i].key);
  return true;
}

// The share is that of the figure the list is ranked by. Of 120 deadlocks, a row with count 30 and
// victim count 12 has 0.25 by count and 0.1 by victims. A deadlock can count in several rows, so
// the shares of a list may add up to more than 1; without deadlocks the share is 0 rather than a
// division by zero.
SummaryCounts summaryCounts(const HistoryCount& c, bool byVictims,
                            int64_t deadlocks) {
  SummaryCounts counts;
  counts.count = c.count;
  counts.victimCount = c.victimCount;
  int64_t figure = byVictims ? c.victimCount : c.count;
  counts.share = deadlocks > 0 ? static_cast<double>(figure) /
                                     static_cast<double>(deadlocks)
                               : 0;
  return counts;
}

}  // namespace

// Hosts and paths are not among the conditions: they choose traces, not deadlocks, and leave
// refused deadlocks in what keptWhere keeps.
bool historySelects(const HistorySelection& s) {
  return s.hasFrom || s.hasTo || !s.tables.empty() || !s.apps.empty() ||
         s.minParties > 0;
}

// The same number as kKeySql yields: trace 3 at offset 4096 gives 3 * 17592186044416 + 4096 =
// 52776558137344. Keys sort by trace, then by offset, provided the offset is not negative and
// stays below 2 to the 44th.
int64_t historyKey(int64_t traceId, int64_t offset) {
  return (traceId << kOffsetBits) + offset;
}
int64_t historyTraceOf(int64_t key) { return key >> kOffsetBits; }
int64_t historyOffsetOf(int64_t key) { return key & kOffsetMask; }

// Empties rows first, so callers use one vector for query after query. On failure the store's
// reason is copied to *error, and callers just return false.
bool HistorySummary::query(const std::string& sql, const StoreRow& params,
                           std::vector<StoreRow>* rows, std::string* error) {
  rows->clear();
  if (store_.query(sql, params, rows)) return true;
  *error = store_.error();
  return false;
}

bool HistorySummary::aggregate(const HistorySelection& selection,
                               HistoryAggregates* out, std::string* error) {
  *out = HistoryAggregates();
  const StoreDialect dialect = store_.dialect();
  std::vector<StoreRow> rows;
  Where inputs = inputsWhere(selection);
  // Takes the conditions on traces alone, so found also counts what the period or the content
  // conditions drop.
  if (!query("SELECT COUNT(*) FROM deadlocks d WHERE " + inputs.sql,
             inputs.params, &rows, error)) {
    return false;
  }
  out->found = rows.empty() ? 0 : storeInteger(rows[0][0]);

  // Must come before the conditions are built: keysSelected tells from it whether they may name
  // the temporary table.
  if (!selectKeys(selection, error)) return false;
  const bool keys = keysSelected(selection);
  Where kept = keptWhere(selection, dialect, keys);
  const std::string timed = std::string("d.refused = 0 AND ") + kTimedSql;
  // One pass gives all the totals. SUM over no rows is NULL, hence the COALESCE; MIN and MAX are
  // NULL when no kept deadlock has a time. Refused deadlocks count in their own sum and nowhere
  // else.
  if (!query(
          "SELECT COALESCE(SUM(1 - d.refused), 0), COALESCE(SUM(d.refused), 0),"
          " COALESCE(SUM(CASE WHEN d.refused = 0 THEN d.transaction_count"
          " ELSE 0 END), 0),"
          " COALESCE(SUM(CASE WHEN d.refused = 0 AND NOT (" +
              std::string(kTimedSql) +
              ") THEN 1 ELSE 0 END), 0),"
              " MIN(CASE WHEN " +
              timed + " THEN d.epoch_seconds END), MAX(CASE WHEN " + timed +
              " THEN d.epoch_seconds END)"
              " FROM deadlocks d WHERE " +
              kept.sql,
          kept.params, &rows, error)) {
    return false;
  }
  if (!rows.empty()) {
    out->deadlocks = storeInteger(rows[0][0]);
    out->refused = storeInteger(rows[0][1]);
    out->transactions = storeInteger(rows[0][2]);
    out->untimed = storeInteger(rows[0][3]);
    out->firstSeconds = storeInteger(rows[0][4]);
    out->lastSeconds = storeInteger(rows[0][5]);
  }

  Where listed = listedWhere(selection, dialect, keys);
  const std::string key = kKeySql;
  // The tables' names as stored, the greatest of each file id's.
  std::map<uint16_t, std::string> names;
  // Fills cutShort_ and cutShortMany_, which the plan below depends on.
  if (!readCutShort(error)) return false;
  ListPlan plan = listPlan(selection, dialect, false,
                           cutShortMany_ ? nullptr : &cutShort_, keys);
  // The rollups and the pieces share no deadlock, so each adds its figures to the same maps and
  // the order in which they are read does not matter.
  if (plan.rollups && !listsFromRollups(plan.spans, out, &names, error)) {
    return false;
  }
  for (const Where& piece : plan.pieces) {
    if (!listsFromRows(piece, out, &names, error)) return false;
  }
  // Names are compared in their stored form and turned into bytes only now. An empty one is left
  // out, so that summaryOf can fall back on the caller's names.
  for (const auto& [fileId, name] : names) {
    std::string bytes = bytesOf(name);
    if (!bytes.empty()) out->tableNames[fileId] = bytes;
  }

  // Shapes: one a deadlock.
  if (!query("SELECT d.shape_key, COUNT(*), 0, MIN(" + key + "), MAX(" + key +
                 ") FROM deadlocks d WHERE " + listed.sql +
                 " GROUP BY d.shape_key",
             listed.params, &rows, error)) {
    return false;
  }
  // The constant 0 in the query fills the victims' column that countOf expects. Shapes have no
  // rollup here and are read from the deadlocks' rows, one shape for each.
  for (const StoreRow& row : rows) {
    out->shapes[storeText(row[0])] = countOf(row, 1);
  }

  // The chart, by the minute.
  if (!query(std::string("SELECT ") + kMinuteSql +
                 " AS minute, COUNT(*) FROM deadlocks d WHERE " + kTimedSql +
                 " AND " + listed.sql + " GROUP BY minute",
             listed.params, &rows, error)) {
    return false;
  }
  // Kept by the minute so that fillBuckets can form bars of any size from them without another
  // query in the usual case. The SQL expression takes 125 to 120 and -30 to -60.
  for (const StoreRow& row : rows) {
    out->minutes[storeInteger(row[0])] += storeInteger(row[1]);
  }
  return true;
}

namespace {

// Keeps the greater of a file id's stored names, as MAX does.
void keepName(std::map<uint16_t, std::string>* names, uint16_t fileId,
              const std::string& name) {
  // A file id not seen before starts with an empty name, which any other name beats. Taking the
  // greatest makes the outcome independent of whether rollups or rows came first.
  std::string& kept = (*names)[fileId];
  if (name > kept) kept = name;
}

// Expects creator, name and section as the first three columns. The key holds bytes, so a lookup
// that puts it back in a query has to pass the two texts through storedText again.
HistoryStatementKey statementOf(const StoreRow& row) {
  return {bytesOf(storeText(row[0])), bytesOf(storeText(row[1])),
          static_cast<int16_t>(storeInteger(row[2]))};
}

// What a selection's content conditions are, as one text.
std::string contentOf(const HistorySelection& s) {
  // Serves to compare selections: 3 parties, applications 12 and 40 and table T1 give "3 12 40", a
  // line break, then "T1". The same tables in another order give another text, which costs a new
  // selection of keys but no wrong result.
  std::string text = std::to_string(s.minParties);
  for (int app : s.apps) text += " " + std::to_string(app);
  for (const std::string& table : s.tables) text += "\n" + table;
  return text;
}

}  // namespace

// True only when the temporary table was filled for these very content conditions. Period, hosts
// and paths are not compared, as keptWhere applies them beside the keys.
bool HistorySummary::keysSelected(const HistorySelection& selection) const {
  return keysSelected_ && selectsByContent(selection) &&
         selectedContent_ == contentOf(selection);
}

bool HistorySummary::selectKeys(const HistorySelection& selection,
                                std::string* error) {
  // Nothing to do when no content condition exists or the table already holds the right keys, so
  // callers may call this before each use.
  if (!selectsByContent(selection) || keysSelected(selection)) return true;
  // PostgreSQL scans no temporary table in parallel: there the keys pay
  // only for the tables, whose conditions it cannot join as it does an
  // application's or read as it does a party count.
  if (store_.dialect() != StoreDialect::kSqlite && selection.tables.empty()) {
    // Success without keys: keysSelected stays false for this selection, and keptWhere writes the
    // conditions out in full.
    return true;
  }
  // The content conditions alone: the same keys serve every period, the
  // baseline and what came before, whatever the traces.
  HistorySelection content;
  content.tables = selection.tables;
  content.apps = selection.apps;
  content.minParties = selection.minParties;
  // Asked for without keysSelected, since the conditions themselves must fill the table.
  const Where kept = keptWhere(content, store_.dialect());
  const std::string table = kSelectedTable;
  const char* integer =
      store_.dialect() == StoreDialect::kSqlite ? "INTEGER" : "BIGINT";
  // Cleared before the table is touched: should a statement below fail, the table must not pass
  // for the keys of the earlier selection.
  keysSelected_ = false;
  if (!store_.execute("CREATE TEMP TABLE IF NOT EXISTS " + table +
                          " (trace_id " + integer + " NOT NULL, trace_offset " +
                          integer +
                          " NOT NULL, PRIMARY KEY (trace_id, trace_offset))",
                      {}) ||
      !store_.execute("DELETE FROM " + table, {})) {
    // A store that allows no temporary table: each query selects them.
    return true;
  }
  // The table exists by now, so a failure from here on is reported instead of worked around.
  // ANALYZE gives the planner the new table's size, which it would otherwise have to assume when
  // it joins the keys.
  if (!store_.execute("INSERT INTO " + table +
                          " SELECT d.trace_id, d.trace_offset FROM deadlocks d"
                          " WHERE " +
                          kept.sql,
                      kept.params) ||
      !store_.execute("ANALYZE " + table, {})) {
    *error = store_.error();
    return false;
  }
  // Recorded last, once the table is filled, as keysSelected relies on both members together.
  selectedContent_ = contentOf(selection);
  keysSelected_ = true;
  return true;
}

// Reads the store once for the life of the object; deadlocks stored or completed after that are
// not noticed. One row more than kCutShortNamed is asked for, because 201 rows mean "too many"
// while 200 can still be named.
bool HistorySummary::readCutShort(std::string* error) {
  if (cutShortRead_) return true;
  std::vector<StoreRow> rows;
  if (!query("SELECT trace_id, trace_offset FROM deadlocks WHERE"
             " cut_short = 1 LIMIT " +
                 std::to_string(kCutShortNamed + 1),
             {}, &rows, error)) {
    return false;
  }
  cutShort_.clear();
  for (const StoreRow& row : rows) {
    cutShort_.emplace_back(storeInteger(row[0]), storeInteger(row[1]));
  }
  cutShortMany_ = rows.size() > kCutShortNamed;
  cutShortRead_ = true;
  return true;
}

bool HistorySummary::listsFromRows(const Where& listed, HistoryAggregates* out,
                                   std::map<uint16_t, std::string>* names,
                                   std::string* error) {
  std::vector<StoreRow> rows;
  // Joins a child table under the alias c. Its own condition stands before that of listed, so a
  // mark in it is bound first.
  auto rowsOf = [&](const std::string& table, const std::string& condition) {
    return " FROM deadlocks d JOIN " + table + " c" + kOfDeadlock + " WHERE " +
           condition + " AND " + listed.sql;
  };
  const std::string childKey = "(c.trace_id * 17592186044416 + c.trace_offset)";

  // Each deadlock counts once a row of a list (its key is distinct), and
  // once among the victims' where a row of its victim has it.
  const std::string figures =
      "COUNT(DISTINCT " + childKey +
      "), COUNT(DISTINCT CASE WHEN c.victim <> 0 THEN " + childKey +
      " END), MIN(" + childKey + "), MAX(" + childKey + ")";

  // Tables: each deadlock counts once for each file id it waits for.
  StoreRow params = {std::string(kNoWait)};
  // The value of no wait comes first, for the mark in the joined table's condition.
  params.insert(params.end(), listed.params.begin(), listed.params.end());
  // Several transactions of one deadlock may wait for the same file, hence the DISTINCT: three
  // such waits, one of them the victim's, give count 1 and victim count 1.
  if (!query("SELECT c.wait_file_id, " + figures + ", MAX(c.wait_table)" +
                 rowsOf("transactions", "c.wait_lock_type <> ?") +
                 " GROUP BY c.wait_file_id",
             params, &rows, error)) {
    return false;
  }
  // Column 0 is the key, 1 to 4 are the figures and 5 is the list's extra value, here the name.
  for (const StoreRow& row : rows) {
    auto fileId = static_cast<uint16_t>(storeInteger(row[0]));
    mergeCount(&out->tables[fileId], countOf(row, 1));
    keepName(names, fileId, storeText(row[5]));
  }

  // Applications, and the victims (transactions on the victim's thread).
  if (!query("SELECT c.pid, " + figures + ", SUM(c.victim)" +
                 rowsOf("transactions", "1 = 1") + " GROUP BY c.pid",
             listed.params, &rows, error)) {
    return false;
  }
  // The extra value is a sum over transactions, not over deadlocks, so victims can exceed the
  // victim counts when a deadlock has more than one transaction on the victim's thread.
  for (const StoreRow& row : rows) {
    mergeCount(&out->applications[static_cast<int16_t>(storeInteger(row[0]))],
               countOf(row, 1));
    out->victims += storeInteger(row[5]);
  }

  // Statements: the plans of the listed requests of each deadlock's replay,
  // and whether its victim's application ran them; each deadlock counts
  // once a statement (its key is distinct), in one grouping of the rows.
  if (!query("SELECT c.plan_creator, c.plan_name, c.section, COUNT(DISTINCT " +
                 childKey + "), COUNT(DISTINCT CASE WHEN t.victim <> 0 THEN " +
                 childKey + " END), MIN(" + childKey + "), MAX(" + childKey +
                 ") FROM deadlocks d JOIN requests c" + kOfDeadlock +
                 " LEFT JOIN transactions t ON t.trace_id = c.trace_id AND"
                 " t.trace_offset = c.trace_offset AND t.txn = c.txn"
                 " WHERE c.listed = 1 AND c.plan_name <> '' AND " +
                 listed.sql +
                 " GROUP BY c.plan_creator, c.plan_name, c.section",
             listed.params, &rows, error)) {
    return false;
  }
  // The LEFT JOIN keeps requests for which no transaction is found: they count for the statement,
  // but not among the victims'. The figures start at column 3, after the three key columns.
  for (const StoreRow& row : rows) {
    mergeCount(&out->statements[statementOf(row)], countOf(row, 3));
  }
  return true;
}

bool HistorySummary::listsFromRollups(const Where& spans,
                                      HistoryAggregates* out,
                                      std::map<uint16_t, std::string>* names,
                                      std::string* error) {
  std::vector<StoreRow> rows;
  // Plain sums do here what takes COUNT(DISTINCT ...) in listsFromRows. That relies on a rollup
  // row counting a deadlock once and on a deadlock lying in a single span. The keys are built as
  // there, so the two sources can be merged.
  const std::string figures =
      "SUM(r.deadlocks), SUM(r.victims),"
      " MIN(r.trace_id * 17592186044416 + r.first_offset),"
      " MAX(r.trace_id * 17592186044416 + r.last_offset)";
  if (!query("SELECT r.file_id, " + figures +
                 ", MAX(r.table_name) FROM summary_tables r WHERE " +
                 spans.sql + " GROUP BY r.file_id",
             spans.params, &rows, error)) {
    return false;
  }
  // The columns are laid out as in listsFromRows, and so are read the same way.
  for (const StoreRow& row : rows) {
    auto fileId = static_cast<uint16_t>(storeInteger(row[0]));
    mergeCount(&out->tables[fileId], countOf(row, 1));
    keepName(names, fileId, storeText(row[5]));
  }
  if (!query("SELECT r.pid, " + figures +
                 ", SUM(r.victim_transactions) FROM summary_applications r"
                 " WHERE " +
                 spans.sql + " GROUP BY r.pid",
             spans.params, &rows, error)) {
    return false;
  }
  for (const StoreRow& row : rows) {
    mergeCount(&out->applications[static_cast<int16_t>(storeInteger(row[0]))],
               countOf(row, 1));
    out->victims += storeInteger(row[5]);
  }
  if (!query("SELECT r.plan_creator, r.plan_name, r.section, " + figures +
                 " FROM summary_statements r WHERE " + spans.sql +
                 " GROUP BY r.plan_creator, r.plan_name, r.section",
             spans.params, &rows, error)) {
    return false;
  }
  for (const StoreRow& row : rows) {
    mergeCount(&out->statements[statementOf(row)], countOf(row, 3));
  }
  return true;
}

// Gives the order of rows that first appear in the same deadlock. An application's place is its
// lowest transaction number; a statement's is its earliest request, with application and request
// joined in one number: application 2, request 5 gives 2 * 1048576 + 5 = 2097157. The values in
// row must be in stored form and in the order of the marks; any list but "application" is looked
// up among the requests.
bool HistorySummary::placeInDeadlock(const std::string& list, int64_t key,
                                     const StoreRow& row, int64_t* place,
                                     std::string* error) {
  StoreRow params = {historyTraceOf(key), historyOffsetOf(key)};
  params.insert(params.end(), row.begin(), row.end());
  std::string sql =
      list == "application"
          ? "SELECT MIN(txn) FROM transactions WHERE trace_id = ? AND"
            " trace_offset = ? AND pid = ?"
          : "SELECT MIN(application * " +
                std::to_string(kRequestsPerApplication) +
                " + request) FROM requests WHERE trace_id = ? AND"
                " trace_offset = ? AND plan_creator = ? AND plan_name = ? AND"
                " section = ?";
  std::vector<StoreRow> rows;
  if (!query(sql, params, &rows, error)) return false;
  *place = rows.empty() ? 0 : storeInteger(rows[0][0]);
  return true;
}

bool HistorySummary::firstLineOf(const HistorySelection& selection,
                                 const HistoryStatementKey& statement,
                                 std::string* line, std::string* error) {
  // The first answered text of it in the store's order that has a line.
  Where listed =
      listedWhere(selection, store_.dialect(), keysSelected(selection));
  StoreRow params = {std::get<0>(statement), std::get<1>(statement),
                     int64_t{std::get<2>(statement)}};
  // The key holds bytes and the columns stored text, so both names are converted back; the section
  // is a number and is passed over.
  for (StoreValue& p : params) {
    if (auto* text = std::get_if<std::string>(&p)) *text = storedText(*text);
  }
  // The answered requests of it in the store's order (the index of the
  // answered ones holds it), then in replay order within the deadlock.
  const bool everything = selection.hosts.empty() && selection.traces.empty() &&
                          !historySelects(selection);
  // When everything is selected, the query leaves out the join and the conditions of listed, so
  // their values must be left out too. The two tests of everything belong together.
  if (!everything) {
    params.insert(params.end(), listed.params.begin(), listed.params.end());
  }
  std::vector<StoreRow> rows;
  // Reads a first portion of at most 64 rows, by trace and offset. A statement whose texts in it
  // have no usable first line is shown without one, which is no error.
  if (!query(std::string("SELECT c.trace_id, c.trace_offset, c.application,"
                         " c.request, c.statement_text FROM ") +
                 (everything ? "requests c"
                             : std::string("deadlocks d JOIN requests c") +
                                   kOfDeadlock) +
                 " WHERE c.plan_creator = ? AND c.plan_name = ? AND"
                 " c.section = ? AND c.text_lookup = 'answered'" +
                 (everything ? "" : " AND " + listed.sql) +
                 " ORDER BY c.trace_id, c.trace_offset LIMIT 64",
             params, &rows, error)) {
    return false;
  }
  // The query orders by trace and offset only. Application and request settle the order within a
  // deadlock here, comparing the first four columns in turn.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const StoreRow& a, const StoreRow& b) {
                     for (size_t i = 0; i < 4; ++i) {
                       if (storeInteger(a[i]) != storeInteger(b[i])) {
                         return storeInteger(a[i]) < storeInteger(b[i]);
                       }
                     }
                     return false;
                   });
  line->clear();
  for (const StoreRow& row : rows) {
    *line = firstLine(bytesOf(storeText(row[4])));
    // Goes on to the next text when this one yields an empty line.
    if (!line->empty()) break;
  }
  return true;
}

// Builds the cycles of one deadlock from its transactions, its edges and the steps that string
// edges into cycles, then lets shapeOfSteps bring them into the form of a shape. The modes and
// lock types, stored as text, are turned back into numbers on the way.
bool HistorySummary::shapeOf(int64_t key,
                             std::vector<std::vector<ShapeStep>>* cycles,
                             std::string* error) {
  StoreRow at = {historyTraceOf(key), historyOffsetOf(key)};
  std::vector<StoreRow> txns, edges, steps;
  if (!query("SELECT txn, wait_file_id, wait_lock_type, wait_table,"
             " plan_creator, plan_name, section FROM transactions"
             " WHERE trace_id = ? AND trace_offset = ? ORDER BY txn",
             at, &txns, error) ||
      !query("SELECT edge, waiter, file_id, lock_type, table_name, asked_mode,"
             " held_mode FROM edges WHERE trace_id = ? AND trace_offset = ?"
             " ORDER BY edge",
             at, &edges, error) ||
      !query("SELECT cycle_index, edge FROM cycles WHERE trace_id = ? AND"
             " trace_offset = ? ORDER BY cycle_index, step",
             at, &steps, error)) {
    return false;
  }
  // The statement of each transaction by its number, for both the edges and the waits below.
  std::map<int64_t, ShapeStatement> running;
  for (const StoreRow& t : txns) {
    running[storeInteger(t[0])] = {bytesOf(storeText(t[4])),
                                   bytesOf(storeText(t[5])),
                                   static_cast<int16_t>(storeInteger(t[6]))};
  }
  std::map<int64_t, ShapeStep> byEdge;
  for (const StoreRow& e : edges) {
    ShapeStep step;
    step.fileId = static_cast<uint16_t>(storeInteger(e[2]));
    step.lockType = byteOf(storeText(e[3]));
    step.table = bytesOf(storeText(e[4]));
    step.askedMode = modeOf(storeText(e[5]));
    step.heldMode = modeOf(storeText(e[6]));
    // The statement of a step is that of the transaction that waits. A waiter missing from the
    // transactions gets an empty statement.
    step.statement = running[storeInteger(e[1])];
    byEdge[storeInteger(e[0])] = step;
  }
  DeadlockShape shape;
  // No cycle has been opened yet. The rows come ordered by cycle and step, so a change of index
  // opens the next cycle.
  int64_t cycle = -1;
  for (const StoreRow& s : steps) {
    if (storeInteger(s[0]) != cycle) {
      cycle = storeInteger(s[0]);
      shape.emplace_back();
    }
    // A step without an edge number is looked up as -1. A step whose edge is not found is passed
    // over, and its cycle keeps the others.
    auto edge = byEdge.find(storeInteger(s[1], -1));
    if (edge != byEdge.end()) shape.back().push_back(edge->second);
  }
  // The transactions' own waits, given to shapeOfSteps beside the cycles.
  std::vector<ShapeStep> waits;
  for (const StoreRow& t : txns) {
    uint8_t type = byteOf(storeText(t[2]));
    if (type == 0) continue;
    ShapeStep step;
    step.fileId = static_cast<uint16_t>(storeInteger(t[1]));
    step.table = bytesOf(storeText(t[3]));
    step.lockType = type;
    // The transaction rows read here give no modes, unlike the edges.
    step.askedMode = step.heldMode = kUnknownMode;
    step.statement = running[storeInteger(t[0])];
    waits.push_back(step);
  }
  *cycles = shapeOfSteps(std::move(shape), std::move(waits));
  return true;
}

bool HistorySummary::fillBuckets(const HistorySelection& selection,
                                 const HistoryAggregates& aggregates,
                                 const std::string& bucket, Summary* summary,
                                 std::string* error) {
  // Without a timed deadlock there is no chart, and the bucket fields stay as they are.
  if (aggregates.minutes.empty()) return true;
  // Choosing a size needs the summary's first and last times, so summaryOf sets them before it
  // calls this.
  summary->bucket =
      bucket.empty() ? chooseBucket(summary->firstSeconds, summary->lastSeconds)
                     : bucket;
  // Any name other than "10m" and "1h" is taken as a day.
  summary->bucketSeconds = summary->bucket == "10m"  ? 600
                           : summary->bucket == "1h" ? 3600
                                                     : 86400;
  // Sorted by start, so the bars come out in time order. A bar without deadlocks gets no entry.
  std::map<int64_t, int64_t> counts;
  Where listed =
      listedWhere(selection, store_.dialect(), keysSelected(selection));
  for (const auto& [minute, count] : aggregates.minutes) {
    int64_t start = bucketStart(minute, summary->bucket);
    // When the first and the last second of a minute lie in the same bar, the minute's count goes
    // there whole.
    if (start == bucketStart(minute + kMinute - 1, summary->bucket)) {
      counts[start] += count;
      continue;
    }
    // A bar starts within this minute (a zone whose offset is not whole
    // minutes): its deadlocks by the second.
    StoreRow params = {minute, minute + kMinute};
    params.insert(params.end(), listed.params.begin(), listed.params.end());
    std::vector<StoreRow> rows;
    if (!query(std::string("SELECT d.epoch_seconds, COUNT(*) FROM deadlocks d"
                           " WHERE d.epoch_seconds >= ? AND d.epoch_seconds < ?"
                           " AND ") +
                   kTimedSql + " AND " + listed.sql +
                   " GROUP BY d.epoch_seconds",
               params, &rows, error)) {
      return false;
    }
    for (const StoreRow& row : rows) {
      counts[bucketStart(storeInteger(row[0]), summary->bucket)] +=
          storeInteger(row[1]);
    }
  }
  for (const auto& [start, count] : counts) {
    summary->buckets.push_back({start, count});
  }
  return true;
}

// Passes no names, so a table whose name the store lacks is shown by its file id alone.
bool HistorySummary::summary(const HistorySelection& selection, int top,
                             const std::string& bucket, Summary* out,
                             std::string* error) {
  HistoryAggregates aggregates;
  return aggregate(selection, &aggregates, error) &&
         summaryOf(selection, aggregates, top, bucket, nullptr, out, error);
}

bool HistorySummary::summaryOf(const HistorySelection& selection,
                               const HistoryAggregates& a, int top,
                               const std::string& bucket,
                               const TableNames* names, Summary* out,
                               std::string* error) {
  // Filled apart and moved to *out at the very end, so a failure on the way leaves the caller's
  // summary untouched.
  Summary s;
  s.deadlocksFound = a.found;
  s.deadlocks = a.deadlocks;
  s.refused = a.refused;
  s.transactions = a.transactions;
  s.victims = a.victims;
  s.filtered = selection.filtered;
  s.untimed = a.untimed;
  s.firstSeconds = a.firstSeconds;
  s.lastSeconds = a.lastSeconds;
  s.top = top;

  std::vector<uint16_t> tables;
  std::function<bool(const uint16_t&, int64_t*)> tablePlace =
      [](const uint16_t& fileId, int64_t* place) {
        *place = fileId;  // a deadlock's tables come in file id order
        return true;
      };
  if (!rankedKeys(a.tables, false, top, tablePlace, &tables)) return false;
  for (uint16_t fileId : tables) {
    SummaryTable row;
    row.fileId = fileId;
    // The name the store keeps comes first, then the caller's names; failing both, the name stays
    // empty.
    auto name = a.tableNames.find(fileId);
    std::string creator, table;
    if (name != a.tableNames.end()) {
      row.name = name->second;
    } else if (names != nullptr && names->find(fileId, &creator, &table)) {
      row.name = creator + "." + table;
    }
    row.counts = summaryCounts(a.tables.at(fileId), false, a.deadlocks);
    s.tables.push_back(row);
  }

  std::vector<HistoryStatementKey> statements;
  // Rows are compared within their first deadlock, the one place where they can tie, and the names
  // go back to stored text for the query.
  std::function<bool(const HistoryStatementKey&, int64_t*)> statementPlace =
      [&](const HistoryStatementKey& st, int64_t* place) {
        StoreRow row = {storedText(std::get<0>(st)),
                        storedText(std::get<1>(st)), int64_t{std::get<2>(st)}};
        return placeInDeadlock("statement", a.statements.at(st).firstKey, row,
                               place, error);
      };
  if (!rankedKeys(a.statements, false, top, statementPlace, &statements)) {
    return false;
  }
  for (const HistoryStatementKey& st : statements) {
    SummaryStatement row;
    row.planCreator = std::get<0>(st);
    row.planName = std::get<1>(st);
    row.section = std::get<2>(st);
    row.counts = summaryCounts(a.statements.at(st), false, a.deadlocks);
    // One query for each shown statement, which is why it follows the ranking and does not run for
    // every statement counted.
    if (!firstLineOf(selection, st, &row.firstLine, error)) return false;
    s.statements.push_back(row);
  }

  std::function<bool(const int16_t&, int64_t*)> applicationPlace =
      [&](const int16_t& pid, int64_t* place) {
        return placeInDeadlock("application", a.applications.at(pid).firstKey,
                               {int64_t{pid}}, place, error);
      };
  // The same counts are ranked twice, by deadlocks and then by deadlocks among the victims'. The
  // second list leaves out applications without a victim.
  for (bool byVictims : {false, true}) {
    std::vector<int16_t> pids;
    if (!rankedKeys(a.applications, byVictims, top, applicationPlace, &pids)) {
      return false;
    }
    for (int16_t pid : pids) {
      SummaryApplication row;
      row.pid = pid;
      row.counts =
          summaryCounts(a.applications.at(pid), byVictims, a.deadlocks);
      (byVictims ? s.victimApplications : s.applications).push_back(row);
    }
  }

  std::vector<std::string> shapes;
  std::function<bool(const std::string&, int64_t*)> noPlace =
      [](const std::string&, int64_t* place) {
        *place = 0;  // one shape a deadlock
        return true;
      };
  if (!rankedKeys(a.shapes, false, top, noPlace, &shapes)) return false;
  for (const std::string& id : shapes) {
    const HistoryCount& c = a.shapes.at(id);
    SummaryShape row;
    // Read from the rows of the first deadlock that has the shape, which speaks for the others
    // with the same key.
    if (!shapeOf(c.firstKey, &row.cycles, error)) return false;
    row.count = c.count;
    // Only the offsets are passed on. The keys they come from sort by trace first, so the two may
    // lie in different traces and the last offset can be the smaller one.
    row.firstOffset = historyOffsetOf(c.firstKey);
    row.lastOffset = historyOffsetOf(c.lastKey);
    row.key = id;
    s.shapes.push_back(row);
  }

  // Counted over the whole maps, not over the rows that top lets through.
  s.distinctTables = static_cast<int64_t>(a.tables.size());
  s.distinctStatements = static_cast<int64_t>(a.statements.size());
  s.distinctApplications = static_cast<int64_t>(a.applications.size());
  s.distinctVictimApplications = static_cast<int64_t>(
      std::count_if(a.applications.begin(), a.applications.end(),
                    [](const auto& e) { return e.second.victimCount > 0; }));
  s.distinctShapes = static_cast<int64_t>(a.shapes.size());
  if (!fillBuckets(selection, a, bucket, &s, error)) return false;
  *out = std::move(s);
  return true;
}

namespace {

// The start of the trend bucket ("day", "hour", "week": a local day from
// midnight, an hour, a week from Monday's midnight) that holds seconds.
int64_t trendStart(int64_t seconds, const std::string& bucket) {
  if (bucket == "hour") return bucketStart(seconds, "1h");
  int64_t day = bucketStart(seconds, "1d");
  if (bucket == "day") return day;
  std::tm local{};
  auto when = static_cast<std::time_t>(day);
  if (localtime_r(&when, &local) == nullptr) return day;
  // tm_wday counts from Sunday as 0: Sunday gives 6 days back, Monday 0 and Saturday 5.
  int back = (local.tm_wday + 6) % 7;  // days since Monday
  // Steps back a day at a time, to the start of the day that holds the second before. Taking off
  // 86400 seconds each time would miss midnight where a clock change makes a day shorter or
  // longer.
  for (int i = 0; i < back; ++i) day = bucketStart(day - 1, "1d");
  return day;
}

int64_t nextTrendStart(int64_t start, const std::string& bucket) {
  if (bucket == "hour") return nextBucketStart(start, "1h");
  int64_t next = nextBucketStart(start, "1d");
  if (bucket == "week") {
    // Six more days after the one above, stepped one by one for the same reason as in trendStart.
    for (int i = 1; i < 7; ++i) next = nextBucketStart(next, "1d");
  }
  return next;
}

}  // namespace

// Adds counts by bucket and a "new" mark for the rows summaryOf has chosen to show. The lists of
// summary must already be filled, from these aggregates, and must not change afterwards: a trend
// belongs to its row by index alone.
bool HistorySummary::addTrends(const HistorySelection& selection,
                               const HistoryAggregates& aggregates,
                               const std::string& bucket, Summary* summary,
                               std::string* error) {
  summary->trendBucket = bucket;
  summary->trendStarts.clear();
  // Sized now and not again, because the lists below keep pointers to these elements.
  summary->tableTrends.assign(summary->tables.size(), {});
  summary->statementTrends.assign(summary->statements.size(), {});
  summary->applicationTrends.assign(summary->applications.size(), {});
  summary->shapeTrends.assign(summary->shapes.size(), {});
  // No deadlock has a time, so there is nothing to lay out; the trends stay empty and this is no
  // failure.
  if (aggregates.deadlocks <= aggregates.untimed) return true;
  // The period: as --from and --to give it, else the deadlocks' span.
  int64_t first = selection.hasFrom ? ceilDiv(selection.fromMs, kMsPerSecond)
                                    : aggregates.firstSeconds;
  // The end is exclusive, so the last second is one less: an end of 2000 ms gives 2 - 1 = 1.
  int64_t last = selection.hasTo ? ceilDiv(selection.toEndMs, kMsPerSecond) - 1
                                 : aggregates.lastSeconds;
  // Buckets without deadlocks are listed too, so that a gap shows as 0. The first one may begin
  // before the period does.
  for (int64_t at = trendStart(first, bucket); at <= last;
       at = nextTrendStart(at, bucket)) {
    summary->trendStarts.push_back(at);
  }
  const std::vector<int64_t>& starts = summary->trendStarts;
  // Finds the last start that is not after seconds: with starts 0, 3600 and 7200, second 5000
  // gives index 1. A time before the first start also gives 0, so callers test for that
  // themselves.
  auto indexOf = [&](int64_t seconds) {
    auto at = std::upper_bound(starts.begin(), starts.end(), seconds);
    return at == starts.begin() ? size_t{0}
                                : static_cast<size_t>(at - starts.begin() - 1);
  };

  const StoreDialect dialect = store_.dialect();
  // Asked again because another selection may have refilled the temporary table since the
  // aggregates were read.
  if (!selectKeys(selection, error)) return false;
  const bool keys = keysSelected(selection);
  Where listed = listedWhere(selection, dialect, keys);
  // The same selection at any time, for what came before the period.
  HistorySelection always = selection;
  // Only the period is lifted; traces and content conditions stay, so "before" means before within
  // the same selection.
  always.hasFrom = always.hasTo = false;
  Where ever = listedWhere(always, dialect, keys);
  std::vector<StoreRow> rows;
  // Without earlier deadlocks every row would look new, so in that case none is marked.
  bool anyBefore = false;
  if (selection.hasFrom) {
    StoreRow params = ever.params;
    // Goes last, as its mark stands after those of ever.
    params.push_back(first);
    if (!query(std::string("SELECT COUNT(*) FROM deadlocks d WHERE ") +
                   ever.sql + " AND " + kTimedSql + " AND d.epoch_seconds < ?",
               params, &rows, error)) {
      return false;
    }
    anyBefore = !rows.empty() && storeInteger(rows[0][0]) > 0;
  }

  // One list's trends: rows of (key columns..., minute, count) over the
  // period and (key columns..., first seconds) ever, for the rows whose
  // keys the condition names; where the list has rollups, those of its
  // whole hours (key columns..., hour, count) and the deadlocks' own rows
  // for the rest.
  struct List {
    std::string from;  // FROM ... JOIN ... with alias c where needed
    std::vector<std::string> columns;
    // Its marks come before those of the selection in each query on rows.
    std::string condition;  // of the shown rows, with params
    StoreRow params;
    // Runs parallel to keys: trends[i] is filled from the rows whose key is keys[i].
    std::vector<SummaryTrend*> trends;
    std::vector<StoreRow> keys;  // each shown row's key, as stored
    std::string rollup;          // its rollup table, if it has one
    std::vector<std::string> rollupColumns;
    std::string rollupCondition;  // params: each key's in turn
  };
  if (!readCutShort(error)) return false;
  const auto* cutShort = cutShortMany_ ? nullptr : &cutShort_;
  // The period and all time are planned apart, since they differ in their whole spans and in the
  // pieces left over.
  const ListPlan period = listPlan(selection, dialect, true, cutShort, keys);
  const ListPlan everPlan = listPlan(always, dialect, true, cutShort, keys);
  // Fills the trends of one list: the counts of each bucket first, then, if anything came before
  // the period, the first time each row was seen.
  auto run = [&](List& list) -> bool {
    // Also keeps an empty IN () out of the queries.
    if (list.trends.empty()) return true;
    const size_t n = list.columns.size();
    // The key columns, and their names in the inner query.
    std::string cols, named, outer, rollupCols;
    for (size_t k = 0; k < n; ++k) {
      cols += list.columns[k] + ", ";
      // The outer query cannot see the alias c, so the key columns get the names k0, k1 and so on.
      named += list.columns[k] + " AS k" + std::to_string(k) + ", ";
      outer += "k" + std::to_string(k) + ", ";
      if (!list.rollup.empty()) rollupCols += list.rollupColumns[k] + ", ";
    }
    StoreRow rollupParams;
    for (const StoreRow& key : list.keys) {
      rollupParams.insert(rollupParams.end(), key.begin(), key.end());
    }
    // Compares keys in their stored form and as text, which serves numbers and names alike. A row
    // of no shown key gives null and is passed over.
    auto find = [&](const StoreRow& row) -> SummaryTrend* {
      for (size_t i = 0; i < list.keys.size(); ++i) {
        bool same = true;
        for (size_t k = 0; k < n; ++k) {
          same = same && storeText(row[k]) == storeText(list.keys[i][k]);
        }
        if (same) return list.trends[i];
      }
      return nullptr;
    };
    for (SummaryTrend* trend : list.trends) {
      trend->counts.assign(starts.size(), 0);
    }
    std::vector<StoreRow> found;
    // The counts by the minute of the deadlocks piece selects.
    auto byMinute = [&](const Where& piece) -> bool {
      StoreRow params = list.params;
      params.insert(params.end(), piece.params.begin(), piece.params.end());
      // The inner DISTINCT leaves one row for each deadlock and key, so a deadlock with several
      // matching child rows counts once. The count by minute is taken over that.
      if (!query("SELECT " + outer + "minute, COUNT(*) FROM (SELECT DISTINCT " +
                     named + "d.trace_id, d.trace_offset, " + kMinuteSql +
                     " AS minute FROM " + list.from + " WHERE " +
                     list.condition + " AND " + kTimedSql + " AND " +
                     piece.sql + ") t GROUP BY " + outer + "minute",
                 params, &found, error)) {
        return false;
      }
      for (const StoreRow& row : found) {
        SummaryTrend* trend = find(row);
        if (trend == nullptr) continue;
        int64_t minute = storeInteger(row[n]);
        // Dropped here, since indexOf would put it in the first bucket.
        if (minute < starts.front()) continue;
        trend->counts[indexOf(minute)] += storeInteger(row[n + 1]);
      }
      return true;
    };
    // Without rollups the whole selection is read as a single piece, in the same loop.
    const bool rolled = !list.rollup.empty() && period.rollups;
    for (const Where& piece :
         rolled ? period.pieces : std::vector<Where>{listed}) {
      if (!byMinute(piece)) return false;
    }
    if (rolled) {
      StoreRow params = rollupParams;
      params.insert(params.end(), period.spans.params.begin(),
                    period.spans.params.end());
      if (!query(
              "SELECT " + rollupCols + "r.span_start, SUM(r.deadlocks) FROM " +
                  list.rollup + " r WHERE " + list.rollupCondition + " AND " +
                  period.spans.sql + " GROUP BY " + rollupCols + "r.span_start",
              params, &found, error)) {
        return false;
      }
      // An hour that a bucket begins within is read again by the minute.
      std::set<int64_t> split;
      for (const StoreRow& row : found) {
        SummaryTrend* trend = find(row);
        if (trend == nullptr) continue;
        int64_t hour = storeInteger(row[n]);
        // A span adds its sum only when one bucket holds it from first to last second. The test
        // looks at the hour alone, so the rows of a split hour are set aside together.
        if (hour < starts.front() ||
            indexOf(hour) != indexOf(hour + kSummarySpanSeconds - 1)) {
          split.insert(hour);
          continue;
        }
        trend->counts[indexOf(hour)] += storeInteger(row[n + 1]);
      }
      // Each split hour is read once for all the shown keys. The cut-short deadlocks are excluded,
      // because a piece of the period has counted them already.
      for (int64_t hour : split) {
        Where piece = listed;
        piece.add(
            "d.cut_short = 0 AND d.epoch_seconds >= ? AND d.epoch_seconds < ?");
        piece.params.push_back(hour);
        piece.params.push_back(hour + kSummarySpanSeconds);
        if (!byMinute(piece)) return false;
      }
    }
    // The number of buckets in which the row occurs, not of deadlocks.
    for (SummaryTrend* trend : list.trends) {
      trend->seenIn = std::count_if(trend->counts.begin(), trend->counts.end(),
                                    [](int64_t c) { return c > 0; });
    }
    if (!anyBefore) return true;
    // The first time each was seen, ever.
    std::map<SummaryTrend*, int64_t> firstSeen;
    auto seenFrom = [&](const std::vector<StoreRow>& rows) {
      for (const StoreRow& row : rows) {
        SummaryTrend* trend = find(row);
        if (trend == nullptr) continue;
        int64_t seconds = storeInteger(row[n]);
        // A row may turn up in several pieces and in the rollups; the earliest time wins.
        auto [at, added] = firstSeen.try_emplace(trend, seconds);
        if (!added) at->second = std::min(at->second, seconds);
      }
    };
    const bool everRolled = !list.rollup.empty() && everPlan.rollups;
    for (const Where& piece :
         everRolled ? everPlan.pieces : std::vector<Where>{ever}) {
      StoreRow params = list.params;
      params.insert(params.end(), piece.params.begin(), piece.params.end());
      // The key columns end in a comma and a blank for the SELECT list, so the last two characters
      // are cut off for GROUP BY.
      if (!query("SELECT " + cols + "MIN(d.epoch_seconds) FROM " + list.from +
                     " WHERE " + list.condition + " AND " + kTimedSql +
                     " AND " + piece.sql + " GROUP BY " +
                     cols.substr(0, cols.size() - 2),
                 params, &found, error)) {
        return false;
      }
      seenFrom(found);
    }
    if (everRolled) {
      StoreRow params = rollupParams;
      params.insert(params.end(), everPlan.spans.params.begin(),
                    everPlan.spans.params.end());
      if (!query("SELECT " + rollupCols + "MIN(r.first_seconds) FROM " +
                     list.rollup + " r WHERE " + list.rollupCondition +
                     " AND " + everPlan.spans.sql + " GROUP BY " +
                     rollupCols.substr(0, rollupCols.size() - 2),
                 params, &found, error)) {
        return false;
      }
      seenFrom(found);
    }
    // New means that the first sighting ever is not before the first second of the period.
    for (const auto& [trend, seconds] : firstSeen) {
      trend->isNew = seconds >= first;
    }
    return true;
  };

  const std::string join =
      std::string("deadlocks d JOIN transactions c") + kOfDeadlock;
  // The value of no wait is in params from the start, as the condition's first mark is the lock
  // type; the file ids follow it.
  List tables{join,
              {"c.wait_file_id"},
              "",
              {std::string(kNoWait)},
              {},
              {},
              "summary_tables",
              {"r.file_id"},
              ""};
  std::string any;
  for (size_t i = 0; i < summary->tables.size(); ++i) {
    const SummaryTable& t = summary->tables[i];
    any += any.empty() ? "?" : ", ?";
    tables.params.push_back(int64_t{t.fileId});
    tables.trends.push_back(&summary->tableTrends[i]);
    tables.keys.push_back({int64_t{t.fileId}});
  }
  tables.condition =
      "c.wait_lock_type <> ? AND c.wait_file_id IN (" + any + ")";
  // The rollup condition has no mark for the lock type. That is why its values are taken from keys
  // and not from params.
  tables.rollupCondition = "r.file_id IN (" + any + ")";

  List pids{join,      {"c.pid"}, "", {}, {}, {}, "summary_applications",
            {"r.pid"}, ""};
  any.clear();
  for (size_t i = 0; i < summary->applications.size(); ++i) {
    const SummaryApplication& a = summary->applications[i];
    any += any.empty() ? "?" : ", ?";
    pids.params.push_back(int64_t{a.pid});
    pids.trends.push_back(&summary->applicationTrends[i]);
    pids.keys.push_back({int64_t{a.pid}});
  }
  pids.condition = "c.pid IN (" + any + ")";
  pids.rollupCondition = "r.pid IN (" + any + ")";

  List statements{std::string("deadlocks d JOIN requests c") + kOfDeadlock,
                  {"c.plan_creator", "c.plan_name", "c.section"},
                  "",
                  {},
                  {},
                  {},
                  "summary_statements",
                  {"r.plan_creator", "r.plan_name", "r.section"},
                  ""};
  any.clear();
  std::string rolledAny;
  for (size_t i = 0; i < summary->statements.size(); ++i) {
    const SummaryStatement& st = summary->statements[i];
    any += std::string(any.empty() ? "" : " OR ") +
           "(c.plan_creator = ? AND c.plan_name = ? AND c.section = ?)";
    rolledAny += std::string(rolledAny.empty() ? "" : " OR ") +
                 "(r.plan_creator = ? AND r.plan_name = ? AND r.section = ?)";
    // In stored form, for the queries as well as for the comparison in find.
    StoreRow key = {storedText(st.planCreator), storedText(st.planName),
                    int64_t{st.section}};
    statements.params.insert(statements.params.end(), key.begin(), key.end());
    statements.trends.push_back(&summary->statementTrends[i]);
    statements.keys.push_back(key);
  }
  // Counts listed requests only, as listsFromRows does, so that trends and totals agree.
  statements.condition = "c.listed = 1 AND (" + any + ")";
  statements.rollupCondition = "(" + rolledAny + ")";

  // Read from the deadlocks' own rows without a join; the empty rollup name makes run pass over
  // the rollups.
  List shapes{"deadlocks d", {"d.shape_key"}, "", {}, {}, {}, "", {}, ""};
  any.clear();
  for (size_t i = 0; i < summary->shapes.size(); ++i) {
    const SummaryShape& shape = summary->shapes[i];
    any += any.empty() ? "?" : ", ?";
    shapes.params.push_back(shape.key);
    shapes.trends.push_back(&summary->shapeTrends[i]);
    shapes.keys.push_back({shape.key});
  }
  shapes.condition = "d.shape_key IN (" + any + ")";

  // Stops at the first list that fails, with the error set by its query.
  return run(tables) && run(pids) && run(statements) && run(shapes);
}

// Aggregates the baseline afresh and sets it against the period's counts. The counts are compared
// as they stand, not scaled to the length of either period.
bool HistorySummary::addComparison(const HistorySelection& period,
                                   const HistoryAggregates& now,
                                   const HistorySelection& baseline,
                                   const std::string& baselineText,
                                   Summary* summary, std::string* error) {
  HistoryAggregates before;
  if (!aggregate(baseline, &before, error)) return false;
  SummaryComparison& c = summary->comparison;
  c = SummaryComparison();
  c.baseline = baselineText;
  c.baselineDeadlocks = before.deadlocks;
  summary->compared = true;
  (void)period;

  // Each kind's changes, largest first, then in the key's order.
  std::vector<SummaryChange> added, gone, grown, shrunk;
  // By the size of the change, up or down alike. Rows of equal change keep the order they come in,
  // which is that of the key.
  auto sortedInto = [&](std::vector<SummaryChange> rows,
                        std::vector<SummaryChange>* out) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SummaryChange& a, const SummaryChange& b) {
                       return std::llabs(a.period - a.baseline) >
                              std::llabs(b.period - b.baseline);
                     });
    out->insert(out->end(), rows.begin(), rows.end());
  };
  // Goes through the keys of both sides, so a row that only one of them has is seen as well.
  // Called list by list, it appends to the four results, which therefore hold shapes first, then
  // tables, statements and applications.
  auto compare = [&](const auto& then, const auto& latest, auto make) {
    std::vector<SummaryChange> a, g, up, down;
    std::set<std::decay_t<decltype(then.begin()->first)>> keys;
    for (const auto& entry : then) keys.insert(entry.first);
    for (const auto& entry : latest) keys.insert(entry.first);
    for (const auto& key : keys) {
      auto b = then.find(key);
      auto p = latest.find(key);
      int64_t was = b == then.end() ? 0 : b->second.count;
      int64_t is = p == latest.end() ? 0 : p->second.count;
      // Unchanged rows are dropped before make is called, which for a shape saves queries. What is
      // left sorts itself: 0 to 5 is added, 4 to 0 gone, 4 to 6 grown and 6 to 4 shrunk.
      if (was == is) continue;
      SummaryChange change = make(key);
      change.baseline = was;
      change.period = is;
      (was == 0 ? a : is == 0 ? g : is > was ? up : down).push_back(change);
    }
    sortedInto(a, &added);
    sortedInto(g, &gone);
    sortedInto(up, &grown);
    sortedInto(down, &shrunk);
  };
  // Carries a failed lookup out of the callback, which can only return a change. Once false, it
  // also keeps further shapes from being looked up, so the first error stands.
  bool ok = true;
  compare(before.shapes, now.shapes,
          std::function<SummaryChange(const std::string&)>(
              [&](const std::string& id) {
                SummaryChange change;
                change.list = "shape";
                change.shape = id;
                // The key is in at least one of the two maps, so the second lookup finds it if the
                // first does not. The deadlock's key includes its trace, so shapeOf can read it
                // from either side.
                auto at = now.shapes.find(id);
                if (at == now.shapes.end()) at = before.shapes.find(id);
                ok = ok && shapeOf(at->second.firstKey, &change.cycles, error);
                return change;
              }));
  if (!ok) return false;
  compare(before.tables, now.tables,
          std::function<SummaryChange(const uint16_t&)>([&](uint16_t fileId) {
            SummaryChange change;
            change.list = "table";
            change.fileId = fileId;
            // The period's name for the file is preferred; the baseline's serves a table that is
            // gone or has no name in the period.
            auto name = now.tableNames.find(fileId);
            if (name != now.tableNames.end()) {
              change.table = name->second;
            } else if ((name = before.tableNames.find(fileId)) !=
                       before.tableNames.end()) {
              change.table = name->second;
            }
            return change;
          }));
  compare(before.statements, now.statements,
          std::function<SummaryChange(const HistoryStatementKey&)>(
              [](const HistoryStatementKey& st) {
                SummaryChange change;
                change.list = "statement";
                change.planCreator = std::get<0>(st);
                change.planName = std::get<1>(st);
                change.section = std::get<2>(st);
                return change;
              }));
  compare(before.applications, now.applications,
          std::function<SummaryChange(const int16_t&)>([](int16_t pid) {
            SummaryChange change;
            change.list = "application";
            change.pid = pid;
            return change;
          }));
  c.added = std::move(added);
  c.gone = std::move(gone);
  c.grown = std::move(grown);
  c.shrunk = std::move(shrunk);
  return true;
}
