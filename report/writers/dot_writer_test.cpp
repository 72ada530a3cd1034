/*
 * Checks the Graphviz DOT text made from deadlocks at three levels: the escaping of bytes, the
 * cluster of one deadlock, and a whole graph through DotWriter. The cluster tests build a Deadlock
 * by hand and pass it to dotCluster with its analysis, or with an empty one when it is refused.
 * The writer tests call write for the deadlocks and then finish, on a memory stream or on a device
 * that is full. A node name such as d2_t0 joins the deadlock's number and the transaction's index
 * from 0.
 */
#include "report/writers/dot_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/analysis/summary.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_fixture.h"

namespace {

constexpr uint8_t IS = 1, IX = 2, S = 3, SIX = 4, X = 5;

// A backslash to be shown is written as two for DOT, so the byte 0xD6 gives two backslashes and
// xD6. A backslash in the input gives four, which keeps typed text that looks like an escape apart
// from a real 8-bit byte.
TEST(DotEscapedTest, EveryByteOutsidePrintableAsciiIsShownSafely) {
  static const struct {
    std::string bytes, escaped;
    const char* why;
  } kCases[] = {
      {"APPL.STOCK", "APPL.STOCK", "printable ASCII stays"},
      {"A\"B", "A\\\"B", "a quote would end the string"},
      {"A\\nB", "A\\\\\\\\nB", "a backslash would start a DOT escape"},
      {"\xD6L", "\\\\xD6L", "an 8-bit byte is no UTF-8 on its own"},
      {"\xFF\x80", "\\\\xFF\\\\x80", "the ends of the 8-bit range"},
      {"A\nB\r", "A\\\\x0AB\\\\x0D", "control bytes would break the line"},
      {"\x1B[31m\x7F", "\\\\x1B[31m\\\\x7F", "escape and delete"},
      {std::string("A\0B", 3), "A\\\\x00B", "a NUL byte"},
      {"", "", "nothing"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(dotEscaped(c.bytes), c.escaped) << c.why;
}

Deadlock stockDeadlock() {
  // 2051 holds X on page 88 row 2, which 1204 waits for; 1204 holds S on page 91 row 7, which 2051
  // wants to convert to X. The 2 passed first is the victim's thread, so 1204 is the victim.
  const LockLine t14 = table(14), r882 = row(14, 88, 2), r917 = row(14, 91, 7);
  Deadlock d = deadlockOf(
      2,
      {waiter(2051, 3, r917,
              {held(t14, IX), held(r882, X), converting(r917, S, X)}),
       waiter(1204, 2, r882,
              {held(table(12), IS), converting(t14, IX, SIX), held(r917, S)}),
       waiter(1590, 1, t14, {held(table(12), IS)})});
  d.offset = 4711;
  d.seconds = 699804429;  // Mar 05 1992 14:07:09 UTC
  d.tick = 1500000;
  for (DeadlockTransaction& t : d.transactions) {
    for (DeadlockLock& lock : t.locks) {
      // The name is set on table locks alone, yet the expected row labels show it as well. Its
      // quote and 8-bit byte test the escaping inside a label.
      if (lock.lockType == 'T' && lock.fileId == 14) {
        lock.table.known = true;
        lock.table.creator = "APPL";
        lock.table.name = "ST\"\xD6";
      }
    }
  }
  return d;
}

TEST(DotClusterTest, CyclesVictimsBystandersAndEdges) {
  // The label shows local time, so the zone must be pinned before dotCluster runs for 699804429 to
  // read 14:07:09.
  ScopedTimeZone zone("UTC0");
  Deadlock d = stockDeadlock();
  // 1204 has no lock line for the row it waits for, so its edge asks an unknown mode, while the
  // converting line of 2051 gives X. Edges of the cycle are bold, those of the bystander dashed.
  EXPECT_EQ(
      dotCluster(d, analyseWaits(d), 2),
      "  subgraph cluster_d2 {\n"
      "    label=\"Deadlock 2, Mar 05 14:07:09.000 1992\\lat trace offset "
      "4711, victim's thread: TID 2\\l\";\n"
      "    subgraph cluster_d2_c1 {\n"
      "      label=\"Cycle 1\";\n"
      "      style=dashed;\n"
      "      d2_t0 [label=\"PID 2051\\nTID 3\"];\n"
      "      d2_t1 [label=\"PID 1204\\nTID 2\\nvictim\", shape=doubleoctagon, "
      "style=filled, color=red, fillcolor=\"#ffe0e0\"];\n"
      "    }\n"
      "    d2_t2 [label=\"PID 1590\\nTID 1\"];\n"
      "    d2_t0 -> d2_t1 [label=\"APPL.ST\\\"\\\\xD6 page 91 row 7\\nheld S, "
      "asks X\", style=bold];\n"
      "    d2_t1 -> d2_t0 [label=\"APPL.ST\\\"\\\\xD6 page 88 row 2\\nheld X, "
      "asks unknown\", style=bold];\n"
      "    d2_t2 -> d2_t0 [label=\"APPL.ST\\\"\\\\xD6\\nheld IX, asks "
      "unknown\", style=dashed];\n"
      "    d2_t2 -> d2_t1 [label=\"APPL.ST\\\"\\\\xD6\\nheld IX converting to "
      "SIX, asks unknown\", style=dashed];\n"
      "  }\n");
}

TEST(DotClusterTest, AmbiguousVictimsAreMarkedAsCandidates) {
  // Both transactions run on thread 1, the victim's, so neither can be singled out and both get
  // the question mark.
  Deadlock d =
      deadlockOf(1, {waiter(10, 1, row(1, 1, 1), {held(row(2, 2, 2), X)}),
                     waiter(20, 1, row(2, 2, 2), {held(row(1, 1, 1), X)})});
  std::string cluster = dotCluster(d, analyseWaits(d), 1);
  EXPECT_NE(cluster.find("d1_t0 [label=\"PID 10\\nTID 1\\nvictim?\", "
                         "shape=doubleoctagon"),
            std::string::npos)
      << cluster;
  EXPECT_NE(cluster.find("d1_t1 [label=\"PID 20\\nTID 1\\nvictim?\", "
                         "shape=doubleoctagon"),
            std::string::npos)
      << cluster;
}

TEST(DotClusterTest, RefusedDeadlockIsANote) {
  Deadlock d;
  d.offset = 99;
  d.refused = true;
  EXPECT_EQ(dotCluster(d, WaitAnalysis{}, 3),
            "  subgraph cluster_d3 {\n"
            "    label=\"Deadlock 3\\lat trace offset 99\\l\";\n"
            "    d3_refused [shape=note, label=\"too large to collect: not "
            "analysed\"];\n"
            "  }\n");
}

// In a run of several traces the label says which trace the offset is in.
TEST(DotClusterTest, ADeadlockOfSeveralTracesNamesItsTrace) {
  Deadlock d;
  d.offset = 99;
  d.refused = true;
  d.traceName = "night\"ly\".trc";
  EXPECT_NE(dotCluster(d, WaitAnalysis{}, 3)
                .find("label=\"Deadlock 3\\lat trace offset 99 of "
                      "night\\\"ly\\\".trc\\l\";"),
            std::string::npos)
      << dotCluster(d, WaitAnalysis{}, 3);
}

std::string written(const std::vector<Deadlock>& deadlocks) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  DotWriter writer(out);
  for (const Deadlock& d : deadlocks)
    EXPECT_TRUE(writer.write(d, analyseWaits(d)));
  EXPECT_TRUE(writer.finish(Summary{}));
  // open_memstream brings buffer and size up to date on a flush or close, so the stream is closed
  // before they are read. The buffer is then the caller's to free.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(DotWriterTest, OneDigraphWithAClusterPerDeadlockNumberedInOrder) {
  Deadlock d = stockDeadlock();
  std::string text = written({d, d});
  EXPECT_EQ(text.rfind("digraph waits {\n", 0), 0u) << text;
  EXPECT_NE(text.find("subgraph cluster_d1 {"), std::string::npos);
  EXPECT_NE(text.find("subgraph cluster_d2 {"), std::string::npos);
  EXPECT_EQ(text.find("cluster_d3"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 6), "  }\n}\n");
}

TEST(DotWriterTest, ARunWithoutDeadlocksIsAnEmptyDigraph) {
  std::string text = written({});
  EXPECT_EQ(text.rfind("digraph waits {\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  EXPECT_EQ(text.find("subgraph"), std::string::npos);
}

TEST(DotWriterTest, AFailedStreamIsReported) {
  FILE* out = std::fopen("/dev/full", "w");
  ASSERT_NE(out, nullptr);
  // Without a buffer the error shows in the write itself; with one it could stay hidden until a
  // later flush.
  std::setvbuf(out, nullptr, _IONBF, 0);
  DotWriter writer(out);
  Deadlock d = stockDeadlock();
  EXPECT_FALSE(writer.write(d, analyseWaits(d)));
  EXPECT_FALSE(writer.finish(Summary{}));
  std::fclose(out);
}

}  // namespace
