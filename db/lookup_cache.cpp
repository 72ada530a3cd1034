#include "db/lookup_cache.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "db/db_scan.h"

namespace {

constexpr size_t kPlanFieldLength = 8;

template <typename Reply>
struct Kept {
  Reply reply;
  SQLCA ca;
};

template <typename Key, typename Reply>
class AnswerTable {
 public:
  bool find(const Key& key, Reply* reply) const {
    auto found = answers_.find(key);
    if (found == answers_.end()) return false;
    Reply copy = found->second.reply;  // may throw: *reply stays as it was
    *reply = std::move(copy);
    dbScan().queryCa = found->second.ca;
    return true;
  }
  void keep(const Key& key, const Reply& reply) {
    if (reply.result != 0 && reply.result != kSqlNoRow) return;
    if (answers_.size() >= kMaxCachedAnswers) answers_.clear();
    // The cache only saves asking again: without memory for an answer the
    // run goes on and asks the next time.
    try {
      answers_.insert_or_assign(key, Kept<Reply>{reply, dbScan().queryCa});
    } catch (const std::bad_alloc&) {
      answers_.clear();
    }
  }
  void clear() { answers_.clear(); }

 private:
  std::unordered_map<Key, Kept<Reply>> answers_;
};

// The row-data service's answers, kept small: what varies from row to row
// (the SQLCODE, the token length, the tokens and the truncation warning),
// and, for each SQLCODE, the rest of the SQLCA, which the service leaves
// the same for every row. An answer whose rest is not that of the others
// is not kept. The token bytes past the token length are not kept: nothing
// reads them.
class RowAnswers {
 public:
  bool find(uint64_t key) const {
    auto found = rows_.find(key);
    if (found == rows_.end()) return false;
    const Row& row = found->second;
    dbScan().queryCa = rest_[row.noRow];
    dbScan().queryCa.sqlerrml = row.tokenLength;
    std::memcpy(dbScan().queryCa.sqlerrmc, row.tokens, row.kept);
    dbScan().queryCa.sqlwarn[0] = row.warnings[0];
    dbScan().queryCa.sqlwarn[1] = row.warnings[1];
    return true;
  }
  void keep(uint64_t key) {
    if (dbScan().queryCa.sqlcode != 0 && dbScan().queryCa.sqlcode != kSqlNoRow)
      return;
    int noRow = dbScan().queryCa.sqlcode == kSqlNoRow ? 1 : 0;
    SQLCA rest = restOf(dbScan().queryCa);
    if (!restKnown_[noRow]) {
      rest_[noRow] = rest;
      restKnown_[noRow] = true;
    } else if (std::memcmp(&rest, &rest_[noRow], sizeof rest) != 0) {
      return;
    }
    Row row;
    row.noRow = static_cast<uint8_t>(noRow);
    row.tokenLength = dbScan().queryCa.sqlerrml;
    int kept =
        dbScan().queryCa.sqlerrml < 0 ? 0 : dbScan().queryCa.sqlerrml + 1;
    row.kept = static_cast<uint8_t>(
        kept < static_cast<int>(sizeof row.tokens) ? kept : sizeof row.tokens);
    std::memcpy(row.tokens, dbScan().queryCa.sqlerrmc, row.kept);
    row.warnings[0] = dbScan().queryCa.sqlwarn[0];
    row.warnings[1] = dbScan().queryCa.sqlwarn[1];
    if (rows_.size() >= kMaxCachedRows) rows_.clear();
    try {
      rows_.insert_or_assign(key, row);
    } catch (const std::bad_alloc&) {
      rows_.clear();
    }
  }
  void clear() {
    rows_.clear();
    restKnown_[0] = restKnown_[1] = false;
  }

