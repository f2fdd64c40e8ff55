// The server's reading of the program's SQL (db::toServerSql): marks, names
// and order by rewritten, literals and comments left alone. Then the two
// engines' archives side by side: the same columns with the same declared
// types and widths, and the same answers to NOCASE comparisons, LIKE and
// order by for the values users type.
#include <QTest>

#include "core/db/Connection.h"
#include "core/db/Dialect.h"
#include "core/db/Recordset.h"
#include "core/schema/Columns.h"
#include "core/schema/DatabaseCreator.h"
#include "tests/common/Engines.h"
#include "tests/common/HostileValues.h"
#include "tests/common/TestSupport.h"

class TestDialect : public QObject {
    Q_OBJECT

private slots:
    // The server's text of the program's statements; an empty "server" is a
    // text refused (the error names the statement).
    void serverSql_data() {
        // The columns after the two texts are what ServerSql must report beside the text: how many
        // values are to be bound and whether the select list holds a star. The last one, key, is
        // input: whether the statement is asked for the key of its new row.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("parameters");
        QTest::addColumn<bool>("star");
        QTest::addColumn<bool>("key");
        const QString refused;
        // The server's form of an ascending item. SQLite sorts null below all values while
        // PostgreSQL by default sorts it above them, so the place of the nulls is spelled out:
        // first when ascending, last when descending.
        const QString qo = QStringLiteral("quellmark_order(%1) asc nulls first");
        // Marks and literals.
        QTest::newRow("marks numbered") << "select a from t where b = ? and c = ?"
                                        << "select a from t where b = $1 and c = $2" << 2 << false << false;
        QTest::newRow("mark inside a literal") << "select '?' from t where b = ?"
                                               << "select '?' from t where b = $1" << 1 << false << false;
        // The doubled quote does not end the literal, so [x] and the mark after it are plain text:
        // the brackets stay and no parameter is counted. [y] stands outside and becomes a quoted
        // name.
        QTest::newRow("doubled quote, brackets and a mark in a literal") << "select 'it''s [x] ?' , [y] from t"
                                                                         << "select 'it''s [x] ?' , \"y\" from t" << 0 << false << false;
        QTest::newRow("closing bracket alone in a literal") << "select ']', ? from [t]"
                                                            << "select ']', $1 from \"t\"" << 1 << false << false;
        QTest::newRow("dashes in a literal") << "select '--', ? from t"
                                             << "select '--', $1 from t" << 1 << false << false;
        QTest::newRow("comment opener in a literal") << "select '/*', ? from t"
                                                     << "select '/*', $1 from t" << 1 << false << false;
        QTest::newRow("newline in a literal") << "select 'a\n?', ? from t"
                                              << "select 'a\n?', $1 from t" << 1 << false << false;
        // In the SQL this is a single backslash. It escapes nothing, so the quote after it closes
        // the literal; otherwise [t] and the mark would be swallowed as text.
        QTest::newRow("backslash before the closing quote") << "select 'a\\' from [t] where x = ?"
                                                            << "select 'a\\' from \"t\" where x = $1" << 1 << false << false;
        // A mark with a number keeps it. A plain mark takes the number after the highest one so
        // far: after ?2 and ?1 it becomes $3, and 3 values are expected.
        QTest::newRow("numbered marks") << "select ?2, ?1, ? from t"
                                        << "select $2, $1, $3 from t" << 3 << false << false;
        // The count is of values to bind, not of marks: both marks read the same value, so it is
        // 1.
        QTest::newRow("a numbered mark twice") << "select a from t where b = ?1 or c = ?1"
                                               << "select a from t where b = $1 or c = $1" << 1 << false << false;
        // Names.
        QTest::newRow("brackets become quoted names") << "select f.[乡(镇)] from [农户详细资料] f"
                                                      << "select f.\"乡(镇)\" from \"农户详细资料\" f" << 0 << false << false;
        // The quoting changes, so the escaping must as well: a double quote is ordinary inside
        // brackets but has to be doubled inside double quotes.
        QTest::newRow("quote inside a bracketed name") << "select [a\"b] from t"
                                                       << "select \"a\"\"b\" from t" << 0 << false << false;
        // The doubled backtick stands for one backtick of the name, and the closing bracket is an
        // ordinary character here. The name is a]`b, which needs no doubling between double
        // quotes.
        QTest::newRow("backtick name with a bracket") << "select `a]``b` from t"
                                                      << "select \"a]`b\" from t" << 0 << false << false;
        QTest::newRow("double-quoted name with a mark") << "select \"x?\", ? from t"
                                                        << "select \"x?\", $1 from t" << 1 << false << false;
        // Comments.
        QTest::newRow("line comment with a quote and a mark") << "select 1 -- it's?\nfrom t where a = ?"
                                                              << "select 1 -- it's?\nfrom t where a = $1" << 1 << false << false;
        // The quote inside the comment must not open a literal, or the order by after it would be
        // taken for text and left as it is.
        QTest::newRow("block comment with a quote before an order by")
            << "select a /* it's [x] ? */ from t order by a"
            << "select a /* it's [x] ? */ from t order by " + qo.arg("a") << 0 << false << false;
        // The tail is dropped so that the text can be continued: a returning clause put after a
        // line comment would become part of the comment.
        QTest::newRow("trailing comment and semicolon go") << "select a from t; -- done"
                                                           << "select a from t" << 0 << false << false;
        // Words.
        QTest::newRow("ifnull") << "select ifnull(a, '') from t"
                                << "select coalesce(a, '') from t" << 0 << false << false;
        // Only the call is renamed. Here no parenthesis follows the word, so it is a column's name
        // and has to stay.
        QTest::newRow("ifnull as a name stays") << "select ifnull from t"
                                                << "select ifnull from t" << 0 << false << false;
        QTest::newRow("== is =") << "select a from t where b == ?"
                                 << "select a from t where b = $1" << 1 << false << false;
        QTest::newRow("operators run together are parted") << "select a from t where b=-?"
                                                           << "select a from t where b= -$1" << 1 << false << false;
        QTest::newRow("union in a literal") << "select 'union' from t"
                                            << "select 'union' from t" << 0 << false << false;
        // Star.
        QTest::newRow("select star") << "select * from t"
                                     << "select * from t" << 0 << true << false;
        QTest::newRow("table star") << "select f.* from t f"
                                    << "select f.* from t f" << 0 << true << false;
        // A star counts only where it stands for columns. As the argument of count, or between two
        // operands as in the next case, it leaves the flag off.
        QTest::newRow("count star is no star") << "select count(*) from t"
                                               << "select count(*) from t" << 0 << false << false;
        QTest::newRow("product is no star") << "select a * 2 from t"
                                            << "select a * 2 from t" << 0 << false << false;
        // The inserted key, asked for.
        QTest::newRow("insert asked for its key") << "insert into t (a) values (?);"
                                                  << "insert into t (a) values ($1) returning rowid" << 1 << false << true;
        // The statement's kind is read from its first word after blanks and comments, so neither
        // this newline nor the comment in the next case hides the insert.
        QTest::newRow("insert after a newline asked for its key")
            << "\n  insert into t (a) values (?)"
            << "\n  insert into t (a) values ($1) returning rowid" << 1 << false << true;
        QTest::newRow("insert after a comment asked for its key")
            << "-- new row\ninsert into t (a) values (1) -- end"
            << "-- new row\ninsert into t (a) values (1) returning rowid" << 0 << false << true;
        QTest::newRow("insert not asked") << "insert into t (a) values (?)"
                                          << "insert into t (a) values ($1)" << 1 << false << false;
        // A select has no inserted row to report. The refusal comes from reading the text, before
        // a server is involved.
        QTest::newRow("key asked of a select") << "select a from t" << refused << 0 << false << true;
        // The clause that reports the key cannot be added behind one that is already there, so the
        // request is refused rather than answered with the wrong column.
        QTest::newRow("key asked of an insert with its own returning")
            << "insert into t (a) values (1) returning a" << refused << 0 << false << true;
        // Order by.
        QTest::newRow("order by, each item") << "select a from t order by a, b desc limit 3"
                                             << "select a from t order by " + qo.arg("a") + ", quellmark_order(b) desc nulls last limit 3"
                                             << 0 << false << false;
        // The comma inside f(a, b) does not part two items, and the item ends at the parenthesis
        // that closes the subquery. The whole call is wrapped once.
        QTest::newRow("order by in a subquery")
            << "select x from (select a as x from t order by f(a, b)) s"
            << "select x from (select a as x from t order by " + qo.arg("f(a, b)") + ") s" << 0 << false << false;
        // A bare number names a column of the result. Wrapped in a function it would be a
        // constant, and the rows would no longer be sorted by that column.
        QTest::newRow("order by a column number stays") << "select a from t order by 1"
                                                        << "select a from t order by 1" << 0 << false << false;
        QTest::newRow("order by words in a literal stay") << "select 'order by x' from t"
                                                          << "select 'order by x' from t" << 0 << false << false;
        // The words for update end the last item; taken into it, they would land inside the
        // parentheses of quellmark_order. The frame's rows in the next case ends its item in the
        // same way.
        QTest::newRow("order by ... for update")
            << "select a from t where b = ? order by a for update"
            << "select a from t where b = $1 order by " + qo.arg("a") + " for update" << 1 << false << false;
        QTest::newRow("window frame") << "select sum(a) over (order by b rows between 1 preceding and current row) from t"
                                      << "select sum(a) over (order by " + qo.arg("b") + " rows between 1 preceding and current row) from t"
                                      << 0 << false << false;
        QTest::newRow("window partition") << "select rank() over (partition by c order by b desc) from t"
                                          << "select rank() over (partition by c order by quellmark_order(b) desc nulls last) from t" << 0
                                          << false << false;
        // Both items already say how they sort, so they are left alone. This lets text that
        // Dialect::orderBy has produced pass through without being wrapped a second time.
        QTest::newRow("an item with its own order stays")
            << "select a from t order by a collate quellmark_zh nulls first, quellmark_order(b) asc nulls first"
            << "select a from t order by a collate quellmark_zh nulls first, quellmark_order(b) asc nulls first" << 0 << false << false;
        // The comma belongs to the name and does not split the item. The mark is an item of its
        // own, and having no direction it is written as ascending.
        QTest::newRow("order by a bracketed name with a comma")
            << "select 1 from t order by [a,b] desc, ?"
            << "select 1 from t order by quellmark_order(\"a,b\") desc nulls last, " + qo.arg("$1") << 1 << false << false;
        // Refused: what the engines read differently, or what the reader cannot place.
        QTest::newRow("dollar quotes") << "select $$a$$ from t" << refused << 0 << false << false;
        // SQLite reads $1 as a parameter's name, the server as a position. It could also clash
        // with the numbers given to the plain marks.
        QTest::newRow("dollar mark") << "select a from t where b = $1" << refused << 0 << false << false;
        QTest::newRow("named mark") << "select a from t where b = :b" << refused << 0 << false << false;
        QTest::newRow("at mark") << "select a from t where b = @b" << refused << 0 << false << false;
        // To SQLite a bracket opens a quoted name, to the server one after a value is a subscript.
        // Rewriting it as a name would change the meaning, so a bracket in this position is
        // refused.
        QTest::newRow("array subscript") << "select a[1] from t" << refused << 0 << false << false;
        QTest::newRow("subscript after a parenthesis") << "select (a)[1] from t" << refused << 0 << false << false;
        QTest::newRow("unterminated literal") << "select 'abc from t" << refused << 0 << false << false;
        QTest::newRow("unterminated bracket") << "select [abc from t" << refused << 0 << false << false;
        QTest::newRow("unterminated comment") << "select a /* from t" << refused << 0 << false << false;
        // PostgreSQL nests block comments and SQLite does not. SQLite is out of the comment at the
        // closing mark and reads on with from t; the server would still be waiting for a second
        // one.
        QTest::newRow("comment in a comment") << "select a /* x /* y */ from t" << refused << 0 << false << false;
        QTest::newRow("second statement") << "select a from t; delete from t" << refused << 0 << false << false;
        // SQLite takes this as a blob, PostgreSQL as a string of bits.
        QTest::newRow("blob literal") << "select x'00' from t" << refused << 0 << false << false;
        QTest::newRow("hex number") << "select 0x1F from t" << refused << 0 << false << false;
        // The server joins two literals parted by a newline into 'ab'. SQLite takes the second one
        // as the name of the column.
        QTest::newRow("two literals the server joins") << "select 'a'\n'b' from t" << refused << 0 << false << false;
        QTest::newRow("mark number zero") << "select ?0 from t" << refused << 0 << false << false;
        QTest::newRow("a character of no part") << "select a from t where b = {x}" << refused << 0 << false << false;
    }
    // Works on text alone, so these cases need no database of either engine.
    void serverSql() {
        QFETCH(QString, sql);
        QFETCH(QString, server);
        QFETCH(int, parameters);
        QFETCH(bool, star);
        QFETCH(bool, key);
        const db::InsertedKey wanted = key ? db::InsertedKey::Wanted : db::InsertedKey::NotWanted;
        if (server.isEmpty()) {
            try {
                db::toServerSql(sql, wanted);
                // QFAIL leaves the function by returning, not by throwing a DbError, so the
                // handler below cannot mistake it for the refusal.
                QFAIL("the text was taken");
            } catch (const db::DbError& e) {
                QCOMPARE(e.number(), int(db::ErrUnreadableSql));
                // The message has to hold the statement in full, so that a refused text can be
                // found in the program from the error alone.
                QVERIFY2(e.description().contains(sql), qPrintable(e.description()));
            }
            return;
        }
        const db::ServerSql out = db::toServerSql(sql, wanted);
        QCOMPARE(QString::fromUtf8(out.text), server);
        QCOMPARE(out.parameters, parameters);
        QCOMPARE(out.selectsStar, star);
    }

