// The progress line: on standard error, one line updated in place while a
// long run copies a trace that cannot be read in place to a temporary file
// (bytes read, and written when it is decompressed), reads its trace (bytes
// read, share of the file, deadlocks so far) or waits on a database lock
// (the database, seconds waited), and cleared at the end of the run.
//
// The line appears only once the run has taken more than a second, and
// only when standard error is a terminal, unless the run forces it on or
// off. The readers and the lookups report what they do through the note
// functions, which cost a clock reading at most: nothing is printed more
// often than every tenth of a second. Console messages clear the line
// before they print (base/console.cpp); it comes back at the next note.
// On a terminal that TERM calls "dumb" the line is cleared by writing
// blanks over it instead of an escape sequence.
#ifndef VORNKAPE_BASE_PROGRESS_H_
#define VORNKAPE_BASE_PROGRESS_H_

#include <cstdint>
#include <string>

enum class ProgressChoice { kAuto, kOn, kOff };

// Starts the run's clock; choice kAuto shows the line when standard error
// is a terminal.
void startProgress(ProgressChoice choice);

// The input is being copied to a temporary file, or decompressed when
// decompressing is set; inputSize is its size when known (a file), else 0
// or less (a pipe).
void startProgressCopy(bool decompressing, int64_t inputSize);

// The copy has read inputRead bytes of the input and written written bytes.
void noteBytesCopied(int64_t inputRead, int64_t written);

// Ends the copy, if any: the scan of a trace of bytes bytes starts, from
// its first byte. bytes is 0 or less when the size is not known.
void setProgressTotal(int64_t bytes);

// The input has been read up to position (the largest position counts).
// Called by the trace's readers at each block they read, on any thread;
// first of all it calls the read hook, if one is set.
void noteBytesRead(int64_t position);

// Sets the function noteBytesRead calls on the reading thread (nullptr:
// none): the lookups give back a read lock held too long there
// (db/lookup_batch.h).
void setBytesReadHook(void (*hook)());

// A deadlock has been reported.
void noteDeadlockReported();

// A lookup met another process's lock on database and waits for it;
// noteLockWaitOver when it got its answer.
void noteLockWait(const char* database);
void noteLockWaitOver();

// Removes the line from the terminal when it is shown (it comes back at the
// next note).
void hideProgressLine();

// Clears the line and ends progress for the run.
void finishProgress();

// The text of the line as the next drawing shows it, without the carriage
// return and the clearing.
std::string progressLineText();

#endif  // VORNKAPE_BASE_PROGRESS_H_
