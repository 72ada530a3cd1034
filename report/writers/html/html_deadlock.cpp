#include "report/writers/html/html_deadlock.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "report/iso_time.h"
#include "report/row_key_text.h"
#include "report/vocabulary.h"
#include "report/writers/html/html_text.h"
#include "report/writers/html/wait_graph_svg.h"

namespace {

std::string modeName(uint8_t mode) {
  if (lockModeName(mode) == nullptr) return "#" + std::to_string(mode);
  return lockModeWord(mode);
}

std::string modeText(const DeadlockLock& lock) {
  std::string text = modeName(lock.heldMode);
  if (lock.convertMode != 0) text += "->" + modeName(lock.convertMode);
  return text;
}

std::string typeText(uint8_t type) {
  if (type == kRowLock) return "Row";
  if (type == kTableLock) return "Table";
  return htmlText(std::string(1, static_cast<char>(type)));
}

// text (ASCII, or one escaped character) left-aligned in width columns.
std::string padded(const std::string& text, size_t width, bool right = false) {
  size_t shown = text.size();
  if (text.rfind("&", 0) == 0) shown = 1;  // an escaped lock type
  std::string pad(shown < width ? width - shown : 1, ' ');
  return right ? pad + text : text + pad;
}

bool isWaitLock(const DeadlockTransaction& t, const DeadlockLock& lock) {
  return t.waitFileId == lock.fileId && t.waitPage == lock.page &&
         t.waitRow == lock.row && t.waitLockType == lock.lockType;
}

std::string transactionName(const Deadlock& d, int index) {
  if (index < 0 || index >= static_cast<int>(d.transactions.size())) {
    return "#" + std::to_string(index + 1);
  }
  const DeadlockTransaction& t = d.transactions[index];
  return "#" + std::to_string(index + 1) + " PID " + std::to_string(t.pid);
}

// The wait column: whether t waits for or converts lock, or who waits for
// it, as the classic report's marker says, padded to kMarkerWidth.
constexpr size_t kMarkerWidth = 26;
std::string markerHtml(const Deadlock& d, const DeadlockTransaction& t,
                       const DeadlockLock& lock) {
  if (lock.waiters.empty()) return std::string(kMarkerWidth, ' ');
  if (isWaitLock(t, lock)) {
    std::string text = lock.convertMode != 0 ? "converting" : "waiting on";
    return "<span class=\"wait\">" + text + "</span>" +
           std::string(kMarkerWidth - text.size(), ' ');
  }
  std::string text = "waited by " + transactionName(d, lock.waiters[0]);
  if (lock.waiters.size() > 1) {
    text += " +" + std::to_string(lock.waiters.size() - 1);
  }
  return "<span class=\"held\">" + text + "</span>" +
         padded(text, kMarkerWidth).substr(text.size());
}

std::string lookupText(const LookupAnswer& answer) {
  switch (answer.outcome) {
    case LookupOutcome::kNoRow:
      return "<i>not in the catalog</i>";
    case LookupOutcome::kFailed:
      return "<i>lookup failed (" + std::to_string(answer.code) + ")</i>";
    default:
      return "";
  }
}

std::string hexOf(const std::vector<unsigned char>& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char byte : bytes) {
    std::snprintf(two, sizeof two, "%02X", byte);
    hex += two;
  }
  return hex;
}

// The bytes as the classic report's dump shows them beside the hex: 0x20
// to 0x7E as themselves, others as '.' ("....C-0815").
std::string charsOf(const std::vector<unsigned char>& bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte)
                                                : '.');
  }
  return "<span class=\"chars\">" + htmlText(text) + "</span>";
}

std::string rowDataHtml(const Deadlock& d, const RowKeyData& data) {
  if (!data.present) return d.usedDatabase ? lookupText(data.answer) : "";
  std::vector<RowKeyField> fields;
  RowKeyBytes bytes{data.fixed.data(), static_cast<int>(data.fixed.size()),
                    data.variable.data(),
                    static_cast<int>(data.variable.size()), data.fixedCut};
  if (catalogRowFields(bytes, data.catalogIndex, &fields)) {
    std::string html;
    for (const RowKeyField& f : fields) {
      if (!html.empty()) html += " ";
      html += f.isNumber ? std::to_string(f.number) : htmlText(f.text);
    }
    return html;
  }
  std::string html;
  if (!data.fixed.empty()) {
    html += "Fix " + hexOf(data.fixed) + " " + charsOf(data.fixed);
  }
  if (!data.variable.empty()) {
    html += (html.empty() ? "" : " ") + std::string("Var ") +
            hexOf(data.variable) + " " + charsOf(data.variable);
  }
  return html;
}

