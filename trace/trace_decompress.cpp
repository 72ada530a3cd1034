/*
 * Turns a compressed stream into plain bytes through three decoders with one shape: read a piece,
 * decode into a fixed buffer, write what came out, repeat until the input or the decoder ends.
 * Each returns an empty text for a whole stream and a reason otherwise. They differ in how they
 * tell a finished stream from a cut one, and in who starts the next of several joined streams:
 * gunzip resets zlib itself, while the zstd and xz decoders go on by themselves.
 */
#include "trace/trace_decompress.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <vector>

namespace {

constexpr size_t kPieceSize = 64 * 1024;
constexpr char kCutShort[] = "the compressed data ends before its end";

std::string gunzip(const ReadPiece& read, const WritePiece& write) {
  std::vector<unsigned char> in(kPieceSize), out(kPieceSize);
  z_stream z = {};
  // 15 is the largest window; the added 16 makes zlib accept only gzip framing.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "zlib cannot start";
  // Owns only zlib's inner state, not z, which lies on the stack: inflateEnd runs on each return
  // below.
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
  std::string error;
  // Starts true, so an input without a single byte is reported as cut short.
  bool inStream = true;  // inside a gzip member
  for (;;) {
    if (z.avail_in == 0) {
      ssize_t got = read(in.data(), in.size(), &error);
      if (got < 0) return error;
      if (got == 0) return inStream ? kCutShort : "";
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got);
    }
    // Reset only once more input is at hand, so an end right after a member counts as whole. Bytes
    // that are no gzip header then fail in inflate as damaged data.
    if (!inStream) {  // another member follows
      inflateReset(&z);
      inStream = true;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_NO_FLUSH);
    size_t made = out.size() - z.avail_out;
    // Written before result is looked at, so that output made ahead of an error still reaches the
    // writer.
    if (made > 0 && !write(out.data(), made, &error)) return error;
    if (result == Z_STREAM_END) {
      inStream = false;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      return std::string("damaged gzip data") +
             (z.msg != nullptr ? std::string(" (") + z.msg + ")" : "");
    }
  }
}

std::string unzstd(const ReadPiece& read, const WritePiece& write) {
  std::unique_ptr<ZSTD_DStream, size_t (*)(ZSTD_DStream*)> stream(
      ZSTD_createDStream(), ZSTD_freeDStream);
  if (!stream) return "zstd cannot start";
  std::vector<unsigned char> in(ZSTD_DStreamInSize()),
      out(ZSTD_DStreamOutSize());
  std::string error;
  // Holds the decoder's last return value, which is 0 only when a frame is fully decoded and
  // flushed. It starts at 0, so an empty input is whole here, unlike in gunzip.
  size_t pending = 0;  // 0: between frames
  for (;;) {
    ssize_t got = read(in.data(), in.size(), &error);
    if (got < 0) return error;
    if (got == 0) return pending != 0 ? kCutShort : "";
    ZSTD_inBuffer input = {in.data(), static_cast<size_t>(got), 0};
    // One piece of input can fill the output buffer many times or hold several frames, so it is
    // used up before the next read.
    while (input.pos < input.size) {
      ZSTD_outBuffer output = {out.data(), out.size(), 0};
      pending = ZSTD_decompressStream(stream.get(), &output, &input);
      if (ZSTD_isError(pending)) {
        return std::string("damaged zstd data (") + ZSTD_getErrorName(pending) +
               ")";
      }
      if (output.pos > 0 && !write(out.data(), output.pos, &error)) {
        return error;
      }
    }
  }
}

std::string unxz(const ReadPiece& read, const WritePiece& write) {
  lzma_stream xz = LZMA_STREAM_INIT;
  // UINT64_MAX sets no limit on the decoder's memory. With LZMA_CONCATENATED the end of one stream
  // is not reported, as another may follow; LZMA_STREAM_END comes only after LZMA_FINISH.
  if (lzma_stream_decoder(&xz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
    return "xz cannot start";
  }
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> end(&xz, lzma_end);
  std::vector<unsigned char> in(kPieceSize), out(kPieceSize);
  std::string error;
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (xz.avail_in == 0 && action == LZMA_RUN) {
      ssize_t got = read(in.data(), in.size(), &error);
      if (got < 0) return error;
      // Stays set from here on, so read is not called again after it has returned 0.
      if (got == 0) action = LZMA_FINISH;
      xz.next_in = in.data();
      xz.avail_in = static_cast<size_t>(got);
    }
    xz.next_out = out.data();
    xz.avail_out = out.size();
    lzma_ret result = lzma_code(&xz, action);
    size_t made = out.size() - xz.avail_out;
    if (made > 0 && !write(out.data(), made, &error)) return error;
    if (result == LZMA_STREAM_END) return "";
    // No progress although the input is known to have ended: the decoder needs bytes that are not
    // there.
    if (result == LZMA_BUF_ERROR && action == LZMA_FINISH) return kCutShort;
    if (result != LZMA_OK) {
      return result == LZMA_DATA_ERROR || result == LZMA_FORMAT_ERROR
                 ? "damaged xz data"
                 : "xz cannot decompress the data";
    }
  }
}

}  // namespace

std::string decompressTrace(TraceFormat format, const ReadPiece& read,
                            const WritePiece& write) {
  switch (format) {
    case TraceFormat::kGzip:
      return gunzip(read, write);
    case TraceFormat::kZstd:
      return unzstd(read, write);
    case TraceFormat::kXz:
      return unxz(read, write);
    case TraceFormat::kPlain:
      break;
  }
  // Reached for kPlain, with neither read nor write called.
  return "not a compressed format";
}
