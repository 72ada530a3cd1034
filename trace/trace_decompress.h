// Decompression of a gzip, zstd or xz stream, piece by piece, for the trace
// source (trace/trace_source.h): what is read comes from a function, what is
// decompressed goes to another, so that memory stays bounded whatever the
// size of the trace.
#ifndef VORNKAPE_TRACE_TRACE_DECOMPRESS_H_
#define VORNKAPE_TRACE_TRACE_DECOMPRESS_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "trace/trace_source.h"

// Reads up to size bytes into buffer: the count, 0 at the end of the input,
// or -1 on an error (with *error set to the reason).
using ReadPiece = std::function<ssize_t(unsigned char* buffer, size_t size,
                                        std::string* error)>;
// Writes size bytes; false on an error (with *error set to the reason).
using WritePiece = std::function<bool(const unsigned char* bytes, size_t size,
                                      std::string* error)>;

// Decompresses the stream of format (not kPlain) from read to write.
// Streams one after another (concatenated files) are decompressed one after
// another. Returns an empty text when the stream was whole, else what went
// wrong: the reader's or writer's error, damaged data, or data that ends
// before the stream does. What was decompressed before is written.
std::string decompressTrace(TraceFormat format, const ReadPiece& read,
                            const WritePiece& write);

#endif  // VORNKAPE_TRACE_TRACE_DECOMPRESS_H_
