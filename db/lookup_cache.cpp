#include "db/lookup_cache.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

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
    queryCa = found->second.ca;
    return true;
  }
  void keep(const Key& key, const Reply& reply) {
    if (reply.result != 0 && reply.result != kSqlNoRow) return;
    if (answers_.size() >= kMaxCachedAnswers) answers_.clear();
    // The cache only saves asking again: without memory for an answer the
    // run goes on and asks the next time.
    try {
      answers_.insert_or_assign(key, Kept<Reply>{reply, queryCa});
    } catch (const std::bad_alloc&) {
      answers_.clear();
    }
  }
  void clear() { answers_.clear(); }

 private:
  std::unordered_map<Key, Kept<Reply>> answers_;
};

struct Cache {
  bool versionKnown = false;
  uint64_t version = 0;
  AnswerTable<uint16_t, TableNameReply> tableNames;
  AnswerTable<std::string, StatementTextReply> statementTexts;
  AnswerTable<std::string, IsolationReply> isolations;
};

Cache& cache() {
  static thread_local Cache instance;
  return instance;
}

// First used before main, so that no thread_local destructor is
// registered while main runs (driver/run_state.h).
const bool kUsedBeforeMain = [] {
  static_cast<void>(cache());
  return true;
}();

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
  Cache& c = cache();
  if (c.versionKnown && c.version == version) return;
  clearLookupCache();
  c.versionKnown = true;
  c.version = version;
}

void clearLookupCache() {
  Cache& c = cache();
  c.versionKnown = false;
  c.version = 0;
  c.tableNames.clear();
  c.statementTexts.clear();
  c.isolations.clear();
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
