/*
 * Folds bytes one at a time into a running 64-bit hash, and spells a hash as text.
 */
#include "base/fnv1a.h"

uint64_t fnv1a64(const void* bytes, size_t size, uint64_t hash) {
  const unsigned char* at = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    hash ^= at[i];
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string fnv1a64Hex(std::string_view bytes) {
  uint64_t hash = fnv1a64(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  // Filled from the right, since the lowest four bits come off first.
  for (int i = 15; i >= 0; --i) {
    text[i] = kDigits[hash & 0xF];
    hash >>= 4;
  }
  return text;
}
