INSERT INTO SYSKEL_TABLES VALUES
 (12, 'AP' || char(27) || 'PL', 'ORD' || char(10) || 'ERS'),
 (2, 'SYSKEL', 'SYSTABLES');
INSERT INTO SYSKEL_PLANS (creator, name, isolation, valid) VALUES
 ('APPL', 'ORDPLAN', char(233), 'Y');
INSERT INTO SYSKEL_STATEMENTS VALUES
 ('APPL', 'ORDPLAN', 1, 'SELECT QTY FROM APPL.ORDERS' || char(10) ||
  '======= End of Deadlock =========================');
-- A row of SYSTABLES: its creator and name hold an escape and a
-- line feed.
INSERT INTO ROW_STORE VALUES
 (2, 100, 1, X'0000050041501B504C202020', X'4F52440A53');
