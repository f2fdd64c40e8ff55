// The account window through its controls: what a normal and a super user
// see, every check of Save in its order, Add/Delete/Cancel and their states.
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTest>

#include "core/db/Connection.h"
#include "core/password.h"
#include "core/schema/AccountRoles.h"
#include "tests/common/Engines.h"
#include "core/session.h"
#include "core/textrules.h"
#include "forms/admin/frmUser.h"
#include "tests/common/Engines.h"
#include "tests/common/HostileValues.h"
#include "tests/common/TestSupport.h"

namespace {

// The tests compare these texts for exact equality with what the window showed, so a change to one
// character of a message, punctuation included, must be made here too.
const QString kSaved = QStringLiteral("保存成功!");
const QString kEmptyName = QStringLiteral("用户名不能为空,请重新输入!");
const QString kOldWrong = QStringLiteral("旧密码输入不正确或为空,请重新输入!");
const QString kNewWrong = QStringLiteral("新密码与确认密码输入不一致或都为空,请重新输入新密码!");

// Callers pass the name as it would be stored, already trimmed: a box holding "  clerk  " is
// expected to be refused with "用户名[clerk]已存在,请换个用户名!".
QString taken(const QString& name) { return QStringLiteral("用户名[") + name + QStringLiteral("]已存在,请换个用户名!"); }

// The session is filled before the window is built, because the title, the rows shown and the
// enabled buttons depend on who is signed in. Callers set up their Services and TempDb first, and
// most keep the returned window in a QPointer, which turns null once the window is destroyed.
frmUser* openAs(const QString& user, bool super) {
    session().CurrentUserName = user;
    session().CurrentUserIsSuper = super;
    auto* w = new frmUser;
    w->show();
    test::settle();
    return w;
}

// The enabled flags of the grid and of the four buttons whose state changes with the mode. Close
// is left out, so a test that cares about it checks it separately.
struct State {
    bool grid, add, del, save, cancel;
};

// The braces fill State by position, so the button indexes must stay in the order of its fields: 0
// Add, 1 Delete, 2 Save, 3 Cancel.
State stateOf(frmUser* w) {
    return {w->dgdUser->isEnabled(), w->cmdEdit[0]->isEnabled(), w->cmdEdit[1]->isEnabled(), w->cmdEdit[2]->isEnabled(),
            w->cmdEdit[3]->isEnabled()};
}

// This is a macro because a failed QCOMPARE returns from the function it stands in: inside a
// helper function the calling test would carry on. The state is read once, so all five comparisons
// refer to the same moment, and the do/while makes the whole a single statement.
#define QCOMPARE_STATE(w, g, a, d, s, c) \
    do {                                 \
        const State st = stateOf(w);     \
        QCOMPARE(st.grid, g);            \
        QCOMPARE(st.add, a);             \
        QCOMPARE(st.del, d);             \
        QCOMPARE(st.save, s);            \
        QCOMPARE(st.cancel, c);          \
    } while (0)

// Sets the texts directly, without key events. Unlike typePasswords it takes the new password and
// its confirmation separately, so it can also produce a pair that differs.
void fillPasswords(frmUser* w, const QString& oldPw, const QString& newPw, const QString& confirm) {
    w->txtPassword[0]->setText(oldPw);
    w->txtPassword[1]->setText(newPw);
    w->txtPassword[2]->setText(confirm);
}

// Password boxes and stored passwords are compared without printing them.
bool holds(const QLineEdit* box, const QString& text) { return box->text() == text; }

// Returns the raw QVariant so that a null password stays distinct from an empty one. The name is
// bound as a parameter, which lets names with a quote, such as "bob's", be looked up.
QVariant storedPassword(test::TempDb& db, const QString& name) {
    return db.scalar(QStringLiteral("select 密码 from 系统管理员 where 用户名 = ?"), {name});
}

// A person's hands: clicks on the real buttons and grid rows, typing into boxes.
void click(QPushButton* b) {
    // A real mouse click has no effect on a disabled button. Tests that call cmdEdit_Click
    // directly bypass that state and reach the handler even when the button is off.
    QTest::mouseClick(b, Qt::LeftButton);
    test::settle();
}

// Item views take mouse input on their viewport, and visualRect is given in the viewport's
// coordinates, so both must be used together. A row of -1, as rowOf returns for an unknown name,
// gives an invalid index with no cell to hit.
void clickRow(frmUser* w, int row) {
    QAbstractItemView* grid = w->dgdUser;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, 0)).center());
    test::settle();
}

// Empties the box by keyboard before typing, so the old text is replaced rather than extended.
// With an empty text no further key is sent and the box is left blank.
void typeInto(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
}

// The confirmation gets the same text as the new password, so a save after this call can't fail
// because the two differ.
void typePasswords(frmUser* w, const QString& oldPw, const QString& newPw) {
    typeInto(w->txtPassword[0], oldPw);
    typeInto(w->txtPassword[1], newPw);
    typeInto(w->txtPassword[2], newPw);
}

// Picks a user type in the box with the keyboard, as a person does.
void chooseType(frmUser* w, int index) {
    // The box is treated as having two entries, with Up leading to 0 and Down to 1. If it already
    // stands on the wanted entry the key changes nothing, so a caller who needs a real change must
    // go to the other entry first. A failed comparison here marks the test as failed but returns
    // only from this helper.
    w->cboUser->setFocus();
    QTest::keyClick(w->cboUser, index == 0 ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(w->cboUser->currentIndex(), index);
}

// The grid's row that shows the account.
int rowOf(frmUser* w, const QString& name) {
    // The cell is trimmed before the comparison, so a padded value still matches, but name itself
    // must come without outer spaces. Letter case counts, and the first match wins.
    const QAbstractItemModel* model = w->dgdUser->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data().toString().trimmed() == name) return row;
    return -1;
}

// toInt turns a null into 0, the same number a normal user has, so a result of 0 does not by
// itself prove that the account exists.
int rightsOf(test::TempDb& db, const QString& name) {
    return db.scalar(QStringLiteral("select 权限 from 系统管理员 where 用户名 = ?"), {name}).toInt();
}

// kOwnAccount is expected from Delete alone. kLastSuper is expected both from Delete and from a
// Save that would turn the last super user into a normal one.
const QString kOwnAccount = QStringLiteral("不能删除当前登录的用户!");
const QString kLastSuper = QStringLiteral("至少要保留一个超级用户!");

}  // namespace

// QtTest runs the private slots in the order they are declared and calls a slot ending in _data to
// supply the rows for its namesake. The methods build their own Services, TempDb and window, so no
// test relies on accounts left by another. Most close the window at the end, while the database
// still exists.
class TestUser : public QObject {
    Q_OBJECT
private slots:
    void unreadableAccountsAreNeverWritten();
    void normalUserSeesOnlyHisAccount();
    void superUserOpensOnHisOwnRow_data();
    void superUserOpensOnHisOwnRow();
    void typeColumnShowsTheUserType_data();
    void typeColumnShowsTheUserType();
    void addStaysInAddingMode();
    void addHostileNames_data();
    void addHostileNames();
    void renameChecks();
    void oldPasswordCheck_data();
    void oldPasswordCheck();
    void newPasswordCheck_data();
    void newPasswordCheck();
    void deleteLastRow();
    void deleteMovesToTheNextRow_data();
    void deleteMovesToTheNextRow();
    void deleteAnsweredNo();
    void sessionFollowsOnlyItsOwnAccount_data();
    void sessionFollowsOnlyItsOwnAccount();
    void saveWithoutCurrentRowReportsError();
    void failedStoreLeavesNothingPending();
    void deleteKeepsSomeoneInCharge_data();
    void deleteKeepsSomeoneInCharge();
    void addCancelThenOwnPasswordKeepsRights();
    void typeWrittenOnlyWhenChosen_data();
    void typeWrittenOnlyWhenChosen();
    void passwordBoxesShowStars();
    void enterAndEscClose();
    void screenshots();
    void serverAccountsChangeOnTheServer();
};

