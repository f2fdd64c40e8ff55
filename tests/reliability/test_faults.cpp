// Faults the reliability harnesses found, each kept as a test of its own.
#include <QTest>
#include <sqlite3.h>

#include "core/schema/DatabaseCreator.h"
#include "core/session.h"
#include "forms/organisation/frmManage.h"
#include "tests/common/TestSupport.h"

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void deletingADepartmentInTheMiddleOfTheList();
    void programFolderWithASemicolon();
    void tornFirstPageBesideAHotJournal();
    void notADatabaseBesideAJournal_data();
    void notADatabaseBesideAJournal();
};

// The grid moved its current cell by the old row numbers while the deleted
// row left the list, and reported "3021" although the delete had succeeded.
void TestFaults::deletingADepartmentInTheMiddleOfTheList() {
    test::Services svc;
    test::TempDb db;
    db.addDepartment(QStringLiteral("一部"));
    db.addDepartment(QStringLiteral("二部"));
    const qint64 third = db.addDepartment(QStringLiteral("三部"));
    db.addDepartment(QStringLiteral("四部"));
    auto* w = new frmManage;
    w->show();
    db::Recordset& rs = w->departments();
    rs.setBookmark(QVariant(qlonglong(third)));
    w->dgdFind_RowColChange(0, 0);
    QCOMPARE(w->txtName->text(), QStringLiteral("三部"));
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().texts(), (QStringList{QStringLiteral("确认要删除此记录吗?"),
                                                  QStringLiteral("如果删除此部门,则隶属于此部门的所有人员都将同时被清除,确认吗?")}));
    QCOMPARE(db.column(QStringLiteral("select 隶属部门 from 隶属部门 order by id")),
             (QStringList{QStringLiteral("一部"), QStringLiteral("二部"), QStringLiteral("四部")}));
    // The grid shows the recordset's current row.
    QCOMPARE(w->dgdFind->currentIndex().row(), rs.currentIndex());
    test::screenshot(w, QStringLiteral("reliability-manage-after-delete"));
    w->close();
}

// The connection string cut the path at the ";" of the folder's name, and the
// program looked for its database somewhere else.
void TestFaults::programFolderWithASemicolon() {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/信用社;旧 \"档案\" ");
    QVERIFY(QDir().mkpath(folder));
    schema::createDatabase(folder + QStringLiteral("/Data.mdb"), {});
    db::Connection c;
    c.Open(connectionStringFor(folder));
    QCOMPARE(QFileInfo(c.path()).canonicalFilePath(), QFileInfo(folder + QStringLiteral("/Data.mdb")).canonicalFilePath());
    QCOMPARE(db::Connection::dataSourceOf(connectionStringFor(folder)), QDir::cleanPath(folder) + QStringLiteral("/Data.mdb"));
    // Connection strings written by hand still read as before.
    QCOMPARE(db::Connection::dataSourceOf(QStringLiteral("Provider=x; data source = /a/b.mdb ;Persist=1")), QStringLiteral("/a/b.mdb"));
    QCOMPARE(db::Connection::dataSourceOf(QStringLiteral("Provider=x;Data Source=\"/a;b/c.mdb\";Persist=1")), QStringLiteral("/a;b/c.mdb"));
}

// A power loss in the middle of a commit can leave the first page torn while
// the journal beside it holds the page as it was. The header check refused
// such a file ("文件不是有效的数据库(文件头不对)") before the engine could put the
// page back. Found by test_powerloss.
void TestFaults::tornFirstPageBesideAHotJournal() {
    QTemporaryDir dir;
    const QString live = dir.path() + QStringLiteral("/live/Data.mdb");
    const QString cut = dir.path() + QStringLiteral("/cut/Data.mdb");
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/live")) && QDir().mkpath(dir.path() + QStringLiteral("/cut")));
    schema::createDatabase(live, {});
    {
        db::Connection c;
        c.Open(db::connectionStringForFile(live));
        c.execute(QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次) values ('一部', '', 1)"));
    }
    // A transaction too big for its cache writes into the file before its
    // commit, with the old pages in the journal: the files as a power loss
    // at that moment leaves them.
    sqlite3* raw = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(live).constData(), &raw), SQLITE_OK);
    QCOMPARE(sqlite3_exec(raw, "pragma cache_size=5; begin; update 隶属部门 set 层次 = 2;", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < 300; ++i) {
        const QByteArray sql =
            "insert into 隶属部门 (隶属部门, 上层部门, 层次) values ('" + QByteArray::number(i) + QByteArray(3000, 'x') + "', '', 1)";
        QCOMPARE(sqlite3_exec(raw, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    QVERIFY(QFile::copy(live, cut));
    QVERIFY(QFile::copy(live + QStringLiteral("-journal"), cut + QStringLiteral("-journal")));
    sqlite3_exec(raw, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    {
        QFile f(cut);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(QByteArray(512, char(0xab)));  // the first sector torn
    }
    db::Connection c;
    c.Open(db::connectionStringForFile(cut));
    db::Statement check(c, QStringLiteral("pragma integrity_check"));
    QVERIFY(check.next());
    QCOMPARE(check.text(0), QStringLiteral("ok"));
    db::Statement rows(c, QStringLiteral("select group_concat(隶属部门 || ':' || 层次) from 隶属部门"));
    QVERIFY(rows.next());
    QCOMPARE(rows.text(0), QStringLiteral("一部:1"));
    QVERIFY(!QFileInfo::exists(cut + QStringLiteral("-journal")) || QFileInfo(cut + QStringLiteral("-journal")).size() == 0);
}

// A journal beside a file that is not a database lets nothing in: the file
// is refused with its own message and left as it was, whether the journal
// is random bytes or begins as the engine's journals begin.
void TestFaults::notADatabaseBesideAJournal_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<QString>("message");
    QByteArray random(8192, '\0');
    for (int i = 0; i < random.size(); ++i) random[i] = char((i * 7919 + 13) % 251);
    QByteArray jet(8192, '\0');
    jet.replace(4, 15, "Standard Jet DB");
    const QByteArray truncated = QByteArray("SQLite format 3\0", 16) + QByteArray(40, '\1');
    QByteArray noise(4096, '\0');
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 31 + 5) % 253);
    const QByteArray engine = QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8) + noise.mid(8);
    for (const auto& [kind, journal] : {std::pair{"random journal", noise}, std::pair{"engine's journal", engine}}) {
        QTest::addRow("random bytes, %s", kind) << random << journal << QStringLiteral("文件不是有效的数据库(文件头不对)");
        QTest::addRow("a Jet database, %s", kind) << jet << journal << QStringLiteral("这是旧的 Access (Jet) 格式数据库");
        QTest::addRow("truncated database, %s", kind) << truncated << journal << QStringLiteral("数据库文件不完整");
    }
}

void TestFaults::notADatabaseBesideAJournal() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, journal);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Data.mdb");
    for (const auto& [name, bytes] : {std::pair{path, file}, std::pair{path + QStringLiteral("-journal"), journal}}) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    db::Connection c;
    QString error;
    try {
        c.Open(db::connectionStringForFile(path));
    } catch (const db::DbError& e) {
        error = e.description();
    }
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY(!c.isOpen());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), file);
}

QUELLMARK_TEST_MAIN(TestFaults)
#include "test_faults.moc"
