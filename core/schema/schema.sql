-- The structure of Data.mdb.
--
-- Text columns compare and sort without regard to ASCII letter case (NOCASE,
-- built into SQLite, so the sqlite3 shell and scripts read and write the file
-- as the program does). Declared widths are the sizes the program cuts typed
-- text to; a text column without a width is a long text.
--
-- Declared widths:
--   系统管理员: 用户名 16, 密码 128 (the Argon2id string form is about 100)
--   隶属部门:   隶属部门 16, 上层部门 16, 部门职责 255, 机构号 60
--   农户详细资料: 农户编号 20, 合同编号 80 (机构号 60 + 农户编号 20), 姓名 20,
--              身份证号 20, short texts 10 to 100 as below, 照片路径 1024
--   公司信息:   公司名称 50, 法人代表 20, 电话 30, 传真 30, 邮编 10, 地址 100,
--              网址 100, 商标 1024
--   lookup tables: the width of the farmer column they feed

CREATE TABLE 系统管理员 (
    用户名 VARCHAR(16) COLLATE NOCASE,
    密码   VARCHAR(128),
    权限   BOOLEAN NOT NULL DEFAULT 0
);
CREATE INDEX 系统管理员_用户名 ON 系统管理员 (用户名);

CREATE TABLE 隶属部门 (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    隶属部门 VARCHAR(16) COLLATE NOCASE,
    上层部门 VARCHAR(16) COLLATE NOCASE NOT NULL DEFAULT '',
    层次     INTEGER NOT NULL DEFAULT 1,
    部门职责 VARCHAR(255),
    机构号   VARCHAR(60)
);
CREATE INDEX 隶属部门_名称 ON 隶属部门 (隶属部门);
CREATE INDEX 隶属部门_层次 ON 隶属部门 (层次, id);
CREATE INDEX 隶属部门_上层 ON 隶属部门 (上层部门);

CREATE TABLE 农户详细资料 (
    农户编号           VARCHAR(20) COLLATE NOCASE,
    隶属部门           INTEGER,
    合同编号           VARCHAR(80) COLLATE NOCASE,
    登记日期           DATE,
    出生日期           DATE,
    姓名               VARCHAR(20) COLLATE NOCASE,
    性别               VARCHAR(2) COLLATE NOCASE,
    民族               VARCHAR(20) COLLATE NOCASE,
    籍贯               VARCHAR(50) COLLATE NOCASE,
    政治面貌           VARCHAR(20) COLLATE NOCASE,
    户口性质           VARCHAR(20) COLLATE NOCASE,
    [乡(镇)]           VARCHAR(30) COLLATE NOCASE,
    村                 VARCHAR(30) COLLATE NOCASE,
    组                 VARCHAR(30) COLLATE NOCASE,
    项目1              VARCHAR(30) COLLATE NOCASE,
    单位1              VARCHAR(20) COLLATE NOCASE,
    品种1              VARCHAR(30) COLLATE NOCASE,
    项目2              VARCHAR(30) COLLATE NOCASE,
    单位2              VARCHAR(20) COLLATE NOCASE,
    品种2              VARCHAR(30) COLLATE NOCASE,
    状态               VARCHAR(20) COLLATE NOCASE,
    身份证号           VARCHAR(20) COLLATE NOCASE,
    家庭人口           VARCHAR(10) COLLATE NOCASE,
    [承包土地(亩)]     VARCHAR(20) COLLATE NOCASE,
    [民间借贷(万元)]   VARCHAR(20) COLLATE NOCASE,
    身体状况           VARCHAR(20) COLLATE NOCASE,
    其他主要成员       VARCHAR(100) COLLATE NOCASE,
    配偶姓名           VARCHAR(20) COLLATE NOCASE,
    [欠信用社贷(万元)] VARCHAR(20) COLLATE NOCASE,
    配偶单位           VARCHAR(50) COLLATE NOCASE,
    其他               VARCHAR(255) COLLATE NOCASE,
    遵纪守法情况       TEXT COLLATE NOCASE,
    借款人信用状况     TEXT COLLATE NOCASE,
    信贷员意见         TEXT COLLATE NOCASE,
    信用社意见         TEXT COLLATE NOCASE,
    核定借款额度       TEXT COLLATE NOCASE,
    年龄               NUMERIC,
    配偶年龄           NUMERIC,
    [收入(元)1]        NUMERIC,
    [收入(元)2]        VARCHAR(20) COLLATE NOCASE,
    照片路径           VARCHAR(1024)
);
-- The list's default order and the editor's look-up by number.
CREATE INDEX 农户_编号 ON 农户详细资料 (农户编号);
-- A department's farmers and the per-department counts.
CREATE INDEX 农户_部门 ON 农户详细资料 (隶属部门, 农户编号);
-- Narrow indexes that the search scans instead of the whole table.
CREATE INDEX 农户_姓名 ON 农户详细资料 (姓名, 农户编号);
CREATE INDEX 农户_身份证号 ON 农户详细资料 (身份证号, 农户编号);
-- The amounts that the summaries sum, beside the department (version 4): a
-- summary by department reads this index alone, not the farmers' long rows.
CREATE INDEX 农户_金额 ON 农户详细资料 (隶属部门, 家庭人口, [承包土地(亩)], 核定借款额度, [欠信用社贷(万元)],
    [民间借贷(万元)], [收入(元)1], [收入(元)2]);

