// The embedded engine's message service: the text of an SQLCODE from a
// message file, with the SQLCA's tokens filled in and wrapped to a width.
//
// A message file is text. Its first line is "ORVMSG01"; after it, a line
// "CODE TEXT" gives the message of one SQLCODE (a decimal, sign included),
// a line starting with a blank or a tab continues the message above it,
// and lines starting with '#' and empty lines are comments. In a text, &1 to
// &9 stand for the SQLCA's tokens (sqlerrmc, separated by the byte 0xFF),
// && for one '&'; a token the SQLCA does not hold is left empty.
#ifndef VORNKAPE_DB_SQLITE_EMBEDDED_MESSAGES_H_
#define VORNKAPE_DB_SQLITE_EMBEDDED_MESSAGES_H_

#include <cstdint>
#include <string>

#include "db/engine.h"

constexpr char kMessageFileMagic[] = "ORVMSG01";

// The message of ca's SQLCODE from the message file text, tokens filled in,
// broken into lines of at most lineWidth characters at blanks (a word longer
// than a line is cut), lines separated by '\n', into buffer as a
// NUL-terminated text of at most bufferSize - 1 characters. Returns the
// length of the text stored, or one of DbGetErrorMessage's negative results
// (the buffer then holds the empty text when it has room for it).
int16_t formatMessage(const std::string& fileText, const SQLCA& ca,
                      char* buffer, int16_t bufferSize, int16_t lineWidth);

#endif  // VORNKAPE_DB_SQLITE_EMBEDDED_MESSAGES_H_
