// The bulletin editor and viewer through their controls: browsing with
// buttons and keys, add/edit/update/cancel/delete/refresh, errors as the
// description alone, and the viewer's text.
#include <QPointer>
#include <QTest>
#include <memory>

#include "core/session.h"
#include "forms/admin/frmNote.h"
#include "forms/admin/frmView.h"
#include "tests/common/HostileValues.h"
#include "tests/common/TestSupport.h"

namespace {

// The day is a QVariant so that a test can pass a null one, which the default text would otherwise
// hide.
void addNote(test::TempDb& db, const QString& text, const QVariant& day = QStringLiteral("2024-05-01 08:00:00")) {
    db.exec(QStringLiteral("insert into [Note] (Note, isDay) values (?, ?)"), {text, day});
}

// Numbering from 1 in insertion order makes the note at position i read 公告i on a new database.
// Many expected values below are built from that.
void addNotes(test::TempDb& db, int n) {
    for (int i = 1; i <= n; ++i) addNote(db, QStringLiteral("公告%1").arg(i));
}

// The keyboard tests need an active window, since focus is not given to widgets in an inactive
// one. The result of the wait is dropped, so a platform that never activates windows fails only in
// tests that check the focus. Callers keep the result in a QPointer, which turns null if the
// window is deleted.
frmNote* openNote() {
    auto* w = new frmNote;
    w->show();
    w->activateWindow();
    (void)QTest::qWaitForWindowActive(w);
    test::settle();
    return w;
}

// Positions count from 1, while grid rows count from 0. Negative values are codes for not being on
// a note: -1 on an empty list, -2 before the first and -3 past the last.
int position(frmNote* w) { return w->adoPrimaryRS()->AbsolutePosition(); }

// isVisibleTo(w) asks whether a button is hidden within the window, so the answer does not depend
// on the window itself being on screen. The four move buttons must be enabled even on the first or
// last note, where they beep instead.
bool browsing(frmNote* w) {
    return w->cmdAdd->isVisibleTo(w) && w->cmdEdit->isVisibleTo(w) && w->cmdDelete->isVisibleTo(w) && w->cmdRefresh->isVisibleTo(w) &&
           w->cmdClose->isVisibleTo(w) && !w->cmdUpdate->isVisibleTo(w) && !w->cmdCancel->isVisibleTo(w) && w->cmdFirst->isEnabled() &&
           w->cmdNext->isEnabled() && w->cmdPrevious->isEnabled() && w->cmdLast->isEnabled();
}

// This is not the negation of browsing(): a half-switched window, say with Update shown but Next
// still enabled, fails both checks.
bool changing(frmNote* w) {
    return !w->cmdAdd->isVisibleTo(w) && !w->cmdEdit->isVisibleTo(w) && !w->cmdDelete->isVisibleTo(w) && !w->cmdRefresh->isVisibleTo(w) &&
           !w->cmdClose->isVisibleTo(w) && w->cmdUpdate->isVisibleTo(w) && w->cmdCancel->isVisibleTo(w) && !w->cmdFirst->isEnabled() &&
           !w->cmdNext->isEnabled() && !w->cmdPrevious->isEnabled() && !w->cmdLast->isEnabled();
}

}  // namespace

// Each test builds its own Services and TempDb, so message counts start at zero and IDs at 1
// whatever ran before. The editor's connection is different: it is reached through a static
// function and outlives the windows.
class TestNote : public QObject {
    Q_OBJECT
private slots:
    void opensOnFirstNote();
    void navigationButtons_data();
    void navigationButtons();
    void statusShowsPositionCodes();
    void keys_data();
    void keys();
    void keysIgnoredWhileChanging();
    void escCloses();
    void addThenCancel();
    void addThenCancelOnEmptyTable();
    void addThenUpdate();
    void editThenUpdateAndMoveStores();
    void failedUpdateKeepsTheChange();
    void deleteNotes_data();
    void deleteNotes();
    void refreshReadsAgain();
    void hostileNotesRoundTrip_data();
    void hostileNotesRoundTrip();
    void openFailureShowsDescription();
    void layoutAtSizes();
    void viewerText();
    void viewerEmptyDays();
    void viewerEmptyTable();
    void screenshots();
};

