/*
 * Works on text one byte at a time by fixed ASCII ranges, whatever the locale.
 */
#include "base/text.h"

void upperCaseAscii(char* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    if (c >= 'a' && c <= 'z') buffer[i] = static_cast<char>(c - 'a' + 'A');
  }
}

char shownByte(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
}

std::string shownText(const std::string& text) {
  std::string shown(text.size(), '.');
  for (size_t i = 0; i < text.size(); ++i) {
    shown[i] = shownByte(static_cast<unsigned char>(text[i]));
  }
  return shown;
}

std::string trimmedBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  // With first at npos, substr would throw std::out_of_range, so empty and all-blank texts leave
  // here.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  // For "  ab " first is 2 and last is 3, which keeps 2 characters.
  return text.substr(first, last - first + 1);
}
