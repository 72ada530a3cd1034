// The tool's static-SQL package and the catalog lookups made through it.
//
// Four sections of the package "vornbind" answer the report's questions:
// section 1 the table behind a file id (printTableName), section 2 the text
// of a static statement (printStatementText), section 3 the isolation level
// of a plan (printIsolation), section 4 the database's current time
// (getDatabaseTime). Each lookup starts, runs and stops its statement within
// the call and ends in checkSqlResult, which runs the statement again while
// the database is locked (-911) and binds the package from "vornbind.bnd"
// when the database lacks it (-805) or holds another build of it (-818).
// Lookup output goes to the report stream the caller gives; the two
// messages of checkSqlResult go to the console in the colour in force.
#ifndef VORNKAPE_DB_CATALOG_QUERIES_H_
#define VORNKAPE_DB_CATALOG_QUERIES_H_

#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "db/engine.h"
#include "trace/deadlock_model.h"

// The SQLCA of every static statement, of the bind and of the row-data
// service. Each engine call overwrites it; nothing here clears it.
extern SQLCA queryCa;

// Allocated 1, used 1, one option of type 1 with the value '0' (48).
extern const BindOptions bindOptions;

// 0 at start-up; set to 1 by the first successful bind of the run and never
// cleared. Only that first bind leads to another attempt of the statement.
extern int16_t bindDone;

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

// Writes the qualified name of the table behind lock's file id ("SYSKEL.
// SYSBOOT" for file id 1, without asking the database), or nothing, and
// always the line end. When the lookup delivered a row it sets
// *catalogIndex: the index of the catalog table (creator "SYSKEL", one of
// catalogTableNames), else -1.
void printTableName(FILE* stream, const LockEntry* lock, int16_t* catalogIndex);

// Writes the text of the static statement of the plan's section as lines
// of 11 blanks and at most about 68 characters (a run of blanks in the text
// breaks a line; a long line breaks at its last blank), or nothing. Plan
// creator and name are used up to 8 characters.
void printStatementText(FILE* stream, const char* planCreator,
                        const char* planName, int16_t section);

// Writes "Isolation=%c" with the plan's isolation level, or nothing; never
// a line end.
void printIsolation(FILE* stream, const char* planCreator,
                    const char* planName);

// Fills text (at least kTimeTextSize bytes) with the database's current
// time as a 24-character time text ("Mar 07 14:05:09.123 1992"), or with
// the empty string when the lookup fails.
void getDatabaseTime(char* text);

// The time text of a 26-character timestamp YYYY-MM-DD-HH.MM.SS.NNNNNN
// into text (kTimeTextSize bytes). Month digits that name no month (not 01
// to 12) give "???" in place of the month's name.
void formatDatabaseTime(const char* timestamp, char* text);

#endif  // VORNKAPE_DB_CATALOG_QUERIES_H_
