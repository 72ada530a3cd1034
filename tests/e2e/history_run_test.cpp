// Runs with --history over both back ends: deadlocks stored by a run over
// their trace read back and written as that run wrote them (apart from the
// lines that name a deadlock's trace and host), the store's own filters,
// and the stores and command lines a run over the history refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "store/store_open.h"
#include "store/store_schema.h"
#include "tests/support/golden_case.h"
#include "tests/support/run_program.h"
#include "tests/support/store_targets.h"
#include "tests/support/store_test.h"
#include "tests/support/test_database.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"

namespace {

// A run with --store fills a store on the back end the test parameter names, and a later run with
// --history reads it back into outputs of its own. The helpers cut from both sets what may differ,
// such as the banner and the names of trace and host, so that the rest can be compared exactly.
// Some tests alter the store by SQL between the two runs, others give stores or command lines that
// must be refused. A test that loops over cases with fresh stores clears the store first, since
// deadlocks left from the round before would be read back too.
const std::string kSource = VORNKAPE_SOURCE_DIR;

// A final newline adds no empty line, but empty lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b". Empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string replaced(const std::string& text, const std::string& pattern,
                     const std::string& with = "") {
  return std::regex_replace(text, std::regex(pattern), with);
}

// The report from its first deadlock on, without the lines that name a
// deadlock's trace: the banner is the run's own (a database's name and
// time, or the store's name).
std::string reportBody(const std::string& report) {
  // A report without a deadlock gives an empty body, so two such reports compare equal whatever
  // their banners say.
  size_t first = report.find("\n=======");
  std::string body = first == std::string::npos ? "" : report.substr(first);
  // The newline before the line goes with it, so no blank line is left where the trace was named.
  return replaced(body, "\nTrace:            [^\n]*");
}

// Records without these two members pass unchanged. That lets the JSON of a run over a trace,
// which lacks them, and that of a run over the history go through the same function.
std::string jsonWithoutSource(const std::string& json) {
  return replaced(json, ",\"trace\":\"[^\"]*\",\"host\":\"[^\"]*\"");
}

// The match stops at a comma or a backslash, so whatever follows the host in the same label, an
// escaped line break included, is still compared.
std::string dotWithoutSource(const std::string& dot) {
  return replaced(dot, " of [^,\\\\]* on host [^,\\\\]*");
}

// The page with its deflated blocks inflated, without the lines that name
// a deadlock's trace and the title (the trace's name or the store's).
std::string pageWithoutSource(const std::string& page) {
  // A digit's position in this string is its six-bit value in base64.
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Sixteen digits or more in quotes count as a candidate block. Shorter quoted strings are left
  // as page text without a try at inflating them.
  std::regex block("\"([A-Za-z0-9+/]{16,}=*)\"");
  std::string out;
  size_t last = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), block);
       it != std::sregex_iterator(); ++it) {
    out += page.substr(last, static_cast<size_t>(it->position()) - last);
    last = static_cast<size_t>(it->position() + it->length());
    std::string text = (*it)[1], bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
      if (c == '=') break;
      // Six bits come in per digit and a byte goes out once eight are there. For "TW" the values
      // are 19 and 22, which make 1238; shifted right by the 4 bits left over that is 77, the
      // letter M. Old bits pushed out at the top of the unsigned value do no harm, since the mask
      // takes the low eight.
      bits = bits << 6 | static_cast<uint32_t>(kDigits.find(c));
      if ((count += 6) >= 8) {
        count -= 8;
        bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
      }
    }
    // uncompress needs room for the whole result in advance and then sets size to the length it
    // wrote. A block that inflates to more than 16 MiB would fail and stay in its encoded form.
    std::vector<unsigned char> inflated(1 << 24);
    uLongf size = inflated.size();
    if (uncompress(inflated.data(), &size,
                   reinterpret_cast<const Bytef*>(bytes.data()),
                   bytes.size()) == Z_OK) {
      out += std::string(reinterpret_cast<char*>(inflated.data()), size);
    } else {
      // A long quoted string that is not deflated data merely looked like a block, so it is put
      // back as it stood.
      out += it->str();
    }
  }
  out += page.substr(last);
  // This has to come after the inflating: the lines may stand inside a block, where the pattern
  // could not find them.
  out = replaced(out, "<p class=\"meta\">Trace [^<]* on host [^<]*</p>\n?");
  return replaced(out, "Deadlocks in [^<]*<", "Deadlocks in <");
}

