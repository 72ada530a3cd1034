#include "db/sqlite/embedded_messages.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

constexpr int kMaxTokens = 9;
constexpr size_t kTokenAreaSize = sizeof(SQLCA::sqlerrmc);

// The message text of code in the file, continuation lines joined with a
// blank. Returns false when the file has no such message.
bool findMessage(const std::string& fileText, int32_t code, std::string* text) {
  std::istringstream lines(fileText);
  std::string line;
  std::getline(lines, line);  // the magic line, checked by the caller
  bool inMessage = false;
  bool found = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == ' ' || line[0] == '\t') {
      // A continuation of only blanks and tabs adds nothing.
      size_t start = line.find_first_not_of(" \t");
      if (inMessage && start != std::string::npos) {
        *text += " " + line.substr(start);
      }
      continue;
    }
    if (found) break;
    char* end = nullptr;
    long lineCode = std::strtol(line.c_str(), &end, 10);
    inMessage = end != line.c_str() && lineCode == code &&
                (*end == ' ' || *end == '\0');
    if (inMessage) {
      found = true;
      size_t start = line.find_first_not_of(' ', end - line.c_str());
      *text = start == std::string::npos ? "" : line.substr(start);
    }
  }
  return found;
}

// The tokens of ca: the first sqlerrml bytes of sqlerrmc (never more than
// the area holds), split at kSqlTokenSeparator; control bytes become blanks.
std::vector<std::string> tokensOf(const SQLCA& ca) {
  std::vector<std::string> tokens(1);
  size_t length = ca.sqlerrml < 0 ? 0 : static_cast<size_t>(ca.sqlerrml);
  if (length > kTokenAreaSize) length = kTokenAreaSize;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(ca.sqlerrmc[i]);
    if (ca.sqlerrmc[i] == kSqlTokenSeparator) {
      tokens.emplace_back();
    } else {
      tokens.back() += c < 0x20 ? ' ' : static_cast<char>(c);
    }
  }
  return tokens;
}

std::string fillTokens(const std::string& text,
                       const std::vector<std::string>& tokens) {
  std::string filled;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == '&') {
        filled += '&';
        ++i;
        continue;
      }
      if (next >= '1' && next <= '0' + kMaxTokens) {
        size_t index = static_cast<size_t>(next - '1');
        if (index < tokens.size()) filled += tokens[index];
        ++i;
        continue;
      }
    }
    filled += text[i];
  }
  return filled;
}

// Breaks text into lines of at most width characters at blanks; blanks
// inside a line are kept as they are, blanks at a break are dropped.
std::string wrap(const std::string& text, size_t width) {
  std::string wrapped;
  size_t lineLength = 0;
  size_t position = 0;
  while (position < text.size()) {
    size_t wordStart = text.find_first_not_of(' ', position);
    if (wordStart == std::string::npos) break;
    size_t wordEnd = text.find(' ', wordStart);
    if (wordEnd == std::string::npos) wordEnd = text.size();
    size_t blanks = wordStart - position;
    std::string word = text.substr(wordStart, wordEnd - wordStart);
    position = wordEnd;
    if (lineLength > 0 && lineLength + blanks + word.size() <= width) {
      wrapped.append(blanks, ' ');
      wrapped += word;
      lineLength += blanks + word.size();
      continue;
    }
    if (lineLength > 0) wrapped += '\n';
    while (word.size() > width) {  // a word longer than a line is cut
      wrapped += word.substr(0, width) + '\n';
      word.erase(0, width);
    }
    wrapped += word;
    lineLength = word.size();
  }
  return wrapped;
}

}  // namespace

int16_t formatMessage(const std::string& fileText, const SQLCA& ca,
                      char* buffer, int16_t bufferSize, int16_t lineWidth) {
  if (buffer == nullptr || bufferSize < 1 || lineWidth < 1) {
    return kMessageBadArguments;
  }
  buffer[0] = '\0';
  size_t firstLine = fileText.find('\n');
  std::string magic = fileText.substr(0, firstLine);
  if (!magic.empty() && magic.back() == '\r') magic.pop_back();
  if (magic != kMessageFileMagic) return kMessageFileMissing;
  std::string text;
  if (!findMessage(fileText, ca.sqlcode, &text)) return kMessageMissing;

  std::string message =
      wrap(fillTokens(text, tokensOf(ca)), static_cast<size_t>(lineWidth));
  size_t length = message.size();
  if (length > static_cast<size_t>(bufferSize) - 1) length = bufferSize - 1;
  std::memcpy(buffer, message.data(), length);
  buffer[length] = '\0';
  return static_cast<int16_t>(length);
}
