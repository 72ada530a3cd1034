#include "trace/block_search.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// The 16-byte pass over p[from, to) of the n bytes at p, as far as whole
// steps go: the identifiers' offsets into *marks. Returns where it
// stopped; the bytes from there are left to the caller.
inline size_t searchBy16(const unsigned char* p, size_t from, size_t to,
                         size_t n, std::vector<size_t>* marks) {
  size_t i = from;
#ifdef __SSE2__
  const __m128i ones = _mm_set1_epi8('1');
  const __m128i dots = _mm_set1_epi8('.');
  for (; i + 17 <= to; i += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i after =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto pairs = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(here, ones), _mm_cmpeq_epi8(after, dots))));
    for (; pairs != 0; pairs &= pairs - 1) {
      size_t j = i + static_cast<size_t>(__builtin_ctz(pairs));
      if (pointsAt(p, j, n) != 0) marks->push_back(j);
    }
  }
#else
  static_cast<void>(p), static_cast<void>(to), static_cast<void>(n);
  static_cast<void>(marks);
#endif
  return i;
}

// A whole block is searched in chunks of this many 64-byte words: a pass
// of vector compares only, whose masks go into three arrays of words (the
// line feeds straight into the caller's), then the rare bits of the other
// two are turned into offsets.
constexpr size_t kChunkWords = 64;

struct ChunkMasks {
  uint64_t pairs[kChunkWords];     // a '1' directly followed by a '.'
  uint64_t specials[kChunkWords];  // a carriage return or Ctrl-Z
  uint64_t any = 0;                // bit k: word k has a bit of either
};

// The offsets of the identifiers and special bytes of the chunk that
// begins at word first, from its masks: only words with a bit set in
// either are looked at.
void takeChunk(const unsigned char* p, size_t n, const ChunkMasks& masks,
               size_t first, std::vector<size_t>* marks,
               std::vector<size_t>* specials) {
  for (uint64_t any = masks.any; any != 0; any &= any - 1) {
    auto k = static_cast<size_t>(__builtin_ctzll(any));
    size_t base = (first + k) * 64;
    for (uint64_t pairs = masks.pairs[k]; pairs != 0; pairs &= pairs - 1) {
      size_t j = base + static_cast<size_t>(__builtin_ctzll(pairs));
      if (pointsAt(p, j, n) != 0) marks->push_back(j);
    }
    for (uint64_t special = masks.specials[k]; special != 0;
         special &= special - 1) {
      specials->push_back(base + static_cast<size_t>(__builtin_ctzll(special)));
    }
  }
}

// The words of p[0, n) whose 64 bytes and the byte after lie in it, 16
// bytes at a time; returns how many bytes that is.
size_t searchWholeBy16(const unsigned char* p, size_t n,
                       std::vector<size_t>* marks,
                       std::vector<size_t>* specials, uint64_t* lineFeeds) {
#ifdef __SSE2__
  const __m128i ones = _mm_set1_epi8('1');
  const __m128i dots = _mm_set1_epi8('.');
  const __m128i returns = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m128i ctrlZs = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  const __m128i feeds = _mm_set1_epi8(static_cast<char>(kLineFeed));
  size_t whole = n > 64 ? (n - 1) / 64 : 0;
  ChunkMasks masks;
  for (size_t first = 0; first < whole; first += kChunkWords) {
    size_t words = std::min(kChunkWords, whole - first);
    masks.any = 0;
    for (size_t k = 0; k < words; ++k) {
      const unsigned char* q = p + (first + k) * 64;
      uint64_t pairs = 0, special = 0, feed = 0;
      for (int part = 0; part < 4; ++part) {
        __m128i here =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * part));
        __m128i after = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(q + 16 * part + 1));
        auto bits = [](__m128i m) {
          return static_cast<uint64_t>(
              static_cast<unsigned>(_mm_movemask_epi8(m)));
        };
        pairs |= bits(_mm_and_si128(_mm_cmpeq_epi8(here, ones),
                                    _mm_cmpeq_epi8(after, dots)))
                 << (16 * part);
        special |= bits(_mm_or_si128(_mm_cmpeq_epi8(here, returns),
                                     _mm_cmpeq_epi8(here, ctrlZs)))
                   << (16 * part);
        feed |= bits(_mm_cmpeq_epi8(here, feeds)) << (16 * part);
      }
      masks.pairs[k] = pairs;
      masks.specials[k] = special;
      masks.any |= static_cast<uint64_t>((pairs | special) != 0) << k;
      lineFeeds[first + k] = feed;
    }
    takeChunk(p, n, masks, first, marks, specials);
  }
  return whole * 64;
