// Micro-benchmarks of the trace reader and the field decoders.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

// About 4 MiB of request and deadlock record lines.
const std::string& sampleTrace() {
  // Built once, on the first call, and shared by later ones. Whole blocks are appended until the
  // size reaches 4 MiB, so the text ends slightly above that and never cuts a record short.
  static const std::string text = [] {
    std::string block =
        "0000012  1.15.18.7  sqlrr_appl_request   pid 1204  tid 1  node 0\n"
        "        app 1204  tid=1  time=58203417  agent=1244\n"
        "        req_hdr  len=0180  flags=0001  seq=12\n"
        "        rq OPEN      cr: APPL     ORDPLAN                  sect 1\n"
        "        hvars=0002  sqlda=0x00000000\n"
        "        cursor=C1\n"
        "        ----\n"
        "        P1: Statement handle 1\n"
        "\n"
        "0000013  1.4.35.5   lkdd_deadlock_rec    pid 0  tid 0  node 0\n"
        "        trace_point: 21   time=58203417   len=16\n"
        "        000e 0000 0058 0000 0252 0600 0000 0000   .....X...R......\n";
    std::string out;
    while (out.size() < (4u << 20)) out += block;
    return out;
  }();
  return text;
}

// Each iteration rewinds to position 0 and reads to the end of the input. The bytes lie in memory,
// so no file read is part of the measured time.
void BM_ReadTraceLine(benchmark::State& state) {
  const std::string& text = sampleTrace();
  TraceScan scan;
  ScopedTraceScan inScan(scan);
  // The input only points at the text's bytes, which stay alive because sampleTrace returns a
  // static string.
  traceScan().config.inputFile = openTraceMemory(text.data(), text.size());
  for (auto _ : state) {
    seekTrace(traceScan().config.inputFile, 0);
    while (readTraceLine() != kEndOfInput) {
      benchmark::DoNotOptimize(traceScan().cursor.lineBuffer[0]);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  closeTrace(traceScan().config.inputFile);
  traceScan().config.inputFile = nullptr;
}
BENCHMARK(BM_ReadTraceLine);

void BM_FindTracePoints(benchmark::State& state) {
  const char* lines[] = {
      "0000012  1.15.18.7  sqlrr_appl_request   pid 1204  tid 1  node 0\n",
      "        app 1204  tid=1  time=58203417  agent=1244\n",
      "        000e 0000 0058 0000 0252 0600 0000 0000   .....X...R......\n",
  };
  // Static storage starts zeroed, so the bytes after each copied line are zero, as they are up to
  // kClearedColumns in a line the reader delivers.
  static char buffers[3][kLineBufferSize];
  for (int i = 0; i < 3; ++i) std::strcpy(buffers[i], lines[i]);
  for (auto _ : state) {
    for (const char* line : buffers)
      benchmark::DoNotOptimize(findTracePoints(line));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 3);
}
BENCHMARK(BM_FindTracePoints);

void BM_HexDecoders(benchmark::State& state) {
  char line[kLineBufferSize] = {};
  std::strcpy(line, "        000e 0000 0058 0000 0252 0600 0000 0000\n");
  const char* data = line + dataColumn(line);
  LockName name;
  for (auto _ : state) {
    // Counted from the first hex digit, groups begin every 5 columns: offset 25 is the sixth
    // group, 0600, offset 15 the fourth, and offset 2 the second byte of the first, 0e.
    benchmark::DoNotOptimize(hexDword(data + 25));
    decodeLockName(data + 2, &name);
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(hexByte(data + 15));
  }
}
BENCHMARK(BM_HexDecoders);

void BM_DecimalFields(benchmark::State& state) {
  char line[kLineBufferSize] = {};
  std::strcpy(line, "        app 1204  tid=1  time=58203417  agent=1244\n");
  for (auto _ : state) {
    // dataColumn runs inside the loop here, so its cost is measured too. Four columns past "app"
    // lies 1204.
    benchmark::DoNotOptimize(decimalField(line + dataColumn(line) + 4));
    // The last argument equals the keyword's length plus its equals sign: 4 for "tid=", 5 for
    // "time=".
    benchmark::DoNotOptimize(keywordField(line, "tid", 4));
    benchmark::DoNotOptimize(keywordField(line, "time", 5));
  }
}
BENCHMARK(BM_DecimalFields);

}  // namespace
