// Several traces in one run (--trace): each trace's part of every output
// is what a run of that trace alone writes, named, trace after trace, with
// /N and against the example database, on one core and on four; each trace
// is stored as a trace of its own; nothing of one trace's scan (a unit of
// work, the catalog index in force) reaches the next; a trace that cannot
// be opened or read ends the run as it ends a run of one trace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/golden_case.h"
#include "tests/support/run_program.h"
#include "tests/support/same_run.h"
#include "tests/support/store_targets.h"
#include "tests/support/test_database.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"

namespace {

const std::string kSource = VORNKAPE_SOURCE_DIR;
const std::string kExampleDatabase =
    std::string(VORNKAPE_ENGINE_HOME) + "/templates/EXAMPLE.db";

// The traces of the runs, each copied into the run's directory under its
// name: golden traces whose deadlocks replay units of work, end the trace
// inside a deadlock (the next trace then starts afresh), are refused for
// their size, and the example.
struct NamedTrace {
  const char* name;
  const char* source;  // under the source tree
};
const NamedTrace kTraces[] = {
    {"example.trc", "examples/example.trc"},
    {"ends-inside.trc",
     "tests/e2e/cases/scan-trace-ends-inside-deadlock/trace.trc"},
    {"replay.trc", "tests/e2e/cases/replay-two-deadlocks/trace.trc"},
    {"refused.trc", "tests/e2e/cases/scan-refused-deadlock-marked/trace.trc"},
    {"markers.trc", "tests/e2e/cases/report-lock-markers/trace.trc"},
};

const char kReportStart[] = "======= Start of Deadlock";
const char kDatabaseStarted[] = "Start Using Database Successful.\n";
const char kDatabaseStopping[] = "Executing Stop Using Database";
const char kComplete[] = "Formatting complete.\n";

// What one run wrote.
struct Outputs {
  ProgramRun program;
  std::string report;
  std::string json;
};

// The report's part after its banner: its deadlocks' sections.
std::string sectionsOf(const std::string& report) {
  size_t at = report.find(kReportStart);
  return at == std::string::npos ? "" : report.substr(at);
}

// A run's console in its parts: before the trace's name, from the output's
// name to the scan (the database's start included), what the scan said,
// and the run's closing lines.
struct ConsoleParts {
  std::string head, opening, scan, closing;
};
ConsoleParts consoleParts(const std::string& console, bool database) {
  size_t named = console.find("Input file is ");
  size_t output = console.find("Output file is ");
  size_t scan =
      database ? console.find(kDatabaseStarted) + sizeof kDatabaseStarted - 1
               : console.find('\n', output) + 1;
  size_t closing = console.find(database ? kDatabaseStopping : kComplete, scan);
  return {console.substr(0, named), console.substr(output, scan - output),
          console.substr(scan, closing - scan), console.substr(closing)};
}

std::vector<nlohmann::ordered_json> jsonLines(const std::string& text) {
  std::vector<nlohmann::ordered_json> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    lines.push_back(nlohmann::ordered_json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

class MultiTraceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.valid());
    for (const NamedTrace& trace : kTraces) {
      writeFile(work_.file(trace.name), readFile(kSource + "/" + trace.source));
    }
    ASSERT_EQ(mkdir(work_.file("databases").c_str(), 0777), 0);
    ASSERT_TRUE(
        copyTestFile(kExampleDatabase, work_.file("databases/EXAMPLE.db")));
  }

  // A run over traces (the first positional, the others by --trace) with
  // the JSON Lines beside the report, in the work directory.
  Outputs run(const std::vector<std::string>& traces, bool database, int jobs,
              std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--jobs=" + std::to_string(jobs),
                                     "--json=deadlocks.jsonl", traces[0],
                                     "report.txt", database ? "EXAMPLE" : "/N"};
    for (size_t i = 1; i < traces.size(); ++i) {
      args.push_back("--trace=" + traces[i]);
    }
    args.insert(args.end(), more.begin(), more.end());
    Outputs outputs;
    std::vector<std::string> environment = environment_;
    environment.push_back("NO_COLOR=1");
    environment.push_back("VORNKAPE_DB_DIR=" + work_.file("databases"));
    outputs.program = runVornkape(work_.path(), args, "", environment);
    outputs.report =
        maskDatabaseTime(readRunOutput(work_.path(), "report.txt").contents);
    outputs.json = readRunOutput(work_.path(), "deadlocks.jsonl").contents;
    return outputs;
  }

  std::vector<std::string> traceNames() const {
    std::vector<std::string> names;
    for (const NamedTrace& trace : kTraces) names.push_back(trace.name);
    return names;
  }

  TempDirectory work_;
  std::vector<std::string> environment_;  // a run's, beside the test's own
};

