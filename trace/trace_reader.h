// The formatted trace, read line by line with the position of every line.
//
// TraceInput is the tool's own buffered reader over a file (or, for tests
// and fuzzing, over bytes in memory). It reads the trace as the trace tool's
// text files are meant to be read: a carriage return directly before a line
// feed is not delivered and a Ctrl-Z byte ends the input. Positions are byte
// offsets in the file as stored, carriage returns counted, kept by the reader
// itself: no system call per line, and a seek back into the bytes of the
// last blocks read does not read the file again.
#ifndef VORNKAPE_TRACE_TRACE_READER_H_
#define VORNKAPE_TRACE_TRACE_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/deadlock_model.h"

constexpr int16_t kEndOfInput = 255;
// The status of a line whose first byte is 0xFF, which as its character
// would read as kEndOfInput and end the scan in the middle of the trace.
constexpr int16_t kFirstByteFFStatus = 254;
// At most this many characters are delivered per read; a longer line comes
// in pieces, each with its own position.
constexpr int kMaxLinePiece = 253;
constexpr size_t kTraceBufferSize = 64 * 1024;
// A file input keeps this many of the blocks it read last (512 KiB in
// all, about what a core's own cache holds, so that the kernel copies each
// new block into memory still cached), so that a replay going back to the
// records of the last half MiB, and the scan going on after it, read
// nothing again. Records further back the replay mostly keeps as it read
// them for an earlier deadlock.
constexpr size_t kCachedBlocks = 8;
// Reads after a seek away from every block held are short (a replay reads
// a record or two there) and go into blocks of their own, so that they do
// not push out the scan's.
constexpr size_t kSeekReadSize = 4096;
constexpr size_t kSeekBlocks = 8;
constexpr size_t kAllBlocks = kCachedBlocks + kSeekBlocks;

// What the reader found in the bytes it holds, kept while they stay the
// same.
struct BytesFound {
  // Index of the first carriage return or Ctrl-Z at or after specialFrom,
  // or the end of the window searched for one when it holds none; found
  // once per window rather than per line.
  size_t special = 0;
  size_t specialFrom = SIZE_MAX;
  bool specialFound = false;  // special is a carriage return or Ctrl-Z
  // Where the record identifiers lie in the bytes [marksFrom, marksTo): the
  // offsets of their first bytes, ascending, found in one pass over a
  // window of the bytes so that lines without one can be passed over.
  std::vector<size_t> marks;
  size_t marksFrom = 0;
  size_t marksTo = 0;
  size_t markCursor = 0;  // the first mark that may lie at or after a query
  size_t markWindow = 0;  // the length of the last window searched
  // A block the scan read is searched whole at once: then marks holds all
  // its identifiers and specials where every carriage return and Ctrl-Z in
  // it lies, ascending.
  bool searched = false;
  std::vector<size_t> specials;
  // And lineFeeds where its line feeds lie, a bit a byte (block_search.h):
  // a line's end, the lines of a record and the line before an identifier
  // are found from it without looking at the bytes again.
  std::vector<uint64_t> lineFeeds;
  // No carriage return or Ctrl-Z lies in the bytes [plainFrom, plainTo),
  // and no identifier wholly in them begins there: the lines inside are
  // plain without looking at them again.
  size_t plainFrom = 0;
  size_t plainTo = 0;
};

// Bytes of the file read by one read, from start on.
struct TraceBlock {
  unsigned char* bytes = nullptr;
  size_t capacity = 0;  // kTraceBufferSize, or kSeekReadSize
  TracePos start = 0;
  size_t length = 0;  // 0: the block holds nothing
  uint64_t lastUsed = 0;
  BytesFound found;  // kept here while another block is the current one
};

// A trace that is still being written (a follower, driver/follow_watch.h):
// asked by the reader when a read of a file input finds no more bytes.
class TraceGrowth {
 public:
  virtual ~TraceGrowth() = default;
  // No byte lies at pos for now. betweenRecords: the scan is looking for
  // the next record's first line there, and the byte before pos ends a
  // line, so that the input may end at pos without cutting a record. True:
  // read at pos again; false: the input ends at pos (for this pass).
  virtual bool awaitBytes(TracePos pos, bool betweenRecords) = 0;
};

