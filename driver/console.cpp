/*
 * Writes formatted text and colour sequences to consoleOut, a shared stream that callers may
 * redirect at any time. NO_COLOR is read at the first colour change and the answer kept, so a
 * later change of the environment counts only after reloadColourSetting.
 */
#include "driver/console.h"

#include <cstdarg>
#include <cstdlib>

FILE* consoleOut = stdout;
FILE* consoleIn = stdin;

namespace {

// Entries 1 to 6 reset first, so that the bold of an earlier 9 to 15 does not carry over.
const char* const kColourSequences[16] = {
    "\033[0m",         "\033[0m\033[34m", "\033[0m\033[32m", "\033[0m\033[36m",
    "\033[0m\033[31m", "\033[0m\033[35m", "\033[0m\033[33m", "\033[0m",
    "\033[0m",         "\033[1m\033[34m", "\033[1m\033[32m", "\033[1m\033[36m",
    "\033[1m\033[31m", "\033[1m\033[35m", "\033[1m\033[33m", "\033[1m\033[37m",
};

int colourSetting = -1;  // -1 not read yet, 0 colours off, 1 on

bool coloursOn() {
  if (colourSetting < 0) {
    const char* noColour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    colourSetting = (noColour != nullptr && noColour[0] != '\0') ? 0 : 1;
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
  va_list args;
  va_start(args, format);
  std::vfprintf(consoleOut, format, args);
  va_end(args);
}

void reloadColourSetting() { colourSetting = -1; }
