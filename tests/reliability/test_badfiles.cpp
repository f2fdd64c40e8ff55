// Bad files where the program reads or writes files: start-up, backup,
// restore, the farmer's photo, the company's trademark, the export target.
// Each kind of bad file (missing, empty, random bytes, truncated, a folder in
// its place, read-only, locked by another process, an Access (Jet) database,
// a picture under a wrong extension, a 50 MB picture) gives its clear
// message or works, the program keeps working, and every file it did not
// mean to change is byte for byte as it was.
//
// The bad databases of a plain start-up (missing, empty, random, truncated,
// folder, Jet) are tested on the real program in tests/e2e/test_startup.cpp;
// this table adds the start-up cases that test leaves out.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QTest>
#include <random>
#include <unistd.h>

#include "core/schema/DatabaseCreator.h"
#include "core/session.h"
#include "forms/admin/frmBak.h"
#include "forms/admin/frmOutput.h"
#include "forms/admin/frmUser.h"
#include "forms/common/Form.h"
#include "forms/organisation/frmManage.h"
#include "forms/organisation/frmCroInfo.h"
#include "forms/records/frmEdit.h"
#include "tests/common/TestSupport.h"

namespace {

// Forms outlive the line that creates them, so this guard unloads them when the test function
// leaves, also when a failed QCOMPARE or a QSKIP returns early. Declare it after Services and
// TempDb: locals are destroyed in reverse order, so the unloading runs while both still exist.
struct Unload {
    ~Unload() { test::unloadEverything(); }
};

// Every file under a folder with the digest of its bytes ("<dir>" for folders).
std::map<QString, QByteArray> snapshot(const QString& folder) {
    // A digest is 32 raw bytes, so neither marker, "<dir>" or "<unreadable>", can be mistaken for
    // one. A file that turns into a folder or stops being readable therefore counts as changed.
    std::map<QString, QByteArray> out;
    // Hidden and system entries are listed too, so a leftover dot file in the folder does not go
    // unnoticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isDir()) {
            out[path] = "<dir>";
            continue;
        }
        QFile f(path);
        out[path] = f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : "<unreadable>";
    }
    return out;
}

// The files that changed, appeared or went, apart from those meant to.
QStringList changedFiles(const std::map<QString, QByteArray>& before, const std::map<QString, QByteArray>& after,
                         const QStringList& meantToChange) {
    QStringList out;
    // A path is meant to change if it is listed or lies below a listed folder. The added slash
    // keeps neighbours apart: "/x/out" covers "/x/out/a" but not "/x/out2".
    auto meant = [&](const QString& p) {
        for (const QString& m : meantToChange)
            if (p == m || p.startsWith(m + QLatin1Char('/'))) return true;
        return false;
    };
    // First pass: entries that were there before and are now gone or have another digest.
    for (const auto& [p, d] : before) {
        const auto it = after.find(p);
        if ((it == after.end() || it->second != d) && !meant(p)) out << p;
    }
    // Second pass: entries that only exist afterwards, marked "(new)". A new name ending in
    // "-journal", as SQLite gives its rollback journal, is let through; a journal already in the
    // first snapshot is still compared above.
    for (const auto& [p, d] : after)
        if (!before.count(p) && !meant(p) && !p.endsWith(QStringLiteral("-journal"))) out << p + QStringLiteral(" (new)");
    return out;
}

// The generator is seeded by the caller and std::mt19937 has a fixed sequence, so each run gets
// the same bytes. Each byte is the low eight bits of one output.
QByteArray randomBytes(int n, unsigned seed) {
    std::mt19937 gen(seed);
    QByteArray b;
    for (int i = 0; i < n; ++i) b.append(char(gen()));
    return b;
}

// The length 20 must be given because the text begins with a zero byte, at which a plain C string
// would end: 4 bytes, 15 letters and spaces, and a closing zero. With 4076 zeros the file has 4096
// bytes.
QByteArray jetBytes() { return QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(4076, '\0'); }

// Encodes a plain one-coloured picture in memory. The format comes from the argument, not from a
// file name, which lets makeBad put PNG bytes under another extension.
QByteArray pictureBytes(const char* format, int w = 60, int h = 80) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Ends the whole test program, since a row that went on without its bad file would test
    // something else.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

