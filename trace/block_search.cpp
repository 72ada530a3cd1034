#include "trace/block_search.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// The 16-byte pass over p[from, to) of the n bytes at p, as far as whole
// steps go: the identifiers' offsets into *marks and, when specials is
// given, the carriage returns' and Ctrl-Zs' into it. Returns where it
// stopped; the bytes from there are left to the caller.
inline size_t searchBy16(const unsigned char* p, size_t from, size_t to,
                         size_t n, std::vector<size_t>* marks,
                         std::vector<size_t>* specials) {
  size_t i = from;
#ifdef __SSE2__
  const __m128i ones = _mm_set1_epi8('1');
  const __m128i dots = _mm_set1_epi8('.');
  const __m128i returns = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m128i ctrlZs = _mm_set1_epi8(static_cast<char>(kCtrlZ));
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
    if (specials != nullptr) {
      auto special = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
          _mm_cmpeq_epi8(here, returns), _mm_cmpeq_epi8(here, ctrlZs))));
      for (; special != 0; special &= special - 1) {
        specials->push_back(i + static_cast<size_t>(__builtin_ctz(special)));
      }
    }
  }
#else
  static_cast<void>(p), static_cast<void>(to), static_cast<void>(n);
  static_cast<void>(marks), static_cast<void>(specials);
#endif
  return i;
}

size_t searchWholeBy16(const unsigned char* p, size_t n,
                       std::vector<size_t>* marks,
                       std::vector<size_t>* specials) {
  return searchBy16(p, 0, n, n, marks, specials);
}

#if defined(__x86_64__) && defined(__GNUC__)
// searchWholeBy16 32 bytes at a time, for processors that have AVX2.
__attribute__((target("avx2"))) size_t searchWholeBy32(
    const unsigned char* p, size_t n, std::vector<size_t>* marks,
    std::vector<size_t>* specials) {
  size_t i = 0;
  const __m256i ones = _mm256_set1_epi8('1');
  const __m256i dots = _mm256_set1_epi8('.');
  const __m256i returns = _mm256_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m256i ctrlZs = _mm256_set1_epi8(static_cast<char>(kCtrlZ));
  for (; i + 33 <= n; i += 32) {
    __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i after =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
    auto pairs = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
        _mm256_cmpeq_epi8(here, ones), _mm256_cmpeq_epi8(after, dots))));
    for (; pairs != 0; pairs &= pairs - 1) {
      size_t j = i + static_cast<size_t>(__builtin_ctz(pairs));
      if (pointsAt(p, j, n) != 0) marks->push_back(j);
    }
    auto special = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_cmpeq_epi8(here, returns), _mm256_cmpeq_epi8(here, ctrlZs))));
    for (; special != 0; special &= special - 1) {
      specials->push_back(i + static_cast<size_t>(__builtin_ctz(special)));
    }
  }
  return i;
}

bool haveAvx2() { return __builtin_cpu_supports("avx2"); }
#else
size_t searchWholeBy32(const unsigned char* p, size_t n,
                       std::vector<size_t>* marks,
                       std::vector<size_t>* specials) {
  return searchWholeBy16(p, n, marks, specials);
}
bool haveAvx2() { return false; }
#endif

// The processor's own width, chosen once before main (tests may choose the
// narrower one).
size_t (*searchWhole)(const unsigned char*, size_t, std::vector<size_t>*,
                      std::vector<size_t>*) = haveAvx2() ? searchWholeBy32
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
  size_t i = searchBy16(p, from, to, n, marks, nullptr);
  searchRest(p, i, to, n, marks, nullptr);
}

void searchBlock(const unsigned char* p, size_t n, std::vector<size_t>* marks,
                 std::vector<size_t>* specials) {
  size_t i = searchWhole(p, n, marks, specials);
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
