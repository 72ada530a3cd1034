/*
 * Holds the constant name tables, clears the per-deadlock state and turns an 8-character request
 * name into its requestTable row. The lookup goes through a hash index built from requestTable
 * during static initialization, so findRequestKind must not run before that. Building and
 * searching share nameWord, slotOf and the same probe order, and must change together.
 */
#include "trace/deadlock_model.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Row order is the RequestKind value: OPEN is row 5, COMMIT row 11. Names are blank-padded because
// all 8 characters are compared.
const RequestTableRow requestTable[kRequestTableRows] = {
    {"NOOP    ", 0}, {"PREPINIT", 1}, {"PREPFINI", 1}, {"COMPILE ", 1},
    {"ADDHVARS", 0}, {"OPEN    ", 1}, {"FETCH   ", 1}, {"CLOSE   ", 1},
    {"EXECUTE ", 1}, {"PREPARE ", 1}, {"EXECIMMD", 1}, {"COMMIT  ", 1},
    {"ROLLBACK", 1}, {"RUNSTATS", 1}, {"PREREORG", 0}, {"DESCRIBE", 0},
    {"DIAGNOSE", 0}, {"RQSVPT  ", 0}, {"ENSVPT  ", 0}, {"RBSVPT  ", 0},
    {"GETAA   ", 0}, {"INTDESC ", 0}, {"REORG   ", 1}, {"GETTA   ", 0},
    {"MAXOP   ", 0},
};

const char lockModeNames[kLockModeNames][4] = {
    "   ", " IS", " IX", "  S", "SIX", "  X", " IN", "  Z", "  U",
};

const char* const catalogTableNames[kCatalogTables] = {
    "SYSTABLES",   "SYSCOLUMNS", "SYSINDEXES",   "SYSVIEWS", "SYSVIEWDEP",
    "SYSPLAN",     "SYSPLANDEP", "SYSSECTION",   "SYSSTMT",  "SYSDBAUTH",
    "SYSPLANAUTH", "SYSTABAUTH", "SYSINDEXAUTH", "SYSRELS",
};

const char monthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Leaves lastRecordPos, deadlockFound, deadlockTime and deadlockTick as they are.
void resetDeadlockState(CollectorState& collector) {
  collector.lockHalf = 0;
  collector.lastTracePoint = 0;
  collector.inLockList = 0;
  collector.transactionCount = 0;
  collector.locksUsed = 0;
  collector.deadlockComplete = 0;
  collector.deadlockStartPos = kNoPosition;
  collector.deadlockOverflow = 0;
  collector.deadlockRecordsSeen = 0;
}

namespace {

// Rows 0 to 23 by their 8 name characters taken as one word, in an open
// hash table: the tracker and the replay look up every request record's
// kind, and a probe or two costs less than comparing row after row.
constexpr int kKindSlotBits = 6;
constexpr int kKindSlots = 1 << kKindSlotBits;

struct KindSlot {
  uint64_t name = 0;
  int16_t kind = -1;  // -1: empty
};

struct KindIndex {
  KindSlot slots[kKindSlots];
};

uint64_t nameWord(const char* name) {
  uint64_t word;
  // Copies exactly 8 bytes, so name needs neither alignment nor a terminator.
  std::memcpy(&word, name, sizeof word);
  return word;
}

size_t slotOf(uint64_t word) {
  // The product wraps modulo 2^64; shifting by 58 keeps its top 6 bits, a slot from 0 to 63.
  return static_cast<size_t>((word * 0x9E3779B97F4A7C15u) >>
                             (64 - kKindSlotBits));
}

KindIndex makeKindIndex() {
  static_assert(kRequestUnknown < kKindSlots / 2, "a sparse table");
  KindIndex index;
  for (int16_t kind = 0; kind < kRequestUnknown; ++kind) {
    uint64_t word = nameWord(requestTable[kind].name);
    size_t slot = slotOf(word);
    // A name already in the table keeps its first row.
    while (index.slots[slot].kind >= 0 && index.slots[slot].name != word) {
      slot = (slot + 1) % kKindSlots;
    }
    if (index.slots[slot].kind < 0) index.slots[slot] = {word, kind};
  }
  return index;
}

const KindIndex kKindIndex = makeKindIndex();

}  // namespace

int16_t findRequestKind(const char* name) {
  uint64_t word = nameWord(name);
  // Has no bound of its own: it ends because at most 24 of the 64 slots are filled.
  for (size_t slot = slotOf(word);; slot = (slot + 1) % kKindSlots) {
    const KindSlot& s = kKindIndex.slots[slot];
    // Insertion would have used this empty slot, so the name is not in the index.
    if (s.kind < 0) return kRequestUnknown;
    if (s.name == word) return s.kind;
  }
}
