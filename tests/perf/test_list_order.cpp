// The list's order by a text column holding only letters and digits (such as
// 农户编号), which the engine orders through the column's index, must be the
// order of the Chinese collation the list uses for every other text: empty
// values first, digits before letters, letter case ignored, lower case first
// when two values differ only in case, then the order the rows were stored.
// A heading click gives the same pinyin order on a server as on the file.
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

#include "core/session.h"
#include "forms/main/frmInfo.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

class TestListOrder : public QObject {
    Q_OBJECT

    // Farmers r1 ... r10 in this storing order; their numbers in list order
    // are null, "", 10, 9, a1, A1, A1, a10, b2, B2.
    static void addFarmers(test::TempDb& db, qint64 dept) {
        const QVariant numbers[] = {QStringLiteral("b2"),  QStringLiteral("A1"), QStringLiteral("a1"), QStringLiteral("10"),
                                    QStringLiteral("9"),   QVariant(),           QStringLiteral(""),   QStringLiteral("B2"),
                                    QStringLiteral("a10"), QStringLiteral("A1")};
        int i = 0;
        for (const QVariant& n : numbers) {
            ++i;
            db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values (?, ?, ?)"),
                    {n, dept, QStringLiteral("r%1").arg(i)});
        }
    }

    static QStringList listedNames(frmInfo* w) {
        QStringList names;
        const int c = w->ListRecordset.fieldIndex(QStringLiteral("姓名"));
        for (int r = 0; r < w->ListRecordset.RecordCount(); ++r) names << w->ListRecordset.valueAt(r, c).toString();
        return names;
    }

    static const QStringList& expected() {
        static const QStringList e = QStringLiteral("r6 r7 r4 r5 r3 r2 r10 r9 r1 r8").split(QLatin1Char(' '));
        return e;
    }

