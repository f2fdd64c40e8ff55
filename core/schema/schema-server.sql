-- The structure of an archive on a PostgreSQL server: the tables, columns,
-- names and declared widths of schema.sql, with what the server needs to
-- give the file engine's answers.
--
-- Text that the file compares without regard to ASCII letter case (NOCASE)
-- is of a domain quellmark_nocase_<width> (quellmark_nocase for a long
-- text; the width a check on the column) whose =, <>, <, >, <=, >= and
-- LIKE fold A-Z alone, as NOCASE does
-- (the server's own ILIKE, lower() and case-insensitive ICU collations fold
-- far more letters than that) and compare what is left by code point. LIKE
-- takes no escape character, as in the file. Each column that is searched
-- has an index on its folded text, which these operators use.
--
-- The file's hidden rowid is the column rowid here, left out of "select *"
-- by the program; a table with an integer key has rowid = id.
--
-- The schema version is the value of quellmark_user_version(): the file's
-- version (the text index that came with version 3 is the file's own; a
-- server searches its long texts without one), and version 4, the server's
-- alone: the collation and indexes of the list's Chinese order and the
-- indexes its searches read alone (schema-server-order.sql, run after this
-- file), and version 5: the index of the names' characters that the search
-- on 姓名 reads (schema-server-chars.sql, run after that), and version 8:
-- every account a login role of the server's own, and the rights of each
-- kind of role (schema-server-roles.sql, run last).
--
-- Every write to a table moves the sequence quellmark_data_version on (the
-- file's data_version): a connection tells from it, less its own writes,
-- whether another one has written since it last looked.

CREATE FUNCTION quellmark_fold(t text) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN translate(t, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz');

-- The order of the file engine: text by code point (the bytes of UTF-8),
-- NOCASE text folded first, anything else as it is. Every order by of the
-- program sorts by it.
CREATE FUNCTION quellmark_order(v anyelement) RETURNS anyelement
    LANGUAGE sql IMMUTABLE PARALLEL SAFE AS 'select v';
CREATE FUNCTION quellmark_order(t text) RETURNS bytea
    LANGUAGE sql IMMUTABLE PARALLEL SAFE RETURN convert_to(t, 'UTF8');

-- A yes/no column holds 0 or 1, as in the file.
CREATE DOMAIN quellmark_boolean AS smallint;
-- A column without a declared type (the view's 职务).
CREATE DOMAIN quellmark_untyped AS text;
-- A date column holds the text the program writes (2018-02-15), as in the file.
CREATE DOMAIN quellmark_date AS text;

DO $$
DECLARE
    width integer;
    dom text;
    op record;
BEGIN
    FOREACH width IN ARRAY ARRAY[0, 2, 10, 16, 20, 30, 50, 60, 80, 100, 255] LOOP
        dom := CASE WHEN width = 0 THEN 'quellmark_nocase' ELSE 'quellmark_nocase_' || width END;
        -- Plain text: a value compared with a column may be longer than the
        -- column (the width is checked on the column itself, below).
        EXECUTE format('CREATE DOMAIN %I AS text', dom);
        EXECUTE format('CREATE FUNCTION quellmark_order(t %I) RETURNS bytea LANGUAGE sql IMMUTABLE PARALLEL SAFE '
                       'RETURN convert_to(quellmark_fold(t), ''UTF8'')', dom);
        FOR op IN SELECT * FROM (VALUES
                ('eq', '=', 'quellmark_fold(a) = quellmark_fold(b)', '<>', '='),
                ('ne', '<>', 'quellmark_fold(a) <> quellmark_fold(b)', '=', '<>'),
                ('lt', '<', 'quellmark_fold(a) COLLATE "C" < quellmark_fold(b) COLLATE "C"', '>=', '>'),
                ('gt', '>', 'quellmark_fold(a) COLLATE "C" > quellmark_fold(b) COLLATE "C"', '<=', '<'),
                ('le', '<=', 'quellmark_fold(a) COLLATE "C" <= quellmark_fold(b) COLLATE "C"', '>', '>='),
                ('ge', '>=', 'quellmark_fold(a) COLLATE "C" >= quellmark_fold(b) COLLATE "C"', '<', '<='),
                ('like', '~~', 'quellmark_fold(a) LIKE quellmark_fold(b) ESCAPE ''''', '!~~', NULL),
                ('notlike', '!~~', 'quellmark_fold(a) NOT LIKE quellmark_fold(b) ESCAPE ''''', '~~', NULL)
            ) AS o(name, sym, body, negator, commutator) LOOP
            EXECUTE format('CREATE FUNCTION %I(a %I, b %I) RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE RETURN %s',
                           dom || '_' || op.name, dom, dom, op.body);
            -- Against plain text (a pattern made of pieces): the same test.
            EXECUTE format('CREATE FUNCTION %I(a %I, b text) RETURNS boolean LANGUAGE sql IMMUTABLE PARALLEL SAFE RETURN %s',
                           dom || '_' || op.name || '_text', dom, op.body);
            EXECUTE format('CREATE OPERATOR %s (LEFTARG = %I, RIGHTARG = %I, FUNCTION = %I, NEGATOR = %s%s)',
                           op.sym, dom, dom, dom || '_' || op.name, op.negator,
                           CASE WHEN op.commutator IS NULL THEN '' ELSE ', COMMUTATOR = ' || op.commutator END);
            EXECUTE format('CREATE OPERATOR %s (LEFTARG = %I, RIGHTARG = text, FUNCTION = %I, NEGATOR = %s)',
                           op.sym, dom, dom || '_' || op.name || '_text', op.negator);
        END LOOP;
    END LOOP;
END
$$;

CREATE TABLE 系统管理员 (
    用户名 quellmark_nocase_16,
    密码   VARCHAR(128),
    权限   quellmark_boolean NOT NULL DEFAULT 0,
    rowid  bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY
);
CREATE INDEX 系统管理员_用户名 ON 系统管理员 (quellmark_fold(用户名));

CREATE TABLE 隶属部门 (
    id       bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    隶属部门 quellmark_nocase_16,
    上层部门 quellmark_nocase_16 NOT NULL DEFAULT '',
    层次     INTEGER NOT NULL DEFAULT 1,
    部门职责 VARCHAR(255),
    机构号   VARCHAR(60),
    rowid    bigint GENERATED ALWAYS AS (id) STORED
);
CREATE INDEX 隶属部门_名称 ON 隶属部门 (quellmark_fold(隶属部门));
CREATE INDEX 隶属部门_层次 ON 隶属部门 (层次, id);
CREATE INDEX 隶属部门_上层 ON 隶属部门 (quellmark_fold(上层部门));

CREATE TABLE 农户详细资料 (
    农户编号           quellmark_nocase_20,
    隶属部门           INTEGER,
    合同编号           quellmark_nocase_80,
    登记日期           quellmark_date,
    出生日期           quellmark_date,
    姓名               quellmark_nocase_20,
    性别               quellmark_nocase_2,
    民族               quellmark_nocase_20,
    籍贯               quellmark_nocase_50,
    政治面貌           quellmark_nocase_20,
    户口性质           quellmark_nocase_20,
    "乡(镇)"           quellmark_nocase_30,
    村                 quellmark_nocase_30,
    组                 quellmark_nocase_30,
    项目1              quellmark_nocase_30,
    单位1              quellmark_nocase_20,
    品种1              quellmark_nocase_30,
    项目2              quellmark_nocase_30,
    单位2              quellmark_nocase_20,
    品种2              quellmark_nocase_30,
    状态               quellmark_nocase_20,
    身份证号           quellmark_nocase_20,
    家庭人口           quellmark_nocase_10,
    "承包土地(亩)"     quellmark_nocase_20,
    "民间借贷(万元)"   quellmark_nocase_20,
    身体状况           quellmark_nocase_20,
    其他主要成员       quellmark_nocase_100,
    配偶姓名           quellmark_nocase_20,
    "欠信用社贷(万元)" quellmark_nocase_20,
    配偶单位           quellmark_nocase_50,
    其他               quellmark_nocase_255,
    遵纪守法情况       quellmark_nocase,
    借款人信用状况     quellmark_nocase,
    信贷员意见         quellmark_nocase,
    信用社意见         quellmark_nocase,
    核定借款额度       quellmark_nocase,
    年龄               NUMERIC,
    配偶年龄           NUMERIC,
    "收入(元)1"        NUMERIC,
    "收入(元)2"        quellmark_nocase_20,
    照片路径           VARCHAR(1024),
    rowid              bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY
);
CREATE INDEX 农户_编号 ON 农户详细资料 (quellmark_fold(农户编号));
CREATE INDEX 农户_部门 ON 农户详细资料 (隶属部门, quellmark_fold(农户编号));
CREATE INDEX 农户_姓名 ON 农户详细资料 (quellmark_fold(姓名));
CREATE INDEX 农户_身份证号 ON 农户详细资料 (quellmark_fold(身份证号));

CREATE VIEW v农户详细资料 AS
SELECT f.农户编号 AS 农户编号, d.隶属部门 AS 隶属部门, f.姓名 AS 姓名,
       f.合同编号 AS 合同编号, f.登记日期 AS 登记日期, f.出生日期 AS 出生日期,
       f.性别 AS 性别, f.民族 AS 民族, f.籍贯 AS 籍贯, f.政治面貌 AS 政治面貌,
       f.户口性质 AS 户口性质, f."乡(镇)" AS "乡(镇)", f.村 AS 村, f.组 AS 组,
       f.项目1 AS 项目1, f.单位1 AS 单位1, f.品种1 AS 品种1, f.项目2 AS 项目2,
       f.单位2 AS 单位2, f.品种2 AS 品种2, f.状态 AS 状态, f.身份证号 AS 身份证号,
       f.家庭人口 AS 家庭人口, f."承包土地(亩)" AS "承包土地(亩)",
       f."民间借贷(万元)" AS "民间借贷(万元)", f.身体状况 AS 身体状况,
       f.其他主要成员 AS 其他主要成员, f.配偶姓名 AS 配偶姓名,
       f."欠信用社贷(万元)" AS "欠信用社贷(万元)", f.配偶单位 AS 配偶单位,
       f.其他 AS 其他, f.遵纪守法情况 AS 遵纪守法情况,
       f.借款人信用状况 AS 借款人信用状况, f.信贷员意见 AS 信贷员意见,
       f.信用社意见 AS 信用社意见, f.核定借款额度 AS 核定借款额度,
       f.年龄 AS 年龄, f.配偶年龄 AS 配偶年龄, f."收入(元)1" AS "收入(元)1",
       f."收入(元)2" AS "收入(元)2", f.照片路径 AS 照片路径,
       NULL::quellmark_untyped AS 职务
FROM 农户详细资料 f LEFT JOIN 隶属部门 d ON d.id = f.隶属部门;

CREATE TABLE 公司信息 (
    公司名称 quellmark_nocase_50,
    法人代表 quellmark_nocase_20,
    电话     quellmark_nocase_30,
    传真     quellmark_nocase_30,
    邮编     quellmark_nocase_10,
    地址     quellmark_nocase_100,
    网址     quellmark_nocase_100,
    商标     VARCHAR(1024),
    rowid    bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY
);

CREATE TABLE 可查询列表清单 (
    "TableName" quellmark_nocase_50,
    rowid       bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY
);

CREATE TABLE 民族       (民族       quellmark_nocase_20, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 籍贯       (籍贯       quellmark_nocase_50, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 政治面貌   (政治面貌   quellmark_nocase_20, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 户口性质   (户口性质   quellmark_nocase_20, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE "乡(镇)"   ("乡(镇)"   quellmark_nocase_30, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 村         (村         quellmark_nocase_30, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 组         (组         quellmark_nocase_30, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 项目1      (项目1      quellmark_nocase_30, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 单位1      (单位1      quellmark_nocase_20, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 品种1      (品种1      quellmark_nocase_30, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 项目2      (项目2      quellmark_nocase_30, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 单位2      (单位2      quellmark_nocase_20, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 品种2      (品种2      quellmark_nocase_30, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);
CREATE TABLE 状态       (状态       quellmark_nocase_20, rowid bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY);

INSERT INTO 可查询列表清单 ("TableName") VALUES
    ('民族'), ('籍贯'), ('政治面貌'), ('户口性质'), ('乡(镇)'), ('村'), ('组'),
    ('项目1'), ('单位1'), ('品种1'), ('项目2'), ('单位2'), ('品种2'), ('状态');

CREATE TABLE "Note" (
    "ID"    bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    "Note"  TEXT,
    "isDay" VARCHAR(19) DEFAULT (to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')),
    rowid   bigint GENERATED ALWAYS AS ("ID") STORED
);

-- A farmer is written only into a department that is there (see schema.sql).
-- The department's row stays locked until the farmer's write commits: a
-- delete of it by another user waits for that commit (and then takes the
-- farmer with it), or has gone first and the write is refused.
CREATE FUNCTION 农户_部门存在() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NEW.隶属部门 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM 隶属部门 WHERE id = NEW.隶属部门 FOR SHARE) THEN
        RAISE EXCEPTION '所选部门已被删除,请重新选择部门!';
    END IF;
    RETURN NEW;
END
$$;
CREATE TRIGGER 农户_部门存在_添加 BEFORE INSERT ON 农户详细资料
    FOR EACH ROW EXECUTE FUNCTION 农户_部门存在();
CREATE TRIGGER 农户_部门存在_修改 BEFORE UPDATE OF 隶属部门 ON 农户详细资料
    FOR EACH ROW EXECUTE FUNCTION 农户_部门存在();

-- The declared width of every NOCASE column, named quellmark_width_<column>.
DO $$
DECLARE
    c record;
BEGIN
    FOR c IN SELECT cl.relname, a.attname, substring(t.typname from '^quellmark_nocase_([0-9]+)$') AS width
             FROM pg_attribute a JOIN pg_class cl ON cl.oid = a.attrelid JOIN pg_type t ON t.oid = a.atttypid
             WHERE cl.relkind = 'r' AND a.attnum > 0 AND t.typname ~ '^quellmark_nocase_[0-9]+$'
             AND cl.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) LOOP
        EXECUTE format('ALTER TABLE %I ADD CONSTRAINT %I CHECK (char_length(%I) <= %s)',
                       c.relname, 'quellmark_width_' || c.attname, c.attname, c.width);
    END LOOP;
END
$$;

CREATE SEQUENCE quellmark_data_version;
CREATE FUNCTION quellmark_wrote() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM nextval('quellmark_data_version');
    -- This connection's own writes (gone again with a rollback: then the
    -- write counts as another's, and the list reads its keys again).
    PERFORM set_config('quellmark.own_writes',
                       (coalesce(nullif(current_setting('quellmark.own_writes', true), ''), '0')::bigint + 1)::text, false);
    RETURN NULL;
END
$$;
DO $$
DECLARE
    t text;
BEGIN
    FOR t IN SELECT relname FROM pg_class WHERE relkind = 'r'
             AND relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) LOOP
        EXECUTE format('CREATE TRIGGER quellmark_wrote AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %I '
                       'FOR EACH STATEMENT EXECUTE FUNCTION quellmark_wrote()', t);
    END LOOP;
END
$$;

CREATE FUNCTION quellmark_user_version() RETURNS integer LANGUAGE sql IMMUTABLE RETURN 8;