// The accounts cannot be read when the window opens: it says why and
// only shows; no button, typed box or key writes an account.
void TestUser::unreadableAccountsAreNeverWritten() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("pw1"), true);
    db.addUser(QStringLiteral("clerk"), QStringLiteral("pw2"), false);
    // Joins name, password and rights into one string per account, in insertion order, so a single
    // list comparison later reveals a change to any of the three.
    const QStringList before = db.column(QStringLiteral("select 用户名 || '|' || 密码 || '|' || 权限 from 系统管理员 order by rowid"));
    // Declared outside the block because the window has to outlive the injected failure.
    frmUser* w = nullptr;
    {
        // The failure covers just the opening of the window. After the block statements on the
        // table work again, so the unchanged accounts checked later prove that the window itself
        // refuses to write, not that the database still rejects the statements.
        test::FailStatements fail(QStringLiteral("系统管理员"));
        w = openAs(QStringLiteral("admin"), true);
        // Makes sure a statement really failed. Without this the rest could pass or fail for
        // reasons that have nothing to do with an unreadable table.
        QVERIFY(fail.failed() > 0);
    }
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    // Only the fixed beginning is compared, so the text after it may vary. The full message is
    // printed if the check fails.
    QVERIFY2(svc.messages().last().startsWith(QStringLiteral("无法读取用户列表,本窗口只能查看,不能修改。")),
             qPrintable(svc.messages().last()));
    for (int b : {frmUser::kAdd, frmUser::kDelete, frmUser::kSave, frmUser::kCancel}) QVERIFY(!w->cmdEdit[size_t(b)]->isEnabled());
    QVERIFY(w->cmdEdit[frmUser::kClose]->isEnabled());
    // "pw1" is admin's correct password and the two new ones agree, so Save would have no reason
    // of its own to refuse these entries if it could be reached.
    w->txtPassword[0]->setFocus();
    QTest::keyClicks(w->txtPassword[0], QStringLiteral("pw1"));
    QTest::keyClicks(w->txtPassword[1], QStringLiteral("new"));
    QTest::keyClicks(w->txtPassword[2], QStringLiteral("new"));
    for (int b : {frmUser::kAdd, frmUser::kSave, frmUser::kDelete}) QTest::mouseClick(w->cmdEdit[size_t(b)], Qt::LeftButton);
    QTest::keyClick(w->txtPassword[2], Qt::Key_Return);
    QCOMPARE(db.column(QStringLiteral("select 用户名 || '|' || 密码 || '|' || 权限 from 系统管理员 order by rowid")), before);
    // Still the one message from opening: neither the clicks on the disabled buttons nor the keys
    // produced another.
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QTest::mouseClick(w->cmdEdit[frmUser::kClose], Qt::LeftButton);
    QVERIFY(!ui::isLoaded(w));
}

void TestUser::normalUserSeesOnlyHisAccount() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("alice"), QStringLiteral("pw1"), false);
    db.addUser(QStringLiteral("boss"), QStringLiteral("pw2"), true);
    db.addUser(QStringLiteral("carol"), QStringLiteral("pw3"), false);
    QPointer<frmUser> w = openAs(QStringLiteral("alice"), false);

    QCOMPARE(w->windowTitle(), QStringLiteral("当前用户:alice"));
    QCOMPARE(w->stbUser->tabText(0), QStringLiteral(" 用户属性"));
    auto* model = w->dgdUser->model();
    // Three accounts are stored, but the list holds one row because the session is not a super
    // user's.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("管理员"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("权限"));
    QVERIFY(w->dgdUser->isColumnHidden(2));  // the password is never shown
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("alice"));
    // The model keeps the stored number and the delegate turns it into words, so the shown text
    // has to be asked of the delegate. For alice the value 0 becomes "普通用户".
    auto* typeDelegate = qobject_cast<QStyledItemDelegate*>(w->dgdUser->itemDelegateForIndex(model->index(0, 1)));
    QVERIFY(typeDelegate);
    QCOMPARE(typeDelegate->displayText(model->index(0, 1).data(Qt::EditRole), QLocale()), QStringLiteral("普通用户"));
    QCOMPARE(w->txtUser->text(), QStringLiteral("alice"));
    QVERIFY(!w->cboUser->isEnabled());
    QCOMPARE(w->cboUser->currentText(), QStringLiteral("普通用户"));
    QCOMPARE_STATE(w, true, false, false, true, false);

    // A refused save, a good save and a cancel never give Add or Delete.
    w->cmdEdit_Click(2);
    // All three password boxes are empty here, so the old and the new password check would both
    // fail. Getting the old one's message shows that it runs first.
    QCOMPARE(svc.messages().last(), kOldWrong);
    QCOMPARE_STATE(w, true, false, false, true, false);
    fillPasswords(w, QStringLiteral("pw1"), QStringLiteral("new1"), QStringLiteral("new1"));
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE_STATE(w, true, false, false, true, false);
    QVERIFY(password::verify(QStringLiteral("new1"), storedPassword(db, QStringLiteral("alice"))));
    // A normal user's save changes the password but must leave the rights at 0.
    QCOMPARE(db.scalar(QStringLiteral("select 权限 from 系统管理员 where 用户名 = 'alice'")).toInt(), 0);
    w->cmdEdit_Click(3);
    QCOMPARE_STATE(w, true, false, false, true, false);
    w->close();
}

void TestUser::superUserOpensOnHisOwnRow_data() {
    // current is the signed-in name and row the expected zero-based position in the list, with -1
    // meaning that no row is current.
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("row");
    QTest::newRow("own row found") << QStringLiteral("carol") << 2;
    QTest::newRow("first row") << QStringLiteral("alice") << 0;
    // Finding the own row is case-sensitive: "Carol" does not land on carol. The duplicate check
    // in Save differs, as it treats "CLERK" and "clerk" as the same name.
    QTest::newRow("name differs in case: no row") << QStringLiteral("Carol") << -1;
    QTest::newRow("account gone: no row") << QStringLiteral("nobody") << -1;
}

void TestUser::superUserOpensOnHisOwnRow() {
    QFETCH(QString, current);
    QFETCH(int, row);
    test::Services svc;
    test::TempDb db;
    // The insertion order fixes the expected rows: alice is 0, bob 1 and carol 2.
    db.addUser(QStringLiteral("alice"), QStringLiteral("a"), false);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), true);
    db.addUser(QStringLiteral("carol"), QStringLiteral("c"), true);
    QPointer<frmUser> w = openAs(current, true);
    QCOMPARE(w->dgdUser->model()->rowCount(), 3);
    QCOMPARE(w->accounts().currentIndex(), row);
    QVERIFY(w->cboUser->isEnabled());
    // The type box opens on 1 whichever row is current. For alice that differs from her stored
    // rights of 0, so the box must not be read as showing the selected account's type.
    QCOMPARE(w->cboUser->currentIndex(), 1);
    // Save and Delete are enabled here even when no row matched, so their handlers have to cope
    // with having no current row.
    QCOMPARE_STATE(w, true, true, true, true, false);
    if (row >= 0) {
        QCOMPARE(w->selectedUserName(), current);
        QCOMPARE(w->txtUser->text(), current);
    }
    QVERIFY(svc.messages().shown.empty());
    w->close();
}

