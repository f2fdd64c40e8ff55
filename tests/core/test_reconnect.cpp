// A server connection that the server dropped (a restart ends every backend
// as pg_terminate_backend ends one: the server says so and closes the
// socket) is made again at the next statement, whatever kind it is; a server
// that still refuses fails the statement cleanly and the one after it
// reconnects; a transaction that the loss took is never continued outside
// it; a commit whose answer is lost is told apart (it may have been written),
// and the farmer store settles such a save against the server's row.
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <functional>

#include "core/db/BulkInsert.h"
#include "core/db/Connection.h"
#include "core/db/Identifier.h"
#include "core/db/Recordset.h"
#include "core/db/Transaction.h"
#include "core/schema/Columns.h"
#include "core/session.h"
#include "core/stores/FarmerStore.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

namespace col = schema::farmer;
using V = stores::FarmerValue;

// A server archive, its main connection (the session's) watched.
struct Server {
    test::TempDb db{QStringLiteral("postgresql")};
    QStringList heard;  // "Lost" / "Back", in order
    qint64 dept = 0;

    Server() {
        dept = db.addDepartment(QStringLiteral("一部"));
        db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
        conn().watchLink([this](db::Connection::Link link, const QString&) {
            heard << (link == db::Connection::Link::Lost ? QStringLiteral("Lost") : QStringLiteral("Back"));
        });
    }
    db::Connection& conn() { return session().mainConnection(); }
    // Ends the server process of the connection as a restart ends it.
    bool end(db::Connection& c) { return test::endServerProcess(db, c.serverProcess()); }
    // The server refuses new connections to the archive (as while it is down).
    void refuse(bool refused) {
        if (refused) test::endServerConnections(db, true);
        else test::takeConnections(db);
    }
    int notes(const QString& text) { return db.scalar(QStringLiteral("select count(*) from \"Note\" where \"Note\" = ?"), {text}).toInt(); }
};

int errorOf(const std::function<void()>& work) {
    try {
        work();
        return 0;
    } catch (const db::DbError& e) {
        return e.number();
    }
}

// Each kind of statement the program sends, with what shows it ran.
struct Kind {
    const char* name;
    std::function<void(db::Connection&)> run;
    std::function<bool(Server&)> ran;
};

std::vector<Kind> kinds() {
    return {
        {"execute (a write)", [](db::Connection& c) { c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('e')")); },
         [](Server& s) { return s.notes(QStringLiteral("e")) == 1; }},
        {"insert with its key",
         [](db::Connection& c) {
             if (c.insert(QStringLiteral("insert into \"Note\" (\"Note\") values ('k')")) <= 0)
                 throw db::DbError(1, QStringLiteral("no key"));
         },
         [](Server& s) { return s.notes(QStringLiteral("k")) == 1; }},
        {"read",
         [](db::Connection& c) {
             db::Statement st(c, QStringLiteral("select 农户编号 from 农户详细资料"));
             if (!st.next() || st.text(0) != QLatin1String("F1")) throw db::DbError(1, QStringLiteral("not read"));
         },
         [](Server&) { return true; }},
        {"streamed read",
         [](db::Connection& c) {
             db::Statement st(c, QStringLiteral("select 农户编号 from 农户详细资料"));
             st.streamRows();
             int rows = 0;
             while (st.next()) ++rows;
             if (rows != 1) throw db::DbError(1, QStringLiteral("not streamed"));
         },
         [](Server&) { return true; }},
        {"columns of a statement not run",
         [](db::Connection& c) {
             db::Statement st(c, QStringLiteral("select * from 农户详细资料"));
             if (st.columnCount() < 10) throw db::DbError(1, QStringLiteral("no columns"));
         },
         [](Server&) { return true; }},
        {"recordset",
         [](db::Connection& c) {
             db::Recordset rs;
             rs.Open(QStringLiteral("select * from 隶属部门"), c);
             if (rs.RecordCount() != 1) throw db::DbError(1, QStringLiteral("not listed"));
         },
         [](Server&) { return true; }},
        {"script", [](db::Connection& c) { c.executeScript(QStringLiteral("insert into \"Note\" (\"Note\") values ('s')")); },
         [](Server& s) { return s.notes(QStringLiteral("s")) == 1; }},
        {"bulk insert (COPY) in a transaction",
         [](db::Connection& c) {
             db::Transaction tx(c);
             db::BulkInsert bulk(c, QStringLiteral("Note"), {QStringLiteral("Note")});
             bulk.add({QStringLiteral("b")});
             bulk.finish();
             tx.commit();
         },
         [](Server& s) { return s.notes(QStringLiteral("b")) == 1; }},
        {"data version", [](db::Connection& c) { c.dataVersion(); }, [](Server&) { return true; }},
    };
}

}  // namespace

