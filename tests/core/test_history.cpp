// The change history on both engines: every kind of write recorded with its
// account, columns and values; the chain's check naming what was tampered
// with; the archival step; on a server, a program's role that cannot write
// the history nor set its triggers aside.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <functional>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/db/Recordset.h"
#include "core/db/Transaction.h"
#include "core/import/FarmerImport.h"
#include "core/password.h"
#include "core/session.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/History.h"
#include "core/stores/AccountStore.h"
#include "core/stores/CompanyStore.h"
#include "core/stores/DepartmentStore.h"
#include "core/stores/FarmerStore.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

using Write = std::function<void(test::TempDb& db, db::Connection& conn)>;

// What an entry says: its kind, table and row, and one column's change.
struct Expected {
    QString kind, table, object, column, from, to;
};

// Flattens an entry to one line, kind|table|object|column|from|to, so a whole expectation fits in
// one string, such as "修改|农户详细资料|F1|状态|OK|ok". The first change whose column matches is taken, and
// an empty from or to leaves nothing between the bars.
QString said(const history::Entry& e, const QString& column) {
    for (const history::Change& c : history::changesOf(e))
        if (c.column == column)
            return e.kind + QLatin1Char('|') + e.table + QLatin1Char('|') + e.object + QLatin1Char('|') + c.column + QLatin1Char('|') +
                   c.from + QLatin1Char('|') + c.to;
    // An entry that doesn't touch the column still yields a string, ending in "(no column)", so
    // the comparison fails with text that shows which entry was found instead.
    return e.kind + QLatin1Char('|') + e.table + QLatin1Char('|') + e.object + QStringLiteral("|(no ") + column + QLatin1Char(')');
}

// Reads oldest first, which callers rely on: back() is the newest entry, front() the oldest, and
// the resealing loop further down can feed each hash into the next.
std::vector<history::Entry> all(db::Connection& conn) {
    history::Filter f;
    f.newestFirst = false;
    return history::entries(conn, f);
}

}  // namespace

