// The words of the deadlock value for what the trace gives as codes: the
// lock types, the lock modes, the request kinds and the catalog tables,
// and the mask of a transaction's lock count. The analysis and the writers
// read them here; the tables they come from are the trace's own
// (trace/deadlock_model.h).
#ifndef VORNKAPE_REPORT_VOCABULARY_H_
#define VORNKAPE_REPORT_VOCABULARY_H_

#include <cstdint>
#include <string>

// DeadlockLock::lockType and the wait lock's type: a row lock, a table
// lock; any other code is kept as the trace gave it.
constexpr uint8_t kRowLock = 'R';
constexpr uint8_t kTableLock = 'T';

// Only the low 16 bits of DeadlockTransaction::lockCount are the count.
constexpr uint32_t kLockCountMask = 0xFFFF;

// The name of lock mode mode as the engine prints it, three characters
// right-aligned (" IX", "  S", and three blanks for mode 0), or nullptr
// for a mode without a name (above 8).
const char* lockModeName(uint8_t mode);

// The name of a named mode without its blanks ("IX"; empty for mode 0).
std::string lockModeWord(uint8_t mode);

// The eight blank-padded characters of a request kind's name ("OPEN    ");
// a kind outside the table reads as the unknown kind ("MAXOP   ").
const char* requestKindName(int16_t kind);

// The name of catalog table index (0 to 13: "SYSTABLES", ...), or nullptr
// for any other index.
const char* catalogTableName(int index);

#endif  // VORNKAPE_REPORT_VOCABULARY_H_
