#include "report/record_text.h"

RecordText::RecordText(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) append(line);
}

void RecordText::append(std::string_view line) {
  size_t begin = bytes_.size();
  bytes_.append(line);
  if (line.empty() || line.find('\n') != line.size() - 1) {
    oddLines_.push_back({begin, bytes_.size()});
  }
}

std::vector<std::string_view> RecordText::lines() const {
  std::vector<std::string_view> lines;
  std::string_view rest = bytes_;
  size_t at = 0;  // where rest begins in bytes_
  size_t odd = 0;
  while (at < bytes_.size() || odd < oddLines_.size()) {
    size_t length;
    if (odd < oddLines_.size() && oddLines_[odd].begin == at) {
      length = oddLines_[odd].end - at;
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
