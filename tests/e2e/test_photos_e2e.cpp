// Two real programs, each in a program folder of its own whose Data.conn
// names one archive on the test server (two branches), under a virtual X
// display, driven with real key presses (xdotool): a photo chosen and saved
// in branch A's editor shows in branch B's editor and on B's printed card
// at B's next open, though B's computer has no such picture file. Under a
// window manager (openbox), which keeps the two programs' windows stacked
// and focused as a desktop does.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "core/schema/FarmerPhotos.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"
#include "tests/e2e/Xdo.h"

namespace {

using xdo::keys;
using xdo::run;
using xdo::windowHeight;
using xdo::windows;
using xdo::xdotool;

// Activates the window (through the window manager, as a click on it does)
// and waits until X says it has the focus (another program's window may
// take it back as it activates itself).
bool focusWindow(const QString& id) {
    return QTest::qWaitFor(
        [&] {
            run({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
            QTest::qWait(100);
            return xdotool({QStringLiteral("getwindowfocus")}) == id;
        },
        5000);
}
bool tabs(int n) { return keys(QStringList(n, QStringLiteral("Tab"))); }
bool type(const QString& text) { return xdo::type(text, 20); }

// What the window shows, grabbed from the X server (ImageMagick), kept in
// QUELLMARK_SHOTS as <name>.png.
QImage grab(const QString& id, const QString& name) {
    const QString dir = qEnvironmentVariable("QUELLMARK_SHOTS", QStringLiteral("/tmp/shots"));
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QProcess p;
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), id, file});
    p.waitForFinished(10000);
    return QImage(file);
}
// The pixels of the photo's colour (magenta, within what scaling blurs).
int magentaPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 220 && c.green() < 40 && c.blue() > 220) ++n;
        }
    return n;
}

// The real program in a program folder of its own whose Data.conn names
// the server's archive; messages logged and answered with their first button.
struct Program {
    QTemporaryDir folder;
    QProcess app;
    QString main;
    Program(const QString& conninfo) {
        QFile::copy(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark"),
                    folder.filePath(QStringLiteral("quellmark")));
        QFile conn(folder.filePath(QStringLiteral("Data.conn")));
        if (conn.open(QIODevice::WriteOnly)) conn.write(conninfo.toUtf8() + "\n");
        conn.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QUELLMARK_MESSAGE_LOG"), folder.filePath(QStringLiteral("messages.log")));
        // Each branch its own settings (the file dialog's last folder).
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(folder.filePath(QStringLiteral("quellmark")), {});
    }
    ~Program() {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }
    qint64 pid() const { return app.processId(); }
    QStringList messages() const {
        QFile file(folder.filePath(QStringLiteral("messages.log")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QChar(0x1e), Qt::SkipEmptyParts);
    }
    QString waitForWindow(const QString& caption, const QString& besides = {}) {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString& id : windows(pid(), caption))
                    if (id != besides) found = id;
                return !found.isEmpty();
            },
            15000);
        return found;
    }
    bool waitGone(const QString& id) {
        return QTest::qWaitFor([&] { return !windows(pid()).contains(id); }, 10000);
    }
    bool logIn() {
        QString login;
        if (!QTest::qWaitFor(
                [&] {
                    for (const QString& id : windows(pid()))
                        if (windowHeight(id) >= 150) login = id;
                    return !login.isEmpty();
                },
                15000))
            return false;
        if (!focusWindow(login) || !type(QStringLiteral("secret")) || !keys({QStringLiteral("Return")})) return false;
        // The main window, once it shows.
        return QTest::qWaitFor(
            [&] {
                // (X may give it the login window's id again: told by its height.)
                for (const QString& id : windows(pid(), QStringLiteral("Quellmark")))
                    if (windowHeight(id) > 450) main = id;
                return !main.isEmpty();
            },
            15000);
    }
    // The editor of the list's first farmer, from the keyboard (the tree,
    // then the list, Enter).
    QString openFirstFarmer() {
        // A press into the tree below its nodes, the company, then the list.
        if (!focusWindow(main) ||
            !run({QStringLiteral("mousemove"), QStringLiteral("--window"), main, QStringLiteral("20"),
                  QString::number(windowHeight(main) / 2)}) ||
            !run({QStringLiteral("click"), QStringLiteral("1")}) ||
            !keys({QStringLiteral("Home"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("ctrl+Home"),
                   QStringLiteral("Return")}))
            return {};
        const QString editor = waitForWindow(QStringLiteral("农户资料-编辑"));
        return !editor.isEmpty() && focusWindow(editor) ? editor : QString();
    }
};

