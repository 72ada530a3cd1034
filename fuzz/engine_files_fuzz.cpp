// libFuzzer target: the parsers of the engine's own files. The input is
// read as a message file (every code its lines name is looked up, with
// tokens and a line width taken from the input, into buffers of several
// sizes), as a bind file (a file that reads must write back to the same
// package) and as the package source. Any input must give an answer and
// return: no exception, no crash, no read or write outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "db/sqlite/bind_file.h"
#include "db/sqlite/embedded_messages.h"

namespace {

constexpr size_t kMaxCodesLookedUp = 32;

// An SQLCA with code and the last bytes of the input as its tokens.
SQLCA caFor(int32_t code, const std::string& text) {
  SQLCA ca{};
  ca.sqlcode = code;
  size_t tokens =
      text.size() < sizeof ca.sqlerrmc ? text.size() : sizeof ca.sqlerrmc;
  std::memcpy(ca.sqlerrmc, text.data() + text.size() - tokens, tokens);
  ca.sqlerrml = static_cast<int16_t>(tokens);
  return ca;
}

void lookUpMessages(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  size_t looked = 0;
  int16_t width = static_cast<int16_t>(
      1 + (text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 120));
  while (looked < kMaxCodesLookedUp && std::getline(lines, line)) {
    char* end = nullptr;
    long code = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str()) continue;
    ++looked;
    SQLCA ca = caFor(static_cast<int32_t>(code), text);
    for (int16_t size : {1, 2, 17, 255}) {
      char* buffer = new char[size];
      int16_t length = formatMessage(text, ca, buffer, size, width);
      // The text and its terminator fit the buffer. (A zero byte in the
      // file's own text may end the text early; the length counts it.)
      if (length >= size || (length >= 0 && buffer[length] != '\0')) {
        __builtin_trap();
      }
      delete[] buffer;
    }
  }
}

void readBindAndSource(const std::string& text) {
  BindPackage package;
  std::string error;
  if (readBindFile(text, &package, &error)) {
    BindPackage again;
    if (!readBindFile(writeBindFile(package), &again, &error) ||
        writeBindFile(again) != writeBindFile(package)) {
      __builtin_trap();
    }
  }
  BindPackage source;
  if (parsePackageSource(text, &source, &error) &&
      source.token != packageToken(source.sections)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  lookUpMessages(text);
  // The same text behind the message file's first line, so that inputs
  // without it still reach the message lines.
  lookUpMessages(std::string(kMessageFileMagic) + "\n" + text);
  readBindAndSource(text);
  return 0;
}