struct TraceInput {
  int fd = -1;  // -1 for an input in memory
  const unsigned char* memory = nullptr;
  size_t memorySize = 0;
  // File inputs only: the blocks read last, one of them the current one,
  // whose bytes data, dataStart and dataLength then describe.
  TraceBlock blocks[kAllBlocks];
  unsigned char* blockBytes = nullptr;  // all blocks' bytes, in one piece
  size_t current = 0;
  uint64_t useClock = 0;
  const unsigned char* data = nullptr;  // the bytes now held
  size_t dataLength = 0;
  size_t next = 0;          // index in data of the next byte to deliver
  BytesFound found;         // in data
  bool seekRead = false;    // the next read follows a seek
  TracePos dataStart = 0;   // file position of data[0]
  bool readFailed = false;  // a read error: the input ends here
  // The first read error of the run (errno), kept after a seek, and where
  // the read that failed began.
  int readError = 0;
  TracePos readErrorPos = 0;
  // The first read that would hold any of the bytes [unreadableFrom,
  // unreadableTo) fails with unreadableError without reading, and the
  // range empties: a read of them failed in another pass over the file,
  // and this pass meets that failure too rather than a read that happens
  // to succeed now. Empty: none.
  TracePos unreadableFrom = 0;
  TracePos unreadableTo = 0;
  int unreadableError = 0;
  // Asked at the file's end; nullptr: the file's end is the input's end.
  TraceGrowth* growth = nullptr;
  // Set by the scan step while it looks for the next record's first line
  // (trace/scan_step.h), for growth.
  bool betweenRecords = false;
};

// Opens name for reading; nullptr when it cannot be opened or is not a
// regular file or stream that can be read (a directory, for instance).
TraceInput* openTraceFile(const char* name);

// An input over the open file fd, which it then owns and closes; fd must
// allow positioned reads (trace/trace_source.h makes any input such a file).
TraceInput* openTraceDescriptor(int fd);

// An input as openTraceDescriptor's that keeps only kForwardBlocks blocks
// of each size: for a reader that goes forward through the file (a replay
// reading its records again), which needs no more, with the memory of a
// few blocks rather than of every one.
constexpr size_t kForwardBlocks = 2;
TraceInput* openForwardDescriptor(int fd);

// An input over size bytes at bytes, which must stay alive while it is used.
TraceInput* openTraceMemory(const void* bytes, size_t size);

// Releases the input; false when closing the file failed.
bool closeTrace(TraceInput* input);

// The position of the next byte to be read.
TracePos tellTrace(const TraceInput* input);

// Moves to pos; false when pos is negative or cannot be reached.
bool seekTrace(TraceInput* input, TracePos pos);

// Moves to pos as seekTrace does; when pos lies outside the buffered bytes,
// reads a whole buffer that begins up to before bytes ahead of pos, so that
// reading a little way back from pos later (as a replay does) needs no read.
bool seekTraceWithContext(TraceInput* input, TracePos pos, size_t before);

// Bytes of lineBuffer after a line's NUL, up to this column, are zero, so
// that the fixed-column decoders never see an older line.
constexpr int kClearedColumns = 80;

// The reader's cursor: the line read last from the scan's input (a part of
// the scan's state, trace/scan_state.h). Written by the reading functions
// below only; the collector, the tracker, the
// request-record readers and the replay read it.
struct TraceCursor {
  char lineBuffer[kLineBufferSize];
  TracePos linePos;
  // Which record identifiers the line in lineBuffer contains, as
  // findTracePoints answers for it.
  unsigned linePoints;
  // The bytes of a line readNextRecordLine delivered without copying them
  // into lineBuffer, in the reader's buffer; nullptr: lineBuffer holds the
  // line (or, after skipTraceLine, an older one).
  const unsigned char* uncopied;
  size_t uncopiedLength;
};

