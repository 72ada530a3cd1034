#!/usr/bin/env python3
"""Writes a large formatted trace for the benchmarks.

  benchgen.py OUTPUT SIZE_MIB [--deadlock-every-mib N] [--long-uow]
              [--long-unit REQUESTS]
              [--lock-files 12,14,15] [--locks N]

The trace is a block of about 8 MiB repeated up to SIZE_MIB: request records
of eight applications on nearly every line, units of work of varying length
(2 to 40 requests, ended by COMMIT, ROLLBACK or an EXECIMMD "commit work"),
a deadlock between two or three of them every few MiB, and records of other
trace points in between. With --long-uow, application 3001 opens a unit of
work at the start and never ends it, so every deadlock replays it from there.
With --long-unit N, application 3001's unit of work holds N requests, all at
the start, and two deadlocks replay it: one halfway through the rest of the
trace and one at its end (the rest has no other deadlock).
"""

import argparse
import io
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
from tracegen import Trace  # noqa: E402

APPS = [1100 + 37 * i for i in range(8)]
SECONDS = 1797844445
RECORD_START = re.compile(rb"\n[0-9]{7}  ")


def block(size, deadlock_every, seed, long_uow=False, files=None, locks=12):
    rnd = random.Random(seed)
    out = io.StringIO()
    t = Trace(out)
    tick = 1000
    uow_left = {app: rnd.randint(2, 40) for app in APPS}
    next_deadlock = deadlock_every
    while out.tell() < size:
        app = rnd.choice(APPS)
        tick += rnd.randint(1, 30)
        uow_left[app] -= 1
        tabs = app % 2 == 0
        if uow_left[app] <= 0:
            uow_left[app] = rnd.randint(2, 40)
            end = rnd.choice(["COMMIT", "ROLLBACK", "EXECIMMD"])
            text = ["commit work"] if end == "EXECIMMD" else []
            t.request(app, 1, tick, end, "NULLID", "SQLDYN", 1, text, tabs)
        else:
            kind = rnd.choice(["OPEN", "FETCH", "FETCH", "EXECUTE", "CLOSE",
                               "DESCRIBE", "EXECIMMD"])
            text = ["P1: Statement handle %d" % rnd.randint(1, 9),
                    "host var 1: %d" % rnd.randint(1, 99999)]
            if kind == "EXECIMMD":
                text = ["update stock set qty = qty - 1",
                        "  where item_no = %d" % rnd.randint(1, 9999)]
            t.request(app, rnd.randint(1, 2), tick, kind, "APPL",
                      "PLAN%d" % (app % 5), rnd.randint(1, 9), text, tabs)
        if rnd.random() < 0.05:
            t.noise("page %d read" % rnd.randint(1, 99999))
        if out.tell() >= next_deadlock:
            next_deadlock += deadlock_every
            apps = rnd.sample(APPS, rnd.choice([2, 3]))
            transactions = []
            for i, a in enumerate(apps):
                fid = rnd.choice(files) if files else 12 + i
                held = [(fid, rnd.randint(1, 999), rnd.randint(0, 255),
                         "R", 5, 0) for _ in range(rnd.randint(1, locks))]
                held.append((fid, 0, 0, "T", 2, 0))
                transactions.append((a, 1, (13 + i, 7, 1, "R"), held))
            if long_uow:  # the long-running application is in every one
                transactions.append((3001, 1, (12, 7, 1, "R"),
                                     [(12, 0, 0, "T", 2, 0)]))
            t.deadlock(1, SECONDS + tick // 1000, tick, transactions,
                       tabs=rnd.random() < 0.5)
    return out.getvalue()


def long_unit_deadlock(tick):
    """A deadlock of two applications and 3001, whose unit of work is long."""
    out = io.StringIO()
    transactions = [(APPS[0], 1, (13, 7, 1, "R"), [(12, 5, 1, "R", 5, 0)]),
                    (3001, 1, (12, 5, 1, "R"), [(13, 7, 1, "R", 5, 0)])]
    Trace(out).deadlock(1, SECONDS + tick // 1000, tick, transactions)
    return out.getvalue().encode()


def write_long_unit(f, requests, target, piece):
    head = io.StringIO()
    t = Trace(head)
    tick = 500
    for i in range(requests):
        tick += 1
        t.request(3001, 1, tick, "FETCH", "APPL", "LONGRUN", 1 + i % 9,
                  ["P1: Statement handle 1", "row %d" % i])
        if head.tell() >= 1 << 20:
            f.write(head.getvalue().encode())
            head.seek(0)
            head.truncate()
    f.write(head.getvalue().encode())
    rest = max(target - f.tell(), 2 * len(piece) // 8)
    for deadlock in range(2):
        written = 0
        while written < rest // 2:
            part = piece[:rest // 2 - written]
            if len(part) < len(piece):  # end at a record's first line
                last = max(m.start() for m in RECORD_START.finditer(part))
                part = part[:last + 1]
            f.write(part)
            written += len(part)
            if len(part) < len(piece):
                break
        f.write(long_unit_deadlock(tick + 1000 * (deadlock + 1)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("size_mib", type=int)
    parser.add_argument("--deadlock-every-mib", type=float, default=2.0)
    parser.add_argument("--long-uow", action="store_true")
    parser.add_argument("--long-unit", type=int, default=0,
                        help="requests of one unit of work two deadlocks replay")
    parser.add_argument("--lock-files", default="",
                        help="file ids the deadlocks lock, e.g. 12,14,15")
    parser.add_argument("--locks", type=int, default=12,
                        help="at most this many row locks a transaction")
    args = parser.parse_args()
    every = int(args.deadlock_every_mib * 1024 * 1024)
    files = [int(f) for f in args.lock_files.split(",") if f]
    if args.long_unit:
        every = 1 << 62  # the two deadlocks are placed by write_long_unit
    piece = block(min(8, args.size_mib) * 1024 * 1024, every, 7,
                  args.long_uow, files, args.locks).encode()
    with open(args.output, "wb") as f:
        if args.long_unit:
            write_long_unit(f, args.long_unit, args.size_mib * 1024 * 1024,
                            piece)
            return
        if args.long_uow:
            head = io.StringIO()
            Trace(head).request(3001, 1, 500, "OPEN", "APPL", "LONGRUN", 1,
                                ["P1: Statement handle 1", "batch cursor"])
            f.write(head.getvalue().encode())
        written = 0
        target = args.size_mib * 1024 * 1024
        while written < target:
            part = piece[:target - written]
            f.write(part)
            written += len(part)


if __name__ == "__main__":
    main()
