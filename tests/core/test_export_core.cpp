// The farmer export and Print's sheet without any window: this test links
// only quellmark_export (core, xls), so it also shows that neither needs the
// widget library. Workbooks are read back with xlrd (tests/xls/read_table.py).
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/db/Recordset.h"
#include "core/export/FarmerExport.h"
#include "core/export/PrintSheet.h"
#include "core/schema/DatabaseCreator.h"
#include "tests/common/Engines.h"

namespace {

// A real database file: two departments whose names sort "a部" before "B部"
// (letter case ignored), farmers entered out of order.
class ExportDb {
public:
    ExportDb() {
        m_path = m_dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(m_path, schema::CreateOptions{});
        conn.Open(db::connectionStringForFile(m_path));
    }
    // The same archive in a database of its own on the test server.
    explicit ExportDb(const QString& serverName) : m_server(serverName) {
        db::Connection admin;
        admin.Open(db::connectionStringForServer(test::serverConninfo()));
        admin.execute(QStringLiteral("create database %1 template template0 encoding 'UTF8'").arg(serverName));
        const QString conninfo = test::serverConninfo() + QStringLiteral(" dbname=") + serverName;
        schema::createServerDatabase(conninfo, schema::CreateOptions{});
        conn.Open(db::connectionStringForServer(conninfo));
    }
    ~ExportDb() {
        if (m_server.isEmpty()) return;
        conn.Close();
        db::Connection admin;
        admin.Open(db::connectionStringForServer(test::serverConninfo()));
        admin.execute(QStringLiteral("drop database %1 with (force)").arg(m_server));
        // The archive's roles are the cluster's: they go with it.
        admin.executeScript(QStringLiteral("do $$ declare r text; begin for r in select rolname from pg_roles "
                                           "where left(rolname, length('%1.')) = '%1.' order by rolname ~ '\\.\\d+$' desc loop "
                                           "execute format('drop role %I', r); end loop; end $$")
                                .arg(m_server));
    }
    qint64 department(const QString& name) {
        return conn.insert(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values (?, '', 1)"), {name});
    }
    void farmer(const QString& number, qint64 department, const QString& name, const QVariant& town = {}, const QVariant& registered = {}) {
        conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名, [乡(镇)], 登记日期) values (?, ?, ?, ?, ?)"),
                     {number, department, name, town, registered});
    }
    void smallFixture() {
        const qint64 b = department(QStringLiteral("B部"));
        const qint64 a = department(QStringLiteral("a部"));
        farmer(QStringLiteral("003"), b, QStringLiteral("王三"), QStringLiteral("城关镇"), QDate(2021, 3, 4));
        farmer(QStringLiteral("002"), a, QStringLiteral("李二"), {}, QDate(2020, 1, 2));
        farmer(QStringLiteral("001"), b, QStringLiteral("张一"), QStringLiteral("东坝乡"));
        farmer(QStringLiteral("004"), a, QStringLiteral("赵四"));
    }
    QString file(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    db::Connection conn;

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_server;
};

// The rows of the first sheet as the Python reader prints them in JSON. The source folder comes
// from the environment. On a timeout or a failed exit it warns and returns an empty array, so
// callers should check the number of rows before comparing contents.
QJsonArray rowsOf(const QString& path) {
    const QString script = qEnvironmentVariable("QUELLMARK_SOURCE_DIR") + QStringLiteral("/tests/xls/read_table.py");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("xls"), path, QStringLiteral("0")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << "reader failed:" << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object()[QStringLiteral("rows")].toArray();
}

// Each row's cells as "type:value".
QStringList shown(const QJsonArray& row) {
    QStringList out;
    for (const QJsonValue& c : row) {
        const QJsonArray cell = c.toArray();
        const QJsonValue v = cell.at(1);
        // Numbers are turned into text here because toString() on a JSON number gives an empty
        // string. A cell ["text", "001"] becomes "text:001".
        out << cell.at(0).toString() + QLatin1Char(':') + (v.isDouble() ? QString::number(v.toDouble()) : v.toString());
    }
    return out;
}

// Answers false to the first report, which asks the export to stop, and keeps the (done, total)
// pairs so a test can see that no more reports followed.
class StopAfterFirst : public farmer_export::Observer {
public:
    bool batchWritten(int done, int total) override {
        seen.push_back({done, total});
        return false;
    }
    std::vector<std::pair<int, int>> seen;
};

}  // namespace

