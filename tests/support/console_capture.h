// Captures what a module writes: the console (consoleOut, with consoleIn
// fed from a string) and, with MemoryStream, a report stream, both in
// memory.
//
// The console text comes back with each colour selection in use shown as
// "<n>" (n the selector), so that expected texts stay readable while the
// colours are still checked; raw() gives the bytes as written. Colours are
// switched on for the capture whatever NO_COLOR says, and the streams and
// NO_COLOR are restored afterwards.
#ifndef VORNKAPE_TESTS_SUPPORT_CONSOLE_CAPTURE_H_
#define VORNKAPE_TESTS_SUPPORT_CONSOLE_CAPTURE_H_

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/console.h"
#include "tests/support/scoped_env.h"

// An in-memory FILE* for writing; text() is everything written so far.
class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    std::fclose(stream_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  FILE* stream() { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

class ConsoleCapture {
 public:
  explicit ConsoleCapture(const std::string& input = "")
      : savedOut_(consoleOut),
        savedIn_(consoleIn),
        input_(std::tmpfile()),
        noColour_("NO_COLOR", nullptr) {
    std::fwrite(input.data(), 1, input.size(), input_);
    std::rewind(input_);
    reloadColourSetting();
    consoleOut = out_.stream();
    consoleIn = input_;
  }
  ~ConsoleCapture() {
    consoleOut = savedOut_;
    consoleIn = savedIn_;
    std::fclose(input_);
    noColour_.restore();
    reloadColourSetting();
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The console output as written, colour selections included.
  std::string raw() { return out_.text(); }

  // The console output, colour selections shown as "<n>".
  std::string text() {
    std::string raw = out_.text();
    static const struct {
      const char* sequence;
      const char* marker;
    } kColours[] = {
        {"\033[0m\033[32m", "<2>"},  {"\033[0m\033[36m", "<3>"},
        {"\033[1m\033[36m", "<11>"}, {"\033[1m\033[31m", "<12>"},
        {"\033[1m\033[33m", "<14>"}, {"\033[0m", "<7>"},
    };
    for (const auto& colour : kColours) {
      std::string sequence = colour.sequence;
      for (size_t at = raw.find(sequence); at != std::string::npos;
           at = raw.find(sequence, at)) {
        raw.replace(at, sequence.size(), colour.marker);
      }
    }
    return raw;
  }

  // What is left of the console input.
  std::string unreadInput() {
    std::string rest;
    int c;
    while ((c = std::fgetc(input_)) != EOF)
      rest.push_back(static_cast<char>(c));
    return rest;
  }

 private:
  FILE* savedOut_;
  FILE* savedIn_;
  FILE* input_;
  MemoryStream out_;
  ScopedEnv noColour_;
};

#endif  // VORNKAPE_TESTS_SUPPORT_CONSOLE_CAPTURE_H_