    // Dialect::orderBy: the items as written on the file, sorted as the file
    // sorts them on a server (which the server's reading then leaves alone).
    void orderBy() {
        // The first flag asks for descending order. The second marks an item that brings its own
        // collation or null order and is to be written out unchanged on both engines.
        const std::vector<db::OrderItem> items{
            {QStringLiteral("a")}, {QStringLiteral("b"), true}, {QStringLiteral("c collate x nulls first"), false, true}};
        QCOMPARE(db::Dialect(db::Engine::SQLite).orderBy(items), QStringLiteral(" order by a, b desc, c collate x nulls first"));
        const QString server = db::Dialect(db::Engine::PostgreSQL).orderBy(items);
        QCOMPARE(server, QStringLiteral(
                             " order by quellmark_order(a) asc nulls first, quellmark_order(b) desc nulls last, c collate x nulls first"));
        // Reading the finished text again must change nothing: the wrapped items are recognised
        // and not wrapped twice.
        QCOMPARE(QString::fromUtf8(db::toServerSql(QStringLiteral("select a from t") + server).text),
                 QStringLiteral("select a from t") + server);
    }

    // A recordset of one table's columns writes its rows back, whatever its
    // literals and comments say; distinct, group by and compounds read only.
    // A row added is read back by the key the insert reported.
    void writableRecordsets_data() {
        // The engine is a column of this table, so both engines are covered in one run: seven
        // statements on two engines make 14 rows.
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("writable");
        // The first four statements hold union, group by, a stray quote or distinct only in a
        // literal or a comment, and must stay writable. The last three use the words as SQL, so
        // their rows no longer stand for single rows of the table.
        const QList<std::pair<const char*, bool>> cases{
            {"select 农户编号, 姓名 from 农户详细资料 where 姓名 <> 'union'", true},
            {"select 农户编号, 姓名 from 农户详细资料 where 姓名 <> 'x group by y' order by 姓名", true},
            {"-- a farmer's name\nselect 农户编号, 姓名 from 农户详细资料", true},
            {"select /* distinct */ 农户编号, 姓名 from 农户详细资料", true},
            {"select distinct 农户编号, 姓名 from 农户详细资料", false},
            {"select 农户编号, 姓名 from 农户详细资料 union select 农户编号, 姓名 from 农户详细资料", false},
            {"select 农户编号, 姓名 from 农户详细资料 group by 农户编号, 姓名", false},
        };
        for (const char* engine : {"sqlite", "postgresql"})
            for (const auto& [sql, writable] : cases)
                QTest::addRow("%s: %s", engine, sql) << QString::fromLatin1(engine) << QString::fromUtf8(sql) << writable;
    }
    void writableRecordsets() {
        QFETCH(QString, engine);
        QFETCH(QString, sql);
        QFETCH(bool, writable);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        test::TempDb db(engine);
        db.addFarmer(QStringLiteral("F1"), db.addDepartment(QStringLiteral("部")), QStringLiteral("张三"));
        db::Recordset rs;
        rs.Open(sql, db.check());
        QCOMPARE(rs.canUpdate(), writable);
        // For a read-only recordset the answer of canUpdate is the whole test; adding a row makes
        // sense only for the others.
        if (!writable) return;
        rs.AddNew();
        rs.setValue(QStringLiteral("农户编号"), QStringLiteral("F2"));
        rs.setValue(QStringLiteral("姓名"), QStringLiteral("李四"));
        rs.Update();
        // No move comes between Update and these reads, so the recordset must already stand on the
        // new row. That row is F2, not the F1 it was opened with.
        QCOMPARE(rs.value(QStringLiteral("农户编号")).toString(), QStringLiteral("F2"));
        QCOMPARE(rs.value(QStringLiteral("姓名")).toString(), QStringLiteral("李四"));
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 2);
    }

    // Asking a statement for the key of the row it inserts: an insert on both
    // engines (the key the row has), anything else refused.
    void insertedKey() {
        for (const QString& engine : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
            QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
            test::TempDb db(engine);
            // The text starts with a newline and a blank, so the insert has to be recognised
            // behind them on both engines.
            const qint64 first =
                db.check().insert(QStringLiteral("\n insert into 隶属部门 (隶属部门, 层次) values (?, 1)"), {QStringLiteral("甲")});
            const qint64 second =
                db.check().insert(QStringLiteral("insert into 隶属部门 (隶属部门, 层次) values (?, 1)"), {QStringLiteral("乙")});
            // Each key is used to look its row up again. With two inserts, a call that kept
            // returning the first key would be noticed.
            QCOMPARE(db.scalar(QStringLiteral("select 隶属部门 from 隶属部门 where rowid = ?"), {first}).toString(), QStringLiteral("甲"));
            QCOMPARE(db.scalar(QStringLiteral("select 隶属部门 from 隶属部门 where rowid = ?"), {second}).toString(), QStringLiteral("乙"));
            QVERIFY_THROWS_EXCEPTION(db::DbError, db.check().insert(QStringLiteral("select 1")));
            QVERIFY_THROWS_EXCEPTION(db::DbError, db.check().insert(QStringLiteral("update 隶属部门 set 层次 = 1")));
            // Here the insert is run as a plain statement and nobody asked for the key beforehand.
            // Asking after the row has been written is refused on both engines.
            db::Statement plain(db.check(), QStringLiteral("insert into 隶属部门 (隶属部门, 层次) values ('丙', 1)"));
            plain.next();
            QVERIFY_THROWS_EXCEPTION(db::DbError, plain.insertedKey());
        }
    }

    // Both engines' tables: the same columns, in the same order, with the
    // same type and width as the program reads them.
    void sameColumnsOnBothEngines() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        // Turns an engine's tables into one line of text each, so that the comparison below is one
        // of strings. The database lives only as long as the call.
        auto describe = [](const QString& engine) {
            test::TempDb db(engine);
            QStringList out;
            for (const QString& table : schema::tableNames(db.check())) {
                // The server's own tables (the photos) have no file twin.
                bool serverOnly = false;
                for (const schema::ServerTable& t : schema::serverOnlyTables()) serverOnly = serverOnly || t.table.table == table;
                if (serverOnly) continue;
                db::Recordset rs;
                // The table is opened through a recordset, so names, types and widths are compared
                // as the program gets them and not as each engine's catalogue states them. The
                // brackets are turned into quotes on the way to the server.
                rs.Open(QStringLiteral("select * from [%1]").arg(table), db.check());
                QStringList columns;
                for (int i = 0; i < rs.fieldCount(); ++i)
                    columns << QStringLiteral("%1 %2/%3").arg(rs.field(i).name).arg(int(rs.field(i).type)).arg(rs.field(i).definedSize);
                // Whether the table can be written through a plain select is compared along with
                // its columns.
                out << table + QStringLiteral(": ") + columns.join(QStringLiteral(", ")) +
                           (rs.canUpdate() ? QStringLiteral(" (writable)") : QString());
            }
            return out;
        };
        const QStringList file = describe(QStringLiteral("sqlite"));
        // Guards against an empty comparison: two empty lists would agree.
        QVERIFY(file.size() > 20);
        const QStringList server = describe(QStringLiteral("postgresql"));
        // Runs to the longer list. value(i) gives an empty text past the end, so a table that only
        // one engine has shows up as a difference.
        for (int i = 0; i < std::max(file.size(), server.size()); ++i) {
            // The first difference, with what follows it.
            qsizetype same = 0;
            while (same < file.value(i).size() && same < server.value(i).size() && file.value(i)[same] == server.value(i)[same]) ++same;
            // Shows 60 characters starting ten before the first difference: with 25 equal
            // characters the cut begins at the 16th. Near the start the position is negative, and
            // mid then returns correspondingly less, 50 characters for a difference at the very
            // beginning.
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
        // SQLite's NOCASE folds the ASCII letters only. So abc and ABC are equal, and éA matches
        // éa, but Éa does not, nor do the fullwidth letters match each other. A server collation
        // that folds more would give other rows.
        values << QStringLiteral("Éa") << QStringLiteral("éA") << QStringLiteral("ＡＢ") << QStringLiteral("ａｂ") << QStringLiteral("İ")
               << QStringLiteral("i") << QStringLiteral("abc") << QStringLiteral("ABC") << QStringLiteral("a\\b") << QStringLiteral("Zz")
               << QStringLiteral("张三");
        auto answers = [&](const QString& engine) {
            test::TempDb db(engine);
            const qint64 dept = db.addDepartment(QStringLiteral("部"));
            // The numbers are padded to three digits, F000, F001 and so on, so that sorting them
            // as text follows the order of the values.
            for (int i = 0; i < values.size(); ++i) db.addFarmer(QStringLiteral("F%1").arg(i, 3, 10, QLatin1Char('0')), dept, values[i]);
            // The row without a name shows where null is sorted. In the comparisons below it must
            // not turn up, as null satisfies none of them.
            db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门) values ('F999', ?)"), {dept});  // no name
            QStringList out;
            // Names that differ only in letter case are equal to NOCASE. The number as second key
            // settles their order, which the engines could otherwise choose differently.
            out << db.column(QStringLiteral("select 农户编号 from 农户详细资料 order by 姓名, 农户编号")).join(QLatin1Char(' '));
            // The percent sign and the underscore are wildcards to LIKE. The backslash is an
            // escape character to PostgreSQL's LIKE by default but an ordinary one to SQLite's, so
            // a\b finds the same rows only if the server's reading is adapted.
            const QStringList probes{QStringLiteral("ABC"),  QStringLiteral("éa"),      QStringLiteral("ab"),
                                     QStringLiteral("I"),    QStringLiteral("%"),       QStringLiteral("_"),
                                     QStringLiteral("a\\b"), QStringLiteral("o'brien"), QStringLiteral("[")};
            for (const QString& p : probes) {
                // The operator is put into the text, since it cannot be bound; the probe is bound
                // as a value, so its quote or bracket never becomes SQL.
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
        // Both lists are built by the same loops, one line for the order and five for each of the
        // nine probes, so they have 46 lines each. The file's answers are the expected ones.
        for (int i = 0; i < file.size(); ++i) QCOMPARE(server.value(i), file[i]);
    }
};

QUELLMARK_TEST_MAIN(TestDialect)
#include "test_dialect.moc"
