// Trace and database texts for outputs that must be valid UTF-8 (JSON
// Lines, the HTML page).
//
// The trace and the database hand over 8-bit text of no declared encoding:
// it may hold bytes above 0x7F, control bytes and NULs. Each byte is taken
// as the Latin-1 (ISO 8859-1) character of the same number, so every input
// gives valid UTF-8 and the original bytes can be had back exactly (every
// character of the result is below U+0100).
#ifndef VORNKAPE_REPORT_LATIN1_H_
#define VORNKAPE_REPORT_LATIN1_H_

#include <string>
#include <string_view>

// The UTF-8 text of bytes read as Latin-1: bytes 0x00 to 0x7F stay as they
// are, 0x80 to 0xFF become two-byte sequences.
std::string latin1ToUtf8(std::string_view bytes);

#endif  // VORNKAPE_REPORT_LATIN1_H_
