-- The example database EXAMPLE: the order-entry system of examples/example.trc.
-- The build runs db/syskel_catalog.sql and then this script through sqlite3
-- into engine/databases/EXAMPLE.db. The tool's own package is not here: the
-- first run with this database binds it.

BEGIN;

-- The engine's catalog tables and the application's tables.
INSERT INTO SYSKEL_TABLES (fileid, creator, name) VALUES
  (2, 'SYSKEL', 'SYSTABLES'),
  (3, 'SYSKEL', 'SYSCOLUMNS'),
  (4, 'SYSKEL', 'SYSINDEXES'),
  (5, 'SYSKEL', 'SYSVIEWS'),
  (6, 'SYSKEL', 'SYSVIEWDEP'),
  (7, 'SYSKEL', 'SYSPLAN'),
  (8, 'SYSKEL', 'SYSPLANDEP'),
  (9, 'SYSKEL', 'SYSSECTION'),
  (10, 'SYSKEL', 'SYSSTMT'),
  (11, 'SYSKEL', 'SYSDBAUTH'),
  (12, 'APPL', 'ORDERS'),
  (13, 'APPL', 'ORDER_LINES'),
  (14, 'APPL', 'STOCK'),
  (15, 'APPL', 'CUSTOMER'),
  (16, 'SYSKEL', 'SYSPLANAUTH'),
  (17, 'SYSKEL', 'SYSTABAUTH'),
  (18, 'SYSKEL', 'SYSINDEXAUTH'),
  (19, 'SYSKEL', 'SYSRELS');

-- The applications' plans: R repeatable read, T cursor stability,
-- U uncommitted read.
INSERT INTO SYSKEL_PLANS (creator, name, isolation, valid) VALUES
  ('APPL', 'ORDPLAN', 'T', 'Y'),
  ('APPL', 'STKPLAN', 'R', 'Y'),
  ('APPL', 'RPTPLAN', 'U', 'Y'),
  ('NULLID', 'SQLDYN', 'T', 'Y');

-- The static statements the trace's requests name. Two blanks start a new
-- line in the report; long lines break at a blank.
INSERT INTO SYSKEL_STATEMENTS (plan_creator, plan_name, section, text) VALUES
  ('APPL', 'ORDPLAN', 1,
   'DECLARE C1 CURSOR FOR SELECT ORDER_NO, ITEM_NO, QTY  FROM APPL.ORDERS'
   || '  WHERE CUST_ID = :H00001  FOR UPDATE OF QTY'),
  ('APPL', 'ORDPLAN', 3,
   'UPDATE APPL.ORDERS SET STATUS = ''S'', SHIPPED_AT = CURRENT TIMESTAMP'
   || ' WHERE CUST_ID = :H00001 AND STATUS = ''O'' AND ORDER_NO IN (SELECT'
   || ' ORDER_NO FROM APPL.ORDER_LINES WHERE PICKED = ''Y'')'),
  ('APPL', 'ORDPLAN', 4,
   'UPDATE APPL.STOCK  SET RESERVED = RESERVED + 1  WHERE ITEM_NO = :H00001'),
  ('APPL', 'ORDPLAN', 6,
   'DECLARE C6 CURSOR FOR SELECT ON_HAND, RESERVED FROM APPL.STOCK'
   || '  WHERE ITEM_NO = :H00001'),
  ('APPL', 'STKPLAN', 2,
   'UPDATE APPL.STOCK SET ON_HAND = ON_HAND + :H00002 WHERE ITEM_NO = :H00001'),
  ('APPL', 'STKPLAN', 5,
   'UPDATE APPL.ORDERS  SET STATUS = ''D''  WHERE CUST_ID = :H00001'),
  ('APPL', 'RPTPLAN', 1,
   'DECLARE RPT_C1 CURSOR FOR SELECT C.NAME, O.ORDER_NO, O.QTY FROM'
   || ' APPL.CUSTOMER C, APPL.ORDERS O WHERE O.CUST_ID = C.CUST_ID'
   || ' ORDER BY C.NAME');

-- Row images of the rows the trace locks, and their neighbours.
--
-- SYSKEL.SYSTABLES (file id 2), one row per table. Fixed part, 14 bytes:
-- file id (16-bit), length of the name in the variable part, type 'T',
-- creator (8 characters, blank-padded), column count (16-bit). Variable
-- part: the table name.
INSERT INTO ROW_STORE (fileid, page, slot, fixed, var) VALUES
  (2, 3, 7, X'0F0008544150504C202020200600', CAST('CUSTOMER' AS BLOB)),
  (2, 3, 8, X'0E0005544150504C202020200500', CAST('STOCK' AS BLOB)),
  (2, 3, 9, X'0C0006544150504C202020200700', CAST('ORDERS' AS BLOB)),
  (2, 3, 10, X'0D000B544150504C202020200400', CAST('ORDER_LINES' AS BLOB));

-- APPL.ORDERS (file id 12). Fixed part, 19 bytes: order number (32-bit),
-- customer id (8 characters), item number (32-bit), quantity (16-bit),
-- status. Variable part: the delivery note.
INSERT INTO ROW_STORE (fileid, page, slot, fixed, var) VALUES
  (12, 230, 4, X'86870100432D3038313520206712000028004F',
   CAST('deliver to dock 3' AS BLOB)),
  (12, 231, 1, X'87870100432D3038313520206812000005004F', X'');

-- APPL.STOCK (file id 14). Fixed part, 12 bytes: item number, on hand,
-- reserved (32-bit each). Variable part: the description.
INSERT INTO ROW_STORE (fileid, page, slot, fixed, var) VALUES
  (14, 88, 2, X'671200007800000003000000',
   CAST('Hex bolt M8x40, zinc' AS BLOB)),
  (14, 91, 7, X'681200004000000000000000',
   CAST('Washer M8 DIN 125' AS BLOB));

COMMIT;
