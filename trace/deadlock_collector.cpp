#include "trace/deadlock_collector.h"

#include "trace/deadlock_model.h"
#include "trace/field_decoders.h"
#include "trace/trace_reader.h"

namespace {

// Data columns of the fields of a data line.
constexpr int kColumnByte0 = 0;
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
  const TransactionEntry& entry =
      transactionTable[collectorState.transactionCount];
  return entry.locksRead >= static_cast<uint16_t>(entry.lockCount & 0xFFFF);
}

// The lock-list rule: inside a list, the number that continues the sequence
// makes a lock record, whatever it is.
bool continuesLockList(int16_t n) {
  if (!collectorState.inLockList) return false;
  auto expected = static_cast<int16_t>(collectorState.lastTracePoint -
                                       collectorState.lockHalf + 1);
  if (n == expected &&
      !(isNamedRecord(n) && collectorState.lockHalf == 0 && lockListFull())) {
    return true;
  }
  collectorState.inLockList = 0;
  return false;
}

void collectLockRecord(const char* data) {
  CollectorState& s = collectorState;
  if (s.locksUsed >= kMaxLocks) {
    s.deadlockOverflow = 1;
  } else if (s.lockHalf == 0) {
    lockTable[s.locksUsed].heldMode =
        static_cast<uint8_t>(hexByte(data + kColumnByte6));
    lockTable[s.locksUsed].convertMode =
        static_cast<uint8_t>(hexByte(data + kColumnByte8));
  } else {
    decodeLockName(data + kColumnByte0, &lockTable[s.locksUsed].lockName);
    ++s.locksUsed;
    ++transactionTable[s.transactionCount].locksRead;
  }
  s.lockHalf = static_cast<int16_t>(1 - s.lockHalf);
}

void dispatchRecord(int16_t n, bool lockRecord) {
  const char* data =
      traceCursor.lineBuffer + dataColumn(traceCursor.lineBuffer);
  TransactionEntry& current = transactionTable[collectorState.transactionCount];
  if (lockRecord) {
    collectLockRecord(data);
    return;
  }
  switch (n) {
    case kRecordDeadlockStart:
      if (collectorState.deadlockStartPos != kNoPosition) {
        collectorState.deadlockComplete = 1;
      } else {
        collectorState.deadlockFound = 1;
        collectorState.deadlockStartPos = traceCursor.linePos;
        transactionTable[0] = TransactionEntry{};
        collectorState.deadlockTime = 0;
        collectorState.deadlockTick = 0;
      }
      break;
    case kRecordVictim:
      current.tid = static_cast<int16_t>(hexWord(data + kColumnByte0));
      collectorState.deadlockRecordsSeen |= kSeenVictim;
      break;
    case kRecordDeadlockTime:
      collectorState.deadlockTime =
          static_cast<int32_t>(hexDword(data + kColumnByte0));
      collectorState.deadlockRecordsSeen |= kSeenTime;
      break;
    case kRecordTransaction:
      if (collectorState.transactionCount + 1 >= kMaxTransactions) {
        collectorState.deadlockOverflow = 1;
        break;
      }
      ++collectorState.transactionCount;
      transactionTable[collectorState.transactionCount] = TransactionEntry{};
      transactionTable[collectorState.transactionCount].tid =
          static_cast<int16_t>(hexWord(data + kColumnByte0));
      transactionTable[collectorState.transactionCount].firstLock =
          static_cast<uint16_t>(collectorState.locksUsed);
      collectorState.deadlockRecordsSeen &= ~(kSeenWait | kSeenProcess);
      break;
    case kRecordTransactionWait:
      current.lockCount = hexDword(data + kColumnByte10);
      decodeLockName(data + kColumnByte1, &current.waitLock.lockName);
      collectorState.deadlockRecordsSeen |= kSeenWait;
      break;
    case kRecordTransactionProcess:
      current.pid = static_cast<int16_t>(hexWord(data + kColumnByte0));
      current.firstLock = static_cast<uint16_t>(collectorState.locksUsed);
      current.locksRead = 0;
      collectorState.lockHalf = 0;
      collectorState.deadlockRecordsSeen |= kSeenProcess;
      break;
    default:
      collectLockRecord(data);
      break;
  }
}

}  // namespace

int16_t collectDeadlockRecord() {
  int16_t n = traceRecordNumber(traceCursor.lineBuffer);
  bool lockRecord = continuesLockList(n);
  if (!lockRecord && n == 0) collectorState.inLockList = 1;
  bool startRecord = !lockRecord && n == kRecordDeadlockStart;
  if (collectorState.deadlockStartPos == kNoPosition && !startRecord) return 0;
  if (!lockRecord && n == kRecordDeadlockTime) {
    collectorState.deadlockTick =
        keywordField(traceCursor.lineBuffer, "time", 5);
  }
  int16_t status = readTraceLine();
  if (status == kEndOfInput) {
    if (!startRecord) collectorState.deadlockRecordsSeen |= kSeenCutRecord;
    return kEndOfInput;
  }
  dispatchRecord(n, lockRecord);
  collectorState.lastTracePoint = n;
  if (!collectorState.deadlockComplete)
    collectorState.lastRecordPos = traceCursor.linePos;
  return status;
}

bool deadlockCutByEndOfInput() {
  const CollectorState& s = collectorState;
  if (s.deadlockRecordsSeen & kSeenCutRecord) return true;
  if ((s.deadlockRecordsSeen & (kSeenVictim | kSeenTime)) !=
      (kSeenVictim | kSeenTime)) {
    return true;
  }
  if (s.transactionCount == 0) return false;
  if ((s.deadlockRecordsSeen & (kSeenWait | kSeenProcess)) !=
      (kSeenWait | kSeenProcess)) {
    return true;
  }
  return s.lockHalf != 0 || !lockListFull();
}

bool deadlockTimeRecorded() {
  return (collectorState.deadlockRecordsSeen & kSeenTime) != 0;
}