void TestUser::typeColumnShowsTheUserType_data() {
    // stored goes into 权限 unchanged. Zero reads as a normal user and the other values tried, -1, 1
    // and 2, as a super user, so the display must test for nonzero and not for equality with 1.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("0") << QVariant(0) << QStringLiteral("普通用户");
    QTest::newRow("1") << QVariant(1) << QStringLiteral("超级用户");
    QTest::newRow("-1, true of older data") << QVariant(-1) << QStringLiteral("超级用户");
    QTest::newRow("2") << QVariant(2) << QStringLiteral("超级用户");
}

void TestUser::typeColumnShowsTheUserType() {
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    // Inserted by SQL because addUser takes the rights as true or false and could not store -1 or
    // 2.
    db.exec(QStringLiteral("insert into 系统管理员 (用户名, 密码, 权限) values ('other', 'x', ?)"), {stored});
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    auto* model = w->dgdUser->model();
    QCOMPARE(model->rowCount(), 2);
    const QModelIndex type = model->index(1, 1);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(w->dgdUser->itemDelegateForIndex(type));
    QVERIFY(delegate);
    QCOMPARE(delegate->displayText(type.data(Qt::EditRole), QLocale()), shown);
    // The first row is checked as well, so a delegate giving one text for the whole column would
    // be caught.
    QCOMPARE(delegate->displayText(model->index(0, 1).data(Qt::EditRole), QLocale()), QStringLiteral("超级用户"));
    w->close();
}

void TestUser::addStaysInAddingMode() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    // Puts something in the box so that the check for empty boxes after Add shows an actual
    // clearing.
    w->txtPassword[0]->setText(QStringLiteral("x"));
    // Add is the way into adding mode: the boxes are emptied, the type goes to 0, and the grid,
    // Add and Delete are switched off until Cancel.
    w->cmdEdit_Click(0);
    QVERIFY(w->addingUser());
    QCOMPARE_STATE(w, false, false, false, true, true);
    QCOMPARE(w->txtUser->text(), QString());
    QCOMPARE(w->cboUser->currentIndex(), 0);
    for (QLineEdit* box : w->txtPassword) QVERIFY(holds(box, QString()));

    // The outer spaces are deliberate. The stored name must be "clerk", while the box keeps the
    // text as it was typed.
    w->txtUser->setText(QStringLiteral("  clerk  "));
    w->cboUser->setCurrentIndex(1);
    fillPasswords(w, QString(), QStringLiteral(" pw "), QStringLiteral(" pw "));
    w->cmdEdit_Click(2);  // no old password asked when adding
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(svc.messages().shown.back().icon, ui::Icon::Information);
    QCOMPARE(svc.messages().shown.back().title, ui::appTitle());
    QCOMPARE(db.column(QStringLiteral("select 用户名 from 系统管理员 order by rowid")),
             QStringList({QStringLiteral("admin"), QStringLiteral("clerk")}));
    QCOMPARE(db.scalar(QStringLiteral("select 权限 from 系统管理员 where 用户名 = 'clerk'")).toInt(), 1);
    const QVariant stored = storedPassword(db, QStringLiteral("clerk"));
    QVERIFY(password::isHashForm(stored.toString()));
    // Both boxes held " pw ", but the hash is made from the trimmed "pw".
    QVERIFY(password::verify(QStringLiteral("pw"), stored));
    QCOMPARE(session().CurrentUserName, QStringLiteral("admin"));
    QCOMPARE(w->windowTitle(), QStringLiteral("当前用户:admin"));

    // Still adding: the boxes keep what was typed, grid and Add stay off.
    QVERIFY(w->addingUser());
    QCOMPARE(w->txtUser->text(), QStringLiteral("  clerk  "));
    QVERIFY(holds(w->txtPassword[1], QStringLiteral(" pw ")));
    QCOMPARE_STATE(w, false, false, false, true, true);

    // The same name again is refused.
    w->cmdEdit_Click(2);
    // The message names the trimmed "clerk" although the box held spaces around it, which shows
    // that trimming comes before the duplicate check.
    QCOMPARE(svc.messages().last(), taken(QStringLiteral("clerk")));
    QCOMPARE(svc.messages().shown.back().icon, ui::Icon::Critical);
    // A refused name is cleared from its box, which is why the next attempt has to set the name
    // again. The password boxes are not refilled between these attempts.
    QCOMPARE(w->txtUser->text(), QString());
    QCOMPARE(db.count(QStringLiteral("系统管理员")), 2);
    // Names compare as the column stores them: without regard to letter case.
    w->txtUser->setText(QStringLiteral("CLERK"));
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().last(), taken(QStringLiteral("CLERK")));

    // Cancel is what ends adding mode. The successful save before it did not.
    w->cmdEdit_Click(3);
    QVERIFY(!w->addingUser());
    QCOMPARE_STATE(w, true, true, true, true, false);
    w->close();
}

void TestUser::addHostileNames_data() {
    QTest::addColumn<QString>("typed");
    // Each hostile value becomes a row of its own, so a failure names the value that caused it.
    for (const auto& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
    // Sixteen Chinese characters take 48 bytes in UTF-8, so this row fails if the limit is applied
    // to bytes instead of characters.
    QTest::newRow("16 characters") << QStringLiteral("一二三四五六七八九十一二三四五六");
}

void TestUser::addHostileNames() {
    QFETCH(QString, typed);
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    w->cmdEdit_Click(0);
    w->txtUser->setText(typed);
    QVERIFY(w->txtUser->text().size() <= 16);
    // The expected name is worked out from the box's text, not from typed, because the box may
    // already have shortened it. Trimming comes before cutting: the other way round, leading
    // spaces would use up part of the 16 characters.
    const QString expected = textrules::cutToSize(textrules::trimSpaces(w->txtUser->text()), 16);
    fillPasswords(w, {}, QStringLiteral("pw"), QStringLiteral("pw"));
    w->cmdEdit_Click(2);
    // A value that consists of nothing but trimmed characters counts as an empty name: it is
    // refused and admin stays the only account.
    if (expected.isEmpty()) {
        QCOMPARE(svc.messages().last(), kEmptyName);
        QCOMPARE(db.count(QStringLiteral("系统管理员")), 1);
        w->close();
        return;
    }
    QCOMPARE(svc.messages().last(), kSaved);
    // Finding exactly one row through a bound parameter shows that the name was stored literally,
    // with no quote or wildcard in it taking effect.
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 系统管理员 where 用户名 = ?"), {expected}).toInt(), 1);
    QCOMPARE(session().CurrentUserName, QStringLiteral("admin"));
    // Found again by the duplicate check.
    w->txtUser->setText(typed);
    // The window is still in adding mode after the first save, so this is a second attempt to add
    // and not an edit of the new row.
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().last(), taken(expected));
    QCOMPARE(db.count(QStringLiteral("系统管理员")), 2);
    w->close();
}