private slots:
    void cleanup() { test::unloadEverything(); }

    void numbersInCollationOrder_data() {
        QTest::addColumn<QString>("list");
        QTest::newRow("whole company") << "company";
        QTest::newRow("one department") << "department";
        QTest::newRow("search result") << "search";
    }
    void numbersInCollationOrder() {
        QFETCH(QString, list);
        test::Services svc;
        test::TempDb db;
        const qint64 dept = db.addDepartment(QStringLiteral("一部"));
        db.addDepartment(QStringLiteral("二部"));
        addFarmers(db, dept);
        session().CurrentUserName = QStringLiteral("admin");
        auto* w = new frmInfo();
        w->show();
        test::settle();
        if (list == QLatin1String("department")) {
            session().SelectedDepartmentName = QStringLiteral("一部");
            w->tvwManage->expandAll();
            QTreeWidgetItem* node = w->nodeByKey(QStringLiteral("C1"));
            QVERIFY(node);
            w->TreeMouseButton = 1;
            w->tvwManage->setCurrentItem(node);
            test::settle();
            QVERIFY2(w->filterKind() == frmInfo::FilterKind::Department, qPrintable(w->panelText(1)));
        } else if (list == QLatin1String("search")) {
            w->cboFind[1]->setCurrentIndex(w->cboFind[1]->findText(QStringLiteral("姓名")));
            w->cboFind[2]->setCurrentIndex(0);
            {
                const QSignalBlocker quiet(w->txtFind);
                w->txtFind->setText(QStringLiteral("r"));
            }
            w->cmdFind_Click();
            QVERIFY(w->filterKind() == frmInfo::FilterKind::Search);
        } else {
            w->ManageLoad(true);
        }
        QCOMPARE(listedNames(w), expected());
    }

    // A number with a Chinese character sends the list to the collation
    // itself: the others keep their order among themselves.
    void chineseNumberKeepsTheOthersInOrder() {
        test::Services svc;
        test::TempDb db;
        const qint64 dept = db.addDepartment(QStringLiteral("一部"));
        addFarmers(db, dept);
        db.addFarmer(QStringLiteral("编5"), dept, QStringLiteral("r11"));
        auto* w = new frmInfo();
        w->show();
        test::settle();
        QStringList names = listedNames(w);
        QCOMPARE(names.size(), 11);
        names.removeAll(QStringLiteral("r11"));
        QCOMPARE(names, expected());
    }

    // A "Like " search finds exactly the rows the engine's LIKE finds,
    // whichever way the program tests it.
    void likeSearchFindsWhatLikeFinds_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        for (const char* column : {"姓名", "信贷员意见", "隶属部门"})
            for (const char* value : {"张", "张三", "3", "a", "A", "%", "_", "'", "\\", "期(", "\xF0\x9F\x98\x80", "\xC3\xA9", "é"})
                QTest::newRow(qPrintable(QString::fromUtf8(column) + QLatin1Char(' ') + QString::fromUtf8(value)))
                    << QString::fromUtf8(column) << QString::fromUtf8(value);
    }
    void likeSearchFindsWhatLikeFinds() {
        QFETCH(QString, column);
        QFETCH(QString, value);
        test::Services svc;
        test::TempDb db;
        const qint64 d1 = db.addDepartment(QStringLiteral("张三部"));
        const qint64 d2 = db.addDepartment(QStringLiteral("A组%_'"));
        const QStringList texts = {
            QStringLiteral("张三"),           QStringLiteral("李四3"), QStringLiteral("aA期(一)"), QStringLiteral("100%_'\\"),
            QStringLiteral("表情\U0001F600"), QStringLiteral("café"),  QStringLiteral("CAFÉ"),     QString()};
        int i = 0;
        for (const QString& t : texts) {
            ++i;
            db.addFarmer(QStringLiteral("F%1").arg(i), i % 2 ? d1 : d2, t.isNull() ? QStringLiteral("无名") : t,
                         {{QStringLiteral("信贷员意见"), t.isNull() ? QVariant() : QVariant(QStringLiteral("意见:") + t)}});
        }
        auto* w = new frmInfo();
        w->show();
        test::settle();
        w->cboFind[1]->setCurrentIndex(w->cboFind[1]->findText(column));
        w->cboFind[2]->setCurrentIndex(0);
        {
            const QSignalBlocker quiet(w->txtFind);
            w->txtFind->setText(value);
        }
        w->cmdFind_Click();
        QStringList found;
        const int c = w->ListRecordset.fieldIndex(QStringLiteral("农户编号"));
        for (int r = 0; r < w->ListRecordset.RecordCount(); ++r) found << w->ListRecordset.valueAt(r, c).toString();
        found.sort();
        QStringList want =
            db.column(QStringLiteral("select 农户编号 from v农户详细资料 where [%1] like '%' || ? || '%'").arg(column), {value});
        want.sort();
        QCOMPARE(found, want);
    }

    // A click on the heading 姓名, and then on 隶属部门, lists the farmers in
    // pinyin order on both engines: the same rows in the same order.
    void headingClickInPinyinOnBothEngines_data() { test::engineRows(); }
    void headingClickInPinyinOnBothEngines() {
        QFETCH(QString, engine);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        test::Services svc;
        test::TempDb db(engine);
        const qint64 zhao = db.addDepartment(QStringLiteral("赵庄")), a = db.addDepartment(QStringLiteral("阿坝"));
        const std::pair<const char*, qint64> farmers[] = {{"张三", a}, {"Wang", zhao}, {"李四", zhao},
                                                          {"阿明", a}, {"wang", a},    {"张三", zhao}};
        int n = 0;
        for (const auto& [name, department] : farmers) db.addFarmer(QStringLiteral("F%1").arg(++n), department, QString::fromUtf8(name));
        auto* w = new frmInfo();
        w->show();
        test::settle();
        auto clickHeading = [&](const QString& column) {
            QHeaderView* header = w->dgdmain->horizontalHeader();
            const int section = w->ListRecordset.fieldIndex(column);
            w->dgdmain->scrollTo(w->dgdmain->model()->index(0, section));
            test::settle();
            const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
            test::settle();
        };
        auto listed = [&](const QString& column) {
            QStringList out;
            const int c = w->ListRecordset.fieldIndex(column);
            for (int r = 0; r < w->ListRecordset.RecordCount(); ++r) out << w->ListRecordset.valueAt(r, c).toString();
            return out;
        };
        clickHeading(QStringLiteral("姓名"));
        QCOMPARE(w->SortColumn, QStringLiteral("姓名"));
        QCOMPARE(listed(QStringLiteral("农户编号")), QStringLiteral("F4 F3 F1 F6 F5 F2").split(QLatin1Char(' ')));
        test::screenshot(w, QStringLiteral("list-by-name-") + engine);
        clickHeading(QStringLiteral("隶属部门"));
        QCOMPARE(w->SortColumn, QStringLiteral("隶属部门"));
        QCOMPARE(listed(QStringLiteral("农户编号")), QStringLiteral("F1 F4 F5 F2 F3 F6").split(QLatin1Char(' ')));
    }

    // A heading click sorts by another column the same way.
    void headingClickOnPlainNames() {
        test::Services svc;
        test::TempDb db;
        const qint64 dept = db.addDepartment(QStringLiteral("一部"));
        addFarmers(db, dept);
        auto* w = new frmInfo();
        w->show();
        test::settle();
        emit w->dgdmain->headClick(w->ListRecordset.fieldIndex(QStringLiteral("姓名")));
        QCOMPARE(w->SortColumn, QStringLiteral("姓名"));
        QCOMPARE(listedNames(w), QStringLiteral("r1 r10 r2 r3 r4 r5 r6 r7 r8 r9").split(QLatin1Char(' ')));
    }
};

QUELLMARK_TEST_MAIN(TestListOrder)
#include "test_list_order.moc"
