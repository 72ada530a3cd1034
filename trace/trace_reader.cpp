#include "trace/trace_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/progress.h"
#include "trace/block_search.h"
#include "trace/field_decoders.h"
#include "trace/run_config.h"
#include "trace/scan_state.h"

namespace {

constexpr size_t kBlockBytesSize =
    kCachedBlocks * kTraceBufferSize + kSeekBlocks * kSeekReadSize;
constexpr size_t kBlockAlignment = 4096;

// The blocks' bytes of closed file inputs, kept for the next ones: the scan
// on several cores opens a reader for every stretch it reads, and fresh
// memory for each cost a page fault for every 4 KiB the kernel copied into
// it (70,000 on a 1 GiB trace). At most as many as the readers a run has
// open at once, about one a core.
constexpr size_t kMostSpareBytes = 64;
std::mutex sparesLock;
struct SpareBytes {
  std::vector<unsigned char*> bytes;
  ~SpareBytes() {
    for (unsigned char* b : bytes) {
      ::operator delete (b, std::align_val_t{kBlockAlignment});
    }
  }
};
std::vector<unsigned char*>& spareBytes() {
  static SpareBytes spares;
  return spares.bytes;
}

unsigned char* takeBlockBytes() {
  {
    std::lock_guard<std::mutex> hold(sparesLock);
    std::vector<unsigned char*>& spares = spareBytes();
    if (!spares.empty()) {
      unsigned char* bytes = spares.back();
      spares.pop_back();
      return bytes;
    }
  }
  return static_cast<unsigned char*>(
      ::operator new (kBlockBytesSize, std::align_val_t{kBlockAlignment}));
}

void giveBlockBytes(unsigned char* bytes) {
  {
    std::lock_guard<std::mutex> hold(sparesLock);
    std::vector<unsigned char*>& spares = spareBytes();
    if (spares.size() < kMostSpareBytes) {
      try {
        spares.push_back(bytes);
        return;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  ::operator delete (bytes, std::align_val_t{kBlockAlignment});
}

// The block holding the byte at pos, or kAllBlocks when none does.
size_t blockHolding(const TraceInput* input, TracePos pos) {
  for (size_t i = 0; i < kAllBlocks; ++i) {
    const TraceBlock& block = input->blocks[i];
    if (block.length > 0 && pos >= block.start &&
        pos < block.start + static_cast<TracePos>(block.length)) {
      return i;
    }
  }
  return kAllBlocks;
}

// The block a read of size bytes goes into: the current one when it holds
// nothing and has room, else the one of that size used longest ago.
size_t blockToReuse(const TraceInput* input, size_t size) {
  const TraceBlock& current = input->blocks[input->current];
  if (current.length == 0 && current.capacity >= size) return input->current;
  size_t capacity = size <= kSeekReadSize ? kSeekReadSize : kTraceBufferSize;
  size_t oldest = kAllBlocks;
  for (size_t i = 0; i < kAllBlocks; ++i) {
    const TraceBlock& block = input->blocks[i];
    if (block.capacity == capacity &&
        (oldest == kAllBlocks ||
         block.lastUsed < input->blocks[oldest].lastUsed)) {
      oldest = i;
    }
  }
  return oldest;
}

// Makes block i the current one, its byte at offset the next to deliver;
// what was found in the bytes of the block left is kept with it.
void useBlock(TraceInput* input, size_t i, size_t offset) {
  TraceBlock& block = input->blocks[i];
  if (i != input->current) {
    std::swap(input->found, input->blocks[input->current].found);
    std::swap(input->found, block.found);
    input->found.markCursor = 0;
  }
  block.lastUsed = ++input->useClock;
  input->current = i;
  input->data = block.bytes;
  input->dataStart = block.start;
  input->dataLength = block.length;
  input->next = offset;
}

// Forgets what was found in the current block's bytes, which change.
void forgetFindings(TraceInput* input) {
  input->found.searched = false;
  input->found.specialFrom = SIZE_MAX;
  input->found.marksFrom = input->found.marksTo = 0;
  input->found.plainFrom = input->found.plainTo = 0;
}

// Empties a block for a read of size bytes at pos and makes it the current
// one.
TraceBlock& startBlockAt(TraceInput* input, TracePos pos, size_t size) {
  size_t i = blockToReuse(input, size);
  TraceBlock& block = input->blocks[i];
  block.start = pos;
  block.length = 0;
  useBlock(input, i, 0);
  forgetFindings(input);
  return block;
}

// pread of the input's file; the first read that would hold any of the
// input's unreadable bytes fails instead.
ssize_t readAt(TraceInput* input, unsigned char* bytes, size_t size,
               TracePos at) {
  if (at < input->unreadableTo &&
      at + static_cast<TracePos>(size) > input->unreadableFrom) {
    input->unreadableFrom = input->unreadableTo = 0;
    errno = input->unreadableError;
    return -1;
  }
  return pread(input->fd, bytes, size, static_cast<off_t>(at));
}

// Whether the byte before pos is a line feed (or pos is the file's start).
bool endsLine(TraceInput* input, TracePos pos) {
  if (pos == 0) return true;
  size_t held = blockHolding(input, pos - 1);
  if (held < kAllBlocks) {
    const TraceBlock& block = input->blocks[held];
    return block.bytes[pos - 1 - block.start] == kLineFeed;
  }
  unsigned char last = 0;
  return pread(input->fd, &last, 1, static_cast<off_t>(pos - 1)) == 1 &&
         last == kLineFeed;
}

// Makes at least one byte available at input->next unless the input has
// ended; false at end of input or after a read error. The bytes that
// follow come from a block still held when one holds them, else from a
// read into the block used longest ago.
// A line the scan step left in the buffer (readNextRecordLine) goes into
// lineBuffer before the reader moves away from its bytes.
void keepUncopiedLine(const TraceInput* input) {
  TraceScan* scan = currentTraceScan;
  if (scan != nullptr && scan->cursor.uncopied != nullptr &&
      scan->config.inputFile == input) {
    copyUncopiedLine();
  }
}

bool fill(TraceInput* input) {
  if (input->next < input->dataLength) return true;
  if (input->fd < 0 || input->readFailed) return false;
  keepUncopiedLine(input);
  TracePos at = input->dataStart + static_cast<TracePos>(input->dataLength);
  size_t held = blockHolding(input, at);
  if (held < kAllBlocks) {
    useBlock(input, held, static_cast<size_t>(at - input->blocks[held].start));
    return true;
  }
  // The first read after a seek away from the blocks held is short: a
  // replay reads a record or two there, the scan reads on.
  size_t size = input->seekRead ? kSeekReadSize : kTraceBufferSize;
  input->seekRead = false;
  TraceBlock& block = startBlockAt(input, at, size);
  for (;;) {
    ssize_t got = readAt(input, block.bytes, size, at);
    if (got > 0) {
      block.length = static_cast<size_t>(got);
      input->dataLength = block.length;
      noteBytesRead(at + got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 && input->growth != nullptr &&
        input->growth->awaitBytes(
            at, input->betweenRecords && endsLine(input, at))) {
      continue;
    }
    if (got < 0) {
      input->readFailed = true;
      if (input->readError == 0) {
        input->readError = errno;
        input->readErrorPos = at;
      }
    }
    return false;
  }
}

// The first carriage return or Ctrl-Z is sought in at most this many
// bytes at a time, so that a seek (the replay makes many) does not search
// the rest of the buffer.
constexpr size_t kSpecialWindow = 16 * 1024;

// Where the next carriage return or Ctrl-Z lies in the buffered bytes, or,
// when there is none in the window searched, the window's end: every byte
// from next up to the answer is plain. The answer is a special byte only
// when it is below dataLength and that byte is one.
size_t findSpecial(TraceInput* input);

// Whether the current block is one the scan read, searched whole at once.
bool searchedWhole(const TraceInput* input) {
  return input->fd >= 0 &&
         input->blocks[input->current].capacity == kTraceBufferSize;
}

inline size_t nextSpecial(TraceInput* input) {
  if (input->found.specialFrom <= input->next &&
      (input->found.special > input->next ||
       (input->found.special == input->next && input->found.specialFound))) {
    return input->found.special;
  }
  return findSpecial(input);
}

void findMarks(TraceInput* input, size_t from);

size_t findSpecial(TraceInput* input) {
  if (searchedWhole(input)) {
    if (!input->found.searched) findMarks(input, 0);
    const std::vector<size_t>& specials = input->found.specials;
    auto first =
        std::lower_bound(specials.begin(), specials.end(), input->next);
    input->found.specialFrom = input->next;
    input->found.specialFound = first != specials.end();
    input->found.special =
        input->found.specialFound ? *first : input->dataLength;
    return input->found.special;
  }
  const unsigned char* from = input->data + input->next;
  size_t count = std::min(input->dataLength - input->next, kSpecialWindow);
  bool found = false;
  const void* cr = std::memchr(from, kCarriageReturn, count);
  if (cr != nullptr) {
    count = static_cast<const unsigned char*>(cr) - from;
    found = true;
  }
  const void* z = std::memchr(from, kCtrlZ, count);
  if (z != nullptr) {
    count = static_cast<const unsigned char*>(z) - from;
    found = true;
  }
  input->found.specialFrom = input->next;
  input->found.special = input->next + count;
  input->found.specialFound = found;
  return input->found.special;
}

// The identifiers are found a window at a time: a short one first after
// the data changed (a seek for a replay reads a record or two), then
// longer ones as the reading goes on.
constexpr size_t kFirstMarkWindow = 512;
constexpr size_t kLongestMarkWindow = 64 * 1024;

// Finds the identifiers whose first byte lies in the next window of the
// data from from and that lie wholly in the data, into input->found.marks.
// A block the scan read is searched whole, once: its marks are kept with
// it. A seek's short block, of which a replay reads a record or two, and
// an input in memory are searched a window at a time.
void findMarks(TraceInput* input, size_t from) {
  const unsigned char* p = input->data;
  size_t n = input->dataLength;
  bool following = input->found.marksTo > input->found.marksFrom &&
                   from == input->found.marksTo;
  input->found.markWindow =
      following ? std::min(2 * input->found.markWindow, kLongestMarkWindow)
                : kFirstMarkWindow;
  bool whole = searchedWhole(input);
  if (whole) from = 0;
  size_t to = whole ? n : std::min(n, from + input->found.markWindow);
  input->found.marks.clear();
  input->found.marksFrom = from;
  input->found.marksTo = to;
  input->found.markCursor = 0;
  // The carriage returns and Ctrl-Zs of a block searched whole are found in
  // the same pass.
  if (whole) {
    input->found.specials.clear();
    input->found.searched = true;
  }
  if (whole) {
    input->found.lineFeeds.resize(lineFeedWords(kTraceBufferSize));
    searchBlock(p, n, &input->found.marks, &input->found.specials,
                input->found.lineFeeds.data());
  } else {
    searchWindow(p, from, to, n, &input->found.marks);
  }
}

// The offset in data of the first identifier that begins in
// data[from, from + n) and lies wholly in it, or from + n when there is
// none. It looks only at the bytes: whether a line of them delivers the
// identifier (a NUL before it, a piece boundary through it) is for
// readTraceLine to say. Queries move forward through the data, as the
// reader does; the marks of a window are found once.
size_t findIdentifierBytes(TraceInput* input, size_t from, size_t n) {
  size_t end = from + n;
  for (;;) {
    if (from < input->found.marksFrom || from >= input->found.marksTo) {
      findMarks(input, from);
      if (from >= input->found.marksTo) return end;  // no data at from
    }
    const std::vector<size_t>& marks = input->found.marks;
    size_t& k = input->found.markCursor;
    if (k > 0 && marks[k - 1] >= from) {
      k = static_cast<size_t>(
          std::lower_bound(marks.begin(), marks.end(), from) - marks.begin());
    }
    while (k < marks.size() && marks[k] < from) ++k;
    for (size_t m = k; m < marks.size() && marks[m] < end; ++m) {
      if (marks[m] + kLongestIdentifier <= end ||
          pointsAt(input->data, marks[m], end) != 0) {
        return marks[m];
      }
    }
    if (end <= input->found.marksTo) return end;
    from = input->found.marksTo;  // the query goes on into the next window
  }
}

// Copies the next line's bytes p[0..want) into dest, of which avail
// (>= want) may be read and room (>= want) written, up to and including the
// first line feed; returns how many bytes that is (want when there is no
// line feed). Sets *points to the identifiers that lie wholly in those bytes
// before their first NUL, as findTracePoints would find them in the line.
// This is the scan's inner loop: it looks at, and copies, 16 bytes at a time
// where it can; bytes of the last block past the line feed land in dest too.
size_t copyPiece(const unsigned char* p, size_t want, size_t avail, char* dest,
                 size_t room, unsigned* points) {
  unsigned found = 0;
  bool nulSeen = false;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i lineFeeds = _mm_set1_epi8(kLineFeed);
  const __m128i ones = _mm_set1_epi8('1');
  const __m128i dots = _mm_set1_epi8('.');
  const __m128i nuls = _mm_setzero_si128();
  for (; i < want && i + 16 <= avail && i + 16 <= room; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), block);
    auto mask = [&block](__m128i of) {
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(block, of)));
    };
    unsigned valid = want - i >= 16 ? 0xFFFFu : (1u << (want - i)) - 1;
    unsigned lineFeed = mask(lineFeeds) & valid;
    unsigned inLine = lineFeed != 0 ? (lineFeed & -lineFeed) - 1 : valid;
    unsigned nul = mask(nuls) & inLine;
    unsigned dot = mask(dots) & inLine;
    if (!nulSeen) {
      // A "1." whose '1' ended the previous block.
      if (i > 0 && p[i - 1] == '1' && (dot & 1))
        found |= pointsAt(p, i - 1, want);
      unsigned pairs = mask(ones) & (dot >> 1);
      if (nul != 0) pairs &= (nul & -nul) - 1;  // only before the first NUL
      for (; pairs != 0; pairs &= pairs - 1) {
        found |=
            pointsAt(p, i + static_cast<size_t>(__builtin_ctz(pairs)), want);
      }
      nulSeen = nul != 0;
    }
    if (lineFeed != 0) {
      *points = found;
      return i + static_cast<size_t>(__builtin_ctz(lineFeed)) + 1;
    }
  }
#endif
  for (; i < want; ++i) {
    dest[i] = static_cast<char>(p[i]);
    if (p[i] == kLineFeed) {
      *points = found;
      return i + 1;
    }
    if (p[i] == '\0') nulSeen = true;
    // The '1' of a pair may be the last byte the blocks above looked at.
    if (!nulSeen && p[i] == '.' && i > 0 && p[i - 1] == '1') {
      found |= pointsAt(p, i - 1, want);
    }
  }
  *points = found;
  return want;
}

// Zeros the bytes of lineBuffer from from up to kClearedColumns (and
// perhaps some beyond). Five fixed stores rather than a loop, which the
// compiler would turn into a string instruction that costs more than the
// whole line's copy.
void clearAfterLine(char* line, int from) {
  if (from >= kClearedColumns) return;
#ifdef __SSE2__
  static_assert(
      kClearedColumns <= 5 * 16 && kClearedColumns + 5 * 16 <= kLineBufferSize,
      "five blocks cover the columns and fit the buffer");
  const __m128i zero = _mm_setzero_si128();
  auto* p = reinterpret_cast<__m128i*>(line + from);
  _mm_storeu_si128(p, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(line + from + 16), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(line + from + 32), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(line + from + 48), zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(line + from + 64), zero);
#else
  std::memset(line + from, 0, static_cast<size_t>(kClearedColumns - from));
#endif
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
  return openTraceDescriptor(fd);
}

namespace {

// An input over fd using the first cachedBlocks of its blocks of each
// size; the others keep no bytes (capacity 0), and their memory is never
// touched.
TraceInput* openDescriptorWith(int fd, size_t cachedBlocks) {
  auto* input = new TraceInput;
  input->fd = fd;
  // On a page boundary, as the file's bytes are in the page cache: the
  // kernel copies them into the blocks several times faster so than into
  // bytes that lie a little way into a page.
  input->blockBytes = takeBlockBytes();
  unsigned char* bytes = input->blockBytes;
  for (size_t i = 0; i < kAllBlocks; ++i) {
    TraceBlock& block = input->blocks[i];
    bool scanBlock = i < kCachedBlocks;
    size_t size = scanBlock ? kTraceBufferSize : kSeekReadSize;
    size_t ofItsSize = scanBlock ? i : i - kCachedBlocks;
    block.capacity = ofItsSize < cachedBlocks ? size : 0;
    block.bytes = bytes;
    bytes += size;
  }
  input->data = input->blocks[0].bytes;
  return input;
}

}  // namespace

TraceInput* openTraceDescriptor(int fd) {
  return openDescriptorWith(fd, kCachedBlocks);
}

TraceInput* openForwardDescriptor(int fd) {
  return openDescriptorWith(fd, kForwardBlocks);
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
  if (input->blockBytes != nullptr) {
    giveBlockBytes(input->blockBytes);
  }
  delete input;
  return closed;
}

TracePos tellTrace(const TraceInput* input) {
  return input->dataStart + static_cast<TracePos>(input->next);
}

bool seekTrace(TraceInput* input, TracePos pos) {
  if (pos < 0) return false;
  keepUncopiedLine(input);
  if (input->fd < 0) {
    if (static_cast<uint64_t>(pos) > input->memorySize) return false;
    input->next = static_cast<size_t>(pos);
    return true;
  }
  // The bytes stay the same: what was found in them still holds.
  if (pos >= input->dataStart &&
      pos <= input->dataStart + static_cast<TracePos>(input->dataLength)) {
    input->next = static_cast<size_t>(pos - input->dataStart);
    return true;
  }
  input->readFailed = false;
  size_t held = blockHolding(input, pos);
  if (held < kAllBlocks) {
    useBlock(input, held, static_cast<size_t>(pos - input->blocks[held].start));
    input->seekRead = false;
    return true;
  }
  // Outside the blocks held: the next fill reads from pos.
  startBlockAt(input, pos, kSeekReadSize);
  input->seekRead = true;
  return true;
}

bool seekTraceWithContext(TraceInput* input, TracePos pos, size_t before) {
  if (pos < 0) return false;
  keepUncopiedLine(input);
  bool held =
      input->fd < 0 ||
      (pos >= input->dataStart &&
       pos <= input->dataStart + static_cast<TracePos>(input->dataLength)) ||
      blockHolding(input, pos) < kAllBlocks;
  if (held) return seekTrace(input, pos);
  TracePos start = pos > static_cast<TracePos>(before)
                       ? pos - static_cast<TracePos>(before)
                       : 0;
  TraceBlock& block = startBlockAt(input, start, kTraceBufferSize);
  ssize_t got;
  do {
    got = readAt(input, block.bytes, kTraceBufferSize, start);
  } while (got < 0 && errno == EINTR);
  // Nothing read past pos (or a read error, which the next read meets
  // again and reports): an ordinary seek.
  if (got <= pos - start) return seekTrace(input, pos);
  noteBytesRead(start + got);
  block.length = static_cast<size_t>(got);
  useBlock(input, input->current, static_cast<size_t>(pos - start));
  input->seekRead = false;
  input->readFailed = false;
  return true;
}

namespace {

// The length of the piece of a line that begins at data[at], as the
// reader delivers it: up to and including its line feed, or kMaxLinePiece
// characters; 0 when the buffered bytes do not hold it whole.
// The first line feed in data[from, to) of a block searched whole, or to
// when there is none.
inline size_t lineFeedIn(const TraceInput* input, size_t from, size_t to) {
  const uint64_t* words = input->found.lineFeeds.data();
  size_t w = from / 64;
  uint64_t bits = words[w] >> (from % 64);
  if (bits != 0) {
    size_t at = from + static_cast<size_t>(__builtin_ctzll(bits));
    return at < to ? at : to;
  }
  for (size_t start = (w + 1) * 64; start < to; start += 64) {
    bits = words[start / 64];
    if (bits != 0) {
      size_t at = start + static_cast<size_t>(__builtin_ctzll(bits));
      return at < to ? at : to;
    }
  }
  return to;
}

// The last line feed in data[from, to) of a block searched whole, or
// SIZE_MAX when there is none.
inline size_t lineFeedBefore(const TraceInput* input, size_t from, size_t to) {
  if (to <= from) return SIZE_MAX;
  const uint64_t* words = input->found.lineFeeds.data();
  size_t last = to - 1;
  size_t w = last / 64;
  // The bits of word w at or below last.
  uint64_t bits = words[w] & (~uint64_t{0} >> (63 - last % 64));
  for (;;) {
    if (bits != 0) {
      size_t at = w * 64 + 63 - static_cast<size_t>(__builtin_clzll(bits));
      return at >= from ? at : SIZE_MAX;
    }
    if (w == 0 || w * 64 <= from) return SIZE_MAX;
    bits = words[--w];
  }
}

size_t wholePieceAt(const TraceInput* input, size_t at) {
  if (at >= input->dataLength) return 0;
  size_t want =
      std::min(input->dataLength - at, static_cast<size_t>(kMaxLinePiece));
  if (input->found.searched) {
    size_t lineFeed = lineFeedIn(input, at, at + want);
    if (lineFeed < at + want) return lineFeed - at + 1;
    return want == static_cast<size_t>(kMaxLinePiece) ? want : 0;
  }
  const unsigned char* p = input->data + at;
  size_t i = 0;
#ifdef __SSE2__
  // Most lines are short: look at them 16 bytes at a time here rather than
  // through a call.
  const __m128i lineFeeds = _mm_set1_epi8(kLineFeed);
  for (; i + 16 <= want; i += 16) {
    auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lineFeeds)));
    if (found != 0) return i + static_cast<size_t>(__builtin_ctz(found)) + 1;
  }
