// Small text helpers shared by every module.
#ifndef VORNKAPE_BASE_TEXT_H_
#define VORNKAPE_BASE_TEXT_H_

#include <cstddef>

// A time text, "Mar 05 14:07:09.250 1992", is 24 characters; with its NUL
// it takes kTimeTextSize bytes. The report writes the trace's times in it
// and the database's current time is shown in the same form.
constexpr int kTimeTextLength = 24;
constexpr int kTimeTextSize = kTimeTextLength + 1;

// Upper-cases the ASCII letters a to z of the first length bytes of buffer;
// every other byte (8-bit characters among them) stays as it is.
void upperCaseAscii(char* buffer, size_t length);

#endif  // VORNKAPE_BASE_TEXT_H_
