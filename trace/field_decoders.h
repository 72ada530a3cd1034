// Decoders for the fields of formatted trace lines.
//
// Deadlock records carry their data as a hex dump (two lower-case hex digits
// a byte, two bytes a group, groups separated by one blank, multi-byte values
// little-endian); request records and record headers carry decimal fields.
// All decoders work in place on lineBuffer and read only forward from the
// pointer they are given. They have no failure: text that is not what they
// expect yields the numbers their rules give. Callers stay inside lineBuffer,
// whose bytes after the line's NUL are zero.
#ifndef VORNKAPE_TRACE_FIELD_DECODERS_H_
#define VORNKAPE_TRACE_FIELD_DECODERS_H_

#include <cstdint>

#include "trace/deadlock_model.h"

// Where data column 0 of line lies: 1 when the line begins with a tab, else 8.
inline int dataColumn(const char* line) { return line[0] == '\t' ? 1 : 8; }

// 16 x value(p[0]) + value(p[1]), each character taken as a signed 8-bit
// code whose digit value is c - 48 for codes 0 to 57 and c - 87 otherwise
// (so 'a'..'f' give 10..15 and 'A'..'F' give -22..-17). A byte whose two
// digits are not both on the line (the line feed or the line's NUL comes
// first) is 0, so that every field that lies past a short data line's end
// reads as 0.
int16_t hexByte(const char* p);

// The 16-bit little-endian value of the dump byte at p and the next one,
// which follows directly or after the group's blank.
uint16_t hexWord(const char* p);

// Three and four little-endian dump bytes from p.
uint32_t hex24(const char* p);
uint32_t hexDword(const char* p);

// Fills fileId, page, row and lockType from nine dump bytes at p.
void decodeLockName(const char* p, LockName* name);

// Digits folded in from p up to a semicolon, blank, line feed or NUL: every
// other character counts as its code minus 48 (no sign, nothing skipped).
int32_t decimalField(const char* p);

// The record number of a deadlock record's header line: the signed decimal
// 12 characters after the first "trace_point" (blanks and tabs skipped, an
// optional sign), as a signed 16-bit value; 0 when the line lacks it.
int16_t traceRecordNumber(const char* line);

// The first occurrence of keyword in line, or nullptr: strstr's answer,
// found by looking for the keyword's first character and comparing the rest
// there, which on a trace's short lines costs far less than a general
// substring search.
const char* findKeyword(const char* line, const char* keyword);

// decimalField at offset characters after the first occurrence of keyword
// in line; 0 when the line lacks the keyword or ends before the value.
int32_t keywordField(const char* line, const char* keyword, int offset);

// Which of the two record identifiers line contains anywhere: a mask of
// kHasDeadlockPoint ("1.4.35.5") and kHasRequestPoint ("1.15.18.7"); the
// same answer as two strstr calls, in one pass. line must lie at the start
// of a buffer of kLineBufferSize bytes (lineBuffer), which is read whole at
// most.
constexpr const char* kDeadlockTracePoint = "1.4.35.5";
constexpr const char* kRequestTracePoint = "1.15.18.7";
constexpr unsigned kHasDeadlockPoint = 1;
constexpr unsigned kHasRequestPoint = 2;
unsigned findTracePoints(const char* line);

#endif  // VORNKAPE_TRACE_FIELD_DECODERS_H_
