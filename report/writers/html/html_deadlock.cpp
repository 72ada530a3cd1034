/*
 * Renders one deadlock for the HTML report in two forms: a section of the page, and a JSON entry
 * with the data for a list and a search. The section is appended piece by piece to one string:
 * heading, wait graph, lock list, then the replayed statements. A refused deadlock takes a short
 * way out of both forms, without graph or lists. Text from the trace or the database goes through
 * the HTML escaping on its way in, while numbers and fixed words are appended as they are. The
 * caller supplies the analysis, which must belong to the same deadlock, and a PageTimes for the
 * request times.
 */
#include "report/writers/html/html_deadlock.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "report/iso_time.h"
#include "report/row_key_text.h"
#include "report/vocabulary.h"
#include "report/writers/html/html_text.h"
#include "report/writers/html/wait_graph_svg.h"

namespace {

// The decimal digits of n, in a buffer of the caller's.
struct Digits {
  // Enough for a 64-bit number, which needs at most 20 characters with its sign.
  char text[24];
  size_t size = 0;
  template <typename Int>
  explicit Digits(Int n) {
    // to_chars writes no terminating NUL, so the length is kept beside the digits.
    size = static_cast<size_t>(std::to_chars(text, text + sizeof text, n).ptr -
                               text);
  }
  // The view points into this object. A temporary Digits may be passed on within one call, but its
  // view must not be kept after that statement.
  std::string_view view() const { return {text, size}; }
};

template <typename Int>
void appendNumber(std::string* out, Int n) {
  out->append(Digits(n).view());
}

std::string modeName(uint8_t mode) {
  // A mode without a name is shown by its number, so that 12 would read "#12".
  if (lockModeName(mode) == nullptr) return "#" + std::to_string(mode);
  return lockModeWord(mode);
}

std::string modeText(const DeadlockLock& lock) {
  std::string text = modeName(lock.heldMode);
  // A convert mode of 0 means that no conversion is pending, and the held mode stands alone.
  if (lock.convertMode != 0) text += "->" + modeName(lock.convertMode);
  return text;
}

// The result is ready to append as HTML: an unnamed type is shown as its one character, escaped
// where needed. appendPadded relies on this when it counts columns.
std::string typeText(uint8_t type) {
  if (type == kRowLock) return "Row";
  if (type == kTableLock) return "Table";
  return htmlText(std::string(1, static_cast<char>(type)));
}

// Appends text (ASCII, or one escaped character) aligned in width columns,
// left unless right; at least one space apart from what follows.
void appendPadded(std::string* out, std::string_view text, size_t width,
                  bool right = false) {
  // The text is appended without escaping, so it must already be fit for HTML. An escaped
  // character such as "&amp;" takes five bytes but one column and is counted as one.
  size_t shown = text.size();
  if (!text.empty() && text[0] == '&') shown = 1;  // an escaped lock type
  // The number 14 in a width of 6 gets four spaces. Text as wide as the column or wider gets one,
  // which also keeps the unsigned subtraction from wrapping.
  size_t pad = shown < width ? width - shown : 1;
  if (right) out->append(pad, ' ');
  out->append(text);
  if (!right) out->append(pad, ' ');
}

bool isWaitLock(const DeadlockTransaction& t, const DeadlockLock& lock) {
  // File, page, row and type must agree: the same numbers under another type are another lock.
  return t.waitFileId == lock.fileId && t.waitPage == lock.page &&
         t.waitRow == lock.row && t.waitLockType == lock.lockType;
}

std::string transactionName(const Deadlock& d, int index) {
  // An index outside the list still gets a label, but without a PID. Otherwise index 1 gives "#2
  // PID" and the process number.
  if (index < 0 || index >= static_cast<int>(d.transactions.size())) {
    return "#" + std::to_string(index + 1);
  }
  const DeadlockTransaction& t = d.transactions[index];
  return "#" + std::to_string(index + 1) + " PID " + std::to_string(t.pid);
}

// The wait column: whether t waits for or converts lock, or who waits for
// it, as the classic report's marker says, padded to kMarkerWidth.
constexpr size_t kMarkerWidth = 26;
void appendMarker(std::string* out, const Deadlock& d,
                  const DeadlockTransaction& t, const DeadlockLock& lock) {
  if (lock.waiters.empty()) {
    // Spaces take the marker's place, so the columns after it stay aligned.
    out->append(kMarkerWidth, ' ');
    return;
  }
  if (isWaitLock(t, lock)) {
    std::string_view text = lock.convertMode != 0 ? "converting" : "waiting on";
    *out += "<span class=\"wait\">";
    *out += text;
    *out += "</span>";
    // The padding counts the visible text and not the span around it. Both words are 10 characters
    // long, so 16 spaces follow.
    out->append(kMarkerWidth - text.size(), ' ');
    return;
  }
  // The first waiter is named and the others are counted: three waiters can read "waited by #2 PID
  // 1204 +2", which is 24 characters and leaves two spaces.
  std::string text = "waited by " + transactionName(d, lock.waiters[0]);
  if (lock.waiters.size() > 1) {
    text += " +" + std::to_string(lock.waiters.size() - 1);
  }
  *out += "<span class=\"held\">";
  *out += text;
  *out += "</span>";
  out->append(text.size() < kMarkerWidth ? kMarkerWidth - text.size() : 1, ' ');
}

void appendLookup(std::string* out, const LookupAnswer& answer) {
  // Shows why a lookup gave nothing. Outcomes other than these two add no text.
  switch (answer.outcome) {
    case LookupOutcome::kNoRow:
      *out += "<i>not in the catalog</i>";
      return;
    case LookupOutcome::kFailed:
      *out += "<i>lookup failed (";
      appendNumber(out, answer.code);
      *out += ")</i>";
      return;
    default:
      return;
  }
}

void appendHex(std::string* out, const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (unsigned char byte : bytes) {
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 0xF]);
  }
}

