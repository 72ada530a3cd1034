// Hostile traces through the built program with --json=-: binary bytes,
// NULs and 8-bit text in every field that reaches the JSON, and deadlocks
// too large to collect. Every line must still be one JSON object in valid
// UTF-8, one per deadlock the report shows (and one per refused deadlock),
// and the report must read as without --json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fault_trace.h"
#include "tests/support/trace_builder.h"

namespace {

using nlohmann::json;

constexpr uint32_t kSeconds = 1700000000;
const TestLock kRowLock = {12, 230, 4, 'R', 5, 0};
const TestLock kOtherRow = {12, 231, 1, 'R', 3, 0};

std::string eightBitText() {
  std::string text;
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    text.push_back(static_cast<char>(byte));
  return text + std::string("\0\x01\x1B\"\\", 5);
}

// Two applications deadlocked over two rows, after a request of each.
std::string deadlock(const std::string& creator, const std::string& text) {
  TraceBuilder t;
  t.request(1, 7, 10, "OPEN    ", creator, "ORDPLAN", 3, {text});
  t.request(2, 8, 11, "EXECUTE ", "APPL", creator, 4, {"P1: Statement", text});
  t.start().victim(8).time(kSeconds, 40);
  t.transactionWithLocks(1, 7, kOtherRow, {kRowLock});
  t.transactionWithLocks(2, 8, kRowLock, {kOtherRow});
  return t.text();
}

std::string binaryBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) {
    do {
      c = static_cast<char>(random() & 0xFF);
    } while (c == 26);  // Ctrl-Z would end the input
  }
  return bytes;
}

std::string tooManyTransactions() {
  TraceBuilder t;
  t.start().victim(1).time(kSeconds, 40);
  for (int i = 1; i <= 300; ++i) {
    t.transactionWithLocks(static_cast<uint16_t>(i), 1, kRowLock, {kRowLock});
  }
  return t.text();
}

TEST(JsonHostileTest, AnyTraceGivesOneValidObjectPerDeadlock) {
  const std::string clean = deadlock("APPL", "SELECT 1");
  const struct {
    const char* what;
    std::string trace;
    int refused;
  } kCases[] = {
      {"binary bytes around deadlocks",
       binaryBytes(200000, 1) + "\n" + clean + binaryBytes(200000, 2) + "\n" +
           clean,
       0},
      {"8-bit text and NULs in plan names and text lines",
       deadlock(std::string("A\xE9\0B", 4), eightBitText()), 0},
      {"NULs only in the text lines", deadlock("APPL", std::string(40, '\0')),
       0},
      {"a deadlock too large between two that fit",
       clean + tooManyTransactions() + clean, 1},
  };
  for (const auto& c : kCases) {
    TraceRun plain = runTrace(c.trace);
    TraceRun run =
        runTrace(c.trace, {"--json=-", "trace.trc", "report.txt", "/N"});
    EXPECT_EQ(run.run.exitCode, 0) << c.what;
    EXPECT_EQ(run.report, plain.report) << c.what;
    EXPECT_EQ(run.run.errors, plain.run.console) << c.what;
    int objects = 0, refused = 0;
    bool summary = false;
    for (const std::string& line : splitLines(run.run.console)) {
      ASSERT_EQ(line.back(), '\n') << c.what;
      json object;
      // The parser refuses invalid UTF-8 as well as invalid JSON.
      ASSERT_NO_THROW(object = json::parse(line)) << c.what << ": " << line;
      if (object["kind"] == "summary") {
        summary = true;
        continue;
      }
      ++objects;
      if (object["refused"] == true) ++refused;
    }
    EXPECT_TRUE(summary) << c.what;
    EXPECT_EQ(objects - refused, countOf(run.report, "Start of Deadlock"))
        << c.what;
    EXPECT_EQ(refused, c.refused) << c.what;
  }
}

TEST(JsonHostileTest, EightBitTextComesBackByteForByte) {
  const std::string text = eightBitText();
  TraceRun run = runTrace(deadlock("APPL", text),
                          {"--json=-", "trace.trc", "report.txt", "/N"});
  json first = json::parse(splitLines(run.run.console).at(0));
  std::string shown = first["applications"][0]["requests"][0]["text_lines"][0];
  std::string bytes;  // back from Latin-1 characters
  for (size_t i = 0; i < shown.size(); ++i) {
    auto c = static_cast<unsigned char>(shown[i]);
    if (c < 0x80) {
      bytes.push_back(shown[i]);
    } else {
      bytes.push_back(
          static_cast<char>(((c & 0x03) << 6) | (shown[++i] & 0x3F)));
    }
  }
  // The trace's line ends at its NUL byte as the report reads it.
  EXPECT_EQ(bytes, "        " + text.substr(0, text.find('\0')));
}

}  // namespace
