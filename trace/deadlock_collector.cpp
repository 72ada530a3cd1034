/*
 * Turns the numbered records of one deadlock into entries of the scan's transaction and lock
 * tables. collectDeadlockRecord decides from the header line whether the number continues a lock
 * list, then reads the data line and passes on to dispatchRecord, which fills a transaction entry
 * or hands the data to collectLockRecord. Locks arrive as pairs of records, and lockHalf tells
 * which half is due. Everything is kept in traceScan(), so records must be handed over in trace
 * order. The two queries at the end read that state without changing it.
 */
#include "trace/deadlock_collector.h"

#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

// Data columns of the fields of a data line.
constexpr int kColumnByte0 = 0;
// The columns follow groups of two bytes, five columns to a group: byte b begins at 5 * (b / 2) +
// 2 * (b % 2), so byte 6 is at 15 and byte 10 at 25.
constexpr int kColumnByte1 = 2;
constexpr int kColumnByte6 = 15;
constexpr int kColumnByte8 = 20;
constexpr int kColumnByte10 = 25;

// Bits of collectorState.deadlockRecordsSeen.
constexpr uint8_t kSeenVictim = 1;
constexpr uint8_t kSeenTime = kSeenTimeRecord;
constexpr uint8_t kSeenWait = 4;        // the current transaction's record 21
constexpr uint8_t kSeenProcess = 8;     // the current transaction's record 22
constexpr uint8_t kSeenCutRecord = 16;  // the input ended inside a record

bool isNamedRecord(int16_t n) {
  return n == kRecordDeadlockStart || n == kRecordVictim ||
         n == kRecordDeadlockTime || n == kRecordTransaction ||
         n == kRecordTransactionWait || n == kRecordTransactionProcess;
}

// The current transaction already holds every lock its record 21 announced.
// The count is the low 16 bits, unsigned, as the report reads it: a count
// of 32768 or more is a long list, never one that is complete at once.
bool lockListFull() {
  TraceScan& scan = traceScan();
  const TransactionEntry& entry =
      scan.transactionTable[scan.collector.transactionCount];
  // An announced count of 0 is full at once (0 >= 0). A count of 40000 stays 40000 here; as a
  // signed 16-bit number it would be -25536 and the list would seem full.
  return entry.locksRead >= static_cast<uint16_t>(entry.lockCount & 0xFFFF);
}

// The lock-list rule: inside a list, the number that continues the sequence
// makes a lock record, whatever it is.
bool continuesLockList(int16_t n) {
  TraceScan& scan = traceScan();
  if (!scan.collector.inLockList) return false;
  // Between locks the next number is due, within a lock the same one again: after lock 9 is
  // finished 10 is expected, and after the first record 10 (lockHalf 1) it is 10 once more.
  auto expected = static_cast<int16_t>(scan.collector.lastTracePoint -
                                       scan.collector.lockHalf + 1);
  // A named number ends the list only between two locks and once the count is reached. With 10 of
  // 10 locks read, record 10 is a start; with 10 of 12 it opens the eleventh lock.
  if (n == expected &&
      !(isNamedRecord(n) && scan.collector.lockHalf == 0 && lockListFull())) {
    return true;
  }
  scan.collector.inLockList = 0;
  return false;
}

// Stores half a lock: the modes first, then the name. locksUsed moves on with the name, so both
// halves land in one entry.
void collectLockRecord(const char* data) {
  TraceScan& scan = traceScan();
  CollectorState& s = scan.collector;
  if (s.locksUsed >= kMaxLocks) {
    // Nothing is stored once the table is full, but lockHalf still flips below, so the numbers of
    // the list go on being followed.
    s.deadlockOverflow = 1;
  } else if (s.lockHalf == 0) {
    scan.lockTable[s.locksUsed].heldMode =
        static_cast<uint8_t>(hexByte(data + kColumnByte6));
    scan.lockTable[s.locksUsed].convertMode =
        static_cast<uint8_t>(hexByte(data + kColumnByte8));
  } else {
    decodeLockName(data + kColumnByte0, &scan.lockTable[s.locksUsed].lockName);
    ++s.locksUsed;
    ++scan.transactionTable[s.transactionCount].locksRead;
  }
  s.lockHalf = static_cast<int16_t>(1 - s.lockHalf);
}