// The outputs of one run, each as the comparison takes it.
struct Outputs {
  std::string report, json, dot, html;
};

// The report's name is given apart from the prefix because a golden case may name its own report,
// while the JSON, DOT and HTML files follow outputOptions.
Outputs outputsIn(const TempDirectory& dir, const std::string& report,
                  const std::string& prefix) {
  Outputs out;
  out.report = reportBody(maskDatabaseTime(readFile(dir.file(report))));
  out.json = jsonWithoutSource(readFile(dir.file(prefix + ".json")));
  out.dot = dotWithoutSource(readFile(dir.file(prefix + ".dot")));
  out.html = pageWithoutSource(readFile(dir.file(prefix + ".html")));
  return out;
}

void expectSameOutputs(const Outputs& traced, const Outputs& read) {
  EXPECT_EQ(read.report, traced.report);
  EXPECT_EQ(read.json, traced.json);
  EXPECT_EQ(read.dot, traced.dot);
  EXPECT_EQ(read.html, traced.html);
}

// The prefix keeps the files of two runs in the same directory apart: "a" for the run over the
// trace and "b" for the one over the history.
std::vector<std::string> outputOptions(const std::string& prefix) {
  return {"--explain", "--summary", "--json=" + prefix + ".json",
          "--dot=" + prefix + ".dot", "--html=" + prefix + ".html"};
}

// The console's last line, without colour sequences.
std::string lastLine(const std::string& console) {
  // The colour sequences go first, so that a last line holding nothing but a colour reset becomes
  // empty and is dropped with the other empty ones.
  std::vector<std::string> lines =
      linesOf(replaced(console, "\x1B\\[[0-9;]*m"));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines.empty() ? "" : lines.back();
}

// A trace of count two-party deadlocks a minute apart.
std::string manyDeadlocks(int count) {
  TraceBuilder trace;
  for (int d = 0; d < count; ++d) {
    TestLock first = {12, static_cast<uint32_t>(100 + d), 1, 'R', 5, 0};
    TestLock second = {14, static_cast<uint32_t>(200 + d), 2, 'R', 5, 0};
    // Successive deadlocks differ in locks and time, so a lost, doubled or misplaced one shows in
    // the comparison. For d = 3 the locks carry 103 and 203, and the time is 180 seconds after the
    // first.
    trace.start().victim(2).time(1797844445 + d * 60, 1000 * d);
    // Each transaction waits for the lock the other one holds, which closes the cycle of two.
    trace.transactionWithLocks(1204, 1, second, {{12, 0, 0, 'T', 2, 0}, first});
    trace.transactionWithLocks(1377, 2, first, {{14, 0, 0, 'T', 2, 0}, second});
  }
  return trace.text();
}

class HistoryRunTest : public StoreTest {
 protected:
  ProgramRun run(std::vector<std::string> args,
                 std::vector<std::string> more = {}) {
    return runVornkape(work_.path(), args, "", env(more));
  }

  // Puts the --history option for this test's store in front of args. The caller still has to name
  // the report.
  ProgramRun history(std::vector<std::string> args,
                     std::vector<std::string> more = {}) {
    args.insert(args.begin(), "--history=" + store_->dest());
    return run(args, more);
  }

