// The rights of each kind of role on a server archive, tried by connecting as
// that role through libpq and running the statement: what the windows need
// goes through, everything else is refused by the server itself (the
// program checks nothing here). Also: account changes take the role along
// in their own transaction, and the login list sees names only.
#include <QRegularExpression>
#include <QTest>
#include <sqlite3.h>

#include "core/db/Connection.h"
#include "core/db/Transaction.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/DatabaseCreator.h"
#include "core/stores/AccountStore.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

// Both passwords hold a space inside on purpose: the sign-in test checks that spaces around a
// typed password are ignored, while "clerk-pw", the part of this one before its inner space, is
// refused.
const QString kClerkPassword = QStringLiteral("clerk-pw 1");
const QString kBossPassword = QStringLiteral("boss-pw 2");

// A fresh server archive with three accounts, one farmer and one note. The tests build one per
// run, so per data row, and a row that deletes or renames something cannot disturb the next.
// Connections from as() are declared after the Archive in a test and so close before its database
// object is destroyed.
struct Archive {
    test::TempDb db{QStringLiteral("postgresql")};
    qint64 clerk = -1, boss = -1, other = -1;
    Archive() {
        db::Connection& owner = db.check();
        // The -1 asks for a new account, and the rowid returned is the key that role(), as() and
        // fill() work with. The number after the name is the account's 权限: 0 for a normal user, 1
        // for a super user.
        clerk = accountroles::saveAccount(owner, -1, QStringLiteral("clerk"), 0, kClerkPassword);
        boss = accountroles::saveAccount(owner, -1, QStringLiteral("boss"), 1, kBossPassword);
        other = accountroles::saveAccount(owner, -1, QStringLiteral("other"), 0, QStringLiteral("other-pw"));
        const qint64 d = db.addDepartment(QStringLiteral("一部"));
        // The statements on 'N1' in the data tables need this farmer. An update, a delete or the
        // photo's insert from a select would go through without it too, but on no rows.
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名) values ('N1', ?, '张三')"), {d});
        db.exec(QStringLiteral("insert into \"Note\" (\"Note\") values ('公告')"));
    }
    QString cs() const { return db.connectionString(); }
    // Asks the server which role belongs to an account, over the archive's own connection, so the
    // name can be had without any right of the account being tried.
    QString role(qint64 rowid) {
        db::Statement st(db.check(), QStringLiteral("select quellmark_account_role(cast(? as bigint))"), {qlonglong(rowid)});
        st.next();
        return st.text(0);
    }
    // Signs in as the account's own role in a session of its own, so several accounts can be
    // connected at the same time. The caller owns the connection; a refused sign-in leaves here as
    // a DbError.
    std::unique_ptr<db::Connection> as(qint64 rowid, const QString& password) {
        auto c = std::make_unique<db::Connection>();
        c->Open(cs(), role(rowid), password);
        return c;
    }
};

// Runs one statement on conn; "" when it went through, else the error.
QString attempt(db::Connection& conn, const QString& sql) {
    try {
        // Preparing and stepping are both inside the try, and the rows are read to the end, since
        // a server error can come up at either point.
        db::Statement st(conn, sql);
        while (st.next()) {}
        return {};
    } catch (const db::DbError& e) {
        // An error without a text becomes "?", because callers take an empty string to mean that
        // the statement went through.
        return e.description().isEmpty() ? QStringLiteral("?") : e.description();
    }
}

// Like attempt(), but gives the error's number, 0 for success. Callers compare it with
// SQLITE_PERM, the number a refusal for lack of rights is expected to carry, so a statement that
// fails for another reason, such as a misspelt table, does not count as refused.
int refusedNumber(db::Connection& conn, const QString& sql) {
    try {
        db::Statement st(conn, sql);
        while (st.next()) {}
        return 0;
    } catch (const db::DbError& e) {
        return e.number();
    }
}

}  // namespace

// Most of the tests come in pairs: the _data function lists statements, and the function of the
// same name runs once for each row, on an Archive of its own. The remaining tests walk through a
// sequence of steps on one archive.
class TestServerRoles : public QObject {
    Q_OBJECT