void TestUser::renameChecks() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), false);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    // Positions count from 1 while currentIndex counts from 0, so 2 selects bob, who stands at
    // index 1.
    w->accounts().setAbsolutePosition(2);
    QCOMPARE(w->txtUser->text(), QStringLiteral("bob"));
    // Selecting another row leaves the user type box alone.
    QCOMPARE(w->cboUser->currentIndex(), 1);

    // Renaming to a taken name is refused and changes nothing.
    w->txtUser->setText(QStringLiteral("admin"));
    // The old password is right and the new pair agrees, which leaves the taken name as the one
    // reason to refuse.
    fillPasswords(w, QStringLiteral("b"), QStringLiteral("n"), QStringLiteral("n"));
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().last(), taken(QStringLiteral("admin")));
    // The name box is emptied but the password boxes are not. The next save relies on that: it
    // refills just the name and still goes through with old "b" and new "n".
    QCOMPARE(w->txtUser->text(), QString());
    QCOMPARE(db.column(QStringLiteral("select 用户名 from 系统管理员 order by rowid")),
             QStringList({QStringLiteral("admin"), QStringLiteral("bob")}));

    // Keeping the own name (typed with spaces) is no duplicate; the type box,
    // not changed for this account, is not written.
    w->txtUser->setText(QStringLiteral("  bob "));
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(db.column(QStringLiteral("select 用户名 from 系统管理员 order by rowid")),
             QStringList({QStringLiteral("admin"), QStringLiteral("bob")}));
    // The type box shows 1 while bob's rights are 0. Writing the box on every save would make him
    // a super user here without anybody choosing it.
    QCOMPARE(db.scalar(QStringLiteral("select 权限 from 系统管理员 where 用户名 = 'bob'")).toInt(), 0);
    QVERIFY(password::verify(QStringLiteral("n"), storedPassword(db, QStringLiteral("bob"))));

    // A real rename with a quote in the new name.
    w->txtUser->setText(QStringLiteral("bob's"));
    // The old password is now "n", set by the save just before. Each save in this test has to
    // start from the password the previous one stored.
    fillPasswords(w, QStringLiteral("n"), QStringLiteral("m"), QStringLiteral("m"));
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(db.column(QStringLiteral("select 用户名 from 系统管理员 order by rowid")),
             QStringList({QStringLiteral("admin"), QStringLiteral("bob's")}));
    QCOMPARE(w->selectedUserName(), QStringLiteral("bob's"));

    // Saving the renamed account again: its new name is its own, not taken.
    fillPasswords(w, QStringLiteral("m"), QStringLiteral("k"), QStringLiteral("k"));
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().last(), kSaved);
    QVERIFY(password::verify(QStringLiteral("k"), storedPassword(db, QStringLiteral("bob's"))));
    // Renames and repeated saves changed rows in place, so the count is still two.
    QCOMPARE(db.count(QStringLiteral("系统管理员")), 2);
    w->close();
}

void TestUser::oldPasswordCheck_data() {
    // stored is the account's password, hashed tells whether it is hashed before being inserted or
    // put in as it stands, and typed is what goes into the old password box.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("hashed");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("hash, right") << QVariant(QStringLiteral("secret")) << true << QStringLiteral("secret") << true;
    // The typed text is trimmed before it is checked, so "  secret " matches "secret". Letter case
    // is kept, which makes "secreT" wrong.
    QTest::newRow("hash, right with spaces") << QVariant(QStringLiteral("secret")) << true << QStringLiteral("  secret ") << true;
    QTest::newRow("hash, wrong") << QVariant(QStringLiteral("secret")) << true << QStringLiteral("secreT") << false;
    QTest::newRow("hash, blank") << QVariant(QStringLiteral("secret")) << true << QString() << false;
    QTest::newRow("hash, spaces only") << QVariant(QStringLiteral("secret")) << true << QStringLiteral("   ") << false;
    QTest::newRow("legacy clear text, right") << QVariant(QStringLiteral("secret")) << false << QStringLiteral("secret") << true;
    // For clear text the stored side is trimmed as well: " secret " in the table matches a typed
    // "secret".
    QTest::newRow("legacy clear text with spaces") << QVariant(QStringLiteral(" secret ")) << false << QStringLiteral("secret") << true;
    QTest::newRow("legacy clear text, wrong") << QVariant(QStringLiteral("secret")) << false << QStringLiteral("Secret") << false;
    // An empty stored password does not let a blank entry through. The check refuses a blank entry
    // before equality could count, and the next row shows the same for spaces on both sides.
    QTest::newRow("stored empty, blank typed") << QVariant(QStringLiteral("")) << false << QString() << false;
    QTest::newRow("stored spaces, spaces typed") << QVariant(QStringLiteral("  ")) << false << QStringLiteral("  ") << false;
    QTest::newRow("stored null") << QVariant() << false << QStringLiteral("x") << false;
    QTest::newRow("16 characters") << QVariant(QStringLiteral("abcdefghijklmnop")) << true << QStringLiteral("abcdefghijklmnop") << true;
}

void TestUser::oldPasswordCheck() {
    QFETCH(QVariant, stored);
    QFETCH(bool, hashed);
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    test::Services svc;
    test::TempDb db;
    // Kept in its stored form so that a refused save can be compared with it. Hashing again later
    // would not give an equal string if the hash is salted.
    const QVariant value = hashed ? QVariant(password::hash(stored.toString())) : stored;
    db.exec(QStringLiteral("insert into 系统管理员 (用户名, 密码, 权限) values ('worker', ?, 0)"), {value});
    QPointer<frmUser> w = openAs(QStringLiteral("worker"), false);
    // The new pair is valid in every row, so the old password alone decides the outcome.
    fillPasswords(w, typed, QStringLiteral("fresh"), QStringLiteral("fresh"));
    w->cmdEdit_Click(2);
    const QVariant after = storedPassword(db, QStringLiteral("worker"));
    if (accepted) {
        QCOMPARE(svc.messages().last(), kSaved);
        // Accounts that held clear text end up with a hash too, so a successful save also moves an
        // old account to the hash form.
        QVERIFY(password::isHashForm(after.toString()));
        QVERIFY(password::verify(QStringLiteral("fresh"), after));
    } else {
        // Comparing the whole list, not just the last message, shows that the check stopped at the
        // first fault and said nothing more.
        QCOMPARE(svc.messages().texts(), QStringList{kOldWrong});
        QCOMPARE(svc.messages().shown.back().icon, ui::Icon::Critical);
        // Just the faulty box is emptied. The new password stays, so the user has to retype the
        // old one only.
        QVERIFY(holds(w->txtPassword[0], QString()));
        QVERIFY(holds(w->txtPassword[1], QStringLiteral("fresh")));
        // Compared with QVERIFY because a failing QCOMPARE would print both stored values.
        QVERIFY(after == value);
    }
    w->close();
}

void TestUser::newPasswordCheck_data() {
    QTest::addColumn<QString>("newPw");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("verifies");  // empty: refused
    QTest::newRow("equal") << QStringLiteral("abc") << QStringLiteral("abc") << QStringLiteral("abc");
    // The two boxes are compared as typed and trimmed afterwards. Here both hold " abc " and the
    // account gets "abc".
    QTest::newRow("both with the same spaces, stored trimmed")
        << QStringLiteral(" abc ") << QStringLiteral(" abc ") << QStringLiteral("abc");
    // Trimmed, these two would be equal. They are refused because the comparison comes before the
    // trimming.
    QTest::newRow("trailing space differs") << QStringLiteral("abc") << QStringLiteral("abc ") << QString();
    QTest::newRow("letter case differs") << QStringLiteral("abc") << QStringLiteral("ABC") << QString();
    // The boxes agree, yet nothing is left after trimming, so this counts as an empty password.
    QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral("   ") << QString();
    QTest::newRow("both empty") << QString() << QString() << QString();
    QTest::newRow("16 characters") << QStringLiteral("0123456789abcdef") << QStringLiteral("0123456789abcdef")
                                   << QStringLiteral("0123456789abcdef");
    // A new password that contains the marker of the hash form must still be hashed like any other
    // text, and its quote must not disturb the statement that stores it.
    QTest::newRow("quote and hash marker") << QStringLiteral("'$argon2id$") << QStringLiteral("'$argon2id$")
                                           << QStringLiteral("'$argon2id$");
}