// Reads the next line of runConfig.inputFile into traceCursor.lineBuffer and
// its position into traceCursor.linePos. The line keeps its line feed when it
// had one and ends with a NUL, followed by zeros up to kClearedColumns.
// Returns the line's first character (0 to 254; kFirstByteFFStatus for a
// first byte 0xFF), or kEndOfInput when nothing could be read; the buffer
// then still holds the previous line.
int16_t readTraceLine();

// Moves past the next line as readTraceLine would read it, with the same
// position and status, but without copying it into lineBuffer when it is a
// plain line that holds no record identifier (linePoints is then 0 and
// lineBuffer keeps an older line). Any other line is read by readTraceLine.
int16_t skipTraceLine();

// Passes over fixedLines lines and then every line up to and including the
// first empty one, exactly as that many skipTraceLine calls and then
// skipTraceLine calls up to the first whose status is '\n' would, when all
// of those lines lie in the buffered bytes and hold no record identifier,
// carriage return or Ctrl-Z: true then, with *status '\n' and the empty
// line's position in linePos. Otherwise false, having moved nothing: the
// caller reads the lines one by one. The rest of a request record is
// passed over so, in one pass instead of one a line.
bool skipToRecordEnd(int fixedLines, int16_t* status);

// The lines of a record after its first, as they lie in the reader's
// buffer: the second (the header of a request record), the fourth (its
// request line) and the last line before the closing empty line when it
// comes after the seventh (the last text line), each with its line feed.
// Valid until the input moves.
struct BufferedRecord {
  const char* header = nullptr;
  size_t headerLength = 0;
  const char* request = nullptr;
  size_t requestLength = 0;
  const char* lastText = nullptr;  // nullptr: the record has no text line
  size_t lastTextLength = 0;
  // Every text line, from the eighth line up to the closing empty line
  // (textLength 0: none).
  const char* text = nullptr;
  size_t textLength = 0;
  size_t end = 0;  // where the bytes after the empty line begin
};

// When the lines after the record's first line, read last, lie whole in
// the buffered bytes up to and including the first empty line after the
// seventh line, each a line no longer than a piece, before any carriage
// return or Ctrl-Z and without a record identifier's bytes: true, with
// them in *record, having moved nothing. Reading them one by one would then
// deliver each as it stands, with no identifier, and end at that empty
// line. Otherwise false: the caller reads the lines one by one.
bool findBufferedRecord(BufferedRecord* record);

// Moves past the record findBufferedRecord found, as reading its lines one
// by one would: linePos is the empty line's, linePoints 0, and lineBuffer
// holds the empty line when emptyLineLast, else the record's fourth line
// (the last line a reader copies that passes over the rest).
void passBufferedRecord(const BufferedRecord& record, bool emptyLineLast);

// Reads the line of length bytes at line, one of the lines of the record
// findBufferedRecord found, as readTraceLine delivers it once the reader
// reaches it (the lines before it passed over): lineBuffer, linePos,
// linePoints 0, the reader after it. Returns the line's status.
int16_t readBufferedLine(const char* line, size_t length);

// Reads the next line that holds a record identifier, as readTraceLine
// would deliver it (same position, status, linePoints), passing over the
// lines before it without copying them; kEndOfInput when no such line
// follows. A scan that acts only on lines with identifiers sees exactly
// what it would see reading every line.
int16_t readNextMarkedLine();

// readNextMarkedLine for the scan step: a line whose only identifier is a
// request record's, lying whole in a block the scan read, is left in the
// buffer (TraceCursor::uncopied) rather than copied into lineBuffer, as
// the record after it is mostly read where it lies too
// (passBufferedRecord). Before anything else reads lineBuffer or the
// input moves, copyUncopiedLine puts it there.
int16_t readNextRecordLine();

// Copies the line readNextRecordLine left in the buffer into lineBuffer,
// as readTraceLine would have; nothing when there is none.
void copyUncopiedLine();

#endif  // VORNKAPE_TRACE_TRACE_READER_H_
