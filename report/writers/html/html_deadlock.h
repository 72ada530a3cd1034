// One deadlock's part of the HTML page: a collapsible section with the
// deadlock's time, victim and offset, its wait-for graph (inline SVG), its
// lock table (each transaction's locks in report order, marked as the
// classic report marks them: waiting, converting, or which transaction
// waits for it) and the statements its applications ran in their units of
// work. Every text is escaped.
#ifndef VORNKAPE_REPORT_WRITERS_HTML_HTML_DEADLOCK_H_
#define VORNKAPE_REPORT_WRITERS_HTML_HTML_DEADLOCK_H_

#include <string>
#include <string_view>

#include "report/analysis/wait_graph.h"
#include "report/deadlock.h"
#include "report/writers/html/html_text.h"

// Stands for a deadlock's number in its entry and section when they are
// made before the number is known (on the scan's threads); the writer puts
// the number in. No text of the page holds the byte otherwise: every text
// from the trace or the database is escaped (control bytes shown by their
// pictures, or as \u escapes in JSON strings).
constexpr std::string_view kNumberMark = "\x01";

// The element id of deadlock number (from 1), its permalink's fragment:
// "deadlock-1", "deadlock-2", ...
std::string deadlockAnchor(int number);

// Appends the <section> of deadlock number (from 1), its <details>
// element open or not. times reckons the requests' times (kept from one
// deadlock to the next, most of them fall in the same second).
// number is the number's digits, or kNumberMark.
void appendDeadlockSectionHtml(std::string* out, const Deadlock& deadlock,
                               const WaitAnalysis& analysis,
                               std::string_view number, bool open,
                               PageTimes* times);

// The <section> of deadlock number (from 1). Its <details> element carries
// no open attribute; *openAt is where " open" would go to open it.
std::string deadlockSectionHtml(const Deadlock& deadlock,
                                const WaitAnalysis& analysis, int number,
                                size_t* openAt);

// The page's data entry of deadlock number, a JSON object on one line:
// "n" number, "t" its time as shown, "s" seconds since 1970 (-1 without a
// time record), "x" transactions, "c" cycles, "v" the victim, "p" the
// involved PIDs, "tb" the tables waited for, "q" the statements' text,
// "k" shape (shapeId), "r" 1 when refused. The texts are HTML-escaped
// already; see pageJsonString. The section itself goes into the page's
// compressed blocks (html_writer.h).
std::string deadlockEntryJson(const Deadlock& deadlock,
                              const WaitAnalysis& analysis, int number,
                              const std::string& shapeId);
// The same with number's digits, or kNumberMark, for the number.
std::string deadlockEntryJson(const Deadlock& deadlock,
                              const WaitAnalysis& analysis,
                              std::string_view number,
                              const std::string& shapeId);

#endif  // VORNKAPE_REPORT_WRITERS_HTML_HTML_DEADLOCK_H_
