/*
 * Builds the HTML of one deadlock: a collapsible section with a heading line, the wait graph, the
 * table of locks and the replayed statements, and the contents row that links to it. Each function
 * returns a string put together from the Deadlock and, for the graph and its caption, the
 * WaitAnalysis; nothing is kept between calls. The section and its contents row meet through
 * deadlockAnchor, so both must be given the same number. Table names, key fields, plan names and
 * SQL pass through htmlText once, where they are joined to the markup, so the small helpers'
 * results must not be escaped again.
 */
#include "report/html_deadlock.h"

#include <cstdio>
#include <vector>

#include "report/html_text.h"
#include "report/iso_time.h"
#include "report/row_key_text.h"
#include "report/wait_graph_svg.h"
#include "trace/deadlock_model.h"

namespace {

// Only the low 16 bits of lockCount are shown as the number of locks: 0x10003 reads as 3.
constexpr uint32_t kLockCountMask = 0xFFFF;
constexpr uint8_t kRowLock = 'R';
constexpr uint8_t kTableLock = 'T';

// Names are stored padded on the left, so "  X" becomes "X". A name of blanks alone comes out
// empty, because find_first_not_of then gives npos and the whole string is erased. A mode past the
// end of the table is shown by its number, such as "#12", and is never used as an index.
std::string modeName(uint8_t mode) {
  if (mode >= kLockModeNames) return "#" + std::to_string(mode);
  std::string name = lockModeNames[mode];
  name.erase(0, name.find_first_not_of(' '));
  return name;
}

// A convertMode of 0 means that no conversion is pending, so only the held mode is shown. IS
// converting to IX gives both names with an arrow between them; the escaped bytes are that arrow
// in UTF-8.
std::string modeText(const DeadlockLock& lock) {
  std::string text = modeName(lock.heldMode);
  if (lock.convertMode != 0) text += " \xE2\x86\x92 " + modeName(lock.convertMode);
  return text;
}

// A type other than row or table is shown as its own character, escaped because the byte may be
// one that HTML reserves, such as '<'.
std::string typeText(uint8_t type) {
  if (type == kRowLock) return "Row";
  if (type == kTableLock) return "Table";
  return htmlText(std::string(1, static_cast<char>(type)));
}

// All four parts have to agree: the same page and row numbers can occur in another file, and a row
// lock and a table lock may differ in the type alone.
bool isWaitLock(const DeadlockTransaction& t, const DeadlockLock& lock) {
  return t.waitFileId == lock.fileId && t.waitPage == lock.page &&
         t.waitRow == lock.row && t.waitLockType == lock.lockType;
}

// index counts from 0 and the name from 1, so index 0 with process 57 reads "#1 PID 57". An index
// outside the transactions gives the number alone (-1 gives "#0"), which lets callers pass an
// index they have not checked.
std::string transactionName(const Deadlock& d, int index) {
  if (index < 0 || index >= static_cast<int>(d.transactions.size())) {
    return "#" + std::to_string(index + 1);
  }
  const DeadlockTransaction& t = d.transactions[index];
  return "#" + std::to_string(index + 1) + " PID " + std::to_string(t.pid);
}

// The list of waiters is tested first, so a transaction's own wait is marked only when that list
// is not empty. A lock that others wait for names the first of them and counts the rest: three
// waiters read "waited for by #2 PID 57 and 2 more".
std::string markerHtml(const Deadlock& d, const DeadlockTransaction& t,
                       const DeadlockLock& lock) {
  if (lock.waiters.empty()) return "";
  if (isWaitLock(t, lock)) {
    return lock.convertMode != 0 ? "<span class=\"wait\">converting</span>"
                                 : "<span class=\"wait\">waiting on</span>";
  }
  std::string text = "waited for by " + transactionName(d, lock.waiters[0]);
  if (lock.waiters.size() > 1) {
    text += " and " + std::to_string(lock.waiters.size() - 1) + " more";
  }
  return "<span class=\"held\">" + text + "</span>";
}

// Explains an answer that brought no data. Any outcome other than these two leaves the cell empty.
std::string lookupText(const LookupAnswer& answer) {
  switch (answer.outcome) {
    case LookupOutcome::kNoRow: return "<i>not in the catalog</i>";
    case LookupOutcome::kFailed:
      return "<i>lookup failed (" + std::to_string(answer.code) + ")</i>";
    default: return "";
  }
}

// The buffer holds two digits and the NUL; the cast-free "%02X" works because an unsigned char is
// promoted to a value from 0 to 255, so 0x0A gives "0A".
std::string hexOf(const std::vector<unsigned char>& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char byte : bytes) {
    std::snprintf(two, sizeof two, "%02X", byte);
    hex += two;
  }
  return hex;
}

