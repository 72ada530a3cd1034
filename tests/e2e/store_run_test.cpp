// Runs with --store into both back ends, read back with their own clients
// (sqlite3, psql): what is stored, that it is stored once, and what a
// killed, concurrent or failing run leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/store_open.h"
#include "store/store_schema.h"
#include "store/trace_identity.h"
#include "tests/support/run_program.h"
#include "tests/support/shell_run.h"
#include "tests/support/store_targets.h"
#include "tests/support/store_test.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"

namespace {

const std::string kSource = VORNKAPE_SOURCE_DIR;

std::string exampleTrace() {
  return readFile(kSource + "/examples/example.trc");
}

// A trace of many two-party deadlocks, each transaction with 40 locks:
// long enough for a run to be stopped inside it.
constexpr int kLargeDeadlocks = 3000;

// That many such deadlocks; the one numbered changed (none when -1) holds
// its first transaction's last lock on another row of the same page, so
// the trace is as long and differs only there.
std::string twoPartyTrace(int deadlocks, int changed) {
  TraceBuilder trace;
  for (int d = 0; d < deadlocks; ++d) {
    std::vector<TestLock> first = {{12, 0, 0, 'T', 2, 0}};
    std::vector<TestLock> second = {{14, 0, 0, 'T', 2, 0}};
    for (int i = 0; i < 40; ++i) {
      first.push_back({12, static_cast<uint32_t>(100 + d),
                       static_cast<uint8_t>(i + 1), 'R', 5, 0});
      second.push_back({14, static_cast<uint32_t>(200 + d),
                        static_cast<uint8_t>(i + 1), 'R', 5, 0});
    }
    if (d == changed) first.back().row = 200;
    trace.start().victim(2).time(1797844445 + d * 60, 1000 * d);
    trace.transactionWithLocks(1204, 1, second[1], first);
    trace.transactionWithLocks(1377, 2, first[1], second);
  }
  return trace.text();
}

const std::string& largeTrace() {
  static const std::string text = twoPartyTrace(kLargeDeadlocks, -1);
  return text;
}

class StoreRunTest : public StoreTest {
 protected:
  // A run in dir (the work directory by default) with --store.
  ProgramRun stored(std::vector<std::string> args,
                    const std::string& dir = "") {
    args.insert(args.begin(), "--store=" + store_->dest());
    return runVornkape(dir.empty() ? work_.path() : dir, args, "", env());
  }