// The bytes as the classic report's dump shows them beside the hex: 0x20
// to 0x7E as themselves, others as '.' ("....C-0815").
void appendChars(std::string* out, const std::vector<unsigned char>& bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte)
                                                : '.');
  }
  *out += "<span class=\"chars\">";
  // Escaping comes after the mapping to dots, because the printable range itself includes
  // characters such as '<' and '&'.
  appendHtmlText(out, text);
  *out += "</span>";
}

void appendRowData(std::string* out, const Deadlock& d,
                   const RowKeyData& data) {
  // There are three stages: without row data the lookup's outcome is shown, then the key fields
  // are tried, and bytes that cannot be read as fields end up as a hex dump.
  if (!data.present) {
    if (d.usedDatabase) appendLookup(out, data.answer);
    return;
  }
  std::vector<RowKeyField> fields;
  // Hands over pointers into the vectors of data, so these must stay unchanged while the fields
  // are read.
  RowKeyBytes bytes{data.fixed.data(), static_cast<int>(data.fixed.size()),
                    data.variable.data(),
                    static_cast<int>(data.variable.size()), data.fixedCut};
  if (catalogRowFields(bytes, data.catalogIndex, &fields)) {
    size_t start = out->size();
    for (const RowKeyField& f : fields) {
      // Comparing sizes puts the space between fields and not before the first text.
      if (out->size() != start) *out += " ";
      if (f.isNumber) {
        appendNumber(out, f.number);
      } else {
        appendHtmlText(out, f.text);
      }
    }
    return;
  }
  if (!data.fixed.empty()) {
    *out += "Fix ";
    appendHex(out, data.fixed);
    *out += " ";
    appendChars(out, data.fixed);
  }
  if (!data.variable.empty()) {
    *out += data.fixed.empty() ? "Var " : " Var ";
    appendHex(out, data.variable);
    *out += " ";
    appendChars(out, data.variable);
  }
}

// Without a database every lookup fails; that says nothing worth showing.
void appendObject(std::string* out, const Deadlock& d,
                  const DeadlockLock& lock) {
  if (lock.lockType == kTableLock) {
    if (lock.table.known) {
      appendHtmlText(out, lock.table.creator);
      *out += ".";
      appendHtmlText(out, lock.table.name);
    } else if (d.usedDatabase) {
      appendLookup(out, lock.table.answer);
    }
    return;
  }
  // Other lock types leave the last column empty.
  if (lock.lockType == kRowLock) appendRowData(out, d, lock.rowData);
}

