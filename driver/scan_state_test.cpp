#include "driver/scan_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/console.h"
#include "db/catalog_queries.h"
#include "db/connection.h"
#include "db/db_scan.h"
#include "db/row_key_data.h"
#include "driver/driver.h"
#include "report/statement_replay.h"
#include "tests/support/console_capture.h"
#include "tests/support/fresh_scan.h"
#include "tests/support/scan_text.h"
#include "tests/support/trace_builder.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

const TestLock kRowA{5, 0x120, 3, 'R', 5, 0};
const TestLock kRowB{5, 0x121, 4, 'R', 3, 5};

// Every piece of a scan's state that a run leaves behind, each dirtied as a
// run would leave it and then checked in a fresh scan.
TEST(ScanStateTest, AFreshScanStartsWhereARunStarts) {
  RowDataRequest fresh;
  std::memcpy(&fresh, &dbScan().rowDataRequest, sizeof fresh);
  const struct {
    const char* what;
    std::function<void()> dirty;
    std::function<bool()> clean;
  } pieces[] = {
      {"the run's names",
       [] {
         traceScan().names.inputName = "a.trc";
         traceScan().names.outputName = "a.rpt";
         setDatabaseName("SAMPLE");
         traceScan().config.noDatabase = 1;
       },
       [] {
         return traceScan().names.inputName.empty() &&
                traceScan().names.outputName.empty() &&
                traceScan().config.databaseName[0] == '\0' &&
                !traceScan().config.noDatabase;
       }},
      {"the reader's cursor",
       [] {
         traceScan().cursor.linePos = 99;
         traceScan().cursor.linePoints = 3;
         std::strcpy(traceScan().cursor.lineBuffer, "old line\n");
       },
       [] {
         return traceScan().cursor.linePos == 0 &&
                traceScan().cursor.linePoints == 0 &&
                traceScan().cursor.lineBuffer[0] == '\0';
       }},
      {"the collector's state",
       [] {
         traceScan().collector.deadlockFound = 1;
         traceScan().collector.lastRecordPos = 500;
         traceScan().collector.transactionCount = 2;
         traceScan().transactionTable[1].pid = 7;
       },
       [] {
         return !traceScan().collector.deadlockFound &&
                traceScan().collector.lastRecordPos == kNoPosition &&
                traceScan().collector.transactionCount == 0 &&
                traceScan().transactionTable[1].pid == 0;
       }},
      {"the tracker's state",
       [] {
         traceScan().tracker.uowCount = 1;
         traceScan().uowTable[0] = UowEntry{7, 40, {}};
       },
       [] {
         return traceScan().tracker.uowCount == 0 &&
                traceScan().uowTable[0].startPos == kNoPosition;
       }},
      {"the connection's SQLCA", [] { dbScan().connectionCa.sqlcode = -1013; },
       [] {
         return std::memcmp(&dbScan().connectionCa, &kConnectionCaAtStart,
                            sizeof dbScan().connectionCa) == 0;
       }},
      {"the lookups' SQLCA and bind",
       [] {
         dbScan().queryCa.sqlcode = -805;
         dbScan().bindDone = 1;
       },
       [] { return dbScan().queryCa.sqlcode == 0 && dbScan().bindDone == 0; }},
      {"the row-data request",
       [] {
         dbScan().rowDataRequest.version = 99;
         dbScan().rowDataRequest.eyeCatcher[0] = 'x';
       },
       [&fresh] {
         return std::memcmp(&dbScan().rowDataRequest, &fresh, sizeof fresh) ==
                0;
       }},
  };
  for (const auto& piece : pieces) {
    piece.dirty();
    EXPECT_FALSE(piece.clean()) << piece.what << ": not dirtied";
    startFreshScan();
    EXPECT_TRUE(piece.clean()) << piece.what;
  }
}

// The report of a /N scan over text in this process, replaying by scanning
// (with the memos) rather than from the tracker's positions.
std::string scanReport(const std::string& text) {
  traceScan().options.replayFromPositions = false;
  TextScanSettings settings;
  settings.noDatabase = true;
  TextScan scan = scanText(text, settings);
  return scan.report + "--- console ---\n" + scan.console;
}

// Two traces of the same length whose deadlock lies at the same position:
// the second holds a further request record of application 7 where the
// first holds one of application 8. A replay memo left by the first run
// would make the second list application 7's unit of work as the first
// found it, without the FETCH.
TEST(ScanStateTest, ASecondRunInTheProcessReportsAsAFirstOne) {
  auto traceWith = [](int secondApp, const char* secondRequest) {
    TraceBuilder trace;
    trace.request(7, 1, 1000, "OPEN    ", "APPL", "PLAN", 1, {});
    trace.request(secondApp, 1, 1100, secondRequest, "APPL", "PLAN", 2, {});
    trace.start().victim(1).time(699804429, 1500000);
    trace.transactionWithLocks(7, 1, kRowB, {kRowA});
    trace.transactionWithLocks(8, 2, kRowA, {kRowB});
    return trace.text();
  };
  const std::string first = traceWith(8, "OPEN    ");
  const std::string second = traceWith(7, "FETCH   ");
  ASSERT_EQ(first.size(), second.size());

  startFreshScan();
  const std::string firstReport = scanReport(first);
  EXPECT_EQ(firstReport.find("FETCH"), std::string::npos) << firstReport;
  startFreshScan();
  const std::string secondReport = scanReport(second);
  EXPECT_NE(secondReport.find("Request=FETCH"), std::string::npos)
      << secondReport;
  // And the other way round, from a clean start each time.
  startFreshScan();
  EXPECT_EQ(scanReport(first), firstReport);
  startFreshScan();
}

}  // namespace
