// The main window driven from the keyboard: its menu shortcuts, its buttons'
// Alt shortcuts, Enter in the list, pressed on the focused control.
#include <QPointer>
#include <QTest>
#include <QTreeWidget>

#include "core/session.h"
#include "forms/admin/frmUser.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"
#include "forms/records/frmEdit.h"
#include "tests/common/Keys.h"
#include "tests/common/TestSupport.h"

namespace {

// Finds the first loaded form that qobject_cast accepts as T, so a form derived from T matches
// too. Gives null when there is none, which lets QVERIFY use the result directly as "such a form
// is open". The caller doesn't own it.
template <class T>
T* loaded() {
    for (QWidget* f : ui::loadedForms())
        if (auto* t = qobject_cast<T*>(f)) return t;
    return nullptr;
}

}  // namespace

class TestMainKeys : public QObject {
    Q_OBJECT
private slots:
    void keys_data() {
        QTest::addColumn<QString>("focus");  // "grid", "tree", "find"
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("answer");       // to a question: 0 Yes, 1 No
        QTest::addColumn<QString>("outcome");  // "ended", "stays", "editor", "about", "users", "login", "message:<text>"
        QTest::newRow("Ctrl+X, Yes") << "grid"
                                     << "Ctrl+X" << 0 << "ended";
        QTest::newRow("Ctrl+X in the tree, Yes") << "tree"
                                                 << "Ctrl+X" << 0 << "ended";
        QTest::newRow("Ctrl+X, No") << "grid"
                                    << "Ctrl+X" << 1 << "stays";
        QTest::newRow("Alt+C, Yes") << "grid"
                                    << "Alt+C" << 0 << "ended";
        QTest::newRow("Alt+C, No") << "find"
                                   << "Alt+C" << 1 << "stays";
        QTest::newRow("Ctrl+L, Yes") << "tree"
                                     << "Ctrl+L" << 0 << "login";
        QTest::newRow("Ctrl+L, No") << "tree"
                                    << "Ctrl+L" << 1 << "stays";
        QTest::newRow("Ctrl+A") << "tree"
                                << "Ctrl+A" << 0 << "about";
        QTest::newRow("Ctrl+U") << "grid"
                                << "Ctrl+U" << 0 << "users";
        // The menus' shortcuts win over the search box's own bindings.
        QTest::newRow("Ctrl+U in the search box") << "find"
                                                  << "Ctrl+U" << 0 << "users";
        QTest::newRow("Ctrl+A in the search box") << "find"
                                                  << "Ctrl+A" << 0 << "about";
        QTest::newRow("Ctrl+X in the search box, No") << "find"
                                                      << "Ctrl+X" << 1 << "stays";
        QTest::newRow("Enter in the list") << "grid"
                                           << "Return" << 0 << "editor";
        QTest::newRow("keypad Enter in the list") << "grid"
                                                  << "Enter" << 0 << "editor";
        QTest::newRow("Alt+E") << "find"
                               << "Alt+E" << 0 << "editor";
        QTest::newRow("Alt+A") << "grid"
                               << "Alt+A" << 0 << "editor";
        QTest::newRow("Alt+D, No") << "grid"
                                   << "Alt+D" << 1 << "message:确认要删除吗?\n农户编号:F1 姓名:甲";
        QTest::newRow("Esc: no cancel button") << "grid"
                                               << "Esc" << 0 << "stays";
        QTest::newRow("Enter in the tree: nothing") << "tree"
                                                    << "Return" << 0 << "stays";
    }
    void keys() {
        QFETCH(QString, focus);
        QFETCH(QString, keys);
        QFETCH(int, answer);
        QFETCH(QString, outcome);
        test::Services svc;
        test::TempDb db;
        db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
        const qint64 d = db.addDepartment(QStringLiteral("一部"), {}, 1, QStringLiteral("A01"));
        db.addFarmer(QStringLiteral("F1"), d, QStringLiteral("甲"));
        session().CurrentUserName = QStringLiteral("admin");
        session().CurrentUserIsSuper = true;
        svc.messages().answers.push_back(answer == 0 ? ui::Answer::Yes : ui::Answer::No);
        QPointer<frmInfo> w = new frmInfo();
        QVERIFY(test::activate(w));
        w->dgdmain->selectRow(0);
        QWidget* start = focus == QLatin1String("grid")   ? static_cast<QWidget*>(w->dgdmain)
                         : focus == QLatin1String("tree") ? static_cast<QWidget*>(w->tvwManage)
                                                          : static_cast<QWidget*>(w->txtFind);
        if (start == w->txtFind) {
            const QSignalBlocker quiet(w->txtFind);  // no search: the text only sits there
            w->txtFind->setText(QStringLiteral("甲乙"));
        }
        QVERIFY(test::focusOn(start));
        test::press(keys);
        if (w && start == w->txtFind) QCOMPARE(w->txtFind->text(), QStringLiteral("甲乙"));
        if (outcome == QLatin1String("ended")) {
            QVERIFY(!w || !ui::isLoaded(w));
            QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("确认要退出吗?(Y/N)")});
            QVERIFY(test::waitFor([&] { return svc.desktop().quits > 0; }));
        } else if (outcome == QLatin1String("login")) {
            QVERIFY(!w || !ui::isLoaded(w));
            QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("确认要注销用户吗?(Y/N)")});
            frmLogin* login = loaded<frmLogin>();
            QVERIFY(login);
            QVERIFY(!login->aboutMode());
        } else {
            QVERIFY(w && ui::isLoaded(w));
            if (outcome == QLatin1String("editor")) QVERIFY(loaded<frmEdit>());
            if (outcome == QLatin1String("about")) QVERIFY(loaded<frmLogin>() && loaded<frmLogin>()->aboutMode());
            if (outcome == QLatin1String("users")) QVERIFY(loaded<frmUser>());
            if (outcome == QLatin1String("stays")) QCOMPARE(ui::loadedFormCount(), 1);
            if (outcome.startsWith(QLatin1String("message:"))) QCOMPARE(svc.messages().texts(), QStringList{outcome.mid(8)});
            else if (keys.startsWith(QLatin1String("Ctrl+X")) || keys.startsWith(QLatin1String("Alt+C")))
                QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("确认要退出吗?(Y/N)")});
            else if (keys.startsWith(QLatin1String("Ctrl+L")))
                QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("确认要注销用户吗?(Y/N)")});
            else QVERIFY(svc.messages().shown.empty());
        }
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 1);
        test::unloadEverything();
    }
};

// The class has Q_OBJECT inside a .cpp, so its generated .moc has to be included here, after the
// definition.
QUELLMARK_TEST_MAIN(TestMainKeys)
#include "test_main_keys.moc"