// Tries three forms in turn: the lookup's outcome when there is no key data, the decoded fields
// when catalogRowFields can split the bytes, and otherwise the raw bytes in hex.
std::string rowDataHtml(const RowKeyData& data) {
  if (!data.present) return lookupText(data.answer);
  std::vector<RowKeyField> fields;
  RowKeyBytes bytes{data.fixed.data(), static_cast<int>(data.fixed.size()),
                    data.variable.data(),
                    static_cast<int>(data.variable.size()), data.fixedCut};
  if (catalogRowFields(bytes, data.catalogIndex, &fields)) {
    std::string html;
    for (const RowKeyField& f : fields) {
      if (!html.empty()) html += " ";
      html += "<code>" +
              (f.isNumber ? std::to_string(f.number) : htmlText(f.text)) +
              "</code>";
    }
    return html;
  }
  // Fixed bytes 01 FF with no variable part read "Fix 01FF". The blank is added only when both
  // parts are there, and with neither the cell stays empty.
  std::string html;
  if (!data.fixed.empty()) html += "Fix <code>" + hexOf(data.fixed) + "</code>";
  if (!data.variable.empty()) {
    // The std::string is needed here: two plain character pointers cannot be joined with +.
    html += (html.empty() ? "" : " ") + std::string("Var <code>") +
            hexOf(data.variable) + "</code>";
  }
  return html;
}

std::string objectHtml(const DeadlockLock& lock) {
  if (lock.lockType == kTableLock) {
    if (lock.table.known) {
      return htmlText(lock.table.creator + "." + lock.table.name);
    }
    return lookupText(lock.table.answer);
  }
  if (lock.lockType == kRowLock) return rowDataHtml(lock.rowData);
  return "";
}

// The seven cells must stay in step with the seven headings in lockTableHtml and with the colspan
// of its full-width rows.
std::string lockRowHtml(const Deadlock& d, const DeadlockTransaction& t,
                        const DeadlockLock& lock) {
  return "<tr><td>" + markerHtml(d, t, lock) + "</td><td class=\"num\">" +
         std::to_string(lock.fileId) + "</td><td class=\"num\">" +
         std::to_string(lock.page) + "</td><td class=\"num\">" +
         std::to_string(lock.row) + "</td><td>" + typeText(lock.lockType) +
         "</td><td>" + modeText(lock) + "</td><td>" + objectHtml(lock) +
         "</td></tr>\n";
}

