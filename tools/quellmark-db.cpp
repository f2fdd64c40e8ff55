// quellmark-db: creates, upgrades and mends Quellmark database files,
// exports their farmers, and makes, checks and restores backups.
// `quellmark-db --help` lists the commands; each command has its own --help.
// Exit status: 0 done, 1 failed, 2 wrong arguments.
//
// init creates PATH (refusing to overwrite a file) from the program's schema,
// at the current schema version, with the standard lookup lists, and the
// folder "bak" beside it. The first super user (default name "admin") gets the
// password read from standard input; when none is given, a random one is
// generated and printed once.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTextStream>
#include <sqlite3.h>
#include <cstdio>
#include <sodium.h>
#include <unistd.h>

#include "core/console.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/instance.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/History.h"
#include "core/schema/SchemaVersion.h"
#include "core/session.h"
#include "tools/Progress.h"
#include "tools/commands.h"

// Looks up the first argument in a table of commands, runs the function found there with the
// remaining arguments, and turns its result into the exit status. A result of -2 becomes a usage
// message and status 2; other results pass through unchanged. init and copy are implemented here,
// while the other rows point to functions declared in tools/commands.h. Those share the helpers at
// the top: archiveArgument resolves what the user named, openArchive connects and checks version
// and structure, and FolderLock keeps the running program out during a change in place.
bool databaseFileExists(const QString& path) {
    if (QFileInfo::exists(path)) return true;
    QTextStream(stderr) << "错误:数据库文件不存在:" << path << "\n";
    return false;
}

// Tries a conninfo first, then a folder, then a plain file. Failure shows only as an empty
// connectionString; file is filled in even when nothing exists at that path, because server()
// merely tests whether file is empty and would otherwise report a missing file as a server.
// Callers therefore check ok() before they use server().
ArchiveArgument archiveArgument(const QString& argument) {
    ArchiveArgument a;
    if (schema::namesServer(argument)) {
        a.connectionString = db::connectionStringForServer(argument);
        a.shown = QStringLiteral("服务器上的档案");
        return a;
    }
    const QFileInfo info(argument);
    if (info.isDir()) {
        // Made absolute and cleaned, so the later paths do not depend on how the folder was typed:
        // "data/../data/" and "data" give the same folder.
        const QString folder = QDir::cleanPath(info.absoluteFilePath());
        // A server named by the folder wins over a Data.mdb lying in it; that file is not even
        // looked for then.
        if (!serverConninfoFor(folder).isEmpty()) {
            a.connectionString = connectionStringFor(folder);
            a.folder = folder;
            a.shown =
                QStringLiteral("服务器上的档案(") + QDir::toNativeSeparators(folder + QStringLiteral("/Data.conn")) + QLatin1Char(')');
            return a;
        }
        // The member folder stays empty on this path, as it is kept for a folder whose Data.conn
        // names the server. The lines below then treat Data.mdb like a file named directly.
        a.file = folder + QStringLiteral("/Data.mdb");
    } else {
        a.file = argument;
    }
    a.shown = a.file;
    if (databaseFileExists(a.file)) a.connectionString = db::connectionStringForFile(a.file);
    return a;
}

// Returns true only once checkStructure has returned; its result is not tested, so a structure it
// rejects has to reach the caller as an exception. The version is compared first, so an older or
// newer archive gets the message about its version and not one about its structure. The connection
// stays open when the result is false, and closing it is left to its owner.
bool openArchive(db::Connection& conn, const ArchiveArgument& archive) {
    conn.Open(archive.connectionString);
    const int version = schema::fileVersion(conn);
    const int current = schema::currentVersion(conn);
    QTextStream err(stderr);
    if (version > current) {
        err << "错误:" << schema::newerVersionText(version) << "\n";
        return false;
    }
    // A server database without an archive has no version: the structure
    // check names what it lacks.
    if (version < current && (!archive.server() || version > 0)) {
        err << "错误:数据库是旧版本(" << version << "),请先用 quellmark-db upgrade 升级:" << archive.shown << "\n";
        return false;
    }
    // Nothing is read from or written into a database that is not ours.
    schema::checkStructure(conn, archive.server() ? QStringLiteral("服务器上的数据库") : QStringLiteral("数据库文件"), archive.shown);
    return true;
}

