// The editor's input aids: lookup lists, date pickers and checks, number
// boxes, the photo.
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QCalendarWidget>
#include <QImage>
#include <QTableView>
#include <QTest>

#include "core/schema/FarmerPhotos.h"
#include "core/stores/FarmerStore.h"
#include "core/textrules.h"
#include "forms/common/Twips.h"
#include "tests/common/Engines.h"
#include "tests/common/Keys.h"
#include "tests/records/EditorFixture.h"

using namespace test;

namespace {
// The calendar of a date box's picker while it is open (null when closed).
QCalendarWidget* openCalendar(QDateEdit* picker) {
    // The calendar widget can exist while the popup is shut, so a non-null pointer alone proves
    // nothing. Whether its top-level window is visible tells if the popup is open.
    QCalendarWidget* c = picker->calendarWidget();
    return c && c->window()->isVisible() ? c : nullptr;
}

// A click on the picker's drop-down button, the part the text box leaves free.
void clickPickerButton(QDateEdit* picker) {
    // Six pixels in from the right edge at half height lands on the arrow; a picker 100 wide and
    // 20 high is clicked at (94, 10).
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 6, picker->height() / 2));
}

// The day the calendar marks as its current one, as it lies on screen.
QPoint currentDayCell(QCalendarWidget* c, QTableView** view) {
    *view = c->findChild<QTableView*>();
    // visualRect answers in viewport coordinates, so the caller must click on view->viewport() and
    // not on the table itself. That is why the view is handed back beside the point.
    return (*view)->visualRect((*view)->currentIndex()).center();
}

// Writes a picture of one flat colour and returns its path, or an empty string if saving failed.
// The format is passed explicitly, so the file's extension does not decide the encoding.
QString writeImage(const QString& path, QSize size, const char* format) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor(30, 120, 200));
    if (!img.save(path, format)) return {};
    return path;
}
}  // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data is no test itself:
// it supplies the rows for the slot of the same name, which then runs once per row. The tests that
// open an editor build a fixture of their own, so records and messages do not carry over from one
// row to the next.
class TestFrmEditAids : public QObject {
    Q_OBJECT
private slots:
    void readDate_data();
    void readDate();
    void dateCheckOnLeaving_data();
    void dateCheckOnLeaving();
    void savedDatesShowAsStored_data();
    void savedDatesShowAsStored();
    void datePicked_data();
    void datePicked();
    void pickerStartsAfreshAfterAdd();
    void numberCheck_data();
    void numberCheck();
    void numberBoxTakesThreeCharacters();
    void lookupFill();
    void lookupFillByFocus();
    void lookupOfMissingTable();
    void fileFilter();
    void photoButtons();
    void unreadablePictures_data();
    void unreadablePictures();
    void serverKeepsThePhotoItself();
    void unreadableChoiceKeepsThePhoto_data();
    void unreadableChoiceKeepsThePhoto();
    void largePictureScaledDown();
    void datesSortAsDates();
};

// An invalid QDate() in the second column means the text must be refused. Together the rows set
// the form: a year of four digits, month and day of one or two, and the same separator in both
// places.
void TestFrmEditAids::readDate_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    const QDate d(2008, 3, 7);
    QTest::newRow("dashes") << QStringLiteral("2008-3-7") << d;
    QTest::newRow("dashes, zeros") << QStringLiteral("2008-03-07") << d;
    QTest::newRow("slashes") << QStringLiteral("2008/3/7") << d;
    QTest::newRow("dots") << QStringLiteral("2008.3.7") << d;
    QTest::newRow("chinese") << QStringLiteral("2008年3月7日") << d;
    QTest::newRow("spaces around") << QStringLiteral(" 2008-3-7 ") << d;
    QTest::newRow("leap day") << QStringLiteral("2008-2-29") << QDate(2008, 2, 29);
    QTest::newRow("no such day") << QStringLiteral("2008-2-30") << QDate();
    QTest::newRow("no leap day") << QStringLiteral("2007-2-29") << QDate();
    QTest::newRow("month 13") << QStringLiteral("2008-13-1") << QDate();
    // Each separator is accepted when used twice, but a dash followed by a slash is not.
    QTest::newRow("mixed separators") << QStringLiteral("2008-3/7") << QDate();
    QTest::newRow("letters") << QStringLiteral("abc") << QDate();
    QTest::newRow("sql") << QStringLiteral("2008-3-7'; drop table x") << QDate();
    QTest::newRow("number only") << QStringLiteral("2008") << QDate();
    // QDate has no year 0, so four digits are not enough by themselves; the next row shows that a
    // leading zero is fine and 0999 reads as the year 999.
    QTest::newRow("year 0") << QStringLiteral("0000-1-1") << QDate();
    QTest::newRow("early year") << QStringLiteral("0999-12-31") << QDate(999, 12, 31);
    // The closing 日 may be left off, while 年 and 月 stand in the place of the two separators.
    QTest::newRow("chinese without 日") << QStringLiteral("2008年3月7") << d;
    QTest::newRow("two-digit year") << QStringLiteral("08-3-7") << QDate();
    QTest::newRow("three parts of digits") << QStringLiteral("2008-003-7") << QDate();
    QTest::newRow("empty") << QString() << QDate();
}

