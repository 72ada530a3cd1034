// The 64-bit FNV-1a hash, which gives the outputs and the history store
// short names for texts (a deadlock's shape, a stored deadlock's facts, a
// trace's first bytes): equal bytes get equal names in every run and on
// every machine.
#ifndef VORNKAPE_BASE_FNV1A_H_
#define VORNKAPE_BASE_FNV1A_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint64_t kFnv1aBasis = 14695981039346656037ULL;

// The hash of size bytes, going on from hash (kFnv1aBasis: from the start).
uint64_t fnv1a64(const void* bytes, size_t size, uint64_t hash = kFnv1aBasis);

// The hash of bytes as 16 lowercase hex digits.
std::string fnv1a64Hex(std::string_view bytes);

#endif  // VORNKAPE_BASE_FNV1A_H_