void TestNote::opensOnFirstNote() {
    test::Services svc;
    test::TempDb db;
    addNotes(db, 3);
    QPointer<frmNote> w = openNote();
    QCOMPARE(w->windowTitle(), QStringLiteral("Note"));
    QCOMPARE(w->lblStatus->text(), QStringLiteral("Record: 1"));
    QCOMPARE(w->txtField0->text(), QStringLiteral("1"));
    QCOMPARE(w->txtField2->toPlainText(), QStringLiteral("公告1"));
    // The grid has to show the whole table at once, while the boxes above show just the current
    // note.
    QCOMPARE(w->grdDataGrid->model()->rowCount(), 3);
    QCOMPARE(w->grdDataGrid->model()->columnCount(), 3);
    QCOMPARE(w->grdDataGrid->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("isDay"));
    QVERIFY(browsing(w));
    QVERIFY(frmNote::noteConnection().isOpen());
    w->close();
    // Pending events are run first, so that the check below comes after the window has finished
    // closing.
    test::settle();
    // The editor's own connection stays open after the window has gone.
    QVERIFY(frmNote::noteConnection().isOpen());
}

void TestNote::navigationButtons_data() {
    QTest::addColumn<int>("start");
    // The button is given by name because the window that owns it does not exist yet when the data
    // rows are made.
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("beeps");
    QTest::newRow("next in the middle") << 2 << "next" << 3 << 0;
    // With three notes, Next on the third leaves the position at 3 and beeps once.
    QTest::newRow("next on the last beeps and stays") << 3 << "next" << 3 << 1;
    QTest::newRow("previous in the middle") << 2 << "previous" << 1 << 0;
    QTest::newRow("previous on the first beeps and stays") << 1 << "previous" << 1 << 1;
    QTest::newRow("first") << 3 << "first" << 1 << 0;
    QTest::newRow("last") << 1 << "last" << 3 << 0;
}

void TestNote::navigationButtons() {
    QFETCH(int, start);
    QFETCH(QString, button);
    QFETCH(int, expected);
    QFETCH(int, beeps);
    test::Services svc;
    test::TempDb db;
    addNotes(db, 3);
    QPointer<frmNote> w = openNote();
    // The start is set on the recordset and not by clicking, so any beep counted below comes from
    // the one button under test.
    w->adoPrimaryRS()->setAbsolutePosition(start);
    QToolButton* b = button == QLatin1String("next")       ? w->cmdNext
                     : button == QLatin1String("previous") ? w->cmdPrevious
                     : button == QLatin1String("first")    ? w->cmdFirst
                                                           : w->cmdLast;
    b->click();
    QCOMPARE(position(w), expected);
    QCOMPARE(svc.messages().beeps, beeps);
    QCOMPARE(w->lblStatus->text(), QStringLiteral("Record: %1").arg(expected));
    QCOMPARE(w->txtField2->toPlainText(), QStringLiteral("公告%1").arg(expected));
    // Status line, note box and grid all have to follow the recordset. Position 3 is grid row 2.
    QCOMPARE(w->grdDataGrid->currentIndex().row(), expected - 1);
    // Running into either end is signalled by the beep alone, never by a message box.
    QVERIFY(svc.messages().shown.empty());
    w->close();
}

void TestNote::statusShowsPositionCodes() {
    test::Services svc;
    test::TempDb db;
    addNotes(db, 3);
    QPointer<frmNote> w = openNote();
    QStringList seen;
    db::Recordset* rs = w->adoPrimaryRS();
    // The window's own handler is kept and called first inside the replacement, because it updates
    // the label that is read right after it. Dropping it would record stale texts.
    const std::function<void()> original = rs->onMoveComplete;
    rs->onMoveComplete = [&] {
        original();
        seen << w->lblStatus->text();
    };
    w->cmdLast->click();
    w->cmdNext->click();  // past the last note, then back onto it
    // Next on the last note moves twice: to -3, past the end, and back to 3. Each step fires the
    // handler, so the code is briefly written to the label. Checking only the final text would
    // miss it.
    QCOMPARE(seen, QStringList({QStringLiteral("Record: 3"), QStringLiteral("Record: -3"), QStringLiteral("Record: 3")}));
    // Clearing here keeps the two ends apart, so the second list starts with the move made by
    // First.
    seen.clear();
    w->cmdFirst->click();
    w->cmdPrevious->click();  // before the first note, then back onto it
    QCOMPARE(seen, QStringList({QStringLiteral("Record: 1"), QStringLiteral("Record: -2"), QStringLiteral("Record: 1")}));
    QCOMPARE(svc.messages().beeps, 2);
    // The replacement holds references to local variables, so it must be taken off before they go
    // out of scope; a later move would call into dead objects.
    rs->onMoveComplete = original;
    w->close();
}

