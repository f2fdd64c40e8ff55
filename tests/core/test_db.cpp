// The data layer: recordset cursor semantics, writes, failures, the schema.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <random>
#include <thread>

#include "core/db/Recordset.h"
#include "core/db/RecordsetModel.h"
#include "forms/app/modManage.h"
#include "core/schema/DatabaseCreator.h"
#include "core/session.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

using db::Recordset;

// Most tests make a TempDb, open recordsets or statements on session().mainConnection(), and check
// the stored result through the TempDb's own helpers, so a recordset that only looks right in
// memory does not pass. The TempDb has to come first, because the session's connection works on
// its database. The tests cover the recordset's cursor and edits, then bad files, the grid model
// and the prepared statements a connection keeps; the two on streaming and stopping need a
// PostgreSQL server.
class TestDb : public QObject {
    Q_OBJECT

    void addThreeUsers(test::TempDb& t) {
        // The names sort as a, b, c, so tests that order by 用户名 know which row is at position 1, 2
        // and 3.
        for (const char* n : {"a", "b", "c"}) t.addUser(QString::fromUtf8(n), QStringLiteral("x"), false, false);
    }

private slots:
    // An empty result stands at both ends at once and has no position, yet its three fields are
    // still described. Reading a value or moving one step fails, while MoveFirst is accepted.
    void emptyResult() {
        test::TempDb t;
        Recordset rs;
        rs.Open(QStringLiteral("select * from 系统管理员"), session().mainConnection());
        QVERIFY(rs.eof());
        QVERIFY(rs.bof());
        QCOMPARE(rs.RecordCount(), 0);
        QCOMPARE(rs.AbsolutePosition(), int(Recordset::adPosUnknown));
        QCOMPARE(rs.fieldCount(), 3);
        try {
            rs.value(0);
            QFAIL("reading a field of an empty result must fail");
        } catch (const db::DbError& e) {
            QCOMPARE(e.number(), int(db::ErrNoCurrentRecord));
        }
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.MoveNext());
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.MovePrevious());
        rs.MoveFirst();  // allowed, stays empty
        QVERIFY(rs.eof());
    }

    // The cursor may stand one step past either end. From there a value can't be read and a
    // further step outward fails, but a step back returns to the last row.
    void movesPastTheEnds() {
        test::TempDb t;
        addThreeUsers(t);
        Recordset rs;
        rs.Open(QStringLiteral("select 用户名 from 系统管理员 order by 用户名"), session().mainConnection());
        QCOMPARE(rs.RecordCount(), 3);
        QCOMPARE(rs.AbsolutePosition(), 1);
        QVERIFY(!rs.bof());
        rs.MoveLast();
        QCOMPARE(rs.value(QStringLiteral("用户名")).toString(), QStringLiteral("c"));
        rs.MoveNext();
        QVERIFY(rs.eof());
        QCOMPARE(rs.AbsolutePosition(), int(Recordset::adPosEOF));
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.value(0));
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.MoveNext());
        rs.MovePrevious();
        QCOMPARE(rs.value(0).toString(), QStringLiteral("c"));
        rs.MoveFirst();
        // One step before the first row sets bof alone; eof and bof together would mean an empty
        // result.
        rs.MovePrevious();
        QVERIFY(rs.bof());
        QVERIFY(!rs.eof());
        QCOMPARE(rs.AbsolutePosition(), int(Recordset::adPosBOF));
        // Positions count from 1, so 2 is row b, and the move works from before the first row as
        // well. With three rows, 4 is out of range and throws, as checked at the end.
        rs.setAbsolutePosition(2);
        QCOMPARE(rs.value(0).toString(), QStringLiteral("b"));
        // A bookmark taken on b leads back to b after the cursor has moved away.
        const QVariant mark = rs.Bookmark();
        rs.MoveFirst();
        rs.setBookmark(mark);
        QCOMPARE(rs.value(0).toString(), QStringLiteral("b"));
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.setAbsolutePosition(4));
    }

    // Lookup by name ignores case, but the field reports its name as the schema spells it. An
    // unknown name gives -1 from fieldIndex() and an error from value().
    void fieldsByNameIgnoreCase() {
        test::TempDb t;
        Recordset rs;
        rs.Open(QStringLiteral("select TableName from 可查询列表清单"), session().mainConnection());
        QCOMPARE(rs.RecordCount(), 14);
        QCOMPARE(rs.value(QStringLiteral("tablename")).toString(), QStringLiteral("民族"));
        QCOMPARE(rs.field(QStringLiteral("TABLENAME")).name, QStringLiteral("TableName"));
        QCOMPARE(rs.fieldIndex(QStringLiteral("nosuch")), -1);
        try {
            rs.value(QStringLiteral("nosuch"));
            QFAIL("an unknown field must fail");
        } catch (const db::DbError& e) {
            QCOMPARE(e.number(), int(db::ErrFieldNotFound));
        }
    }

    // The expected size is the declared width for text; numbers and dates report 8 and booleans 2,
    // whatever the value.
    void definedSizesAndTypes_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("type");
        const int text = int(db::FieldType::Text), memo = int(db::FieldType::Memo);
        QTest::newRow("用户名") << "select * from 系统管理员"
                                << "用户名" << 16 << text;
        QTest::newRow("密码") << "select * from 系统管理员"
                              << "密码" << 128 << text;
        QTest::newRow("权限") << "select * from 系统管理员"
                              << "权限" << 2 << int(db::FieldType::Boolean);
        QTest::newRow("部门名") << "select * from 隶属部门"
                                << "隶属部门" << 16 << text;
        QTest::newRow("机构号") << "select * from 隶属部门"
                                << "机构号" << 60 << text;
        // The view shows the department's name in this column, so it reports the 16 characters of
        // the name column in the table 隶属部门.
        QTest::newRow("view 隶属部门 is the name") << "select * from v农户详细资料"
                                                   << "隶属部门" << 16 << text;
        QTest::newRow("登记日期") << "select * from v农户详细资料"
                                  << "登记日期" << 8 << int(db::FieldType::Date);
        QTest::newRow("信贷员意见") << "select * from 农户详细资料"
                                    << "信贷员意见" << db::kMemoDefinedSize << memo;
        QTest::newRow("乡(镇)") << "select * from 农户详细资料"
                                << "乡(镇)" << 30 << text;
        QTest::newRow("年龄") << "select * from 农户详细资料"
                              << "年龄" << 8 << int(db::FieldType::Number);
    }
    // The tables of a new TempDb queried here have no rows, so sizes and types must come from the
    // schema and can't be worked out from values.
    void definedSizesAndTypes() {
        QFETCH(QString, sql);
        QFETCH(QString, field);
        QFETCH(int, size);
        QFETCH(int, type);
        test::TempDb t;
        Recordset rs;
        rs.Open(sql, session().mainConnection());
        QCOMPARE(rs.field(field).definedSize, size);
        QCOMPARE(int(rs.field(field).type), type);
    }

    // A row begun with AddNew can be read back before it is stored. CancelUpdate drops it and
    // leaves the recordset as empty as it was.
    void addNewThenCancelStoresNothing() {
        test::TempDb t;
        Recordset rs;
        rs.Open(QStringLiteral("select * from 系统管理员"), session().mainConnection());
        rs.AddNew();
        rs.setValue(QStringLiteral("用户名"), QStringLiteral("ghost"));
        QCOMPARE(rs.value(QStringLiteral("用户名")).toString(), QStringLiteral("ghost"));
        rs.CancelUpdate();
        QCOMPARE(rs.editMode(), Recordset::adEditNone);
        QCOMPARE(t.count(QStringLiteral("系统管理员")), 0);
        QVERIFY(rs.eof());
    }

    // Only Note is set; ID and isDay are filled in by the database. Update() therefore has to read
    // the new row back and stay on it, or both would still look empty here.
    void addNewUpdateReadsDefaultsBack() {
        test::TempDb t;
        Recordset rs;
        rs.Open(QStringLiteral("select * from [Note] order by ID"), session().mainConnection(), {}, Recordset::adOpenStatic,
                Recordset::adLockOptimistic);
        rs.AddNew();
        rs.setValue(QStringLiteral("Note"), QStringLiteral("第一条"));
        rs.Update();
        QCOMPARE(rs.RecordCount(), 1);
        QCOMPARE(rs.AbsolutePosition(), 1);
        QVERIFY(rs.value(QStringLiteral("ID")).toLongLong() > 0);
        QVERIFY(!rs.value(QStringLiteral("isDay")).toString().isEmpty());
        QCOMPARE(t.scalar(QStringLiteral("select Note from [Note]")).toString(), QStringLiteral("第一条"));
    }

    // Setting a value starts an edit without a separate call, and a move to another row stores it.
    // Code that moves the cursor with an edit pending therefore writes to the database.
    void editInPlaceAndMoveStores() {
        test::TempDb t;
        addThreeUsers(t);
        Recordset rs;
        rs.Open(QStringLiteral("select * from 系统管理员 order by 用户名"), session().mainConnection());
        rs.setValue(QStringLiteral("用户名"), QStringLiteral("a2"));
        QCOMPARE(rs.editMode(), Recordset::adEditInProgress);
        rs.MoveNext();  // leaving the row stores it
        QCOMPARE(t.column(QStringLiteral("select 用户名 from 系统管理员 order by 用户名")), QStringList({"a2", "b", "c"}));
    }

    // After Delete the cursor stays where the row was: the count drops at once and reading fails,
    // but no other row slides under the cursor.
    void deleteThenMove() {
        test::TempDb t;
        addThreeUsers(t);
        Recordset rs;
        rs.Open(QStringLiteral("select * from 系统管理员 order by 用户名"), session().mainConnection());
        rs.MoveNext();
        rs.Delete();
        QCOMPARE(rs.RecordCount(), 2);
        QCOMPARE(t.count(QStringLiteral("系统管理员")), 2);
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.value(0));
        // One move leads from the deleted b to c. If Delete had already moved on to c, this step
        // would skip it, and a loop that deletes and then moves would miss rows.
        rs.MoveNext();
        QCOMPARE(rs.value(QStringLiteral("用户名")).toString(), QStringLiteral("c"));
        rs.Delete();
        // With the last row deleted, the next step lands past the end and does not throw.
        rs.MoveNext();
        QVERIFY(rs.eof());
        rs.MoveFirst();
        QCOMPARE(rs.value(QStringLiteral("用户名")).toString(), QStringLiteral("a"));
    }

    void failedStoreLeavesNothingPending_data() {
        QTest::addColumn<QString>("name");
        // 用户名 holds 16 characters, so 17 is the shortest name that is too long.
        QTest::newRow("too long for the column") << QString(17, QLatin1Char('n'));
        QTest::newRow("refused by the engine") << QStringLiteral("boom");
    }
    // Whether the width or the engine refuses the row, Update() must throw and end the edit. If
    // the row stayed pending, the next move would try to store it again, since a move stores what
    // is being edited.
    void failedStoreLeavesNothingPending() {
        QFETCH(QString, name);
        test::TempDb t;
        t.addUser(QStringLiteral("keep"), QStringLiteral("x"), false, false);
        t.exec(
            QStringLiteral("create trigger refuse before insert on 系统管理员 when new.用户名 = 'boom' "
                           "begin select raise(abort, 'refused'); end"));
        Recordset rs;
        rs.Open(QStringLiteral("select * from 系统管理员"), session().mainConnection());
        rs.AddNew();
        // The name that is too long is accepted here; the error is expected from Update(), not
        // from setValue().
        rs.setValue(QStringLiteral("用户名"), name);
        rs.setValue(QStringLiteral("权限"), true);
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.Update());
        QCOMPARE(rs.editMode(), Recordset::adEditNone);
        rs.MoveFirst();  // a later move must not store the failed row
        rs.MoveLast();
        QCOMPARE(t.count(QStringLiteral("系统管理员")), 1);
        QCOMPARE(rs.RecordCount(), 1);
        QCOMPARE(rs.value(QStringLiteral("用户名")).toString(), QStringLiteral("keep"));
    }

    void boundValuesWithQuotesAndWildcards() {
        test::TempDb t;
        const QString tricky = QStringLiteral("O'Brien \"%_[x]; drop table 系统管理员;--");
        Recordset rs;
        rs.Open(QStringLiteral("select * from 系统管理员"), session().mainConnection());
        rs.AddNew();
        // Cut to the column's 16 characters, the text still holds a quote, a double quote, both
        // wildcards, brackets and a semicolon, and ends in a blank.
        rs.setValue(QStringLiteral("用户名"), tricky.left(16));
        rs.Update();
        t.addUser(QStringLiteral("other"), QStringLiteral("x"), false, false);
        Recordset found;
        found.Open(QStringLiteral("select * from 系统管理员 where 用户名 = ?"), session().mainConnection(), {tricky.left(16)});
        QCOMPARE(found.RecordCount(), 1);
        // In a bound pattern the outer % signs still work as wildcards while the quote is plain
        // text, so the tricky name is found and "other" is not.
        found.Open(QStringLiteral("select * from 系统管理员 where 用户名 like ?"), session().mainConnection(), {QStringLiteral("%'B%")});
        QCOMPARE(found.RecordCount(), 1);
        QCOMPARE(t.count(QStringLiteral("系统管理员")), 2);
    }

    // Table and column names are the engine's own: a closing bracket or a
    // grave accent in them is part of the name, never of the statement.
    void writesThroughNamesWithBrackets() {
        // Put between brackets unescaped, the column name would turn an update into [值] = 0, [乙] =
        // ..., which assigns to two columns. The second column, 乙, is there to show that it keeps
        // its value.
        test::TempDb t;
        t.exec(QStringLiteral("create table \"列]表`\" (\"值] = 0, [乙\" varchar(10), 乙 varchar(10))"));
        t.exec(QStringLiteral("insert into \"列]表`\" values ('甲', '保留')"));
        Recordset rs;
        rs.Open(QStringLiteral("select * from \"列]表`\""), session().mainConnection());
        rs.setValue(0, QStringLiteral("改"));
        rs.Update();
        QCOMPARE(rs.value(0).toString(), QStringLiteral("改"));
        rs.AddNew();
        rs.setValue(0, QStringLiteral("新"));
        rs.Update();
        QCOMPARE(rs.RecordCount(), 2);
        // The added row never had 乙 set, so coalesce turns its null into empty text and the line
        // reads 新/.
        QCOMPARE(t.column(QStringLiteral("select \"值] = 0, [乙\" || '/' || coalesce(乙, '') from \"列]表`\" order by rowid")),
                 QStringList({QStringLiteral("改/保留"), QStringLiteral("新/")}));
        // Deleting has to build a statement with the same names, and must hit one row of the two.
        rs.MoveFirst();
        rs.Delete();
        QCOMPARE(t.scalar(QStringLiteral("select count(*) from \"列]表`\"")).toInt(), 1);
    }

    // A recordset on a view refuses a change already at setValue(), before there is anything to
    // store, and refuses Delete() too. The table under the view keeps its value.
    void viewsAreReadOnly() {
        test::TempDb t;
        const qint64 d = t.addDepartment(QStringLiteral("部"));
        t.addFarmer(QStringLiteral("1"), d, QStringLiteral("张三"));
        Recordset rs;
        rs.Open(QStringLiteral("select * from v农户详细资料"), session().mainConnection());
        QVERIFY(!rs.canUpdate());
        QCOMPARE(rs.value(QStringLiteral("隶属部门")).toString(), QStringLiteral("部"));
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.setValue(QStringLiteral("姓名"), QStringLiteral("李四")));
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.Delete());
        QCOMPARE(t.scalar(QStringLiteral("select 姓名 from 农户详细资料")).toString(), QStringLiteral("张三"));
    }

    // A keyset recordset first reads the keys in order, then fetches rows by putting keys in place
    // of %KEYS%. It must show the same values at the same positions as a plain read of everything.
    void keysetMatchesFullRead() {
        test::TempDb t;
        const qint64 d = t.addDepartment(QStringLiteral("部"));
        t.check().BeginTrans();
        // The numbers run down from 1000 to 701 and are sorted as text, so 1000 comes first, then
        // 701, 702 and on to 999. The sorted order thus differs from the order of insertion.
        for (int i = 0; i < 300; ++i)
            t.addFarmer(QStringLiteral("%1").arg(1000 - i), d, QStringLiteral("名%1").arg(i), {{QStringLiteral("年龄"), i}});
        t.check().CommitTrans();
        Recordset full, keyed;
        full.Open(QStringLiteral("select 农户编号, 姓名, 年龄 from v农户详细资料 order by 农户编号"), session().mainConnection());
        // The second statement has no order of its own, so the order must come from the key list.
        // Its leading rowid only ties a row to its key and is not counted as a field: four columns
        // selected, three fields shown.
        keyed.openKeyset(session().mainConnection(), QStringLiteral("select rowid from 农户详细资料 order by 农户编号"), {},
                         QStringLiteral("select f.rowid, f.农户编号, f.姓名, f.年龄 from 农户详细资料 f where f.rowid in (%KEYS%)"));
        QCOMPARE(keyed.RecordCount(), 300);
        QCOMPARE(keyed.fieldCount(), 3);
        QCOMPARE(keyed.field(1).name, QStringLiteral("姓名"));
        // Rows are read out of sequence, with pairs on both sides of 128 and 256. valueAt() counts
        // rows from 0 and setAbsolutePosition() from 1, hence row + 1.
        for (int row : {0, 1, 127, 128, 150, 255, 256, 299}) {
            full.setAbsolutePosition(row + 1);
            for (int c = 0; c < 3; ++c) QCOMPARE(keyed.valueAt(row, c), full.value(c));
        }
        keyed.MoveLast();
        // The loop left `full` on position 300, the last row, so it can be compared with `keyed`
        // after MoveLast.
        QCOMPARE(keyed.value(0), full.value(0));
        keyed.MoveNext();
        QVERIFY(keyed.eof());
    }

    // Requery() runs the same statement with the parameter given to Open(), so the user added in
    // between appears without binding the 1 again.
    void requeryFollowsTheDatabase() {
        test::TempDb t;
        Recordset rs;
        rs.Open(QStringLiteral("select * from 系统管理员 where 权限 = ?"), session().mainConnection(), {1});
        QCOMPARE(rs.RecordCount(), 0);
        t.addUser(QStringLiteral("new"), QStringLiteral("x"), true, false);
        rs.Requery();
        QCOMPARE(rs.RecordCount(), 1);
    }

    // After the rollback the row is gone and the connection no longer counts itself as being in a
    // transaction.
    void transactionsRollBack() {
        test::TempDb t;
        db::Connection& c = session().mainConnection();
        c.BeginTrans();
        c.execute(QStringLiteral("insert into 隶属部门 (隶属部门) values (?)"), {QStringLiteral("临时")});
        QVERIFY(c.inTransaction());
        c.RollbackTrans();
        QCOMPARE(t.count(QStringLiteral("隶属部门")), 0);
        QVERIFY(!c.inTransaction());
    }

    // The view's order is fixed: three leading columns, then the table's remaining columns in the
    // table's order, then 职务. A column added to the table has to appear in the view at the
    // matching place, or this fails.
    void viewColumnsInOrder() {
        test::TempDb t;
        Recordset view, table;
        view.Open(QStringLiteral("select * from v农户详细资料"), session().mainConnection());
        table.Open(QStringLiteral("select * from 农户详细资料"), session().mainConnection());
        QStringList expected{QStringLiteral("农户编号"), QStringLiteral("隶属部门"), QStringLiteral("姓名")};
        for (int i = 0; i < table.fieldCount(); ++i)
            if (!expected.contains(table.field(i).name)) expected << table.field(i).name;
        expected << QStringLiteral("职务");
        QStringList actual;
        for (int i = 0; i < view.fieldCount(); ++i) actual << view.field(i).name;
        QCOMPARE(actual, expected);
        // The expected list is built from the table, so a column missing from both table and view
        // would go unnoticed above; this one is asked for by name.
        QVERIFY(actual.contains(QStringLiteral("品种2")));
    }

    // Each name in the list must be a table whose first column has that same name. The brackets
    // are needed for names such as 乡(镇), whose parentheses would otherwise be read as syntax.
    void lookupTablesNamedLikeTheirFirstColumn() {
        test::TempDb t;
        const QStringList tables = t.column(QStringLiteral("select TableName from 可查询列表清单"));
        QCOMPARE(tables.size(), 14);
        for (const QString& name : tables) {
            Recordset rs;
            rs.Open(QStringLiteral("select * from [%1]").arg(name), session().mainConnection());
            QCOMPARE(rs.field(0).name, name);
        }
    }

    // `expected` is a part of the error text, so each kind of bad file must be told apart in the
    // message and not just refused.
    void openRefusesBadFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << "missing"
                                 << "找不到数据库文件";
        QTest::newRow("empty") << "empty"
                               << "空的";
        QTest::newRow("random bytes") << "random"
                                      << "不是有效的数据库";
        QTest::newRow("truncated") << "truncated"
                                   << "不完整";
        QTest::newRow("jet") << "jet"
                             << "Access (Jet)";
        QTest::newRow("directory") << "directory"
                                   << "文件夹";
    }
    // Opening must fail with the right message, leave the connection closed, and change nothing on
    // disk: the file keeps its bytes, and a missing one is not created.
    void openRefusesBadFiles() {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Data.mdb");
        if (kind == QLatin1String("directory")) {
            QDir().mkpath(path);
        } else if (kind != QLatin1String("missing")) {
            QByteArray bytes;
            if (kind == QLatin1String("random")) {
                // The fixed seed gives the same 8192 bytes on each run, so a failure can be
                // repeated.
                std::mt19937 gen(7);
                for (int i = 0; i < 8192; ++i) bytes.append(char(gen()));
            } else if (kind == QLatin1String("jet")) {
                // The length 20 is given because the literal contains zero bytes, at which a plain
                // C string would end. With 4076 zeros after it the file is 4096 bytes long.
                bytes = QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(4076, '\0');
            } else if (kind == QLatin1String("truncated")) {
                schema::createDatabase(dir.path() + QStringLiteral("/full.mdb"), {});
                QFile full(dir.path() + QStringLiteral("/full.mdb"));
                QVERIFY(full.open(QIODevice::ReadOnly));
                // The first 6000 bytes of a real database: the start of the file is genuine, so
                // the loss has to be noticed by other means than its header.
                bytes = full.readAll().left(6000);
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // Gives an empty digest when the path can't be read as a file. For a missing file both
        // digests could be empty, which is why its absence is checked separately at the end.
        auto digest = [&] {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) return QByteArray();
            return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
        };
        const QByteArray before = digest();
        db::Connection c;
        try {
            c.Open(db::connectionStringForFile(path));
            QFAIL("opening a bad file must fail");
        } catch (const db::DbError& e) {
            QVERIFY2(e.description().contains(expected), qPrintable(e.description()));
        }
        QVERIFY(!c.isOpen());
        QCOMPARE(digest(), before);
        if (kind == QLatin1String("missing")) QVERIFY(!QFile::exists(path));
    }

    // A grid model outliving its recordset (shared recordsets are released
    // before the windows showing them unload) forgets it instead of reading it.
    void modelForgetsADestroyedRecordset() {
        test::TempDb t;
        addThreeUsers(t);
        db::RecordsetModel model;
        {
            Recordset rs;
            rs.Open(QStringLiteral("select 用户名 from 系统管理员"), session().mainConnection());
            model.setRecordset(&rs);
            QCOMPARE(model.rowCount(), 3);
        }
        // The recordset went out of scope while still bound, so the model must have dropped its
        // pointer by itself; nobody called setRecordset(nullptr) before this.
        QCOMPARE(model.recordset(), nullptr);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 0);
        QVERIFY(!model.data(model.index(0, 0)).isValid());
        model.setRecordset(nullptr);  // unbinding again touches nothing
    }

    // Statements are kept prepared for the next one of the same text: each
    // text gets its own statement and its own rows, bound afresh; a schema
    // changed since (here, or by another connection) shows its columns
    // before the first step; a statement outliving its connection's close
    // is let go.
    void statementsKeptPrepared_data() {
        // The column is added either through the tested connection or behind its back, since a
        // kept statement has to notice both.
        QTest::addColumn<QString>("change");  // "" nothing; "here" / "other": a column added on this / another connection
        QTest::newRow("same schema") << QString();
        QTest::newRow("column added here") << QStringLiteral("here");
        QTest::newRow("column added by another connection") << QStringLiteral("other");
    }
    void statementsKeptPrepared() {
        QFETCH(QString, change);
        test::TempDb t;
        addThreeUsers(t);
        db::Connection& conn = session().mainConnection();
        conn.execute(QStringLiteral("create table 试验 (a integer, b text)"));
        conn.execute(QStringLiteral("insert into 试验 values (1, 'x'), (2, 'y')"));
        const QString all = QStringLiteral("select * from 试验 order by a");
        const QString one = QStringLiteral("select b from 试验 where a = ?");
        // Gives the column count first, then the last column of each row: ordering 试验 by a yields
        // 2, x, y. The statement ends with the call, so it can be kept for the next one of the
        // same text.
        auto rows = [&](const QString& sql, const db::Params& params = {}) {
            db::Statement st(conn, sql, params);
            QStringList out{QString::number(st.columnCount())};
            while (st.next()) out << st.text(st.columnCount() - 1);
            return out;
        };
        QCOMPARE(rows(all), (QStringList{"2", "x", "y"}));
        QCOMPARE(rows(all), (QStringList{"2", "x", "y"}));  // kept: the table made since is noticed, the cache let go
        const int kept = conn.cachedStatements();
        QVERIFY(kept > 0);
        QCOMPARE(rows(one, {2}), (QStringList{"1", "y"}));  // another text: its own statement
        QCOMPARE(rows(one, {1}), (QStringList{"1", "x"}));  // the same again, bound afresh
        QCOMPARE(rows(all), (QStringList{"2", "x", "y"}));
        // Three more runs added one entry: both runs of `one` share a statement, and `all` was
        // already there.
        QCOMPARE(conn.cachedStatements(), kept + 1);
        QCOMPARE(rows(QStringLiteral("select count(*) from 试验")), (QStringList{"1", "2"}));
        if (change == QLatin1String("here")) conn.execute(QStringLiteral("alter table 试验 add column c text default 'z'"));
        if (change == QLatin1String("other")) t.exec(QStringLiteral("alter table 试验 add column c text default 'z'"));
        // The new column c becomes the last one and holds its default in both old rows, so the
        // count turns to 3 and the texts to z, z.
        const QStringList want = change.isEmpty() ? QStringList{"2", "x", "y"} : QStringList{"3", "z", "z"};
        {
            // No step has been taken when the columns are asked for. A kept statement handed out
            // unchecked would still report the two columns it was prepared with.
            db::Statement st(conn, all);
            QCOMPARE(st.columnCount(), want.first().toInt());  // before any step
            QCOMPARE(st.columnName(st.columnCount() - 1), change.isEmpty() ? QStringLiteral("b") : QStringLiteral("c"));
        }
        QCOMPARE(rows(all), want);
        QCOMPARE(rows(one, {1}), (QStringList{"1", "x"}));
        // Two of the same text at once: each its own.
        {
            // Both are open at once with different values. If they shared one prepared statement,
            // binding 2 would disturb the one bound to 1, and the texts would not join to xy.
            db::Statement a(conn, one, {1}), b(conn, one, {2});
            QVERIFY(a.next() && b.next());
            QCOMPARE(a.text(0) + b.text(0), QStringLiteral("xy"));
        }
        // Destroyed only after Close(), this statement must neither use the closed connection nor
        // find its way into the cache, which is still empty after reopening.
        auto outliving = std::make_unique<db::Statement>(conn, one, db::Params{1});
        conn.Close();
        QCOMPARE(conn.cachedStatements(), 0);
        outliving.reset();
        conn.Open(t.connectionString());
        QCOMPARE(conn.cachedStatements(), 0);
        QCOMPARE(rows(all), want);
    }

    // A statement held, not stepped, while the schema changes (here or on
    // another connection) and the change is noticed meanwhile by another
    // kept statement: given back afterwards, it is not kept, so that the
    // next statement of its text shows the columns of the new schema.
    void statementHeldAcrossSchemaChange_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("column added here") << QStringLiteral("here");
        QTest::newRow("column added by another connection") << QStringLiteral("other");
    }
    // The order matters: take the statement, change the schema, let another statement notice, give
    // the first back, and only then ask for its text again.
    void statementHeldAcrossSchemaChange() {
        QFETCH(QString, change);
        test::TempDb t;
        addThreeUsers(t);
        db::Connection& conn = session().mainConnection();
        conn.execute(QStringLiteral("create table 试验 (a integer, b text)"));
        conn.execute(QStringLiteral("insert into 试验 values (1, 'x')"));
        const QString all = QStringLiteral("select * from 试验");
        const QString one = QStringLiteral("select b from 试验 where a = ?");
        // Both kept, and the table made above noticed already.
        for (int pass = 0; pass < 3; ++pass) {
            // Only `one` has a placeholder, so the parameters are chosen by comparing the text.
            for (const QString& sql : {all, one}) {
                db::Statement st(conn, sql, sql == one ? db::Params{1} : db::Params{});
                QCOMPARE(st.columnCount(), sql == one ? 1 : 2);
                QVERIFY(st.next());
            }
        }
        // Takes the kept statement and reads its columns without a step, so it stays prepared for
        // two columns while the table changes.
        auto held = std::make_unique<db::Statement>(conn, all);
        QCOMPARE(held->columnCount(), 2);
        const QString alter = QStringLiteral("alter table 试验 add column c text default 'z'");
        if (change == QLatin1String("here")) conn.execute(alter);
        else t.exec(alter);
        {
            // Using another kept statement makes the connection notice the new schema while `held`
            // is still out, so whatever is cleared then can't include it.
            db::Statement other(conn, one, {1});
            QCOMPARE(other.columnCount(), 1);
        }
        // Given back now, it still describes two columns. If it were kept, the next statement of
        // this text would receive it and report 2 where 3 is right.
        held.reset();
        db::Statement st(conn, all);
        QCOMPARE(st.columnCount(), 3);
        QCOMPARE(st.columnName(2), QStringLiteral("c"));
        QVERIFY(st.next());
        QCOMPARE(st.text(2), QStringLiteral("z"));
    }

    // The grid's model keeps its columns (the header's sections) while a
    // recordset opened again has the same ones, and says so only with rows
    // changed; other columns are a reset.
    void modelKeepsItsColumnsAcrossReopening() {
        // Rows a, b, c become b, c when the bound value changes from a to b: one removal for the
        // lost row and one change for those that stay, with no reset.
        test::TempDb t;
        addThreeUsers(t);
        db::Connection& conn = session().mainConnection();
        db::RecordsetModel model;
        Recordset rs;
        const QString users = QStringLiteral("select 用户名 from 系统管理员 where 用户名 >= ? order by 用户名");
        rs.Open(users, conn, {QStringLiteral("a")});
        model.setRecordset(&rs);
        QCOMPARE(model.rowCount(), 3);
        // The spies are made after the first binding, so its signals are not counted.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        rs.Open(users, conn, {QStringLiteral("b")});
        model.setRecordset(&rs);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("b"));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("用户名"));
        // Other columns: the header is made anew.
        rs.Open(QStringLiteral("select 用户名, 用户名 as 又名 from 系统管理员"), conn);
        // The model was not bound again here: opening the recordset with other columns is enough
        // to make it reset.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model.columnCount(), 2);
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("又名"));
        // A failed opening leaves it closed, and the model empty.
        QVERIFY_THROWS_EXCEPTION(db::DbError, rs.Open(QStringLiteral("select * from 无此表"), conn));
        QVERIFY(!rs.isOpen());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 0);
    }

    // Creating a database also makes a folder bak beside it. A second call on the same path must
    // throw and not replace the file.
    void createRefusesAnExistingFile() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/Data.mdb");
        schema::createDatabase(path, {});
        QVERIFY(QFileInfo(dir.path() + QStringLiteral("/bak")).isDir());
        QVERIFY_THROWS_EXCEPTION(db::DbError, schema::createDatabase(path, {}));
    }

    // A table's rows streamed as the first read of a new server connection
    // (whose catalog of columns is not read yet) come whole, with their
    // columns described.
    void firstReadStreamedOnAServer() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::TempDb t(QStringLiteral("postgresql"), false);
        const qint64 d = t.addDepartment(QStringLiteral("一部"));
        for (int i = 1; i <= 3; ++i) t.addFarmer(QStringLiteral("F%1").arg(i), d, QStringLiteral("农户%1").arg(i));
        db::Connection conn;
        // A connection of its own, on which nothing has run yet, so the streamed select below is
        // its first read; the farmers were added through the fixture.
        conn.Open(t.connectionString());
        db::Statement st(conn, QStringLiteral("select 农户编号, 姓名 from 农户详细资料 order by rowid"));
        st.streamRows();
        QStringList rows;
        // The loop is wrapped in a lambda called at once, so that the macro can take it as a
        // single expression and report an error thrown at any step.
        QVERIFY_THROWS_NO_EXCEPTION([&] {
            while (st.next()) rows << st.text(0);
        }());
        QCOMPARE(rows, QStringList({QStringLiteral("F1"), QStringLiteral("F2"), QStringLiteral("F3")}));
        // The declared type is given as the schema writes it, width included, and can be asked for
        // after the last row has been streamed.
        QCOMPARE(st.declaredType(0), QStringLiteral("VARCHAR(20)"));
    }

    // A background job's connection stops its statement when asked, on a
    // server too, whether the statement's rows are taken whole or streamed
    // one by one (a dropped search must not hold the next keystroke).
    void stopAskedEndsAServerStatement_data() {
        QTest::addColumn<bool>("streamed");
        QTest::newRow("whole result") << false;
        QTest::newRow("streamed rows") << true;
    }
    // A second thread sets the flag while this one waits for the server, and the wait must end in
    // a DbError long before the statement would have finished.
    void stopAskedEndsAServerStatement() {
        QFETCH(bool, streamed);
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        test::TempDb t(QStringLiteral("postgresql"), false);
        db::Connection conn;
        conn.Open(t.connectionString());
        std::atomic<bool> stop{false};
        // The connection is given the address of the flag and not its value, so it can see the
        // change made by the other thread; the flag is atomic for that reason.
        conn.stopWhen(&stop);
        std::thread asker([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        QElapsedTimer clock;
        clock.start();
        bool failed = false;
        try {
            // The sleep keeps the server busy for eight seconds, so at 300 ms the stop comes while
            // the statement is still waiting.
            db::Statement st(conn, QStringLiteral("select g from generate_series(1, 3) g, pg_sleep(8)"));
            if (streamed) st.streamRows();
            while (st.next()) {}
        } catch (const db::DbError&) {
            failed = true;
        }
        // Joined before the checks, because a failed check returns from the test, and destroying a
        // thread that can still be joined ends the program.
        asker.join();
        QVERIFY(failed);
        // Four seconds lies well between the stop at 0.3 and the natural end at 8, so a slow
        // machine passes but a statement that ran its course does not.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        // The flag is still set; it is taken away so that the next statement is not stopped as
        // well. That statement then shows that the connection can still be used.
        conn.stopWhen(nullptr);
        db::Statement again(conn, QStringLiteral("select 1"));
        QVERIFY(again.next());
    }
};

QUELLMARK_TEST_MAIN(TestDb)
#include "test_db.moc"
