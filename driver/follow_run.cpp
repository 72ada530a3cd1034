/*
 * Scans a growing trace in passes, writes each deadlock once it is complete, and keeps a state
 * file from which a restart can go on. The loop lives in Follower::run: a pass ends with a
 * collected deadlock or with a reason from the watch, the deadlock is built and handed over, and
 * then the scan resumes, starts afresh on another trace, or stops. Resuming from saved state comes
 * before the loop, because its result is the offset up to which deadlocks are skipped. The scan
 * itself is the calling thread's traceScan(), which these functions share rather than pass around.
 */
#include "driver/follow_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/console.h"
#include "base/progress.h"
#include "driver/follow_watch.h"
#include "driver/run_files.h"
#include "driver/run_selection.h"
#include "driver/scan_loop.h"
#include "report/deadlock.h"
#include "report/iso_time.h"
#include "report/report_scan.h"
#include "store/trace_identity.h"
#include "trace/deadlock_model.h"
#include "trace/scan_state.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"

namespace {

// The trace read again from its start as a fresh scan, over a new input
// (the old one's blocks hold bytes the file no longer has).
void startFreshScan(int fd) {
  // Configuration, names and options are copied out first, since assigning a new TraceScan wipes
  // them. The copied configuration still points at the closed input until openTraceDescriptor
  // replaces it below. References to the scan held by callers stay valid, because it is assigned
  // in place.
  TraceScan& scan = traceScan();
  RunConfig config = scan.config;
  RunNames names = scan.names;
  ScanOptions options = scan.options;
  closeTrace(scan.config.inputFile);
  scan = TraceScan();
  scan.config = config;
  scan.names = std::move(names);
  scan.options = options;
  scan.config.inputFile = openTraceDescriptor(fd);
  reportScan() = ReportScan();
}

class Follower {
 public:
  Follower(FollowRun& run, int64_t skipUpTo) : run_(run), skipUpTo_(skipUpTo) {
    // The callback captures this, so a Follower must stay where it was constructed.
    watch_.setReopen([this] { reopenOutputs(); });
  }

  void run();

 private:
  void written(const Deadlock& deadlock, int16_t victim);
  void reopenOutputs();
  bool nextTrace(FollowEnd end);