void TestUser::newPasswordCheck() {
    QFETCH(QString, newPw);
    QFETCH(QString, confirm);
    QFETCH(QString, verifies);
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("worker"), QStringLiteral("old"), false);
    // Taken before the window opens, so a refusal can be shown to leave the stored value exactly
    // as it was.
    const QVariant before = storedPassword(db, QStringLiteral("worker"));
    QPointer<frmUser> w = openAs(QStringLiteral("worker"), false);
    fillPasswords(w, QStringLiteral("old"), newPw, confirm);
    w->cmdEdit_Click(2);
    const QVariant after = storedPassword(db, QStringLiteral("worker"));
    if (!verifies.isEmpty()) {
        QCOMPARE(svc.messages().last(), kSaved);
        QVERIFY(password::verify(verifies, after));
        // The old password must stop working, which rules out a save that reports success without
        // storing anything.
        QVERIFY(!password::verify(QStringLiteral("old"), after));
    } else {
        QCOMPARE(svc.messages().texts(), QStringList{kNewWrong});
        // The reverse of a wrong old password: the old entry, which was right, stays, and both new
        // boxes are emptied.
        QVERIFY(holds(w->txtPassword[0], QStringLiteral("old")));
        QVERIFY(holds(w->txtPassword[1], QString()));
        QVERIFY(holds(w->txtPassword[2], QString()));
        QVERIFY(after == before);
    }
    w->close();
}

void TestUser::deleteLastRow() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), false);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    w->accounts().MoveLast();
    w->cmdEdit_Click(1);
    // No answer was queued, and the deletion still went ahead, so an unanswered question counts as
    // confirmed here. A test that wants a refusal has to queue No.
    QCOMPARE(svc.messages().texts(), QStringList({QStringLiteral("确认要删除此用户吗?"), QStringLiteral("删除成功!")}));
    QCOMPARE(svc.messages().shown.front().buttons, ui::Buttons::YesNo);
    QCOMPARE(svc.messages().shown.front().icon, ui::Icon::Information);
    QCOMPARE(db.column(QStringLiteral("select 用户名 from 系统管理员")), QStringList{QStringLiteral("admin")});
    QCOMPARE(w->dgdUser->model()->rowCount(), 1);
    // The deleted row was the last one, so there is no following row to move to and none becomes
    // current, although admin is still in the list.
    QCOMPARE(w->accounts().currentIndex(), -1);
    // With no current row there is nothing to delete or to save, so both buttons go off while the
    // grid and Add stay on.
    QCOMPARE_STATE(w, true, true, false, false, false);
    w->cmdEdit_Click(3);
    // Cancel restores the state that fits the current row, not simply everything: with no row,
    // Delete and Save stay off.
    QCOMPARE_STATE(w, true, true, false, false, false);

    // Confirmed with no current row.
    svc.messages().shown.clear();
    // Delete is disabled at this point, so the handler is called directly. The question is still
    // asked first, and the lack of a current row shows up only after it is confirmed.
    w->cmdEdit_Click(1);
    QCOMPARE(svc.messages().texts(), QStringList({QStringLiteral("确认要删除此用户吗?"), QStringLiteral("删除时发生错误!")}));
    QCOMPARE(db.count(QStringLiteral("系统管理员")), 1);

    // Add gives Save back.
    w->cmdEdit_Click(0);
    // Adding needs no current row, so Save can be enabled again here.
    QCOMPARE_STATE(w, false, false, false, true, true);

    // The signed-in user's own (and last) account is kept.
    w->cmdEdit_Click(3);
    // Makes admin current again, since cancelling the Add did not select a row.
    w->accounts().MoveFirst();
    w->cmdEdit_Click(1);
    // Both refusals would fit, as admin is the signed-in user and the last super user. The message
    // shows that the own-account rule is reported first.
    QCOMPARE(svc.messages().last(), QStringLiteral("不能删除当前登录的用户!"));
    QCOMPARE(db.count(QStringLiteral("系统管理员")), 1);
    QCOMPARE(session().CurrentUserName, QStringLiteral("admin"));
    w->close();
}

void TestUser::deleteMovesToTheNextRow_data() {
    // row counts the accounts after boss, so 0 is admin, 1 is bob and 2 is carol.
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("next");  // empty: no row left current
    QTest::newRow("first") << 0 << QStringLiteral("bob");
    QTest::newRow("middle") << 1 << QStringLiteral("carol");
    QTest::newRow("last") << 2 << QString();
}

void TestUser::deleteMovesToTheNextRow() {
    QFETCH(int, row);
    QFETCH(QString, next);
    test::Services svc;
    test::TempDb db;
    // The signed-in super user stands first and is never the one deleted.
    db.addUser(QStringLiteral("boss"), QStringLiteral("x"), true);
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), false);
    db.addUser(QStringLiteral("carol"), QStringLiteral("c"), false);
    QPointer<frmUser> w = openAs(QStringLiteral("boss"), true);
    // The window is made active and the grid focused so that the deletion runs while the grid
    // really has the keyboard focus.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->dgdUser->setFocus();
    // One is added because positions start at 1 and another to step over boss: row 0 gives
    // position 2, which is admin.
    w->accounts().setAbsolutePosition(row + 2);
    // Read before the deletion, because afterwards the box shows the next account.
    const QString gone = w->txtUser->text();
    w->cmdEdit_Click(1);
    QCOMPARE(svc.messages().texts(), QStringList({QStringLiteral("确认要删除此用户吗?"), QStringLiteral("删除成功!")}));
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 系统管理员 where 用户名 = ?"), {gone}).toInt(), 0);
    QCOMPARE(db.count(QStringLiteral("系统管理员")), 3);
    QCOMPARE(w->dgdUser->model()->rowCount(), 3);
    if (next.isEmpty()) {
        // List and grid each have their own current row, and both must be without one. A grid
        // still marking a row would suggest that it can be edited.
        QCOMPARE(w->accounts().currentIndex(), -1);
        QVERIFY(!w->dgdUser->currentIndex().isValid());
        QCOMPARE_STATE(w, true, true, false, false, false);
        w->close();
        return;
    }
    // The row after the deleted one is current, in the list and in the grid.
    QCOMPARE(w->accounts().currentIndex(), row + 1);
    QCOMPARE(w->dgdUser->currentIndex().row(), row + 1);
    QCOMPARE(w->selectedUserName(), next);
    QCOMPARE(w->txtUser->text(), next);
    QCOMPARE_STATE(w, true, true, true, true, false);
    w->close();
}

void TestUser::deleteAnsweredNo() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    // The answer has to be queued before the click, because the question is asked and answered
    // while the handler runs.
    svc.messages().answers.push_back(ui::Answer::No);
    w->cmdEdit_Click(1);
    // A No ends the matter: no second message follows, neither success nor error.
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("确认要删除此用户吗?")});
    QCOMPARE(db.count(QStringLiteral("系统管理员")), 1);
    QCOMPARE_STATE(w, true, true, true, true, false);
    w->close();
}

