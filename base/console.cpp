/*
 * Prints coloured messages and reads input lines, with a detour for threads whose output has to
 * wait. While a thread has a recording set, its colour sequences and messages are appended to the
 * recording's text and its notes are kept as offsets into that text, until tellRecordedConsole()
 * prints them. The recording pointer belongs to each thread; the told notes are shared under
 * notesLock, and the colour decision is shared without a lock.
 */
#include "base/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "base/progress.h"

FILE* consoleOut = stdout;
FILE* consoleIn = stdin;

namespace {

// Indexed by selector. Entries 1 to 6 reset first, so that bold left by a bright selection does
// not carry over; 0, 7 and 8 are the reset alone.
const char* const kColourSequences[16] = {
    "\033[0m",         "\033[0m\033[34m", "\033[0m\033[32m", "\033[0m\033[36m",
    "\033[0m\033[31m", "\033[0m\033[35m", "\033[0m\033[33m", "\033[0m",
    "\033[0m",         "\033[1m\033[34m", "\033[1m\033[32m", "\033[1m\033[36m",
    "\033[1m\033[31m", "\033[1m\033[35m", "\033[1m\033[33m", "\033[1m\033[37m",
};

int colourSetting = -1;  // -1 not decided yet, 0 colours off, 1 on
thread_local ConsoleRecording* capturing = nullptr;
std::mutex notesLock;
std::set<int> toldNotes;  // the notes told in this run (beginConsoleNote)
ColourChoice colourChoice = ColourChoice::kAlways;

bool coloursOn() {
  if (colourSetting < 0) {
    const char* noColour = std::getenv("NO_COLOR");
    bool on = noColour == nullptr || noColour[0] == '\0';
    if (colourChoice == ColourChoice::kNever) on = false;
    if (colourChoice == ColourChoice::kAuto && on) {
      on = isatty(fileno(consoleOut)) == 1 && !terminalIsDumb();
    }
    colourSetting = on ? 1 : 0;
  }
  return colourSetting == 1;
}

}  // namespace

bool terminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

void decideConsoleColours() { coloursOn(); }

void setConsoleColour(int16_t selector) {
  if (!coloursOn()) return;
  const char* sequence = (selector >= 1 && selector <= 15)
                             ? kColourSequences[selector]
                             : kColourSequences[0];
  if (capturing != nullptr) {
    capturing->text += sequence;
    return;
  }
  std::fputs(sequence, consoleOut);
}

void consolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (capturing != nullptr) {
    va_list copy;
    va_copy(copy, args);
    // This pass only measures. It uses up the copy, so that args is still fresh for the real
    // write.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
      size_t at = capturing->text.size();
      // The extra byte takes the NUL that vsnprintf writes and is cut off again below: 5
      // characters added to 10 make the size 16, then 15.
      capturing->text.resize(at + static_cast<size_t>(length) + 1);
      std::vsnprintf(capturing->text.data() + at,
                     static_cast<size_t>(length) + 1, format, args);
      capturing->text.resize(at + static_cast<size_t>(length));
    }
    va_end(args);
    return;
  }
  hideProgressLine();
  std::vfprintf(consoleOut, format, args);
  va_end(args);
}

void recordConsole(ConsoleRecording* capture) { capturing = capture; }

void beginConsoleNote(int key) {
  if (capturing != nullptr) {
    // SIZE_MAX marks a note not yet ended; if it stays so, the note is taken to run to the text's
    // end.
    capturing->notes.push_back({capturing->text.size(), SIZE_MAX, key});
    return;
  }
  std::lock_guard<std::mutex> hold(notesLock);
  toldNotes.insert(key);
}

void endConsoleNote() {
  if (capturing != nullptr && !capturing->notes.empty()) {
    capturing->notes.back().end = capturing->text.size();
  }
}

bool consoleNoteTold(int key) {
  std::lock_guard<std::mutex> hold(notesLock);
  return toldNotes.count(key) != 0;
}

void tellRecordedConsole(const ConsoleRecording& capture) {
  // Where the text not yet dealt with begins. With 10 characters and a note from 4 to 7 already
  // told, 0 to 4 and 7 to 10 are printed; with the note new, 0 to 4 and then 4 to 10.
  size_t from = 0;
  auto tell = [&](size_t to) {
    if (to <= from) return;
    hideProgressLine();
    std::fwrite(capture.text.data() + from, 1, to - from, consoleOut);
  };
  for (const ConsoleRecording::Note& note : capture.notes) {
    size_t end = note.end == SIZE_MAX ? capture.text.size() : note.end;
    tell(note.begin);
    from = note.begin;
    bool told;
    {
      std::lock_guard<std::mutex> hold(notesLock);
      // insert tests and marks the key in one locked step, so two threads cannot both find the
      // note new.
      told = !toldNotes.insert(note.key).second;
    }
    if (told) from = end;
  }
  tell(capture.text.size());
}

void forgetConsoleNotes() {
  std::lock_guard<std::mutex> hold(notesLock);
  toldNotes.clear();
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
  // A prompt without a line feed may still be buffered; it has to show before the read waits.
  std::fflush(consoleOut);
  std::string read;
  int c;
  bool any = false;
  while ((c = std::fgetc(consoleIn)) != EOF) {
    // Set even by a lone line feed, which tells an empty line from the end of the input.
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
  // Size 0 returns before any input is read, and so size - 1 below cannot wrap around.
  if (size == 0 || !readConsoleLine(line)) return nullptr;
  size_t kept = line.size() < size - 1 ? line.size() : size - 1;
  std::memcpy(buffer, line.data(), kept);
  buffer[kept] = '\0';
  return buffer;
}
