#include "db/lookup_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/db_scan.h"

namespace {

constexpr size_t kPlanFieldLength = 8;

template <typename Reply>
struct Kept {
  Reply reply;
  SQLCA ca;
};

template <typename Key, typename Reply, typename Hash = std::hash<Key>>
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
  std::unordered_map<Key, Kept<Reply>, Hash> answers_;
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
    int32_t found = slotOf(key);
    if (found < 0 || slots_[found] < 0) return false;
    const Row& row = rows_[slots_[found]];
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
    row.key = key;
    if (rows_.size() >= kMaxCachedRows) clearRows();
    try {
      if (slots_.empty()) slots_.assign(kRowSlots, kFree);
      int32_t slot = slotOf(key);
      if (slots_[slot] >= 0) {
        rows_[slots_[slot]] = row;
        return;
      }
      rows_.push_back(row);
      slots_[slot] = static_cast<int32_t>(rows_.size() - 1);
    } catch (const std::bad_alloc&) {
      clearRows();
    }
  }
  void clear() {
    clearRows();
    restKnown_[0] = restKnown_[1] = false;
  }

 private:
  struct Row {
    uint64_t key;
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
  // The rows in an open hash table of twice as many slots (each the index
  // of its row, kFree when none), probed one after another: a lookup costs
  // a slot or two rather than a walk through a bucket's nodes.
  static constexpr int kRowSlotBits = 14;
  static constexpr size_t kRowSlots = size_t{1} << kRowSlotBits;
  static_assert(kRowSlots >= 2 * kMaxCachedRows, "never full");
  static constexpr int32_t kFree = -1;
  // The slot of key: its own, or the free one where it would go; -1 when
  // the table is not made yet.
  int32_t slotOf(uint64_t key) const {
    if (slots_.empty()) return -1;
    auto slot =
        static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - kRowSlotBits));
    while (slots_[slot] >= 0 && rows_[slots_[slot]].key != key) {
      slot = (slot + 1) & (kRowSlots - 1);
    }
    return static_cast<int32_t>(slot);
  }
  void clearRows() {
    rows_.clear();
    if (!slots_.empty()) std::fill(slots_.begin(), slots_.end(), kFree);
  }
  std::vector<Row> rows_;
  std::vector<int32_t> slots_;
  SQLCA rest_[2] = {};
  bool restKnown_[2] = {false, false};
};

// A plan's creator and name as the lookups send them (up to 8 characters
// each, the rest zero bytes), and a section of it (kNoSection for the
// plan's isolation level): made without taking memory, as every replayed
// request asks.
struct PlanKey {
  char plan[2 * kPlanFieldLength];
  int16_t section;
  bool operator==(const PlanKey& other) const {
    return section == other.section &&
           std::memcmp(plan, other.plan, sizeof plan) == 0;
  }
};

struct PlanKeyHash {
  size_t operator()(const PlanKey& key) const {
    uint64_t creator = 0;
    uint64_t name = 0;
    std::memcpy(&creator, key.plan, sizeof creator);
    std::memcpy(&name, key.plan + kPlanFieldLength, sizeof name);
    uint64_t h = (creator * 0x9E3779B97F4A7C15u) ^ name;
    h = (h ^ static_cast<uint16_t>(key.section)) * 0xFF51AFD7ED558CCDu;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

constexpr int16_t kNoSection = -1;

}  // namespace

struct LookupCache {
  bool versionKnown = false;
  uint64_t version = 0;
  AnswerTable<uint16_t, TableNameReply> tableNames;
  AnswerTable<PlanKey, StatementTextReply, PlanKeyHash> statementTexts;
  AnswerTable<PlanKey, IsolationReply, PlanKeyHash> isolations;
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

// The scan's cache, made at its first use (or what its engine's last scan
// kept).
LookupCache& cache() {
  DbScan& scan = dbScan();
  if (!scan.cache) {
    if (scan.engine != nullptr && scan.engine->answersKept) {
      scan.cache = std::move(scan.engine->answersKept);
    } else {
      scan.cache.reset(new LookupCache);
    }
  }
  return *scan.cache;
}

PlanKey planKey(const char* planCreator, const char* planName,
                int16_t section) {
  PlanKey key = {};
  std::memcpy(key.plan, planCreator, strnlen(planCreator, kPlanFieldLength));
  std::memcpy(key.plan + kPlanFieldLength, planName,
              strnlen(planName, kPlanFieldLength));
  key.section = section;
  return key;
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

void keepLookupsForNextScan() {
  DbScan& scan = dbScan();
  if (scan.engine != nullptr && scan.cache) {
    scan.engine->answersKept = std::move(scan.cache);
  }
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
    return cache().statementTexts.find(planKey(planCreator, planName, section),
                                       reply);
  } catch (const std::bad_alloc&) {
    return false;  // asked of the engine instead
  }
}

bool findCachedIsolation(const char* planCreator, const char* planName,
                         IsolationReply* reply) {
  try {
    return cache().isolations.find(planKey(planCreator, planName, kNoSection),
                                   reply);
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
    cache().statementTexts.keep(planKey(planCreator, planName, section), reply);
  } catch (const std::bad_alloc&) {
  }
}

void keepIsolation(const char* planCreator, const char* planName,
                   const IsolationReply& reply) {
  try {
    cache().isolations.keep(planKey(planCreator, planName, kNoSection), reply);
  } catch (const std::bad_alloc&) {
  }
}

bool findCachedRowData(const LockEntry& lock) {
  return cache().rows.find(rowKey(lock));
}

void keepRowData(const LockEntry& lock) { cache().rows.keep(rowKey(lock)); }

void LookupCacheDeleter::operator()(LookupCache* cache) const { delete cache; }
