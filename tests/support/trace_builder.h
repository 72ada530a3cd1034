// Builds formatted-trace text for tests, in the layout the trace tool
// prints: deadlock records (identification, header and data line) and
// request records, in the 8-column or the tab layout.
#ifndef VORNKAPE_TESTS_SUPPORT_TRACE_BUILDER_H_
#define VORNKAPE_TESTS_SUPPORT_TRACE_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

struct TestLock {
  uint16_t fileId;
  uint32_t page;
  uint8_t row;
  char type;
  uint8_t held;
  uint8_t convert;
};

class TraceBuilder {
 public:
  explicit TraceBuilder(bool tabs = false) : tabs_(tabs) {}

  // One deadlock record with the given dump bytes (padded with zeros to 14).
  TraceBuilder& record(int number, const std::vector<uint8_t>& bytes,
                       int32_t tick = 0);
  TraceBuilder& start() { return record(10, {}); }
  TraceBuilder& victim(uint16_t tid) { return record(11, le16(tid)); }
  TraceBuilder& time(uint32_t seconds, int32_t tick) {
    return record(12, le32(seconds), tick);
  }
  TraceBuilder& transaction(uint16_t tid) { return record(20, le16(tid)); }
  TraceBuilder& wait(const TestLock& lock, uint32_t lockCount);
  TraceBuilder& process(uint16_t pid) { return record(22, le16(pid)); }
  // Lock i of a list: its modes record and its name record, both numbered i.
  TraceBuilder& lock(int i, const TestLock& lock);
  // A whole transaction: records 20, 21, 22 and its lock list.
  TraceBuilder& transactionWithLocks(uint16_t pid, uint16_t tid,
                                     const TestLock& waitsFor,
                                     const std::vector<TestLock>& locks);

  // A request record; text lines as given (each gets the data indent and a
  // line feed); ends with an empty line unless closed is false.
  TraceBuilder& request(int appId, int tid, int32_t tick,
                        const std::string& name, const std::string& creator,
                        const std::string& plan, int section,
                        const std::vector<std::string>& text,
                        bool closed = true);

  // Any line, as given (a line feed is added).
  TraceBuilder& line(const std::string& text);

  const std::string& text() const { return text_; }

  static std::vector<uint8_t> le16(uint16_t v);
  static std::vector<uint8_t> le32(uint32_t v);
  static std::string dump(const std::vector<uint8_t>& bytes);

 private:
  std::string indent() const { return tabs_ ? "\t" : "        "; }
  bool tabs_;
  int sequence_ = 0;
  std::string text_;
};

#endif  // VORNKAPE_TESTS_SUPPORT_TRACE_BUILDER_H_