class TestExportCore : public QObject {
    Q_OBJECT
private slots:
    void workbookInTheViewsOrder();
    void noFarmersWritesNothing();
    void stoppedExportKeepsTheOlderFile();
    void chosenColumns_data();
    void chosenColumns();
    void optionalColumnsOfTheWindow();
    void printSheetCopiesTheRecordset();
    void printSheetStops();
    void printSheetWorkbookFitsItsRows_data();
    void printSheetWorkbookFitsItsRows();
    void serverWorkbookIsTheFilesWorkbook();
    void listCopyReadsByKeys_data();
    void listCopyReadsByKeys();
};

// Three fixed columns and a ticked one with parentheses (its header without
// brackets), rows by 隶属部门 (case ignored) then 农户编号, values as stored.
void TestExportCore::workbookInTheViewsOrder() {
    ExportDb d;
    d.smallFixture();
    // The two columns are asked for in the opposite order to the one expected, so this also shows
    // that the view decides the order.
    const QStringList columns = farmer_export::exportColumns(d.conn, {QStringLiteral("乡(镇)"), QStringLiteral("登记日期")});
    QCOMPARE(columns, (QStringList{QStringLiteral("农户编号"), QStringLiteral("隶属部门"), QStringLiteral("姓名"),
                                   QStringLiteral("登记日期"), QStringLiteral("乡(镇)")}));
    const QString target = d.file(QStringLiteral("out.xls"));
    QCOMPARE(farmer_export::run(d.conn, columns, xls::Format::Xls, target), farmer_export::Outcome::Saved);
    const QJsonArray rows = rowsOf(target);
    // One header row and four farmers.
    QCOMPARE(rows.size(), 5);
    QCOMPARE(shown(rows.at(0).toArray()),
             (QStringList{QStringLiteral("text:农户编号"), QStringLiteral("text:隶属部门"), QStringLiteral("text:姓名"),
                          QStringLiteral("text:登记日期"), QStringLiteral("text:乡(镇)")}));
    QStringList order;
    // Number and department are enough to show the order: both farmers of a部 come first, and
    // within a department the number decides, so 001 comes before 003 although it was entered
    // later.
    for (int r = 1; r < rows.size(); ++r) order << shown(rows.at(r).toArray()).mid(0, 2).join(QLatin1Char(' '));
    QCOMPARE(order, (QStringList{QStringLiteral("text:002 text:a部"), QStringLiteral("text:004 text:a部"),
                                 QStringLiteral("text:001 text:B部"), QStringLiteral("text:003 text:B部")}));
    // A date is a date cell, a missing value an empty cell.
    QCOMPARE(rows.at(1).toArray().at(3).toArray().at(0).toString(), QStringLiteral("date"));
    // Row 1 is farmer 002, the one with a date and no town. Only the start is compared, which
    // leaves open how the reader writes the time of day.
    QVERIFY(rows.at(1).toArray().at(3).toArray().at(1).toString().startsWith(QStringLiteral("2020-01-02")));
    QCOMPARE(rows.at(1).toArray().at(4).toArray().at(0).toString(), QStringLiteral("empty"));
    QCOMPARE(shown(rows.at(4).toArray()).at(4), QStringLiteral("text:城关镇"));
    QCOMPARE(d.entries(), (QStringList{QStringLiteral("Data.mdb"), QStringLiteral("out.xls")}));
}

void TestExportCore::noFarmersWritesNothing() {
    ExportDb d;
    d.department(QStringLiteral("空部"));
    const QString target = d.file(QStringLiteral("out.xls"));
    // A department alone is not enough: without farmers the result is NoRecords, and not even a
    // workbook with just a header may appear.
    QCOMPARE(farmer_export::run(d.conn, farmer_export::exportColumns(d.conn, {}), xls::Format::Xls, target),
             farmer_export::Outcome::NoRecords);
    QCOMPARE(d.entries(), QStringList{QStringLiteral("Data.mdb")});
}