// Gives an empty array both for an empty file and for one that cannot be opened. Compare with
// care: two unreadable files would look equal.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Tests run as root here, and root writes into read-only files and folders.
bool permissionsBind() { return ::geteuid() != 0; }

// Another process holding a lock on a file: a database in an exclusive
// transaction (sqlite3), any other file under an exclusive flock.
class Locker {
public:
    // Returns only after the other process has reported or the wait has run out, so callers must
    // ask locked() before relying on the lock.
    Locker(const QString& path, bool database) {
        if (database) {
            // The input channel is left open after the two statements, so sqlite3 keeps waiting
            // for more with its transaction still open. That is what holds the lock for the life
            // of this object.
            m_p.start(QStringLiteral("sqlite3"), {path});
            m_p.waitForStarted();
            m_p.write("begin exclusive;\nselect 'locked';\n");
        } else {
            // The word is echoed by the command flock runs once it has the lock. Such a lock is
            // advisory: programs that do not ask for it can still read and write the file, which
            // is why the tables expect "locked" pictures and export targets to work.
            m_p.start(QStringLiteral("flock"), {QStringLiteral("-x"), path, QStringLiteral("-c"), QStringLiteral("echo locked; sleep 60")});
            m_p.waitForStarted();
        }
        // Waits up to ten seconds for the first output. If the tool is not installed nothing
        // arrives, m_locked stays false and the caller skips its row.
        m_p.waitForReadyRead(10000);
        m_locked = m_p.readAll().contains("locked");
    }
    ~Locker() {
        // Waiting after the kill matters: when the destructor returns the sqlite3 process is gone
        // and its transaction with it, so the test can use the database at once.
        m_p.kill();
        m_p.waitForFinished();
    }
    bool locked() const { return m_locked; }

private:
    QProcess m_p;
    bool m_locked = false;
};

