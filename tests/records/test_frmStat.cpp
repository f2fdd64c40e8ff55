// 统计分析 driven as a manager drives it: opened from the main window's menu
// on the company or a department clicked in the tree, a grouping chosen with
// the keyboard, the table exported to a workbook (read back by openpyxl), the
// summary saved as a PDF (its text read by pdftotext, its chart drawn on the
// page), and the amounts that could not be read listed; on both engines.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include "core/session.h"
#include "forms/admin/frmOutput.h"
#include "forms/common/DataGrid.h"
#include "forms/common/Form.h"
#include "forms/main/frmInfo.h"
#include "forms/records/frmEdit.h"
#include "forms/records/frmStat.h"
#include "tests/common/Engines.h"
#include "tests/common/Keys.h"
#include "tests/common/TestSupport.h"

namespace {

struct Data {
    qint64 east, eastSub, west;
    explicit Data(test::TempDb& db) {
        db.setCompany(QStringLiteral("城关信用社"));
        east = db.addDepartment(QStringLiteral("东分社"));
        eastSub = db.addDepartment(QStringLiteral("东一组"), QStringLiteral("东分社"), 2);
        west = db.addDepartment(QStringLiteral("西分社"));
        auto add = [&](const char* n, qint64 d, const char* status, const char* credit, const char* township, const char* income2) {
            db.addFarmer(QString::fromUtf8(n), d, QStringLiteral("户") + QString::fromUtf8(n),
                         {{QStringLiteral("状态"), QString::fromUtf8(status)},
                          {QStringLiteral("核定借款额度"), QString::fromUtf8(credit)},
                          {QStringLiteral("乡(镇)"), QString::fromUtf8(township)},
                          {QStringLiteral("收入(元)2"), QString::fromUtf8(income2)}});
        };
        add("E1", east, "正常", "4万元", "城关镇", "47866");
        add("E2", eastSub, "关注", "40,000元", "城关镇", "12000");
        add("E3", eastSub, "正常", "约5万", "河东乡", "8800");
        add("W1", west, "次级", "4.5万", "河东乡", "30000");
    }
};

frmInfo* openMain() {
    session().CurrentUserName = QStringLiteral("clerk");
    session().CurrentUserIsSuper = false;  // every user may see the summaries
    auto* w = new frmInfo();
    w->show();
    w->tvwManage->expandAll();
    test::settle();
    return w;
}

QTreeWidgetItem* nodeNamed(frmInfo* w, const QString& name) {
    const auto found = w->tvwManage->findItems(name, Qt::MatchStartsWith | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

void click(QTreeWidget* tree, QTreeWidgetItem* node) {
    const QPoint p = tree->visualItemRect(node).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, p);
    test::settle();
}

frmStat* openedSummary() {
    for (QWidget* f : ui::loadedForms())
        if (auto* s = qobject_cast<frmStat*>(f)) return s;
    return nullptr;
}

QStringList column0(QTableWidget* t) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << (t->item(r, 0) ? t->item(r, 0)->text() : QString());
    return out;
}

QString cellText(QTableWidget* t, const QString& row, int column) {
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 0) && t->item(r, 0)->text() == row) return t->item(r, column) ? t->item(r, column)->text() : QString();
    return QStringLiteral("<no row %1>").arg(row);
}

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) return QStringLiteral("<timeout>");
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

}  // namespace

