// The key data of locked rows, on the row lock lines of the report.
//
// printRowKeyData hands the lock's identity to the engine's row-data
// service in the request area rowDataRequest and reads the reply from the
// token area of queryCa: token byte 0 is F, the length of the row's fixed
// part; bytes 1 to F are the fixed part; bytes F + 1 to L (L, the token
// length, at most 69) the variable part. Rows of the 14 catalog tables
// (catalogIndex 0 to 13) print their readable fields on the lock line
// itself; rows of any other table print as "Fix:" and "Var:" hex dumps on
// lines of their own.
//
// A reply is never read beyond its token area. A token length above 69 is
// taken as 69, the most the area holds after byte 0; a negative one as no
// data. A reply that does not fit its catalog table's layout (a fixed part
// longer than the data that came back, F > L; a fixed field, length byte or
// variable field of the layout reaching past the data, as a stale
// catalogIndex gives) is shown in the generic form, with the bytes that did
// come back: for F > L the L bytes after byte 0 as the fixed part.
#ifndef VORNKAPE_DB_ROW_KEY_DATA_H_
#define VORNKAPE_DB_ROW_KEY_DATA_H_

#include <cstdint>
#include <cstdio>

#include "db/engine.h"
#include "trace/deadlock_model.h"

// The request area of every row-data request, 96 bytes. Its fixed fields
// are written by initRowDataRequest and never changed; printRowKeyData
// writes the per-call fields before each request.
extern RowDataRequest rowDataRequest;

// Writes the fixed fields of rowDataRequest: the eye-catcher "SQLRA   ",
// length 96, the tool's package (creator "NULLID", "VORNBIND"), the request
// id kRowDataRequestId and the handle of queryCa, where replies go. The
// driver calls it at start-up; printRowKeyData calls it if nobody did.
void initRowDataRequest();

// Asks the row-data service for the row of lock and ends the lock line with
// its key data: for catalogIndex 0 to 13 (the catalog tables) on the line
// itself, for any other value as hex dump lines below it, or just the line
// end when no row data came back (a nonzero SQLCODE, as with no database in
// use, or a token length of 0).
void printRowKeyData(FILE* stream, const LockEntry* lock, int16_t catalogIndex);

// Writes count bytes as dump lines of ten bytes: label (4 characters) on the
// first line, groups of 4 upper-case hex digits (a last odd byte as two
// digits), and a 10-character column of the bytes as characters (0x20 to
// 0x7F as themselves, others as '.'). Writes nothing when count is 0 or
// negative.
void printHexDump(FILE* stream, const unsigned char* bytes, int16_t count,
                  const char* label);

#endif  // VORNKAPE_DB_ROW_KEY_DATA_H_
