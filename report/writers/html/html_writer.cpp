#include "report/writers/html/html_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "report/analysis/deadlock_shape.h"
#include "report/incomplete_text.h"
#include "report/writers/html/html_deadlock.h"
#include "report/writers/html/html_summary.h"
#include "report/writers/html/html_text.h"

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
svg.graph .edge text { font-size: 11px; fill: #2f3645;
  text-shadow: 0 0 2px var(--paper), 0 0 3px var(--paper), 0 0 4px var(--paper); }
pre.locks { white-space: pre; word-break: normal; overflow-x: auto;
  background: none; padding: .2rem 0; line-height: 1.5; }
pre.locks b { display: inline-block; margin-top: .3rem; }
pre.locks b.victim { color: var(--victim); }
pre.locks .chars { color: var(--accent); }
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
form.find { display: flex; flex-wrap: wrap; gap: .4rem 1rem; align-items: end;
  margin: .6rem 0; }
form.find label { display: flex; flex-direction: column; font-size: .8rem;
  color: var(--muted); }
form.find input, form.find select, form.find button, .list button, #more,
  #period button { font: inherit; color: var(--ink); background: var(--paper);
  border: 1px solid var(--line); border-radius: 4px; padding: .15rem .4rem; }
form.find input[type=search] { min-width: 18rem; }
table.list th button, table.sortable th button { border: none; background: none;
  font-weight: 600; padding: 0; cursor: pointer; color: var(--ink); }
