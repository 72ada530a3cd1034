#!/usr/bin/env python3
"""Runs vornkape --follow against a trace another process writes.

Usage: follow_check.py PROGRAM SOURCE_DIR CASE

CASE is one of:
  growing    a writer appends three generated traces in random pieces
             (lines split mid-way): the first renamed away while it is
             still written to and a new file made at its name, the second
             copied to a gzip file and truncated in place; the follower's
             report, JSON Lines and store equal those of one run over each
             of the three traces
  kills      the follower killed by SIGKILL at random moments while a
             trace grows, and started again with --state: every deadlock
             once in the report, the JSON Lines and the store, the replay
             of a unit of work begun before every restart whole
  signals    SIGTERM right after a deadlock came: it is written, exit code
             0; SIGHUP after the JSON Lines were moved away: the follower
             writes a new file at the name
  restart    a follower killed after its outputs took a deadlock and half of
             the next but before its state told of them: the next one
             cuts them back and writes the rest once
  refusals   a pipe, standard input, a compressed trace, --jobs, --history
             and --state without --follow are refused with their messages
  unit       dist/vornkape-follow@.service passes systemd-analyze verify
Exits 77 (skipped) when the case needs what the machine does not have.
"""
import gzip
import io
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

PROGRAM, SOURCE = sys.argv[1], sys.argv[2]
CASE = sys.argv[3]
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import benchgen  # noqa: E402
from tracegen import Trace  # noqa: E402

failures = []
# Every follower started, killed at the end whatever happened to the case.
followers = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def generated(seed, size, every, long_uow=False):
    """A trace of about size bytes with a deadlock every `every` bytes; with
    long_uow application 3001's unit of work begins on the first line and
    every deadlock replays it."""
    head = io.StringIO()
    if long_uow:
        Trace(head).request(3001, 1, 500, "OPEN", "APPL", "LONGRUN", 1,
                            ["P1: Statement handle 1", "batch cursor"])
    return (head.getvalue() +
            benchgen.block(size, every, seed, long_uow)).encode()