// One lock as a line of the lock list.
void appendLockLine(std::string* out, const Deadlock& d,
                    const DeadlockTransaction& t, const DeadlockLock& lock) {
  // The widths here and the header line in appendLockTable describe the same columns: marker, 6,
  // 10, 6, two spaces, 6, 8. A change to one needs the same change in the other.
  appendMarker(out, d, t, lock);
  appendPadded(out, Digits(lock.fileId).view(), 6, true);
  appendPadded(out, Digits(lock.page).view(), 10, true);
  appendPadded(out, Digits(lock.row).view(), 6, true);
  *out += "  ";
  appendPadded(out, typeText(lock.lockType), 6);
  appendPadded(out, modeText(lock), 8);
  appendObject(out, d, lock);
  *out += "\n";
}

// The lock lists as monospaced lines, one block per transaction: as
// readable as a table, and few elements, so that a page of a thousand
// deadlocks stays quick to open.
void appendLockTable(std::string* out, const Deadlock& d) {
  *out +=
      "<details class=\"locks\" open><summary><h3>Locks</h3></summary>"
      "<pre class=\"locks\" tabindex=\"0\"><b>";
  appendPadded(out, "Wait", kMarkerWidth);
  *out += "   FID      Page   Row  Type  Mode    Table or key data</b>\n";
  for (size_t i = 0; i < d.transactions.size(); ++i) {
    const DeadlockTransaction& t = d.transactions[i];
    *out += t.victim ? "<b class=\"victim\">" : "<b>";
    appendHtmlText(out, transactionName(d, static_cast<int>(i)));
    *out += " TID ";
    appendNumber(out, t.tid);
    *out += " \xC2\xB7 ";
    // lockCount carries more than the number, so the mask takes the count out. It is not the size
    // of t.locks, and it is shown for a hidden transaction too.
    appendNumber(out, t.lockCount & kLockCountMask);
    *out += " locks \xC2\xB7 waits for ";
    appendHtmlText(out, waitedObjectLabel(d, t.waitFileId, t.waitPage,
                                          t.waitRow, t.waitLockType));
    *out += t.victim ? " \xC2\xB7 victim</b>\n" : "</b>\n";
    // A hidden transaction keeps its heading, so the numbering has no gap; a note takes the place
    // of its locks.
    if (t.hidden) {
      *out += "  left out (--victims-only)\n";
    } else {
      for (const DeadlockLock& lock : t.locks) appendLockLine(out, d, t, lock);
    }
  }
  *out += "</pre></details>\n";
}

// When the deadlock was traced; "unknown time" without its time record,
// as for seconds that are no calendar time.
std::string deadlockTime(const Deadlock& d) {
  return d.hasTime ? pageTime(d.seconds, 0) : "unknown time";
}

// The times of a deadlock's requests. A request's time is the time of day,
// with the date too when it is not the deadlock's. It is reckoned from the
// deadlock's time: without that, or without its own tick, it is unknown.
class RequestTimes {
 public:
  // Keeps a reference to d and the pointer times, so both must outlive this object. day_ stays
  // empty without a deadlock time, and append returns before it would read it.
  RequestTimes(const Deadlock& d, PageTimes* times) : d_(d), times_(times) {
    if (d.hasTime) day_ = pageTime(d.seconds, 0);
  }

  void append(std::string* out, const ReplayedRequest& r) {
    if (!r.hasTime || !d_.hasTime) {
      *out += "unknown time";
      return;
    }
    // A request carries a tick but no calendar time. The deadlock's seconds and tick form the
    // fixed point from which the request's tick is converted.
    EventTime at = eventTimeOf(d_.seconds, d_.tick, r.tick);
    std::string_view when = times_->text(at.seconds, at.milliseconds);
    constexpr size_t kDateLength = 11;  // "1992-03-05 "
    if (when.compare(0, kDateLength, day_, 0, kDateLength) == 0) {
      when.remove_prefix(kDateLength);
    }
    // A whole second shows ".000", so that the column keeps its width: it
    // goes after the time of day, before the zone's offset.
    size_t zone = when.rfind(' ');
    if (at.milliseconds == 0 && zone != std::string_view::npos &&
        when != "unknown time") {
      appendHtmlText(out, when.substr(0, zone));
      *out += ".000";
      appendHtmlText(out, when.substr(zone));
      return;
    }
    appendHtmlText(out, when);
  }

 private:
  const Deadlock& d_;
  PageTimes* times_;
  std::string day_;  // the deadlock's own time, as the page shows it
};

// Appends the lines of text after a request line, indented under it.
void appendIndentedLines(std::string* out, std::string_view text,
                         const char* cls) {
  *out += "<span class=\"";
  *out += cls;
  *out += "\">";
  // A newline at the end adds no empty line: "a\n" gives one line, while "a\n\nb" gives three with
  // a blank one in the middle.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    *out += "    ";
    appendHtmlText(out, line);
    *out += "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  *out += "</span>";
}

