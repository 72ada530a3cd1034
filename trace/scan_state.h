// Everything a scan of the trace writes in trace/: the run's configuration
// and names, the reader's cursor, the collector's and the tracker's state
// and their tables, and the scan's read-ahead and limit. One TraceScan a
// scan: a fresh scan is a fresh value, made as the scan starts (every table
// empty, no deadlock in progress, no unit of work open) and dropped when it
// ends, so that nothing of one scan reaches the next.
//
// Who owns it: the one who scans. The driver makes one for the run (as a
// part of the whole scan's state, driver/scan_state.h), each stretch of the
// scan on several cores one of its own on the thread that scans it.
//
// How it is reached: the functions of the project's scan (scanStep,
// scanPass, resumeAfterDeadlock, indexStretch and the driver's) take it as
// an argument. The reader, the collector, the tracker and the decoders,
// which take no arguments, reach it through currentTraceScan, the calling
// thread's pointer to the scan in progress, set for the scope of a scan
// (ScopedTraceScan) and nullptr outside one. It is a plain pointer without a
// destructor, so that a thread that starts a scan registers nothing. A
// function of the reader's inner loop reads the pointer once and keeps the
// reference.
#ifndef VORNKAPE_TRACE_SCAN_STATE_H_
#define VORNKAPE_TRACE_SCAN_STATE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/trace_reader.h"
#include "trace/tracked_record.h"

constexpr size_t kReplayRecordsKept = 8 * 1024;
constexpr size_t kReplayRequestsHeld = 1024;
constexpr size_t kReplayPositionBytes = 64 * 1024;
constexpr int64_t kStretchBytes = 1 << 20;
constexpr size_t kHeldBytesAhead = 8 << 20;

// What a test or the driver chooses about how the trace is scanned; the
// report is the same every way.
struct ScanOptions {
  // Passes read the request records after a deadlock's start ahead and go
  // on from the record that completed it; off, every pass goes back over
  // its deadlock's stretch (trace/scan_step.h).
  bool readAhead = true;
  // A request record that lies whole in the reader's buffer is read where
  // it lies, in one pass over its line feeds (trace/trace_reader.h:
  // findBufferedRecord); off, line by line.
  bool bufferedRecords = true;
  // Replays remember what earlier ones found: where their records lie, and
  // the records they read at the tracker's positions, at most
  // replayRecordsKept of those in all. Off, each replay reads the whole
  // unit of work again (report/statement_replay.h).
  bool replayMemos = true;
  size_t replayRecordsKept = kReplayRecordsKept;
  // A replay of more requests than this is not held in the deadlock value:
  // the value keeps where the requests lie and what their lookups
  // answered, and each output reads them again from the trace
  // (report/deadlock.h). SIZE_MAX: every replay is held.
  size_t replayRequestsHeld = kReplayRequestsHeld;
  // Such a replay keeps the positions of its records, to read them again
  // one by one, as long as they take at most this many bytes (two or so
  // each); a longer one is read again by scanning its unit of work.
  size_t replayPositionBytes = kReplayPositionBytes;
  // A replay goes straight to the records whose positions the unit-of-work
  // tracker kept (trace/uow_records.h), where they are exactly those its
  // own scan would find. Off, or where they may not be, it scans the unit
  // of work.
  bool replayFromPositions = true;
  // The size of the stretches the scan on several cores cuts a large
  // trace into (driver/parallel_scan.h), so that the threads share the work
  // evenly and the values waiting to be written stay few (1 MiB: on a
  // trace with a deadlock every 10 KiB, the stretches a run on 15 cores
  // scans ahead hold some 25 MB of values and texts; 4 MiB held four
  // times that); a trace is never
  // cut into fewer stretches than threads. A test sets 1 to make every line
  // start a stretch's start.
  int64_t stretchBytes = kStretchBytes;
  // The bytes the deadlocks scanned ahead of the main thread may hold in
  // all, about: past it, a thread that scans a stretch after the one the
  // main thread hands on next waits before it adds another. The stretches
  // ahead bound what a usual trace holds; this bounds a trace whose
  // stretches hold deadlocks of many locks or long texts.
  size_t heldBytesAhead = kHeldBytesAhead;
};

