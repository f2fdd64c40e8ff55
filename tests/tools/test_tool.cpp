// quellmark-db as an administrator uses it: help and version on standard
// output, wrong arguments refused with status 2, a forgotten password set
// again, an old file upgraded, and both refused while the program holds the
// database's folder.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <sys/stat.h>

#include "core/instance.h"
#include "core/password.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/Columns.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/FarmerPhotos.h"
#include "core/schema/FarmerTextIndex.h"
#include "core/schema/SchemaVersion.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

// The status stays -1 when the process could not be started, crashed or ran out of time. The tests
// expect 0, 1 or 2, so such a run fails its status check instead of passing for a refusal.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs one program to its end, feeding it the whole input at once, and returns its exit code with
// both output streams decoded as UTF-8. The environment can be replaced, which the tests use for
// the display platform, the data folder and libpq's settings.
Run start(const QString& program, const QStringList& args, const QByteArray& input = {},
          const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForStarted();
    p.write(input);
    // Closing the channel gives the program an end of input. Without it a command that reads a
    // password would wait for more until the 30 seconds are over, and the "no input" case could
    // not be tested at all.
    p.closeWriteChannel();
    Run r;
    // On a timeout or a crash the Run goes back with status -1 and no texts. A process still
    // running is killed when p is destroyed.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit) return r;
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    // Qt's note about a missing runtime folder is not the tool's.
    r.err.remove(QRegularExpression(QStringLiteral("QStandardPaths: [^\n]*\n")));
    return r;
}

// The runner has to set QUELLMARK_BINARY_DIR to the folder of the built programs. If it is unset
// the path becomes /quellmark-db, which normally does not start, and the status stays -1.
Run tool(const QStringList& args, const QByteArray& input = {}) {
    return start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"), args, input);
}

// The password typed on a terminal: python3 runs the tool on a pseudo-terminal
// and answers each prompt; everything the terminal showed comes back on stdout.
Run onTerminal(const QStringList& args, const QStringList& answers) {
    // The child process becomes the tool with the pseudo-terminal as its input and outputs. The
    // parent waits for the bytes of a prompt before it types the next answer, since text sent too
    // early would not test the prompt. Then it reads until the terminal closes, which Linux
    // reports as an OSError rather than an end of file. It exits with the tool's own code, so
    // Run::status is the tool's status and not python's.
    static const char script[] = R"(
import os, pty, sys, time
answers = sys.argv[1].split('\x1f')
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
shown = b''
def read_until(text):
    global shown
    while text not in shown:
        try:
            chunk = os.read(fd, 1024)
        except OSError:
            return False
        if not chunk:
            return False
        shown += chunk
    return True
for prompt, answer in zip([b'\xe6\x96\xb0\xe5\xaf\x86\xe7\xa0\x81', b'\xe5\x86\x8d\xe8\xbe\x93\xe5\x85\xa5'], answers):
    if not read_until(prompt):
        break
    time.sleep(0.2)
    os.write(fd, answer.encode() + b'\n')
while True:
    try:
        chunk = os.read(fd, 1024)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(shown)
sys.exit(os.waitstatus_to_exitcode(status))
)";
    // With -c, sys.argv[0] is "-c" itself, so the joined answers are argv[1] and the tool's path
    // argv[2]. The tool's own arguments follow from argv[3], and argv[2:] is the complete command
    // line to execute. The separator 0x1f is a control character that none of the answers
    // contains.
    QStringList pyArgs{QStringLiteral("-c"), QString::fromUtf8(script), answers.join(QChar(0x1f)),
                       qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db")};
    // The terminal carries the tool's standard output and standard error alike, so the caller
    // finds error messages in Run::out as well, and Run::err holds only what python3 itself
    // complains about.
    return start(QStringLiteral("python3"), pyArgs + args);
}

// QVERIFY returns only from this helper. A failed open marks the test as failed, but the calling
// test runs on. The file is flushed and closed on return, so a program started afterwards reads
// the whole content.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<none>");
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A fresh database on the test server, dropped at the end.
struct ServerDb {
    // The constructor fills both: the name is needed to drop the database, the conninfo to reach
    // it. Declare a ServerDb before the connections that use it. Locals are destroyed in reverse
    // order, so the connections close first, and PostgreSQL refuses to drop a database with open
    // sessions unless it is forced to.
    QString name, conninfo;
    ServerDb() { conninfo = test::createServerDatabase(&name); }
    ~ServerDb() { test::dropServerDatabase(name); }
};

// The test server's database as a postgresql:// URI.
QString serverUri(const QString& database) {
    static const QRegularExpression word(QStringLiteral("(host|port|user)=(\\S+)"));
    QStringList query;
    for (auto m = word.globalMatch(test::serverConninfo()); m.hasNext();) {
        const auto w = m.next();
        query << w.captured(1) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(w.captured(2)));
    }
    return QStringLiteral("postgresql:///") + database + QLatin1Char('?') + query.join(QLatin1Char('&'));
}

}  // namespace

// Skips (or under ./test and CI fails) a test that needs the test server.
#define REQUIRE_SERVER() QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"))

// Checksum lines less those of the change history.
QStringList notHistory(const QStringList& lines) {
    // Each line starts with its table's name, so the prefix removes every table of the history.
    // Use this where the two sides have each recorded their own writes and only the data itself
    // can be equal.
    QStringList out;
    for (const QString& line : lines)
        if (!line.startsWith(QStringLiteral("修改记录"))) out << line;
    return out;
}