  // The store's facts without their first column, the trace's generated
  // key: a killed run may have drawn keys that no row keeps.
  std::string facts() {
    std::string all = store_->query(kStoreFactsSql), out;
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(at, end - at);
      size_t bar = line.find('|');
      out += (bar == std::string::npos ? line : line.substr(bar + 1)) + "\n";
      at = end + 1;
    }
    return out;
  }
  std::string scalar(const std::string& sql) {
    std::string text = store_->query(sql);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // The deadlocks whose transactions are not all stored: none in a
  // consistent store.
  // A store a run was stopped in before it made the schema holds no
  // deadlock table yet, which is as consistent.
  std::string partialDeadlocks() {
    std::string tables = scalar("SELECT COUNT(*) FROM store_version;");
    if (tables.rfind("ERROR", 0) == 0 || tables == "0") return "0";
    return scalar(
        "SELECT COUNT(*) FROM deadlocks d WHERE transaction_count <>"
        " (SELECT COUNT(*) FROM transactions t WHERE t.trace_id = d.trace_id"
        " AND t.trace_offset = d.trace_offset);");
  }

  // How many deadlocks the store holds ("0" before its schema is made).
  std::string storedCount() {
    std::string count = scalar("SELECT COUNT(*) FROM deadlocks;");
    return count.rfind("ERROR", 0) == 0 ? "0" : count;
  }

  // The facts of the large trace stored by one whole run into a fresh
  // store, which is then cleared again.
  std::string largeTraceFacts() {
    writeFile(work_.file("large.trc"), largeTrace());
    ProgramRun run = stored({"large.trc", "large.rpt", "/N"});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    std::string whole = facts();
    store_->clear();
    return whole;
  }
};

TEST_P(StoreRunTest, OutputsAreThoseOfTheRunWithoutIt) {
  TempDirectory plain, storing;
  for (const TempDirectory* dir : {&plain, &storing}) {
    writeFile(dir->file("example.trc"), exampleTrace());
  }
  std::vector<std::string> args = {"--json=out.json", "--summary",  "--explain",
                                   "example.trc",     "report.txt", "/N"};
  ProgramRun without = runVornkape(plain.path(), args, "", env());
  ProgramRun with = stored(args, storing.path());
  ASSERT_EQ(without.exitCode, 0) << without.console;
  EXPECT_EQ(with.exitCode, 0) << with.console;
  EXPECT_EQ(with.console, without.console);
  EXPECT_EQ(with.errors, "");
  for (const char* file : {"report.txt", "out.json"}) {
    EXPECT_EQ(readFile(storing.file(file)), readFile(plain.file(file))) << file;
  }
}

TEST_P(StoreRunTest, StoredTwiceHoldsEachDeadlockOnce) {
  writeFile(work_.file("example.trc"), exampleTrace());
  for (int run = 0; run < 2; ++run) {
    ProgramRun result = stored({"example.trc", "report.txt", "/N"});
    ASSERT_EQ(result.exitCode, 0) << result.console;
  }
  EXPECT_EQ(facts(), readFile(kSource + "/tests/e2e/store/example-facts.txt"));
  EXPECT_EQ(scalar("SELECT COUNT(*), SUM(read_whole) FROM traces, runs"
                   " WHERE runs.trace_id = traces.trace_id;"),
            "2|2");
  EXPECT_EQ(scalar("SELECT MAX(version) FROM store_version;"),
            std::to_string(kStoreSchemaVersion));
}

TEST_P(StoreRunTest, AStoreOfTheFirstVersionIsBroughtUpToDateOnOpen) {
  // A version 1 store holding a deadlock with a lock row.
  std::string dest = store_->dest();
  if (GetParam() == std::string("postgres")) {
    dest += std::string(" password=") + kPostgresPassword;
  }
  std::string error;
  std::unique_ptr<StoreBackend> first = openStoreBackend(dest, &error);
  ASSERT_NE(first, nullptr) << error;
  ASSERT_TRUE(migrateStore(*first, &error, 1)) << error;
  const char* const kOld[] = {
      "INSERT INTO traces VALUES (50, 'old', '/old.trc', 1, 2, 3, 4, 'ab',"
      " 'then')",
      "INSERT INTO runs VALUES (60, 50, 'then', NULL, '0.9', '', 1, NULL)",
      "INSERT INTO deadlocks VALUES (50, 7, 'f', 60, 0, 0, 1, 'u', 'l', 2, 3,"
      " 4, 0, 's', 1)",
      "INSERT INTO locks VALUES (50, 7, 0, 0, 12, 1, 2, 'R', 'X', NULL, NULL,"
      " 'not_asked', 0, NULL, NULL, 'not_asked', 0, NULL, NULL)"};
  for (const char* sql : kOld) {
    ASSERT_TRUE(first->execute(sql, {})) << sql << ": " << first->error();
  }
  first.reset();
  const std::string oldRows =
      "SELECT trace_id, trace_offset, txn, lock_index, file_id, page,"
      " row_number, lock_type, held_mode, table_lookup, row_lookup FROM locks"
      " WHERE trace_id = 50 ORDER BY 1, 2, 3, 4;";
  const std::string before = store_->query(oldRows);

  writeFile(work_.file("example.trc"), exampleTrace());
  ProgramRun run = stored({"example.trc", "report.txt", "/N"});
  ASSERT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(store_->query(oldRows), before);
  EXPECT_EQ(scalar("SELECT COUNT(*), MAX(version) FROM store_version;"),
            std::to_string(kStoreSchemaVersion) + "|" +
                std::to_string(kStoreSchemaVersion));
  // What the run stored is what it stores into a new store.
  ASSERT_EQ(store_->query("DELETE FROM locks WHERE trace_id = 50;"
                          " DELETE FROM deadlocks WHERE trace_id = 50;"
                          " DELETE FROM runs WHERE trace_id = 50;"
                          " DELETE FROM traces WHERE trace_id = 50;"),
            "");
  EXPECT_EQ(facts(), readFile(kSource + "/tests/e2e/store/example-facts.txt"));
}

TEST_P(StoreRunTest, EachReplayedRequestIsStoredOnce) {
  writeFile(work_.file("shared.trc"), sharedReplayTrace());
  ProgramRun run = stored({"shared.trc", "report.txt", "/N"});
  ASSERT_EQ(run.exitCode, 0) << run.console;
  // Each deadlock replays its two units of work from their start: 8, 16
  // and 24 requests; the store holds the 24 once.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM requests GROUP BY trace_offset"
                   " ORDER BY trace_offset;"),
            "8\n16\n24");
  EXPECT_EQ(scalar("SELECT COUNT(*), COUNT(DISTINCT record_offset) FROM"
                   " replay_requests;"),
            "24|24");
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT replay) FROM applications;"), "2");
}

