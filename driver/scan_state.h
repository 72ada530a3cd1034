// The state of one scan of a trace, whole: the part each module writes,
// side by side, so that a scan is one value. A fresh scan is a fresh
// ScanState; nothing of it outlives the scan, and two scans (one after the
// other, or side by side on several threads) share none of it.
//
// The parts and who writes them:
//   trace  (trace/scan_state.h)   the run's files, database and names, the
//          reader's cursor, the collector's and tracker's state and
//          tables, the read-ahead, the scan's limit, the scan's options
//   db     (db/db_scan.h)         the connection's SQLCA and the engine's
//          handles, the lookups' SQLCA, the bind, the failures kept without
//          a database, the batch of reads and its cache, the row-data
//          request, the notes told once
//   report (report/report_scan.h) the carried catalog index, the replay's
//          memos
// The engine in use (db/engine.h) is chosen by tests for the process and
// is not a scan's; nor is the console (base/console.h).
//
// Each module reaches its own part through its own pointer, set for the
// scope of a scan on the calling thread (ScopedScan sets them all); the
// functions the project added to scan take the part they need as an
// argument instead. A thread that scans a stretch of the trace
// (driver/parallel_scan.h) makes a ScanState of its own for it.
#ifndef VORNKAPE_DRIVER_SCAN_STATE_H_
#define VORNKAPE_DRIVER_SCAN_STATE_H_

#include <memory>

#include "db/db_scan.h"
#include "report/report_scan.h"
#include "trace/scan_state.h"

struct ScanState {
  TraceScan trace;
  DbScan db;
  ReportScan report;
};

// A fresh scan state, on the heap (its tables are some 50 KiB).
inline std::unique_ptr<ScanState> newScanState() {
  return std::make_unique<ScanState>();
}

// Makes state the calling thread's scan in progress, every part of it, for
// its own lifetime; the scan in progress before it is so again afterwards.
class ScopedScan {
 public:
  explicit ScopedScan(ScanState& state)
      : trace_(state.trace), db_(state.db), report_(state.report) {}

 private:
  ScopedTraceScan trace_;
  ScopedDbScan db_;
  ScopedReportScan report_;
};

#endif  // VORNKAPE_DRIVER_SCAN_STATE_H_
