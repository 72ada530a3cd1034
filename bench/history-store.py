#!/usr/bin/env python3
"""Makes a large SQLite history store out of a small one, for the history
benchmark: every deadlock of SEED (a store vornkape --store wrote) is
copied COPIES times into OUT, each copy of the trace further on in the
trace (its offsets past the last one) and later in time (STEP seconds a
copy), with all its rows. The copies are made by the database itself.

  history-store.py SEED OUT COPIES [STEP]
"""

import shutil
import sqlite3
import sys

# The deadlock's key and what moves with each copy, per table.
KEYED = ["deadlocks", "transactions", "locks", "edges", "cycles",
         "requests", "applications"]


def columns(db, table):
    return [row[1] for row in db.execute(f"PRAGMA table_info({table})")]


def main():
    seed, out, copies = sys.argv[1], sys.argv[2], int(sys.argv[3])
    step = int(sys.argv[4]) if len(sys.argv) > 4 else 1800
    shutil.copyfile(seed, out)
    db = sqlite3.connect(out)
    db.execute("PRAGMA journal_mode = OFF")
    db.execute("PRAGMA synchronous = OFF")
    stride = db.execute("SELECT MAX(trace_offset) + 1 FROM deadlocks").fetchone()[0]
    db.execute("CREATE TEMP TABLE copies (k INTEGER PRIMARY KEY)")
    db.executemany("INSERT INTO copies VALUES (?)", [(k,) for k in range(1, copies)])
    tables = [t for t in KEYED if columns(db, t)]
    # The indexes are made again after the copies: faster than kept up.
    indexes = db.execute("SELECT sql FROM sqlite_master WHERE type = 'index'"
                         " AND sql IS NOT NULL").fetchall()
    for (sql,) in indexes:
        db.execute("DROP INDEX " + sql.split()[2])
    for table in tables:
        cols = columns(db, table)
        picked = []
        for c in cols:
            if c == "trace_offset":
                picked.append(f"trace_offset + k * {stride}")
            elif c == "epoch_seconds":
                picked.append(f"epoch_seconds + k * {step}")
            elif c in ("record_offset", "unit_of_work_start"):
                picked.append(f"{c} + k * {stride}")
            else:
                picked.append(c)
        db.execute(f"INSERT INTO {table} ({', '.join(cols)}) SELECT "
                   f"{', '.join(picked)} FROM {table}, copies")
        db.commit()
    for (sql,) in indexes:
        db.execute(sql)
    db.execute("ANALYZE")
    db.commit()
    print(db.execute("SELECT COUNT(*) FROM deadlocks").fetchone()[0])


if __name__ == "__main__":
    main()