TEST_P(StoreRunTest, TextsAreStoredByteForByte) {
  // A replayed request whose text lines hold what a bulk copy must escape
  // or convert: each is stored as the Latin-1 characters of its bytes.
  const struct {
    std::string line;    // in the trace
    std::string stored;  // in the store (UTF-8)
  } kLines[] = {
      {"back\\slash", "back\\slash"},           {"a\ttab", "a\ttab"},
      {"carriage\rreturn", "carriage\rreturn"}, {"\\N", "\\N"},
      {"caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF"},
  };
  TraceBuilder trace;
  std::vector<std::string> lines;
  std::string expected;
  for (const auto& row : kLines) {
    lines.push_back(row.line);
    expected += "        " + row.stored + "\n";
  }
  trace.request(1, 7, 10, "OPEN    ", "APPL", "ORDPLAN", 3, lines);
  trace.start().victim(8).time(1700000000, 40);
  trace.transactionWithLocks(1, 7, {12, 231, 1, 'R', 3, 0},
                             {{12, 0, 0, 'T', 2, 0}, {12, 230, 4, 'R', 5, 0}});
  trace.transactionWithLocks(2, 8, {12, 230, 4, 'R', 5, 0},
                             {{12, 0, 0, 'T', 2, 0}, {12, 231, 1, 'R', 5, 0}});
  writeFile(work_.file("texts.trc"), trace.text());
  ProgramRun run = stored({"texts.trc", "report.txt", "/N"});
  ASSERT_EQ(run.exitCode, 0) << run.console;
  // Read back as hexadecimal, which both clients print alike.
  std::string hex = GetParam() == std::string("postgres")
                        ? "encode(convert_to(text_lines, 'UTF8'), 'hex')"
                        : "lower(hex(text_lines))";
  std::string want;
  for (unsigned char c : expected) {
    static const char kDigits[] = "0123456789abcdef";
    want += kDigits[c >> 4];
    want += kDigits[c & 0xF];
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM requests;"), "1");
  EXPECT_EQ(scalar("SELECT " + hex + " FROM requests;"), want);
}

TEST_P(StoreRunTest, FiltersSelectWhatIsShownNotWhatIsStored) {
  writeFile(work_.file("example.trc"), exampleTrace());
  ProgramRun result = stored(
      {"--table=NO.SUCH", "--victims-only", "example.trc", "report.txt", "/N"});
  ASSERT_EQ(result.exitCode, 0) << result.console;
  EXPECT_EQ(facts(), readFile(kSource + "/tests/e2e/store/example-facts.txt"));
}

TEST_P(StoreRunTest, AGrownTraceAddsWhatIsNewAndCompletesTheCutDeadlock) {
  const std::string whole = exampleTrace();
  // Cut inside the second deadlock.
  size_t second = whole.find("\n", 12095 + 200);
  ASSERT_NE(second, std::string::npos);
  writeFile(work_.file("grows.trc"), whole.substr(0, second + 1));
  ProgramRun half = stored({"grows.trc", "report.txt", "/N"});
  ASSERT_EQ(half.exitCode, 0) << half.console;
  EXPECT_EQ(scalar("SELECT trace_offset, cut_short FROM deadlocks"
                   " ORDER BY trace_offset;"),
            "4194|0\n12095|1");
  EXPECT_EQ(partialDeadlocks(), "0");
  // The summary's rollups count a deadlock once it is whole.
  const std::string rolledCut =
      "SELECT COUNT(*) FROM summary_applications WHERE last_offset >= 12095;";
  EXPECT_EQ(scalar(rolledCut), "0");

  // The same file grows (appended in place: the same inode).
  FILE* out = std::fopen(work_.file("grows.trc").c_str(), "ab");
  ASSERT_NE(out, nullptr);
  std::string rest = whole.substr(second + 1);
  std::fwrite(rest.data(), 1, rest.size(), out);
  std::fclose(out);
  ProgramRun full = stored({"grows.trc", "report.txt", "/N"});
  ASSERT_EQ(full.exitCode, 0) << full.console;
  EXPECT_EQ(facts(), readFile(kSource + "/tests/e2e/store/example-facts.txt"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM traces;"), "1");
  EXPECT_EQ(scalar("SELECT size FROM traces;"), std::to_string(whole.size()));
  EXPECT_NE(scalar(rolledCut), "0");
}

TEST_P(StoreRunTest, ASummaryOfTheStoreCountsADeadlockCutShortAsTheTraceDoes) {
  // The summary of the store (its lists from the rollups, and from the
  // rows of a deadlock still cut short) against the summary of a run over
  // the trace, cut within the second deadlock's transactions and then
  // whole.
  auto lists = [&](const std::string& name) {
    std::string text = readFile(work_.file(name));
    size_t at = text.find("Deadlocks reported");
    return at == std::string::npos ? text : text.substr(at);
  };
  const std::string whole = exampleTrace();
  const size_t cut = whole.find("\n", 15000);
  ASSERT_NE(cut, std::string::npos);
  for (const std::string& trace : {whole.substr(0, cut + 1), whole}) {
    writeFile(work_.file("grows.trc"), trace);
    ASSERT_EQ(stored({"grows.trc", "report.txt", "/N"}).exitCode, 0);
    ASSERT_EQ(runVornkape(work_.path(),
                          {"--summary=trace.sum", "grows.trc", "t.rpt", "/N"},
                          "", env())
                  .exitCode,
              0);
    ASSERT_EQ(runVornkape(work_.path(),
                          {"--history=" + store_->dest(), "--summary-only",
                           "--summary=store.sum", "s.rpt"},
                          "", env())
                  .exitCode,
              0);
    EXPECT_EQ(lists("store.sum"), lists("trace.sum"));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM deadlocks WHERE cut_short = 1;"), "0");
}

TEST_P(StoreRunTest, AnotherFileAtTheSamePathIsAnotherTrace) {
  writeFile(work_.file("example.trc"), exampleTrace());
  ASSERT_EQ(stored({"example.trc", "report.txt", "/N"}).exitCode, 0);
  // Replaced, as a log rotation does: a new file under the old name.
  writeFile(work_.file("new.trc"),
            "another trace's first line\n" + exampleTrace());
  ASSERT_EQ(
      rename(work_.file("new.trc").c_str(), work_.file("example.trc").c_str()),
      0);
  ASSERT_EQ(stored({"example.trc", "report.txt", "/N"}).exitCode, 0);
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT trace_id), COUNT(*) FROM deadlocks;"),
            "2|4");
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT path), COUNT(*) FROM traces;"),
            "1|2");
}