#endif
  const void* lineFeed = std::memchr(p + i, kLineFeed, want - i);
  if (lineFeed != nullptr) {
    return static_cast<size_t>(static_cast<const unsigned char*>(lineFeed) -
                               p) +
           1;
  }
  return want == static_cast<size_t>(kMaxLinePiece) ? want : 0;
}

// Whether data[from, to) lies in the run of bytes known to be plain.
bool knownPlain(const TraceInput* input, size_t from, size_t to) {
  return input->found.plainFrom <= from && to <= input->found.plainTo;
}

// The length of the next piece when it is plain: whole in the buffer,
// before any carriage return or Ctrl-Z, and without an identifier's bytes;
// else 0. A plain piece is delivered as its bytes stand, with no
// identifier.
size_t plainPieceSpan(TraceInput* input) {
  size_t next = input->next;
  size_t span = wholePieceAt(input, next);
  if (span == 0 || knownPlain(input, next, next + span)) return span;
  // How far the bytes from next on are plain: up to the first identifier
  // before the next carriage return or Ctrl-Z, found once for the lines
  // that follow too.
  size_t special = nextSpecial(input);
  input->found.plainFrom = next;
  input->found.plainTo = findIdentifierBytes(input, next, special - next);
  if (knownPlain(input, next, next + span)) return span;
  // An identifier, or a special byte, lies in or near this piece.
  if (special - next < span ||
      findIdentifierBytes(input, next, span) != next + span) {
    return 0;
  }
  return span;
}

}  // namespace

