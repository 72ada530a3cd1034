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
  input->specialFrom = SIZE_MAX;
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

// Where the next carriage return or Ctrl-Z lies in the buffered bytes.
size_t nextSpecial(TraceInput* input) {
  if (input->specialFrom <= input->next && input->special >= input->next) {
    return input->special;
  }
  const unsigned char* from = input->data + input->next;
  size_t count = input->dataLength - input->next;
  const void* cr = std::memchr(from, kCarriageReturn, count);
  if (cr != nullptr) count = static_cast<const unsigned char*>(cr) - from;
  const void* z = std::memchr(from, kCtrlZ, count);
  if (z != nullptr) count = static_cast<const unsigned char*>(z) - from;
  input->specialFrom = input->next;
  input->special = input->next + count;
  return input->special;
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
    input->specialFrom = SIZE_MAX;
    return true;
  }
  if (pos >= input->dataStart &&
      pos <= input->dataStart + static_cast<TracePos>(input->dataLength)) {
    input->next = static_cast<size_t>(pos - input->dataStart);
    input->specialFrom = SIZE_MAX;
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
  // Copies the buffered bytes a stretch at a time: up to the line feed or
  // the piece's limit, stopping early only at a carriage return or Ctrl-Z,
  // which are rare and handled one at a time.
  while (length < kMaxLinePiece && fill(input)) {
    const unsigned char* p = input->data + input->next;
    size_t want = input->dataLength - input->next;
    if (want > static_cast<size_t>(kMaxLinePiece - length)) {
      want = static_cast<size_t>(kMaxLinePiece - length);
    }
    const void* lineFeed = std::memchr(p, kLineFeed, want);
    size_t span = lineFeed != nullptr
                      ? static_cast<const unsigned char*>(lineFeed) - p + 1
                      : want;
    size_t special = nextSpecial(input);
    size_t plain = special - input->next < span ? special - input->next : span;
    std::memcpy(line + length, p, plain);
    length += static_cast<int>(plain);
    input->next += plain;
    if (plain == span) {
      if (lineFeed != nullptr) break;
      continue;
    }
    if (p[plain] == kCtrlZ) break;  // the input ends here; it stays ended
    ++input->next;                  // the carriage return
    if (fill(input) && input->data[input->next] == kLineFeed) {
      ++input->next;
      line[length++] = '\n';
      break;
    }
    line[length++] = '\r';
  }
  scanState.linePos = start;
  if (length == 0) return kEndOfInput;
  int cleared = lineLength < kClearedColumns ? lineLength : kClearedColumns;
  if (length < cleared) {
    std::memset(line + length, 0, static_cast<size_t>(cleared - length));
  }
  line[length] = '\0';
  lineLength = length;
  auto first = static_cast<unsigned char>(line[0]);
  return first == kEndOfInput ? kFirstByteFFStatus : first;
}