// Checks two functions against one row: the parser itself and the value made from the same text
// for storing. They have to agree on what counts as a date.
void TestFrmEditAids::readDate() {
    QFETCH(QString, text);
    QFETCH(QDate, date);
    QCOMPARE(records::readDate(text), date);
    // What the date box stores: the day as YYYY-MM-DD, or null.
    const QVariant stored = records::storedDate(text);
    // The stored text is padded whatever was typed: 2008/3/7 gives 2008-03-07, and 0999-12-31
    // keeps its leading zero. This fixed width is what datesSortAsDates depends on.
    if (date.isValid()) QCOMPARE(stored, QVariant(date.toString(QStringLiteral("yyyy-MM-dd"))));
    else QVERIFY(stored.isNull());
}

// Both columns are equal in these rows: leaving the box neither rewrites a good date into its
// stored form nor clears or reports a bad one.
void TestFrmEditAids::dateCheckOnLeaving_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("left");
    QTest::newRow("good") << QStringLiteral("2008-3-7") << QStringLiteral("2008-3-7");
    QTest::newRow("chinese") << QStringLiteral("2008年3月7日") << QStringLiteral("2008年3月7日");
    QTest::newRow("30 February") << QStringLiteral("2008-2-30") << QStringLiteral("2008-2-30");
    QTest::newRow("words") << QStringLiteral("昨天") << QStringLiteral("昨天");
}

void TestFrmEditAids::dateCheckOnLeaving() {
    QFETCH(QString, text);
    QFETCH(QString, left);
    EditorFixture f(false);
    frmEdit* e = f.openForAdd();
    e->activateWindow();
    // Focus reaches a box only in an active window. Without this wait QApplication::focusWidget()
    // could stay null and the focus checks below would time out.
    QVERIFY(QTest::qWaitForWindowActive(e));
    // Through real focus moves: into the date box, then on to the next box.
    e->txtDate[0]->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), e->txtDate[0]);
    e->txtDate[0]->setText(text);
    // Moving the focus to another box is what makes the date box lose it; calling a handler
    // directly would not show that the signals are connected.
    e->txtCorp[0]->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), e->txtCorp[0]);
    QCOMPARE(e->txtDate[0]->text(), left);
    QVERIFY(f.svc.messages().shown.empty());
}

// An empty "filled" means that nothing was picked and the box must still hold what was typed.
// "opensOn" is the day selected before any key or click in the calendar.
void TestFrmEditAids::datePicked_data() {
    QTest::addColumn<QString>("typed");    // the box's text before the picker opens
    QTest::addColumn<QString>("opening");  // "button" or the key pressed in the box
    QTest::addColumn<QString>("picking");  // what is done in the calendar
    QTest::addColumn<QDate>("opensOn");
    QTest::addColumn<QString>("filled");
    const QDate today = QDate::currentDate();
    const QString todayText = today.toString(QStringLiteral("yyyy-MM-dd"));
    QTest::newRow("empty box, Enter on the day shown") << QString() << "button"
                                                       << "enter" << today << todayText;
    QTest::newRow("empty box, click on the day shown") << QString() << "button"
                                                       << "click" << today << todayText;
    QTest::newRow("box's date, Enter") << QStringLiteral("2008-3-7") << "button"
                                       << "enter" << QDate(2008, 3, 7) << QStringLiteral("2008-03-07");
    // The calendar opens on 7 March, Right moves it one day on, and Enter takes 2008-03-08. The
    // slashes typed are replaced by dashes, because picking writes the stored form.
    QTest::newRow("box's date, next day") << QStringLiteral("2008/3/7") << "button"
                                          << "right enter" << QDate(2008, 3, 7) << QStringLiteral("2008-03-08");
    QTest::newRow("one-digit month and day") << QStringLiteral("1999-1-2") << "button"
                                             << "click" << QDate(1999, 1, 2) << QStringLiteral("1999-01-02");
    // 30 February cannot be shown in a calendar, so it opens on today, and the pick replaces the
    // unusable text.
    QTest::newRow("text that is no date opens on today") << QStringLiteral("2008-2-30") << "button"
                                                         << "enter" << today << todayText;
    // Right first moves the marked day, so the row would fail if merely moving in the calendar
    // already filled the box.
    QTest::newRow("Esc picks nothing") << QString() << "button"
                                       << "right esc" << today << QString();
    QTest::newRow("F4 in the box opens it") << QString() << "F4"
                                            << "enter" << today << todayText;
    QTest::newRow("Alt+Down in the box opens it") << QStringLiteral("2010-11-20") << "Alt+Down"
                                                  << "click" << QDate(2010, 11, 20) << QStringLiteral("2010-11-20");
}

