// The catalog layouts of row data, as docs/DATABASE.md lays them out: a
// trace that locks the example database's row of each of the fourteen
// catalog tables, run against that database, shows each row by its layout
// (never as a hex dump), with the fields the docs give.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/fault_trace.h"
#include "tests/support/run_program.h"
#include "tests/support/test_database.h"
#include "tests/support/test_files.h"
#include "tests/support/trace_builder.h"

namespace {

const std::string kExampleScript =
    std::string(VORNKAPE_SOURCE_DIR) + "/examples/example_db.sql";

TEST(CatalogLayouts, EachExampleRowShowsByItsLayout) {
  const struct {
    uint16_t fileId;
    uint32_t page;
    uint8_t slot;
    const char* shown;  // what the lock line ends with
  } kRows[] = {
      {2, 3, 7, "   APPL     CUSTOMER\n"},              // SYSTABLES
      {3, 1, 1, "   APPL     QTY ORDERS\n"},            // SYSCOLUMNS
      {4, 1, 1, "   APPL     ORDERS_IX1\n"},            // SYSINDEXES
      {5, 1, 1, "   APPL     OPEN_ORDERS\n"},           // SYSVIEWS
      {6, 1, 1, "   APPL     ORDERS\n"},                // SYSVIEWDEP
      {7, 1, 1, "   APPL     ORDPLAN \n"},              // SYSPLAN
      {8, 1, 1, "   APPL     ORDERS  \n"},              // SYSPLANDEP
      {9, 1, 1, "   APPL     ORDPLAN  3\n"},            // SYSSECTION
      {10, 1, 1, "   APPL     ORDPLAN  4\n"},           // SYSSTMT
      {11, 1, 1, "   CLERK01 \n"},                      // SYSDBAUTH
      {16, 1, 1, "   CLERK01 APPL    ORDPLAN \n"},      // SYSPLANAUTH
      {17, 1, 1, "   CLERK01 APPL     ORDERS\n"},       // SYSTABAUTH
      {18, 1, 1, "   CLERK01  APPL     ORDERS_IX1\n"},  // SYSINDEXAUTH
      {19, 1, 1, "   APPL     ORD_CUST APPL    \n"},    // SYSRELS
  };
  // One transaction holds a table lock and the row lock on each: the table
  // lock line names the table, and with it the layout of its rows.
  std::vector<TestLock> locks;
  for (const auto& row : kRows) {
    locks.push_back({row.fileId, 0, 0, 'T', 2, 0});
    locks.push_back({row.fileId, row.page, row.slot, 'R', 3, 0});
  }
  TraceBuilder trace;
  trace.start().victim(1).time(699804429, 1500000);
  trace.transactionWithLocks(1204, 1, locks[1], locks);

  TempDirectory dir;
  ASSERT_TRUE(dir.valid());
  ASSERT_EQ(mkdir((dir.path() + "/databases").c_str(), 0755), 0);
  ASSERT_TRUE(makeTestDatabase(dir.path() + "/databases/EXAMPLE.db",
                               readFile(kExampleScript)));
  writeFile(dir.path() + "/trace.trc", trace.text());
  ProgramRun run = runVornkape(
      dir.path(), {"trace.trc", "report.txt", "EXAMPLE"}, "",
      {"VORNKAPE_DB_DIR=" + dir.path() + "/databases", "NO_COLOR=1"});
  ASSERT_EQ(run.exitCode, 0) << run.console;
  std::string report = readFile(dir.path() + "/report.txt");
  for (const auto& row : kRows) {
    EXPECT_EQ(countOf(report, std::string("Row     S      ") + row.shown), 1)
        << "file id " << row.fileId << ":\n"
        << report;
  }
  EXPECT_EQ(report.find("Fix:"), std::string::npos) << "no hex dump";
}

}  // namespace
