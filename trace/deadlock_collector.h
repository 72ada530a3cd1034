// The deadlock record collector.
//
// The engine traces one deadlock as a run of numbered records tagged
// "1.4.35.5": a start record (10), the victim (11), the time (12), then for
// every transaction its records 20, 21 and 22 and a list of its locks, two
// records per lock numbered 0, 0, 1, 1, ... The collector takes the records
// in trace order and fills transactionTable, lockTable and collectorState,
// which nothing else writes (the driver only clears the per-deadlock part,
// resetDeadlockState). The start record of a further deadlock ends the one
// in progress (deadlockComplete).
#ifndef VORNKAPE_TRACE_DEADLOCK_COLLECTOR_H_
#define VORNKAPE_TRACE_DEADLOCK_COLLECTOR_H_

#include <cstdint>

#include "trace/field_decoders.h"

// Record numbers of a deadlock; any other number is a lock record.
enum DeadlockRecord : int16_t {
  kRecordDeadlockStart = 10,
  kRecordVictim = 11,
  kRecordDeadlockTime = 12,
  kRecordTransaction = 20,
  kRecordTransactionWait = 21,
  kRecordTransactionProcess = 22,
};

// Handles one deadlock record whose header line is in lineBuffer, reading
// its data line itself. Returns 0 when the record was ignored (no deadlock
// is in progress and it is not a start record; its data line is not read),
// kEndOfInput when the input ended before the data line, else the status of
// readTraceLine for the data line.
//
// A lock list is complete once its transaction holds the count its record
// 21 announced, so that a following record 10 or 20 numbered like the next
// lock still starts a deadlock or a transaction. A deadlock beyond the
// tables' capacities sets deadlockOverflow and writes nothing outside them.
//
// Only what this deadlock's records say is kept: its start clears the
// victim's thread and the time, and each record 20 a fresh transaction
// entry, so that no value of an earlier deadlock shows in this one.
int16_t collectDeadlockRecord();

// Whether the trace ends inside the deadlock in progress, asked when the
// input has ended: the end came between a record's header line and its data
// line (a record that would have been this deadlock's: not the start of
// the next), or the deadlock lacks its victim or time record, or its last
// transaction lacks its record 21 or 22, a lock's second record or any of
// the locks its record 21 announced. An identification line without its
// header line says nothing: the record's number is not known. A deadlock
// refused for its size is not asked about.
bool deadlockCutByEndOfInput();

// Whether the deadlock in progress has had its time record (12): without
// one its seconds and tick are no time at all (0, as its start set them).
bool deadlockTimeRecorded();

// The bit of the collector's deadlockRecordsSeen that record 12 sets.
constexpr uint8_t kSeenTimeRecord = 2;

#endif  // VORNKAPE_TRACE_DEADLOCK_COLLECTOR_H_
