#include "db/row_key_data.h"

#include <cstring>

#include "db/catalog_queries.h"
#include "db/db_scan.h"
#include "db/lookup_batch.h"
#include "db/lookup_cache.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

constexpr int16_t kRequestVersion = 16;
constexpr uint8_t kRequestTypeRow = 'R';
constexpr uint8_t kRequestCodeKeyData = 12;

// Without a database the service fails every row alike: in a run without
// one, its first failure (an SQLCODE other than 0 and 100), as it left
// queryCa, is given to every later request instead of asking again.
// (dbScan().rowFailureKept, rowKeptFailure)

bool failedAlike(int32_t code) { return code != kSqlOk && code != kSqlNoRow; }

// Asks the service for the row of lock, or takes its answer from the
// lookup cache; the answer is in queryCa.
void askService(const LockEntry* lock) {
  if (!dbScan().rowRequestInitialised) initRowDataRequest();
  // The batch is opened first: it says whether the kept answers still hold,
  // and an answer is kept only under the version it opened with, as the
  // catalog's are. The request area is filled only for a row asked.
  bool batch = openLookupBatch();
  if (batch && findCachedRowData(*lock)) return;
  RowDataRequest& q = dbScan().rowDataRequest;
  q.version = kRequestVersion;
  q.lockLength = kRowDataLockLength;
  q.reserved2 = 0;
  q.lockAddress = engineHandle(const_cast<LockEntry*>(lock));
  q.reserved3 = 0;
  q.reserved4 = 0;
  q.requestType = kRequestTypeRow;
  q.requestCode = kRequestCodeKeyData;
  DbReadRowData(&q);
  if (batch) keepRowData(*lock);
}

}  // namespace

void initRowDataRequest() {
  RowDataRequest& q = dbScan().rowDataRequest;
  std::memset(&q, 0, sizeof q);
  std::memcpy(q.eyeCatcher, kRowDataEyeCatcher, sizeof q.eyeCatcher);
  q.length = static_cast<int32_t>(sizeof q);
  q.flags[0] = 0;
  q.flags[1] = 1;
  q.version = kRequestVersion;
  std::memcpy(q.creator, "NULLID  ", sizeof q.creator);
  std::memcpy(q.package, "VORNBIND", sizeof q.package);
  std::memcpy(q.requestId, kRowDataRequestId, sizeof q.requestId);
  q.replyArea = engineHandle(&dbScan().queryCa);
  q.blanks[0] = ' ';
  q.blanks[1] = ' ';
  dbScan().rowRequestInitialised = true;
  dbScan().rowFailureKept = false;
}

RowDataReply readRowKeyData(const LockEntry* lock) {
  bool noDatabase = traceScan().config.noDatabase != 0;
  if (noDatabase && dbScan().rowFailureKept) {
    dbScan().queryCa = dbScan().rowKeptFailure;
  } else {
    askService(lock);
    if (noDatabase && failedAlike(dbScan().queryCa.sqlcode)) {
      dbScan().rowKeptFailure = dbScan().queryCa;
      dbScan().rowFailureKept = true;
    }
  }

  RowDataReply reply;
  reply.sqlcode = dbScan().queryCa.sqlcode;
  int dataLength = dbScan().queryCa.sqlerrml;
  if (dbScan().queryCa.sqlcode != kSqlOk || dataLength <= 0) return reply;
  if (dataLength > kRowDataReplyBytes) dataLength = kRowDataReplyBytes;

  const auto* tokens =
      reinterpret_cast<const unsigned char*>(dbScan().queryCa.sqlerrmc);
  int fixedLength = tokens[0];
  reply.present = true;
  reply.fixedCut = fixedLength > dataLength;
  if (reply.fixedCut) fixedLength = dataLength;
  reply.fixed.assign(tokens + 1, tokens + 1 + fixedLength);
  reply.variable.assign(tokens + 1 + fixedLength, tokens + 1 + dataLength);
  return reply;
}
