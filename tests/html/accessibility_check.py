#!/usr/bin/env python3
"""Checks the HTML page with axe-core and the Nu HTML checker.

Two pages: the shipped example's (against the example database) and one of
about 1,000 deadlocks from tools/benchgen.py. Each must give no error from
the Nu HTML checker (vnu.jar), both as written and as the browser's
document after its script ran with the first deadlock opened by its
permalink, and no violation from axe-core run in headless Chromium on the
page with that deadlock opened. axe-core and vnu-jar are installed from
the npm registry into TOOLS_DIR at the versions below.

Usage: accessibility_check.py PROGRAM SOURCE_DIR TOOLS_DIR
Exits 77 (skipped) when chromium, npm or java is missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

PACKAGES = {"axe-core": "4.14.1", "vnu-jar": "26.10.12"}

# Opens deadlock 1 in the frame, runs axe on it, and writes the violations
# as JSON into <pre id="result">.
HARNESS = """<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<title>axe</title></head><body><pre id="result">not run</pre>
<iframe id="page" src="PAGE#deadlock-1" style="width:1280px;height:900px"></iframe>
<script>
var frame = document.getElementById("page");
function done(value) {
  document.getElementById("result").textContent = JSON.stringify(value);
}
frame.addEventListener("load", function () {
  var w = frame.contentWindow, d = frame.contentDocument, tries = 0;
  (function wait() {
    if (!d.getElementById("deadlock-1") && ++tries < 100) return setTimeout(wait, 50);
    var s = d.createElement("script");
    s.src = "AXE";
    s.onload = function () {
      w.axe.run(d, { resultTypes: ["violations"] }).then(function (r) {
        done(r.violations.map(function (v) {
          return { id: v.id, help: v.help, nodes: v.nodes.slice(0, 3).map(function (n) {
            return n.html.slice(0, 200); }) };
        }));
      }, function (e) { done({ error: String(e) }); });
    };
    d.head.appendChild(s);
  })();
});
</script></body></html>
"""


def installed(tools, name):
    try:
        with open(os.path.join(tools, "node_modules", name, "package.json")) as f:
            return json.load(f).get("version")
    except OSError:
        return None


def install(tools):
    if all(installed(tools, n) == v for n, v in PACKAGES.items()):
        return True
    if shutil.which("npm") is None:
        return False
    os.makedirs(tools, exist_ok=True)
    subprocess.run(["npm", "install", "--prefix", tools, "--no-save",
                    "--no-package-lock", "--no-audit", "--no-fund",
                    "--loglevel=error"] +
                   [f"{n}@{v}" for n, v in PACKAGES.items()],
                   check=True, cwd=tools, stdin=subprocess.DEVNULL)
    return True


def chromium_args(browser, work):
    args = [browser, "--headless", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
            "--allow-file-access-from-files", "--virtual-time-budget=30000",
            "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=work)]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    return args


def dump(browser, work, url):
    run = subprocess.run(chromium_args(browser, work) + ["--dump-dom", url],
                         capture_output=True, timeout=300,
                         stdin=subprocess.DEVNULL)
    return run.stdout.decode("utf-8", "replace")


def vnu_errors(vnu, path):
    run = subprocess.run(["java", "-jar", vnu, "--errors-only", path],
                         capture_output=True, timeout=300,
                         stdin=subprocess.DEVNULL)
    text = (run.stdout + run.stderr).decode("utf-8", "replace").strip()
    return [line for line in text.splitlines() if line]


def check(browser, tools, work, page, failures):
    name = os.path.basename(page)
    vnu = os.path.join(tools, "node_modules/vnu-jar/build/dist/vnu.jar")
    for line in vnu_errors(vnu, page):
        failures.append(f"{name}: Nu checker: {line}")
    dom = dump(browser, work, "file://" + page + "#deadlock-1")
    if 'id="deadlock-1"' not in dom:
        failures.append(f"{name}: the permalink opened nothing")
    opened = os.path.join(work, "opened-" + name)
    with open(opened, "w") as f:
        f.write(dom)
    for line in vnu_errors(vnu, opened):
        failures.append(f"{name} opened: Nu checker: {line}")
    harness = os.path.join(work, "axe-" + name)
    with open(harness, "w") as f:
        f.write(HARNESS.replace("PAGE", name).replace(
            "AXE", "file://" + os.path.join(tools, "node_modules/axe-core/axe.min.js")))
    found = re.search(r'<pre id="result">(.*?)</pre>',
                      dump(browser, work, "file://" + harness), re.S)
    try:
        import html
        violations = json.loads(html.unescape(found.group(1)))
    except (AttributeError, ValueError):
        failures.append(f"{name}: axe did not run")
        return
    if violations:
        failures.append(f"{name}: axe: {json.dumps(violations)}")


def main():
    program, source, tools = (os.path.abspath(a) for a in sys.argv[1:4])
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None or shutil.which("java") is None or not install(tools):
        print("chromium, java or npm is missing: skipped")
        return 77
    failures = []
    work = tempfile.mkdtemp(prefix="vornkape-a11y-")
    try:
        shutil.copy(os.path.join(source, "examples/example.trc"), work)
        subprocess.run([sys.executable, os.path.join(source, "tools/benchgen.py"),
                        os.path.join(work, "thousand.trc"), "10",
                        "--deadlock-every-mib", "0.01"],
                       check=True, capture_output=True)
        env = {"TZ": "UTC0", "PATH": "/usr/bin:/bin"}
        for trace, database, page in (("example.trc", "EXAMPLE", "example.html"),
                                      ("thousand.trc", "/N", "thousand.html")):
            subprocess.run([program, "--html=" + page, trace, page + ".rpt",
                            database], cwd=work, env=env, capture_output=True,
                           timeout=300, stdin=subprocess.DEVNULL)
            check(browser, tools, work, os.path.join(work, page), failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure[:2000])
    print("passed" if not failures else f"{len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