// A stop after the first batch abandons the workbook: an older file of that
// name stays byte for byte, and no temporary file is left beside it.
void TestExportCore::stoppedExportKeepsTheOlderFile() {
    ExportDb d;
    d.smallFixture();
    const QString target = d.file(QStringLiteral("out.csv"));
    {
        // The inner block closes the file before the export starts, so its contents are on disk by
        // then.
        QFile older(target);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older\n");
    }
    StopAfterFirst stop;
    QCOMPARE(farmer_export::run(d.conn, farmer_export::exportColumns(d.conn, {}), xls::Format::Csv, target, stop),
             farmer_export::Outcome::Stopped);
    // One report and no more: after the false the export must not go on to another batch. The
    // total of 4 is already known at the first report.
    QCOMPARE(stop.seen.size(), size_t(1));
    QCOMPARE(stop.seen.front().second, 4);
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("older\n"));
    QCOMPARE(d.entries(), (QStringList{QStringLiteral("Data.mdb"), QStringLiteral("out.csv")}));
}

void TestExportCore::chosenColumns_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QStringList>("unknown");
    QTest::newRow("nothing chosen") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("in the view's order, not the chosen one")
        << QStringList{QStringLiteral("乡(镇)"), QStringLiteral("登记日期")}
        << QStringList{QStringLiteral("登记日期"), QStringLiteral("乡(镇)")} << QStringList{};
    QTest::newRow("fixed columns not twice") << QStringList{QStringLiteral("姓名"), QStringLiteral("农户编号")} << QStringList{}
                                             << QStringList{};
    QTest::newRow("not a column of the view") << QStringList{QStringLiteral("乡(镇)"), QStringLiteral("x; drop table 隶属部门")}
                                              << QStringList{QStringLiteral("乡(镇)")}
                                              << QStringList{QStringLiteral("x; drop table 隶属部门")};
}

void TestExportCore::chosenColumns() {
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, unknown);
    ExportDb d;
    QStringList missing;
    const QStringList columns = farmer_export::exportColumns(d.conn, chosen, &missing);
    // The three fixed columns lead even when nothing is chosen, so the data rows give only what
    // follows them.
    QCOMPARE(columns, QStringList({QStringLiteral("农户编号"), QStringLiteral("隶属部门"), QStringLiteral("姓名")}) + extra);
    QCOMPARE(missing, unknown);
    // Every name exported is one the view reports.
    const QStringList view = farmer_export::viewColumns(d.conn);
    for (const QString& c : columns) QVERIFY2(view.contains(c), qPrintable(c));
}

// The window's list: the view's columns after the fixed three, read through
// the recordset the window holds (open afterwards, on every column).
void TestExportCore::optionalColumnsOfTheWindow() {
    ExportDb d;
    d.smallFixture();
    const QStringList view = farmer_export::viewColumns(d.conn);
    // The optional list is cut off with mid(3), which holds only as long as the view itself begins
    // with the fixed columns.
    QCOMPARE(view.mid(0, 3), farmer_export::fixedColumns());
    db::Recordset rs;
    // Leaves the recordset open on another query, to show that openOptionalColumns can take over
    // one already in use.
    rs.Open(QStringLiteral("select 1"), d.conn);  // an earlier query is closed first
    const QStringList optional = farmer_export::openOptionalColumns(rs, d.conn);
    QCOMPARE(optional, view.mid(3));
    QVERIFY(optional.contains(QStringLiteral("乡(镇)")));
    QVERIFY(rs.isOpen());
    QCOMPARE(rs.fieldCount(), int(view.size()));
    // The fixture has four farmers, yet none is fetched: the recordset is opened for its columns
    // alone.
    QCOMPARE(rs.RecordCount(), 0);
}