// Makes the bad file `kind` at path; a picture kind needs `picture`.
// Returns false (with the reason) when the kind cannot be made here.
bool makeBad(const QString& path, const QString& kind, QString* why, std::unique_ptr<Locker>& locker, bool database) {
    // Whatever file is at the path goes first, which for "missing" is all there is to do. The
    // lock, if one is taken, belongs to the caller through `locker` and lasts until that is reset.
    // `database` chooses between a database and a picture as the content.
    QFile::remove(path);
    if (kind == QLatin1String("missing")) return true;
    if (kind == QLatin1String("empty")) writeFile(path, {});
    else if (kind == QLatin1String("random")) writeFile(path, randomBytes(4096, 7));
    else if (kind == QLatin1String("jet")) writeFile(path, jetBytes());
    else if (kind == QLatin1String("directory")) QDir().mkpath(path);
    else if (kind == QLatin1String("truncated")) {
        // A complete demo database is built beside the target and its first half copied. The file
        // therefore still begins like a real database, unlike the random one, and the damage shows
        // only further in.
        if (database) {
            const QString whole = path + QStringLiteral(".whole");
            schema::createDatabase(whole, {.demo = true});
            const QByteArray b = readFile(whole);
            QFile::remove(whole);
            writeFile(path, b.left(b.size() / 2));
        } else {
            // Half of the encoded bytes, not half of the rows: the start of the JPEG is intact and
            // the data breaks off.
            const QByteArray b = pictureBytes("JPG", 400, 400);
            writeFile(path, b.left(b.size() / 2));
        }
    } else if (kind == QLatin1String("wrongext")) {
        writeFile(path, pictureBytes("PNG"));  // a PNG under the name of another format
    } else if (kind == QLatin1String("big")) {
        // A plain 50 MB bitmap: 4200 × 4200 × 3 bytes.
        QImage image(4200, 4200, QImage::Format_RGB888);
        // A row takes 4200 × 3 = 12,600 bytes, a multiple of four, so BMP adds no padding: 12,600
        // × 4200 = 52,920,000 bytes plus the header.
        image.fill(QColor(200, 100, 50));
        image.save(path, "BMP");
    } else if (kind == QLatin1String("locked")) {
        // The file has to be complete before the lock is taken, since creating the database under
        // another program's exclusive transaction would fail.
        if (database) schema::createDatabase(path, {});
        else writeFile(path, pictureBytes("BMP"));
        locker = std::make_unique<Locker>(path, database);
        if (!locker->locked()) {
            *why = QStringLiteral("no locking process (sqlite3 or flock) could be started");
            return false;
        }
    } else if (kind == QLatin1String("readonly")) {
        // Asked before anything is created, because root ignores the permission bits and the row
        // would then test an ordinary file.
        if (!permissionsBind()) {
            *why = QStringLiteral("the tests run as root, for whom a read-only file is still writable");
            return false;
        }
        if (database) schema::createDatabase(path, {});
        else writeFile(path, pictureBytes("BMP"));
        // The permissions come last; set earlier, they would stop the file from being filled.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    return true;
}

// Both the title and the beginning of the text must match, so another message box does not pass
// for the run-time error report.
bool runError(const test::ScriptedMessages& m) {
    for (const test::Message& x : m.shown)
        if (x.title == QStringLiteral("运行错误") && x.text.startsWith(QStringLiteral("错误："))) return true;
    return false;
}

// The shared connection answers again.
bool connectionWorks() {
    // Expects exactly one department, so it fits only tests that add one, as backup and restore
    // do. An exception from the connection counts as "does not work" instead of ending the test.
    try {
        db::Statement st(session().mainConnection(), QStringLiteral("select count(*) from 隶属部门"));
        return st.next() && st.int64(0) == 1;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Each test slot runs once per row of the table its _data slot fills. Most follow one pattern:
// make the bad file, take a snapshot, run the command, release any lock, then check the messages
// and compare a second snapshot. A row that cannot be set up on this machine is skipped, not
// failed.
class TestBadFiles : public QObject {
    Q_OBJECT
private slots:
    void backup_data();
    void backup();
    void restore_data();
    void restore();
    void photo_data();
    void photo();
    void trademark_data();
    void trademark();
    void exportTarget_data();
    void exportTarget();
    void startup_data();
    void startup();
    void savesWhileLocked_data();
    void savesWhileLocked();
};

// ------------------------------------------------------------ backup

void TestBadFiles::backup_data() {
    QTest::addColumn<QString>("kind");
    // `works` splits the table: true expects the success message and a new backup, false the
    // run-time error and an untouched folder.
    QTest::addColumn<bool>("works");
    // The old backup, whatever it holds, is replaced.
    QTest::newRow("old backup empty") << "empty" << true;
    QTest::newRow("old backup random bytes") << "random" << true;
    QTest::newRow("old backup truncated") << "truncated" << true;
    QTest::newRow("old backup a Jet database") << "jet" << true;
    // Here the lock is on the old backup, not on the live database, and must not keep it from
    // being replaced.
    QTest::newRow("old backup locked") << "locked" << true;
    // Refused with the run-time error report.
    QTest::newRow("no folder bak") << "missing" << false;
    QTest::newRow("a folder named Data.bak") << "directory" << false;
    QTest::newRow("folder bak read-only") << "readonly" << false;
    // This kind and the two about the folder bak are set up in backup() itself; makeBad does not
    // know "live locked" and would apply the others to the file Data.bak.
    QTest::newRow("live database locked") << "live locked" << false;
}

void TestBadFiles::backup() {
    QFETCH(QString, kind);
    QFETCH(bool, works);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    Unload unload;
    db.addDepartment(QStringLiteral("一部"));
    const QString bak = db.folder() + QStringLiteral("/bak/Data.bak");
    std::unique_ptr<Locker> locker;
    QString why;
    if (kind == QLatin1String("missing")) {
        // "missing" means the folder here: a backup file that is merely absent is nothing unusual
        // for a backup.
        QDir(db.folder() + QStringLiteral("/bak")).removeRecursively();
    } else if (kind == QLatin1String("readonly")) {
        if (!permissionsBind()) QSKIP("the tests run as root, for whom a read-only folder is still writable");
        // Read and execute let the folder be listed and entered, but without write permission no
        // entry can be created, replaced or removed in it.
        QFile::setPermissions(db.folder() + QStringLiteral("/bak"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    } else if (kind == QLatin1String("live locked")) {
        // Locked only after the department was added, since the test's own writes would fail under
        // the lock as well.
        locker = std::make_unique<Locker>(db.path(), true);
        if (!locker->locked()) QSKIP("no sqlite3 to hold a lock");
    } else if (!makeBad(bak, kind, &why, locker, true)) {
        QSKIP(qPrintable(why));
    }
    // Taken after the bad file was made, so the bad file itself is part of the state that must be
    // kept.
    const auto before = snapshot(db.folder());
    auto* w = new frmBak;
    w->show();
    w->cmdBak_Click();
    // The lock has to go before the retry and the final connection check, both of which need the
    // live database.
    locker.reset();
    const auto after = snapshot(db.folder());
    if (works) {
        QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("备份成功!")});
        // The success message alone is not enough: the backup must equal the live database byte
        // for byte, and nothing besides it may have changed.
        QCOMPARE(readFile(bak), readFile(db.path()));
        QCOMPARE(changedFiles(before, after, {bak}), QStringList());
    } else {
        QVERIFY2(runError(svc.messages()), qPrintable(svc.messages().texts().join(QLatin1Char('|'))));
        QVERIFY(!svc.messages().texts().contains(QStringLiteral("备份成功!")));
        // The empty list allows no exception, so a half-written backup or a leftover temporary
        // file fails the row.
        QCOMPARE(changedFiles(before, after, {}), QStringList());
    }
    // While another program holds the database nothing can open it, the
    // shared connection included; once it lets go the next backup works.
    if (kind == QLatin1String("live locked")) {
        // Without clearing, the error of the first attempt would still be in the list and the
        // exact comparison below would fail.
        svc.messages().shown.clear();
        w->cmdBak_Click();
        QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("备份成功!")});
    }
    QVERIFY(connectionWorks());
}

// ------------------------------------------------------------ restore

void TestBadFiles::restore_data() {
    // There is no column for the outcome because the first restore is refused in each row; only
    // "live locked" is tried again and then succeeds.
    QTest::addColumn<QString>("kind");
    QTest::newRow("no backup") << "missing";
    QTest::newRow("backup empty") << "empty";
    QTest::newRow("backup random bytes") << "random";
    QTest::newRow("backup truncated") << "truncated";
    QTest::newRow("backup a folder") << "directory";
    QTest::newRow("backup a Jet database") << "jet";
    QTest::newRow("live database locked") << "live locked";
    QTest::newRow("folder bak read-only") << "readonly";
}

void TestBadFiles::restore() {
    QFETCH(QString, kind);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    Unload unload;
    db.addDepartment(QStringLiteral("一部"));
    const QString bak = db.folder() + QStringLiteral("/bak/Data.bak");
    std::unique_ptr<Locker> locker;
    QString why;
    if (kind == QLatin1String("live locked")) {
        // The backup is a good copy made before the lock, so the lock alone can be the reason for
        // the refusal, and the same file serves the second attempt.
        QVERIFY(QFile::copy(db.path(), bak));
        locker = std::make_unique<Locker>(db.path(), true);
        if (!locker->locked()) QSKIP("no sqlite3 to hold a lock");
    } else if (kind == QLatin1String("readonly")) {
        if (!permissionsBind()) QSKIP("the tests run as root, for whom a read-only folder is still writable");
        // The copy must come before the permissions change, after which nothing could be put into
        // the folder.
        QVERIFY(QFile::copy(db.path(), bak));
        QFile::setPermissions(db.folder() + QStringLiteral("/bak"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    } else if (!makeBad(bak, kind, &why, locker, true)) {
        QSKIP(qPrintable(why));
    }
    const auto before = snapshot(db.folder());
    auto* w = new frmBak;
    w->show();
    w->Command1_Click();
    locker.reset();
    const auto after = snapshot(db.folder());
    // The error must be reported, success must not be, and both the live database and the bad
    // backup must be as they were. A restore that overwrote the database before finding the backup
    // unusable would fail the last of these checks.
    QVERIFY2(runError(svc.messages()), qPrintable(svc.messages().texts().join(QLatin1Char('|'))));
    QVERIFY(!svc.messages().texts().contains(QStringLiteral("恢复成功!")));
    QCOMPARE(changedFiles(before, after, {}), QStringList());
    if (kind == QLatin1String("live locked")) {
        svc.messages().shown.clear();
        w->Command1_Click();
        QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("恢复成功!")});
    }
    QVERIFY(connectionWorks());
}

// ------------------------------------------------------------ photo

void TestBadFiles::photo_data() {
    // `name` carries the extension the picture is offered under and `shown` says whether it is
    // accepted. The trademark test uses the same rows, so a change here alters both.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("shown");
    QTest::newRow("missing") << "missing"
                             << "p.jpg" << false;
    QTest::newRow("empty") << "empty"
                           << "p.jpg" << false;
    QTest::newRow("random bytes") << "random"
                                  << "p.jpg" << false;
    // A JPEG cut in half shows as far as it goes, as picture viewers show it.
    QTest::newRow("truncated") << "truncated"
                               << "p.jpg" << true;
    QTest::newRow("a folder") << "directory"
                              << "p.jpg" << false;
    QTest::newRow("a Jet database") << "jet"
                                    << "p.bmp" << false;
    // PNG bytes under a .gif name are expected to show, so the content and not the extension must
    // decide how the picture is read.
    QTest::newRow("wrong extension") << "wrongext"
                                     << "p.gif" << true;
    // A valid bitmap that is refused for its size alone; the refusal has the same message as an
    // unreadable file.
    QTest::newRow("50 MB picture") << "big"
                                   << "p.bmp" << false;
    QTest::newRow("locked") << "locked"
                            << "p.bmp" << true;
    QTest::newRow("read-only") << "readonly"
                               << "p.bmp" << true;
}

void TestBadFiles::photo() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, shown);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    Unload unload;
    db.addDepartment(QStringLiteral("一部"));
    const QString pictures = db.folder() + QStringLiteral("/pictures");
    QDir().mkpath(pictures);
    const QString path = pictures + QLatin1Char('/') + name;
    std::unique_ptr<Locker> locker;
    QString why;
    if (!makeBad(path, kind, &why, locker, false)) QSKIP(qPrintable(why));
    const auto before = snapshot(db.folder());

    auto* e = new frmEdit;
    e->show();
    // Click 0 comes before the fields are filled and click 1, further down, saves them; the order
    // has to be kept.
    e->cmdEdit_Click(0);
    e->cboManage->setCurrentIndex(0);
    ui::setBoxText(e->TxtPersonal[frmEdit::kNumberBox], QStringLiteral("P1"));
    // The answer for the file dialog is queued before the click that asks for it.
    svc.files().answers.push_back(path);
    e->cmdPersonal_Click(0);
    // An accepted picture gives no message, and both the path and the image are set. A refused one
    // gives exactly one message and leaves both empty, so the editor never keeps a path to a
    // picture it could not show.
    if (shown) {
        QCOMPARE(svc.messages().texts(), QStringList());
        QCOMPARE(e->photoPath(), path);
        QVERIFY(!e->imgPersonal->pixmap().isNull());
    } else {
        QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("无法读取所选的照片文件,请选择bmp、ico、jpg或gif图片!")});
        QCOMPARE(e->photoPath(), QString());
        QVERIFY(e->imgPersonal->pixmap().isNull());
    }
    locker.reset();
    // Choosing a picture must not write anything, so at this point even the database has to be
    // unchanged.
    QCOMPARE(changedFiles(before, snapshot(db.folder()), {}), QStringList());
    // The editor goes on: the farmer is saved with the photo it shows.
    svc.messages().shown.clear();
    e->cmdEdit_Click(1);
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    // For a refused picture the column may hold null or an empty text: toString() makes an empty
    // string of either.
    QCOMPARE(db.scalar(QStringLiteral("select 照片路径 from 农户详细资料 where 农户编号='P1'")).toString(), shown ? path : QString());
    // Only the save may touch the database; the picture file, good or bad, still has to match the
    // first snapshot.
    QCOMPARE(changedFiles(before, snapshot(db.folder()), {db.path()}), QStringList());
}

