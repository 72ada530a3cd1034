// The text lines of a replayed request record, kept in one buffer.
//
// The lines' bytes lie one after another, each as read (with its line feed
// when it had one), so that a writer that shows them as one block takes
// bytes() as it is. A line of the trace ends after its only line feed;
// the few that do not (a piece of a line longer than a read delivers, a
// last line without a line feed, or any line put in with a line feed
// elsewhere) have their bounds kept beside the bytes, so that lines()
// gives back exactly the lines appended. A record's text then costs one
// buffer rather than one string a line, and its copies share it.
#ifndef VORNKAPE_REPORT_RECORD_TEXT_H_
#define VORNKAPE_REPORT_RECORD_TEXT_H_

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class RecordText {
 public:
  RecordText() = default;
  RecordText(std::initializer_list<std::string_view> lines);

  // Adds line after the ones before it.
  void append(std::string_view line);

  // No line was appended.
  bool empty() const { return lines_ == nullptr; }

  // Every line's bytes, one after another.
  const std::string& bytes() const;

  // The lines as they were appended; each view lies in bytes().
  std::vector<std::string_view> lines() const;

  bool operator==(const RecordText& other) const;

 private:
  // A line that does not end after its only line feed: [begin, end) of
  // bytes.
  struct Bounds {
    size_t begin;
    size_t end;
    bool operator==(const Bounds& other) const = default;
  };

  struct Lines {
    std::string bytes;
    std::vector<Bounds> oddLines;  // in order
  };

  // Copies of a record's text share its lines, which no longer change once
  // the record is read (the replay keeps records and lists them again for
  // later deadlocks): a copy costs no allocation. A copy that is appended
  // to gets lines of its own first. Null while no line was appended.
  std::shared_ptr<Lines> lines_;
};

#endif  // VORNKAPE_REPORT_RECORD_TEXT_H_