namespace {

// readTraceLine for any line: copied a piece at a time, with its
// identifiers found as it is copied. The readers call it directly for a
// line they know not to be plain.
int16_t copyTraceLine(TraceScan& scan) {
  TraceInput* input = scan.config.inputFile;
  char* line = scan.cursor.lineBuffer;
  TracePos start = tellTrace(input);
  int length = 0;
  // The identifiers of a line that comes whole from one piece of the
  // buffer are found while its end is sought; any other line is searched
  // once it is complete.
  bool wholePiece = false;
  unsigned points = 0;
  // Copies the buffered bytes a piece at a time: up to the line feed or
  // the piece's limit, stopping early only at a carriage return or Ctrl-Z,
  // which are rare and handled one at a time.
  while (length < kMaxLinePiece && fill(input)) {
    const unsigned char* p = input->data + input->next;
    size_t avail = input->dataLength - input->next;
    size_t want = avail;
    if (want > static_cast<size_t>(kMaxLinePiece - length)) {
      want = static_cast<size_t>(kMaxLinePiece - length);
    }
    size_t span =
        copyPiece(p, want, avail, line + length,
                  static_cast<size_t>(kLineBufferSize - length), &points);
    bool lineFeed = p[span - 1] == kLineFeed;
    size_t special = nextSpecial(input);
    size_t plain = special - input->next < span ? special - input->next : span;
    input->next += plain;
    if (plain == span) {
      wholePiece = length == 0 && (lineFeed || span == kMaxLinePiece);
      length += static_cast<int>(plain);
      if (lineFeed) break;
      continue;
    }
    length += static_cast<int>(plain);
    if (!input->found.specialFound) continue;  // the end of the window searched
    if (p[plain] == kCtrlZ) break;  // the input ends here; it stays ended
    ++input->next;                  // the carriage return
    if (fill(input) && input->data[input->next] == kLineFeed) {
      ++input->next;
      line[length++] = '\n';
      break;
    }
    line[length++] = '\r';
  }
  scan.cursor.linePos = start;
  if (length == 0) return kEndOfInput;
  scan.cursor.uncopied = nullptr;
  line[length] = '\0';
  clearAfterLine(line, length + 1);
  scan.cursor.linePoints = wholePiece ? points : findTracePoints(line);
  auto first = static_cast<unsigned char>(line[0]);
  return first == kEndOfInput ? kFirstByteFFStatus : first;
}

}  // namespace

