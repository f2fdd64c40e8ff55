// The account store on a real database file, no window: stored and deleted
// accounts, and the rule that one super user stays, checked in the same
// transaction as the change.
//
// The table of cases does not depend on the engine: each case runs once per
// row of initTestCase_data (the engine), on a fixture made for it.
#include <QTest>
#include <memory>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/password.h"
#include "core/session.h"
#include "core/stores/AccountStore.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

// Runs account changes against a two-account database and compares both the store's answer and the
// whole table afterwards with expected rows. writes_data feeds writes, which turns every outcome,
// thrown errors included, into one string so that a single column can hold the expectation.
// otherUser puts two stores on separate connections to the same database, and reads covers the
// look-ups. The fixture's conn() is the session's main connection, which is shared state and not
// something the fixture owns.
enum class Op { Store, Remove };

// admin (super), clerk; rowids 1 and 2.
struct Fixture {
    std::unique_ptr<test::TempDb> db;
    explicit Fixture(const QString& engine) {
        db = std::make_unique<test::TempDb>(engine);
        // The order matters: admin becomes rowid 1 and clerk rowid 2, and the cases address the
        // accounts by these numbers.
        db->addUser(QStringLiteral("admin"), QStringLiteral("a"), true, false);
        db->addUser(QStringLiteral("clerk"), QStringLiteral("c"), false, false);
    }
    db::Connection& conn() { return session().mainConnection(); }
    // "rowid|name|password|super" in rowid order.
    QStringList accounts() {
        // In SQL, || gives NULL as soon as one operand is NULL, so an account with a NULL column
        // would not come out as a normal line.
        return db->column(QStringLiteral("select rowid || '|' || 用户名 || '|' || 密码 || '|' || 权限 from 系统管理员 order by rowid"));
    }
};

// The untouched table. Cases in which the operation must change nothing name it as their expected
// accounts.
const QStringList kStart{QStringLiteral("1|admin|a|1"), QStringLiteral("2|clerk|c|0")};

}  // namespace

// QTest carries column values as meta types, so both are declared, and at global scope as the
// macro requires.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(std::optional<int>)

class TestAccountStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { test::engineRows(); }
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    void writes_data() {
        QTest::addColumn<Op>("op");
        // -1 stores a new account; any other value names the row to change or delete.
        QTest::addColumn<qint64>("rowid");
        QTest::addColumn<QString>("name");
        // 1 makes a super user, 0 a normal one, and an empty optional leaves the type as it is.
        QTest::addColumn<std::optional<int>>("type");
        // SQL run on the fixture before the operation, to set up a second super user or a failure;
        // empty for none.
        QTest::addColumn<QString>("sabotage");
        QTest::addColumn<QString>("result");  // Done <stored rowid>, LastSuperUser, error <n>
        QTest::addColumn<QStringList>("accounts");
        const std::optional<int> keep;
        const QString none;

        // Twenty characters go in and sixteen are stored. The new row follows the two of the
        // fixture, hence rowid 3; its password p is the one writes() passes in every case.
        QTest::newRow("new account, its name cut to the column")
            << Op::Store << qint64(-1) << QStringLiteral("x").repeated(20) << std::optional<int>(0) << none << QStringLiteral("Done 3")
            << QStringList{kStart[0], kStart[1], QStringLiteral("3|") + QStringLiteral("x").repeated(16) + QStringLiteral("|p|0")};
        QTest::newRow("password changed, type kept") << Op::Store << qint64(2) << QStringLiteral("clerk") << keep << none
                                                     << QStringLiteral("Done 2") << QStringList{kStart[0], QStringLiteral("2|clerk|p|0")};
        QTest::newRow("renamed and made a super user") << Op::Store << qint64(2) << QStringLiteral("boss") << std::optional<int>(1) << none
                                                       << QStringLiteral("Done 2") << QStringList{kStart[0], QStringLiteral("2|boss|p|1")};
        // The expected table still shows password a, so the refusal must also drop the new
        // password sent in the same call.
        QTest::newRow("the last super user made a normal user")
            << Op::Store << qint64(1) << QStringLiteral("admin") << std::optional<int>(0) << none << QStringLiteral("LastSuperUser")
            << kStart;
        // The clerk is promoted first, so taking the right from admin leaves one super user and
        // the change goes through.
        QTest::newRow("a super user made normal when another stays")
            << Op::Store << qint64(1) << QStringLiteral("admin") << std::optional<int>(0)
            << QStringLiteral("update 系统管理员 set 权限 = 1 where rowid = 2") << QStringLiteral("Done 1")
            << QStringList{QStringLiteral("1|admin|p|0"), QStringLiteral("2|clerk|c|1")};
        // The fixture has no row 9, the same state as when another user has deleted the account.
        // The store must report it and not insert a new row.
        QTest::newRow("account deleted meanwhile")
            << Op::Store << qint64(9) << QStringLiteral("x") << keep << none << QStringLiteral("error 3021") << kStart;
        // The trigger fires on inserts alone, so the case has to store a new account (-1) to reach
        // it.
        QTest::newRow("failure in the write") << Op::Store << qint64(-1) << QStringLiteral("x") << std::optional<int>(0)
                                              << QStringLiteral(
                                                     "create trigger t before insert on 系统管理员 begin select raise(abort, 'stop'); end")
                                              << QStringLiteral("error -1") << kStart;

        // A removal uses neither name nor type; the values here only fill the columns.
        QTest::newRow("delete a normal user") << Op::Remove << qint64(2) << none << keep << none << QStringLiteral("Done")
                                              << QStringList{kStart[0]};
        QTest::newRow("delete the last super user")
            << Op::Remove << qint64(1) << none << keep << none << QStringLiteral("LastSuperUser") << kStart;
        QTest::newRow("delete a super user when another stays")
            << Op::Remove << qint64(1) << none << keep << QStringLiteral("update 系统管理员 set 权限 = 1 where rowid = 2")
            << QStringLiteral("Done") << QStringList{QStringLiteral("2|clerk|c|1")};
    }

    // Order of the checks: the fixture as expected, the set-up SQL, a snapshot, the operation,
    // then the answer, the transaction state and the table.
    void writes() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(Op, op);
        QFETCH(qint64, rowid);
        QFETCH(QString, name);
        QFETCH(std::optional<int>, type);
        QFETCH(QString, sabotage);
        QFETCH(QString, result);
        QFETCH(QStringList, accounts);

        Fixture f(engine);
        QCOMPARE(f.accounts(), kStart);
        if (!sabotage.isEmpty()) f.db->execAsFile(sabotage);
        // Taken after the set-up SQL, so that its own effect is not mistaken for a change made by
        // the store.
        const QStringList before = f.accounts();
        stores::AccountStore store(f.conn());
        QString got;
        try {
            qint64 stored = -1;
            const auto r = op == Op::Store ? store.store(rowid, name, QStringLiteral("p"), type, &stored) : store.remove(rowid);
            // Only a store reports a rowid, so its answer reads for example "Done 2" while a
            // removal's is plain "Done".
            got = r == stores::AccountStore::Result::LastSuperUser ? QStringLiteral("LastSuperUser")
                  : op == Op::Store                                ? QStringLiteral("Done ") + QString::number(stored)
                                                                   : QStringLiteral("Done");
        } catch (const db::DbError& e) {
            // An expected "error -1" accepts any error number: the trigger case only asks that the
            // store fails. Other rows, such as "error 3021", compare the real number.
            got = QStringLiteral("error ") + QString::number(result == QLatin1String("error -1") ? -1 : e.number());
        }
        QCOMPARE(got, result);
        // Holds on every path, whether done, refused or thrown: a transaction left open would
        // swallow the next work on this connection.
        QVERIFY(!f.conn().inTransaction());
        // A refusal or an error must leave the table exactly as the snapshot had it.
        if (!result.startsWith(QLatin1String("Done"))) QCOMPARE(f.accounts(), before);
        QCOMPARE(f.accounts(), accounts);
    }

    // Two users on one archive: this one's login window read the accounts,
    // then the other user (a connection of its own) changed them; the login
    // finds the account as it is now.
    void otherUser_data() {
        QTest::addColumn<QString>("change");  // what the other user did to clerk
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("logsIn");
        QTest::newRow("nothing") << QString() << QStringLiteral("c") << true;
        QTest::newRow("deleted") << QStringLiteral("delete") << QStringLiteral("c") << false;
        QTest::newRow("renamed") << QStringLiteral("rename") << QStringLiteral("c") << false;
        QTest::newRow("password changed, the old one typed") << QStringLiteral("password") << QStringLiteral("c") << false;
        QTest::newRow("password changed, the new one typed") << QStringLiteral("password") << QStringLiteral("新的") << true;
    }

    // The first store reads the list, the second changes clerk on its own connection, and the
    // first then looks clerk up again.
    void otherUser() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, change);
        QFETCH(QString, typed);
        QFETCH(bool, logsIn);
        Fixture f(engine);
        stores::AccountStore mine(f.conn());
        db::Recordset list;
        mine.openAllByName(list);
        QCOMPARE(list.RecordCount(), 2);

        stores::AccountStore theirs(f.db->check());
        qint64 stored = -1;
        using R = stores::AccountStore::Result;
        // At most one of the three changes runs; with an empty change none does, and the login
        // must succeed. Row 2 is clerk.
        if (change == QLatin1String("delete")) QCOMPARE(theirs.remove(2), R::Done);
        // The password stays c, so a failed login in this case comes from the name alone.
        if (change == QLatin1String("rename"))
            QCOMPARE(theirs.store(2, QStringLiteral("clerk2"), QStringLiteral("c"), std::nullopt, &stored), R::Done);
        // The store writes the password as given (writes() finds a bare p in the table), so the
        // caller does the hashing.
        if (change == QLatin1String("password"))
            QCOMPARE(theirs.store(2, QStringLiteral("clerk"), password::hash(QStringLiteral("新的")), std::nullopt, &stored), R::Done);

        // The login's look-up, as the login window makes it.
        db::Recordset rs;
        // A new query, not the list opened above, which was read before the change.
        mine.openNamed(rs, QStringLiteral("clerk"));
        // eof() comes first: after a deletion or a renaming there is no row to take a password
        // from. The fixture's unhashed c must verify as well, as the "nothing" row shows.
        QCOMPARE(!rs.eof() && password::verify(typed, rs.value(QStringLiteral("密码"))), logsIn);
    }

    void reads() {
        QFETCH_GLOBAL(QString, engine);
        Fixture f(engine);
        stores::AccountStore store(f.conn());
        // The first argument is the wanted name, the second the account's present name, which does
        // not count as taken. Both comparisons ignore case: ADMIN collides with admin, while admin
        // is free for the account called Admin.
        QVERIFY(store.nameTaken(QStringLiteral("ADMIN"), {}));
        QVERIFY(!store.nameTaken(QStringLiteral("admin"), QStringLiteral("Admin")));
        QVERIFY(store.nameTaken(QStringLiteral("clerk"), QStringLiteral("admin")));
        QVERIFY(!store.nameTaken(QStringLiteral("nobody"), {}));
        db::Recordset rs;
        // The second argument becomes the heading of the first column. The third limits the list
        // to one name, again ignoring case; without it both accounts are listed.
        store.openList(rs, QStringLiteral("管理员"), std::nullopt);
        QCOMPARE(rs.RecordCount(), 2);
        QCOMPARE(rs.field(0).name, QStringLiteral("管理员"));
        store.openList(rs, QStringLiteral("管理员"), QStringLiteral("CLERK"));
        QCOMPARE(rs.RecordCount(), 1);
        QCOMPARE(rs.value(QStringLiteral("管理员")).toString(), QStringLiteral("clerk"));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file.
QUELLMARK_TEST_MAIN(TestAccountStore)
#include "test_accountstore.moc"