// Locks the folder that holds the file, not the file itself, so two databases in one folder share
// a lock. release() hands ownership of the lock object to m_lock, which the destructor deletes; a
// null pointer means the lock was not obtained, and ok() reports just that.
FolderLock::FolderLock(const QString& databasePath) {
    const QString folder = QFileInfo(databasePath).absolutePath();
    m_lock = instance::lockFolder(folder).release();
    if (!m_lock) QTextStream(stderr) << "错误:程序正在使用这个数据库,请先退出程序:" << QFileInfo(databasePath).absoluteFilePath() << "\n";
}

FolderLock::~FolderLock() { delete m_lock; }

namespace {

// Draws 14 characters from an alphabet of 56 that leaves out the easily confused l, o, I, O, 0 and
// 1, since the password is read off the screen and typed in.
QString randomPassword() {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    if (sodium_init() < 0) return {};
    QString p;
    // sizeof counts the closing NUL of the literal, hence the -1: the index runs from 0 to 55.
    // randombytes_uniform gives each index the same chance, which a plain remainder of a random
    // number would not.
    for (int i = 0; i < 14; ++i) p += QLatin1Char(alphabet[randombytes_uniform(sizeof(alphabet) - 1)]);
    return p;
}

// Works in stages: arguments, target, password, creation. The arguments are checked completely
// before the first change on disk, which is making the parent folder.
int init(const QStringList& args) {
    schema::CreateOptions options;
    options.adminName = QStringLiteral("admin");
    options.standardLists = true;
    QString path;
    QString server;  // a libpq conninfo: the archive is made on that server
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Reads the value after the current option and moves i onto it, so the loop does not see
        // the value again as a path. It fails on a missing value, on text that is no integer and
        // on a negative number; 0 is accepted. With "--farmers 200" i ends on "200" and the loop
        // goes on behind it.
        auto number = [&](int& into) {
            if (i + 1 >= args.size()) return false;
            bool ok = false;
            into = args[++i].toInt(&ok);
            return ok && into >= 0;
        };
        if (a == QLatin1String("--demo")) options.demo = true;
        else if (a == QLatin1String("--no-lists")) options.standardLists = false;
        else if (a == QLatin1String("--admin") && i + 1 < args.size()) options.adminName = args[++i].trimmed().left(16);
        else if (a == QLatin1String("--server") && i + 1 < args.size() && server.isEmpty()) server = args[++i];
        else if (a == QLatin1String("--farmers")) {
            if (!number(options.farmers)) return -2;
            options.demo = true;
        } else if (a == QLatin1String("--departments")) {
            if (!number(options.departments)) return -2;
            options.demo = true;
        } else if (a.startsWith(QLatin1String("--")) || !path.isEmpty()) return -2;
        else path = a;
    }
    // The two tests are equal when both targets are given or neither is, so exactly one of path
    // and server gets past this line. The name was trimmed above, so a blank one is refused as
    // well.
    if (path.isEmpty() == server.isEmpty() || options.adminName.isEmpty()) return -2;
    // The data folder of an installed program may not exist yet.
    if (server.isEmpty()) QDir().mkpath(QFileInfo(path).absolutePath());
    if (server.isEmpty() && QFileInfo::exists(path)) {
        QTextStream(stderr) << "文件已存在,不会覆盖:" << path << "\n";
        return 1;
    }