void dispatchRecord(int16_t n, bool lockRecord) {
  TraceScan& scan = traceScan();
  const char* data =
      scan.cursor.lineBuffer + dataColumn(scan.cursor.lineBuffer);
  // Bound before record 20 raises the count, so that case has to index the table again to reach
  // its new entry.
  TransactionEntry& current =
      scan.transactionTable[scan.collector.transactionCount];
  // Comes before the switch because a lock's number may be 10, 11, 12, 20, 21 or 22 too.
  if (lockRecord) {
    collectLockRecord(data);
    return;
  }
  switch (n) {
    case kRecordDeadlockStart:
      if (scan.collector.deadlockStartPos != kNoPosition) {
        scan.collector.deadlockComplete = 1;
      } else {
        scan.collector.deadlockFound = 1;
        // The data line has been read by now, so this is its position and not that of the header
        // line.
        scan.collector.deadlockStartPos = scan.cursor.linePos;
        scan.transactionTable[0] = TransactionEntry{};
        scan.collector.deadlockTime = 0;
        scan.collector.deadlockTick = 0;
      }
      break;
    case kRecordVictim:
      current.tid = static_cast<int16_t>(hexWord(data + kColumnByte0));
      scan.collector.deadlockRecordsSeen |= kSeenVictim;
      break;
    case kRecordDeadlockTime:
      scan.collector.deadlockTime =
          static_cast<int32_t>(hexDword(data + kColumnByte0));
      scan.collector.deadlockRecordsSeen |= kSeenTime;
      break;
    case kRecordTransaction:
      // Entry 0 belongs to the deadlock's head and its victim, which leaves room for
      // kMaxTransactions - 1 transactions.
      if (scan.collector.transactionCount + 1 >= kMaxTransactions) {
        scan.collector.deadlockOverflow = 1;
        break;
      }
      ++scan.collector.transactionCount;
      scan.transactionTable[scan.collector.transactionCount] =
          TransactionEntry{};
      scan.transactionTable[scan.collector.transactionCount].tid =
          static_cast<int16_t>(hexWord(data + kColumnByte0));
      scan.transactionTable[scan.collector.transactionCount].firstLock =
          static_cast<uint16_t>(scan.collector.locksUsed);
      scan.collector.deadlockRecordsSeen &= ~(kSeenWait | kSeenProcess);
      break;
    case kRecordTransactionWait:
      current.lockCount = hexDword(data + kColumnByte10);
      decodeLockName(data + kColumnByte1, &current.waitLock.lockName);
      scan.collector.deadlockRecordsSeen |= kSeenWait;
      break;
    case kRecordTransactionProcess:
      current.pid = static_cast<int16_t>(hexWord(data + kColumnByte0));
      // Record 20 set this already; setting it again leaves out locks that came between the two
      // records.
      current.firstLock = static_cast<uint16_t>(scan.collector.locksUsed);
      current.locksRead = 0;
      scan.collector.lockHalf = 0;
      scan.collector.deadlockRecordsSeen |= kSeenProcess;
      break;
    default:
      collectLockRecord(data);
      break;
  }
}

}  // namespace

int16_t collectDeadlockRecord() {
  TraceScan& scan = traceScan();
  int16_t n = traceRecordNumber(scan.cursor.lineBuffer);
  bool lockRecord = continuesLockList(n);
  if (!lockRecord && n == 0) scan.collector.inLockList = 1;
  bool startRecord = !lockRecord && n == kRecordDeadlockStart;
  if (scan.collector.deadlockStartPos == kNoPosition && !startRecord) return 0;
  // The tick stands in the header line, which reading the data line replaces, so it is taken
  // first.
  if (!lockRecord && n == kRecordDeadlockTime) {
    scan.collector.deadlockTick =
        keywordField(scan.cursor.lineBuffer, "time", 5);
  }
  int16_t status = readTraceLine();
  if (status == kEndOfInput) {
    if (!startRecord) scan.collector.deadlockRecordsSeen |= kSeenCutRecord;
    return kEndOfInput;
  }
  dispatchRecord(n, lockRecord);
  scan.collector.lastTracePoint = n;
  // The start of the next deadlock is no record of this one, so the position stays at this
  // deadlock's last data line.
  if (!scan.collector.deadlockComplete)
    scan.collector.lastRecordPos = scan.cursor.linePos;
  return status;
}

bool deadlockCutByEndOfInput() {
  const CollectorState& s = traceScan().collector;
  if (s.deadlockRecordsSeen & kSeenCutRecord) return true;
  if ((s.deadlockRecordsSeen & (kSeenVictim | kSeenTime)) !=
      (kSeenVictim | kSeenTime)) {
    return true;
  }
  // With the victim and time present and no transaction begun, nothing announced is outstanding.
  if (s.transactionCount == 0) return false;
  if ((s.deadlockRecordsSeen & (kSeenWait | kSeenProcess)) !=
      (kSeenWait | kSeenProcess)) {
    return true;
  }
  return s.lockHalf != 0 || !lockListFull();
}

bool deadlockTimeRecorded() {
  return (traceScan().collector.deadlockRecordsSeen & kSeenTime) != 0;
}
