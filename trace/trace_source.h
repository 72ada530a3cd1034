// Where the trace comes from, made into a file the reader can read at any
// position (the scan reads on, the statement replay reads back).
//
// A trace name "-" is standard input. A regular file (or any input that can
// seek) holding a plain trace is read in place. Input that cannot seek (a
// pipe, a FIFO, a terminal) is first copied, in pieces of 64 KiB, to a
// temporary file that is removed from its directory at once (it lives while
// the run holds it open). A trace compressed with gzip, zstd or xz is
// recognised by its first bytes, whatever its name, and decompressed the
// same way into a temporary file. Temporary files lie in TMPDIR, or /tmp.
#ifndef VORNKAPE_TRACE_TRACE_SOURCE_H_
#define VORNKAPE_TRACE_TRACE_SOURCE_H_

#include <string>

enum class TraceFormat { kPlain, kGzip, kZstd, kXz };

struct TraceSource {
  int fd = -1;  // a file that can be read at any position; the caller's
  TraceFormat format = TraceFormat::kPlain;
  bool copied = false;  // fd is a temporary copy of the input
  // Empty when the input was read to its end; otherwise why it could not
  // be (the system's reason, or what was wrong with the compressed data):
  // fd then holds what could be read before it.
  std::string readError;
};

// Opens the trace named name. False, with *reason the system's reason, when
// it cannot be opened at all (it does not exist, cannot be read, is a
// directory, or no temporary file can be made for it).
bool openTraceSource(const char* name, TraceSource* source,
                     std::string* reason);

// The format that the first size bytes of a file show.
TraceFormat traceFormatOf(const unsigned char* bytes, size_t size);

// The name of a format: "plain", "gzip", "zstd" or "xz".
const char* traceFormatName(TraceFormat format);

#endif  // VORNKAPE_TRACE_TRACE_SOURCE_H_