// Works on the second date box and its picker, which share index 1, and checks at the end that the
// pair at index 0 was not touched.
void TestFrmEditAids::datePicked() {
    QFETCH(QString, typed);
    QFETCH(QString, opening);
    QFETCH(QString, picking);
    QFETCH(QDate, opensOn);
    QFETCH(QString, filled);
    EditorFixture f(false);
    frmEdit* e = f.openForAdd();
    e->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(e));
    // typeText names no target, so the box must have the focus before it is called. A click gives
    // it, as a user would.
    QTest::mouseClick(e->txtDate[1], Qt::LeftButton);
    QTRY_COMPARE(QApplication::focusWidget(), e->txtDate[1]);
    typeText(typed);

    // The button is clicked on the picker, but F4 and Alt+Down go to the widget with the focus,
    // the text box. Those two rows therefore show that the text box passes its keys on to the
    // picker beside it.
    if (opening == QLatin1String("button")) clickPickerButton(e->DTPDate[1]);
    else if (opening == QLatin1String("F4")) QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    else QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
    QCalendarWidget* calendar = openCalendar(e->DTPDate[1]);
    QVERIFY(calendar);
    QCOMPARE(calendar->selectedDate(), opensOn);
    // The keys below go to whichever widget has the focus. Until the popup is active that could
    // still be the text box, and Return or Right would act there.
    QVERIFY(QTest::qWaitForWindowActive(calendar->window()));

    // The picking text is read in two parts: "right enter" matches here and again at its end,
    // plain "enter" matches just the second test, and "click" matches neither and falls through to
    // the mouse.
    if (picking.startsWith(QLatin1String("right"))) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    if (picking.endsWith(QLatin1String("enter"))) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    } else if (picking.endsWith(QLatin1String("esc"))) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
        QTableView* view = nullptr;
        // The cell is looked up after the calendar is open, since its position depends on the
        // month shown and on the layout on screen.
        const QPoint cell = currentDayCell(calendar, &view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
    }
    // The popup may need a turn of the event loop to close, so this is polled and not checked
    // once.
    QTRY_VERIFY(!openCalendar(e->DTPDate[1]));
    // After Esc "filled" is empty, and the text typed before the calendar opened is expected back.
    QCOMPARE(e->txtDate[1]->text(), filled.isEmpty() ? typed : filled);
    QCOMPARE(e->txtDate[0]->text(), QString());  // the other date box is left alone
    QVERIFY(f.svc.messages().shown.empty());
}

// A picker never keeps the date of an earlier record: after 添加 it opens on
// today, and picking today fills the box.
void TestFrmEditAids::pickerStartsAfreshAfterAdd() {
    EditorFixture f(false);
    frmEdit* e = f.openForAdd();
    e->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(e));
    e->cboManage->setCurrentIndex(0);
    QTest::mouseClick(e->TxtPersonal[frmEdit::kNumberBox], Qt::LeftButton);
    typeText(QStringLiteral("F1"));
    QTest::mouseClick(e->txtDate[1], Qt::LeftButton);
    // Typed unpadded, so the padded text found after Return shows that the picker wrote the box
    // and not that the typing was left in place.
    typeText(QStringLiteral("2020-5-6"));
    clickPickerButton(e->DTPDate[1]);
    QVERIFY(openCalendar(e->DTPDate[1]));
    // The calendar already stands on the typed day, so Return alone picks 6 May 2020. This leaves
    // the picker holding an old date, the state that the second half of the test needs.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!openCalendar(e->DTPDate[1]));
    QCOMPARE(e->txtDate[1]->text(), QStringLiteral("2020-05-06"));
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    QCOMPARE(f.db.scalar(QStringLiteral("select 登记日期 from 农户详细资料")).toString(), QStringLiteral("2020-05-06"));

    // The same editor goes on to a new record. Opening a fresh one would give a fresh picker and
    // prove nothing about what it remembers.
    QTest::mouseClick(e->cmdEdit[0], Qt::LeftButton);
    QVERIFY(e->isAdding());
    QCOMPARE(e->txtDate[1]->text(), QString());
    clickPickerButton(e->DTPDate[1]);
    QCalendarWidget* calendar = openCalendar(e->DTPDate[1]);
    QVERIFY(calendar);
    // The empty box gives no day to open on, so a picker that still held the first record's date
    // would show 6 May 2020 here.
    QCOMPARE(calendar->selectedDate(), QDate::currentDate());
    screenshot(calendar->window(), QStringLiteral("frmEdit_date_picker"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!openCalendar(e->DTPDate[1]));
    // The day picked is the one the calendar opened on, so no date changes. Filling the box must
    // not depend on a change of date, or it would stay empty here.
    QCOMPARE(e->txtDate[1]->text(), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
}

// Saved, a date typed in any form the box reads shows as it is stored.
void TestFrmEditAids::savedDatesShowAsStored_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short month") << QStringLiteral("2018-2-15") << QStringLiteral("2018-02-15");
    QTest::newRow("chinese") << QStringLiteral("2008年3月7日") << QStringLiteral("2008-03-07");
    QTest::newRow("as stored") << QStringLiteral("2012-10-20") << QStringLiteral("2012-10-20");
}

// Saves by the keyboard and then compares three things: the text in the box, the value in the
// table and the editor's record of unsaved edits.
void TestFrmEditAids::savedDatesShowAsStored() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    EditorFixture f;
    frmEdit* e = f.openForAdd();
    QVERIFY(test::activate(e));
    e->cboManage->setCurrentIndex(0);
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F1"));
    QVERIFY(test::focusOn(e->txtDate[1]));
    typeText(typed);
    // The focus is still in the date box when the shortcut is pressed, so saving has to take up
    // text that no focus change has passed on.
    test::press(QStringLiteral("Alt+S"));
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    QCOMPARE(e->txtDate[1]->text(), shown);
    // Both sides are compared as dates, so the check holds whether the driver returns the column
    // as text or as a date.
    QCOMPARE(f.db.scalar(QStringLiteral("select 登记日期 from 农户详细资料")).toDate(), QDate::fromString(shown, Qt::ISODate));
    // Saving rewrites the box, for instance from 2018-2-15 to 2018-02-15. That change made by the
    // program must not count as an edit, or the saved record would look unsaved.
    QVERIFY(!e->hasUnsavedEdits());
}

