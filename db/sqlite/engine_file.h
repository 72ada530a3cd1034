// Reading one of the engine's own files (the message file, the bind file)
// whole, within bounds: only a regular file is read, and only up to a size
// limit, so that a name that leads to a device (/dev/zero), a FIFO or a
// huge file can neither fill memory nor keep the run waiting.
#ifndef VORNKAPE_DB_SQLITE_ENGINE_FILE_H_
#define VORNKAPE_DB_SQLITE_ENGINE_FILE_H_

#include <cstddef>
#include <string>

// The largest engine file read: the engine's files are a few KiB.
constexpr size_t kMaxEngineFileBytes = 1 << 20;

enum class EngineFileRead {
  kRead,        // *text holds the whole file
  kUnreadable,  // it cannot be opened or a read failed
  kNotRegular,  // a directory, device, FIFO, socket
  kTooLarge,    // more than the limit
};

// Reads the file at path into *text when it is a regular file of at most
// maxBytes bytes. The file is opened without waiting (a FIFO does not block
// the open) and never read beyond maxBytes + 1 bytes, also when it grows
// while it is read. *text is changed only on kRead.
EngineFileRead readEngineFile(const std::string& path, size_t maxBytes,
                              std::string* text);

// Why a read other than kRead failed, as a short text for an SQLCA token
// ("cannot be read", "is not a regular file", "is larger than N bytes").
std::string engineFileProblem(EngineFileRead result, size_t maxBytes);

#endif  // VORNKAPE_DB_SQLITE_ENGINE_FILE_H_
