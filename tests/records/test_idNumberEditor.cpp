// The editor's 身份证号 box: a number with a wrong check character or birth
// date is marked (tint and tooltip) but saved; leaving the box with a valid
// number fills an empty 出生日期.
#include <QLineEdit>
#include <QTest>

#include "tests/records/EditorFixture.h"

using namespace test;

namespace {

QLineEdit* idBox(frmEdit* e) { return qobject_cast<QLineEdit*>(boxOf(e, QStringLiteral("身份证号"))); }
QLineEdit* birthBox(frmEdit* e) { return qobject_cast<QLineEdit*>(boxOf(e, QStringLiteral("出生日期"))); }

bool marked(QLineEdit* box, const QColor& plain) { return box->palette().color(QPalette::Base) != plain; }

// Clicks into the box, replaces its text by typing and leaves it with Tab.
void typeAndLeave(QLineEdit* box, const QString& text) {
    box->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(box->window()));
    QTest::mouseClick(box, Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), box);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Tab);
    QTRY_VERIFY(QApplication::focusWidget() != box);
}

}  // namespace

class TestIdNumberEditor : public QObject {
    Q_OBJECT
private slots:
    void typedNumber_data();
    void typedNumber();
    void storedNumberMarkedOnLoad();
};

void TestIdNumberEditor::typedNumber_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("tooltip");  // "" = not marked
    QTest::addColumn<QString>("birth");    // what an empty 出生日期 becomes
    QTest::newRow("valid") << "11010519491231002X"
                           << ""
                           << "1949-12-31";
    QTest::newRow("valid, digit last") << "440524188001010014"
                                       << ""
                                       << "1880-01-01";
    QTest::newRow("wrong check character") << "110105194912310021"
                                           << "身份证号校验位不对(应为 X)"
                                           << "";
    QTest::newRow("check X where a digit belongs") << "44052418800101001X"
                                                   << "身份证号校验位不对(应为 4)"
                                                   << "";
    QTest::newRow("no such month") << "110105194913310020"
                                   << "身份证号中的出生日期不对"
                                   << "";
    QTest::newRow("30 February") << "110105194902300027"
                                 << "身份证号中的出生日期不对"
                                 << "";
    QTest::newRow("born in the future") << "110105209901010016"
                                        << "身份证号中的出生日期不对"
                                        << "";
    QTest::newRow("15 digits") << "110105491231002"
                               << ""
                               << "";
    QTest::newRow("lower-case x") << "11010519491231002x"
                                  << ""
                                  << "1949-12-31";
    QTest::newRow("spaces around") << "  11010519491231002X "
                                   << ""
                                   << "1949-12-31";
}

void TestIdNumberEditor::typedNumber() {
    QFETCH(QString, typed);
    QFETCH(QString, tooltip);
    QFETCH(QString, birth);
    EditorFixture f;
    f.db.addFarmer("001", f.dept1, "甲");
    frmEdit* e = f.openFor("001");
    QLineEdit* id = idBox(e);
    QLineEdit* date = birthBox(e);
    QVERIFY(id && date);
    const QColor plain = id->palette().color(QPalette::Base);

    typeAndLeave(id, typed);
    QVERIFY(QApplication::focusWidget() != id);
    QCOMPARE(id->toolTip(), tooltip);
    QCOMPARE(marked(id, plain), !tooltip.isEmpty());
    QCOMPARE(date->text(), birth);
    if (QTest::currentDataTag() == QLatin1String("wrong check character")) screenshot(e, "id_number_marked");

    // The save is not refused: the number goes in (without the spaces around
    // it, as the editor stores every text).
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().texts(), QStringList{"保存成功!"});
    QCOMPARE(f.db.scalar("select 身份证号 from 农户详细资料 where 农户编号='001'").toString(), typed.trimmed());
    QCOMPARE(f.db.scalar("select 出生日期 from 农户详细资料 where 农户编号='001'").toString(), birth);

    // A 出生日期 already there is left alone.
    date->setText("1980-01-02");
    typeAndLeave(id, typed);
    QCOMPARE(date->text(), QStringLiteral("1980-01-02"));
    QCOMPARE(id->toolTip(), tooltip);
}

void TestIdNumberEditor::storedNumberMarkedOnLoad() {
    EditorFixture f;
    f.db.addFarmer("001", f.dept1, "甲", {{"身份证号", "110105194912310021"}});
    f.db.addFarmer("002", f.dept1, "乙", {{"身份证号", "11010519491231002X"}});
    frmEdit* e = f.openFor("001");
    QLineEdit* id = idBox(e);
    QCOMPARE(id->toolTip(), QStringLiteral("身份证号校验位不对(应为 X)"));
    // Loading a good number and emptying the form take the mark off.
    e->subLoad("002");
    QCOMPARE(id->toolTip(), QString());
    e->subLoad("001");
    QVERIFY(!id->toolTip().isEmpty());
    QTest::mouseClick(e->cmdEdit[0], Qt::LeftButton);
    QCOMPARE(id->text(), QString());
    QCOMPARE(id->toolTip(), QString());
    // Only the leaving fills the date, not the loading.
    QCOMPARE(birthBox(e)->text(), QString());
}

QUELLMARK_TEST_MAIN(TestIdNumberEditor)
#include "test_idNumberEditor.moc"