// Accepted are an optional sign, digits and at most one point, with spaces around them. What
// matters is the text after trimming, not what a general number parser would take.
void TestFrmEditAids::numberCheck_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");  // reads as a number: stored; otherwise 保存 refuses it
    QTest::newRow("whole") << QStringLiteral("38") << true;
    QTest::newRow("decimal") << QStringLiteral("2.5") << true;
    QTest::newRow("leading point") << QStringLiteral(".5") << true;
    QTest::newRow("negative") << QStringLiteral("-1") << true;
    QTest::newRow("spaces") << QStringLiteral(" 7 ") << true;
    QTest::newRow("letters") << QStringLiteral("abc") << false;
    QTest::newRow("mixed") << QStringLiteral("3岁") << false;
    QTest::newRow("quote") << QStringLiteral("1'") << false;
    QTest::newRow("two points") << QStringLiteral("1..") << false;
    QTest::newRow("exponent") << QStringLiteral("1e2") << false;
    // One point with digits before it is enough, so this saves as 3, while "1.." fails for its
    // second point.
    QTest::newRow("trailing point") << QStringLiteral("3.") << true;
    QTest::newRow("sign only") << QStringLiteral("-") << false;
    // These characters are digits in Unicode but not ASCII digits, so a test by character class
    // alone would let them through.
    QTest::newRow("full-width digits") << QStringLiteral("１２") << false;
}

// Goes through two stages: leaving a box must accept whatever is in it, and saving then judges the
// text.
void TestFrmEditAids::numberCheck() {
    QFETCH(QString, text);
    QFETCH(bool, number);
    EditorFixture f(false);
    frmEdit* e = f.openForAdd();
    // Leaving a box changes nothing.
    for (int i = 0; i < 3; ++i) {
        e->txtCorp[size_t(i)]->setText(text);
        e->txtCorp_LostFocus(i);
        QCOMPARE(e->txtCorp[size_t(i)]->text(), text);
        // The box is emptied again so that the save below meets the text in one box and can name
        // just that one in its message.
        e->txtCorp[size_t(i)]->clear();
    }
    e->cboManage->setCurrentIndex(0);
    setBox(e, QStringLiteral("农户编号"), QStringLiteral("F1"));
    e->txtCorp[1]->setText(text);
    e->cmdEdit_Click(1);
    if (!number) {
        // Refused, naming the box and the text, which stays; the focus is in it.
        QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("配偶年龄不是有效的数字(") + text + QStringLiteral("),请重新输入!")});
        QCOMPARE(f.svc.messages().shown[0].icon, ui::Icon::Critical);
        QCOMPARE(e->txtCorp[1]->text(), text);
        // This asks the editor for its own focus child, which is set even when the window is not
        // active. QApplication::focusWidget() would need the activation that this test leaves out.
        QCOMPARE(e->focusWidget(), e->txtCorp[1]);
        // A refusal comes before anything is written: the table stays empty and the editor is
        // still adding, so the user can correct the text and save again.
        QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 0);
        QVERIFY(e->isAdding());
        return;
    }
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    const QVariant stored = f.db.scalar(QStringLiteral("select 配偶年龄 from 农户详细资料"));
    // The typed text is trimmed and converted in the same way for comparison: " 7 " must be stored
    // as 7, ".5" as 0.5 and "-1" as -1.
    QCOMPARE(stored.toDouble(), textrules::trimSpaces(text).toDouble());
}

// Follows the limit through three states: a new record, a stored number longer than the limit, and
// a new record again.
void TestFrmEditAids::numberBoxTakesThreeCharacters() {
    EditorFixture f(false);
    frmEdit* e = f.openForAdd();
    e->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(e));
    e->txtCorp[0]->setFocus();
    QTest::keyClicks(e->txtCorp[0], QStringLiteral("1234"));
    QCOMPARE(e->txtCorp[0]->text(), QStringLiteral("123"));
    // The answer must be queued before the click, because the question is asked and answered
    // inside it.
    f.svc.messages().answers = {ui::Answer::No};  // the typing is not saved
    e->cmdEdit_Click(4);
    settle();
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("当前记录已修改,是否保存?")});
    // The question is dropped from the list so that the later comparison sees just the message of
    // the save.
    f.svc.messages().shown.clear();

    // A longer number already stored is shown whole and saved unchanged.
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"), {{QStringLiteral("收入(元)1"), 1500}});
    e = f.openFor(QStringLiteral("F1"));
    // With a limit of three in force the box would show 150, and the next save would write that
    // back over 1500. Loading therefore has to make room for the stored number.
    QCOMPARE(e->txtCorp[2]->text(), QStringLiteral("1500"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    // The parentheses belong to the column's name, so SQL needs it in brackets.
    QCOMPARE(f.db.scalar(QStringLiteral("select [收入(元)1] from 农户详细资料")).toInt(), 1500);
    // A new record's box takes three characters again.
    e->cmdEdit_Click(0);
    e->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(e));
    e->txtCorp[2]->setFocus();
    QTest::keyClicks(e->txtCorp[2], QStringLiteral("98765"));
    // The box had room for 1500 a moment ago. Starting a new record has to bring the limit back,
    // so the last two of the five keys are ignored.
    QCOMPARE(e->txtCorp[2]->text(), QStringLiteral("987"));
}

