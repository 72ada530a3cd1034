INSERT INTO SYSKEL_TABLES VALUES (12, 'APPL', 'ORDERS');
INSERT INTO SYSKEL_PLANS (creator, name, isolation, valid) VALUES
 ('APPL', 'ORDPLAN', 'R', 'Y');
INSERT INTO SYSKEL_STATEMENTS VALUES
 ('APPL', 'ORDPLAN', 1, 'SELECT QTY FROM APPL.ORDERS');
-- Without the row store every row data lookup fails with an
-- engine error, not with "not found".
DROP TABLE ROW_STORE;
