// The server's reading of the program's SQL (db::toServerSql): marks, names
// and order by rewritten, literals and comments left alone. Then the two
// engines' archives side by side: the same columns with the same declared
// types and widths, and the same answers to NOCASE comparisons, LIKE and
// order by for the values users type.
#include <QTest>

#include "core/db/Connection.h"
#include "core/db/Dialect.h"
#include "core/db/Recordset.h"
#include "core/schema/DatabaseCreator.h"
#include "tests/common/Engines.h"
#include "tests/common/HostileValues.h"
#include "tests/common/TestSupport.h"

class TestDialect : public QObject {
    Q_OBJECT

private slots:
    void serverSql_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("parameters");
        QTest::addColumn<bool>("star");
        QTest::newRow("marks numbered") << "select a from t where b = ? and c = ?"
                                        << "select a from t where b = $1 and c = $2" << 2 << false;
        QTest::newRow("mark inside a literal stays") << "select '?' from t where b = ?"
                                                     << "select '?' from t where b = $1" << 1 << false;
        QTest::newRow("doubled quote inside a literal") << "select 'it''s [x] ?' , [y] from t"
                                                        << "select 'it''s [x] ?' , \"y\" from t" << 0 << false;
        QTest::newRow("backslash before the closing quote") << "select 'a\\' from [t] where x = ?"
                                                            << "select 'a\\' from \"t\" where x = $1" << 1 << false;
        QTest::newRow("brackets become quoted names") << "select f.[乡(镇)] from [农户详细资料] f"
                                                      << "select f.\"乡(镇)\" from \"农户详细资料\" f" << 0 << false;
        QTest::newRow("quote inside a bracketed name") << "select [a\"b] from t"
                                                       << "select \"a\"\"b\" from t" << 0 << false;
        QTest::newRow("backtick name with a bracket") << "select `a]``b` from t"
                                                      << "select \"a]`b\" from t" << 0 << false;
        QTest::newRow("double-quoted name kept") << "select \"x?\" from t"
                                                 << "select \"x?\" from t" << 0 << false;
        QTest::newRow("comment kept") << "select 1 -- why?\nfrom t"
                                      << "select 1 -- why?\nfrom t" << 0 << false;
        QTest::newRow("ifnull") << "select ifnull(a, '') from t"
                                << "select coalesce(a, '') from t" << 0 << false;
        QTest::newRow("ifnull as a name stays") << "select ifnull from t"
                                                << "select ifnull from t" << 0 << false;
        QTest::newRow("select star") << "select * from t"
                                     << "select * from t" << 0 << true;
        QTest::newRow("table star") << "select f.* from t f"
                                    << "select f.* from t f" << 0 << true;
        QTest::newRow("count star is no star") << "select count(*) from t"
                                               << "select count(*) from t" << 0 << false;
        QTest::newRow("product is no star") << "select a * 2 from t"
                                            << "select a * 2 from t" << 0 << false;
        QTest::newRow("insert reports its key") << "insert into t (a) values (?);"
                                                << "insert into t (a) values ($1) returning rowid" << 1 << false;
        QTest::newRow("insert with its own returning") << "insert into t (a) values (1) returning a"
                                                       << "insert into t (a) values (1) returning a" << 0 << false;
        QTest::newRow("order by, each item")
            << "select a from t order by a, b desc limit 3"
            << "select a from t order by quellmark_order(a) asc nulls first, quellmark_order(b) desc nulls last limit 3" << 0 << false;
        QTest::newRow("order by in a subquery")
            << "select x from (select a as x from t order by f(a, b)) s"
            << "select x from (select a as x from t order by quellmark_order(f(a, b)) asc nulls first) s" << 0 << false;
        QTest::newRow("order by a column number stays") << "select a from t order by 1"
                                                        << "select a from t order by 1" << 0 << false;
        QTest::newRow("order by words in a literal stay") << "select 'order by x' from t"
                                                          << "select 'order by x' from t" << 0 << false;
    }
    void serverSql() {
        QFETCH(QString, sql);
        QFETCH(QString, server);
        QFETCH(int, parameters);
        QFETCH(bool, star);
        const db::ServerSql out = db::toServerSql(sql);
        QCOMPARE(QString::fromUtf8(out.text), server);
        QCOMPARE(out.parameters, parameters);
        QCOMPARE(out.selectsStar, star);
    }

    // Both engines' tables: the same columns, in the same order, with the
    // same type and width as the program reads them.
    void sameColumnsOnBothEngines() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        auto describe = [](const QString& engine) {
            test::TempDb db(engine);
            QStringList out;
            for (const QString& table : schema::tableNames(db.check())) {
                db::Recordset rs;
                rs.Open(QStringLiteral("select * from [%1]").arg(table), db.check());
                QStringList columns;
                for (int i = 0; i < rs.fieldCount(); ++i)
                    columns << QStringLiteral("%1 %2/%3").arg(rs.field(i).name).arg(int(rs.field(i).type)).arg(rs.field(i).definedSize);
                out << table + QStringLiteral(": ") + columns.join(QStringLiteral(", ")) +
                           (rs.canUpdate() ? QStringLiteral(" (writable)") : QString());
            }
            return out;
        };
        const QStringList file = describe(QStringLiteral("sqlite"));
        QVERIFY(file.size() > 20);
        const QStringList server = describe(QStringLiteral("postgresql"));
        for (int i = 0; i < std::max(file.size(), server.size()); ++i) {
            // The first difference, with what follows it.
            qsizetype same = 0;
            while (same < file.value(i).size() && same < server.value(i).size() && file.value(i)[same] == server.value(i)[same]) ++same;
            const QString where =
                QStringLiteral("file: %1 / server: %2").arg(file.value(i).mid(same - 10, 60), server.value(i).mid(same - 10, 60));
            QVERIFY2(server.value(i) == file.value(i), qPrintable(where));
        }
    }

    // NOCASE on both engines: the hostile values compared with =, LIKE and
    // < against themselves in other letter cases, and the order of a column.
    void sameAnswers() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        QStringList values;
        for (const auto& h : test::hostileValues()) values << h.value.left(20);
        values << QStringLiteral("Éa") << QStringLiteral("éA") << QStringLiteral("ＡＢ") << QStringLiteral("ａｂ") << QStringLiteral("İ")
               << QStringLiteral("i") << QStringLiteral("abc") << QStringLiteral("ABC") << QStringLiteral("a\\b") << QStringLiteral("Zz")
               << QStringLiteral("张三");
        auto answers = [&](const QString& engine) {
            test::TempDb db(engine);
            const qint64 dept = db.addDepartment(QStringLiteral("部"));
            for (int i = 0; i < values.size(); ++i) db.addFarmer(QStringLiteral("F%1").arg(i, 3, 10, QLatin1Char('0')), dept, values[i]);
            db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门) values ('F999', ?)"), {dept});  // no name
            QStringList out;
            out << db.column(QStringLiteral("select 农户编号 from 农户详细资料 order by 姓名, 农户编号")).join(QLatin1Char(' '));
            const QStringList probes{QStringLiteral("ABC"),  QStringLiteral("éa"),      QStringLiteral("ab"),
                                     QStringLiteral("I"),    QStringLiteral("%"),       QStringLiteral("_"),
                                     QStringLiteral("a\\b"), QStringLiteral("o'brien"), QStringLiteral("[")};
            for (const QString& p : probes) {
                for (const QString& op : {QStringLiteral("="), QStringLiteral("like"), QStringLiteral("<"), QStringLiteral(">=")})
                    out << op + QLatin1Char(' ') + p + QStringLiteral(": ") +
                               db.column(QStringLiteral("select 农户编号 from 农户详细资料 where 姓名 %1 ? order by 农户编号").arg(op), {p})
                                   .join(QLatin1Char(' '));
                out << QStringLiteral("contains ") + p + QStringLiteral(": ") +
                           db.column(QStringLiteral("select 农户编号 from 农户详细资料 where ") +
                                         db.check().dialect().containsLike(QStringLiteral("姓名")) + QStringLiteral(" order by 农户编号"),
                                     {p})
                               .join(QLatin1Char(' '));
            }
            return out;
        };
        const QStringList file = answers(QStringLiteral("sqlite"));
        const QStringList server = answers(QStringLiteral("postgresql"));
        for (int i = 0; i < file.size(); ++i) QCOMPARE(server.value(i), file[i]);
    }
};

QUELLMARK_TEST_MAIN(TestDialect)
#include "test_dialect.moc"