// The same file, its first bytes kept, written again in place with one
// deadlock past them changed: the store keeps the deadlock it holds and
// the console says that one differed.
TEST_P(StoreRunTest, ADeadlockThatDiffersFromTheOneHeldIsToldAndKept) {
  constexpr int kDeadlocks = 400;
  std::string before = twoPartyTrace(kDeadlocks, -1);
  std::string after = twoPartyTrace(kDeadlocks, kDeadlocks - 1);
  ASSERT_EQ(before.size(), after.size());
  ASSERT_EQ(before.compare(0, kTraceHeadBytes, after, 0, kTraceHeadBytes), 0);
  ASSERT_NE(before, after);
  writeFile(work_.file("rewritten.trc"), before);
  ASSERT_EQ(stored({"rewritten.trc", "report.txt", "/N"}).exitCode, 0);
  std::string held = facts();
  ProgramRun again = stored({"rewritten.trc", "report.txt", "/N"});
  ASSERT_EQ(again.exitCode, 0) << again.console;
  EXPECT_EQ(again.console.find("Note:"), std::string::npos) << again.console;

  writeFile(work_.file("rewritten.trc"), after);
  ProgramRun changed = stored({"rewritten.trc", "report.txt", "/N"});
  EXPECT_EQ(changed.exitCode, 0) << changed.console;
  EXPECT_NE(changed.console.find(
                "Note: 1 deadlock read differs from those the store holds at"
                " their offsets of the trace: the store keeps its own."),
            std::string::npos)
      << changed.console;
  EXPECT_EQ(facts(), held);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM traces;"), "1");
}