void TestNote::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("inGrid");
    // Starting at 3 of 5 keeps the outcomes apart: one step gives 2 or 4, a jump gives 1 or 5, and
    // an ignored key gives 3.
    QTest::addColumn<int>("expected");   // from note 3 of 5
    QTest::addColumn<QString>("typed");  // what the key itself puts into the note box
    // The columns are declared as int, so keys and modifiers are stored as int here and cast back
    // in keys().
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    QTest::newRow("Down") << int(Qt::Key_Down) << none << false << 4 << QString();
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << none << false << 4 << QString();
    QTest::newRow("Up") << int(Qt::Key_Up) << none << false << 2 << QString();
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << none << false << 2 << QString();
    QTest::newRow("Home") << int(Qt::Key_Home) << none << false << 1 << QString();
    QTest::newRow("End") << int(Qt::Key_End) << none << false << 5 << QString();
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << ctrl << false << 1 << QString();
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << ctrl << false << 5 << QString();
    QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << ctrl << false << 1 << QString();
    QTest::newRow("Ctrl+Page Up") << int(Qt::Key_PageUp) << ctrl << false << 1 << QString();
    QTest::newRow("Ctrl+Down") << int(Qt::Key_Down) << ctrl << false << 5 << QString();
    QTest::newRow("Ctrl+Page Down") << int(Qt::Key_PageDown) << ctrl << false << 5 << QString();
    // Ctrl makes an arrow jump to the end only when it is the sole modifier. With Shift or Alt
    // added the key moves one step, so from 3 this gives 4 and not 5.
    QTest::newRow("Ctrl+Shift+Down counts as Down")
        << int(Qt::Key_Down) << int(Qt::ControlModifier | Qt::ShiftModifier) << false << 4 << QString();
    QTest::newRow("Ctrl+Alt+Up counts as Up") << int(Qt::Key_Up) << int(Qt::ControlModifier | Qt::AltModifier) << false << 2 << QString();
    // The letter goes in at the start of the box, where the cursor stands after loading, so the
    // box reads a公告3.
    QTest::newRow("other key") << int(Qt::Key_A) << none << false << 3 << QStringLiteral("a");
    // Guards against the grid and the window both acting on one key, which would end on 5 instead
    // of 4.
    QTest::newRow("Down in the grid moves one note") << int(Qt::Key_Down) << none << true << 4 << QString();
    QTest::newRow("Up in the grid moves one note") << int(Qt::Key_Up) << none << true << 2 << QString();
}

void TestNote::keys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, inGrid);
    QFETCH(int, expected);
    QFETCH(QString, typed);
    test::Services svc;
    test::TempDb db;
    addNotes(db, 5);
    QPointer<frmNote> w = openNote();
    w->adoPrimaryRS()->setAbsolutePosition(3);
    QWidget* target = inGrid ? static_cast<QWidget*>(w->grdDataGrid) : static_cast<QWidget*>(w->txtField2);
    target->setFocus();
    // Without this check, a window that never became active would make the position checks fail
    // for a reason that has nothing to do with the keys.
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    test::settle();
    QCOMPARE(position(w), expected);
    QCOMPARE(w->grdDataGrid->currentIndex().row(), expected - 1);
    // A key the window does not use still reaches the focused box.
    QCOMPARE(w->txtField2->toPlainText(), typed + QStringLiteral("公告%1").arg(expected));
    // In the row that types a letter, the box differs from the table at this point: the letter is
    // not stored, as nothing has moved off the note or clicked Update.
    QCOMPARE(db.column(QStringLiteral("select Note from [Note] order by ID")),
             QStringList({QStringLiteral("公告1"), QStringLiteral("公告2"), QStringLiteral("公告3"), QStringLiteral("公告4"),
                          QStringLiteral("公告5")}));  // moving never writes an unchanged note
    w->close();
}

