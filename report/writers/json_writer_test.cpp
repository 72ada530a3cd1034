/*
 * Checks the JSON lines made for deadlocks and for the closing summary, mostly by parsing them
 * back with nlohmann::json, and by comparing raw text where field order or escapes matter.
 * twoWayDeadlock and twoWayAnalysis build one matching pair of values; many tests change a copy of
 * it in one place and look at the field that must follow. Tests of JsonWriter write into a memory
 * stream, which is closed before its text is read and freed. Times come out in the local zone, so
 * tests that compare time texts set the zone first.
 */
#include "report/writers/json_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/analysis/deadlock_shape.h"
#include "report/analysis/summary_builder.h"
#include "report/analysis/table_names.h"
#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"
#include "tests/support/deadlock_values.h"
#include "tests/support/scoped_env.h"

namespace {

using nlohmann::json;

constexpr int32_t kSeconds = 699804429;  // 1992-03-05 14:07:09 UTC
// Ticks are milliseconds: a request at kTick - 2500 is expected 2.5 seconds before the deadlock.
constexpr int32_t kTick = 1500000;

// Two transactions that each wait for a row the other holds in X; the
// first runs on the victim's thread.
Deadlock twoWayDeadlock() {
  Deadlock d;
  d.offset = 4242;
  d.seconds = kSeconds;
  d.tick = kTick;
  // The victim is given by thread id. Transaction a has tid 1, so the victim object lists index 0
  // and pid 1204.
  d.victimTid = 1;
  d.usedDatabase = true;
  DeadlockTransaction a;
  a.pid = 1204;
  a.tid = 1;
  a.lockCount = 2;
  // File, page and row must equal those of the row lock b holds further down (14, 88, 2), or the
  // two transactions would not wait for each other.
  a.waitFileId = 14;
  a.waitPage = 88;
  a.waitRow = 2;
  a.waitLockType = 'R';
  a.victim = true;
  DeadlockLock table = tableLockOf(12, 2);
  // An answer is the outcome of a lookup and its code; both are written out, as outcome and code.
  table.table.answer = {LookupOutcome::kAnswered, 0};
  table.table.known = true;
  table.table.creator = "APPL";
  table.table.name = "ORDERS";
  a.locks.push_back(table);
  DeadlockLock row = rowLockOf(12, 230, 4, 5);
  // Waiters are indexes into d.transactions, not pids or tids: 1 is b, and the 0 in b's own lock
  // is a.
  row.waiters = {1};
  row.rowData.answer = {LookupOutcome::kAnswered, 0};
  row.rowData.present = true;
  row.rowData.fixed = {0x01, 0x02};
  row.rowData.variable = {'A', 'B', 'C'};
  a.locks.push_back(row);
  DeadlockTransaction b;
  b.pid = 2051;
  b.tid = 3;
  b.lockCount = 0x10001;  // the low 16 bits are the count
  b.waitFileId = 12;
  b.waitPage = 230;
  b.waitRow = 4;
  b.waitLockType = 'R';
  // Held in S (3) while converting to X (5), so this lock has both a held and a convert mode to
  // write.
  DeadlockLock held = rowLockOf(14, 88, 2, 3, 5);
  held.waiters = {0};
  b.locks.push_back(held);
  d.transactions = {a, b};
  ReplayedApplication app;
  // An index again; hiding transaction 0 therefore takes this application out of the output.
  app.transaction = 0;
  app.unitOfWorkStart = 100;
  ReplayedRequest open;
  open.offset = 100;
  open.tid = 1;
  open.hasTime = true;
  open.tick = kTick - 2500;
  open.kind = 5;  // OPEN
  open.listed = true;
  open.planCreator = "APPL";
  open.planName = "ORDPLAN";
  open.section = 1;
  open.isolationAnswer = {LookupOutcome::kAnswered, 0};
  open.isolation = 'R';
  // No row was found, so statement_text is null, while statement_lookup still says no_row.
  open.textAnswer = {LookupOutcome::kNoRow, 100};
  // The line feed at the end is dropped in text_lines; the leading blanks stay.
  open.textLines = {"        host var 1: 'C-0815'\n"};
  app.requests.push_back(open);
  d.applications.push_back(app);
  return d;
}

// The analysis that goes with twoWayDeadlock, written out by hand, so a change in the wait
// analysis cannot alter what these tests expect of the writer. Edge 0 has transaction 0 waiting
// for 1 on row 14/88/2, edge 1 the way back on 12/230/4. The numbers index transactions and edges,
// so both values have to be changed together.
WaitAnalysis twoWayAnalysis() {
  WaitAnalysis w;
  WaitEdge ab{0, 1, 14, 88, 2, 'R', 0, 5, 3};
  WaitEdge ba{1, 0, 12, 230, 4, 'R', 1, kUnknownMode, 5};
  w.edges = {ab, ba};
  w.cycles = {WaitCycle{{0, 1}, {0, 1}, {}, {0}}};
  w.victims = {0};
  return w;
}

// Takes a line without its line feed, as deadlockJson returns it; text from a JsonWriter ends in
// one and would fail the check. A line feed only marks the test as failed, while text that is not
// JSON makes json::parse throw.
json parsed(const std::string& line) {
  EXPECT_EQ(line.find('\n'), std::string::npos) << "one object is one line";
  return json::parse(line);
}

TEST(JsonWriterTest, ADeadlockCarriesEveryPartOfTheValue) {
  // Without a set zone the expected time text would depend on the machine.
  ScopedTimeZone zone("UTC0");
  json j = parsed(deadlockJson(twoWayDeadlock(), twoWayAnalysis(), 3));
  EXPECT_EQ(j["schema"], kJsonSchemaVersion);
  EXPECT_EQ(j["kind"], "deadlock");
  EXPECT_EQ(j["number"], 3);
  EXPECT_EQ(j["offset"], 4242);
  EXPECT_EQ(j["refused"], false);
  EXPECT_EQ(j["time"], "1992-03-05T14:07:09.000+00:00");
  EXPECT_EQ(j["epoch_seconds"], kSeconds);
  EXPECT_EQ(j["tick"], kTick);
  EXPECT_EQ(j["victim"],
            json::parse(R"({"tid":1,"pid":1204,"transactions":[0],)"
                        R"("ambiguous":false})"));
  const json& a = j["transactions"][0];
  EXPECT_EQ(a["pid"], 1204);
  EXPECT_EQ(a["wait_lock"],
            json::parse(R"({"file_id":14,"page":88,"row":2,"type":"R"})"));
  EXPECT_EQ(a["locks"][0]["table"]["name"], "ORDERS");
  EXPECT_EQ(a["locks"][0]["held_mode"], "IX");
  // A table lock has no row_data field at all, rather than a null one.
  EXPECT_FALSE(a["locks"][0].contains("row_data"));
  EXPECT_EQ(a["locks"][1]["waiters"], json::array({1}));
  const json& b = j["transactions"][1];
  // 0x10001 is 65537; its low 16 bits give 1, and the whole field is kept next to it.
  EXPECT_EQ(b["lock_count"], 1);
  EXPECT_EQ(b["lock_count_field"], 0x10001);
  EXPECT_EQ(b["locks"][0]["held_mode"], "S");
  EXPECT_EQ(b["locks"][0]["convert_mode"], "X");
  EXPECT_EQ(j["edges"][1]["asked_mode"], nullptr);
  EXPECT_EQ(j["edges"][0]["asked_mode"], "X");
  EXPECT_EQ(j["cycles"][0]["transactions"], json::array({0, 1}));
  EXPECT_EQ(j["bystanders"], json::array());
  const json& request = j["applications"][0]["requests"][0];
  // The application holds only the index 0; the pid comes from that transaction.
  EXPECT_EQ(j["applications"][0]["pid"], 1204);
  EXPECT_EQ(request["kind"], "OPEN");
  EXPECT_EQ(request["isolation"], "R");
  EXPECT_EQ(request["statement_text"], nullptr);
  EXPECT_EQ(request["statement_lookup"]["outcome"], "no_row");
  EXPECT_EQ(request["text_lines"],
            json::array({"        host var 1: 'C-0815'"}));
  // 2.5 seconds before the deadlock: the second before, and 500 ms.
  EXPECT_EQ(request["time"], "1992-03-05T14:07:06.500+00:00");
  // 14:07:09 less 2.5 seconds is 14:07:06.5. epoch_seconds rounds down to the 06, which is
  // kSeconds - 3, and only the time text keeps the 500 ms.
  EXPECT_EQ(request["epoch_seconds"], kSeconds - 3);
}

// The field names are part of the interface: a change here is a change of
// the schema (docs/JSON.md), and only additions are allowed.
TEST(JsonWriterTest, FieldNamesAndOrderStayAsDocumented) {
  ScopedTimeZone zone("UTC0");
  Deadlock d;
  d.offset = 0;
  d.seconds = 0;
  // A negative tick or pid is written as it is; neither stands for a missing value.
  d.tick = -1;
  DeadlockTransaction t;
  t.pid = -5;
  t.tid = 2;
  t.waitLockType = 'T';
  // Mode 9 has no name, so held_mode is null and held_mode_code keeps the 9; in the same way
  // type_code gives the character code 88 of the odd type.
  DeadlockLock odd = rowLockOf(1, 0, 0, 9);
  odd.lockType = 'X';  // neither row nor table, in a mode beyond the named
  t.locks.push_back(odd);
  d.transactions.push_back(t);
  // Compared as text, since nlohmann::json sorts the keys of an object and a parsed value would
  // hide a change of order. No transaction runs on thread 0, hence the victim's null pid and empty
  // list. A deadlock without cycles has a shape_key too.
  EXPECT_EQ(
      deadlockJson(d, WaitAnalysis{}, 1),
      R"({"schema":2,"kind":"deadlock","number":1,"offset":0,"refused":false,)"
      R"("cut_short":false,"time":"1970-01-01T00:00:00.000+00:00","epoch_seconds":0,"tick":-1,)"
      R"("victim":{"tid":0,"pid":null,"transactions":[],"ambiguous":false},)"
      R"("used_database":false,"shape_key":"df10505a8d5bbd74",)"
      R"("transactions":[{"index":0,"pid":-5,"tid":2,)"
      R"("victim":false,"hidden":false,"lock_count":0,"lock_count_field":0,)"
      R"("wait_lock":)"
      R"({"file_id":0,"page":0,"row":0,"type":"T"},"locks":[{"file_id":1,)"
      R"("page":0,"row":0,"type":"X","type_code":88,"held_mode":null,)"
      R"("held_mode_code":9,"convert_mode":null,"convert_mode_code":0,)"
      R"("waiters":[]}]}],"edges":[],"cycles":[],"bystanders":[],)"
      R"("applications":[]})");
}

// A deadlock of a run of several traces names its trace after its offset,
// refused or not, without a host (a deadlock read back from a store has
// one); one of a run of one trace has no such field.
TEST(JsonWriterTest, OnlyADeadlockOfSeveralTracesNamesItsTrace) {
  for (bool refused : {false, true}) {
    Deadlock d = refused ? Deadlock{} : twoWayDeadlock();
    d.refused = refused;
    d.offset = 40;
    EXPECT_FALSE(parsed(deadlockJson(d, WaitAnalysis{}, 1)).contains("trace"));
    d.traceName = "night\xE9.trc";  // a Latin-1 byte, as every text
    std::string line = deadlockJson(d, WaitAnalysis{}, 1);
    // The byte 0xE9 becomes C3 A9 in UTF-8. The text match also fixes the place of the field,
    // between offset and refused.
    EXPECT_NE(line.find("\"number\":1,\"offset\":40,"
                        "\"trace\":\"night\xC3\xA9.trc\",\"refused\":"),
              std::string::npos)
        << line;
  }
}

// Hiding empties a transaction's locks and leaves out its replay but keeps its entry in the list.
// Edges and cycles refer to transactions by position, so dropping the entry would shift the
// indexes of those after it.
TEST(JsonWriterTest, AHiddenTransactionShowsNeitherLocksNorReplay) {
  Deadlock d = twoWayDeadlock();
  d.transactions[0].hidden = true;
  json j = parsed(deadlockJson(d, twoWayAnalysis(), 1));
  EXPECT_EQ(j["transactions"][0]["hidden"], true);
  EXPECT_EQ(j["transactions"][0]["locks"], json::array());
  EXPECT_EQ(j["transactions"][1]["locks"].size(), 1u);
  EXPECT_EQ(j["applications"], json::array());  // the replay was of #0
  EXPECT_EQ(j["edges"].size(), 2u);             // the analysis still names it
}

TEST(JsonWriterTest, ARefusedDeadlockSaysSo) {
  Deadlock d;
  // Too large for 32 bits, so an offset cut to an int on the way would show.
  d.offset = 123456789012LL;
  d.refused = true;
  json j = parsed(deadlockJson(d, WaitAnalysis{}, 7));
  EXPECT_EQ(j["refused"], true);
  EXPECT_EQ(j["offset"], 123456789012LL);
  EXPECT_EQ(j["reason"], "more than 255 transactions or 4096 locks");
  // The field is absent, not empty: a reader has to look at refused before it reaches for the
  // transactions.
  EXPECT_FALSE(j.contains("transactions"));
}

TEST(JsonWriterTest, TimesCarryTheLocalZonesOffset) {
  // POSIX zone strings count hours west of UTC, so the sign turns round in the output: IST-5:30
  // gives +05:30, and NST3:30 gives -03:30 (14:07 less 3:30 is 10:37). 120 days after 5 March is 3
  // July. The -1 is a real time, the second before the epoch, not a sign of failure.
  struct Case {
    const char* zone;
    int32_t seconds;
    const char* want;
  } cases[] = {
      {"UTC0", kSeconds, "1992-03-05T14:07:09.000+00:00"},
      {"EST5EDT,M4.1.0,M10.5.0", kSeconds, "1992-03-05T09:07:09.000-05:00"},
      // Summer time in the same zone: the offset follows the date.
      {"EST5EDT,M4.1.0,M10.5.0", kSeconds + 120 * 86400,
       "1992-07-03T10:07:09.000-04:00"},
      {"IST-5:30", kSeconds, "1992-03-05T19:37:09.000+05:30"},
      {"NST3:30", kSeconds, "1992-03-05T10:37:09.000-03:30"},
      {"UTC0", -1, "1969-12-31T23:59:59.000+00:00"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so that each round has its own zone.
    ScopedTimeZone zone(c.zone);
    Deadlock d;
    d.seconds = c.seconds;
    EXPECT_EQ(parsed(deadlockJson(d, WaitAnalysis{}, 1))["time"], c.want)
        << c.zone;
  }
}

// A request's time is the deadlock's time less the difference of their ticks, taken as a signed
// 32-bit number. In the last case (INT32_MIN + 100) - (INT32_MAX - 899) wraps to 1000, so the
// request is one second earlier; a plain 64-bit difference would be about 49 days off. The sign
// matters too: a tick one above the deadlock's gives a time 1 ms later.
TEST(JsonWriterTest, RequestTimesFollowTheTickAcrossItsWrap) {
  ScopedTimeZone zone("UTC0");
  struct Case {
    int32_t deadlockTick;
    int32_t tick;
    const char* want;
  } cases[] = {
      {kTick, kTick - 1, "1992-03-05T14:07:08.999+00:00"},
      {kTick, kTick + 1, "1992-03-05T14:07:09.001+00:00"},
      {kTick, kTick - 3000, "1992-03-05T14:07:06.000+00:00"},
      // The tick wrapped between the request and the deadlock.
      {INT32_MIN + 100, INT32_MAX - 899, "1992-03-05T14:07:08.000+00:00"},
  };
  for (const Case& c : cases) {
    Deadlock d;
    d.seconds = kSeconds;
    d.tick = c.deadlockTick;
    // A replayed application refers to a transaction by index, so the list needs an entry.
    d.transactions.emplace_back();
    ReplayedApplication app;
    ReplayedRequest r;
    r.hasTime = true;
    r.tick = c.tick;
    app.requests.push_back(r);
    d.applications.push_back(app);
    json j = parsed(deadlockJson(d, WaitAnalysis{}, 1));
    EXPECT_EQ(j["applications"][0]["requests"][0]["time"], c.want) << c.tick;
  }
}

TEST(JsonWriterTest, ARequestWithoutTimeHasNullTimes) {
  Deadlock d = twoWayDeadlock();
  // hasTime decides, not the tick: the request still carries kTick - 2500, which must not appear.
  d.applications[0].requests[0].hasTime = false;
  json r = parsed(
      deadlockJson(d, twoWayAnalysis(), 1))["applications"][0]["requests"][0];
  EXPECT_EQ(r["time"], nullptr);
  EXPECT_EQ(r["tick"], nullptr);
}

// Texts of the trace and the database are 8-bit; every byte must come back
// as the Latin-1 character of its number, in valid UTF-8, and the line
// holds no control character itself (C0, DEL, C1): they are escapes.
TEST(JsonWriterTest, AnyBytesGiveValidJsonThatKeepsThem) {
  // Gets all 256 byte values in order, NUL and line feed included, then a quote, a backslash and a
  // closing tag.
  std::string hostile;
  for (int byte = 0; byte < 256; ++byte)
    hostile.push_back(static_cast<char>(byte));
  hostile += "\"\\</script>";
  Deadlock d = twoWayDeadlock();
  d.transactions[0].locks[0].table.creator = hostile;
  d.transactions[0].locks[0].table.name = "\xFF\xFE";
  ReplayedRequest& r = d.applications[0].requests[0];
  // The length is given because a string made from the bare literal would end at the NUL.
  r.planCreator = std::string("\0\x80", 2);
  // The sample's lookup found no row, which makes statement_text null; it has to be answered for
  // the bytes to be written.
  r.textAnswer = {LookupOutcome::kAnswered, 0};
  r.statementText = hostile;
  // Only the line feed at the very end is taken off. The one inside hostile stays, and a text
  // without one is kept whole.
  r.textLines = {hostile + "\n", std::string(1, '\0')};
  d.transactions[1].locks.push_back(rowLockOf(14, 90, 1, 3));
  // The lock type is a byte of the trace as well, so it needs the same escapes as the longer
  // texts.
  d.transactions[1].locks.back().lockType = 0x7F;
  std::string line = deadlockJson(d, twoWayAnalysis(), 1);
  json j = parsed(line);  // throws on invalid UTF-8 or JSON
  for (size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "control byte at " << i;
    // In UTF-8, C2 followed by 80 to 9F is a C1 control; from A0 on it is not. Reading i + 1 stays
    // inside the line, since the object ends with a brace.
    if (c == 0xC2) {
      ASSERT_GE(static_cast<unsigned char>(line[i + 1]), 0xA0)
          << "C1 control at " << i;
    }
  }
  EXPECT_NE(line.find("\"type\":\"\\u007f\""), std::string::npos) << line;
  EXPECT_EQ(j["transactions"][1]["locks"][1]["type"], "\x7f");
  EXPECT_EQ(j["transactions"][1]["locks"][1]["type_code"], 0x7F);

  // Turns UTF-8 back into Latin-1 bytes: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Code points from 0x80
  // to 0xFF have C2 or C3 as their first byte, and the ++i steps over the second.
  auto backToBytes = [](const std::string& utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
      auto c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        bytes.push_back(static_cast<char>(c));
      } else {
        EXPECT_TRUE(c == 0xC2 || c == 0xC3) << "only Latin-1 code points";
        bytes.push_back(
            static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F)));
      }
    }
    return bytes;
  };
  const json& table = j["transactions"][0]["locks"][0]["table"];
  EXPECT_EQ(backToBytes(table["creator"]), hostile);
  EXPECT_EQ(backToBytes(table["name"]), "\xFF\xFE");
  const json& request = j["applications"][0]["requests"][0];
  EXPECT_EQ(backToBytes(request["plan_creator"]), std::string("\0\x80", 2));
  EXPECT_EQ(backToBytes(request["statement_text"]), hostile);
  EXPECT_EQ(backToBytes(request["text_lines"][0]), hostile);
  EXPECT_EQ(backToBytes(request["text_lines"][1]), std::string(1, '\0'));
}

