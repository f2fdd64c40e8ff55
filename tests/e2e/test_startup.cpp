// The real program, started as a user starts it: bad databases, a second
// instance. Messages are read from the program's message log (each message is
// logged and answered with its first button instead of being shown).
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <random>

#include "core/db/Connection.h"
#include "core/schema/DatabaseCreator.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"
#include "tests/e2e/ProgramFolder.h"

#include <csignal>

// Starts the real program in a fresh folder for each case and judges it from outside: whether the
// process has ended or still waits, what its message log holds, which files it left and which
// libraries it has mapped. A test first puts a database file, a Data.conn or nothing into the
// folder and only then starts the program. Cases that must fail wait for the process to end by
// itself; cases that must succeed look at it after a short wait and then kill it, since nobody
// logs in. The database tests build their archives with the schema functions and alter them with
// the sqlite3 tool.
class TestStartup : public QObject {
    Q_OBJECT

    using Folder = e2e::Folder;

    static void install(Folder& f) { QVERIFY(f.install()); }

    // The caller owns the returned process. The tests put it in a unique_ptr declared after the
    // folder, so a check that returns early still destroys the process, which kills it, before the
    // folder goes.
    static QProcess* start(const Folder& f, const QProcessEnvironment& extra = {}) { return f.start(extra); }

