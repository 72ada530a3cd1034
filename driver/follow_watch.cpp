/*
 * Decides, for a scan that has caught up with a growing trace, whether to wait for more bytes or
 * to end the pass, and why. The scan asks in two places: awaitBytes at the end of the file and
 * endPass while it is still reading. Both leave their reason in end_, which the follower collects
 * with takeEnd. Signal handlers only set flags and write to a pipe; the flags are acted on from
 * the waiting and reading code, so files are reopened outside the handler.
 */
#include "driver/follow_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "db/lookup_batch.h"
#include "trace/deadlock_collector.h"

namespace {

// The stop flag stays set once raised, whereas the reopen flag is cleared when it is taken.
std::atomic<bool> stopAsked{false};
std::atomic<bool> reopenAsked{false};
// Written by the signal handler so that a wait ends at once.
int wakeRead = -1;
int wakeWrite = -1;

// Restricted to what a signal handler may do: atomic stores and write. errno is restored because
// the interrupted code may be about to read it.
extern "C" void noteFollowSignal(int signalNumber) {
  int saved = errno;
  if (signalNumber == SIGHUP) {
    reopenAsked.store(true);
  } else {
    stopAsked.store(true);
  }
  if (wakeWrite >= 0) {
    char byte = 0;
    // The pipe does not block. If it is full the byte is lost, but the bytes already in it end the
    // wait just as well.
    ssize_t ignored = write(wakeWrite, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

// The scan reads a deadlock's records every 64 KiB at least apart before
// it asks the clock again whether the deadlock has settled.
constexpr TracePos kClockEvery = 64 * 1024;

// A deadlock is in progress and has every record it announced.
bool wholeDeadlockInProgress() {
  return traceScan().collector.deadlockStartPos != kNoPosition &&
         !traceScan().collector.deadlockOverflow && !deadlockCutByEndOfInput();
}

}  // namespace

// The monotonic clock keeps settling times right when the system time is changed.
int64_t monotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void FollowWatch::installSignals() {
  if (wakeRead < 0) {
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
      wakeRead = ends[0];
      wakeWrite = ends[1];
    }
  }
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    // No SA_RESTART is set, so a blocking call may return with EINTR, and callers have to expect
    // that.
    struct sigaction action = {};
    action.sa_handler = noteFollowSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

bool FollowWatch::stopRequested() { return stopAsked.load(); }

FollowWatch::FollowWatch() {
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const char* settle = std::getenv("VORNKAPE_FOLLOW_SETTLE_MS");
  if (settle != nullptr && *settle != '\0') {
    char* end = nullptr;
    long ms = std::strtol(settle, &end, 10);
    // The whole value must be a number in range: "250" is taken, while "250ms" or "0" leaves the
    // default.
    if (*end == '\0' && ms >= 1 && ms <= kLongestSettleMs) {
      settleMs_ = static_cast<int>(ms);
    }
  }
}

FollowWatch::~FollowWatch() {
  if (inotify_ >= 0) close(inotify_);
}

// Must be called again for each new trace. The file's watch is then replaced, but the directory's
// is kept, as the name stays the same across rotations.
void FollowWatch::follow(const std::string& name, int fd) {
  name_ = name;
  fd_ = fd;
  rotated_ = false;
  seenRecordPos_ = kNoPosition;
  struct stat info;
  if (fstat(fd, &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  if (inotify_ < 0) return;
  if (fileWatch_ >= 0) inotify_rm_watch(inotify_, fileWatch_);
  fileWatch_ = inotify_add_watch(
      inotify_, name.c_str(),
      IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE);
  if (directoryWatch_ < 0) {
    std::string directory = ".";
    size_t slash = name.rfind('/');
    // "/trc/a.trc" gives "/trc/", and a name without a slash gives ".".
    if (slash != std::string::npos) directory = name.substr(0, slash + 1);
    directoryWatch_ =
        inotify_add_watch(inotify_, directory.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
  }
}

// May return early or for an unrelated event, so callers check their condition again in a loop.
void FollowWatch::wait(int ms) {
  struct pollfd fds[2];
  int count = 0;
  if (wakeRead >= 0) fds[count++] = {wakeRead, POLLIN, 0};
  if (inotify_ >= 0) fds[count++] = {inotify_, POLLIN, 0};
  if (count == 0) {
    usleep(static_cast<useconds_t>(ms) * 1000);
    return;
  }
  if (poll(fds, static_cast<nfds_t>(count), ms) <= 0) return;
  // What woke the wait is read away: the wait's caller looks at the file
  // itself.
  alignas(struct inotify_event) char events[4096];
  for (int i = 0; i < count; ++i) {
    if ((fds[i].revents & POLLIN) == 0) continue;
    // Read until empty; anything left over would make the next poll return at once.
    while (read(fds[i].fd, events, sizeof events) > 0) {
    }
  }
}

void FollowWatch::takeReopen() {
  // The flag is cleared before the callback runs, so a SIGHUP that arrives during the reopening
  // leads to another one.
  if (reopenAsked.exchange(false) && reopen_) reopen_();
}

bool FollowWatch::nameMoved() const {
  struct stat info;
  // A name that is gone counts as moved: the rotation may not have created the new file yet.
  if (stat(name_.c_str(), &info) != 0) return true;
  return info.st_dev != device_ || info.st_ino != inode_;
}

// True when the trace holds bytes beyond pos. False comes with a reason in end_, except when fstat
// fails, which leaves kNone and ends the run.
bool FollowWatch::awaitBytes(TracePos pos, bool betweenRecords) {
  const int64_t quietSince = monotonicMs();
  releaseLookupBatch();  // the trace may stay quiet for long
  for (;;) {
    takeReopen();
    // What the trace holds when the run is asked to stop is read first.
    struct stat info;
    if (fstat(fd_, &info) != 0) return false;
    if (info.st_size > pos) return true;
    if (info.st_size < pos) {
      end_ = FollowEnd::kTruncated;
      return false;
    }
    if (stopAsked.load()) {
      end_ = FollowEnd::kStop;
      return false;
    }
    if (!rotated_) rotated_ = nameMoved();
    int64_t quiet = monotonicMs() - quietSince;
    // The old file is read until it has been quiet for the settling time, since its writer may
    // still add to it after the rename.
    if (rotated_ && quiet >= settleMs_) {
      end_ = FollowEnd::kRotated;
      return false;
    }
    bool settling = betweenRecords && wholeDeadlockInProgress();
    // Other records may have followed the deadlock's last one for a while
    // before the trace went quiet.
    int64_t sinceRecord = seenRecordPos_ == traceScan().collector.lastRecordPos
                              ? monotonicMs() - seenRecordAt_
                              : 0;
    // With settleMs_ at 500, a trace quiet for 100 ms whose deadlock had its last record 600 ms
    // ago has settled.
    if (settling && std::max(quiet, sinceRecord) >= settleMs_) {
      end_ = FollowEnd::kSettled;
      return false;
    }
    // Even with notifications the wait is limited to a second, so a missed event only delays the
    // next look.
    int ms = notified() ? 1000 : kPollMs;
    if (settling || rotated_) {
      int64_t left =
          settleMs_ - (settling ? std::max(quiet, sinceRecord) : quiet);
      // Shortened to the time left: after 450 of 500 ms the wait is 50 ms.
      ms = static_cast<int>(std::min<int64_t>(ms, left));
    }
    wait(std::max(ms, 1));
  }
}

// Lets a deadlock settle although other records keep the trace growing, a case in which awaitBytes
// would find no quiet. True ends the pass.
bool FollowWatch::endPass(const TraceScan& scan) {
  takeReopen();
  const CollectorState& s = scan.collector;
  if (s.deadlockStartPos == kNoPosition) {
    if (!stopAsked.load()) return false;
    end_ = FollowEnd::kStop;
    return true;
  }
  TracePos at = scan.cursor.linePos;
  // A new record of the deadlock restarts both the settling time and the distance to the next
  // clock check.
  if (s.lastRecordPos != seenRecordPos_) {
    seenRecordPos_ = s.lastRecordPos;
    seenRecordAt_ = monotonicMs();
    lastClockPos_ = at;
    return false;
  }
  if (!stopAsked.load()) {
    // With the last check at position 100000, the clock is asked again from 165536 on. A requested
    // stop skips both this and the settling time.
    if (at - lastClockPos_ < kClockEvery) return false;
    lastClockPos_ = at;
    if (monotonicMs() - seenRecordAt_ < settleMs_) return false;
  }
  // Even on a stop, a deadlock that still lacks records is read further.
  if (!wholeDeadlockInProgress()) return false;
  end_ = stopAsked.load() ? FollowEnd::kStop : FollowEnd::kSettled;
  return true;
}

FollowEnd FollowWatch::takeEnd() {
  FollowEnd end = end_;
  end_ = FollowEnd::kNone;
  return end;
}

// The caller owns the returned descriptor; -1 means that a stop was asked.
int FollowWatch::awaitNewTrace() {
  for (;;) {
    takeReopen();
    if (stopAsked.load()) return -1;
    int fd = open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat info;
      // While the name is missing, or still leads to the old file, the wait goes on.
      if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
          (info.st_dev != device_ || info.st_ino != inode_)) {
        return fd;
      }
      close(fd);
    }
    wait(notified() ? 1000 : kPollMs);
  }
}