  FollowRun& run_;
  FollowWatch watch_;
  // Deadlocks that start at or before this offset are in the outputs already. At -1 nothing is
  // skipped, as even offset 0 lies above it.
  int64_t skipUpTo_;
  // Set when the trace changes and cleared at the next deadlock to be written, so the store is
  // renewed only once there is something to put in it.
  bool storeStale_ = false;
};

// Called from the watch, hence possibly in the middle of a pass. A file that fails is reported and
// the remaining ones are still tried.
void Follower::reopenOutputs() {
  for (AppendFile* file : run_.appended) {
    std::string reason;
    if (!file->reopen(&reason)) {
      setConsoleColour(kColourError);
      consolePrint("Cannot open output file again.\n");
      printFileReason(file->name(), reason);
      setConsoleColour(kColourNormal);
    }
  }
  // The lengths the state keeps are those of the files now open.
  if (!run_.statePath.empty() && run_.state.lastOffset >= -1) {
    // The last offset is passed back unchanged: only the lengths are to be renewed here.
    saveFollowState(run_, run_.state.lastOffset);
  }
}

// The state is saved last on purpose. If the process dies before that, the old state still names
// the previous deadlock, and a restart cuts the outputs back and writes this one again.
void Follower::written(const Deadlock& deadlock, int16_t victim) {
  for (AppendFile* file : run_.appended) {
    std::string reason;
    file->flush(&reason);  // a failure shows when the output is closed
  }
  if (run_.store) {
    DeadlockStore* store = run_.store();
    if (store != nullptr) store->commit();
  }
  if (!deadlock.refused) {
    setConsoleColour(kColourInfo);
    consolePrint("Deadlock at offset %lld: %s, victim PID %d TID %d.\n",
                 static_cast<long long>(deadlock.offset),
                 deadlock.hasTime ? isoLocalTime(deadlock.seconds, 0).c_str()
                                  : "time unknown",
                 static_cast<int>(victim),
                 static_cast<int>(deadlock.victimTid));
    setConsoleColour(kColourNormal);
  }
  std::fflush(consoleOut);
  saveFollowState(run_, deadlock.offset);
}

// After a truncation or a rotation: the trace to follow next, read from
// its start with a fresh scan. False when the run is to stop first.
bool Follower::nextTrace(FollowEnd end) {
  TraceScan& scan = traceScan();
  // The finding is carried over to the run now, because the fresh scan starts with an empty
  // collector.
  run_.deadlockFound = run_.deadlockFound || scan.collector.deadlockFound != 0;
  int fd = -1;
  if (end == FollowEnd::kTruncated) {
    // The duplicate keeps the same file open across the closeTrace call in startFreshScan.
    fd = dup(scan.config.inputFile->fd);
    setConsoleColour(kColourWarning);
    consolePrint("The trace was truncated: it is read again from its start.\n");
  } else {
    fd = watch_.awaitNewTrace();
    if (fd >= 0) {
      setConsoleColour(kColourWarning);
      consolePrint("The trace was rotated: the new '%s' is followed.\n",
                   scan.names.inputName.c_str());
    }
  }
  setConsoleColour(kColourNormal);
  std::fflush(consoleOut);
  // Either the descriptor could not be duplicated or a stop was asked while the new trace was
  // awaited.
  if (fd < 0) return false;
  startFreshScan(fd);
  watch_.follow(traceScan().names.inputName, fd);
  // Offsets of the previous trace mean nothing in this one, so every deadlock in it is to be
  // written.
  skipUpTo_ = -1;
  storeStale_ = true;
  run_.state = FollowState();
  noteFollowedTrace(fd, &run_.state);
  // Saved before any deadlock is found, so that a restart in between recognises the new trace and
  // does not compare it with the old one's offset.
  saveFollowState(run_, -1);
  return true;
}

void Follower::run() {
  TraceScan& scan = traceScan();
  watch_.follow(scan.names.inputName, scan.config.inputFile->fd);
  noteFollowedTrace(scan.config.inputFile->fd, &run_.state);
  // A reopen can save the state before the first new deadlock; without this line it would record
  // -1 and lose the resume point.
  run_.state.lastOffset = skipUpTo_;
  for (;;) {
    TraceScan& s = traceScan();
    CollectorState& c = s.collector;
    resetDeadlockState(c);
    // The input refers to the watch just for the length of the pass, so reads made afterwards
    // cannot wait for growth through it.
    s.config.inputFile->growth = &watch_;
    int16_t status = scanPass(s, &watch_);
    s.config.inputFile->growth = nullptr;
    FollowEnd end = watch_.takeEnd();
    // The deadlock is dealt with before the end reason, so one that was collected when a stop or
    // rotation ended the pass is still written.
    if (c.deadlockStartPos != kNoPosition) {
      // A deadlock an earlier run wrote is not built again: no lookups,
      // no replay.
      if (c.deadlockStartPos > skipUpTo_) {
        if (storeStale_ && run_.renewStore) {
          run_.renewStore(s.config.inputFile->fd);
        }
        storeStale_ = false;
        Deadlock deadlock = buildCollectedDeadlock(s, passCutShort(s, status));
        // What the console's line names, told after the writers took it.
        Deadlock shown;
        // These fields and the victim's PID are taken now because the deadlock is moved into
        // handDeadlock below and must not be read after that.
        shown.offset = deadlock.offset;
        shown.refused = deadlock.refused;
        shown.hasTime = deadlock.hasTime;
        shown.seconds = deadlock.seconds;
        shown.victimTid = deadlock.victimTid;
        int16_t victim = victimPid(deadlock);
        handDeadlock(*run_.writers, run_.selection, std::move(deadlock));
        written(shown, victim);
      }
      noteDeadlockReported();
    }
    if (end == FollowEnd::kStop) break;
    if (end == FollowEnd::kTruncated || end == FollowEnd::kRotated) {
      if (!nextTrace(end)) break;
      continue;
    }
    // End of input without a settled deadlock means that no more can be read, for instance because
    // fstat failed in the watch. After kSettled the trace itself goes on.
    if (status == kEndOfInput && end != FollowEnd::kSettled) break;
    // A deadlock settled by quiet may have no completion position yet; the place the input has
    // reached stands in for it before the scan resumes.
    if (end == FollowEnd::kSettled && s.readAhead.completedAt == kNoPosition) {
      s.readAhead.completedAt = tellTrace(s.config.inputFile);
    }
    if (!resumeAfterDeadlock(s)) {
      tellRepositionFailure(s);
      break;
    }
    if (FollowWatch::stopRequested()) break;
  }
  run_.deadlockFound =
      run_.deadlockFound || traceScan().collector.deadlockFound != 0;
}

}  // namespace

