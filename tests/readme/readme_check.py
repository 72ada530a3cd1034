#!/usr/bin/env python3
"""Checks that the README's pasted output is what the tool writes.

The README shows runs of the shipped example: consoles, an excerpt of the
report, of the summary, of the explanation, and what a jq line makes of
the JSON Lines. This runs the same commands (in a directory of its own,
with the example database made afresh from its scripts, TZ=UTC0), and then
every code block of the README without a language tag must be found in
one of their outputs: its lines in order, a line "…" standing for lines
left out, and between two such lines every line as it is, next to each
other (trailing blanks and colour sequences do not count). The names file
the README shows is used as --names for a run without a database, whose
report must then name the example's tables.

Usage: readme_check.py PROGRAM SOURCE_DIR
"""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

COLOUR = re.compile(r"\x1b\[[0-9;]*m")
NAMES_FILE = "# the example's tables"
SYNOPSIS = "vornkape [options] [trcfmt] [dlfmt] [dbname | /N]"


def untagged_blocks(readme):
    """The README's code blocks without a language: (line number, lines)."""
    blocks, fence, lines, start = [], None, [], 0
    for number, line in enumerate(readme.split("\n"), 1):
        if line.startswith("```"):
            if fence is None:
                fence, lines, start = line, [], number
            else:
                if fence == "```":
                    blocks.append((start, lines))
                fence = None
        elif fence is not None:
            lines.append(line.rstrip())
    return blocks


def found_in(block, text):
    """True when block's runs (split at "…") appear in text in order."""
    lines = [l.rstrip() for l in COLOUR.sub("", text).split("\n")]
    runs, run = [], []
    for line in block:
        if line == "…":
            runs.append(run)
            run = []
        else:
            run.append(line)
    runs.append(run)
    at = 0
    for run in runs:
        if not run:
            continue
        for i in range(at, len(lines) - len(run) + 1):
            if lines[i:i + len(run)] == run:
                at = i + len(run)
                break
        else:
            return False
    return True


def main():
    program, source = (os.path.abspath(a) for a in sys.argv[1:3])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    blocks = untagged_blocks(readme)
    work = tempfile.mkdtemp(prefix="vornkape-readme-")
    failures = []
    try:
        databases = os.path.join(work, "databases")
        os.mkdir(databases)
        db = sqlite3.connect(os.path.join(databases, "EXAMPLE.db"))
        for script in ("db/syskel_catalog.sql", "examples/example_db.sql"):
            with open(os.path.join(source, script)) as f:
                db.executescript(f.read())
        db.close()
        for folder in ("examples", "build"):
            os.mkdir(os.path.join(work, folder))
        shutil.copy(os.path.join(source, "examples/example.trc"),
                    os.path.join(work, "examples"))
        shutil.copy(os.path.join(source, "examples/example.trc"),
                    os.path.join(work, "trcfmt"))
        env = {"TZ": "UTC0", "PATH": "/usr/bin:/bin",
               "VORNKAPE_DB_DIR": databases}

        def run(*args):
            done = subprocess.run([program] + list(args), cwd=work, env=env,
                                  capture_output=True, timeout=120,
                                  stdin=subprocess.DEVNULL)
            if done.returncode != 0:
                failures.append(f"{' '.join(args)}: exit code "
                                f"{done.returncode}")
            return done.stdout.decode("latin-1")

        def read(name):
            with open(os.path.join(work, name), encoding="latin-1") as f:
                return f.read()

        trace = "examples/example.trc"
        outputs = [run("trcfmt", "report.txt", "/N"),
                   run(trace, "build/example.rpt", "EXAMPLE"),
                   read("build/example.rpt")]
        run("--summary=summary.txt", trace, "example.rpt", "EXAMPLE")
        outputs.append(read("summary.txt"))
        run("--explain", trace, "explain.rpt", "EXAMPLE")
        outputs.append(read("explain.rpt"))
        run("--json=deadlocks.jsonl", trace, "example.rpt", "EXAMPLE")
        picked = []
        for line in read("deadlocks.jsonl").splitlines():
            value = json.loads(line)
            if value.get("kind") == "deadlock":
                picked.append(json.dumps(
                    {"number": value["number"], "time": value["time"],
                     "victim": value["victim"]["pid"]},
                    separators=(",", ":")))
        outputs.append("\n".join(picked))

        names = [b for _, b in blocks if b and b[0] == NAMES_FILE]
        if not names:
            failures.append("no names file shown")
        for block in names:
            with open(os.path.join(work, "names.csv"), "w") as f:
                f.write("\n".join(block) + "\n")
            run("--names=names.csv", trace, "names.rpt", "/N")
            if not re.search(r"Table +IX +APPL\.ORDERS", read("names.rpt")):
                failures.append("the names file does not name APPL.ORDERS")

        for start, block in blocks:
            if not block or block[0] == NAMES_FILE or block == [SYNOPSIS]:
                continue
            if not any(found_in(block, text) for text in outputs):
                failures.append(f"README.md line {start}: the block is in "
                                f"no output of the example ('{block[0]}')")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure)
    print("README output checked:", "failed" if failures else "as written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
