#include "report/writers/html/html_writer.h"

#include "report/writers/html/html_deadlock.h"
#include "report/writers/html/html_summary.h"
#include "report/writers/html/html_text.h"
#include "report/incomplete_text.h"

namespace {

constexpr const char* kStyle = R"css(
:root { color-scheme: light; --ink: #1d2330; --muted: #5b6475; --line: #d5d9e2;
  --victim: #c0392b; --accent: #2457a6; --paper: #ffffff; --band: #f3f5f9; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 1200px; padding: 1.5rem; color: var(--ink);
  background: var(--paper); font: 15px/1.45 system-ui, -apple-system, "Segoe UI",
  Roboto, "DejaVu Sans", sans-serif; }
h1 { font-size: 1.6rem; margin: 0 0 .2rem; }
h2 { font-size: 1.25rem; margin: 0; display: inline; }
h3 { font-size: 1.05rem; margin: 1.2rem 0 .4rem; }
h4 { font-size: .95rem; margin: .8rem 0 .2rem; }
header p, .note, .meta, figcaption { color: var(--muted); margin: .2rem 0; }
code, pre { font: 13px/1.35 ui-monospace, "DejaVu Sans Mono", monospace; }
pre { white-space: pre-wrap; word-break: break-all; background: var(--band);
  padding: .3rem .5rem; margin: .2rem 0 .4rem; border-radius: 4px; }
table { border-collapse: collapse; width: 100%; margin: .3rem 0; }
th, td { border-bottom: 1px solid var(--line); padding: .2rem .45rem;
  text-align: left; vertical-align: top; }
thead th { background: var(--band); font-weight: 600; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
dl.totals { display: flex; flex-wrap: wrap; gap: .6rem; margin: .5rem 0; }
dl.totals div { background: var(--band); border-radius: 6px; padding: .4rem .8rem; }
dt { color: var(--muted); font-size: .8rem; } dd { margin: 0; font-weight: 600; }
.ranked { overflow-x: auto; }
code.stmt { display: block; max-width: 32rem; overflow: hidden;
  text-overflow: ellipsis; white-space: nowrap; }
.lists { display: grid; grid-template-columns: repeat(auto-fit, minmax(440px, 1fr));
  gap: 0 1.5rem; }
svg.chart { width: 100%; height: auto; max-height: 180px; }
svg.chart rect { fill: var(--accent); }
svg.chart text { font-size: 11px; fill: var(--muted); }
svg.chart .axis { stroke: var(--line); }
nav#contents { margin: 1.2rem 0; }
nav#contents div.toc { max-height: 22rem; overflow: auto; border: 1px solid var(--line);
  border-radius: 6px; }
.tools button { font: inherit; margin-right: .4rem; }
section.deadlock { border: 1px solid var(--line); border-radius: 8px;
  margin: .8rem 0; padding: .5rem .9rem;
  content-visibility: auto; contain-intrinsic-size: auto 3rem; }
details.toc > summary { cursor: pointer; font-weight: 600; }
section.deadlock > details > summary { cursor: pointer; }
section.deadlock > details > summary span { color: var(--muted); margin-left: .5rem; }
figure { margin: .6rem 0; overflow-x: auto; }
svg.graph { max-width: 100%; height: auto; display: block; }
svg.graph .node rect { fill: #eef3fb; stroke: var(--accent); stroke-width: 1.5; }
svg.graph .node.victim rect { fill: #fdecea; stroke: var(--victim); stroke-width: 3; }
svg.graph .node.victim text { fill: var(--victim); }
svg.graph text { font-size: 13px; fill: var(--ink); }
svg.graph text.sub { font-size: 11px; fill: var(--muted); }
svg.graph .edge path { fill: none; stroke: #56607a; stroke-width: 1.6; }
svg.graph marker path { fill: #56607a; }
svg.graph .edge text { font-size: 11px; fill: #2f3645; paint-order: stroke;
  stroke: var(--paper); stroke-width: 4px; stroke-linejoin: round; }
pre.locks { white-space: pre; word-break: normal; overflow-x: auto;
  background: none; padding: .2rem 0; line-height: 1.5; }
pre.locks b { display: inline-block; margin-top: .3rem; }
pre.locks b.victim { color: var(--victim); }
.wait { color: var(--victim); font-weight: 600; } .held { color: var(--accent); }
pre.replay { white-space: pre-wrap; word-break: normal; overflow-wrap: anywhere;
  background: none; padding: .2rem 0; line-height: 1.45; }
pre.replay i { color: var(--muted); font-style: normal; }
pre.replay .sql { display: block; background: var(--band); border-radius: 3px;
  padding: 0 .3rem; }
pre.replay .lines { color: var(--muted); }
.when { font-variant-numeric: tabular-nums; color: var(--muted); }
details.locks > summary, details.statements > summary { cursor: pointer;
  font-weight: 600; margin-top: .4rem; }
details.locks > summary h3, details.statements > summary h3 { display: inline;
  font-size: inherit; margin: 0; }
@media print {
  body { max-width: none; padding: 0; font-size: 11pt; }
  .tools, nav#contents details.toc { display: none; }
  nav#contents::after { content: "(contents left out in print)"; color: var(--muted); }
  section.deadlock { break-inside: auto; border: none; border-top: 1px solid var(--line);
    border-radius: 0; padding: .4rem 0; content-visibility: visible; }
  figure, tr, pre, dl.totals, svg.chart { break-inside: avoid; }
  h2, h3, h4, summary { break-after: avoid; }
  summary::marker { content: ""; }
}
)css";

// Opens every section before printing (a closed one would print as its
// heading alone), and the buttons open or close them all.
constexpr const char* kScript = R"js(
(function () {
  function setAll(open) {
    document.querySelectorAll("details").forEach(function (d) { d.open = open; });
  }
  window.addEventListener("beforeprint", function () { setAll(true); });
  document.querySelectorAll("button[data-open]").forEach(function (b) {
    b.addEventListener("click", function () { setAll(b.dataset.open === "1"); });
  });
  if (location.hash) {
    var target = document.getElementById(location.hash.slice(1));
    if (target && target.firstElementChild) target.firstElementChild.open = true;
  }
  document.querySelectorAll("nav a").forEach(function (a) {
    a.addEventListener("click", function () {
      var target = document.getElementById(a.hash.slice(1));
      if (target && target.firstElementChild) target.firstElementChild.open = true;
    });
  });
  document.body.dataset.ready = "1";
})();
)js";

// The banner above everything of a page whose trace could not be read to
// its end; empty for a trace read whole. Its style is its own, so that the
// page of a whole trace keeps every byte.
std::string incompleteBannerHtml(const Summary& summary) {
  if (summary.readError.empty()) return "";
  return "<p class=\"incomplete\" role=\"alert\" style=\"margin: 0 0 1rem; "
         "padding: .6rem .9rem; border: 2px solid var(--victim); "
         "border-radius: 6px; background: #fdecea; color: var(--ink);\">"
         "<strong style=\"color: var(--victim)\">This page is incomplete:"
         "</strong> " +
         htmlText(unreadEndText(summary.traceName, summary.readError)) +
         ". It shows only the deadlocks read before that point.</p>\n";
}

std::string headHtml(const std::string& title, size_t deadlocks,
                     const std::string& banner) {
  std::string name = htmlText(title);
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\">\n<title>Deadlocks in " + name + "</title>\n"
         "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n" +
         banner + "<header><h1>Deadlocks in " + name + "</h1><p>" +
         std::to_string(deadlocks) +
         (deadlocks == 1 ? " deadlock." : " deadlocks.") + " Each section shows the wait-for graph (an arrow runs "
         "from a waiting transaction to the one holding the lock it waits "
         "for; victims in red), the locks and the statements.</p></header>\n";
}

// The table of contents, itself collapsible: on a long page it starts
// closed, so that its rows cost nothing until it is opened.
std::string contentsHtml(const std::string& rows, size_t count, bool open) {
  return "<nav id=\"contents\"><h2>Contents</h2>\n<p class=\"tools\">"
         "<button type=\"button\" data-open=\"1\">Open all</button>"
         "<button type=\"button\" data-open=\"0\">Close all</button></p>\n"
         "<details class=\"toc\"" + std::string(open ? " open" : "") +
         "><summary>" + std::to_string(count) +
         (count == 1 ? " deadlock" : " deadlocks") +
         "</summary><div class=\"toc\"><table><thead><tr><th>#</th>"
         "<th>Time</th><th>Transactions</th><th>Cycles</th><th>Victim</th>"
         "</tr></thead><tbody>\n" + rows + "</tbody></table></div></details>\n" +
         (count == 0 ? "<p class=\"note\">No deadlocks.</p>\n" : "") +
         "</nav>\n";
}

bool put(FILE* out, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

bool HtmlWriter::write(const Deadlock& deadlock, const WaitAnalysis& analysis) {
  int number = static_cast<int>(sections_.size()) + 1;
  Section section;
  section.html = deadlockSectionHtml(deadlock, analysis, number, &section.openAt);
  sections_.push_back(std::move(section));
  contents_ += contentsRowHtml(deadlock, analysis, number);
  return true;
}

bool HtmlWriter::finish(const Summary& summary) {
  bool open = sections_.size() <= static_cast<size_t>(kOpenSectionsUpTo);
  bool ok = put(out_, headHtml(title_, sections_.size(),
                               incompleteBannerHtml(summary))) &&
            put(out_, summaryHtml(summary)) &&
            put(out_, contentsHtml(contents_, sections_.size(), open)) &&
            put(out_, "<main>\n");
  for (size_t i = 0; ok && i < sections_.size(); ++i) {
    Section& s = sections_[i];
    if (open || i == 0) s.html.insert(s.openAt, " open");
    ok = put(out_, s.html);
  }
  ok = ok && put(out_, "</main>\n<script>" + std::string(kScript) +
                           "</script>\n</body>\n</html>\n");
  return ok && std::fflush(out_) == 0;
}