std::string lockTableHtml(const Deadlock& d) {
  std::string html =
      "<details class=\"locks\" open><summary>Locks</summary>"
      "<table class=\"locks\"><thead><tr><th>Wait</th><th>FID</th>"
      "<th>Page</th><th>Row</th><th>Type</th><th>Mode</th>"
      "<th>Table or key data</th></tr></thead>\n";
  for (size_t i = 0; i < d.transactions.size(); ++i) {
    const DeadlockTransaction& t = d.transactions[i];
    // The count comes from lockCount and not from the size of t.locks, so it can differ from the
    // number of rows below.
    html += "<tbody><tr class=\"party" + std::string(t.victim ? " victim" : "") +
            "\"><th colspan=\"7\">" +
            htmlText(transactionName(d, static_cast<int>(i))) + " TID " +
            std::to_string(t.tid) + " \xC2\xB7 " +
            std::to_string(t.lockCount & kLockCountMask) + " locks \xC2\xB7 waits for " +
            htmlText(waitedObjectLabel(d, t.waitFileId, t.waitPage, t.waitRow,
                                       t.waitLockType)) +
            (t.victim ? " \xC2\xB7 <b>victim</b>" : "") + "</th></tr>\n";
    // A hidden transaction keeps its heading, so the numbers by which other rows and the
    // statements name transactions still have something to point to.
    if (t.hidden) {
      html += "<tr><td colspan=\"7\" class=\"note\">Left out "
              "(--victims-only).</td></tr>\n";
    } else {
      for (const DeadlockLock& lock : t.locks) html += lockRowHtml(d, t, lock);
    }
    html += "</tbody>\n";
  }
  return html + "</table></details>\n";
}

std::string requestHtml(const Deadlock& d, const ReplayedRequest& r) {
  std::string when = "unknown time";
  if (r.hasTime) {
    // The request brings only a tick; its clock time is reckoned from the deadlock's own second
    // and tick.
    EventTime at = eventTimeOf(d.seconds, d.tick, r.tick);
    when = pageTime(at.seconds, at.milliseconds);
  }
  // kind is about to index requestTable, so a value outside the table is replaced by the row for
  // unknown requests.
  int kind = r.kind >= 0 && r.kind < kRequestTableRows
                 ? r.kind
                 : static_cast<int>(kRequestUnknown);
  std::string name = requestTable[kind].name;
  // Removes padding on the right. For a name of blanks alone npos + 1 wraps to 0, and the name
  // becomes empty.
  name.erase(name.find_last_not_of(' ') + 1);
  std::string html = "<li" + std::string(r.listed ? "" : " class=\"quiet\"") +
                     "><span class=\"when\">" + htmlText(when) +
                     "</span> TID " + std::to_string(r.tid) + " <b>" +
                     htmlText(name) + "</b>";
  if (r.listed) {
    html += " " + htmlText(r.planCreator + "." + r.planName) + " section " +
            std::to_string(r.section);
    // Isolation and statement text have separate lookups, so either can appear without the other.
    if (r.isolationAnswer.outcome == LookupOutcome::kAnswered) {
      html += " \xC2\xB7 isolation " + htmlText(std::string(1, r.isolation));
    }
    if (r.textAnswer.outcome == LookupOutcome::kAnswered) {
      html += "<pre class=\"sql\">" + htmlText(r.statementText) + "</pre>";
    }
    std::string lines;
    // The lines are joined with nothing between them; each must bring its own line end to stand
    // apart.
    for (const std::string& line : r.textLines) lines += line;
    if (!lines.empty()) html += "<pre class=\"lines\">" + htmlText(lines) + "</pre>";
  }
  return html + "</li>\n";
}

std::string statementsHtml(const Deadlock& d) {
  if (d.applications.empty()) {
    return "<p class=\"note\">No involved application had an open unit of "
           "work in the trace.</p>\n";
  }
  std::string html = "<details class=\"statements\" open><summary>Statements"
                     "</summary>\n";
  for (const ReplayedApplication& a : d.applications) {
    // The range is checked before the index is used. An application whose transaction is out of
    // range is still shown, without a TID.
    if (a.transaction >= 0 &&
        a.transaction < static_cast<int>(d.transactions.size()) &&
        d.transactions[a.transaction].hidden) {
      continue;
    }
    std::string tid;
    if (a.transaction >= 0 &&
        a.transaction < static_cast<int>(d.transactions.size())) {
      tid = " TID " + std::to_string(d.transactions[a.transaction].tid);
    }
    html += "<h4>" + htmlText(transactionName(d, a.transaction)) + tid +
            " \xC2\xB7 unit of work from offset " +
            std::to_string(a.unitOfWorkStart) + "</h4>\n";
    if (!a.positioned) {
      html += "<p class=\"note\">The trace could not be read again there.</p>\n";
      continue;
    }
    html += "<ol class=\"requests\">\n";
    for (const ReplayedRequest& r : a.requests) html += requestHtml(d, r);
    html += "</ol>\n";
  }
  return html + "</details>\n";
}