  // The example trace, as example.trc, stored by a run without a database.
  void storeExample() {
    writeFile(work_.file("example.trc"),
              readFile(kSource + "/examples/example.trc"));
    // A failed ASSERT leaves this helper but not the test that called it, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(
        run({"--store=" + store_->dest(), "example.trc", "stored.rpt", "/N"})
            .exitCode,
        0);
  }

  // Trailing newlines of the query's output are cut, so that a single value can be compared with
  // plain text such as std::to_string gives.
  std::string scalar(const std::string& sql) {
    std::string text = store_->query(sql);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

INSTANTIATE_TEST_SUITE_P(BackEnds, HistoryRunTest,
                         testing::Values("sqlite", "postgres"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// A golden case the round trip takes: it ends normally, reads its trace
// from a file and names no output of its own (the round trip names them).
bool roundTripCase(const std::string& dir, std::vector<std::string>* options) {
  if (!fileExists(dir + "/trace.trc") || fileExists(dir + "/stdin") ||
      readFile(dir + "/expected/exit") != "0\n") {
    return false;
  }
  // From here on options collects what the history run must repeat. On a false return it may be
  // partly filled, and the caller then ignores it.
  options->clear();
  std::string args = fileExists(dir + "/args") ? readFile(dir + "/args") : "";
  for (const std::string& arg : linesOf(args)) {
    // A lone "-" stands for a standard stream instead of a file, and the round trip compares
    // files.
    if (arg == "-") return false;
    // Names and switches such as the trace, the report and "/N" are dropped: the history run reads
    // no trace and names its own report.
    if (arg.rfind("--", 0) != 0) continue;
    for (const char* own : {"--json", "--dot", "--html", "--summary",
                            "--explain", "--store", "--jobs"}) {
      // The match is by prefix, so "--json=x.json" is caught as well as a bare "--json".
      if (arg.rfind(own, 0) == 0) return false;
    }
    options->push_back(arg);
  }
  return true;
}

TEST_P(HistoryRunTest, GoldenCasesReadBackAsFromTheirTraces) {
  // Counts the cases that took part, so that the test cannot pass because roundTripCase turned
  // down every one.
  int cases = 0;
  for (const std::string& name : goldenCaseNames()) {
    const std::string dir = goldenCasesDirectory() + "/" + name;
    std::vector<std::string> options;
    if (!roundTripCase(dir, &options)) continue;
    SCOPED_TRACE(name);
    ++cases;
    // The history run reads the whole store, so the deadlocks of the case before must be gone.
    store_->clear();
    TempDirectory work;
    ASSERT_TRUE(work.valid());
    std::vector<std::string> leading = outputOptions("a");
    leading.insert(leading.begin(), "--store=" + store_->dest());
    GoldenRun traced;
    std::string error;
    ASSERT_TRUE(runGoldenCase(dir, work.path(), leading, &traced, &error,
                              store_->environment()))
        << error;
    ASSERT_EQ(traced.program.exitCode, 0) << traced.program.console;

    std::vector<std::string> args = outputOptions("b");
    args.insert(args.begin(), "--history=" + store_->dest());
    // The case's own options are repeated here, so that filters and the like shape both sets of
    // outputs alike.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("b.rpt");
    // The case's own settings (its time zone) hold for both runs.
    std::vector<std::string> caseEnv = fileExists(dir + "/env")
                                           ? linesOf(readFile(dir + "/env"))
                                           : std::vector<std::string>();
    ProgramRun read = runVornkape(work.path(), args, "", env(caseEnv));
    ASSERT_EQ(read.exitCode, 0) << read.console;
    EXPECT_EQ(read.errors, "");

    // A case may name its report in a file of its own; otherwise the run over the trace wrote
    // report.txt.
    const std::string reportName =
        fileExists(dir + "/report-name")
            ? linesOf(readFile(dir + "/report-name")).at(0)
            : "report.txt";
    expectSameOutputs(outputsIn(work, reportName, "a"),
                      outputsIn(work, "b.rpt", "b"));
    // A trace without deadlocks ends with a message about traces, which a run over the history has
    // no reason to give, so the last lines are compared in the other cases only.
    if (traced.program.console.find("No deadlock traces found.") ==
        std::string::npos) {
      EXPECT_EQ(lastLine(read.console), lastLine(traced.program.console));
    }
  }
  EXPECT_GT(cases, 0);
}

TEST_P(HistoryRunTest, TheExampleReadsBackWithAndWithoutItsDatabase) {
  ASSERT_EQ(mkdir(work_.file("databases").c_str(), 0755), 0);
  ASSERT_TRUE(makeTestDatabase(work_.file("databases/EXAMPLE.db"),
                               readFile(kSource + "/examples/example_db.sql")));
  writeFile(work_.file("example.trc"),
            readFile(kSource + "/examples/example.trc"));
  const std::string dbDir = "VORNKAPE_DB_DIR=" + work_.file("databases");
  // "/N" runs without a database and EXAMPLE with one, so the store is filled once without and
  // once with what the catalog gives.
  for (const char* database : {"/N", "EXAMPLE"}) {
    SCOPED_TRACE(database);
    store_->clear();
    std::vector<std::string> args = outputOptions("a");
    args.insert(args.begin(), "--store=" + store_->dest());
    args.insert(args.end(), {"example.trc", "a.rpt", database});
    ProgramRun traced = run(args, {dbDir});
    ASSERT_EQ(traced.exitCode, 0) << traced.console;

    args = outputOptions("b");
    args.push_back("b.rpt");
    // This run gets neither the database nor its directory. Names that the first run took from the
    // catalog must therefore come out of the store for the outputs to match.
    ProgramRun read = history(args);
    ASSERT_EQ(read.exitCode, 0) << read.console;
    expectSameOutputs(outputsIn(work_, "a.rpt", "a"),
                      outputsIn(work_, "b.rpt", "b"));
    // The whole console text is compared, so an additional message about a trace or a database
    // would fail here too.
    EXPECT_EQ(read.console,
              "\nOrvane Deadlock Trace Formatter\n"
              "vornkape 1.0 - deadlock reports from formatted engine "
              "traces\n\n\nDeadlock store is '" +
                  storeDisplayName(store_->dest()) +
                  "'\nOutput file is 'b.rpt'\nFormatting complete.\n")
        << "console";
  }
  // The report names the store, and each deadlock its trace and host.
  std::string report = readFile(work_.file("b.rpt"));
  EXPECT_NE(report.find("\nTrace:            " + work_.file("example.trc") +
                        " on host "),
            std::string::npos)
      << report;
}

// Many deadlocks of two traces: batches that end inside a trace and one
// that holds the end of one trace and the start of the next.
TEST_P(HistoryRunTest, BatchesAcrossTracesReadEveryDeadlockInTraceOrder) {
  writeFile(work_.file("many.trc"), manyDeadlocks(300));
  writeFile(work_.file("example.trc"),
            readFile(kSource + "/examples/example.trc"));
  ASSERT_EQ(run({"--store=" + store_->dest(), "--json=many.json", "many.trc",
                 "many.rpt", "/N"})
                .exitCode,
            0);
  ASSERT_EQ(run({"--store=" + store_->dest(), "--json=example.json",
                 "example.trc", "example.rpt", "/N"})
                .exitCode,
            0);
  ProgramRun read = history({"--json=b.json", "b.rpt"});
  ASSERT_EQ(read.exitCode, 0) << read.console;
  std::vector<std::string> lines = linesOf(readFile(work_.file("b.json")));
  std::vector<std::string> many = linesOf(readFile(work_.file("many.json")));
  std::vector<std::string> example =
      linesOf(readFile(work_.file("example.json")));
  // Each trace's deadlocks, the summary of both at the end.
  ASSERT_EQ(lines.size(), 300u + 2u + 1u);
  // The run over the example numbered its deadlocks from its own start, while the history run
  // counts on through both traces. The example's two therefore have to be renumbered to 301 and
  // 302 before they can be compared.
  auto numbered = [](std::string line, int number) {
    return replaced(line, "\"number\":[0-9]+",
                    "\"number\":" + std::to_string(number));
  };
  for (size_t i = 0; i < 300; ++i) {
    // No renumbering is needed here: the first trace stored is read first, so its numbers are the
    // same in both runs.
    EXPECT_EQ(jsonWithoutSource(lines[i]), many[i]) << i;
  }
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(jsonWithoutSource(lines[300 + i]),
              numbered(example[i], static_cast<int>(301 + i)))
        << i;
  }
  EXPECT_NE(lines[0].find("\"trace\":\"" + work_.file("many.trc") + "\""),
            std::string::npos);
  EXPECT_NE(lines[300].find("\"trace\":\"" + work_.file("example.trc") + "\""),
            std::string::npos);
}

TEST_P(HistoryRunTest, TheStoreChoosesByHostTraceAndTime) {
  writeFile(work_.file("many.trc"), manyDeadlocks(3));
  writeFile(work_.file("example.trc"),
            readFile(kSource + "/examples/example.trc"));
  // Both runs add to the same store, which then holds 3 + 2 = 5 deadlocks. The report is
  // overwritten by the second run and not looked at.
  for (const char* trace : {"many.trc", "example.trc"}) {
    ASSERT_EQ(
        run({"--store=" + store_->dest(), trace, "stored.rpt", "/N"}).exitCode,
        0);
  }
  // The example as if another host had read it.
  ASSERT_EQ(store_->query("UPDATE traces SET host = 'db2' WHERE path LIKE "
                          "'%example.trc';"),
            "");
  const std::string many = work_.file("many.trc");
  const std::string example = work_.file("example.trc");
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> deadlocks;  // trace:offset, in order
    const char* closing;                 // the console's last line
  } kCases[] = {
      {{},
       {"many:", "many:", "many:", "example:4194", "example:12095"},
       "Formatting complete."},
      {{"--host=db2"},
       {"example:4194", "example:12095"},
       "Formatting complete."},
      // Any of the hosts given.
      {{"--host=db2", "--host=no-such-host"},
       {"example:4194", "example:12095"},
       "Formatting complete."},
      {{"--trace-path=" + many},
       {"many:", "many:", "many:"},
       "Formatting complete."},
      // A name relative to the run's directory stands for the full path.
      {{"--trace-path=many.trc"},
       {"many:", "many:", "many:"},
       "Formatting complete."},
      {{"--trace-path=" + example, "--host=db2"},
       {"example:4194", "example:12095"},
       "Formatting complete."},
      // Both must hold: the example was not read on this host.
      {{"--trace-path=" + example, "--host=db1-not-it"},
       {},
       "The deadlock store holds no deadlock of the hosts and traces given."},
      // The time goes into the store's query, and the deadlocks it leaves
      // there are still counted as found.
      {{"--host=db2", "--from=2026-12-21T09:15Z"},
       {"example:12095"},
       "Formatting complete: 2 deadlocks found, 1 kept by the filters."},
      {{"--host=db2", "--to=2026-12-21T09:14:05Z"},
       {"example:4194"},
       "Formatting complete: 2 deadlocks found, 1 kept by the filters."},
      {{"--from=2027-01-01"},
       {},
       "No deadlock kept by the filters: 5 deadlocks found, none kept."},
      // The other filters as over a trace.
      {{"--min-parties=3"},
       {"example:12095"},
       "Formatting complete: 5 deadlocks found, 1 kept by the filters."},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--json=out.json", "out.rpt"});
    ProgramRun read = history(args);
    ASSERT_EQ(read.exitCode, 0) << read.console;
    // Choices by host and trace narrow what counts as found and end in the plain message; the
    // other filters give both counts. With --host=db2 and --from the example's 2 deadlocks are
    // found and 1 is kept, while --from=2027-01-01 alone finds all 5.
    EXPECT_EQ(lastLine(read.console), c.closing);
    std::vector<std::string> got;
    for (const std::string& line : linesOf(readFile(work_.file("out.json")))) {
      // The file also holds the summary record, which has no offset or trace to take out.
      if (line.find("\"kind\":\"deadlock\"") == std::string::npos) continue;
      std::smatch m;
      // The expression wants offset, trace and host side by side in this order, so a deadlock
      // record that lacks one of them fails the test.
      ASSERT_TRUE(std::regex_search(
          line, m,
          std::regex("\"offset\":([0-9]+),\"trace\":\"([^\"]*)\",\"host\":\""
                     "([^\"]*)\"")))
          << line;
      // The record holds the full path, even where the option gave a name relative to the run's
      // directory.
      bool isExample = m[2] == example;
      EXPECT_EQ(m[3] == "db2", isExample) << line;
      // The example's offsets are known and checked, while for the built trace the name alone is
      // compared.
      got.push_back(std::string(isExample ? "example:" + m[1].str() : "many:"));
    }
    EXPECT_EQ(got, c.deadlocks);
    // The summary, made by the store's own queries, selects the same.
    std::string summary;
    for (const std::string& line : linesOf(readFile(work_.file("out.json")))) {
      if (line.find("\"kind\":\"summary\"") != std::string::npos)
        summary = line;
    }
    // The commas on both sides make the count match as a whole number: 1 is not found in 12. A
    // choice that keeps nothing must still give a summary, with the count 0.
    EXPECT_NE(
        summary.find(",\"deadlocks\":" + std::to_string(got.size()) + ","),
        std::string::npos)
        << summary;
  }
}

TEST_P(HistoryRunTest, StoresThatCannotBeReadAreRefusedAndLeftAsTheyWere) {
  writeFile(work_.file("example.trc"),
            readFile(kSource + "/examples/example.trc"));
  // A store that is not there is not made.
  if (std::string(GetParam()) == "sqlite") {
    // Nothing has been stored yet in this test, so the file does not exist. A plain SQLite open
    // would create it, which the check after the run rules out.
    ProgramRun missing = history({"out.rpt"});
    EXPECT_EQ(missing.exitCode, 6);
    EXPECT_NE(
        missing.console.find("Cannot open the deadlock store.\n'" +
                             store_->dest() + "': No such file or directory\n"),
        std::string::npos)
        << missing.console;
    EXPECT_FALSE(fileExists(store_->dest()));
  } else {
    // An empty database holds no history, and gets no tables.
    ProgramRun empty = history({"out.rpt"});
    EXPECT_EQ(empty.exitCode, 6);
    EXPECT_NE(empty.console.find("': it holds no deadlock history\n"),
              std::string::npos)
        << empty.console;
    // Counts the tables of the current schema, which shows that the refused run did not set up the
    // store's tables on its way.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pg_catalog.pg_tables WHERE"
                     " schemaname = current_schema();"),
              "0");
  }
  // The store is refused before the report is opened, so not even an empty file is left behind.
  EXPECT_FALSE(fileExists(work_.file("out.rpt")));

  ASSERT_EQ(
      run({"--store=" + store_->dest(), "example.trc", "stored.rpt", "/N"})
          .exitCode,
      0);
  // One above the newest schema this build knows, so the test stays right when kStoreSchemaVersion
  // is raised.
  const std::string newer = std::to_string(kStoreSchemaVersion + 1);
  ASSERT_EQ(store_->query("INSERT INTO store_version VALUES (" + newer +
                          ", 'later');"),
            "");
  ProgramRun refused = history({"--json=out.json", "out.rpt"});
  EXPECT_EQ(refused.exitCode, 6);
  EXPECT_NE(refused.console.find("The store is of schema version " + newer),
            std::string::npos)
      << refused.console;
  EXPECT_FALSE(fileExists(work_.file("out.rpt")));
  EXPECT_FALSE(fileExists(work_.file("out.json")));
}

