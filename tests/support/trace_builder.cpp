/*
 * Appends trace records to one growing text and returns the builder, so that calls can be chained.
 * The deadlock calls lay their values out as little-endian bytes and pass them to record(), which
 * prints them as hex; request() writes its lines itself. Both number their records from the same
 * counter, so the numbers follow the order of the calls.
 */
#include "tests/support/trace_builder.h"

#include <cstdio>

std::vector<uint8_t> TraceBuilder::le16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

std::vector<uint8_t> TraceBuilder::le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
}

// Prints bytes as hex in groups of two, after filling short input with zeros: {0x0a} gives 0a00
// followed by six groups of 0000. Longer input is printed whole.
std::string TraceBuilder::dump(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> padded = bytes;
  if (padded.size() < 14) padded.resize(14, 0);
  std::string out;
  char digits[3];
  for (size_t k = 0; k < padded.size(); ++k) {
    if (k > 0 && k % 2 == 0) out += ' ';
    std::snprintf(digits, sizeof digits, "%02x", padded[k]);
    out += digits;
  }
  return out;
}

TraceBuilder& TraceBuilder::record(int number,
                                   const std::vector<uint8_t>& bytes,
                                   int32_t tick) {
  char buffer[160];
  ++sequence_;
  std::snprintf(buffer, sizeof buffer,
                "%06d  1.4.35.5      lk_deadlock_rec   pid=0 tid=0\n",
                sequence_);
  text_ += buffer;
  std::snprintf(buffer, sizeof buffer, "%strace_point: %d   time=%d   len=14\n",
                indent().c_str(), number, tick);
  text_ += buffer;
  text_ += indent() + dump(bytes) + "\n";
  return *this;
}

TraceBuilder& TraceBuilder::wait(const TestLock& lock, uint32_t lockCount) {
  // Byte 0 unused, lock name at bytes 1 to 9, count at bytes 10 to 13.
  std::vector<uint8_t> bytes(14, 0);
  bytes[1] = static_cast<uint8_t>(lock.fileId);
  bytes[2] = static_cast<uint8_t>(lock.fileId >> 8);
  // The page below takes three bytes, lowest first, so 0x012345 becomes 45 23 01 and bits above
  // the 24th are dropped. Bytes 3 and 4 stay zero.
  bytes[5] = static_cast<uint8_t>(lock.page);
  bytes[6] = static_cast<uint8_t>(lock.page >> 8);
  bytes[7] = static_cast<uint8_t>(lock.page >> 16);
  bytes[8] = lock.row;
  bytes[9] = static_cast<uint8_t>(lock.type);
  for (int i = 0; i < 4; ++i) {
    bytes[10 + i] = static_cast<uint8_t>(lockCount >> (8 * i));
  }
  return record(21, bytes);
}

TraceBuilder& TraceBuilder::lock(int i, const TestLock& lock) {
  std::vector<uint8_t> modes(14, 0);
  modes[6] = lock.held;
  modes[8] = lock.convert;
  record(i, modes);
  std::vector<uint8_t> name(14, 0);
  // The same name layout as in wait(), but starting at byte 0 instead of byte 1.
  name[0] = static_cast<uint8_t>(lock.fileId);
  name[1] = static_cast<uint8_t>(lock.fileId >> 8);
  name[4] = static_cast<uint8_t>(lock.page);
  name[5] = static_cast<uint8_t>(lock.page >> 8);
  name[6] = static_cast<uint8_t>(lock.page >> 16);
  name[7] = lock.row;
  name[8] = static_cast<uint8_t>(lock.type);
  return record(i, name);
}

TraceBuilder& TraceBuilder::transactionWithLocks(
    uint16_t pid, uint16_t tid, const TestLock& waitsFor,
    const std::vector<TestLock>& locks) {
  transaction(tid);
  // The announced count comes from the list itself, so it matches the lock() pairs that follow,
  // which are numbered from 0.
  wait(waitsFor, static_cast<uint32_t>(locks.size()));
  process(pid);
  for (size_t i = 0; i < locks.size(); ++i) lock(static_cast<int>(i), locks[i]);
  return *this;
}

TraceBuilder& TraceBuilder::request(int appId, int tid, int32_t tick,
                                    const std::string& name,
                                    const std::string& creator,
                                    const std::string& plan, int section,
                                    const std::vector<std::string>& text,
                                    bool closed) {
  char buffer[200];
  ++sequence_;
  std::snprintf(buffer, sizeof buffer,
                "%06d  1.15.18.7     sqlra_request     pid=%d tid=%d\n",
                sequence_, appId, tid);
  text_ += buffer;
  std::snprintf(buffer, sizeof buffer, "%sapp %d tid=%d time=%d node=0\n",
                indent().c_str(), appId, tid, tick);
  text_ += buffer;
  text_ += indent() + "reqhdr len=0120 flags=0000\n";
  // Names are cut or padded to 8 characters, which makes this part 34 characters long; filling up
  // to 51 puts sect at the same column whatever names are given.
  std::snprintf(buffer, sizeof buffer, "rq %-8.8s  cr: %-8.8s %-8.8s",
                name.c_str(), creator.c_str(), plan.c_str());
  std::string line4 = buffer;
  line4.resize(51, ' ');
  line4 += "sect " + std::to_string(section);
  text_ += indent() + line4 + "\n";
  text_ += indent() + "hvars=0002 sqlda=0000\n";
  text_ += indent() + "cursor=C1\n";
  text_ += indent() + "----\n";
  for (const std::string& t : text) text_ += indent() + t + "\n";
  // Without the empty line the next text follows directly on this record's last line.
  if (closed) text_ += "\n";
  return *this;
}

TraceBuilder& TraceBuilder::line(const std::string& text) {
  text_ += text + "\n";
  return *this;
}