// Calls the focus handler directly, without moving the focus, and so tests the filling alone;
// lookupFillByFocus covers the way there.
void TestFrmEditAids::lookupFill() {
    EditorFixture f(false);
    // One value is inserted twice on purpose: the list must show the rows as they are, neither
    // merged nor sorted.
    for (const char16_t* v : {u"汉族", u"回族", u"汉族"}) f.db.exec(QStringLiteral("insert into 民族 values (?)"), {QString::fromUtf16(v)});
    f.db.exec(QStringLiteral("insert into [乡(镇)] values ('城关镇')"));
    frmEdit* e = f.openForAdd();
    QComboBox* nation = e->cboPersonal[1];

    // A typed value that is not in the list survives the refill.
    nation->setEditText(QStringLiteral("满族"));
    e->cboPersonal_GotFocus(1);
    // Three rows give three items, so the typed value is kept as the box's text and is not added
    // to the list.
    QCOMPARE(nation->count(), 3);
    QCOMPARE(nation->itemText(0), QStringLiteral("汉族"));
    QCOMPARE(nation->itemText(1), QStringLiteral("回族"));
    QCOMPARE(nation->itemText(2), QStringLiteral("汉族"));  // duplicates show twice, in stored order
    QCOMPARE(nation->currentText(), QStringLiteral("满族"));

    // A text of only spaces is emptied; new basic data shows at the next focus.
    nation->setEditText(QStringLiteral("   "));
    f.db.exec(QStringLiteral("insert into 民族 values ('壮族')"));
    e->cboPersonal_GotFocus(1);
    // Four and not seven: the handler replaces the earlier items before it reads the table again.
    QCOMPARE(nation->count(), 4);
    QCOMPARE(nation->currentText(), QString());

    // Tables named with parentheses.
    e->cboPersonal_GotFocus(7);
    QCOMPARE(e->cboPersonal[7]->count(), 1);
    QCOMPARE(e->cboPersonal[7]->itemText(0), QStringLiteral("城关镇"));

    // 性别 keeps its two items.
    e->cboPersonal[0]->setEditText(QStringLiteral("男"));
    e->cboPersonal_GotFocus(0);
    // This box has a fixed list and no table behind it, so the handler must leave both items in
    // place and not clear them for a refill.
    QCOMPARE(e->cboPersonal[0]->count(), 2);
    QCOMPARE(e->cboPersonal[0]->currentText(), QStringLiteral("男"));
    QVERIFY(f.svc.messages().shown.empty());
}

void TestFrmEditAids::lookupFillByFocus() {
    EditorFixture f(false);
    f.db.exec(QStringLiteral("insert into 状态 values ('正常'), ('冻结')"));
    frmEdit* e = f.openForAdd();
    e->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(e));
    // The box is on another page of the tab control, and a widget on a hidden page cannot take the
    // focus.
    e->stbEdit->setCurrentIndex(1);
    QComboBox* status = e->cboPersonal[14];
    status->setEditText(QStringLiteral("待查"));
    // Empty before the focus arrives: the list is read when the user enters the box, not when the
    // editor opens.
    QCOMPARE(status->count(), 0);
    status->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(status->count(), 2);
    // Filling a combo box can select its first item, which would overwrite the typed text with 正常.
    QCOMPARE(status->currentText(), QStringLiteral("待查"));
}

void TestFrmEditAids::lookupOfMissingTable() {
    EditorFixture f(false);
    // Dropped before the editor opens. As one message is expected in all, opening the editor must
    // not touch this table either.
    f.db.exec(QStringLiteral("drop table 籍贯"));
    frmEdit* e = f.openForAdd();
    e->cboPersonal[2]->setEditText(QStringLiteral("湖南"));
    e->cboPersonal_GotFocus(2);
    QCOMPARE(f.svc.messages().shown.size(), size_t(1));
    QCOMPARE(f.svc.messages().shown[0].title, QStringLiteral("运行错误"));
    QCOMPARE(e->cboPersonal[2]->count(), 0);
    // A failed query leaves the list empty but must not cost the user the text already in the box.
    QCOMPARE(e->cboPersonal[2]->currentText(), QStringLiteral("湖南"));
}

void TestFrmEditAids::fileFilter() {
    // Pairs of name and pattern separated by bars become entries joined by two semicolons. The bar
    // at the end must not produce an empty last entry.
    QCOMPARE(records::qtFileFilter(QStringLiteral("bmp位图(*.bmp)|*.bmp|ico图标(*.ico)|*.ico|JPEG图片(*.jpg)|*.jpg|GIF图片(*.gif)|*.gif|")),
             QStringLiteral("bmp位图(*.bmp);;ico图标(*.ico);;JPEG图片(*.jpg);;GIF图片(*.gif)"));
    // A name without its pattern gets it added in parentheses, where Qt looks for it, and the
    // semicolon between patterns becomes a space.
    QCOMPARE(records::qtFileFilter(QStringLiteral("Excel文件|*.xls;*.xlsx")), QStringLiteral("Excel文件 (*.xls *.xlsx)"));
}