table.list tbody tr:focus-within { background: var(--band); }
table.list a:focus { outline: 2px solid var(--accent); }
svg.chart rect[data-from] { cursor: pointer; }
svg.chart rect.kept { fill: var(--victim); }
svg.chart rect:focus { outline: none; stroke: var(--ink); stroke-width: 2; }
#period { font-weight: 600; }
#opened section.deadlock { content-visibility: visible; }
@media (prefers-color-scheme: dark) {
  :root { color-scheme: dark; --ink: #e3e7ef; --muted: #a4adbf; --line: #3a4252;
    --victim: #ff7b6b; --accent: #7fb0ff; --paper: #14181f; --band: #1f2530; }
  svg.graph .node rect { fill: #1c2a40; }
  svg.graph .node.victim rect { fill: #3d1d1a; }
  svg.graph .edge path { stroke: #9aa3b8; } svg.graph marker path { fill: #9aa3b8; }
  svg.graph .edge text { fill: var(--ink); }
}
@media print {
  form.find, #more, table.list th button { display: none; }
  #opened section.deadlock { break-before: page; }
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

// Draws the list of deadlocks from the data block, narrowed by the search
// field, the filters and a kept period of the chart, sorted by a column;
// opens a deadlock's section on its permalink; moves the summary (written
// after the data) up under the header. Keys: "/" goes to the search field,
// Escape from it to the list, the arrow keys (or j and k) move along the
// list's links, Enter opens one.
constexpr const char* kScript = R"js(
(function () {
  "use strict";
  var block = document.getElementById("deadlock-data");
  var perBlock = Number(block.dataset.perBlock), data = [], blocks = [];
  JSON.parse(block.textContent).forEach(function (item) {
    if (typeof item === "string") blocks.push(item); else data.push(item);
  });
  var inflated = {};
  function sections(index) {
    if (!inflated[index]) {
      var bytes = Uint8Array.from(atob(blocks[index]), function (c) {
        return c.charCodeAt(0);
      });
      var stream = new Blob([bytes]).stream()
        .pipeThrough(new DecompressionStream("deflate"));
      inflated[index] = new Response(stream).text().then(function (text) {
        return text.split("\x1e");
      });
    }
    return inflated[index];
  }
  var header = document.querySelector("body > header");
  var summary = document.getElementById("summary");
  if (summary) header.parentNode.insertBefore(summary, header.nextSibling);
  var banner = document.querySelector("body > p[role=alert]");
  if (banner) document.body.insertBefore(banner, document.body.firstChild);
  var $ = function (id) { return document.getElementById(id); };
  var list = $("list"), search = $("search"), shown = $("shown-count");
  var fTable = $("f-table"), fApp = $("f-app"), fShape = $("f-shape");
  var more = $("more"), periodText = $("period");
  var period = null, sortKey = "n", sortDir = 1, limit = 100, step = 100;
  var matches = [];
  function plain(html) {
    return html.replace(/&(amp|lt|gt|quot|#39);/g, function (m, e) {
      return { amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'" }[e];
    });
  }
  var esc = function (text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return "&#" + c.charCodeAt(0) + ";";
    });
  };
  var tables = {}, apps = {}, shapes = {};
  data.forEach(function (e) {
    e.tb.forEach(function (t) { tables[t] = 1; });
    e.p.forEach(function (p) { apps[p] = 1; });
    if (e.k) shapes[e.k] = (shapes[e.k] || 0) + 1;
  });
  function searchText(e) {
    if (e.find === undefined) {
      e.find = (e.n + " " + e.t + " " + e.v + " pid " + e.p.join(" pid ") + " " +
                e.tb.map(plain).join(" ") + " " + plain(e.q)).toLowerCase();
    }
    return e.find;
  }
  function fill(select, values, label) {
    values.forEach(function (v) {
      var o = document.createElement("option");
      o.value = v; o.textContent = label ? label(v) : plain(String(v));
      select.appendChild(o);
    });
  }
  fill(fTable, Object.keys(tables).sort());
  fill(fApp, Object.keys(apps).map(Number).sort(function (a, b) { return a - b; }),
       function (p) { return "PID " + p; });
  var shapeNames = {};
  document.querySelectorAll("#shapes [data-shape]").forEach(function (row) {
    shapeNames[row.dataset.shape] = row.dataset.name;
  });
  fill(fShape, Object.keys(shapes).sort(function (a, b) { return shapes[b] - shapes[a]; }),
       function (k) { return (shapeNames[k] || k) + " (" + shapes[k] + ")"; });
  function keep(e, words) {
    if (fTable.value && e.tb.indexOf(fTable.value) < 0) return false;
    if (fApp.value && e.p.indexOf(Number(fApp.value)) < 0) return false;
    if (fShape.value && e.k !== fShape.value) return false;
    if (period && (e.s < period[0] || e.s >= period[1])) return false;
    for (var i = 0; i < words.length; ++i) {
      if (searchText(e).indexOf(words[i]) < 0) return false;
    }
    return true;
  }
  function row(e) {
    return '<tr><td><a href="#deadlock-' + e.n + '">' + e.n + "</a></td><td>" +
      (e.r ? "refused" : e.t) + '</td><td class="num">' + e.x +
      '</td><td class="num">' + e.c + "</td><td>" + e.v + "</td><td>" +
      e.tb.join(", ") + "</td><td>" + e.p.join(", ") + "</td></tr>";
  }
  function draw() {
    var html = [];
    for (var i = 0; i < matches.length && i < limit; ++i) html.push(row(matches[i]));
    list.innerHTML = html.join("");
    shown.textContent = (matches.length === data.length ? "All " : "") +
      matches.length + " of " + data.length + " deadlocks" +
      (matches.length > limit ? "; the first " + limit + " are listed." : ".");
    more.hidden = matches.length <= limit;
  }
  function update() {
    var words = search.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    matches = data.filter(function (e) { return keep(e, words); });
    var k = sortKey, d = sortDir;
    matches.sort(function (a, b) {
      var x = a[k], y = b[k];
      return (x < y ? -d : x > y ? d : 0) || a.n - b.n;
    });
    limit = step;
    draw();
  }
  more.addEventListener("click", function () { limit += step * 10; draw(); });
  search.addEventListener("input", update);
  [fTable, fApp, fShape].forEach(function (s) { s.addEventListener("change", update); });
  $("find").addEventListener("submit", function (ev) { ev.preventDefault(); update(); });
  function keepPeriod(bar) {
    document.querySelectorAll("svg.chart rect.kept").forEach(function (r) {
      r.classList.remove("kept"); r.setAttribute("aria-pressed", "false");
    });
    if (!bar || (period && period[0] === Number(bar.dataset.from))) {
      period = null;
      periodText.hidden = true;
    } else {
      period = [Number(bar.dataset.from), Number(bar.dataset.to)];
      bar.classList.add("kept"); bar.setAttribute("aria-pressed", "true");
      periodText.hidden = false;
      periodText.firstChild.textContent = "Period kept: " + bar.dataset.label + " ";
    }
    update();
  }
  document.querySelectorAll("svg.chart rect[data-from]").forEach(function (bar) {
    bar.addEventListener("click", function () { keepPeriod(bar); });
    bar.addEventListener("keydown", function (ev) {
      if (ev.key === "Enter" || ev.key === " ") { ev.preventDefault(); keepPeriod(bar); }
    });
  });
  $("clear-period").addEventListener("click", function () { keepPeriod(null); });
  $("clear").addEventListener("click", function () {
    search.value = ""; fTable.value = ""; fApp.value = ""; fShape.value = "";
    keepPeriod(null);
  });
  function sortable(table, onSort) {
    table.querySelectorAll("th button[data-sort]").forEach(function (b) {
      b.addEventListener("click", function () {
        var th = b.parentNode, up = th.getAttribute("aria-sort") !== "ascending";
        table.querySelectorAll("th[aria-sort]").forEach(function (h) {
          h.removeAttribute("aria-sort");
        });
        th.setAttribute("aria-sort", up ? "ascending" : "descending");
        onSort(b.dataset.sort, up ? 1 : -1, th.cellIndex);
      });
    });
  }
  sortable(document.querySelector("table.list"), function (key, dir) {
    sortKey = key; sortDir = dir; update();
  });
  document.querySelectorAll("table.sortable").forEach(function (table) {
    sortable(table, function (key, dir, column) {
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      var value = function (r) {
        var cell = r.cells[column], text = cell ? cell.textContent : "";
        return key === "num" ? parseFloat(text) || 0 : text.toLowerCase();
      };
      rows.sort(function (a, b) {
        var x = value(a), y = value(b);
        return x < y ? -dir : x > y ? dir : 0;
      });
      rows.forEach(function (r) { body.appendChild(r); });
    });
  });
  function open(number, scroll) {
    var e = data[number - 1];
    if (!e) return;
    sections(Math.floor((number - 1) / perBlock)).then(function (list) {
      var section = $("deadlock-" + number);
      if (!section) {
        var holder = document.createElement("div");
        holder.innerHTML = list[(number - 1) % perBlock];
        section = holder.firstElementChild;
        section.tabIndex = -1;
        $("opened").appendChild(section);
      }
      section.querySelector("details").open = true;
      if (scroll) { section.scrollIntoView(); section.focus({ preventScroll: true }); }
      document.body.dataset.opened = String(number);
    });
  }
  function followHash() {
    var m = /^#deadlock-([0-9]+)$/.exec(location.hash);
    if (m) open(Number(m[1]), true);
  }
  window.addEventListener("hashchange", followHash);
  document.addEventListener("keydown", function (ev) {
    var t = ev.target, typing = /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName);
    if (ev.key === "/" && !typing) { ev.preventDefault(); search.focus(); return; }
    if (ev.key === "Escape" && t === search) {
      var first = list.querySelector("a"); if (first) first.focus(); return;
    }
    if (typing || !list.contains(t)) return;
    var links = Array.prototype.slice.call(list.querySelectorAll("a"));
    var at = links.indexOf(t);
    if (ev.key === "ArrowDown" || ev.key === "j") at += 1;
    else if (ev.key === "ArrowUp" || ev.key === "k") at -= 1;
    else return;
    ev.preventDefault();
    if (links[at]) links[at].focus();
  });
  window.addEventListener("beforeprint", function () {
    document.querySelectorAll("#opened details").forEach(function (d) { d.open = true; });
  });
  update();
  followHash();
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

std::string headHtml(const std::string& title, const std::string& filters) {
  std::string name = htmlText(title);
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
         "charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\">\n<title>Deadlocks in " +
         name +
         "</title>\n"
         "<style>" +
         std::string(kStyle) +
         "</style>\n</head>\n<body>\n"
         "<header><h1>Deadlocks in " +
         name + "</h1>" +
         (filters.empty() ? std::string()
                          : "<p class=\"filters\"><strong>Filtered:</strong> "
                            "only the deadlocks kept by <code>" +
                                htmlText(filters) + "</code>.</p>") +
         "<p>Open a deadlock from the list to see its wait-for graph (an "
         "arrow runs from a waiting transaction to the one holding the lock "
         "it waits for; victims in red), its locks and its statements.</p>"
         "</header>\n<script type=\"application/json\" id=\"deadlock-data\" "
         "data-per-block=\"" +
         std::to_string(kSectionsPerBlock) + "\">[\n";
}

// The list of deadlocks the script fills, with the search field and the
// filters above it, and the place opened deadlocks go.
constexpr const char* kExplorer = R"html(<main id="deadlocks"><h2>Deadlocks</h2>
<form class="find" id="find" role="search">
<label>Search (PID, table, statement, time)<input type="search" id="search" autocomplete="off"></label>
<label>Table<select id="f-table"><option value="">any</option></select></label>
<label>Application<select id="f-app"><option value="">any</option></select></label>
<label>Shape<select id="f-shape"><option value="">any</option></select></label>
<button type="button" id="clear">Clear</button>
</form>
<p id="period" hidden><span></span><button type="button" id="clear-period">Show every period</button></p>
<p id="shown-count" aria-live="polite"></p>
<table class="list"><thead><tr><th><button type="button" data-sort="n">#</button></th><th><button type="button" data-sort="s">Time</button></th><th><button type="button" data-sort="x">Transactions</button></th><th><button type="button" data-sort="c">Cycles</button></th><th>Victim</th><th>Tables</th><th>PIDs</th></tr></thead>
<tbody id="list"></tbody></table>
<p><button type="button" id="more" hidden>Show more</button></p>
<div id="opened"></div>
</main>
)html";

bool put(FILE* out, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Appends bytes in base64.
void appendBase64(std::string* out, const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t at = out->size();
  out->resize(at + (size + 2) / 3 * 4);
  char* to = out->data() + at;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    uint32_t n = static_cast<uint32_t>(bytes[i]) << 16 |
                 static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    *to++ = kDigits[(n >> 18) & 63];
    *to++ = kDigits[(n >> 12) & 63];
    *to++ = kDigits[(n >> 6) & 63];
    *to++ = kDigits[n & 63];
  }
  if (i < size) {
    uint32_t n = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < size) n |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    *to++ = kDigits[(n >> 18) & 63];
    *to++ = kDigits[(n >> 12) & 63];
    *to++ = i + 1 < size ? kDigits[(n >> 6) & 63] : '=';
    *to++ = '=';
  }
}

// A block's sections wait whole, up to kHeldBlock bytes, and are deflated
// at once when the block is full (libdeflate: about 1.7 times zlib's speed
// at its fastest level, and an eighth smaller). A block that grows past that
// or holds a long replay's section is deflated by a zlib stream as it is
// made instead, its string written while it grows. Both give the zlib format
// the page's script inflates.
constexpr size_t kHeldBlock = 512 * 1024;
// A section longer than this (a long replay's) has its block's string
// start at once.
constexpr size_t kLongSection = 64 * 1024;
constexpr int kWholeLevel = 1;
constexpr int kStreamLevel = 1;

// Deflated bytes go into base64 this many at a time (a multiple of 3, so
// only a block's last piece has padding).
constexpr size_t kPackedPiece = 48 * 1024;

// What the page's text waits in before it goes to the file: writes of
// this size, not of each entry.
constexpr size_t kWriteSize = 64 * 1024;

// What a long block leaves held of the strings it made grow.
constexpr size_t kKeptCapacity = 4 << 20;

}  // namespace

// Deflates the page's blocks: whole, or as a stream for a block too long
// to hold. One user at a time: the main thread, or the backlog's thread
// while the main thread does not touch it.
struct HtmlWriter::Packer {
  libdeflate_compressor* whole = nullptr;     // made at the first whole block
  std::unique_ptr<unsigned char[]> deflated;  // a whole block's, reused
  size_t deflatedRoom = 0;
  z_stream stream{};  // made at the first long block
  bool streamStarted = false;
  bool streamReady = false;
  unsigned char piece[kPackedPiece];  // the stream's bytes not yet out
  size_t inPiece = 0;
  std::string encoded;  // the stream's base64 on its way to the file

  Packer() = default;
  ~Packer() {
    if (whole != nullptr) libdeflate_free_compressor(whole);
    if (streamStarted) deflateEnd(&stream);
  }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;

  // Writes *before, then block deflated in base64 and the quote that ends
  // its string, a piece at a time, so that a block is never whole in
  // base64; empties *before.
  bool putWhole(FILE* out, std::string_view block, std::string* before) {
    if (whole == nullptr) whole = libdeflate_alloc_compressor(kWholeLevel);
    if (whole == nullptr) return false;
    size_t bound = libdeflate_zlib_compress_bound(whole, block.size());
    if (bound > deflatedRoom) {
      // Not zero-filled: only the pages written to are taken.
      deflated.reset(new unsigned char[bound]);
      deflatedRoom = bound;
    }
    size_t size = libdeflate_zlib_compress(whole, block.data(), block.size(),
                                           deflated.get(), bound);
    bool ok = size != 0;
    for (size_t at = 0; at < size; at += kPackedPiece) {
      appendBase64(before, deflated.get() + at,
                   std::min(kPackedPiece, size - at));
      ok = put(out, *before) && ok;
      before->clear();
    }
    *before += "\"";
    ok = put(out, *before) && ok;
    before->clear();
    if (before->capacity() > kKeptCapacity) before->shrink_to_fit();
    return ok;
  }

  // Deflates text into the open string, writing its base64 as each piece
  // fills; with last, ends the stream, its string and its quote.
  bool addStreamed(FILE* out, std::string_view text, bool last) {
    if (!streamStarted) {
      streamStarted = true;
      streamReady = deflateInit2(&stream, kStreamLevel, Z_DEFLATED, 15, 8,
                                 Z_DEFAULT_STRATEGY) == Z_OK;
    }
    if (!streamReady) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    bool ok = true;
    for (;;) {
      stream.next_out = piece + inPiece;
      stream.avail_out = static_cast<uInt>(kPackedPiece - inPiece);
      int result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) return false;
      inPiece = kPackedPiece - stream.avail_out;
      if (inPiece == kPackedPiece || (last && result == Z_STREAM_END)) {
        appendBase64(&encoded, piece, inPiece);
        inPiece = 0;
        if (last && result == Z_STREAM_END) encoded += "\"";
        ok = put(out, encoded) && ok;
        encoded.clear();
      }
      if (last ? result == Z_STREAM_END : stream.avail_in == 0) break;
    }
    if (last) streamReady = deflateReset(&stream) == Z_OK;
    return ok;
  }
};

namespace {

// Between a deadlock's entry and its section in the formatter's text.
constexpr char kSectionMark = '\x02';

// Appends text to *out with each kNumberMark replaced by number.
void appendNumbered(std::string* out, std::string_view text,
                    std::string_view number) {
  for (;;) {
    size_t mark = text.find(kNumberMark[0]);
    out->append(text.substr(0, mark));
    if (mark == std::string_view::npos) return;
    out->append(number);
    text.remove_prefix(mark + 1);
  }
}

}  // namespace

HtmlWriter::HtmlWriter(FILE* out, std::string title, std::string filters,
                       const TableNames* names)
    : out_(out),
      title_(std::move(title)),
      filters_(std::move(filters)),
      names_(names) {
  // The entry and the section with marks for the number, which only the
  // writer knows.
  setFormatter([names](const Deadlock& deadlock, const WaitAnalysis& analysis) {
    thread_local PageTimes times;
    std::string text =
        deadlockEntryJson(deadlock, analysis, kNumberMark,
                          shapeId(deadlockShape(deadlock, analysis, names)));
    text += kSectionMark;
    appendDeadlockSectionHtml(&text, deadlock, analysis, kNumberMark, true,
                              &times);
    return text;
  });
}

// When the deadlocks' texts come made ahead (the scan on several cores),
// deflating the blocks would be most of what is left to the main thread:
// a thread of the page's own deflates them and writes the page, in order.
// The main thread hands it each block with the entries before it and
// waits when two are waiting already, so that at most a few blocks are in
// memory.
class HtmlWriter::Backlog {
 public:
  Backlog(FILE* out, Packer* packer)
      : out_(out), packer_(packer), thread_([this] { run(); }) {}
  ~Backlog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Backlog(const Backlog&) = delete;
  Backlog& operator=(const Backlog&) = delete;

  // text goes out as it is, then, when ends is true, the block of
  // sections (joined by U+001E) deflated, as its string.
  void hand(std::string text, std::string sections, bool ends) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.size() < kMostWaiting; });
    jobs_.push_back({std::move(text), std::move(sections), ends});
    changed_.notify_all();
  }

  // Waits until everything handed is written; false when a write or the
  // deflate failed.
  bool drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    return ok_;
  }

 private:
  static constexpr size_t kMostWaiting = 2;
  struct Job {
    std::string text;
    std::string sections;
    bool ends = false;
  };

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ended_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
      }
      changed_.notify_all();
      bool ok = true;
      if (job.ends) {
        job.text += ",\n\"";
        ok = packer_->putWhole(out_, job.sections, &job.text);
      } else {
        ok = put(out_, job.text);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ok_ = ok_ && ok;
        busy_ = false;
      }
      changed_.notify_all();
    }
  }

  FILE* out_;
  Packer* packer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool ended_ = false;
  bool ok_ = true;
  std::thread thread_;  // last: starts once the rest is made
};