-- Farmers with their department's name. The first three columns are fixed
-- (农户编号, 隶属部门, 姓名); the rest follow the table's order; 职务 is not
-- kept for farmers and is always null.
CREATE VIEW v农户详细资料 AS
SELECT f.农户编号 AS 农户编号, d.隶属部门 AS 隶属部门, f.姓名 AS 姓名,
       f.合同编号 AS 合同编号, f.登记日期 AS 登记日期, f.出生日期 AS 出生日期,
       f.性别 AS 性别, f.民族 AS 民族, f.籍贯 AS 籍贯, f.政治面貌 AS 政治面貌,
       f.户口性质 AS 户口性质, f.[乡(镇)] AS [乡(镇)], f.村 AS 村, f.组 AS 组,
       f.项目1 AS 项目1, f.单位1 AS 单位1, f.品种1 AS 品种1, f.项目2 AS 项目2,
       f.单位2 AS 单位2, f.品种2 AS 品种2, f.状态 AS 状态, f.身份证号 AS 身份证号,
       f.家庭人口 AS 家庭人口, f.[承包土地(亩)] AS [承包土地(亩)],
       f.[民间借贷(万元)] AS [民间借贷(万元)], f.身体状况 AS 身体状况,
       f.其他主要成员 AS 其他主要成员, f.配偶姓名 AS 配偶姓名,
       f.[欠信用社贷(万元)] AS [欠信用社贷(万元)], f.配偶单位 AS 配偶单位,
       f.其他 AS 其他, f.遵纪守法情况 AS 遵纪守法情况,
       f.借款人信用状况 AS 借款人信用状况, f.信贷员意见 AS 信贷员意见,
       f.信用社意见 AS 信用社意见, f.核定借款额度 AS 核定借款额度,
       f.年龄 AS 年龄, f.配偶年龄 AS 配偶年龄, f.[收入(元)1] AS [收入(元)1],
       f.[收入(元)2] AS [收入(元)2], f.照片路径 AS 照片路径,
       NULL AS 职务
FROM 农户详细资料 f LEFT JOIN 隶属部门 d ON d.id = f.隶属部门;

CREATE TABLE 公司信息 (
    公司名称 VARCHAR(50) COLLATE NOCASE,
    法人代表 VARCHAR(20) COLLATE NOCASE,
    电话     VARCHAR(30) COLLATE NOCASE,
    传真     VARCHAR(30) COLLATE NOCASE,
    邮编     VARCHAR(10) COLLATE NOCASE,
    地址     VARCHAR(100) COLLATE NOCASE,
    网址     VARCHAR(100) COLLATE NOCASE,
    商标     VARCHAR(1024)
);

CREATE TABLE 可查询列表清单 (
    TableName VARCHAR(50) COLLATE NOCASE
);

-- Lookup lists: one table per drop-down box of the farmer editor; the first
-- column is named like the table.
CREATE TABLE 民族       (民族       VARCHAR(20) COLLATE NOCASE);
CREATE TABLE 籍贯       (籍贯       VARCHAR(50) COLLATE NOCASE);
CREATE TABLE 政治面貌   (政治面貌   VARCHAR(20) COLLATE NOCASE);
CREATE TABLE 户口性质   (户口性质   VARCHAR(20) COLLATE NOCASE);
CREATE TABLE [乡(镇)]   ([乡(镇)]   VARCHAR(30) COLLATE NOCASE);
CREATE TABLE 村         (村         VARCHAR(30) COLLATE NOCASE);
CREATE TABLE 组         (组         VARCHAR(30) COLLATE NOCASE);
CREATE TABLE 项目1      (项目1      VARCHAR(30) COLLATE NOCASE);
CREATE TABLE 单位1      (单位1      VARCHAR(20) COLLATE NOCASE);
CREATE TABLE 品种1      (品种1      VARCHAR(30) COLLATE NOCASE);
CREATE TABLE 项目2      (项目2      VARCHAR(30) COLLATE NOCASE);
CREATE TABLE 单位2      (单位2      VARCHAR(20) COLLATE NOCASE);
CREATE TABLE 品种2      (品种2      VARCHAR(30) COLLATE NOCASE);
CREATE TABLE 状态       (状态       VARCHAR(20) COLLATE NOCASE);