struct RunKind {
  const char* what;
  bool database;
  int jobs;
};
const RunKind kRunKinds[] = {
    {"/N on one core", false, 1},
    {"/N on four cores", false, 4},
    {"the example database on one core", true, 1},
    {"the example database on four cores", true, 4},
};

TEST_F(MultiTraceTest, EachTracesPartIsItsRunAloneNamed) {
  const std::vector<std::string> names = traceNames();
  for (const RunKind& kind : kRunKinds) {
    SCOPED_TRACE(kind.what);
    std::vector<Outputs> alone;
    for (const std::string& name : names) {
      alone.push_back(run({name}, kind.database, kind.jobs));
      ASSERT_EQ(alone.back().program.exitCode, 0)
          << alone.back().program.console;
    }
    Outputs together = run(names, kind.database, kind.jobs);
    ASSERT_EQ(together.program.exitCode, 0) << together.program.console;

    // The report: the banner once, then each trace named before its
    // sections.
    const std::string& first = alone[0].report;
    std::string report = first.substr(0, first.find(kReportStart));
    for (size_t t = 0; t < names.size(); ++t) {
      report +=
          "Input file is '" + names[t] + "'\n\n" + sectionsOf(alone[t].report);
    }
    EXPECT_TRUE(sameBytes("report", report, together.report));

    // The console: every trace named at the start, then what each scan
    // said, in order.
    ConsoleParts parts = consoleParts(alone[0].program.console, kind.database);
    std::string console = parts.head;
    for (const std::string& name : names) {
      console += "Input file is '" + name + "'\n";
    }
    console += parts.opening;
    for (const Outputs& one : alone) {
      console += consoleParts(one.program.console, kind.database).scan;
    }
    console += parts.closing;
    EXPECT_TRUE(sameBytes("console", console, together.program.console));

    // The JSON Lines: each deadlock numbered on across the traces and
    // named by its trace after its offset; one summary across them.
    std::vector<nlohmann::ordered_json> lines = jsonLines(together.json);
    std::vector<nlohmann::ordered_json> want;
    int64_t deadlocks = 0;
    for (size_t t = 0; t < names.size(); ++t) {
      std::vector<nlohmann::ordered_json> own = jsonLines(alone[t].json);
      for (size_t i = 0; i + 1 < own.size(); ++i) {
        nlohmann::ordered_json named = nlohmann::ordered_json::object();
        for (auto& [key, value] : own[i].items()) {
          named[key] = value;
          if (key == "offset") named["trace"] = names[t];
        }
        named["number"] = static_cast<int>(want.size()) + 1;
        want.push_back(named);
      }
      deadlocks += own.back()["deadlocks_found"].get<int64_t>();
    }
    ASSERT_EQ(lines.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(lines[i].dump(), want[i].dump()) << i;
    }
    EXPECT_EQ(lines.back()["kind"], "summary");
    EXPECT_EQ(lines.back()["deadlocks_found"], deadlocks);
    EXPECT_EQ(lines.back()["traces"], nlohmann::ordered_json(names));
  }
}

