-- Version 7 of an archive on a server: the long texts' indexes, so that a
-- "contains" search of 遵纪守法情况, 借款人信用状况, 信贷员意见, 信用社意见 or
-- 核定借款额度 reads the rows that can hold the pattern instead of testing
-- every text. Two for each column, both of them only narrowing the rows
-- down: the search's own test (strpos, or the LIKE that folds A-Z) then
-- keeps exactly the rows it takes, so the rows found are those LIKE finds.
--
--   农户_<列>_三  the text's trigrams (pg_trgm): a pattern with three
--                 characters or more between its wildcards gives trigrams,
--                 and ILIKE with the same pattern (pg_trgm folds case as
--                 ILIKE does, a superset of LIKE's A-Z) picks every row the
--                 test can take;
--   农户_<列>_字  the text's characters (quellmark_chars, as 农户_姓名_字
--                 for the names): a pattern of one or two characters has no
--                 trigram, and every row the test takes holds each of its
--                 characters but the letters and wildcards.
--
-- pg_trgm ships with PostgreSQL (Debian's postgresql-15) and is a trusted
-- extension: the database's owner may create it. schema-server.sql,
-- schema-server-order.sql and schema-server-chars.sql run before this; the
-- upgrade of an older archive runs it alone.

CREATE EXTENSION IF NOT EXISTS pg_trgm;

CREATE INDEX 农户_遵纪守法情况_三 ON 农户详细资料 USING gin (遵纪守法情况 gin_trgm_ops);
CREATE INDEX 农户_借款人信用状况_三 ON 农户详细资料 USING gin (借款人信用状况 gin_trgm_ops);
CREATE INDEX 农户_信贷员意见_三 ON 农户详细资料 USING gin (信贷员意见 gin_trgm_ops);
CREATE INDEX 农户_信用社意见_三 ON 农户详细资料 USING gin (信用社意见 gin_trgm_ops);
CREATE INDEX 农户_核定借款额度_三 ON 农户详细资料 USING gin (核定借款额度 gin_trgm_ops);

CREATE INDEX 农户_遵纪守法情况_字 ON 农户详细资料 USING gin (quellmark_chars(遵纪守法情况));
CREATE INDEX 农户_借款人信用状况_字 ON 农户详细资料 USING gin (quellmark_chars(借款人信用状况));
CREATE INDEX 农户_信贷员意见_字 ON 农户详细资料 USING gin (quellmark_chars(信贷员意见));
CREATE INDEX 农户_信用社意见_字 ON 农户详细资料 USING gin (quellmark_chars(信用社意见));
CREATE INDEX 农户_核定借款额度_字 ON 农户详细资料 USING gin (quellmark_chars(核定借款额度));