// Print's sheet: the recordset from its first record, dates as dates (shown
// as yyyy-MM-dd), the recordset left past its last record.
void TestExportCore::printSheetCopiesTheRecordset() {
    ExportDb d;
    d.smallFixture();
    db::Recordset rs;
    rs.Open(QStringLiteral("select 农户编号, 姓名, 登记日期 from v农户详细资料 order by 农户编号"), d.conn, {}, db::Recordset::adOpenStatic,
            db::Recordset::adLockReadOnly);
    rs.MoveLast();  // not where the copy starts
    printlist::Sheet sheet;
    QVERIFY(printlist::readRecordset(rs, sheet));
    QVERIFY(rs.eof());
    QCOMPARE(sheet.header, (QStringList{QStringLiteral("农户编号"), QStringLiteral("姓名"), QStringLiteral("登记日期")}));
    QCOMPARE(sheet.rows.size(), size_t(4));
    QCOMPARE(sheet.rows[0][0].toString(), QStringLiteral("001"));
    QCOMPARE(sheet.rows[1][2], QVariant(QDate(2020, 1, 2)));
    QVERIFY(sheet.rows[0][2].isNull());
    QCOMPARE(printlist::dateText(QDateTime(QDate(2021, 3, 4), QTime(7, 8, 9))), QStringLiteral("2021-03-04 07:08:09"));
    QCOMPARE(printlist::dateText(QDateTime(QDate(2021, 3, 4), QTime(0, 0))), QStringLiteral("2021-03-04"));
    QCOMPARE(printlist::dateText(QDate(2021, 3, 4)), QStringLiteral("2021-03-04"));

    // The sheet as a workbook: dates are date cells there.
    const QString target = d.file(QStringLiteral("print.xls"));
    printlist::writeXls(sheet, target);
    const QJsonArray rows = rowsOf(target);
    QCOMPARE(rows.size(), 5);
    QCOMPARE(shown(rows.at(2).toArray()),
             (QStringList{QStringLiteral("text:002"), QStringLiteral("text:李二"), QStringLiteral("date:2020-01-02 00:00:00")}));

    db::Recordset closed;
    QVERIFY(printlist::readRecordset(closed, sheet));
    QVERIFY(sheet.empty());
}

void TestExportCore::printSheetStops() {
    ExportDb d;
    const qint64 dept = d.department(QStringLiteral("总社"));
    // One transaction for all 450 inserts, which spares a commit for each.
    d.conn.execute(QStringLiteral("begin"));
    for (int i = 1; i <= 450; ++i) d.farmer(QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')), dept, QStringLiteral("农户"));
    d.conn.execute(QStringLiteral("commit"));
    db::Recordset rs;
    rs.Open(QStringLiteral("select 农户编号 from v农户详细资料"), d.conn, {}, db::Recordset::adOpenStatic, db::Recordset::adLockReadOnly);
    printlist::Sheet sheet;
    std::vector<int> calls;
    // Progress is reported after every 200 rows and once more at the end: 450 gives 200, 400, 450.
    // The callback returns false if the total is ever not 450, which would make the read fail.
    QVERIFY(printlist::readRecordset(rs, sheet, [&](int done, int total) {
        calls.push_back(done);
        return total == 450;
    }));
    QCOMPARE(calls, (std::vector<int>{200, 400, 450}));
    QCOMPARE(sheet.rows.size(), size_t(450));
    calls.clear();
    // The same recordset, now past its end, is read again from the start. The callback notes the
    // 400 before it refuses, so 400 is in the list and 450 is not; the rows copied up to then are
    // thrown away rather than left as half a sheet.
    QVERIFY(!printlist::readRecordset(rs, sheet, [&](int done, int) {
        calls.push_back(done);
        return done < 400;
    }));
    QCOMPARE(calls, (std::vector<int>{200, 400}));
    QVERIFY(sheet.empty());
}

// The same farmers on a server give the same workbook, departments whose
// names differ only in letter case one group there too.
void TestExportCore::serverWorkbookIsTheFilesWorkbook() {
    QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
    ExportDb file;
    // The process id keeps test runs that share a server from using the same database name.
    ExportDb server(QStringLiteral("quellmark_export_%1").arg(QCoreApplication::applicationPid()));
    QList<QJsonArray> workbooks;
    for (ExportDb* d : {&file, &server}) {
        d->smallFixture();
        // b部 and B部 count as one name when sorting, so their farmers mix by number: 000 from b部
        // comes before 001 and 003 from B部. Sorting by exact text would keep the two apart.
        const qint64 b = d->department(QStringLiteral("b部"));
        // A quote, a backslash and a percent sign in a value have to reach the workbook unchanged
        // on both engines.
        d->farmer(QStringLiteral("000"), b, QStringLiteral("钱五"), QStringLiteral("O'Neil \\ 100%"), QDate(2019, 12, 31));
        // The department is null here, so the two engines must also agree on whether this farmer
        // is exported and where it is sorted.
        d->conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 姓名) values ('009', '孙九')"));  // no department
        const QStringList columns = farmer_export::exportColumns(d->conn, {QStringLiteral("乡(镇)"), QStringLiteral("登记日期")});
        // Both workbooks go into the file database's folder, as the server has none of its own in
        // use.
        const QString target = d == &file ? file.file(QStringLiteral("file.xls")) : file.file(QStringLiteral("server.xls"));
        QCOMPARE(farmer_export::run(d->conn, columns, xls::Format::Xls, target), farmer_export::Outcome::Saved);
        workbooks << rowsOf(target);
    }
    // A header, the four farmers of the fixture and the two added here. Two failed reads would
    // give two equal empty arrays, so the size is checked before the workbooks are compared.
    QCOMPARE(workbooks[0].size(), 7);
    QCOMPARE(workbooks[1], workbooks[0]);
}

