// The positions of the request records of an open unit of work, kept by the
// unit-of-work tracker for the statement replay.
//
// The tracker appends the position of every record of the application
// while its unit of work is open and clears them when it ends, so that the
// replay can go straight to one application's records instead of reading
// everyone's. Positions are kept as differences from the one before, in
// seven-bit groups, so that a unit of work of millions of records takes
// about two bytes a record; nothing is capped.
//
// The replay reads a unit of work again by its own scan, which sees the
// same records as the tracker as long as no line that the tracker or the
// collector read inside a record carried a request identifier (a record
// without its empty line, a stray identifier in a text line): such a line
// would start a record for the replay's scan but not for the tracker's.
// hiddenRequestPos is the last such line's position; a unit of work that
// starts after it may be listed from its positions.
#ifndef VORNKAPE_TRACE_UOW_RECORDS_H_
#define VORNKAPE_TRACE_UOW_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using TracePos = int64_t;

class UowRecords {
 public:
  void clear() {
    shared_.clear();
    bytes_.clear();
    first_ = last_ = ownLast_ = -1;
    ordered_ = true;
  }
  // Appends pos; a position that does not lie after the last one makes the
  // list unusable until it is cleared.
  void append(TracePos pos);
  // Appends the positions of other, which must all lie after this list's
  // last (else the list becomes unusable), sharing their bytes: the lists
  // the scan on several cores joins for a unit of work that runs through
  // many stretches of the trace cost no copy per stretch.
  void appendShared(const UowRecords& other);
  // Makes the bytes appended so far shared, so that a copy of the list
  // copies no position.
  void freeze();
  // Whether the list holds positions in trace order, the first being first().
  bool usable() const { return first_ >= 0 && ordered_; }
  TracePos first() const { return first_; }

  // Calls visit(pos) for each position below limit, in order, until visit
  // returns false. Returns false when visit did.
  template <typename Visit>
  bool forEachBefore(TracePos limit, Visit visit) const {
    for (const auto& segment : shared_) {
      Walk walk = walkBefore(*segment, limit, visit);
      if (walk != Walk::kOn) return walk == Walk::kLimit;
    }
    return walkBefore(bytes_, limit, visit) != Walk::kStopped;
  }

 private:
  enum class Walk { kOn, kLimit, kStopped };

  // One segment's positions: each a difference from the one before (the
  // first from 0), in seven-bit groups.
  template <typename Visit>
  static Walk walkBefore(const std::vector<uint8_t>& bytes, TracePos limit,
                         Visit& visit) {
    TracePos pos = 0;
    size_t i = 0;
    while (i < bytes.size()) {
      uint64_t delta = 0;
      int shift = 0;
      uint8_t byte;
      do {
        byte = bytes[i++];
        delta |= static_cast<uint64_t>(byte & 0x7F) << shift;
        shift += 7;
      } while (byte & 0x80);
      pos += static_cast<TracePos>(delta);
      if (pos >= limit) return Walk::kLimit;
      if (!visit(pos)) return Walk::kStopped;
    }
    return Walk::kOn;
  }

  std::vector<std::shared_ptr<const std::vector<uint8_t>>> shared_;
  std::vector<uint8_t> bytes_;  // the segment being appended to
  TracePos first_ = -1;
  TracePos last_ = -1;
  TracePos ownLast_ = -1;  // the last position in bytes_
  bool ordered_ = true;
};

#endif  // VORNKAPE_TRACE_UOW_RECORDS_H_
