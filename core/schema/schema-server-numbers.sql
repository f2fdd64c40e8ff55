-- Version 6 of an archive on a server: one farmer to a 农户编号, kept by the
-- server for every writer (the program's saves and imports, quellmark-db
-- copy and restore, psql): the index of the folded number is unique, as the
-- editor's duplicate check compares numbers (A-Z folded, nothing else).
-- A null number is no number and may be there more than once.
--
-- The upgrade of a version-5 archive runs this alone, after it has made sure
-- that no number is there twice (it lists them and refuses otherwise).

DROP INDEX 农户_编号;
CREATE UNIQUE INDEX 农户_编号 ON 农户详细资料 (quellmark_fold(农户编号));
