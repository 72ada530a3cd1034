#include "driver/parallel_reads.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// A read of [begin, end) fails now.
bool readFails(int fd, TracePos begin, TracePos end) {
  std::vector<unsigned char> bytes(static_cast<size_t>(end - begin));
  ssize_t got;
  do {
    got = pread(fd, bytes.data(), bytes.size(), begin);
  } while (got < 0 && errno == EINTR);
  return got < 0;
}

// Narrows a failed read to the first byte that still cannot be read,
// halving the bytes asked for; when they read now, they stay as they are.
void narrowFailure(int fd, ReadFailure* failure) {
  if (!readFails(fd, failure->begin, failure->end)) return;
  while (failure->end - failure->begin > 1) {
    TracePos middle = failure->begin + (failure->end - failure->begin) / 2;
    if (readFails(fd, failure->begin, middle)) {
      failure->end = middle;
    } else {
      failure->begin = middle;
    }
  }
}

}  // namespace

void keepEarlier(const ReadFailure& failure, ReadFailure* earliest) {
  if (failure.error != 0 && failure.begin < earliest->begin) {
    *earliest = failure;
  }
}

TracePos blockStart(TracePos pos) {
  return pos - pos % static_cast<TracePos>(kTraceBufferSize);
}

// seekTraceWithContext reads the whole block and positions the input in
// it; the reads after it go on from the block's end. A read error of its
// own it leaves to the next read, which would read at pos, off the blocks:
// it is told here instead, with the errno that read left.
bool startAtBlock(TraceInput* input, TracePos pos, ReadFailure* failure) {
  TracePos block = blockStart(pos);
  if (input->fd < 0 || pos == 0) return true;  // the first read is at 0
  errno = 0;
  seekTraceWithContext(input, pos, static_cast<size_t>(pos - block));
  int error = errno;
  if (input->dataStart == block &&
      input->dataLength > static_cast<size_t>(pos - block)) {
    return true;
  }
  *failure = {block, block + static_cast<TracePos>(kTraceBufferSize),
              error != 0 ? error : EIO};
  return false;
}

TracePos lineStartFrom(const TraceInput* input, TracePos pos, int64_t size,
                       ReadFailure* failure) {
  if (pos <= 0) return 0;
  unsigned char piece[kTraceBufferSize];
  TracePos from = pos - 1;
  for (TracePos at = input->fd < 0 ? from : blockStart(from); at < size;) {
    size_t want = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(sizeof piece), size - at));
    const unsigned char* bytes;
    ssize_t got;
    if (input->fd < 0) {
      bytes = input->memory + at;
      got = static_cast<ssize_t>(want);
    } else {
      got = pread(input->fd, piece, want, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) *failure = {at, at + static_cast<TracePos>(want), errno};
      if (got <= 0) return size;
      bytes = piece;
    }
    size_t skip = static_cast<size_t>(std::max<TracePos>(from - at, 0));
    if (skip < static_cast<size_t>(got)) {
      const void* feed =
          std::memchr(bytes + skip, '\n', static_cast<size_t>(got) - skip);
      if (feed != nullptr) {
        return at + (static_cast<const unsigned char*>(feed) - bytes) + 1;
      }
    }
    at += got;
  }
  return size;
}

void keepUnreadable(TraceInput* input, ReadFailure failure) {
  narrowFailure(input->fd, &failure);
  input->unreadableFrom = failure.begin;
  input->unreadableTo = failure.end;
  input->unreadableError = failure.error;
}
