-- The tool's static-SQL package VORNBIND (creator NULLID): the four
-- questions the report asks the database's catalog. The build turns this
-- file into the bind file vornbind.bnd and derives the package's
-- consistency token from it; DbBind stores it in a database's catalog.
--
-- A line "-- section N in TYPE:LENGTH ... out TYPE:LENGTH ..." opens a
-- section; its statement follows and ends with ';'. Input host variables
-- are the parameters ?1, ?2, ... in order, output host variables take the
-- result columns in order. Types: 452 fixed characters, 460 NUL-terminated
-- characters, 500 16-bit integer.

-- Creator (8 characters, blank-padded) and name of the table with a file id.
-- section 1 in 500:2 out 460:9 460:19
SELECT substr(creator || '        ', 1, 8), name
  FROM SYSKEL_TABLES
 WHERE fileid = ?1;

-- The text of a static statement: plan name, plan creator, section number.
-- section 2 in 460:9 460:9 500:2 out 460:3900
SELECT text
  FROM SYSKEL_STATEMENTS
 WHERE plan_name = ?1 AND plan_creator = ?2 AND section = ?3;

-- A plan's isolation level and whether the plan is valid: plan name, plan
-- creator.
-- section 3 in 460:9 460:9 out 452:1 452:1
SELECT isolation, valid
  FROM SYSKEL_PLANS
 WHERE name = ?1 AND creator = ?2;

-- The database's current local time as YYYY-MM-DD-HH.MM.SS.NNNNNN.
-- section 4 in out 460:27
SELECT strftime('%Y-%m-%d-%H.%M.%f', 'now', 'localtime') || '000';