    QTextStream out(stdout);
    // On a terminal the password is not shown and is asked twice, as passwd
    // asks it; from a pipe it is the first line.
    const QString typed = readSecret(QStringLiteral("请输入管理员 %1 的密码(直接回车则随机生成): ").arg(options.adminName));
    // The order of the conditions matters: the second prompt is reached only on a terminal and
    // after a non-blank first answer. Input from a pipe is read once, and a plain Enter goes
    // straight to the generated password.
    if (isatty(STDIN_FILENO) && !typed.trimmed().isEmpty() && readSecret(QStringLiteral("请再输入一次: ")) != typed) {
        QTextStream(stderr) << "错误:两次输入的密码不一致,没有创建数据库。\n";
        return 1;
    }
    // Trimming serves this test only. An answer of nothing but spaces counts as none, while spaces
    // around a real password are kept as typed.
    const bool generated = typed.trimmed().isEmpty();
    options.adminPassword = generated ? randomPassword() : typed;
    // A long demo shows how far it is, on a terminal only.
    Progress progress(QStringLiteral("农户"));
    // The callback holds a reference to progress, so progress has to live until the creation below
    // has returned. Below 5000 farmers no callback is set.
    if (options.farmers >= 5000) options.progress = [&progress](int done, int total) { progress.show(done, total, QStringLiteral("户")); };
    if (!server.isEmpty()) {
        const QString warning = db::insecureTransportWarning(server);
        if (!warning.isEmpty()) QTextStream(stderr) << warning << "\n";
    }
    // Filled only by the server branch; for a file its listRole stays empty, and the line about
    // that role is skipped at the end.
    schema::ServerCreated made;
    try {
        if (server.isEmpty()) schema::createDatabase(path, options);
        else made = schema::createServerDatabase(server, options);
    } catch (const db::DbError& e) {
        QTextStream(stderr) << "错误:" << e.description() << "\n";
        return 1;
    }
    progress.finish();
    out << "已创建数据库:" << (server.isEmpty() ? path : server) << "\n";
    if (generated) out << "管理员 " << options.adminName << " 的初始密码(只显示这一次): " << options.adminPassword << "\n";
    if (!made.listRole.isEmpty())
        out << "登录列表的服务器角色 " << made.listRole << " 的密码(只显示这一次,写入每台电脑的 ~/.pgpass): " << made.listPassword << "\n";
    return 0;
}

// Either side may be a file or a server. The two arguments are resolved by the same lambda, and
// the direction matters here only for the wording of the messages.
int copy(const QStringList& args) {
    if (args.size() != 2 || args[0].startsWith(QLatin1String("--")) || args[1].startsWith(QLatin1String("--"))) return -2;
    // A program folder whose Data.conn names a server stands for that server.
    auto side = [](const QString& a) {
        // A folder that names no server gives an empty string here, and the argument is then
        // passed on as it was typed, like a file path or a conninfo.
        const QString server = QFileInfo(a).isDir() ? serverConninfoFor(a) : QString();
        return server.isEmpty() ? a : server;
    };
    try {
        Progress progress(QStringLiteral("复制"));
        const schema::CopyOutcome done = schema::copyArchive(
            side(args[0]), side(args[1]), [&](int tables, int total) { progress.show(tables, total, QStringLiteral("个表")); });
        progress.finish();
        QTextStream out(stdout);
        for (const QString& t : done.tables) out << t << "\n";
        out << "已复制档案(共 " << done.rows << " 行,每个表的行数和校验和都已核对):" << args[1] << "\n";
        if (done.photos > 0) {
            // Resolved again because args[1] may be a program folder: only what it stands for
            // tells whether the photos went into a server or into files beside the target.
            if (schema::namesServer(side(args[1]))) out << "已把 " << done.photos << " 张农户照片放进服务器上的档案\n";
            else out << "已把服务器上的 " << done.photos << " 张农户照片写到档案旁边的文件夹(照片路径指向它们):" << args[1] << ".photos\n";
        }
        // The first of the pictures that could not be taken, and how many.
        constexpr int kShown = 20;
        // With 25 unreadable photos this prints the first 20 paths and then one line with the
        // total of 25; with 20 or fewer there is no total line.
        for (const QString& path : done.unreadablePhotos.mid(0, kShown))
            out << "照片文件不能读取或不是bmp、ico、jpg、gif图片,这位农户没有照片:" << path << "\n";
        if (done.unreadablePhotos.size() > kShown) out << "……共 " << done.unreadablePhotos.size() << " 位农户的照片文件不能读取\n";
        if (!done.listRole.isEmpty()) {
            out << "每个账户是服务器上自己的角色,用下面的一次性密码登录,登录后请立即在“用户...”中改密码(只显示这一次):\n";
            for (const auto& [name, given] : done.accountPasswords) out << "  " << name << "\t" << given << "\n";
            out << "登录列表的服务器角色 " << done.listRole << " 的密码(写入每台电脑的 ~/.pgpass): " << done.listPassword << "\n";
        }
    } catch (const db::DbError& e) {
        QTextStream(stderr) << "错误:" << e.description() << "\n";
        return 1;
    }
    return 0;
}

