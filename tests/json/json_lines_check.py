#!/usr/bin/env python3
"""Runs every golden case again with --json=- and checks the JSON Lines.

For each folder of tests/e2e/cases the run is made as the golden test makes
it (arguments, standard input, environment, a database of its own), with
--json=- added. Then:
  - the report is still exactly the expected report, and the console (now
    on standard error) exactly the expected console, with the same exit
    code: the JSON costs the classic outputs nothing;
  - every line of standard output is one JSON object in valid UTF-8 that
    validates against docs/deadlock.schema.json, the last one the summary;
  - the numbers and names the text report shows (time, victim, PID, TID,
    lock counts, file ids, pages, rows, types, modes, wait markers, the
    replayed requests' threads, times, kinds, plans and sections) come
    back from the JSON.
The shipped example is run the same way against the example database, also
with a copy of it as a second trace (--trace), and the example object of
docs/JSON.md must validate too.

Usage: json_lines_check.py PROGRAM SOURCE_DIR
Exits 77 (skipped) when python3-jsonschema is not installed.
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: skipped")
    sys.exit(77)

CONTROL = {"args", "stdin", "env", "outputs", "expected", "report-name",
           "database.sql", "database-base"}
MODES = ["", "IS", "IX", "S", "SIX", "X", "IN", "Z", "U"]
DB_TIME = "Database Current Time: "

failures = []


def fail(case, message):
    failures.append(f"{case}: {message}")


def lines_of(path, default):
    if not os.path.exists(path):
        return default
    with open(path, encoding="latin-1") as f:
        return f.read().splitlines()


def shown(text):
    """A trace text as the report shows it: bytes outside 0x20 to 0x7F as
    '.'."""
    return "".join(c if 0x20 <= ord(c) <= 0x7F else "." for c in text)


def int16(value):
    return value - 65536 if value >= 32768 else value


def int32(value):
    return value - (1 << 32) if value >= (1 << 31) else value


def time_text(seconds, milliseconds):
    try:
        local = time.localtime(seconds)
    except (OverflowError, OSError, ValueError):
        return "??? ?? ??:??:??.??? ????"
    if not 0 <= local.tm_year <= 9999:
        return "??? ?? ??:??:??.??? ????"
    return (time.strftime("%b %d %H:%M:%S", local) +
            f".{milliseconds:03d} {local.tm_year:04d}")


def mode_text(held, convert):
    name = lambda m: MODES[m].rjust(3) if m < len(MODES) else f"{m:3d}"
    if convert == 0:
        return name(held) + "    "
    target = name(convert)
    source = name(held)[1:] if target[0] == "S" else name(held)
    return source + "->" + target.replace(" ", "")


def sections_of(report):
    """The deadlock sections of a report, each a list of lines."""
    sections, current = [], None
    for line in report.split("\n"):
        if line.startswith("======= Start of Deadlock"):
            current = []
        elif line.startswith("======= End of Deadlock"):
            sections.append(current)
            current = None
        elif current is not None:
            current.append(line)
    return sections


def check_locks(case, where, lines, deadlock):
    """The lock section of one deadlock against its transactions (those
    --victims-only leaves out are not in the report)."""
    everyone = deadlock["transactions"]
    parties = [t for t in everyone if not t["hidden"]]
    i = -1
    rows = []
    for line in lines:
        if line.startswith("------- End of Locks"):
            break
        if line.startswith(" PID = "):
            i += 1
            rows = []
            if i >= len(parties):
                fail(case, f"{where}: more transactions than in the JSON")
                return
            t = parties[i]
            want = f" PID = {t['pid']}   TID = {t['tid']}   "
            if not line.startswith(want):
                fail(case, f"{where}: {line!r} is not {want!r}")
            if ("-- Deadlock Victim --" in line) != t["victim"]:
                fail(case, f"{where}: victim marker of transaction {i}")
        elif line.startswith("   Number of Locks = "):
            count = int(line.split("=")[1])
            if count != int16(parties[i]["lock_count"]):
                fail(case, f"{where}: lock count {count} of transaction {i}")
        elif i >= 0 and len(line) > 22 and line[22].isdigit():
            k = len(rows)
            rows.append(line)
            locks = parties[i]["locks"]
            if k >= len(locks):
                fail(case, f"{where}: more lock lines than locks in the JSON")
                continue
            lock = locks[k]
            # The lock line's text after the marker, rebuilt from the JSON
            # ("%5d%9ld%4d ", type, mode text): numbers wider than their
            # columns push the rest along, as in the report.
            kind = {"R": "Row   ", "T": "Table "}.get(
                lock["type"], shown(lock["type"]) + "     ")
            want = (f"{int16(lock['file_id']):5d}{int32(lock['page']):9d}"
                    f"{int16(lock['row']):4d} {kind}" +
                    mode_text(lock["held_mode_code"],
                              lock["convert_mode_code"]))
            if not line[18:].startswith(want):
                fail(case, f"{where}: {line[18:]!r} does not start {want!r}")
            check_marker(case, where, line[:18], everyone, parties[i], lock)


def check_marker(case, where, marker, parties, t, lock):
    name = (lock["file_id"], lock["page"], lock["row"], lock["type"])
    own = t["wait_lock"]
    if not lock["waiters"]:
        want = " " * 18
    elif (own["file_id"], own["page"], own["row"], own["type"]) == name:
        want = ("     Converting ->" if lock["convert_mode_code"]
                else "     Waiting on ->")
    else:
        want = f"     {parties[lock['waiters'][0]]['pid'] & 0xFFFF:10d} ->"
    if marker != want:
        fail(case, f"{where}: marker {marker!r} is not {want!r}")


def check_replay(case, where, lines, deadlock):
    apps = deadlock["applications"]
    a, r = -1, -1
    in_replay = False
    for line in lines:
        if line.startswith("------- Start of SQL Statements"):
            in_replay = True
        if not in_replay:
            continue
        if line.startswith(" PID = "):
            a, r = a + 1, -1
            if a >= len(apps):
                fail(case, f"{where}: more replayed transactions than in JSON")
                return
            want = f" PID = {apps[a]['pid']}   TID = {apps[a]['tid']}"
            if line != want:
                fail(case, f"{where}: {line!r} is not {want!r}")
        elif line.startswith("   ThreadID="):
            r += 1
            q = apps[a]["requests"][r]
            stamp = ("??? ?? ??:??:??.??? ????" if q["time"] is None
                     else time_text(q["epoch_seconds"], q["milliseconds"]))
            want = f"   ThreadID={q['tid']}   {stamp}"
            if line != want:
                fail(case, f"{where}: {line!r} is not {want!r}")
        elif line.startswith("     Request="):
            q = apps[a]["requests"][r]
            want = (f"     Request={q['kind']:<8}   "
                    f"Plan={shown(q['plan_creator'])}."
                    f"{shown(q['plan_name'])}   Section={q['section']}   ")
            if not q["listed"] or not line.startswith(want):
                fail(case, f"{where}: {line!r} is not {want!r}")
            # The report shows the catalog's bytes outside 0x20 to 0x7F
            # as '.'; the JSON keeps them as answered.
            if q["isolation"] is not None and \
                    f"Isolation={shown(q['isolation'])}" not in line:
                fail(case, f"{where}: no isolation {q['isolation']} shown")
    if a + 1 != len(apps):
        fail(case, f"{where}: {len(apps)} replayed in JSON, {a + 1} shown")


def check_report_numbers(case, report, objects, zone):
    os.environ["TZ"] = zone
    time.tzset()
    deadlocks = [o for o in objects
                 if o["kind"] == "deadlock" and not o["refused"]]
    sections = sections_of(report)
    if len(sections) != len(deadlocks):
        fail(case, f"{len(sections)} sections, {len(deadlocks)} deadlocks")
        return
    for n, (lines, d) in enumerate(zip(sections, deadlocks), 1):
        where = f"deadlock {n}"
        shown = ("??? ?? ??:??:??.??? ????" if d["epoch_seconds"] is None
                 else time_text(d["epoch_seconds"], 0))
        if f"Time of Deadlock: {shown}" not in lines:
            fail(case, f"{where}: time {shown} not in the report")
        pid = d["victim"]["pid"] if d["victim"]["pid"] is not None else 0
        want = f"Deadlock Victim:  PID {pid}   TID {d['victim']['tid']}"
        if want not in lines:
            fail(case, f"{where}: no {want!r}")
        check_locks(case, where, lines, d)
        check_replay(case, where, lines, d)


def masked(report):
    return "\n".join(DB_TIME + "<database time>" if l.startswith(DB_TIME)
                     else l for l in report.split("\n"))


def run_case(case, folder, program, source, validator, expected=True):
    work = tempfile.mkdtemp(prefix="vornkape-json-")
    try:
        for name in os.listdir(folder):
            if name not in CONTROL:
                shutil.copy(os.path.join(folder, name), work)
        env = {"TZ": "UTC0", "PATH": "/usr/bin:/bin"}
        for entry in lines_of(os.path.join(folder, "env"), []):
            key, _, value = entry.partition("=")
            env[key] = value
        # The database as the golden test makes it: the catalog, the
        # script database-base names, then the case's own rows.
        scripts = []
        base = os.path.join(folder, "database-base")
        if os.path.exists(base):
            scripts.append(os.path.join(source, lines_of(base, [])[0]))
        if os.path.exists(os.path.join(folder, "database.sql")):
            scripts.append(os.path.join(folder, "database.sql"))
        if scripts:
            databases = os.path.join(work, "databases")
            os.mkdir(databases)
            db = sqlite3.connect(os.path.join(databases, "TESTDB.db"))
            for script in [os.path.join(source, "db/syskel_catalog.sql")] + \
                    scripts:
                with open(script) as f:
                    db.executescript(f.read())
            db.close()
            env["VORNKAPE_DB_DIR"] = databases
        args = lines_of(os.path.join(folder, "args"),
                        ["trace.trc", "report.txt", "/N"])
        stdin = b""
        if os.path.exists(os.path.join(folder, "stdin")):
            with open(os.path.join(folder, "stdin"), "rb") as f:
                stdin = f.read()
        run = subprocess.run([program, "--json=-"] + args, cwd=work, env=env,
                             input=stdin, capture_output=True, timeout=120)
        report_name = lines_of(os.path.join(folder, "report-name"),
                               ["report.txt"])[0]
        report_path = os.path.join(work, report_name)
        report = None
        if os.path.exists(report_path) and os.path.isfile(report_path):
            with open(report_path, encoding="latin-1") as f:
                report = f.read()
        if expected:
            check_classic(case, folder, run, report)
        objects = check_lines(case, run.stdout, validator)
        if report is not None and objects:
            check_report_numbers(case, report, objects, env["TZ"])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_classic(case, folder, run, report):
    expect = os.path.join(folder, "expected")
    with open(os.path.join(expect, "exit")) as f:
        if run.returncode != int(f.read()):
            fail(case, f"exit code {run.returncode}")
    if os.path.exists(os.path.join(expect, "report")):
        with open(os.path.join(expect, "report"), encoding="latin-1") as f:
            if report is None or masked(report) != masked(f.read()):
                fail(case, "the report differs from expected/report")
    if not os.path.exists(os.path.join(expect, "errors")):
        with open(os.path.join(expect, "console"), "rb") as f:
            if run.stderr != f.read():
                fail(case, "the console (on standard error) differs")


def check_lines(case, output, validator):
    if not output:
        return []
    if not output.endswith(b"\n"):
        fail(case, "standard output does not end with a line feed")
    objects = []
    for n, line in enumerate(output.split(b"\n")[:-1], 1):
        try:
            obj = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            fail(case, f"line {n} is no JSON in UTF-8: {e}")
            continue
        for error in validator.iter_errors(obj):
            fail(case, f"line {n}: {error.json_path}: {error.message[:300]}")
        objects.append(obj)
    if objects and objects[-1]["kind"] != "summary":
        fail(case, "the last line is not the summary")
    numbers = [o["number"] for o in objects if o["kind"] == "deadlock"]
    if numbers != list(range(1, len(numbers) + 1)):
        fail(case, f"deadlocks numbered {numbers}")
    check_shape_keys(case, objects)
    return objects


def check_shape_keys(case, objects):
    """Each deadlock's shape_key counted as the summary's shapes count it,
    when the summary lists every shape."""
    if not objects or objects[-1]["kind"] != "summary":
        return
    summary = objects[-1]
    if summary["distinct_shapes"] != len(summary["shapes"]):
        return
    counts = {}
    for o in objects:
        if o["kind"] == "deadlock" and not o["refused"]:
            counts[o["shape_key"]] = counts.get(o["shape_key"], 0) + 1
    listed = {s["shape_key"]: s["count"] for s in summary["shapes"]}
    if counts != listed:
        fail(case, f"shape keys {counts} are not the summary's {listed}")


def check_history_summary(program, source, validator):
    """The summary object of a run over a store, with its trends and its
    comparison of two periods, validates too."""
    case = "history summary with trends and comparison"
    work = tempfile.mkdtemp(prefix="vornkape-json-history-")
    env = {"TZ": "UTC0", "PATH": "/usr/bin:/bin", "NO_COLOR": "1"}
    try:
        shutil.copy(os.path.join(source, "examples/example.trc"), work)
        runs = [["--store=history.db", "example.trc", "report.txt", "/N"],
                ["--history=history.db", "--summary-only", "--json=out.json",
                 "--trends", "--to=2026-12-21",
                 "--compare=2026-12-01..2026-12-20", "history.rpt"]]
        for args in runs:
            done = subprocess.run([program] + args, cwd=work, env=env,
                                  stdin=subprocess.DEVNULL,
                                  capture_output=True)
            if done.returncode != 0:
                fail(case, f"{args[0]} ended with {done.returncode}")
                return
        with open(os.path.join(work, "out.json"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        summary = json.loads(lines[-1]) if lines else {}
        for key in ("trends", "comparison"):
            if key not in summary:
                fail(case, f"the summary has no {key}")
        for error in validator.iter_errors(summary):
            fail(case, f"{error.json_path}: {error.message}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    program, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with open(os.path.join(source, "docs/deadlock.schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    with open(os.path.join(source, "docs/JSON.md")) as f:
        example = json.loads(f.read().split("```json\n")[1].split("```")[0])
    for error in validator.iter_errors(example):
        fail("docs/JSON.md", f"the example: {error.json_path}: {error.message}")
    cases = os.path.join(source, "tests/e2e/cases")
    names = sorted(os.listdir(cases))
    skipped = []
    for name in names:
        args = lines_of(os.path.join(cases, name, "args"), [])
        # Cases about the JSON and HTML files themselves, and those that
        # already give standard output to an output, run as they are in the
        # golden test only.
        if any(a.startswith(("--json", "--html")) or a == "-" or
               a.endswith("=-") for a in args):
            skipped.append(name)
            continue
        run_case(name, os.path.join(cases, name), program, source, validator)
    example = tempfile.mkdtemp(prefix="vornkape-json-example-")
    try:
        shutil.copy(os.path.join(source, "examples/example.trc"), example)
        with open(os.path.join(example, "args"), "w") as f:
            f.write("example.trc\nreport.txt\nEXAMPLE\n")
        run_case("example with its database", example, program, source,
                 validator, expected=False)
        # Several traces in one run name each deadlock's trace and list
        # them in the summary.
        shutil.copy(os.path.join(source, "examples/example.trc"),
                    os.path.join(example, "again.trc"))
        with open(os.path.join(example, "args"), "w") as f:
            f.write("example.trc\nreport.txt\nEXAMPLE\n--trace=again.trc\n")
        run_case("example and a copy of it in one run", example, program,
                 source, validator, expected=False)
    finally:
        shutil.rmtree(example, ignore_errors=True)
    check_history_summary(program, source, validator)
    for failure in failures:
        print(failure)
    failed = len({f.split(":")[0] for f in failures})
    ran = len(names) - len(skipped) + 2
    print(f"{ran - failed} passed, {failed} failed, {len(skipped)} skipped")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
