// A trace that cannot be read to its end: besides the report, every output
// a run writes (--json, --html, --summary=FILE, --dot) says that it holds
// only what was read, and why, in the words the console uses; on one core
// and on several. Outputs of a trace read whole say nothing of it (the
// golden cases hold them byte for byte).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/support/run_program.h"
#include "tests/support/shell_run.h"
#include "tests/support/test_files.h"

namespace {

const std::string kExampleTrace =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example.trc";
constexpr char kReadFailed[] =
    "Error reading input file: the report is incomplete.\n";
constexpr char kEveryOutput[] =
    "--json=out.json --html=out.html --summary=out.sum --dot=out.dot";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The last line of text, without its line feed.
std::string lastLine(const std::string& text) {
  if (text.size() < 2) return "";
  size_t start = text.rfind('\n', text.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, text.size() - 1 - start);
}

class IncompleteOutputsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    writeFile(dir_.file("trace.trc"), readFile(kExampleTrace));
    // The example 30 times: a trace the reader reads in several blocks, and
    // the scan on several cores splits.
    ProgramRun make = shell(
        "for i in $(seq 30); do cat trace.trc; done > big.trc && "
        "gzip -c trace.trc | head -c 1500 > cut.gz");
    ASSERT_EQ(make.exitCode, 0) << make.errors;
  }

  ProgramRun shell(const std::string& command,
                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"NO_COLOR=1"};
    all.insert(all.end(), env.begin(), env.end());
    return runShell(dir_.path(), command, all);
  }

  // The reason the console gives after "'name': ", to the line's end.
  static std::string consoleReason(const std::string& console,
                                   const std::string& name) {
    std::string lead = std::string(kReadFailed) + "'" + name + "': ";
    size_t at = console.find(lead);
    if (at == std::string::npos) return "";
    at += lead.size();
    return console.substr(at, console.find('\n', at) - at);
  }

  TempDirectory dir_;
};

TEST_F(IncompleteOutputsTest, EveryOutputSaysItIsIncompleteAndWhy) {
  const std::string preload =
      std::string("LD_PRELOAD=") + VORNKAPE_FAULT_PRELOAD;
  const std::string noAsanOrder = "ASAN_OPTIONS=verify_asan_link_order=0";
  const struct {
    const char* what;
    const char* input;  // the trace as the command names it
    const char* feed;   // what comes before the program ("" or "... |")
    int jobs;
    std::vector<std::string> env;
  } kWays[] = {
      {"a gzip trace cut short", "cut.gz", "", 1, {}},
      {"a gzip trace cut short, on four cores", "cut.gz", "", 4, {}},
      {"a read error in the middle of a file (the fourth read)",
       "big.trc",
       "",
       1,
       {preload, noAsanOrder, "VORNKAPE_FAULT=pread", "VORNKAPE_FAULT_AT=4"}},
      {"every read failing from the second on, on four cores",
       "big.trc",
       "",
       4,
       {preload, noAsanOrder, "VORNKAPE_FAULT=pread", "VORNKAPE_FAULT_AT=2",
        "VORNKAPE_FAULT_PERSIST=1"}},
      {"a read error while a pipe is copied",
       "-",
       "cat big.trc | ",
       1,
       {preload, noAsanOrder, "VORNKAPE_FAULT=pipe-read",
        "VORNKAPE_FAULT_AT=3"}},
  };
  for (const auto& w : kWays) {
    for (const char* name :
         {"report.txt", "out.json", "out.html", "out.sum", "out.dot"}) {
      std::remove(dir_.file(name).c_str());
    }
    ProgramRun run = shell(
        std::string(w.feed) + "\"$VORNKAPE\" --jobs=" + std::to_string(w.jobs) +
            " " + kEveryOutput + " " + w.input + " report.txt /N",
        w.env);
    ASSERT_EQ(run.exitCode, kExitReadError) << w.what << "\n" << run.console;
    const std::string reason = consoleReason(run.console, w.input);
    ASSERT_NE(reason, "") << w.what << "\n" << run.console;
    const std::string unread = std::string("the input file '") + w.input +
                               "' could not be read to its end: " + reason;
    const std::string unreadInHtml = std::string("the input file &#39;") +
                                     w.input + "&#39; could not be read to " +
                                     "its end: " + reason;
    const struct {
      const char* file;
      std::string says;
      bool atEnd;  // says ends the file; else it is anywhere in it
    } kOutputs[] = {
        {"report.txt", "\n*** This report is incomplete: " + unread + ". ***\n",
         true},
        {"out.json",
         "{\"schema\":2,\"kind\":\"summary\",\"complete\":false,"
         "\"incomplete_reason\":\"" +
             reason + "\",\"deadlocks_found\":",
         false},
        // The page's script puts the banner first in the body (the
        // browser test sees it there): the file has it after the data.
        {"out.html", "</script>\n<p class=\"incomplete\" role=\"alert\"",
         false},
        {"out.html", unreadInHtml + ". It shows only the deadlocks read",
         false},
        {"out.sum",
         "======= Summary =================================\n\n"
         "*** This summary is incomplete: " +
             unread + ". ***\n\n",
         false},
        {"out.dot",
         "  // This graph is incomplete: " + unread +
             ".\n  label=\"This "
             "graph is incomplete: " +
             unread + ".\";\n  labelloc=t;\n}\n",
         true},
    };
    for (const auto& o : kOutputs) {
      std::string text = readFile(dir_.file(o.file));
      if (o.atEnd) {
        EXPECT_TRUE(endsWith(text, o.says))
            << w.what << ": " << o.file << " should end with\n"
            << o.says;
      } else {
        EXPECT_TRUE(contains(text, o.says))
            << w.what << ": " << o.file << " should hold\n"
            << o.says;
      }
    }
    // The JSON's incompleteness is in its last object, the summary.
    EXPECT_EQ(
        lastLine(readFile(dir_.file("out.json")))
            .rfind("{\"schema\":2,\"kind\":\"summary\",\"complete\":false,", 0),
        0u)
        << w.what;
  }

  // The same run of the whole trace: no output says anything of the kind.
  ProgramRun whole = shell(std::string("\"$VORNKAPE\" --jobs=4 ") +
                           kEveryOutput + " big.trc report.txt /N");
  ASSERT_EQ(whole.exitCode, kExitNormal) << whole.console;
  for (const char* name :
       {"report.txt", "out.json", "out.html", "out.sum", "out.dot"}) {
    std::string text = readFile(dir_.file(name));
    EXPECT_NE(text, "") << name;
    EXPECT_FALSE(contains(text, "incomplete")) << name;
  }
}

// --summary at the end of the report: the report's own closing line, which
// follows the summary, says it once.
TEST_F(IncompleteOutputsTest, ASummaryInTheReportLeavesItToTheReportsLine) {
  ProgramRun run = shell("\"$VORNKAPE\" --summary cut.gz report.txt /N");
  ASSERT_EQ(run.exitCode, kExitReadError) << run.console;
  std::string report = readFile(dir_.file("report.txt"));
  EXPECT_FALSE(contains(report, "This summary is incomplete")) << report;
  size_t line = report.find("*** This report is incomplete: ");
  ASSERT_NE(line, std::string::npos) << report;
  EXPECT_EQ(report.find("*** This report is incomplete: ", line + 1),
            std::string::npos);
  EXPECT_TRUE(contains(report,
                       "======= End of Summary ================"
                       "==========\n\n\n*** This report is "
                       "incomplete: "))
      << report;
}

}  // namespace