// A store that fails while it is read (here a table gone, as a server
// gone would) ends the run with the store's code; the outputs hold what
// was read, and say nothing more.
TEST_P(HistoryRunTest, AStoreThatFailsWhileReadEndsTheRunWithItsCode) {
  ASSERT_NO_FATAL_FAILURE(storeExample());
  // The view is dropped first because PostgreSQL refuses to drop a table that a view still depends
  // on.
  ASSERT_EQ(store_->query("DROP VIEW requests; DROP TABLE replay_requests;"),
            "");
  ProgramRun failed = history({"--json=out.json", "out.rpt"});
  EXPECT_EQ(failed.exitCode, 6) << failed.console;
  EXPECT_NE(failed.console.find("Error reading the deadlock store: the "
                                "outputs hold what was read.\n'" +
                                storeDisplayName(store_->dest()) + "': "),
            std::string::npos)
      << failed.console;
  // The error must not be followed by the closing message, which would make a broken run look
  // finished.
  EXPECT_EQ(lastLine(failed.console).find("Formatting complete"),
            std::string::npos);
  // The missing table is needed for a deadlock's replay, so not even the first deadlock may have
  // been begun in the report.
  EXPECT_EQ(readFile(work_.file("out.rpt")).find("Start of Deadlock"),
            std::string::npos);
}

