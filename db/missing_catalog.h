// The word on a database without the catalog: a plain SQLite file, or one
// whose catalog tables were never made, answers every lookup with -204 (an
// undefined name), which would leave the report without any name and the
// console without a word. The first such answer of a run says so once, in
// the warning colour, with the way to add the catalog. A bind file that
// cannot even be read for its kind or size is told once as well.
#ifndef VORNKAPE_DB_MISSING_CATALOG_H_
#define VORNKAPE_DB_MISSING_CATALOG_H_

#include "db/engine.h"

// Says, the first time in a run that ca answers kSqlObjectUndefined, that
// the database in use has no catalog tables (naming the one the engine
// missed) and how to add them. Nothing for any other answer, nor again.
void noteMissingCatalog(const SQLCA& ca);

// Says, the first time in a run that a bind answers kSqlBindFileInvalid
// for a bind file refused for its kind or size (kBindFileNotRegular,
// kBindFileTooLarge in the second diagnostic word), why the file was not
// read, in the warning colour, and on the next line the file (bindFile,
// the one the bind was given) and what it is. Nothing for any other
// answer, nor again.
void noteRefusedBindFile(const SQLCA& ca, const char* bindFile);

// Starts a run: the next undefined name and refused bind file are told
// again. Called when a database is taken into use.
void resetMissingCatalogNote();

#endif  // VORNKAPE_DB_MISSING_CATALOG_H_
