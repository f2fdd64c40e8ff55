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

-- Every write to a table also tells the programs that listen on the channel
-- quellmark_wrote, with the table's name (core/OtherWrites): the server
-- delivers it when the writer's transaction commits (never for one rolled
-- back, once for many statements alike), so the other programs' lists,
-- counts and trees follow at once. As in schema-server.sql otherwise.
CREATE OR REPLACE FUNCTION quellmark_wrote() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM nextval('quellmark_data_version');
    -- This connection's own writes (gone again with a rollback: then the
    -- write counts as another's, and the list reads its keys again).
    PERFORM set_config('quellmark.own_writes',
                       (coalesce(nullif(current_setting('quellmark.own_writes', true), ''), '0')::bigint + 1)::text, false);
    PERFORM pg_notify('quellmark_wrote', TG_TABLE_NAME);
    RETURN NULL;
END
$$;