// One row of the command table. run gets the arguments without the command's name and follows the
// status convention of tools/commands.h. The texts are plain char pointers holding UTF-8, so they
// go through QString::fromUtf8 before they are printed.
struct Command {
    const char* name;
    int (*run)(const QStringList& args);
    const char* synopsis;  // the arguments, after "quellmark-db NAME"
    const char* help;      // what it does, for NAME --help
};

// The only list of commands: main finds a command here, and the general help prints the rows in
// this order. A command added to tools/commands.h can be called only once it has a row, and
// changed options need their synopsis and help changed here as well.
const Command kCommands[] = {
    {"init", init, "[--demo] [--no-lists] [--admin 用户名] [--farmers N] [--departments D] 数据库文件|--server 连接信息",
     "新建数据库文件(不覆盖已有的文件),并在旁边建文件夹 bak。\n"
     "用 --server 时在 PostgreSQL 服务器上的空数据库中建立档案(libpq 连接信息,如\n"
     "\"host=服务器 dbname=quellmark user=用户\";密码写在 ~/.pgpass 中);已有表的数据库拒绝。\n"
     "第一个超级用户(默认 admin)的密码从标准输入读取;不输入则随机生成并显示一次。\n"
     "常用的查询列表(民族、籍贯、政治面貌、户口性质、组、项目、单位、品种、状态)会填好;\n"
     "乡(镇)和村由本社自己填写。\n"
     "  --demo            加上演示数据(虚构的公司、部门和农户)\n"
     "  --no-lists        查询列表留空\n"
     "  --admin 用户名    第一个超级用户的名字\n"
     "  --farmers N       演示农户的数目(含 --demo)\n"
     "  --departments D   演示部门的数目(含 --demo)\n"},
    {"copy", copy, "从 到",
     "把整个档案在数据库文件和 PostgreSQL 服务器之间复制(哪个方向都可以),在目标上用一个事务,\n"
     "核对每个表的行数和校验和之后才算完成。以 postgresql:// 或 postgres:// 开头、或含有 \"=\" 的参数\n"
     "是服务器的连接信息,有 Data.conn 的程序文件夹是它所指的服务器,其余的是文件路径。\n"
     "目标文件不能已经存在;目标数据库必须是空的。\n"
     "农户照片随档案复制:文件中照片路径所指的图片放进服务器;服务器上的照片写成目标文件旁边\n"
     "文件夹 <目标>.photos 中的图片文件,照片路径指向它们。\n"},
    {"passwd", runPasswd, "用户名 数据库文件|服务器连接信息|有 Data.conn 的程序文件夹",
     "设置一个用户的密码(忘记密码时用):新密码从标准输入读取,在终端上输入两次且不显示。\n"
     "数据库文件:程序正在使用这个数据库时拒绝。\n"
     "服务器上的档案:用能写 系统管理员 表的角色(如档案的所有者)连接;各网点的程序不用退出,\n"
     "新密码在下次登录时生效。\n"},
    {"upgrade", runUpgrade, "数据库文件|服务器连接信息|有 Data.conn 的程序文件夹",
     "把旧版本的数据库文件升级到本程序的版本:先把文件复制到旁边的 bak 文件夹\n"
     "(Data.v<旧版本>-<日期-时间>.bak),再在一个事务中升级。比本程序新的版本拒绝。\n"
     "程序启动时也会这样做。程序正在使用这个数据库时拒绝。\n"
     "服务器上的档案(连接信息,或程序文件夹中 Data.conn 指定的服务器)在一个事务中升级,不另做副本:\n"
     "升级只添加服务器需要的排序规则和索引,不改动数据。\n"},
    {"reindex", runReindex, "数据库文件",
     "重建农户长文本(遵纪守法情况、借款人信用状况、信贷员意见、信用社意见、核定借款额度)的文本索引。\n"
     "用其它工具(如 sqlite3)改过农户之后需要:在那之前程序查这些列时不用索引(结果相同,只是慢)。\n"
     "程序正在使用这个数据库时拒绝。服务器上的档案不需要:它的索引由 PostgreSQL 随每次写入更新。\n"},
    {"history", runHistory,
     "[--farmer 农户编号] [--user 用户名] [--since 日期] 档案 [输出文件] | verify 档案 | archive --before 日期 档案 归档文件",
     "修改记录:谁在什么时候把哪一列从什么改成了什么。档案是数据库文件、服务器连接信息,或归档的修改记录文件。\n"
     "  (无子命令)   按条件列出修改记录(新的在前,以制表符分隔),写到输出文件或标准输出\n"
     "  verify       逐条核对修改记录的散列链,报告第一条被改动、删除、插入或截去的记录;完整时打印最后的散列\n"
     "  archive      把日期之前的修改记录移到一个新文件(它自己的链可以单独核对),档案中的链从其后接着核对\n"},
    {"export", runExport, "[--columns 列1,列2,...] [--csv-for-spreadsheet] 数据库文件|服务器连接信息|程序文件夹 输出文件.xls|.xlsx|.csv",
     "把全部农户导出为 Excel 工作簿(与导出窗口相同),按 隶属部门、农户编号 排序。\n"
     "档案可以是数据库文件、服务器的连接信息,或程序文件夹(有 Data.conn 时是它所指的服务器)。\n"
     "工作簿中数量列(家庭人口、承包土地(亩)、收入等)里是数字的写成数字,可以求和;编号类的列总是文字。\n"
     "  --columns 列1,列2,...   在三个固定列之外要导出的 v农户详细资料 的列\n"
     "  --csv-for-spreadsheet   CSV 供电子表格打开:编号和身份证号写成 =\"…\",打开后仍是文字\n"
     "                          (不丢前面的 0 和末尾的数字);导入时读回同样的值\n"},
    {"report", runReport, "[--by 分组] [--columns-by 分组] [--department 部门] 数据库文件|服务器连接信息 [输出文件.xlsx|.xls|.csv]",
     "按部门、村、状态等分组统计农户:户数、占比,以及家庭人口、承包土地、核定借款额度、欠信用社贷、\n"
     "民间借贷、收入的合计和平均(金额按各列的单位读成数,如“4万元”“40000元”;读不出的不算作 0)。\n"
     "不给输出文件时以制表符分隔显示在屏幕上。\n"
     "  --by 分组          行的分组(默认 下级部门):下级部门、乡(镇)、村、状态、借款人信用状况、性别、民族、\n"
     "                     政治面貌、户口性质、年龄段、登记年份\n"
     "  --columns-by 分组  列的分组(交叉表,格中是户数)\n"
     "  --department 部门  只统计这个部门和它下面的部门(默认全公司)\n"},
    {"import", runImport,
     "[--update|--skip] [--clear-empty] [--drop-lost-digits] [--sheet 名称|序号] [--header-row 行号] [--encoding utf-8|gb18030] "
     "[--create-departments[=上层部门]] 数据库文件|服务器连接信息|程序文件夹 文件.xls|.xlsx|.csv",
     "从 Excel 工作簿或 CSV 文件导入农户(按表头文字对应 v农户详细资料 的列),在一个事务中写入:全部或全不。\n"
     "档案可以是数据库文件、服务器的连接信息,或程序文件夹(有 Data.conn 时是它所指的服务器)。\n"
     "写入之前先在数据库文件(或程序文件夹)的 bak/auto 里做一个自动备份(按自动备份的规则轮换);\n"
     "备份失败时不导入。只给服务器的连接信息时不做这个备份。打印导入报告(含备份的位置)。\n"
     "退出状态:0 全部行都已导入(或跳过),3 有被拒绝的行(其余的已导入),1 什么都没有写入或出错。\n"
     "  --skip                    农户编号已有的行跳过(默认)\n"
     "  --update                  农户编号已有的行更新那个农户(空白单元格不改动原有内容)\n"
     "  --clear-empty             与 --update 一起:空白单元格清除原有内容\n"
     "  --drop-lost-digits        身份证号、合同编号在电子表格中存为数字、已丢失末尾的数字时,只舍弃该单元格,\n"
     "                            仍导入该行(更新时保留原有内容);默认拒绝该行。农户编号这样丢失时总是拒绝该行。\n"
     "                            舍弃的单元格(行、列、读到的内容、原因)列在报告中,不影响退出状态\n"
     "  --sheet 名称|序号         要导入的工作表(默认:表头与农户资料的列名对上最多的那个)\n"
     "  --header-row 行号         表头所在的行(默认:前 20 行中与列名对上最多的一行)\n"
     "  --encoding 编码           CSV 文件的编码(默认自动识别 UTF-8 / GB18030)\n"
     "  --create-departments[=上层部门]  没有的部门新建(在指定的上层部门之下)\n"},
    {"backup", runBackup, "[--verbose] 程序文件夹 [目标] | 服务器连接信息 目标",
     "备份程序文件夹里的数据库和它的照片(可由系统的计划任务定时运行;程序运行时也可以)。\n"
     "不给目标:数据库自上次自动备份以来有改动时,在 bak/auto 里写一个带日期时间的自动备份\n"
     "(Data.年月日-时分秒.bak),再按规则删除过期的(保留最近 20 个、30 天内每天一个、12 个月内每月一个)。\n"
     "目标是文件夹:在里面写 Data.年月日-时分秒.bak;否则写到目标文件。照片复制到备份旁边的\n"
     "<备份文件>.photos 文件夹,没有改动的照片不再复制;找不到的照片不算失败,只报一行数目\n"
     "(加 --verbose 逐个列出)。\n"
     "程序文件夹里有 Data.conn 时备份它所指的服务器上的档案(写成与 Data.mdb 格式相同的文件档案,\n"
     "不含照片):不给目标时同样写进 bak/auto 并按同样的规则删除过期的,与上一个自动备份的每个表\n"
     "都相同时不保留新的。只给连接信息时必须给出目标。\n"},
    {"verify", runVerify, "备份文件|服务器连接信息|有 Data.conn 的程序文件夹",
     "检查一个备份文件:是否完整、是否本程序的数据库(与恢复时的检查相同:结构、版本、\n"
     "integrity_check、旁边没有日志文件、有可以登录的用户),并显示农户数。\n"
     "给出服务器时检查服务器上的档案:版本和结构是否本程序的,并显示农户数和超级用户数。\n"
     "检查不通过时退出状态为 1。\n"},
    {"restore", runRestore, "备份文件 程序文件夹",
     "用备份文件恢复程序文件夹里的数据库(先做恢复的检查;原来的数据库保存在 bak 里),\n"
     "并把备份旁边的照片放回照片路径所指的地方(只放回程序文件夹里、或档案中其它照片在本机\n"
     "已经使用而且属于当前用户的文件夹);否则放进程序文件夹的 photos 文件夹,并改写数据库里的\n"
     "照片路径。程序正在使用这个文件夹时拒绝。备份旁边有日志文件(-journal、-wal)时拒绝;\n"
     "不通过符号链接写入或删除任何文件。恢复会连同用户和密码一起换回:程序里只有超级用户可以\n"
     "恢复,本命令由能写程序文件夹的系统管理员运行。\n"
     "程序文件夹里有 Data.conn 时恢复到它所指的服务器上(替换所有网点的数据):先做同样的检查,\n"
     "再在一个事务中把服务器上原来的档案保存为 bak 里的文件档案、清空并装入备份、核对每个表的\n"
     "行数和校验和;任何一步失败,服务器上的数据不变。恢复时其它用户的保存等它完成。\n"},
};

