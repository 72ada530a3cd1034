// Reading a whole file into memory, byte for byte.
#ifndef VORNKAPE_BASE_WHOLE_FILE_H_
#define VORNKAPE_BASE_WHOLE_FILE_H_

#include <cstddef>
#include <string>

// Reads every byte of the file at path into *text (no line-end or
// character translation). Returns false, with *text unchanged, when the file
// cannot be opened or a read fails on the way (a directory, an I/O error):
// a file read only in part is never answered as if it were whole. There is
// no bound: only for files the build or the tests themselves wrote.
bool readWholeFile(const std::string& path, std::string* text);

enum class BoundedRead {
  kRead,        // *text holds the whole file
  kUnreadable,  // it cannot be opened or a read failed
  kNotRegular,  // a directory, device, FIFO, socket
  kTooLarge,    // more than the limit
};

// Reads the file at path into *text when it is a regular file of at most
// maxBytes bytes: the form for a file a user names, so that a name that
// leads to a device (/dev/zero), a FIFO or a huge file can neither fill
// memory nor keep the run waiting. The file is opened without waiting (a
// FIFO does not block the open) and never read beyond maxBytes + 1 bytes,
// also when it grows while it is read. A link to a file is that file.
// *text is changed only on kRead.
BoundedRead readBoundedFile(const std::string& path, size_t maxBytes,
                            std::string* text);

// Why a read other than kRead failed, as a short text to follow the file's
// name: "cannot be read", "is not a regular file", "is larger than N bytes".
std::string boundedReadProblem(BoundedRead result, size_t maxBytes);

// What the file at path is now, as the reason in a file message
// ("'PATH': reason") once readBoundedFile refused it: the system's reason
// when it cannot be looked at ("No such file or directory"), its kind
// when it is no regular file ("a directory", "a FIFO", "a character
// device", "a block device", "a socket"), else its size ("N bytes", with
// ", more than M" when it is above maxBytes). A link is the file it
// leads to, as for readBoundedFile.
std::string describeFile(const std::string& path, size_t maxBytes);

#endif  // VORNKAPE_BASE_WHOLE_FILE_H_