void TestNote::keysIgnoredWhileChanging() {
    // Adding and editing are separate modes with their own status text, and both have to block the
    // keys. A new database and window per pass keep one mode from affecting the other.
    for (const bool adding : {true, false}) {
        test::Services svc;
        test::TempDb db;
        addNotes(db, 3);
        QPointer<frmNote> w = openNote();
        // Position 2 of 3 leaves room on both sides, so a key that got through would move the
        // position visibly.
        w->adoPrimaryRS()->setAbsolutePosition(2);
        if (adding) w->cmdAdd->click();
        else w->cmdEdit->click();
        QVERIFY(changing(w));
        w->txtField2->setFocus();
        // Escape comes last because, if it were not blocked, it would close the window and there
        // would be nothing left for the keys after it.
        for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End, Qt::Key_PageDown, Qt::Key_Escape})
            QTest::keyClick(w->txtField2, k);
        test::settle();
        // The QPointer is tested before use, since a window closed by Escape may already be
        // deleted.
        QVERIFY(w && ui::isLoaded(w));
        QCOMPARE(position(w), 2);
        QCOMPARE(w->lblStatus->text(), adding ? QStringLiteral("添加记录") : QStringLiteral("编辑记录"));
        w->cmdCancel->click();
        QVERIFY(browsing(w));
        w->close();
    }
}

void TestNote::escCloses() {
    // Ctrl does not change what Escape does, unlike its effect on the arrow keys.
    for (const int mods : {int(Qt::NoModifier), int(Qt::ControlModifier)}) {
        test::Services svc;
        test::TempDb db;
        addNotes(db, 2);
        QPointer<frmNote> w = openNote();
        w->txtField2->setFocus();
        QTest::keyClick(w->txtField2, Qt::Key_Escape, Qt::KeyboardModifiers(mods));
        test::settle();
        // Closing may delete the window or merely unload it by the time the events have run, and
        // either counts as closed.
        QVERIFY(w.isNull() || !ui::isLoaded(w));
    }
}

void TestNote::addThenCancel() {
    test::Services svc;
    test::TempDb db;
    addNotes(db, 3);
    QPointer<frmNote> w = openNote();
    // Note 2 is neither first nor last, so coming back to it cannot be mistaken for a plain reset
    // to one end.
    w->adoPrimaryRS()->setAbsolutePosition(2);
    w->cmdAdd->click();
    QVERIFY(w->addingNote());
    QVERIFY(changing(w));
    QCOMPARE(w->lblStatus->text(), QStringLiteral("添加记录"));
    QCOMPARE(w->txtField0->text(), QString());
    QCOMPARE(w->txtField2->toPlainText(), QString());
    // Something is typed so that Cancel has a change to throw away. It must reach neither the
    // table nor the box shown afterwards.
    w->txtField2->setPlainText(QStringLiteral("不要了"));
    w->cmdCancel->click();
    QVERIFY(!w->addingNote());
    QVERIFY(browsing(w));
    QCOMPARE(position(w), 2);
    QCOMPARE(w->txtField2->toPlainText(), QStringLiteral("公告2"));
    QCOMPARE(w->lblStatus->text(), QStringLiteral("Record: 2"));
    QCOMPARE(db.count(QStringLiteral("Note")), 3);
    // The recordset is counted as well as the table: a pending new row left behind in it would not
    // show in the database.
    QCOMPARE(w->adoPrimaryRS()->RecordCount(), 3);

    // Edit then Cancel also returns to the note of the last Add.
    w->cmdLast->click();
    w->cmdEdit->click();
    QVERIFY(w->editingNote());
    w->cmdCancel->click();
    // The edit began on note 3, reached with Last, yet Cancel lands on 2, the place where Add was
    // clicked earlier.
    QCOMPARE(position(w), 2);
    QVERIFY(svc.messages().shown.empty());
    w->close();
}

void TestNote::addThenCancelOnEmptyTable() {
    test::Services svc;
    test::TempDb db;
    QPointer<frmNote> w = openNote();
    // An empty list has no current note, so the label shows the code -1 where a position would be.
    QCOMPARE(w->lblStatus->text(), QStringLiteral("Record: -1"));
    w->cmdAdd->click();
    QVERIFY(changing(w));
    w->cmdCancel->click();
    QVERIFY(browsing(w));
    // There is no note to return to, so Cancel must leave the recordset without a current record
    // and not try to restore a place.
    QCOMPARE(w->adoPrimaryRS()->currentIndex(), -1);
    QCOMPARE(w->adoPrimaryRS()->RecordCount(), 0);
    QCOMPARE(db.count(QStringLiteral("Note")), 0);
    QVERIFY(svc.messages().shown.empty());
    w->close();
}

