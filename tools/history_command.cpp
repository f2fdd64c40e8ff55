// quellmark-db history [--farmer N] [--user NAME] [--since DATE] ARCHIVE [OUT]
// quellmark-db history verify ARCHIVE
// quellmark-db history archive --before DATE ARCHIVE OUT
//
// The change history: listed (tab-separated, newest first, to OUT or the
// standard output), its chain checked, or its entries before a day moved
// into a file of their own. ARCHIVE is a database file, a history file an
// archival step wrote, or a server's connection information.
#include <QFile>
#include <QTextStream>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/History.h"
#include "tools/commands.h"

namespace {

// Takes a server's conninfo or a file path only: unlike archiveArgument, it does not resolve a
// program folder through its Data.conn.
QString connectionFor(const QString& archive) {
    return schema::namesServer(archive) ? db::connectionStringForServer(archive) : db::connectionStringForFile(archive);
}

// Keeps a value inside its cell of the tab-separated listing, where a tab would start a new column
// and a line feed a new row. The text comes by value, so the entry itself is not changed:
// "a<tab>b<line feed>c" is written as "a b | c".
QString oneLine(QString text) {
    return text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QStringLiteral(" | "));
}

int verifyCommand(const QStringList& args) {
    if (args.size() != 1) return -2;
    const QString archive = args[0];
    if (!schema::namesServer(archive) && !databaseFileExists(archive)) return 1;
    db::Connection conn;
    conn.Open(connectionFor(archive));
    const history::Finding f = history::verify(conn);
    if (f.kind == history::Finding::Whole) {
        QTextStream(stdout) << f.text << "\n";
        return 0;
    }
    QTextStream(stderr) << "错误:" << f.text << "\n";
    return 1;
}

// Takes its own copy of the arguments, because the option is cut out of it before the rest is
// counted.
int archiveCommand(QStringList args) {
    QDate before;
    const int at = int(args.indexOf(QStringLiteral("--before")));
    if (at < 0 || at + 1 >= args.size()) return -2;
    before = QDate::fromString(args[at + 1], Qt::ISODate);
    // Removing the option with its value leaves the two paths in order wherever --before stood:
    // both "--before 2024-01-31 A B" and "A --before 2024-01-31 B" leave A and B.
    args.remove(at, 2);
    if (!before.isValid() || args.size() != 2 || schema::namesServer(args[0])) return -2;
    if (!databaseFileExists(args[0])) return 1;
    // Taken before the connection is opened and declared ahead of it, so on every way out the
    // connection is destroyed first and the lock is released last.
    FolderLock lock(args[0]);
    if (!lock.ok()) return 1;
    db::Connection conn;
    conn.Open(db::connectionStringForFile(args[0]));
    const qint64 moved = history::archiveBefore(conn, before, args[1]);
    QTextStream(stdout) << "已把 " << before.toString(Qt::ISODate) << " 之前的 " << moved << " 条修改记录移到:" << args[1] << "\n";
    return 0;
}

// Each pass cuts one option and its value out of the arguments, so what is left should be the
// archive and perhaps an output file. Only the first use of an option is taken; a second "--user
// b" stays behind and is refused by the check after the loop.
int listCommand(QStringList args) {
    history::Filter filter;
    for (const QString& option : {QStringLiteral("--farmer"), QStringLiteral("--user"), QStringLiteral("--since")}) {
        const int at = int(args.indexOf(option));
        if (at < 0) continue;
        if (at + 1 >= args.size()) return -2;
        const QString value = args[at + 1];
        args.remove(at, 2);
        if (option == QLatin1String("--farmer")) filter.farmer = value;
        else if (option == QLatin1String("--user")) filter.user = value;
        else if (!(filter.since = QDate::fromString(value, Qt::ISODate)).isValid()) return -2;
    }
    if (args.isEmpty() || args.size() > 2 || args[0].startsWith(QLatin1String("--"))) return -2;
    const QString archive = args[0];
    if (!schema::namesServer(archive) && !databaseFileExists(archive)) return 1;
    db::Connection conn;
    conn.Open(connectionFor(archive));
    QFile out;
    if (args.size() == 2) {
        // Has to come before the open, since WriteOnly would empty an existing file.
        if (QFile::exists(args[1])) {
            QTextStream(stderr) << "错误:文件已存在,不会覆盖:" << args[1] << "\n";
            return 1;
        }
        out.setFileName(args[1]);
        if (!out.open(QIODevice::WriteOnly)) {
            QTextStream(stderr) << "错误:不能写入文件:" << args[1] << "\n";
            return 1;
        }
    } else if (!out.open(stdout, QIODevice::WriteOnly)) {
        return 1;
    }
    QTextStream text(&out);
    text << "序号\t时间\t用户名\t地址\t种类\t表名\t对象\t列\t原值\t新值\n";
    for (const history::Entry& e : history::entries(conn, filter)) {
        // The number is filled in first and the other six values in a single call, so a "%3"
        // inside a user name or an object is not taken for a placeholder.
        const QString head =
            QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7").arg(e.number).arg(e.time, e.user, e.address, e.kind, e.table, oneLine(e.object));
        const std::vector<history::Change> changes = history::changesOf(e);
        // An entry without column changes still gets a row: seven cells from the head and three
        // empty ones, matching the ten headings. An entry with changes gets one row for each, all
        // with the same head.
        if (changes.empty()) text << head << "\t\t\t\n";
        for (const history::Change& c : changes)
            text << head << '\t' << c.column << '\t' << oneLine(c.from) << '\t' << oneLine(c.to) << '\n';
    }
    text.flush();
    return 0;
}

}  // namespace

// The subcommand words are compared before anything is taken for a path, so a database file named
// "verify" has to be given as "./verify".
int runHistory(const QStringList& args) {
    try {
        if (!args.isEmpty() && args[0] == QLatin1String("verify")) return verifyCommand(args.mid(1));
        if (!args.isEmpty() && args[0] == QLatin1String("archive")) return archiveCommand(args.mid(1));
        return listCommand(args);
    } catch (const db::DbError& e) {
        QTextStream(stderr) << "错误:" << e.description() << "\n";
        return 1;
    }
}
