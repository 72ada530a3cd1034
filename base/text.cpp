#include "base/text.h"

void upperCaseAscii(char* buffer, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    if (c >= 'a' && c <= 'z') buffer[i] = static_cast<char>(c - 'a' + 'A');
  }
}