// ------------------------------------------------------------ trademark

void TestBadFiles::trademark_data() { photo_data(); }

// Unlike the photo test this one starts with a good picture in place, so it can check that a
// refused file leaves the old trademark standing instead of clearing it.
void TestBadFiles::trademark() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, shown);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    Unload unload;
    db.setCompany(QStringLiteral("信用社"));
    const QString good = db.folder() + QStringLiteral("/logo.bmp");
    writeFile(good, pictureBytes("BMP"));
    // Stored before the window is created, because the window is expected to show this path as
    // soon as it opens.
    db.exec(QStringLiteral("update 公司信息 set 商标 = ?"), {good});
    const QString path = db.folder() + QStringLiteral("/pictures/") + name;
    QDir().mkpath(db.folder() + QStringLiteral("/pictures"));
    std::unique_ptr<Locker> locker;
    QString why;
    if (!makeBad(path, kind, &why, locker, false)) QSKIP(qPrintable(why));
    // The trademark is read within the photo's limits (one reading of a
    // picture): a 50 MB bitmap is refused as the photo's is.
    const auto before = snapshot(db.folder());

    auto* w = new frmCroInfo;
    w->show();
    QCOMPARE(w->trademarkPath(), good);
    svc.files().answers.push_back(path);
    w->cmdInfo_Click(0);
    if (shown) {
        QCOMPARE(svc.messages().texts(), QStringList());
        QCOMPARE(w->trademarkPath(), path);
        QVERIFY(w->hasPicture());
    } else {
        // The message must name the refused file and say that the trademark was not changed, which
        // the next check confirms.
        QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("无法读取图片文件:") + path + QStringLiteral("\n商标图片未更改。")});
        QCOMPARE(w->trademarkPath(), good);
    }
    locker.reset();
    QCOMPARE(changedFiles(before, snapshot(db.folder()), {}), QStringList());
    svc.messages().shown.clear();
    // In this window click 0 is the one that saves. After a refusal it must write the old path
    // back, not the refused one.
    w->cmdEdit_Click(0);
    QVERIFY(!runError(svc.messages()));
    QCOMPARE(db.scalar(QStringLiteral("select 商标 from 公司信息")).toString(), shown ? path : good);
    QCOMPARE(changedFiles(before, snapshot(db.folder()), {db.path()}), QStringList());
}