def whole_run(work, name, data, extra=()):
    """The outputs of one run over data as a whole trace."""
    trace = os.path.join(work, name + ".trc")
    with open(trace, "wb") as f:
        f.write(data)
    report = os.path.join(work, name + ".rpt")
    json_file = os.path.join(work, name + ".jsonl")
    subprocess.run([PROGRAM, "--color=never", "--json=" + json_file, *extra,
                    trace, report, "/N"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(report, "rb") as f:
        text = f.read()
    with open(json_file) as f:
        lines = [json.loads(line) for line in f]
    return text, [o for o in lines if o["kind"] == "deadlock"]


def sections(report):
    """The report without its banner: every deadlock's section."""
    at = report.find(b"======= Start of Deadlock")
    return report[at:] if at >= 0 else b""


def banner(report):
    at = report.find(b"======= Start of Deadlock")
    return report[:at] if at >= 0 else report


def without_number(objects):
    return [{k: v for k, v in o.items() if k != "number"} for o in objects]


def deadlock_lines(path):
    """The deadlocks of the JSON Lines at path, of its whole lines (the
    follower may be writing the next one)."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = f.read().split("\n")[:-1]
    objects = [json.loads(line) for line in lines]
    return [o for o in objects if o["kind"] == "deadlock"]


def write_in_pieces(f, data, rnd, biggest=8192, pause=0.002):
    """Appends data in random pieces, most of them cutting a line."""
    at = 0
    while at < len(data):
        n = rnd.randint(1, biggest)
        f.write(data[at:at + n])
        f.flush()
        at += n
        if rnd.random() < 0.3:
            time.sleep(rnd.random() * pause)


def wait_for(predicate, seconds=30.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def console_has(path, text):
    with open(path, "rb") as f:
        return text.encode() in f.read()


def follower(work, trace, extra=(), console="console.txt", settle_ms=1500,
             database="/N", databases=None):
    """A follower started in work, without a database unless one is named
    (in the directory databases). A deadlock is complete after settle_ms
    without a record of it: longer than the tool's own quarter of a
    second, so that the writer's pauses on a loaded machine do not cut
    one."""
    out = open(os.path.join(work, console), "ab")
    env = dict(os.environ, VORNKAPE_FOLLOW_SETTLE_MS=str(settle_ms))
    if databases is not None:
        env["VORNKAPE_DB_DIR"] = databases
    process = subprocess.Popen(
        [PROGRAM, "--follow", "--color=never",
         "--json=" + os.path.join(work, "follow.jsonl"), *extra, trace,
         os.path.join(work, "follow.rpt"), database],
        stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
        env=env)
    followers.append(process)
    return process


def opened(work):
    """Waits until the follower started in work has opened its trace (it
    opens the report after it), so that the trace may be moved away."""
    check(wait_for(lambda: os.path.exists(os.path.join(work, "follow.rpt"))),
          "the follower did not start")


def stop(process, seconds=30):
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def store_rows(path):
    db = sqlite3.connect(path)
    rows = db.execute(
        "SELECT t.inode, t.head_hash, d.trace_offset, d.fingerprint,"
        " (SELECT count(*) FROM requests r WHERE r.trace_id = d.trace_id"
        "  AND r.trace_offset = d.trace_offset)"
        " FROM deadlocks d JOIN traces t USING (trace_id)"
        " ORDER BY d.trace_id, d.trace_offset").fetchall()
    db.close()
    return rows


def case_growing(work):
    rnd = random.Random(29)
    pieces = [generated(seed, 300_000, 20_000) for seed in (1, 2, 3)]
    expected = [whole_run(work, "whole%d" % i, data)
                for i, data in enumerate(pieces)]
    trace = os.path.join(work, "trace.trc")
    open(trace, "wb").close()
    store = os.path.join(work, "follow.db")
    process = follower(work, trace, ["--store=" + store])
    opened(work)
    console = os.path.join(work, "console.txt")
    first = pieces[0]
    with open(trace, "ab") as f:
        write_in_pieces(f, first[:len(first) * 3 // 4], rnd)
        # Renamed away while the engine still writes to it; the new file at
        # the name waits until the old one is read to its end.
        os.rename(trace, trace + ".1")
        write_in_pieces(f, first[len(first) * 3 // 4:], rnd)
    with open(trace, "ab") as f:
        write_in_pieces(f, pieces[1], rnd)
    check(wait_for(lambda: console_has(console, "was rotated")),
          "the rotation was not noticed")
    check(wait_for(lambda: len(deadlock_lines(
        os.path.join(work, "follow.jsonl"))) ==
        len(expected[0][1]) + len(expected[1][1])),
        "the second trace's deadlocks did not come")
    # copytruncate, the copy compressed beside it: the copy is left alone.
    with open(trace, "rb") as src, gzip.open(trace + ".2.gz", "wb") as dst:
        shutil.copyfileobj(src, dst)
    os.truncate(trace, 0)
    check(wait_for(lambda: console_has(console, "was truncated")),
          "the truncation was not noticed")
    with open(trace, "ab") as f:
        write_in_pieces(f, pieces[2], rnd)
    total = sum(len(objects) for _, objects in expected)
    check(wait_for(lambda: len(deadlock_lines(
        os.path.join(work, "follow.jsonl"))) == total),
        "not every deadlock came")
    code = stop(process)
    check(code == 0, "SIGTERM ended the follower with %r" % code)
    objects = deadlock_lines(os.path.join(work, "follow.jsonl"))
    want = [o for _, objs in expected for o in without_number(objs)]
    check(without_number(objects) == want,
          "the JSON Lines differ from runs over each trace")
    check([o["number"] for o in objects] == list(range(1, total + 1)),
          "the JSON Lines are not numbered 1 to %d" % total)
    with open(os.path.join(work, "follow.rpt"), "rb") as f:
        report = f.read()
    want_report = banner(expected[0][0]) + b"".join(
        sections(text) for text, _ in expected)
    check(report == want_report, "the report differs from runs over each trace")
    rows = store_rows(store)
    check(len(rows) == total, "the store holds %d deadlocks, not %d" %
          (len(rows), total))
    check(len({(r[0], r[1]) for r in rows}) == 3,
          "the store does not know three traces")


def case_kills(work):
    rnd = random.Random(2029)
    data = generated(5, 900_000, 25_000, long_uow=True)
    whole_store = os.path.join(work, "whole.db")
    text, objects = whole_run(work, "whole", data, ["--store=" + whole_store])
    trace = os.path.join(work, "trace.trc")
    open(trace, "wb").close()
    state = os.path.join(work, "follow.state")
    store = os.path.join(work, "follow.db")
    extra = ["--state=" + state, "--store=" + store]
    kills = 0
    with open(trace, "ab") as f:
        at = 0
        while at < len(data):
            process = follower(work, trace, extra)
            deadline = time.monotonic() + rnd.uniform(0.02, 0.4)
            while at < len(data) and time.monotonic() < deadline:
                n = rnd.randint(1, 4096)
                f.write(data[at:at + n])
                f.flush()
                at += n
                time.sleep(rnd.random() * 0.01)
            process.kill()
            process.wait()
            kills += 1
    process = follower(work, trace, extra)
    json_file = os.path.join(work, "follow.jsonl")
    check(wait_for(lambda: len(deadlock_lines(json_file)) >= len(objects),
                   60), "not every deadlock came after %d kills" % kills)
    time.sleep(0.5)
    code = stop(process)
    check(code == 0, "SIGTERM ended the follower with %r" % code)
    print("%d followers killed, %d deadlocks" % (kills, len(objects)))
    got = deadlock_lines(json_file)
    check(got == objects, "after %d kills the JSON Lines are not those of "
          "one run (%d deadlocks, %d expected)" % (kills, len(got),
                                                  len(objects)))
    with open(os.path.join(work, "follow.rpt"), "rb") as f:
        check(f.read() == text, "after %d kills the report is not that of "
              "one run" % kills)
    check([r[2:] for r in store_rows(store)] ==
          [r[2:] for r in store_rows(whole_store)],
          "after %d kills the store is not that of one run" % kills)


def case_signals(work):
    with open(os.path.join(SOURCE, "examples", "example.trc"), "rb") as f:
        example = f.read()
    text, objects = whole_run(work, "whole", example)
    trace = os.path.join(work, "trace.trc")
    open(trace, "wb").close()
    json_file = os.path.join(work, "follow.jsonl")
    process = follower(work, trace)
    opened(work)
    with open(trace, "ab") as f:
        f.write(example)
    # At once, before the last deadlock has settled: it is the deadlock at
    # hand, finished before the end.
    time.sleep(0.05)
    code = stop(process)
    check(code == 0, "SIGTERM ended the follower with %r" % code)
    check(deadlock_lines(json_file) == objects,
          "after SIGTERM the JSON Lines lack a deadlock")
    with open(json_file) as f:
        last = json.loads(f.read().splitlines()[-1])
    check(last["kind"] == "summary", "the JSON Lines do not end with the "
          "summary after SIGTERM")
    with open(os.path.join(work, "follow.rpt"), "rb") as f:
        check(f.read() == text, "after SIGTERM the report is not whole")

    # SIGHUP: the outputs were moved away, as logrotate does.
    for name in ("follow.jsonl", "follow.rpt"):
        os.remove(os.path.join(work, name))
    open(trace, "wb").close()
    process = follower(work, trace)
    console = os.path.join(work, "console.txt")
    with open(trace, "ab") as f:
        f.write(example)
    check(wait_for(lambda: len(deadlock_lines(json_file)) == 2),
          "the follower did not write the example's deadlocks")
    os.rename(json_file, json_file + ".1")
    process.send_signal(signal.SIGHUP)
    time.sleep(0.3)
    with open(trace, "ab") as f:
        f.write(example)
    check(wait_for(lambda: len(deadlock_lines(json_file)) == 2),
          "after SIGHUP the deadlocks did not go to a new file")
    code = stop(process)
    check(code == 0, "SIGTERM ended the follower with %r" % code)
    check([o["number"] for o in deadlock_lines(json_file + ".1")] == [1, 2],
          "the moved file does not hold the first two deadlocks")
    check([o["number"] for o in deadlock_lines(json_file)] == [3, 4],
          "the new file does not hold the next two deadlocks")
    del console


def case_restart(work):
    """A follower killed after it wrote a deadlock and half of the next one
    but before its state told of them: the next one cuts both outputs back
    to the state's lengths and writes the rest once."""
    with open(os.path.join(SOURCE, "examples", "example.trc"), "rb") as f:
        example = f.read()
    text, objects = whole_run(work, "whole", example)
    trace = os.path.join(work, "trace.trc")
    with open(trace, "wb") as f:
        f.write(example)
    json_file = os.path.join(work, "follow.jsonl")
    report = os.path.join(work, "follow.rpt")
    state = os.path.join(work, "follow.state")
    # What the outputs held after the first deadlock, as the state records
    # it, and what a killed follower left beyond: the second deadlock
    # whole in the report, half of its line in the JSON Lines.
    second = text.find(b"======= Start of Deadlock", text.find(
        b"======= Start of Deadlock") + 1)
    first_line = json.dumps(objects[0], separators=(",", ":"))
    with open(os.path.join(work, "whole.jsonl"), "rb") as f:
        json_lines = f.read().split(b"\n")
    check(json.loads(json_lines[0]) == json.loads(first_line),
          "the whole run's first line is not the first deadlock")
    # A follower's own state names the trace.
    process = follower(work, trace, ["--state=" + state])
    check(wait_for(lambda: len(deadlock_lines(json_file)) == 2),
          "the follower did not write the example's deadlocks")
    stop(process)
    with open(state) as f:
        lines = f.read().splitlines()
    trace_line = next(line for line in lines if line.startswith("trace "))
    with open(state, "w") as f:
        f.write("vornkape-follow-state 1\n%s\nlast-offset %d\n"
                "json-written 1\noutput %d %s\noutput %d %s\n" % (
                    trace_line, objects[0]["offset"], second, report,
                    len(json_lines[0]) + 1, json_file))
    with open(report, "wb") as f:
        f.write(text)
    with open(json_file, "wb") as f:
        f.write(json_lines[0] + b"\n" + json_lines[1][:40])
    process = follower(work, trace, ["--state=" + state])
    check(wait_for(lambda: len(deadlock_lines(json_file)) == 2),
          "the follower started again did not write the second deadlock")
    code = stop(process)
    check(code == 0, "SIGTERM ended the follower with %r" % code)
    check(deadlock_lines(json_file) == objects,
          "after the restart the JSON Lines are not those of one run")
    with open(report, "rb") as f:
        check(f.read() == text,
              "after the restart the report is not that of one run")


def case_refusals(work):
    with open(os.path.join(SOURCE, "examples", "example.trc"), "rb") as f:
        example = f.read()
    plain = os.path.join(work, "t.trc")
    with open(plain, "wb") as f:
        f.write(example)
    packed = os.path.join(work, "t.trc.gz")
    with gzip.open(packed, "wb") as f:
        f.write(example)
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    report = os.path.join(work, "r.rpt")
    cases = [
        (["--follow", packed, report, "/N"], None, 1,
         "A compressed trace cannot be followed"),
        (["--follow", "-", report, "/N"], example, 1,
         "Only a trace file can be followed"),
        (["--follow", fifo, report, "/N"], None, 1,
         "Only a trace file can be followed"),
        (["--follow", "--jobs=2", plain, report, "/N"], None, 4,
         "Option --jobs cannot be given with --follow"),
        (["--state=" + os.path.join(work, "s"), plain, report, "/N"], None, 4,
         "Option --state needs --follow."),
        (["--follow", "--history=" + os.path.join(work, "h.db"), report],
         None, 4, "Option --follow cannot be given with --history"),
    ]
    for args, stdin, code, message in cases:
        writer = None
        if args[1] == fifo:
            # The other end of the FIFO, so that opening it does not wait.
            writer = subprocess.Popen(["sh", "-c", "cat '%s' > '%s'" %
                                       (plain, fifo)])
        run = subprocess.run([PROGRAM, "--color=never", *args], input=stdin,
                             capture_output=True, timeout=60)
        if writer is not None:
            writer.wait(30)
        console = run.stdout.decode("latin-1") + run.stderr.decode("latin-1")
        check(run.returncode == code, "%s: exit code %d, not %d" %
              (" ".join(args[:2]), run.returncode, code))
        check(message in console, "%s: no '%s' in %r" %
              (" ".join(args[:2]), message, console))
    check(not os.path.exists(report), "a refused run made the report")


def case_database(work):
    """A follower with the example database gives back the read lock its
    lookups hold on while it waits for the trace to grow: another process
    then writes the database without waiting for it."""
    example = os.path.join(os.path.dirname(os.path.abspath(PROGRAM)),
                           "engine", "databases", "EXAMPLE.db")
    if not os.path.exists(example):
        print("no example database beside the program: skipped")
        sys.exit(77)
    databases = os.path.join(work, "databases")
    os.makedirs(databases)
    path = os.path.join(databases, "EXAMPLE.db")
    shutil.copyfile(example, path)
    # Deadlocks on the example's tables: their lookups ask the database.
    data = benchgen.block(200_000, 20_000, 7, files=[12, 14, 15]).encode()
    _, expected = whole_run(work, "whole", data)
    trace = os.path.join(work, "trace.trc")
    open(trace, "wb").close()
    process = follower(work, trace, database="EXAMPLE", databases=databases)
    opened(work)
    with open(trace, "ab") as f:
        write_in_pieces(f, data, random.Random(31))
    jsonl = os.path.join(work, "follow.jsonl")
    check(wait_for(lambda: len(deadlock_lines(jsonl)) == len(expected)),
          "not every deadlock came")
    check(any((lock.get("table") or {}).get("lookup", {}).get("outcome") ==
              "answered" for o in deadlock_lines(jsonl)
              for t in o["transactions"] for lock in t["locks"]),
          "no lookup asked the database")

    def writes():
        try:
            db = sqlite3.connect(path, timeout=0)
            db.execute("CREATE TABLE IF NOT EXISTS other_work (n)")
            db.execute("INSERT INTO other_work VALUES (1)")
            db.commit()
            db.close()
            return True
        except sqlite3.OperationalError:
            return False
    check(wait_for(writes, 10.0),
          "the database stayed locked while the follower waited")
    code = stop(process)
    check(code == 0, "SIGTERM ended the follower with %r" % code)


def case_unit(work):
    analyze = shutil.which("systemd-analyze")
    if analyze is None:
        print("systemd-analyze is not installed: skipped")
        sys.exit(77)
    with open(os.path.join(SOURCE, "dist", "vornkape-follow@.service")) as f:
        unit = f.read()
    for setting in ("NoNewPrivileges=yes", "ProtectSystem=strict",
                    "PrivateTmp=yes", "DynamicUser=yes", "--follow",
                    "--state=", "--store="):
        check(setting in unit, "the unit lacks %s" % setting)
    # The program the unit names is found in systemd's fixed search path
    # once installed; here it is the build's.
    unit = unit.replace("ExecStart=vornkape ",
                        "ExecStart=%s " % os.path.abspath(PROGRAM))
    instance = os.path.join(work, "vornkape-follow@var-log-trcfmt.service")
    with open(instance, "w") as f:
        f.write(unit)
    run = subprocess.run([analyze, "verify", "--man=no", instance],
                         capture_output=True, text=True, timeout=120)
    check(run.returncode == 0 and run.stderr.strip() == "",
          "systemd-analyze verify: %s%s" % (run.stdout, run.stderr))


def main():
    cases = {"growing": case_growing, "kills": case_kills,
             "signals": case_signals, "restart": case_restart,
             "refusals": case_refusals, "database": case_database,
             "unit": case_unit}
    work = tempfile.mkdtemp(prefix="vornkape-follow-")
    try:
        cases[CASE](work)
    finally:
        for process in followers:
            if process.poll() is None:
                process.kill()
                process.wait()
        if failures:
            print("kept for a look:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for message in failures:
        print("FAIL:", message)
    if failures:
        sys.exit(1)
    print("follow %s: every check held" % CASE)


if __name__ == "__main__":
    main()
