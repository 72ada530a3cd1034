/*
 * Checks that a list joined from shared pieces walks like one built by append alone, that disorder
 * makes a list unusable, and that a visitor's refusal ends the walk.
 */
#include "trace/uow_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<TracePos> positionsBefore(const UowRecords& records,
                                      TracePos limit) {
  std::vector<TracePos> seen;
  records.forEachBefore(limit, [&seen](TracePos pos) {
    seen.push_back(pos);
    return true;
  });
  return seen;
}

// A list joined from pieces (appended, frozen, shared, appended to again)
// gives the positions of the list appended in one go, up to any limit.
TEST(UowRecordsTest, JoinedPiecesListLikeOneList) {
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 50; ++round) {
    UowRecords whole;
    UowRecords joined;
    UowRecords piece;
    std::vector<TracePos> all;
    TracePos pos = next(3);
    for (int i = 0; i < 200; ++i) {
      // Steps of at least 1 keep the order strict, and as next stays below 65536, a step takes one
      // to three bytes.
      pos +=
          1 + static_cast<TracePos>(next(4) == 0 ? next(1u << 30) : next(300));
      all.push_back(pos);
      whole.append(pos);
      piece.append(pos);
      if (next(17) == 0) piece.freeze();
      if (next(23) == 0) {
        joined.appendShared(piece);
        piece.clear();
      }
    }
    // The piece may be empty here, which leaves joined as it was.
    joined.appendShared(piece);
    joined.append(pos + 5);
    whole.append(pos + 5);
    all.push_back(pos + 5);
    ASSERT_TRUE(joined.usable());
    EXPECT_EQ(joined.first(), whole.first());
    // The limit is exclusive: the first one yields nothing, pos + 6 everything.
    for (TracePos limit : {all.front(), all[all.size() / 2], pos + 6}) {
      EXPECT_EQ(positionsBefore(joined, limit), positionsBefore(whole, limit))
          << "round " << round;
    }
  }
}

TEST(UowRecordsTest, PositionsOutOfOrderMakeTheListUnusable) {
  UowRecords later;
  later.append(100);
  UowRecords list;
  list.append(200);
  // 100 lies before 200, so the join drops ordered_.
  list.appendShared(later);
  EXPECT_FALSE(list.usable());

  UowRecords stopped;
  stopped.append(1);
  // Puts 1 in a shared segment, so the stop at 2 happens in bytes_ and 3 is not visited.
  stopped.freeze();
  stopped.append(2);
  stopped.append(3);
  std::vector<TracePos> seen;
  EXPECT_FALSE(stopped.forEachBefore(10, [&seen](TracePos p) {
    seen.push_back(p);
    return p < 2;
  }));
  EXPECT_EQ(seen, (std::vector<TracePos>{1, 2}));
}

}  // namespace
