// The real program started on database files of other schema versions: a
// newer file is refused with one message and left as it was; an older one
// is copied to bak/ and brought up to date before the login form shows.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "core/db/Connection.h"
#include "core/instance.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/SchemaVersion.h"
#include "tests/common/TestSupport.h"
#include "tests/e2e/ProgramFolder.h"

// Each test builds an installed program folder, stamps its database with another schema version,
// starts the program as a separate process and judges it from outside. prepare has to come first,
// then the digest of the untouched file, then start, because the later comparisons rest on the
// bytes the program found. What the program did is read from its process state, its recorded
// messages, the version in the file and the contents of bak/.
class TestVersions : public QObject {
    Q_OBJECT

    using Folder = e2e::Folder;

    // The file is created with the current tables and 20 farmers, and then just its user_version
    // number is changed. A "version 0" file here therefore differs from a current one in that
    // number alone.
    static bool prepare(Folder& f, int version) {
        if (!f.install()) return false;
        schema::createDatabase(f.database(),
                               {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw"), .demo = true, .farmers = 20});
        db::Connection conn;
        conn.Open(db::connectionStringForFile(f.database()));
        conn.execute(QStringLiteral("pragma user_version = %1").arg(version));
        return true;
    }

    static QProcess* start(const Folder& f) { return f.start(); }

    static QStringList messages(const Folder& f) { return f.messages(); }

    // A file that cannot be opened gives a marker that no 32-byte hash can equal, so a missing
    // copy fails the comparison with a real digest.
    static QByteArray digest(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return QByteArray("<none>");
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    // -1 while the program holds the file locked (it is upgrading it).
    static int versionOf(const QString& path) {
        try {
            db::Connection conn;
            conn.Open(db::connectionStringForFile(path));
            return schema::fileVersion(conn);
        } catch (const db::DbError&) {
            return -1;
        }
    }

    static int farmers(const QString& path) {
        db::Connection conn;
        conn.Open(db::connectionStringForFile(path));
        db::Statement st(conn, QStringLiteral("select count(*) from 农户详细资料"));
        st.next();
        return int(st.int64(0));
    }

private slots:
    void newerFileIsRefused() {
        Folder f;
        QVERIFY(prepare(f, schema::kCurrentVersion + 1));
        const QByteArray before = digest(f.database());
        std::unique_ptr<QProcess> p(start(f));
        QVERIFY(p->waitForFinished(20000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        const QStringList shown = messages(f);
        QCOMPARE(shown.size(), 1);
        // The 6 in the text is kCurrentVersion + 1, so raising the schema version means changing
        // this string too.
        QVERIFY2(shown[0].startsWith(QStringLiteral("Quellmark|错误:3343\n数据库文件的版本(6)比本程序新,请使用新版本的程序。")),
                 qPrintable(shown[0]));
        QCOMPARE(digest(f.database()), before);
        QVERIFY(!QDir(f.dir.path() + QStringLiteral("/bak")).entryList({QStringLiteral("Data.v*")}, QDir::Files).size());
    }

    void olderFileIsCopiedAndUpgraded() {
        Folder f;
        QVERIFY(prepare(f, 0));
        const QByteArray before = digest(f.database());
        std::unique_ptr<QProcess> p(start(f));
        QVERIFY(p->waitForStarted());
        QVERIFY(test::waitFor([&] { return versionOf(f.database()) == schema::kCurrentVersion; }, 10000));
        // At the login form: the program still runs, holds its folder and has shown nothing.
        QTest::qWait(500);
        QCOMPARE(p->state(), QProcess::Running);
        QVERIFY(instance::programRunsOn(f.dir.path()));
        QCOMPARE(messages(f), QStringList());
        const QStringList copies = QDir(f.dir.path() + QStringLiteral("/bak")).entryList({QStringLiteral("Data.v0-*.bak")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString copy = f.dir.path() + QStringLiteral("/bak/") + copies[0];
        // Equal digests show that the copy was taken before the upgrade changed anything.
        QCOMPARE(digest(copy), before);
        QCOMPARE(versionOf(copy), 0);
        QCOMPARE(farmers(f.database()), 20);
        // The program would wait at its login form without end, so it is killed, and waited for
        // before its folder goes away.
        p->kill();
        p->waitForFinished();
    }
};

QUELLMARK_TEST_MAIN(TestVersions)
#include "test_versions.moc"
