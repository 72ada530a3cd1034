// The tool's static-SQL package and the catalog lookups made through it.
//
// Four sections of the package "vornbind" answer the report's questions:
// section 1 the table behind a file id (lookupTableName), section 2 the
// text of a static statement (lookupStatementText), section 3 the isolation
// level of a plan (lookupIsolation), section 4 the database's current time
// (lookupDatabaseTime). Each lookup starts, runs and stops its statement within
// the call and ends in checkSqlResult, which runs the statement again while
// the database is locked (-911) and binds the package from "vornbind.bnd"
// when the database lacks it (-805) or holds another build of it (-818).
// Each lookup returns the database's answer; the report decides how to show
// it. Inside a batch of reads (db/lookup_batch.h) the first three lookups
// take an answer the run already got for the same question from the lookup
// cache (db/lookup_cache.h) instead of asking again, with the same console
// lines; the bind ends the batch's reads before it writes the package. The
// two messages of checkSqlResult go to the console in the colour in force.
//
// Without a database (runConfig.noDatabase) the engine fails every
// statement alike, whatever it is asked and however often: there, the
// first failure of each section (a result other than 0 and 100, once
// checkSqlResult settled it) is kept with the SQLCA it left, and every
// later lookup of that section on the same thread gets it, with queryCa
// set as it left it, without asking the engine and without console lines.
// A row or no row is never given again from there. What is kept is the
// scan's own (db/db_scan.h), as its connection is: a fresh scan starts
// without it.
#ifndef VORNKAPE_DB_CATALOG_QUERIES_H_
#define VORNKAPE_DB_CATALOG_QUERIES_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "db/db_scan.h"
#include "db/engine.h"
#include "trace/deadlock_model.h"

// queryCa, the SQLCA of every static statement, of the bind and of the
// row-data service, is a part of the scan's state (db/db_scan.h): each
// engine call overwrites it; nothing here clears it.

// Allocated 1, used 1, one option of type 1 with the value '0' (48).
extern const BindOptions bindOptions;

// bindDone (db/db_scan.h) is 0 at the start of a scan and set to 1 by its
// first successful bind. Only that first bind leads to another attempt of
// the statement.

// Lookup results besides 0 (row delivered), 100 (no row) and other SQLCODEs.
constexpr int16_t kLookupRunAgain = -1;
constexpr int16_t kLookupBindFailed = -2;

// Classifies the SQLCODE in queryCa (its low 16 bits, signed) after a
// static statement: 0 delivered; -1 run again (-911, or -805/-818 after the
// run's first successful bind); -2 binding failed or refused (" Unable to
// bind VORNBIND.BND to database" on the console); 100 no row ("  File id %d
// not found" on the console when fileId is not 0); else the code itself.
// fileId is the lock's file id for section 1 and 0 for the others.
int16_t checkSqlResult(int16_t fileId);

// Builds the path of fileName in the parent directory of the engine's
// installation directory into output (kPathBufferSize bytes). Returns 0
// when the path is there, else the result of the utility that failed.
int16_t buildBindFilePath(char* output, const char* fileName);

// The table behind a file id, as section 1 answered it.
struct TableNameReply {
  // false for file id 1, named "SYSKEL.SYSBOOT" without asking; result is
  // then 0.
  bool asked = true;
  // 0 row delivered, 100 no row, kLookupBindFailed, or another SQLCODE.
  int16_t result = 0;
  std::string creator;  // trailing blanks removed
  std::string name;
  // With a delivered row: the index of the catalog table it is (creator
  // "SYSKEL", one of catalogTableNames), else -1.
  int16_t catalogIndex = -1;
};

// The file id of SYSKEL.SYSBOOT, whose name is given without asking.
constexpr int16_t kSystemBootFileId = 1;

// Looks up the table behind fileId ("  File id N not found" on the console
// when there is no row). The caller keeps the catalog index in force.
TableNameReply lookupTableName(uint16_t fileId);

// The text of a plan section's static statement, as section 2 answered it.
struct StatementTextReply {
  int16_t result = 0;  // as TableNameReply::result
  std::string text;    // the catalog's text, whole, up to its first NUL
};

// Looks up the statement text of the plan's section. Plan creator and name
// are used up to 8 characters.
StatementTextReply lookupStatementText(const char* planCreator,
                                       const char* planName, int16_t section);

// A plan's isolation level, as section 3 answered it.
struct IsolationReply {
  int16_t result = 0;  // as TableNameReply::result
  char isolation = ' ';
};

IsolationReply lookupIsolation(const char* planCreator, const char* planName);

// The database's current time, as section 4 answered it: a 26-character
// timestamp YYYY-MM-DD-HH.MM.SS.NNNNNN when result is 0.
struct DatabaseTimeReply {
  int16_t result = 0;
  std::string timestamp;
};

DatabaseTimeReply lookupDatabaseTime();

#endif  // VORNKAPE_DB_CATALOG_QUERIES_H_