QString synopsisOf(const Command& c) {
    // Both values are filled in by one arg call, so a percent sign followed by a digit in a
    // synopsis would stay as it is.
    return QStringLiteral("  quellmark-db %1 %2\n").arg(QString::fromUtf8(c.name), QString::fromUtf8(c.synopsis));
}

void printHelp() {
    QTextStream out(stdout);
    out << "quellmark-db " << QUELLMARK_VERSION << ":Quellmark 数据库文件的工具。\n\n用法:\n";
    for (const Command& c : kCommands) out << synopsisOf(c);
    out << "  quellmark-db --version\n"
           "  quellmark-db 命令 --help\n\n"
           "退出状态:0 成功,1 失败,2 参数错误;import 有被拒绝的行时为 3。\n"
           "copy、import 和 export 在终端上显示进度(输出不是终端时不显示)。\n"
           "本机程序使用的数据库:";
    // The last line of the help names the database the program on this machine would use, so the
    // program folder is examined even though no archive was given. A server named by its Data.conn
    // is shown in place of the local path.
    const QString server = serverConninfoFor(programFolder());
    if (server.isEmpty()) out << QDir::toNativeSeparators(databasePath()) << "\n";
    else
        out << "服务器 " << shownConninfo(server) << "(" << QDir::toNativeSeparators(programFolder() + QStringLiteral("/Data.conn"))
            << ")\n";
}