namespace {

// Delivers the span bytes at next, a whole piece in the buffer, as the
// current line with the identifiers points.
int16_t deliverPiece(TraceCursor& cursor, TraceInput* input, size_t span,
                     unsigned points) {
  char* line = cursor.lineBuffer;
  cursor.linePos = tellTrace(input);
  cursor.uncopied = nullptr;
  std::memcpy(line, input->data + input->next, span);
  input->next += span;
  line[span] = '\0';
  clearAfterLine(line, static_cast<int>(span) + 1);
  cursor.linePoints = points;
  auto first = static_cast<unsigned char>(line[0]);
  return first == kEndOfInput ? kFirstByteFFStatus : first;
}

// readTraceLine for the line at next, which the identifier search says may
// hold one: when its piece lies whole in the buffer before any carriage
// return or Ctrl-Z, it is copied at once and its identifiers taken from the
// search (those wholly in the piece before its first NUL, as
// findTracePoints finds them); any other line is copied the general way.
// first is where the search found the first identifier's bytes at or after
// next (or where it stopped, finding none).
int16_t readMarkedLine(TraceScan& scan, TraceInput* input, size_t first,
                       bool leaveRequestLine) {
  size_t from = input->next;
  size_t span = wholePieceAt(input, from);
  if (span == 0 || nextSpecial(input) - from < span) {
    return copyTraceLine(scan);
  }
  const void* nul = std::memchr(input->data + from, '\0', span);
  size_t end = nul != nullptr
                   ? static_cast<size_t>(
                         static_cast<const unsigned char*>(nul) - input->data)
                   : from + span;
  unsigned points = 0;
  if (input->found.searched) {
    // The block's marks are all its identifiers: those from first on that
    // lie wholly before end are the line's.
    const std::vector<size_t>& marks = input->found.marks;
    for (size_t k = input->found.markCursor; k < marks.size() && marks[k] < end;
         ++k) {
      if (marks[k] >= first) points |= pointsAt(input->data, marks[k], end);
    }
    if (leaveRequestLine && points == kHasRequestPoint) {
      TraceCursor& cursor = scan.cursor;
      cursor.linePos = tellTrace(input);
      cursor.linePoints = points;
      cursor.uncopied = input->data + from;
      cursor.uncopiedLength = span;
      input->next += span;
      return input->data[from] == kEndOfInput ? kFirstByteFFStatus
                                              : input->data[from];
    }
    return deliverPiece(scan.cursor, input, span, points);
  }
  for (size_t at = first; at < end;
       at = findIdentifierBytes(input, at + 1, end - at - 1)) {
    points |= pointsAt(input->data, at, end);
  }
  return deliverPiece(scan.cursor, input, span, points);
}

// The first of the marks of a block searched whole that lies at or after
// from, kept as the marks' cursor for the queries after it.
size_t firstMarkFrom(TraceInput* input, size_t from) {
  const std::vector<size_t>& marks = input->found.marks;
  size_t& k = input->found.markCursor;
  if (k > marks.size() || (k > 0 && marks[k - 1] >= from)) {
    k = static_cast<size_t>(std::lower_bound(marks.begin(), marks.end(), from) -
                            marks.begin());
  }
  while (k < marks.size() && marks[k] < from) ++k;
  return k;
}

}  // namespace

