-- File ids 0 and 12 are not in the catalog: the second deadlock's
-- lookups are answered from what the first one asked.
INSERT INTO SYSKEL_PLANS (creator, name, isolation, valid) VALUES
 ('APPL', 'ORDPLAN', 'S', 'Y');
INSERT INTO SYSKEL_STATEMENTS VALUES
 ('APPL', 'ORDPLAN', 1, 'SELECT QTY FROM APPL.ORDERS');
