// The program as the desktop shows it: the application icon is the SVG that
// is installed for the launcher, and every window carries it.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "core/session.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"
#include "forms/records/frmBasic.h"
#include "tests/common/TestSupport.h"

namespace {

// One fixed pixel format, so that comparing two images compares their pixels.
QImage at(const QIcon& icon, int size) { return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32); }

// Unloads the windows on every way out, including the early return of a failed check. Declare it
// after the services and the database: locals are destroyed in reverse order, so the windows go
// while both still exist.
struct Unload {
    ~Unload() { test::unloadEverything(); }
};

}  // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void applicationIconIsTheInstalledSvg() {
        QFile resource(QStringLiteral(":/quellmark/quellmark.svg"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QFile installed(qEnvironmentVariable("QUELLMARK_SOURCE_DIR") + QStringLiteral("/packaging/quellmark.svg"));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        QCOMPARE(resource.readAll(), installed.readAll());

        const QIcon icon = QApplication::windowIcon();
        for (int size : {16, 32, 48, 256}) {
            const QImage image = at(icon, size);
            // QIcon may return a smaller pixmap than asked for, so the size is checked as well.
            QCOMPARE(image.size(), QSize(size, size));
            // Drawn from the SVG: the green ground at the middle of the left edge, opaque.
            const QColor edge = image.pixelColor(size / 16 + 1, size / 2);
            // The pixel lies just inside the left edge: (2, 8) at size 16 and (17, 128) at size
            // 256.
            QVERIFY2(edge.alpha() == 255 && edge.green() > edge.red() && edge.green() > edge.blue(), qPrintable(edge.name()));
        }
        // QImage::save does not create missing folders.
        QDir().mkpath(QStringLiteral("/tmp/shots"));
        at(icon, 256).save(QStringLiteral("/tmp/shots/quellmark-icon.png"));
    }

    void everyWindowCarriesIt() {
        test::Services svc;
        test::TempDb db;
        db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
        Unload unload;
        const QImage expected = at(QApplication::windowIcon(), 32);

        auto* login = new frmLogin();
        login->show();
        // Set by hand because the login window is only shown here; nobody logs in through it.
        session().CurrentUserName = QStringLiteral("admin");
        session().CurrentUserIsSuper = true;
        auto* main = new frmInfo();
        main->show();
        auto* basic = new frmBasic();
        basic->show();
        test::settle();
        test::screenshot(main, QStringLiteral("desktop-main"));
        // The casts give the list one element type; three different form pointers would not deduce
        // one.
        for (QWidget* w : {static_cast<QWidget*>(login), static_cast<QWidget*>(main), static_cast<QWidget*>(basic)}) {
            QVERIFY2(at(w->windowIcon(), 32) == expected, w->metaObject()->className());
        }
    }
};

QUELLMARK_TEST_MAIN(TestDesktop)
#include "test_desktop.moc"
