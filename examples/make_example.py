#!/usr/bin/env python3
"""Writes examples/example.trc, the shipped example trace.

An order-entry system on one database: ORDENTRY (process 1204, threads 1
and 2) takes orders, STOCKUPD (1377, thread 2) books deliveries, NIGHTLY
(2051) runs dynamic SQL, REPORTS (1590) reads. Two deadlocks: ORDENTRY and
STOCKUPD over an order row and a stock row, STOCKUPD the victim; then
NIGHTLY, ORDENTRY's second thread (the victim) and REPORTS, with a lock
conversion. Request records lie before, between
and inside the deadlock records, as the engine traces them side by side.

Run it again after changing it:  python3 examples/make_example.py
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from tracegen import Trace  # noqa: E402

SECONDS = 1797844445  # Dec 21 2026 09:14:05 UTC
TICK = 58203417       # the engine's millisecond tick at that moment

ORDERS, STOCK, CUSTOMER = 12, 14, 15
SYSTABLES = 2
IS, IX, S, SIX, X = 1, 2, 3, 4, 5


def main():
    path = os.path.join(os.path.dirname(__file__), "example.trc")
    with open(path, "w", newline="\n") as out:
        t = Trace(out)
        tick = TICK - 4200

        # Before the first deadlock.
        t.request(1590, 1, tick, "OPEN", "APPL", "RPTPLAN", 1,
                  ["P1: Statement handle 1", "cursor RPT_C1 opened"])
        t.request(1590, 1, tick + 15, "FETCH", "APPL", "RPTPLAN", 1,
                  ["rows=1 sqlcode=0"])
        t.request(1590, 1, tick + 40, "COMMIT", "", "", 0, [])
        t.request(2051, 3, tick + 120, "PREPARE", "NULLID", "SQLDYN", 2,
                  ["P1: Statement handle 2"], tabs=True)
        t.request(2051, 3, tick + 180, "EXECIMMD", "NULLID", "SQLDYN", 2,
                  ["update stock set reserved = reserved + 1",
                   "  where item_no = 4711"], tabs=True)
        t.noise("page 230 read from ORDERS")
        t.request(1204, 1, tick + 900, "OPEN", "APPL", "ORDPLAN", 1,
                  ["P1: Statement handle 1", "host var 1: 'C-0815'"])
        t.request(1204, 1, tick + 950, "FETCH", "APPL", "ORDPLAN", 1,
                  ["rows=1 sqlcode=0"])
        t.request(1377, 2, tick + 1300, "EXECUTE", "APPL", "STKPLAN", 2,
                  ["P1: Statement handle 2", "host var 1: 4711",
                   "host var 2: 40"])
        t.request(1204, 1, tick + 2100, "EXECUTE", "APPL", "ORDPLAN", 3,
                  ["P1: Statement handle 3", "host var 1: 'C-0815'"])
        t.request(1204, 1, tick + 2600, "DESCRIBE", "APPL", "ORDPLAN", 3, [])
        t.request(1204, 1, tick + 3150, "EXECUTE", "APPL", "ORDPLAN", 4,
                  ["P1: Statement handle 4", "host var 1: 4711"])
        t.request(1377, 2, tick + 3400, "EXECUTE", "APPL", "STKPLAN", 5,
                  ["P1: Statement handle 5", "host var 1: 'C-0815'"])

        # First deadlock: ORDENTRY waits for the stock row STOCKUPD holds,
        # STOCKUPD for the order row ORDENTRY holds. The victim record names
        # only a thread, so the victim's thread is one no other transaction
        # of the deadlock runs on.
        t.deadlock(2, SECONDS, TICK, [
            (1204, 1, (STOCK, 88, 2, "R"), [
                (ORDERS, 230, 4, "R", X, 0),
                (ORDERS, 0, 0, "T", IX, 0),
                (1, 0, 0, "T", IS, 0),
                (STOCK, 0, 0, "T", IX, 0),
                (SYSTABLES, 3, 9, "R", S, 0),
                (SYSTABLES, 0, 0, "T", IS, 0),
            ]),
            (1377, 2, (ORDERS, 230, 4, "R"), [
                (STOCK, 88, 2, "R", X, 0),
                (STOCK, 0, 0, "T", IX, 0),
                (ORDERS, 0, 0, "T", IX, 0),
                (1, 0, 0, "T", IS, 0),
            ]),
        ])
        # Traced while the deadlock was being resolved: these count for the
        # next deadlock.
        t.request(1377, 2, TICK + 12, "ROLLBACK", "", "", 0, [])
        t.request(1204, 1, TICK + 30, "COMMIT", "", "", 0, [])

        # Between the deadlocks.
        tick = TICK + 61000
        t.request(1590, 1, tick, "OPEN", "APPL", "RPTPLAN", 1,
                  ["P1: Statement handle 1", "cursor RPT_C1 opened"])
        t.request(1204, 2, tick + 400, "OPEN", "APPL", "ORDPLAN", 6,
                  ["P1: Statement handle 6", "host var 1: 4711"])
        t.request(1204, 2, tick + 420, "FETCH", "APPL", "ORDPLAN", 6,
                  ["rows=1 sqlcode=0"])
        t.noise("log buffer flushed", tabs=True)
        t.request(2051, 3, tick + 1800, "EXECIMMD", "NULLID", "SQLDYN", 2,
                  ["update stock set reserved = reserved - 1",
                   "  where item_no = 4712"], tabs=True)
        t.request(1204, 2, tick + 2500, "EXECUTE", "APPL", "ORDPLAN", 4,
                  ["P1: Statement handle 4", "host var 1: 4711"])
        t.request(2051, 3, tick + 2750, "EXECIMMD", "NULLID", "SQLDYN", 2,
                  ["update stock set reserved = 0 where item_no = 4711"],
                  tabs=True)

        # Second deadlock: NIGHTLY converts its share lock on a stock row
        # that ORDENTRY's second thread also reads, while ORDENTRY waits for
        # NIGHTLY's other stock row; REPORTS waits for the STOCK table.
        seconds2, tick2 = SECONDS + 64, TICK + 64000
        t.deadlock(2, seconds2, tick2, [
            (2051, 3, (STOCK, 91, 7, "R"), [
                (STOCK, 0, 0, "T", IX, 0),
                (STOCK, 91, 7, "R", S, X),
                (STOCK, 88, 2, "R", X, 0),
            ]),
            (1204, 2, (STOCK, 88, 2, "R"), [
                (STOCK, 91, 7, "R", S, 0),
                (ORDERS, 0, 0, "T", IS, 0),
                (STOCK, 0, 0, "T", IX, SIX),
            ]),
            (1590, 1, (STOCK, 0, 0, "T"), [
                (ORDERS, 0, 0, "T", IS, 0),
                (ORDERS, 231, 1, "R", S, 0),
                (CUSTOMER, 0, 0, "T", IS, 0),
            ]),
        ], tabs=True)
        t.request(1204, 2, tick2 + 25, "ROLLBACK", "", "", 0, [])
        t.request(2051, 3, tick2 + 900, "EXECIMMD", "NULLID", "SQLDYN", 2,
                  ["commit work"], tabs=True)


if __name__ == "__main__":
    main()
