#include "base/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/progress.h"

FILE* consoleOut = stdout;
FILE* consoleIn = stdin;

namespace {

const char* const kColourSequences[16] = {
    "\033[0m",         "\033[0m\033[34m", "\033[0m\033[32m", "\033[0m\033[36m",
    "\033[0m\033[31m", "\033[0m\033[35m", "\033[0m\033[33m", "\033[0m",
    "\033[0m",         "\033[1m\033[34m", "\033[1m\033[32m", "\033[1m\033[36m",
    "\033[1m\033[31m", "\033[1m\033[35m", "\033[1m\033[33m", "\033[1m\033[37m",
};

int colourSetting = -1;  // -1 not decided yet, 0 colours off, 1 on
ColourChoice colourChoice = ColourChoice::kAlways;

bool coloursOn() {
  if (colourSetting < 0) {
    const char* noColour = std::getenv("NO_COLOR");
    bool on = noColour == nullptr || noColour[0] == '\0';
    if (colourChoice == ColourChoice::kNever) on = false;
    if (colourChoice == ColourChoice::kAuto && on) {
      on = isatty(fileno(consoleOut)) == 1;
    }
    colourSetting = on ? 1 : 0;
  }
  return colourSetting == 1;
}

}  // namespace

void setConsoleColour(int16_t selector) {
  if (!coloursOn()) return;
  const char* sequence = (selector >= 1 && selector <= 15)
                             ? kColourSequences[selector]
                             : kColourSequences[0];
  std::fputs(sequence, consoleOut);
}

void consolePrint(const char* format, ...) {
  hideProgressLine();
  va_list args;
  va_start(args, format);
  std::vfprintf(consoleOut, format, args);
  va_end(args);
}

void setColourChoice(ColourChoice choice) {
  colourChoice = choice;
  colourSetting = -1;
}

void reloadColourSetting() {
  colourChoice = ColourChoice::kAlways;
  colourSetting = -1;
}

bool readConsoleLine(std::string& line) {
  std::fflush(consoleOut);
  std::string read;
  int c;
  bool any = false;
  while ((c = std::fgetc(consoleIn)) != EOF) {
    any = true;
    if (c == '\n') break;
    read.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  line = read;
  return true;
}

char* readConsoleLine(char* buffer, size_t size) {
  std::string line;
  if (size == 0 || !readConsoleLine(line)) return nullptr;
  size_t kept = line.size() < size - 1 ? line.size() : size - 1;
  std::memcpy(buffer, line.data(), kept);
  buffer[kept] = '\0';
  return buffer;
}