// One request of the replay as lines of the application's block: time,
// thread, kind, plan and section, isolation; the catalog's statement text
// and the record's own text lines below it.
void appendRequest(std::string* out, RequestTimes* times,
                   const ReplayedRequest& r) {
  std::string_view name = requestKindName(r.kind);
  // Cuts trailing blanks from the kind's name. For a name of blanks alone, npos + 1 wraps to 0 and
  // the name becomes empty.
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  times->append(out, r);
  *out += "  ";
  // The digits go right behind the four characters of the prefix, and the view takes its length
  // from where to_chars stopped: TID 12 fills six of the eight columns.
  char tid[32] = "TID ";
  auto tidEnd = std::to_chars(tid + 4, tid + sizeof tid, r.tid).ptr;
  appendPadded(out, std::string_view(tid, tidEnd - tid), 8);
  *out += r.listed ? "<b>" : "<i>";
  appendHtmlText(out, name);
  *out += r.listed ? "</b>" : "</i>";
  // Counts the name before escaping, since the reader sees characters and not entities. A name of
  // nine or more still gets one space.
  out->append(name.size() < 9 ? 9 - name.size() : 1, ' ');
  // A request that is not listed ends here with its time, thread and kind, the kind in italics.
  if (!r.listed) {
    *out += "\n";
    return;
  }
  appendHtmlText(out, r.planCreator);
  *out += ".";
  appendHtmlText(out, r.planName);
  *out += " section ";
  appendNumber(out, r.section);
  if (r.isolationAnswer.outcome == LookupOutcome::kAnswered) {
    *out += " \xC2\xB7 isolation ";
    // isolation is a single character without a terminator, hence the explicit length of 1.
    appendHtmlText(out, std::string_view(&r.isolation, 1));
  }
  *out += "\n";
  if (r.textAnswer.outcome == LookupOutcome::kAnswered) {
    appendIndentedLines(out, r.statementText, "sql");
  }
  const std::string& lines = r.textLines.bytes();
  if (!lines.empty()) appendIndentedLines(out, lines, "lines");
}

void appendStatements(std::string* out, const Deadlock& d, PageTimes* times) {
  if (d.applications.empty()) {
    *out +=
        "<p class=\"note\">No involved application had an open unit of "
        "work in the trace.</p>\n";
    return;
  }
  *out +=
      "<details class=\"statements\" open><summary><h3>"
      "Statements</h3></summary>\n";
  // Shared by the applications below, so the deadlock's own day is worked out once.
  RequestTimes requestTimes(d, times);
  for (const ReplayedApplication& a : d.applications) {
    // An application need not belong to a transaction of this deadlock. The index is checked
    // before it is used, and such an application is still shown, without a TID.
    bool inDeadlock = a.transaction >= 0 &&
                      a.transaction < static_cast<int>(d.transactions.size());
    if (inDeadlock && d.transactions[a.transaction].hidden) continue;
    *out += "<h4>";
    appendHtmlText(out, transactionName(d, a.transaction));
    if (inDeadlock) {
      *out += " TID ";
      appendNumber(out, d.transactions[a.transaction].tid);
    }
    *out += " \xC2\xB7 unit of work from offset ";
    appendNumber(out, a.unitOfWorkStart);
    *out += "</h4>\n";
    // The heading remains when the trace could not be positioned at the start of the unit of work;
    // the note replaces the requests.
    if (!a.positioned) {
      *out +=
          "<p class=\"note\">The trace could not be read again there.</p>\n";
      continue;
    }
    *out += "<pre class=\"replay\">";
    for (const ReplayedRequest& r : a.requests) {
      appendRequest(out, &requestTimes, r);
    }
    *out += "</pre>\n";
  }
  *out += "</details>\n";
}

// In a run of several traces, the trace the offset is in.
void appendTraceOfOffset(std::string* out, const Deadlock& d) {
  if (d.traceName.empty()) return;
  *out += " of <span class=\"trace\">";
  appendHtmlText(out, d.traceName);
  *out += "</span>";
}

