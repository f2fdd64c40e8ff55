// The import's write into an archive, on both engines (each test runs once
// per row of initTestCase_data, on a fixture made for it): the header
// matching against the archive's columns, the cell checks, repeated numbers,
// add, update or skip, departments created under a parent, the one
// transaction (a failure or a stop leaves nothing), and the round trip of
// an exported archive. The readers are tested in test_import.
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "common/Engines.h"
#include "common/TestSupport.h"
#include "core/db/DbError.h"
#include "core/export/FarmerExport.h"
#include "core/import/FarmerImport.h"
#include "core/schema/DatabaseCreator.h"
#include "core/stores/FarmerStore.h"
#include "core/textrules.h"
#include "import/ImportFiles.h"

using farmer_import::RowCheck;

namespace {

// Every farmer of the view as text, by 农户编号, each row its cells in the view's order.
QStringList viewDump(db::Connection& conn) {
    QStringList out;
    // The sort fixes which farmer stands at which index, so roundTrip can compare two archives row
    // by row. Without it the same farmers could come back in another order and every comparison by
    // position would be meaningless.
    db::Statement st(conn, QStringLiteral("select * from v农户详细资料 order by 农户编号"));
    while (st.next()) {
        QStringList cells;
        // The cells are compared as text, so a value that the two engines return under different
        // types still counts as equal. roundTrip splits the joined line at the bars again to name
        // the cell that differs.
        for (int i = 0; i < st.columnCount(); ++i) cells << textrules::textOf(st.value(i));
        out << cells.join(QStringLiteral("|"));
    }
    return out;
}

}  // namespace

// Each test makes its own temporary archive, while the input files go into the shared m_dir.
// Results are read from the preview or the report and, where something is written, from the tables
// as well, so an import that reports one thing and stores another fails.
class TestImportArchive : public QObject {
    Q_OBJECT

private slots:
    // These rows are global data: QTest repeats every test function for each of them, and the
    // functions read the value with QFETCH_GLOBAL. The rows of a function's own _data() are
    // multiplied by them.
    void initTestCase_data() { test::engineRows(); }
    // QTest calls init() before each data row of each function, and a skip or failure in here
    // keeps the body of that function from running.
    void init() {
        QUELLMARK_REQUIRE_ENGINE();
        QVERIFY(m_dir.isValid());
    }

    // ---------------------------------------------------------------- matching and checks

