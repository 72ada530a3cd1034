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

-- One row of each other catalog table, each laid out as the report reads it
-- (docs/DATABASE.md, "Catalog layouts"): numbers little-endian, names
-- blank-padded to 8 characters, a length byte for each name in the variable
-- part. The trace locks none of them; lock page 1, slot 1 of the table's
-- file id to see one in a report.
INSERT INTO ROW_STORE (fileid, page, slot, fixed, var) VALUES
  -- SYSCOLUMNS: column QTY of APPL.ORDERS.
  (3, 1, 1, X'04000649020003004150504C20202020', CAST('ORDERSQTY' AS BLOB)),
  -- SYSINDEXES: index APPL.ORDERS_IX1.
  (4, 1, 1, X'0C000A584150504C20202020', CAST('ORDERS_IX1' AS BLOB)),
  -- SYSVIEWS: view APPL.OPEN_ORDERS.
  (5, 1, 1, X'14000B564150504C20202020', CAST('OPEN_ORDERS' AS BLOB)),
  -- SYSVIEWDEP: view OPEN_ORDERS depends on APPL.ORDERS.
  (6, 1, 1, X'14000B4150504C202020205400000006544150504C20202020',
   CAST('OPEN_ORDERSORDERS' AS BLOB)),
  -- SYSPLAN: plan APPL.ORDPLAN.
  (7, 1, 1, X'4F5244504C414E204150504C20202020', X''),
  -- SYSPLANDEP: plan ORDPLAN depends on table APPL.ORDERS.
  (8, 1, 1, X'4F5244504C414E200C000000544F524445525320204150504C20202020', X''),
  -- SYSSECTION: section 3 of plan APPL.ORDPLAN.
  (9, 1, 1, X'4F5244504C414E204150504C2020202000000300', X''),
  -- SYSSTMT: statement 4 of plan APPL.ORDPLAN.
  (10, 1, 1, X'4F5244504C414E204150504C202020200400', X''),
  -- SYSDBAUTH: CLERK01's authority on the database, granted by SYSADM.
  (11, 1, 1, X'53595341444D2020434C45524B303120', X''),
  -- SYSPLANAUTH: CLERK01 may run plan APPL.ORDPLAN.
  (16, 1, 1,
   X'53595341444D2020434C45524B3031204150504C202020204F5244504C414E20', X''),
  -- SYSTABAUTH: CLERK01's authority on table APPL.ORDERS.
  (17, 1, 1, X'53595341444D2020434C45524B3031204150504C202020200C0006',
   CAST('ORDERS' AS BLOB)),
  -- SYSINDEXAUTH: CLERK01's authority on index APPL.ORDERS_IX1.
  (18, 1, 1, X'53595341444D2020434C45524B3031200C000A004150504C20202020',
   CAST('ORDERS_IX1' AS BLOB)),
  -- SYSRELS: relation ORD_CUST of APPL's tables.
  (19, 1, 1, X'4150504C202020200C0008004150504C20202020',
   CAST('ORD_CUST' AS BLOB));

COMMIT;
