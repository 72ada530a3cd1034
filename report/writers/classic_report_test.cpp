#include "report/writers/classic_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/deadlock.h"
#include "report/deadlock_builder.h"
#include "tests/support/fresh_scan.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

LockEntry makeLock(uint16_t fileId, uint32_t page, uint16_t row, uint8_t type,
                   uint8_t held = 0, uint8_t convert = 0) {
  LockEntry lock{};
  lock.lockName = {page, row, fileId, type};
  lock.heldMode = held;
  lock.convertMode = convert;
  return lock;
}

// Points the report stream at memory; output() closes it and returns what
// was written.
class ReportTest : public testing::Test {
 protected:
  void SetUp() override {
    startFreshScan();
    openOutput();
  }
  void openOutput() {
    if (traceScan().config.outputFile != nullptr)
      std::fclose(traceScan().config.outputFile);
    std::free(buffer_);
    buffer_ = nullptr;
    traceScan().config.outputFile = open_memstream(&buffer_, &size_);
  }
  void TearDown() override {
    if (traceScan().config.outputFile != nullptr) output();
    std::free(buffer_);
  }
  std::string output() {
    std::fclose(traceScan().config.outputFile);
    traceScan().config.outputFile = nullptr;
    return std::string(buffer_, size_);
  }
  // The lock line of lock as transaction i (1 to transactionCount) shows
  // it, after a line of file id lastFileId_.
  void printLockLine(const LockEntry* lock, int16_t i) {
    Deadlock deadlock = buildDeadlock(traceScan());
    DeadlockLock line = buildLockLine(lock);
    std::string text;
    appendLockLine(&text, deadlock, i - 1, line, &lastFileId_);
    std::fputs(text.c_str(), traceScan().config.outputFile);
  }
  // The section of the deadlock now in the tables.
  void printDeadlockReport() {
    ClassicReport report(traceScan().config.outputFile);
    EXPECT_TRUE(report.write(buildDeadlock(traceScan()), WaitAnalysis{}));
  }
  // A transaction as the collector leaves it; locksRead defaults to the
  // count (as many locks read as announced).
  static void addTransaction(int16_t pid, int16_t tid, const LockEntry& waits,
                             uint32_t lockCount, uint16_t firstLock,
                             int locksRead = -1) {
    TransactionEntry& t =
        traceScan().transactionTable[++traceScan().collector.transactionCount];
    t.pid = pid;
    t.tid = tid;
    t.waitLock = waits;
    t.lockCount = lockCount;
    t.firstLock = firstLock;
    t.locksRead = static_cast<uint16_t>(locksRead >= 0 ? locksRead
                                                       : (lockCount & 0xFFFF));
  }