class TestReconnect : public QObject {
    Q_OBJECT

private slots:
    void init() { QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql")); }

    // Every kind of statement, sent after the server ended the connection,
    // runs on a connection made again before it, once; the watcher hears it.
    void eachKindRunsAfterTheServerEndedTheConnection() {
        for (const Kind& k : kinds()) {
            Server s;
            const qint64 before = s.conn().serverProcess();
            QVERIFY2(s.end(s.conn()), k.name);
            QCOMPARE(errorOf([&] { k.run(s.conn()); }), 0);
            QVERIFY2(k.ran(s), k.name);
            QCOMPARE(s.conn().reconnections(), qint64(1));
            QVERIFY2(s.conn().serverProcess() != before, k.name);
            QCOMPARE(s.heard, QStringList{QStringLiteral("Back")});
            // The session's settings came back with it: a literal keeps its
            // backslash, a date reads year first.
            db::Statement st(s.conn(), QStringLiteral("select 'a\\b', cast('01/02/03' as date)"));
            QVERIFY(st.next());
            QCOMPARE(st.text(0), QStringLiteral("a\\b"));
            QCOMPARE(st.text(1), QStringLiteral("2001-02-03"));
        }
    }

    // While the server refuses, each statement fails with the lost
    // connection's error (the watcher hears the loss); once it takes
    // connections again the next statement goes through.
    void aServerStillDownFailsCleanlyAndTheNextStatementReconnects() {
        for (const Kind& k : kinds()) {
            Server s;
            QVERIFY(s.end(s.conn()));
            s.refuse(true);
            QCOMPARE(errorOf([&] { k.run(s.conn()); }), int(db::ErrConnectionLost));
            QCOMPARE(errorOf([&] { k.run(s.conn()); }), int(db::ErrConnectionLost));
            QVERIFY2(!s.conn().inTransaction(), k.name);
            QCOMPARE(s.heard, (QStringList{QStringLiteral("Lost"), QStringLiteral("Lost")}));
            s.refuse(false);
            QCOMPARE(errorOf([&] { k.run(s.conn()); }), 0);
            QVERIFY2(k.ran(s), k.name);
            QCOMPARE(s.heard.last(), QStringLiteral("Back"));
        }
    }

    // A transaction open when the connection went: nothing of it is
    // written, none of its later statements runs (on a new connection they
    // would be written one by one), until it is rolled back or its commit is
    // asked (which fails: nothing was committed). Then the next statement
    // reconnects.
    void aTransactionLostHalfWayIsNeverContinuedOutsideIt() {
        for (const bool rollback : {true, false}) {
            Server s;
            db::Connection& c = s.conn();
            c.BeginTrans();
            c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('A')"));
            QVERIFY(s.end(c));
            QCOMPARE(errorOf([&] { c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('B')")); }),
                     int(db::ErrConnectionLost));
            QCOMPARE(errorOf([&] { c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('C')")); }),
                     int(db::ErrConnectionLost));
            QCOMPARE(errorOf([&] { c.executeScript(QStringLiteral("insert into \"Note\" (\"Note\") values ('D')")); }),
                     int(db::ErrConnectionLost));
            QVERIFY(c.inTransaction());
            QCOMPARE(c.reconnections(), qint64(0));
            if (rollback) QCOMPARE(errorOf([&] { c.RollbackTrans(); }), 0);
            else QCOMPARE(errorOf([&] { c.CommitTrans(); }), int(db::ErrConnectionLost));
            QVERIFY(!c.inTransaction());
            c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('E')"));
            QCOMPARE(c.reconnections(), qint64(1));
            for (const char* t : {"A", "B", "C", "D"}) QCOMPARE(s.notes(QString::fromLatin1(t)), 0);
            QCOMPARE(s.notes(QStringLiteral("E")), 1);
            QCOMPARE(s.heard, (QStringList{QStringLiteral("Lost"), QStringLiteral("Back")}));
        }
    }

    // A transaction scope whose connection goes ends cleanly (its rollback
    // is the loss's) and the next one runs on a new connection.
    void aTransactionScopeEndsCleanlyOnALostConnection() {
        Server s;
        db::Connection& c = s.conn();
        QCOMPARE(errorOf([&] {
                     db::Transaction tx(c);
                     c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('A')"));
                     if (!s.end(c)) return;
                     c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('B')"));
                     tx.commit();
                 }),
                 int(db::ErrConnectionLost));
        QCOMPARE(db::Transaction::openNow(), 0);
        QVERIFY(!c.inTransaction());
        {
            db::Transaction tx(c);
            c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('C')"));
            tx.commit();
        }
        QCOMPARE(s.notes(QStringLiteral("A")) + s.notes(QStringLiteral("B")), 0);
        QCOMPARE(s.notes(QStringLiteral("C")), 1);
    }

    // A commit sent whose answer is lost: ErrCommitUncertain, whether the
    // server committed it (its answer lost on the way) or not (the backend
    // ended while committing); the server's rows tell which.
    void aCommitWhoseAnswerIsLostIsUncertain() {
        for (const bool committed : {true, false}) {
            Server s;
            db::Connection& c = s.conn();
            {
                test::CutCommit cut(s.db, committed);
                c.BeginTrans();
                c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('A')"));
                QCOMPARE(errorOf([&] { c.CommitTrans(); }), int(db::ErrCommitUncertain));
            }
            QVERIFY(!c.inTransaction());
            QCOMPARE(s.notes(QStringLiteral("A")), committed ? 1 : 0);
            c.execute(QStringLiteral("insert into \"Note\" (\"Note\") values ('B')"));
            QCOMPARE(s.notes(QStringLiteral("B")), 1);
            QCOMPARE(s.heard, (QStringList{QStringLiteral("Lost"), QStringLiteral("Back")}));
        }
    }

    // The farmer store's save cut at its commit: Uncertain, the image kept;
    // settle() reads the server's row and tells whether it was written; the
    // save made after it as the editor makes it (an add found written goes on
    // as an edit of its row) leaves exactly one farmer of that number, with
    // what was typed. A row another user changed since is never overwritten.
    void aSaveCutAtItsCommitIsSettledAgainstTheServer() {
        using Settled = stores::FarmerStore::Settled;
        using R = stores::FarmerStore::SaveResult;
        const struct {
            bool adding, committed, otherUserAfter;
            Settled settled;
        } cases[] = {
            {true, true, false, Settled::Written},          {true, false, false, Settled::NotWritten},
            {false, true, false, Settled::Written},         {false, false, false, Settled::NotWritten},
            {false, true, true, Settled::ChangedMeanwhile}, {false, false, true, Settled::ChangedMeanwhile},
        };
        for (const auto& k : cases) {
            const QString label = QStringLiteral("adding %1 committed %2 other %3").arg(k.adding).arg(k.committed).arg(k.otherUserAfter);
            Server s;
            stores::FarmerStore store(s.conn());
            stores::FarmerImage image;
            if (!k.adding) QVERIFY(store.load(QStringLiteral("F1"), &image));
            const stores::FarmerImage read = image;
            const QString number = k.adding ? QStringLiteral("N9") : QStringLiteral("F1");
            const std::vector<V> values{{col::name, V::Text, QStringLiteral("王五")}};
            stores::UncertainSave uncertain;
            {
                test::CutCommit cut(s.db, k.committed);
                QCOMPARE(store.save(number, k.adding ? QString() : number, k.adding, s.dept, values, &image, {}, &uncertain), R::Uncertain);
            }
            QCOMPARE(image.values, read.values);  // left as it was read
            const QString rows = QStringLiteral("select count(*) from 农户详细资料 where 农户编号 = ? and 姓名 = '王五'");
            QCOMPARE(s.db.scalar(rows, {number}).toInt(), k.committed ? 1 : 0);
            if (k.otherUserAfter) s.db.exec(QStringLiteral("update 农户详细资料 set 村 = '别人' where 农户编号 = 'F1'"));
            QVERIFY2(store.settle(uncertain) == k.settled, qPrintable(label));
            if (k.settled == Settled::ChangedMeanwhile) {
                QCOMPARE(s.db.scalar(QStringLiteral("select 村 from 农户详细资料 where 农户编号 = 'F1'")).toString(),
                         QStringLiteral("别人"));
                continue;
            }
            // The next save, as the editor makes it.
            bool adding = k.adding;
            QString current = k.adding ? QString() : number;
            if (k.settled == Settled::Written) {
                adding = false;
                current = number;
                image = uncertain.written;
            }
            QCOMPARE(store.save(number, current, adding, s.dept, values, &image), R::Saved);
            QCOMPARE(s.db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 农户编号 = ?"), {number}).toInt(), 1);
            QCOMPARE(s.db.scalar(rows, {number}).toInt(), 1);
            QCOMPARE(s.db.count(QStringLiteral("农户详细资料")), k.adding ? 2 : 1);
        }
    }
};

QTEST_MAIN(TestReconnect)
#include "test_reconnect.moc"
