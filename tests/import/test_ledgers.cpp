// The import of ledgers as offices keep them (tests/import/ledgers.py makes
// them: title and notes rows, a two-row header, merged departments and
// villages, a cover sheet, identifiers stored as numbers, dates in three
// forms, quantities as text, blank rows, total rows, GB18030 CSV, .xls
// written by LibreOffice), each checked in the archive with sqlite3; an
// update that keeps or clears what empty cells leave out, on both engines;
// the safety backup, and the automatic backup held off while an import writes.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "common/Engines.h"
#include "common/TestSupport.h"
#include "core/backup/BackupSeries.h"
#include "core/db/DbError.h"
#include "core/import/FarmerImport.h"
#include "core/settings.h"
#include "import/ImportFiles.h"

using farmer_import::RowCheck;

namespace {

// The rows sqlite3 prints for `sql` on the file, joined with ";".
QString sqliteShell(const QString& file, const QString& sql) {
    // The separate sqlite3 program reads the file, so what the import wrote is checked without the
    // database code under test. A failure is returned as text in angle brackets, which no expected
    // value equals, and thus appears in the comparison.
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-separator"), QStringLiteral("|"), file, sql});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QStringLiteral("<sqlite3 failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    // No rows give an empty string. Trimming removes a carriage return at the line's end, while an
    // empty last cell stays visible through its bar, as in "M005|信贷二部|".
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& l : lines) l = l.trimmed();
    return lines.join(QLatin1Char(';'));
}

// The join replaces the stored department id by its name, so the expected text shows to which
// department each row of a merged cell was assigned.
const QString kFarmers =
    QStringLiteral("select f.农户编号, d.隶属部门, f.村 from 农户详细资料 f join 隶属部门 d on d.id = f.隶属部门 order by f.农户编号");

}  // namespace

