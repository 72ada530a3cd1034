// The deadlock value: everything the trace and the database said about one
// deadlock, built once when the scan completes it, and read by every
// output (the classic report, the explanation, JSON Lines, DOT, the HTML
// page and the summary).
//
// A Deadlock owns its data: nothing in it points into the scan's tables,
// the line buffer or the engine's areas, so it stays valid after the scan
// has gone on. Texts from the trace and the database are kept as the bytes
// that came (8-bit, possibly with control bytes); each writer decides how
// to show them.
//
// Where the classic report's text depends on the order in which things
// happened (a lock count larger than the locks read, the catalog index a
// table-name lookup leaves for the next row dump, the lookups' answers),
// the value records what happened, not a recomputation: a writer that
// prints from it gives the same bytes as the scan's own sequence did.
#ifndef VORNKAPE_REPORT_DEADLOCK_H_
#define VORNKAPE_REPORT_DEADLOCK_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "report/record_text.h"
#include "trace/deadlock_model.h"

// The outcome of one catalog lookup, as the static statement's SQLCODE
// settled it. kNotAsked: the lookup was not made (a kind of line or request
// that asks nothing, or a name given without asking, as for file id 1).
// Without a database (/N) every lookup still has the answer it always had,
// the engine's failure (the replay asks the engine once a run for each of
// its lookups, the answer being the same each time): Deadlock::usedDatabase
// tells such failures from those of a database in use.
enum class LookupOutcome : int8_t {
  kNotAsked,
  kAnswered,  // a row came back (SQLCODE 0)
  kNoRow,     // SQLCODE 100
  kFailed,    // any other result: the code is in LookupAnswer::code
};

struct LookupAnswer {
  LookupOutcome outcome = LookupOutcome::kNotAsked;
  int16_t code = 0;  // the lookup's result (0, 100, an SQLCODE, or -2 bind)
};

// A table lock's name, as the table-name lookup answered it. For file id 1
// the name is "SYSKEL.SYSBOOT", given without asking (outcome kNotAsked,
// known true).
struct TableName {
  LookupAnswer answer;
  bool known = false;   // creator and name hold a name
  std::string creator;  // trailing blanks removed, as the report shows it
  std::string name;
  // The catalog table this is (0 to kCatalogTables - 1), or -1. A name the
  // database delivered makes this the catalog index of the row locks shown
  // after it (RowKeyData::catalogIndex), in this deadlock and the run's
  // later ones, until the next delivered name; any other outcome leaves the
  // index in force as it was.
  int16_t catalogIndex = -1;
};

// A row lock's key data, as the row-data service answered it: the token
// area's bytes, bounded as the report reads them.
struct RowKeyData {
  LookupAnswer answer;   // code: the service's SQLCODE (low 16 bits)
  bool present = false;  // data came back (token length > 0)
  std::vector<unsigned char> fixed;     // the row's fixed part
  std::vector<unsigned char> variable;  // the row's variable part
  // The reply announced a fixed part longer than the data that came back;
  // fixed then holds all the data bytes, and the row shows as hex dumps.
  bool fixedCut = false;
  // The catalog index in force when the row was shown: 0 to 13 shows the
  // row by that catalog table's layout, any other value as hex dumps.
  int16_t catalogIndex = -1;
};

// One lock line of a transaction's list, in the order the report prints
// them (sorted by file id, type, page, row).
struct DeadlockLock {
  uint16_t fileId = 0;
  uint32_t page = 0;
  uint16_t row = 0;
  uint8_t lockType = 0;     // 'R' row, 'T' table, any other code as read
  uint8_t heldMode = 0;     // index into lockModeNames (or above 8)
  uint8_t convertMode = 0;  // 0 = not converting, else the target mode
  // Every transaction (index into Deadlock::transactions) whose wait lock
  // is this lock's name, in trace order. The classic report's marker names
  // only the first.
  std::vector<int> waiters;
  TableName table;     // table locks ('T') only
  RowKeyData rowData;  // row locks ('R') only
};

