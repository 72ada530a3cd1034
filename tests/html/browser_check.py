#!/usr/bin/env python3
"""Opens the HTML page of the shipped example in headless Chromium.

The example is run with --html (against the example database, and again
without a database); each page is loaded in a fresh browser profile with
the network cut off. The page must load with no console message at all
(errors, uncaught exceptions and refused loads all show there), its script
must have run (it marks the body data-ready="1"), and every deadlock the
report shows must be in the (one row a deadlock, each a link to its permalink #deadlock-N). A
harness page then drives the example's page in a frame as a person would:
a search for one PID must narrow the list to the deadlocks with it, the
keys must move the focus ("/" to the search field, Escape to the list,
the arrow keys and j/k along it), a
click on a bar of the chart must keep the deadlocks of its period and
only those, and following a permalink must open that deadlock with its
wait-for picture (<svg class="graph">). A deliberately broken page is checked first, so that a browser whose
console lines cannot be read fails instead of passing. A screenshot of the
example's page is saved as SCREENSHOT. The page of a gzip trace cut short
(exit code 5) must load as cleanly and show its banner saying that it is
incomplete first in its body; its screenshot is saved beside SCREENSHOT
with "-incomplete" in its name. The page of a generated trace whose two
deadlocks replay one unit of work of 3,000 requests (a block too long to
wait whole, its string written while it grows and the second entry after
it) must open both deadlocks' sections, each with its picture and every
request of its replay. Every page's headings must make an outline
that skips no level: one h1 first, and no heading more than one level below
the one before it (a screen reader's list of headings then nests rightly).

Usage: browser_check.py PROGRAM SOURCE_DIR SCREENSHOT
Exits 77 (skipped) when chromium is not installed.
"""
import gzip
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BROKEN = ('<!DOCTYPE html><html><body><script>throw new Error("broken page")'
          '</script></body></html>')


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browse(browser, page, work, extra):
    """Runs the browser on page; returns (DOM, console lines)."""
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    args = [browser, "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--user-data-dir=" + profile,
            "--host-resolver-rules=MAP * ~NOTFOUND",
            "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses root otherwise
    run = subprocess.run(args + extra + ["file://" + page],
                         capture_output=True, timeout=180,
                         stdin=subprocess.DEVNULL)
    console = [line for line in run.stderr.decode("utf-8", "replace")
               .splitlines() if ":CONSOLE" in line]
    return run.stdout.decode("utf-8", "replace"), console, run.returncode


# Drives the page in the frame, then writes what it saw as JSON into
# <pre id="result">. SEARCH is a PID of the example's second deadlock only.
HARNESS = """<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<title>harness</title></head><body><pre id="result">not run</pre>
<iframe id="page" src="PAGE" style="width:1280px;height:900px"></iframe>
<script>
var frame = document.getElementById("page"), seen = {};
function shown(d) {
  var m = /([0-9]+) of/.exec(d.getElementById("shown-count").textContent);
  return m ? Number(m[1]) : -1;
}
function numbers(d) {
  return Array.prototype.map.call(d.querySelectorAll("#list a"),
                                  function (a) { return Number(a.textContent); });
}
function done() { document.getElementById("result").textContent = JSON.stringify(seen); }
frame.addEventListener("load", function () {
  try {
    var w = frame.contentWindow, d = frame.contentDocument;
    seen.all = shown(d);
    var search = d.getElementById("search");
    search.value = "SEARCH";
    search.dispatchEvent(new Event("input"));
    seen.searched = numbers(d);
    search.value = "";
    search.dispatchEvent(new Event("input"));
    seen.cleared = shown(d);
    var key = function (target, name) {
      target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true }));
      var at = d.activeElement;
      return at === search ? "search" : at.textContent;
    };
    seen.keys = [key(d.body, "/"), key(search, "Escape"),
                 key(d.activeElement, "ArrowDown"), key(d.activeElement, "k")];
    var bar = d.querySelector("svg.chart rect[data-from]");
    bar.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    seen.barCount = Number(bar.getAttribute("aria-label").split(": ").pop());
    seen.kept = shown(d);
    seen.barPressed = bar.getAttribute("aria-pressed");
    bar.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    seen.released = shown(d);
    w.location.hash = "#deadlock-LAST";
    var tries = 0;
    (function wait() {
      var section = d.getElementById("deadlock-LAST");
      if (section || ++tries > 100) {
        seen.opened = !!section && !!section.querySelector("svg.graph") &&
                      section.querySelector("details").open;
        return done();
      }
      setTimeout(wait, 50);
    })();
  } catch (e) { seen.error = String(e); done(); }
});
</script></body></html>
"""


def check_explorer(browser, page, work, sections, failures):
    """Search, a bar's period and a permalink on the example's page."""
    name = os.path.basename(page)
    harness = os.path.join(work, "harness-" + name)
    with open(harness, "w") as f:
        f.write(HARNESS.replace("PAGE", name).replace("SEARCH", "2051")
                .replace("LAST", str(sections)))
    dom, console, _ = browse(browser, harness, work,
                             ["--allow-file-access-from-files",
                              "--virtual-time-budget=20000", "--dump-dom"])
    for line in console:
        failures.append(f"{name}: console in the harness: {line}")
    found = re.search(r'<pre id="result">(.*?)</pre>', dom, re.S)
    try:
        seen = json.loads(html.unescape(found.group(1)))
    except (AttributeError, ValueError):
        failures.append(f"{name}: the harness saw nothing")
        return
    expected = {"all": sections, "searched": [2], "cleared": sections,
                "keys": ["search", "1", "2", "1"],
                "kept": seen.get("barCount"), "barPressed": "true",
                "released": sections, "opened": True}
    for key, value in expected.items():
        if seen.get(key) != value:
            failures.append(f"{name}: {key} is {seen.get(key)!r}, "
                            f"not {value!r} ({seen})")


def outline_faults(dom):
    """What is wrong with the page's outline of headings, as texts."""
    levels = [int(level) for level in re.findall(r"<h([1-6])[\s>]", dom)]
    faults = []
    if not levels or levels[0] != 1:
        faults.append(f"the first heading is not h1 (levels {levels[:5]})")
    if levels.count(1) != 1:
        faults.append(f"{levels.count(1)} h1 headings")
    for before, after in zip(levels, levels[1:]):
        if after > before + 1:
            faults.append(f"h{before} is followed by h{after}")
            break
    return faults


def make_page(program, source, work, database, name, trace="example.trc"):
    shutil.copy(os.path.join(source, "examples/example.trc"), work)
    run = subprocess.run(
        [program, "--html=" + name, trace, name + ".rpt", database],
        cwd=work, capture_output=True, timeout=120,
        env={"TZ": "UTC0", "PATH": "/usr/bin:/bin"}, stdin=subprocess.DEVNULL)
    with open(os.path.join(work, name + ".rpt"), encoding="latin-1") as f:
        sections = f.read().count("======= Start of Deadlock")
    return run.returncode, os.path.join(work, name), sections


def page_dom(program, source, work, browser, database, name, exit_code,
             failures, trace="example.trc"):
    """Makes the page name and loads it: its path, the DOM the browser made
    of it and the report's deadlock count, with what went wrong in failures;
    (None, None, 0) when the run did not end with exit_code or wrote no
    deadlock."""
    code, page, sections = make_page(program, source, work, database, name,
                                     trace=trace)
    if code != exit_code or sections == 0:
        failures.append(f"{name}: exit code {code}, {sections} sections")
        return None, None, 0
    dom, console, rc = browse(browser, page, work, ["--dump-dom"])
    if rc != 0:
        failures.append(f"{name}: the browser ended with {rc}")
    for line in console:
        failures.append(f"{name}: console: {line}")
    for fault in outline_faults(dom):
        failures.append(f"{name}: outline: {fault}")
    return page, dom, sections


def check_incomplete_page(program, source, work, browser, screenshot,
                          failures):
    """The page of a trace that cannot be read to its end."""
    with open(os.path.join(source, "examples/example.trc"), "rb") as f:
        cut = gzip.compress(f.read(), mtime=0)[:1500]
    with open(os.path.join(work, "cut.gz"), "wb") as f:
        f.write(cut)
    name = "incomplete.html"
    page, dom, _ = page_dom(program, source, work, browser, "/N", name, 5,
                            failures, trace="cut.gz")
    if page is None:
        return
    if not re.search(r'<body[^>]*>\s*<p class="incomplete" role="alert"', dom):
        failures.append(f"{name}: no banner first in the body")
    if "This page is incomplete:" not in dom:
        failures.append(f"{name}: the banner does not say it")
    root, extension = os.path.splitext(screenshot)
    shot = root + "-incomplete" + extension
    browse(browser, page, work, ["--screenshot=" + shot,
                                 "--window-size=1280,900", "--hide-scrollbars"])
    if not os.path.exists(shot):
        failures.append(f"{name}: no screenshot was saved")


# Follows each permalink of NUMBERS in turn and writes, for each, whether
# its section opened with its picture and how many lines its replay shows.
LONG_HARNESS = """<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<title>harness</title></head><body><pre id="result">not run</pre>
<iframe id="page" src="PAGE" style="width:1280px;height:900px"></iframe>
<script>
var frame = document.getElementById("page"), todo = NUMBERS, seen = {};
frame.addEventListener("load", function () {
  var w = frame.contentWindow, d = frame.contentDocument;
  (function next() {
    if (!todo.length) {
      document.getElementById("result").textContent = JSON.stringify(seen);
      return;
    }
    var n = todo.shift(), tries = 0;
    w.location.hash = "#deadlock-" + n;
    (function wait() {
      var section = d.getElementById("deadlock-" + n);
      if (section || ++tries > 200) {
        seen[n] = section ? [!!section.querySelector("svg.graph"),
          Array.prototype.reduce.call(section.querySelectorAll("pre.replay"),
            function (sum, pre) { return sum + pre.textContent.split("\\n").length; }, 0)]
          : null;
        return next();
      }
      setTimeout(wait, 50);
    })();
  })();
});
</script></body></html>
"""


def check_long_block_page(program, source, work, browser, failures):
    """The page of two deadlocks that replay a unit of work of 3,000
    requests: their block is written while it grows."""
    name = "long-block.html"
    trace = os.path.join(work, "long.trc")
    subprocess.run([sys.executable, os.path.join(source, "tools/benchgen.py"),
                    trace, "2", "--long-unit", "3000"], check=True,
                   capture_output=True, timeout=120)
    page, _, sections = page_dom(program, source, work, browser, "/N", name,
                                 0, failures, trace=trace)
    if page is None:
        return
    with open(page, encoding="utf-8") as f:
        text = f.read()
    start = text.index("[", text.index('id="deadlock-data"'))
    items = json.loads(text[start:text.index("\n]</script>", start) + 2])
    kinds = ["string" if isinstance(i, str) else "entry" for i in items]
    if kinds != ["entry", "string", "entry"]:
        failures.append(f"{name}: the data block holds {kinds}, not the "
                        "long block's string before the second entry")
    harness = os.path.join(work, "harness-" + name)
    with open(harness, "w") as f:
        f.write(LONG_HARNESS.replace("PAGE", name)
                .replace("NUMBERS", json.dumps(list(range(sections, 0, -1)))))
    dom, console, _ = browse(browser, harness, work,
                             ["--allow-file-access-from-files",
                              "--virtual-time-budget=20000", "--dump-dom"])
    for line in console:
        failures.append(f"{name}: console in the harness: {line}")
    found = re.search(r'<pre id="result">(.*?)</pre>', dom, re.S)
    try:
        seen = json.loads(html.unescape(found.group(1)))
    except (AttributeError, ValueError):
        failures.append(f"{name}: the harness saw nothing")
        return
    for n in range(1, sections + 1):
        got = seen.get(str(n))
        if not got or not got[0] or got[1] < 3000:
            failures.append(f"{name}: deadlock {n} opened as {got!r}, not "
                            "with its picture and 3,000 requests")


def main():
    program, source, screenshot = (os.path.abspath(a) for a in sys.argv[1:4])
    browser = chromium()
    if browser is None:
        print("chromium is not installed: skipped")
        return 77
    failures = []
    work = tempfile.mkdtemp(prefix="vornkape-browser-")
    try:
        broken = os.path.join(work, "broken.html")
        with open(broken, "w") as f:
            f.write(BROKEN)
        _, console, _ = browse(browser, broken, work, ["--dump-dom"])
        if not any("broken page" in line for line in console):
            failures.append("the browser's console lines cannot be read")
        if not outline_faults("<h1>a</h1><h2>b</h2><h4>c</h4>"):
            failures.append("the browser's outline check misses a skip")
        for database, name in (("EXAMPLE", "example.html"),
                               ("/N", "example-without-database.html")):
            page, dom, sections = page_dom(program, source, work, browser,
                                           database, name, 0, failures)
            if page is None:
                continue
            if 'data-ready="1"' not in dom:
                failures.append(f"{name}: the page's script did not run")
            rows = set(re.findall(r'<a href="#deadlock-([0-9]+)">', dom))
            if rows != {str(n) for n in range(1, sections + 1)}:
                failures.append(f"{name}: list rows {sorted(rows)} for "
                                f"{sections} deadlocks")
            check_explorer(browser, page, work, sections, failures)
            if database == "EXAMPLE":
                os.makedirs(os.path.dirname(screenshot), exist_ok=True)
                browse(browser, page, work,
                       ["--screenshot=" + screenshot,
                        "--window-size=1280,2200", "--hide-scrollbars"])
                if not os.path.exists(screenshot):
                    failures.append("no screenshot was saved")
        check_incomplete_page(program, source, work, browser, screenshot,
                              failures)
        check_long_block_page(program, source, work, browser, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure)
    checks = ["the browser's", "example.html", "example-without-database.html",
              "incomplete.html", "long-block.html"]
    failed = sum(1 for c in checks if any(f.startswith(c) or c in f
                                          for f in failures))
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
