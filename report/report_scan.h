// Everything a scan writes in report/: the catalog index a delivered table
// name carries into the row locks that follow (report/deadlock_builder.h)
// and the replay's memos (report/statement_replay.h). One ReportScan a
// scan, a part of the scan's whole state (driver/scan_state.h): a fresh
// scan starts with a fresh one, where a run starts.
//
// The builder and the replay take the scan they build for as an argument;
// the lookups' row-data text, which takes none, reaches it through
// currentReportScan, the calling thread's pointer to the scan in progress,
// set for the scope of a scan (ScopedReportScan) and nullptr outside one.
#ifndef VORNKAPE_REPORT_REPORT_SCAN_H_
#define VORNKAPE_REPORT_REPORT_SCAN_H_

#include <cstdint>
#include <memory>

// The replay's memos (report/statement_replay.cpp), made at their first use.
struct ReplayMemos;
struct ReplayMemosDeleter {
  void operator()(ReplayMemos* memos) const;
};

struct ReportScan {
  // The catalog index the last delivered table name left; the row locks
  // that follow are shown by it. 0 where a run starts.
  int16_t carriedCatalogIndex = 0;
  std::unique_ptr<ReplayMemos, ReplayMemosDeleter> replay;
};

// The calling thread's scan in progress; nullptr outside one.
extern thread_local constinit ReportScan* currentReportScan;

// The calling thread's scan in progress; only inside one.
inline ReportScan& reportScan() { return *currentReportScan; }

// Makes scan the calling thread's scan in progress for its own lifetime,
// and the one before it again afterwards.
class ScopedReportScan {
 public:
  explicit ScopedReportScan(ReportScan& scan) : before_(currentReportScan) {
    currentReportScan = &scan;
  }
  ~ScopedReportScan() { currentReportScan = before_; }
  ScopedReportScan(const ScopedReportScan&) = delete;
  ScopedReportScan& operator=(const ScopedReportScan&) = delete;

 private:
  ReportScan* before_;
};

#endif  // VORNKAPE_REPORT_REPORT_SCAN_H_
