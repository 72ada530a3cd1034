/*
 * Turns a run's deadlocks, given one at a time, into ranked lists and a chart over time. add only
 * counts a refused deadlock; it passes the others through addTables, addStatements,
 * addApplications and addShape, which raise a row's counter at most once per deadlock. New rows of
 * all four maps take their number from the shared nextOrder_, which later decides ties, so
 * deadlocks have to arrive in trace order. summary changes nothing in the builder: it ranks and
 * cuts copies of the rows, then fillBuckets groups the recorded times into bars that start at
 * local boundaries.
 */
#include "report/analysis/summary_builder.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/text.h"
#include "report/analysis/deadlock_shape.h"
#include "report/analysis/table_names.h"

namespace {

constexpr int64_t kTenMinutes = 600;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;
// Both span limits come to 72 bar widths: 43200 / 600 and 259200 / 3600.
constexpr int64_t kTenMinuteSpanLimit = 12 * kHour;
constexpr int64_t kHourSpanLimit = 3 * kDay;

// A string other than "10m" and "1h" gives a day, the empty one too, so an empty choice has to be
// replaced by chooseBucket's before the width is asked for.
int64_t bucketSeconds(const std::string& bucket) {
  return bucket == "10m" ? kTenMinutes : bucket == "1h" ? kHour : kDay;
}

// The local calendar time of seconds, or false.
bool toLocal(int64_t seconds, std::tm* local) {
  // Where time_t is narrower than 64 bits the cast can change the value; comparing it with seconds
  // turns such a time into false instead of a wrong date. localtime_r gives null when the year
  // does not fit.
  auto when = static_cast<std::time_t>(seconds);
  return static_cast<int64_t>(when) == seconds &&
         localtime_r(&when, local) != nullptr;
}

// The first line of a statement text, blanks at its ends removed.
std::string firstLineOf(const std::string& text) {
  // Without a line break find_first_of gives npos and substr keeps the whole text. "select *\n
  // from orders" becomes "select *".
  return trimmedBlanks(text.substr(0, text.find_first_of("\r\n")));
}

// Rows of a counter map in ranking order: by figure, then first appearance.
template <typename Row, typename Map, typename Make>
std::vector<Row> ranked(const Map& map, bool byVictims, int top,
                        int64_t deadlocks, Make make) {
  // Sorting pointers into the map spares copying names and texts for rows that top then cuts off.
  std::vector<std::pair<const typename Map::key_type*,
                        const typename Map::mapped_type*>>
      order;
  for (const auto& [key, counter] : map) {
    // A victim list leaves out rows without a victim instead of ranking them with 0.
    if (byVictims && counter.victimCount == 0) continue;
    order.emplace_back(&key, &counter);
  }
  auto figure = [byVictims](const auto* c) {
    return byVictims ? c->victimCount : c->count;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const auto& a, const auto& b) {
                     if (figure(a.second) != figure(b.second)) {
                       return figure(a.second) > figure(b.second);
                     }
                     // Each new row took its own number from nextOrder_, so two rows of a map
                     // never compare equal and the ranking is the same on every call.
                     return a.second->order < b.second->order;
                   });
  std::vector<Row> rows;
  for (const auto& [key, counter] : order) {
    if (static_cast<int>(rows.size()) >= top) break;
    Row row = make(*key, *counter);
    row.counts.count = counter->count;
    row.counts.victimCount = counter->victimCount;
    // The share follows the ranked figure: an application in 3 of 3 deadlocks, once as the victim,
    // has share 1 in the list by count and 1/3 in the one by victims. With no deadlocks it is 0,
    // not a division by zero.
    row.counts.share = deadlocks > 0 ? static_cast<double>(figure(counter)) /
                                           static_cast<double>(deadlocks)
                                     : 0;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

std::string chooseBucket(int64_t firstSeconds, int64_t lastSeconds) {
  int64_t span = lastSeconds - firstSeconds;
  // The limits belong to the finer bar: a span of 43200 seconds still gives "10m", 43201 gives
  // "1h".
  if (span <= kTenMinuteSpanLimit) return "10m";
  if (span <= kHourSpanLimit) return "1h";
  return "1d";
}

int64_t bucketStart(int64_t seconds, const std::string& bucket) {
  std::tm local{};
  if (!toLocal(seconds, &local)) {
    int64_t width = bucketSeconds(bucket);
    // Without a local time the boundaries are multiples of the width since 1970. Division rounds
    // towards zero, so a time before 1970 can land after itself: -1 gives 0 for "10m", and the
    // next line moves it back to -600.
    int64_t start = seconds / width * width;
    return start > seconds ? start - width : start;
  }
  // At 09:14:05 local time the moment is 33245 seconds into the day, 845 into the hour and 245
  // into its ten minutes.
  int64_t intoDay = local.tm_hour * kHour + local.tm_min * 60 + local.tm_sec;
  int64_t intoBucket = bucket == "10m" ? (local.tm_min % 10) * 60 + local.tm_sec
                       : bucket == "1h" ? local.tm_min * 60 + local.tm_sec
                                        : intoDay;
  // Moving back by wall-clock seconds lands on the boundary, except across
  // a clock change within the day; mktime settles that case for days.
  if (bucket == "1d") {
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // The flag still describes seconds, not midnight; -1 has mktime work out whether summer time
    // applies then. On a 23-hour day, 16:00 is only 15 hours after midnight, and going back 16
    // would end in the day before.
    local.tm_isdst = -1;
    std::time_t midnight = std::mktime(&local);
    // If mktime fails or gives a later moment, the subtraction below decides instead.
    if (midnight != static_cast<std::time_t>(-1) && midnight <= seconds) {
      return static_cast<int64_t>(midnight);
    }
  }
  return seconds - intoBucket;
}

// start has to be the start of a bucket, since "10m" and "1h" just add their width. For a day the
// code goes 36 hours on, which is 13:00 of the next day after a 23-hour day and 11:00 after a
// 25-hour one, and lets bucketStart return to that day's midnight.
int64_t nextBucketStart(int64_t start, const std::string& bucket) {
  int64_t width = bucketSeconds(bucket);
  if (bucket != "1d") return start + width;
  // A day in local time is 23 to 25 hours long: the next midnight is the
  // boundary of a moment well inside the next day.
  return bucketStart(start + width + width / 2, bucket);
}

void SummaryBuilder::addTables(const Deadlock& deadlock) {
  // Sets, because several transactions of one deadlock may wait for the same table, which still
  // counts once.
  std::set<uint16_t> seen, victims;
  for (const DeadlockTransaction& t : deadlock.transactions) {
    if (t.waitLockType == 0) continue;
    seen.insert(t.waitFileId);
    if (t.victim) victims.insert(t.waitFileId);
  }
  for (uint16_t fileId : seen) {
    auto [it, added] = tables_.try_emplace(fileId);
    TableRow& row = it->second;
    if (added) row.order = nextOrder_++;
    // A name is looked for again as long as the row has none, so a later deadlock can supply what
    // an earlier one lacked.
    if (row.name.empty()) row.name = tableNameFor(deadlock, fileId, names_);
    ++row.count;
    if (victims.count(fileId) != 0) ++row.victimCount;
  }
}

void SummaryBuilder::addStatements(const Deadlock& deadlock) {
  // The deadlock's statements, named by views into its requests: a long
  // replay names the same few statements many times.
  using Name = std::tuple<std::string_view, std::string_view, int16_t>;
  struct Seen {
    bool victim = false;  // the victim ran it
    std::string firstLine;
  };
  // The map finds repeats, while order keeps the replay's sequence, which the map's sorting by
  // name would lose. Map iterators stay valid as entries are added.
  std::map<Name, Seen> seen;
  // In the order of first appearance within the deadlock's replay.
  std::vector<std::map<Name, Seen>::const_iterator> order;
  // A replay read again from the trace gives each request for a moment
  // only: the names of its statements are kept here for the views.
  std::set<std::string, std::less<>> names;
  auto kept = [&names](const ReplayRequests& requests,
                       const std::string& name) -> std::string_view {
    // Only a streamed replay needs copies. The elements of a std::set do not move when others are
    // inserted, so views into them hold until the function ends; strings in a growing vector could
    // move.
    if (!requests.streamed()) return name;
    return *names.insert(name).first;
  };
  for (const ReplayedApplication& app : deadlock.applications) {
    // An application may have no matching transaction; its index is checked at both ends before
    // use, and without a match its statements are not the victim's.
    bool victim =
        app.transaction >= 0 &&
        app.transaction < static_cast<int>(deadlock.transactions.size()) &&
        deadlock.transactions[app.transaction].victim;
    for (const ReplayedRequest& r : app.requests) {
      if (!r.listed || r.planName.empty()) continue;
      auto [it, added] =
          seen.try_emplace(Name{kept(app.requests, r.planCreator),
                                kept(app.requests, r.planName), r.section});
      if (added) order.push_back(it);
      Seen& statement = it->second;
      // Once the victim's application ran the statement, a later request from another application
      // does not undo it.
      statement.victim = statement.victim || victim;
      if (r.textAnswer.outcome == LookupOutcome::kAnswered &&
          statement.firstLine.empty()) {
        statement.firstLine = firstLineOf(r.statementText);
      }
    }
  }
  for (auto found : order) {
    // The views end with this call, so the key for statements_ is built from copies of the names.
    const auto& [creator, name, section] = found->first;
    auto [it, added] = statements_.try_emplace(
        StatementKey{std::string(creator), std::string(name), section});
    StatementRow& row = it->second;
    if (added) row.order = nextOrder_++;
    if (row.firstLine.empty()) row.firstLine = found->second.firstLine;
    ++row.count;
    if (found->second.victim) ++row.victimCount;
  }
}

void SummaryBuilder::addApplications(const Deadlock& deadlock) {
  std::map<int16_t, bool> seen;
  std::vector<int16_t> order;
  for (const DeadlockTransaction& t : deadlock.transactions) {
    // order keeps the transactions' sequence for the numbering, since seen is sorted by pid. A
    // process with several transactions counts once, and as the victim if one of them was.
    if (seen.count(t.pid) == 0) order.push_back(t.pid);
    seen[t.pid] = seen[t.pid] || t.victim;
  }
  for (int16_t pid : order) {
    auto [it, added] = applications_.try_emplace(pid);
    if (added) it->second.order = nextOrder_++;
    ++it->second.count;
    if (seen[pid]) ++it->second.victimCount;
  }
}

void SummaryBuilder::addShape(const Deadlock& deadlock,
                              const WaitAnalysis& analysis) {
  DeadlockShape shape = deadlockShape(deadlock, analysis, names_);
  auto [it, added] = shapes_.try_emplace(shapeKey(shape));
  ShapeRow& row = it->second;
  // The first deadlock of a shape sets its steps and its first position for good, while the last
  // position is overwritten by each further one. That is right only as long as deadlocks arrive in
  // trace order.
  if (added) {
    row.order = nextOrder_++;
    row.cycles = shape;
    row.firstOffset = deadlock.offset;
    row.firstTrace = deadlock.traceName;
  }
  row.lastOffset = deadlock.offset;
  row.lastTrace = deadlock.traceName;
  ++row.count;
}

void SummaryBuilder::add(const Deadlock& deadlock,
                         const WaitAnalysis& analysis) {
  // Leaving here keeps a refused deadlock out of deadlocks_, and so out of the divisor of each
  // share.
  if (deadlock.refused) {
    ++refused_;
    return;
  }
  ++deadlocks_;
  transactions_ += static_cast<int64_t>(deadlock.transactions.size());
  for (const DeadlockTransaction& t : deadlock.transactions) {
    if (t.victim) ++victims_;
  }
  // Each deadlock counted in deadlocks_ goes either into seconds_ or into untimed_, so their sizes
  // add up to it.
  if (deadlock.hasTime) {
    seconds_.push_back(deadlock.seconds);
  } else {
    ++untimed_;
  }
  addTables(deadlock);
  addStatements(deadlock);
  addApplications(deadlock);
  addShape(deadlock, analysis);
}

void SummaryBuilder::fillBuckets(const std::string& bucket,
                                 Summary* summary) const {
  // Without a single time there is no span to choose from: bucket stays empty and bucketSeconds 0.
  if (seconds_.empty()) return;
  summary->bucket =
      bucket.empty() ? chooseBucket(summary->firstSeconds, summary->lastSeconds)
                     : bucket;
  summary->bucketSeconds = bucketSeconds(summary->bucket);
  // The map yields the bars in order of time, even if the times were not recorded in order.
  std::map<int64_t, int64_t> counts;
  for (int64_t seconds : seconds_) {
    ++counts[bucketStart(seconds, summary->bucket)];
  }
  for (const auto& [start, count] : counts) {
    summary->buckets.push_back({start, count});
  }
}

Summary SummaryBuilder::summary(int top, const std::string& bucket,
                                bool filtered) const {
  Summary s;
  s.deadlocksFound = found_;
  s.deadlocks = deadlocks_;
  s.refused = refused_;
  s.transactions = transactions_;
  s.victims = victims_;
  s.filtered = filtered;
  s.untimed = untimed_;
  s.top = top;
  if (!seconds_.empty()) {
    s.firstSeconds = *std::min_element(seconds_.begin(), seconds_.end());
    s.lastSeconds = *std::max_element(seconds_.begin(), seconds_.end());
  }
  s.tables = ranked<SummaryTable>(tables_, false, top, deadlocks_,
                                  [](uint16_t fileId, const TableRow& r) {
                                    SummaryTable row;
                                    row.fileId = fileId;
                                    row.name = r.name;
                                    return row;
                                  });
  s.statements = ranked<SummaryStatement>(
      statements_, false, top, deadlocks_,
      [](const StatementKey& key, const StatementRow& r) {
        SummaryStatement row;
        row.planCreator = std::get<0>(key);
        row.planName = std::get<1>(key);
        row.section = std::get<2>(key);
        row.firstLine = r.firstLine;
        return row;
      });
  auto application = [](int16_t pid, const Counter&) {
    SummaryApplication row;
    row.pid = pid;
    return row;
  };
  s.applications = ranked<SummaryApplication>(applications_, false, top,
                                              deadlocks_, application);
  s.victimApplications = ranked<SummaryApplication>(applications_, true, top,
                                                    deadlocks_, application);
  // Shapes are ranked by the same rule as the other lists but apart from ranked, which fills a
  // counts field that SummaryShape does not have.
  std::vector<const ShapeRow*> shapes;
  for (const auto& entry : shapes_) shapes.push_back(&entry.second);
  std::stable_sort(shapes.begin(), shapes.end(),
                   [](const ShapeRow* a, const ShapeRow* b) {
                     if (a->count != b->count) return a->count > b->count;
                     return a->order < b->order;
                   });
  for (const ShapeRow* row : shapes) {
    if (static_cast<int>(s.shapes.size()) >= top) break;
    // The values are matched to the fields of SummaryShape by position, so a change of order there
    // has to be made here too.
    s.shapes.push_back({row->cycles, row->count, row->firstOffset,
                        row->lastOffset, shapeId(row->cycles), row->firstTrace,
                        row->lastTrace});
  }
  // The distinct totals come from the whole maps, so top does not affect them.
  s.distinctTables = static_cast<int64_t>(tables_.size());
  s.distinctStatements = static_cast<int64_t>(statements_.size());
  s.distinctApplications = static_cast<int64_t>(applications_.size());
  s.distinctVictimApplications = static_cast<int64_t>(std::count_if(
      applications_.begin(), applications_.end(),
      [](const auto& entry) { return entry.second.victimCount > 0; }));
  s.distinctShapes = static_cast<int64_t>(shapes_.size());
  // fillBuckets reads firstSeconds and lastSeconds from s, so they have to be set before this
  // call.
  fillBuckets(bucket, &s);
  return s;
}
