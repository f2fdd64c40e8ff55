// A text longer than 2 GB (more bytes than an int holds) is bound with its
// whole length: the engine refuses it (beyond its longest value), and nothing
// of it is stored. A length narrowed to an int would have the engine read
// the text up to its first NUL and store that much instead.
//
// One allocation of 2 GB; the test runs alone (RUN_SERIAL).
#include <QTest>

#include <climits>

#include "common/TestSupport.h"
#include "core/db/Connection.h"
#include "core/db/DbError.h"

class TestLongText : public QObject {
    Q_OBJECT
private slots:
    void textPastTwoGigabytesIsRefusedWhole();
};

void TestLongText::textPastTwoGigabytesIsRefusedWhole() {
    test::TempDb db(false);
    db::Connection conn;
    conn.Open(db.connectionString());
    conn.execute(QStringLiteral("create temp table t (x text)"));

    // More UTF-16 bytes than INT_MAX, with a NUL early on.
    const qsizetype chars = qsizetype(INT_MAX) / 2 + 16;
    QString big;
    try {
        big = QString(chars, QLatin1Char('a'));
    } catch (const std::bad_alloc&) {
        QSKIP("not enough memory for a 2 GB text");
    }
    QVERIFY(qint64(big.size()) * 2 > INT_MAX);
    big[10] = QChar(0);
    try {
        db::Statement(conn, QStringLiteral("insert into t (x) values (?)"), {big}).next();
        QFAIL("a text past 2 GB was stored");
    } catch (const db::DbError& e) {
        // The engine's own refusal of a value too big (SQLITE_TOOBIG).
        QCOMPARE(e.number() & 0xff, 18);
    }
    big.clear();
    db::Statement count(conn, QStringLiteral("select count(*) from t"));
    QVERIFY(count.next());
    QCOMPARE(count.int64(0), qint64(0));

    // A text with a NUL inside, of ordinary length, is stored whole.
    const QString inner = QStringLiteral("甲") + QChar(0) + QStringLiteral("乙");
    db::Statement(conn, QStringLiteral("insert into t (x) values (?)"), {inner}).next();
    db::Statement back(conn, QStringLiteral("select length(cast(x as blob)) from t"));
    QVERIFY(back.next());
    QCOMPARE(back.int64(0), qint64(inner.toUtf8().size()));
}

QTEST_GUILESS_MAIN(TestLongText)
#include "test_longtext.moc"