// Each byte is written as a JSON library's compact dump writes its Latin-1
// character, with DEL and the C1 controls as \u escapes too: consumers of
// earlier lines compare them byte for byte.
TEST(JsonWriterTest, EachByteIsEscapedAsACompactDumpWritesIt) {
  for (int byte = 0; byte < 256; ++byte) {
    // A list of characters, not a literal, so that the NUL of the first round is kept.
    std::string bytes = {'a', static_cast<char>(byte), 'z'};
    Deadlock d = twoWayDeadlock();
    d.applications[0].requests[0].planName = bytes;
    json value = parsed(deadlockJson(
        d, twoWayAnalysis(), 1))["applications"][0]["requests"][0]["plan_name"];
    // The expected UTF-8 is built without the writer: for 0xE9, 0xC0 | 3 is C3 and 0x80 | 0x29 is
    // A9.
    std::string utf8 =
        byte < 0x80 ? bytes
                    : std::string{'a', static_cast<char>(0xC0 | (byte >> 6)),
                                  static_cast<char>(0x80 | (byte & 0x3F)), 'z'};
    std::string want = json(utf8).dump();
    // By default dump leaves DEL and the C1 controls unescaped, so their escapes are made here,
    // four lower-case hex digits each.
    if (byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      want = std::string("\"a") + escape + "z\"";
    }
    std::string line = deadlockJson(d, twoWayAnalysis(), 1);
    EXPECT_NE(line.find("\"plan_name\":" + want + ","), std::string::npos)
        << "byte " << byte << ": " << want;
    // Escapes change only the text of the line; once parsed, the value is the plain character
    // again.
    EXPECT_EQ(value, utf8) << "byte " << byte;
  }
}