// The read-ahead of a pass: while a deadlock is collected, the request
// records that follow its start are read as the tracker reads them and
// kept here, to be applied once the deadlock is reported. The pass then
// goes on from the record that completed the deadlock instead of going
// back over the deadlock's stretch of the trace, which meets the same
// records in the same order as long as no line inside them carried a
// record identifier: where one does, the read-ahead stops, the input goes
// back to that record's first line, and the pass ends as it always did.
//
// The records lie in chunks of a fixed size, kept from one pass to the
// next: a long read-ahead grows a chunk at a time, never holding two
// copies of itself as a vector that doubles would.
class ReadAheadRecords {
 public:
  size_t size() const { return size_; }
  void push_back(const TrackedRecord& record) {
    if (at_ == end_) nextChunk();
    *at_++ = record;
    ++size_;
  }
  // Forgets the records; their chunks stay for the next pass.
  void clear() {
    size_ = 0;
    at_ = end_ = nullptr;
  }
  // Forgets the records and gives their chunks back.
  void release() {
    std::vector<std::unique_ptr<Chunk>>().swap(chunks_);
    clear();
  }
  template <typename Visit>
  void forEach(Visit visit) const {
    size_t left = size_;
    for (size_t c = 0; left > 0; ++c) {
      size_t n = left < kChunkRecords ? left : kChunkRecords;
      const TrackedRecord* records = chunks_[c]->data();
      for (size_t i = 0; i < n; ++i) visit(records[i]);
      left -= n;
    }
  }

 private:
  static constexpr size_t kChunkRecords = 4096;
  using Chunk = std::array<TrackedRecord, kChunkRecords>;
  // Records go on into the chunk after the last one filled.
  void nextChunk() {
    size_t c = size_ / kChunkRecords;
    if (c == chunks_.size()) chunks_.push_back(std::make_unique<Chunk>());
    at_ = chunks_[c]->data();
    end_ = at_ + kChunkRecords;
  }

  std::vector<std::unique_ptr<Chunk>> chunks_;
  size_t size_ = 0;
  TrackedRecord* at_ = nullptr;  // where the next record goes
  TrackedRecord* end_ = nullptr;
};

struct ReadAhead {
  bool usable = false;  // this pass may resume after its deadlock
  ReadAheadRecords records;
  TracePos completedAt = kNoPosition;  // the record that completed it
};

struct TraceScan {
  TraceScan();

  ScanOptions options;
  // The run's files, database and names (trace/run_config.h).
  RunConfig config{};
  RunNames names;
  // The line read last: written by the reader only (trace/trace_reader.h).
  TraceCursor cursor{};
  // Written by the collector only; the per-deadlock part is cleared before
  // each pass (resetDeadlockState).
  CollectorState collector{};
  TransactionEntry transactionTable[kMaxTransactions]{};
  LockEntry lockTable[kMaxLocks]{};
  // Written by the tracker only. Grows beyond kInitialUowEntries when more
  // applications are seen; its size is always at least tracker.uowCount.
  TrackerState tracker{};
  std::vector<UowEntry> uowTable;
  // The position of the last line with a request identifier that the scan
  // read inside a record rather than as a record's first line
  // (trace/uow_records.h); kNoPosition when there is none.
  TracePos hiddenRequestPos = kNoPosition;
  // How many lines with a record identifier the scan has read inside
  // records (trace/request_record.h): the read-ahead stops where one
  // appears.
  uint64_t insideRecordMarks = 0;
  // Written by the scan step only (trace/scan_step.h).
  ReadAhead readAhead;
  // Where the scan stops unless a deadlock is being collected
  // (trace/scan_step.h); INT64_MAX: no limit.
  TracePos scanLimit = INT64_MAX;
};

// The calling thread's scan in progress; nullptr outside one.
extern thread_local constinit TraceScan* currentTraceScan;

// The calling thread's scan in progress; only inside one.
inline TraceScan& traceScan() { return *currentTraceScan; }

// Makes scan the calling thread's scan in progress for its own lifetime,
// and the one before it again afterwards.
class ScopedTraceScan {
 public:
  explicit ScopedTraceScan(TraceScan& scan) : before_(currentTraceScan) {
    currentTraceScan = &scan;
  }
  ~ScopedTraceScan() { currentTraceScan = before_; }
  ScopedTraceScan(const ScopedTraceScan&) = delete;
  ScopedTraceScan& operator=(const ScopedTraceScan&) = delete;

 private:
  TraceScan* before_;
};

#endif  // VORNKAPE_TRACE_SCAN_STATE_H_
