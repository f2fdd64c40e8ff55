-- Version 5 of an archive on a server: the characters of each farmer's
-- name, indexed, so that the list's search on 姓名 reads the few rows that
-- hold every character of the pattern instead of testing every name.
--
-- quellmark_chars(t) is the text's characters (code points), one element
-- each. A name that the search's own test takes (strpos, or the LIKE that
-- folds A-Z) holds every character of the pattern but its wildcards, and
-- holds a letter A-Z in one case or the other: so quellmark_chars(姓名) @>
-- the pattern's other characters picks every row the test can take, and the
-- test keeps only those it takes. The letters are left out of the index's
-- answer rather than folded here: a plan that reads 农户_姓名_键 instead
-- (a character most names hold) computes the array for every row the test
-- takes, and the fold would double what that costs. A null name has none
-- (null). The planner has the characters' frequencies from ANALYZE (the
-- index's expression gets its own statistics).
--
-- schema-server.sql and schema-server-order.sql run before this; the
-- upgrade of a version-4 archive runs it alone.

CREATE FUNCTION quellmark_chars(t text) RETURNS text[]
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN string_to_array(t, NULL);

CREATE INDEX 农户_姓名_字 ON 农户详细资料 USING gin (quellmark_chars(姓名));