// Prints to standard error and returns 2, so callers can return its result directly. c is null
// when no command was recognised; the hint then points to the general help in place of one
// command's usage.
int wrongArguments(const Command* c, const QString& detail) {
    QTextStream err(stderr);
    err << "quellmark-db: " << detail << "\n";
    if (c) err << "用法:\n" << synopsisOf(*c) << "用 quellmark-db " << c->name << " --help 查看说明。\n";
    else err << "用 quellmark-db --help 查看用法。\n";
    return 2;
}

}  // namespace

// The set-up order matters at the start: sqlite3_config is accepted only before SQLite is
// initialised, so it comes ahead of anything that could open a database. The history hooks and the
// account name are set before a command runs, so that its writes can be recorded under that name.
int main(int argc, char** argv) {
    // The engine's tally of the memory it uses is kept under one lock for all
    // threads; nothing here reads it, and the demo generator's threads (the
    // text index's columns) would wait for one another at it.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    console::followLocaleEncoding();
    QCoreApplication app(argc, argv);
    // What this tool writes is recorded under the system's user.
    history::install();
    // Cut to 16 characters, the same limit init puts on the administrator's name. When USER is not
    // set, the account is an empty string.
    history::setAccount(QString::fromLocal8Bit(qgetenv("USER")).left(16));
    app.setApplicationName(QStringLiteral("Quellmark"));
    app.setOrganizationName(QStringLiteral("Quellmark"));
    QStringList args = console::arguments(argc, argv);
    if (args.isEmpty()) return wrongArguments(nullptr, QStringLiteral("缺少命令。"));
    // Removes the command's name, so args holds just what the command itself is to read.
    const QString first = args.takeFirst();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        printHelp();
        return 0;
    }
    if (first == QLatin1String("--version")) {
        QTextStream(stdout) << "quellmark-db " << QUELLMARK_VERSION << " (数据库结构版本 " << schema::kCurrentVersion << ",服务器上 "
                            << schema::kCurrentServerVersion << ")\n";
        return 0;
    }
    for (const Command& c : kCommands) {
        if (first != QLatin1String(c.name)) continue;
        // Looked for anywhere among the arguments and before the command runs, so "restore A B
        // --help" prints the help and restores nothing. A value spelled "-h" is taken for the
        // option too.
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
            QTextStream(stdout) << "用法:\n" << synopsisOf(c) << "\n" << QString::fromUtf8(c.help);
            return 0;
        }
        const int rc = c.run(args);
        // Only -2 is translated. Other results become the exit status as they are, such as the 3
        // of an import with refused rows, or the 2 that export returns after printing its own
        // reason.
        return rc == -2 ? wrongArguments(&c, QStringLiteral("%1 的参数不对:%2").arg(first, args.join(QLatin1Char(' ')))) : rc;
    }
    return wrongArguments(nullptr, QStringLiteral("没有这个命令:%1").arg(first));
}
