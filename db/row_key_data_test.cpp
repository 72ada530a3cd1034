/*
 * Runs readRowKeyData against a scripted engine that returns prepared SQLCA answers and records
 * the requests and locks it receives. The tests check the request area as it reaches the engine,
 * the split of the reply's token bytes into fixed and variable part, and the failure kept without
 * a database. That failure lives behind dbScan(), outside the fixture, so SetUp calls
 * initRowDataRequest before each test.
 */
#include "db/row_key_data.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/catalog_queries.h"
#include "db/db_scan.h"
#include "driver/scan_state.h"
#include "tests/support/scripted_engine.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

using RowAnswer = ScriptedEngine::RowAnswer;

class RowKeyDataTest : public testing::Test {
 protected:
  void SetUp() override {
    // Also forgets a kept failure, so one left by an earlier test cannot answer in place of the
    // engine.
    initRowDataRequest();
    useEngine(&engine);
    // All bytes of the lock differ, so a swapped order or a shifted field shows in the byte
    // comparison: 0x0102 must arrive as 02 01.
    lock.lockName = {0x123456, 0x0102, 0x0304, 'R'};
    lock.heldMode = 5;
    lock.convertMode = 3;
  }
  void TearDown() override {
    useEngine(nullptr);
    traceScan().config.noDatabase = 0;
  }

  // Replaces the script by this one answer and asks once. Requests already recorded stay, so tests
  // that count them clear rowRequests first.
  RowDataReply rowData(const RowAnswer& answer) {
    engine.rowAnswers = {answer};
    return readRowKeyData(&lock);
  }

  ScriptedEngine engine;
  LockEntry lock = {};
};

TEST_F(RowKeyDataTest, RequestAreaAsTheEngineReadsIt) {
  dbScan().rowDataRequest.version = 99;  // a per-call field: written again
  // The literal is split because a hex escape takes every hex digit after it: "\x01A" would be the
  // single byte 0x1A, not the length 1 and the letter A.
  rowData({0, 1,
           "\x01"
           "A"});
  ASSERT_EQ(engine.rowRequests.size(), 1u);
  const RowDataRequest& q = engine.rowRequests[0];
  const auto* bytes = reinterpret_cast<const unsigned char*>(&q);
  EXPECT_EQ(std::string(q.eyeCatcher, 8), "SQLRA   ");
  EXPECT_EQ(q.length, 96);
  EXPECT_EQ(bytes[12], 0);
  EXPECT_EQ(bytes[13], 1);
  EXPECT_EQ(q.version, 16);
  EXPECT_EQ(std::string(q.creator, 8), "NULLID  ");
  EXPECT_EQ(std::string(q.package, 8), "VORNBIND");
  EXPECT_EQ(std::string(q.requestId, 8), std::string(kRowDataRequestId, 8));
  EXPECT_EQ(std::string(q.reserved1, 16), std::string(16, '\0'));
  // The area has four bytes for this address (offsets 56 to 59), so it carries a handle, which is
  // resolved before the comparison with a pointer.
  EXPECT_EQ(resolveEngineHandle(q.replyArea), &dbScan().queryCa);
  EXPECT_EQ(q.lockLength, 11);
  EXPECT_EQ(q.reserved2, 0);
  EXPECT_EQ(resolveEngineHandle(q.lockAddress), &lock);
  EXPECT_EQ(q.reserved3, 0);
  EXPECT_EQ(q.reserved4, 0);
  EXPECT_EQ(q.requestType, 'R');
  EXPECT_EQ(q.requestCode, 12);
  EXPECT_EQ(std::string(q.blanks, 2), "  ");
  EXPECT_EQ(std::string(q.reserved5, 20), std::string(20, '\0'));

  // The field offsets of the area and the lock's 11 bytes, little-endian.
  EXPECT_EQ(offsetof(RowDataRequest, requestId), 32u);
  EXPECT_EQ(offsetof(RowDataRequest, replyArea), 56u);
  EXPECT_EQ(offsetof(RowDataRequest, lockLength), 60u);
  EXPECT_EQ(offsetof(RowDataRequest, lockAddress), 64u);
  EXPECT_EQ(offsetof(RowDataRequest, requestType), 72u);
  EXPECT_EQ(offsetof(RowDataRequest, blanks), 74u);
  const unsigned char lockBytes[11] = {0x56, 0x34, 0x12, 0x00, 0x02, 0x01,
                                       0x04, 0x03, 'R',  5,    3};
  ASSERT_EQ(engine.rowLocks.size(), 1u);
  EXPECT_EQ(std::memcmp(&engine.rowLocks[0], lockBytes, 11), 0);
}