    // The libraries a running program has loaded (their file names).
    static QStringList loadedLibraries(qint64 pid) {
        // The kernel lists the mappings of a living process here, so this must be read before the
        // process is killed. If it can't be opened the list is empty, which looks the same as a
        // process with no libraries.
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (!maps.open(QIODevice::ReadOnly)) return {};
        QStringList names;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            // The path is what follows the last space: a line ending in " /usr/lib/libpq.so.5"
            // gives "libpq.so.5". Anonymous mappings have no path and drop out at the ".so" test.
            // A library is usually mapped in several pieces, hence the check for duplicates.
            const QString name = QFileInfo(QString::fromLocal8Bit(line.mid(line.lastIndexOf(' ') + 1))).fileName();
            if (name.contains(QLatin1String(".so")) && !names.contains(name)) names << name;
        }
        return names;
    }
    // Compares beginnings only, so that "libpq.so" also matches a name with a version behind it,
    // such as "libpq.so.5".
    static bool loads(const QStringList& libraries, const QString& prefix) {
        return std::any_of(libraries.begin(), libraries.end(), [&](const QString& l) { return l.startsWith(prefix); });
    }

    static QStringList messages(const Folder& f) { return f.messages(); }

    static QByteArray digest(const QString& path) {
        QFile f(path);
        // The marker stands for a path that can't be read as a file, whether it is absent or a
        // directory. Two such digests compare equal.
        if (!f.open(QIODevice::ReadOnly)) return QByteArray("<none>");
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

private slots:
    void badDatabaseEndsWithOneMessage_data() {
        // The kind selects how the test makes the file; says is a fragment that the single message
        // must contain.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("empty file") << "empty"
                                    << "空的";
        QTest::newRow("random bytes") << "random"
                                      << "不是有效的数据库";
        QTest::newRow("truncated") << "truncated"
                                   << "不完整";
        QTest::newRow("Jet database") << "jet"
                                      << "Access (Jet)";
        QTest::newRow("a directory") << "directory"
                                     << "文件夹";
        QTest::newRow("no account table") << "noaccounts"
                                          << "系统管理员";
        // Whatever a file carries never runs, and nothing waits for it.
        QTest::newRow("a trigger of its own") << "trigger"
                                              << "数据库文件不是本程序的数据库: 多出触发器 t";
        // The view would produce rows without end, so the program has to reject it by its
        // definition; reading from it would run into the test's 20 second limit.
        QTest::newRow("an endless view") << "endless view"
                                         << "数据库文件不是本程序的数据库: 视图 v农户详细资料 的定义不同";
    }
    void badDatabaseEndsWithOneMessage() {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        Folder f;
        install(f);
        if (kind == QLatin1String("directory")) {
            // A directory at the database's own path, so the name exists but can't be opened as a
            // file.
            QDir().mkpath(f.database());
        } else if (kind == QLatin1String("noaccounts")) {
            schema::createDatabase(f.database(), {});
            QProcess::execute(QStringLiteral("sqlite3"), {f.database(), QStringLiteral("drop table 系统管理员")});
        } else if (kind == QLatin1String("trigger")) {
            schema::createDatabase(f.database(), {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw")});
            // The exit code is checked so that a failed sqlite3 call can't leave an intact
            // database, for which the program would show no message and wait.
            QCOMPARE(QProcess::execute(
                         QStringLiteral("sqlite3"),
                         {f.database(), QStringLiteral("create trigger t after update on 系统管理员 begin delete from 系统管理员; end")}),
                     0);
        } else if (kind == QLatin1String("endless view")) {
            schema::createDatabase(f.database(), {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw")});
            QCOMPARE(QProcess::execute(
                         QStringLiteral("sqlite3"),
                         {f.database(), QStringLiteral("drop view v农户详细资料; create view v农户详细资料 as with recursive "
                                                       "r(n) as (select 1 union all select n + 1 from r) select n as 农户编号 from r")}),
                     0);
        } else {
            // These kinds are written as raw bytes. "empty" matches none of the branches below, so
            // bytes stays empty and the file has length 0.
            QByteArray bytes;
            if (kind == QLatin1String("random")) {
                // The fixed seed gives the same 4096 bytes on every run.
                std::mt19937 gen(11);
                for (int i = 0; i < 4096; ++i) bytes.append(char(gen()));
            } else if (kind == QLatin1String("jet")) {
                // The length is given because the text starts with a zero byte, where a plain C
                // string would end. 4 bytes, the 15 of the name and a closing zero make 20; with
                // 2028 zeros the file has 2048 bytes.
                bytes = QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(2028, '\0');
            } else if (kind == QLatin1String("truncated")) {
                // A complete demo database is made under another name and its first half becomes
                // the program's database: the header is intact, but the pages it counts are
                // missing.
                schema::createDatabase(f.dir.path() + QStringLiteral("/whole.mdb"), {.demo = true});
                QFile whole(f.dir.path() + QStringLiteral("/whole.mdb"));
                QVERIFY(whole.open(QIODevice::ReadOnly));
                bytes = whole.readAll();
                bytes.truncate(bytes.size() / 2);
            }
            // This file closes at the end of the block, so the bytes are on disk before the digest
            // is taken and the program starts.
            QFile db(f.database());
            QVERIFY(db.open(QIODevice::WriteOnly));
            db.write(bytes);
        }
        // Taken before the start and compared after the end: a database the program refuses must
        // stay byte for byte as it was.
        const QByteArray before = digest(f.database());
        std::unique_ptr<QProcess> p(start(f));
        // The program must end without help. A form or question left waiting shows up here as a
        // timeout.
        QVERIFY(p->waitForFinished(20000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        const QStringList shown = messages(f);
        // Must stand before the uses of shown[0], which need at least one message.
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(QStringLiteral("Quellmark|错误:")), qPrintable(shown[0]));
        QVERIFY2(shown[0].contains(says), qPrintable(shown[0]));
        QVERIFY(shown[0].endsWith(QStringLiteral("请设置数据库连接项或与网络管理员联系!")));
        QCOMPARE(digest(f.database()), before);
        QVERIFY(!QFile::exists(f.database() + QStringLiteral("-journal")));
    }

    // Data.conn beside the program names a server: the program uses it and
    // never makes a Data.mdb. A server that cannot be reached, or a
    // conninfo with a password in it, ends the program with the start-up
    // message and the reason.
    void serverFromDataConn_data() {
        QTest::addColumn<QString>("conn");  // the line of Data.conn; %1 an empty folder, %2 the test server's archive
        QTest::addColumn<QString>("says");  // empty: the login form waits
        // A host that begins with a slash is a socket directory to the client library. The folder
        // is empty, so there is no socket to connect to.
        QTest::newRow("no server at the socket") << "host=%1 port=5432 dbname=archive user=nobody"
                                                 << "不能连接数据库服务器:connection to server on socket";
        QTest::newRow("a password in Data.conn") << "host=%1 dbname=archive user=nobody password=secret"
                                                 << "不能写密码";
        QTest::newRow("nothing in Data.conn") << "# only a comment"
                                              << "没有指定数据库服务器";
        // %3 is a database on the test server that was created but given no tables.
        QTest::newRow("a database that is no archive") << "%3"
                                                       << "服务器上的数据库不是本程序的数据库: 缺少表";
        QTest::newRow("the server's archive") << "%2"
                                              << "";
        // The client library is loaded only now: without it, the reason.
        QTest::newRow("no client library") << "%2"
                                           << "不能使用数据库服务器:找不到可用的 PostgreSQL 客户端库 /nonexistent/libpq.so.5";
    }
    void serverFromDataConn() {
        QFETCH(QString, conn);
        QFETCH(QString, says);
        // Decided from the row's text before the replacements below, so that the rows without %2
        // or %3 also run where there is no test server.
        const bool needsServer = conn.contains(QLatin1String("%2")) || conn.contains(QLatin1String("%3"));
        if (needsServer) QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        Folder f;
        install(f);
        QTemporaryDir nowhere;
        QString archive, empty, archiveInfo, emptyInfo;
        if (needsServer) {
            archiveInfo = test::createServerDatabase(&archive);
            // The call before only makes a bare database and hands back its name and conninfo;
            // this one fills it with the program's tables and an account. The second database
            // stays bare for the %3 row.
            schema::createServerDatabase(archiveInfo, {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw")});
            emptyInfo = test::createServerDatabase(&empty);
        }
        QFile dataConn(f.dir.path() + QStringLiteral("/Data.conn"));
        QVERIFY(dataConn.open(QIODevice::WriteOnly));
        dataConn.write(QString(conn)
                           .replace(QLatin1String("%1"), nowhere.path())
                           .replace(QLatin1String("%2"), archiveInfo)
                           .replace(QLatin1String("%3"), emptyInfo)
                           .toUtf8() +
                       "\n");
        dataConn.close();
        QProcessEnvironment extra;
        // The expected text itself selects this set-up. Only the row about the client library
        // contains these words, so rewording that row must keep them, or the real library would be
        // loaded.
        if (says.contains(QStringLiteral("客户端库")))
            extra.insert(QStringLiteral("QUELLMARK_LIBPQ"), QStringLiteral("/nonexistent/libpq.so.5"));
        std::unique_ptr<QProcess> p(start(f, extra));
        if (says.isEmpty()) {
            QVERIFY(p->waitForStarted());
            QTest::qWait(1500);  // the login form waits
            QCOMPARE(p->state(), QProcess::Running);
            QCOMPARE(messages(f), QStringList());
            // Shows that the program really went to the server, and that the library check used
            // for file archives can find this name when it is there.
            QVERIFY(loads(loadedLibraries(p->processId()), QStringLiteral("libpq.so")));
            p->kill();
            p->waitForFinished();
        } else {
            QVERIFY(p->waitForFinished(20000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            const QStringList shown = messages(f);
            QCOMPARE(shown.size(), 1);
            QVERIFY2(shown[0].startsWith(QStringLiteral("Quellmark|错误:")), qPrintable(shown[0]));
            QVERIFY2(shown[0].contains(says), qPrintable(shown[0]));
            QVERIFY(shown[0].endsWith(QStringLiteral("请设置数据库连接项或与网络管理员联系!")));
        }
        QVERIFY(!QFile::exists(f.database()));
        // In both branches the program has ended by now, so it holds no connection to the
        // databases being dropped.
        if (needsServer) {
            test::dropServerDatabase(archive);
            test::dropServerDatabase(empty);
        }
    }

    // A database another tool put into WAL mode opens, and is a rollback
    // journal file again from then on.
    void walDatabaseStarts() {
        Folder f;
        install(f);
        schema::createDatabase(f.database(), {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw")});
        // WAL mode is stored in the database file, so it outlasts the sqlite3 process and is what
        // the program finds.
        QCOMPARE(QProcess::execute(QStringLiteral("sqlite3"), {f.database(), QStringLiteral("pragma journal_mode=wal")}), 0);
        QFile before(f.database());
        QVERIFY(before.open(QIODevice::ReadOnly));
        // Byte 18 of an SQLite file is its write version: 2 for WAL, 1 for a rollback journal.
        // Checked first, so that the 1 expected at the end is a real change.
        QCOMPARE(int(before.read(20).at(18)), 2);
        before.close();
        std::unique_ptr<QProcess> p(start(f));
        QVERIFY(p->waitForStarted());
        QTest::qWait(1500);  // the login form waits
        QCOMPARE(p->state(), QProcess::Running);
        QCOMPARE(messages(f), QStringList());
        p->kill();
        p->waitForFinished();
        // The program was killed and had no chance to tidy up on exit, so the switch back must
        // have happened while it was opening the database.
        QFile after(f.database());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(int(after.read(20).at(18)), 1);
        QVERIFY(!QFile::exists(f.database() + QStringLiteral("-wal")));
    }

    // A program on a file never loads the server's client library (nor the
    // TLS, Kerberos and LDAP libraries it brings): none of it is waited for
    // at start-up.
    void fileArchiveLoadsNoServerLibrary() {
        Folder f;
        install(f);
        schema::createDatabase(f.database(), {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw")});
        std::unique_ptr<QProcess> p(start(f));
        QVERIFY(p->waitForStarted());
        QTest::qWait(1500);  // the login form, connected to the file, waits
        QCOMPARE(p->state(), QProcess::Running);
        QCOMPARE(messages(f), QStringList());
        const QStringList loaded = loadedLibraries(p->processId());
        // Also proves that the list was read at all: with an empty list the checks for unwanted
        // libraries below would pass without testing anything.
        QVERIFY2(loads(loaded, QStringLiteral("libsqlite3.so")), qPrintable(loaded.join(QLatin1Char(' '))));
        // "libldap" stands without ".so" because its file name can have more before the suffix, as
        // in libldap_r.so.
        for (const char* unwanted : {"libpq.so", "libssl.so", "libcrypto.so", "libkrb5.so", "libldap"})
            QVERIFY2(!loads(loaded, QString::fromLatin1(unwanted)), unwanted);
        p->kill();
        p->waitForFinished();
    }

    // No archive in the folder: the set-up assistant waits for the user,
    // with no message, and nothing is written by itself.
    void noArchiveWaitsInTheAssistant() {
        Folder f;
        install(f);
        std::unique_ptr<QProcess> p(start(f));
        QVERIFY(p->waitForStarted());
        QTest::qWait(1500);
        QCOMPARE(p->state(), QProcess::Running);
        QCOMPARE(messages(f), QStringList());
        // The assistant may create the archive only when the user asks for it, so merely waiting
        // must leave no file.
        QVERIFY(!QFile::exists(f.database()));
        p->kill();
        p->waitForFinished();
    }

    // A second start brings the running program's window forward and ends
    // by itself; one whose running program cannot answer (stopped) says so.
    // One program per folder, on a file and on a server alike, and
    // quellmark-db restore of that folder is refused while the first runs
    // (on a server it would replace every branch's archive under it).
    void secondInstanceIsRefused_data() { test::engineRows(); }
    void secondInstanceIsRefused() {
        QFETCH(QString, engine);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        const bool server = engine == QLatin1String("postgresql");
        Folder f;
        install(f);
        QString archive, info;
        if (server) {
            info = test::createServerDatabase(&archive);
            schema::createServerDatabase(info, {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw")});
            QFile dataConn(f.dir.path() + QStringLiteral("/Data.conn"));
            QVERIFY(dataConn.open(QIODevice::WriteOnly));
            dataConn.write(info.toUtf8() + "\n");
        } else {
            schema::createDatabase(f.database(), {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw")});
        }
        QVERIFY(QDir(f.dir.path()).mkpath(QStringLiteral("bak")));
        const QString backup = f.dir.path() + QStringLiteral("/bak/Data.bak");
        // The backup's account is "other" while the archive's is "admin", so the account name
        // tells later whether the restore replaced anything.
        schema::createDatabase(backup, {.adminName = QStringLiteral("other"), .adminPassword = QStringLiteral("pw")});
        // On a server there is no file here and the digest is just the marker; it is compared only
        // in the file case.
        const QByteArray before = digest(f.database());

        std::unique_ptr<QProcess> first(start(f));
        QVERIFY(first->waitForStarted());
        QTest::qWait(1500);  // the first instance shows its login form and waits
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(messages(f).isEmpty());
        std::unique_ptr<QProcess> second(start(f));
        // The first program is running and can answer, so the second must end by itself with exit
        // code 0 and leave the log empty.
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(messages(f), QStringList());
        QCOMPARE(first->state(), QProcess::Running);
        ::kill(pid_t(first->processId()), SIGSTOP);
        std::unique_ptr<QProcess> stopped(start(f));
        // The first program stays stopped during this whole wait, so the new one must give up on
        // an answer within the 20 seconds. SIGCONT follows before the checks, so that the first
        // runs on for the restore test.
        QVERIFY(stopped->waitForFinished(20000));
        ::kill(pid_t(first->processId()), SIGCONT);
        QCOMPARE(messages(f), QStringList{QStringLiteral("Quellmark|程序已经运行，不能再次装载。")});
        QCOMPARE(first->state(), QProcess::Running);

        QProcess restore;
        restore.start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"),
                      {QStringLiteral("restore"), backup, f.dir.path()});
        QVERIFY(restore.waitForFinished(60000));
        // The restore must fail because of the running program, not for another reason, so the
        // error text is checked as well as the code.
        QCOMPARE(restore.exitCode(), 1);
        const QString said = QString::fromUtf8(restore.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("程序正在使用这个数据库")), qPrintable(said));
        if (server) {
            // A server archive has no file to digest, so its accounts are read instead: exactly
            // one row, "admin", means the backup with "other" was not put in.
            db::Connection check;
            check.Open(db::connectionStringForServer(info));
            db::Statement names(check, QStringLiteral("select 用户名 from 系统管理员"));
            QVERIFY(names.next());
            QCOMPARE(names.text(0), QStringLiteral("admin"));
            QVERIFY(!names.next());
        } else {
            QCOMPARE(digest(f.database()), before);
        }
        // The refusal must come before the restore sets aside a copy of the current data, so no
        // such copy may be in bak.
        QCOMPARE(QDir(f.dir.path() + QStringLiteral("/bak")).entryList({QStringLiteral("Data.before-restore-*")}), QStringList());

        // A kill gives the program no chance to release anything itself, so the start below also
        // shows that nothing left behind locks the folder.
        first->kill();
        first->waitForFinished();
        // Once the first is gone, the program starts again.
        QFile::remove(f.log());
        // The log had to go first: it still held the message of the refused start, and the check
        // below expects it empty.
        std::unique_ptr<QProcess> third(start(f));
        QVERIFY(third->waitForStarted());
        QTest::qWait(1500);
        QCOMPARE(third->state(), QProcess::Running);
        QVERIFY(messages(f).isEmpty());
        third->kill();
        third->waitForFinished();
        if (server) test::dropServerDatabase(archive);
    }
};

QUELLMARK_TEST_MAIN(TestStartup)
#include "test_startup.moc"