void TestNote::addThenUpdate() {
    test::Services svc;
    test::TempDb db;
    addNotes(db, 2);
    QPointer<frmNote> w = openNote();
    w->cmdAdd->click();
    w->txtField2->setPlainText(QStringLiteral("新公告\n第二行"));
    w->cmdUpdate->click();
    QVERIFY(svc.messages().shown.empty());
    QVERIFY(!w->addingNote());
    QVERIFY(browsing(w));
    QCOMPARE(db.count(QStringLiteral("Note")), 3);
    // IDs 1 and 2 are taken by the notes added above, so the new one is 3. The line break must
    // come back unchanged.
    QCOMPARE(db.scalar(QStringLiteral("select Note from [Note] where ID = 3")).toString(), QStringLiteral("新公告\n第二行"));
    QVERIFY(!db.scalar(QStringLiteral("select isDay from [Note] where ID = 3")).toString().isEmpty());  // filled by the database
    // After Update the editor stays on the new note instead of going back to where Add was
    // clicked.
    QCOMPARE(position(w), 3);
    QCOMPARE(w->lblStatus->text(), QStringLiteral("Record: 3"));
    QCOMPARE(w->txtField0->text(), QStringLiteral("3"));
    QCOMPARE(w->grdDataGrid->model()->rowCount(), 3);
    QCOMPARE(w->grdDataGrid->currentIndex().row(), 2);

    // Add on an empty table followed by Update.
    db.exec(QStringLiteral("delete from [Note]"));
    // The rows were deleted behind the editor's back, so it must read again before Add, or it
    // would still hold the three old notes.
    w->cmdRefresh->click();
    w->cmdAdd->click();
    w->txtField2->setPlainText(QStringLiteral("唯一"));
    w->cmdUpdate->click();
    QCOMPARE(db.column(QStringLiteral("select Note from [Note]")), QStringList{QStringLiteral("唯一")});
    // The position is checked and not the ID, because a new row's ID need not start at 1 again
    // after the earlier ones are deleted.
    QCOMPARE(position(w), 1);
    w->close();
}

void TestNote::editThenUpdateAndMoveStores() {
    test::Services svc;
    test::TempDb db;
    addNotes(db, 3);
    QPointer<frmNote> w = openNote();
    // The middle of three notes is edited, so the comparison of all three texts shows that its
    // neighbours were left alone.
    w->adoPrimaryRS()->setAbsolutePosition(2);
    w->cmdEdit->click();
    QCOMPARE(w->lblStatus->text(), QStringLiteral("编辑记录"));
    w->txtField2->setPlainText(QStringLiteral("改过的公告2"));
    w->cmdUpdate->click();
    QVERIFY(browsing(w));
    QCOMPARE(position(w), 2);
    QCOMPARE(db.column(QStringLiteral("select Note from [Note] order by ID")),
             QStringList({QStringLiteral("公告1"), QStringLiteral("改过的公告2"), QStringLiteral("公告3")}));

    // A change typed while browsing is stored when the position moves off it.
    w->txtField2->setPlainText(QStringLiteral("顺手改的"));
    // Nothing is written while typing, so the table still has the text from the last Update. This
    // check pins the moment of storing to the move that follows.
    QCOMPARE(db.scalar(QStringLiteral("select Note from [Note] where ID = 2")).toString(), QStringLiteral("改过的公告2"));
    w->cmdNext->click();
    QCOMPARE(db.scalar(QStringLiteral("select Note from [Note] where ID = 2")).toString(), QStringLiteral("顺手改的"));
    QCOMPARE(w->txtField2->toPlainText(), QStringLiteral("公告3"));
    // The count shows that the stored change updated the row and did not insert a second one.
    QCOMPARE(db.count(QStringLiteral("Note")), 3);
    QVERIFY(svc.messages().shown.empty());
    w->close();
}