class TestFrmStat : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { test::engineRows(); }
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    void fromTheMenuToThePdf() {
        QFETCH_GLOBAL(QString, engine);
        test::Services s;
        test::TempDb db(engine);
        Data data(db);
        frmInfo* w = openMain();
        const auto unload = qScopeGuard([] { test::unloadEverything(); });

        // The whole company: its branches, the total.
        w->mnuStat->trigger();
        frmStat* stat = openedSummary();
        QVERIFY(stat);
        QVERIFY(test::activate(stat));
        auto* table = stat->findChild<QTableWidget*>(QStringLiteral("tblResult"));
        QCOMPARE(column0(table), (QStringList{QStringLiteral("东分社"), QStringLiteral("西分社"), QStringLiteral("合计")}));
        QCOMPARE(cellText(table, QStringLiteral("东分社"), 1), QStringLiteral("3"));
        QCOMPARE(cellText(table, QStringLiteral("合计"), 2), QStringLiteral("100"));
        // 核定借款额度合计 (万元): 4 + 4 + 4.5, 约5万 left out and named.
        QCOMPARE(cellText(table, QStringLiteral("合计"), 7), QStringLiteral("12.50"));
        QVERIFY(stat->findChild<QLabel*>(QStringLiteral("lblUnreadable"))->text().contains(QStringLiteral("核定借款额度 1 个")));
        test::screenshot(stat, QStringLiteral("stat-company-") + engine);

        // Rows by 状态, chosen with the keyboard: Alt+R, then the arrow keys.
        test::press(QStringLiteral("Alt+R"));
        QCOMPARE(test::focused(), stat->findChild<QComboBox*>(QStringLiteral("cboRows")));
        for (int i = 0; i < 3; ++i) test::press(QStringLiteral("Down"));
        test::settle();
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("状态"));
        QCOMPARE(column0(table),
                 (QStringList{QStringLiteral("正常"), QStringLiteral("关注"), QStringLiteral("次级"), QStringLiteral("合计")}));
        QCOMPARE(cellText(table, QStringLiteral("正常"), 1), QStringLiteral("2"));

        // The workbook: the title row, then numbers a spreadsheet sums.
        QTemporaryDir out;
        const QString book = out.path() + QStringLiteral("/统计.xlsx");
        s.files().answers = {book};
        QTest::mouseClick(stat->findChild<QPushButton*>(QStringLiteral("cmdExport")), Qt::LeftButton);
        QVERIFY2(s.messages().last().startsWith(QStringLiteral("统计表已导出")), qPrintable(s.messages().last()));
        const QString read = run(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("import openpyxl,sys\n"
                                                 "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
                                                 "rows=list(ws.iter_rows(values_only=True))\n"
                                                 "print(rows[0][0])\n"
                                                 "print(sum(r[1] for r in rows[2:-1]), rows[-1][1], type(rows[-1][1]).__name__)\n"),
                                  book});
        QVERIFY2(read.contains(QStringLiteral("城关信用社 农户统计  部门:城关信用社  分组:状态")), qPrintable(read));
        QVERIFY2(read.contains(QStringLiteral("4 4 int")), qPrintable(read));

        // A department clicked in the tree: its own farmers and its sub-branch.
        stat->close();
        test::settle();
        click(w->tvwManage, nodeNamed(w, QStringLiteral("东分社")));
        w->mnuStat->trigger();
        stat = openedSummary();
        QVERIFY(stat);
        table = stat->findChild<QTableWidget*>(QStringLiteral("tblResult"));
        QCOMPARE(column0(table), (QStringList{QStringLiteral("东分社"), QStringLiteral("东一组"), QStringLiteral("合计")}));
        QCOMPARE(cellText(table, QStringLiteral("东一组"), 1), QStringLiteral("2"));

        // The amounts that could not be read, listed to be mended.
        QTest::mouseClick(stat->findChild<QPushButton*>(QStringLiteral("cmdUnreadable")), Qt::LeftButton);
        test::settle();
        QTextBrowser* list = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("unreadableList") && top->isVisible()) list = qobject_cast<QTextBrowser*>(top);
        QVERIFY(list);
        QVERIFY(list->toPlainText().contains(QStringLiteral("E3")));
        QVERIFY(list->toPlainText().contains(QStringLiteral("约5万")));
        list->close();

        // Saved as a PDF: the title and the groups as text, the chart drawn.
        const QString pdf = out.path() + QStringLiteral("/统计.pdf");
        s.files().answers = {pdf};
        QTest::mouseClick(stat->findChild<QPushButton*>(QStringLiteral("cmdPdf")), Qt::LeftButton);
        QVERIFY(QFile::exists(pdf));
        const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY2(text.contains(QStringLiteral("农户统计")) && text.contains(QStringLiteral("东一组")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("户数")), qPrintable(text));
        run(QStringLiteral("pdftoppm"),
            {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"), pdf, out.path() + QStringLiteral("/page")});
        QImage page(out.path() + QStringLiteral("/page-1.png"));
        QVERIFY(!page.isNull());
        int inked = 0;
        for (int y = page.height() / 2; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 200) ++inked;
        QVERIFY2(inked > 500, qPrintable(QString::number(inked)));  // the chart's bars and axes
        test::screenshot(stat, QStringLiteral("stat-department-") + engine);
    }

    // The list's pop-up, opened by the right button on a row or by the menu
    // key at the current row: 统计分析 of the department the list shows, and
    // the list's own commands on the row clicked (修改 opens it, 删除 asks
    // naming it, 打印 previews the list), for a user without super rights.
    void fromTheListPopup() {
        QFETCH_GLOBAL(QString, engine);
        test::Services s;
        test::TempDb db(engine);
        Data data(db);
        db.addDepartment(QStringLiteral("南分社"));  // no farmers
        frmInfo* w = openMain();
        const auto unload = qScopeGuard([] { test::unloadEverything(); });
        click(w->tvwManage, nodeNamed(w, QStringLiteral("东分社")));
        QCOMPARE(w->ListCount, 1);  // its own farmers; the summary counts its sub-branch too
        ui::DataGrid* grid = w->dgdmain;
        QAbstractItemModel* model = grid->model();
        auto rowOf = [&](const QString& number) {
            for (int r = 0; r < model->rowCount(); ++r)
                if (model->index(r, 0).data().toString() == number) return r;
            return -1;
        };
        auto popUpOn = [&](const QString& number) -> QMenu* {
            const int row = rowOf(number);
            if (row < 0) return nullptr;
            QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, grid->visualRect(model->index(row, 2)).center());
            QMenu* popup = nullptr;
            test::waitFor([&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; });
            return popup;
        };
        QMenu* popup = popUpOn(QStringLiteral("E1"));
        QVERIFY(popup);
        QStringList texts;
        for (QAction* a : popup->actions())
            if (!a->isSeparator()) texts << a->text();
        QCOMPARE(texts, (QStringList{QStringLiteral("修改(&E)..."), QStringLiteral("添加(&A)..."), QStringLiteral("删除(&D)"),
                                     QStringLiteral("打印档案..."), QStringLiteral("打印(&P)"), QStringLiteral("导出资料(&O)..."),
                                     QStringLiteral("统计分析(&S)...")}));
        for (QAction* a : popup->actions()) QVERIFY2(a->isSeparator() || a->isEnabled(), qPrintable(a->text()));
        test::screenshot(popup, QStringLiteral("list-popup-") + engine);
        // S: the summary of the department the tree and the list show.
        QTest::keyClick(popup, Qt::Key_S);
        frmStat* stat = nullptr;
        QVERIFY(test::waitFor([&] { return (stat = openedSummary()) != nullptr; }));
        auto* table = stat->findChild<QTableWidget*>(QStringLiteral("tblResult"));
        QCOMPARE(column0(table), (QStringList{QStringLiteral("东分社"), QStringLiteral("东一组"), QStringLiteral("合计")}));
        QCOMPARE(cellText(table, QStringLiteral("合计"), 1), QStringLiteral("3"));
        stat->close();
        test::settle();

        // 删除 on the row clicked asks about that farmer; 否 keeps him.
        s.messages().answers.push_back(ui::Answer::No);
        popup = popUpOn(QStringLiteral("E1"));
        QVERIFY(popup);
        QTest::keyClick(popup, Qt::Key_D);
        test::settle();
        QVERIFY2(s.messages().last().startsWith(QStringLiteral("确认要删除吗?\n农户编号:E1 姓名:户E1")), qPrintable(s.messages().last()));
        QCOMPARE(w->ListCount, 1);

        // The menu key at the current row; E: the editor on that farmer.
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Up);
        const QString current = model->index(grid->currentIndex().row(), 0).data().toString();
        QTest::keyClick(grid, Qt::Key_Menu);
        QVERIFY(test::waitFor([&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
        QTest::keyClick(popup, Qt::Key_E);
        frmEdit* editor = nullptr;
        QVERIFY(test::waitFor([&] {
            for (QWidget* f : ui::loadedForms())
                if ((editor = qobject_cast<frmEdit*>(f))) return true;
            return false;
        }));
        QCOMPARE(editor->farmerNumber(), current);
        for (QWidget* f : ui::loadedForms())
            if (qobject_cast<frmEdit*>(f)) f->close();
        test::settle();

        // An empty list: nothing to change or delete, the rest as ever.
        click(w->tvwManage, nodeNamed(w, QStringLiteral("南分社")));
        QCOMPARE(w->ListCount, 0);
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Menu);
        QVERIFY(test::waitFor([&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
        QStringList enabled;
        for (QAction* a : popup->actions())
            if (!a->isSeparator() && a->isEnabled()) enabled << a->text();
        QCOMPARE(enabled, (QStringList{QStringLiteral("添加(&A)..."), QStringLiteral("打印(&P)"), QStringLiteral("导出资料(&O)..."),
                                       QStringLiteral("统计分析(&S)...")}));
        popup->close();
        test::settle();

        // O: the export window, as the menu's 导出资料 opens it.
        click(w->tvwManage, nodeNamed(w, QStringLiteral("东分社")));
        popup = popUpOn(QStringLiteral("E1"));
        QVERIFY(popup);
        QTest::keyClick(popup, Qt::Key_O);
        QVERIFY(test::waitFor([] {
            for (QWidget* f : ui::loadedForms())
                if (qobject_cast<frmOutput*>(f)) return true;
            return false;
        }));
    }
};

QUELLMARK_TEST_MAIN(TestFrmStat)
#include "test_frmStat.moc"
