// Hostile traces run through the built program: bytes that are no trace,
// lines too long, NUL bytes, records cut short or out of order, and counts
// beyond every table. Each run must end with a report and an exit code;
// where a deadlock fits the tables, its section must read exactly as the
// same deadlock's section in a clean trace.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fault_trace.h"
#include "tests/support/trace_builder.h"

namespace {

constexpr char kSectionEnd[] =
    "======= End of Deadlock =========================\n\n";
constexpr char kCutLine[] =
    "------- The trace ends inside this deadlock -----\n\n";
constexpr char kCtrlZ = 26;
constexpr size_t kHugeLineBytes = 6u << 20;
constexpr size_t kBinaryBytes = 1u << 20;
constexpr uint32_t kSeconds = 1700000000;

const TestLock kRowLock = {12, 230, 4, 'R', 5, 0};
const TestLock kOtherRow = {12, 231, 1, 'R', 3, 0};
const TestLock kTableLock = {12, 0, 0, 'T', 2, 0};

// Two applications deadlocked over two rows of one table.
void addDeadlock(TraceBuilder& t, uint16_t firstPid = 1) {
  auto second = static_cast<uint16_t>(firstPid + 1);
  t.start().victim(8).time(kSeconds, 40);
  t.transactionWithLocks(firstPid, 7, kOtherRow, {kTableLock, kRowLock});
  t.transactionWithLocks(second, 8, kRowLock,
                         {kTableLock, kOtherRow, {12, 232, 2, 'R', 5, 0}});
}

void addRequest(TraceBuilder& t, int appId, int32_t tick,
                const std::string& name = "OPEN    ") {
  t.request(appId, appId + 6, tick, name, "APPL", "ORDPLAN", 3,
            {"P1: Statement handle", "SELECT A FROM T WHERE K = 7"});
}

std::string deadlockTrace() {
  TraceBuilder t;
  addDeadlock(t);
  return t.text();
}

// Requests of both applications, a deadlock, more requests and a second
// deadlock of the same applications. *firstEnd: where the first
// deadlock's last line ends.
std::string twoDeadlockTrace(size_t* firstEnd = nullptr) {
  TraceBuilder t;
  addRequest(t, 1, 10);
  addRequest(t, 2, 11, "EXECUTE ");
  addDeadlock(t);
  if (firstEnd != nullptr) *firstEnd = t.text().size();
  addRequest(t, 1, 50, "FETCH   ");
  addRequest(t, 2, 51, "COMMIT  ");
  addDeadlock(t);
  return t.text();
}

// A data line: the dump's first group of four hex digits at the data column.
bool isDataLine(const std::string& line) {
  if (line.size() < 13 || line.compare(0, 8, "        ") != 0) return false;
  for (size_t i = 8; i < 12; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return false;
  }
  return line[12] == ' ';
}

std::string randomBytes(size_t count, uint32_t seed, bool withCtrlZ) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) {
    do {
      c = static_cast<char>(random() & 0xFF);
    } while (!withCtrlZ && c == kCtrlZ);
  }
  return bytes;
}

// The lines of trace with edit applied to each (the line without its line
// feed; the line feed is put back).
template <typename Edit>
std::string editLines(const std::string& trace, Edit edit) {
  std::string out;
  for (std::string line : splitLines(trace)) {
    bool lineFeed = !line.empty() && line.back() == '\n';
    if (lineFeed) line.pop_back();
    out += edit(line) + (lineFeed ? "\n" : "");
  }
  return out;
}

// The records of trace: three lines from each deadlock record's
// identification line, and a request record up to its empty line.
std::vector<std::string> splitRecords(const std::string& trace) {
  std::vector<std::string> lines = splitLines(trace);
  std::vector<std::string> records;
  for (size_t i = 0; i < lines.size();) {
    std::string record;
    if (lines[i].find("1.4.35.5") != std::string::npos) {
      for (size_t k = 0; k < 3 && i < lines.size(); ++k) record += lines[i++];
    } else {
      while (i < lines.size() && lines[i] != "\n") record += lines[i++];
      if (i < lines.size()) record += lines[i++];
    }
    records.push_back(record);
  }
  return records;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += part;
  return out;
}

// The report without its banner: the deadlock sections.
std::string sections(const TraceRun& run) {
  return run.report.substr(std::string(kReportBanner).size());
}

// --- Bytes that are no trace -----------------------------------------------