HtmlWriter::~HtmlWriter() = default;

bool HtmlWriter::spill(bool always) {
  if (always || pending_.size() >= kWriteSize) {
    ok_ = ok_ && put(out_, pending_);
    pending_.clear();
  }
  return ok_;
}

bool HtmlWriter::start() {
  if (!started_) {
    started_ = true;
    packer_ = std::make_unique<Packer>();
    pending_.reserve(kWriteSize + kWriteSize / 2);
    pending_ += headHtml(title_, filters_);
  }
  return ok_;
}

std::string* HtmlWriter::entries() {
  std::string* to = open_ ? &after_ : &pending_;
  if (written_ != 1) *to += ",\n";
  return to;
}

void HtmlWriter::addSection(std::string_view text) {
  if (open_) {
    if (!packer_->addStreamed(out_, text, false)) ok_ = false;
    return;
  }
  block_ += text;
  inSection_ += text.size();
  if (block_.size() <= kHeldBlock && inSection_ <= kLongSection) return;
  // Too long to wait for the block's end: its string starts now, after
  // the entries so far; the block's later entries follow the string (the
  // script takes strings and entries apart, in their own orders). The
  // choice goes by sizes alone, so that a section made in pieces and one
  // made whole ahead choose alike.
  if (backlog_) ok_ = backlog_->drain() && ok_;
  pending_ += ",\n\"";
  spill(true);
  open_ = true;
  if (!packer_->addStreamed(out_, block_, false)) ok_ = false;
  block_.clear();
  if (block_.capacity() > kKeptCapacity) block_.shrink_to_fit();
}