TEST_P(StoreRunTest, AStoreOfANewerVersionIsRefused) {
  writeFile(work_.file("example.trc"), exampleTrace());
  ASSERT_EQ(stored({"example.trc", "report.txt", "/N"}).exitCode, 0);
  const std::string newer = std::to_string(kStoreSchemaVersion + 1);
  ASSERT_EQ(store_->query("INSERT INTO store_version VALUES (" + newer +
                          ", 'later');"),
            "");
  std::string before = facts();
  ProgramRun refused = stored({"example.trc", "again.txt", "/N"});
  EXPECT_EQ(refused.exitCode, 6);
  EXPECT_NE(refused.console.find("Cannot open the deadlock store.\n"),
            std::string::npos)
      << refused.console;
  EXPECT_NE(refused.console.find("The store is of schema version " + newer +
                                 "; this vornkape knows versions up to " +
                                 std::to_string(kStoreSchemaVersion) +
                                 ": use a newer vornkape."),
            std::string::npos)
      << refused.console;
  EXPECT_FALSE(fileExists(work_.file("again.txt")));
  EXPECT_EQ(facts(), before);
}

TEST_P(StoreRunTest, RunsKilledAtAnyMomentAreCompletedByTheNext) {
  const std::string whole = largeTraceFacts();
  ASSERT_NE(whole.find("\n"), std::string::npos);
  // Each run is killed: the first ones after a few milliseconds (before
  // or while the schema is made), the later ones as soon as the store
  // holds more deadlocks than before, i.e. inside the run's batches.
  int killedInside = 0;
  for (int round = 0; round < 10; ++round) {
    std::string before = storedCount();
    std::vector<std::string> args = {"--store=" + store_->dest(), "large.trc",
                                     "large.rpt", "/N"};
    RunningProgram run(work_.path(), args, "", env());
    ASSERT_TRUE(run.started());
    if (round < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + 20 * round));
    } else {
      while (run.running() && storedCount() == before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    kill(run.pid(), SIGKILL);
    run.finish();
    std::string after = storedCount();
    EXPECT_EQ(partialDeadlocks(), "0") << "after the kill of round " << round;
    if (after != before && after != std::to_string(kLargeDeadlocks))
      ++killedInside;
  }
  EXPECT_GE(killedInside, 1) << "no run was killed inside its batches";
  ProgramRun last = stored({"large.trc", "large.rpt", "/N"});
  ASSERT_EQ(last.exitCode, 0) << last.console;
  EXPECT_TRUE(facts() == whole)
      << "the killed runs and the last one differ from one whole run";
}

