#!/usr/bin/env python3
"""Writes the traces that tests/e2e/jobs_run_test.cpp scans on several cores.

  jobs_traces.py OUTPUT SHAPE [SIZE_MIB]      (SIZE_MIB: 3 unless given)

Every shape is mixed request traffic of eight applications on the example
database's plans, in units of work of 1 to 30 requests, with a deadlock
every few KiB: most between two or three applications with a few locks,
some with hundreds of locks (a deadlock of more than 64 KiB), on the
example database's tables and a few of its rows. Request records sometimes
carry hundreds of text lines (a record longer than the reader's buffer),
text lines of 254 to 2,000 characters (read in pieces), or no closing empty
line; some records are in the tab layout; records of other trace points lie
in between. The shapes differ in how the bytes end and what they carry:

  straddle              line feeds
  crlf                  carriage return and line feed, a Ctrl-Z at the end
  mixed-ends            each line CR LF or LF, carriage returns inside text
                        lines, a Ctrl-Z inside a deadlock halfway through
                        (the traffic after it goes on)
  ends-inside-deadlock  the trace ends inside the last deadlock, in the
                        middle of a line
  stray-ids             text lines of request and other records carry a
                        record identifier, also where a long line's second
                        piece begins
  false-starts          inside some deadlocks' lock lists, a deadlock's
                        first three records (start, victim, time) once more
  giant-records         one request record and one deadlock of about 1 MiB
                        each, longer than a stretch of the trace on 4 cores

The same shape and size always give the same bytes.
"""

import io
import os
import random
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
from tracegen import Trace  # noqa: E402

APPS = [1204, 1377, 1590, 2051, 2270, 3012, 3345, 4001]
SECONDS = 1797844445
# Plan and section pairs the example database knows, and one it does not.
PLANS = [("APPL", "ORDPLAN", 1), ("APPL", "ORDPLAN", 3), ("APPL", "ORDPLAN", 4),
         ("APPL", "ORDPLAN", 6), ("APPL", "STKPLAN", 2), ("APPL", "STKPLAN", 5),
         ("APPL", "RPTPLAN", 1), ("NULLID", "SQLDYN", 2), ("APPL", "GONE", 9)]
# Rows of the example database, so that some row lookups find their row.
KNOWN_ROWS = [(12, 230, 4), (12, 231, 1), (14, 88, 2), (14, 91, 7)]
IDENTIFIERS = ["1.15.18.7", "1.4.35.5"]