    // Statements with %1: the normal user's own rowid, %2 another
    // account's, %3 a verifier, %4 the super users' group, %5 this database.
    static QString fill(QString sql, Archive& a, db::Connection& conn) {
        // Plain replacing suits rows that use some, one or none of the marks. The sql is a copy,
        // so the row's text stays as it was. For %5 the part after the last "dbname=" is taken, so
        // the name has to stand at the end of the conninfo: "host=h dbname=q1" gives "q1".
        return sql.replace(QStringLiteral("%1"), QString::number(a.clerk))
            .replace(QStringLiteral("%2"), QString::number(a.boss))
            .replace(QStringLiteral("%3"), conn.serverPasswordVerifier(QStringLiteral("x"), QString()))
            .replace(QStringLiteral("%4"), accountroles::superRole(a.db.check()))
            .replace(QStringLiteral("%5"), a.db.serverConninfo().section(QStringLiteral("dbname="), -1));
    }

private slots:
    // QtTest calls this before each data row as well as before each plain test, so the engine is
    // checked before an Archive is built.
    void init() { QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql")); }

    // What a normal user's windows do goes through.
    void normalUserDoesHisWork_data() {
        // A literal streamed into a row becomes a QString read as UTF-8, which the Chinese table
        // and column names depend on.
        QTest::addColumn<QString>("sql");
        QTest::newRow("read farmers") << "select * from v农户详细资料";
        QTest::newRow("add farmer") << "insert into 农户详细资料 (农户编号, 姓名) values ('N2', '李四')";
        QTest::newRow("change farmer") << "update 农户详细资料 set 姓名 = '张四' where 农户编号 = 'N1'";
        QTest::newRow("delete farmer") << "delete from 农户详细资料 where 农户编号 = 'N1'";
        // The photos' table: the rights the farmers' table gives.
        QTest::newRow("add photo") << "insert into 农户照片 (农户, 格式, 大小, 图片) select rowid, 'gif', 6, cast('GIF89a' as bytea) "
                                      "from 农户详细资料 where 农户编号 = 'N1'";
        QTest::newRow("read photos") << "select 农户, 格式, 大小, 图片 from 农户照片";
        // No photo exists in this row's archive, so this row and the next try the right alone:
        // PostgreSQL checks it before it looks for rows to change.
        QTest::newRow("change photo") << "update 农户照片 set 格式 = 'gif', 大小 = 6, 图片 = cast('GIF87a' as bytea)";
        QTest::newRow("delete photo") << "delete from 农户照片";
        QTest::newRow("add department") << "insert into 隶属部门 (隶属部门, 上层部门, 层次) values ('二部', '', 1)";
        QTest::newRow("company") << "insert into 公司信息 (公司名称) values ('信用社')";
        QTest::newRow("lookup list") << "insert into 民族 (民族) values ('汉族')";
        QTest::newRow("read notes") << "select \"Note\" from \"Note\"";
        // The rights on the account table go by column: these two may be read, while 密码 and a
        // select of the whole row are refused in the next table.
        QTest::newRow("account names") << "select 用户名, 权限 from 系统管理员";
        // The arguments are the account's rowid, its name, its type and its verifier, with null
        // for a part not being set. Here the type is null; in the next row the type is the 0 he
        // already has and the verifier is null.
        QTest::newRow("own password") << "select quellmark_account_save(%1, 'clerk', null, '%3')";
        QTest::newRow("own name") << "select quellmark_account_save(%1, 'clerk2', 0, null)";
    }
    void normalUserDoesHisWork() {
        QFETCH(QString, sql);
        Archive a;
        auto clerk = a.as(a.clerk, kClerkPassword);
        const QString error = attempt(*clerk, fill(sql, a, *clerk));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Everything else a normal user's credential might try in psql: refused
    // by the server (insufficient privilege), and nothing changed.
    void normalUserIsRefused_data() {
        QTest::addColumn<QString>("sql");
        QTest::newRow("read password column") << "select 密码 from 系统管理员";
        // A select * needs the right to read every column, so the one withheld column is enough to
        // have the whole statement refused.
        QTest::newRow("read whole accounts") << "select * from 系统管理员";
        QTest::newRow("read verifiers") << "select rolname, rolpassword from pg_authid";
        QTest::newRow("read shadow") << "select usename, passwd from pg_shadow";
        // Account rows are not written directly, not even one's own: changes go through the
        // quellmark_account_ functions, which decide what the caller may do.
        QTest::newRow("make himself super") << "update 系统管理员 set 权限 = 1 where rowid = %1";
        QTest::newRow("insert account row") << "insert into 系统管理员 (用户名, 权限) values ('x', 1)";
        QTest::newRow("delete account rows") << "delete from 系统管理员";
        QTest::newRow("another's password") << "select quellmark_account_save(%2, 'boss', null, '%3')";
        // The counterpart of "own name" above: the same function and the same account, with type 1
        // instead of 0.
        QTest::newRow("own type to super") << "select quellmark_account_save(%1, 'clerk', 1, null)";
        QTest::newRow("add account") << "select quellmark_account_save(null, 'new', 0, '%3')";
        QTest::newRow("delete account") << "select quellmark_account_delete(%2)";
        QTest::newRow("write note") << "insert into \"Note\" (\"Note\") values ('x')";
        QTest::newRow("change note") << "update \"Note\" set \"Note\" = 'x'";
        QTest::newRow("delete notes") << "delete from \"Note\"";
        QTest::newRow("create table") << "create table t (a integer)";
        // PostgreSQL lets everyone make temporary tables in a new database unless that right is
        // taken away, so this row fails if the archive's setup stops doing so.
        QTest::newRow("create temp table") << "create temporary table t (a integer)";
        QTest::newRow("alter table") << "alter table 农户详细资料 add column x integer";
        QTest::newRow("drop table") << "drop table 民族";
        // TRUNCATE is a right apart from DELETE, which this user does have on the farmers. It also
        // fires no delete triggers, so granting it would open a way around them.
        QTest::newRow("truncate") << "truncate 农户详细资料";
        QTest::newRow("disable trigger") << "alter table 农户详细资料 disable trigger 农户_部门存在_添加";
        QTest::newRow("truncate photos") << "truncate 农户照片";
        QTest::newRow("drop photos' size check") << "alter table 农户照片 drop constraint 农户照片_大小";
        QTest::newRow("drop photos") << "drop table 农户照片";
        QTest::newRow("photos' trigger off") << "alter table 农户照片 disable trigger quellmark_wrote";
        QTest::newRow("drop trigger") << "drop trigger quellmark_wrote on 民族";
        // In replica mode ordinary triggers do not fire, so whatever the archive's triggers
        // enforce would stop for that session.
        QTest::newRow("replica mode (triggers off)") << "set session_replication_role = replica";
        QTest::newRow("replace function") << "create or replace function quellmark_user_version() returns integer language sql return 1";
        QTest::newRow("grant himself super") << "grant \"%4\" to current_user";
        QTest::newRow("become super role") << "set role \"%4\"";
        QTest::newRow("alter own role") << "alter role current_user createrole";
        // setval needs the UPDATE right on the sequence; the USAGE right, which is enough for
        // nextval, does not cover it.
        QTest::newRow("reset data version") << "select setval('quellmark_data_version', 1)";
        QTest::newRow("read server file") << "select pg_read_file('/etc/hostname')";
        QTest::newRow("copy to program") << "copy 农户详细资料 to program 'cat'";
        // The name stands unquoted, so it has to be a plain lower-case identifier. The expected
        // error is the missing ownership, not that the database is in use.
        QTest::newRow("drop database") << "drop database %5";
    }
    void normalUserIsRefused() {
        QFETCH(QString, sql);
        Archive a;
        // Taken over the archive's own connection before the attempt. The coalesce is needed
        // because joining a null 密码 would make the whole line null; with it, clerk with type 0 and
        // no hash reads "clerk0".
        const QStringList before = a.db.column(
            QStringLiteral("select 用户名 || 权限 || coalesce(密码, '') from 系统管理员 union all select \"Note\" from \"Note\""));
        auto clerk = a.as(a.clerk, kClerkPassword);
        QCOMPARE(refusedNumber(*clerk, fill(sql, a, *clerk)), SQLITE_PERM);
        QCOMPARE(a.db.column(
                     QStringLiteral("select 用户名 || 权限 || coalesce(密码, '') from 系统管理员 union all select \"Note\" from \"Note\"")),
                 before);
        // The tables compared above do not show a role's password, which the server keeps apart.
        // Signing in as boss proves that the "another's password" row left it alone.
        QVERIFY(accountroles::passwordMatches(a.cs(), a.role(a.boss), kBossPassword));
    }

    // A super user also writes the notes and manages the accounts...
    void superUserManagesAccounts_data() {
        // The marks keep their meaning from fill(), so %1 is still clerk: seen from boss, who runs
        // these statements, it is another person's account.
        QTest::addColumn<QString>("sql");
        QTest::newRow("write note") << "insert into \"Note\" (\"Note\") values ('x')";
        QTest::newRow("delete notes") << "delete from \"Note\"";
        QTest::newRow("another's password") << "select quellmark_account_save(%1, 'clerk', null, '%3')";
        QTest::newRow("promote") << "select quellmark_account_save(%1, 'clerk', 1, null)";
        QTest::newRow("add account") << "select quellmark_account_save(null, 'new', 0, '%3')";
        QTest::newRow("delete account") << "select quellmark_account_delete(%1)";
    }
    void superUserManagesAccounts() {
        QFETCH(QString, sql);
        Archive a;
        auto boss = a.as(a.boss, kBossPassword);
        const QString error = attempt(*boss, fill(sql, a, *boss));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // ... but cannot change the schema, read the verifiers or reach further.
    void superUserIsRefused_data() {
        QTest::addColumn<QString>("sql");
        QTest::newRow("read password column") << "select 密码 from 系统管理员";
        QTest::newRow("read verifiers") << "select rolpassword from pg_authid";
        // A super user of the archive is bound to the functions as well. He may promote an account
        // through quellmark_account_save, but not by writing its row.
        QTest::newRow("write account rows") << "update 系统管理员 set 权限 = 1";
        QTest::newRow("create table") << "create table t (a integer)";
        QTest::newRow("alter table") << "alter table 系统管理员 add column x integer";
        QTest::newRow("drop table") << "drop table 农户详细资料";
        QTest::newRow("truncate") << "truncate \"Note\"";
        QTest::newRow("disable trigger") << "alter table 农户详细资料 disable trigger all";
        QTest::newRow("drop photos' format check") << "alter table 农户照片 drop constraint 农户照片_格式";
        QTest::newRow("truncate photos") << "truncate 农户照片";
        QTest::newRow("replica mode (triggers off)") << "set session_replication_role = replica";
        QTest::newRow("replace function") << "create or replace function quellmark_accounts() returns setof text language sql return 'x'";
        QTest::newRow("drop group role") << "drop role \"%4\"";
        QTest::newRow("alter own role") << "alter role current_user superuser";
        // Adding an account through the function does give it a role on the server, yet the super
        // user's own role may not create one directly.
        QTest::newRow("make a role") << "create role intruder login";
        QTest::newRow("drop database") << "drop database %5";
    }
    void superUserIsRefused() {
        QFETCH(QString, sql);
        Archive a;
        auto boss = a.as(a.boss, kBossPassword);
        QCOMPARE(refusedNumber(*boss, fill(sql, a, *boss)), SQLITE_PERM);
        // Only boss was saved with a type other than 0. Had "write account rows" gone through,
        // clerk and other would count too and this would be 3.
        QCOMPARE(a.db.scalar(QStringLiteral("select count(*) from 系统管理员 where 权限 <> 0")).toInt(), 1);
        // Had the "alter table" row gone through, the added column x would make this 5.
        QCOMPARE(a.db.scalar(QStringLiteral("select count(*) from information_schema.columns where table_name = '系统管理员'")).toInt(), 4);
    }

    // Another archive on the same server is closed to this one's roles, a
    // normal user's and a super user's alike; so is this one to its roles.
    void anotherDatabaseIsClosed() {
        Archive a;
        QString otherName;
        const QString otherInfo = test::createServerDatabase(&otherName);
        // Set up right after the database is made, so it is dropped even when a failed check
        // returns early. Each connection made in the loop is already closed by then.
        const auto dropOther = qScopeGuard([&] { test::dropServerDatabase(otherName); });
        schema::createServerDatabase(otherInfo, {});
        // Roles belong to the whole PostgreSQL server, not to one database, so both exist for the
        // other archive too, and their passwords are right. What has to stop them is the missing
        // right to connect to that database.
        for (const auto& [rowid, password] : {std::pair{a.clerk, kClerkPassword}, std::pair{a.boss, kBossPassword}}) {
            db::Connection elsewhere;
            try {
                elsewhere.Open(db::connectionStringForServer(otherInfo), a.role(rowid), password);
                QFAIL("a role of one archive connected to another");
            } catch (const db::DbError& e) {
                // The text is checked so that a failure of another kind, such as a refused
                // password, does not pass for a closed database.
                QVERIFY2(e.description().contains(QStringLiteral("permission denied for database")), qPrintable(e.description()));
            }
        }
    }

    // The list role reads the names and their roles, nothing else.
    void listRoleReadsNamesOnly() {
        Archive a;
        const QString listPassword = accountroles::renewListPassword(a.db.check());
        db::Connection list;
        list.Open(a.cs(), accountroles::listRole(a.db.check()), listPassword);
        QCOMPARE(attempt(list, QStringLiteral("select 用户名, 角色 from quellmark_accounts()")), QString());
        // The answer depends on the connection asked about: false for the archive's own, true for
        // the one signed in as the list role.
        QVERIFY(!accountroles::inUse(a.db.check()));
        QVERIFY(accountroles::inUse(list));
        // The login knows a name but not yet the role to sign in with; this is the lookup it
        // needs, done with the list role's few rights.
        QCOMPARE(accountroles::roleOf(list, QStringLiteral("clerk")), a.role(a.clerk));
        for (const char* sql :
             {"select 用户名 from 系统管理员", "select * from v农户详细资料", "select \"Note\" from \"Note\"",
              "select quellmark_account_save(null, 'x', 1, null)", "insert into 民族 (民族) values ('x')", "select 图片 from 农户照片"})
            QCOMPARE(refusedNumber(list, QString::fromUtf8(sql)), SQLITE_PERM);
    }

    // Wrong passwords are refused by the server at sign-in.
    void signInNeedsTheAccountsOwnPassword() {
        Archive a;
        QVERIFY(accountroles::passwordMatches(a.cs(), a.role(a.clerk), QStringLiteral("  ") + kClerkPassword + QStringLiteral(" ")));
        // Another account's password, the right one cut at its inner space, and nothing but a
        // space.
        for (const QString& wrong : {kBossPassword, QStringLiteral("clerk-pw"), QStringLiteral(" ")})
            QVERIFY(!accountroles::passwordMatches(a.cs(), a.role(a.clerk), wrong));
        db::Connection c;
        try {
            c.Open(a.cs(), a.role(a.clerk), kBossPassword);
            QFAIL("signed in with another account's password");
        } catch (const db::DbError& e) {
            // A refused password has an error number of its own, apart from other failures to
            // connect; the TLS test below relies on that difference.
            QCOMPARE(e.number(), int(db::ErrServerPasswordRefused));
        }
    }

    // Deleted or demoted through the account store: the role goes, or
    // loses the super users' rights, with the commit; a rolled-back change
    // leaves it as it was.
    void deletedOrDemotedLosesTheRightsInTheSameTransaction() {
        Archive a;
        auto boss = a.as(a.boss, kBossPassword);
        const qint64 second = accountroles::saveAccount(*boss, -1, QStringLiteral("second"), 1, QStringLiteral("second-pw"));
        // Kept open through the whole test, to show what each change does to a session that is
        // already signed in.
        auto secondConn = a.as(second, QStringLiteral("second-pw"));
        QCOMPARE(attempt(*secondConn, QStringLiteral("insert into \"Note\" (\"Note\") values ('a')")), QString());

        {
            // Never committed, so leaving the block undoes the change. PostgreSQL treats changes
            // to roles like any other, so the role's rights come back together with the account's
            // row.
            db::Transaction undone(*boss);  // rolled back
            accountroles::saveAccount(*boss, second, QStringLiteral("second"), 0, std::nullopt);
        }
        QCOMPARE(attempt(*secondConn, QStringLiteral("insert into \"Note\" (\"Note\") values ('b')")), QString());

        stores::AccountStore store(*boss);
        QCOMPARE(store.storeTyped(second, QStringLiteral("second"), QStringLiteral("second-pw"), 0, nullptr),
                 stores::AccountStore::Result::Done);
        // Its open connection has lost the right at once.
        QCOMPARE(refusedNumber(*secondConn, QStringLiteral("insert into \"Note\" (\"Note\") values ('c')")), SQLITE_PERM);
        // Demoted, not shut out: the same session still has a normal user's rights and can read
        // the farmers.
        QCOMPARE(attempt(*secondConn, QStringLiteral("select count(*) from 农户详细资料")), QString());

        {
            db::Transaction undone(*boss);  // rolled back
            accountroles::deleteAccount(*boss, second);
        }
        // The role(second) sign-in works again only if the rollback kept both the role and its
        // password.
        QVERIFY(accountroles::passwordMatches(a.cs(), a.role(second), QStringLiteral("second-pw")));
        QCOMPARE(store.remove(second), stores::AccountStore::Result::Done);
        QVERIFY(!accountroles::passwordMatches(a.cs(), a.role(second), QStringLiteral("second-pw")));
        // Dropping a role does not end its open sessions, so the connection still answers, but
        // what the role was allowed is gone.
        QCOMPARE(refusedNumber(*secondConn, QStringLiteral("select count(*) from 农户详细资料")), SQLITE_PERM);
        QCOMPARE(a.db.scalar(QStringLiteral("select count(*) from pg_roles where rolname = ?"), {a.role(second)}).toInt(), 0);
    }

    // A normal user changes his own password through the store: the server
    // takes the new one, and the old is refused.
    void ownPasswordChangedOnTheServer() {
        Archive a;
        auto clerk = a.as(a.clerk, kClerkPassword);
        stores::AccountStore store(*clerk);
        QVERIFY(store.passwordMatches(a.clerk, kClerkPassword, QVariant()));
        QVERIFY(!store.passwordMatches(a.clerk, kBossPassword, QVariant()));
        // Typed with spaces around it, and the next check signs in with "new-pw" without them. The
        // type is left out with nullopt, as this user may not set it to super.
        QCOMPARE(store.storeTyped(a.clerk, QStringLiteral("clerk"), QStringLiteral(" new-pw "), std::nullopt, nullptr),
                 stores::AccountStore::Result::Done);
        QVERIFY(accountroles::passwordMatches(a.cs(), a.role(a.clerk), QStringLiteral("new-pw")));
        QVERIFY(!accountroles::passwordMatches(a.cs(), a.role(a.clerk), kClerkPassword));
        // The hash column stays empty: the server holds the password.
        QVERIFY(a.db.scalar(QStringLiteral("select 密码 from 系统管理员 where rowid = ?"), {a.clerk}).isNull());
        // The verifier, never the password, reached the server.
        QVERIFY(!a.db.scalar(QStringLiteral("select rolpassword from pg_authid where rolname = ?"), {a.role(a.clerk)})
                     .toString()
                     .contains(QStringLiteral("new-pw")));
        // This is how PostgreSQL stores a SCRAM verifier. The check before would also hold for an
        // empty value; this one shows that a verifier is really there.
        QVERIFY(a.db.scalar(QStringLiteral("select rolpassword from pg_authid where rolname = ?"), {a.role(a.clerk)})
                    .toString()
                    .startsWith(QStringLiteral("SCRAM-SHA-256$")));
    }

    // Over TLS with sslmode=verify-full: the server's certificate is
    // checked against the CA and the host name; a wrong CA or name is
    // refused before any password is sent. An account signs in with its
    // SCRAM password through it.
    void tlsVerifiesTheServer_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("refusal");  // empty: connected
        // libpq connects to hostaddr and checks the certificate against host, so the names in
        // these rows need no name lookup. In the "another name" row the same server is reached and
        // the name alone is wrong.
        QTest::newRow("right CA, name") << "host=localhost hostaddr=127.0.0.1"
                                        << "ca.crt"
                                        << "";
        QTest::newRow("right CA, address") << "host=127.0.0.1"
                                           << "ca.crt"
                                           << "";
        QTest::newRow("another CA") << "host=localhost hostaddr=127.0.0.1"
                                    << "other-ca.crt"
                                    << "certificate verify failed";
        QTest::newRow("another name") << "host=archive.example hostaddr=127.0.0.1"
                                      << "ca.crt"
                                      << "does not match host name";
    }
    void tlsVerifiesTheServer() {
        QFETCH(QString, host);
        QFETCH(QString, ca);
        QFETCH(QString, refusal);
        const QString tls = qEnvironmentVariable("QUELLMARK_TEST_PG_TLS");
        if (tls.isEmpty()) {
            // Where the servers are declared required, a missing TLS server fails the test, so
            // that it cannot drop out of a run unnoticed.
            if (!qEnvironmentVariableIsEmpty("QUELLMARK_TEST_PG_REQUIRED"))
                QFAIL("QUELLMARK_TEST_PG_TLS is not set (scripts/pg-test-cluster.sh start-tls)");
            QSKIP("no TLS test server (QUELLMARK_TEST_PG_TLS)");
        }
        Archive a;
        // Two parts of the TLS server's conninfo are used: "port=5433 sslrootcert=/tmp/c/ca.crt"
        // gives 5433 and /tmp/c. The database name comes from the Archive, so that port must lead
        // to the same server that holds it.
        static const QRegularExpression port(QStringLiteral("port=(\\d+)")), root(QStringLiteral("sslrootcert=(\\S+)/ca\\.crt"));
        const QString info = QStringLiteral("%1 port=%2 sslmode=verify-full sslrootcert=%3/%4 dbname=%5")
                                 .arg(host, port.match(tls).captured(1), root.match(tls).captured(1), ca,
                                      a.db.serverConninfo().section(QStringLiteral("dbname="), -1));
        QVERIFY(db::insecureTransportWarning(info).isEmpty());
        db::Connection c;
        try {
            c.Open(db::connectionStringForServer(info), a.role(a.clerk), kClerkPassword);
        } catch (const db::DbError& e) {
            // An error is right only in a row that expects one, and then for the reason named
            // there; in the two "right CA" rows it fails the test and shows the server's text.
            QVERIFY2(!refusal.isEmpty() && e.description().contains(refusal), qPrintable(e.description()));
            // Shows that the certificate stopped the connection, not the password, which is the
            // right one in every row.
            QVERIFY(e.number() != int(db::ErrServerPasswordRefused));
            return;
        }
        QVERIFY2(refusal.isEmpty(), "connected in spite of the certificate");
        QCOMPARE(attempt(c, QStringLiteral("select 1 from pg_stat_ssl where pid = pg_backend_pid() and ssl")), QString());
        // The attempt above would also pass on an empty result. Counting the session's own row
        // proves that this connection is encrypted.
        db::Statement ssl(c, QStringLiteral("select count(*) from pg_stat_ssl where pid = pg_backend_pid() and ssl"));
        QVERIFY(ssl.next());
        QCOMPARE(ssl.int64(0), 1);
        QVERIFY(c.transportWarning().isEmpty());
    }

    // The functions take a verifier only: a clear password is refused; and
    // no account takes another's name (the login lists the names), even
    // through psql.
    void clearPasswordIsRefused() {
        Archive a;
        auto clerk = a.as(a.clerk, kClerkPassword);
        // 'BOSS' differs from the existing 'boss' in letter case alone and still counts as taken.
        // Clerk may rename himself, so the refusal is a broken constraint, not a missing right.
        QCOMPARE(refusedNumber(*clerk, QStringLiteral("select quellmark_account_save(%1, 'BOSS', null, null)").arg(a.clerk)),
                 int(SQLITE_CONSTRAINT));
        QCOMPARE(a.db.scalar(QStringLiteral("select 用户名 from 系统管理员 where rowid = ?"), {a.clerk}).toString(),
                 QStringLiteral("clerk"));
        auto boss = a.as(a.boss, kBossPassword);
        // Boss may set clerk's password, as the super user's rows show, so what is refused here is
        // the text that is no verifier. Afterwards clerk's old password must still sign in.
        QVERIFY(!attempt(*boss, QStringLiteral("select quellmark_account_save(%1, 'clerk', null, 'plain-text')").arg(a.clerk)).isEmpty());
        QVERIFY(accountroles::passwordMatches(a.cs(), a.role(a.clerk), kClerkPassword));
    }
};

// Runs the tests without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestServerRoles)
#include "test_serverroles.moc"
