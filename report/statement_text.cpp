/*
 * Cuts text in one forward scan that steps back to the last blank when a line grows too long, then
 * appends the pieces under a fixed indent.
 */
#include "report/statement_text.h"

namespace {

constexpr const char* kStatementIndent = "           ";
constexpr size_t kStatementLineLength = 68;

}  // namespace

std::vector<std::string> statementLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t p = 0;
  const size_t size = text.size();
  for (;;) {
    while (p < size && text[p] == ' ') ++p;
    if (p >= size) return lines;
    size_t start = p;
    size_t lastBlank = std::string::npos;
    char previous = '\0';
    size_t taken = 0;
    size_t end;
    for (;;) {
      if (p >= size) {
        lines.push_back(text.substr(start));
        return lines;
      }
      if (text[p] == ' ') {
        if (previous == ' ') {
          end = p;  // the first blank of the run stays on the line
          break;
        }
        lastBlank = p;
      }
      // Tested before the character at p is taken, so a blank in 69th place counts as the last one
      // and leaves a full 68 characters on the line.
      if (taken >= kStatementLineLength && lastBlank != std::string::npos) {
        end = lastBlank;
        break;
      }
      previous = text[p];
      ++taken;
      ++p;
    }
    lines.push_back(text.substr(start, end - start));
    // After a wrap end lies at or behind p, so the word begun there is scanned again; end is past
    // start, so each pass advances.
    p = end + 1;
  }
}

void appendStatementText(std::string* out, const std::string& text) {
  for (const std::string& line : statementLines(text)) {
    out->append(kStatementIndent);
    out->append(line.c_str());  // as far as a NUL, as printf's "%s" showed it
    out->push_back('\n');
  }
}