    void headers_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("column");  // "" = not matched
        QTest::newRow("exact") << "农户编号"
                               << "农户编号";
        QTest::newRow("spaces around") << "  姓名 "
                                       << "姓名";
        QTest::newRow("in brackets") << "[乡(镇)]"
                                     << "乡(镇)";
        // The file's parentheses are the full-width characters U+FF08 and U+FF09, the column's are
        // ASCII. Both spellings must lead to the same column.
        QTest::newRow("full-width parentheses") << QString::fromUtf8("承包土地（亩）") << "承包土地(亩)";
        QTest::newRow("unknown") << "电话"
                                 << "";
        // A header that names no target column is left unmatched and is no error in itself.
        // roundTrip leaves the same column out of what it exports.
        QTest::newRow("职务 is not a farmer's") << "职务"
                                                << "";
    }
    void headers() {
        QFETCH(QString, header);
        QFETCH(QString, column);
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine);
        const auto columns = farmer_import::targetColumns(db.check());
        // The same header is given twice on purpose. The result has one entry per file column,
        // holding an index into `columns` or -1, so the first entry shows the match and the second
        // shows what happens to a duplicate.
        const auto m = farmer_import::matchHeaders({header, header}, columns);
        QCOMPARE(m.size(), size_t(2));
        // The index is turned back into a name because the position of a column in the list is not
        // what is tested. An unmatched header becomes an empty string, which is how the data rows
        // write it.
        QCOMPARE(m[0] >= 0 ? columns[size_t(m[0])].name : QString(), column);
        QCOMPARE(m[1], -1);  // a column is filled from one file column only
    }

    void checks_data() {
        // File columns count from 0 in this order, so a markedColumn of 3 is 出生日期 and 5 is 身份证号.
        QTest::addColumn<QString>("row");  // CSV fields for 农户编号,隶属部门,姓名,出生日期,年龄,身份证号,民族
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("markedColumn");  // file column of the first note, -1 none
        QTest::addColumn<QString>("says");
        // The 身份证号 holds the birth date 1966-09-29 while 出生日期 says 1970-1-2. The row still passes
        // with no cell marked, so a disagreement between the two cells is not reported.
        QTest::newRow("good") << "N1,信贷一部,张三,1970-1-2,56,341225196609294809,汉" << int(RowCheck::Add) << -1 << "";
        // The archive holds XinDai and the file says xINdAI: department names are matched without
        // regard to case, on both engines.
        QTest::newRow("department NOCASE") << "N1,xINdAI,张三,,,," << int(RowCheck::Add) << -1 << "";
        QTest::newRow("date forms of the editor") << "N1,信贷一部,张三,1970年1月2日,,," << int(RowCheck::Add) << -1 << "";
        QTest::newRow("number missing") << ",信贷一部,张三,,,," << int(RowCheck::Refuse) << 0 << "农户编号为空";
        // N and 21 digits make 22 characters, over the limit of 20 that the reason has to mention.
        QTest::newRow("number too long") << "N123456789012345678901,信贷一部,张三,,,," << int(RowCheck::Refuse) << 0 << "20";
        QTest::newRow("unknown department") << "N1,没有的部门,张三,,,," << int(RowCheck::Refuse) << 1 << "没有的部门";
        QTest::newRow("empty department") << "N1,,张三,,,," << int(RowCheck::Refuse) << 1 << "隶属部门为空";
        // The text has the form of a date, but February has no 30th day, so the calendar is
        // checked and not just the pattern.
        QTest::newRow("bad date") << "N1,信贷一部,张三,1970-2-30,,," << int(RowCheck::Refuse) << 3 << "不是日期";
        QTest::newRow("not a number") << "N1,信贷一部,张三,,五十,," << int(RowCheck::Refuse) << 4 << "不是数字";
        // The cell holds 21 characters, one more than the limit, and counts as characters: in
        // UTF-8 it would be 63 bytes.
        QTest::newRow("text too long") << "N1,信贷一部,张三,,,,一二三四五六七八九十一二三四五六七八九十一" << int(RowCheck::Refuse) << 6
                                       << "超过 20 个字符";
        // The last digit is 8 where the check digit works out as 9: the weighted sum of the first
        // 17 digits is 388, which leaves 3 when divided by 11, and 3 stands for 9. A faulty 身份证号
        // marks its cell, yet the row is still added.
        QTest::newRow("bad ID warned, not refused") << "N1,信贷一部,张三,,,341225196609294808," << int(RowCheck::Add) << 5 << "校验位";
        // Digits 7 to 14 read 19660230, a day that does not exist. The first note must speak of
        // the birth date.
        QTest::newRow("ID birth date warned") << "N1,信贷一部,张三,,,341225196602304809," << int(RowCheck::Add) << 5 << "出生日期";
        QTest::newRow("existing number: skip") << "OLD1,信贷一部,张三,,,," << int(RowCheck::Skip) << -1 << "";
        // 农户编号 is compared without regard to case, so old1 is the stored OLD1 and not a new
        // farmer.
        QTest::newRow("existing number, other case") << "old1,信贷一部,张三,,,," << int(RowCheck::Skip) << -1 << "";
    }
    void checks() {
        QFETCH(QString, row);
        QFETCH(int, action);
        QFETCH(int, markedColumn);
        QFETCH(QString, says);
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine);
        // Three things must exist before the preview: the department most rows name, the
        // mixed-case one for the NOCASE row, and the farmer OLD1 for the two rows about existing
        // numbers.
        const qint64 dep = db.addDepartment(QStringLiteral("信贷一部"));
        db.addDepartment(QStringLiteral("XinDai"));
        db.addFarmer(QStringLiteral("OLD1"), dep, QStringLiteral("老户"));
        const QString path = m_dir.filePath(QStringLiteral("check.csv"));
        test::writeFile(path,
                        (QStringLiteral("农户编号,隶属部门,姓名,出生日期,年龄,身份证号,民族\r\n") + row + QStringLiteral("\r\n")).toUtf8());
        // The default options decide two expectations of the data: a number already in the archive
        // is skipped, and an unknown department refuses the row instead of being created.
        const auto p = farmer_import::preview(db.check(), path, {});
        QCOMPARE(int(p.checks.size()), 1);
        const RowCheck& c = p.checks[0];
        QCOMPARE(int(c.action), action);
        // A row without notes counts as -1, the value that the data uses for no marked cell. Just
        // the first note is compared, so where a row has several, their order matters.
        QCOMPARE(c.notes.empty() ? -1 : c.notes[0].fileColumn, markedColumn);
        // The reason is searched for a fragment, so its wording may change around the fragment.
        // Rows that expect no note have an empty fragment and must not reach notes[0].
        if (!says.isEmpty()) QVERIFY2(c.notes[0].why.contains(says), qPrintable(c.notes[0].why));
    }

    void repeatedNumberInFile() {
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine);
        db.addDepartment(QStringLiteral("部"));
        const QString path = m_dir.filePath(QStringLiteral("rep.csv"));
        test::writeFile(path, QByteArray("农户编号,隶属部门\r\nA,部\r\nB,部\r\na,部\r\n").replace("部", QStringLiteral("部").toUtf8()));
        // The header is row 1, so A, B and a stand in rows 2, 3 and 4. The third differs from the
        // first in case alone and is refused as its repeat, while the first occurrence is still
        // written.
        const auto r = farmer_import::run(db.check(), path, {});
        QCOMPARE(r.added, 2);
        QCOMPARE(r.refused, 1);
        // Each refused row is a pair of the file's row number, counted from 1 with the header
        // included, and the reason.
        QCOMPARE(r.refusedRows[0].first, 4);
        QVERIFY2(r.refusedRows[0].second.contains(QStringLiteral("第 2 行重复")), qPrintable(r.refusedRows[0].second));
    }

    // ---------------------------------------------------------------- the write

    void updateOrSkip_data() {
        QTest::addColumn<bool>("update");
        QTest::newRow("skip") << false;
        QTest::newRow("update") << true;
    }
    void updateOrSkip() {
        QFETCH(bool, update);
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine);
        // The last argument is the code that 合同编号 starts with. The two departments have different
        // codes, so the result shows which department the number was formed from.
        const qint64 a = db.addDepartment(QStringLiteral("甲部"), {}, 1, QStringLiteral("JG01"));
        db.addDepartment(QStringLiteral("乙部"), {}, 1, QStringLiteral("JG02"));
        // 民族 is stored here but has no column in the file, which lets the test see whether an
        // update touches fields that the file does not mention.
        db.addFarmer(QStringLiteral("F1"), a, QStringLiteral("旧名"), {{QStringLiteral("民族"), QStringLiteral("回")}});
        const QString path = m_dir.filePath(QStringLiteral("upd.csv"));
        // F1 exists and changes both department and name; F2 is new. One run therefore covers the
        // existing and the new farmer, and F2 must be added whichever way F1 is treated.
        test::writeFile(path, QStringLiteral("农户编号,隶属部门,姓名\r\nF1,乙部,新名\r\nF2,乙部,新户\r\n").toUtf8());
        farmer_import::Options o;
        o.existing = update ? farmer_import::Existing::Update : farmer_import::Existing::Skip;
        const auto r = farmer_import::run(db.check(), path, o);
        QCOMPARE(r.added, 1);
        QCOMPARE(r.updated, update ? 1 : 0);
        QCOMPARE(r.skipped, update ? 0 : 1);
        QCOMPARE(db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号='F1'")).toString(),
                 update ? QStringLiteral("新名") : QStringLiteral("旧名"));
        // A column the file does not fill keeps its value; 合同编号 follows the department.
        QCOMPARE(db.scalar(QStringLiteral("select 民族 from 农户详细资料 where 农户编号='F1'")).toString(), QStringLiteral("回"));
        // In the update F1 moves from 甲部 to 乙部, so its 合同编号 becomes JG02 followed by F1. When F1
        // is skipped nothing is formed anew, and there is nothing to check.
        if (update)
            QCOMPARE(db.scalar(QStringLiteral("select 合同编号 from 农户详细资料 where 农户编号='F1'")).toString(),
                     QStringLiteral("JG02F1"));
        QCOMPARE(db.scalar(QStringLiteral("select 合同编号 from 农户详细资料 where 农户编号='F2'")).toString(), QStringLiteral("JG02F2"));
        // The file has no 状态 column, and a new farmer then gets an empty text there.
        QCOMPARE(db.scalar(QStringLiteral("select 状态 from 农户详细资料 where 农户编号='F2'")), QVariant(QString()));
        // A 合同编号 column left empty is formed the same way; a filled one is kept.
        const QString withContract = m_dir.filePath(QStringLiteral("contract.csv"));
        test::writeFile(withContract, QStringLiteral("农户编号,隶属部门,合同编号\r\nF3,甲部,\r\nF4,甲部,HT-9\r\n").toUtf8());
        // F3 and F4 are both new, so two are added under either setting of `existing`.
        QCOMPARE(farmer_import::run(db.check(), withContract, o).added, 2);
        QCOMPARE(db.column(QStringLiteral("select 合同编号 from 农户详细资料 where 农户编号 in ('F3','F4') order by 农户编号")),
                 (QStringList{QStringLiteral("JG01F3"), QStringLiteral("HT-9")}));
    }

    void departmentsCreatedUnderParent() {
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine);
        db.addDepartment(QStringLiteral("总社"));
        const QString path = m_dir.filePath(QStringLiteral("dep.csv"));
        // 新部 is named by two rows and must be created once; 总社 exists already and must be reused,
        // not created below itself.
        test::writeFile(path, QStringLiteral("农户编号,隶属部门\r\nF1,新部\r\nF2,新部\r\nF3,总社\r\n").toUtf8());
        farmer_import::Options o;
        o.createDepartments = true;
        o.parentDepartment = QStringLiteral("总社");
        const auto r = farmer_import::run(db.check(), path, o);
        QCOMPARE(r.added, 3);
        QCOMPARE(r.createdDepartments, QStringList{QStringLiteral("新部")});
        // The new department records the name of its parent and stands on level 2, directly below
        // 总社.
        QCOMPARE(db.column(QStringLiteral("select 上层部门 || '/' || 层次 from 隶属部门 where 隶属部门='新部'")),
                 QStringList{QStringLiteral("总社/2")});
        // A farmer stores the id of the department and not its name, so the join proves that the
        // new id reached the rows that needed it.
        QCOMPARE(db.column(QStringLiteral("select d.隶属部门 from 农户详细资料 f join 隶属部门 d on d.id=f.隶属部门 order by f.农户编号")),
                 (QStringList{QStringLiteral("新部"), QStringLiteral("新部"), QStringLiteral("总社")}));
        o.parentDepartment = QStringLiteral("没有");
        // By now 新部 exists and the file needs no new department. A parent that does not exist is
        // still an error, so the option is checked whether or not it would be used.
        QVERIFY_THROWS_EXCEPTION(farmer_import::ImportError, farmer_import::run(db.check(), path, o));
    }

    void failureWritesNothing() {
        // An engine failure at the 500th row: no farmer and no new department stays.
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine);
        // In SQLite raise(abort) undoes the failing statement alone and leaves the transaction
        // open with all earlier rows in it. The import itself has to roll back, which the counts
        // and inTransaction() below check.
        db.execAsFile(QStringLiteral(
            "create trigger boom before insert on 农户详细资料 when new.姓名 = '炸' begin select raise(abort, 'boom'); end"));
        const QString path = m_dir.filePath(QStringLiteral("fail.csv"));
        QByteArray b = "农户编号,隶属部门,姓名\r\n";
        // Index 499 is the 500th data row, so 499 good rows go before the failing one and 100
        // follow it.
        for (int i = 0; i < 600; ++i)
            b += QStringLiteral("F%1,新部,%2\r\n").arg(i).arg(i == 499 ? QStringLiteral("炸") : QStringLiteral("人")).toUtf8();
        test::writeFile(path, b);
        farmer_import::Options o;
        o.createDepartments = true;
        QVERIFY_THROWS_EXCEPTION(db::DbError, farmer_import::run(db.check(), path, o));
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 0);
        // 新部 was missing at the start and is needed by the first row. A count of 0 shows that
        // creating departments belongs to the same transaction as the farmers.
        QCOMPARE(db.count(QStringLiteral("隶属部门")), 0);
        // A transaction left open would keep its lock and take in whatever the connection writes
        // next.
        QVERIFY(!db.check().inTransaction());
    }

    void stopWritesNothing() {
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine);
        db.addDepartment(QStringLiteral("部"));
        const QString path = m_dir.filePath(QStringLiteral("stop.csv"));
        QByteArray b = "农户编号,隶属部门\r\n";
        // The file has to be long enough for the progress function to be called at least three
        // times, or the stop would never be asked for.
        for (int i = 0; i < 200000; ++i) b += QStringLiteral("F%1,部\r\n").arg(i).toUtf8();
        test::writeFile(path, b);
        int calls = 0;
        // Returning false asks the import to stop. The calls give 1, 2 and then 3, and the third
        // is the first that is not below 3.
        const auto r = farmer_import::run(db.check(), path, {}, [&](int) { return ++calls < 3; });
        QVERIFY(r.stopped);
        QCOMPARE(r.written(), 0);
        // Exactly three calls also means that the import does not ask again after it was told to
        // stop.
        QCOMPARE(calls, 3);
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 0);
        QVERIFY(!db.check().inTransaction());
    }

    void noNumberColumn() {
        QFETCH_GLOBAL(QString, engine);
        test::TempDb db(engine);
        const QString path = m_dir.filePath(QStringLiteral("nokey.csv"));
        // 编号 resembles 农户编号 but is not accepted for it: matching tolerates differences of writing,
        // not a shorter name.
        test::writeFile(path, QStringLiteral("编号,姓名\r\n1,张三\r\n").toUtf8());
        try {
            farmer_import::run(db.check(), path, {});
            // QFAIL leaves the function, so the second half runs only after the expected
            // ImportError.
            QFAIL("imported without 农户编号");
        } catch (const farmer_import::ImportError& e) {
            QVERIFY(e.description().contains(QStringLiteral("农户编号")));
        }
        // The mapping the user chose instead of the header's.
        farmer_import::Options o;
        const auto columns = farmer_import::targetColumns(db.check());
        // The mapping has one entry per file column, holding an index into `columns` or -1 for a
        // column that is not imported. After the loop 编号 fills 农户编号 and 姓名 fills nothing.
        o.mapping = {-1, -1};
        for (int i = 0; i < int(columns.size()); ++i)
            if (columns[size_t(i)].name == QStringLiteral("农户编号")) o.mapping[0] = i;
        o.createDepartments = false;
        const auto r = farmer_import::run(db.check(), path, o);
        QCOMPARE(r.refused, 1);  // no department column: a new farmer needs one
        QVERIFY(r.refusedRows[0].second.contains(QStringLiteral("隶属部门")));
    }

    // Two writers giving one 农户编号 to a new farmer at the same moment: an
    // import of 20,000 new farmers holding DUP-IMP-1, and a second import
    // holding it too, or an editor's save of it. One farmer of that number is
    // written and every report says what was done: on a server the second
    // writer waits for the first and then finds the number (its import skips
    // it, the save is refused); on the file the one writer keeps the second
    // waiting, which then finds the number too, or is told that the file is
    // locked and writes nothing.
    void sameNumberFromTwoWritersAtOnce_data() {
        QTest::addColumn<bool>("secondSaves");
        QTest::newRow("two imports") << false;
        QTest::newRow("an import and an editor's save") << true;
    }
    void sameNumberFromTwoWritersAtOnce() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(bool, secondSaves);
        const bool server = engine == QLatin1String("postgresql");
        test::TempDb db(engine, false);
        const qint64 dept = db.addDepartment(QStringLiteral("部"));
        // Writes 20,001 farmers whose numbers start with the given prefix, so the two files share
        // DUP-IMP-1 and no other number. That row comes after 10,000 others and the header, which
        // makes it row 10002 of the file.
        auto file = [&](const QString& name, const QString& prefix) {
            const QString path = m_dir.filePath(name);
            QByteArray b = "农户编号,隶属部门,姓名\r\n";
            for (int i = 0; i < 20000; ++i) {
                if (i == 10000) b += QStringLiteral("DUP-IMP-1,部,重号\r\n").toUtf8();
                b += QStringLiteral("%1%2,部,人\r\n").arg(prefix).arg(i).toUtf8();
            }
            test::writeFile(path, b);
            return path;
        };
        const QString first = file(QStringLiteral("first.csv"), QStringLiteral("A"));
        const QString second = file(QStringLiteral("second.csv"), QStringLiteral("B"));
        // Must be called inside a catch block, since it describes the exception being handled. It
        // never returns an empty text, because an empty error string means success to the checks
        // at the end.
        auto describe = [] {
            int number = 0;
            QString description;
            db::describeCurrentException(number, description);
            return description.isEmpty() ? QStringLiteral("failed") : description;
        };

        // The three flags order the threads: the first import sets firstHolds from its progress
        // function and then waits for release, and secondDone ends the polling early. The reports
        // are plain objects and are read after both threads have been joined.
        std::atomic<bool> firstHolds{false}, release{false}, secondDone{false};
        farmer_import::Report firstReport, secondReport;
        QString firstError, secondError, saved;
        std::thread firstWriter([&] {
            try {
                // The first writer opens a connection of its own, so its transaction and locks are
                // separate from those of the second writer and of db.check().
                db::Connection conn;
                conn.Open(db.connectionString());
                // Half-way through its rows, with its transaction open, it lets the second writer start.
                firstReport = farmer_import::run(conn, first, {}, [&](int) {
                    // Until release is set, each call waits here and keeps the transaction open.
                    // Later calls pass straight through, so the import then finishes at full
                    // speed.
                    firstHolds = true;
                    while (!release) QThread::msleep(2);
                    return true;
                });
            } catch (...) {
                firstError = describe();
            }
        });
        // The second writer must not start before the first one's transaction is open, or it could
        // write DUP-IMP-1 first and the expected winner would change.
        QVERIFY(test::waitFor([&] { return firstHolds.load(); }, 30000));
        db::Connection secondConn;
        secondConn.Open(db.connectionString());
        qint64 secondPid = 0;
        if (server) {
            // The server's process number of this session is what the blocking query below asks
            // about. The statement ends with this block, before the connection is handed to the
            // second thread.
            db::Statement pid(secondConn, QStringLiteral("select pg_backend_pid()"));
            QVERIFY(pid.next());
            secondPid = pid.int64(0);
        }
        std::thread secondWriter([&] {
            try {
                if (secondSaves) {
                    const auto r = stores::FarmerStore(secondConn)
                                       .save(QStringLiteral("DUP-IMP-1"), QString(), true, dept,
                                             {{QStringLiteral("姓名"), stores::FarmerValue::Text, QStringLiteral("编辑")}});
                    // The result is kept as a word so that a wrong outcome is readable in the
                    // failure message.
                    saved = r == stores::FarmerStore::SaveResult::Saved             ? QStringLiteral("saved")
                            : r == stores::FarmerStore::SaveResult::DuplicateNumber ? QStringLiteral("duplicate")
                                                                                    : QStringLiteral("other");
                } else {
                    secondReport = farmer_import::run(secondConn, second, {});
                }
            } catch (...) {
                secondError = describe();
            }
            secondDone = true;
        });
        if (server) {
            // The second writer waits for the first one's lock on the numbers.
            bool blocked = false;
            // Polls for 20 seconds or somewhat longer. It ends early if the second writer
            // finishes, since one that is done without having been seen waiting will not be seen
            // later.
            for (int i = 0; i < 10000 && !blocked && !secondDone; ++i) {
                // pg_blocking_pids lists the sessions that the given one is waiting for. The
                // question is put through a third connection, because the second one is busy with
                // its own statement.
                db::Statement st(db.check(), QStringLiteral("select count(*) from unnest(pg_blocking_pids(?))"), {secondPid});
                blocked = st.next() && st.int64(0) > 0;
                if (!blocked) QThread::msleep(2);
            }
            QVERIFY2(blocked, qPrintable(QStringLiteral("the second writer did not wait: ") + secondError + saved));
        } else {
            // A file offers no such query, so the second writer is simply given time to run into
            // the first one's write lock. Both of its possible outcomes are accepted below.
            QThread::msleep(300);
        }
        release = true;
        firstWriter.join();
        secondWriter.join();
        QVERIFY2(firstError.isEmpty(), qPrintable(firstError));
        QCOMPARE(firstReport.added, 20001);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 农户编号 = 'DUP-IMP-1'")).toInt(), 1);
        // Against the save the name tells who wrote the farmer: both files say 重号, the editor says
        // 编辑.
        QCOMPARE(db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号 = 'DUP-IMP-1'")).toString(),
                 QStringLiteral("重号"));
        if (server || secondError.isEmpty()) {
            QVERIFY2(secondError.isEmpty(), qPrintable(secondError));
            if (secondSaves) {
                QCOMPARE(saved, QStringLiteral("duplicate"));
            } else {
                QCOMPARE(secondReport.added, 20000);
                QCOMPARE(secondReport.skipped, 1);
                QCOMPARE(secondReport.skippedRows, std::vector<int>{10002});
            }
        } else {
            // The message may come in English or in Chinese, so either word for a lock is
            // accepted.
            QVERIFY2(secondError.contains(QStringLiteral("lock"), Qt::CaseInsensitive) || secondError.contains(QStringLiteral("锁")),
                     qPrintable(secondError));
        }
        // Two imports give 20001 + 20000 farmers. If the second writer was a save, or was kept out
        // by the lock, its report still has its initial zeros and the total is 20001.
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), firstReport.added + secondReport.added);
    }

    void roundTrip_data() {
        // The first three row names also serve as file extensions in roundTrip(), so renaming one
        // changes the name of the exported file.
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("forSpreadsheet");
        QTest::newRow("xls") << int(xls::Format::Xls) << false;
        QTest::newRow("xlsx") << int(xls::Format::Xlsx) << false;
        QTest::newRow("csv") << int(xls::Format::Csv) << false;
        QTest::newRow("csv for a spreadsheet") << int(xls::Format::Csv) << true;
    }
    void roundTrip() {
        // The whole archive (a file) exported with every column and imported
        // into an empty archive: the same farmers, cell for cell.
        QFETCH(int, format);
        QFETCH(bool, forSpreadsheet);
        QFETCH_GLOBAL(QString, engine);
        const QString source = m_dir.filePath(QStringLiteral("src.mdb"));
        // m_dir outlives the single test, so the archive of the previous row is still there and
        // has to go before a new one is created.
        QFile::remove(source);
        schema::CreateOptions demo;
        demo.demo = true;
        demo.farmers = 400;
        schema::createDatabase(source, demo);
        test::TempDb target(engine, false);
        db::Connection from;
        from.Open(db::connectionStringForFile(source));
        db::Connection& to = target.check();
        // Values a spreadsheet may mangle.
        from.execute(QStringLiteral("update 农户详细资料 set 其他 = ?, 家庭人口 = ?, 信贷员意见 = ? where rowid = 1"),
                     {QStringLiteral("逗号,引号\"和\r\n换行"), QStringLiteral("007"), QStringLiteral("=1+1")});
        // Identifiers a spreadsheet would turn into numbers; quantities that are and are not plain numbers.
        from.execute(
            QStringLiteral("update 农户详细资料 set 农户编号 = '000900007', 身份证号 = '341221196103021234', "
                           "[承包土地(亩)] = '13.50', [收入(元)2] = '47866', 民族 = '=\"x\"' where rowid = 2"));
        // The columns come in the view's order, the same order in which viewDump lists the cells.
        // This lets the last loop name a differing cell by its index.
        const QStringList columns = farmer_export::viewColumns(from);
        QStringList chosen;
        for (const QString& c : columns)
            if (c != QStringLiteral("职务")) chosen << c;
        const QString file = forSpreadsheet ? m_dir.filePath(QStringLiteral("archive-for-spreadsheet.csv"))
                                            : m_dir.filePath(QStringLiteral("archive.") + QString::fromLatin1(QTest::currentDataTag()));
        farmer_export::Observer none;
        farmer_export::Choices choices;
        choices.csvForSpreadsheet = forSpreadsheet;
        QCOMPARE(int(farmer_export::run(from, chosen, xls::Format(format), file, none, choices)), int(farmer_export::Outcome::Saved));
        if (format != int(xls::Format::Csv)) {
            // As a spreadsheet reads it (openpyxl, xlrd): quantities that are plain numbers are numbers, the rest text.
            const char* script = R"(import sys
path = sys.argv[1]
if path.endswith('.xlsx'):
    import openpyxl
    rows = [list(r) for r in openpyxl.load_workbook(path, read_only=True).active.iter_rows(values_only=True)]
    kind = lambda v: 'number' if isinstance(v, (int, float)) else 'text'
else:
    import xlrd
    sh = xlrd.open_workbook(path).sheet_by_index(0)
    rows = [[(sh.cell_type(r, c), sh.cell_value(r, c)) for c in range(sh.ncols)] for r in range(sh.nrows)]
    kind = lambda v: 'number' if v[0] == 2 else 'text'
    rows = [[v if i == 0 else v for v in r] for i, r in enumerate(rows)]
head = [h if isinstance(h, str) else h[1] for h in rows[0]]
col = {h: i for i, h in enumerate(head)}
for r in rows[1:]:
    key = r[col['农户编号']]
    if (key if isinstance(key, str) else key[1]) == '000900007':
        print(' '.join(kind(r[col[n]]) for n in ['农户编号', '身份证号', '承包土地(亩)', '收入(元)2']))
)";
            QProcess py;
            // With -c the file becomes sys.argv[1] of the script. The script finds the farmer by
            // its number and prints the kinds of four cells on one line.
            py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
            QVERIFY(py.waitForFinished(120000));
            // 13.50 counts as text because a number would come back as 13.5, while 47866 loses
            // nothing as a number. The two identifiers stay text although they consist of digits.
            QCOMPARE(QString::fromUtf8(py.readAllStandardOutput()).trimmed(), QStringLiteral("text text text number"));
        }
        if (forSpreadsheet) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            // In this variant an identifier is written as a formula that yields a text,
            // ="000900007", whose quotes are doubled by the CSV quoting. The import has to take
            // this wrapping off again, or the comparison below finds a difference.
            QVERIFY(bytes.contains("\"=\"\"000900007\"\"\",") && bytes.contains("\"=\"\"341221196103021234\"\"\""));
            QVERIFY(bytes.contains(",'=\"x\",") ||
                    bytes.contains(",\"'=\"\"x\"\"\","));  // a text that is not an identifier: guarded as before
        }
        farmer_import::Options o;
        // The target starts without departments, so each one that the farmers name has to be
        // created from the file.
        o.createDepartments = true;
        farmer_import::Report r;
        try {
            r = farmer_import::run(to, file, o);
        } catch (const sheetin::ReadError& e) {
            QFAIL(qPrintable(e.description()));
        } catch (const farmer_import::ImportError& e) {
            QFAIL(qPrintable(e.description()));
        }
        QVERIFY2(r.refused == 0, qPrintable(farmer_import::reportText(r)));
        QCOMPARE(r.added, 400);
        // Both dumps are taken after the import and after the edits to rows 1 and 2, so the
        // awkward values take part in the comparison.
        const QStringList before = viewDump(from), after = viewDump(to);
        QCOMPARE(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i) {
            const QStringList a = after[i].split(QLatin1Char('|')), b = before[i].split(QLatin1Char('|'));
            // value() gives an empty text past the end of a shorter row, so a missing cell shows
            // up as a difference instead of an index out of range.
            for (int c = 0; c < b.size(); ++c)
                if (a.value(c) != b[c])
                    QFAIL(qPrintable(QStringLiteral("%1, %2: %3 instead of %4").arg(b[0], columns.value(c), a.value(c), b[c])));
        }
    }

private:
    QTemporaryDir m_dir;
};

QUELLMARK_TEST_MAIN(TestImportArchive)
#include "test_import_archive.moc"