// ------------------------------------------------------------ export target

void TestBadFiles::exportTarget_data() {
    // The old content does not matter for a file that can be written; the refused rows are those
    // where the target cannot be opened for writing at all.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("works");
    QTest::newRow("folder missing") << "missing folder" << false;
    QTest::newRow("a folder in its place") << "directory" << false;
    QTest::newRow("old file empty") << "empty" << true;
    QTest::newRow("old file random bytes") << "random" << true;
    QTest::newRow("old file truncated") << "truncated" << true;
    QTest::newRow("old file a Jet database") << "jet" << true;
    QTest::newRow("old file locked") << "locked" << true;
    QTest::newRow("old file read-only") << "readonly" << false;
}

void TestBadFiles::exportTarget() {
    QFETCH(QString, kind);
    QFETCH(bool, works);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    Unload unload;
    const qint64 d = db.addDepartment(QStringLiteral("一部"));
    db.addFarmer(QStringLiteral("F1"), d, QStringLiteral("张三"));
    const QString out = db.folder() + QStringLiteral("/out");
    QDir().mkpath(out);
    QString target = out + QStringLiteral("/农户.xls");
    std::unique_ptr<Locker> locker;
    QString why;
    // Only the path is changed and the folder "none" is not created. If the export created it, the
    // snapshot would list it as new and the row would fail.
    if (kind == QLatin1String("missing folder")) target = out + QStringLiteral("/none/农户.xls");
    else if (!makeBad(target, kind, &why, locker, false)) QSKIP(qPrintable(why));
    const auto before = snapshot(db.folder());

    svc.files().answers.push_back(target);
    auto* w = new frmOutput;
    w->show();
    w->cmdOut->click();
    test::settle();
    locker.reset();
    const auto after = snapshot(db.folder());
    // A finished export says so, and nothing else.
    const QString finished = QStringLiteral("导出完成:共 1 户,已保存到“%1”。");
    // The exact message includes the number of farmers, one here, and the path in the platform's
    // own form.
    if (works) {
        QCOMPARE(svc.messages().texts(), QStringList{finished.arg(QDir::toNativeSeparators(target))});
        // Guards against a success message over an unchanged file: the old Jet file, for one,
        // begins with 00 01 and would fail here.
        QVERIFY(readFile(target).startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)));
        QCOMPARE(changedFiles(before, after, {target}), QStringList());
    } else {
        // The wording is left open because the reason differs from row to row, but there must be
        // exactly one message and it must not be empty.
        QCOMPARE(svc.messages().shown.size(), size_t(1));
        QVERIFY2(!svc.messages().last().isEmpty(), "a message that says nothing");
        QCOMPARE(changedFiles(before, after, {}), QStringList());
    }
    // The window goes on: an export to a good place works.
    svc.messages().shown.clear();
    // Uses the same window, to show that a refused export does not leave it unable to export
    // again.
    const QString good = out + QStringLiteral("/good.xls");
    svc.files().answers.push_back(good);
    w->cmdOut->click();
    test::settle();
    QCOMPARE(svc.messages().texts(), QStringList{finished.arg(QDir::toNativeSeparators(good))});
    QVERIFY(QFileInfo(good).size() > 0);
}