int16_t readTraceLine() {
  TraceScan& scan = traceScan();
  TraceInput* input = scan.config.inputFile;
  size_t span = plainPieceSpan(input);
  if (span == 0) return copyTraceLine(scan);
  return deliverPiece(scan.cursor, input, span, 0);
}

int16_t skipTraceLine() {
  TraceScan& scan = traceScan();
  TraceInput* input = scan.config.inputFile;
  TracePos start = tellTrace(input);
  if (!fill(input)) {
    scan.cursor.linePos = start;
    return kEndOfInput;
  }
  // Only a plain piece is passed over here; any other is read as usual.
  size_t span = plainPieceSpan(input);
  if (span == 0) return copyTraceLine(scan);
  const unsigned char* p = input->data + input->next;
  input->next += span;
  scan.cursor.linePos = start;
  scan.cursor.linePoints = 0;
  return p[0] == kEndOfInput ? kFirstByteFFStatus : p[0];
}

namespace {

// Where the lines from data[from] end, up to and including the first empty
// one after fixedLines lines, as wholePieceAt delivers them one by one, all
// before limit; 0 when they don't all lie before it.
size_t recordEndByPieces(const TraceInput* input, size_t from, size_t limit,
                         int fixedLines) {
  size_t at = from;
  for (int piece = 0;; ++piece) {
    size_t span = at < limit ? wholePieceAt(input, at) : 0;
    if (span == 0 || at + span > limit) return 0;
    bool empty = input->data[at] == kLineFeed;
    at += span;
    if (piece >= fixedLines && empty) return at;
  }
}

// recordEndByPieces for lines no longer than a piece, found from the line
// feeds of 16 bytes at a time; a longer line is left to recordEndByPieces.
size_t recordEnd(const TraceInput* input, size_t from, size_t limit,
                 int fixedLines) {
  if (input->found.searched) {
    // The line feeds are known: taken from their bits a word at a time. No
    // empty line before limit: pieces of a long line end none either.
    const uint64_t* words = input->found.lineFeeds.data();
    size_t lineStart = from;
    int piece = 0;
    for (size_t w = from / 64; w * 64 < limit; ++w) {
      uint64_t bits = words[w];
      if (w == from / 64) bits &= ~uint64_t{0} << (from % 64);
      for (; bits != 0; bits &= bits - 1) {
        size_t lineFeed = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
        if (lineFeed >= limit) return 0;
        if (lineFeed - lineStart + 1 > static_cast<size_t>(kMaxLinePiece)) {
          return recordEndByPieces(input, from, limit, fixedLines);
        }
        bool empty = lineFeed == lineStart;
        lineStart = lineFeed + 1;
        if (piece++ >= fixedLines && empty) return lineStart;
      }
    }
    return 0;
  }
#ifdef __SSE2__
  const unsigned char* data = input->data;
  const __m128i lineFeeds = _mm_set1_epi8(kLineFeed);
  size_t lineStart = from;
  int piece = 0;
  for (size_t i = from; i < limit; i += 16) {
    unsigned found;
    if (i + 16 <= limit) {
      found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)),
          lineFeeds)));
    } else {
      found = 0;
      for (size_t j = i; j < limit; ++j) {
        if (data[j] == kLineFeed) found |= 1u << (j - i);
      }
    }
    for (; found != 0; found &= found - 1) {
      size_t lineFeed = i + static_cast<size_t>(__builtin_ctz(found));
      if (lineFeed - lineStart + 1 > static_cast<size_t>(kMaxLinePiece)) {
        return recordEndByPieces(input, from, limit, fixedLines);
      }
      bool empty = lineFeed == lineStart;
      lineStart = lineFeed + 1;
      if (piece++ >= fixedLines && empty) return lineStart;
    }
  }
  // No empty line before limit: pieces of a long line end none either.
  return 0;
