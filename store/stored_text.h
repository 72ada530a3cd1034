// How the store keeps a text of the trace or the database: each byte as
// the Latin-1 character of its number, in UTF-8, and a NUL byte (which a
// PostgreSQL text cannot hold) as U+2400, the same on both back ends. The
// two functions undo each other.
#ifndef VORNKAPE_STORE_STORED_TEXT_H_
#define VORNKAPE_STORE_STORED_TEXT_H_

#include <string>

// The stored text of bytes.
std::string storedText(const std::string& bytes);

// The bytes of a stored text. A character no store writes (outside U+0000
// to U+00FF and U+2400, or UTF-8 cut short) is kept as its bytes.
std::string bytesOfStoredText(const std::string& text);

#endif  // VORNKAPE_STORE_STORED_TEXT_H_