// A store written by version 1 lacks a few facts: it is brought up to date
// and read, its deadlocks without what it never held.
TEST_P(HistoryRunTest, AStoreOfAnOlderSchemaIsBroughtUpToDateAndRead) {
  ASSERT_NO_FATAL_FAILURE(storeExample());
  // Back to what version 1 made.
  ASSERT_EQ(store_->query(kBackToVersion4Sql), "");
  ASSERT_EQ(store_->query("DROP TABLE applications;"
                          " ALTER TABLE deadlocks DROP COLUMN has_time;"
                          " ALTER TABLE locks DROP COLUMN table_catalog_index;"
                          " ALTER TABLE locks DROP COLUMN row_catalog_index;"
                          " ALTER TABLE locks DROP COLUMN row_fixed_cut;"
                          " ALTER TABLE requests DROP COLUMN kind_code;"
                          " ALTER TABLE requests DROP COLUMN isolation_code;"
                          " ALTER TABLE requests DROP COLUMN text_lines;"
                          " ALTER TABLE requests DROP COLUMN text_line_ends;"
                          " DELETE FROM store_version WHERE version > 1;"),
            "");
  ProgramRun read = history({"--json=out.json", "out.rpt"});
  ASSERT_EQ(read.exitCode, 0) << read.console;
  // A run that reads the history also upgrades the store, and the new version must be recorded in
  // it.
  EXPECT_EQ(scalar("SELECT MAX(version) FROM store_version;"),
            std::to_string(kStoreSchemaVersion));
  std::string report = readFile(work_.file("out.rpt"));
  std::string stored = readFile(work_.file("stored.rpt"));
  // The locks as stored; the replay without the records' text lines.
  size_t locksEnd = stored.find("------- End of Locks");
  ASSERT_NE(locksEnd, std::string::npos);
  // reportBody has cut the banner and the trace's name, so these 400 characters begin at the first
  // deadlock in both reports. Further on the two may differ, in the replay.
  EXPECT_EQ(reportBody(report).substr(0, 400),
            reportBody(stored).substr(0, 400));
  EXPECT_NE(report.find("Request=EXECUTE    Plan=APPL.ORDPLAN   Section=3"),
            std::string::npos)
      << report;
  // The example's two deadlocks and the summary make three lines.
  EXPECT_EQ(linesOf(readFile(work_.file("out.json"))).size(), 3u);
}

