// Faults the reliability harnesses found, each kept as a test of its own.
#include <QTest>

#include "core/schema/DatabaseCreator.h"
#include "core/session.h"
#include "forms/organisation/frmManage.h"
#include "tests/common/TestSupport.h"

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void deletingADepartmentInTheMiddleOfTheList();
    void programFolderWithASemicolon();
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
    db::Recordset& rs = session().sharedRecordset2();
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

QUELLMARK_TEST_MAIN(TestFaults)
#include "test_faults.moc"
