// Rows written in bulk (db::BulkInsert: COPY on a server, one prepared insert
// on a file), large reads streamed (Statement::streamRows), and the archive
// copy built on both: every hostile value comes back as it went in, on both
// engines and file → server → file; a copy that fails half-way (a row the
// server refuses, the server's connection killed in the middle of the COPY)
// leaves the server database without a table.
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

#include "core/db/BulkInsert.h"
#include "core/db/Connection.h"
#include "core/db/Transaction.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/DatabaseCreator.h"
#include "tests/common/Engines.h"
#include "tests/common/HostileValues.h"
#include "tests/common/TestSupport.h"

namespace {

// The hostile values, and the two a bulk path can lose most easily: null and
// empty text (which COPY writes as "\N" and as nothing).
std::vector<std::pair<QString, QVariant>> bulkValues() {
    std::vector<std::pair<QString, QVariant>> values;
    for (const auto& h : test::hostileValues()) values.emplace_back(QString::fromUtf8(h.name), h.value);
    values.emplace_back(QStringLiteral("null"), QVariant());
    values.emplace_back(QStringLiteral("empty text"), QString());
    values.emplace_back(QStringLiteral("backslash N"), QStringLiteral("\\N"));
    values.emplace_back(QStringLiteral("backslash dot line"), QStringLiteral("\\.\n\\."));
    values.emplace_back(QStringLiteral("escapes spelled out"), QStringLiteral("\\t\\n\\r\\\\"));
    values.emplace_back(QStringLiteral("every breaker"), QStringLiteral("\t\\\r\n\t"));
    return values;
}

// The value as a column of up to `width` characters keeps it (null beyond).
QVariant fitting(const QVariant& v, int width) { return v.toString().size() <= width ? v : QVariant(); }

// A farmer row for the columns below, holding the value in its text columns.
db::Params farmerRow(const QString& number, const QVariant& v) { return {number, v, fitting(v, 255), fitting(v, 1024), fitting(v, 20)}; }
const QStringList kColumns = {QStringLiteral("农户编号"), QStringLiteral("信贷员意见"), QStringLiteral("其他主要成员"),
                              QStringLiteral("照片路径"), QStringLiteral("姓名")};

// Values read back the way the program reads them: text, or null.
void compareRead(db::Connection& conn, const QString& number, const QVariant& wanted) {
    db::Statement st(conn, QStringLiteral("select 信贷员意见, 其他主要成员, 照片路径, 姓名 from 农户详细资料 where 农户编号 = ?"),
                     {number});
    QVERIFY2(st.next(), qPrintable(number));
    const db::Params expected = farmerRow(number, wanted);
    for (int i = 0; i < 4; ++i) {
        const QVariant& e = expected[size_t(i + 1)];
        QCOMPARE(st.isNull(i), e.isNull());
        if (!e.isNull()) QCOMPARE(st.text(i), e.toString());
    }
    QVERIFY(!st.next());
}

// A file archive of a few demo farmers, then one farmer per value.
void addValueFarmers(const QString& path) {
    db::Connection conn;
    conn.Open(db::connectionStringForFile(path));
    db::Transaction t(conn);
    db::BulkInsert insert(conn, QStringLiteral("农户详细资料"), kColumns);
    int n = 0;
    for (const auto& [name, value] : bulkValues()) insert.add(farmerRow(QStringLiteral("V%1").arg(++n), value));
    insert.finish();
    // Lookup values and a company of hostile text too: every table goes through the same path.
    for (const auto& [name, value] : bulkValues()) conn.execute(QStringLiteral("insert into 籍贯 (籍贯) values (?)"), {fitting(value, 50)});
    conn.execute(QStringLiteral("update 公司信息 set 地址 = ?, 商标 = ?"), {QStringLiteral("甲\t乙\\丙\r\n丁"), QStringLiteral("\\x00")});
    t.commit();
}

// Waits until a COPY runs on the server database `name`, then ends its
// connection; true when one was ended.
bool killCopyWhenItRuns(const QString& name, const std::atomic<bool>& done) {
    db::Connection admin;
    admin.Open(db::connectionStringForServer(test::serverConninfo()));
    while (!done.load()) {
        db::Statement st(admin,
                         QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                        "where datname = ? and pid <> pg_backend_pid() and query like 'copy %' and state = 'active'"),
                         {name});
        if (st.next() && st.value(0).toBool()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

class TestBulkInsert : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { test::engineRows(); }
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    // One value in the middle of a bulk: read back exactly, and the rows
    // before and after it still whole (a line break or tab not escaped
    // would split or shift them).
    void valuesComeBackAsWritten_data() {
        QTest::addColumn<QVariant>("value");
        for (const auto& [name, value] : bulkValues()) QTest::newRow(qPrintable(name)) << value;
    }
    void valuesComeBackAsWritten() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QVariant, value);
        test::TempDb db(engine);
        db::Connection& conn = db.check();
        try {
            db::Transaction t(conn);
            db::BulkInsert insert(conn, QStringLiteral("农户详细资料"), kColumns);
            insert.add(farmerRow(QStringLiteral("before"), QStringLiteral("前")));
            insert.add(farmerRow(QStringLiteral("value"), value));
            insert.add(farmerRow(QStringLiteral("after"), QStringLiteral("后")));
            QCOMPARE(insert.finish(), 3);
            t.commit();
        } catch (const db::DbError& e) {
            QFAIL(qPrintable(e.description()));
        }
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 3);
        compareRead(conn, QStringLiteral("before"), QStringLiteral("前"));
        compareRead(conn, QStringLiteral("value"), value);
        compareRead(conn, QStringLiteral("after"), QStringLiteral("后"));
    }

    // A bulk the engine refuses, or one dropped before it was finished,
    // leaves nothing of itself once its transaction is rolled back; the
    // connection goes on working.
    void failedBulkLeavesNothing_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("a value wider than its column") << true;
        QTest::newRow("dropped before finish") << false;
    }
    void failedBulkLeavesNothing() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(bool, refused);
        test::TempDb db(engine);
        db::Connection& conn = db.check();
        bool threw = false;
        try {
            db::Transaction t(conn);
            db::BulkInsert insert(conn, QStringLiteral("农户详细资料"), {QStringLiteral("农户编号"), QStringLiteral("年龄")});
            for (int i = 0; i < 5000; ++i) insert.add({QStringLiteral("F%1").arg(i), i});
            // The file takes text in a number column; the server refuses it.
            insert.add({QStringLiteral("bad"), refused ? QVariant(QStringLiteral("三十")) : QVariant(1)});
            if (!refused) throw db::DbError(1, QStringLiteral("a failure of the caller"));
            insert.finish();
            t.commit();
        } catch (const db::DbError&) {
            threw = true;
        }
        if (engine == QLatin1String("sqlite") && refused) {
            // Nothing to refuse in the file: it takes the row, as its engine does.
            QVERIFY(!threw);
            QCOMPARE(db.count(QStringLiteral("农户详细资料")), 5001);
            return;
        }
        QVERIFY(threw);
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 0);
        conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号) values ('after')"));
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 1);
    }

    // A streamed read gives the rows a whole read gives; one left half-way
    // (reset, or dropped) leaves the connection free for the next statement;
    // one whose connection is closed half-way is let go without it.
    void streamedRowsAsAWholeRead_data() {
        QTest::addColumn<QString>("leftBy");
        QTest::newRow("read to the end") << QString();
        QTest::newRow("reset half-way") << QStringLiteral("reset");
        QTest::newRow("dropped half-way") << QStringLiteral("dropped");
        QTest::newRow("connection closed half-way") << QStringLiteral("closed");
    }
    void streamedRowsAsAWholeRead() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, leftBy);
        test::TempDb db(engine);
        db::Connection& conn = db.check();
        {
            db::Transaction t(conn);
            db::BulkInsert insert(conn, QStringLiteral("农户详细资料"),
                                  {QStringLiteral("农户编号"), QStringLiteral("年龄"), QStringLiteral("其他")});
            for (int i = 0; i < 3000; ++i)
                insert.add({QStringLiteral("F%1").arg(i, 4, 10, QLatin1Char('0')), i % 7 ? QVariant(i) : QVariant(),
                            QStringLiteral("甲\t%1").arg(i)});
            insert.finish();
            t.commit();
        }
        const QString sql = QStringLiteral("select 农户编号, 年龄, 其他 from 农户详细资料 order by 农户编号");
        QStringList whole, streamed;
        auto line = [](const db::Statement& st) {
            return st.text(0) + QLatin1Char('|') + (st.isNull(1) ? QStringLiteral("<null>") : QString::number(st.int64(1))) +
                   QLatin1Char('|') + st.text(2);
        };
        {
            db::Statement st(conn, sql);
            while (st.next()) whole << line(st);
        }
        QCOMPARE(whole.size(), 3000);
        {
            auto st = std::make_unique<db::Statement>(conn, sql);
            st->streamRows();
            while (st->next()) {
                streamed << line(*st);
                if (!leftBy.isEmpty() && streamed.size() == 10) break;
            }
            if (leftBy == QLatin1String("closed")) {
                conn.Close();
                st.reset();
                conn.Open(db.connectionString());
            }
            if (leftBy == QLatin1String("reset")) {
                st->reset();
                // Run again from the start after the reset.
                QVERIFY(st->next());
                QCOMPARE(line(*st), whole.first());
                st->reset();
            }
        }
        QCOMPARE(streamed, leftBy.isEmpty() ? whole : whole.mid(0, 10));
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 3000);
    }

    // A streamed read left half-way (reset, or dropped) inside a
    // transaction, while the server is still making its rows, leaves the
    // transaction going: what was written before and after it is committed.
    void streamLeftInTransaction_data() {
        QTest::addColumn<bool>("reset");
        QTest::newRow("reset half-way") << true;
        QTest::newRow("dropped half-way") << false;
    }
    void streamLeftInTransaction() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(bool, reset);
        test::TempDb db(engine);
        db::Connection& conn = db.check();
        try {
            db::Transaction t(conn);
            conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号) values ('before')"));
            {
                db::Statement st(conn, QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000000) "
                                                      "select i from n"));
                st.streamRows();
                QVERIFY(st.next());
                if (reset) st.reset();
            }
            conn.execute(QStringLiteral("insert into 农户详细资料 (农户编号) values ('after')"));
            t.commit();
        } catch (const db::DbError& e) {
            QFAIL(qPrintable(e.description()));
        }
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 2);
    }

    // file → server → file: every table's rows, values and keys the same,
    // value for value.
    void copyKeepsEveryValue() {
        QFETCH_GLOBAL(QString, engine);
        if (engine != QLatin1String("postgresql")) QSKIP("a copy between the engines: the server row runs it");
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(source, {.demo = true, .farmers = 50});
        addValueFarmers(source);
        db::Connection original;
        original.Open(db::connectionStringForFile(source));
        const QStringList sums = schema::tableChecksums(original);

        QString name;
        const QString conninfo = test::createServerDatabase(&name);
        struct Drop {
            QString name;
            ~Drop() { test::dropServerDatabase(name); }
        } drop{name};
        const schema::CopyOutcome up = schema::copyArchive(source, conninfo);
        QCOMPARE(up.tables, sums);
        db::Connection server;
        server.Open(db::connectionStringForServer(conninfo));
        const QString back = dir.path() + QStringLiteral("/back.mdb");
        schema::copyArchive(conninfo, back);
        db::Connection copied;
        copied.Open(db::connectionStringForFile(back));
        QCOMPARE(schema::tableChecksums(copied), sums);
        int n = 0;
        for (const auto& [label, value] : bulkValues()) {
            const QString number = QStringLiteral("V%1").arg(++n);
            compareRead(server, number, value);
            compareRead(copied, number, value);
        }
    }

    // A copy to a server that fails half-way leaves its database as it was:
    // no table, no row.
    void interruptedCopyLeavesServerEmpty_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the last farmer refused") << QStringLiteral("refused");
        QTest::newRow("connection killed during the COPY") << QStringLiteral("killed");
    }
    void interruptedCopyLeavesServerEmpty() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, how);
        if (engine != QLatin1String("postgresql")) QSKIP("a copy between the engines: the server row runs it");
        QTemporaryDir dir;
        const QString source = dir.path() + QStringLiteral("/Data.mdb");
        // Enough farmers for the COPY to be seen running.
        schema::createDatabase(source, {.demo = true, .farmers = how == QLatin1String("killed") ? 20000 : 200});
        if (how == QLatin1String("refused")) {
            db::Connection conn;
            conn.Open(db::connectionStringForFile(source));
            // Wider than the column: the file keeps it, the server does not.
            conn.execute(QStringLiteral("update 农户详细资料 set 姓名 = ? where rowid = (select max(rowid) from 农户详细资料)"),
                         {QString(21, QChar(u'长'))});
        }
        QString name;
        const QString conninfo = test::createServerDatabase(&name);
        struct Drop {
            QString name;
            ~Drop() { test::dropServerDatabase(name); }
        } drop{name};
        std::atomic<bool> done{false};
        bool killed = false;
        std::thread killer;
        if (how == QLatin1String("killed")) killer = std::thread([&] { killed = killCopyWhenItRuns(name, done); });
        QString error;
        try {
            schema::copyArchive(source, conninfo);
        } catch (const db::DbError& e) {
            error = e.description();
        }
        done = true;
        if (killer.joinable()) killer.join();
        if (how == QLatin1String("killed")) QVERIFY2(killed, "the COPY was not seen running");
        QVERIFY2(!error.isEmpty(), "the copy did not fail");
        QVERIFY2(error.contains(how == QLatin1String("killed") ? QStringLiteral("连接") : QStringLiteral("太长")), qPrintable(error));
        db::Connection conn;
        conn.Open(db::connectionStringForServer(conninfo));
        QCOMPARE(schema::tableNames(conn), QStringList());
    }
};

QUELLMARK_TEST_MAIN(TestBulkInsert)
#include "test_bulkinsert.moc"
