/*
 * Stores appended lines in one buffer and finds their ends again on reading. append notes bounds
 * only for a line that a search for the next line feed would not give back, and lines() walks
 * buffer and bounds in step.
 */
#include "report/record_text.h"

namespace {

// bytes() returns a reference, so a text without lines needs an empty string that outlives the
// call.
const std::string kNoBytes;

}  // namespace

RecordText::RecordText(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) append(line);
}

void RecordText::append(std::string_view line) {
  if (lines_ == nullptr) {
    lines_ = std::make_shared<Lines>();
  } else if (lines_.use_count() > 1) {
    lines_ = std::make_shared<Lines>(*lines_);  // the others keep theirs
  }
  std::string& bytes = lines_->bytes;
  size_t begin = bytes.size();
  bytes.append(line);
  // The test for empty must come first: size() - 1 would wrap to npos, which is also what find
  // returns, and the empty line would pass as an ordinary one.
  if (line.empty() || line.find('\n') != line.size() - 1) {
    lines_->oddLines.push_back({begin, bytes.size()});
  }
}

const std::string& RecordText::bytes() const {
  return lines_ == nullptr ? kNoBytes : lines_->bytes;
}

std::vector<std::string_view> RecordText::lines() const {
  std::vector<std::string_view> lines;
  if (lines_ == nullptr) return lines;
  const std::vector<Bounds>& oddLines = lines_->oddLines;
  std::string_view rest = lines_->bytes;
  size_t at = 0;  // where rest begins in bytes
  size_t odd = 0;
  // Empty lines at the end leave rest empty while their bounds are still pending; the second
  // condition delivers them.
  while (!rest.empty() || odd < oddLines.size()) {
    size_t length;
    if (odd < oddLines.size() && oddLines[odd].begin == at) {
      length = oddLines[odd].end - at;
      ++odd;
    } else {
      // A line that ends after its only line feed.
      size_t feed = rest.find('\n');
      length = feed == std::string_view::npos ? rest.size() : feed + 1;
      if (length == 0) break;  // never: every odd line has its bounds
    }
    lines.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
    at += length;
  }
  return lines;
}

bool RecordText::operator==(const RecordText& other) const {
  if (lines_ == other.lines_) return true;
  if (lines_ == nullptr || other.lines_ == nullptr) return false;
  // Equal bytes are not enough: "ab", "c\n" has the bounds [0, 2), while "abc\n" has none.
  return lines_->bytes == other.lines_->bytes &&
         lines_->oddLines == other.lines_->oddLines;
}