// A store of version 4 kept each deadlock's requests in rows of its own:
// they are moved to replays of their own on open, and every deadlock
// reads back as it did from its trace.
TEST_P(HistoryRunTest, AStoreOfVersion4IsMovedToReplaysAndReadAsBefore) {
  ASSERT_EQ(mkdir(work_.file("databases").c_str(), 0755), 0);
  ASSERT_TRUE(makeTestDatabase(work_.file("databases/EXAMPLE.db"),
                               readFile(kSource + "/examples/example_db.sql")));
  writeFile(work_.file("example.trc"),
            readFile(kSource + "/examples/example.trc"));
  writeFile(work_.file("shared.trc"), sharedReplayTrace());
  const std::string dbDir = "VORNKAPE_DB_DIR=" + work_.file("databases");
  const struct {
    const char* trace;
    const char* database;
  } kCases[] = {
      {"example.trc", "/N"}, {"example.trc", "EXAMPLE"}, {"shared.trc", "/N"}};
  // The order is fixed by the first four columns, so that the texts of two queries can be compared
  // directly.
  const std::string requests = "SELECT * FROM requests ORDER BY 1, 2, 3, 4;";
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.trace) + " " + c.database);
    store_->clear();
    std::vector<std::string> args = outputOptions("a");
    args.insert(args.begin(), "--store=" + store_->dest());
    args.insert(args.end(), {c.trace, "a.rpt", c.database});
    ProgramRun traced = run(args, {dbDir});
    ASSERT_EQ(traced.exitCode, 0) << traced.console;
    const std::string before = store_->query(requests);
    ASSERT_EQ(store_->query(kBackToVersion4Sql), "");
    // Checks the preparation itself: stepping back to version 4 must leave the same requests, or a
    // difference after the upgrade would prove nothing about the upgrade.
    ASSERT_EQ(store_->query(requests), before);

    args = outputOptions("b");
    args.push_back("b.rpt");
    ProgramRun read = history(args);
    ASSERT_EQ(read.exitCode, 0) << read.console;
    expectSameOutputs(outputsIn(work_, "a.rpt", "a"),
                      outputsIn(work_, "b.rpt", "b"));
    EXPECT_EQ(scalar("SELECT MAX(version) FROM store_version;"),
              std::to_string(kStoreSchemaVersion));
    // The same query must give the same rows once more, now that the history run has moved them
    // into the new tables.
    EXPECT_EQ(store_->query(requests), before);
    // Equal counts mean that the move gave each deadlock request rows of its own. A row shared by
    // two deadlocks would appear twice in requests but once in replay_requests.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM replay_requests;"),
              scalar("SELECT COUNT(*) FROM requests;"));
  }
}

