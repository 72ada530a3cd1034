#!/usr/bin/env python3
"""Makes a large SQLite history store out of a small one, for the history
benchmark: every deadlock of SEED (a store vornkape --store wrote) is
copied COPIES times into OUT, each copy of the trace further on in the
trace (its offsets past the last one) and later in time (STEP seconds a
copy, whole hours), with all its rows: its replays under numbers of their
own, and the summary's rollups of the copies added up hour by hour as the
store adds them. The copies are made by the database itself.

  history-store.py SEED OUT COPIES [STEP]
  history-store.py --postgres DEST COPIES [STEP]

With --postgres the store is the PostgreSQL database DEST (a libpq
connection string) that holds the seed, and the copies are made in it,
through psql.
"""

import shutil
import sqlite3
import subprocess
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


def copy_sql(have, cols_of, stride, step, replays):
    """The statements that make the copies, for either database."""
    moved = {
        "trace_offset": f"trace_offset + k * {stride}",
        "epoch_seconds": f"epoch_seconds + k * {step}",
        "record_offset": f"record_offset + k * {stride}",
        "unit_of_work_start": f"unit_of_work_start + k * {stride}",
        "replay": f"replay + k * {replays}",
    }
    out = []
    for table in have:
        if table in ROLLUPS or table in ("traces", "runs", "store_version"):
            continue
        cols = cols_of(table)
        if "trace_offset" not in cols and table != "replay_requests":
            continue
        picked = [moved.get(c, c) for c in cols]
        out.append(f"INSERT INTO {table} ({', '.join(cols)}) SELECT "
                   f"{', '.join(picked)} FROM {table}, copies")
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
        outer = ", ".join(group + [f"{how}({c}) AS {c}" for c, how in figures.items()])
        out += [f"CREATE TEMP TABLE rolled AS SELECT {outer} FROM"
                f" (SELECT {inner} FROM {table}, (SELECT 0 AS k UNION ALL"
                f" SELECT k FROM copies) AS every) AS c GROUP BY {', '.join(group)}",
                f"DELETE FROM {table}",
                f"INSERT INTO {table} ({', '.join(cols)}) SELECT * FROM rolled",
                "DROP TABLE rolled"]
    return out


def psql(dest, sql):
    return subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1",
                           dest], input=sql, text=True, check=True,
                          stdout=subprocess.PIPE).stdout


def main_postgres(dest, copies, step):
    have = psql(dest, "SELECT table_name FROM information_schema.tables"
                " WHERE table_schema = 'public' AND table_type = 'BASE TABLE';"
                ).split()
    stride = int(psql(dest, "SELECT MAX(trace_offset) + 1 FROM deadlocks;"))
    replays = 0
    if "replay_requests" in have:
        replays = int(psql(dest, "SELECT COALESCE(MAX(replay), 0) + 1"
                           " FROM replay_requests;"))

    def cols_of(table):
        return psql(dest, "SELECT column_name FROM information_schema.columns"
                    f" WHERE table_name = '{table}' ORDER BY ordinal_position;"
                    ).split()
    # The indexes besides the keys are made again after the copies.
    indexes = [line for line in psql(
        dest, "SELECT indexname || '|' || indexdef FROM pg_indexes WHERE"
        " schemaname = 'public' AND indexname NOT LIKE '%_pkey'"
        " AND indexname NOT LIKE '%_key';").splitlines() if line]
    script = [f"CREATE TEMP TABLE copies AS SELECT generate_series(1, {copies - 1})::BIGINT AS k"]
    script += ["DROP INDEX " + line.split("|", 1)[0] for line in indexes]
    script += copy_sql(have, cols_of, stride, step, replays)
    script += [line.split("|", 1)[1] for line in indexes]
    script += ["ANALYZE"]
    psql(dest, ";\n".join(script) + ";\n")
    print(psql(dest, "SELECT COUNT(*) FROM deadlocks;").strip())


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
    if seed == "--postgres":
        main_postgres(out, copies, step)
        return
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
    for sql in copy_sql(have, lambda t: columns(db, t), stride, step, replays):
        db.execute(sql)
        db.commit()
    for (sql,) in indexes:
        db.execute(sql)
    db.execute("ANALYZE")
    db.commit()
    print(db.execute("SELECT COUNT(*) FROM deadlocks").fetchone()[0])


if __name__ == "__main__":
    main()
