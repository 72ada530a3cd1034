#!/usr/bin/env python3
"""Makes a large SQLite history store out of a small one, for the history
benchmark: every deadlock of SEED (a store vornkape --store wrote) is
copied COPIES times into OUT, each copy of the trace further on in the
trace (its offsets past the last one) and later in time (STEP seconds a
copy, whole hours), with all its rows: its replays under numbers of their
own, and the summary's rollups of the copies added up hour by hour as the
store adds them. The copies are made by the database itself.

  history-store.py SEED OUT COPIES [STEP]
"""

import shutil
import sqlite3
import sys

# The rollup tables, their keys after (trace_id, timed, span_start), and
# how each figure adds up.
ROLLUPS = {
    "summary_tables": (["file_id"], {
        "deadlocks": "SUM", "victims": "SUM", "first_offset": "MIN",
        "last_offset": "MAX", "first_seconds": "MIN", "table_name": "MAX"}),
    "summary_applications": (["pid"], {
        "deadlocks": "SUM", "victims": "SUM", "victim_transactions": "SUM",
        "first_offset": "MIN", "last_offset": "MAX", "first_seconds": "MIN"}),
    "summary_statements": (["plan_creator", "plan_name", "section"], {
        "deadlocks": "SUM", "victims": "SUM", "first_offset": "MIN",
        "last_offset": "MAX", "first_seconds": "MIN"}),
}
SPAN = 3600


def columns(db, table):
    return [row[1] for row in db.execute(f"PRAGMA table_info({table})")]


def tables(db):
    return [row[0] for row in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table'")]


def main():
    seed, out, copies = sys.argv[1], sys.argv[2], int(sys.argv[3])
    step = int(sys.argv[4]) if len(sys.argv) > 4 else 3600
    if step % SPAN != 0:
        sys.exit("history-store.py: STEP must be whole hours")
    shutil.copyfile(seed, out)
    db = sqlite3.connect(out)
    db.execute("PRAGMA journal_mode = OFF")
    db.execute("PRAGMA synchronous = OFF")
    stride = db.execute("SELECT MAX(trace_offset) + 1 FROM deadlocks").fetchone()[0]
    have = tables(db)
    replays = 0
    if "replay_requests" in have:
        replays = db.execute(
            "SELECT COALESCE(MAX(replay), 0) + 1 FROM replay_requests").fetchone()[0]
    db.execute("CREATE TEMP TABLE copies (k INTEGER PRIMARY KEY)")
    db.executemany("INSERT INTO copies VALUES (?)", [(k,) for k in range(1, copies)])
    # The indexes are made again after the copies: faster than kept up.
    indexes = db.execute("SELECT sql FROM sqlite_master WHERE type = 'index'"
                         " AND sql IS NOT NULL").fetchall()
    for (sql,) in indexes:
        db.execute("DROP INDEX " + sql.split()[2])
    moved = {
        "trace_offset": f"trace_offset + k * {stride}",
        "epoch_seconds": f"epoch_seconds + k * {step}",
        "record_offset": f"record_offset + k * {stride}",
        "unit_of_work_start": f"unit_of_work_start + k * {stride}",
        "replay": f"replay + k * {replays}",
    }
    for table in have:
        if table in ROLLUPS or table in ("traces", "runs", "store_version"):
            continue
        cols = columns(db, table)
        if "trace_offset" not in cols and table != "replay_requests":
            continue
        picked = [moved.get(c, c) for c in cols]
        db.execute(f"INSERT INTO {table} ({', '.join(cols)}) SELECT "
                   f"{', '.join(picked)} FROM {table}, copies")
        db.commit()
    for table, (keys, figures) in ROLLUPS.items():
        if table not in have:
            continue
        shifted = {
            "span_start": f"CASE WHEN timed = 1 THEN span_start + k * {step} ELSE 0 END",
            "first_offset": f"first_offset + k * {stride}",
            "last_offset": f"last_offset + k * {stride}",
            "first_seconds": f"CASE WHEN timed = 1 THEN first_seconds + k * {step} ELSE 0 END",
        }
        group = ["trace_id", "timed", "span_start"] + keys
        cols = group + list(figures)
        inner = ", ".join(f"{shifted.get(c, c)} AS {c}" for c in cols)
        outer = ", ".join(group + [f"{how}({c})" for c, how in figures.items()])
        db.execute(f"CREATE TEMP TABLE rolled AS SELECT {outer} FROM"
                   f" (SELECT {inner} FROM {table}, (SELECT 0 AS k UNION ALL"
                   f" SELECT k FROM copies)) GROUP BY {', '.join(group)}")
        db.execute(f"DELETE FROM {table}")
        db.execute(f"INSERT INTO {table} ({', '.join(cols)}) SELECT * FROM rolled")
        db.execute("DROP TABLE rolled")
        db.commit()
    for (sql,) in indexes:
        db.execute(sql)
    db.execute("ANALYZE")
    db.commit()
    print(db.execute("SELECT COUNT(*) FROM deadlocks").fetchone()[0])


if __name__ == "__main__":
    main()