// The same traces on one core and on four write the same bytes, every
// output included.
TEST_F(MultiTraceTest, TheSameOnEveryCoreCount) {
  const std::vector<std::string> names = traceNames();
  const std::vector<std::string> every = {"--explain", "--summary=summary.txt",
                                          "--dot=waits.dot",
                                          "--html=page.html"};
  for (bool database : {false, true}) {
    SCOPED_TRACE(database ? "EXAMPLE" : "/N");
    std::vector<std::string> files;
    auto runOn = [&](int jobs) {
      GoldenRun golden;
      Outputs outputs = run(names, database, jobs, every);
      golden.program = outputs.program;
      golden.report = {"report.txt", true, outputs.report};
      golden.outputs.push_back({"deadlocks.jsonl", true, outputs.json});
      for (const char* file : {"summary.txt", "waits.dot", "page.html"}) {
        golden.outputs.push_back(readRunOutput(work_.path(), file));
      }
      return golden;
    };
    GoldenRun one = runOn(1);
    EXPECT_EQ(one.program.exitCode, 0) << one.program.console;
    expectSameRun(one, runOn(4), "--jobs=4");
    // One summary across the traces, which names them first.
    std::string inputs;
    for (const std::string& name : names) {
      inputs += "Input file:               " + name + "\n";
    }
    const std::string& summary = one.outputs[1].contents;
    EXPECT_NE(summary.find("\n" + inputs + "Deadlocks reported:"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(", first at offset 4194 of example.trc, last at "),
              std::string::npos)
        << summary;
  }
}

// A trace whose applications leave units of work open, and a trace whose
// deadlock involves the same applications without a request of its own:
// read after the first, its section replays nothing, as when it is read
// alone (read as one file, the first trace's requests would be replayed).
TEST_F(MultiTraceTest, AUnitOfWorkEndsWithItsTrace) {
  TraceBuilder open;
  open.request(1204, 1, 100, "OPEN    ", "APPL", "ORDPLAN", 3,
               {"P1: Statement handle 1", "SELECT ORDER_NO FROM APPL.ORDERS"});
  open.request(1377, 2, 120, "EXECUTE ", "APPL", "STKPLAN", 5,
               {"P1: Statement handle 2", "UPDATE APPL.STOCK SET QTY = 0"});
  TraceBuilder deadlock;
  deadlock.start().victim(2).time(1797844445, 5000);
  deadlock.transactionWithLocks(
      1204, 1, {14, 88, 2, 'R', 0, 0},
      {{12, 0, 0, 'T', 2, 0}, {12, 230, 4, 'R', 5, 0}});
  deadlock.transactionWithLocks(
      1377, 2, {12, 230, 4, 'R', 0, 0},
      {{14, 0, 0, 'T', 2, 0}, {14, 88, 2, 'R', 5, 0}});
  writeFile(work_.file("open.trc"), open.text());
  writeFile(work_.file("deadlock.trc"), deadlock.text());
  writeFile(work_.file("joined.trc"), open.text() + deadlock.text());
  for (bool database : {false, true}) {
    SCOPED_TRACE(database ? "EXAMPLE" : "/N");
    for (int jobs : {1, 4}) {
      Outputs alone = run({"deadlock.trc"}, database, jobs);
      Outputs joined = run({"joined.trc"}, database, jobs);
      Outputs together = run({"open.trc", "deadlock.trc"}, database, jobs);
      ASSERT_EQ(together.program.exitCode, 0) << together.program.console;
      ASSERT_NE(sectionsOf(joined.report), sectionsOf(alone.report))
          << "the fixture replays nothing of the open units of work";
      EXPECT_TRUE(
          sameBytes("report",
                    alone.report.substr(0, alone.report.find(kReportStart)) +
                        "Input file is 'open.trc'\n\n"
                        "Input file is 'deadlock.trc'\n\n" +
                        sectionsOf(alone.report),
                    together.report));
    }
  }
}

// Every trace is opened before anything is written: one that cannot be
// opened ends the run as a run of that trace alone ends, naming it, and no
// report is written.
TEST_F(MultiTraceTest, ATraceThatCannotBeOpenedEndsTheRunBeforeAnyOutput) {
  for (int jobs : {1, 4}) {
    Outputs outputs =
        run({"example.trc", "replay.trc", "missing.trc"}, false, jobs);
    EXPECT_EQ(outputs.program.exitCode, 1);
    EXPECT_NE(outputs.program.console.find(
                  "Cannot open input file.\n'missing.trc': No such file or "
                  "directory\n"),
              std::string::npos)
        << outputs.program.console;
    EXPECT_FALSE(fileExists(work_.file("report.txt")));
    EXPECT_FALSE(fileExists(work_.file("deadlocks.jsonl")));
  }
}

// The further traces are checked as the first is, before anything is
// written: no output may be one of them, standard input can only be the
// first trace, and a run that reads one trace (a follower) or none (over
// the history) takes no further one.
TEST_F(MultiTraceTest, AFurtherTraceIsCheckedBeforeAnythingIsWritten) {
  static const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* console;
  } cases[] = {
      {{"example.trc", "replay.trc", "/N", "--trace=replay.trc"},
       2,
       "Output file 'replay.trc' is the input file; it is left untouched.\n"
       "Cannot open output file.\n"},
      {{"example.trc", "r.txt", "/N", "--trace=replay.trc",
        "--json=./replay.trc"},
       2,
       "Cannot open output file.\n"},
      {{"example.trc", "r.txt", "/N", "--trace=replay.trc",
        "--store=replay.trc"},
       6,
       "Cannot open the deadlock store.\n'replay.trc': it is the input file\n"},
      {{"example.trc", "r.txt", "/N", "--trace=-"},
       4,
       "Option --trace needs a file: standard input can only be the first "
       "trace.\n"},
      {{"example.trc", "r.txt", "/N", "--follow", "--trace=replay.trc"},
       4,
       "Option --trace cannot be given with --follow: a follower reads one "
       "trace.\n"},
      {{"--history=history.db", "r.txt", "--trace=replay.trc"},
       4,
       "Option --trace cannot be given with --history: a run over the "
       "history reads no trace.\n"},
  };
  const std::string replay = readFile(work_.file("replay.trc"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.args[c.args.size() - 2]);
    ProgramRun run = runVornkape(work_.path(), c.args, "", {"NO_COLOR=1"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.console;
    EXPECT_NE(run.console.find(c.console), std::string::npos) << run.console;
    EXPECT_EQ(readFile(work_.file("replay.trc")), replay);
    EXPECT_FALSE(fileExists(work_.file("r.txt")));
  }
}

// A trace that cannot be read to its end ends the reading there, as in a
// run of that trace alone: every output holds what was read of it and of
// the traces before it and says that it is incomplete; the console names
// it and the traces after it, which are not read.
TEST_F(MultiTraceTest, ATraceCutShortEndsTheReadingAndNamesTheUnreadTraces) {
  writeFile(work_.file("cut.trc.gz"),
            readFile(goldenCasesDirectory() +
                     "/incomplete-cut-gzip-every-output/trace.trc.gz"));
  for (int jobs : {1, 4}) {
    Outputs example = run({"example.trc"}, false, jobs);
    Outputs cut = run({"cut.trc.gz"}, false, jobs);
    ASSERT_EQ(cut.program.exitCode, 5);
    Outputs outputs =
        run({"example.trc", "cut.trc.gz", "replay.trc", "markers.trc"}, false,
            jobs);
    EXPECT_EQ(outputs.program.exitCode, 5);
    EXPECT_TRUE(sameBytes(
        "report",
        example.report.substr(0, example.report.find(kReportStart)) +
            "Input file is 'example.trc'\n\n" + sectionsOf(example.report) +
            "Input file is 'cut.trc.gz'\n\n" + sectionsOf(cut.report),
        outputs.report));
    const std::string& console = outputs.program.console;
    std::string reason = cut.program.console.substr(
        cut.program.console.find("Error reading input file"));
    EXPECT_NE(console.find(reason + "The input files after it are not read: "
                                    "'replay.trc', 'markers.trc'.\n"),
              std::string::npos)
        << console;
    std::vector<nlohmann::ordered_json> lines = jsonLines(outputs.json);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["complete"], false);
    EXPECT_EQ(lines.back()["traces"],
              nlohmann::ordered_json({"example.trc", "cut.trc.gz"}));
    EXPECT_EQ(lines.back()["incomplete_reason"],
              jsonLines(cut.json).back()["incomplete_reason"]);
  }
}

// Stored: each trace a trace of its own, its read a run of its own, the
// same deadlocks as when each trace is stored by a run of its own, once.
class MultiTraceStoreTest : public MultiTraceTest,
                            public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    MultiTraceTest::SetUp();
    store_ =
        std::string(GetParam()) == "sqlite" ? sqliteStore() : postgresStore();
    if (!store_->ready()) {
      if (std::string(GetParam()) == "postgres" &&
          store_->why().rfind("no PostgreSQL", 0) == 0) {
        GTEST_SKIP() << store_->why();
      }
      FAIL() << store_->name() << " store not ready: " << store_->why();
    }
    environment_ = store_->environment();
  }

  Outputs stored(const std::vector<std::string>& traces, int jobs) {
    Outputs outputs = run(traces, false, jobs, {"--store=" + store_->dest()});
    EXPECT_EQ(outputs.program.exitCode, 0) << outputs.program.console;
    return outputs;
  }

  std::string runsByTrace() {
    return store_->query(
        "SELECT t.path, r.read_whole FROM runs r JOIN traces t"
        " ON t.trace_id = r.trace_id ORDER BY r.run_id;");
  }

  std::unique_ptr<StoreUnderTest> store_;
};

