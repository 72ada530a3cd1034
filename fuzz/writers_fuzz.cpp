// libFuzzer target: every writer of a run over one scan of the input held
// in memory, as a run without a database (/N) with every output asked for:
// the report with --explain and the summary at its end, JSON Lines, the
// HTML page, the DOT graphs and a summary file. The selection's settings
// (the summary's bucket and list length, --victims-only, --min-parties)
// come from a hash of the input, so that the seeds stay traces. Any input
// must give every output whole and return; besides crashes, hangs and
// reads or writes outside a buffer, it traps on an output whose finish
// fails, a JSON line that is no JSON object, and an HTML page or JSON
// Lines that are not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/console.h"
#include "driver/driver.h"
#include "driver/options.h"
#include "driver/run_selection.h"
#include "driver/scan_state.h"
#include "report/writers/classic_report.h"
#include "report/writers/dot_writer.h"
#include "report/writers/html/html_writer.h"
#include "report/writers/json_writer.h"
#include "report/writers/summary_text.h"
#include "tests/support/console_capture.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

uint32_t hashOf(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

RunOptions optionsFor(uint32_t hash) {
  static const char* const kBuckets[] = {"", "10m", "1h", "1d"};
  RunOptions options;
  options.explain = true;
  options.summary = true;
  options.bucket = kBuckets[hash & 3];
  options.top = (hash >> 2 & 1) != 0 ? 1 : 10;
  options.victimsOnly = (hash >> 3 & 1) != 0;
  options.minParties = (hash >> 4 & 3) == 3 ? 3 : 0;
  return options;
}

// Lead bytes and the continuation bytes they announce; overlong forms and
// surrogates are left to the JSON parser.
bool isUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t more = lead < 0x80                    ? 0
                  : lead >= 0xC2 && lead <= 0xDF ? 1
                  : lead >= 0xE0 && lead <= 0xEF ? 2
                  : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                 : 4;
    if (more == 4 || text.size() - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += more + 1;
  }
  return true;
}

void expect(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FILE* sink = std::fopen("/dev/null", "w");
  std::unique_ptr<ScanState> state = newScanState();
  ScopedScan inScan(*state);
  consoleOut = sink;
  traceScan().config.noDatabase = 1;
  traceScan().names.inputName = "fuzz.trc";
  RunSelection selection;
  std::string error;
  expect(selection.setUp(optionsFor(hashOf(data, size)), &error));

  MemoryStream report, json, html, dot, summaryFile;
  {
    ClassicReport classic(report.stream(), true);
    SummaryText summaryAtEnd(report.stream(), true);
    JsonWriter jsonLines(json.stream(), selection.names());
    HtmlWriter page(html.stream(), traceScan().names.inputName);
    DotWriter graphs(dot.stream());
    SummaryText summary(summaryFile.stream());
    std::vector<DeadlockWriter*> writers = {&classic, &summaryAtEnd, &jsonLines,
                                            &page,    &graphs,       &summary};

    traceScan().config.inputFile = openTraceMemory(data, size);
    traceScan().config.outputFile = report.stream();
    writeReportBanner();
    runScanLoop(writers, &selection, 1);
    closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
    traceScan().config.outputFile = nullptr;

    Summary whole = selection.summary();
    whole.traceName = traceScan().names.inputName;
    for (DeadlockWriter* writer : writers) expect(writer->finish(whole));
  }

  std::string lines = json.text();
  expect(isUtf8(lines));
  size_t start = 0;
  for (size_t end; (end = lines.find('\n', start)) != std::string::npos;
       start = end + 1) {
    nlohmann::json value = nlohmann::json::parse(
        lines.begin() + static_cast<std::ptrdiff_t>(start),
        lines.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    expect(value.is_object());
  }
  expect(start == lines.size());  // every line ends with a line feed
  expect(isUtf8(html.text()));
  return 0;
}