#else
  return recordEndByPieces(input, from, limit, fixedLines);
#endif
}

}  // namespace

bool skipToRecordEnd(int fixedLines, int16_t* status) {
  TraceScan& scan = traceScan();
  TraceInput* input = scan.config.inputFile;
  if (!fill(input)) return false;
  size_t from = input->next;
  // No carriage return or Ctrl-Z before limit.
  size_t at = recordEnd(input, from, nextSpecial(input), fixedLines);
  if (at == 0) return false;
  if (!knownPlain(input, from, at) &&
      findIdentifierBytes(input, from, at - from) != at) {
    return false;
  }
  input->next = at;
  scan.cursor.linePos = input->dataStart + static_cast<TracePos>(at - 1);
  scan.cursor.linePoints = 0;
  *status = kLineFeed;
  return true;
}

namespace {

// The length of the line at data[at] when it is a whole piece ending in
// its line feed; else 0.
size_t wholeLineAt(const TraceInput* input, size_t at) {
  size_t span = wholePieceAt(input, at);
  return span != 0 && input->data[at + span - 1] == kLineFeed ? span : 0;
}

// Lines 5 to 7 of a request record come before its text.
constexpr int kLinesBeforeText = 3;

}  // namespace

// The lines of findBufferedRecord from data[from] on, found line by line;
// false when they do not lie whole in the buffered bytes.
bool recordLinesByPieces(const TraceInput* input, size_t from, size_t starts[3],
                         size_t lengths[3], size_t* lastText,
                         size_t* lastTextLength, size_t* text, size_t* end) {
  size_t at = from;
  for (int i = 0; i < 3; ++i) {  // lines 2 to 4
    size_t length = wholeLineAt(input, at);
    if (length == 0) return false;
    starts[i] = at;
    lengths[i] = length;
    at += length;
  }
  for (int i = 0; i < kLinesBeforeText; ++i) {
    size_t length = wholeLineAt(input, at);
    if (length == 0) return false;
    at += length;
  }
  *text = at;
  for (;;) {
    size_t length = wholeLineAt(input, at);
    if (length == 0) return false;
    if (length == 1) {  // the empty line
      *end = at + 1;
      return true;
    }
    *lastText = at;
    *lastTextLength = length;
    at += length;
  }
}