 private:
  struct Row {
    int16_t tokenLength;
    uint8_t noRow;
    uint8_t kept;  // how many token bytes are kept
    char warnings[2];
    char tokens[sizeof(SQLCA::sqlerrmc)];
  };
  // ca without what varies from row to row.
  static SQLCA restOf(const SQLCA& ca) {
    SQLCA rest;
    std::memcpy(&rest, &ca, sizeof rest);
    rest.sqlerrml = 0;
    std::memset(rest.sqlerrmc, 0, sizeof rest.sqlerrmc);
    rest.sqlwarn[0] = rest.sqlwarn[1] = 0;
    return rest;
  }
  std::unordered_map<uint64_t, Row> rows_;
  SQLCA rest_[2] = {};
  bool restKnown_[2] = {false, false};
};

}  // namespace

struct LookupCache {
  bool versionKnown = false;
  uint64_t version = 0;
  AnswerTable<uint16_t, TableNameReply> tableNames;
  AnswerTable<std::string, StatementTextReply> statementTexts;
  AnswerTable<std::string, IsolationReply> isolations;
  RowAnswers rows;
};

namespace {

// A row lock's row as the row-data service reads it: the lock's first
// eight bytes (page, slot, file id).
uint64_t rowKey(const LockEntry& lock) {
  static_assert(sizeof lock.lockName >= sizeof(uint64_t), "page, slot, id");
  uint64_t key = 0;
  std::memcpy(&key, &lock.lockName, sizeof key);
  return key;
}

// The scan's cache, made at its first use.
LookupCache& cache() {
  DbScan& scan = dbScan();
  if (!scan.cache) scan.cache.reset(new LookupCache);
  return *scan.cache;
}

// A plan's creator and name as the lookups send them (up to 8 characters
// each), each followed by a zero byte.
std::string planKey(const char* planCreator, const char* planName) {
  std::string key(planCreator, strnlen(planCreator, kPlanFieldLength));
  key += '\0';
  key.append(planName, strnlen(planName, kPlanFieldLength));
  key += '\0';
  return key;
}

std::string sectionKey(const char* planCreator, const char* planName,
                       int16_t section) {
  return planKey(planCreator, planName) + std::to_string(section);
}

}  // namespace

void useLookupCacheAt(uint64_t version) {
  LookupCache& c = cache();
  if (c.versionKnown && c.version == version) return;
  clearLookupCache();
  c.versionKnown = true;
  c.version = version;
}

void clearLookupCache() {
  LookupCache& c = cache();
  c.versionKnown = false;
  c.version = 0;
  c.tableNames.clear();
  c.statementTexts.clear();
  c.isolations.clear();
  c.rows.clear();
}

bool findCachedTableName(uint16_t fileId, TableNameReply* reply) {
  try {
    return cache().tableNames.find(fileId, reply);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool findCachedStatementText(const char* planCreator, const char* planName,
                             int16_t section, StatementTextReply* reply) {
  try {
    return cache().statementTexts.find(
        sectionKey(planCreator, planName, section), reply);
  } catch (const std::bad_alloc&) {
    return false;  // asked of the engine instead
  }
}

bool findCachedIsolation(const char* planCreator, const char* planName,
                         IsolationReply* reply) {
  try {
    return cache().isolations.find(planKey(planCreator, planName), reply);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void keepTableName(uint16_t fileId, const TableNameReply& reply) {
  cache().tableNames.keep(fileId, reply);
}

void keepStatementText(const char* planCreator, const char* planName,
                       int16_t section, const StatementTextReply& reply) {
  try {
    cache().statementTexts.keep(sectionKey(planCreator, planName, section),
                                reply);
  } catch (const std::bad_alloc&) {
  }
}

void keepIsolation(const char* planCreator, const char* planName,
                   const IsolationReply& reply) {
  try {
    cache().isolations.keep(planKey(planCreator, planName), reply);
  } catch (const std::bad_alloc&) {
  }
}

bool findCachedRowData(const LockEntry& lock) {
  return cache().rows.find(rowKey(lock));
}

void keepRowData(const LockEntry& lock) { cache().rows.keep(rowKey(lock)); }

void LookupCacheDeleter::operator()(LookupCache* cache) const { delete cache; }
