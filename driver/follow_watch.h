// How a follower (--follow, driver/follow_run.h) waits at the end of a
// trace that is still being written, and what ends the wait.
//
// The reader asks awaitBytes when it finds no more bytes
// (trace/trace_reader.h); the scan asks endPass between its steps
// (trace/scan_step.h). Both say when the deadlock in progress is complete in a
// trace that grows:
// - the next deadlock's start record has begun (as in any scan), or
// - the deadlock has every record it announced and no record of it came
//   for kSettleMs (or as VORNKAPE_FOLLOW_SETTLE_MS says): either the trace has
//   been quiet that long at the end of a line between records, or other records
//   have followed it that long. The engine writes a deadlock's records at once,
//   so a deadlock whose last record came a quarter of a second ago is whole.
// A deadlock that lacks a record it announced waits for it, or for the
// next deadlock, or for the end of the run.
//
// The wait is on inotify (the trace and its directory), else a look every
// kPollMs. What else ends it:
// - SIGTERM or SIGINT (installSignals): the deadlock at hand is finished
//   and the run ends;
// - the trace is shorter than what was read (truncated in place, as
//   copytruncate does): this trace ends, and the follower reads it again
//   from its start with a fresh scan;
// - another file has the trace's name (the trace was renamed away and a
//   new one made): the old file is read to its end (until it has been
//   quiet for kSettleMs), then the follower takes the new one.
// SIGHUP calls the reopen function (the run's own outputs rotated) at the
// next wait or step, never inside a write.
#ifndef VORNKAPE_DRIVER_FOLLOW_WATCH_H_
#define VORNKAPE_DRIVER_FOLLOW_WATCH_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "trace/scan_state.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"

enum class FollowEnd { kNone, kSettled, kStop, kTruncated, kRotated };

class FollowWatch : public TraceGrowth, public PassWatch {
 public:
  // How long no record of a whole deadlock must come before it is
  // complete; the setting VORNKAPE_FOLLOW_SETTLE_MS (1 to
  // kLongestSettleMs) chooses another, for an engine that pauses inside a
  // deadlock's records, or a test on a loaded machine.
  static constexpr int kSettleMs = 250;
  static constexpr int kLongestSettleMs = 60000;
  static constexpr int kPollMs = 250;

  FollowWatch();
  ~FollowWatch() override;
  FollowWatch(const FollowWatch&) = delete;
  FollowWatch& operator=(const FollowWatch&) = delete;

  // Catches SIGTERM, SIGINT and SIGHUP for the rest of the process: the
  // first two ask the follower to stop, the last to reopen its outputs.
  static void installSignals();
  static bool stopRequested();

  // The trace now followed: its name and the descriptor it is read by.
  void follow(const std::string& name, int fd);

  // Called (on the scan's thread) after SIGHUP.
  void setReopen(std::function<void()> reopen) { reopen_ = std::move(reopen); }

  bool awaitBytes(TracePos pos, bool betweenRecords) override;
  bool endPass(const TraceScan& scan) override;

  // Why the last pass ended early, and forgets it; kNone: it did not.
  FollowEnd takeEnd();

  // After kRotated: waits until a file other than the one followed has the
  // trace's name and returns a descriptor of it (read only); -1 when the
  // run is asked to stop first.
  int awaitNewTrace();

  // Whether inotify tells of changes (else the trace is looked at every
  // kPollMs).
  bool notified() const { return inotify_ >= 0; }

 private:
  // Waits up to ms for a change of the trace, its directory or a signal.
  void wait(int ms);
  void takeReopen();
  // Whether another file (or none) has the trace's name now.
  bool nameMoved() const;

  std::string name_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int inotify_ = -1;
  int fileWatch_ = -1;
  int directoryWatch_ = -1;
  bool rotated_ = false;
  FollowEnd end_ = FollowEnd::kNone;
  int settleMs_ = kSettleMs;
  std::function<void()> reopen_;
  // Between steps: the deadlock record read last and when it was read.
  TracePos seenRecordPos_ = kNoPosition;
  int64_t seenRecordAt_ = 0;
  TracePos lastClockPos_ = 0;
};

// Milliseconds of the monotonic clock.
int64_t monotonicMs();

#endif  // VORNKAPE_DRIVER_FOLLOW_WATCH_H_
