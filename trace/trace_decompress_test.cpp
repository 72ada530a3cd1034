/*
 * Checks format detection and decompression against streams made in memory by the compression
 * libraries themselves. The helpers compress a text in one call, and decompress feeds the result
 * back in pieces of a chosen size while gathering the output. The tests cover the first bytes of
 * each format, whole and joined streams, and streams that were cut or altered.
 */
#include "trace/trace_decompress.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Uses the same 15 + 16 as gunzip to get gzip framing. The buffer is sized from deflateBound with
// some room added so that the single Z_FINISH call can complete; total_out then trims it to the
// real length.
std::string gzipOf(const std::string& text) {
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string zstdOf(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  // The bound only sizes the buffer; ZSTD_compress returns the length really used, and the text
  // shrinks to it.
  out.resize(
      ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

std::string xzOf(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  // Both the position at which the encoder starts writing and, afterwards, the length it produced,
  // so it must start at 0.
  size_t size = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                          reinterpret_cast<const uint8_t*>(text.data()),
                          text.size(), reinterpret_cast<uint8_t*>(out.data()),
                          &size, out.size());
  out.resize(size);
  return out;
}

// Decompresses data handed over in pieces of at most piece bytes.
std::string decompress(TraceFormat format, const std::string& data,
                       size_t piece, std::string* error) {
  size_t at = 0;
  std::string out;
  ReadPiece read = [&](unsigned char* buffer, size_t size, std::string*) {
    // Once all data is handed over the last term is 0, and returning 0 is how a reader reports the
    // end of the input.
    size_t n = std::min({size, piece, data.size() - at});
    std::memcpy(buffer, data.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  };
  WritePiece write = [&](const unsigned char* bytes, size_t size,
                         std::string*) {
    out.append(reinterpret_cast<const char*>(bytes), size);
    return true;
  };
  *error = decompressTrace(format, read, write);
  // Returned on failure as well, so that a test can look at what was written before the error.
  return out;
}

// Gives at least 320000 bytes, several times the 64 KiB output buffer of gunzip and unxz, so their
// loops must go round often. The numbers jump about (0, 7919, 5831, ...) to keep the text from
// compressing too far: the cut cases below take the first 4000 compressed bytes, which must be
// less than the whole stream.
std::string sampleTrace() {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "1.4.35.5 line " + std::to_string(i * 7919 % 10007) + "\n";
  }
  return text;
}

TEST(TraceDecompressTest, FormatsAreKnownByTheirFirstBytes) {
  // The xz signature has six bytes, so its first five alone still count as plain. That literal is
  // written in two parts because the 7 would otherwise be read as a further digit of the hex
  // escape.
  const struct {
    std::string bytes;
    TraceFormat format;
  } kCases[] = {
      {gzipOf("x"), TraceFormat::kGzip},
      {zstdOf("x"), TraceFormat::kZstd},
      {xzOf("x"), TraceFormat::kXz},
      {"1.4.35.5", TraceFormat::kPlain},
      {"\x1F", TraceFormat::kPlain},  // too short for gzip's two bytes
      {std::string("\xFD"
                   "7zXZ",
                   5),
       TraceFormat::kPlain},
      {"", TraceFormat::kPlain},
  };
  for (const auto& c : kCases) {
    auto bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(traceFormatOf(bytes, c.bytes.size()), c.format)
        << traceFormatName(c.format) << " of " << c.bytes.size() << " bytes";
  }
}

TEST(TraceDecompressTest, WholeStreamsInAnyPiecesGiveThePlainText) {
  const std::string text = sampleTrace();
  const std::string two = "first\nsecond\n";
  const struct {
    TraceFormat format;
    std::string data;
    // A reference, so text and two must outlive the table.
    const std::string& plain;
  } kCases[] = {
      {TraceFormat::kGzip, gzipOf(text), text},
      {TraceFormat::kZstd, zstdOf(text), text},
      {TraceFormat::kXz, xzOf(text), text},
      // Streams one after another, as cat makes of two compressed files.
      {TraceFormat::kGzip, gzipOf("first\n") + gzipOf("second\n"), two},
      {TraceFormat::kZstd, zstdOf("first\n") + zstdOf("second\n"), two},
      {TraceFormat::kXz, xzOf("first\n") + xzOf("second\n"), two},
  };
  for (const auto& c : kCases) {
    // Pieces of one byte split every header, trailer and joint between streams; 7 puts the splits
    // at uneven places; 65536 lets a decoder have as much as it asks for, up to that size.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
      std::string error;
      std::string out = decompress(c.format, c.data, piece, &error);
      EXPECT_EQ(error, "") << traceFormatName(c.format) << " piece " << piece;
      // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole text.
      EXPECT_TRUE(out == c.plain) << traceFormatName(c.format) << " piece "
                                  << piece << ": " << out.size() << " bytes";
    }
  }
}

// Five bytes end inside the gzip header, so nothing comes out at all. The word after a whole gzip
// stream is taken for the start of another member and fails as damaged. The xz case overwrites
// eight bytes inside the stream and keeps its length, so the failure comes from the content and
// not from a missing end.
TEST(TraceDecompressTest, CutOrDamagedDataIsAnErrorAfterWhatCouldBeRead) {
  const std::string text = sampleTrace();
  const struct {
    TraceFormat format;
    std::string data;
    const char* error;
    bool cut;  // what came out is the start of the text (damaged data may
               // give wrong bytes before its check fails)
  } kCases[] = {
      {TraceFormat::kGzip, gzipOf(text).substr(0, 4000),
       "the compressed data ends before its end", true},
      {TraceFormat::kZstd, zstdOf(text).substr(0, 4000),
       "the compressed data ends before its end", true},
      {TraceFormat::kXz, xzOf(text).substr(0, 4000),
       "the compressed data ends before its end", true},
      {TraceFormat::kGzip, gzipOf(text).substr(0, 5),
       "the compressed data ends before its end", true},
      {TraceFormat::kGzip, gzipOf(text) + "garbage", "damaged gzip data",
       false},
      {TraceFormat::kXz, xzOf(text).replace(200, 8, "XXXXXXXX"),
       "damaged xz data", false},
  };
  for (const auto& c : kCases) {
    std::string error;
    // Pieces of 1000 deliver a 4000-byte case in four reads, and the fifth reports the end.
    std::string out = decompress(c.format, c.data, 1000, &error);
    // Only the beginning is compared, because gunzip may add zlib's own message in brackets.
    EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error)
        << traceFormatName(c.format) << ": " << error;
    // Holds for an empty output too, as in the five-byte case.
    if (c.cut) {
      EXPECT_TRUE(text.compare(0, out.size(), out) == 0)
          << traceFormatName(c.format) << ": what came out is the text's start";
    }
  }
}

}  // namespace