TEST_P(HistoryRunTest, CommandLinesARunOverTheHistoryRefuses) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } kCases[] = {
      // Nothing is asked: the report must be named, and only it.
      {{"--history=h.db"}, 4, "With --history no trace is read"},
      {{"--history=h.db", "trace.trc", "out.rpt"},
       4,
       "With --history no trace is read"},
      {{"--history=h.db", "out.rpt", "/N"},
       4,
       "With --history no trace is read"},
      {{"--history=h.db", "?"}, 4, "With --history no trace is read"},
      {{"--host=db1", "trace.trc", "out.rpt", "/N"},
       4,
       "Option --host needs --history=DEST."},
      {{"--trace-path=/x.trc", "trace.trc", "out.rpt", "/N"},
       4,
       "Option --trace-path needs --history=DEST."},
      {{"--history=h.db", "--store=h.db", "out.rpt"},
       4,
       "Options --history and --store do not go together"},
      {{"--history=h.db", "--from=yesterday", "out.rpt"}, 4, "yesterday"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.back());
    ProgramRun refused = run(c.args);
    EXPECT_EQ(refused.exitCode, c.exitCode) << refused.console;
    EXPECT_NE(refused.console.find(c.message), std::string::npos)
        << refused.console;
    // The arguments are refused before a file is touched: neither the report nor the store that
    // the command line names may come into being.
    EXPECT_FALSE(fileExists(work_.file("out.rpt")));
    EXPECT_FALSE(fileExists(work_.file("h.db")));
  }
}