class TestLedgers : public QObject {
    Q_OBJECT

private slots:
    // The ledgers are generated once into m_dir and then read by the tests. QTest runs no test
    // function if this step fails, so a broken script is reported here with its own error output.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {test::sourcePath(QStringLiteral("import/ledgers.py")), m_dir.path()});
        QVERIFY(p.waitForFinished(300000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    void ledgers_data() {
        // sheet, headerRow and the row numbers describe the file as a user sees it: rows count
        // from 1 and include titles and headers. The sheet is empty for CSV.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sheet");  // the sheet read
        QTest::addColumn<int>("headerRow");
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("refused");  // "row:what the reason says", in order
        QTest::addColumn<QStringList>("ignored");  // "row:what", in order
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("stored");
        const QString idAndAge = QStringLiteral("select 农户编号, 家庭人口, 出生日期, [承包土地(亩)] from 农户详细资料 order by 农户编号");
        // The header is in row 3 and the total in row 10. Five farmers and a blank row lie between
        // them, and the blank row is not listed among the ignored ones.
        QTest::newRow("title, notes, a blank row, a total row")
            << "titled.xlsx"
            << "农户档案" << 3 << 5 << QStringList{} << QStringList{"10:合计行"} << idAndAge
            << "T001|3|1970-01-01|5.5;T002|4|1970-01-02|5.5;T003|5|1970-01-03|5.5;T004|6|1970-01-04|5.5;T005|7|1970-01-05|5.5";
        // A merged cell's value must reach each row it covers and stop there: 西村 holds for M001 to
        // M004, while M005 and M006 keep an empty 村 instead of taking over the value above.
        const QString merged = "M001|信贷一部|西村;M002|信贷一部|西村;M003|信贷一部|西村;M004|信贷二部|西村;M005|信贷二部|;M006|信贷二部|";
        QTest::newRow("two-row header, merged departments and village")
            << "merged.xlsx"
            << "Sheet1" << 3 << 6 << QStringList{} << QStringList{} << kFarmers << merged;
        // The expected text is the one of the .xlsx, so both readers have to fill merged cells
        // alike.
        QTest::newRow("the same saved as .xls by LibreOffice")
            << "merged.xls"
            << "Sheet1" << 3 << 6 << QStringList{} << QStringList{} << kFarmers << merged;
        // No sheet is chosen in the options, so the import has to find the one with the farmers by
        // itself, behind the cover.
        QTest::newRow("a cover sheet first") << "cover.xlsx"
                                             << "农户" << 1 << 3 << QStringList{} << QStringList{}
                                             << QStringLiteral("select 农户编号, 出生日期 from 农户详细资料 order by 1")
                                             << "C001|1980-05-01;C002|1980-05-02;C003|1980-05-03";
        // A double keeps 15 significant decimal digits, so an 18-digit 身份证号 stored as a number has
        // lost its end and its row is refused. Short numbers lose nothing, which is why a 农户编号 of
        // 7 is accepted.
        QTest::newRow("identifiers typed as numbers")
            << "idnumbers.xlsx"
            << "Sheet" << 1 << 3
            << QStringList{"3:身份证号在电子表格中存为数字,已丢失末尾的数字", "4:身份证号在电子表格中存为数字",
                           "7:农户编号在电子表格中存为数字"}
            << QStringList{} << QStringLiteral("select 农户编号, 身份证号 from 农户详细资料 order by 1")
            << "7|341221196103021234;N004|341221610302123;N005|341225196609294809";
        // All accepted forms end up as year-month-day with two-digit months and days. Eight digits
        // alone are not enough: 19750230 names a 30 February and 19751301 a month 13, and both
        // rows are refused.
        QTest::newRow("dates: real, text, 20200105")
            << "dates.xlsx"
            << "Sheet" << 1 << 4 << QStringList{"6:出生日期“19750230”不是日期", "7:出生日期“19751301”不是日期"} << QStringList{}
            << QStringLiteral("select 农户编号, 出生日期 from 农户详细资料 order by 1")
            << "D001|1975-03-09;D002|1975-03-10;D003|1975-03-11;D004|1975-03-12";
        // typeof shows that 年龄 is stored as an integer and not as the text found in the file. A
        // number written in words or followed by a unit is refused, not cut down to its digits.
        QTest::newRow("numbers stored as text")
            << "numbertext.xlsx"
            << "Sheet" << 1 << 2 << QStringList{"4:年龄“五十六”不是数字", "5:收入(元)1“47866元”不是数字"} << QStringList{}
            << QStringLiteral("select 农户编号, 家庭人口, [承包土地(亩)], 年龄, typeof(年龄), [收入(元)1] from 农户详细资料 order by 1")
            << "Q001|7|13.5|56|integer|47866;Q002|7|13.5|56|integer|47866";
        // Rows 18 and 19 are left out for different reasons, a total and a single lone text, and
        // both must be listed so the user can see what was passed over.
        QTest::newRow("blank rows, a total in another column, who made it")
            << "blanknotes.xlsx"
            << "Sheet" << 5 << 4 << QStringList{} << QStringList{"18:合计行", "19:只有一处文字"}
            << QStringLiteral("select group_concat(农户编号) from (select 农户编号 from 农户详细资料 order by 1)") << "B001,B002,B003,B004";
        const QString csvStored = "G001|5|1966-09-29|2.5;G002|5|1966-09-29|2.5;G003|5|1966-09-29|2.5;G004|5|1966-09-29|2.5";
        QTest::newRow("GB18030 CSV with a title row") << "gb18030.csv"
                                                      << "" << 2 << 4 << QStringList{} << QStringList{} << idAndAge << csvStored;
        QTest::newRow("GB18030 CSV with its byte-order mark") << "gb18030bom.csv"
                                                              << "" << 2 << 4 << QStringList{} << QStringList{} << idAndAge << csvStored;
        // All four farmers of these two files are refused, since their 身份证号 was already a number
        // when the file was saved. That is why they expect 0 added and an empty archive.
        const QStringList lost{"3:身份证号在电子表格中存为数字", "4:身份证号在电子表格中存为数字", "5:身份证号在电子表格中存为数字",
                               "6:身份证号在电子表格中存为数字"};
        QTest::newRow("CSV saved again after the IDs became numbers") << "scientific.csv"
                                                                      << "" << 2 << 0 << lost << QStringList{} << idAndAge << "";
        QTest::newRow(".xls made by LibreOffice from a CSV: IDs are numbers")
            << "forxls.xls"
            << "forxls" << 2 << 0 << lost << QStringList{} << idAndAge << "";
    }
    void ledgers() {
        QFETCH(QString, file);
        QFETCH(QString, sheet);
        QFETCH(int, headerRow);
        QFETCH(int, added);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, ignored);
        QFETCH(QString, sql);
        QFETCH(QString, stored);
        const QString path = m_dir.filePath(file);
        // The .xls ledgers need LibreOffice to be made. A missing one is skipped, while any other
        // missing file fails in the preview.
        if (file.endsWith(QLatin1String(".xls")) && !QFileInfo::exists(path)) QSKIP("LibreOffice (soffice) is not installed");
        test::TempDb db;
        db.addDepartment(QStringLiteral("信贷一部"));
        db.addDepartment(QStringLiteral("信贷二部"));
        db::Connection conn;
        // The import gets its own connection so that it can be closed before sqlite3 opens the
        // file.
        conn.Open(db.connectionString());
        farmer_import::Options options;
        // A folder given here makes the import take a copy of the archive first; its path comes
        // back in r.backup.
        options.backupFolder = db.folder();

        // The preview runs before the import with the same options, and both must settle on the
        // same sheet and header row, or the user would confirm something other than what is
        // written.
        const farmer_import::Preview p = farmer_import::preview(conn, path, options);
        QCOMPARE(p.headerRow, headerRow);
        // value() gives an empty text when there is no such entry, which is what the CSV rows
        // expect.
        QCOMPARE(p.sheets.value(p.sheet), sheet);

        const farmer_import::Report r = farmer_import::run(conn, path, options);
        const QString text = farmer_import::reportText(r);
        QCOMPARE(r.headerRow, headerRow);
        QCOMPARE(r.sheet, sheet);
        QVERIFY2(r.added == added, qPrintable(text));
        // The sizes are compared first, because the loop below indexes the report by the positions
        // of the expected list.
        QVERIFY2(int(r.refusedRows.size()) == refused.size(), qPrintable(text));
        for (int i = 0; i < refused.size(); ++i) {
            // The first colon splits the entry: "10:合计行" gives row 10 and 合计行. The second part
            // runs to the end, so a reason may contain colons of its own.
            const QString row = refused[i].section(QLatin1Char(':'), 0, 0), says = refused[i].section(QLatin1Char(':'), 1);
            QCOMPARE(r.refusedRows[size_t(i)].first, row.toInt());
            QVERIFY2(r.refusedRows[size_t(i)].second.contains(says), qPrintable(r.refusedRows[size_t(i)].second));
        }
        QVERIFY2(int(r.ignoredRows.size()) == ignored.size(), qPrintable(text));
        for (int i = 0; i < ignored.size(); ++i) {
            QCOMPARE(r.ignoredRows[size_t(i)].first, ignored[i].section(QLatin1Char(':'), 0, 0).toInt());
            QVERIFY2(r.ignoredRows[size_t(i)].second.contains(ignored[i].section(QLatin1Char(':'), 1)), qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("略过:第 %1 行").arg(r.ignoredRows[size_t(i)].first)));
        }
        // A CSV file has no sheet name, so this line of the report is expected for workbooks
        // alone.
        if (!sheet.isEmpty()) QVERIFY(text.contains(QStringLiteral("工作表:%1,表头在第 %2 行").arg(sheet).arg(headerRow)));
        conn.Close();
        QCOMPARE(sqliteShell(db.path(), sql), stored);
        // The copy made before: the archive as it was, in bak/auto.
        QVERIFY(QFileInfo(r.backup).absolutePath() == QDir(db.folder()).absoluteFilePath(QStringLiteral("bak/auto")));
        // No farmer in the copy shows that it was taken before the first row was written.
        QCOMPARE(sqliteShell(r.backup, QStringLiteral("select count(*) from 农户详细资料")), QStringLiteral("0"));
        QVERIFY(text.contains(QStringLiteral("导入前的备份:")));
    }