TEST(HostileInputTest, BytesThatAreNoTraceGiveAReport) {
  std::string idPieces;
  while (idPieces.size() < kHugeLineBytes) {
    idPieces += "1.4.35.5 trace_point: 10 1.15.18.7 ";
  }
  const struct {
    const char* what;
    std::string trace;
    int sections;  // -1: any number
  } kCases[] = {
      {"one huge line without a line feed", std::string(kHugeLineBytes, 'x'),
       0},
      // Every 253-character piece of the line holds both identifiers.
      {"a huge line of record identifiers", idPieces, -1},
      {"binary bytes", randomBytes(kBinaryBytes, 1, false), -1},
      {"binary bytes with Ctrl-Z and carriage returns",
       randomBytes(kBinaryBytes, 2, true), -1},
      {"only line feeds", std::string(100000, '\n'), 0},
      {"only carriage returns", std::string(100000, '\r'), 0},
      {"a lone Ctrl-Z before a deadlock", "\x1a" + deadlockTrace(), 0},
      {"NUL bytes only", std::string(100000, '\0'), 0},
  };
  for (const auto& c : kCases) {
    TraceRun run = runTrace(c.trace);
    EXPECT_TRUE(isWholeRun(run)) << c.what;
    if (c.sections >= 0) {
      EXPECT_EQ(countOf(run.report, kSectionEnd), c.sections) << c.what;
    }
  }
}

TEST(HostileInputTest, DeadlocksAmongGarbageAreReportedAsInACleanTrace) {
  std::string deadlock = deadlockTrace();
  std::string clean = sections(runTrace(deadlock + deadlock));
  ASSERT_EQ(countOf(clean, kSectionEnd), 2);
  std::string withNulLines;
  std::string withFFLines;
  for (const std::string& record : splitRecords(deadlock + deadlock)) {
    withNulLines += record + std::string("\0\n", 2);
    withFFLines += record + "\xff\xfe\n";
  }
  const struct {
    const char* what;
    std::string trace;
  } kCases[] = {
      {"binary bytes before and between",
       randomBytes(kBinaryBytes, 3, false) + "\n" + deadlock +
           randomBytes(kBinaryBytes, 4, false) + "\n" + deadlock},
      {"a huge line before and between",
       std::string(kHugeLineBytes, 'y') + "\n" + deadlock +
           std::string(kHugeLineBytes, 'z') + "\n" + deadlock},
      // Bytes after a line's fields, beyond what any decoder reads.
      {"NUL bytes and garbage at the end of every line",
       editLines(deadlock + deadlock,
                 [](const std::string& line) {
                   return line + std::string(1, '\0') + "garbage\xff";
                 })},
      {"a line of one NUL byte after every record", withNulLines},
      // The byte 0xFF is no end of input, also at the start of a line.
      {"a line starting with 0xFF after every record", withFFLines},
      {"carriage returns before every line feed",
       editLines(deadlock + deadlock,
                 [](const std::string& line) { return line + "\r"; })},
  };
  for (const auto& c : kCases) {
    TraceRun run = runTrace(c.trace);
    EXPECT_TRUE(isWholeRun(run)) << c.what;
    EXPECT_EQ(sections(run), clean) << c.what;
  }
}

TEST(HostileInputTest, NulBytesInsideTheFields) {
  std::string trace = twoDeadlockTrace();
  const struct {
    const char* what;
    size_t column;   // the column that becomes a NUL byte
    bool dataLines;  // only in data lines, else in every line
    int sections;    // -1: any number
  } kCases[] = {
      {"at the start of every line: no record is recognised", 0, false, 0},
      {"inside every record identifier", 10, false, 0},
      {"in the first hex digits of every data line", 8, true, -1},
      {"in the middle of every data line", 20, true, -1},
      {"at the end of every data line's dump", 40, true, -1},
  };
  for (const auto& c : kCases) {
    std::string edited = editLines(trace, [&](std::string line) {
      if (line.size() > c.column && (!c.dataLines || isDataLine(line))) {
        line[c.column] = '\0';
      }
      return line;
    });
    TraceRun run = runTrace(edited);
    EXPECT_TRUE(isWholeRun(run)) << c.what;
    if (c.sections >= 0) {
      EXPECT_EQ(countOf(run.report, kSectionEnd), c.sections) << c.what;
    }
  }
}

// --- Records cut short and out of order --------------------------------------