class Traffic:
    def __init__(self, shape, seed):
        self.shape = shape
        self.rnd = random.Random(seed)
        self.out = io.StringIO()
        self.trace = Trace(self.out)
        self.tick = 1000
        self.uow_left = {app: 1 for app in APPS}

    def text_line(self):
        rnd = self.rnd
        roll = rnd.random()
        if roll < 0.08:  # a long line, read in pieces
            line = "host var 1: '" + "".join(
                rnd.choice("ABCDEFGHIJ0123456789 ") for _ in range(
                    rnd.randint(254, 2000))) + "'"
        else:
            line = "host var %d: %d" % (rnd.randint(1, 4), rnd.randint(1, 99999))
        if self.shape == "stray-ids" and rnd.random() < 0.05:
            ident = rnd.choice(IDENTIFIERS)
            if rnd.random() < 0.5:
                line = "select '%s' from appl.notes" % ident
            else:  # where the second piece of a long line begins
                line = "P1: " + "x" * 249 + ident + " and on"
        if self.shape == "mixed-ends" and rnd.random() < 0.03:
            line = line[:5] + "\r" + line[5:]
        return line

    def request(self):
        rnd = self.rnd
        app = rnd.choice(APPS)
        self.tick += rnd.randint(1, 30)
        self.uow_left[app] -= 1
        tabs = rnd.random() < 0.3
        closed = rnd.random() > 0.03
        if self.uow_left[app] <= 0:
            self.uow_left[app] = rnd.randint(1, 30)
            end = rnd.choice(["COMMIT", "ROLLBACK", "EXECIMMD"])
            text = ["commit work"] if end == "EXECIMMD" else []
            self.trace.request(app, 1, self.tick, end, "NULLID", "SQLDYN", 0,
                               text, tabs, closed)
            return
        kind = rnd.choice(["OPEN", "FETCH", "EXECUTE", "CLOSE", "EXECIMMD"])
        creator, plan, section = rnd.choice(PLANS)
        lines = 900 if rnd.random() < 0.004 else rnd.randint(0, 3)
        text = [self.text_line() for _ in range(lines)]
        self.trace.request(app, rnd.randint(1, 2), self.tick, kind, creator,
                           plan, section, text, tabs, closed)

    def noise(self):
        text = "page %d read" % self.rnd.randint(1, 99999)
        if self.rnd.random() < 0.1:
            text += " " + "." * self.rnd.randint(250, 600)
        if self.shape == "stray-ids" and self.rnd.random() < 0.1:
            text += " after " + self.rnd.choice(IDENTIFIERS)
        self.trace.noise(text)

    def lock(self):
        rnd = self.rnd
        if rnd.random() < 0.1:
            fid, page, row = rnd.choice(KNOWN_ROWS)
        else:
            fid, page, row = rnd.choice([12, 13, 14, 15]), rnd.randint(1, 999), \
                rnd.randint(0, 255)
        return (fid, page, row, "R", rnd.choice([3, 5, 5, 5]),
                rnd.choice([0, 0, 0, 5]))

    def deadlock(self, huge=False):
        rnd = self.rnd
        apps = rnd.sample(APPS, rnd.choice([2, 2, 3]))
        transactions = []
        for app in apps:
            count = rnd.randint(150, 300) if huge else rnd.randint(1, 8)
            held = [self.lock() for _ in range(count)]
            held.append((rnd.choice([12, 14]), 0, 0, "T", 2, 0))
            transactions.append((app, rnd.randint(1, 2), self.lock()[:4], held))
        victim, seconds = rnd.randint(1, 2), SECONDS + self.tick // 1000
        tabs = rnd.random() < 0.3
        if self.shape != "false-starts" or rnd.random() < 0.7:
            self.trace.deadlock(victim, seconds, self.tick, transactions, tabs)
            return
        # The deadlock's records, with a start, victim and time record
        # between two of its lock list's records (three lines each).
        whole = Trace(io.StringIO())
        whole.sequence = self.trace.sequence
        whole.deadlock(victim, seconds, self.tick, transactions, tabs)
        lines = whole.out.getvalue().splitlines(True)
        cut = 3 * rnd.randint(7, len(lines) // 3 - 1)
        self.out.write("".join(lines[:cut]))
        self.trace.sequence = whole.sequence
        self.trace.record(10, b"DLCK", self.tick, tabs)
        self.trace.record(11, struct.pack("<H", victim), self.tick, tabs)
        self.trace.record(12, struct.pack("<I", seconds), self.tick, tabs)
        self.out.write("".join(lines[cut:]))

    def giant_request(self):
        self.tick += 1
        self.trace.request(APPS[0], 1, self.tick, "EXECUTE", "APPL", "ORDPLAN",
                           3, ["host var %d: %d" % (i, i) for i in range(50000)])

    def giant_deadlock(self):
        locks = [self.lock() for _ in range(2500)]
        self.trace.deadlock(1, SECONDS + self.tick // 1000, self.tick,
                            [(APPS[0], 1, (12, 230, 4, "R"), locks),
                             (APPS[1], 1, (14, 88, 2, "R"), locks[:2])])

    def write(self, size):
        """Traffic up to size characters; the deadlock starts' offsets."""
        starts = []
        next_deadlock = self.rnd.randint(1000, 8000)
        giants = [size // 3, 2 * size // 3] if self.shape == "giant-records" \
            else []
        while self.out.tell() < size:
            if giants and self.out.tell() >= giants[0]:
                giants.pop(0)
                if giants:
                    self.giant_request()
                else:
                    starts.append(self.out.tell())
                    self.giant_deadlock()
            self.request()
            if self.rnd.random() < 0.05:
                self.noise()
            if self.out.tell() >= next_deadlock:
                next_deadlock = self.out.tell() + self.rnd.randint(1000, 12000)
                starts.append(self.out.tell())
                self.deadlock(huge=self.rnd.random() < 0.01)
        return starts


def crlf(text, rnd=None):
    """Line feeds as CR LF; with rnd, each one by chance."""
    if rnd is None:
        return text.replace("\n", "\r\n")
    return "".join(line + ("\r\n" if rnd.random() < 0.5 else "\n")
                   for line in text.split("\n")[:-1]) + text.split("\n")[-1]


def make(shape, size):
    traffic = Traffic(shape, seed=18)
    starts = traffic.write(size)
    text = traffic.out.getvalue()
    if shape == "crlf":
        return crlf(text) + "\x1a"
    if shape == "mixed-ends":
        middle = min(starts, key=lambda s: abs(s - len(text) // 2))
        text = text[:middle + 700] + "\x1a" + text[middle + 700:]
        return crlf(text, random.Random(5))
    if shape == "ends-inside-deadlock":
        traffic.deadlock(huge=True)
        text = traffic.out.getvalue()
        return text[:len(text) - 5000]
    return text


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    output, shape = sys.argv[1], sys.argv[2]
    if shape not in ("straddle", "crlf", "mixed-ends", "ends-inside-deadlock",
                     "stray-ids", "false-starts", "giant-records"):
        sys.exit("unknown shape " + shape)
    size = int(float(sys.argv[3]) * 1024 * 1024) if len(sys.argv) == 4 \
        else 3 * 1024 * 1024
    with open(output, "wb") as f:
        f.write(make(shape, size).encode("latin-1"))


if __name__ == "__main__":
    main()
