/*
 * Reads a stretch of the trace on its own and works out what it does to the applications' units of
 * work. indexStretch gathers starts and record positions per application and stops as irregular at
 * a line that could read differently in another scan; openUnitsOfWork folds such indexes, in trace
 * order, into the entries open where each later stretch begins. findStartCandidates is a separate
 * reading that weighs only deadlock records. Both readers seek first and then move the scan's one
 * input and cursor, so on one scan they must run one after the other.
 */
#include "trace/stretch_index.h"

#include <unordered_map>

#include "trace/deadlock_collector.h"
#include "trace/field_decoders.h"
#include "trace/request_record.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"
#include "trace/uow_tracker.h"

namespace {

constexpr unsigned kBothPoints = kHasDeadlockPoint | kHasRequestPoint;

// Reads the two lines after a deadlock record's first, as the collector
// reads them. False when either carries a record identifier (the stretch
// is then not regular); *status is the last line's.
bool passDeadlockLines(const TraceScan& scan, int16_t* status) {
  for (int line = 0; line < 2; ++line) {
    *status = readTraceLine();
    if (*status == kEndOfInput) return true;
    if (scan.cursor.linePoints != 0) return false;
  }
  return true;
}

}  // namespace

StretchIndex indexStretch(TraceScan& scan, TracePos begin, TracePos end) {
  StretchIndex index;
  std::unordered_map<int16_t, size_t> entryOf;
  // Cleared so that the test after readTrackedRecord sees only marks met in this stretch.
  scan.insideRecordMarks = 0;
  if (!seekTrace(scan.config.inputFile, begin)) {
    index.inputEnded = true;
    return index;
  }
  int16_t status = readNextMarkedLine();
  for (;;) {
    if (status == kEndOfInput) {
      index.inputEnded = true;
      return index;
    }
    // Only a record's first line is held against end. With end at 500, a record starting at 490 is
    // read whole even if it runs to 600; the stretch that begins at 500 skips the rest of it, as
    // those lines carry no identifier.
    if (scan.cursor.linePos >= end) return index;
    unsigned points = scan.cursor.linePoints;
    if ((points & kBothPoints) == kBothPoints) {
      index.regular = false;
      return index;
    }
    if (points & kHasDeadlockPoint) {
      if (!passDeadlockLines(scan, &status)) {
        index.regular = false;
        return index;
      }
      // An input that ended inside the deadlock record leaves kEndOfInput in status, and the top
      // of the loop then sets inputEnded.
      if (status != kEndOfInput) status = readNextMarkedLine();
      continue;
    }
    TrackedRecord record = readTrackedRecord();
    if (scan.insideRecordMarks != 0) {
      index.regular = false;
      return index;
    }
    if (record.complete) {
      // The size before the insertion is the index the new entry will get; for an application
      // already seen, try_emplace keeps the old index.
      auto [slot, added] = entryOf.try_emplace(record.appId, index.uows.size());
      if (added) {
        index.uows.emplace_back();
        index.uows.back().appId = record.appId;
      }
      StretchUow& uow = index.uows[slot->second];
      uow.ended = uow.ended || record.ends;
      applyToUnitOfWork(record, &uow.startPos, &uow.records);
      status = record.status;
    } else {
      // An incomplete record changes no unit of work and counts as the end of the input.
      status = kEndOfInput;
    }
    // A record without its closing empty line ended before a line with a
    // record identifier, which begins the next record.
    if (status != kEndOfInput && !requestEndedAtRecord(status)) {
      status = readNextMarkedLine();
    }
  }
}

StartCandidates findStartCandidates(const TraceScan& scan, TracePos begin,
                                    TracePos end) {
  StartCandidates found;
  if (!seekTrace(scan.config.inputFile, begin)) return found;
  TracePos ten = kNoPosition;  // a 10 the records after it may confirm
  int following = 0;           // how many of them have followed it
  for (;;) {
    int16_t status = readNextMarkedLine();
    if (status == kEndOfInput) return found;
    TracePos at = scan.cursor.linePos;
    // Past end the reading goes on only while a 10 still waits for its 11 and 12.
    if (at >= end && ten == kNoPosition) return found;
    if (!(scan.cursor.linePoints & kHasDeadlockPoint)) continue;
    if (readTraceLine() == kEndOfInput) return found;
    int16_t n = traceRecordNumber(scan.cursor.lineBuffer);
    // With records 10, 10, 11, 12 the second 10 breaks the first one's run and starts its own:
    // firstNumbered is the first 10, firstLikely the second. Request records in between were
    // skipped above and break nothing.
    if (ten != kNoPosition && n == kRecordVictim + following) {
      if (++following == 2) {
        found.firstLikely = ten;
        return found;
      }
      continue;
    }
    ten = kNoPosition;
    following = 0;
    if (n == kRecordDeadlockStart && at < end) {
      if (found.firstNumbered == kNoPosition) found.firstNumbered = at;
      ten = at;
    }
  }
}

std::vector<std::vector<UowEntry>> openUnitsOfWork(
    const std::vector<StretchIndex>& stretches) {
  std::vector<std::vector<UowEntry>> open(stretches.size());
  std::vector<UowEntry> now;
  std::unordered_map<int16_t, size_t> entryOf;
  // The last stretch's own records are not folded in, since no stretch follows it. Written as k +
  // 1 so that an empty vector does not wrap below zero.
  for (size_t k = 0; k + 1 < stretches.size(); ++k) {
    for (const StretchUow& uow : stretches[k].uows) {
      auto [slot, added] = entryOf.try_emplace(uow.appId, now.size());
      if (added) now.push_back(UowEntry{uow.appId, kNoPosition, {}});
      UowEntry& entry = now[slot->second];
      // If application 7 starts at 100 in one stretch and has records from 900 in the next, it
      // keeps 100 and gains the positions, unless the later stretch ended the unit: then 900
      // replaces 100 and the old records go.
      if (uow.ended || entry.startPos == kNoPosition) {
        entry.startPos = uow.startPos;
        entry.records.clear();
      }
      entry.records.appendShared(uow.records);
    }
    // Each stretch's copy shares the positions instead of copying them.
    for (UowEntry& entry : now) entry.records.freeze();
    open[k + 1] = now;
  }
  return open;
}
