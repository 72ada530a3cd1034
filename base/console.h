// The console: colour selections and messages on standard output.
//
// Every console message is preceded by a colour selection; a selection
// stays in force until the next one. The console is standard output, or
// standard error when the report itself goes to standard output. Tests may
// point consoleOut and consoleIn at other streams.
#ifndef VORNKAPE_BASE_CONSOLE_H_
#define VORNKAPE_BASE_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Colour selectors in use (the PC text colours; 9 to 15 the bright forms).
enum ConsoleColour : int16_t {
  kColourTyped = 2,     // what the user types
  kColourInfo = 3,      // information
  kColourNormal = 7,    // back to normal, before every exit
  kColourBanner = 11,   // banners and prompts
  kColourError = 12,    // errors
  kColourWarning = 14,  // warnings and notices
};

extern FILE* consoleOut;
extern FILE* consoleIn;

// When colour selections are printed: always (the default), only when the
// console is a terminal that is not dumb (see terminalIsDumb), or never.
// NO_COLOR set and not empty turns them off whatever the choice.
enum class ColourChoice { kAlways, kAuto, kNever };
void setColourChoice(ColourChoice choice);

// True when TERM says the terminal is "dumb": it shows text and moves to the
// line's start on a carriage return, but knows no escape sequences.
bool terminalIsDumb();

// Decides now, once, whether colour selections are printed (otherwise
// decided at the first selection), so that threads that print beside the
// main one only read the decision.
void decideConsoleColours();

// Prints the escape sequence of selector (any unknown selector resets), or
// nothing when colours are off (see ColourChoice).
void setConsoleColour(int16_t selector);

// Formatted printing to the console.
void consolePrint(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// What a thread that works beside the main one says on the console, kept
// to be told later in its place: the text with its colour selections, and
// where in it lie the notes a run tells only once (see beginConsoleNote).
struct ConsoleRecording {
  struct Note {
    size_t begin;
    size_t end;
    int key;
  };
  std::string text;
  std::vector<Note> notes;
};

// From here on the calling thread's colour selections and messages go into
// capture instead of the console (nullptr: to the console again). The
// caller keeps ownership.
void recordConsole(ConsoleRecording* capture);

// Brackets a note the run tells at most once, under key: on the console it
// is printed and key is marked told; in a capture it is kept with its key.
void beginConsoleNote(int key);
void endConsoleNote();

// Whether the note under key was told in this run.
bool consoleNoteTold(int key);

// Prints what capture holds, leaving out each note whose key was told
// (and marking told the ones it prints).
void tellRecordedConsole(const ConsoleRecording& capture);

// Forgets which notes were told, for a new run.
void forgetConsoleNotes();

// Forgets the NO_COLOR setting read at the first colour selection and goes
// back to ColourChoice::kAlways, so that a test can change them.
void reloadColourSetting();

// Reads one line of console input, without its line feed, into line (any
// length). False when the input ended before any character was read; line
// is then unchanged.
bool readConsoleLine(std::string& line);

// The same into buffer of size bytes: the characters that fit are stored
// and NUL-terminated, the rest of the line is read and dropped. Returns
// buffer, or nullptr when the input ended before any character was read
// (buffer unchanged).
char* readConsoleLine(char* buffer, size_t size);

#endif  // VORNKAPE_BASE_CONSOLE_H_