// A deadlock whose replay is far longer than what the writer gathers
// before writing comes out as the same one line.
TEST(JsonWriterTest, ALongReplayIsWrittenWhole) {
  Deadlock d = twoWayDeadlock();
  // A copy, not a reference: the push_back calls below may move the vector's elements.
  ReplayedRequest request = d.applications[0].requests[0];
  for (int i = 0; i < 5000; ++i) {
    request.offset = 1000 + i;
    request.planName = "P" + std::to_string(i);
    d.applications[0].requests.push_back(request);
  }
  std::string line = deadlockJson(d, twoWayAnalysis(), 1);
  // Shows that the line is long enough for the test to mean something; the 5000 added requests
  // take some 200 characters each.
  ASSERT_GT(line.size(), 1000000u);
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  {
    JsonWriter writer(out);
    EXPECT_TRUE(writer.write(d, twoWayAnalysis()));
  }
  // Closing makes buffer and size final, and the buffer is then the caller's to free. The writer
  // does not own the stream, so the end of its scope has left it open.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  // A new writer starts at number 1, hence the match with deadlockJson called with 1.
  EXPECT_EQ(text, line + "\n");
  EXPECT_EQ(parsed(line)["applications"][0]["requests"].size(), 5001u);
}

// The catalog columns appear only if the row has a catalog index and its bytes fit that table's
// layout; otherwise fields is null. The hex is written in either case, so nothing is lost when the
// index is stale. Padding stays: APPL comes out with its four blanks.
TEST(JsonWriterTest, RowDataAsCatalogFieldsOrHex) {
  struct Case {
    const char* why;
    int16_t catalogIndex;
    std::vector<unsigned char> fixed;
    std::vector<unsigned char> variable;
    bool fixedCut;
    const char* fields;  // the JSON of "fields"
  } cases[] = {
      {"a user table: hex only", -1, {0x01, 0x02}, {'A'}, false, "null"},
      {"SYSTABLES row that fits",
       0,
       {0, 0, 3, 0, 'A', 'P', 'P', 'L', ' ', ' ', ' ', ' '},
       {'S', 'T', 'K'},
       false,
       R"(["APPL    ","STK"])"},
      {"stale catalog index: the bytes do not fit",
       0,
       {0, 0},
       {},
       false,
       "null"},
  };
  for (const Case& c : cases) {
    Deadlock d = twoWayDeadlock();
    // Lock 1 of transaction 0 is the sample's row lock. Its rowData already has present set, so
    // the changed bytes are written.
    RowKeyData& data = d.transactions[0].locks[1].rowData;
    data.catalogIndex = c.catalogIndex;
    data.fixed = c.fixed;
    data.variable = c.variable;
    json row = parsed(deadlockJson(
        d, twoWayAnalysis(), 1))["transactions"][0]["locks"][1]["row_data"];
    EXPECT_EQ(row["fields"], json::parse(c.fields)) << c.why;
    std::string hex;
    for (unsigned char byte : c.fixed) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", byte);
      hex += two;
    }
    EXPECT_EQ(row["fixed_hex"], hex) << c.why;
  }
}

