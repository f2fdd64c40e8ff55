-- The change history (修改记录): every write of the archive's tables, one
-- entry a row written, in the same statement as the write, by the triggers
-- below (built-in functions only, so the sqlite3 shell writes the file as
-- before and its writes are recorded too).
--
-- An entry: 序号 (its place in the chain), 批次 (the 序号 at which the batch it
-- belongs to began: an import, a department's delete with its farmers), 时间,
-- 用户名 (the program's account), 地址 (the computer's address on a server),
-- 种类 (添加 / 修改 / 删除, or the program's own: 导入, 部门删除, 恢复, 归档),
-- 表名 and 对象 (the row's key: 农户编号, the department's name ...), 内容
-- (a line for each column written: its name, its old and its new value as
-- SQL literals (quote(): NULL, 12, 'text' with '' for a quote), separated
-- by tabs; a password never, only '***' for one that is there; the
-- program's own entries name what they did the same way) and 散列: SHA-256 of the
-- previous entry's 散列 and this entry's fields (core/schema/History). The
-- program seals each entry as it is written (a trigger of its own
-- connection); an entry written by another tool stays unsealed (散列 null)
-- and the check names it. 修改记录链 holds where the chain begins (entries
-- before it moved to an archive file) and its last entry.
CREATE TABLE 修改记录 (
    序号   INTEGER PRIMARY KEY,
    批次   INTEGER,
    时间   VARCHAR(19),
    用户名 VARCHAR(16) COLLATE NOCASE,
    地址   VARCHAR(64),
    种类   VARCHAR(10),
    表名   VARCHAR(50) COLLATE NOCASE,
    对象   VARCHAR(80) COLLATE NOCASE,
    内容   TEXT,
    散列   VARCHAR(64)
);
CREATE INDEX 修改记录_对象 ON 修改记录 (对象, 表名);
CREATE TABLE 修改记录链 (
    起点序号 INTEGER NOT NULL,
    起点散列 VARCHAR(64) NOT NULL,
    末序号   INTEGER NOT NULL,
    末散列   VARCHAR(64) NOT NULL
);
INSERT INTO 修改记录链 (起点序号, 起点散列, 末序号, 末散列) VALUES
    (0, '0000000000000000000000000000000000000000000000000000000000000000',
     0, '0000000000000000000000000000000000000000000000000000000000000000');
-- A sealed entry is never changed nor deleted (the archival step moves old
-- entries out with this trigger set aside in its transaction).
CREATE TRIGGER 修改记录_不能修改 BEFORE UPDATE ON 修改记录 WHEN OLD.散列 IS NOT NULL
BEGIN SELECT RAISE(ABORT, '修改记录不能修改或删除。'); END;
CREATE TRIGGER 修改记录_不能删除 BEFORE DELETE ON 修改记录
BEGIN SELECT RAISE(ABORT, '修改记录不能修改或删除。'); END;
-- One trigger for each write of each table. An update that changed no
-- column (compared exactly: letter case counts) leaves no entry.
CREATE TRIGGER [修改记录_系统管理员_添加] AFTER INSERT ON 系统管理员
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '系统管理员', NEW.用户名, c FROM (SELECT
        CASE WHEN NEW.用户名 IS NOT NULL THEN '用户名' || char(9) || 'NULL' || char(9) || quote(NEW.用户名) || char(10) ELSE '' END ||
        CASE WHEN NEW.密码 IS NOT NULL THEN '密码' || char(9) || 'NULL' || char(9) || quote(CASE WHEN NEW.密码 IS NULL THEN NULL ELSE '***' END) || char(10) ELSE '' END ||
        CASE WHEN NEW.权限 IS NOT NULL THEN '权限' || char(9) || 'NULL' || char(9) || quote(NEW.权限) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_系统管理员_修改] AFTER UPDATE ON 系统管理员
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '系统管理员', NEW.用户名, c FROM (SELECT
        CASE WHEN OLD.用户名 IS NOT NEW.用户名 COLLATE BINARY THEN '用户名' || char(9) || quote(OLD.用户名) || char(9) || quote(NEW.用户名) || char(10) ELSE '' END ||
        CASE WHEN OLD.密码 IS NOT NEW.密码 COLLATE BINARY THEN '密码' || char(9) || quote(CASE WHEN OLD.密码 IS NULL THEN NULL ELSE '***' END) || char(9) || quote(CASE WHEN NEW.密码 IS NULL THEN NULL ELSE '***' END) || char(10) ELSE '' END ||
        CASE WHEN OLD.权限 IS NOT NEW.权限 COLLATE BINARY THEN '权限' || char(9) || quote(OLD.权限) || char(9) || quote(NEW.权限) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_系统管理员_删除] AFTER DELETE ON 系统管理员
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '系统管理员', OLD.用户名, c FROM (SELECT
        CASE WHEN OLD.用户名 IS NOT NULL THEN '用户名' || char(9) || quote(OLD.用户名) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.密码 IS NOT NULL THEN '密码' || char(9) || quote(CASE WHEN OLD.密码 IS NULL THEN NULL ELSE '***' END) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.权限 IS NOT NULL THEN '权限' || char(9) || quote(OLD.权限) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_部门_添加] AFTER INSERT ON 隶属部门
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '隶属部门', NEW.隶属部门, c FROM (SELECT
        CASE WHEN NEW.id IS NOT NULL THEN 'id' || char(9) || 'NULL' || char(9) || quote(NEW.id) || char(10) ELSE '' END ||
        CASE WHEN NEW.隶属部门 IS NOT NULL THEN '隶属部门' || char(9) || 'NULL' || char(9) || quote(NEW.隶属部门) || char(10) ELSE '' END ||
        CASE WHEN NEW.上层部门 IS NOT NULL THEN '上层部门' || char(9) || 'NULL' || char(9) || quote(NEW.上层部门) || char(10) ELSE '' END ||
        CASE WHEN NEW.层次 IS NOT NULL THEN '层次' || char(9) || 'NULL' || char(9) || quote(NEW.层次) || char(10) ELSE '' END ||
        CASE WHEN NEW.部门职责 IS NOT NULL THEN '部门职责' || char(9) || 'NULL' || char(9) || quote(NEW.部门职责) || char(10) ELSE '' END ||
        CASE WHEN NEW.机构号 IS NOT NULL THEN '机构号' || char(9) || 'NULL' || char(9) || quote(NEW.机构号) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_部门_修改] AFTER UPDATE ON 隶属部门
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '隶属部门', NEW.隶属部门, c FROM (SELECT
        CASE WHEN OLD.id IS NOT NEW.id COLLATE BINARY THEN 'id' || char(9) || quote(OLD.id) || char(9) || quote(NEW.id) || char(10) ELSE '' END ||
        CASE WHEN OLD.隶属部门 IS NOT NEW.隶属部门 COLLATE BINARY THEN '隶属部门' || char(9) || quote(OLD.隶属部门) || char(9) || quote(NEW.隶属部门) || char(10) ELSE '' END ||
        CASE WHEN OLD.上层部门 IS NOT NEW.上层部门 COLLATE BINARY THEN '上层部门' || char(9) || quote(OLD.上层部门) || char(9) || quote(NEW.上层部门) || char(10) ELSE '' END ||
        CASE WHEN OLD.层次 IS NOT NEW.层次 COLLATE BINARY THEN '层次' || char(9) || quote(OLD.层次) || char(9) || quote(NEW.层次) || char(10) ELSE '' END ||
        CASE WHEN OLD.部门职责 IS NOT NEW.部门职责 COLLATE BINARY THEN '部门职责' || char(9) || quote(OLD.部门职责) || char(9) || quote(NEW.部门职责) || char(10) ELSE '' END ||
        CASE WHEN OLD.机构号 IS NOT NEW.机构号 COLLATE BINARY THEN '机构号' || char(9) || quote(OLD.机构号) || char(9) || quote(NEW.机构号) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_部门_删除] AFTER DELETE ON 隶属部门
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '隶属部门', OLD.隶属部门, c FROM (SELECT
        CASE WHEN OLD.id IS NOT NULL THEN 'id' || char(9) || quote(OLD.id) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.隶属部门 IS NOT NULL THEN '隶属部门' || char(9) || quote(OLD.隶属部门) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.上层部门 IS NOT NULL THEN '上层部门' || char(9) || quote(OLD.上层部门) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.层次 IS NOT NULL THEN '层次' || char(9) || quote(OLD.层次) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.部门职责 IS NOT NULL THEN '部门职责' || char(9) || quote(OLD.部门职责) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.机构号 IS NOT NULL THEN '机构号' || char(9) || quote(OLD.机构号) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_农户_添加] AFTER INSERT ON 农户详细资料
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '农户详细资料', NEW.农户编号, c FROM (SELECT
        CASE WHEN NEW.农户编号 IS NOT NULL THEN '农户编号' || char(9) || 'NULL' || char(9) || quote(NEW.农户编号) || char(10) ELSE '' END ||
        CASE WHEN NEW.隶属部门 IS NOT NULL THEN '隶属部门' || char(9) || 'NULL' || char(9) || quote(NEW.隶属部门) || char(10) ELSE '' END ||
        CASE WHEN NEW.合同编号 IS NOT NULL THEN '合同编号' || char(9) || 'NULL' || char(9) || quote(NEW.合同编号) || char(10) ELSE '' END ||
        CASE WHEN NEW.登记日期 IS NOT NULL THEN '登记日期' || char(9) || 'NULL' || char(9) || quote(NEW.登记日期) || char(10) ELSE '' END ||
        CASE WHEN NEW.出生日期 IS NOT NULL THEN '出生日期' || char(9) || 'NULL' || char(9) || quote(NEW.出生日期) || char(10) ELSE '' END ||
        CASE WHEN NEW.姓名 IS NOT NULL THEN '姓名' || char(9) || 'NULL' || char(9) || quote(NEW.姓名) || char(10) ELSE '' END ||
        CASE WHEN NEW.性别 IS NOT NULL THEN '性别' || char(9) || 'NULL' || char(9) || quote(NEW.性别) || char(10) ELSE '' END ||
        CASE WHEN NEW.民族 IS NOT NULL THEN '民族' || char(9) || 'NULL' || char(9) || quote(NEW.民族) || char(10) ELSE '' END ||
        CASE WHEN NEW.籍贯 IS NOT NULL THEN '籍贯' || char(9) || 'NULL' || char(9) || quote(NEW.籍贯) || char(10) ELSE '' END ||
        CASE WHEN NEW.政治面貌 IS NOT NULL THEN '政治面貌' || char(9) || 'NULL' || char(9) || quote(NEW.政治面貌) || char(10) ELSE '' END ||
        CASE WHEN NEW.户口性质 IS NOT NULL THEN '户口性质' || char(9) || 'NULL' || char(9) || quote(NEW.户口性质) || char(10) ELSE '' END ||
        CASE WHEN NEW.[乡(镇)] IS NOT NULL THEN '乡(镇)' || char(9) || 'NULL' || char(9) || quote(NEW.[乡(镇)]) || char(10) ELSE '' END ||
        CASE WHEN NEW.村 IS NOT NULL THEN '村' || char(9) || 'NULL' || char(9) || quote(NEW.村) || char(10) ELSE '' END ||
        CASE WHEN NEW.组 IS NOT NULL THEN '组' || char(9) || 'NULL' || char(9) || quote(NEW.组) || char(10) ELSE '' END ||
        CASE WHEN NEW.项目1 IS NOT NULL THEN '项目1' || char(9) || 'NULL' || char(9) || quote(NEW.项目1) || char(10) ELSE '' END ||
        CASE WHEN NEW.单位1 IS NOT NULL THEN '单位1' || char(9) || 'NULL' || char(9) || quote(NEW.单位1) || char(10) ELSE '' END ||
        CASE WHEN NEW.品种1 IS NOT NULL THEN '品种1' || char(9) || 'NULL' || char(9) || quote(NEW.品种1) || char(10) ELSE '' END ||
        CASE WHEN NEW.项目2 IS NOT NULL THEN '项目2' || char(9) || 'NULL' || char(9) || quote(NEW.项目2) || char(10) ELSE '' END ||
        CASE WHEN NEW.单位2 IS NOT NULL THEN '单位2' || char(9) || 'NULL' || char(9) || quote(NEW.单位2) || char(10) ELSE '' END ||
        CASE WHEN NEW.品种2 IS NOT NULL THEN '品种2' || char(9) || 'NULL' || char(9) || quote(NEW.品种2) || char(10) ELSE '' END ||
        CASE WHEN NEW.状态 IS NOT NULL THEN '状态' || char(9) || 'NULL' || char(9) || quote(NEW.状态) || char(10) ELSE '' END ||
        CASE WHEN NEW.身份证号 IS NOT NULL THEN '身份证号' || char(9) || 'NULL' || char(9) || quote(NEW.身份证号) || char(10) ELSE '' END ||
        CASE WHEN NEW.家庭人口 IS NOT NULL THEN '家庭人口' || char(9) || 'NULL' || char(9) || quote(NEW.家庭人口) || char(10) ELSE '' END ||
        CASE WHEN NEW.[承包土地(亩)] IS NOT NULL THEN '承包土地(亩)' || char(9) || 'NULL' || char(9) || quote(NEW.[承包土地(亩)]) || char(10) ELSE '' END ||
        CASE WHEN NEW.[民间借贷(万元)] IS NOT NULL THEN '民间借贷(万元)' || char(9) || 'NULL' || char(9) || quote(NEW.[民间借贷(万元)]) || char(10) ELSE '' END ||
        CASE WHEN NEW.身体状况 IS NOT NULL THEN '身体状况' || char(9) || 'NULL' || char(9) || quote(NEW.身体状况) || char(10) ELSE '' END ||
        CASE WHEN NEW.其他主要成员 IS NOT NULL THEN '其他主要成员' || char(9) || 'NULL' || char(9) || quote(NEW.其他主要成员) || char(10) ELSE '' END ||
        CASE WHEN NEW.配偶姓名 IS NOT NULL THEN '配偶姓名' || char(9) || 'NULL' || char(9) || quote(NEW.配偶姓名) || char(10) ELSE '' END ||
        CASE WHEN NEW.[欠信用社贷(万元)] IS NOT NULL THEN '欠信用社贷(万元)' || char(9) || 'NULL' || char(9) || quote(NEW.[欠信用社贷(万元)]) || char(10) ELSE '' END ||
        CASE WHEN NEW.配偶单位 IS NOT NULL THEN '配偶单位' || char(9) || 'NULL' || char(9) || quote(NEW.配偶单位) || char(10) ELSE '' END ||
        CASE WHEN NEW.其他 IS NOT NULL THEN '其他' || char(9) || 'NULL' || char(9) || quote(NEW.其他) || char(10) ELSE '' END ||
        CASE WHEN NEW.遵纪守法情况 IS NOT NULL THEN '遵纪守法情况' || char(9) || 'NULL' || char(9) || quote(NEW.遵纪守法情况) || char(10) ELSE '' END ||
        CASE WHEN NEW.借款人信用状况 IS NOT NULL THEN '借款人信用状况' || char(9) || 'NULL' || char(9) || quote(NEW.借款人信用状况) || char(10) ELSE '' END ||
        CASE WHEN NEW.信贷员意见 IS NOT NULL THEN '信贷员意见' || char(9) || 'NULL' || char(9) || quote(NEW.信贷员意见) || char(10) ELSE '' END ||
        CASE WHEN NEW.信用社意见 IS NOT NULL THEN '信用社意见' || char(9) || 'NULL' || char(9) || quote(NEW.信用社意见) || char(10) ELSE '' END ||
        CASE WHEN NEW.核定借款额度 IS NOT NULL THEN '核定借款额度' || char(9) || 'NULL' || char(9) || quote(NEW.核定借款额度) || char(10) ELSE '' END ||
        CASE WHEN NEW.年龄 IS NOT NULL THEN '年龄' || char(9) || 'NULL' || char(9) || quote(NEW.年龄) || char(10) ELSE '' END ||
        CASE WHEN NEW.配偶年龄 IS NOT NULL THEN '配偶年龄' || char(9) || 'NULL' || char(9) || quote(NEW.配偶年龄) || char(10) ELSE '' END ||
        CASE WHEN NEW.[收入(元)1] IS NOT NULL THEN '收入(元)1' || char(9) || 'NULL' || char(9) || quote(NEW.[收入(元)1]) || char(10) ELSE '' END ||
        CASE WHEN NEW.[收入(元)2] IS NOT NULL THEN '收入(元)2' || char(9) || 'NULL' || char(9) || quote(NEW.[收入(元)2]) || char(10) ELSE '' END ||
        CASE WHEN NEW.照片路径 IS NOT NULL THEN '照片路径' || char(9) || 'NULL' || char(9) || quote(NEW.照片路径) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_农户_修改] AFTER UPDATE ON 农户详细资料
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '农户详细资料', NEW.农户编号, c FROM (SELECT
        CASE WHEN OLD.农户编号 IS NOT NEW.农户编号 COLLATE BINARY THEN '农户编号' || char(9) || quote(OLD.农户编号) || char(9) || quote(NEW.农户编号) || char(10) ELSE '' END ||
        CASE WHEN OLD.隶属部门 IS NOT NEW.隶属部门 COLLATE BINARY THEN '隶属部门' || char(9) || quote(OLD.隶属部门) || char(9) || quote(NEW.隶属部门) || char(10) ELSE '' END ||
        CASE WHEN OLD.合同编号 IS NOT NEW.合同编号 COLLATE BINARY THEN '合同编号' || char(9) || quote(OLD.合同编号) || char(9) || quote(NEW.合同编号) || char(10) ELSE '' END ||
        CASE WHEN OLD.登记日期 IS NOT NEW.登记日期 COLLATE BINARY THEN '登记日期' || char(9) || quote(OLD.登记日期) || char(9) || quote(NEW.登记日期) || char(10) ELSE '' END ||
        CASE WHEN OLD.出生日期 IS NOT NEW.出生日期 COLLATE BINARY THEN '出生日期' || char(9) || quote(OLD.出生日期) || char(9) || quote(NEW.出生日期) || char(10) ELSE '' END ||
        CASE WHEN OLD.姓名 IS NOT NEW.姓名 COLLATE BINARY THEN '姓名' || char(9) || quote(OLD.姓名) || char(9) || quote(NEW.姓名) || char(10) ELSE '' END ||
        CASE WHEN OLD.性别 IS NOT NEW.性别 COLLATE BINARY THEN '性别' || char(9) || quote(OLD.性别) || char(9) || quote(NEW.性别) || char(10) ELSE '' END ||
        CASE WHEN OLD.民族 IS NOT NEW.民族 COLLATE BINARY THEN '民族' || char(9) || quote(OLD.民族) || char(9) || quote(NEW.民族) || char(10) ELSE '' END ||
        CASE WHEN OLD.籍贯 IS NOT NEW.籍贯 COLLATE BINARY THEN '籍贯' || char(9) || quote(OLD.籍贯) || char(9) || quote(NEW.籍贯) || char(10) ELSE '' END ||
        CASE WHEN OLD.政治面貌 IS NOT NEW.政治面貌 COLLATE BINARY THEN '政治面貌' || char(9) || quote(OLD.政治面貌) || char(9) || quote(NEW.政治面貌) || char(10) ELSE '' END ||
        CASE WHEN OLD.户口性质 IS NOT NEW.户口性质 COLLATE BINARY THEN '户口性质' || char(9) || quote(OLD.户口性质) || char(9) || quote(NEW.户口性质) || char(10) ELSE '' END ||
        CASE WHEN OLD.[乡(镇)] IS NOT NEW.[乡(镇)] COLLATE BINARY THEN '乡(镇)' || char(9) || quote(OLD.[乡(镇)]) || char(9) || quote(NEW.[乡(镇)]) || char(10) ELSE '' END ||
        CASE WHEN OLD.村 IS NOT NEW.村 COLLATE BINARY THEN '村' || char(9) || quote(OLD.村) || char(9) || quote(NEW.村) || char(10) ELSE '' END ||
        CASE WHEN OLD.组 IS NOT NEW.组 COLLATE BINARY THEN '组' || char(9) || quote(OLD.组) || char(9) || quote(NEW.组) || char(10) ELSE '' END ||
        CASE WHEN OLD.项目1 IS NOT NEW.项目1 COLLATE BINARY THEN '项目1' || char(9) || quote(OLD.项目1) || char(9) || quote(NEW.项目1) || char(10) ELSE '' END ||
        CASE WHEN OLD.单位1 IS NOT NEW.单位1 COLLATE BINARY THEN '单位1' || char(9) || quote(OLD.单位1) || char(9) || quote(NEW.单位1) || char(10) ELSE '' END ||
        CASE WHEN OLD.品种1 IS NOT NEW.品种1 COLLATE BINARY THEN '品种1' || char(9) || quote(OLD.品种1) || char(9) || quote(NEW.品种1) || char(10) ELSE '' END ||
        CASE WHEN OLD.项目2 IS NOT NEW.项目2 COLLATE BINARY THEN '项目2' || char(9) || quote(OLD.项目2) || char(9) || quote(NEW.项目2) || char(10) ELSE '' END ||
        CASE WHEN OLD.单位2 IS NOT NEW.单位2 COLLATE BINARY THEN '单位2' || char(9) || quote(OLD.单位2) || char(9) || quote(NEW.单位2) || char(10) ELSE '' END ||
        CASE WHEN OLD.品种2 IS NOT NEW.品种2 COLLATE BINARY THEN '品种2' || char(9) || quote(OLD.品种2) || char(9) || quote(NEW.品种2) || char(10) ELSE '' END ||
        CASE WHEN OLD.状态 IS NOT NEW.状态 COLLATE BINARY THEN '状态' || char(9) || quote(OLD.状态) || char(9) || quote(NEW.状态) || char(10) ELSE '' END ||
        CASE WHEN OLD.身份证号 IS NOT NEW.身份证号 COLLATE BINARY THEN '身份证号' || char(9) || quote(OLD.身份证号) || char(9) || quote(NEW.身份证号) || char(10) ELSE '' END ||
        CASE WHEN OLD.家庭人口 IS NOT NEW.家庭人口 COLLATE BINARY THEN '家庭人口' || char(9) || quote(OLD.家庭人口) || char(9) || quote(NEW.家庭人口) || char(10) ELSE '' END ||
        CASE WHEN OLD.[承包土地(亩)] IS NOT NEW.[承包土地(亩)] COLLATE BINARY THEN '承包土地(亩)' || char(9) || quote(OLD.[承包土地(亩)]) || char(9) || quote(NEW.[承包土地(亩)]) || char(10) ELSE '' END ||
        CASE WHEN OLD.[民间借贷(万元)] IS NOT NEW.[民间借贷(万元)] COLLATE BINARY THEN '民间借贷(万元)' || char(9) || quote(OLD.[民间借贷(万元)]) || char(9) || quote(NEW.[民间借贷(万元)]) || char(10) ELSE '' END ||
        CASE WHEN OLD.身体状况 IS NOT NEW.身体状况 COLLATE BINARY THEN '身体状况' || char(9) || quote(OLD.身体状况) || char(9) || quote(NEW.身体状况) || char(10) ELSE '' END ||
        CASE WHEN OLD.其他主要成员 IS NOT NEW.其他主要成员 COLLATE BINARY THEN '其他主要成员' || char(9) || quote(OLD.其他主要成员) || char(9) || quote(NEW.其他主要成员) || char(10) ELSE '' END ||
        CASE WHEN OLD.配偶姓名 IS NOT NEW.配偶姓名 COLLATE BINARY THEN '配偶姓名' || char(9) || quote(OLD.配偶姓名) || char(9) || quote(NEW.配偶姓名) || char(10) ELSE '' END ||
        CASE WHEN OLD.[欠信用社贷(万元)] IS NOT NEW.[欠信用社贷(万元)] COLLATE BINARY THEN '欠信用社贷(万元)' || char(9) || quote(OLD.[欠信用社贷(万元)]) || char(9) || quote(NEW.[欠信用社贷(万元)]) || char(10) ELSE '' END ||
        CASE WHEN OLD.配偶单位 IS NOT NEW.配偶单位 COLLATE BINARY THEN '配偶单位' || char(9) || quote(OLD.配偶单位) || char(9) || quote(NEW.配偶单位) || char(10) ELSE '' END ||
        CASE WHEN OLD.其他 IS NOT NEW.其他 COLLATE BINARY THEN '其他' || char(9) || quote(OLD.其他) || char(9) || quote(NEW.其他) || char(10) ELSE '' END ||
        CASE WHEN OLD.遵纪守法情况 IS NOT NEW.遵纪守法情况 COLLATE BINARY THEN '遵纪守法情况' || char(9) || quote(OLD.遵纪守法情况) || char(9) || quote(NEW.遵纪守法情况) || char(10) ELSE '' END ||
        CASE WHEN OLD.借款人信用状况 IS NOT NEW.借款人信用状况 COLLATE BINARY THEN '借款人信用状况' || char(9) || quote(OLD.借款人信用状况) || char(9) || quote(NEW.借款人信用状况) || char(10) ELSE '' END ||
        CASE WHEN OLD.信贷员意见 IS NOT NEW.信贷员意见 COLLATE BINARY THEN '信贷员意见' || char(9) || quote(OLD.信贷员意见) || char(9) || quote(NEW.信贷员意见) || char(10) ELSE '' END ||
        CASE WHEN OLD.信用社意见 IS NOT NEW.信用社意见 COLLATE BINARY THEN '信用社意见' || char(9) || quote(OLD.信用社意见) || char(9) || quote(NEW.信用社意见) || char(10) ELSE '' END ||
        CASE WHEN OLD.核定借款额度 IS NOT NEW.核定借款额度 COLLATE BINARY THEN '核定借款额度' || char(9) || quote(OLD.核定借款额度) || char(9) || quote(NEW.核定借款额度) || char(10) ELSE '' END ||
        CASE WHEN OLD.年龄 IS NOT NEW.年龄 COLLATE BINARY THEN '年龄' || char(9) || quote(OLD.年龄) || char(9) || quote(NEW.年龄) || char(10) ELSE '' END ||
        CASE WHEN OLD.配偶年龄 IS NOT NEW.配偶年龄 COLLATE BINARY THEN '配偶年龄' || char(9) || quote(OLD.配偶年龄) || char(9) || quote(NEW.配偶年龄) || char(10) ELSE '' END ||
        CASE WHEN OLD.[收入(元)1] IS NOT NEW.[收入(元)1] COLLATE BINARY THEN '收入(元)1' || char(9) || quote(OLD.[收入(元)1]) || char(9) || quote(NEW.[收入(元)1]) || char(10) ELSE '' END ||
        CASE WHEN OLD.[收入(元)2] IS NOT NEW.[收入(元)2] COLLATE BINARY THEN '收入(元)2' || char(9) || quote(OLD.[收入(元)2]) || char(9) || quote(NEW.[收入(元)2]) || char(10) ELSE '' END ||
        CASE WHEN OLD.照片路径 IS NOT NEW.照片路径 COLLATE BINARY THEN '照片路径' || char(9) || quote(OLD.照片路径) || char(9) || quote(NEW.照片路径) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_农户_删除] AFTER DELETE ON 农户详细资料
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '农户详细资料', OLD.农户编号, c FROM (SELECT
        CASE WHEN OLD.农户编号 IS NOT NULL THEN '农户编号' || char(9) || quote(OLD.农户编号) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.隶属部门 IS NOT NULL THEN '隶属部门' || char(9) || quote(OLD.隶属部门) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.合同编号 IS NOT NULL THEN '合同编号' || char(9) || quote(OLD.合同编号) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.登记日期 IS NOT NULL THEN '登记日期' || char(9) || quote(OLD.登记日期) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.出生日期 IS NOT NULL THEN '出生日期' || char(9) || quote(OLD.出生日期) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.姓名 IS NOT NULL THEN '姓名' || char(9) || quote(OLD.姓名) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.性别 IS NOT NULL THEN '性别' || char(9) || quote(OLD.性别) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.民族 IS NOT NULL THEN '民族' || char(9) || quote(OLD.民族) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.籍贯 IS NOT NULL THEN '籍贯' || char(9) || quote(OLD.籍贯) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.政治面貌 IS NOT NULL THEN '政治面貌' || char(9) || quote(OLD.政治面貌) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.户口性质 IS NOT NULL THEN '户口性质' || char(9) || quote(OLD.户口性质) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.[乡(镇)] IS NOT NULL THEN '乡(镇)' || char(9) || quote(OLD.[乡(镇)]) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.村 IS NOT NULL THEN '村' || char(9) || quote(OLD.村) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.组 IS NOT NULL THEN '组' || char(9) || quote(OLD.组) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.项目1 IS NOT NULL THEN '项目1' || char(9) || quote(OLD.项目1) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.单位1 IS NOT NULL THEN '单位1' || char(9) || quote(OLD.单位1) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.品种1 IS NOT NULL THEN '品种1' || char(9) || quote(OLD.品种1) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.项目2 IS NOT NULL THEN '项目2' || char(9) || quote(OLD.项目2) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.单位2 IS NOT NULL THEN '单位2' || char(9) || quote(OLD.单位2) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.品种2 IS NOT NULL THEN '品种2' || char(9) || quote(OLD.品种2) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.状态 IS NOT NULL THEN '状态' || char(9) || quote(OLD.状态) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.身份证号 IS NOT NULL THEN '身份证号' || char(9) || quote(OLD.身份证号) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.家庭人口 IS NOT NULL THEN '家庭人口' || char(9) || quote(OLD.家庭人口) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.[承包土地(亩)] IS NOT NULL THEN '承包土地(亩)' || char(9) || quote(OLD.[承包土地(亩)]) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.[民间借贷(万元)] IS NOT NULL THEN '民间借贷(万元)' || char(9) || quote(OLD.[民间借贷(万元)]) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.身体状况 IS NOT NULL THEN '身体状况' || char(9) || quote(OLD.身体状况) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.其他主要成员 IS NOT NULL THEN '其他主要成员' || char(9) || quote(OLD.其他主要成员) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.配偶姓名 IS NOT NULL THEN '配偶姓名' || char(9) || quote(OLD.配偶姓名) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.[欠信用社贷(万元)] IS NOT NULL THEN '欠信用社贷(万元)' || char(9) || quote(OLD.[欠信用社贷(万元)]) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.配偶单位 IS NOT NULL THEN '配偶单位' || char(9) || quote(OLD.配偶单位) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.其他 IS NOT NULL THEN '其他' || char(9) || quote(OLD.其他) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.遵纪守法情况 IS NOT NULL THEN '遵纪守法情况' || char(9) || quote(OLD.遵纪守法情况) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.借款人信用状况 IS NOT NULL THEN '借款人信用状况' || char(9) || quote(OLD.借款人信用状况) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.信贷员意见 IS NOT NULL THEN '信贷员意见' || char(9) || quote(OLD.信贷员意见) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.信用社意见 IS NOT NULL THEN '信用社意见' || char(9) || quote(OLD.信用社意见) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.核定借款额度 IS NOT NULL THEN '核定借款额度' || char(9) || quote(OLD.核定借款额度) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.年龄 IS NOT NULL THEN '年龄' || char(9) || quote(OLD.年龄) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.配偶年龄 IS NOT NULL THEN '配偶年龄' || char(9) || quote(OLD.配偶年龄) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.[收入(元)1] IS NOT NULL THEN '收入(元)1' || char(9) || quote(OLD.[收入(元)1]) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.[收入(元)2] IS NOT NULL THEN '收入(元)2' || char(9) || quote(OLD.[收入(元)2]) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.照片路径 IS NOT NULL THEN '照片路径' || char(9) || quote(OLD.照片路径) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_公司_添加] AFTER INSERT ON 公司信息
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '公司信息', NEW.公司名称, c FROM (SELECT
        CASE WHEN NEW.公司名称 IS NOT NULL THEN '公司名称' || char(9) || 'NULL' || char(9) || quote(NEW.公司名称) || char(10) ELSE '' END ||
        CASE WHEN NEW.法人代表 IS NOT NULL THEN '法人代表' || char(9) || 'NULL' || char(9) || quote(NEW.法人代表) || char(10) ELSE '' END ||
        CASE WHEN NEW.电话 IS NOT NULL THEN '电话' || char(9) || 'NULL' || char(9) || quote(NEW.电话) || char(10) ELSE '' END ||
        CASE WHEN NEW.传真 IS NOT NULL THEN '传真' || char(9) || 'NULL' || char(9) || quote(NEW.传真) || char(10) ELSE '' END ||
        CASE WHEN NEW.邮编 IS NOT NULL THEN '邮编' || char(9) || 'NULL' || char(9) || quote(NEW.邮编) || char(10) ELSE '' END ||
        CASE WHEN NEW.地址 IS NOT NULL THEN '地址' || char(9) || 'NULL' || char(9) || quote(NEW.地址) || char(10) ELSE '' END ||
        CASE WHEN NEW.网址 IS NOT NULL THEN '网址' || char(9) || 'NULL' || char(9) || quote(NEW.网址) || char(10) ELSE '' END ||
        CASE WHEN NEW.商标 IS NOT NULL THEN '商标' || char(9) || 'NULL' || char(9) || quote(NEW.商标) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_公司_修改] AFTER UPDATE ON 公司信息
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '公司信息', NEW.公司名称, c FROM (SELECT
        CASE WHEN OLD.公司名称 IS NOT NEW.公司名称 COLLATE BINARY THEN '公司名称' || char(9) || quote(OLD.公司名称) || char(9) || quote(NEW.公司名称) || char(10) ELSE '' END ||
        CASE WHEN OLD.法人代表 IS NOT NEW.法人代表 COLLATE BINARY THEN '法人代表' || char(9) || quote(OLD.法人代表) || char(9) || quote(NEW.法人代表) || char(10) ELSE '' END ||
        CASE WHEN OLD.电话 IS NOT NEW.电话 COLLATE BINARY THEN '电话' || char(9) || quote(OLD.电话) || char(9) || quote(NEW.电话) || char(10) ELSE '' END ||
        CASE WHEN OLD.传真 IS NOT NEW.传真 COLLATE BINARY THEN '传真' || char(9) || quote(OLD.传真) || char(9) || quote(NEW.传真) || char(10) ELSE '' END ||
        CASE WHEN OLD.邮编 IS NOT NEW.邮编 COLLATE BINARY THEN '邮编' || char(9) || quote(OLD.邮编) || char(9) || quote(NEW.邮编) || char(10) ELSE '' END ||
        CASE WHEN OLD.地址 IS NOT NEW.地址 COLLATE BINARY THEN '地址' || char(9) || quote(OLD.地址) || char(9) || quote(NEW.地址) || char(10) ELSE '' END ||
        CASE WHEN OLD.网址 IS NOT NEW.网址 COLLATE BINARY THEN '网址' || char(9) || quote(OLD.网址) || char(9) || quote(NEW.网址) || char(10) ELSE '' END ||
        CASE WHEN OLD.商标 IS NOT NEW.商标 COLLATE BINARY THEN '商标' || char(9) || quote(OLD.商标) || char(9) || quote(NEW.商标) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_公司_删除] AFTER DELETE ON 公司信息
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '公司信息', OLD.公司名称, c FROM (SELECT
        CASE WHEN OLD.公司名称 IS NOT NULL THEN '公司名称' || char(9) || quote(OLD.公司名称) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.法人代表 IS NOT NULL THEN '法人代表' || char(9) || quote(OLD.法人代表) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.电话 IS NOT NULL THEN '电话' || char(9) || quote(OLD.电话) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.传真 IS NOT NULL THEN '传真' || char(9) || quote(OLD.传真) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.邮编 IS NOT NULL THEN '邮编' || char(9) || quote(OLD.邮编) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.地址 IS NOT NULL THEN '地址' || char(9) || quote(OLD.地址) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.网址 IS NOT NULL THEN '网址' || char(9) || quote(OLD.网址) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.商标 IS NOT NULL THEN '商标' || char(9) || quote(OLD.商标) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_列表清单_添加] AFTER INSERT ON 可查询列表清单
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '可查询列表清单', NEW.TableName, c FROM (SELECT
        CASE WHEN NEW.TableName IS NOT NULL THEN 'TableName' || char(9) || 'NULL' || char(9) || quote(NEW.TableName) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_列表清单_修改] AFTER UPDATE ON 可查询列表清单
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '可查询列表清单', NEW.TableName, c FROM (SELECT
        CASE WHEN OLD.TableName IS NOT NEW.TableName COLLATE BINARY THEN 'TableName' || char(9) || quote(OLD.TableName) || char(9) || quote(NEW.TableName) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_列表清单_删除] AFTER DELETE ON 可查询列表清单
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '可查询列表清单', OLD.TableName, c FROM (SELECT
        CASE WHEN OLD.TableName IS NOT NULL THEN 'TableName' || char(9) || quote(OLD.TableName) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_公告_添加] AFTER INSERT ON [Note]
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', 'Note', NEW.ID, c FROM (SELECT
        CASE WHEN NEW.ID IS NOT NULL THEN 'ID' || char(9) || 'NULL' || char(9) || quote(NEW.ID) || char(10) ELSE '' END ||
        CASE WHEN NEW.Note IS NOT NULL THEN 'Note' || char(9) || 'NULL' || char(9) || quote(NEW.Note) || char(10) ELSE '' END ||
        CASE WHEN NEW.isDay IS NOT NULL THEN 'isDay' || char(9) || 'NULL' || char(9) || quote(NEW.isDay) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_公告_修改] AFTER UPDATE ON [Note]
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', 'Note', NEW.ID, c FROM (SELECT
        CASE WHEN OLD.ID IS NOT NEW.ID COLLATE BINARY THEN 'ID' || char(9) || quote(OLD.ID) || char(9) || quote(NEW.ID) || char(10) ELSE '' END ||
        CASE WHEN OLD.Note IS NOT NEW.Note COLLATE BINARY THEN 'Note' || char(9) || quote(OLD.Note) || char(9) || quote(NEW.Note) || char(10) ELSE '' END ||
        CASE WHEN OLD.isDay IS NOT NEW.isDay COLLATE BINARY THEN 'isDay' || char(9) || quote(OLD.isDay) || char(9) || quote(NEW.isDay) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_公告_删除] AFTER DELETE ON [Note]
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', 'Note', OLD.ID, c FROM (SELECT
        CASE WHEN OLD.ID IS NOT NULL THEN 'ID' || char(9) || quote(OLD.ID) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.Note IS NOT NULL THEN 'Note' || char(9) || quote(OLD.Note) || char(9) || 'NULL' || char(10) ELSE '' END ||
        CASE WHEN OLD.isDay IS NOT NULL THEN 'isDay' || char(9) || quote(OLD.isDay) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_民族_添加] AFTER INSERT ON 民族
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '民族', NEW.民族, c FROM (SELECT
        CASE WHEN NEW.民族 IS NOT NULL THEN '民族' || char(9) || 'NULL' || char(9) || quote(NEW.民族) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_民族_修改] AFTER UPDATE ON 民族
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '民族', NEW.民族, c FROM (SELECT
        CASE WHEN OLD.民族 IS NOT NEW.民族 COLLATE BINARY THEN '民族' || char(9) || quote(OLD.民族) || char(9) || quote(NEW.民族) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_民族_删除] AFTER DELETE ON 民族
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '民族', OLD.民族, c FROM (SELECT
        CASE WHEN OLD.民族 IS NOT NULL THEN '民族' || char(9) || quote(OLD.民族) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_籍贯_添加] AFTER INSERT ON 籍贯
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '籍贯', NEW.籍贯, c FROM (SELECT
        CASE WHEN NEW.籍贯 IS NOT NULL THEN '籍贯' || char(9) || 'NULL' || char(9) || quote(NEW.籍贯) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_籍贯_修改] AFTER UPDATE ON 籍贯
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '籍贯', NEW.籍贯, c FROM (SELECT
        CASE WHEN OLD.籍贯 IS NOT NEW.籍贯 COLLATE BINARY THEN '籍贯' || char(9) || quote(OLD.籍贯) || char(9) || quote(NEW.籍贯) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_籍贯_删除] AFTER DELETE ON 籍贯
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '籍贯', OLD.籍贯, c FROM (SELECT
        CASE WHEN OLD.籍贯 IS NOT NULL THEN '籍贯' || char(9) || quote(OLD.籍贯) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_政治面貌_添加] AFTER INSERT ON 政治面貌
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '政治面貌', NEW.政治面貌, c FROM (SELECT
        CASE WHEN NEW.政治面貌 IS NOT NULL THEN '政治面貌' || char(9) || 'NULL' || char(9) || quote(NEW.政治面貌) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_政治面貌_修改] AFTER UPDATE ON 政治面貌
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '政治面貌', NEW.政治面貌, c FROM (SELECT
        CASE WHEN OLD.政治面貌 IS NOT NEW.政治面貌 COLLATE BINARY THEN '政治面貌' || char(9) || quote(OLD.政治面貌) || char(9) || quote(NEW.政治面貌) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_政治面貌_删除] AFTER DELETE ON 政治面貌
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '政治面貌', OLD.政治面貌, c FROM (SELECT
        CASE WHEN OLD.政治面貌 IS NOT NULL THEN '政治面貌' || char(9) || quote(OLD.政治面貌) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_户口性质_添加] AFTER INSERT ON 户口性质
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '户口性质', NEW.户口性质, c FROM (SELECT
        CASE WHEN NEW.户口性质 IS NOT NULL THEN '户口性质' || char(9) || 'NULL' || char(9) || quote(NEW.户口性质) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_户口性质_修改] AFTER UPDATE ON 户口性质
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '户口性质', NEW.户口性质, c FROM (SELECT
        CASE WHEN OLD.户口性质 IS NOT NEW.户口性质 COLLATE BINARY THEN '户口性质' || char(9) || quote(OLD.户口性质) || char(9) || quote(NEW.户口性质) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_户口性质_删除] AFTER DELETE ON 户口性质
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '户口性质', OLD.户口性质, c FROM (SELECT
        CASE WHEN OLD.户口性质 IS NOT NULL THEN '户口性质' || char(9) || quote(OLD.户口性质) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_乡(镇)_添加] AFTER INSERT ON [乡(镇)]
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '乡(镇)', NEW.[乡(镇)], c FROM (SELECT
        CASE WHEN NEW.[乡(镇)] IS NOT NULL THEN '乡(镇)' || char(9) || 'NULL' || char(9) || quote(NEW.[乡(镇)]) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_乡(镇)_修改] AFTER UPDATE ON [乡(镇)]
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '乡(镇)', NEW.[乡(镇)], c FROM (SELECT
        CASE WHEN OLD.[乡(镇)] IS NOT NEW.[乡(镇)] COLLATE BINARY THEN '乡(镇)' || char(9) || quote(OLD.[乡(镇)]) || char(9) || quote(NEW.[乡(镇)]) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_乡(镇)_删除] AFTER DELETE ON [乡(镇)]
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '乡(镇)', OLD.[乡(镇)], c FROM (SELECT
        CASE WHEN OLD.[乡(镇)] IS NOT NULL THEN '乡(镇)' || char(9) || quote(OLD.[乡(镇)]) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_村_添加] AFTER INSERT ON 村
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '村', NEW.村, c FROM (SELECT
        CASE WHEN NEW.村 IS NOT NULL THEN '村' || char(9) || 'NULL' || char(9) || quote(NEW.村) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_村_修改] AFTER UPDATE ON 村
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '村', NEW.村, c FROM (SELECT
        CASE WHEN OLD.村 IS NOT NEW.村 COLLATE BINARY THEN '村' || char(9) || quote(OLD.村) || char(9) || quote(NEW.村) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_村_删除] AFTER DELETE ON 村
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '村', OLD.村, c FROM (SELECT
        CASE WHEN OLD.村 IS NOT NULL THEN '村' || char(9) || quote(OLD.村) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_组_添加] AFTER INSERT ON 组
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '组', NEW.组, c FROM (SELECT
        CASE WHEN NEW.组 IS NOT NULL THEN '组' || char(9) || 'NULL' || char(9) || quote(NEW.组) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_组_修改] AFTER UPDATE ON 组
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '组', NEW.组, c FROM (SELECT
        CASE WHEN OLD.组 IS NOT NEW.组 COLLATE BINARY THEN '组' || char(9) || quote(OLD.组) || char(9) || quote(NEW.组) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_组_删除] AFTER DELETE ON 组
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '组', OLD.组, c FROM (SELECT
        CASE WHEN OLD.组 IS NOT NULL THEN '组' || char(9) || quote(OLD.组) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_项目1_添加] AFTER INSERT ON 项目1
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '项目1', NEW.项目1, c FROM (SELECT
        CASE WHEN NEW.项目1 IS NOT NULL THEN '项目1' || char(9) || 'NULL' || char(9) || quote(NEW.项目1) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_项目1_修改] AFTER UPDATE ON 项目1
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '项目1', NEW.项目1, c FROM (SELECT
        CASE WHEN OLD.项目1 IS NOT NEW.项目1 COLLATE BINARY THEN '项目1' || char(9) || quote(OLD.项目1) || char(9) || quote(NEW.项目1) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_项目1_删除] AFTER DELETE ON 项目1
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '项目1', OLD.项目1, c FROM (SELECT
        CASE WHEN OLD.项目1 IS NOT NULL THEN '项目1' || char(9) || quote(OLD.项目1) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_单位1_添加] AFTER INSERT ON 单位1
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '单位1', NEW.单位1, c FROM (SELECT
        CASE WHEN NEW.单位1 IS NOT NULL THEN '单位1' || char(9) || 'NULL' || char(9) || quote(NEW.单位1) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_单位1_修改] AFTER UPDATE ON 单位1
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '单位1', NEW.单位1, c FROM (SELECT
        CASE WHEN OLD.单位1 IS NOT NEW.单位1 COLLATE BINARY THEN '单位1' || char(9) || quote(OLD.单位1) || char(9) || quote(NEW.单位1) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_单位1_删除] AFTER DELETE ON 单位1
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '单位1', OLD.单位1, c FROM (SELECT
        CASE WHEN OLD.单位1 IS NOT NULL THEN '单位1' || char(9) || quote(OLD.单位1) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_品种1_添加] AFTER INSERT ON 品种1
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '品种1', NEW.品种1, c FROM (SELECT
        CASE WHEN NEW.品种1 IS NOT NULL THEN '品种1' || char(9) || 'NULL' || char(9) || quote(NEW.品种1) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_品种1_修改] AFTER UPDATE ON 品种1
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '品种1', NEW.品种1, c FROM (SELECT
        CASE WHEN OLD.品种1 IS NOT NEW.品种1 COLLATE BINARY THEN '品种1' || char(9) || quote(OLD.品种1) || char(9) || quote(NEW.品种1) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_品种1_删除] AFTER DELETE ON 品种1
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '品种1', OLD.品种1, c FROM (SELECT
        CASE WHEN OLD.品种1 IS NOT NULL THEN '品种1' || char(9) || quote(OLD.品种1) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_项目2_添加] AFTER INSERT ON 项目2
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '项目2', NEW.项目2, c FROM (SELECT
        CASE WHEN NEW.项目2 IS NOT NULL THEN '项目2' || char(9) || 'NULL' || char(9) || quote(NEW.项目2) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_项目2_修改] AFTER UPDATE ON 项目2
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '项目2', NEW.项目2, c FROM (SELECT
        CASE WHEN OLD.项目2 IS NOT NEW.项目2 COLLATE BINARY THEN '项目2' || char(9) || quote(OLD.项目2) || char(9) || quote(NEW.项目2) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_项目2_删除] AFTER DELETE ON 项目2
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '项目2', OLD.项目2, c FROM (SELECT
        CASE WHEN OLD.项目2 IS NOT NULL THEN '项目2' || char(9) || quote(OLD.项目2) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_单位2_添加] AFTER INSERT ON 单位2
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '单位2', NEW.单位2, c FROM (SELECT
        CASE WHEN NEW.单位2 IS NOT NULL THEN '单位2' || char(9) || 'NULL' || char(9) || quote(NEW.单位2) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_单位2_修改] AFTER UPDATE ON 单位2
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '单位2', NEW.单位2, c FROM (SELECT
        CASE WHEN OLD.单位2 IS NOT NEW.单位2 COLLATE BINARY THEN '单位2' || char(9) || quote(OLD.单位2) || char(9) || quote(NEW.单位2) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_单位2_删除] AFTER DELETE ON 单位2
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '单位2', OLD.单位2, c FROM (SELECT
        CASE WHEN OLD.单位2 IS NOT NULL THEN '单位2' || char(9) || quote(OLD.单位2) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_品种2_添加] AFTER INSERT ON 品种2
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '品种2', NEW.品种2, c FROM (SELECT
        CASE WHEN NEW.品种2 IS NOT NULL THEN '品种2' || char(9) || 'NULL' || char(9) || quote(NEW.品种2) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_品种2_修改] AFTER UPDATE ON 品种2
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '品种2', NEW.品种2, c FROM (SELECT
        CASE WHEN OLD.品种2 IS NOT NEW.品种2 COLLATE BINARY THEN '品种2' || char(9) || quote(OLD.品种2) || char(9) || quote(NEW.品种2) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_品种2_删除] AFTER DELETE ON 品种2
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '品种2', OLD.品种2, c FROM (SELECT
        CASE WHEN OLD.品种2 IS NOT NULL THEN '品种2' || char(9) || quote(OLD.品种2) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_状态_添加] AFTER INSERT ON 状态
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '添加', '状态', NEW.状态, c FROM (SELECT
        CASE WHEN NEW.状态 IS NOT NULL THEN '状态' || char(9) || 'NULL' || char(9) || quote(NEW.状态) || char(10) ELSE '' END AS c); END;
CREATE TRIGGER [修改记录_状态_修改] AFTER UPDATE ON 状态
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '修改', '状态', NEW.状态, c FROM (SELECT
        CASE WHEN OLD.状态 IS NOT NEW.状态 COLLATE BINARY THEN '状态' || char(9) || quote(OLD.状态) || char(9) || quote(NEW.状态) || char(10) ELSE '' END AS c) WHERE c <> ''; END;
CREATE TRIGGER [修改记录_状态_删除] AFTER DELETE ON 状态
BEGIN INSERT INTO 修改记录 (时间, 种类, 表名, 对象, 内容)
    SELECT strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'), '删除', '状态', OLD.状态, c FROM (SELECT
        CASE WHEN OLD.状态 IS NOT NULL THEN '状态' || char(9) || quote(OLD.状态) || char(9) || 'NULL' || char(10) ELSE '' END AS c); END;