INSERT INTO 可查询列表清单 (TableName) VALUES
    ('民族'), ('籍贯'), ('政治面貌'), ('户口性质'), ('乡(镇)'), ('村'), ('组'),
    ('项目1'), ('单位1'), ('品种1'), ('项目2'), ('单位2'), ('品种2'), ('状态');

CREATE TABLE [Note] (
    ID    INTEGER PRIMARY KEY AUTOINCREMENT,
    Note  TEXT,
    isDay VARCHAR(19) DEFAULT (datetime('now', 'localtime'))
);

-- A farmer is written only into a department that is there: a save racing
-- another program's delete of the department fails whole (the windows check
-- the same inside their transaction and say so first). Farmers whose
-- department went before these triggers existed are kept as they are.
CREATE TRIGGER 农户_部门存在_添加 BEFORE INSERT ON 农户详细资料
WHEN NEW.隶属部门 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM 隶属部门 WHERE id = NEW.隶属部门)
BEGIN SELECT RAISE(ABORT, '所选部门已被删除,请重新选择部门!'); END;
CREATE TRIGGER 农户_部门存在_修改 BEFORE UPDATE OF 隶属部门 ON 农户详细资料
WHEN NEW.隶属部门 IS NOT NULL AND NOT EXISTS (SELECT 1 FROM 隶属部门 WHERE id = NEW.隶属部门)
BEGIN SELECT RAISE(ABORT, '所选部门已被删除,请重新选择部门!'); END;

-- The text index of the long texts, one table for each column: a row of the
-- index has the farmer's rowid and, as words, every single character and
-- every two adjacent characters of the column's text, each written as the
-- hexadecimal UTF-16 code units (ASCII letters in lower case, as LIKE
-- compares them). Built-in FTS5 and its ascii tokenizer only, so that any
-- SQLite with FTS5 reads and checks the file (and can MATCH the words); the
-- words are made by the program (core/schema/FarmerTextIndex).
CREATE VIRTUAL TABLE 农户文本_遵纪守法情况 USING fts5(词, content='', detail=none, columnsize=0, tokenize='ascii');
CREATE VIRTUAL TABLE 农户文本_借款人信用状况 USING fts5(词, content='', detail=none, columnsize=0, tokenize='ascii');
CREATE VIRTUAL TABLE 农户文本_信贷员意见 USING fts5(词, content='', detail=none, columnsize=0, tokenize='ascii');
CREATE VIRTUAL TABLE 农户文本_信用社意见 USING fts5(词, content='', detail=none, columnsize=0, tokenize='ascii');
CREATE VIRTUAL TABLE 农户文本_核定借款额度 USING fts5(词, content='', detail=none, columnsize=0, tokenize='ascii');
-- One row: 改动 counts the rows written to 农户详细资料 by anyone (the
-- triggers below, so the sqlite3 shell counts too); 已索引 counts those the
-- program wrote into the text index as well. The index is used only while
-- the two are equal; quellmark-db reindex rebuilds it.
CREATE TABLE 农户文本索引状态 (
    改动   INTEGER NOT NULL DEFAULT 0,
    已索引 INTEGER NOT NULL DEFAULT 0
);
INSERT INTO 农户文本索引状态 (改动, 已索引) VALUES (0, 0);
CREATE TRIGGER 农户_文本改动_添加 AFTER INSERT ON 农户详细资料
BEGIN UPDATE 农户文本索引状态 SET 改动 = 改动 + 1; END;
CREATE TRIGGER 农户_文本改动_修改 AFTER UPDATE ON 农户详细资料
BEGIN UPDATE 农户文本索引状态 SET 改动 = 改动 + 1; END;
CREATE TRIGGER 农户_文本改动_删除 AFTER DELETE ON 农户详细资料
BEGIN UPDATE 农户文本索引状态 SET 改动 = 改动 + 1; END;