// The reply's parts, bounded by the data that came back.
TEST_F(RowKeyDataTest, ReplyParts) {
  using Bytes = std::vector<unsigned char>;
  // Fills the token area after byte 0 exactly. With token length 200 and F = 0, the length is cut
  // to 69 and all 69 bytes become the variable part. In the case before it F is 0x28, or 40,
  // against 3 bytes of data, so fixed ends after ABC.
  const std::string all69(69, 'v');
  const struct {
    const char* name;
    RowAnswer answer;
    bool present;
    Bytes fixed;
    Bytes variable;
    bool fixedCut;
  } cases[] = {
      {"fixed and variable part",
       {0, 5,
        "\x02"
        "abcde"},
       true,
       {'a', 'b'},
       {'c', 'd', 'e'},
       false},
      {"fixed part only",
       {0, 2,
        "\x02"
        "ab"},
       true,
       {'a', 'b'},
       {},
       false},
      {"fixed part longer than the data",
       {0, 3,
        "\x28"
        "ABC"},
       true,
       {'A', 'B', 'C'},
       {},
       true},
      {"token length cut to the token area",
       {0, 200, std::string(1, '\0') + all69},
       true,
       {},
       Bytes(69, 'v'),
       false},
      {"nonzero code",
       {-1024, 5,
        "\x02"
        "abcde"},
       false,
       {},
       {},
       false},
      {"a warning code",
       {100, 5,
        "\x02"
        "abcde"},
       false,
       {},
       {},
       false},
      {"no data bytes",
       {0, 0,
        "\x02"
        "abcde"},
       false,
       {},
       {},
       false},
      {"negative token length",
       {0, -3,
        "\x02"
        "abcde"},
       false,
       {},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowDataReply reply = rowData(c.answer);
    // The code is handed on even without data: 100 and -1024 come back unchanged although five
    // token bytes lie in the area.
    EXPECT_EQ(reply.sqlcode, c.answer.sqlcode);
    EXPECT_EQ(reply.present, c.present);
    EXPECT_EQ(reply.fixed, c.fixed);
    EXPECT_EQ(reply.variable, c.variable);
    EXPECT_EQ(reply.fixedCut, c.fixedCut);
  }
}

// Without a database the service's first failure is given to every later
// request, for any row, with the SQLCA it left and without asking; a row,
// no row, and any failure with a database are asked for again. A new run
// (initRowDataRequest) asks again.
TEST_F(RowKeyDataTest, WhatAFailedRequestWithoutADatabaseKeeps) {
  const struct {
    const char* name;
    int16_t noDatabase;
    RowAnswer answer;
    bool kept;
  } cases[] = {
      {"no database", 1, {-1024, 0, ""}, true},
      {"another failure", 1, {-911, 3, "\1ab"}, true},
      {"a row", 1, {0, 2, "\1ab"}, false},
      {"no row", 1, {100, 0, ""}, false},
      {"a failure with a database", 0, {-1024, 0, ""}, false},
  };
  LockEntry other = lock;
  // A different row, so a repeated answer can only be the kept failure, not one remembered for the
  // same lock.
  other.lockName.row = 9;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    initRowDataRequest();
    traceScan().config.noDatabase = c.noDatabase;
    engine.rowRequests.clear();
    rowData(c.answer);
    SQLCA left = dbScan().queryCa;

    // Overwritten so that the comparison with left proves the kept SQLCA was copied back, not
    // merely still lying there.
    std::memset(&dbScan().queryCa, 0x5a,
                sizeof dbScan().queryCa);  // a later call's leavings
    // None of the cases uses -1, so it marks an answer the engine gave to the second request.
    engine.rowAnswers = {{-1, 0, ""}};
    RowDataReply again = readRowKeyData(&other);
    EXPECT_EQ(engine.rowRequests.size(), c.kept ? 1u : 2u);
    EXPECT_EQ(again.sqlcode, c.kept ? c.answer.sqlcode : -1);
    EXPECT_FALSE(again.present);
    if (c.kept) {
      EXPECT_EQ(std::memcmp(&dbScan().queryCa, &left, sizeof dbScan().queryCa),
                0);
    }
  }
  traceScan().config.noDatabase = 1;
  // Keeps -1024 first. If initRowDataRequest did not forget it, the next call would leave the
  // request count at 0.
  rowData({-1024, 0, ""});
  engine.rowRequests.clear();
  initRowDataRequest();
  rowData({-1, 0, ""});
  EXPECT_EQ(engine.rowRequests.size(), 1u) << "a new run asks again";
}

// The failure kept is the thread's own: another thread, on its own
// connection, asks for itself.
TEST_F(RowKeyDataTest, AFailureIsKeptForOneThread) {
  traceScan().config.noDatabase = 1;
  rowData({-1024, 0, ""});
  ScriptedEngine onOther;
  onOther.rowAnswers = {{0, 2, "\1ab"}};
  RowDataReply reply;
  std::thread thread([&] {
    std::unique_ptr<ScanState> state = newScanState();
    ScopedScan inScan(*state);
    traceScan().config.noDatabase = 1;
    useScanEngine(&onOther);
    reply = readRowKeyData(&lock);
    useScanEngine(nullptr);
  });
  // The thread writes reply and uses onOther by reference, so it must have ended before either is
  // read.
  thread.join();
  EXPECT_TRUE(reply.present);
  EXPECT_EQ(onOther.rowRequests.size(), 1u);
}

}  // namespace