TEST(JsonWriterTest, NoRowDataIsSaidWithoutBytes) {
  Deadlock d = twoWayDeadlock();
  RowKeyData& data = d.transactions[0].locks[1].rowData;
  // Clears the sample's bytes and its present flag together.
  data = RowKeyData{};
  data.answer = {LookupOutcome::kFailed, -1};
  json row = parsed(deadlockJson(d, twoWayAnalysis(),
                                 1))["transactions"][0]["locks"][1]["row_data"];
  // The whole object is compared, so an empty or null hex field next to present would fail as
  // well.
  EXPECT_EQ(row, json::parse(R"({"lookup":{"outcome":"failed","code":-1},)"
                             R"("present":false})"));
}

TEST(JsonWriterTest, TheWriterPutsOneNumberedObjectOnEachLine) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  {
    JsonWriter writer(out);
    Deadlock refused;
    refused.refused = true;
    EXPECT_TRUE(writer.write(twoWayDeadlock(), twoWayAnalysis()));
    EXPECT_TRUE(writer.write(refused, WaitAnalysis{}));
  }
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  size_t split = text.find('\n');
  ASSERT_NE(split, std::string::npos);
  EXPECT_EQ(json::parse(text.substr(0, split))["number"], 1);
  // The rest still ends in a line feed, which the parser skips as white space; a third object
  // after it would make it throw.
  EXPECT_EQ(json::parse(text.substr(split + 1))["number"], 2);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace

namespace {

// Each line's number is its place among the lines written, refused
// deadlocks included, up to numbers of several digits; lines of the fields
// the formatter made apart (as the scan on several cores makes them) are
// the lines the writer writes itself.
TEST(JsonWriterTest, LinesAreNumberedInTheOrderWritten) {
  // Sends the same 12 deadlocks through one writer, either by write or by formatter and
  // writeFormatted, and returns the whole text. Rounds 4 and 9 are the refused ones.
  auto linesOf = [](bool formatted) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    {
      JsonWriter writer(out);
      Deadlock refused;
      refused.refused = true;
      for (int i = 0; i < 12; ++i) {
        // One branch is a temporary, so the expression yields a new value in both cases, and the
        // reference keeps it alive to the end of the round.
        const Deadlock& d = i % 5 == 4 ? refused : twoWayDeadlock();
        WaitAnalysis a = i % 5 == 4 ? WaitAnalysis{} : twoWayAnalysis();
        if (formatted) {
          // The fields hold no number; writeFormatted adds it. Fields may thus be made in any
          // order but have to be handed over in the order the lines should have.
          writer.writeFormatted(writer.formatter()(d, a));
        } else {
          writer.write(d, a);
        }
      }
    }
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
  };
  std::string text = linesOf(false);
  std::vector<int> numbers;
  // Each round starts just after the last line feed, so a final line without one fails the
  // assertion.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    numbers.push_back(json::parse(text.substr(at, end - at))["number"]);
    at = end + 1;
  }
  std::vector<int> expected(12);
  for (int i = 0; i < 12; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(linesOf(true), text);
}

