/*
 * Keeps one shared record of the run's progress and draws it as a single line on standard error.
 * The note functions update the record under progressLock and then let maybeDraw decide whether
 * the line is due; no timer is involved, so the line changes only when a note arrives.
 * startProgress sets the record up afresh, and finishProgress clears the line and turns drawing
 * off.
 */
#include "base/progress.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr double kQuietSeconds = 1.0;   // no line before this
constexpr double kRedrawSeconds = 0.1;  // at most this often

struct Progress {
  bool enabled = false;
  bool shown = false;
  double start = 0;
  double lastDrawn = 0;
  int64_t total = 0;
  int64_t position = 0;
  int64_t deadlocks = 0;
  std::string lockDatabase;  // empty: not waiting
  double lockSince = 0;
  std::thread::id owner;  // the thread that started it
};

Progress progress;
// Guards progress: threads that scan beside the main one tell lock waits.
std::mutex progressLock;

// The monotonic clock does not jump when the system time is set, so differences between two
// readings hold.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 1000 gives "1000 B" and 1536 gives "1.5 KiB"; from TiB on the number just grows.
std::string sizeText(int64_t bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value,
                units[unit]);
  return text;
}

std::string lineText(double at) {
  std::string read = sizeText(progress.position);
  if (progress.total > 0) {
    // Multiplies before dividing, as integer division would otherwise give 0 until the end: 512 of
    // 2048 gives 25.
    int share = static_cast<int>(100 * progress.position / progress.total);
    read +=
        " of " + sizeText(progress.total) + " (" + std::to_string(share) + "%)";
  }
  std::string text = "vornkape: " + read + " read, " +
                     std::to_string(progress.deadlocks) +
                     (progress.deadlocks == 1 ? " deadlock" : " deadlocks");
  if (!progress.lockDatabase.empty()) {
    text += "; waiting for a lock on database " + progress.lockDatabase +
            " for " +
            std::to_string(static_cast<int>(at - progress.lockSince)) + " s";
  }
  return text;
}

// The caller must hold progressLock, which also covers the reads in lineText; taking it again here
// would block the thread on itself.
void maybeDraw() {
  if (!progress.enabled) return;
  double at = now();
  if (at - progress.start < kQuietSeconds) return;
  // The redraw limit holds only while the line is shown, so after a console message has cleared it
  // the next note brings it back at once.
  if (progress.shown && at - progress.lastDrawn < kRedrawSeconds) return;
  progress.lastDrawn = at;
  progress.shown = true;
  // The carriage return goes back to the first column, and the closing sequence erases what a
  // longer earlier line left behind.
  std::fprintf(stderr, "\r%s\033[K", lineText(at).c_str());
  std::fflush(stderr);
}

}  // namespace

void startProgress(ProgressChoice choice) {
  std::lock_guard<std::mutex> hold(progressLock);
  progress = Progress();
  progress.owner = std::this_thread::get_id();
  progress.enabled =
      choice == ProgressChoice::kOn ||
      (choice == ProgressChoice::kAuto && isatty(STDERR_FILENO) == 1);
  progress.start = now();
}

void setProgressTotal(int64_t bytes) {
  std::lock_guard<std::mutex> hold(progressLock);
  progress.total = bytes;
}

void noteBytesRead(int64_t position) {
  // The threads that scan beside the main one read all over the trace; the
  // main one tells how far they have come.
  if (!progress.enabled || std::this_thread::get_id() != progress.owner) {
    return;
  }
  std::lock_guard<std::mutex> hold(progressLock);
  if (position > progress.position) progress.position = position;
  maybeDraw();
}

void noteDeadlockReported() {
  std::lock_guard<std::mutex> hold(progressLock);
  ++progress.deadlocks;
  maybeDraw();
}

void noteLockWait(const char* database) {
  if (!progress.enabled) return;
  std::lock_guard<std::mutex> hold(progressLock);
  // Only the first note of a wait sets the name and the start, so repeated notes let the seconds
  // run on.
  if (progress.lockDatabase.empty()) {
    // An empty name would read as not waiting, hence the substitute text.
    progress.lockDatabase =
        database != nullptr && *database != '\0' ? database : "(unnamed)";
    progress.lockSince = now();
  }
  maybeDraw();
}

void noteLockWaitOver() {
  if (!progress.enabled) return;
  std::lock_guard<std::mutex> hold(progressLock);
  if (progress.lockDatabase.empty()) return;
  progress.lockDatabase.clear();
  maybeDraw();
}

void hideProgressLine() {
  std::lock_guard<std::mutex> hold(progressLock);
  if (!progress.shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progress.shown = false;
}

void finishProgress() {
  // Takes progressLock itself, so it must come before the lock below.
  hideProgressLine();
  std::lock_guard<std::mutex> hold(progressLock);
  progress.enabled = false;
}
