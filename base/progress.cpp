#include "base/progress.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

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
};

Progress progress;

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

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

void maybeDraw() {
  if (!progress.enabled) return;
  double at = now();
  if (at - progress.start < kQuietSeconds) return;
  if (progress.shown && at - progress.lastDrawn < kRedrawSeconds) return;
  progress.lastDrawn = at;
  progress.shown = true;
  std::fprintf(stderr, "\r%s\033[K", lineText(at).c_str());
  std::fflush(stderr);
}

}  // namespace

void startProgress(ProgressChoice choice) {
  progress = Progress();
  progress.enabled =
      choice == ProgressChoice::kOn ||
      (choice == ProgressChoice::kAuto && isatty(STDERR_FILENO) == 1);
  progress.start = now();
}

void setProgressTotal(int64_t bytes) { progress.total = bytes; }

void noteBytesRead(int64_t position) {
  if (!progress.enabled) return;
  if (position > progress.position) progress.position = position;
  maybeDraw();
}

void noteDeadlockReported() {
  ++progress.deadlocks;
  maybeDraw();
}

void noteLockWait(const char* database) {
  if (!progress.enabled) return;
  if (progress.lockDatabase.empty()) {
    progress.lockDatabase =
        database != nullptr && *database != '\0' ? database : "(unnamed)";
    progress.lockSince = now();
  }
  maybeDraw();
}

void noteLockWaitOver() {
  if (!progress.enabled || progress.lockDatabase.empty()) return;
  progress.lockDatabase.clear();
  maybeDraw();
}

void hideProgressLine() {
  if (!progress.shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progress.shown = false;
}

void finishProgress() {
  hideProgressLine();
  progress.enabled = false;
}