// 在电子表格中打开: an .xls while the rows fit one (with the header row), .xlsx beyond.
void TestExportCore::printSheetWorkbookFitsItsRows_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("xlsx");
    QTest::newRow("65,535 rows") << 65535 << 2 << false;
    QTest::newRow("65,536 rows") << 65536 << 2 << true;
    QTest::newRow("257 columns") << 3 << 257 << true;
}
void TestExportCore::printSheetWorkbookFitsItsRows() {
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(bool, xlsx);
    if (!xls::xlsxAvailable()) QSKIP("no .xlsx writer in this build");
    printlist::Sheet sheet;
    for (int c = 0; c < columns; ++c) sheet.header << QStringLiteral("列%1").arg(c);
    sheet.rows.assign(size_t(rows), std::vector<QVariant>(size_t(columns), QVariant(QStringLiteral("值"))));
    const xls::Format format = printlist::workbookFormatFor(sheet);
    QCOMPARE(format == xls::Format::Xlsx, xlsx);
    QTemporaryDir dir;
    const QString target = dir.filePath(xlsx ? QStringLiteral("p.xlsx") : QStringLiteral("p.xls"));
    printlist::writeWorkbook(sheet, target, format);  // throws when it would not fit
    QVERIFY(QFileInfo(target).size() > 0);
}

