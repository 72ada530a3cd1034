#include "report/deadlock.h"

#include <cstdio>

#include "report/vocabulary.h"

namespace {

// The victim's process when no transaction runs on its thread.
constexpr int16_t kUnknownVictimPid = 0;

}  // namespace

std::string refusalText(const Deadlock& deadlock) {
  char text[128];
  std::snprintf(text, sizeof text,
                "Deadlock at offset %lld has more than %d transactions or %d "
                "locks: not reported.",
                static_cast<long long>(deadlock.offset), kMaxTransactions - 1,
                kMaxLocks);
  return text;
}

int16_t victimPid(const Deadlock& deadlock) {
  for (const DeadlockTransaction& t : deadlock.transactions) {
    if (t.tid == deadlock.victimTid) return t.pid;
  }
  return kUnknownVictimPid;
}

const TableName* tableNameOf(const Deadlock& deadlock, uint16_t fileId) {
  const TableName* unknown = nullptr;
  for (const DeadlockTransaction& t : deadlock.transactions) {
    for (const DeadlockLock& lock : t.locks) {
      if (lock.lockType != kTableLock || lock.fileId != fileId) continue;
      if (lock.table.known) return &lock.table;
      if (unknown == nullptr) unknown = &lock.table;
    }
  }
  return unknown;
}
