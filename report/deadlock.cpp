/*
 * Walks a replay's requests, whether held in memory or read again from a source, and answers small
 * questions about a finished deadlock value. Both kinds of range end with a null current pointer,
 * so a caller's loop is the same for either. After streamFrom, size() counts only what streamFrom
 * and settleStreamed have added up, so requests put into held_ later count once they are settled.
 */
#include "report/deadlock.h"

#include <cstdio>

#include "report/vocabulary.h"

namespace {

// The victim's process when no transaction runs on its thread.
constexpr int16_t kUnknownVictimPid = 0;

}  // namespace

ReplayRequests::Iterator& ReplayRequests::Iterator::operator++() {
  if (reader_) {
    at_ = reader_->next();
  } else if (++at_ == end_) {
    at_ = nullptr;
  }
  return *this;
}

ReplayRequests::Iterator ReplayRequests::begin() const {
  Iterator it;
  if (source_) {
    // Each begin() opens a reader of its own, so a streamed replay can be walked again from its
    // first request.
    it.reader_ = source_->open();
    it.at_ = it.reader_->next();
  } else if (!held_.empty()) {
    it.at_ = held_.data();
    it.end_ = held_.data() + held_.size();
  }
  return it;
}

void ReplayRequests::streamFrom(std::shared_ptr<const ReplaySource> source) {
  source_ = std::move(source);
  streamed_ = held_.size();
  // Must come before the clear, as the last statement is copied out of the requests about to be
  // dropped.
  for (const ReplayedRequest& request : held_) noteStatement(request);
  held_.clear();
  held_.shrink_to_fit();
}

void ReplayRequests::settleStreamed() {
  for (const ReplayedRequest& request : held_) noteStatement(request);
  streamed_ += held_.size();
  held_.clear();
}

void ReplayRequests::noteStatement(const ReplayedRequest& request) {
  if (!request.listed || request.planName.empty()) return;
  lastStatement_.planCreator = request.planCreator;
  lastStatement_.planName = request.planName;
  lastStatement_.section = request.section;
  hasLastStatement_ = true;
}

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
      // Only a fallback: the search goes on, since a later lock on the same file may carry a known
      // name.
      if (unknown == nullptr) unknown = &lock.table;
    }
  }
  return unknown;
}
