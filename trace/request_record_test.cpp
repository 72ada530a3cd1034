#include "trace/request_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fresh_scan.h"
#include "tests/support/trace_builder.h"
#include "trace/deadlock_model.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"
#include "trace/trace_reader.h"

namespace {

// Keeps every text line it is handed.
class KeepLines : public RequestTextSink {
 public:
  void textLine(char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// What a whole read of one record gave, step by step; each step is tried
// only when the ones before it read their lines.
struct RecordRead {
  bool header = false, kind = false, text = false;
  int16_t appId = 0;
  RequestThread thread;
  RequestFields fields;
  std::vector<std::string> lines;
  std::string after;  // the line the scan goes on with
};

// A CLOSE record of plan creator AB with header as its header line and
// empty lines after its request line.
std::string closeRecord(const std::string& header) {
  TraceBuilder trace;
  trace.line("0000001  1.15.18.7     sqlra_request")
      .line(header)
      .line("        reqhdr")
      .line("        rq CLOSE     cr: AB")
      .line("")
      .line("")
      .line("")
      .line("");
  return trace.text();
}

class RequestRecordTest : public testing::Test {
 protected:
  void SetUp() override { startFreshScan(); }
  void TearDown() override { closeInput(); }
  void closeInput() {
    if (traceScan().config.inputFile != nullptr)
      closeTrace(traceScan().config.inputFile);
    traceScan().config.inputFile = nullptr;
  }

  // Reads the record at the start of text; the identification line first.
  RecordRead read(const std::string& text, bool withSink = true) {
    closeInput();
    text_ = text;
    traceScan().config.inputFile = openTraceMemory(text_.data(), text_.size());
    RecordRead r;
    int16_t status = 0;
    readTraceLine();
    KeepLines sink;
    r.header = readRequestHeader(&r.appId, &status);
    if (r.header) {
      r.thread = decodeRequestThread();
      int16_t kind = kRequestUnknown;
      r.kind = readRequestKind(&kind, &status);
      if (r.kind) {
        r.fields = decodeRequestFields();
        EXPECT_EQ(kind, r.fields.kind);
        r.text = readRequestText(withSink ? &sink : nullptr, &status);
      }
    }
    r.lines = sink.lines;
    if (r.text) {
      EXPECT_EQ(status, '\n');
      if (readTraceLine() != kEndOfInput)
        r.after = traceScan().cursor.lineBuffer;
    }
    return r;
  }

 private:
  std::string text_;
};

TEST_F(RequestRecordTest, ReadsEveryFieldAndTextLine) {
  for (bool tabs : {false, true}) {
    SCOPED_TRACE(tabs ? "tab layout" : "8-column layout");
    TraceBuilder trace(tabs);
    trace.request(57, 3, 1500123, "EXECUTE ", "APPLCRTR", "PLANNAME", 12,
                  {"P1: Statement handle 1", "host var 1: 7"});
    trace.line("next line");
    RecordRead r = read(trace.text());
    ASSERT_TRUE(r.text);
    EXPECT_EQ(r.appId, 57);
    EXPECT_EQ(r.thread.tid, 3);
    EXPECT_TRUE(r.thread.hasTime);
    EXPECT_EQ(r.thread.tick, 1500123);
    EXPECT_EQ(r.fields.kind, kRequestExecute);
    EXPECT_STREQ(r.fields.planCreator, "APPLCRTR");
    EXPECT_STREQ(r.fields.planName, "PLANNAME");
    EXPECT_EQ(r.fields.section, 12);
    const std::string indent = tabs ? "\t" : "        ";
    // Every text line goes to the sink; which to show is the caller's.
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{indent + "P1: Statement handle 1\n",
                                        indent + "host var 1: 7\n"}));
    EXPECT_EQ(r.after, "next line\n");
  }
}

TEST_F(RequestRecordTest, HeaderWithoutTidOrTime) {
  RecordRead r = read(closeRecord("        app 5 node=0"));
  ASSERT_TRUE(r.text);
  EXPECT_EQ(r.appId, 5);
  EXPECT_EQ(r.thread.tid, 0);
  EXPECT_FALSE(r.thread.hasTime);
  EXPECT_EQ(r.fields.kind, 7);  // CLOSE
  EXPECT_STREQ(r.fields.planCreator, "AB") << "ends at the line's end";
  EXPECT_STREQ(r.fields.planName, "");
  EXPECT_TRUE(r.lines.empty());
}

// The thread and time come from the first "tid" and the first "time" of
// the header, wherever they lie and in either order; a keyword whose value
// would lie past the line's end gives 0.
TEST_F(RequestRecordTest, ThreadAndTimeFromTheFirstKeywords) {
  const struct {
    const char* header;
    int16_t tid;
    bool hasTime;
    int32_t tick;
  } cases[] = {
      {"        app 5  tid=3  time=1500  agent=9", 3, true, 1500},
      {"        app 5  time=1500  tid=3", 3, true, 1500},
      {"        app 5  tid=3  tid=4  time=1  time=2", 3, true, 1},
      {"        app 5  xtid=7  time=1", 7, true, 1},
      {"        app 5  ti=3  tim=4  time", 0, true, 0},
      {"        app 5  ti=3  tim=4", 0, false, 0},
      {"        app 5  tid", 0, false, 0},
      {"        app 5  tid=", 0, false, 0},
      {"\tapp 5 stid=12 atime=34", 12, true, 34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    RecordRead r = read(closeRecord(c.header));
    ASSERT_TRUE(r.header);
    EXPECT_EQ(r.thread.tid, c.tid);
    EXPECT_EQ(r.thread.hasTime, c.hasTime);
    EXPECT_EQ(r.thread.tick, c.tick);
  }
}

// The input ending inside the record stops the step that met the end, at
// every line of the record.
TEST_F(RequestRecordTest, EndOfInputAtEveryLine) {
  TraceBuilder whole;
  whole.request(5, 1, 1000, "OPEN    ", "APPL", "PLAN", 1, {"text"});
  const std::string text = whole.text();
  std::vector<size_t> lineEnds;
  for (size_t at = text.find('\n'); at != std::string::npos;
       at = text.find('\n', at + 1)) {
    lineEnds.push_back(at + 1);
  }
  ASSERT_EQ(lineEnds.size(), 9u);  // 7 lines, a text line, the empty line
  for (size_t lines = 1; lines < lineEnds.size(); ++lines) {
    SCOPED_TRACE(lines);
    for (bool withSink : {true, false}) {
      RecordRead r = read(text.substr(0, lineEnds[lines - 1]), withSink);
      EXPECT_EQ(r.header, lines >= 2);
      EXPECT_EQ(r.kind, lines >= 4);
      EXPECT_FALSE(r.text);
      if (withSink) {
        EXPECT_EQ(r.lines.size(), lines >= 8 ? 1u : 0u);
      }
    }
  }
  EXPECT_TRUE(read(text).text);
}

}  // namespace