// Names the first transaction marked as victim. If none is marked, the thread number is all there
// is to show. The text consists of fixed words and digits, which is why callers append it without
// escaping.
std::string victimText(const Deadlock& d) {
  for (size_t i = 0; i < d.transactions.size(); ++i) {
    if (d.transactions[i].victim) {
      return "victim PID " + std::to_string(d.transactions[i].pid) + " TID " +
             std::to_string(d.victimTid);
    }
  }
  return "victim TID " + std::to_string(d.victimTid) + " (no transaction)";
}

std::string graphCaption(const WaitAnalysis& w) {
  // One cycle with one bystander reads "1 cycle, 1 waiting behind."
  std::string text = std::to_string(w.cycles.size()) +
                     (w.cycles.size() == 1 ? " cycle" : " cycles");
  if (!w.bystanders.empty()) {
    text += ", " + std::to_string(w.bystanders.size()) + " waiting behind";
  }
  if (w.victimAmbiguous) {
    text += "; the victim's thread runs in more than one transaction";
  }
  return text + ".";
}

// A deadlock read back from a history store names its trace.
void appendSource(std::string* out, const Deadlock& d) {
  if (d.source.empty()) return;
  *out += "<p class=\"meta\">Trace ";
  appendHtmlText(out, d.source.trace);
  *out += " on host ";
  appendHtmlText(out, d.source.host);
  *out += "</p>\n";
}

// These two pieces are constants because deadlockSectionHtml adds up their lengths to find a place
// in the finished section. Anything written between them besides the anchor would shift that
// place.
constexpr std::string_view kSectionStart = "<section class=\"deadlock\" id=\"";
constexpr std::string_view kDetailsStart = "\"><details class=\"deadlock\"";

}  // namespace

// Must give the same id that appendDeadlockSectionHtml puts together from its number text; the
// offset in deadlockSectionHtml depends on their equal length.
std::string deadlockAnchor(int number) {
  return "deadlock-" + std::to_string(number);
}

// Appends to out and leaves what is already there. number is text that goes unescaped into the id
// and the heading, so the caller has to pass something that fits both.
void appendDeadlockSectionHtml(std::string* out, const Deadlock& d,
                               const WaitAnalysis& w, std::string_view number,
                               bool open, PageTimes* times) {
  std::string anchor = "deadlock-";
  anchor += number;
  *out += kSectionStart;
  *out += anchor;
  *out += kDetailsStart;
  if (open) *out += " open";
  *out += "><summary><h2>Deadlock ";
  *out += number;
  *out += "</h2> ";
  // The refused branch closes its own elements and returns, so neither the analysis nor times is
  // used for it.
  if (d.refused) {
    *out += "<span>refused</span></summary><p class=\"note\">Trace offset ";
    appendNumber(out, d.offset);
    appendTraceOfOffset(out, d);
    *out +=
        ": more than 255 transactions or 4096 locks; not reported."
        "</p>";
    appendSource(out, d);
    *out += "</details></section>\n";
    return;
  }
  *out += "<span>";
  appendHtmlText(out, deadlockTime(d));
  *out += " \xC2\xB7 ";
  appendNumber(out, d.transactions.size());
  *out += " transactions \xC2\xB7 ";
  *out += victimText(d);
  *out += "</span></summary>\n<p class=\"meta\">Trace offset ";
  appendNumber(out, d.offset);
  appendTraceOfOffset(out, d);
  if (d.hasTime) {
    *out += " \xC2\xB7 tick ";
    appendNumber(out, d.tick);
  } else {
    *out += " \xC2\xB7 no time record";
  }
  if (!d.usedDatabase) *out += " \xC2\xB7 without a database";
  if (d.cutShort) {
    *out +=
        " \xC2\xB7 <b>the trace ends inside this deadlock: "
        "shown as far as it was read</b>";
  }
  *out += "</p>\n";
  appendSource(out, d);
  *out += "<figure tabindex=\"0\">";
  *out += waitGraphSvg(d, w, anchor);
  *out += "<figcaption>";
  *out += graphCaption(w);
  *out += "</figcaption></figure>\n";
  appendLockTable(out, d);
  appendStatements(out, d, times);
  *out += "</details></section>\n";
}

std::string deadlockSectionHtml(const Deadlock& d, const WaitAnalysis& w,
                                int number, size_t* openAt) {
  std::string html;
  PageTimes times;
  // Written closed. openAt then receives the position just behind the details tag's class, where a
  // caller can insert " open". For number 7 that is 30 characters, 10 for "deadlock-7" and 27
  // more: offset 67.
  appendDeadlockSectionHtml(&html, d, w, Digits(number).view(), false, &times);
  *openAt = kSectionStart.size() + deadlockAnchor(number).size() +
            kDetailsStart.size();
  return html;
}