void TestNote::failedUpdateKeepsTheChange() {
    test::Services svc;
    test::TempDb db;
    addNotes(db, 1);
    QPointer<frmNote> w = openNote();
    w->cmdAdd->click();
    w->txtField2->setPlainText(QStringLiteral("锁住时写的"));
    // A second connection plays another user. It is held by pointer so that it can be closed in
    // mid-test.
    auto locker = std::make_unique<db::Connection>();
    locker->Open(db.connectionString());
    // An exclusive transaction keeps other connections from writing to the file, so the Update
    // below has to fail while the typed note is still pending.
    locker->execute(QStringLiteral("begin exclusive"));
    w->cmdUpdate->click();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    const test::Message& m = svc.messages().shown.front();
    QCOMPARE(m.title, ui::appTitle());
    QCOMPARE(m.icon, ui::Icon::None);
    QCOMPARE(m.buttons, ui::Buttons::OK);
    // The message must be the bare description, with no 错误 in front, and it must name the lock as
    // the cause.
    QVERIFY(!m.text.startsWith(QStringLiteral("错误")));
    QVERIFY(m.text.contains(QStringLiteral("锁定")));
    // After the failure the window must still be in adding mode with the text in place, so the
    // user can try again without retyping.
    QVERIFY(w->addingNote());
    QVERIFY(changing(w));
    QCOMPARE(w->txtField2->toPlainText(), QStringLiteral("锁住时写的"));
    // Closing the connection ends its transaction and frees the lock. The same pending note can
    // then be saved by a second click.
    locker.reset();
    w->cmdUpdate->click();
    // Still one message: the retry succeeded silently and did not report the old error again.
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(db.column(QStringLiteral("select Note from [Note] order by ID")),
             QStringList({QStringLiteral("公告1"), QStringLiteral("锁住时写的")}));
    QCOMPARE(position(w), 2);
    QVERIFY(browsing(w));
    w->close();
}

void TestNote::deleteNotes_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected");  // position afterwards
    QTest::addColumn<QString>("shown");
    // Deleting note 2 of 3 leaves the position at 2, where 公告3 has moved up.
    QTest::newRow("middle: the next note") << 3 << 2 << 2 << QStringLiteral("公告3");
    // Deleting note 3 of 3 leaves no third place, so the position falls back to 2 and shows 公告2.
    QTest::newRow("last: the new last note") << 3 << 3 << 2 << QStringLiteral("公告2");
    QTest::newRow("only: an empty list") << 1 << 1 << int(db::Recordset::adPosUnknown) << QString();
}

void TestNote::deleteNotes() {
    QFETCH(int, count);
    QFETCH(int, start);
    QFETCH(int, expected);
    QFETCH(QString, shown);
    test::Services svc;
    test::TempDb db;
    addNotes(db, count);
    QPointer<frmNote> w = openNote();
    w->adoPrimaryRS()->setAbsolutePosition(start);
    w->cmdDelete->click();
    // On failure the text of the last message is printed, which tells why the deletion was
    // refused.
    QVERIFY2(svc.messages().shown.empty(), qPrintable(svc.messages().last()));
    QCOMPARE(db.count(QStringLiteral("Note")), count - 1);
    QCOMPARE(position(w), expected);
    QCOMPARE(w->txtField2->toPlainText(), shown);
    QCOMPARE(w->lblStatus->text(), QStringLiteral("Record: %1").arg(expected));
    QCOMPARE(w->grdDataGrid->model()->rowCount(), count - 1);
    // Only the case with one note ends with an empty list, where a further Delete has no current
    // record to work on.
    if (count == 1) {
        QCOMPARE(w->adoPrimaryRS()->currentIndex(), -1);
        // Delete with nothing left reports the description alone.
        w->cmdDelete->click();
        QCOMPARE(svc.messages().shown.size(), size_t(1));
        QCOMPARE(svc.messages().shown.front().icon, ui::Icon::None);
        QVERIFY(!svc.messages().last().startsWith(QStringLiteral("错误")));
    }
    w->close();
}

void TestNote::refreshReadsAgain() {
    test::Services svc;
    test::TempDb db;
    addNotes(db, 2);
    QPointer<frmNote> w = openNote();
    addNote(db, QStringLiteral("别人加的"));
    // The recordset keeps what it read earlier, so a row added through another route is not seen
    // until Refresh.
    QCOMPARE(w->grdDataGrid->model()->rowCount(), 2);
    w->cmdRefresh->click();
    QCOMPARE(w->grdDataGrid->model()->rowCount(), 3);
    // Grid and boxes must still share one recordset after Refresh. If the grid kept an older one,
    // it would stop following the position.
    QCOMPARE(w->grdDataGrid->recordset(), w->adoPrimaryRS());
    // Refresh goes to the first note, so Last is needed to reach the new one.
    QCOMPARE(w->lblStatus->text(), QStringLiteral("Record: 1"));
    w->cmdLast->click();
    QCOMPARE(w->txtField2->toPlainText(), QStringLiteral("别人加的"));
    w->close();
}