TEST(HostileInputTest, TraceCutAtEveryLineAndInsideIt) {
  size_t firstDeadlockEnd = 0;
  std::string trace = twoDeadlockTrace(&firstDeadlockEnd);
  TraceRun whole = runTrace(trace);
  ASSERT_TRUE(isWholeRun(whole));
  ASSERT_EQ(countOf(whole.report, kSectionEnd), 2);
  std::string firstSection = sections(whole).substr(
      0, sections(whole).find(kSectionEnd) + sizeof kSectionEnd - 1);

  size_t at = 0;
  for (const std::string& line : splitLines(trace)) {
    // Cut before the line and in its middle.
    for (size_t cut : {at, at + line.size() / 2}) {
      TraceRun run = runTrace(trace.substr(0, cut));
      EXPECT_TRUE(isWholeRun(run)) << "cut at byte " << cut;
      if (cut >= firstDeadlockEnd) {
        // A record cut in its header reads as a lock record (number 0) of
        // the first deadlock, which then ends inside it: the section says
        // so and reads as in the whole trace otherwise.
        std::string shown = sections(run);
        size_t mark = shown.find(kCutLine);
        if (mark != std::string::npos && mark < firstSection.size()) {
          shown.erase(mark, sizeof kCutLine - 1);
        }
        EXPECT_EQ(shown.substr(0, firstSection.size()), firstSection)
            << "cut at byte " << cut;
      }
    }
    at += line.size();
  }
}

// Cut after each of its lines, a deadlock's trace says on the console
// that it ends inside the deadlock, except where the end falls before the
// first transaction or between two, also after the next record's
// identification line (nothing then shows that more was to come), or after
// the last record.
TEST(HostileInputTest, TraceEndingInsideADeadlockSaysSo) {
  const char kCutWarning[] = "The trace ends inside the deadlock at offset ";
  // 3 records of the deadlock, 7 of its first transaction (two locks), 9
  // of its second (three locks); each record is three lines.
  constexpr size_t kTimeRecordEnd = 3 * 3;
  constexpr size_t kFirstTransactionEnd = 3 * (3 + 7);
  std::string trace = deadlockTrace();
  size_t lines = 0;
  size_t at = 0;
  for (const std::string& line : splitLines(trace)) {
    at += line.size();
    ++lines;
    TraceRun run = runTrace(trace.substr(0, at));
    EXPECT_TRUE(isWholeRun(run)) << lines << " lines";
    bool whole = lines == kTimeRecordEnd || lines == kTimeRecordEnd + 1 ||
                 lines == kFirstTransactionEnd ||
                 lines == kFirstTransactionEnd + 1 || at == trace.size();
    int expected = lines >= 3 && !whole ? 1 : 0;
    EXPECT_EQ(countOf(run.run.console, kCutWarning), expected)
        << lines << " lines";
  }
}

TEST(HostileInputTest, RecordsInAnyOrder) {
  std::vector<std::string> records = splitRecords(twoDeadlockTrace());
  std::vector<std::vector<std::string>> orders;
  orders.emplace_back(records.rbegin(), records.rend());
  // Deterministic shuffles: the same orders on every machine.
  std::mt19937 random(20240601);
  for (int n = 0; n < 12; ++n) {
    std::vector<std::string> order = records;
    for (size_t i = order.size() - 1; i > 0; --i) {
      std::swap(order[i], order[random() % (i + 1)]);
    }
    orders.push_back(order);
  }
  // Each record repeated: every record number twice in a row.
  std::vector<std::string> doubled;
  for (const std::string& record : records) {
    doubled.push_back(record);
    doubled.push_back(record);
  }
  orders.push_back(doubled);
  for (size_t n = 0; n < orders.size(); ++n) {
    EXPECT_TRUE(isWholeRun(runTrace(joined(orders[n])))) << "order " << n;
  }
}