void TestUser::sessionFollowsOnlyItsOwnAccount_data() { test::engineRows(); }

// Adding or changing other accounts leaves the session's user as it is (so
// the account just added can be deleted again at once); renaming the
// signed-in account's own row renames the session.
void TestUser::sessionFollowsOnlyItsOwnAccount() {
    QFETCH(QString, engine);
    QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
    test::Services svc;
    test::TempDb db(engine);
    // A stand-alone widget plays the main window, so the test can see it being disabled while the
    // account window is open and enabled again after it closes.
    QWidget mainWindow;
    ui::setMainWindow(&mainWindow);
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), false);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    QVERIFY(!mainWindow.isEnabled());

    click(w->cmdEdit[0]);  // 添加
    typeInto(w->txtUser, QStringLiteral("clerk1"));
    typePasswords(w, QString(), QStringLiteral("c"));
    click(w->cmdEdit[2]);  // 保存
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 系统管理员 where 用户名 = 'clerk1'")).toInt(), 1);
    QCOMPARE(session().CurrentUserName, QStringLiteral("admin"));
    QCOMPARE(w->windowTitle(), QStringLiteral("当前用户:admin"));

    // Another account's new password: the session stays admin's.
    click(w->cmdEdit[3]);  // 取消
    // The row is looked up by name, so the test does not depend on the order in which an engine
    // returns the accounts.
    clickRow(w, rowOf(w, QStringLiteral("bob")));
    typePasswords(w, QStringLiteral("b"), QStringLiteral("b2"));
    click(w->cmdEdit[2]);
    QCOMPARE(svc.messages().last(), kSaved);
    QVERIFY(password::verify(QStringLiteral("b2"), storedPassword(db, QStringLiteral("bob"))));
    QCOMPARE(session().CurrentUserName, QStringLiteral("admin"));
    QCOMPARE(w->windowTitle(), QStringLiteral("当前用户:admin"));

    // The signed-in account renamed: the session takes the new name, and
    // its own row is still the one that cannot be deleted.
    clickRow(w, rowOf(w, QStringLiteral("admin")));
    typeInto(w->txtUser, QStringLiteral("boss"));
    typePasswords(w, QStringLiteral("a"), QStringLiteral("a2"));
    click(w->cmdEdit[2]);
    QCOMPARE(svc.messages().last(), kSaved);
    // The session has to follow the rename. Otherwise the own-account rule would go on protecting
    // "admin", a name that no longer exists, and boss could be deleted while signed in.
    QCOMPARE(session().CurrentUserName, QStringLiteral("boss"));
    QCOMPARE(w->windowTitle(), QStringLiteral("当前用户:boss"));
    click(w->cmdEdit[1]);
    // Refused under the new name, which shows that the rule reads the updated session and not the
    // name the window was opened with.
    QCOMPARE(svc.messages().last(), kOwnAccount);
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 系统管理员 where 用户名 = 'boss'")).toInt(), 1);

    // The account added first is not the signed-in one: it can go.
    clickRow(w, rowOf(w, QStringLiteral("clerk1")));
    QCOMPARE(w->txtUser->text(), QStringLiteral("clerk1"));
    click(w->cmdEdit[1]);  // 删除
    QCOMPARE(svc.messages().last(), QStringLiteral("删除成功!"));
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 系统管理员 where 用户名 = 'clerk1'")).toInt(), 0);
    QCOMPARE(session().CurrentUserName, QStringLiteral("boss"));

    click(w->cmdEdit[4]);  // 关闭
    // The window may be destroyed on closing or just unloaded. The null check comes first so that
    // the pointer is not passed on once it has been cleared.
    QVERIFY(w.isNull() || !ui::isLoaded(w));
    QVERIFY(mainWindow.isEnabled());
    // The next opening stands on the signed-in account.
    QPointer<frmUser> again = openAs(session().CurrentUserName, true);
    // The title and the name box come from a new window, so they confirm the renamed session and
    // the renamed row together.
    QCOMPARE(again->windowTitle(), QStringLiteral("当前用户:boss"));
    QCOMPARE(again->txtUser->text(), QStringLiteral("boss"));
    again->close();
    test::settle();
    // mainWindow is a local variable, so its address must be withdrawn before the method ends, or
    // the program would keep a pointer to a destroyed widget.
    ui::setMainWindow(nullptr);
}

void TestUser::saveWithoutCurrentRowReportsError() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    QPointer<frmUser> w = openAs(QStringLiteral("gone"), true);  // no row matches: none current
    // Name and passwords are filled in so that the save gets past the empty-name check and ends at
    // the absent row.
    w->txtUser->setText(QStringLiteral("someone"));
    fillPasswords(w, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("b"));
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    // This title marks a run-time error that was caught and reported, as distinct from a refusal
    // by one of Save's own checks, which uses other texts.
    QCOMPARE(svc.messages().shown.back().title, QStringLiteral("运行错误"));
    QVERIFY(svc.messages().last().startsWith(QStringLiteral("错误：3021\n")));
    QVERIFY(password::verify(QStringLiteral("a"), storedPassword(db, QStringLiteral("admin"))));
    // The error must not take the window down: it stays open and usable.
    QVERIFY(w && ui::isLoaded(w));
    w->close();
}

// A database whose password column is too narrow for the hash form: the save
// fails half-way through setting the row; nothing of it may be stored later.
void TestUser::failedStoreLeavesNothingPending() {
    test::Services svc;
    test::TempDb db(false);  // an older file: the main connection opens it as it is
    db.exec(QStringLiteral("drop table 系统管理员"));
    // The name column still holds 16 characters, and so does the password column. "bobby" fits,
    // but the hash form does not, so the save fails after the first part of the row can already
    // have been set.
    db.exec(QStringLiteral("create table 系统管理员 (用户名 varchar(16) collate nocase, 密码 varchar(16), 权限 integer)"));
    // The last argument keeps the passwords in clear text, as the final check on bob shows. A hash
    // would not fit into this table either.
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true, false);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), false, false);
    // The connection is opened by hand because this database was created with false, and its file
    // must be used with the narrow table just made.
    session().mainConnection().Open(db.connectionString());
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    // A reference to the window's own recordset, so the test sees the very edit state that Save
    // leaves behind. It must not be used after the window is gone.
    db::Recordset& rs = w->accounts();
    rs.setAbsolutePosition(2);
    w->txtUser->setText(QStringLiteral("bobby"));
    fillPasswords(w, QStringLiteral("b"), QStringLiteral("n"), QStringLiteral("n"));
    w->cmdEdit_Click(2);
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown.back().title, QStringLiteral("运行错误"));
    QVERIFY2(svc.messages().last().startsWith(QStringLiteral("错误：3163\n")), qPrintable(svc.messages().last()));
    // The failed save has to cancel the edit it started. An edit left open would still carry
    // "bobby".
    QCOMPARE(int(rs.editMode()), int(db::Recordset::adEditNone));
    rs.setAbsolutePosition(1);  // a move would store a pending edit
    QCOMPARE(db.column(QStringLiteral("select 用户名 from 系统管理员 order by rowid")),
             QStringList({QStringLiteral("admin"), QStringLiteral("bob")}));
    // The password is still the clear "b", so neither half of the failed change reached the file,
    // not even after the move.
    QCOMPARE(storedPassword(db, QStringLiteral("bob")).toString(), QStringLiteral("b"));
    w->close();
}