TEST_P(MultiTraceStoreTest, EachTraceIsStoredAsATraceOfItsOwn) {
  const std::vector<std::string> names = traceNames();
  for (const std::string& name : names) stored({name}, 1);
  const std::string facts = store_->query(kStoreFactsSql);
  const std::string runs = runsByTrace();
  ASSERT_NE(facts.find('|'), std::string::npos) << facts;

  store_->clear();
  stored(names, 4);
  EXPECT_TRUE(sameBytes("facts", facts, store_->query(kStoreFactsSql)));
  EXPECT_EQ(runsByTrace(), runs);
  std::string paths;
  for (const std::string& name : names) paths += work_.file(name) + "\n";
  EXPECT_EQ(store_->query("SELECT path FROM traces ORDER BY trace_id;"), paths);
  // Each read recorded with the run's command line.
  EXPECT_EQ(store_->query("SELECT COUNT(DISTINCT options) FROM runs;"), "1\n");

  // Read again: nothing new, the reads recorded.
  stored(names, 1);
  EXPECT_TRUE(sameBytes("facts", facts, store_->query(kStoreFactsSql)));
  EXPECT_EQ(runsByTrace(), runs + runs);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, MultiTraceStoreTest,
                         testing::Values("sqlite", "postgres"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

}  // namespace
