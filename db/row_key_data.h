// The key data of locked rows, as the engine's row-data service gives it.
//
// readRowKeyData hands the lock's identity to the service in the request
// area rowDataRequest and reads the reply from the token area of queryCa:
// token byte 0 is F, the length of the row's fixed part; bytes 1 to F are
// the fixed part; bytes F + 1 to L (L, the token length, at most 69) the
// variable part. How the report shows the bytes is report/row_key_text.h.
//
// A reply is never read beyond its token area. A token length above 69 is
// taken as 69, the most the area holds after byte 0; a negative one as no
// data. A fixed part longer than the data that came back (F > L) gives the
// L bytes after byte 0 as the fixed part, marked fixedCut.
#ifndef VORNKAPE_DB_ROW_KEY_DATA_H_
#define VORNKAPE_DB_ROW_KEY_DATA_H_

#include <cstdint>
#include <vector>

#include "db/db_scan.h"
#include "db/engine.h"
#include "trace/deadlock_model.h"

// The request area of every row-data request (dbScan().rowDataRequest,
// db/db_scan.h), 96 bytes. Its fixed fields
// are written by initRowDataRequest and never changed; readRowKeyData
// writes the per-call fields before each request.

// Writes the fixed fields of rowDataRequest: the eye-catcher "SQLRA   ",
// length 96, the tool's package (creator "NULLID", "VORNBIND"), the request
// id kRowDataRequestId and the handle of queryCa, where replies go. The
// whole area is written anew and the failure kept without a database
// (readRowKeyData) forgotten; readRowKeyData calls it at a scan's first
// request. Written here and by readRowKeyData only.
void initRowDataRequest();

// The service's answer for one row lock.
struct RowDataReply {
  int32_t sqlcode = 0;  // as the service left it in queryCa
  // Data came back: SQLCODE 0 and a token length above 0.
  bool present = false;
  std::vector<unsigned char> fixed;     // the row's fixed part
  std::vector<unsigned char> variable;  // the row's variable part
  bool fixedCut = false;                // F > L: fixed holds all L bytes
};

// Asks the row-data service for the row of lock, which the service reads
// where it lies in memory; inside a batch of reads (db/lookup_batch.h),
// opens the batch first. An answer the service gave for the same row
// while the database has not changed is taken from db/lookup_cache.h.
// Without a database (runConfig.noDatabase) the service fails every row
// alike: its first failure (an SQLCODE other than 0 and 100) is kept, as
// it left queryCa, and every later request on the same thread gets it,
// with queryCa set so, without asking the service. A row or no row is
// never given again from there.
RowDataReply readRowKeyData(const LockEntry* lock);

#endif  // VORNKAPE_DB_ROW_KEY_DATA_H_