// Deleting the signed-in account, or the last super user, is refused; the
// count that decides is the file's, not the grid's.
void TestUser::deleteKeepsSomeoneInCharge_data() {
    QTest::addColumn<QString>("signedIn");
    QTest::addColumn<int>("row");            // admin (super), root (super), bob (normal)
    QTest::addColumn<QString>("meanwhile");  // SQL run on the file after the window opened
    QTest::addColumn<QString>("message");    // "" = deleted
    QTest::newRow("own account") << "admin" << 0 << "" << kOwnAccount;
    // The own-account rule ignores letter case. Otherwise a session named "ADMIN" could delete the
    // account admin that it belongs to.
    QTest::newRow("own account, other letter case") << "ADMIN" << 0 << "" << kOwnAccount;
    QTest::newRow("another super user") << "admin" << 1 << ""
                                        << "";
    QTest::newRow("a normal user") << "admin" << 2 << ""
                                   << "";
    // The update leaves root as the only super user, and the session belongs to bob, so the
    // own-account rule cannot be what refuses.
    QTest::newRow("last super user, session on another account")
        << "bob" << 1 << "update 系统管理员 set 权限 = 0 where 用户名 = 'admin'" << kLastSuper;
    // The grid was filled before the update and still lists root as a super user. Counting its
    // rows would give two and wrongly allow admin to be deleted.
    QTest::newRow("last super user, the grid still shows two")
        << "bob" << 0 << "update 系统管理员 set 权限 = 0 where 用户名 = 'root'" << kLastSuper;
}

void TestUser::deleteKeepsSomeoneInCharge() {
    QFETCH(QString, signedIn);
    QFETCH(int, row);
    QFETCH(QString, meanwhile);
    QFETCH(QString, message);
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    db.addUser(QStringLiteral("root"), QStringLiteral("r"), true);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), false);
    // The session counts as a super user's in every row, even for bob, whose stored rights are 0.
    // That gives him the full list and Delete without making him count as a super user in the
    // table.
    QPointer<frmUser> w = openAs(signedIn, true);
    // Run after the window has opened, so the rights in the file and those in the grid differ.
    if (!meanwhile.isEmpty()) db.exec(meanwhile);
    clickRow(w, row);
    const QString name = w->txtUser->text();
    click(w->cmdEdit[1]);
    const QString expected = message.isEmpty() ? QStringLiteral("删除成功!") : message;
    QCOMPARE(svc.messages().texts(), QStringList({QStringLiteral("确认要删除此用户吗?"), expected}));
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from 系统管理员 where 用户名 = ?"), {name}).toInt(), message.isEmpty() ? 0 : 1);
    QCOMPARE(w->dgdUser->model()->rowCount(), message.isEmpty() ? 2 : 3);
    // Both outcomes must leave the transaction finished. A refusal that left it open would affect
    // whatever the main connection does next.
    QVERIFY(!session().mainConnection().inTransaction());
    if (!message.isEmpty()) {
        QCOMPARE(svc.messages().shown.back().title, ui::appTitle());
        // The refused row stays current and can still be saved.
        QCOMPARE(w->txtUser->text(), name);
        QVERIFY(w->cmdEdit[1]->isEnabled());
        QVERIFY(w->cmdEdit[2]->isEnabled());
        // The first letter of the data tag picks the number: "own account" gives 1 and "last super
        // user" gives 2. The two own-account rows therefore share one picture name.
        test::screenshot(w, QStringLiteral("frmUser_refused_") + QString::number(QTest::currentDataTag()[0] == 'o' ? 1 : 2));
    }
    w->close();
}

// The administrator's own password change after 添加 and 取消: the type box
// shows "普通用户", but his rights are not touched.
void TestUser::addCancelThenOwnPasswordKeepsRights() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), false);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    click(w->cmdEdit[0]);
    QCOMPARE(w->cboUser->currentIndex(), 0);
    click(w->cmdEdit[3]);
    // His own row is still the current one; the boxes kept what 添加 emptied.
    QCOMPARE(w->accounts().currentIndex(), 0);
    // Add had emptied the name box and Cancel did not refill it, so the name has to be typed again
    // or the save would be refused as empty.
    typeInto(w->txtUser, QStringLiteral("admin"));
    // Typing the name does not move the type box, which still stands on 0. Were it written with
    // the save, admin would lose his rights.
    QCOMPARE(w->cboUser->currentIndex(), 0);
    typePasswords(w, QStringLiteral("a"), QStringLiteral("new"));
    click(w->cmdEdit[2]);
    QCOMPARE(svc.messages().last(), kSaved);
    QCOMPARE(rightsOf(db, QStringLiteral("admin")), 1);
    QVERIFY(password::verify(QStringLiteral("new"), storedPassword(db, QStringLiteral("admin"))));
    w->close();
}

// The type is written only when picked in the box for the row being saved;
// making the last super user a normal one is refused and writes nothing.
void TestUser::typeWrittenOnlyWhenChosen_data() {
    // row is the account saved at the end, choose the type picked, and rights the value expected
    // in the table after the save, whether it was accepted or refused.
    QTest::addColumn<int>("row");  // admin (super), root (super or not), bob (normal)
    QTest::addColumn<bool>("rootSuper");
    QTest::addColumn<int>("choose");           // -1: not touched
    QTest::addColumn<bool>("chooseThenMove");  // picked on another row first
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("rights");  // 权限 of the saved row afterwards
    QTest::newRow("normal user, box untouched") << 2 << true << -1 << false << kSaved << 0;
    QTest::newRow("normal user made super") << 2 << true << 1 << false << kSaved << 1;
    // The choice belongs to the row on which it was made. Moving to bob drops it, so his rights
    // stay 0 although the box was changed.
    QTest::newRow("picked on another row") << 2 << true << 1 << true << kSaved << 0;
    QTest::newRow("one of two super users made normal") << 1 << true << 0 << false << kSaved << 0;
    // root is a normal user in this row, so admin is the last super user. The refusal leaves his
    // rights at 1.
    QTest::newRow("the last super user made normal") << 0 << false << 0 << false << kLastSuper << 1;
    QTest::newRow("the last super user, box untouched") << 0 << false << -1 << false << kSaved << 1;
}

void TestUser::typeWrittenOnlyWhenChosen() {
    QFETCH(int, row);
    QFETCH(bool, rootSuper);
    QFETCH(int, choose);
    QFETCH(bool, chooseThenMove);
    QFETCH(QString, message);
    QFETCH(int, rights);
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    db.addUser(QStringLiteral("root"), QStringLiteral("r"), rootSuper);
    db.addUser(QStringLiteral("bob"), QStringLiteral("b"), false);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    // Both arrays are indexed by row and must stay in the order in which the accounts were added.
    const QString names[3] = {QStringLiteral("admin"), QStringLiteral("root"), QStringLiteral("bob")};
    const QString passwords[3] = {QStringLiteral("a"), QStringLiteral("r"), QStringLiteral("b")};
    if (chooseThenMove) {
        clickRow(w, row == 0 ? 1 : 0);
        // Goes to the other entry first so that the second step is a real change. Without it the
        // box might already show the wanted type and the choice would not register.
        chooseType(w, choose == 0 ? 1 : 0);
        chooseType(w, choose);
    }
    clickRow(w, row);
    QCOMPARE(w->txtUser->text(), names[row]);
    if (choose >= 0 && !chooseThenMove) {
        // From whatever the box shows, to the other type and back if need be.
        if (w->cboUser->currentIndex() == choose) chooseType(w, 1 - choose);
        chooseType(w, choose);
    }
    typePasswords(w, passwords[row], QStringLiteral("new"));
    click(w->cmdEdit[2]);
    QCOMPARE(svc.messages().last(), message);
    QCOMPARE(rightsOf(db, names[row]), rights);
    // Checked after accepted and refused saves alike: neither may leave a transaction open on the
    // main connection.
    QVERIFY(!session().mainConnection().inTransaction());
    // A refused save writes nothing, the password neither.
    QVERIFY(password::verify(message == kSaved ? QStringLiteral("new") : passwords[row], storedPassword(db, names[row])));
    // The refused save is the case worth a picture, taken while the window still shows the entries
    // that were turned down.
    if (message == kLastSuper) test::screenshot(w, QStringLiteral("frmUser_lastSuper"));
    w->close();
}

