-- Version 10 of an archive on a server: the farmers' photos themselves, so
-- that every branch sees the picture a branch chose (a file archive keeps
-- only the picture's path, 农户详细资料.照片路径, on one computer's disk).
--
-- One picture a farmer, keyed by the farmer's row (a renumbered farmer keeps
-- it; a deleted one takes it along, whoever deletes him), with its format
-- and size, limited as the editor limits a picture it reads: 20 MB at most,
-- one of the four formats its file dialog offers, and the format's own
-- first bytes. The server refuses any other row, whoever writes it.
--
-- schema-server.sql and the other later parts run before this; the upgrade
-- of a version-9 archive runs it alone (and then gives D.normal the rights
-- it has on the farmers: schema-server-roles.sql names the table too).

CREATE TABLE 农户照片 (
    农户  bigint PRIMARY KEY REFERENCES 农户详细资料 (rowid) ON DELETE CASCADE,
    格式  text NOT NULL,
    大小  integer NOT NULL,
    图片  bytea NOT NULL,
    rowid bigint GENERATED ALWAYS AS (农户) STORED,
    CONSTRAINT 农户照片_格式 CHECK (格式 IN ('bmp', 'ico', 'jpg', 'gif')),
    CONSTRAINT 农户照片_大小 CHECK (大小 BETWEEN 1 AND 20971520 AND octet_length(图片) = 大小),
    CONSTRAINT 农户照片_文件头 CHECK (CASE 格式
        WHEN 'bmp' THEN substring(图片 FROM 1 FOR 2) = '\x424d'::bytea
        WHEN 'ico' THEN substring(图片 FROM 1 FOR 4) = '\x00000100'::bytea
        WHEN 'jpg' THEN substring(图片 FROM 1 FOR 3) = '\xffd8ff'::bytea
        WHEN 'gif' THEN substring(图片 FROM 1 FOR 6) IN ('\x474946383761'::bytea, '\x474946383961'::bytea)
        ELSE false END)
);
CREATE TRIGGER quellmark_wrote AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON 农户照片
    FOR EACH STATEMENT EXECUTE FUNCTION quellmark_wrote();

-- An archive that has its roles already (the upgrade): a normal user's
-- role gets what it has on the farmers. A new archive's roles come after
-- this script and get it there.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = current_database() || '.normal') THEN
        EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON 农户照片 TO %I', current_database() || '.normal');
    END IF;
END
$$;