// The list's copy for the preview: the header and the count at once, the
// rows asked for and no others, the rest in order, the rows as the list
// shows them (dates as dates) in the list's order, the list itself left
// where it was; a farmer deleted before his row is read leaves it empty; a
// copy let go with rows unread says so. On both engines.
void TestExportCore::listCopyReadsByKeys_data() {
    QTest::addColumn<bool>("server");
    QTest::newRow("file") << false;
    QTest::newRow("server") << true;
}
void TestExportCore::listCopyReadsByKeys() {
    QFETCH(bool, server);
    if (server) {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
    }
    std::unique_ptr<ExportDb> made =
        server ? std::make_unique<ExportDb>(QStringLiteral("quellmark_listcopy_%1").arg(QCoreApplication::applicationPid()))
               : std::make_unique<ExportDb>();
    ExportDb& d = *made;
    const qint64 dept = d.department(QStringLiteral("总社"));
    d.conn.execute(QStringLiteral("begin"));
    for (int i = 1; i <= 700; ++i)
        d.farmer(QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')), dept, QStringLiteral("农户%1").arg(i), {},
                 QDate(2020, 1, 1).addDays(i));
    d.conn.execute(QStringLiteral("commit"));
    db::Recordset list;
    // Descending, as a list sorted by a heading shows it.
    list.openKeyset(d.conn, QStringLiteral("select rowid from 农户详细资料 order by 农户编号 desc"), {},
                    QStringLiteral("select f.rowid, f.农户编号, f.姓名, f.登记日期 from 农户详细资料 f where f.rowid in (%KEYS%)"));
    list.setAbsolutePosition(10);
    printlist::ListCopy copy(list);
    QCOMPARE(copy.count(), 700);
    QCOMPARE(copy.sheet()->header, (QStringList{QStringLiteral("农户编号"), QStringLiteral("姓名"), QStringLiteral("登记日期")}));
    QCOMPARE(copy.readCount(), 0);
    QVERIFY(!copy.complete());

    // A page far ahead: those rows only.
    copy.read(650, 680);
    QCOMPARE(copy.readCount(), 30);
    const auto& rows = copy.sheet()->rows;
    QVERIFY(rows[649].empty() && rows[680].empty());
    QCOMPARE(rows[650][0].toString(), QStringLiteral("0050"));
    QCOMPARE(rows[650][2], QVariant(QDate(2020, 1, 1).addDays(50)));
    copy.read(660, 690);  // the rows read before are not read again
    QCOMPARE(copy.readCount(), 40);

    // Nothing is read inside a transaction of the connection (what it has
    // not committed is never copied); after it, the reading goes on.
    d.conn.execute(QStringLiteral("begin"));
    d.conn.execute(QStringLiteral("update 农户详细资料 set 姓名 = '未提交' where 农户编号 = '0690'"));
    copy.read(0, 20);
    QVERIFY(!copy.readOn(1000));
    QVERIFY(!copy.readAll());
    QCOMPARE(copy.readCount(), 40);
    d.conn.execute(QStringLiteral("rollback"));
    copy.read(0, 20);
    QCOMPARE(copy.readCount(), 60);
    QCOMPARE(rows[10][1].toString(), QStringLiteral("农户690"));

    // A farmer deleted before his turn: his line stays, its cells empty.
    d.conn.execute(QStringLiteral("delete from 农户详细资料 where 农户编号 = '0500'"));
    std::vector<int> calls;
    QVERIFY(copy.readAll([&](int done, int total) {
        calls.push_back(done);
        return total == 700;
    }));
    QVERIFY(copy.complete());
    QCOMPARE(copy.readCount(), 700);
    QVERIFY(!calls.empty() && calls.back() == 700);
    QCOMPARE(rows[0][0].toString(), QStringLiteral("0700"));
    QCOMPARE(rows[699][0].toString(), QStringLiteral("0001"));
    QCOMPARE(rows[200].size(), size_t(3));
    QVERIFY(rows[200][0].isNull() && rows[200][1].isNull());
    for (int r = 0; r < 700; ++r)
        if (r != 200) QCOMPARE(rows[size_t(r)][1].toString(), QStringLiteral("农户%1").arg(700 - r));
    QCOMPARE(list.AbsolutePosition(), 10);
    QVERIFY(copy.failure().isEmpty());
    copy.release();
    QVERIFY(copy.failure().isEmpty());  // nothing was left to read

    // Let go with rows unread: nothing more is read, and that is told.
    printlist::ListCopy partial(list);
    QVERIFY(!partial.readOn(0) || partial.count() <= 64);
    const int read = partial.readCount();
    QVERIFY(read > 0 && read < 700);
    partial.release();
    QVERIFY(!partial.readAll());
    QCOMPARE(partial.readCount(), read);
    QVERIFY(partial.failure().startsWith(QStringLiteral("数据库连接已关闭")));
}

// Runs under a QCoreApplication, so the test needs neither a display nor the GUI libraries.
QTEST_GUILESS_MAIN(TestExportCore)
#include "test_export_core.moc"