// Without a database every lookup fails; that says nothing worth showing.
std::string objectHtml(const Deadlock& d, const DeadlockLock& lock) {
  if (lock.lockType == kTableLock) {
    if (lock.table.known) {
      return htmlText(lock.table.creator + "." + lock.table.name);
    }
    return d.usedDatabase ? lookupText(lock.table.answer) : "";
  }
  if (lock.lockType == kRowLock) return rowDataHtml(d, lock.rowData);
  return "";
}

// One lock as a line of the lock list.
std::string lockLineHtml(const Deadlock& d, const DeadlockTransaction& t,
                         const DeadlockLock& lock) {
  return markerHtml(d, t, lock) + padded(std::to_string(lock.fileId), 6, true) +
         padded(std::to_string(lock.page), 10, true) +
         padded(std::to_string(lock.row), 6, true) + "  " +
         padded(typeText(lock.lockType), 6) + padded(modeText(lock), 8) +
         objectHtml(d, lock) + "\n";
}

// The lock lists as monospaced lines, one block per transaction: as
// readable as a table, and few elements, so that a page of a thousand
// deadlocks stays quick to open.
std::string lockTableHtml(const Deadlock& d) {
  std::string html =
      "<details class=\"locks\" open><summary><h3>Locks</h3></summary>"
      "<pre class=\"locks\" tabindex=\"0\"><b>" +
      padded("Wait", kMarkerWidth) +
      "   FID      Page   Row  Type  Mode    Table or key data</b>\n";
  for (size_t i = 0; i < d.transactions.size(); ++i) {
    const DeadlockTransaction& t = d.transactions[i];
    html += std::string(t.victim ? "<b class=\"victim\">" : "<b>") +
            htmlText(transactionName(d, static_cast<int>(i))) + " TID " +
            std::to_string(t.tid) + " \xC2\xB7 " +
            std::to_string(t.lockCount & kLockCountMask) +
            " locks \xC2\xB7 waits for " +
            htmlText(waitedObjectLabel(d, t.waitFileId, t.waitPage, t.waitRow,
                                       t.waitLockType)) +
            (t.victim ? " \xC2\xB7 victim" : "") + "</b>\n";
    if (t.hidden) {
      html += "  left out (--victims-only)\n";
    } else {
      for (const DeadlockLock& lock : t.locks) html += lockLineHtml(d, t, lock);
    }
  }
  return html + "</pre></details>\n";
}

// When the deadlock was traced; "unknown time" without its time record,
// as for seconds that are no calendar time.
std::string deadlockTime(const Deadlock& d) {
  return d.hasTime ? pageTime(d.seconds, 0) : "unknown time";
}

// When a request was traced: the time of day, with the date too when it is
// not the deadlock's. It is reckoned from the deadlock's time: without
// that, or without its own tick, it is unknown.
std::string requestTime(const Deadlock& d, const ReplayedRequest& r) {
  if (!r.hasTime || !d.hasTime) return "unknown time";
  EventTime at = eventTimeOf(d.seconds, d.tick, r.tick);
  std::string when = pageTime(at.seconds, at.milliseconds);
  std::string day = pageTime(d.seconds, 0);
  constexpr size_t kDateLength = 11;  // "1992-03-05 "
  if (when.compare(0, kDateLength, day, 0, kDateLength) == 0) {
    when.erase(0, kDateLength);
  }
  if (at.milliseconds == 0) {  // keep the column's width
    when.insert(std::min(when.size(), when.find(' ', 1)), ".000");
  }
  return when;
}

// Lines of text after a request line, indented under it.
std::string indentedLines(const std::string& text, const char* cls) {
  std::string html = "<span class=\"" + std::string(cls) + "\">";
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      html += "    " + htmlText(line) + "\n";
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) html += "    " + htmlText(line) + "\n";
  return html + "</span>";
}

// One request of the replay as lines of the application's block: time,
// thread, kind, plan and section, isolation; the catalog's statement text
// and the record's own text lines below it.
std::string requestHtml(const Deadlock& d, const ReplayedRequest& r) {
  std::string name = requestKindName(r.kind);
  name.erase(name.find_last_not_of(' ') + 1);
  std::string html = htmlText(requestTime(d, r)) + "  " +
                     padded("TID " + std::to_string(r.tid), 8) +
                     (r.listed ? "<b>" : "<i>") + htmlText(name) +
                     (r.listed ? "</b>" : "</i>") +
                     std::string(name.size() < 9 ? 9 - name.size() : 1, ' ');
  if (!r.listed) return html + "\n";
  html += htmlText(r.planCreator + "." + r.planName) + " section " +
          std::to_string(r.section);
  if (r.isolationAnswer.outcome == LookupOutcome::kAnswered) {
    html += " \xC2\xB7 isolation " + htmlText(std::string(1, r.isolation));
  }
  html += "\n";
  if (r.textAnswer.outcome == LookupOutcome::kAnswered) {
    html += indentedLines(r.statementText, "sql");
  }
  const std::string& lines = r.textLines.bytes();
  if (!lines.empty()) html += indentedLines(lines, "lines");
  return html;
}