namespace {

// The tables the deadlock's transactions wait for: "CREATOR.NAME" where
// the deadlock knows the name, "file N" otherwise; each once, in order.
std::vector<std::string> waitedTables(const Deadlock& d) {
  std::vector<std::string> tables;
  for (const DeadlockTransaction& t : d.transactions) {
    // File 0 with type 0 stands for a transaction without a recorded wait, which adds no table.
    if (t.waitLockType == 0 && t.waitFileId == 0) continue;
    std::string name = "file " + std::to_string(t.waitFileId);
    // The name may come from a table lock of any transaction, not just the one that waits. When
    // several locks know it, the last one found is used.
    for (const DeadlockTransaction& u : d.transactions) {
      for (const DeadlockLock& lock : u.locks) {
        if (lock.fileId == t.waitFileId && lock.lockType == kTableLock &&
            lock.table.known) {
          name = lock.table.creator + "." + lock.table.name;
        }
      }
    }
    // Duplicates are found by the name shown: three transactions waiting on the same table give
    // one entry, at the place of the first.
    if (std::find(tables.begin(), tables.end(), name) == tables.end()) {
      tables.push_back(name);
    }
  }
  return tables;
}

// The plans and statement texts of the replay, each once, one a line, for
// the search.
std::string statementTexts(const Deadlock& d) {
  std::unordered_set<std::string> seen;
  std::string text;
  auto add = [&](std::string line) {
    // insert reports whether the line is new, so a repeated one is dropped and the order of first
    // appearance is kept. Plans and statement texts share this set.
    if (!seen.insert(line).second) return;
    text += line;
    text += "\n";
  };
  for (const ReplayedApplication& a : d.applications) {
    for (const ReplayedRequest& r : a.requests) {
      if (!r.listed) continue;
      add(r.planCreator + "." + r.planName);
      if (r.textAnswer.outcome == LookupOutcome::kAnswered)
        add(r.statementText);
    }
  }
  return text;
}

}  // namespace

std::string deadlockEntryJson(const Deadlock& d, const WaitAnalysis& w,
                              std::string_view number,
                              const std::string& shapeId) {
  std::string json = "{\"n\":";
  json += number;
  // The refused entry has the same keys with empty values, so a reader finds each of them, and
  // adds "r" as its mark. A time of -1 means unknown here as it does below.
  if (d.refused) {
    return json +
           ",\"t\":\"\",\"s\":-1,\"x\":0,\"c\":0,\"v\":\"refused\","
           "\"p\":[],\"tb\":[],\"q\":\"\",\"k\":\"\",\"r\":1}";
  }
  // Text is escaped twice, in this order: first for the HTML it will be shown in, then as a JSON
  // string that carries it.
  json += ",\"t\":" + pageJsonString(htmlText(deadlockTime(d))) +
          ",\"s\":" + std::to_string(d.hasTime ? d.seconds : -1) +
          ",\"x\":" + std::to_string(d.transactions.size()) +
          ",\"c\":" + std::to_string(w.cycles.size()) +
          ",\"v\":" + pageJsonString(victimText(d)) + ",\"p\":[";
  std::vector<int> pids;
  for (const DeadlockTransaction& t : d.transactions) {
    // A pid can run several transactions and is listed once: 10, 10 and 30 give [10,30].
    if (std::find(pids.begin(), pids.end(), t.pid) == pids.end()) {
      pids.push_back(t.pid);
    }
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    json += (i == 0 ? "" : ",") + std::to_string(pids[i]);
  }
  json += "],\"tb\":[";
  std::vector<std::string> tables = waitedTables(d);
  for (size_t i = 0; i < tables.size(); ++i) {
    json += (i == 0 ? "" : ",") + pageJsonString(htmlText(tables[i]));
  }
  return json + "],\"q\":" + pageJsonString(htmlText(statementTexts(d))) +
         ",\"k\":" + pageJsonString(shapeId) + "}";
}

std::string deadlockEntryJson(const Deadlock& d, const WaitAnalysis& w,
                              int number, const std::string& shapeId) {
  // The temporary Digits lives until the call returns, which is as long as the view of it is
  // needed.
  return deadlockEntryJson(d, w, Digits(number).view(), shapeId);
}
