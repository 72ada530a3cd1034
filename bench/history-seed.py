#!/usr/bin/env python3
"""Writes the seed trace of the history benchmark: DEADLOCKS deadlocks of
eight recurring shapes between two or three of twelve applications over
three days, each party's unit of work REQUESTS requests long (OPEN,
EXECUTE and FETCH of a few plans), ended by a COMMIT after the deadlock.

  history-seed.py OUTPUT [DEADLOCKS] [REQUESTS]
"""

import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from tracegen import Trace  # noqa: E402

SECONDS = 1797724800  # 2026-12-20T00:00:00Z
APPS = [1100 + 37 * i for i in range(12)]
PLANS = ["ORDPLAN", "STKPLAN", "RPTPLAN", "INVPLAN", "CUSPLAN", "PAYPLAN"]


def main():
    out_name = sys.argv[1]
    deadlocks = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    requests = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    rnd = random.Random(28)
    with open(out_name, "w", encoding="latin-1") as out:
        t = Trace(out)
        for n in range(deadlocks):
            shape = n % 8
            seconds = SECONDS + n * (3 * 86400 // deadlocks)
            tick = (n + 1) * 100000
            apps = rnd.sample(APPS, 2 + shape % 2)
            for i, app in enumerate(apps):
                for r in range(requests):
                    plan = PLANS[(shape + i + r) % len(PLANS)]
                    t.request(app, i + 1, tick - 500 + r, ["OPEN", "EXECUTE",
                              "FETCH"][r % 3], "APPL", plan, 1 + (shape + r) % 7,
                              ["P1: Statement handle 1"])
            transactions = []
            for i, app in enumerate(apps):
                fid = 12 + (shape + i) % 5
                nxt = 12 + (shape + i + 1) % 5
                transactions.append((app, i + 1, (nxt, 100 + n, 1, "R"),
                                     [(fid, 0, 0, "T", 2, 0),
                                      (fid, 100 + n, 1, "R", 5, 0)]))
            t.deadlock(1 + shape % 2, seconds, tick, transactions)
            for i, app in enumerate(apps):
                t.request(app, i + 1, tick + 200, "COMMIT")


if __name__ == "__main__":
    main()