// ------------------------------------------------------------ start-up

void TestBadFiles::startup_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("database locked by another program") << "locked";
    QTest::newRow("database read-only") << "readonly";
}

// The real program, as tests/e2e/test_startup.cpp starts it.
void TestBadFiles::startup() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // The program is copied next to Data.mdb in a temporary folder, so one snapshot covers the
    // program, its database and whatever it writes there.
    const QString program = dir.path() + QStringLiteral("/quellmark");
    // Needs QUELLMARK_BINARY_DIR in the environment. If it is not set the source becomes
    // "/quellmark", the copy fails and the test stops here.
    QVERIFY(QFile::copy(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark"), program));
    const QString database = dir.path() + QStringLiteral("/Data.mdb");
    const QString log = dir.path() + QStringLiteral("/messages.log");
    std::unique_ptr<Locker> locker;
    QString why;
    if (!makeBad(database, kind, &why, locker, true)) QSKIP(qPrintable(why));
    const auto before = snapshot(dir.path());

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform needs no display. The configuration folder is moved into the
    // temporary folder, so the run neither reads nor alters the settings of whoever runs the
    // tests.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUELLMARK_MESSAGE_LOG"), log);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path() + QStringLiteral("/config"));
    p.setProcessEnvironment(env);
    p.start(program, {});
    QVERIFY(p.waitForStarted());
    // The login window lists the accounts once its timer has opened the database.
    const bool ended = p.waitForFinished(8000);
    // Messages in the log are separated by the character 0x1e. Empty parts are dropped, so a
    // separator after the last message does not count as another one, and a log that was never
    // written gives an empty list.
    const QStringList shown = QString::fromUtf8(readFile(log)).split(QChar(0x1e), Qt::SkipEmptyParts);
    // A program still running after eight seconds is stopped before the checks, which can then
    // report the messages it had shown.
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    locker.reset();
    QVERIFY2(ended, qPrintable(QStringLiteral("still running; messages: ") + shown.join(QLatin1Char('|'))));
    // Tells an orderly end from a crash; the exit code itself is not checked.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // Has to come before shown[0] is used: QCOMPARE leaves the function if the list is empty.
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(QStringLiteral("Quellmark|错误:")), qPrintable(shown[0]));
    QVERIFY(shown[0].endsWith(QStringLiteral("请设置数据库连接项或与网络管理员联系!")));
    // The log and the configuration folder are the only things the program may write; the database
    // must stay as it was.
    QStringList changed = changedFiles(before, snapshot(dir.path()), {log, dir.path() + QStringLiteral("/config")});
    QCOMPARE(changed, QStringList());
}