// recordLinesByPieces from the line feeds of a block searched whole: the
// six after from end lines 2 to 7; the text ends at the first line feed
// after them that begins a line, one that follows another line feed or
// begins line 8.
bool recordLinesByBits(const TraceInput* input, size_t from, size_t starts[3],
                       size_t lengths[3], size_t* lastText,
                       size_t* lastTextLength, size_t* textAt, size_t* end) {
  const uint64_t* words = input->found.lineFeeds.data();
  size_t lastWord = lineFeedWords(input->dataLength);
  size_t w = from / 64;
  if (w >= lastWord) return false;
  uint64_t bits = words[w] & (~uint64_t{0} << (from % 64));
  size_t lineStart = from;
  for (int line = 2; line <= 4 + kLinesBeforeText; ++line) {
    while (bits == 0) {
      if (++w >= lastWord) return false;
      bits = words[w];
    }
    size_t lineFeed = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
    bits &= bits - 1;
    size_t length = lineFeed + 1 - lineStart;
    if (length > static_cast<size_t>(kMaxLinePiece)) return false;
    if (line <= 4) {
      starts[line - 2] = lineStart;
      lengths[line - 2] = length;
    }
    lineStart = lineFeed + 1;
  }
  size_t text = lineStart;  // line 8
  if (text >= input->dataLength) return false;
  *textAt = text;
  size_t empty = text;
  if (input->data[text] != kLineFeed) {
    size_t at = text + 1;
    // The text's first line runs to the end of the bytes held.
    if (at >= input->dataLength) return false;
    w = at / 64;
    uint64_t feeds = words[w];
    uint64_t before = w > 0 ? words[w - 1] >> 63 : 0;
    uint64_t starting =
        feeds & (feeds << 1 | before) & (~uint64_t{0} << (at % 64));
    while (starting == 0) {
      if (++w >= lastWord) return false;
      before = feeds >> 63;
      feeds = words[w];
      starting = feeds & (feeds << 1 | before);
    }
    empty = w * 64 + static_cast<size_t>(__builtin_ctzll(starting));
    // The text lines lie in [text, empty): each must be a whole piece.
    if (empty - text > static_cast<size_t>(kMaxLinePiece)) {
      size_t lineBegin = text;
      while (lineBegin < empty) {
        size_t lineFeed = lineFeedIn(input, lineBegin, empty);
        if (lineFeed + 1 - lineBegin > static_cast<size_t>(kMaxLinePiece)) {
          return false;
        }
        lineBegin = lineFeed + 1;
      }
    }
    size_t previous = lineFeedBefore(input, text, empty - 1);
    *lastText = previous == SIZE_MAX ? text : previous + 1;
    *lastTextLength = empty - *lastText;
  }
  *end = empty + 1;
  return true;
}

