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

// Bits of scanState.deadlockRecordsSeen.
constexpr uint8_t kSeenVictim = 1;
constexpr uint8_t kSeenTime = 2;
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
  const TransactionEntry& entry = transactionTable[scanState.transactionCount];
  return entry.locksRead >= static_cast<uint16_t>(entry.lockCount & 0xFFFF);
}

// The lock-list rule: inside a list, the number that continues the sequence
// makes a lock record, whatever it is.
bool continuesLockList(int16_t n) {
  if (!scanState.inLockList) return false;
  auto expected =
      static_cast<int16_t>(scanState.lastTracePoint - scanState.lockHalf + 1);
  if (n == expected &&
      !(isNamedRecord(n) && scanState.lockHalf == 0 && lockListFull())) {
    return true;
  }
  scanState.inLockList = 0;
  return false;
}

void collectLockRecord(const char* data) {
  ScanState& s = scanState;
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
  ScanState& s = scanState;
  const char* data = s.lineBuffer + dataColumn(s.lineBuffer);
  TransactionEntry& current = transactionTable[s.transactionCount];
  if (lockRecord) {
    collectLockRecord(data);
    return;
  }
  switch (n) {
    case kRecordDeadlockStart:
      if (s.deadlockStartPos != kNoPosition) {
        s.deadlockComplete = 1;
      } else {
        s.deadlockFound = 1;
        s.deadlockStartPos = s.linePos;
        transactionTable[0] = TransactionEntry{};
        s.deadlockTime = 0;
        s.deadlockTick = 0;
      }
      break;
    case kRecordVictim:
      current.tid = static_cast<int16_t>(hexWord(data + kColumnByte0));
      s.deadlockRecordsSeen |= kSeenVictim;
      break;
    case kRecordDeadlockTime:
      s.deadlockTime = static_cast<int32_t>(hexDword(data + kColumnByte0));
      s.deadlockRecordsSeen |= kSeenTime;
      break;
    case kRecordTransaction:
      if (s.transactionCount + 1 >= kMaxTransactions) {
        s.deadlockOverflow = 1;
        break;
      }
      ++s.transactionCount;
      transactionTable[s.transactionCount] = TransactionEntry{};
      transactionTable[s.transactionCount].tid =
          static_cast<int16_t>(hexWord(data + kColumnByte0));
      transactionTable[s.transactionCount].firstLock =
          static_cast<uint16_t>(s.locksUsed);
      s.deadlockRecordsSeen &= ~(kSeenWait | kSeenProcess);
      break;
    case kRecordTransactionWait:
      current.lockCount = hexDword(data + kColumnByte10);
      decodeLockName(data + kColumnByte1, &current.waitLock.lockName);
      s.deadlockRecordsSeen |= kSeenWait;
      break;
    case kRecordTransactionProcess:
      current.pid = static_cast<int16_t>(hexWord(data + kColumnByte0));
      current.firstLock = static_cast<uint16_t>(s.locksUsed);
      current.locksRead = 0;
      s.lockHalf = 0;
      s.deadlockRecordsSeen |= kSeenProcess;
      break;
    default:
      collectLockRecord(data);
      break;
  }
}

}  // namespace

int16_t collectDeadlockRecord() {
  ScanState& s = scanState;
  int16_t n = traceRecordNumber(s.lineBuffer);
  bool lockRecord = continuesLockList(n);
  if (!lockRecord && n == 0) s.inLockList = 1;
  bool startRecord = !lockRecord && n == kRecordDeadlockStart;
  if (s.deadlockStartPos == kNoPosition && !startRecord) return 0;
  if (!lockRecord && n == kRecordDeadlockTime) {
    s.deadlockTick = keywordField(s.lineBuffer, "time", 5);
  }
  int16_t status = readTraceLine();
  if (status == kEndOfInput) {
    if (!startRecord) s.deadlockRecordsSeen |= kSeenCutRecord;
    return kEndOfInput;
  }
  dispatchRecord(n, lockRecord);
  s.lastTracePoint = n;
  if (!s.deadlockComplete) s.lastRecordPos = s.linePos;
  return status;
}

bool deadlockCutByEndOfInput() {
  const ScanState& s = scanState;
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