TEST_P(StoreRunTest, EightRunsAtOnceStoreEverythingOnce) {
  const std::string whole = largeTraceFacts();
  std::vector<std::unique_ptr<RunningProgram>> runs;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::string> args = {"--store=" + store_->dest(), "large.trc",
                                     "large" + std::to_string(i) + ".rpt",
                                     "/N"};
    runs.push_back(
        std::make_unique<RunningProgram>(work_.path(), args, "", env()));
  }
  for (auto& run : runs) {
    ProgramRun result = run->finish();
    EXPECT_EQ(result.exitCode, 0) << result.console;
  }
  EXPECT_TRUE(facts() == whole) << "eight runs at once differ from one run";
  EXPECT_EQ(scalar("SELECT COUNT(*), SUM(read_whole) FROM runs;"), "8|8");
}

TEST_P(StoreRunTest, AServerGoneMidRunEndsTheRunAndKeepsWhatWasCommitted) {
  PostgresServer* server = postgresServerOf(store_.get());
  if (server == nullptr) GTEST_SKIP() << "only a server can go away";
  const std::string whole = largeTraceFacts();
  std::vector<std::string> args = {"--store=" + store_->dest(), "large.trc",
                                   "large.rpt", "/N"};
  RunningProgram run(work_.path(), args, "", env());
  ASSERT_TRUE(run.started());
  while (run.running() && storedCount() == "0") {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(run.running())
      << "the run ended before the server could be stopped";
  ASSERT_TRUE(server->stop());
  ProgramRun ended = run.finish();
  EXPECT_EQ(ended.exitCode, 6) << ended.console;
  EXPECT_NE(ended.console.find(
                "Error writing the deadlock store: what it committed stays.\n"
                "'postgresql://vornkape@"),
            std::string::npos)
      << ended.console;
  // The report is whole all the same.
  EXPECT_NE(readFile(work_.file("large.rpt")).find("Start of Deadlock"),
            std::string::npos);

  ASSERT_TRUE(server->start());
  EXPECT_EQ(partialDeadlocks(), "0");
  EXPECT_NE(storedCount(), "0");
  ProgramRun again = stored({"large.trc", "large.rpt", "/N"});
  ASSERT_EQ(again.exitCode, 0) << again.console;
  EXPECT_TRUE(facts() == whole)
      << "the run after the server came back left another store";
}

TEST_P(StoreRunTest, AFullDiskEndsTheRunAndKeepsWhatWasCommitted) {
  if (std::string(GetParam()) != "sqlite")
    GTEST_SKIP() << "the file's own limit";
  const std::string whole = largeTraceFacts();
  // A limit on the size of the files the run writes stands in for a full
  // disk; the report goes to a pipe, which it does not bound.
  ProgramRun full = runShell(
      work_.path(),
      "ulimit -f 2048; trap '' XFSZ; { \"$VORNKAPE\" '--store=" +
          store_->dest() +
          "' large.trc - /N; echo \"exit $?\" > status; } | cat > /dev/null",
      env());
  EXPECT_EQ(readFile(work_.file("status")), "exit 6\n") << full.errors;
  EXPECT_NE(
      full.errors.find(
          "Error writing the deadlock store: what it committed stays.\n'" +
          store_->dest() + "': "),
      std::string::npos)
      << full.errors;
  EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(partialDeadlocks(), "0");
  ProgramRun again = stored({"large.trc", "large.rpt", "/N"});
  ASSERT_EQ(again.exitCode, 0) << again.console;
  EXPECT_TRUE(facts() == whole)
      << "the run after the full disk left another store";
}

// A password reaches the server and nothing else: not the console, not an
// output, not the store's rows, whether it comes in the URI, the conninfo,
// PGPASSWORD or the password file, and also when the server refuses it.
TEST_P(StoreRunTest, APasswordIsNeverShownNorStored) {
  PostgresServer* server = postgresServerOf(store_.get());
  if (server == nullptr) GTEST_SKIP() << "a password is the server's";
  writeFile(work_.file("example.trc"), exampleTrace());
  const std::string sock = server->socketDirectory(), db = server->database();
  const std::string pw = kPostgresPassword;
  writeFile(work_.file("pgpass"), "*:*:*:*:" + pw + "\n");
  chmod(work_.file("pgpass").c_str(), 0600);
  struct Case {
    const char* how;
    std::string dest;
    std::vector<std::string> environment;
    int exitCode;
    std::string secret;  // what must not appear
  };
  const std::vector<Case> cases = {
      {"in the URI",
       "postgresql://vornkape:" + pw + "@/" + db + "?host=" + sock,
       {},
       0,
       pw},
      {"in the conninfo",
       "host=" + sock + " user=vornkape password=" + pw + " dbname=" + db,
       {},
       0,
       pw},
      {"by PGPASSWORD",
       "postgres://vornkape@/" + db + "?host=" + sock,
       {"PGPASSWORD=" + pw},
       0,
       pw},
      {"in the password file",
       "host=" + sock + " user=vornkape dbname=" + db,
       {"PGPASSFILE=" + work_.file("pgpass")},
       0,
       pw},
      {"refused",
       "postgresql://vornkape:Wrong-" + pw + "@/" + db + "?host=" + sock,
       {},
       6,
       "Wrong-" + pw},
  };
  for (const Case& c : cases) {
    std::vector<std::string> environment = c.environment;
    environment.push_back("NO_COLOR=1");
    ProgramRun run = runVornkape(work_.path(),
                                 {"--store=" + c.dest, "--json=out.json",
                                  "example.trc", "report.txt", "/N"},
                                 "", environment);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.how << ": " << run.console;
    for (const std::string& seen :
         {run.console, run.errors, readFile(work_.file("report.txt")),
          readFile(work_.file("out.json"))}) {
      EXPECT_EQ(seen.find(c.secret), std::string::npos)
          << c.how << ": " << seen;
    }
  }
  std::string rows =
      store_->query("SELECT * FROM runs; SELECT * FROM traces;\n") + facts();
  EXPECT_EQ(rows.find(pw), std::string::npos) << rows;
  EXPECT_NE(rows.find("--store=postgresql://vornkape@"), std::string::npos)
      << rows;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM runs;"), "4");
}

// The example queries of docs/STORE.md: each ```sql block followed by a
// ```text block answers, through the back end's client, as that block
// shows, for the example stored with the example database.
TEST_P(StoreRunTest, TheDocumentedQueriesAnswerAsShown) {
  writeFile(work_.file("example.trc"), exampleTrace());
  ProgramRun run = stored({"example.trc", "example.rpt", "EXAMPLE"});
  ASSERT_EQ(run.exitCode, 0) << run.console;
  const std::string doc = readFile(kSource + "/docs/STORE.md");
  const std::string sqlFence = "```sql\n", textFence = "```text\n",
                    end = "```\n";
  int checked = 0;
  for (size_t at = doc.find(sqlFence); at != std::string::npos;
       at = doc.find(sqlFence, at + 1)) {
    size_t sqlStart = at + sqlFence.size();
    size_t sqlEnd = doc.find(end, sqlStart);
    ASSERT_NE(sqlEnd, std::string::npos);
    size_t next = doc.find_first_not_of('\n', sqlEnd + end.size());
    if (next == std::string::npos ||
        doc.compare(next, textFence.size(), textFence) != 0) {
      continue;
    }
    size_t textStart = next + textFence.size();
    size_t textEnd = doc.find(end, textStart);
    ASSERT_NE(textEnd, std::string::npos);
    std::string sql = doc.substr(sqlStart, sqlEnd - sqlStart);
    EXPECT_EQ(store_->query(sql), doc.substr(textStart, textEnd - textStart))
        << sql;
    ++checked;
  }
  EXPECT_GT(checked, 0) << "docs/STORE.md shows no query with its answer";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StoreRunTest,
                         testing::Values("sqlite", "postgres"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });

}  // namespace