struct DeadlockTransaction {
  int16_t pid = 0;
  int16_t tid = 0;
  uint32_t lockCount = 0;  // as read; the low 16 bits are the count
  // The locks the trace gave it. Its lock lines are the first of them, as
  // many as the count says when it says fewer.
  uint16_t locksRead = 0;
  // The lock it waits for (only the name: file id, page, row, type).
  uint16_t waitFileId = 0;
  uint32_t waitPage = 0;
  uint16_t waitRow = 0;
  uint8_t waitLockType = 0;
  bool victim = false;  // its tid is the victim's thread id
  // Not shown (--victims-only shows only the victim's part): writers leave
  // out its lock list and its replay. It stays in the value, so that the
  // wait markers of the transactions shown and the wait-for analysis still
  // name it.
  bool hidden = false;
  // The lock lines the report shows for it, in report order.
  std::vector<DeadlockLock> locks;
};

// One request record of an application's unit of work, as the replay
// read it again from the trace.
struct ReplayedRequest {
  TracePos offset = kNoPosition;  // the record's identification line
  int16_t tid = 0;                // 0 when the header has no "tid"
  bool hasTime = false;           // the header has a "time" field
  int32_t tick = 0;
  int16_t kind = kRequestUnknown;  // row of requestTable
  bool listed = false;             // requestTable[kind].show: a request line
  std::string planCreator;         // at most 8 characters each
  std::string planName;
  int16_t section = 0;
  // Isolation level: asked for OPEN, EXECUTE and EXECUTE IMMEDIATE.
  LookupAnswer isolationAnswer;
  char isolation = ' ';
  // Statement text: asked for OPEN and EXECUTE (static statements).
  LookupAnswer textAnswer;
  std::string statementText;  // the catalog's text, whole
  // The record's text lines after its fixed lines, without the statement
  // handle lines, each with its line feed as read.
  RecordText textLines;
};

// Gives the requests of one replay, in order, one at a time.
class ReplayReader {
 public:
  virtual ~ReplayReader() = default;
  // The next request, valid up to the next call; nullptr after the last.
  virtual const ReplayedRequest* next() = 0;
};

// Where the requests of a replay that the value does not hold are read
// again from, each time a reader of the value reaches them.
class ReplaySource {
 public:
  virtual ~ReplaySource() = default;
  // A reader from the first request on.
  virtual std::unique_ptr<ReplayReader> open() const = 0;
};

// The requests of one replayed application. Either the value holds them
// (a replay of usual length, or a value made from a store or by a test),
// or, for a long unit of work, a source reads them again as each reader
// goes through them, so that a replay of a million requests costs the
// value a few bytes each rather than the requests themselves. Reading is
// the same either way: a range over the requests, each one valid while
// the range is at it (a reader keeps nothing that points into a request
// it has passed).
class ReplayRequests {
 public:
  class Iterator {
   public:
    using value_type = ReplayedRequest;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    const ReplayedRequest& operator*() const { return *at_; }
    const ReplayedRequest* operator->() const { return at_; }
    Iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return at_ == nullptr; }