// Runs through choosing, cancelling and clearing on one record and saves after each step, so each
// state is checked in the editor and in the table.
void TestFrmEditAids::photoButtons() {
    EditorFixture f(false);
    QTemporaryDir dir;
    // The name has a space and Chinese characters, so a path that is cut or wrongly encoded on its
    // way to the table would show.
    const QString picture = writeImage(dir.path() + QStringLiteral("/照片 1.jpg"), QSize(40, 50), "JPG");
    QVERIFY(!picture.isEmpty());
    const QString other = writeImage(dir.path() + QStringLiteral("/b.bmp"), QSize(30, 30), "BMP");
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"), {{QStringLiteral("照片路径"), other}});
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    QCOMPARE(e->photoPath(), other);
    QCOMPARE(e->imgPersonal->pixmap().size(), QSize(30, 30));

    // Chosen in the dialog: shown at its own size, full path saved.
    f.svc.files().answers.push_back(picture);
    e->cmdPersonal_Click(0);
    QCOMPARE(f.svc.files().calls.size(), size_t(1));
    QCOMPARE(f.svc.files().calls[0].title, QStringLiteral("选择农户照片"));
    QCOMPARE(f.svc.files().calls[0].filter, QStringLiteral("bmp位图(*.bmp);;ico图标(*.ico);;JPEG图片(*.jpg);;GIF图片(*.gif)"));
    QCOMPARE(e->photoPath(), picture);
    // The image widget takes on the picture's own size, so it went from 30 by 30 to 40 by 50.
    QCOMPARE(e->imgPersonal->size(), QSize(40, 50));
    e->cmdEdit_Click(1);
    QCOMPARE(f.db.scalar(QStringLiteral("select 照片路径 from 农户详细资料")).toString(), picture);

    // The dialog closed without a file changes nothing.
    e->cmdPersonal_Click(0);
    // No answer was queued for this second call, which stands for a dialog closed without a
    // choice.
    QCOMPARE(e->photoPath(), picture);
    QVERIFY(!e->imgPersonal->pixmap().isNull());
    e->cmdEdit_Click(1);
    QCOMPARE(f.db.scalar(QStringLiteral("select 照片路径 from 农户详细资料")).toString(), picture);

    // 清除照片 empties the image, resets its area and saves "".
    e->cmdPersonal_Click(1);
    QVERIFY(e->photoPath().isEmpty());
    QVERIFY(e->imgPersonal->pixmap().isNull());
    // With no picture the widget returns to its empty size, given in twips and converted here by
    // the same helper the forms use.
    QCOMPARE(e->imgPersonal->size(), QSize(twips::toPx(980), twips::toPx(1275)));
    e->cmdEdit_Click(1);
    const QVariant stored = f.db.scalar(QStringLiteral("select 照片路径 from 农户详细资料"));
    // An empty string and null both turn into an empty QString, so the comparison below could not
    // tell them apart; this line does.
    QVERIFY(!stored.isNull());
    QCOMPARE(stored.toString(), QString());
    // Three saves and three messages: neither the cancelled dialog nor the clearing said anything.
    QCOMPARE(f.svc.messages().texts(),
             (QStringList{QStringLiteral("保存成功!"), QStringLiteral("保存成功!"), QStringLiteral("保存成功!")}));
}

// These kinds serve two tests, a path already stored in the record and a file newly chosen. A row
// added here needs a branch in writeUnreadable, or it falls through to the last one.
void TestFrmEditAids::unreadablePictures_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("not a picture") << QStringLiteral("text");
    QTest::newRow("truncated picture") << QStringLiteral("truncated");
    QTest::newRow("50 MB") << QStringLiteral("huge");
    QTest::newRow("42 million pixels in a small file") << QStringLiteral("pixels");
}

// A file at `path` that is no readable picture of that kind.
bool writeUnreadable(const QString& path, const QString& kind) {
    QFile file(path);
    // Constructing a QFile creates nothing, so for this kind it is enough that no file is there.
    // The open below would create one, so this test must come first.
    if (kind == QStringLiteral("missing")) return !file.exists();
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (kind == QStringLiteral("text")) return file.write("这不是图片") > 0;
    if (kind == QStringLiteral("pixels")) {
        // Decoded scaled down it would fit Qt's own allocation limit: only
        // the pixel limit stops it.
        QImage wide(7000, 6000, QImage::Format_Grayscale8);
        // 7000 by 6000 is 42,000,000 pixels, yet one even grey compresses to a small JPEG. The
        // size of the file therefore gives no warning.
        wide.fill(200);
        return wide.save(&file, "JPG");
    }
    if (kind == QStringLiteral("truncated")) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImage(200, 200, QImage::Format_RGB32).save(&buffer, "JPG");
        // Twenty bytes still begin like a JPEG but hold no image data, so recognising the format
        // is not enough to accept the file.
        return file.write(bytes.left(20)) == 20;
    }
    // A bitmap's first two letters, and then the file is stretched to 52,428,800 bytes without
    // writing them out. The LL makes the product 64 bits wide, as resize expects.
    return file.write(QByteArray("BM")) == 2 && file.resize(50LL * 1024 * 1024);
}

