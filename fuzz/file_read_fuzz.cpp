// libFuzzer target, differential: the whole /N scan of an input read from a
// file and of the same bytes held in memory must give the same report and
// the same console, byte for byte. The file reader refills its buffer,
// seeks back for the replay and rereads; the memory reader does none of
// that, so any difference is a fault of the file path. A third scan, of
// the memory, goes the plain way: no records read ahead while a deadlock is
// collected, and replays that scan every unit of work; any difference from
// it is a fault of the short cuts. A fourth scans the file on three
// threads (stretches of a few bytes each, for inputs this small); any
// difference is a fault of the scan on several cores. Traps on the first
// difference.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/console.h"
#include "driver/driver.h"
#include "driver/scan_state.h"
#include "report/statement_replay.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/scan_step.h"
#include "trace/trace_reader.h"

namespace {

std::string inputPath;

// A stream into memory whose text is taken when the stream is closed.
class MemorySink {
 public:
  MemorySink() : stream_(open_memstream(&bytes_, &size_)) {}
  ~MemorySink() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(bytes_);
  }
  FILE* stream() { return stream_; }
  std::string take() {
    std::fclose(stream_);
    stream_ = nullptr;
    return std::string(bytes_, size_);
  }

 private:
  char* bytes_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

// The report and the console of the /N scan over input; plain: without
// reading records ahead and with replays that scan every unit of work.
std::string scan(TraceInput* input, bool plain = false, int jobs = 1) {
  MemorySink report;
  MemorySink console;
  auto state = newScanState();
  ScopedScan inScan(*state);
  traceScan().options.readAhead = !plain;
  traceScan().options.bufferedRecords = !plain;
  traceScan().options.replayFromPositions = !plain;
  traceScan().options.replayMemos = !plain;
  consoleOut = console.stream();
  traceScan().config.noDatabase = 1;
  scanTraceInto(input, report.stream(), jobs);
  consoleOut = stdout;
  traceScan().options.readAhead = true;
  traceScan().options.bufferedRecords = true;
  traceScan().options.replayFromPositions = true;
  traceScan().options.replayMemos = true;
  return report.take() + "\n--- console ---\n" + console.take();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char directory[] = "/tmp/vornkape-fuzz-XXXXXX";
  if (mkdtemp(directory) == nullptr) std::abort();
  inputPath = std::string(directory) + "/trace.trc";
  std::atexit([] {  // the fuzzer ends through exit()
    std::remove(inputPath.c_str());
    std::remove(directory);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(inputPath.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();

  TraceInput* fromFile = openTraceFile(inputPath.c_str());
  if (fromFile == nullptr) std::abort();
  std::string fileReport = scan(fromFile);
  std::string memoryReport = scan(openTraceMemory(data, size));
  if (fileReport != memoryReport) {
    std::fprintf(stderr, "file and memory reads differ:\n%s\n=====\n%s\n",
                 fileReport.c_str(), memoryReport.c_str());
    __builtin_trap();
  }
  TraceInput* again = openTraceFile(inputPath.c_str());
  if (again == nullptr) std::abort();
  std::string parallelReport = scan(again, false, 3);
  if (parallelReport != fileReport) {
    std::fprintf(stderr, "the scan on three threads differs:\n%s\n=====\n%s\n",
                 parallelReport.c_str(), fileReport.c_str());
    __builtin_trap();
  }
  std::string plainReport = scan(openTraceMemory(data, size), true);
  if (plainReport != memoryReport) {
    std::fprintf(stderr, "the plain scan differs:\n%s\n=====\n%s\n",
                 plainReport.c_str(), memoryReport.c_str());
    __builtin_trap();
  }
  return 0;
}