// From the editor's tab bar, where it opens: the photo's 添加照片 and the
// card's 打印档案... in the order of the focus.
constexpr int kTabsToAddPhoto = 27;
constexpr int kTabsToCard = 33;

}  // namespace

class TestPhotosE2E : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("needs an X display: run under xvfb-run -a");
        QVERIFY2(run({QStringLiteral("version")}), "xdotool is missing (scripts/deps.sh installs it)");
        // Two programs' windows on one screen: a window manager keeps their
        // stacking and focus as a desktop does.
        const QString failed = xdo::startWindowManager(m_wm, QStringLiteral("openbox"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    void cleanupTestCase() { xdo::stopWindowManager(m_wm); }

    void photoSavedInOneBranchShowsInAnother() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::TempDb db(QStringLiteral("postgresql"), false);
        db.addUser(QStringLiteral("admin"), QStringLiteral("secret"), true);
        db.setCompany(QStringLiteral("信用社"));
        db.addFarmer(QStringLiteral("0000001"), db.addDepartment(QStringLiteral("一部"), {}, 1, QStringLiteral("A01")),
                     QStringLiteral("农户1"));
        // The picture, on branch A's computer only.
        QTemporaryDir onA;
        const QString picture = onA.filePath(QStringLiteral("photo1.bmp"));
        QImage photo(60, 80, QImage::Format_RGB32);
        photo.fill(Qt::magenta);
        QVERIFY(photo.save(picture, "BMP"));

        Program a(db.serverConninfo());
        QVERIFY(a.app.waitForStarted());
        QVERIFY(a.logIn());
        Program b(db.serverConninfo());
        QVERIFY(b.app.waitForStarted());
        QVERIFY(b.logIn());
        // B lists the farmer; its main window has settled (activated).
        QTest::qWait(1000);

        // A: 添加照片, the file typed into the dialog, 保存.
        const QString editorA = a.openFirstFarmer();
        QVERIFY(!editorA.isEmpty());
        QVERIFY(tabs(kTabsToAddPhoto) && keys({QStringLiteral("space")}));
        const QString dialog = a.waitForWindow(QStringLiteral("选择农户照片"));
        QVERIFY2(!dialog.isEmpty(), "no file dialog after 添加照片");
        QVERIFY(focusWindow(dialog));
        QVERIFY(type(picture));
        QVERIFY(keys({QStringLiteral("Return")}));
        QVERIFY(a.waitGone(dialog));
        QVERIFY(focusWindow(editorA) && keys({QStringLiteral("alt+s")}));
        QVERIFY2(QTest::qWaitFor([&] { return a.messages().contains(QStringLiteral("Quellmark|保存成功!")); }, 10000),
                 qPrintable(a.messages().join(QLatin1Char('\n'))));
        QVERIFY(db.scalar(QStringLiteral("select count(*) from 农户照片")).toInt() == 1);

        // B's next open: the editor and the card show A's photo.
        const QString editorB = b.openFirstFarmer();
        QVERIFY(!editorB.isEmpty());
        QTest::qWait(300);
        // The photo whole, less the image's one-pixel border.
        QCOMPARE(magentaPixels(grab(editorB, QStringLiteral("photos_e2e_b_editor"))), 58 * 78);
        QVERIFY(tabs(kTabsToCard) && keys({QStringLiteral("space")}));
        const QString preview = b.waitForWindow(QStringLiteral("打印预览"));
        QVERIFY2(!preview.isEmpty(), "no card after 打印档案...");
        QTest::qWait(500);
        const int onCard = magentaPixels(grab(preview, QStringLiteral("photos_e2e_b_card")));
        QVERIFY2(onCard > 200, qPrintable(QString::number(onCard)));
        QCOMPARE(b.messages(), QStringList());
    }

private:
    QProcess m_wm;
};

QTEST_MAIN(TestPhotosE2E)
#include "test_photos_e2e.moc"
