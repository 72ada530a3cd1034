// Reading a whole file into memory, byte for byte.
#ifndef VORNKAPE_BASE_WHOLE_FILE_H_
#define VORNKAPE_BASE_WHOLE_FILE_H_

#include <string>

// Reads every byte of the file at path into *text (no line-end or
// character translation). Returns false, with *text unchanged, when the file
// cannot be opened or a read fails on the way (a directory, an I/O error):
// a file read only in part is never answered as if it were whole.
bool readWholeFile(const std::string& path, std::string* text);

#endif  // VORNKAPE_BASE_WHOLE_FILE_H_
