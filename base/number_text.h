// Numbers appended to a text buffer as printf would print them, without
// printf: the report makes each deadlock's section in one buffer and writes
// it with one write, and the section's columns are printf's ("%5d", "%9ld",
// "%u", "%02X"). Each function appends the very bytes snprintf gives for
// its format; a number wider than its width is never cut.
#ifndef VORNKAPE_BASE_NUMBER_TEXT_H_
#define VORNKAPE_BASE_NUMBER_TEXT_H_

#include <cstdint>
#include <string>

// value in decimal ('-' before a negative one), right-aligned with blanks
// in width characters: "%*lld" with width 0 or more.
void appendDecimal(std::string* text, int64_t value, int width = 0);

// value in decimal, right-aligned with blanks in width characters:
// "%*llu" with width 0 or more.
void appendUnsigned(std::string* text, uint64_t value, int width = 0);

// value in upper-case hexadecimal digits, with leading zeros to at least
// digits digits: "%0*llX" with digits 1 or more.
void appendHex(std::string* text, uint64_t value, int digits);

// The widest width putDecimal and putUnsigned take.
constexpr int kPutWidthLimit = 24;

// appendDecimal's and appendUnsigned's text written at to (no NUL after
// it), for lines built in place; width at most kPutWidthLimit, and to has
// room for kPutWidthLimit bytes. Returns the end of the text.
char* putDecimal(char* to, int64_t value, int width = 0);
char* putUnsigned(char* to, uint64_t value, int width = 0);

// value (0 to 10^width - 1) as width decimal digits with leading zeros,
// written at to (no NUL after them): "%0*lld" for a value that fits. For
// texts of fixed columns, such as times, built in place.
void putZeroPadded(char* to, int64_t value, int width);

#endif  // VORNKAPE_BASE_NUMBER_TEXT_H_