void TestFrmEditAids::unreadablePictures() {
    QFETCH(QString, kind);
    EditorFixture f(false);
    QTemporaryDir dir;
    // The name ends in .jpg for each kind, so the extension cannot be what gets the file refused.
    const QString path = dir.path() + QStringLiteral("/p.jpg");
    QVERIFY(writeUnreadable(path, kind));
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"), {{QStringLiteral("照片路径"), path}});

    // Loaded from the record: no photo, the rest loads and saves.
    QElapsedTimer timer;
    timer.start();
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    // Opening includes trying to load the photo. The limit of two seconds catches an editor that
    // reads or decodes a huge file before giving it up.
    QVERIFY(timer.elapsed() < 2000);
    QVERIFY(e->imgPersonal->pixmap().isNull());
    QCOMPARE(e->imgPersonal->size(), QSize(twips::toPx(980), twips::toPx(1275)));
    QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("甲"));
    QVERIFY(f.svc.messages().shown.empty());
    setBox(e, QStringLiteral("姓名"), QStringLiteral("甲改"));
    e->cmdEdit_Click(1);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    // The path is saved again although no picture could be shown: a file that is missing for the
    // moment must not erase what the record says.
    QCOMPARE(f.db.scalar(QStringLiteral("select 照片路径 from 农户详细资料")).toString(), path);

    // Chosen in the dialog: a message, and the photo stays empty.
    f.svc.files().answers.push_back(path);
    e->cmdPersonal_Click(0);
    // The message of the save is still in the list, so the complaint about the file is the second
    // one, at index 1.
    QCOMPARE(f.svc.messages().shown.size(), size_t(2));
    QCOMPARE(f.svc.messages().shown[1].icon, ui::Icon::Exclamation);
    QVERIFY(e->imgPersonal->pixmap().isNull());
    QCOMPARE(e->photoPath(), path);
    QVERIFY(e->cmdEdit[1]->isEnabled());
}

void TestFrmEditAids::unreadableChoiceKeepsThePhoto_data() { unreadablePictures_data(); }

// A farmer with a good photo: choosing a file that cannot be read shows the
// message and leaves the photo and its stored path as they were.
// On a server the editor shows the photo the server keeps (not the file
// the farmer's path names on this computer), and 添加照片, 清除照片 and 保存
// change that photo; a picture the server does not take (PNG) is refused
// as one that cannot be read.
void TestFrmEditAids::serverKeepsThePhotoItself() {
    QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
    EditorFixture f(false, QStringLiteral("postgresql"));
    QTemporaryDir dir;
    const QString chosen = writeImage(dir.path() + QStringLiteral("/选的.jpg"), QSize(40, 50), "JPG");
    const QString png = writeImage(dir.path() + QStringLiteral("/图.png"), QSize(20, 20), "PNG");
    // The three usable pictures differ in size, which tells them apart later: 40 by 50 is the
    // chosen one, 70 by 80 lies on this computer and 30 by 40 is the one on the server.
    const QString onThisComputer = writeImage(dir.path() + QStringLiteral("/本机.bmp"), QSize(70, 80), "BMP");
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"), {{QStringLiteral("照片路径"), onThisComputer}});
    const qint64 rowid = f.db.scalar(QStringLiteral("select rowid from 农户详细资料")).toLongLong();
    QImage kept(30, 40, QImage::Format_RGB32);
    kept.fill(Qt::magenta);
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    kept.save(&buffer, "BMP");
    // Placed in the database directly, under the farmer's rowid, while the path column goes on
    // naming the other picture.
    photos::store(f.db.check(), rowid, {QStringLiteral("bmp"), bmp});

    frmEdit* e = f.openFor(QStringLiteral("F1"));
    // A size of 70 by 80 here would mean that the editor had followed the path and not asked the
    // server.
    QCOMPARE(e->imgPersonal->pixmap().size(), QSize(30, 40));
    screenshot(e, "editor_server_photo");

    f.svc.files().answers.push_back(png);
    QTest::mouseClick(e->cmdPersonal[0], Qt::LeftButton);
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("无法读取所选的照片文件,请选择bmp、ico、jpg或gif图片!")});
    QCOMPARE(e->imgPersonal->pixmap().size(), QSize(30, 40));

    f.svc.files().answers.push_back(chosen);
    QTest::mouseClick(e->cmdPersonal[0], Qt::LeftButton);
    QCOMPARE(e->imgPersonal->pixmap().size(), QSize(40, 50));
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
    QFile source(chosen);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Compared byte by byte with the file: the photo is stored as it was chosen, not decoded and
    // encoded again.
    QCOMPARE(photos::load(f.db.check(), rowid)->bytes, source.readAll());
    QCOMPARE(f.db.scalar(QStringLiteral("select 照片路径 from 农户详细资料")).toString(), chosen);
    // Gone from this computer, still shown: the server has it.
    QVERIFY(QFile::remove(chosen));
    // The open editor already holds the picture in memory. Closing and opening it again forces a
    // load, which can now come from the server alone.
    e->close();
    e = f.openFor(QStringLiteral("F1"));
    QCOMPARE(e->imgPersonal->pixmap().size(), QSize(40, 50));

    QTest::mouseClick(e->cmdPersonal[1], Qt::LeftButton);
    QVERIFY(e->imgPersonal->pixmap().isNull());
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
    QVERIFY(!photos::load(f.db.check(), rowid));
    // Clearing removes the row itself; an empty photo left behind would still be counted here.
    QCOMPARE(f.db.count(QStringLiteral("农户照片")), 0);
}

