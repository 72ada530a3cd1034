#include "trace/trace_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kCtrlZ = 26;

// Length of the line now in lineBuffer, so that a shorter next line can
// clear exactly the bytes the longer one left behind.
int lineLength = 0;

// Makes at least one byte available at input->next unless the input has
// ended; false at end of input or after a read error.
bool fill(TraceInput* input) {
  if (input->next < input->dataLength) return true;
  if (input->fd < 0 || input->readFailed) return false;
  input->dataStart += static_cast<TracePos>(input->dataLength);
  input->dataLength = 0;
  input->next = 0;
  for (;;) {
    ssize_t got = pread(input->fd, input->buffer, kTraceBufferSize,
                        static_cast<off_t>(input->dataStart));
    if (got > 0) {
      input->dataLength = static_cast<size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) input->readFailed = true;
    return false;
  }
}

}  // namespace

TraceInput* openTraceFile(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  auto* input = new TraceInput;
  input->fd = fd;
  input->buffer = new unsigned char[kTraceBufferSize];
  input->data = input->buffer;
  return input;
}

TraceInput* openTraceMemory(const void* bytes, size_t size) {
  auto* input = new TraceInput;
  input->memory = static_cast<const unsigned char*>(bytes);
  input->memorySize = size;
  input->data = input->memory;
  input->dataLength = size;
  return input;
}

bool closeTrace(TraceInput* input) {
  bool closed = true;
  if (input->fd >= 0) closed = close(input->fd) == 0;
  delete[] input->buffer;
  delete input;
  return closed;
}

TracePos tellTrace(const TraceInput* input) {
  return input->dataStart + static_cast<TracePos>(input->next);
}

bool seekTrace(TraceInput* input, TracePos pos) {
  if (pos < 0) return false;
  if (input->fd < 0) {
    if (static_cast<uint64_t>(pos) > input->memorySize) return false;
    input->next = static_cast<size_t>(pos);
    return true;
  }
  if (pos >= input->dataStart &&
      pos <= input->dataStart + static_cast<TracePos>(input->dataLength)) {
    input->next = static_cast<size_t>(pos - input->dataStart);
    return true;
  }
  // Outside the buffered bytes: the next fill reads from pos.
  input->dataStart = pos;
  input->dataLength = 0;
  input->next = 0;
  input->readFailed = false;
  return true;
}

int16_t readTraceLine() {
  TraceInput* input = scanState.inputFile;
  char* line = scanState.lineBuffer;
  TracePos start = tellTrace(input);
  int length = 0;
  while (length < kMaxLinePiece && fill(input)) {
    unsigned char c = input->data[input->next];
    if (c == kCtrlZ) break;  // the input ends here; it stays ended
    ++input->next;
    if (c == kCarriageReturn && fill(input) &&
        input->data[input->next] == kLineFeed) {
      ++input->next;
      c = kLineFeed;
    }
    line[length++] = static_cast<char>(c);
    if (c == kLineFeed) break;
  }
  scanState.linePos = start;
  if (length == 0) return kEndOfInput;
  if (length < lineLength) {
    std::memset(line + length, 0, static_cast<size_t>(lineLength - length));
  }
  line[length] = '\0';
  lineLength = length;
  return static_cast<unsigned char>(line[0]);
}