   private:
    friend class ReplayRequests;
    const ReplayedRequest* at_ = nullptr;
    const ReplayedRequest* end_ = nullptr;  // held requests
    std::shared_ptr<ReplayReader> reader_;  // a source's
  };

  ReplayRequests() = default;
  ReplayRequests(std::vector<ReplayedRequest> held)  // NOLINT: a value's
      : held_(std::move(held)) {}

  Iterator begin() const;
  std::default_sentinel_t end() const { return {}; }
  size_t size() const { return source_ ? streamed_ : held_.size(); }
  bool empty() const { return size() == 0; }

  // A source reads the requests again: none of them is held.
  bool streamed() const { return source_ != nullptr; }

  // The requests held, to fill or read by index (streamed(): the one
  // being settled at most, see streamFrom).
  std::vector<ReplayedRequest>& held() { return held_; }
  const std::vector<ReplayedRequest>& held() const { return held_; }
  const ReplayedRequest& operator[](size_t i) const { return held_.at(i); }
  ReplayedRequest& operator[](size_t i) { return held_.at(i); }
  void push_back(ReplayedRequest request) {
    held_.push_back(std::move(request));
  }
  const ReplayedRequest& back() const { return held_.back(); }

  // From now on source gives the requests: those held so far are dropped,
  // and each one the replay settles afterwards (the one held) is counted
  // (settleStreamed) rather than kept.
  void streamFrom(std::shared_ptr<const ReplaySource> source);
  void settleStreamed();

  // The statement a listed request naming a plan names.
  struct Statement {
    std::string planCreator;
    std::string planName;
    int16_t section = 0;
  };
  // Of a streamed replay, the statement of its last listed request that
  // names a plan, kept as the replay was read (nullptr: none), so that
  // what a transaction ran last needs no reading again.
  const Statement* lastStatement() const {
    return hasLastStatement_ ? &lastStatement_ : nullptr;
  }

 private:
  void noteStatement(const ReplayedRequest& request);

  std::vector<ReplayedRequest> held_;
  std::shared_ptr<const ReplaySource> source_;
  size_t streamed_ = 0;
  Statement lastStatement_;
  bool hasLastStatement_ = false;
};

// The replay of one transaction whose application had an open unit of
// work when the deadlock was traced.
struct ReplayedApplication {
  int transaction = 0;  // index into Deadlock::transactions
  TracePos unitOfWorkStart = kNoPosition;
  bool positioned = true;  // false: the input could not be positioned there
  ReplayRequests requests;
};

// Where a deadlock was read, for a run that shows deadlocks of more than
// its own trace (read back from a history store): the trace's path and
// the host that read it. Empty in a run over its own trace: the outputs
// then name no trace, exactly as before.
struct DeadlockSource {
  std::string host;
  std::string trace;
  bool empty() const { return host.empty() && trace.empty(); }
};

struct Deadlock {
  // The position of the start record's data line: the offset the console's
  // messages about the deadlock name.
  TracePos offset = kNoPosition;
  // Refused for its size: only offset is meaningful, nothing else is filled.
  bool refused = false;
  // The trace ends inside it: it holds what was read up to the end, and
  // the outputs say that the trace ends here.
  bool cutShort = false;
  int32_t seconds = 0;  // whole seconds since 1970, as traced
  int32_t tick = 0;     // the engine's millisecond tick at that moment
  // The trace gave the deadlock's time record. Without it seconds and tick
  // are no time: every output shows the deadlock's time, and the times of
  // its replayed requests (reckoned from it), as unknown.
  bool hasTime = true;
  int16_t victimTid = 0;
  bool usedDatabase = false;                      // lookups were made (not /N)
  std::vector<DeadlockTransaction> transactions;  // in trace order
  std::vector<ReplayedApplication> applications;  // in replay order
  DeadlockSource source;
  // The trace it was read from, as the console names it, when the run
  // reads several traces (--trace); empty when it reads one, and in a
  // deadlock read back from a history store, which source names.
  std::string traceName;
};

// The warning a deadlock refused for its size gets, on the console and
// where its section would have been: "Deadlock at offset N has more than
// 255 transactions or 4096 locks: not reported." (no line feed).
std::string refusalText(const Deadlock& deadlock);

// The pid the report names as the victim: that of the first transaction on
// the victim's thread, or 0 when none runs on it.
int16_t victimPid(const Deadlock& deadlock);

// The table name known for fileId in this deadlock: the answer of one of
// its table locks with that file id, a known name before any other (check
// known), or nullptr when it has no table lock with that file id.
const TableName* tableNameOf(const Deadlock& deadlock, uint16_t fileId);

#endif  // VORNKAPE_REPORT_DEADLOCK_H_
