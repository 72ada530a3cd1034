// A DeadlockWriter for tests that keeps a copy of every value it is handed,
// and a scan of a trace held in memory that answers those copies, so that
// a test checks the values after the scan, its tables and its line buffer
// are gone.
#ifndef VORNKAPE_TESTS_SUPPORT_KEEPING_WRITER_H_
#define VORNKAPE_TESTS_SUPPORT_KEEPING_WRITER_H_

#include <string>
#include <vector>

#include "report/deadlock.h"
#include "report/writers/deadlock_writer.h"

class KeepingWriter : public DeadlockWriter {
 public:
  bool write(const Deadlock& deadlock, const WaitAnalysis&) override {
    deadlocks.push_back(deadlock);
    return true;
  }
  bool finish(const Summary&) override { return true; }

  std::vector<Deadlock> deadlocks;
};

// Scans trace as the run is set up (its engine, its database name), the
// report going to memory, and returns a copy of every deadlock value;
// *console gets what the console showed. The scan's copy of the trace is
// overwritten and the trace state reset before the values are returned: a
// value that still pointed into either would show it.
std::vector<Deadlock> scanKeepingValues(const std::string& trace,
                                        std::string* console);

#endif  // VORNKAPE_TESTS_SUPPORT_KEEPING_WRITER_H_