// ------------------------------------------------------------ saves under a lock

void TestBadFiles::savesWhileLocked_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("farmer save") << "farmer";
    QTest::newRow("department delete with its farmers") << "department";
    QTest::newRow("account save") << "account";
}

// Another program holds the database in a transaction while a command saves:
// the command reports the run-time error, leaves nothing written, and the
// same command succeeds once the other program lets go.
void TestBadFiles::savesWhileLocked() {
    QFETCH(QString, command);
    test::Services svc;
    session().CurrentUserIsSuper = true;  // restores are for super users
    test::TempDb db;
    Unload unload;
    // 二部 lies under 一部 at level 2 and each has one farmer. The final checks for the department
    // command depend on this arrangement.
    const qint64 d1 = db.addDepartment(QStringLiteral("一部"));
    const qint64 d2 = db.addDepartment(QStringLiteral("二部"), QStringLiteral("一部"), 2);
    db.addFarmer(QStringLiteral("F1"), d1, QStringLiteral("张三"));
    db.addFarmer(QStringLiteral("F2"), d2, QStringLiteral("李四"));
    db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);

    // Holds just the click that writes. Everything before it is done while the database is free,
    // so under the lock only the save itself can fail, and the same call can be repeated
    // afterwards.
    std::function<void()> run;
    QString success;
    if (command == QLatin1String("farmer")) {
        auto* e = new frmEdit;
        e->show();
        e->cmdEdit_Click(0);
        e->cboManage->setCurrentIndex(0);
        ui::setBoxText(e->TxtPersonal[frmEdit::kNumberBox], QStringLiteral("F3"));
        // The pointer is captured by value because the variable e ends with this block, long
        // before the call.
        run = [e] { e->cmdEdit_Click(1); };
        success = QStringLiteral("保存成功!");
    } else if (command == QLatin1String("department")) {
        auto* w = new frmManage;
        w->show();
        // `success` stays empty for this command, so the checks below rest on the error report and
        // on the data instead of a success message.
        run = [w] { w->cmdEdit_Click(2); };  // the first row: 一部, its farmer, its sub-department
    } else {
        session().CurrentUserName = QStringLiteral("admin");
        session().CurrentUserIsSuper = true;
        auto* w = new frmUser;
        w->show();
        w->cmdEdit_Click(0);
        w->txtUser->setText(QStringLiteral("clerk"));
        w->txtPassword[1]->setText(QStringLiteral("pw2"));
        w->txtPassword[2]->setText(QStringLiteral("pw2"));
        run = [w] { w->cmdEdit_Click(2); };
        success = QStringLiteral("保存成功!");
    }
    const QByteArray before = readFile(db.path());
    {
        // The braces limit the lock: it is released at the closing one, before the counts below,
        // which have to query the database.
        Locker locker(db.path(), true);
        if (!locker.locked()) QSKIP("no sqlite3 to hold a lock");
        run();
        QVERIFY2(runError(svc.messages()), qPrintable(svc.messages().texts().join(QLatin1Char('|'))));
        QVERIFY(!success.isEmpty() ? !svc.messages().texts().contains(success) : true);
    }
    // Byte equality also rules out a save that was partly written and then undone by hand; the
    // counts then show that the rows can be read again.
    QCOMPARE(readFile(db.path()), before);
    QCOMPARE(db.count(QStringLiteral("农户详细资料")), 2);
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 2);
    QCOMPARE(db.count(QStringLiteral("系统管理员")), 1);

    svc.messages().shown.clear();
    if (command == QLatin1String("department")) {
        // The failed command could not read the list again either, and the
        // window shows none: it is opened again.
        for (QWidget* f : ui::loadedForms()) ui::unloadForm(f);
        test::settle();
        auto* w = new frmManage;
        w->show();
        // The old function holds a pointer to the window that was just unloaded, so it has to be
        // replaced before the next call.
        run = [w] { w->cmdEdit_Click(2); };
    }
    // For the farmer and the account the window is still the first one and nothing is typed again,
    // so the failed save must have kept the entries.
    run();
    QVERIFY2(!runError(svc.messages()), qPrintable(svc.messages().texts().join(QLatin1Char('|'))));
    if (!success.isEmpty()) QVERIFY(svc.messages().texts().contains(success));
    // One row more than was counted under the lock: 2 + 1 farmers, and 1 + 1 accounts below.
    if (command == QLatin1String("farmer")) QCOMPARE(db.count(QStringLiteral("农户详细资料")), 3);
    if (command == QLatin1String("account")) QCOMPARE(db.count(QStringLiteral("系统管理员")), 2);
    // Deleting 一部 takes its farmer F1 along, while 二部 moves up: its parent becomes empty and its
    // level goes from 2 to 1, hence "二部::1". In SQL, || with null yields null, so the parent must
    // be an empty text and not null. F2 stays.
    if (command == QLatin1String("department")) {
        QCOMPARE(db.column(QStringLiteral("select 隶属部门 || ':' || 上层部门 || ':' || 层次 from 隶属部门")),
                 QStringList{QStringLiteral("二部::1")});
        QCOMPARE(db.column(QStringLiteral("select 农户编号 from 农户详细资料")), QStringList{QStringLiteral("F2")});
    }
}

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// here, after the definition.
QUELLMARK_TEST_MAIN(TestBadFiles)
#include "test_badfiles.moc"