#else
  static_cast<void>(p), static_cast<void>(n), static_cast<void>(marks);
  static_cast<void>(specials), static_cast<void>(lineFeeds);
  return 0;
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// The 64 bits of two 32-byte compares' masks, the low one first.
__attribute__((target("avx2"))) inline uint64_t bits(__m256i low,
                                                     __m256i high) {
  return static_cast<uint64_t>(
             static_cast<uint32_t>(_mm256_movemask_epi8(low))) |
         static_cast<uint64_t>(
             static_cast<uint32_t>(_mm256_movemask_epi8(high)))
             << 32;
}

// searchWholeBy16 32 bytes at a time, for processors that have AVX2.
__attribute__((target("avx2"))) size_t searchWholeBy32(
    const unsigned char* p, size_t n, std::vector<size_t>* marks,
    std::vector<size_t>* specials, uint64_t* lineFeeds) {
  const __m256i ones = _mm256_set1_epi8('1');
  const __m256i dots = _mm256_set1_epi8('.');
  const __m256i returns = _mm256_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m256i ctrlZs = _mm256_set1_epi8(static_cast<char>(kCtrlZ));
  const __m256i feeds = _mm256_set1_epi8(static_cast<char>(kLineFeed));
  size_t whole = n > 64 ? (n - 1) / 64 : 0;
  ChunkMasks masks;
  for (size_t first = 0; first < whole; first += kChunkWords) {
    size_t words = std::min(kChunkWords, whole - first);
    masks.any = 0;
    for (size_t k = 0; k < words; ++k) {
      const unsigned char* q = p + (first + k) * 64;
      __m256i here0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      __m256i here1 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
      __m256i after0 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
      __m256i after1 =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 33));
      masks.pairs[k] = bits(_mm256_and_si256(_mm256_cmpeq_epi8(here0, ones),
                                             _mm256_cmpeq_epi8(after0, dots)),
                            _mm256_and_si256(_mm256_cmpeq_epi8(here1, ones),
                                             _mm256_cmpeq_epi8(after1, dots)));
      masks.specials[k] =
          bits(_mm256_or_si256(_mm256_cmpeq_epi8(here0, returns),
                               _mm256_cmpeq_epi8(here0, ctrlZs)),
               _mm256_or_si256(_mm256_cmpeq_epi8(here1, returns),
                               _mm256_cmpeq_epi8(here1, ctrlZs)));
      lineFeeds[first + k] = bits(_mm256_cmpeq_epi8(here0, feeds),
                                  _mm256_cmpeq_epi8(here1, feeds));
      masks.any |=
          static_cast<uint64_t>((masks.pairs[k] | masks.specials[k]) != 0) << k;
    }
    takeChunk(p, n, masks, first, marks, specials);
  }
  return whole * 64;
}

bool haveAvx2() { return __builtin_cpu_supports("avx2"); }
#else
size_t searchWholeBy32(const unsigned char* p, size_t n,
                       std::vector<size_t>* marks,
                       std::vector<size_t>* specials, uint64_t* lineFeeds) {
  return searchWholeBy16(p, n, marks, specials, lineFeeds);
}
bool haveAvx2() { return false; }
#endif

// The processor's own width, chosen once before main (tests may choose the
// narrower one).
size_t (*searchWhole)(const unsigned char*, size_t, std::vector<size_t>*,
                      std::vector<size_t>*, uint64_t*) = haveAvx2()
                                                             ? searchWholeBy32
                                                             : searchWholeBy16;

// The bytes from i on, one at a time.
void searchRest(const unsigned char* p, size_t i, size_t to, size_t n,
                std::vector<size_t>* marks, std::vector<size_t>* specials) {
  for (; i < to; ++i) {
    if (p[i] == '1' && i + 1 < n && p[i + 1] == '.' && pointsAt(p, i, n) != 0) {
      marks->push_back(i);
    }
    if (specials != nullptr && (p[i] == kCarriageReturn || p[i] == kCtrlZ)) {
      specials->push_back(i);
    }
  }
}

}  // namespace

void searchWindow(const unsigned char* p, size_t from, size_t to, size_t n,
                  std::vector<size_t>* marks) {
  size_t i = searchBy16(p, from, to, n, marks);
  searchRest(p, i, to, n, marks, nullptr);
}

void searchBlock(const unsigned char* p, size_t n, std::vector<size_t>* marks,
                 std::vector<size_t>* specials, uint64_t* lineFeeds) {
  // The pass writes the line feeds of its whole words; the rest are set
  // one at a time.
  size_t i = searchWhole(p, n, marks, specials, lineFeeds);
  std::fill(lineFeeds + i / 64, lineFeeds + lineFeedWords(n), uint64_t{0});
  for (size_t j = i; j < n; ++j) {
    if (p[j] == kLineFeed) lineFeeds[j / 64] |= uint64_t{1} << (j % 64);
  }
  searchRest(p, i, n, n, marks, specials);
}

bool setBlockSearchWidth(size_t bytes) {
  if (bytes == 16) {
    searchWhole = searchWholeBy16;
    return true;
  }
  if (bytes != 32 || !haveAvx2()) return false;
  searchWhole = searchWholeBy32;
  return true;
}