// The summary of a run of several traces lists them after "kind" (and
// after what says it is incomplete); that of a run of one lists none.
TEST(JsonWriterTest, OnlyASummaryOfSeveralTracesListsThem) {
  Summary s;
  EXPECT_FALSE(parsed(summaryJson(s)).contains("traces"));
  SummaryShape shape;
  shape.firstOffset = 10;
  shape.lastOffset = 20;
  s.shapes = {shape};
  // Shapes without trace names leave the two fields out, even though their offsets are set.
  EXPECT_FALSE(parsed(summaryJson(s))["shapes"][0].contains("first_trace"));
  s.shapes[0].firstTrace = "a.trc";
  s.shapes[0].lastTrace = "b.trc";
  json named = parsed(summaryJson(s))["shapes"][0];
  EXPECT_EQ(named["first_trace"], "a.trc");
  EXPECT_EQ(named["last_trace"], "b.trc");
  s.traceNames = {"a.trc", "b.trc"};
  s.readError = "Input/output error (at offset 10)";
  // The raw strings need the delimiter j because the text holds a closing parenthesis followed by
  // a quote, which would end a plain one. Only the start is compared, so the fields after it may
  // change.
  const std::string start =
      R"j({"schema":2,"kind":"summary","complete":false,)j"
      R"j("incomplete_reason":"Input/output error (at offset 10)",)j"
      R"j("traces":["a.trc","b.trc"],"deadlocks_found":)j";
  EXPECT_EQ(summaryJson(s).substr(0, start.size()), start);
}

