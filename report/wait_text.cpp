/*
 * Builds the phrases for a transaction and for the lock and two sides of a wait edge, as plain
 * strings. askedText and heldText word their modes through modeText, while transactionName asks
 * nameShowsThread whether the pid alone is enough. Transaction and lock indexes are used without a
 * range check, so an edge must belong to the deadlock passed with it.
 */
#include "report/wait_text.h"

#include <cstdio>

#include "report/vocabulary.h"
#include "trace/deadlock_model.h"

namespace {

const DeadlockTransaction& transactionAt(const Deadlock& d, int t) {
  return d.transactions[static_cast<size_t>(t)];
}

}  // namespace

std::string textAndNumber(const char* text, int64_t number) {
  std::string result = text;
  result += std::to_string(number);
  return result;
}

bool nameShowsThread(const Deadlock& deadlock, int transaction) {
  int16_t pid = transactionAt(deadlock, transaction).pid;
  for (size_t i = 0; i < deadlock.transactions.size(); ++i) {
    // Skips the transaction itself, whose own pid would match every time.
    if (static_cast<int>(i) != transaction &&
        deadlock.transactions[i].pid == pid) {
      return true;
    }
  }
  return false;
}

std::string transactionName(const Deadlock& deadlock, int transaction) {
  const DeadlockTransaction& t = transactionAt(deadlock, transaction);
  std::string name = std::to_string(t.pid);
  if (nameShowsThread(deadlock, transaction)) {
    name += textAndNumber(" (TID ", t.tid) + ")";
  }
  return name;
}

std::string modeText(uint8_t mode) {
  if (mode == kUnknownMode) return "unknown";
  // Mode 0 has a name of blanks only, which lockModeWord would reduce to an empty text, so it
  // reads "mode 0".
  if (mode == 0 || lockModeName(mode) == nullptr) {
    return textAndNumber("mode ", mode);
  }
  return lockModeWord(mode);
}

std::string lockText(const Deadlock& deadlock, const WaitEdge& edge) {
  std::string text;
  const TableName* name = tableNameOf(deadlock, edge.fileId);
  if (name != nullptr && name->known) {
    text = name->creator + "." + name->name;
  } else {
    text = textAndNumber("file id ", edge.fileId);
  }
  if (edge.lockType == kTableLock) return text;
  text += textAndNumber(" page ", edge.page) + textAndNumber(" row ", edge.row);
  if (edge.lockType == kRowLock) return text;
  char type[16];
  // Printable ASCII without the blank: 0x50 reads 'P', while 0x20 and 0x7F read as hex.
  if (edge.lockType >= 0x21 && edge.lockType < 0x7F) {
    std::snprintf(type, sizeof type, "'%c'", edge.lockType);
  } else {
    std::snprintf(type, sizeof type, "0x%02X", edge.lockType);
  }
  return text + " lock type " + type;
}

std::string askedText(const Deadlock& deadlock, const WaitEdge& edge) {
  if (edge.askedMode == kUnknownMode) return "mode asked not in the trace";
  std::string text = "asks " + modeText(edge.askedMode);
  // Must come before the lookup: -1 cast to size_t would be a huge index.
  if (edge.waiterLock < 0) return text;
  const DeadlockLock& line = transactionAt(deadlock, edge.waiter)
                                 .locks[static_cast<size_t>(edge.waiterLock)];
  if (line.convertMode != 0)
    text += " converting from " + modeText(line.heldMode);
  return text;
}

std::string heldText(const Deadlock& deadlock, const WaitEdge& edge) {
  const DeadlockLock& line = transactionAt(deadlock, edge.holder)
                                 .locks[static_cast<size_t>(edge.holderLock)];
  std::string text = modeText(edge.heldMode);
  // A holder in S that is itself converting to X reads "S converting to X".
  if (line.convertMode != 0)
    text += " converting to " + modeText(line.convertMode);
  return text;
}
