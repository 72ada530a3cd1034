-- The catalog and the row store of a vornkape database (an SQLite file).
-- Run it once on a new database file:
--   sqlite3 "$VORNKAPE_DB_DIR/MYDB.db" < db/syskel_catalog.sql
-- then fill the tables with the names, plans and row images of your system.

-- The tables behind the engine's file ids. The report names the table of a
-- lock line "CREATOR.NAME"; creator SYSKEL marks the engine's own catalog
-- tables (SYSTABLES, SYSCOLUMNS, ...), whose rows the report shows by their
-- catalog layout.
CREATE TABLE SYSKEL_TABLES (
  fileid  INTEGER PRIMARY KEY CHECK (fileid BETWEEN -32768 AND 32767),
  creator TEXT NOT NULL CHECK (length(creator) BETWEEN 1 AND 8),
  name    TEXT NOT NULL CHECK (length(name) BETWEEN 1 AND 18)
);

-- Plans and packages: one character of isolation level (R repeatable read,
-- T cursor stability, U uncommitted read, or your own), Y/N for valid, and
-- for a bound package its consistency token (NULL for other plans).
CREATE TABLE SYSKEL_PLANS (
  creator   TEXT NOT NULL CHECK (length(creator) BETWEEN 1 AND 8),
  name      TEXT NOT NULL CHECK (length(name) BETWEEN 1 AND 8),
  isolation TEXT NOT NULL CHECK (length(isolation) = 1),
  valid     TEXT NOT NULL DEFAULT 'Y' CHECK (length(valid) = 1),
  token     TEXT,
  PRIMARY KEY (creator, name)
);

-- The static statements of the plans, by section. Two blanks in a text
-- start a new line in the report.
CREATE TABLE SYSKEL_STATEMENTS (
  plan_creator TEXT NOT NULL,
  plan_name    TEXT NOT NULL,
  section      INTEGER NOT NULL CHECK (section BETWEEN 0 AND 32767),
  text         TEXT NOT NULL,
  PRIMARY KEY (plan_creator, plan_name, section)
);

-- Row images by file id, page and slot: the row's fixed part and its
-- variable part, as the row-data service returns them (at most 69 bytes in
-- all are returned; a longer row is cut).
CREATE TABLE ROW_STORE (
  fileid INTEGER NOT NULL,
  page   INTEGER NOT NULL,
  slot   INTEGER NOT NULL,
  fixed  BLOB NOT NULL DEFAULT X'' CHECK (length(fixed) <= 255),
  var    BLOB NOT NULL DEFAULT X'',
  PRIMARY KEY (fileid, page, slot)
) WITHOUT ROWID;
