// The bound on the engine's own files (the message file, the bind file):
// they are read with readBoundedFile, so that a name that leads to a
// device, a FIFO or a huge file can neither fill memory nor keep the run
// waiting.
#ifndef VORNKAPE_DB_SQLITE_ENGINE_FILE_H_
#define VORNKAPE_DB_SQLITE_ENGINE_FILE_H_

#include <cstddef>

#include "base/whole_file.h"

// The largest engine file read: the engine's files are a few KiB.
constexpr size_t kMaxEngineFileBytes = 1 << 20;

#endif  // VORNKAPE_DB_SQLITE_ENGINE_FILE_H_