TEST(JsonWriterTest, TheSummaryIsTheLastLine) {
  ScopedTimeZone zone("UTC0");
  Summary s;
  s.deadlocksFound = 3;
  s.deadlocks = 2;
  s.refused = 1;
  s.transactions = 5;
  s.victims = 2;
  s.firstSeconds = kSeconds;
  s.lastSeconds = kSeconds + 3600;
  SummaryTable table;
  table.fileId = 12;
  table.name = "APPL.ORDERS";
  table.counts = {2, 1, 1.0};
  s.tables.push_back(table);
  SummaryShape shape;
  ShapeStep step;
  step.fileId = 12;
  step.lockType = 'R';
  step.askedMode = kUnknownMode;
  step.heldMode = 5;
  shape.cycles = {{step}};
  shape.count = 2;
  s.shapes.push_back(shape);
  s.bucket = "1h";
  s.bucketSeconds = 3600;
  // 429 seconds are 7 minutes 9 seconds, so the first bucket starts at 14:00:00 and the second,
  // one bucketSeconds later, at 15:00:00.
  s.buckets = {{kSeconds - 429, 1}, {kSeconds + 3600 - 429, 1}};

  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  JsonWriter writer(out);
  EXPECT_TRUE(writer.write(twoWayDeadlock(), twoWayAnalysis()));
  EXPECT_TRUE(writer.finish(s));
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  // The one deadlock takes the first line, so everything after its line feed is what finish wrote.
  std::string last = text.substr(text.find('\n') + 1);
  ASSERT_EQ(last.back(), '\n');
  json j = json::parse(last);
  EXPECT_EQ(j["kind"], "summary");
  EXPECT_EQ(j["schema"], kJsonSchemaVersion);
  EXPECT_EQ(j["deadlocks_found"], 3);
  // The two counts also under the names no deadlock object uses.
  EXPECT_EQ(j["refused"], 1);
  EXPECT_EQ(j["deadlocks_refused"], 1);
  EXPECT_EQ(j["transactions"], 5);
  EXPECT_EQ(j["transactions_total"], 5);
  EXPECT_EQ(j["first_time"], "1992-03-05T14:07:09.000+00:00");
  EXPECT_EQ(j["last_epoch_seconds"], kSeconds + 3600);
  EXPECT_EQ(j["tables"][0]["name"], "APPL.ORDERS");
  EXPECT_EQ(j["tables"][0]["victim_count"], 1);
  EXPECT_EQ(j["shapes"][0]["cycles"][0][0]["asked_mode"], nullptr);
  EXPECT_EQ(j["shapes"][0]["cycles"][0][0]["held_mode"], "X");
  EXPECT_EQ(j["buckets"][1]["start_time"], "1992-03-05T15:00:00.000+00:00");
}