  int16_t lastFileId_ = 0;

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

TEST(CompareLocksTest, OrdersByFileTypePageRow) {
  static const struct {
    LockEntry a, b;
    int expected;
    const char* why;
  } cases[] = {
      {makeLock(5, 9, 9, 'R'), makeLock(6, 0, 0, 'R'), -1, "file id first"},
      {makeLock(40000, 0, 0, 'T'), makeLock(5, 0, 0, 'T'), 1,
       "file ids compare unsigned"},
      {makeLock(5, 0, 0, 'T'), makeLock(5, 0, 0, 'R'), -1,
       "table lock before row locks"},
      {makeLock(5, 0, 0, 'P'), makeLock(5, 0, 0, 'R'), 1, "type descending"},
      {makeLock(5, 0, 0, 200), makeLock(5, 0, 0, 'T'), -1,
       "types compare unsigned"},
      {makeLock(5, 0x00FFFFFF, 0, 'R'), makeLock(5, 1, 0, 'R'), 1,
       "page ascending"},
      {makeLock(5, 7, 1, 'R'), makeLock(5, 7, 255, 'R'), -1, "row ascending"},
      {makeLock(5, 7, 3, 'R', 5, 0), makeLock(5, 7, 3, 'R', 3, 5), 0,
       "modes are not compared"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareLocks(&c.a, &c.b), c.expected) << c.why;
    EXPECT_EQ(compareLocks(&c.b, &c.a), -c.expected) << c.why;
  }
}

TEST_F(ReportTest, ModeTexts) {
  static const struct {
    uint8_t held, convert;
    const char* text;
  } cases[] = {
      {1, 2, " IS->IX"},
      {2, 4, "IX->SIX"},
      {3, 5, "  S->X"},
      {5, 0, "  X    "},
      {0, 0, "       "},
      {6, 4, "IN->SIX"},
      {8, 5, "  U->X"},
      // Modes without a name show their number.
      {9, 0, "  9    "},
      {255, 0, "255    "},
      {3, 12, "  S->12"},
      {200, 255, "200->255"},
  };
  addTransaction(1, 1, makeLock(9, 9, 9, 'R'), 0, 0);
  std::string expected;
  for (const auto& c : cases) {
    LockEntry lock = makeLock(0, 1, 2, 'Q', c.held, c.convert);
    printLockLine(&lock, 1);
    expected += std::string(kWaitMarkerLength, ' ') +
                "    0        1   2 Q     " + c.text + "\n";
  }
  EXPECT_EQ(output(), expected);
}

TEST_F(ReportTest, WaitMarkers) {
  const LockEntry shared = makeLock(5, 10, 1, 'R', 3, 0);
  const LockEntry free = makeLock(5, 11, 1, 'R', 3, 0);
  addTransaction(101, 1, makeLock(5, 10, 1, 'R'), 0, 0);
  addTransaction(-2, 2, makeLock(5, 12, 1, 'R'), 0, 0);
  addTransaction(103, 3, makeLock(5, 12, 1, 'R'), 0, 0);
  addTransaction(104, 4, makeLock(5, 10, 1, 'R'), 0, 0);
  const LockEntry waitedFor = makeLock(5, 12, 1, 'R', 5, 0);
  LockEntry converting = shared;
  converting.convertMode = 5;
  lastFileId_ = 5;

  printLockLine(&shared, 1);      // its own wait; 104 waits too
  printLockLine(&converting, 1);  // the same, converting
  printLockLine(&shared, 2);      // 101 is the first waiter
  printLockLine(&waitedFor, 1);   // pid -2 shows unsigned
  printLockLine(&free, 1);
  EXPECT_EQ(output(),
            "     Waiting on ->    5       10   1 Row     S      \n"
            "     Converting ->    5       10   1 Row     S->X  \n"
            "            101 ->    5       10   1 Row     S      \n"
            "          65534 ->    5       12   1 Row     X      \n"
            "                      5       11   1 Row     S      \n");
}

TEST_F(ReportTest, WaitLockMatchesOnAllFourNameFields) {
  addTransaction(101, 1, makeLock(5, 10, 1, 'R'), 0, 0);
  addTransaction(102, 2, makeLock(5, 10, 1, 'R'), 0, 0);
  const LockEntry near[] = {makeLock(6, 10, 1, 'R'), makeLock(5, 11, 1, 'R'),
                            makeLock(5, 10, 2, 'R'), makeLock(5, 10, 1, 'P')};
  for (const LockEntry& lock : near) printLockLine(&lock, 2);
  std::string text = output();
  EXPECT_EQ(text.find("->"), std::string::npos) << text;
}

TEST_F(ReportTest, NumbersPrintSigned) {
  addTransaction(1, 1, makeLock(9, 9, 9, 'R'), 0, 0);
  LockEntry lock = makeLock(65535, 0x00FFFFFF, 65514, 'Q', 3, 0);
  lastFileId_ = -1;
  printLockLine(&lock, 1);
  EXPECT_EQ(output(), std::string(kWaitMarkerLength, ' ') +
                          "   -1 16777215 -22 Q       S    \n");
}

// The columns are printf's "%5d%9ld%4d": the widest values of each field
// run past their column and are never cut.
TEST_F(ReportTest, NumbersWiderThanTheirColumns) {
  static const struct {
    uint16_t fileId;
    uint32_t page;
    uint16_t row;
  } cases[] = {
      {0x8000, 0x80000000, 0x8000},  // the most negative of each
      {0x7FFF, 0x7FFFFFFF, 0x7FFF},  // the largest
      {0xFFFF, 0xFFFFFFFF, 0xFFFF},  // -1 each
      {10000, 100000000, 1000},      // just fitting
      {0, 1000000000, 10000},        // one digit too many
  };
  addTransaction(1, 1, makeLock(9, 9, 9, 'R'), 0, 0);
  std::string expected;
  for (const auto& c : cases) {
    LockEntry lock = makeLock(c.fileId, c.page, c.row, 'Q', 3, 0);
    lastFileId_ = static_cast<int16_t>(c.fileId);
    printLockLine(&lock, 1);
    char columns[64];
    std::snprintf(columns, sizeof columns, "%5d%9ld%4d ",
                  static_cast<int16_t>(c.fileId),
                  static_cast<long>(static_cast<int32_t>(c.page)),
                  static_cast<int16_t>(c.row));
    expected +=
        std::string(kWaitMarkerLength, ' ') + columns + "Q       S    \n";
  }
  EXPECT_EQ(output(), expected);
}

// A lock of a type other than 'R' and 'T' shows its type byte; one that is
// no printable character shows as '.', so that no control byte of the
// trace reaches the report.
TEST_F(ReportTest, OtherLockTypesShowTheirByteOrADot) {
  static const struct {
    uint8_t type;
    char shown;
  } cases[] = {
      {'Q', 'Q'},  {' ', ' '},  {0x7E, '~'}, {0x7F, '.'}, {0x00, '.'},
      {'\n', '.'}, {0x1B, '.'}, {0x80, '.'}, {0xC8, '.'},
  };
  addTransaction(1, 1, makeLock(9, 9, 9, 'R'), 0, 0);
  for (const auto& c : cases) {
    openOutput();
    LockEntry lock = makeLock(5, 300, 3, c.type, 3, 0);
    lastFileId_ = 5;
    printLockLine(&lock, 1);
    EXPECT_EQ(output(), std::string(kWaitMarkerLength, ' ') + "    5      300" +
                            "   3 " + c.shown + "       S    \n")
        << +c.type;
  }
}

// Names and texts from the catalog are shown as answered, but a control or
// 8-bit byte as '.': a line feed in a table name or a statement text can
// never write a line of its own (a fake end of the section).
TEST_F(ReportTest, CatalogAnswersShowControlBytesAsDots) {
  Deadlock deadlock;
  deadlock.transactions.emplace_back();
  DeadlockLock table;
  table.fileId = 12;
  table.lockType = 'T';
  table.heldMode = 2;
  table.table.answer = {LookupOutcome::kAnswered, 0};
  table.table.known = true;
  table.table.creator = "AP\x1bPL";
  table.table.name = "ORDERS\n======= End of Deadlock";
  int16_t lastFileId = 12;
  std::string text;
  appendLockLine(&text, deadlock, 0, table, &lastFileId);

  ReplayedApplication application;
  ReplayedRequest request;
  request.kind = kRequestOpen;
  request.listed = true;
  request.planCreator = "APPL";
  request.planName = "ORDPLAN";
  request.section = 1;
  request.isolationAnswer = {LookupOutcome::kAnswered, 0};
  request.isolation = '\xc3';  // a lone UTF-8 lead byte
  request.textAnswer = {LookupOutcome::kAnswered, 0};
  request.statementText = "SELECT A\nFROM T\r\tWHERE K = 7";
  application.requests.push_back(request);
  deadlock.applications.push_back(application);
  appendStatementReplay(&text, deadlock);

  EXPECT_NE(text.find("Table  IX      AP.PL.ORDERS.======= End of Deadlock\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Section=1   Isolation=.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("           SELECT A.FROM T..WHERE K = 7\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n======="), std::string::npos) << text;
}

// A transaction shows its own locks: as many as its count says, never
// more than the trace gave it, never past the lock table.
TEST_F(ReportTest, LockLinesAreTheTransactionsOwnLocks) {
  static const struct {
    uint32_t lockCount;
    uint16_t firstLock;
    int locksRead;
    const char* countLines;
    int linesPrinted;
  } cases[] = {
      {3, 0, 3, "   Number of Locks = 3\n   Locks:", 3},
      {1, 0, 3, "   Number of Locks = 1\n   Locks:", 1},  // count smaller
      {5, 0, 2, "   Number of Locks = 5\n   Locks in the trace = 2\n", 2},
      {100, kMaxLocks - 3, 3,
       "   Number of Locks = 100\n   Locks in the trace = 3\n", 3},
      {5, kMaxLocks, 0, "   Number of Locks = 5\n   Locks in the trace = 0\n",
       0},
      {0x10002, 0, 2, "   Number of Locks = 2\n   Locks:", 2},  // low 16 bits
      {0xFFFF, 0, 2, "   Number of Locks = -1\n   Locks in the trace = 2\n", 2},
      {40000, 0, 11,
       "   Number of Locks = -25536\n   Locks in the trace = 11\n", 11},
      {0, 0, 0, "   Number of Locks = 0\n   Locks:", 0},
  };
  for (int i = 0; i < kMaxLocks; ++i) {
    traceScan().lockTable[i] =
        makeLock(7, static_cast<uint32_t>(i), 0, 'Q', 3, 0);
  }
  for (const auto& c : cases) {
    openOutput();
    traceScan().collector.transactionCount = 0;
    addTransaction(1, 1, makeLock(9, 9, 9, 'R'), c.lockCount, c.firstLock,
                   c.locksRead);
    printDeadlockReport();
    std::string text = output();
    EXPECT_NE(text.find(c.countLines), std::string::npos)
        << text.substr(0, 400);
    size_t lines = 0;
    for (size_t at = text.find(" Q "); at != std::string::npos;
         at = text.find(" Q ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(c.linesPrinted)) << c.lockCount;
  }
}

TEST_F(ReportTest, EachRunIsSortedInPlace) {
  traceScan().lockTable[0] = makeLock(5, 2, 0, 'R', 3, 0);
  traceScan().lockTable[1] = makeLock(5, 0, 0, 'T', 2, 0);
  traceScan().lockTable[2] = makeLock(3, 1, 0, 'R', 3, 0);
  traceScan().lockTable[3] =
      makeLock(9, 0, 0, 'T', 1, 0);  // the next transaction's
  addTransaction(1, 1, makeLock(1, 1, 1, 'R'), 3, 0);
  addTransaction(2, 2, makeLock(1, 1, 1, 'R'), 1, 3);
  printDeadlockReport();
  output();
  EXPECT_EQ(+traceScan().lockTable[0].lockName.fileId, 3);
  EXPECT_EQ(traceScan().lockTable[1].lockName.lockType, 'T');
  EXPECT_EQ(traceScan().lockTable[1].heldMode, 2)
      << "modes move with their lock";
  EXPECT_EQ(+traceScan().lockTable[2].lockName.page, 2u);
  EXPECT_EQ(+traceScan().lockTable[3].lockName.fileId, 9);
}

// A count larger than the locks read sorts only the transaction's own
// entries: the next transaction's list reads as it was traced.
TEST_F(ReportTest, ACountBeyondTheLocksReadLeavesTheNextListAlone) {
  traceScan().lockTable[0] = makeLock(5, 2, 0, 'R', 3, 0);
  traceScan().lockTable[1] =
      makeLock(9, 7, 0, 'R', 1, 0);  // the next transaction's
  traceScan().lockTable[2] =
      makeLock(3, 0, 0, 'T', 1, 0);  // the next transaction's
  addTransaction(1, 1, makeLock(1, 1, 1, 'R'), 3, 0, 1);
  addTransaction(2, 2, makeLock(1, 1, 1, 'R'), 2, 1);
  printDeadlockReport();
  std::string text = output();
  EXPECT_EQ(+traceScan().lockTable[1].lockName.fileId, 3)
      << "sorted in its own list";
  EXPECT_EQ(+traceScan().lockTable[2].lockName.fileId, 9);
  size_t second = text.find(" PID = 2 ");
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(text.find("    9        7"), text.rfind("    9        7"));
  EXPECT_GT(text.find("    9        7"), second) << text;
  EXPECT_GT(text.find("    3        0"), second) << text;
}

TEST_F(ReportTest, VictimWithoutATransactionShowsProcessZero) {
  traceScan().transactionTable[0].tid = 4;
  // Left over from an earlier deadlock: not a transaction of this one.
  traceScan().transactionTable[1].pid = 555;
  traceScan().transactionTable[1].tid = 4;
  traceScan().collector.deadlockTime = 699804429;
  printDeadlockReport();
  std::string text = output();
  EXPECT_NE(text.find("Deadlock Victim:  PID 0   TID 4\n\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("555"), std::string::npos) << text;
}

TEST_F(ReportTest, VictimIsTheFirstTransactionOnItsThread) {
  traceScan().transactionTable[0].tid = 1;
  addTransaction(7, 3, makeLock(1, 1, 1, 'R'), 0, 0);
  addTransaction(8, 1, makeLock(1, 1, 1, 'R'), 0, 0);
  addTransaction(9, 1, makeLock(1, 1, 1, 'R'), 0, 0);
  printDeadlockReport();
  std::string text = output();
  EXPECT_NE(text.find("Deadlock Victim:  PID 8   TID 1\n\n"),
            std::string::npos);
  EXPECT_NE(text.find(" PID = 7   TID = 3   \n"), std::string::npos);
  EXPECT_NE(text.find(" PID = 8   TID = 1   -- Deadlock Victim --\n"),
            std::string::npos);
  EXPECT_NE(text.find(" PID = 9   TID = 1   -- Deadlock Victim --\n"),
            std::string::npos);
}

}  // namespace
