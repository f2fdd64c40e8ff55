// The automatic backup of the running program: at exit and at log-out (the
// keys a user presses), once an hour by the window's timer, turned off by
// its setting; a failure goes to the status bar, never into a message box.
#include <QDir>
#include <QFile>
#include <QTest>

#include "core/backup/BackupSeries.h"
#include "core/db/Connection.h"
#include "core/session.h"
#include "core/settings.h"
#include "forms/common/Form.h"
#include "forms/main/frmInfo.h"
#include "tests/common/Keys.h"
#include "tests/common/TestSupport.h"

namespace {

// Runs the main window against a small archive, makes it back up by leaving, logging out or
// letting its timer fire, and then looks at the files in the automatic backup folder. Farmers are
// added through a separate connection, so the window has to notice changes it did not make itself.
// A next program start is imitated by unloading the windows, opening the main connection again and
// building a new main window. The tests declare this guard after Services and TempDb, so it is
// destroyed first and the windows close while both still exist, even when a failed check returns
// early.
struct Unload {
    ~Unload() { test::unloadEverything(); }
};

// The session's user is set before the window is built, because no login has run to fill it in.
frmInfo* openMain() {
    session().CurrentUserName = QStringLiteral("admin");
    session().CurrentUserIsSuper = true;
    auto* w = new frmInfo();
    w->show();
    test::settle();
    return w;
}

// A farmer written by another window (through its own connection).
void addFarmer(test::TempDb& db, const QString& number) {
    db::Connection c;
    c.Open(db.connectionString());
    c.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values (?, (select min(id) from 隶属部门), '张三')"),
              {number});
}

// Plain and compressed (all but the newest are compressed).
QStringList autoBackups(const test::TempDb& db) {
    return QDir(backup::autoFolderOf(db.folder()))
        .entryList({QStringLiteral("Data.*.bak"), QStringLiteral("Data.*.bak.zst")}, QDir::Files, QDir::Name);
}

// Opens the backup as a database and counts inside it, so a file that merely exists with the right
// name is not enough to pass.
int farmersIn(const QString& file) {
    db::Connection c;
    c.Open(db::connectionStringForFile(file));
    db::Statement st(c, QStringLiteral("select count(*) from 农户详细资料"));
    st.next();
    return int(st.int64(0));
}

}  // namespace

class TestAutoBackup : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this before each test function and each data row; emptying both settings keeps a
    // switch or a reported failure of one test out of the next.
    void init() {
        settings::save(QStringLiteral("AutoBackup"), QString());
        settings::save(QStringLiteral("AutoBackupFailure"), QString());
    }

    void exitAndLogOutBackUpAChangedArchive_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("question");
        QTest::newRow("退出") << "Ctrl+X"
                              << "确认要退出吗?(Y/N)";
        QTest::newRow("注销") << "Ctrl+L"
                              << "确认要注销用户吗?(Y/N)";
    }
    void exitAndLogOutBackUpAChangedArchive() {
        QFETCH(QString, keys);
        QFETCH(QString, question);
        test::Services svc;
        test::TempDb db;
        Unload unload;
        db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
        db.addDepartment(QStringLiteral("一部"));
        addFarmer(db, QStringLiteral("F1"));
        frmInfo* w = openMain();
        addFarmer(db, QStringLiteral("F2"));
        QVERIFY(test::focusOn(w->tvwManage));
        svc.messages().answers = {ui::Answer::Yes};
        test::press(keys);
        test::settle();
        QCOMPARE(svc.messages().texts(), QStringList{question});
        const QStringList made = autoBackups(db);
        QCOMPARE(made.size(), 1);
        QCOMPARE(farmersIn(backup::autoFolderOf(db.folder()) + QLatin1Char('/') + made[0]), 2);
        test::unloadEverything();

        // Nothing changed since: the next exit makes none.
        session().mainConnection().Open(db.connectionString());
        w = openMain();
        QVERIFY(test::focusOn(w->tvwManage));
        svc.messages().answers = {ui::Answer::Yes};
        test::press(QStringLiteral("Ctrl+X"));
        test::settle();
        QCOMPARE(autoBackups(db), made);
    }

    void turnedOffMakesNone() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        db.addDepartment(QStringLiteral("一部"));
        backup::setAutoBackupEnabled(false);
        frmInfo* w = openMain();
        addFarmer(db, QStringLiteral("F1"));
        QVERIFY(test::focusOn(w->tvwManage));
        svc.messages().answers = {ui::Answer::Yes};
        test::press(QStringLiteral("Ctrl+X"));
        test::settle();
        // The folder itself must be missing, which is stricter than finding no backup in it.
        QVERIFY(!QFileInfo::exists(backup::autoFolderOf(db.folder())));
    }

    void onceAnHourWhileRunning() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        db.addDepartment(QStringLiteral("一部"));
        frmInfo* w = openMain();
        w->tmrAutoBackup->setInterval(20);  // an hour, shortened
        QVERIFY(test::waitFor([&] { return autoBackups(db).size() == 1; }, 15000));
        // At 20 ms an interval, 200 ms leave room for about ten more timer runs.
        test::settle(200);  // more hours pass, nothing changes
        QCOMPARE(autoBackups(db).size(), 1);
        addFarmer(db, QStringLiteral("F1"));
        QVERIFY(test::waitFor([&] { return autoBackups(db).size() == 2; }, 15000));
        QVERIFY(svc.messages().shown.empty());
    }

    // bak/auto cannot be made (a file has its name): the hourly failure shows
    // in the status bar at once, the failure at exit in the next start's.
    void failureGoesToTheStatusBar() {
        test::Services svc;
        test::TempDb db;
        Unload unload;
        db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
        db.addDepartment(QStringLiteral("一部"));
        QFile blocker(backup::autoFolderOf(db.folder()));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        frmInfo* w = openMain();
        w->tmrAutoBackup->setInterval(20);
        QVERIFY(test::waitFor([&] { return w->panelText(1).startsWith(QStringLiteral("自动备份失败:")); }, 15000));
        QVERIFY2(w->panelText(1).contains(QStringLiteral("不能建立自动备份的文件夹")), qPrintable(w->panelText(1)));
        QVERIFY(svc.messages().shown.empty());
        test::screenshot(w, QStringLiteral("frmInfo_autobackup_failed"));

        QVERIFY(test::focusOn(w->tvwManage));
        svc.messages().answers = {ui::Answer::Yes};
        test::press(QStringLiteral("Ctrl+X"));
        test::settle();
        // The list holds the exit question alone, so the backup that failed on the way out opened
        // no box.
        QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("确认要退出吗?(Y/N)")});
        test::unloadEverything();

        session().mainConnection().Open(db.connectionString());
        w = openMain();
        // With the timer stopped, a later hourly run cannot write the panel text; it has to come
        // from the start itself.
        w->tmrAutoBackup->stop();
        QVERIFY2(w->panelText(1).startsWith(QStringLiteral("自动备份失败:")), qPrintable(w->panelText(1)));
        QCOMPARE(int(svc.messages().shown.size()), 1);
        // Mended: this exit's backup works, and the next start has nothing to say.
        QVERIFY(QFile::remove(backup::autoFolderOf(db.folder())));
        test::unloadEverything();
        QCOMPARE(autoBackups(db).size(), 1);
        session().mainConnection().Open(db.connectionString());
        w = openMain();
        QVERIFY(!w->panelText(1).startsWith(QStringLiteral("自动备份失败:")));
    }
};

QUELLMARK_TEST_MAIN(TestAutoBackup)
#include "test_autobackup.moc"