void TestNote::hostileNotesRoundTrip_data() {
    QTest::addColumn<QString>("text");
    // The values come from a shared list, so a value added there is tested here too, under its own
    // row name.
    for (const auto& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
}

void TestNote::hostileNotesRoundTrip() {
    QFETCH(QString, text);
    test::Services svc;
    test::TempDb db;
    QPointer<frmNote> w = openNote();
    w->cmdAdd->click();
    w->txtField2->setPlainText(text);
    // The box may change what it is given, for instance by turning \r\n into \n. What it reports
    // back is therefore the value to expect from the table, not the raw text.
    const QString typed = w->txtField2->toPlainText();
    w->cmdUpdate->click();
    QVERIFY(svc.messages().shown.empty());
    QCOMPARE(db.column(QStringLiteral("select Note from [Note]")), QStringList{typed});
    w->close();
    test::settle();

    // Read back by a new editor and by the viewer.
    QPointer<frmNote> again = openNote();
    QCOMPARE(again->txtField2->toPlainText(), typed);
    again->close();
    QPointer<frmView> view = new frmView;
    // The viewer puts a day and a rule around each note, so the note is looked for inside the
    // text. The window need not be shown for this.
    QVERIFY(view->bulletinText().contains(typed));
    view->close();
}

void TestNote::openFailureShowsDescription() {
    test::Services svc;
    test::TempDb db;
    // The path lies in the test's own folder but names a file that does not exist, so opening
    // fails for that reason.
    session().ConnectionString = db::connectionStringForFile(db.folder() + QStringLiteral("/missing.mdb"));
    // The window is made directly because openNote() waits for it to become active, and this one
    // is expected to be gone or hidden after the failure.
    QPointer<frmNote> w = new frmNote;
    w->show();
    test::settle();
    QVERIFY(w.isNull() || !ui::isLoaded(w));
    QVERIFY(w.isNull() || !w->isVisible());
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.front().icon, ui::Icon::None);
    QVERIFY(svc.messages().last().startsWith(QStringLiteral("找不到数据库文件")));
    // Shown modal, as the main window shows it, it returns at once.
    (new frmNote)->showModal();
    QCOMPARE(svc.messages().shown.size(), size_t(2));
    // Takes the modal window's message off again, so the viewer's own message brings the count
    // from 1 back to 2.
    svc.messages().shown.pop_back();

    QPointer<frmView> v = new frmView;
    v->show();
    test::settle();
    QVERIFY(v.isNull() || !ui::isLoaded(v));
    QCOMPARE(svc.messages().shown.size(), size_t(2));
    QVERIFY(svc.messages().last().startsWith(QStringLiteral("找不到数据库文件")));
}

void TestNote::layoutAtSizes() {
    test::Services svc;
    test::TempDb db;
    addNotes(db, 3);
    QPointer<frmNote> w = openNote();
    // The smallest allowed size is where parts would overlap, and the large one shows whether the
    // grid takes up the extra space.
    for (const QSize size : {w->minimumSize(), QSize(1200, 900)}) {
        w->resize(size);
        test::settle();
        const QRect grid = w->grdDataGrid->geometry();
        QVERIFY(grid.height() > 0);
        QVERIFY(grid.bottom() < w->picButtons->geometry().top());
        QVERIFY(w->picButtons->geometry().bottom() < w->picStatBox->geometry().top());
        // QRect::bottom() is the last row inside the rectangle, so a strip flush with the lower
        // edge ends at height - 1, for example 899 in a window 900 high.
        QCOMPARE(w->picStatBox->geometry().bottom(), w->height() - 1);
        QCOMPARE(grid.width(), w->width());
        // Status label between Previous and Next, Last inside the strip.
        QVERIFY(w->lblStatus->geometry().left() >= w->cmdPrevious->geometry().right());
        QVERIFY(w->lblStatus->geometry().right() < w->cmdNext->geometry().left());
        // Next and Last may touch or share a border: up to two pixel columns of overlap are
        // accepted.
        QVERIFY(w->cmdNext->geometry().right() < w->cmdLast->geometry().left() + 2);
        QVERIFY(w->cmdLast->geometry().right() < w->width());
        QVERIFY(w->cmdClose->geometry().right() < w->width());
    }
    w->close();
}