// Does nothing once a write has failed, so the state file keeps its last good content.
void saveFollowState(FollowRun& run, int64_t lastOffset) {
  if (run.statePath.empty() || run.stateFailed) return;
  FollowState& state = run.state;
  state.lastOffset = lastOffset;
  state.jsonWritten = run.json != nullptr ? run.json->written() : 0;
  state.outputs.clear();
  for (AppendFile* file : run.appended) {
    std::string ignored;
    // Flushed before the length is taken, so that buffered text is not left out of it.
    file->flush(&ignored);
    state.outputs.emplace_back(file->name(), file->length());
  }
  TraceInput* input = traceScan().config.inputFile;
  // A trace noted while short has a hash over few bytes. It is hashed again at each save until the
  // full head is covered: noted at 300 bytes, it may next cover 5000, and from 65536 on it stays
  // as it is.
  if (state.headLength < kTraceHeadBytes && input != nullptr) {
    noteFollowedTrace(input->fd, &state);
  }
  std::string reason;
  if (!writeFollowState(run.statePath, state, &reason)) {
    // Told once: the outputs go on, but a restart may write a deadlock
    // again.
    run.stateFailed = true;
    setConsoleColour(kColourError);
    consolePrint("Cannot write the follower's state.\n");
    printFileReason(run.statePath, reason);
    setConsoleColour(kColourNormal);
  }
}

int64_t resumeFollowState(FollowRun& run, std::string* error) {
  error->clear();
  if (run.statePath.empty()) return -1;
  FollowState saved;
  if (!readFollowState(run.statePath, &saved, error)) {
    return error->empty() ? -1 : -2;
  }
  for (AppendFile* file : run.appended) {
    for (const auto& [name, length] : saved.outputs) {
      // A negative length marks an output that is not a regular file, which cannot be cut back.
      if (name != file->name() || length < 0) continue;
      std::string reason;
      if (!file->truncateTo(length, &reason)) {
        *error = "'" + file->name() + "' cannot be cut back: " + reason;
        return -2;
      }
    }
  }
  if (run.json != nullptr) {
    run.json->setWritten(static_cast<int>(saved.jsonWritten));
  }
  int fd = traceScan().config.inputFile->fd;
  struct stat info;
  // A trace shorter than the last deadlock written was truncated since.
  bool shorter = fstat(fd, &info) == 0 &&
                 static_cast<int64_t>(info.st_size) <= saved.lastOffset;
  // A deadlock written at offset 900581 needs bytes beyond it, so a size of 900581 or less shows a
  // truncation and gives -1.
  return isFollowedTrace(saved, fd) && !shorter ? saved.lastOffset : -1;
}

void followTrace(FollowRun& run, int64_t skipUpTo) {
  // Comes before the loop so that the wake pipe exists when the watch first waits.
  FollowWatch::installSignals();
  Follower follower(run, skipUpTo);
  follower.run();
}
