#include "base/progress.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "base/console.h"

namespace {

constexpr double kQuietSeconds = 1.0;   // no line before this
constexpr double kRedrawSeconds = 0.1;  // at most this often

struct Progress {
  bool enabled = false;
  bool shown = false;
  bool dumb = false;      // cleared with blanks, not with an escape sequence
  size_t drawnWidth = 0;  // the characters of the line drawn last
  double start = 0;
  double lastDrawn = 0;
  // The copy to a temporary file, before the scan.
  bool copying = false;
  bool decompressing = false;
  int64_t inputSize = 0;
  int64_t inputRead = 0;
  int64_t written = 0;
  // The scan.
  int64_t total = 0;
  int64_t position = 0;
  int64_t deadlocks = 0;
  std::string lockDatabase;  // empty: not waiting
  double lockSince = 0;
  std::thread::id owner;  // the thread that started it
};

Progress progress;
std::atomic<void (*)()> bytesReadHook{nullptr};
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

std::string shareText(int64_t part, int64_t whole) {
  std::string text = sizeText(part);
  if (whole > 0) {
    int share = static_cast<int>(100 * part / whole);
    text += " of " + sizeText(whole) + " (" + std::to_string(share) + "%)";
  }
  return text;
}

std::string lineText(double at) {
  std::string text;
  if (progress.copying && progress.decompressing) {
    text = "vornkape: decompressing the trace: " +
           shareText(progress.inputRead, progress.inputSize) + " read, " +
           sizeText(progress.written) + " written";
  } else if (progress.copying) {
    text = "vornkape: copying the trace: " +
           shareText(progress.inputRead, progress.inputSize) + " read";
  } else {
    text = "vornkape: " + shareText(progress.position, progress.total) +
           " read, " + std::to_string(progress.deadlocks) +
           (progress.deadlocks == 1 ? " deadlock" : " deadlocks");
  }
  if (!progress.lockDatabase.empty()) {
    text += "; waiting for a lock on database " + progress.lockDatabase +
            " for " +
            std::to_string(static_cast<int>(at - progress.lockSince)) + " s";
  }
  return text;
}

// Writes the line over the one drawn before.
void draw(const std::string& text) {
  if (progress.dumb) {
    std::string blanks(progress.drawnWidth > text.size()
                           ? progress.drawnWidth - text.size()
                           : 0,
                       ' ');
    std::fprintf(stderr, "\r%s%s", text.c_str(), blanks.c_str());
  } else {
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
  }
  progress.drawnWidth = text.size();
  std::fflush(stderr);
}

// Draws the line when the run has taken long enough and the last drawing
// is old enough; at once, when atOnce is set (a new stage of the run).
void maybeDraw(bool atOnce = false) {
  if (!progress.enabled) return;
  double at = now();
  if (at - progress.start < kQuietSeconds) return;
  if (!atOnce && progress.shown && at - progress.lastDrawn < kRedrawSeconds) {
    return;
  }
  progress.lastDrawn = at;
  progress.shown = true;
  draw(lineText(at));
}

}  // namespace

void startProgress(ProgressChoice choice) {
  std::lock_guard<std::mutex> hold(progressLock);
  progress = Progress();
  progress.owner = std::this_thread::get_id();
  progress.enabled =
      choice == ProgressChoice::kOn ||
      (choice == ProgressChoice::kAuto && isatty(STDERR_FILENO) == 1);
  progress.dumb = terminalIsDumb();
  progress.start = now();
}

void startProgressCopy(bool decompressing, int64_t inputSize) {
  std::lock_guard<std::mutex> hold(progressLock);
  progress.copying = true;
  progress.decompressing = decompressing;
  progress.inputSize = inputSize;
  progress.inputRead = 0;
  progress.written = 0;
}

void noteBytesCopied(int64_t inputRead, int64_t written) {
  if (!progress.enabled) return;
  std::lock_guard<std::mutex> hold(progressLock);
  progress.inputRead = inputRead;
  progress.written = written;
  maybeDraw();
}

void setProgressTotal(int64_t bytes) {
  std::lock_guard<std::mutex> hold(progressLock);
  bool copied = progress.copying;
  progress.copying = false;
  progress.total = bytes;
  progress.position = 0;
  // The line shows at once that the scan has started.
  if (copied) maybeDraw(true);
}

void setBytesReadHook(void (*hook)()) {
  bytesReadHook.store(hook, std::memory_order_relaxed);
}

void noteBytesRead(int64_t position) {
  if (void (*hook)() = bytesReadHook.load(std::memory_order_relaxed)) hook();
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
  if (progress.dumb) {
    std::fprintf(stderr, "\r%s\r",
                 std::string(progress.drawnWidth, ' ').c_str());
  } else {
    std::fputs("\r\033[K", stderr);
  }
  std::fflush(stderr);
  progress.shown = false;
  progress.drawnWidth = 0;
}

void finishProgress() {
  // Takes progressLock itself, so it must come before the lock below.
  hideProgressLine();
  std::lock_guard<std::mutex> hold(progressLock);
  progress.enabled = false;
}

std::string progressLineText() {
  std::lock_guard<std::mutex> hold(progressLock);
  return lineText(now());
}