TEST(HostileInputTest, RecordsOutOfTheirPlaceInADeadlock) {
  const TestLock kLocks[] = {kTableLock, kRowLock};
  const struct {
    const char* what;
    void (*build)(TraceBuilder& t, const TestLock* locks);
  } kCases[] = {
      {"locks before any transaction",
       [](TraceBuilder& t, const TestLock* locks) {
         t.start().lock(0, locks[0]).lock(1, locks[1]).victim(7);
         t.transactionWithLocks(1, 7, kRowLock, {kTableLock});
       }},
      {"records 21 and 22 before the first record 20",
       [](TraceBuilder& t, const TestLock* locks) {
         t.start().wait(kRowLock, 2).process(3).lock(0, locks[0]);
         t.transaction(7).lock(0, locks[1]);
       }},
      {"victim and time after the transactions",
       [](TraceBuilder& t, const TestLock*) {
         t.start();
         t.transactionWithLocks(1, 7, kRowLock, {kTableLock});
         t.victim(7).time(kSeconds, 3);
       }},
      {"lock numbers that skip and go back",
       [](TraceBuilder& t, const TestLock* locks) {
         t.start().transaction(7).wait(kRowLock, 4).process(1);
         t.lock(0, locks[0]).lock(5, locks[1]).lock(1, locks[1]);
         t.record(1, {}).lock(0, locks[0]);
       }},
      {"half a lock, then the next deadlock",
       [](TraceBuilder& t, const TestLock*) {
         t.start().transaction(7).wait(kRowLock, 1).process(1);
         t.record(0, {});
         addDeadlock(t);
       }},
      {"a request record inside a deadlock",
       [](TraceBuilder& t, const TestLock* locks) {
         t.start().transaction(7).wait(kRowLock, 2).process(1);
         t.lock(0, locks[0]);
         addRequest(t, 1, 5);
         t.lock(1, locks[1]);
       }},
      {"a request record cut by a deadlock record",
       [](TraceBuilder& t, const TestLock*) {
         addRequest(t, 1, 5);
         t.request(1, 7, 6, "OPEN    ", "APPL", "ORDPLAN", 3, {"SELECT 1"},
                   false);
         addDeadlock(t);
       }},
  };
  for (const auto& c : kCases) {
    TraceBuilder t;
    c.build(t, kLocks);
    EXPECT_TRUE(isWholeRun(runTrace(t.text()))) << c.what;
  }
}

// --- Counts beyond the tables ------------------------------------------------

const char kRefusedWarning[] = "has more than 255 transactions or 4096 locks";

std::string manyTransactions(int count) {
  TraceBuilder t;
  t.start().victim(1).time(kSeconds, 9);
  for (int i = 1; i <= count; ++i) {
    auto id = static_cast<uint16_t>(i);
    t.transactionWithLocks(id, id, kRowLock,
                           {{12, 230, static_cast<uint8_t>(i), 'R', 3, 0}});
  }
  return t.text();
}

std::string manyLocks(int transactions, int locksEach) {
  TraceBuilder t;
  t.start().victim(1).time(kSeconds, 9);
  for (int i = 1; i <= transactions; ++i) {
    std::vector<TestLock> locks;
    for (int k = 0; k < locksEach; ++k) {
      locks.push_back({12, static_cast<uint32_t>(k), 1, 'R', 5, 0});
    }
    auto id = static_cast<uint16_t>(i);
    t.transactionWithLocks(id, id, kRowLock, locks);
  }
  return t.text();
}

// One transaction whose record 21 announces count locks, with given locks.
std::string announcedLocks(uint32_t count, int given) {
  TraceBuilder t;
  t.start().victim(1).time(kSeconds, 9);
  t.transaction(1).wait(kRowLock, count).process(1);
  for (int k = 0; k < given; ++k) {
    t.lock(k, {12, static_cast<uint32_t>(k), 1, 'R', 5, 0});
  }
  return t.text();
}

// The number of lock lines in the report (rows, tables and others alike).
int lockLines(const std::string& report) {
  return countOf(report, " Row  ") + countOf(report, " Table ");
}

TEST(HostileInputTest, DeadlocksBeyondTheTablesAreRefusedTheOthersReported) {
  std::string fits = deadlockTrace();
  std::string clean = sections(runTrace(fits + fits));
  const struct {
    const char* what;
    std::string tooLarge;
  } kCases[] = {
      {"300 transactions", manyTransactions(300)},
      {"one transaction with 5000 locks", manyLocks(1, 5000)},
      {"5 transactions with 1000 locks each", manyLocks(5, 1000)},
      // 40000 is negative as a signed 16-bit number; the list is long.
      {"40000 locks announced, 4100 given", announcedLocks(40000, 4100)},
  };
  for (const auto& c : kCases) {
    // Refused first, between and last: the deadlocks that fit read the same.
    for (const std::string& trace :
         {c.tooLarge + fits + fits, fits + c.tooLarge + fits,
          fits + fits + c.tooLarge}) {
      TraceRun run = runTrace(trace);
      EXPECT_TRUE(isWholeRun(run)) << c.what;
      EXPECT_EQ(countOf(run.run.console, kRefusedWarning), 1) << c.what;
      // The report holds the refused deadlock's mark with the console's
      // warning line where its section would have been.
      const std::string& console = run.run.console;
      size_t warning = console.find("Deadlock at offset ");
      ASSERT_NE(warning, std::string::npos) << c.what;
      std::string mark =
          "\n======= Deadlock not reported =================\n" +
          console.substr(warning, console.find('\n', warning) + 1 - warning);
      std::string shown = sections(run);
      size_t at = shown.find(mark);
      ASSERT_NE(at, std::string::npos) << c.what << shown;
      EXPECT_EQ(countOf(shown, mark), 1) << c.what;
      EXPECT_EQ(shown.erase(at, mark.size()), clean) << c.what;
    }
  }
}

