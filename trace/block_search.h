// The search of the reader's bytes for the two record identifiers, and for
// the carriage returns and Ctrl-Zs that end a plain run of bytes.
//
// The reader (trace/trace_reader.cpp) searches each block the scan reads
// whole, once, and keeps what it found with the block; the short blocks a
// seek reads and an input in memory are searched a window at a time. The
// functions here look at the bytes only: whether a line of them delivers an
// identifier (a NUL before it, a piece boundary through it) is for the
// reader to say. They keep no state of their own but the search width the
// processor allows, chosen once before main.
#ifndef VORNKAPE_TRACE_BLOCK_SEARCH_H_
#define VORNKAPE_TRACE_BLOCK_SEARCH_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "trace/field_decoders.h"

// The bytes the reader treats apart from the rest.
constexpr unsigned char kCarriageReturn = '\r';
constexpr unsigned char kLineFeed = '\n';
constexpr unsigned char kCtrlZ = 26;

constexpr size_t kDeadlockLength =
    std::char_traits<char>::length(kDeadlockTracePoint);
constexpr size_t kRequestLength =
    std::char_traits<char>::length(kRequestTracePoint);
// An identifier that begins this far before the end of a window lies
// wholly in it, whichever it is.
constexpr size_t kLongestIdentifier = std::max(kDeadlockLength, kRequestLength);

// Which identifiers (kHasDeadlockPoint, kHasRequestPoint) begin at p + j,
// each counted only when it fits in the want bytes at p.
inline unsigned pointsAt(const unsigned char* p, size_t j, size_t want) {
  unsigned found = 0;
  if (j + kDeadlockLength <= want &&
      std::memcmp(p + j, kDeadlockTracePoint, kDeadlockLength) == 0) {
    found |= kHasDeadlockPoint;
  }
  if (j + kRequestLength <= want &&
      std::memcmp(p + j, kRequestTracePoint, kRequestLength) == 0) {
    found |= kHasRequestPoint;
  }
  return found;
}

// Appends to *marks, ascending, the offsets of the identifiers whose first
// byte lies in p[from, to) and that lie wholly in the n bytes at p.
void searchWindow(const unsigned char* p, size_t from, size_t to, size_t n,
                  std::vector<size_t>* marks);

// The whole block p[0, n): appends the identifiers' offsets to *marks as
// searchWindow does, and the offsets of its carriage returns and Ctrl-Zs
// to *specials, both ascending; and sets lineFeeds, of at least
// lineFeedWords(n) words, to the block's line feeds: bit j % 64 of word
// j / 64 is set when p[j] is one. Its bits from n on are clear.
void searchBlock(const unsigned char* p, size_t n, std::vector<size_t>* marks,
                 std::vector<size_t>* specials, uint64_t* lineFeeds);

// How many words the line feeds of n bytes take.
constexpr size_t lineFeedWords(size_t n) { return (n + 63) / 64; }

// For tests: searchBlock looks at bytes (16, or 32 where the processor has
// AVX2, the default there) at a time. False, changing nothing, for a width
// the processor lacks.
bool setBlockSearchWidth(size_t bytes);

#endif  // VORNKAPE_TRACE_BLOCK_SEARCH_H_
