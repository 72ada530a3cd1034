// Small text helpers shared by every module.
#ifndef VORNKAPE_BASE_TEXT_H_
#define VORNKAPE_BASE_TEXT_H_

#include <cstddef>
#include <string>

// A time text, "Mar 05 14:07:09.250 1992", is 24 characters; with its NUL
// it takes kTimeTextSize bytes. The report writes the trace's times in it
// and the database's current time is shown in the same form.
constexpr int kTimeTextLength = 24;
constexpr int kTimeTextSize = kTimeTextLength + 1;

// Upper-cases the ASCII letters a to z of the first length bytes of buffer;
// every other byte (8-bit characters among them) stays as it is.
void upperCaseAscii(char* buffer, size_t length);

// How the report shows a byte that came from the trace or the database: the
// printable characters 0x20 to 0x7E as themselves, every other byte
// (control bytes, DEL, 8-bit bytes) as '.', as the row dump shows the row's
// bytes. Nothing the
// report copies from outside can then end a line or write a terminal
// control sequence.
char shownByte(unsigned char byte);

// text with every byte as shownByte shows it; as long as text.
std::string shownText(const std::string& text);

// text without the blanks and tabs at its start and end; "" when it holds
// nothing else.
std::string trimmedBlanks(const std::string& text);

#endif  // VORNKAPE_BASE_TEXT_H_