bool findBufferedRecord(BufferedRecord* record) {
  TraceInput* input = traceScan().config.inputFile;
  size_t from = input->next;
  size_t starts[3];
  size_t lengths[3];
  size_t lastText = SIZE_MAX;
  size_t lastTextLength = 0;
  size_t text = 0;
  size_t at = 0;
  bool whole =
      input->found.searched
          ? recordLinesByBits(input, from, starts, lengths, &lastText,
                              &lastTextLength, &text, &at)
          : recordLinesByPieces(input, from, starts, lengths, &lastText,
                                &lastTextLength, &text, &at);
  if (!whole) return false;
  if (nextSpecial(input) < at) return false;
  if (input->found.searched) {
    // A mark before at lies wholly before the line feed at at - 1.
    size_t k = firstMarkFrom(input, from);
    if (k < input->found.marks.size() && input->found.marks[k] < at) {
      return false;
    }
  } else if (!knownPlain(input, from, at) &&
             findIdentifierBytes(input, from, at - from) != at) {
    return false;
  }
  const char* data = reinterpret_cast<const char*>(input->data);
  record->header = data + starts[0];
  record->headerLength = lengths[0];
  record->request = data + starts[2];
  record->requestLength = lengths[2];
  record->lastText = lastText == SIZE_MAX ? nullptr : data + lastText;
  record->lastTextLength = lastTextLength;
  record->text = data + text;
  record->textLength = at - 1 - text;
  record->end = at;
  return true;
}

int16_t readBufferedLine(const char* line, size_t length) {
  TraceScan& scan = traceScan();
  TraceInput* input = scan.config.inputFile;
  input->next =
      static_cast<size_t>(line - reinterpret_cast<const char*>(input->data));
  return deliverPiece(scan.cursor, input, length, 0);
}

void passBufferedRecord(const BufferedRecord& record, bool emptyLineLast) {
  TraceScan& scan = traceScan();
  TraceInput* input = scan.config.inputFile;
  char* line = scan.cursor.lineBuffer;
  scan.cursor.uncopied = nullptr;
  if (emptyLineLast) {
    line[0] = '\n';
    line[1] = '\0';
    clearAfterLine(line, 2);
  } else {
    std::memcpy(line, record.request, record.requestLength);
    line[record.requestLength] = '\0';
    clearAfterLine(line, static_cast<int>(record.requestLength) + 1);
  }
  input->next = record.end;
  scan.cursor.linePos =
      input->dataStart + static_cast<TracePos>(record.end - 1);
  scan.cursor.linePoints = 0;
}

namespace {

int16_t nextMarkedLine(bool leaveRequestLine) {
  TraceScan& scan = traceScan();
  TraceInput* input = scan.config.inputFile;
  for (;;) {
    if (!fill(input)) {
      scan.cursor.linePos = tellTrace(input);
      return kEndOfInput;
    }
    // Whole lines before the first identifier's bytes, and before any
    // carriage return or Ctrl-Z, hold no identifier: they are passed over.
    size_t searchFrom = input->next;
    size_t special = nextSpecial(input);
    size_t candidate;
    if (input->found.searched) {
      // The first mark is the first identifier: none lies across a
      // carriage return or Ctrl-Z, so one before special lies wholly
      // before it.
      size_t k = firstMarkFrom(input, searchFrom);
      const std::vector<size_t>& marks = input->found.marks;
      candidate = k < marks.size() && marks[k] < special ? marks[k] : special;
      size_t lastLineFeed = lineFeedBefore(input, searchFrom, candidate);
      if (lastLineFeed != SIZE_MAX) input->next = lastLineFeed + 1;
    } else {
      const unsigned char* p = input->data + searchFrom;
      candidate = findIdentifierBytes(input, searchFrom, special - searchFrom);
      const void* lastLineFeed = memrchr(p, kLineFeed, candidate - searchFrom);
      if (lastLineFeed != nullptr) {
        input->next +=
            static_cast<size_t>(
                static_cast<const unsigned char*>(lastLineFeed) - p) +
            1;
      }
    }
    // The line at next holds the candidate's bytes, or runs on to where the
    // search stopped.
    int16_t status = readMarkedLine(scan, input, candidate, leaveRequestLine);
    if (status == kEndOfInput || scan.cursor.linePoints != 0) return status;
  }
}

}  // namespace

int16_t readNextMarkedLine() { return nextMarkedLine(false); }

int16_t readNextRecordLine() { return nextMarkedLine(true); }

void copyUncopiedLine() {
  TraceCursor& cursor = traceScan().cursor;
  if (cursor.uncopied == nullptr) return;
  char* line = cursor.lineBuffer;
  std::memcpy(line, cursor.uncopied, cursor.uncopiedLength);
  line[cursor.uncopiedLength] = '\0';
  clearAfterLine(line, static_cast<int>(cursor.uncopiedLength) + 1);
  cursor.uncopied = nullptr;
}