TEST(HostileInputTest, DeadlocksThatJustFitAreReportedWhole) {
  TraceRun transactions = runTrace(manyTransactions(255));
  EXPECT_TRUE(isWholeRun(transactions));
  EXPECT_EQ(countOf(transactions.report, "   Number of Locks = 1\n"), 255);
  EXPECT_EQ(countOf(transactions.run.console, kRefusedWarning), 0);

  TraceRun locks = runTrace(manyLocks(1, 4096));
  EXPECT_TRUE(isWholeRun(locks));
  EXPECT_EQ(countOf(locks.report, "   Number of Locks = 4096\n"), 1);
  EXPECT_EQ(lockLines(locks.report), 4096);
  EXPECT_EQ(countOf(locks.run.console, kRefusedWarning), 0);
}

// A transaction shows the locks the trace gave it, however many its record
// 21 announced; the count itself is shown as traced, with the number read
// below it when it is larger.
TEST(HostileInputTest, LockCountsBeyondTheLocksGiven) {
  const struct {
    const char* what;
    uint32_t firstCount;   // record 21 of the first transaction
    uint32_t secondCount;  // record 21 of the second
    const char* shown;     // the first transaction's count lines
    int lines;             // lock lines of the whole deadlock
  } kCases[] = {
      {"65535 locks announced, 2 given", 65535, 1,
       "= -1\n   Locks in the trace = 2\n", 2 + 1},
      {"5000 locks announced, 2 given", 5000, 1,
       "= 5000\n   Locks in the trace = 2\n", 2 + 1},
      {"the second transaction announces 65535", 2, 65535,
       "= 2\n   Locks:", 2 + 1},
      // Only the low 16 bits count: 0, fewer than the two read.
      {"65536 locks announced: none", 65536, 1, "= 0\n   Locks:", 0 + 1},
  };
  for (const auto& c : kCases) {
    TraceBuilder t;
    t.start().victim(7).time(kSeconds, 1);
    t.transaction(7).wait(kRowLock, c.firstCount).process(1);
    t.lock(0, kTableLock).lock(1, kOtherRow);
    t.transaction(8).wait(kOtherRow, c.secondCount).process(2);
    t.lock(0, kRowLock);
    TraceRun run = runTrace(t.text());
    EXPECT_TRUE(isWholeRun(run)) << c.what;
    EXPECT_NE(run.report.find(std::string("Number of Locks ") + c.shown),
              std::string::npos)
        << c.what << run.report;
    EXPECT_EQ(lockLines(run.report), c.lines) << c.what;
    EXPECT_EQ(run.report.find('\0'), std::string::npos) << c.what;
  }
}

TEST(HostileInputTest, MoreThan256ApplicationsWithOpenUnitsOfWork) {
  // 300 applications open a unit of work; two of them deadlock. Their
  // replay reads as when only they had traced requests.
  TraceBuilder crowded;
  TraceBuilder alone;
  for (int app = 1; app <= 300; ++app) {
    addRequest(crowded, app, app);
    if (app == 299) addRequest(alone, app, app);
  }
  addDeadlock(crowded, 299);
  addRequest(alone, 300, 300);
  addDeadlock(alone, 299);
  TraceRun expected = runTrace(alone.text());
  ASSERT_TRUE(isWholeRun(expected));
  ASSERT_NE(expected.report.find(" PID = 300   TID = 8\n   ThreadID=306"),
            std::string::npos);
  TraceRun run = runTrace(crowded.text());
  EXPECT_TRUE(isWholeRun(run));
  EXPECT_EQ(sections(run), sections(expected));
}

}  // namespace
