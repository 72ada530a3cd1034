/*
 * Opens a trace by name and leaves a descriptor that can be read at any position: the input itself
 * when it is plain and stands at offset 0, otherwise an unlinked temporary copy. openTraceSource
 * reads the first bytes, picks the format from them and, when a copy is needed, passes the input
 * through a pair of read and write callbacks. The bytes used for detection are kept and delivered
 * again, since a pipe cannot be rewound. A failure while copying still gives an opened source,
 * with the reason in readError.
 */
#include "trace/trace_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/progress.h"
#include "trace/trace_decompress.h"

namespace {

constexpr size_t kPieceSize = 64 * 1024;
// The longest signature traceFormatOf compares, that of xz; a longer one would need this raised.
constexpr size_t kMagicSize = 6;

// The input read from its start, with the bytes already read to find its
// format delivered first.
struct Input {
  int fd;
  std::vector<unsigned char> head;
  size_t headNext = 0;
};

ssize_t readInput(Input* input, unsigned char* buffer, size_t size,
                  std::string* error) {
  // The kept bytes go out in a call of their own, so a 64 KiB request may first return just 6. A
  // short count is not the end of the input; only 0 is.
  if (input->headNext < input->head.size()) {
    size_t n = std::min(size, input->head.size() - input->headNext);
    std::memcpy(buffer, input->head.data() + input->headNext, n);
    input->headNext += n;
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    ssize_t got = read(input->fd, buffer, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return -1;
  }
}

bool writeAll(int fd, const unsigned char* bytes, size_t size,
              std::string* error) {
  while (size > 0) {
    ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as EIO instead of looping forever.
    if (put <= 0) {
      *error = std::string("the temporary copy cannot be written (") +
               std::strerror(put < 0 ? errno : EIO) + ")";
      return false;
    }
    bytes += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// A temporary file no name leads to: it goes when its descriptor closes.
int makeTemporaryFile(std::string* reason) {
  const char* dir = std::getenv("TMPDIR");
  std::string name =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
      "/vornkape-trace-XXXXXX";
  // mkostemp replaces the X's inside name itself, so the unlink below gets the real path.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *reason = std::string("no temporary file for a copy of it (") +
              std::strerror(errno) + ")";
    return -1;
  }
  unlink(name.c_str());
  return fd;
}

// Reads the first bytes, up to kMagicSize, into input->head.
bool readHead(Input* input, std::string* reason) {
  input->head.resize(kMagicSize);
  size_t have = 0;
  while (have < kMagicSize) {
    // A pipe may give fewer bytes than asked, hence the loop. readInput cannot serve here: head
    // already has its full size and would be delivered as zeros.
    ssize_t got = read(input->fd, input->head.data() + have, kMagicSize - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reason = std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  // Cut to what arrived: a 3-byte input keeps 3 bytes, so no padding is tested as a signature or
  // copied.
  input->head.resize(have);
  return true;
}

// Copies (or decompresses) the whole input into a temporary file.
// inputSize is the input's size when it is a file, else 0.
bool copyToTemporary(Input* input, int64_t inputSize, TraceSource* source,
                     std::string* reason) {
  int copy = makeTemporaryFile(reason);
  if (copy < 0) return false;
  startProgressCopy(source->format != TraceFormat::kPlain, inputSize);
  int64_t inputRead = 0;
  int64_t written = 0;
  ReadPiece readPiece = [input, &inputRead, &written](unsigned char* buffer,
                                                      size_t size,
                                                      std::string* error) {
    ssize_t got = readInput(input, buffer, size, error);
    // Counts the head bytes too, as they pass through here again, so the count starts where
    // inputSize does.
    if (got > 0) inputRead += got;
    noteBytesCopied(inputRead, written);
    return got;
  };
  WritePiece writePiece = [copy, &inputRead, &written](
                              const unsigned char* bytes, size_t size,
                              std::string* error) {
    written += static_cast<int64_t>(size);
    noteBytesCopied(inputRead, written);
    return writeAll(copy, bytes, size, error);
  };
  if (source->format != TraceFormat::kPlain) {
    source->readError = decompressTrace(source->format, readPiece, writePiece);
  } else {
    std::vector<unsigned char> piece(kPieceSize);
    for (;;) {
      ssize_t got = readPiece(piece.data(), piece.size(), &source->readError);
      if (got <= 0) break;
      if (!writePiece(piece.data(), static_cast<size_t>(got),
                      &source->readError)) {
        break;
      }
    }
  }
  source->fd = copy;
  source->copied = true;
  // True even when readError is set: what was copied before the failure stays usable. False means
  // only that no temporary file was made, and source->fd is then untouched.
  return true;
}

}  // namespace

TraceFormat traceFormatOf(const unsigned char* b, size_t size) {
  // Each size test comes before the bytes are looked at, so empty or short input falls through to
  // kPlain.
  if (size >= 2 && b[0] == 0x1F && b[1] == 0x8B) return TraceFormat::kGzip;
  if (size >= 4 && b[0] == 0x28 && b[1] == 0xB5 && b[2] == 0x2F &&
      b[3] == 0xFD) {
    return TraceFormat::kZstd;
  }
  // The literal is split because 7 is a hex digit and would otherwise join the \xFD escape. memcmp
  // is needed as the signature's last byte is NUL.
  if (size >= 6 && std::memcmp(b,
                               "\xFD"
                               "7zXZ\0",
                               6) == 0) {
    return TraceFormat::kXz;
  }
  return TraceFormat::kPlain;
}

const char* traceFormatName(TraceFormat format) {
  switch (format) {
    case TraceFormat::kGzip:
      return "gzip";
    case TraceFormat::kZstd:
      return "zstd";
    case TraceFormat::kXz:
      return "xz";
    case TraceFormat::kPlain:
      break;
  }
  return "plain";
}

bool openTraceSource(const char* name, TraceSource* source,
                     std::string* reason) {
  *source = TraceSource();
  bool standardInput = std::strcmp(name, "-") == 0;
  // A duplicate, so that closing fd leaves standard input itself open; the two still share one
  // file offset.
  int fd = standardInput ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                         : open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    *reason = std::strerror(S_ISDIR(info.st_mode) ? EISDIR : errno);
    close(fd);
    return false;
  }
  // Standard input may stand anywhere in a file: read in place only from
  // the file's start, else copied from where it stands.
  off_t at = lseek(fd, 0, SEEK_CUR);
  // Taken before readHead moves the offset. A pipe gives -1 and so counts as not seekable.
  bool seekable = at == 0;
  Input input{fd, {}, 0};
  bool ok = readHead(&input, reason);
  if (ok) {
    source->format = traceFormatOf(input.head.data(), input.head.size());
    if (seekable && source->format == TraceFormat::kPlain) {
      // The descriptor passes to the caller unclosed, its offset already past the head bytes.
      source->fd = fd;
      return true;
    }
    // What is left from the starting offset: 800 for a 1000-byte file standing at 200.
    int64_t left = S_ISREG(info.st_mode) && at >= 0 ? info.st_size - at : 0;
    ok = copyToTemporary(&input, left, source, reason);
  }
  close(fd);
  return ok;
}