// The record starts with a picture that can be read, so a refused choice has something to lose,
// unlike in unreadablePictures.
void TestFrmEditAids::unreadableChoiceKeepsThePhoto() {
    QFETCH(QString, kind);
    EditorFixture f(false);
    QTemporaryDir dir;
    const QString good = writeImage(dir.path() + QStringLiteral("/好照片.bmp"), QSize(30, 40), "BMP");
    QVERIFY(!good.isEmpty());
    const QString bad = dir.path() + QStringLiteral("/坏.jpg");
    QVERIFY(writeUnreadable(bad, kind));
    f.db.addFarmer(QStringLiteral("F1"), f.dept1, QStringLiteral("甲"), {{QStringLiteral("照片路径"), good}});
    frmEdit* e = f.openFor(QStringLiteral("F1"));
    // Kept as an image so that the pixels can be compared afterwards; an equal size would not show
    // that the same picture is still there.
    const QImage before = e->imgPersonal->pixmap().toImage();
    QCOMPARE(before.size(), QSize(30, 40));

    f.svc.files().answers.push_back(bad);
    QTest::mouseClick(e->cmdPersonal[0], Qt::LeftButton);
    QCOMPARE(f.svc.files().calls.size(), size_t(1));
    QCOMPARE(f.svc.messages().texts(), QStringList{QStringLiteral("无法读取所选的照片文件,请选择bmp、ico、jpg或gif图片!")});
    QCOMPARE(f.svc.messages().shown[0].icon, ui::Icon::Exclamation);
    QCOMPARE(e->photoPath(), good);
    QCOMPARE(e->imgPersonal->pixmap().toImage(), before);
    QCOMPARE(e->imgPersonal->size(), QSize(30, 40));

    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
    // Saving after the refusal shows that the bad path was not kept somewhere to be written later.
    QCOMPARE(f.db.scalar(QStringLiteral("select 照片路径 from 农户详细资料 where 农户编号='F1'")).toString(), good);
}

// 4000 by 3000 is 12 million pixels: large, but to be accepted, unlike the 42 million of the
// unreadable kinds.
void TestFrmEditAids::largePictureScaledDown() {
    EditorFixture f(false);
    QTemporaryDir dir;
    const QString path = writeImage(dir.path() + QStringLiteral("/big.jpg"), QSize(4000, 3000), "JPG");
    QVERIFY(!path.isEmpty());
    frmEdit* e = f.openForAdd();
    f.svc.files().answers.push_back(path);
    QElapsedTimer timer;
    timer.start();
    e->cmdPersonal_Click(0);
    // A failure prints the time taken, so a slow machine can be told from a picture decoded at
    // full size.
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(e->photoPath(), path);
    const QSize shown = e->imgPersonal->pixmap().size();
    QVERIFY(!shown.isEmpty());
    QVERIFY(shown.width() <= e->picArea->width() && shown.height() <= e->picArea->height());
    // At 4 to 3, three times the width equals four times the height. Rounding puts this slightly
    // off: 86 by 64 gives 258 and 256, a difference of 2. The limit of 8 allows the height to be
    // two pixels out.
    QVERIFY(qAbs(shown.width() * 3 - shown.height() * 4) <= 8);  // proportions kept
    screenshot(e, QStringLiteral("frmEdit_photo"));
}

void TestFrmEditAids::datesSortAsDates() {
    EditorFixture f(false);
    frmEdit* e = f.openForAdd();
    e->cboManage->setCurrentIndex(0);
    // Three different forms, typed out of order. Sorted as typed, the December date would come
    // first, because a dash sorts before a slash and before 年.
    const QStringList typed = {QStringLiteral("2008-12-1"), QStringLiteral("2008/2/9"), QStringLiteral("2008年10月20日")};
    for (int i = 0; i < typed.size(); ++i) {
        // Starts a new record on each pass, so the loop adds F0, F1 and F2 and does not save over
        // one record three times.
        e->cmdEdit_Click(0);
        setBox(e, QStringLiteral("农户编号"), QStringLiteral("F%1").arg(i));
        setBox(e, QStringLiteral("登记日期"), typed[i]);
        e->cmdEdit_Click(1);
    }
    QCOMPARE(f.db.column(QStringLiteral("select 登记日期 from 农户详细资料 order by 登记日期")),
             (QStringList{QStringLiteral("2008-02-09"), QStringLiteral("2008-10-20"), QStringLiteral("2008-12-01")}));
    // October and December are later than 30 June. Unpadded, February's month would begin with 2,
    // sort after 06 and raise the count to 3.
    QCOMPARE(f.db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 登记日期 > '2008-06-30'")).toInt(), 2);
}

// Supplies the program's main. The class is declared in a .cpp file, so the moc output has to be
// included after it; without that the linker would miss its meta-object.
QUELLMARK_TEST_MAIN(TestFrmEditAids)
#include "test_frmEditAids.moc"