bool HtmlWriter::sectionDone() {
  if (++inBlock_ == kSectionsPerBlock) return endBlock();
  if (!backlog_ && !open_) spill(false);
  return ok_;
}

bool HtmlWriter::endBlock() {
  if (inBlock_ == 0) return ok_;
  inBlock_ = 0;
  if (open_) {
    open_ = false;
    if (!packer_->addStreamed(out_, {}, true)) ok_ = false;
    pending_ += after_;
    after_.clear();
    if (after_.capacity() > kKeptCapacity) after_.shrink_to_fit();
    if (!backlog_) spill(false);
  } else if (backlog_) {
    backlog_->hand(std::move(pending_), std::move(block_), true);
    pending_.clear();
    block_.clear();
  } else {
    pending_ += ",\n\"";
    ok_ = packer_->putWhole(out_, block_, &pending_) && ok_;
    block_.clear();
  }
  return ok_;
}

bool HtmlWriter::write(const Deadlock& deadlock, const WaitAnalysis& analysis) {
  if (!start()) return false;
  std::string number = std::to_string(++written_);
  *entries() +=
      deadlockEntryJson(deadlock, analysis, number,
                        shapeId(deadlockShape(deadlock, analysis, names_)));
  section_.clear();
  inSection_ = 0;
  if (inBlock_ > 0) section_ += '\x1E';
  appendDeadlockSectionHtml(&section_, deadlock, analysis, number, true,
                            &times_, [this](std::string* text) {
                              addSection(*text);
                              text->clear();
                            });
  addSection(section_);
  return sectionDone();
}

bool HtmlWriter::writeFormatted(const std::string& text) {
  if (!start()) return false;
  if (!backlog_ && inBlock_ == 0) {
    backlog_ = std::make_unique<Backlog>(out_, packer_.get());
  }
  std::string number = std::to_string(++written_);
  std::string_view parts = text;
  size_t split = parts.find(kSectionMark);
  appendNumbered(entries(), parts.substr(0, split), number);
  section_.clear();
  inSection_ = 0;
  if (inBlock_ > 0) section_ += '\x1E';
  if (split != std::string_view::npos) {
    appendNumbered(&section_, parts.substr(split + 1), number);
  }
  addSection(section_);
  return sectionDone();
}

bool HtmlWriter::finish(const Summary& summary) {
  bool ok = start() && endBlock();
  if (backlog_) {
    ok = backlog_->drain() && ok;
    backlog_.reset();
  }
  pending_ += "\n]</script>\n";
  pending_ += incompleteBannerHtml(summary);
  pending_ += summaryHtml(summary);
  pending_ += kExplorer;
  pending_ += "<script>";
  pending_ += kScript;
  pending_ += "</script>\n</body>\n</html>\n";
  ok = spill(true) && ok;
  return ok && std::fflush(out_) == 0;
}