// The later note comes first. Each entry is the day, 42 dashes, a line break, the note and a blank
// line.
void TestNote::viewerText() {
    test::Services svc;
    test::TempDb db;
    addNote(db, QStringLiteral("第一条"), QStringLiteral("2024-01-01 08:00:00"));
    addNote(db, QStringLiteral("第二条\r\n两行"), QStringLiteral("2024-02-02 09:30:00"));
    session().ConnectionString = db.connectionString();
    QPointer<frmView> v = new frmView;
    v->show();
    test::settle();
    QCOMPARE(v->windowTitle(), QStringLiteral("公告信息"));
    const QString rule(42, QLatin1Char('-'));
    QCOMPARE(v->bulletinText(), QStringLiteral("2024-02-02 09:30:00") + rule + QStringLiteral("\r\n第二条\r\n两行\r\n\r\n") +
                                    QStringLiteral("2024-01-01 08:00:00") + rule + QStringLiteral("\r\n第一条\r\n\r\n"));
    // The text box turns \r\n into \n, so the same bulletin is compared in two forms: as built,
    // and as displayed.
    QCOMPARE(v->Text1->toPlainText(), QStringLiteral("2024-02-02 09:30:00") + rule + QStringLiteral("\n第二条\n两行\n\n") +
                                          QStringLiteral("2024-01-01 08:00:00") + rule + QStringLiteral("\n第一条\n\n"));
    v->close();
}

void TestNote::viewerEmptyDays() {
    test::Services svc;
    test::TempDb db;
    // A null day and an empty one must look alike: the entry starts straight with the rule, with
    // no placeholder text before it.
    addNote(db, QStringLiteral("无日期"), QVariant());
    addNote(db, QStringLiteral("空日期"), QStringLiteral(""));
    QPointer<frmView> v = new frmView;
    const QString rule(42, QLatin1Char('-'));
    QCOMPARE(v->bulletinText(), rule + QStringLiteral("\r\n空日期\r\n\r\n") + rule + QStringLiteral("\r\n无日期\r\n\r\n"));
    v->close();
}

void TestNote::viewerEmptyTable() {
    test::Services svc;
    test::TempDb db;
    QPointer<frmView> v = new frmView;
    v->show();
    test::settle();
    // An empty table is not an error. The viewer stays open with no text and no message, unlike
    // when the file is missing.
    QVERIFY(ui::isLoaded(v));
    QCOMPARE(v->bulletinText(), QString());
    QCOMPARE(v->Text1->toPlainText(), QString());
    QVERIFY(svc.messages().shown.empty());
    v->close();
}

// Nothing is compared here; the pictures are for looking at. The second note has two lines so that
// wrapping and line breaks show up.
void TestNote::screenshots() {
    test::Services svc;
    test::TempDb db;
    addNote(db, QStringLiteral("本周五下午三点召开信贷工作会议，请各信贷员准时参加。"), QStringLiteral("2024-03-01 09:00:00"));
    addNote(db, QStringLiteral("请于月底前完成农户信用等级评定资料的录入。\n资料不全的农户暂不评定。"),
            QStringLiteral("2024-03-08 10:15:00"));
    addNote(db, QStringLiteral("系统将于周日晚上备份数据库。"), QStringLiteral("2024-03-15 16:40:00"));
    QPointer<frmNote> w = openNote();
    w->resize(w->minimumSize());
    // The longer wait gives layout and painting time to finish before the picture is taken.
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmNote_min"));
    w->resize(1100, 800);
    w->adoPrimaryRS()->setAbsolutePosition(2);
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmNote_large"));
    // Adding mode gets a picture of its own, since it swaps the row of buttons and empties the
    // boxes.
    w->cmdAdd->click();
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmNote_adding"));
    w->cmdCancel->click();
    w->close();

    QPointer<frmView> v = new frmView;
    v->show();
    v->resize(v->minimumSize());
    test::settle(50);
    test::screenshot(v, QStringLiteral("frmView_min"));
    v->resize(1000, 700);
    test::settle(50);
    test::screenshot(v, QStringLiteral("frmView_large"));
    v->close();
}

QUELLMARK_TEST_MAIN(TestNote)
#include "test_note.moc"