// What is typed into the three password boxes shows as "*".
void TestUser::passwordBoxesShowStars() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    for (QLineEdit* box : w->txtPassword) {
        typeInto(box, QStringLiteral("pw 9"));
        // "pw 9" has four characters, and the space counts as one of them, so four stars are
        // expected while text() still returns the real entry.
        QCOMPARE(box->displayText(), QStringLiteral("****"));
        QCOMPARE(box->text(), QStringLiteral("pw 9"));
    }
    test::screenshot(w, QStringLiteral("frmUser_passwords"));
    w->close();
}

void TestUser::enterAndEscClose() {
    // Each key gets its own database and window, because the first key has already closed the
    // window it was sent to.
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
        test::Services svc;
        test::TempDb db;
        db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
        QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
        // The key goes to a password box, not to the window, so the test also covers the way from
        // a focused box up to the dialog.
        QTest::keyClick(w->txtPassword[1], Qt::Key(key));
        test::settle();
        QVERIFY2(w.isNull() || !ui::isLoaded(w), qPrintable(QString::number(key)));
    }
}

void TestUser::screenshots() {
    test::Services svc;
    test::TempDb db;
    db.addUser(QStringLiteral("admin"), QStringLiteral("a"), true);
    db.addUser(QStringLiteral("张会计"), QStringLiteral("b"), false);
    QPointer<frmUser> w = openAs(QStringLiteral("admin"), true);
    // Equal minimum and maximum sizes leave no room for resizing.
    QCOMPARE(w->minimumSize(), w->maximumSize());  // a fixed-size dialog
    test::settle(50);
    test::screenshot(w, QStringLiteral("frmUser_super"));
    w->close();
    QPointer<frmUser> n = openAs(QStringLiteral("张会计"), false);
    test::settle(50);
    test::screenshot(n, QStringLiteral("frmUser_normal"));
    n->close();
}

// The test method defined after this line runs as well: QtTest finds the slots through the class's
// meta-object, not by their place in the source.
QUELLMARK_TEST_MAIN(TestUser)
// On a server whose accounts are its own roles, signed in as the account's
// role: the old password is checked by the server, the new one becomes the
// role's; a super user's delete takes the account's role with it.
void TestUser::serverAccountsChangeOnTheServer() {
    QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
    test::Services svc;
    test::TempDb db(QStringLiteral("postgresql"), false);
    // The sign-in outlives this method, so it is cleared by a guard. That also works when a failed
    // check returns early, and later connections then don't use a role of this test.
    const auto forget = qScopeGuard([] { db::clearServerSignIn(); });
    // The two accounts differ in the fourth argument, 0 for clerk and 1 for boss, which matches
    // the normal and super sessions opened for them below.
    accountroles::saveAccount(db.check(), -1, QStringLiteral("clerk"), 0, QStringLiteral("clerk-pw"));
    accountroles::saveAccount(db.check(), -1, QStringLiteral("boss"), 1, QStringLiteral("boss-pw"));
    // The role is looked up from the account and not assumed to carry the account's name.
    const QString clerk = accountroles::roleOf(db.check(), QStringLiteral("clerk"));
    const QString cs = db.connectionString();
    session().mainConnection().Open(cs, clerk, QStringLiteral("clerk-pw"));
    // Opening the main connection as clerk is not enough: connections opened later without a name
    // take their sign-in from here, and it must be the same role.
    db::setServerSignIn(clerk, QStringLiteral("clerk-pw"));
    {
        QPointer<frmUser> w = openAs(QStringLiteral("clerk"), false);
        QCOMPARE(w->dgdUser->model()->rowCount(), 1);
        // "boss-pw" is a working password on this server, but not clerk's. It must be refused
        // because the check is made for clerk's own role.
        typePasswords(w, QStringLiteral("boss-pw"), QStringLiteral("new-pw"));
        click(w->cmdEdit[2]);
        QCOMPARE(svc.messages().texts(), QStringList{kOldWrong});
        svc.messages().shown.clear();
        typePasswords(w, QStringLiteral("clerk-pw"), QStringLiteral("new-pw"));
        click(w->cmdEdit[2]);
        QCOMPARE(svc.messages().texts(), QStringList{kSaved});
        QVERIFY(accountroles::passwordMatches(cs, clerk, QStringLiteral("new-pw")));
        // The former password has to fail as well. Otherwise a match with the new one would not
        // show that the role's password was replaced.
        QVERIFY(!accountroles::passwordMatches(cs, clerk, QStringLiteral("clerk-pw")));
        // The password lives in the role, so the account row must hold none, neither in clear text
        // nor as a hash.
        QVERIFY(storedPassword(db, QStringLiteral("clerk")).isNull());
        // The program's next connection signs in with the new password.
        db::Connection next;
        // Opened with the connection string alone, so it depends on the remembered sign-in. If
        // Save had changed the role but not that sign-in, this would still use "clerk-pw" and
        // fail.
        next.Open(cs);
        w->close();
    }
    // The super user deletes clerk: its role goes with the row.
    svc.messages().shown.clear();
    const QString boss = accountroles::roleOf(db.check(), QStringLiteral("boss"));
    // The main connection is still signed in as clerk. It is released before it is opened again as
    // boss, so the deletion runs with boss's rights.
    session().release();
    session().mainConnection().Open(cs, boss, QStringLiteral("boss-pw"));
    db::setServerSignIn(boss, QStringLiteral("boss-pw"));
    QPointer<frmUser> w = openAs(QStringLiteral("boss"), true);
    // The server may return the two accounts in either order, so clerk's row is worked out from
    // the first cell. The check of the name box after the click confirms the choice.
    const int row =
        w->accounts().RecordCount() == 2 && textrules::textOf(w->dgdUser->model()->index(0, 0).data()) == QStringLiteral("clerk") ? 0 : 1;
    clickRow(w, row);
    QCOMPARE(w->txtUser->text(), QStringLiteral("clerk"));
    svc.messages().answers.push_back(ui::Answer::Yes);
    click(w->cmdEdit[1]);
    QCOMPARE(svc.messages().texts(), QStringList({QStringLiteral("确认要删除此用户吗?"), QStringLiteral("删除成功!")}));
    // Asked of the server's own catalogue, since the row's absence from the account table would
    // not show that the role is gone.
    QCOMPARE(db.scalar(QStringLiteral("select count(*) from pg_roles where rolname = ?"), {clerk}).toInt(), 0);
    // "new-pw" was the valid password until the deletion, so its failure here points to the role
    // having gone and not to a wrong password.
    QVERIFY(!accountroles::passwordMatches(cs, clerk, QStringLiteral("new-pw")));
    w->close();
}

#include "test_user.moc"