std::string statementsHtml(const Deadlock& d) {
  if (d.applications.empty()) {
    return "<p class=\"note\">No involved application had an open unit of "
           "work in the trace.</p>\n";
  }
  std::string html =
      "<details class=\"statements\" open><summary><h3>"
      "Statements</h3></summary>\n";
  for (const ReplayedApplication& a : d.applications) {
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
      html +=
          "<p class=\"note\">The trace could not be read again there.</p>\n";
      continue;
    }
    html += "<pre class=\"replay\">";
    for (const ReplayedRequest& r : a.requests) html += requestHtml(d, r);
    html += "</pre>\n";
  }
  return html + "</details>\n";
}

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

std::string deadlockAnchor(int number) {
  return "deadlock-" + std::to_string(number);
}

std::string deadlockSectionHtml(const Deadlock& d, const WaitAnalysis& w,
                                int number, size_t* openAt) {
  std::string anchor = deadlockAnchor(number);
  std::string html = "<section class=\"deadlock\" id=\"" + anchor +
                     "\"><details class=\"deadlock\"";
  *openAt = html.size();
  html += "><summary><h2>Deadlock " + std::to_string(number) + "</h2> ";
  // A deadlock read back from a history store names its trace.
  std::string source =
      d.source.empty() ? ""
                       : "<p class=\"meta\">Trace " + htmlText(d.source.trace) +
                             " on host " + htmlText(d.source.host) + "</p>\n";
  if (d.refused) {
    return html +
           "<span>refused</span></summary><p class=\"note\">Trace offset " +
           std::to_string(d.offset) +
           ": more than 255 transactions or 4096 locks; not reported."
           "</p>" +
           source + "</details></section>\n";
  }
  html += "<span>" + htmlText(deadlockTime(d)) + " \xC2\xB7 " +
          std::to_string(d.transactions.size()) + " transactions \xC2\xB7 " +
          victimText(d) + "</span></summary>\n<p class=\"meta\">Trace offset " +
          std::to_string(d.offset) +
          (d.hasTime ? " \xC2\xB7 tick " + std::to_string(d.tick)
                     : std::string(" \xC2\xB7 no time record")) +
          (d.usedDatabase ? "" : " \xC2\xB7 without a database") +
          (d.cutShort ? " \xC2\xB7 <b>the trace ends inside this deadlock: "
                        "shown as far as it was read</b>"
                      : "") +
          "</p>\n" + source;
  html += "<figure tabindex=\"0\">" + waitGraphSvg(d, w, anchor) +
          "<figcaption>" + graphCaption(w) + "</figcaption></figure>\n";
  html += lockTableHtml(d) + statementsHtml(d);
  return html + "</details></section>\n";
}

namespace {

// The tables the deadlock's transactions wait for: "CREATOR.NAME" where
// the deadlock knows the name, "file N" otherwise; each once, in order.
std::vector<std::string> waitedTables(const Deadlock& d) {
  std::vector<std::string> tables;
  for (const DeadlockTransaction& t : d.transactions) {
    if (t.waitLockType == 0 && t.waitFileId == 0) continue;
    std::string name = "file " + std::to_string(t.waitFileId);
    for (const DeadlockTransaction& u : d.transactions) {
      for (const DeadlockLock& lock : u.locks) {
        if (lock.fileId == t.waitFileId && lock.lockType == kTableLock &&
            lock.table.known) {
          name = lock.table.creator + "." + lock.table.name;
        }
      }
    }
    if (std::find(tables.begin(), tables.end(), name) == tables.end()) {
      tables.push_back(name);
    }
  }
  return tables;
}

// The plans and statement texts of the replay, each once, one a line, for
// the search.
std::string statementTexts(const Deadlock& d) {
  std::vector<std::string> seen;
  std::string text;
  auto add = [&](std::string line) {
    if (std::find(seen.begin(), seen.end(), line) != seen.end()) return;
    text += line + "\n";
    seen.push_back(std::move(line));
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
                              int number, const std::string& shapeId) {
  std::string json = "{\"n\":" + std::to_string(number);
  if (d.refused) {
    return json +
           ",\"t\":\"\",\"s\":-1,\"x\":0,\"c\":0,\"v\":\"refused\","
           "\"p\":[],\"tb\":[],\"q\":\"\",\"k\":\"\",\"r\":1}";
  }
  json += ",\"t\":" + pageJsonString(htmlText(deadlockTime(d))) +
          ",\"s\":" + std::to_string(d.hasTime ? d.seconds : -1) +
          ",\"x\":" + std::to_string(d.transactions.size()) +
          ",\"c\":" + std::to_string(w.cycles.size()) +
          ",\"v\":" + pageJsonString(victimText(d)) + ",\"p\":[";
  std::vector<int> pids;
  for (const DeadlockTransaction& t : d.transactions) {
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
