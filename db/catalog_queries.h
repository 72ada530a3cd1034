// The tool's static-SQL package and the catalog lookups made through it.
#ifndef VORNKAPE_DB_CATALOG_QUERIES_H_
#define VORNKAPE_DB_CATALOG_QUERIES_H_

#include <cstdint>
#include <cstdio>

#include "db/engine.h"
#include "trace/deadlock_model.h"

// The SQLCA of every static statement, of the bind and of the row-data
// service.
extern SQLCA queryCa;

// Writes the qualified name of the table behind lock's file id ("SYSKEL.
// SYSBOOT" for file id 1, without asking the database), or nothing, and
// always the line end. Sets *catalogIndex when the lookup delivered a row.
void printTableName(FILE* stream, const LockEntry* lock, int16_t* catalogIndex);

// Writes the text of the static statement of the plan's section as
// indented lines, or nothing.
void printStatementText(FILE* stream, const char* planCreator,
                        const char* planName, int16_t section);

// Writes "Isolation=%c" with the plan's isolation level, or nothing.
void printIsolation(FILE* stream, const char* planCreator,
                    const char* planName);

// Fills text (at least 25 bytes) with the database's current time as a
// 24-character time text, or with the empty string.
void getDatabaseTime(char* text);

#endif  // VORNKAPE_DB_CATALOG_QUERIES_H_