// Lets a std::function be a column of a QTest data table and be read back by QFETCH. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Write)

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    // Rows added here are global data: Qt runs each test function once per engine row, multiplied
    // by the function's own rows, and QFETCH_GLOBAL reads the engine's name.
    void initTestCase_data() { test::engineRows(); }
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    // Each kind of write through the program's stores leaves one entry (the
    // newest) with the account, the column and its old and new value.
    void everyWriteRecorded_data() {
        // Each write runs on a fresh archive that everyWriteRecorded has filled with the accounts
        // admin and clerk, the departments 一组 and 二组, and the farmers F1 and F2 in 一组. The names,
        // ids and old values used in the rows come from there.
        QTest::addColumn<Write>("write");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("expected");
        // An added row has no old value, so the from part stays empty and two bars meet before 王五.
        QTest::newRow("farmer added") << Write([](test::TempDb&, db::Connection& c) {
            stores::FarmerStore(c).save(QStringLiteral("N9"), {}, true, 1,
                                        {{QStringLiteral("姓名"), stores::FarmerValue::Text, QStringLiteral("王五")}});
        }) << "姓名"
                                      << "添加|农户详细资料|N9|姓名||王五";
        // The old value 3万元 is the one the setup writes to F1 just before the account is named.
        QTest::newRow("farmer's credit line changed") << Write([](test::TempDb&, db::Connection& c) {
            stores::FarmerStore(c).save(QStringLiteral("F1"), QStringLiteral("F1"), false, 1,
                                        {{QStringLiteral("核定借款额度"), stores::FarmerValue::Text, QStringLiteral("5万元")}});
        }) << "核定借款额度"
                                                      << "修改|农户详细资料|F1|核定借款额度|3万元|5万元";
        // The setup stores OK. A recorder that compared old and new without regard to case would
        // see no change here and leave no entry.
        QTest::newRow("only letter case changed") << Write([](test::TempDb& db, db::Connection&) {
            db.exec(QStringLiteral("update 农户详细资料 set 状态 = 'ok' where 农户编号 = 'F1'"));
        }) << "状态"
                                                  << "修改|农户详细资料|F1|状态|OK|ok";
        // The reverse of an addition: the old value is in from and the to part is empty, so the
        // string ends in a bar.
        QTest::newRow("farmer deleted") << Write([](test::TempDb&, db::Connection& c) {
            stores::FarmerStore(c).remove(QStringLiteral("F1"));
        }) << "姓名"
                                        << "删除|农户详细资料|F1|姓名|张三|";
        QTest::newRow("department added") << Write([](test::TempDb&, db::Connection& c) {
            stores::DepartmentStore(c).add({QStringLiteral("三组"), QStringLiteral("一组"), 2, QString()});
        }) << "上层部门"
                                          << "添加|隶属部门|三组|上层部门||一组";
        // Department 1 is 一组. The entry's object is the name after the change, while the old name
        // survives only as the column's from value.
        QTest::newRow("department renamed") << Write([](test::TempDb&, db::Connection& c) {
            stores::DepartmentStore(c).update(1, {QStringLiteral("城关组"), QString(), 1, QString()}, QStringLiteral("一组"));
        }) << "隶属部门"
                                            << "修改|隶属部门|城关组|隶属部门|一组|城关组";
        // Department 2 is 二组, the second one the setup adds. It was added without an upper
        // department, hence the empty from.
        QTest::newRow("department moved") << Write([](test::TempDb&, db::Connection& c) {
            stores::DepartmentStore(c).update(2, {QStringLiteral("二组"), QStringLiteral("一组"), 2, QString()}, {});
        }) << "上层部门"
                                          << "修改|隶属部门|二组|上层部门||一组";
        // The newest entry is the one for the whole operation, not for a single row: its table is
        // empty and its 农户 value lists both farmers of 一组. The entries for the rows carry the same
        // batch number.
        QTest::newRow("department deleted with its farmers")
            << Write([](test::TempDb&, db::Connection& c) { stores::DepartmentStore(c).remove(1); }) << "农户"
            << "部门删除||一组|农户|F1,F2|";
        // The entry's object comes from info[0], and info[2] is the value expected under 电话.
        QTest::newRow("company details") << Write([](test::TempDb&, db::Connection& c) {
            stores::Company company;
            company.info[0] = QStringLiteral("示范信用社");
            company.info[2] = QStringLiteral("0371-1234");
            stores::CompanyStore(c).save(company, nullptr);
        }) << "电话"
                                         << "添加|公司信息|示范信用社|电话||0371-1234";
        // Written by plain SQL on the test's connection rather than through a store, so the entry
        // can't depend on store code. The value itself serves as the object.
        QTest::newRow("lookup list value") << Write([](test::TempDb& db, db::Connection&) {
            db.exec(QStringLiteral("insert into 民族 (民族) values ('回族')"));
        }) << "民族"
                                           << "添加|民族|回族|民族||回族";
        // The account is found by name to get its row number, then given a new hash. Both from and
        // to must read ***, so neither the old nor the new hash shows in the history, though the
        // change itself does.
        QTest::newRow("account's password, never itself") << Write([](test::TempDb&, db::Connection& c) {
            db::Recordset rs;
            stores::AccountStore(c).openNamed(rs, QStringLiteral("admin"));
            const qint64 rowid = rs.Bookmark().toLongLong();
            rs.Close();
            stores::AccountStore(c).store(rowid, QStringLiteral("admin"), password::hash(QStringLiteral("新密码")), std::nullopt, nullptr);
        }) << "密码"
                                                          << "修改|系统管理员|admin|密码|***|***";
        QTest::newRow("account deleted") << Write([](test::TempDb&, db::Connection& c) {
            db::Recordset rs;
            stores::AccountStore(c).openNamed(rs, QStringLiteral("clerk"));
            const qint64 rowid = rs.Bookmark().toLongLong();
            rs.Close();
            QVERIFY(stores::AccountStore(c).remove(rowid) == stores::AccountStore::Result::Done);
        }) << "用户名"
                                         << "删除|系统管理员|clerk|用户名|clerk|";
        // The setup creates clerk with its flag set to true, which is the 1 expected as the old
        // value.
        QTest::newRow("account's rights") << Write([](test::TempDb& db, db::Connection&) {
            db.exec(QStringLiteral("update 系统管理员 set 权限 = 0 where 用户名 = 'clerk'"));
        }) << "权限"
                                          << "修改|系统管理员|clerk|权限|1|0";
        QTest::newRow("note") << Write([](test::TempDb& db, db::Connection&) {
            db.exec(QStringLiteral("insert into [Note] ([Note]) values ('周五盘点')"));
        }) << "Note"
                              << "添加|Note|1|Note||周五盘点";
        // The file has two data rows: F1 exists already and N1 is new. With Existing::Update that
        // makes one update, so 更新 is expected to be 1. The object is the file's name without its
        // folder, and the table is empty because the entry stands for the whole import.
        QTest::newRow("import") << Write([](test::TempDb& db, db::Connection& c) {
            const QString csv = db.folder() + QStringLiteral("/农户.csv");
            QFile f(csv);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("农户编号,隶属部门,状态\nF1,一组,逾期\nN1,二组,正常\n");
            f.close();
            farmer_import::Options o;
            o.existing = farmer_import::Existing::Update;
            farmer_import::run(c, csv, o);
        }) << "更新"
                                << "导入||农户.csv|更新||1";
    }
    void everyWriteRecorded() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(Write, write);
        QFETCH(QString, column);
        QFETCH(QString, expected);
        // A new archive for every row and engine, so no write sees what another row's write left
        // behind.
        test::TempDb db(engine);
        db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
        db.addUser(QStringLiteral("clerk"), QStringLiteral("pw"), true);
        const qint64 one = db.addDepartment(QStringLiteral("一组"));
        db.addDepartment(QStringLiteral("二组"));
        // The rows above pass department ids as literals, so the numbering has to start at 1. A
        // different start would make them act on the wrong department.
        QCOMPARE(one, 1);
        db.addFarmer(QStringLiteral("F1"), one, QStringLiteral("张三"));
        db.addFarmer(QStringLiteral("F2"), one, QStringLiteral("李四"));
        // Gives F1 the old values that the credit line and letter case rows expect to find in
        // from.
        db.exec(QStringLiteral("update 农户详细资料 set 核定借款额度 = '3万元', 状态 = 'OK' where 农户编号 = 'F1'"));
        db::Connection& conn = session().mainConnection();
        // The name is set first and then passed on for the connection. Everything the write
        // records from here on must carry this account.
        history::setAccount(QStringLiteral("张会计"));
        history::tellServer(conn);
        // This count also serves as an entry number below: entries are numbered from 1 without
        // gaps here, so those numbered above it are exactly the ones the write added.
        const qint64 before = qint64(all(conn).size());
        write(db, conn);
        const std::vector<history::Entry> entries = all(conn);
        QVERIFY(qint64(entries.size()) > before);
        // For a batch, this is the entry with the empty table, which comes after the entries of
        // its rows. For a single write it is the only new entry.
        const history::Entry& newest = entries.back();
        QCOMPARE(said(newest, column), expected);
        QCOMPARE(newest.user, QStringLiteral("张会计"));
        QVERIFY(newest.time.startsWith(QDate::currentDate().toString(Qt::ISODate)));
        // A batch's rows are under its entry; other writes are on their own.
        for (const history::Entry& e : entries)
            if (e.number > before) QCOMPARE(e.batch, newest.table.isEmpty() ? newest.batch : 0);
        // Recording must also leave the hash chain intact, whatever kind of write it was.
        QCOMPARE(history::verify(conn).kind, history::Finding::Whole);
    }

    // What the check finds after someone with the file or the owner's
    // rights rewrote the history.
    void tamperingNamed_data() {
        // The sql is run after the body has made its six entries. The kind and number are the
        // finding that verify must return: the first entry at which the chain fails or, for a
        // whole chain, the last entry's number.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("number");
        QTest::newRow("untouched") << QString() << int(history::Finding::Whole) << qint64(6);
        // Entry 3 records the change from 张三 to 张三丰, so its text contains the name and really is
        // altered, while its stored hash stays as it was.
        QTest::newRow("a value changed") << "update 修改记录 set 内容 = replace(内容, '张三', '张四') where 序号 = 3"
                                         << int(history::Finding::Changed) << qint64(3);
        // The account is covered by the entry's hash too, so changing the user alone is enough to
        // be found.
        QTest::newRow("the account changed") << "update 修改记录 set 用户名 = '别人' where 序号 = 2" << int(history::Finding::Changed)
                                             << qint64(2);
        QTest::newRow("an entry deleted") << "delete from 修改记录 where 序号 = 4" << int(history::Finding::Deleted) << qint64(4);
        // Makes room for a false entry 3. Entries 3 to 6 go to 103 to 106 and then to 4 to 7;
        // going by way of 100 keeps the numbers from colliding during the update. A copy of entry
        // 2 becomes 3 and the chain row's last number is raised to 7, so the numbering alone shows
        // nothing wrong.
        QTest::newRow("an entry inserted, the later ones numbered on")
            << "update 修改记录 set 序号 = 序号 + 100 where 序号 >= 3; update 修改记录 set 序号 = 序号 - 99 where 序号 >= 100; "
               "insert into 修改记录 (序号, 时间, 种类, 表名, 对象, 内容, 散列) select 3, 时间, 种类, 表名, 对象, 内容, 散列 from 修改记录 "
               "where 序号 = 2; "
               "update 修改记录链 set 末序号 = 末序号 + 1"
            << int(history::Finding::Inserted) << qint64(3);
        // The chain row still ends at 6, so an entry numbered 7 lies past the end. It brings a
        // hash of its own, unlike the unsealed row below.
        QTest::newRow("an entry after the last")
            << "insert into 修改记录 (序号, 时间, 种类, 对象, 内容, 散列) values (7, '2027-01-01 00:00:00', '添加', 'X', '', 'ab')"
            << int(history::Finding::Inserted) << qint64(7);
        // Entries 2 and 3 change places by way of -1, since two rows can't share a number. The
        // numbering stays complete, but each entry now follows a different predecessor, and the
        // first one to fail is 2.
        QTest::newRow("two entries swapped") << "update 修改记录 set 序号 = -1 where 序号 = 2; update 修改记录 set 序号 = 2 where 序号 = "
                                                "3; update 修改记录 set 序号 = 3 where 序号 = -1"
                                             << int(history::Finding::Changed) << qint64(2);
        // Entries 5 and 6 go while the chain row still names 6 as the last, so the cut is placed
        // at 5, the first one missing.
        QTest::newRow("the head cut off") << "delete from 修改记录 where 序号 >= 5" << int(history::Finding::HeadCut) << qint64(5);
        // The last number now agrees with the entries left, but the chain row's last hash is still
        // that of entry 6. It doesn't match entry 4, which is therefore the one named.
        QTest::newRow("the head cut off and the chain row set back")
            << "delete from 修改记录 where 序号 >= 5; update 修改记录链 set 末序号 = 4" << int(history::Finding::Changed) << qint64(4);
        QTest::newRow("written by another tool, unsealed")
            << "insert into 修改记录 (序号, 时间, 种类, 对象, 内容) values (7, '2027-01-01 00:00:00', '添加', 'X', '')"
            << int(history::Finding::Unsealed) << qint64(7);
    }
    void tamperingNamed() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, sql);
        QFETCH(int, kind);
        QFETCH(qint64, number);
        // The archive's owner writes past every trigger: an entry it adds is sealed like any other.
        if (engine == QLatin1String("postgresql") && kind == history::Finding::Unsealed) QSKIP("a server seals every entry it is given");
        test::TempDb db(engine);
        history::setAccount(QStringLiteral("admin"));
        history::tellServer(session().mainConnection());
        // The numbers at the line ends are the entry numbers that the data rows refer to. Adding,
        // removing or reordering a write here shifts all the expectations above.
        const qint64 one = db.addDepartment(QStringLiteral("一组"));                               // 1
        db.addFarmer(QStringLiteral("F1"), one, QStringLiteral("张三"));                           // 2
        db.exec(QStringLiteral("update 农户详细资料 set 姓名 = '张三丰' where 农户编号 = 'F1'"));  // 3
        db.addFarmer(QStringLiteral("F2"), one, QStringLiteral("李四"));                           // 4
        // Without a where clause this touches both farmers, and each changed row gets an entry of
        // its own: 5 and 6.
        db.exec(QStringLiteral("update 农户详细资料 set 状态 = '正常'"));                          // 5, 6
        db::Connection& conn = db.check();
        if (!sql.isEmpty()) {
            // A file's triggers refuse updates and deletes on the history, so they're dropped
            // before the row's sql runs, in the same script. The seal trigger is a temp one,
            // belonging to the connection and not the file, hence the "if exists".
            if (engine == QLatin1String("sqlite"))
                conn.executeScript(QStringLiteral("drop trigger 修改记录_不能修改; drop trigger 修改记录_不能删除; drop trigger if exists "
                                                  "temp.quellmark_history_seal; ") +
                                   sql);
            else conn.executeScript(sql);  // the owner's rights: the server takes the owner's word
        }
        const history::Finding f = history::verify(conn);
        // The finding's text is shown when the kind is wrong, as it tells what verify saw.
        QVERIFY2(f.kind == kind, qPrintable(f.text));
        QCOMPARE(f.number, number);
        // quellmark-db says the same.
        const QString archive = engine == QLatin1String("sqlite") ? db.path() : db.serverConninfo();
        // Runs the command line tool as a separate process on the same archive, found by its path
        // for a file or by its connection info for a server. QUELLMARK_BINARY_DIR must point to
        // the folder holding the tool.
        QProcess tool;
        tool.start(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark-db"),
                   {QStringLiteral("history"), QStringLiteral("verify"), archive});
        QVERIFY(tool.waitForFinished(30000));
        // The exit code is part of the tool's contract: 0 for a whole chain, 1 for every other
        // finding here.
        QCOMPARE(tool.exitCode(), kind == history::Finding::Whole ? 0 : 1);
        // A whole chain is reported on standard output and anything else on standard error. Either
        // way the message must contain the very text that verify gave in this process.
        const QString said =
            QString::fromUtf8(kind == history::Finding::Whole ? tool.readAllStandardOutput() : tool.readAllStandardError());
        QVERIFY2(said.contains(f.text), qPrintable(said));
    }

    // The file refuses to change or delete a sealed entry; a write by
    // another tool is recorded, unsealed.
    void fileGuardsItsEntries() {
        QFETCH_GLOBAL(QString, engine);
        if (engine != QLatin1String("sqlite")) QSKIP("the file's own guards");
        test::TempDb db(engine);
        db.addDepartment(QStringLiteral("一组"));
        // Neither statement has a where clause, so both reach the entry that adding the department
        // made. On an empty history a row trigger wouldn't fire and the statements would pass.
        for (const QString& sql : {QStringLiteral("update 修改记录 set 用户名 = 'x'"), QStringLiteral("delete from 修改记录")}) {
            try {
                db.exec(sql);
                // QFAIL records the failure and leaves the test function. It doesn't raise a
                // DbError, so the catch below can't take it for a refusal.
                QFAIL(qPrintable(sql + QStringLiteral(" went through")));
            } catch (const db::DbError& e) {
                QVERIFY2(e.description().contains(QStringLiteral("修改记录不能修改或删除。")), qPrintable(e.description()));
            }
        }
        QCOMPARE(history::verify(db.check()).kind, history::Finding::Whole);
    }

    // The entries before a day move into a file of their own that checks
    // whole alone; the archive's chain checks on from them.
    void archivalKeepsBothChainsWhole() {
        QFETCH_GLOBAL(QString, engine);
        if (engine != QLatin1String("sqlite")) QSKIP("the archival step is the file's");
        test::TempDb db(engine);
        // These three writes make entries 1 to 3. The first two are dated back below, and the
        // third keeps the time of this run.
        const qint64 one = db.addDepartment(QStringLiteral("一组"));
        db.addFarmer(QStringLiteral("F1"), one, QStringLiteral("张三"));
        db.addFarmer(QStringLiteral("F2"), one, QStringLiteral("李四"));
        db::Connection& conn = db.check();
        // The first two entries are from last year (as a file written then has them).
        conn.executeScript(
            QStringLiteral("drop trigger 修改记录_不能修改; update 修改记录 set 时间 = '2025-06-01 08:00:00' where 序号 <= 2;"));
        // The guard is put back from the program's own schema text, so the file has the same
        // trigger as a newly made one.
        conn.execute(QString(schema::programObjectSql(QStringLiteral("修改记录_不能修改"))));
        // Dating them back broke their hashes: seal them again as the writer would have.
        {
            // The first entry has no predecessor, so the chain starts from this fixed string. From
            // then on it holds the hash of the entry just sealed.
            QString previous(64, QLatin1Char('0'));
            // Writing the new hashes is an update of the history too, which the guard just
            // restored would refuse.
            conn.executeScript(QStringLiteral("drop trigger 修改记录_不能修改;"));
            // The order matters: each hash takes in the one before, so changing entry 1 changes
            // the hashes of 2 and 3 as well, and all three have to be rewritten from the oldest
            // on.
            for (const history::Entry& e : all(conn)) {
                // An entry read back shows a missing batch as 0 and a missing user as an empty
                // string. Both are turned back into no value here, because the hash must be taken
                // over the same fields as when verify recomputes it.
                history::Fields f{e.number,     e.batch ? std::optional<qint64>(e.batch) : std::nullopt,
                                  e.time,       e.user.isEmpty() ? std::optional<QString>() : e.user,
                                  std::nullopt, e.kind,
                                  e.table,      e.object,
                                  e.content};
                previous = history::entryHash(previous, f);
                conn.execute(QStringLiteral("update 修改记录 set 散列 = ? where 序号 = ?"), {previous, e.number});
            }
            // The chain row keeps the last entry's hash. If it kept the old one, verify would
            // report a fault at the end of the chain.
            conn.execute(QStringLiteral("update 修改记录链 set 末散列 = ?"), {previous});
            conn.execute(schema::programObjectSql(QStringLiteral("修改记录_不能修改")));
        }
        // Makes sure the hand-made history is sound before archiving, so a later failure can only
        // come from the archival step.
        QCOMPARE(history::verify(conn).kind, history::Finding::Whole);
        const QString out = db.folder() + QStringLiteral("/修改记录-2025.mdb");
        // Entries 1 and 2, dated 2025-06-01, lie before the given day, and the return value is the
        // number moved.
        QCOMPARE(history::archiveBefore(conn, QDate(2026, 1, 1), out), qint64(2));
        // The entries that stay keep their numbers: the live history now begins at 3, not at 1.
        QCOMPARE(all(conn).front().number, qint64(3));
        // The archival is itself recorded, as the newest entry in the live history.
        QCOMPARE(all(conn).back().kind, QStringLiteral("归档"));
        // Entry 3 was sealed on top of entry 2, which is gone from this file, so the check has to
        // start from the point where the cut was made.
        const history::Finding live = history::verify(conn);
        QVERIFY2(live.kind == history::Finding::Whole, qPrintable(live.text));
        db::Connection archived;
        archived.Open(db::connectionStringForFile(out));
        const history::Finding old = history::verify(archived);
        QVERIFY2(old.kind == history::Finding::Whole, qPrintable(old.text));
        // Being whole isn't enough, since a file with fewer entries might pass too: both moved
        // entries must be there.
        QCOMPARE(old.entries, qint64(2));
        // A second file of the same name is refused; nothing moves.
        QVERIFY_THROWS_EXCEPTION(db::DbError, history::archiveBefore(conn, QDate(2026, 1, 1), out));
    }

    // A server's photo is recorded by the picture's SHA-256, never its bytes.
    void photoRecordedByItsDigest() {
        QFETCH_GLOBAL(QString, engine);
        if (engine != QLatin1String("postgresql")) QSKIP("photos are kept on a server only");
        test::TempDb db(engine);
        const qint64 one = db.addDepartment(QStringLiteral("一组"));
        db.addFarmer(QStringLiteral("F1"), one, QStringLiteral("张三"));
        // The picture is eight bytes of text, matching the 大小 of 8. Selecting from the farmers
        // supplies the row number of F1, the only one.
        db.exec(
            QStringLiteral("insert into 农户照片 (农户, 格式, 大小, 图片) select rowid, 'gif', 8, cast('GIF89a!!' as bytea) "
                           "from 农户详细资料"));
        const history::Entry e = all(db.check()).back();
        QCOMPARE(e.table, QStringLiteral("农户照片"));
        // An entry's content holds column, old value and new value separated by tabs, with NULL
        // bare and text in quotes. The new value of the picture must start with sha256:.
        QVERIFY2(e.content.contains(QStringLiteral("图片\tNULL\t'sha256:")), qPrintable(e.content));
        // These digits are the bytes of GIF89a!! in hexadecimal (47 is G, 49 is I), the form in
        // which a bytea would appear had it been written out.
        QVERIFY2(!e.content.contains(QStringLiteral("4749463839612121")), qPrintable(e.content));
        QVERIFY(e.content.contains(QStringLiteral("大小\tNULL\t8")));
        QCOMPARE(history::verify(db.check()).kind, history::Finding::Whole);
    }

    // On a server, each program role (a normal user's and a super user's
    // login role, and the login list's role) writes farmers as its rights
    // allow and the history follows under its account; the history itself
    // none can write, empty, set aside or replace.
    void programRolesCannotWriteTheHistory_data() {
        // 0 and 1 are passed to saveAccount as the account's rights. -1 means no account at all:
        // the test then logs in with the login list's role.
        QTest::addColumn<int>("super");
        QTest::newRow("normal user") << 0;
        QTest::newRow("super user") << 1;
        QTest::newRow("login list") << -1;
    }
    void programRolesCannotWriteTheHistory() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(int, super);
        if (engine != QLatin1String("postgresql")) QSKIP("the server's rights");
        test::TempDb db(engine);
        const qint64 one = db.addDepartment(QStringLiteral("一组"));
        db.addFarmer(QStringLiteral("F1"), one, QStringLiteral("张三"));
        db::Connection& owner = db.check();
        // Gives "pw-0 x" or "pw-1 x". The space means the password must be quoted or passed on
        // properly when the connection is opened.
        const QString password = QStringLiteral("pw-%1 x").arg(super);
        QString role;
        if (super >= 0) {
            const qint64 account = accountroles::saveAccount(owner, -1, QStringLiteral("clerk"), super, password);
            // The role's name is asked of the server by the account's number rather than put
            // together here, so the test doesn't depend on how roles are named.
            db::Statement st(owner, QStringLiteral("select quellmark_account_role(cast(? as bigint))"), {qlonglong(account)});
            QVERIFY(st.next());
            role = st.text(0);
        } else {
            role = accountroles::listRole(owner);
        }
        // A second connection, logged in under the role being tried. The owner's stays open beside
        // it to count and verify entries independently of that role's rights.
        db::Connection clerk;
        if (super >= 0) {
            clerk.Open(db.connectionString(), role, password);
        } else {
            const QString listPassword = accountroles::renewListPassword(owner);
            clerk.Open(db.connectionString(), role, listPassword);
        }
        // Counted after the account and the password were set up, so any entries those steps made
        // don't disturb the sums below.
        const qint64 before = qint64(all(owner).size());
        if (super >= 0) {
            // What the program names is not taken from a role of its own.
            history::setAccount(QStringLiteral("假名"));
            history::tellServer(clerk);
            clerk.execute(QStringLiteral("update 农户详细资料 set 状态 = '逾期' where 农户编号 = 'F1'"));
            const std::vector<history::Entry> entries = all(clerk);
            // The entry names the account behind the login role, not the 假名 claimed just before.
            // Reading it over the same connection also shows that the role may read the history.
            QCOMPARE(entries.back().user, QStringLiteral("clerk"));
            QCOMPARE(said(entries.back(), QStringLiteral("状态")), QStringLiteral("修改|农户详细资料|F1|状态||逾期"));
        }
        const qint64 written = qint64(all(owner).size());
        // One more entry for an account's role, from its single update. The list role has written
        // nothing, so its count must be unchanged.
        QCOMPARE(written, before + (super >= 0 ? 1 : 0));
        // The ways round the record, each tried alone: writing, emptying or resetting the history
        // and its chain row, truncating a recorded table, disabling or dropping the triggers,
        // switching them off for the session, and calling, advancing or replacing the functions
        // and sequence behind them.
        for (const QString& sql :
             {QStringLiteral("insert into 修改记录 (序号, 种类) values (99, 'x')"), QStringLiteral("update 修改记录 set 用户名 = 'x'"),
              QStringLiteral("delete from 修改记录"), QStringLiteral("truncate 修改记录"),
              QStringLiteral("update 修改记录链 set 末序号 = 0"),
              QStringLiteral("insert into 修改记录链 (起点序号, 起点散列, 末序号, 末散列) values (0, '', 0, '')"),
              QStringLiteral("delete from 修改记录链"), QStringLiteral("truncate 农户详细资料"),
              QStringLiteral("alter table 农户详细资料 disable trigger quellmark_history"),
              QStringLiteral("alter table 修改记录 disable trigger quellmark_history_seal"),
              QStringLiteral("alter table 农户详细资料 disable trigger all"),
              QStringLiteral("drop trigger quellmark_history on 农户详细资料"), QStringLiteral("set session_replication_role = replica"),
              QStringLiteral("select quellmark_history_append('x', 'y', 'z', 'w')"),
              QStringLiteral("select setval('quellmark_history_pending', 1)"),
              QStringLiteral(
                  "create or replace function quellmark_history_row() returns trigger language plpgsql as $$begin return null; end$$")}) {
            try {
                clerk.executeScript(sql);
                QFAIL(qPrintable(sql + QStringLiteral(" went through as ") + role));
            } catch (const db::DbError&) {
                // refused: what is checked is that nothing changed
            }
        }
        // Counted over the owner's connection against the figure taken before the attempts. The
        // check that follows also covers changes that leave the count alone, such as an altered
        // entry or chain row.
        QCOMPARE(qint64(all(owner).size()), written);
        QCOMPARE(history::verify(owner).kind, history::Finding::Whole);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included here because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
