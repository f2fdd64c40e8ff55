-- Version 4 of an archive on a server: the list's Chinese order, and the
-- keys of the list's searches read from indexes alone.
--
-- The list sorts a text column as the program sorts it on a file (Qt's
-- QCollator for Chinese, China, on the system's ICU): pinyin, Chinese
-- before Latin letters, lower case before upper case on a tie, full-width
-- after half-width. quellmark_zh is that collator on the server's ICU (the
-- same root "zh" order, its normalisation on), and values the collator
-- calls equal (a zero-width space, a decomposed accent) are equal here too,
-- so that rowid decides between them on both engines. The order depends on
-- the version of ICU (pg_collation.collversion); the server warns when the
-- library changes under an index made with another one.
--
-- schema-server.sql runs this at the end; the upgrade of a version-3
-- archive runs it alone.

DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_collation WHERE collprovider = 'i') THEN
        RAISE EXCEPTION '服务器的 PostgreSQL 不带 ICU,不能按拼音排列农户名单,请使用带 ICU 的 PostgreSQL(如 Debian 的 postgresql 15)。(This PostgreSQL server is built without ICU: the archive needs an ICU collation for its pinyin order.)';
    END IF;
END
$$;

CREATE COLLATION quellmark_zh (provider = icu, locale = 'zh-u-kk-true', deterministic = false);

-- The list of the whole company in the order of 农户编号 (the list's order
-- at start) and of 姓名: read from the index alone. The key sorts nulls
-- first, as every order by of the program does.
CREATE INDEX 农户_编号_顺序 ON 农户详细资料 (农户编号 COLLATE quellmark_zh NULLS FIRST, rowid NULLS FIRST);
CREATE INDEX 农户_姓名_顺序 ON 农户详细资料 (姓名 COLLATE quellmark_zh NULLS FIRST, rowid NULLS FIRST);

-- The list's search finds keys without reading the rows: each searched
-- column with the row key and 农户编号 beside it, read index-only (a
-- keystroke scans a few MB instead of the whole table).
CREATE INDEX 农户_姓名_键 ON 农户详细资料 (姓名) INCLUDE (rowid, 农户编号);
CREATE INDEX 农户_身份证号_键 ON 农户详细资料 (身份证号) INCLUDE (rowid, 农户编号);
CREATE INDEX 农户_部门_键 ON 农户详细资料 (隶属部门) INCLUDE (rowid, 农户编号);
