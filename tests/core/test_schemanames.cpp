// The names code writes into SQL: core/schema/Columns.h against the schema
// the program creates, the one identifier-quoting rule, and the transaction
// guard that every store writes under.
#include <QTest>

#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Transaction.h"
#include "core/schema/Columns.h"
#include "core/session.h"
#include "tests/common/TestSupport.h"

class TestSchemaNames : public QObject {
    Q_OBJECT

private slots:
    // Every table of a new Data.mdb, with its columns in order, and nothing more.
    void columnsMatchTheSchema() {
        test::TempDb t;
        QStringList inFile =
            t.column(QStringLiteral("select name from sqlite_master where type = 'table' and name not like 'sqlite_%' order by name"));
        QStringList listed;
        for (const schema::TableColumns& tc : schema::allTables()) {
            listed << tc.table;
            QStringList columns;
            db::Statement st(t.check(), QStringLiteral("pragma table_info(%1)").arg(db::quoteIdentifier(tc.table)));
            while (st.next()) columns << st.text(1);
            QCOMPARE(columns, tc.columns);
        }
        listed.sort();
        QCOMPARE(listed, inFile);
        QCOMPARE(QStringList(schema::lookupTables()), t.column(QStringLiteral("select TableName from 可查询列表清单 order by rowid")));
        // The view (in an order of its own): every column of the table, the
        // department by name, and 职务.
        QStringList viewColumns;
        db::Statement st(t.check(), QStringLiteral("pragma table_info(%1)").arg(db::quoteIdentifier(schema::farmer::view)));
        while (st.next()) viewColumns << st.text(1);
        QStringList expected = schema::allTables()[2].columns;
        expected << schema::farmer::position;
        viewColumns.sort();
        expected.sort();
        QCOMPARE(viewColumns, expected);
    }

    void quoteIdentifier_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("农户编号");
        QTest::newRow("parentheses") << QStringLiteral("承包土地(亩)");
        QTest::newRow("closing bracket") << QStringLiteral("a]b");
        QTest::newRow("bracket and grave accent") << QStringLiteral("a]`b");
        QTest::newRow("opening bracket") << QStringLiteral("[x");
        QTest::newRow("double quote and space") << QStringLiteral("a \"b\"");
        QTest::newRow("keyword") << QStringLiteral("select");
    }
    // A name quoted makes a table and a column of exactly that name.
    void quoteIdentifier() {
        QFETCH(QString, name);
        db::Connection conn;
        test::TempDb t(false);
        conn.Open(t.connectionString());
        const QString q = db::quoteIdentifier(name);
        conn.execute(QStringLiteral("create table %1 (%1 text)").arg(q));
        conn.execute(QStringLiteral("insert into %1 (%1) values (?)").arg(q), {name});
        db::Statement st(conn, QStringLiteral("select name from sqlite_master where type = 'table' and name = ?"), {name});
        QVERIFY(st.next());
        db::Statement read(conn, QStringLiteral("select %1 from %1").arg(q));
        QVERIFY(read.next());
        QCOMPARE(read.text(0), name);
        QCOMPARE(read.columnName(0), name);
    }

    void transaction_data() {
        QTest::addColumn<bool>("commit");
        QTest::addColumn<bool>("throwInside");
        QTest::addColumn<int>("rows");
        QTest::newRow("committed") << true << false << 1;
        QTest::newRow("left without commit") << false << false << 0;
        QTest::newRow("left by an exception") << false << true << 0;
    }
    void transaction() {
        QFETCH(bool, commit);
        QFETCH(bool, throwInside);
        QFETCH(int, rows);
        test::TempDb t;
        db::Connection& conn = session().mainConnection();
        try {
            db::Transaction tx(conn);
            QVERIFY(conn.inTransaction());
            conn.execute(QStringLiteral("insert into 系统管理员 (用户名) values ('a')"));
            if (throwInside) throw db::DbError(1, QStringLiteral("stop"));
            if (commit) tx.commit();
        } catch (const db::DbError&) {}
        QVERIFY(!conn.inTransaction());
        QCOMPARE(t.count(QStringLiteral("系统管理员")), rows);
    }
    // The guard opens a write transaction at once: a second program cannot
    // write between its check and its commit; one inside another is refused.
    void transactionTakesTheWriteLock() {
        test::TempDb t;
        db::Transaction tx(session().mainConnection());
        QVERIFY_THROWS_EXCEPTION(db::DbError, db::Transaction(session().mainConnection()));
        QVERIFY(session().mainConnection().inTransaction());
        QVERIFY_THROWS_EXCEPTION(db::DbError, t.exec(QStringLiteral("insert into 系统管理员 (用户名) values ('b')")));
    }
};

QUELLMARK_TEST_MAIN(TestSchemaNames)
#include "test_schemanames.moc"
