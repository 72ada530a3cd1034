#include "trace/uow_records.h"

void UowRecords::append(TracePos pos) {
  if (last_ >= 0 && pos <= last_) {
    ordered_ = false;
    return;
  }
  uint64_t delta = static_cast<uint64_t>(pos - (last_ < 0 ? 0 : last_));
  while (delta >= 0x80) {
    bytes_.push_back(static_cast<uint8_t>(delta | 0x80));
    delta >>= 7;
  }
  bytes_.push_back(static_cast<uint8_t>(delta));
  if (first_ < 0) first_ = pos;
  last_ = pos;
}