TEST_P(HistoryRunTest, TheReportIsNeverWrittenOverTheStore) {
  // A store on a server has no path of its own that a report could be written to. GetParam gives a
  // char pointer, so it is made a string to compare the text and not the address.
  if (std::string(GetParam()) != "sqlite") GTEST_SKIP() << "a file store";
  ASSERT_NO_FATAL_FAILURE(storeExample());
  std::string before = scalar("SELECT COUNT(*) FROM deadlocks;");
  // The store's own path is given as the report, and in the next run as the JSON file. Both must
  // be refused with exit code 2.
  ProgramRun refused = history({store_->dest()});
  EXPECT_EQ(refused.exitCode, 2) << refused.console;
  ProgramRun json = history({"--json=" + store_->dest(), "out.rpt"});
  EXPECT_EQ(json.exitCode, 2) << json.console;
  // The query also shows that the file can still be opened as a store, which it could not be had
  // an output truncated it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM deadlocks;"), before);
}

TEST_P(HistoryRunTest, TheReportGoesToStandardOutputAndTheConsoleAside) {
  ASSERT_NO_FATAL_FAILURE(storeExample());
  ProgramRun read = history({"-"});
  // With the report on standard output the program's messages are in errors, so that is what a
  // failure prints.
  ASSERT_EQ(read.exitCode, 0) << read.errors;
  // The stored report came from the run over the trace. Its banner and trace name are cut on both
  // sides, and the remaining text must be equal.
  EXPECT_EQ(reportBody(read.console),
            reportBody(readFile(work_.file("stored.rpt"))));
  EXPECT_NE(read.errors.find("Formatting complete.\n"), std::string::npos);
}

}  // namespace