// Takes the first transaction flagged as victim; without one, only the thread id can be given. The
// result holds just numbers and fixed words, so callers insert it unescaped.
std::string victimText(const Deadlock& d) {
  for (size_t i = 0; i < d.transactions.size(); ++i) {
    if (d.transactions[i].victim) {
      return "victim PID " + std::to_string(d.transactions[i].pid) + " TID " +
             std::to_string(d.victimTid);
    }
  }
  return "victim TID " + std::to_string(d.victimTid) + " (no transaction)";
}

// One cycle with two bystanders reads "1 cycle, 2 waiting behind."
std::string graphCaption(const WaitAnalysis& w) {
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

}  // namespace

std::string deadlockAnchor(int number) { return "d" + std::to_string(number); }

// openAt must not be null. It receives the offset just before the '>' of the details tag, where an
// attribute such as " open" can be inserted: 59 for number 3. It is set before the refused case
// returns, so it holds for both forms, but only while nothing is put in front of the returned
// text.
std::string deadlockSectionHtml(const Deadlock& d, const WaitAnalysis& w,
                                int number, size_t* openAt) {
  std::string anchor = deadlockAnchor(number);
  std::string html = "<section class=\"deadlock\" id=\"" + anchor +
                     "\"><details class=\"deadlock\"";
  *openAt = html.size();
  html += "><summary><h2>Deadlock " + std::to_string(number) + "</h2> ";
  // This early return has to close the summary, details and section itself, and it does not read
  // w.
  if (d.refused) {
    return html + "<span>refused</span></summary><p class=\"note\">Trace offset " +
           std::to_string(d.offset) +
           ": more than 255 transactions or 4096 locks; not reported."
           "</p></details></section>\n";
  }
  html += "<span>" + htmlText(pageTime(d.seconds, 0)) + " \xC2\xB7 " +
          std::to_string(d.transactions.size()) + " transactions \xC2\xB7 " +
          victimText(d) + "</span></summary>\n<p class=\"meta\">Trace offset " +
          std::to_string(d.offset) + " \xC2\xB7 tick " + std::to_string(d.tick) +
          (d.usedDatabase ? "" : " \xC2\xB7 without a database") +
          (d.cutShort ? " \xC2\xB7 <b>the trace ends inside this deadlock: "
                        "shown as far as it was read</b>"
                      : "") +
          "</p>\n";
  html += "<figure>" + waitGraphSvg(d, w, anchor) + "<figcaption>" +
          graphCaption(w) + "</figcaption></figure>\n";
  html += lockTableHtml(d) + statementsHtml(d);
  return html + "</details></section>\n";
}

std::string contentsRowHtml(const Deadlock& d, const WaitAnalysis& w,
                            int number) {
  std::string link = "<a href=\"#" + deadlockAnchor(number) + "\">" +
                     std::to_string(number) + "</a>";
  // The link cell and the colspan of 4 fill the same five columns as a full row.
  if (d.refused) {
    return "<tr><td>" + link + "</td><td colspan=\"4\">refused (offset " +
           std::to_string(d.offset) + ")</td></tr>\n";
  }
  return "<tr><td>" + link + "</td><td>" + htmlText(pageTime(d.seconds, 0)) +
         "</td><td class=\"num\">" + std::to_string(d.transactions.size()) +
         "</td><td class=\"num\">" + std::to_string(w.cycles.size()) +
         "</td><td>" + victimText(d) + "</td></tr>\n";
}
