/*
 * Turns the filter settings into tests on a built deadlock. setUp converts the time texts once
 * into a half-open window in milliseconds, and keeps then checks one kind of filter after another
 * and gives up at the first that fails. Tables are matched through the file ids gathered from a
 * deadlock's locks and waits, either by number or by the name tableNameFor finds for the id.
 * narrow only marks transactions as hidden, so their indices and count stay as they were. setUp
 * must succeed before keeps is asked, because the window comes from it.
 */
#include "report/analysis/deadlock_filter.h"

#include <set>

#include "report/analysis/table_names.h"
#include "report/local_time.h"

namespace {

constexpr int64_t kMsPerSecond = 1000;

bool readTime(const std::string& option, const std::string& text,
              TimeStretch* stretch, std::string* error) {
  if (parseIsoTime(text, stretch)) return true;
  *error = "Option " + option + " needs an ISO 8601 time such as " +
           "2026-12-21T09:14:05 (local time) or 2026-12-21T09:14:05+01:00; '" +
           text + "' is not one.";
  return false;
}

bool isFileId(const std::string& text) {
  // At most five digits reach std::stoi, so it cannot overflow; 70000 passes here and fails the
  // range check below.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoi(text) <= 65535;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Whether wanted names the table: "CREATOR.NAME" whole, or the name part
// alone when wanted has no dot.
bool namesTable(const std::string& wanted, const std::string& table) {
  if (table.empty()) return false;
  // For "orders" and "APPL.ORDERS" the part after the dot is compared. A table without a dot is
  // compared whole, since npos + 1 is 0.
  if (wanted.find('.') == std::string::npos) {
    return equalIgnoringCase(wanted, table.substr(table.find('.') + 1));
  }
  return equalIgnoringCase(wanted, table);
}

}  // namespace

bool DeadlockFilter::setUp(const FilterSettings& settings, std::string* error) {
  settings_ = settings;
  TimeStretch from, to;
  hasFrom_ = !settings.from.empty();
  hasTo_ = !settings.to.empty();
  if (hasFrom_ && !readTime("--from", settings.from, &from, error)) {
    return false;
  }
  if (hasTo_ && !readTime("--to", settings.to, &to, error)) return false;
  fromMs_ = from.startMs;
  toEndMs_ = to.endMs;
  // The end is exclusive, so equal bounds already leave nothing to show. The same minute given to
  // both options passes, as its end lies after its start.
  if (hasFrom_ && hasTo_ && fromMs_ >= toEndMs_) {
    *error = "Option --from=" + settings.from +
             " lies after --to=" + settings.to +
             ": no deadlock could be shown.";
    return false;
  }
  return true;
}

bool DeadlockFilter::active() const {
  return hasFrom_ || hasTo_ || !settings_.tables.empty() ||
         !settings_.apps.empty() || settings_.victimsOnly ||
         settings_.minParties > 0;
}

bool DeadlockFilter::inTime(const Deadlock& deadlock) const {
  // A deadlock without its time record lies in no window.
  if ((hasFrom_ || hasTo_) && !deadlock.hasTime) return false;
  // Widened before multiplying: seconds such as 1797844445 times 1000 do not fit in 32 bits.
  int64_t ms = static_cast<int64_t>(deadlock.seconds) * kMsPerSecond;
  return (!hasFrom_ || ms >= fromMs_) && (!hasTo_ || ms < toEndMs_);
}

bool DeadlockFilter::onTable(const Deadlock& deadlock) const {
  std::set<uint16_t> fileIds;
  for (const DeadlockTransaction& t : deadlock.transactions) {
    if (t.waitLockType != 0) fileIds.insert(t.waitFileId);
    for (const DeadlockLock& lock : t.locks) fileIds.insert(lock.fileId);
  }
  for (const std::string& wanted : settings_.tables) {
    for (uint16_t fileId : fileIds) {
      if (isFileId(wanted)) {
        if (std::stoi(wanted) == fileId) return true;
        continue;
      }
      if (namesTable(wanted, tableNameFor(deadlock, fileId, names_))) {
        return true;
      }
    }
  }
  return false;
}

bool DeadlockFilter::inApplication(const Deadlock& deadlock) const {
  for (int app : settings_.apps) {
    for (const DeadlockTransaction& t : deadlock.transactions) {
      // A negative pid also matches its unsigned reading: -25536 becomes 65536 - 25536 = 40000.
      if (t.pid == app || static_cast<uint16_t>(t.pid) == app) return true;
    }
  }
  return false;
}

bool DeadlockFilter::keeps(const Deadlock& deadlock) const {
  // victimsOnly is left out, unlike in active(), because it hides parties but drops no deadlock,
  // not even a refused one.
  bool selecting = hasFrom_ || hasTo_ || !settings_.tables.empty() ||
                   !settings_.apps.empty() || settings_.minParties > 0;
  if (deadlock.refused) return !selecting;
  if ((hasFrom_ || hasTo_) && !inTime(deadlock)) return false;
  if (!settings_.tables.empty() && !onTable(deadlock)) return false;
  if (!settings_.apps.empty() && !inApplication(deadlock)) return false;
  return static_cast<int64_t>(deadlock.transactions.size()) >=
         settings_.minParties;
}

void DeadlockFilter::narrow(Deadlock* deadlock) const {
  if (!settings_.victimsOnly) return;
  for (DeadlockTransaction& t : deadlock->transactions) t.hidden = !t.victim;
}
