#include "trace/uow_records.h"

namespace {

constexpr size_t kSegmentBytes = 256 * 1024;

}  // namespace

void UowRecords::append(TracePos pos) {
  if (last_ >= 0 && pos <= last_) {
    ordered_ = false;
    return;
  }
  // A long unit of work's positions go into segments of a bounded size
  // rather than one that doubles as it grows: room for at most one
  // segment is left unused.
  if (bytes_.size() >= kSegmentBytes) freeze();
  uint64_t delta = static_cast<uint64_t>(pos - (ownLast_ < 0 ? 0 : ownLast_));
  while (delta >= 0x80) {
    bytes_.push_back(static_cast<uint8_t>(delta | 0x80));
    delta >>= 7;
  }
  bytes_.push_back(static_cast<uint8_t>(delta));
  if (first_ < 0) first_ = pos;
  last_ = ownLast_ = pos;
}

void UowRecords::appendShared(const UowRecords& other) {
  if (other.first_ < 0) {
    ordered_ = ordered_ && other.ordered_;
    return;
  }
  if (last_ >= 0 && other.first_ <= last_) ordered_ = false;
  ordered_ = ordered_ && other.ordered_;
  // Own bytes must precede other's.
  freeze();
  shared_.insert(shared_.end(), other.shared_.begin(), other.shared_.end());
  if (!other.bytes_.empty()) {
    shared_.push_back(
        std::make_shared<const std::vector<uint8_t>>(other.bytes_));
  }
  if (first_ < 0) first_ = other.first_;
  last_ = other.last_;
}

void UowRecords::freeze() {
  if (bytes_.empty()) return;
  shared_.push_back(
      std::make_shared<const std::vector<uint8_t>>(std::move(bytes_)));
  bytes_.clear();
  ownLast_ = -1;
}