// A deadlock's shape_key is the one its shape has in the summary's list,
// reckoned with the same noted names: a table only a row lock names gets
// its name from them, in both.
TEST(JsonWriterTest, EachDeadlockNamesItsShapeAsTheSummaryDoes) {
  TableNames names;
  std::string error;
  // File 14 is locked only by row in the sample, so its name can come only from here; file 12 is
  // named by its table lock.
  ASSERT_TRUE(names.parse("14,APPL.STOCK\n", "names.csv", &error)) << error;
  Deadlock noted = twoWayDeadlock();
  noted.usedDatabase = false;  // the names are for runs without a database
  Deadlock other = noted;
  WaitAnalysis otherAnalysis = twoWayAnalysis();
  otherAnalysis.edges[0].askedMode = 3;  // asks for S, not X: another shape

  SummaryBuilder builder;
  builder.useNames(&names);
  builder.add(noted, twoWayAnalysis());
  builder.add(other, otherAnalysis);
  // Added a second time, so that this shape has count 2 and comes before the other in the list.
  builder.add(noted, twoWayAnalysis());
  Summary s = builder.summary(10, "", false);
  ASSERT_EQ(s.shapes.size(), 2u);
  json summary = json::parse(summaryJson(s));
  std::string first = summary["shapes"][0]["shape_key"];
  std::string second = summary["shapes"][1]["shape_key"];
  EXPECT_EQ(summary["shapes"][0]["count"], 2);
  EXPECT_NE(first, second);

  EXPECT_EQ(
      parsed(deadlockJson(noted, twoWayAnalysis(), 1, &names))["shape_key"],
      first);
  EXPECT_EQ(parsed(deadlockJson(other, otherAnalysis, 2, &names))["shape_key"],
            second);
  // Without the names the row-locked table is unnamed: another shape.
  EXPECT_NE(parsed(deadlockJson(noted, twoWayAnalysis(), 1))["shape_key"],
            first);
}

// The key is a name stored files and peers keep: the same shape gives the
// same 16 hex digits in every version and on every machine.
TEST(JsonWriterTest, AShapeKeyStaysTheSameAcrossRuns) {
  ShapeStep step{12, "APPL.ORDERS", 'R', 5, 3, {"APPL", "ORDPLAN", 4}};
  DeadlockShape shape = {{step}};
  std::string key = shapeId(shape);
  EXPECT_EQ(key, "ab4bc35d8032de54");
  // A shape without cycles gets a key of full length too, not an empty one.
  EXPECT_EQ(shapeId(DeadlockShape{}).size(), 16u);
  // The statement belongs to the shape: changing only its section, from 4 to 5, gives another key.
  shape[0][0].statement.section = 5;
  EXPECT_NE(shapeId(shape), key);
}

TEST(JsonWriterTest, ASummaryOfNoDeadlocksHasNoSpan) {
  json j = json::parse(summaryJson(Summary{}));
  // Null keeps a reader from taking an unset time for one in 1970.
  EXPECT_EQ(j["first_time"], nullptr);
  EXPECT_EQ(j["last_epoch_seconds"], nullptr);
  EXPECT_EQ(j["buckets"], json::array());
}

}  // namespace
