#include "driver/parallel_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "base/console.h"
#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/db_scan.h"
#include "db/engine.h"
#include "db/lookup_batch.h"
#include "driver/parallel_reads.h"
#include "driver/scan_state.h"
#include "trace/scan_state.h"
#include "trace/stretch_index.h"
#include "trace/trace_reader.h"

namespace {

// The file id whose table name the package check asks for: any but the one
// answered without asking.
constexpr uint16_t kCheckedFileId = 2;

}  // namespace

// The size of the input's bytes; -1 when it is not a regular file or bytes
// in memory.
int64_t inputSize(const TraceInput* input) {
  if (input->fd < 0) return static_cast<int64_t>(input->memorySize);
  struct stat info;
  if (fstat(input->fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

// The stretches of the trace; *failure gets the earliest read that failed.
std::vector<Stretch> cutTrace(const TraceInput* input, int64_t size, int jobs,
                              int64_t stretchBytes, ReadFailure* failure) {
  // A stretch holds a line at least, a byte at least.
  int64_t pieces = std::min<int64_t>(
      size, std::max<int64_t>(jobs, (size + stretchBytes - 1) / stretchBytes));
  std::vector<Stretch> stretches;
  TracePos begin = 0;
  for (int64_t i = 1; i <= pieces && begin < size; ++i) {
    ReadFailure failed;
    TracePos end = i == pieces
                       ? size
                       : lineStartFrom(input, size * i / pieces, size, &failed);
    keepEarlier(failed, failure);
    if (end <= begin) continue;
    stretches.push_back({begin, end});
    begin = end;
  }
  return stretches;
}

// A further reader over the same bytes as input, for another thread.
TraceInput* openAlongside(const TraceInput* input) {
  if (input->fd < 0) return openTraceMemory(input->memory, input->memorySize);
  int fd = fcntl(input->fd, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? nullptr : openTraceDescriptor(fd);
}

// Runs work(i) for every i below count on up to jobs threads. An exception
// of work's reaches the caller, once every thread has ended; so does the
// system's refusal of the first thread (of a later one, the threads
// started do the work).
void runSideBySide(size_t count, int jobs,
                   const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  size_t threadCount = std::min<size_t>(static_cast<size_t>(jobs), count);
  std::vector<std::exception_ptr> failures(threadCount);
  std::exception_ptr refused;
  threads.reserve(threadCount);
  for (size_t t = 0; t < threadCount; ++t) {
    try {
      threads.emplace_back([&, t] {
        try {
          for (size_t i = next++; i < count; i = next++) work(i);
        } catch (...) {
          failures[t] = std::current_exception();
          next = count;
        }
      });
    } catch (...) {
      if (threads.empty()) refused = std::current_exception();
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (refused) std::rethrow_exception(refused);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// A fresh scan state for a scan of run's trace: the run's names, database
// and choices, input as its trace, no report, engine for its lookups and
// the package as bound as the run knows it.
std::unique_ptr<ScanState> freshScan(const Run& run, TraceInput* input,
                                     Engine* engine) {
  std::unique_ptr<ScanState> state = newScanState();
  state->trace.options = run.options;
  state->trace.config = run.config;
  state->trace.config.inputFile = input;
  state->trace.config.outputFile = nullptr;
  state->trace.names = run.names;
  state->db.engine = engine;
  state->db.bindDone = run.bindDone;
  return state;
}

// The first reading: every stretch's index, side by side. False when the
// trace is to be scanned on one core, *failure then the earliest read
// that failed before the trace ends (it comes in holding the cut's, none
// when it holds none); else run.stretches ends with the last stretch the
// trace reaches and run.openUnits is set.
bool indexStretches(Run& run, int jobs, ReadFailure* failure) {
  size_t count = run.stretches.size();
  std::vector<StretchIndex> indexes(count);
  std::vector<char> sound(count, 0);
  std::vector<ReadFailure> failures(count);
  runSideBySide(count, jobs, [&](size_t k) {
    TraceInput* input = openAlongside(run.input);
    if (input == nullptr) return;
    std::unique_ptr<ScanState> state = freshScan(run, input, nullptr);
    ScopedScan inScan(*state);
    const Stretch& stretch = run.stretches[k];
    if (startAtBlock(input, stretch.begin, &failures[k])) {
      indexes[k] = indexStretch(state->trace, stretch.begin, stretch.end);
    }
    if (input->readError != 0) {
      failures[k] = {
          input->readErrorPos,
          input->readErrorPos + static_cast<TracePos>(kTraceBufferSize),
          input->readError};
    }
    sound[k] = failures[k].error == 0;
    closeTrace(input);
  });
  // The trace ends where a stretch read whole ends the input (a Ctrl-Z):
  // a read past it that failed is not one the scan on one core makes.
  TracePos reach = INT64_MAX;
  for (size_t k = 0; k < count && reach == INT64_MAX; ++k) {
    if (sound[k] && indexes[k].regular && indexes[k].inputEnded) {
      reach = run.stretches[k].end;
    }
  }
  if (failure->begin >= reach) *failure = ReadFailure();
  for (const ReadFailure& failed : failures) {
    if (failed.begin < reach) keepEarlier(failed, failure);
  }
  if (failure->error != 0) return false;
  size_t last = count;
  for (size_t k = 0; k < count && last == count; ++k) {
    if (!sound[k] || !indexes[k].regular) return false;
    if (indexes[k].inputEnded) last = k;
  }
  if (last < count) {
    run.stretches.resize(last + 1);
    indexes.resize(last + 1);
  }
  run.openUnits = openUnitsOfWork(indexes);
  return true;
}

// An engine a thread (the lookups of a run without a database are
// answered by the engine too), with a database a connection a thread, and
// the package checked (bound where it is missing, as the first lookup of
// the scan on one core would bind it) on one of them, so that no thread
// binds while others read.
bool openConnections(Run& run, int jobs) {
  if (!embeddedEngineInUse()) return false;
  for (int t = 0; t <= jobs; ++t) {
    run.engines.push_back(newEmbeddedEngine());
    if (!run.config.noDatabase && !startUsingOnEngine(*run.engines.back())) {
      run.engines.pop_back();
      return false;
    }
  }
  if (run.config.noDatabase) return true;
  // In a scan of its own: what the check's lookup said and kept is not the
  // run's; only the bind stays.
  std::unique_ptr<ScanState> check =
      freshScan(run, nullptr, run.engines.front().get());
  ScopedScan inCheck(*check);
  ConsoleRecording said;
  recordConsole(&said);
  bool bound;
  {
    LookupBatchScope batch;
    bound = lookupTableName(kCheckedFileId).result != kLookupBindFailed;
  }
  releaseLookupBatch();
  recordConsole(nullptr);
  if (bound) run.bindDone = check->db.bindDone;
  return bound;
}

void closeConnections(Run& run) {
  if (!run.config.noDatabase) {
    for (auto& engine : run.engines) stopUsingOnEngine(*engine);
  }
  run.engines.clear();
}