    // A header row and a sheet chosen: the choice holds over what would be found.
    void chosenHeaderAndSheet() {
        test::TempDb db;
        db.addDepartment(QStringLiteral("信贷一部"));
        db::Connection conn;
        conn.Open(db.connectionString());
        farmer_import::Options options;
        // 说明 is the cover sheet that the automatic search passes over. Named explicitly it is used
        // as it is, and the import fails rather than falling back to the sheet with the farmers.
        options.sheet = QStringLiteral("说明");
        try {
            farmer_import::preview(conn, m_dir.filePath(QStringLiteral("cover.xlsx")), options);
            QFAIL("the cover sheet has no 农户编号");
        } catch (const farmer_import::ImportError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("工作表“说明”中没有对应“农户编号”的列")), qPrintable(e.description()));
        }
        options.sheet = QStringLiteral("没有这个");
        QVERIFY_THROWS_EXCEPTION(farmer_import::ImportError,
                                 farmer_import::preview(conn, m_dir.filePath(QStringLiteral("cover.xlsx")), options));
        // The sheet may also be given by its number, counted from 1. The preview reports an index
        // counted from 0, so "2" gives 1.
        options.sheet = QStringLiteral("2");
        QCOMPARE(farmer_import::preview(conn, m_dir.filePath(QStringLiteral("cover.xlsx")), options).sheet, 1);
        // The title row as the header: nothing names 农户编号 there.
        options = {};
        // Header rows are counted from 1 as well, so this is the first row of the file, its title.
        options.headerRow = 1;
        try {
            farmer_import::preview(conn, m_dir.filePath(QStringLiteral("titled.xlsx")), options);
            QFAIL("row 1 is the title");
        } catch (const farmer_import::ImportError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("没有对应“农户编号”的列")), qPrintable(e.description()));
        }
        options.headerRow = 3;
        // Six rows are checked although the file has five farmers to add, so a row with a check is
        // not necessarily one that gets imported.
        QCOMPARE(farmer_import::preview(conn, m_dir.filePath(QStringLiteral("titled.xlsx")), options).checks.size(), size_t(6));
    }

    // ---------------------------------------------------------------- update

    void updateKeepsOrClears_data() {
        // The engine is a column of this test's own data and not global data, because the other
        // tests of the class read SQLite files and would gain nothing from a second run.
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("clearEmpty");
        for (const QString& engine : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
            QTest::addRow("%s: empty cells keep", qPrintable(engine)) << engine << false;
            QTest::addRow("%s: empty cells clear", qPrintable(engine)) << engine << true;
        }
    }
    void updateKeepsOrClears() {
        QFETCH(QString, engine);
        QFETCH(bool, clearEmpty);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        test::TempDb db(engine);
        const qint64 dep = db.addDepartment(QStringLiteral("信贷一部"));
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名, 身份证号, 村, 状态) values "
                               "('0000001', ?, '张三', '341225196609294809', '东村', '正常')"),
                {dep});
        const QString csv = m_dir.filePath(QStringLiteral("update-%1.csv").arg(engine));
        // 身份证号 and 状态 are empty while the stored farmer has both, 姓名 and 村 differ, and 隶属部门 is the
        // same. Each way of treating a cell in an update occurs once or more.
        test::writeFile(csv, QStringLiteral("农户编号,隶属部门,姓名,身份证号,村,状态\r\n0000001,信贷一部,张三丰,,西村,\r\n").toUtf8());
        farmer_import::Options options;
        options.existing = farmer_import::Existing::Update;
        options.clearEmpty = clearEmpty;
        options.backupFolder = db.folder();
        db::Connection& conn = db.check();
        // The preview says what the update changes.
        const farmer_import::Preview p = farmer_import::preview(conn, csv, options);
        QCOMPARE(p.checks.size(), size_t(1));
        QStringList changes;
        for (const auto& c : p.checks[0].changes) changes << QStringLiteral("%1:%2>%3").arg(c.column, c.before, c.after);
        // The changes do not follow the file's columns, where 身份证号 comes before 村. 隶属部门 is missing
        // because its value stays the same, and a cleared cell is listed with nothing after the
        // sign.
        QStringList expected{"姓名:张三>张三丰", "村:东村>西村", "状态:正常>", "身份证号:341225196609294809>"};
        if (!clearEmpty) expected = QStringList{"姓名:张三>张三丰", "村:东村>西村"};
        QCOMPARE(changes, expected);

        const farmer_import::Report r = farmer_import::run(conn, csv, options);
        QCOMPARE(r.updated, 1);
        // Without coalesce a single NULL would make the whole joined text NULL; with it, NULL and
        // an empty text can be told apart.
        const QStringList row =
            db.column(QStringLiteral("select 姓名 || '|' || coalesce(身份证号, '<null>') || '|' || 村 || '|' || "
                                     "coalesce(状态, '<null>') from 农户详细资料"));
        // Clearing does not mean the same for both columns: 身份证号 becomes NULL, 状态 an empty text.
        QCOMPARE(row,
                 QStringList{clearEmpty ? QStringLiteral("张三丰|<null>|西村|") : QStringLiteral("张三丰|341225196609294809|西村|正常")});
        QVERIFY2(!r.backup.isEmpty() && QFileInfo::exists(r.backup), qPrintable(r.backup));
    }

    // 身份证号 and 合同编号 that became numbers (digits lost): the row is kept
    // without those cells when the user chooses so; a lost 农户编号 still
    // refuses its row. The update keeps the stored value of a dropped cell,
    // clearing or not; a new farmer's 合同编号 is formed as for an empty cell.
    void lostDigitsDropTheCell_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("clearEmpty");
        // Two engines, two formats and both settings of clearEmpty give eight rows with cells
        // dropped. The two rows added after the loop cover the refusal, once on each engine.
        for (const QString& engine : {QStringLiteral("sqlite"), QStringLiteral("postgresql")})
            for (const QString& file : {QStringLiteral("lostcells.xlsx"), QStringLiteral("lostcells.xls")})
                for (bool clear : {false, true})
                    QTest::addRow("%s, %s, cells dropped%s", qPrintable(engine), qPrintable(file), clear ? ", empty cells clear" : "")
                        << engine << file << true << clear;
        QTest::newRow("sqlite, lostcells.xlsx, rows refused") << "sqlite"
                                                              << "lostcells.xlsx" << false << false;
        QTest::newRow("postgresql, lostcells.xls, rows refused") << "postgresql"
                                                                 << "lostcells.xls" << false << true;
    }
    void lostDigitsDropTheCell() {
        QFETCH(QString, engine);
        QFETCH(QString, file);
        QFETCH(bool, drop);
        QFETCH(bool, clearEmpty);
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine);
        const QString path = m_dir.filePath(file);
        if (file.endsWith(QLatin1String(".xls")) && !QFileInfo::exists(path)) QSKIP("LibreOffice (soffice) is not installed");
        test::TempDb db(engine);
        // A01 is the code from which a missing 合同编号 is formed, as in A01L001 for the farmer L001.
        const qint64 dep = db.addDepartment(QStringLiteral("信贷一部"), {}, 1, QStringLiteral("A01"));
        // U001 has both identifiers stored before the import, so the test can see whether a
        // dropped cell leaves the old 身份证号 in place.
        db.exec(QStringLiteral("insert into 农户详细资料 (农户编号, 隶属部门, 姓名, 身份证号, 合同编号) values "
                               "('U001', ?, '老户原名', '341225196609294809', 'HT-U001-1')"),
                {dep});
        farmer_import::Options options;
        options.existing = farmer_import::Existing::Update;
        options.clearEmpty = clearEmpty;
        options.dropLostDigits = drop;
        options.backupFolder = db.folder();
        db::Connection& conn = db.check();

        const farmer_import::Preview p = farmer_import::preview(conn, path, options);
        QCOMPARE(p.headerRow, 2);
        // The header is in row 2, so checks[0] is row 3 and checks[3] is row 6. The indexes used
        // below rest on this.
        QCOMPARE(p.checks.size(), size_t(5));
        // Flattens dropped cells to "row|column|text|reason", so the lists of the preview and of
        // the report can be compared with the same expected values.
        auto dropped = [](const std::vector<farmer_import::DroppedCell>& cells) {
            QStringList out;
            for (const auto& d : cells) out << QStringLiteral("%1|%2|%3|%4").arg(d.row).arg(d.column, d.text, d.why);
            return out;
        };
        const QString why = QStringLiteral("在电子表格中存为数字,已丢失末尾的数字,该单元格未导入");
        // The text is the number as far as it is still known: 3.41221196103021e+17 has 15 digits
        // left of the original 18. It is shown to the user but not stored.
        const QStringList row3{"3|合同编号|3.41221010001e+15|" + why, "3|身份证号|3.41221196103021e+17|" + why};  // in the view's order
        const QStringList row5{"5|身份证号|3.41220196003011e+17|" + why};
        QCOMPARE(dropped(p.checks[0].dropped), drop ? row3 : QStringList{});
        QCOMPARE(p.checks[0].action, drop ? RowCheck::Add : RowCheck::Refuse);
        // Row 5 names U001, so dropping its damaged cell turns the refusal into an update rather
        // than an addition.
        QCOMPARE(p.checks[2].action, drop ? RowCheck::Update : RowCheck::Refuse);
        QCOMPARE(p.checks[3].action, RowCheck::Refuse);  // 农户编号 lost
        if (drop) {
            // What the update changes leaves the dropped 身份证号 out.
            QStringList changes;
            for (const auto& c : p.checks[2].changes) changes << QStringLiteral("%1:%2>%3").arg(c.column, c.before, c.after);
            // This holds with clearEmpty too: a dropped cell is not an empty cell, so it must not
            // be listed as clearing the stored 身份证号.
            QCOMPARE(changes, (QStringList{"姓名:老户原名>老户", "合同编号:HT-U001-1>HT-U001-2", "家庭人口:>5"}));
        }

        const farmer_import::Report r = farmer_import::run(conn, path, options);
        const QString text = farmer_import::reportText(r);
        // With cells dropped, L001, L002 and L003 are added and U001 is updated. Without, rows 3
        // and 5 are refused as well, which leaves L002 and L003 and no update.
        QVERIFY2(r.added == (drop ? 3 : 2) && r.updated == (drop ? 1 : 0), qPrintable(text));
        QStringList refusedRows;
        for (const auto& [row, reason] : r.refusedRows) {
            refusedRows << QString::number(row);
            QVERIFY2(reason.contains(QStringLiteral("在电子表格中存为数字,已丢失末尾的数字")), qPrintable(reason));
        }
        QCOMPARE(refusedRows, drop ? QStringList{"6"} : (QStringList{"3", "5", "6"}));
        // Row 6 is the last refused row in both cases. Its reason begins with 农户编号, the one
        // identifier a row cannot do without.
        QVERIFY2(r.refusedRows.back().second.startsWith(QStringLiteral("农户编号")), qPrintable(text));
        QCOMPARE(dropped(r.droppedCells), drop ? row3 + row5 : QStringList{});
        if (drop) {
            QVERIFY2(text.contains(QStringLiteral("舍弃的单元格")), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("  第 3 行 身份证号“3.41221196103021e+17”:") + why), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("  第 5 行 身份证号“3.41220196003011e+17”:") + why), qPrintable(text));
        }
        // A dropped cell has its own section in the report and must not be counted as a warning
        // too.
        QVERIFY2(r.warnings.empty(), qPrintable(text));
        const QStringList stored = db.column(
            QStringLiteral("select 农户编号 || '|' || 姓名 || '|' || coalesce(身份证号, '<null>') || '|' || coalesce(合同编号, '<null>') "
                           "from 农户详细资料 order by 农户编号"));
        const QStringList kept{"L002|新户二|341225196609294809|HT-L002", "L003|十五位|341221610302123|A01L003"};
        // L001 loses its 身份证号 and gets a formed 合同编号. U001 takes its new name and contract number
        // but keeps the old 身份证号, even when empty cells clear. If the rows are refused, U001 stays
        // exactly as it was.
        QCOMPARE(stored, drop ? QStringList{"L001|新户一|<null>|A01L001"} + kept + QStringList{"U001|老户|341225196609294809|HT-U001-2"}
                              : kept + QStringList{"U001|老户原名|341225196609294809|HT-U001-1"});
    }

    // A backup that cannot be made stops the import before anything is written.
    void noBackupNoImport() {
        test::TempDb db;
        db.addDepartment(QStringLiteral("信贷一部"));
        // bak/auto is a file: the backup cannot be made there.
        QVERIFY(QDir().mkpath(db.folder() + QStringLiteral("/bak")));
        test::writeFile(db.folder() + QStringLiteral("/bak/auto"), "not a folder");
        farmer_import::Options options;
        options.backupFolder = db.folder();
        try {
            // cover.xlsx is a ledger that imports without trouble in ledgers(), so the backup is
            // the one thing that can fail here.
            farmer_import::run(db.check(), m_dir.filePath(QStringLiteral("cover.xlsx")), options);
            QFAIL("imported without a backup");
        } catch (const farmer_import::ImportError& e) {
            QVERIFY2(e.description().startsWith(QStringLiteral("导入前未能备份数据库")), qPrintable(e.description()));
        }
        QCOMPARE(db.count(QStringLiteral("农户详细资料")), 0);
    }

    // The hourly backup while the import's transaction is open (the window
    // lets its timers run between rows) waits, and is made after it.
    void autoBackupWaitsForTheImport() {
        test::TempDb db;
        db.addDepartment(QStringLiteral("信贷二部"));
        settings::save(QStringLiteral("AutoBackup"), QStringLiteral("1"));
        const QString autoFolder = backup::autoFolderOf(db.folder());
        // This start value does two jobs: it limits the attempt to the first progress call, and it
        // makes the test fail if the import never asks for progress at all.
        QString during = QStringLiteral("<not called>");
        bool deferred = false;
        // Enough rows for the progress to be asked while they are written.
        QByteArray csv = "农户编号,隶属部门\r\n";
        for (int i = 0; i < 20000; ++i) csv += QByteArray("W") + QByteArray::number(i) + ",信贷二部\r\n";
        const QString file = m_dir.filePath(QStringLiteral("many.csv"));
        test::writeFile(file, csv);
        farmer_import::Options options;  // no safety backup: the folder stays empty until the automatic one
        const farmer_import::Report r = farmer_import::run(db.check(), file, options, [&](int) {
            if (during == QStringLiteral("<not called>")) {
                // Called from inside the import's progress function, so the transaction is
                // certainly open at this moment. The last argument tells whether the backup was
                // put off.
                during = backup::automaticBackupOf(db.folder(), QDateTime::currentDateTime(), &deferred);
                // The wait runs the event loop, as the window does between rows, so a copy started
                // by a timer would also get its chance to appear in the folder.
                QTest::qWait(1100);  // long enough for any copy to have begun
            }
            return true;
        });
        QCOMPARE(r.added, 20000);
        QVERIFY(deferred);
        // The returned text is empty both when the backup is put off and when it is made. The two
        // cases are told apart by `deferred` and by the files in the folder.
        QCOMPARE(during, QString());
        QVERIFY(QDir(autoFolder).entryList({QStringLiteral("Data.*.bak")}, QDir::Files).isEmpty());
        // The same call after the import has ended is no longer put off and leaves exactly one
        // file.
        QCOMPARE(backup::automaticBackupOf(db.folder(), QDateTime::currentDateTime(), &deferred), QString());
        QVERIFY(!deferred);
        const QStringList made = QDir(autoFolder).entryList({QStringLiteral("Data.*.bak")}, QDir::Files);
        QCOMPARE(made.size(), 1);
        // The copy holds all 20,000 farmers, so it was taken from the finished import and not from
        // a state in between.
        QCOMPARE(sqliteShell(autoFolder + QLatin1Char('/') + made[0], QStringLiteral("select count(*) from 农户详细资料")),
                 QStringLiteral("20000"));
    }

private:
    QTemporaryDir m_dir;
};

// The tests need an event loop for qWait and QProcess but no windows, so a QCoreApplication is
// enough and no display is required.
QTEST_GUILESS_MAIN(TestLedgers)
#include "test_ledgers.moc"