// Qt Test calls a function ending in _data first and then runs the test of the same name once for
// each row, with QFETCH reading the columns by name. The tool runs as a separate process each
// time, so the tests judge it by its exit status, its texts and what it leaves in files or on the
// server. Tests that need the PostgreSQL server begin with REQUIRE_SERVER or call it right after
// fetching their row.
class TestTool : public QObject {
    Q_OBJECT

private slots:
    void manners_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");  // on standard output for 0, on standard error otherwise
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "quellmark-db passwd 用户名 数据库文件";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << "quellmark-db upgrade 数据库文件";
        // Each arg() call fills the lowest-numbered place left. The server version therefore goes
        // to %1, which stands second in the text, and the file version to %2, which stands first.
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QStringLiteral("quellmark-db 0.1 (数据库结构版本 %2,服务器上 %1)")
                                          .arg(schema::kCurrentServerVersion)
                                          .arg(schema::kCurrentVersion);
        QTest::newRow("init --help") << QStringList{"init", "--help"} << 0 << "--no-lists";
        QTest::newRow("passwd --help") << QStringList{"passwd", "--help"} << 0 << "忘记密码";
        QTest::newRow("upgrade --help") << QStringList{"upgrade", "--help"} << 0 << "Data.v<旧版本>";
        QTest::newRow("export --help") << QStringList{"export", "--help"} << 0 << "--columns";
        QTest::newRow("no command") << QStringList{} << 2 << "缺少命令";
        QTest::newRow("unknown command") << QStringList{"frob"} << 2 << "没有这个命令:frob";
        // An option in the place of the command is treated as an unknown command, so it gets the
        // same message as the row above and not one about options.
        QTest::newRow("unknown option") << QStringList{"--frob"} << 2 << "没有这个命令:--frob";
        QTest::newRow("init, unknown option") << QStringList{"init", "--bogus", "x.mdb"} << 2 << "init 的参数不对";
        QTest::newRow("init, no file") << QStringList{"init"} << 2 << "quellmark-db init [--demo]";
        // The value after --farmers must be a number. "many" is refused as a usage error with
        // status 2, before x.mdb is made.
        QTest::newRow("init, bad number") << QStringList{"init", "--farmers", "many", "x.mdb"} << 2 << "init 的参数不对";
        QTest::newRow("passwd, no file") << QStringList{"passwd", "admin"} << 2 << "quellmark-db passwd 用户名 数据库文件";
        QTest::newRow("upgrade, two files") << QStringList{"upgrade", "a.mdb", "b.mdb"} << 2 << "upgrade 的参数不对";
        QTest::newRow("export, one file") << QStringList{"export", "a.mdb"} << 2 << "export 的参数不对";
        QTest::newRow("backup --help") << QStringList{"backup", "--help"} << 0 << "bak/auto";
        QTest::newRow("restore --help") << QStringList{"restore", "--help"} << 0 << "有 Data.conn 时恢复到它所指的服务器上";
        QTest::newRow("backup, no folder") << QStringList{"backup"} << 2 << "quellmark-db backup [--verbose] 程序文件夹 [目标]";
        QTest::newRow("verify, two files") << QStringList{"verify", "a.bak", "b.bak"} << 2 << "verify 的参数不对";
        QTest::newRow("restore, no folder") << QStringList{"restore", "a.bak"} << 2 << "quellmark-db restore 备份文件 程序文件夹";
    }
    void manners() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        // The tool inherits this working folder. The rows name files such as x.mdb without a path,
        // so anything a command wrongly created would land here, where the last check of the test
        // finds it.
        QDir::setCurrent(dir.path());
        const Run r = tool(args);
        QCOMPARE(r.status, status);
        // The text must be on the right stream and the other stream must be empty. Help can then
        // be piped, and an error never mixes with regular output.
        if (status == 0) {
            QVERIFY2(r.out.contains(says), qPrintable(r.out));
            QCOMPARE(r.err, QString());
        } else {
            QVERIFY2(r.err.contains(says), qPrintable(r.err));
            QCOMPARE(r.out, QString());
        }
        QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());  // nothing created
    }

    void passwdStoresTheNewPasswordHashed() {
        test::TempDb db(false);
        db.addUser(QStringLiteral("admin"), QStringLiteral("forgotten"), true);
        db.addUser(QStringLiteral("clerk"), QStringLiteral("clerk-pw"), false);
        // Kept as the raw stored text. Even the same password hashed again with a new salt would
        // differ, so the comparison at the end shows that the clerk's row was not written at all.
        const QVariant clerkBefore = db.scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名 = 'clerk'"));

        // Two rules are tested at once. The name ADMIN finds the account stored as admin, so case
        // does not matter, and the blanks around the typed password are dropped, as the check with
        // "new secret 2" below shows.
        const Run r = tool({QStringLiteral("passwd"), QStringLiteral("ADMIN"), db.path()}, "  new secret 2 \n");
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(QStringLiteral("已设置用户 ADMIN 的密码")), qPrintable(r.out));
        const QVariant stored = db.scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名 = 'admin'"));
        QVERIFY(password::isHashForm(stored.toString()));
        QVERIFY(password::verify(QStringLiteral("new secret 2"), stored));
        QVERIFY(!password::verify(QStringLiteral("forgotten"), stored));
        QCOMPARE(db.scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名 = 'clerk'")), clerkBefore);
    }

    void passwdOnATerminal_data() {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // Both entries alike store the password. In the next row the second entry differs in its
        // last character, which must end with status 1 and leave the old password valid.
        QTest::newRow("typed twice alike") << QStringList{"Tty-secret-1", "Tty-secret-1"} << 0 << "已设置用户 admin 的密码";
        QTest::newRow("typed twice differently") << QStringList{"Tty-secret-1", "Tty-secret-2"} << 1 << "两次输入的密码不一致";
    }
    void passwdOnATerminal() {
        QFETCH(QStringList, answers);
        QFETCH(int, status);
        QFETCH(QString, says);
        test::TempDb db(false);
        db.addUser(QStringLiteral("admin"), QStringLiteral("old"), true);
        // The transcript in r.out holds the prompts, the result and anything the terminal echoed.
        // A terminal repeats typed text unless the program turns that off, so the search for
        // "Tty-secret" below would find an echo.
        const Run r = onTerminal({QStringLiteral("passwd"), QStringLiteral("admin"), db.path()}, answers);
        QCOMPARE(r.status, status);
        QVERIFY2(r.out.contains(QStringLiteral("请输入用户 admin 的新密码")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("请再输入一次")), qPrintable(r.out));
        QVERIFY2(r.out.contains(says), qPrintable(r.out));
        QVERIFY2(!r.out.contains(QStringLiteral("Tty-secret")), qPrintable(r.out));  // never echoed
        const QVariant stored = db.scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名 = 'admin'"));
        // Exactly one of the two passwords must be valid afterwards: the new one after status 0,
        // the old one after a mismatch. This catches a password stored in spite of the error
        // message as well as one that was reported but not stored.
        QCOMPARE(password::verify(QStringLiteral("Tty-secret-1"), stored), status == 0);
        QCOMPARE(password::verify(QStringLiteral("old"), stored), status != 0);
    }

    void programManners_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "数据库文件:";
        QTest::newRow("--version") << QStringList{"--version"} << 0
                                   << QStringLiteral("Quellmark 0.1 (数据库结构版本 %2,服务器上 %1)")
                                          .arg(schema::kCurrentServerVersion)
                                          .arg(schema::kCurrentVersion);
        QTest::newRow("unknown option") << QStringList{"--frob"} << 2 << "未知的参数:--frob";
        QTest::newRow("stray word") << QStringList{"Data.mdb"} << 2 << "未知的参数:Data.mdb";
    }
    void programManners() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, says);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the graphical program start on a machine without a display.
        // Each row's arguments must make it end by itself, otherwise start() gives up after 30
        // seconds with status -1.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Run r = start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark"), args, {}, env);
        QCOMPARE(r.status, status);
        QVERIFY2((status == 0 ? r.out : r.err).contains(says), qPrintable(r.out + r.err));
        if (status == 0) QCOMPARE(r.err, QString());
        else QCOMPARE(r.out, QString());
    }

    // --help names the database the program will open: beside it in a
    // portable folder, in the user's data folder when installed.
    void programHelpNamesItsDatabase_data() {
        // The folder is where the program gets copied, relative to a temporary folder. The rows
        // show the rule. In usr/bin without a database the program counts as installed, in an
        // ordinary folder as portable, and a Data.mdb beside it makes even a folder called bin
        // portable.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("databaseBeside");
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed") << "usr/bin" << false << true;
        QTest::newRow("portable") << "office" << false << false;
        QTest::newRow("bin holding a database") << "stick/bin" << true << false;
    }
    void programHelpNamesItsDatabase() {
        QFETCH(QString, folder);
        QFETCH(bool, databaseBeside);
        QFETCH(bool, installed);
        QTemporaryDir dir;
        const QString bin = dir.path() + QLatin1Char('/') + folder;
        QVERIFY(QDir().mkpath(bin));
        // The program is copied because its answer depends on where it lies itself, not on the
        // working folder. QFile::copy() keeps the permissions, so the copy can be executed.
        QVERIFY(
            QFile::copy(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark"), bin + QStringLiteral("/quellmark")));
        if (databaseBeside) schema::createDatabase(bin + QStringLiteral("/Data.mdb"), {});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the user's data folder into the temporary one. The expected path is then known,
        // <temporary folder>/data/Quellmark, and the real data folder of whoever runs the tests
        // plays no part.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/data"));
        const Run r = start(bin + QStringLiteral("/quellmark"), {QStringLiteral("--help")}, {}, env);
        QCOMPARE(r.status, 0);
        const QString expected = installed ? dir.path() + QStringLiteral("/data/Quellmark") : bin;
        QVERIFY2(r.out.contains(QStringLiteral("数据库文件:  ") + expected + QStringLiteral("/Data.mdb\n")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("备份文件夹:  ") + expected + QStringLiteral("/bak\n")), qPrintable(r.out));
    }

    // In a folder whose Data.conn names a server, --help names the server
    // (never a password written there by mistake), not a Data.mdb.
    void programHelpNamesItsServer() {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark"),
                            dir.path() + QStringLiteral("/quellmark")));
        // The line starting with # is a comment that must not end up in the shown connection. The
        // password stands here so that the test can look for it: the help text has to show
        // password=*** in its place and "oops" nowhere.
        writeFile(dir.path() + QStringLiteral("/Data.conn"), "# the county\nhost=db.example dbname=quellmark user=loans password=oops\n");
        const Run r = start(dir.path() + QStringLiteral("/quellmark"), {QStringLiteral("--help")});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(QStringLiteral("数据库服务器: host=db.example dbname=quellmark user=loans password=***\n")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(dir.path() + QStringLiteral("/Data.conn")), qPrintable(r.out));
        QVERIFY2(!r.out.contains(QStringLiteral("oops")), qPrintable(r.out));
        QVERIFY2(!r.out.contains(QStringLiteral("Data.mdb\n")), qPrintable(r.out));
    }

    // The situation says what is prepared before the run: empty for an ordinary file, "running"
    // for a held folder lock, "newer" for a raised version number and "missing" for a path where
    // no file lies. The input is a byte array, so a row can give blanks only or nothing at all.
    void passwdRefusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("says");
        QTest::newRow("unknown account") << "nobody" << QByteArray("pw\n") << ""
                                         << "没有这个用户:nobody";
        QTest::newRow("blank password") << "admin" << QByteArray("   \n") << ""
                                        << "密码不能为空";
        QTest::newRow("no input") << "admin" << QByteArray() << ""
                                  << "密码不能为空";
        QTest::newRow("program running") << "admin" << QByteArray("pw\n") << "running"
                                         << "程序正在使用这个数据库";
        QTest::newRow("newer file") << "admin" << QByteArray("pw\n") << "newer"
                                    << "比本程序新";
        QTest::newRow("no such file") << "admin" << QByteArray("pw\n") << "missing"
                                      << "数据库文件不存在";
    }
    void passwdRefusals() {
        QFETCH(QString, name);
        QFETCH(QByteArray, typed);
        QFETCH(QString, situation);
        QFETCH(QString, says);
        test::TempDb db(false);
        db.addUser(QStringLiteral("admin"), QStringLiteral("old"), true);
        // Version 7 lies above the current file version, 5 in the upgrade rows below, so the tool
        // has to refuse the file rather than write into a layout it does not know.
        if (situation == QLatin1String("newer")) db.exec(QStringLiteral("pragma user_version = 7"));
        std::unique_ptr<QLockFile> program;
        // Holding the folder's lock in this process looks to the tool like the running program.
        // The lock lasts as long as the pointer, so program has to stay in scope until the tool
        // has ended.
        if (situation == QLatin1String("running")) program = instance::lockFolder(db.folder());
        const QString path = situation == QLatin1String("missing") ? db.folder() + QStringLiteral("/Other.mdb") : db.path();
        // Taken after the preparation, so the version change above is not mistaken for a write by
        // the tool. In the "missing" case it still watches the real database in the same folder.
        const QByteArray before = digest(db.path());

        const Run r = tool({QStringLiteral("passwd"), name, path}, typed);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QCOMPARE(digest(db.path()), before);
        // SQLite creates a file when it opens a path that does not exist, unless told otherwise. A
        // mistyped name must give an error and not leave an empty database behind.
        QVERIFY(!QFile::exists(db.folder() + QStringLiteral("/Other.mdb")));
    }

    // The test compares version with versionAfter: where they differ it expects an upgrade and a
    // copy of the old file, where they are equal it expects the file untouched. The numbers are
    // written out, so a new file version needs a row for 5, new expected texts and a new number in
    // the "newer" row.
    void upgradeCommand_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("versionAfter");
        QTest::newRow("version 0") << 0 << false << 0 << "已把数据库从版本 0 升级到版本 5" << 5;
        QTest::newRow("version 1") << 1 << false << 0 << "已把数据库从版本 1 升级到版本 5" << 5;
        QTest::newRow("version 2") << 2 << false << 0 << "已把数据库从版本 2 升级到版本 5" << 5;
        QTest::newRow("version 3") << 3 << false << 0 << "已把数据库从版本 3 升级到版本 5" << 5;
        QTest::newRow("version 4") << 4 << false << 0 << "已把数据库从版本 4 升级到版本 5" << 5;
        QTest::newRow("current") << 5 << false << 0 << "数据库已是当前版本(5),没有改动" << 5;
        QTest::newRow("newer") << 6 << false << 1 << "数据库文件的版本(6)比本程序新,请使用新版本的程序。" << 6;
        QTest::newRow("program running") << 0 << true << 1 << "程序正在使用这个数据库,请先退出程序" << 0;
    }
    void upgradeCommand() {
        QFETCH(int, version);
        QFETCH(bool, running);
        QFETCH(int, status);
        QFETCH(QString, says);
        QFETCH(int, versionAfter);
        test::TempDb db(false);
        db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
        // Only the number is set back. The tables stay as the fixture made them, so the upgrade's
        // steps have to cope with finding things already in place.
        db.exec(QStringLiteral("pragma user_version = %1").arg(version));
        std::unique_ptr<QLockFile> program;
        if (running) program = instance::lockFolder(db.folder());
        const QByteArray before = digest(db.path());

        const Run r = tool({QStringLiteral("upgrade"), db.path()});
        QCOMPARE(r.status, status);
        QVERIFY2((status == 0 ? r.out : r.err).contains(says), qPrintable(r.out + r.err));
        QCOMPARE(db.scalar(QStringLiteral("pragma user_version")).toInt(), versionAfter);
        const QStringList copies = QDir(db.folder() + QStringLiteral("/bak")).entryList({QStringLiteral("Data.v*")}, QDir::Files);
        if (versionAfter != version) {
            // An upgrade leaves exactly one copy in bak, names it in its output, and the copy
            // equals the file from before byte for byte. It is the way back to the old program, so
            // it has to be made before the first change.
            QCOMPARE(copies.size(), 1);
            QVERIFY2(r.out.contains(copies[0]), qPrintable(r.out));
            QCOMPARE(digest(db.folder() + QStringLiteral("/bak/") + copies[0]), before);
        } else {
            // Whether the file is current, too new or in use, there is no copy and not one changed
            // byte. A needless copy on each call would fill the bak folder.
            QVERIFY(copies.isEmpty());
            QCOMPARE(digest(db.path()), before);
        }
    }

    // A scheduled backup, its check and a restore from it, as an office runs them.
    void backupVerifyRestore() {
        test::TempDb db(false);
        db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
        const qint64 dept = db.addDepartment(QStringLiteral("一组"));
        const QString photo = db.folder() + QStringLiteral("/照片/F1.jpg");
        QVERIFY(QDir().mkpath(db.folder() + QStringLiteral("/照片")));
        {
            // The inner block closes the file, and with that its buffer is written out, before the
            // tool is started and reads the photo.
            QFile f(photo);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("JFIF photo of F1");
        }
        db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"), {{QStringLiteral("照片路径"), photo}});

        Run r = tool({QStringLiteral("backup"), db.folder()});
        QCOMPARE(r.status, 0);
        const QStringList made = QDir(db.folder() + QStringLiteral("/bak/auto")).entryList({QStringLiteral("Data.*.bak")}, QDir::Files);
        QCOMPARE(made.size(), 1);
        QVERIFY2(r.out.contains(made[0]) && r.out.contains(QStringLiteral("照片:复制 1 个")), qPrintable(r.out));
        const QString autoBackup = db.folder() + QStringLiteral("/bak/auto/") + made[0];
        // The second run finds the archive unchanged since the backup just made. It succeeds with
        // status 0 and says so, so a scheduled job does not report an error on a quiet day.
        r = tool({QStringLiteral("backup"), db.folder()});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(QStringLiteral("没有改动,没有备份")), qPrintable(r.out));

        QTemporaryDir usb;
        // With a target given, a backup is written although nothing has changed: the "no changes"
        // answer belongs to bak/auto alone.
        r = tool({QStringLiteral("backup"), db.folder(), usb.path()});
        QCOMPARE(r.status, 0);
        QCOMPARE(QDir(usb.path()).entryList({QStringLiteral("Data.*.bak")}, QDir::Files).size(), 1);

        r = tool({QStringLiteral("verify"), autoBackup});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(QStringLiteral("检查通过")) && r.out.contains(QStringLiteral("农户数:1\n")), qPrintable(r.out));
        const QString damaged = usb.path() + QStringLiteral("/damaged.bak");
        {
            QFile in(autoBackup), out(damaged);
            QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
            // The first half of a good backup, as a copy that broke off would leave it. It still
            // begins like a database, so it takes more than a look at the beginning to refuse it.
            out.write(in.read(in.size() / 2));
        }
        r = tool({QStringLiteral("verify"), damaged});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("检查未通过")), qPrintable(r.err));

        // Changed since, the photo gone: the restore brings both back, but
        // not while the program runs on the folder.
        db.exec(QStringLiteral("delete from 农户详细资料"));
        QVERIFY(QFile::remove(photo));
        {
            // The lock lives only in this block. It is released at the closing brace, and the same
            // restore that was refused here then has to succeed below.
            const auto program = instance::lockFolder(db.folder());
            const QByteArray before = digest(db.path());
            r = tool({QStringLiteral("restore"), autoBackup, db.folder()});
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains(QStringLiteral("程序正在使用这个数据库")), qPrintable(r.err));
            QCOMPARE(digest(db.path()), before);
        }
        r = tool({QStringLiteral("restore"), autoBackup, db.folder()});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(QStringLiteral("照片:放回 1 个")), qPrintable(r.out));
        // Read from the file now there (the fixture's connection still has the replaced one).
        auto farmers = [&] {
            db::Connection conn;
            conn.Open(db::connectionStringForFile(db.path()));
            db::Statement st(conn, QStringLiteral("select count(*) from 农户详细资料"));
            st.next();
            return st.int64(0);
        };
        QCOMPARE(farmers(), qint64(1));
        QFile back(photo);
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), QByteArray("JFIF photo of F1"));
        // The refused backup must leave the archive just restored in place. The farmer is still
        // there, so the check of the backup comes before the replacement.
        r = tool({QStringLiteral("restore"), damaged, db.folder()});
        QCOMPARE(r.status, 1);
        QCOMPARE(farmers(), qint64(1));
    }

    // reindex: a text index left behind by another tool's write (or missing)
    // is built again from the farmers; refused while the program runs and
    // for a file of another version or not the program's.
    void reindexCommand_data() {
        // The situations name the state of the index or the file before the run. In the first
        // three the command succeeds and reports what it found; in the last three it refuses and
        // the file must stay unchanged.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("behind") << "behind" << 0 << "已重建文本索引(原来落后于数据):3 户农户";
        QTest::newRow("current") << "" << 0 << "已重建文本索引(原来已是最新):3 户农户";
        QTest::newRow("missing") << "missing" << 0 << "已重建文本索引(原来缺少):3 户农户";
        QTest::newRow("program running") << "running" << 1 << "程序正在使用这个数据库";
        QTest::newRow("older version") << "older" << 1 << "请先用 quellmark-db upgrade 升级";
        QTest::newRow("not ours") << "foreign" << 1 << "多出表 外来";
    }
    void reindexCommand() {
        QFETCH(QString, situation);
        QFETCH(int, status);
        QFETCH(QString, says);
        test::TempDb db(false);
        const qint64 dept = db.addDepartment(QStringLiteral("一部"));
        for (const char* n : {"a1", "a2", "a3"})
            db.addFarmer(QString::fromLatin1(n), dept, QStringLiteral("张"),
                         {{QStringLiteral("信贷员意见"), QStringLiteral("逾期%1").arg(QLatin1String(n))}});
        // The farmers above were added through the fixture without a rebuild, so leaving this step
        // out gives the index that lags behind. In the other situations the index is first brought
        // up to date, and "missing" then drops one of its tables.
        if (situation != QLatin1String("behind")) textindex::rebuild(db.check());
        if (situation == QLatin1String("missing")) db.exec(QStringLiteral("drop table 农户文本_信贷员意见"));
        if (situation == QLatin1String("older")) test::makeOlderVersion(db.check(), 2);
        if (situation == QLatin1String("foreign")) db.exec(QStringLiteral("create table 外来 (x)"));
        std::unique_ptr<QLockFile> program;
        if (situation == QLatin1String("running")) program = instance::lockFolder(db.folder());
        const QByteArray before = digest(db.path());
        const Run r = tool({QStringLiteral("reindex"), db.path()});
        QCOMPARE(r.status, status);
        QVERIFY2((status == 0 ? r.out : r.err).contains(says), qPrintable(r.out + r.err));
        // After a success the index's own status has to agree that it is current. After a refusal
        // the file is compared byte for byte, because even a partly done rebuild would be a
        // change.
        if (status == 0) QVERIFY(textindex::status(db.check()).current());
        else QCOMPARE(digest(db.path()), before);
        // The rebuild's working folder has a hidden name beside the database. It must be gone
        // after each outcome, the refusals included.
        QVERIFY(QDir(db.folder()).entryList({QStringLiteral(".quellmark-index-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
        if (status == 0)
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from 农户文本_信贷员意见 where 农户文本_信贷员意见 match '\"903e671f\"'"))
                         .toInt(),
                     3);
    }

    void initMakesAnOfficeArchive() {
        QTemporaryDir dir;
        // The folder does not exist yet and has a blank in its name. The init command has to
        // create it, and later the bak folder in it too.
        const QString path = dir.path() + QStringLiteral("/new folder/Data.mdb");
        const Run r = tool({QStringLiteral("init"), QStringLiteral("--admin"), QStringLiteral("boss"), path}, "boss-pw\n");
        QCOMPARE(r.status, 0);
        db::Connection conn;
        conn.Open(db::connectionStringForFile(path));
        QCOMPARE(schema::fileVersion(conn), schema::kCurrentVersion);
        // Captures conn by reference, so it always asks the database that is open at the moment:
        // first the office archive, and after Close() and Open() below the one made without lists.
        auto scalar = [&](const QString& sql) {
            db::Statement st(conn, sql);
            st.next();
            return st.value(0);
        };
        QCOMPARE(scalar(QStringLiteral("select count(*) from 民族")).toInt(), 56);
        QCOMPARE(scalar(QStringLiteral("select count(*) from 农户详细资料")).toInt(), 0);
        QCOMPARE(scalar(QStringLiteral("select count(*) from 隶属部门")).toInt(), 0);
        QVERIFY(password::verify(QStringLiteral("boss-pw"), scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名 = 'boss'"))));
        QVERIFY(QFileInfo(dir.path() + QStringLiteral("/new folder/bak")).isDir());
        conn.Close();

        const QString bare = dir.path() + QStringLiteral("/bare.mdb");
        // The structure is there but the pick lists are empty: the table that held 56 rows above
        // holds none. The password is still read from standard input.
        QCOMPARE(tool({QStringLiteral("init"), QStringLiteral("--no-lists"), bare}, "pw\n").status, 0);
        conn.Open(db::connectionStringForFile(bare));
        QCOMPARE(scalar(QStringLiteral("select count(*) from 民族")).toInt(), 0);
    }

    // An archive made on a server, refused on a database that has tables.
    void initOnAServer() {
        REQUIRE_SERVER();
        ServerDb target;
        // No --admin is given, so the first account gets the default name, which the archive
        // stores as ADMIN. The role lookup below uses "admin" and has to find it all the same.
        const Run r = tool({QStringLiteral("init"), QStringLiteral("--demo"), QStringLiteral("--farmers"), QStringLiteral("30"),
                            QStringLiteral("--server"), target.conninfo},
                           "boss-pw\n");
        QCOMPARE(r.status, 0);
        // The scripts' passing notices ("... does not exist, skipping") are
        // not the user's to read.
        QVERIFY2(!r.err.contains(QLatin1String("NOTICE")) && !r.out.contains(QLatin1String("NOTICE")), qPrintable(r.err));
        db::Connection conn;
        conn.Open(db::connectionStringForServer(target.conninfo));
        QCOMPARE(schema::fileVersion(conn), schema::kCurrentServerVersion);
        schema::checkStructure(conn, QStringLiteral("服务器上的数据库"), target.conninfo);
        db::Statement farmers(conn, QStringLiteral("select count(*) from 农户详细资料"));
        QVERIFY(farmers.next());
        QCOMPARE(farmers.int64(0), 30);
        // The first super user is a server role with the typed password; the
        // archive keeps no hash of it.
        db::Statement admin(conn, QStringLiteral("select 密码, 权限 from 系统管理员 where 用户名 = 'ADMIN'"));
        QVERIFY(admin.next());
        QVERIFY(admin.value(0).isNull());
        QCOMPARE(admin.int64(1), 1);
        const QString role = accountroles::roleOf(conn, QStringLiteral("admin"));
        const QString cs = db::connectionStringForServer(target.conninfo);
        QVERIFY(accountroles::passwordMatches(cs, role, QStringLiteral("boss-pw")));
        // The near miss matters. On a server that trusts each connection any password would appear
        // to match, and the line above would prove nothing.
        QVERIFY(!accountroles::passwordMatches(cs, role, QStringLiteral("boss-px")));
        // The list role's password is printed once and works.
        static const QRegularExpression listed(QStringLiteral("角色 (\\S+) 的密码.*: (\\S+)"));
        // Capture 1 is the role and capture 2 its password, as printed. Both are used to sign in,
        // so the printed pair has to be the real one and not merely look right.
        const auto m = listed.match(r.out);
        QVERIFY2(m.hasMatch(), qPrintable(r.out));
        QCOMPARE(m.captured(1), accountroles::listRole(conn));
        QVERIFY(accountroles::passwordMatches(cs, m.captured(1), m.captured(2)));
        const QStringList before = schema::tableChecksums(conn);
        // The second init must stop at the tables it finds. The checksums before and after show
        // that not even a single row was added to the existing archive.
        const Run again = tool({QStringLiteral("init"), QStringLiteral("--server"), target.conninfo}, "pw\n");
        QCOMPARE(again.status, 1);
        QVERIFY2(again.err.contains(QStringLiteral("已经有表")), qPrintable(again.err));
        QCOMPARE(schema::tableChecksums(conn), before);
        // A server and a file cannot both be the target. That is a wrong use of the command, so
        // the status is 2 and not the 1 of a refused job.
        QCOMPARE(tool({QStringLiteral("init"), QStringLiteral("--server"), target.conninfo, QStringLiteral("also.mdb")}).status, 2);
    }

    // A server's archive made before the list's Chinese order came (version
    // 3) or before the index of the names' characters (version 4) gets what
    // it lacks, named by a conninfo or by the Data.conn of a program folder;
    // an older one is refused and left as it was.
    void upgradeOnAServer_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::addColumn<int>("versionAfter");
        // The expected texts and versions are computed from the constant, so these rows stay right
        // when the server version rises. Unlike the file upgrade, the version that has just become
        // old needs a row of its own here to be tested.
        const int now = schema::kCurrentServerVersion;
        const QString upgraded = QStringLiteral("已把数据库从版本 %1 升级到版本 %2");
        QTest::newRow("version 3, conninfo") << 3 << false << 0 << upgraded.arg(3).arg(now) << now;
        QTest::newRow("version 3, Data.conn") << 3 << true << 0 << upgraded.arg(3).arg(now) << now;
        QTest::newRow("version 4, conninfo") << 4 << false << 0 << upgraded.arg(4).arg(now) << now;
        QTest::newRow("version 4, Data.conn") << 4 << true << 0 << upgraded.arg(4).arg(now) << now;
        QTest::newRow("version 5, conninfo") << 5 << false << 0 << upgraded.arg(5).arg(now) << now;
        QTest::newRow("version 6, Data.conn") << 6 << true << 0 << upgraded.arg(6).arg(now) << now;
        QTest::newRow("version 8, conninfo") << 8 << false << 0 << upgraded.arg(8).arg(now) << now;
        QTest::newRow("version 9, Data.conn") << 9 << true << 0 << upgraded.arg(9).arg(now) << now;
        QTest::newRow("version 10, conninfo") << 10 << false << 0 << upgraded.arg(10).arg(now) << now;
        QTest::newRow("current") << now << false << 0 << QStringLiteral("数据库已是当前版本(%1),没有改动").arg(now) << now;
        QTest::newRow("version 2") << 2 << false << 1 << "服务器上的档案是旧版本(2),本程序不能在服务器上升级档案。" << 2;
        QTest::newRow("newer") << now + 1 << true << 1 << QStringLiteral("数据库文件的版本(%1)比本程序新").arg(now + 1) << now + 1;
    }
    void upgradeOnAServer() {
        QFETCH(int, version);
        QFETCH(bool, folder);
        QFETCH(int, status);
        QFETCH(QString, says);
        QFETCH(int, versionAfter);
        REQUIRE_SERVER();
        ServerDb target;
        QCOMPARE(tool({QStringLiteral("init"), QStringLiteral("--demo"), QStringLiteral("--farmers"), QStringLiteral("40"),
                       QStringLiteral("--server"), target.conninfo},
                      "pw\n")
                     .status,
                 0);
        db::Connection conn;
        conn.Open(db::connectionStringForServer(target.conninfo));
        auto scalar = [&](const QString& sql) {
            db::Statement st(conn, sql);
            return st.next() ? st.value(0) : QVariant();
        };
        // Counts three things into one text: the Chinese collation, six indexes by name, and all
        // indexes whose names end in _三 or _字. A full archive gives "1 6 11". 农户_姓名_字 is counted
        // in both of the last two numbers. The doubled backslash reaches SQL as \_, since a bare
        // underscore in LIKE matches any character.
        const QString orderObjects = QStringLiteral(
            "select (select count(*) from pg_collation where collname = 'quellmark_zh') || ' ' || "
            "(select count(*) from pg_indexes where indexname in "
            "('农户_编号_顺序', '农户_姓名_顺序', '农户_姓名_键', '农户_身份证号_键', '农户_部门_键', '农户_姓名_字')) || ' ' || "
            "(select count(*) from pg_indexes where indexname like '农户\\_%\\_三' or indexname like '农户\\_%\\_字')");
        QCOMPARE(scalar(orderObjects).toString(), QStringLiteral("1 6 11"));
        // The archive as the schema before version 12 (11, 10, 9, 8, 7, 6, 5, 4) made it.
        if (version < schema::kServerHistoryVersion) conn.executeScript(test::kDropServerHistory);
        if (version < 10) conn.executeScript(QStringLiteral("drop table 农户照片"));
        if (version < schema::kAmountReadingsVersion) test::removeAmountReadings(conn);
        if (version < 9) conn.executeScript(QStringLiteral("drop index 农户_金额"));
        if (version < schema::kAccountRolesVersion) test::removeAccountRoles(conn);
        // Dropping the extension with cascade takes along the indexes built on its operator
        // classes. The ones listed after it do not depend on it and have to be named.
        if (version < 7)
            conn.executeScript(QStringLiteral(
                "drop extension pg_trgm cascade; drop index if exists 农户_遵纪守法情况_字, 农户_借款人信用状况_字, 农户_信贷员意见_字, "
                "农户_信用社意见_字, 农户_核定借款额度_字"));
        // The index 农户_编号 exists before and after this version, only over another expression. It
        // is therefore replaced under the same name, and a check that counts index names cannot
        // tell the two apart.
        if (version < 6)
            conn.executeScript(QStringLiteral("drop index 农户_编号; create index 农户_编号 on 农户详细资料 (quellmark_fold(农户编号))"));
        if (version < 5) conn.executeScript(QStringLiteral("drop function quellmark_chars cascade"));
        if (version < 4)
            conn.executeScript(
                QStringLiteral("drop collation quellmark_zh cascade; drop index 农户_姓名_键, 农户_身份证号_键, 农户_部门_键"));
        // A server archive's version is the result of this function, so replacing it last makes
        // the tool see the archive as that version. In the "newer" row this is the only change
        // made.
        conn.executeScript(
            QStringLiteral("create or replace function quellmark_user_version() returns integer language sql immutable return %1")
                .arg(version));
        // A role that every branch computer shared, with rights of its own
        // here (as some older set-ups had): the roles' step takes them back.
        const QString shared = target.name + QStringLiteral("_shared");
        conn.executeScript(
            QStringLiteral("create role %1 login; grant select, insert, update, delete on all tables in schema public to %1; "
                           "grant connect on database %2 to %1")
                .arg(shared, target.name));
        // A role that still holds rights cannot be dropped, hence "drop owned by" first. The guard
        // is declared after conn and target, so it runs while the connection is open and the
        // database still exists, also when a check fails.
        const auto dropShared = qScopeGuard([&] { conn.executeScript(QStringLiteral("drop owned by %1; drop role %1").arg(shared)); });
        const QString before = scalar(orderObjects).toString();
        // The archive's rows (the change history that the upgrade adds left out).
        auto dataSums = [&] {
            QStringList tables;
            const QStringList present = schema::tableNames(conn);
            for (const schema::TableColumns& t : schema::allTables())
                if (present.contains(t.table) && !t.table.startsWith(QStringLiteral("修改记录"))) tables << t.table;
            return schema::tableChecksums(conn, tables);
        };
        const QStringList rows = dataSums();

        QTemporaryDir dir;
        if (folder) {
            QFile conf(dir.path() + QStringLiteral("/Data.conn"));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            // A comment line comes first, as an office might write it, so the tool has to skip it
            // to find the conninfo.
            conf.write("# the server\n" + target.conninfo.toUtf8() + "\n");
        }
        const Run r = tool({QStringLiteral("upgrade"), folder ? dir.path() : target.conninfo});
        QCOMPARE(r.status, status);
        QVERIFY2((status == 0 ? r.out : r.err).contains(says), qPrintable(r.out + r.err));
        QCOMPARE(schema::fileVersion(conn), versionAfter);
        // An upgraded archive has the full set again, whatever was taken away above. A refused one
        // must still have exactly the objects it had before the run.
        QCOMPARE(scalar(orderObjects).toString(), versionAfter == schema::kCurrentServerVersion ? QStringLiteral("1 6 11") : before);
        // No row changes, but for the accounts' hashes when they became roles.
        const auto withoutAccounts = [](QStringList sums) {
            sums.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("系统管理员")); });
            return sums;
        };
        // True only when the upgrade passed the version that turned accounts into roles and
        // succeeded. The refused version 2 lies below that version too, but nothing was done
        // there, so its rows must all be unchanged.
        const bool madeRoles = version < schema::kAccountRolesVersion && status == 0;
        QCOMPARE(withoutAccounts(dataSums()), withoutAccounts(rows));
        if (!madeRoles) QCOMPARE(dataSums(), rows);
        if (madeRoles) {
            // Each account's one-time password, printed once, signs in as
            // its role; the hashes are gone; so is what PUBLIC had here.
            const QString cs = db::connectionStringForServer(target.conninfo);
            // Matches the printed account lines: two blanks, the name, a tab and the one-time
            // password. The multiline option lets ^ and $ match at each line of the output and not
            // only at its ends.
            static const QRegularExpression given(QStringLiteral("^  (\\S+)\t(\\S+)$"), QRegularExpression::MultilineOption);
            int accounts = 0;
            for (auto m = given.globalMatch(r.out); m.hasNext(); ++accounts) {
                const auto g = m.next();
                const QString role = accountroles::roleOf(conn, g.captured(1));
                QVERIFY(accountroles::passwordMatches(cs, role, g.captured(2)));
                // "pw" was the password typed at init. It must no longer open a role, otherwise
                // the one-time password would be just an additional way in.
                QVERIFY(!accountroles::passwordMatches(cs, role, QStringLiteral("pw")));
            }
            // As many lines as accounts: none was forgotten and none printed twice. The check for
            // more than zero keeps an output without any matching line from passing against an
            // empty table.
            QCOMPARE(accounts, int(scalar(QStringLiteral("select count(*) from 系统管理员")).toLongLong()));
            QVERIFY(accounts > 0);
            QCOMPARE(scalar(QStringLiteral("select count(*) from 系统管理员 where 密码 is not null")).toInt(), 0);
            // PostgreSQL lets PUBLIC connect to a new database by default, so this right has to be
            // taken back explicitly.
            QCOMPARE(scalar(QStringLiteral("select has_database_privilege('public', current_database(), 'CONNECT')")).toBool(), false);
            // The has_..._privilege functions also count rights that come through PUBLIC. One
            // false for all three therefore shows that the shared role has neither its own grants
            // nor any of these by that way.
            QCOMPARE(scalar(QStringLiteral(
                                "select has_database_privilege('%1', current_database(), 'CONNECT') or "
                                "has_table_privilege('%1', '农户详细资料', 'SELECT') or has_table_privilege('%1', '系统管理员', 'UPDATE')")
                                .arg(shared))
                         .toBool(),
                     false);
        } else {
            // Refused, or nothing to do: left as it was.
            QCOMPARE(scalar(QStringLiteral("select has_table_privilege('%1', '农户详细资料', 'SELECT')").arg(shared)).toBool(), true);
        }
        // The folder may hold its Data.conn and nothing else. Unlike a file, a server archive is
        // upgraded in place without a copy in bak.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() == (folder ? 1 : 0));  // no copy beside it
    }

    // A server built without ICU has no pinyin order for the list: init
    // refuses it, saying why, and leaves the database empty. (A database of
    // the test server without its ICU collations stands for one.)
    void initRefusesAServerWithoutIcu() {
        REQUIRE_SERVER();
        ServerDb target;
        {
            db::Connection conn;
            conn.Open(db::connectionStringForServer(target.conninfo));
            // The provider 'i' is ICU. Each database has its own pg_collation, so this affects the
            // temporary database only and goes away with it. The inner block then closes the
            // connection before the tool comes in.
            conn.execute(QStringLiteral("delete from pg_collation where collprovider = 'i'"));
        }
        const Run r = tool({QStringLiteral("init"), QStringLiteral("--server"), target.conninfo}, "pw\n");
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("服务器的 PostgreSQL 不带 ICU,不能按拼音排列农户名单")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("built without ICU")), qPrintable(r.err));
        db::Connection conn;
        conn.Open(db::connectionStringForServer(target.conninfo));
        // The refusal has to come before the first table is made, or has to undo it. Otherwise the
        // next init would be refused because the database already has tables.
        QCOMPARE(schema::tableNames(conn), QStringList());
    }

    // A program folder holding Data.conn is refused while the program runs on it.
    void upgradeOnAServerWhileTheProgramRuns() {
        QTemporaryDir dir;
        QFile conf(dir.path() + QStringLiteral("/Data.conn"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // No server is needed for this test. The host does not exist, so a tool that tried to
        // connect before looking at the lock would report a connection error instead of the
        // expected text.
        conf.write("host=nowhere\n");
        conf.close();
        const std::unique_ptr<QLockFile> program = instance::lockFolder(dir.path());
        const Run r = tool({QStringLiteral("upgrade"), dir.path()});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("程序正在使用这个数据库,请先退出程序")), qPrintable(r.err));
    }

    // file → server → file: the same rows, values and keys all the way (the
    // checksums of every table computed again here), new rows numbered on.
    void copyBothWays() {
        REQUIRE_SERVER();
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(source,
                               {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw"), .demo = true, .farmers = 80});
        {
            // Values that an engine could change on the way: nulls, quotes,
            // backslashes, long text, fractions, a gap in the keys.
            db::Connection conn;
            conn.Open(db::connectionStringForFile(source));
            conn.execute(QStringLiteral("update 农户详细资料 set 其他 = ?, 年龄 = 35.25, 信贷员意见 = ? where rowid = 3"),
                         {QStringLiteral("O'Brien \\ 100%_"), QString(5000, QChar(u'长'))});
            conn.execute(QStringLiteral("update 农户详细资料 set 姓名 = null where rowid = 4"));
            conn.execute(QStringLiteral("delete from 农户详细资料 where rowid = 5"));
            // A farmer whose department went before the archive refused that.
            conn.execute(QStringLiteral("drop trigger 农户_部门存在_添加"));
            conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('孤', 99999, '无部门')"));
            // The trigger is put back from the program's own definition, so the file has its full
            // structure again and only the farmer without a department remains as the odd row.
            conn.executeScript(schema::programObjectSql(QStringLiteral("农户_部门存在_添加")));
            // Removes the last department only if no farmer refers to it. The "is not null" is
            // needed: NOT IN against a list containing a null is never true in SQL, and the delete
            // would quietly do nothing.
            conn.execute(
                QStringLiteral("delete from 隶属部门 where id = (select max(id) from 隶属部门) and id not in (select 隶属部门 from "
                               "农户详细资料 where 隶属部门 is not null)"));
        }
        db::Connection original;
        original.Open(db::connectionStringForFile(source));
        // Taken after all the changes above, so these sums stand for the awkward values too. The
        // server and the file that comes back are both measured against them.
        const QStringList sums = schema::tableChecksums(original);

        ServerDb server;
        const Run up = tool({QStringLiteral("copy"), source, server.conninfo});
        QVERIFY2(up.status == 0, qPrintable(up.err));
        QVERIFY2(up.out.contains(QStringLiteral("已复制档案")), qPrintable(up.out + up.err));
        db::Connection onServer;
        onServer.Open(db::connectionStringForServer(server.conninfo));
        // Every row as it was, but for the accounts' hashes: each account is
        // a server role now, with the one-time password printed.
        const auto withoutAccounts = [](QStringList list) {
            list.removeIf([](const QString& line) { return line.startsWith(QStringLiteral("系统管理员")); });
            return list;
        };
        QCOMPARE(withoutAccounts(schema::tableChecksums(onServer)), withoutAccounts(sums));
        static const QRegularExpression given(QStringLiteral("^  admin\\t(\\S+)$"), QRegularExpression::MultilineOption);
        const auto printed = given.match(up.out);
        QVERIFY2(printed.hasMatch(), qPrintable(up.out));
        QVERIFY(accountroles::passwordMatches(db::connectionStringForServer(server.conninfo),
                                              accountroles::roleOf(onServer, QStringLiteral("admin")), printed.captured(1)));
        QVERIFY(!accountroles::passwordMatches(db::connectionStringForServer(server.conninfo),
                                               accountroles::roleOf(onServer, QStringLiteral("admin")), QStringLiteral("pw")));
        // The indexes of a new archive, those of the farmers (made after the
        // rows) included.
        ServerDb fresh;
        // An archive made directly on the server, for comparison. The copy builds the farmers'
        // indexes only after the rows are in, and comparing the full definitions, ordered by name,
        // shows that none was left out or made differently.
        schema::createServerDatabase(fresh.conninfo, {});
        auto indexes = [](const QString& conninfo) {
            db::Connection conn;
            conn.Open(db::connectionStringForServer(conninfo));
            QStringList out;
            db::Statement st(conn,
                             QStringLiteral("select indexdef from pg_indexes where schemaname = current_schema() order by indexname"));
            while (st.next()) out << st.text(0);
            return out;
        };
        const QStringList made = indexes(fresh.conninfo);
        QVERIFY(made.join(QLatin1Char('\n'))
                    .contains(QStringLiteral("\"农户_姓名_字\" ON public.\"农户详细资料\" USING gin (quellmark_chars(")));
        QCOMPARE(indexes(server.conninfo), made);
        // The server numbers a new farmer after the copied ones.
        const qint64 added = onServer.insert(QStringLiteral("insert into 农户详细资料 (农户编号) values ('新')"));
        db::Statement maxKey(onServer, QStringLiteral("select max(rowid) from 农户详细资料 where 农户编号 <> '新'"));
        QVERIFY(maxKey.next());
        QVERIFY(added > maxKey.int64(0));
        onServer.execute(QStringLiteral("delete from 农户详细资料 where 农户编号 = '新'"));

        const QString back = dir.path() + QStringLiteral("/back/Data.mdb");
        QDir().mkpath(dir.path() + QStringLiteral("/back"));
        // The way back names the server by its URI while the way there used a conninfo, so one
        // test covers both spellings.
        const Run down = tool({QStringLiteral("copy"), serverUri(server.name), back});
        QVERIFY2(down.status == 0, qPrintable(down.err));
        // The copy is written under this second name first and gets its real name at the end.
        // After a success nothing of it may remain.
        QVERIFY(!QFile::exists(back + QStringLiteral(".copying")));
        db::Connection copied;
        copied.Open(db::connectionStringForFile(back));
        // Here the history is compared as well, since the file was filled from the server and
        // should hold the same entries. Against the original it has to be left out, because of the
        // insert and the delete made above.
        QCOMPARE(schema::tableChecksums(copied), schema::tableChecksums(onServer));
        // The rows as they were; the history has the server's insert and delete more.
        QCOMPARE(notHistory(withoutAccounts(schema::tableChecksums(copied))), notHistory(withoutAccounts(sums)));
        schema::checkStructure(copied, QStringLiteral("数据库文件"), back);
        // Its text index, made while the rows came in, is current and finds
        // what LIKE finds, for every long text and one, two and three characters.
        QVERIFY(textindex::status(copied).current());
        for (const QString& column : textindex::columns()) {
            for (const QString& pattern :
                 {QStringLiteral("长"), QStringLiteral("还款"), QStringLiteral("按期还"), QStringLiteral("良好")}) {
                const std::optional<textindex::Match> m = textindex::match(copied, column, pattern, QStringLiteral("rowid"));
                QVERIFY(m);
                const QString table = QStringLiteral("农户详细资料");
                // An exact match needs only the index's condition with one parameter. Otherwise
                // the index yields candidates that may be too many, and a LIKE on the column
                // itself has to confirm them, with the pattern as the second parameter. Either way
                // the count must equal that of a plain LIKE over all rows.
                db::Statement byIndex(
                    copied,
                    QStringLiteral("select count(*) from %1 where %2%3")
                        .arg(table, m->condition, m->exact ? QString() : QStringLiteral(" and %1 like '%' || ? || '%'").arg(column)),
                    m->exact ? db::Params{m->query} : db::Params{m->query, pattern});
                db::Statement byLike(copied, QStringLiteral("select count(*) from %1 where %2 like '%' || ? || '%'").arg(table, column),
                                     {pattern});
                QVERIFY(byIndex.next() && byLike.next());
                QCOMPARE(byIndex.int64(0), byLike.int64(0));
            }
        }
    }

    // The commands that read or change an archive take a server too, named
    // by its conninfo or by a program folder whose Data.conn names it; what
    // each does there is checked on the server itself.
    void commandsOnAServer_data() {
        QTest::addColumn<bool>("byFolder");
        QTest::newRow("conninfo") << false;
        QTest::newRow("program folder") << true;
    }
    void commandsOnAServer() {
        QFETCH(bool, byFolder);
        REQUIRE_SERVER();
        ServerDb server;
        schema::createServerDatabase(
            server.conninfo, {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("old"), .demo = true, .farmers = 12});
        QTemporaryDir folder, dir;
        {
            QFile conn(folder.path() + QStringLiteral("/Data.conn"));
            QVERIFY(conn.open(QIODevice::WriteOnly));
            conn.write(server.conninfo.toUtf8() + "\n");
        }
        const QString archive = byFolder ? folder.path() : server.conninfo;
        db::Connection check;
        check.Open(db::connectionStringForServer(server.conninfo));
        auto scalar = [&](const QString& sql) {
            db::Statement st(check, sql);
            return st.next() ? st.text(0) : QStringLiteral("<none>");
        };

        // export: every farmer, as the export window writes them.
        const QString csv = dir.path() + QStringLiteral("/out.csv");
        Run r = tool({QStringLiteral("export"), archive, csv});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QFile exported(csv);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        // The export ends its lines with CR and LF. Empty parts are dropped because the last line
        // end leaves one behind. The 13 lines are the heading and 12 farmers.
        const QStringList lines = QString::fromUtf8(exported.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 13);
        QVERIFY2(lines.front().contains(QStringLiteral("农户编号")), qPrintable(lines.front()));

        // import: one new farmer into a department made for it.
        const QString in = dir.path() + QStringLiteral("/in.csv");
        writeFile(in, QStringLiteral("农户编号,隶属部门,姓名\r\nCLI-NEW-1,新部门,张三\r\n").toUtf8());
        // The department in the file does not exist in the archive, and the option allows the
        // import to create it. The farmer added here makes the later checks count 13.
        r = tool({QStringLiteral("import"), QStringLiteral("--create-departments"), archive, in});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("新增 1 户")), qPrintable(r.out));
        QCOMPARE(scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号 = 'CLI-NEW-1'")), QStringLiteral("张三"));

        // passwd: the forgotten administrator's password set again.
        r = tool({QStringLiteral("passwd"), QStringLiteral("admin"), archive}, "server secret\n");
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // This archive keeps the account's password as a hash in the column, so the result is read
        // from there. In the archive that init makes, the column is null and the test signs in as
        // the role instead.
        const QString stored = scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名 = 'admin'"));
        QVERIFY(password::verify(QStringLiteral("server secret"), stored));
        QVERIFY(!password::verify(QStringLiteral("old"), stored));
        r = tool({QStringLiteral("passwd"), QStringLiteral("nobody"), archive}, "pw\n");
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("没有这个用户:nobody")), qPrintable(r.err));

        // verify: the archive there, with its farmers.
        r = tool({QStringLiteral("verify"), archive});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("农户数:13\n")), qPrintable(r.out));

        // reindex: not for a server, and says why.
        r = tool({QStringLiteral("reindex"), archive});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("不需要重建")), qPrintable(r.err));

        // backup to a folder: a file archive holding what the server holds.
        r = tool({QStringLiteral("backup"), archive, dir.path()});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // The folder also holds the exported and the imported CSV file. The name pattern picks out
        // the backup, and exactly one may be there.
        const QStringList written = QDir(dir.path()).entryList({QStringLiteral("Data.*.bak")}, QDir::Files);
        QCOMPARE(written.size(), 1);
        db::Connection copy;
        copy.Open(db::connectionStringForFile(dir.path() + QLatin1Char('/') + written.front()));
        QCOMPARE(schema::tableChecksums(copy), schema::tableChecksums(check));
        // The import's copy to go back to: in the program folder's bak/auto
        // (a conninfo alone has no folder for one); nothing else made there.
        const QStringList before = QDir(folder.path() + QStringLiteral("/bak/auto")).entryList({QStringLiteral("Data.*.bak")}, QDir::Files);
        // The import above made this copy before it wrote anything. With a program folder there is
        // one in bak/auto, with a bare conninfo none, and the backup with a target of its own has
        // added nothing here.
        QCOMPARE(before.size(), byFolder ? 1 : 0);
        QCOMPARE(QDir(folder.path() + QStringLiteral("/bak")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 byFolder ? QStringList{QStringLiteral("auto")} : QStringList());

        // copy: the server's archive into a new file, the same rows.
        r = tool({QStringLiteral("copy"), archive, dir.path() + QStringLiteral("/copy.mdb")});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        db::Connection copied;
        copied.Open(db::connectionStringForFile(dir.path() + QStringLiteral("/copy.mdb")));
        QCOMPARE(schema::tableChecksums(copied), schema::tableChecksums(check));

        // A server that is no archive is refused by each, with what it lacks.
        ServerDb empty;
        // An empty database is reachable but holds none of the program's tables. Each command must
        // notice this before it starts its work, and the export must not leave an empty CSV file
        // behind.
        for (const QStringList& args :
             {QStringList{QStringLiteral("export"), empty.conninfo, dir.path() + QStringLiteral("/x.csv")},
              QStringList{QStringLiteral("verify"), empty.conninfo}, QStringList{QStringLiteral("import"), empty.conninfo, in}}) {
            r = tool(args);
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains(QStringLiteral("缺少表")), qPrintable(args.front() + QLatin1Char(':') + r.err));
        }
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/x.csv")));
    }

    // backup of a program folder whose Data.conn names a server, as a
    // nightly job runs it: an automatic backup in bak/auto when the archive
    // changed since the newest one, none when it did not.
    void nightlyBackupOfAServer() {
        REQUIRE_SERVER();
        ServerDb server;
        schema::createServerDatabase(
            server.conninfo, {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw"), .demo = true, .farmers = 8});
        QTemporaryDir folder;
        {
            QFile conn(folder.path() + QStringLiteral("/Data.conn"));
            QVERIFY(conn.open(QIODevice::WriteOnly));
            conn.write(server.conninfo.toUtf8() + "\n");
        }
        const QString autoFolder = folder.path() + QStringLiteral("/bak/auto");
        // Plain and compressed: the older ones are kept compressed.
        auto backups = [&] {
            // The names contain the time, so sorted by name the first is the oldest and the last
            // the newest, whether compressed or not. The checks below rely on front() and back()
            // in that sense.
            return QDir(autoFolder).entryList({QStringLiteral("Data.*.bak"), QStringLiteral("Data.*.bak.zst")}, QDir::Files, QDir::Name);
        };
        db::Connection check;
        check.Open(db::connectionStringForServer(server.conninfo));

        Run r = tool({QStringLiteral("backup"), folder.path()});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("已把服务器上的档案备份到:")), qPrintable(r.out));
        QCOMPARE(backups().size(), 1);

        r = tool({QStringLiteral("backup"), folder.path()});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("没有改动,没有备份")), qPrintable(r.out));
        QCOMPARE(backups().size(), 1);

        // Changes one existing farmer and keeps the number of rows the same, so a comparison by
        // counts alone would overlook it and skip the backup.
        check.execute(QStringLiteral("update 农户详细资料 set 姓名 = '改过' where rowid = (select min(rowid) from 农户详细资料)"));
        QTest::qWait(1100);  // a name of another second
        r = tool({QStringLiteral("backup"), folder.path()});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(backups().size(), 2);
        // The third run writes the second backup and compresses the first. Only the newest stays
        // plain, and the output has to mention the compression.
        QVERIFY2(backups().front().endsWith(QStringLiteral(".bak.zst")) && r.out.contains(QStringLiteral("已压缩较早的自动备份")),
                 qPrintable(r.out));
        // verify reads the compressed one as the plain one (a server's file
        // archive has no password to log in with: both say so alike).
        const QString packed = autoFolder + QLatin1Char('/') + backups().front(), plain = autoFolder + QLatin1Char('/') + backups().back();
        const Run verifiedPacked = tool({QStringLiteral("verify"), packed}), verifiedPlain = tool({QStringLiteral("verify"), plain});
        QCOMPARE(verifiedPacked.status, verifiedPlain.status);
        // The two outputs differ in the path they name. Replacing each path by X leaves only what
        // verify found, which must be the same for both forms.
        QCOMPARE(QString(verifiedPacked.out + verifiedPacked.err).replace(packed, QStringLiteral("X")),
                 QString(verifiedPlain.out + verifiedPlain.err).replace(plain, QStringLiteral("X")));
        db::Connection newest;
        newest.Open(db::connectionStringForFile(autoFolder + QLatin1Char('/') + backups().back()));
        QCOMPARE(schema::tableChecksums(newest), schema::tableChecksums(check));
        // bak/ holds the automatic backups only: nothing made beside them.
        QCOMPARE(QDir(folder.path() + QStringLiteral("/bak")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"auto"});
        QCOMPARE(QDir(autoFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), backups());

        // No backup of a server is written through a link: bak, bak/auto or
        // the fixed backup linked to a folder elsewhere is refused, naming
        // the link, and nothing lands there.
        for (const QString& linked : {QStringLiteral("bak"), QStringLiteral("bak/auto"), QStringLiteral("bak/Data.bak")}) {
            QTemporaryDir other, elsewhere;
            {
                QFile conn(other.path() + QStringLiteral("/Data.conn"));
                QVERIFY(conn.open(QIODevice::WriteOnly));
                conn.write(server.conninfo.toUtf8() + "\n");
            }
            const QString link = other.path() + QLatin1Char('/') + linked;
            // Makes the real folders above the link: bak for the two deeper links, and nothing new
            // for bak itself. Only the last part of the path is then a link, so the message has to
            // name exactly that one.
            QDir().mkpath(QFileInfo(link).absolutePath());
            QVERIFY(QFile::link(elsewhere.path(), link));
            // bak and bak/auto are met by the automatic backup on its own way. The fixed file is
            // reached only when it is given as the target, so this case needs the other command
            // line.
            const Run refused = linked.endsWith(QLatin1String(".bak")) ? tool({QStringLiteral("backup"), other.path(), link})
                                                                       : tool({QStringLiteral("backup"), other.path()});
            QVERIFY2(refused.status == 1, qPrintable(linked + QLatin1Char(' ') + refused.out + refused.err));
            QVERIFY2(refused.err.contains(link) && refused.err.contains(QStringLiteral("是符号链接")), qPrintable(refused.err));
            // Hidden entries are listed too, so a temporary file left in the linked folder would
            // be noticed as well.
            QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        }

        // A conninfo alone has no bak/auto: a target is asked for.
        r = tool({QStringLiteral("backup"), server.conninfo});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(QStringLiteral("要给出目标")), qPrintable(r.err));
    }

    // A password file that others may read is not used by libpq, which says
    // so only on standard error: the connection's message carries that
    // warning too. Once the file is private, the same password logs in.
    void passwordFileModeIsShown_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("connects");
        // The modes are octal. In the first two rows the group or others may read the file, and
        // libpq ignores it. Only 0600, where the owner alone has access, lets the password be
        // used.
        QTest::newRow("0644") << 0644 << false;
        QTest::newRow("0640") << 0640 << false;
        QTest::newRow("0600") << 0600 << true;
    }
    void passwordFileModeIsShown() {
        QFETCH(int, mode);
        QFETCH(bool, connects);
        REQUIRE_SERVER();
        ServerDb server;
        schema::createServerDatabase(server.conninfo, {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw")});
        {
            // The test server asks this role (only) for a password on its socket.
            db::Connection admin;
            admin.Open(db::connectionStringForServer(server.conninfo));
            db::Statement exists(admin, QStringLiteral("select count(*) from pg_roles where rolname = 'quellmark_passworded'"));
            // The role belongs to the whole server and stays there after the test, so it is
            // created only once. Its password is set on each run, whatever an earlier one left.
            if (exists.next() && exists.int64(0) == 0) admin.execute(QStringLiteral("create role quellmark_passworded login superuser"));
            admin.execute(QStringLiteral("alter role quellmark_passworded password 'pg-file-secret'"));
            // The socket's first rule for this role asks for its password.
            db::Statement rule(admin, QStringLiteral("select auth_method from pg_hba_file_rules where type = 'local' and "
                                                     "('quellmark_passworded' = any(user_name) or 'all' = any(user_name)) "
                                                     "order by line_number limit 1"));
            QVERIFY2(rule.next() && rule.text(0) == QLatin1String("scram-sha-256"),
                     "the test server trusts every role: start it anew with scripts/pg-test-cluster.sh, which asks "
                     "quellmark_passworded for a password");
        }
        QString conninfo = server.conninfo;
        conninfo.replace(QRegularExpression(QStringLiteral("user=\\S+")), QStringLiteral("user=quellmark_passworded"));
        QTemporaryDir home;
        const QString passfile = home.path() + QStringLiteral("/.pgpass");
        // The fields are host, port, database, user and password. The stars match any value, so
        // the line applies to the test server wherever it runs.
        writeFile(passfile, "*:*:*:quellmark_passworded:pg-file-secret\n");
        QVERIFY(QFile::setPermissions(passfile, QFileDevice::Permissions()));
        // chmod() sets exactly this mode, without regard to the umask that was in force when the
        // file was created.
        QVERIFY(::chmod(QFile::encodeName(passfile).constData(), mode_t(mode)) == 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // libpq looks for .pgpass in the home folder, so HOME leads it to the file made above. The
        // two variables removed next would come before that file and hide its effect.
        env.insert(QStringLiteral("HOME"), home.path());
        env.remove(QStringLiteral("PGPASSWORD"));
        env.remove(QStringLiteral("PGPASSFILE"));
        const Run r = start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"),
                            {QStringLiteral("verify"), conninfo}, {}, env);
        if (connects) {
            QVERIFY2(r.status == 0, qPrintable(r.err));
            return;
        }
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("no password supplied")), qPrintable(r.err));
        const QString warning = QStringLiteral("WARNING: password file \"%1\" has group or world access").arg(passfile);
        // libpq's own line on standard error, and the same in the message.
        QVERIFY2(r.err.count(warning) == 2, qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("chmod 600")), qPrintable(r.err));
        // The message gives the mode in octal with four digits. For 0644 the number formats as
        // "644" and is filled up on the left to "0644".
        QVERIFY2(r.err.contains(QString::number(mode, 8).rightJustified(4, QLatin1Char('0'))), qPrintable(r.err));
    }

    // restore on a program folder whose Data.conn names a server: a backup
    // that fails the checks changes nothing; a good one replaces the server's
    // archive, the one before kept in bak as a file archive.
    void restoreIntoAServer() {
        REQUIRE_SERVER();
        ServerDb server;
        schema::createServerDatabase(
            server.conninfo, {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw"), .demo = true, .farmers = 15});
        QTemporaryDir folder, dir;
        {
            QFile conn(folder.path() + QStringLiteral("/Data.conn"));
            QVERIFY(conn.open(QIODevice::WriteOnly));
            conn.write("# the county's server\n" + server.conninfo.toUtf8() + "\n");
        }
        const QString backupFile = dir.path() + QStringLiteral("/Data.20260301-090000.bak");
        schema::createDatabase(backupFile,
                               {.adminName = QStringLiteral("boss"), .adminPassword = QStringLiteral("pw"), .demo = true, .farmers = 40});
        // Opens a connection of its own for each call and closes it on return. No connection of
        // the test is then open on the server while the tool replaces the archive there.
        auto sums = [](const QString& connectionString) {
            db::Connection conn;
            conn.Open(connectionString);
            return schema::tableChecksums(conn);
        };
        const QString onServer = db::connectionStringForServer(server.conninfo);
        const QStringList before = sums(onServer), backupSums = sums(db::connectionStringForFile(backupFile));
        // If both archives had the same sums, the comparisons after the restore could not tell
        // whether anything had been replaced.
        QVERIFY(before != backupSums);
        auto kept = [&] {
            return QDir(folder.path() + QStringLiteral("/bak")).entryList({QStringLiteral("Data.before-restore-*.mdb")}, QDir::Files);
        };

        const QString damaged = dir.path() + QStringLiteral("/damaged.bak");
        {
            QFile in(backupFile), out(damaged);
            QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
            out.write(in.read(in.size() / 2));
        }
        Run r = tool({QStringLiteral("restore"), damaged, folder.path()});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("错误:")), qPrintable(r.err));
        // The damaged backup must be refused before the server is touched: the sums are unchanged,
        // history included, and no copy from before a restore was put into bak either.
        QCOMPARE(sums(onServer), before);
        QCOMPARE(kept(), QStringList());

        r = tool({QStringLiteral("restore"), backupFile, folder.path()});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("已恢复:服务器上的档案(")), qPrintable(r.out));
        // The server keeps its own history (with the restore's entry).
        QCOMPARE(notHistory(sums(onServer)), notHistory(backupSums));
        QCOMPARE(kept().size(), 1);
        const QString keptFile = folder.path() + QStringLiteral("/bak/") + kept().front();
        QVERIFY2(r.out.contains(QStringLiteral("恢复前的数据库已保存为:") + QDir::toNativeSeparators(keptFile)), qPrintable(r.out));
        // The copy kept in bak holds the server's archive as it was before the restore, with its
        // history, and can be opened as an ordinary file archive.
        QCOMPARE(sums(db::connectionStringForFile(keptFile)), before);
        // A folder with a Data.conn keeps its archive on the server. A Data.mdb made here by the
        // restore would be a second archive beside the real one.
        QVERIFY(!QFileInfo::exists(folder.path() + QStringLiteral("/Data.mdb")));
    }

    // A copy that cannot be made leaves the target as it was: a file that
    // exists, a server database with tables, a value the server refuses.
    // The farmers' photos through copy, file → server → file → server: the
    // pictures a file's paths name go into the server's table (those that
    // are no picture, or missing, are named and left out); a server's
    // photos come out as picture files beside the file, its paths naming
    // them; and go in again the same.
    void photosCopiedBothWays() {
        REQUIRE_SERVER();
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(source,
                               {.adminName = QStringLiteral("admin"), .adminPassword = QStringLiteral("pw"), .demo = true, .farmers = 6});
        // Writes one file into the photo folder beside the database and returns its full path for
        // the farmer's row. The file is closed on return, before the tool reads it.
        auto file = [&](const QString& name, const QByteArray& bytes) {
            const QString path = dir.path() + QStringLiteral("/照片/") + name;
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            return path;
        };
        // Only the first bytes make this a JPEG; the rest is plain text, which is enough for
        // telling picture files apart. The blank after \xe0 is needed, because the "a" after it
        // would otherwise be read as a further hex digit.
        const QByteArray jpg = QByteArray("\xff\xd8\xff\xe0 a farmer's photo");
        const QByteArray gif = QByteArray("GIF89a another photo");
        // Four cases in the order of the farmers 1 to 4: a JPEG, a GIF, a path without a file, and
        // a file called .jpg that holds only text. The last shows that the content decides and not
        // the ending.
        const QStringList paths{file(QStringLiteral("一.jpg"), jpg), file(QStringLiteral("二.gif"), gif),
                                dir.path() + QStringLiteral("/照片/不在了.jpg"), file(QStringLiteral("文字.jpg"), "only text")};
        {
            db::Connection conn;
            conn.Open(db::connectionStringForFile(source));
            for (int i = 0; i < paths.size(); ++i)
                conn.execute(QStringLiteral("update 农户详细资料 set 照片路径 = ? where rowid = ?"), {paths[i], i + 1});
        }

        ServerDb server;
        const Run up = tool({QStringLiteral("copy"), source, server.conninfo});
        QVERIFY2(up.status == 0, qPrintable(up.out + up.err));
        QVERIFY2(up.out.contains(QStringLiteral("已把 2 张农户照片放进服务器上的档案")), qPrintable(up.out));
        QVERIFY2(up.out.contains(paths[2]) && up.out.contains(paths[3]), qPrintable(up.out));
        db::Connection onServer;
        onServer.Open(db::connectionStringForServer(server.conninfo));
        QCOMPARE(photos::load(onServer, 1)->bytes, jpg);
        QCOMPARE(photos::load(onServer, 2)->format, QStringLiteral("gif"));
        QCOMPARE(photos::load(onServer, 2)->bytes, gif);
        // Farmers 3 and 4 are the ones named in the output as left out. Farmer 5 never had a path,
        // so nothing may have been stored for that one.
        QVERIFY(!photos::load(onServer, 3) && !photos::load(onServer, 4) && !photos::load(onServer, 5));

        const QString back = dir.path() + QStringLiteral("/回来/Data.mdb");
        QDir().mkpath(QFileInfo(back).absolutePath());
        const Run down = tool({QStringLiteral("copy"), server.conninfo, back});
        QVERIFY2(down.status == 0, qPrintable(down.err));
        QVERIFY2(down.out.contains(QStringLiteral("已把服务器上的 2 张农户照片写到档案旁边的文件夹")), qPrintable(down.out));
        {
            db::Connection copied;
            copied.Open(db::connectionStringForFile(back));
            schema::checkStructure(copied, QStringLiteral("数据库文件"), back);
            QVERIFY(textindex::status(copied).current());
            db::Statement st(copied, QStringLiteral("select rowid, 照片路径 from 农户详细资料 where 照片路径 is not null order by rowid"));
            QStringList kept;
            while (st.next()) kept << st.text(1);
            QCOMPARE(kept.size(), 4);
            // The first two paths now lead to files in the folder Data.mdb.photos beside the new
            // database, under names built from the farmer's key and the picture. The old paths
            // from the source file are not used for them any more.
            QCOMPARE(kept[0], back + QStringLiteral(".photos/") + photos::photoFileName(1, {QStringLiteral("jpg"), jpg}));
            QCOMPARE(photos::readPhotoFile(kept[0])->bytes, jpg);
            QCOMPARE(photos::readPhotoFile(kept[1])->bytes, gif);
            QCOMPARE(kept.mid(2), paths.mid(2));  // no photo on the server: the path as it was
        }
        ServerDb again;
        const Run up2 = tool({QStringLiteral("copy"), back, again.conninfo});
        QVERIFY2(up2.status == 0, qPrintable(up2.err));
        db::Connection onAgain;
        onAgain.Open(db::connectionStringForServer(again.conninfo));
        // After the second trip to a server the photos have the same checksum as after the first.
        // The count of 2 keeps two empty tables from passing as equal.
        QCOMPARE(photos::checksum(onAgain), photos::checksum(onServer));
        QVERIFY(photos::checksum(onAgain).startsWith(QStringLiteral("农户照片:2 张")));
    }

    void copyRefusals() {
        REQUIRE_SERVER();
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(source, {.demo = true, .farmers = 10});
        const QString taken = dir.path() + QStringLiteral("/taken.mdb");
        schema::createDatabase(taken, {});
        const QByteArray before = digest(taken);
        Run r = tool({QStringLiteral("copy"), source, taken});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("已存在")), qPrintable(r.err));
        QCOMPARE(digest(taken), before);

        ServerDb full;
        // An archive without farmers still has its tables, and these alone are reason enough for
        // the refusal. The copy does not merge into an existing archive.
        schema::createServerDatabase(full.conninfo, {});
        r = tool({QStringLiteral("copy"), source, full.conninfo});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(QStringLiteral("已经有表")), qPrintable(r.err));

        // The file holds text in a number column (as the file engine lets
        // it); the server refuses it, and the whole copy with it.
        {
            db::Connection conn;
            conn.Open(db::connectionStringForFile(source));
            conn.execute(QStringLiteral("update 农户详细资料 set 年龄 = '三十' where rowid = 7"));
        }
        ServerDb empty;
        r = tool({QStringLiteral("copy"), source, empty.conninfo});
        QCOMPARE(r.status, 1);
        db::Connection conn;
        conn.Open(db::connectionStringForServer(empty.conninfo));
        // The refused value is met only while the rows are being copied, after the work has begun.
        // An empty list of tables shows that the structure made until then was taken back too.
        QCOMPARE(schema::tableNames(conn), QStringList());

        // And a file target of that copy back is never left half-written.
        const QString half = dir.path() + QStringLiteral("/half.mdb");
        // The added option makes the server cancel any statement that runs longer than one
        // millisecond, so the copy breaks off after it has connected. Neither the target nor its
        // working file may remain.
        QCOMPARE(tool({QStringLiteral("copy"), full.conninfo + QStringLiteral(" options=-cstatement_timeout=1"), half}).status, 1);
        QVERIFY(!QFile::exists(half));
        QVERIFY(!QFile::exists(half + QStringLiteral(".copying")));
    }

    // The checksum of a table sees one changed value, and the same rows
    // give the same sums on both engines.
    void checksumsSeeOneValue() {
        REQUIRE_SERVER();
        // The same department and farmer go into one database of each engine. Equal sums then mean
        // that the checksum does not depend on how an engine stores or returns a value.
        test::TempDb file(QStringLiteral("sqlite"));
        test::TempDb server(QStringLiteral("postgresql"));
        for (test::TempDb* db : {&file, &server}) {
            const qint64 d = db->addDepartment(QStringLiteral("一部"));
            db->addFarmer(QStringLiteral("F1"), d, QStringLiteral("张三"), {{QStringLiteral("年龄"), 30}});
        }
        // Each engine writes its own history of the same writes (its time, its form of a number).
        QCOMPARE(notHistory(schema::tableChecksums(server.check())), notHistory(schema::tableChecksums(file.check())));
        server.exec(QStringLiteral("update 农户详细资料 set 年龄 = 31"));
        const QStringList a = schema::tableChecksums(file.check()), b = schema::tableChecksums(server.check());
        int differ = 0;
        // The farmers' table, and the history that recorded the change.
        for (int i = 0; i < a.size(); ++i) differ += a[i] != b[i] && !a[i].startsWith(QStringLiteral("修改记录")) ? 1 : 0;
        QCOMPARE(differ, 1);
    }
};

QUELLMARK_TEST_MAIN(TestTool)
#include "test_tool.moc"
