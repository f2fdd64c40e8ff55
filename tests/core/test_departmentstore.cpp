// The department store on a real database file, no window: a new department,
// a department saved with its branch (rename, move), a department deleted
// with its farmers; a write that fails leaves nothing of itself.
//
// The table of cases does not depend on the engine: each case runs once per
// row of initTestCase_data (the engine), on a fixture made for it.
#include <QTest>
#include <memory>

#include "core/db/Connection.h"
#include "core/session.h"
#include "core/stores/DepartmentStore.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

enum class Op { Add, Update, Remove };

// 甲 > 乙 > 丙, 丁 on its own, Ab with a child naming it "aB"; farmers in
// 甲 (f1, f2) and 乙 (f3).
struct Fixture {
    std::unique_ptr<test::TempDb> db;
    // Maps the name a department had at the start to its row id. A rename changes the name in the
    // database but not the id, so the cases can keep naming their target by the starting name.
    QHash<QString, qint64> ids;

    // The order of these calls decides the order of the ids, and with it the positions in kStart
    // that the cases address: 甲 is row 0, 乙 1, 丙 2, 丁 3, Ab 4 and x 5. A department inserted
    // between them shifts the indexes used below.
    explicit Fixture(const QString& engine) {
        db = std::make_unique<test::TempDb>(engine);
        ids[QStringLiteral("甲")] = db->addDepartment(QStringLiteral("甲"), {}, 1, QStringLiteral("001"), QStringLiteral("职责甲"));
        ids[QStringLiteral("乙")] = db->addDepartment(QStringLiteral("乙"), QStringLiteral("甲"), 2);
        ids[QStringLiteral("丙")] = db->addDepartment(QStringLiteral("丙"), QStringLiteral("乙"), 3);
        ids[QStringLiteral("丁")] = db->addDepartment(QStringLiteral("丁"));
        ids[QStringLiteral("Ab")] = db->addDepartment(QStringLiteral("Ab"));
        ids[QStringLiteral("x")] = db->addDepartment(QStringLiteral("x"), QStringLiteral("aB"), 2);
        db->addFarmer(QStringLiteral("f1"), ids[QStringLiteral("甲")], QStringLiteral("张三"));
        db->addFarmer(QStringLiteral("f2"), ids[QStringLiteral("甲")], QStringLiteral("李四"));
        db->addFarmer(QStringLiteral("f3"), ids[QStringLiteral("乙")], QStringLiteral("王五"));
    }
    // The store under test writes through the session's main connection while the checks read
    // through db, so the comparisons mean something only as long as both reach the same database.
    db::Connection& conn() { return session().mainConnection(); }

    // "name|parent|level|code|duty" of every department, in id order.
    QStringList departments() {
        // A null parent is printed as <null>, so it cannot pass for the empty text that marks a
        // top-level department. Code and duty get no such marker: null and empty look alike in
        // them.
        return db->column(
            QStringLiteral("select 隶属部门 || '|' || coalesce(上层部门, '<null>') || '|' || 层次 || '|' || coalesce(机构号, '') || '|' || "
                           "coalesce(部门职责, '') from 隶属部门 order by id"));
    }
    QStringList farmers() { return db->column(QStringLiteral("select 农户编号 from 农户详细资料 order by 农户编号")); }
};

// What departments() returns for an untouched fixture. It is the base that cases edit with with(),
// and the whole expected result where a write must leave no trace.
const QStringList kStart{
    QStringLiteral("甲||1|001|职责甲"), QStringLiteral("乙|甲|2||"), QStringLiteral("丙|乙|3||"),
    QStringLiteral("丁||1||"),          QStringLiteral("Ab||1||"),   QStringLiteral("x|aB|2||"),
};
const QStringList kAllFarmers{QStringLiteral("f1"), QStringLiteral("f2"), QStringLiteral("f3")};

// Takes the rows by value, so kStart itself stays as it is and calls can be nested to change
// several rows. An index inside the list replaces that row; one at or past the end appends. kStart
// has six rows, so with(kStart, 6, row) is the list after an add.
QStringList with(QStringList rows, int index, const QString& row) {
    if (index < rows.size()) rows[index] = row;
    else rows << row;
    return rows;
}

}  // namespace

// These declarations have to stand outside a namespace, and ahead of the slots that use both types
// as columns of test data.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(stores::DepartmentFields)

class TestDepartmentStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { test::engineRows(); }
    void init() { QUELLMARK_REQUIRE_ENGINE(); }

    // The fields are filled by position: name, parent, level, code. They carry no duty, which is
    // why the expected rows of an updated 甲 still end in 职责甲.
    void writes_data() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("target");  // the department written or deleted (by its fixture name)
        QTest::addColumn<stores::DepartmentFields>("fields");
        // The old name when the update changes the name, empty when it does not. Children refer to
        // their parent by name, so this is what they are found by.
        QTest::addColumn<QString>("renamedFrom");
        QTest::addColumn<QString>("sabotage");  // SQL run first to make a later statement of the write fail
        // A value of -1 accepts a DbError with whatever number it has, for failures raised by a
        // trigger.
        QTest::addColumn<int>("error");         // DbError number expected, 0 for none
        QTest::addColumn<QStringList>("departments");
        QTest::addColumn<QStringList>("farmers");

        using F = stores::DepartmentFields;
        const QString none;

        QTest::newRow("add top level: parent is the empty text")
            << Op::Add << none << F{QStringLiteral("戊"), QStringLiteral(""), 1, QStringLiteral("9")} << none << none << 0
            << with(kStart, 6, QStringLiteral("戊||1|9|")) << kAllFarmers;
        QTest::newRow("add below a department") << Op::Add << none << F{QStringLiteral("戊"), QStringLiteral("丁"), 2, {}} << none << none
                                                << 0 << with(kStart, 6, QStringLiteral("戊|丁|2||")) << kAllFarmers;
        QTest::newRow("add a name longer than its column") << Op::Add << none << F{QString(17, QChar(u'名')), QStringLiteral(""), 1, {}}
                                                           << none << none << int(db::ErrFieldTooSmall) << kStart << kAllFarmers;

        // 乙 names 甲 as its parent and must now name 戊. 丙 names 乙, whose name has not changed, so
        // its row stays as it was.
        QTest::newRow("rename: sub-departments follow, the level below them does not")
            << Op::Update << QStringLiteral("甲") << F{QStringLiteral("戊"), QStringLiteral(""), 1, QStringLiteral("001")}
            << QStringLiteral("甲") << none << 0
            << with(with(kStart, 0, QStringLiteral("戊||1|001|职责甲")), 1, QStringLiteral("乙|戊|2||")) << kAllFarmers;
        // x stores its parent as aB while the department is called Ab. The child has to be found
        // all the same, and afterwards it holds the new name exactly as given, Cd.
        QTest::newRow("rename finds children without regard to letter case")
            << Op::Update << QStringLiteral("Ab") << F{QStringLiteral("Cd"), QStringLiteral(""), 1, {}} << QStringLiteral("Ab") << none << 0
            << with(with(kStart, 4, QStringLiteral("Cd||1||")), 5, QStringLiteral("x|Cd|2||")) << kAllFarmers;
        // 甲 goes from level 1 to 2, a difference of +1 that is carried down the branch: 乙 from 2
        // to 3, 丙 from 3 to 4. The parent names below 甲 stay, as no name changed.
        QTest::newRow("move down: the whole branch keeps its distance")
            << Op::Update << QStringLiteral("甲") << F{QStringLiteral("甲"), QStringLiteral("丁"), 2, QStringLiteral("001")} << none << none
            << 0
            << with(with(with(kStart, 0, QStringLiteral("甲|丁|2|001|职责甲")), 1, QStringLiteral("乙|甲|3||")), 2,
                    QStringLiteral("丙|乙|4||"))
            << kAllFarmers;
        // The difference may be negative: 乙 goes from 2 to 1, so 丙 goes from 3 to 2. 甲, the former
        // parent, is not touched.
        QTest::newRow("move up to the top") << Op::Update << QStringLiteral("乙") << F{QStringLiteral("乙"), QStringLiteral(""), 1, {}}
                                            << none << none << 0
                                            << with(with(kStart, 1, QStringLiteral("乙||1||")), 2, QStringLiteral("丙|乙|2||"))
                                            << kAllFarmers;
        // 乙 was at level 2 and stays there under 丁, so the difference is 0: 丙 keeps level 3 and
        // only its parent's name changes.
        QTest::newRow("rename and move at once")
            << Op::Update << QStringLiteral("乙") << F{QStringLiteral("己"), QStringLiteral("丁"), 2, QStringLiteral("7")}
            << QStringLiteral("乙") << none << 0 << with(with(kStart, 1, QStringLiteral("己|丁|2|7|")), 2, QStringLiteral("丙|己|3||"))
            << kAllFarmers;
        QTest::newRow("update with a name longer than its column")
            << Op::Update << QStringLiteral("甲") << F{QString(17, QChar(u'名')), QStringLiteral(""), 1, {}} << QStringLiteral("甲") << none
            << int(db::ErrFieldTooSmall) << kStart << kAllFarmers;
        // The target is not in the fixture, so writes() passes an id that no row has. The old name
        // 乙 does have a child, 丙, and the unchanged rows show that it was not left renamed without
        // its parent.
        QTest::newRow("update of a department deleted meanwhile")
            << Op::Update << QStringLiteral("gone") << F{QStringLiteral("甲"), QStringLiteral(""), 1, {}} << QStringLiteral("乙") << none
            << int(db::ErrNoCurrentRecord) << kStart << kAllFarmers;
        // The trigger fires only when the level of 丙 is written, two levels below the department
        // saved. On SQLite raise(abort) undoes just the statement it interrupts, so the earlier
        // statements of the write have to be rolled back by the transaction.
        QTest::newRow("failure after the rename: rename and row undone")
            << Op::Update << QStringLiteral("甲") << F{QStringLiteral("戊"), QStringLiteral("丁"), 2, QStringLiteral("001")}
            << QStringLiteral("甲")
            << QStringLiteral(
                   "create trigger t before update of 层次 on 隶属部门 when new.隶属部门 = '丙' "
                   "begin select raise(abort, 'stop'); end")
            << -1 << kStart << kAllFarmers;

        // f1 and f2 belong to 甲 and go with it; f3 belongs to 乙 and stays. 乙 gets an empty parent
        // and level 1, while 丙 keeps level 3 and so is now two levels below its parent.
        QTest::newRow("delete: farmers go, children go to the top, grandchildren stay")
            << Op::Remove << QStringLiteral("甲") << F{} << none << none << 0
            << QStringList{QStringLiteral("乙||1||"), QStringLiteral("丙|乙|3||"), QStringLiteral("丁||1||"), QStringLiteral("Ab||1||"),
                           QStringLiteral("x|aB|2||")}
            << QStringList{QStringLiteral("f3")};
        QTest::newRow("delete finds children without regard to letter case")
            << Op::Remove << QStringLiteral("Ab") << F{} << none << none << 0
            << QStringList{kStart[0], kStart[1], kStart[2], kStart[3], QStringLiteral("x||1||")} << kAllFarmers;
        QTest::newRow("failure in the farmers' delete: department and children kept")
            << Op::Remove << QStringLiteral("甲") << F{} << none
            << QStringLiteral("create trigger t before delete on 农户详细资料 begin select raise(abort, 'stop'); end") << -1 << kStart
            << kAllFarmers;
    }

    void writes() {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(Op, op);
        QFETCH(QString, target);
        QFETCH(stores::DepartmentFields, fields);
        QFETCH(QString, renamedFrom);
        QFETCH(QString, sabotage);
        QFETCH(int, error);
        QFETCH(QStringList, departments);
        QFETCH(QStringList, farmers);

        Fixture f(engine);
        QCOMPARE(f.departments(), kStart);
        if (!sabotage.isEmpty()) f.db->execAsFile(sabotage);
        // A name the fixture does not know gives 999999, far above its six ids. Adds get it too,
        // but do not use it.
        const qint64 id = f.ids.value(target, 999999);
        stores::DepartmentStore store(f.conn());
        int thrown = 0;
        qint64 added = -1;
        try {
            switch (op) {
            case Op::Add: added = store.add(fields); break;
            case Op::Update: store.update(id, fields, renamedFrom); break;
            case Op::Remove: store.remove(id); break;
            }
        } catch (const db::DbError& e) {
            // Without an exception thrown stays 0, so a case that expects -1 also fails when the
            // write goes through.
            thrown = error < 0 ? -1 : e.number();
        }
        QCOMPARE(thrown, error);
        // The reads below run after the write and could see its rows before a commit. This check
        // shows that the transaction was ended, after a success as after a failure.
        QVERIFY(!f.conn().inTransaction());
        QCOMPARE(f.departments(), departments);
        QCOMPARE(f.farmers(), farmers);
        if (op == Op::Add && error == 0)
            QCOMPARE(f.db->scalar(QStringLiteral("select 隶属部门 from 隶属部门 where id = ?"), {added}).toString(), fields.name);
    }

    // The hierarchy as the department window reads it.
    void readsTheHierarchy() {
        QFETCH_GLOBAL(QString, engine);
        Fixture f(engine);
        const std::vector<stores::Department> all = stores::readDepartments(f.conn());
        QCOMPARE(int(all.size()), kStart.size());
        QCOMPARE(all[1].parent, QStringLiteral("甲"));
        QCOMPARE(all[2].level, 3);
        QStringList below;
        // Each descendant carries an index into the list that was passed in and its distance from
        // the start: 乙 is 1 below 甲, 丙 is 2. The start itself is not among them.
        for (const stores::Descendant& d : stores::descendantsOf(all, f.ids[QStringLiteral("甲")]))
            below << all[size_t(d.index)].name + QString::number(d.depth);
        QCOMPARE(below, (QStringList{QStringLiteral("乙1"), QStringLiteral("丙2")}));
        QVERIFY(stores::descendantsOf(all, 999999).empty());
        // A cycle in the stored data ends the walk.
        f.db->exec(QStringLiteral("update 隶属部门 set 上层部门 = '丙' where 隶属部门 = '甲'"));
        // The list is read again because all still holds the rows from before the update. The walk
        // from 甲 meets 乙 and 丙, then comes back to 甲 and stops, which leaves 2.
        QCOMPARE(int(stores::descendantsOf(stores::readDepartments(f.conn()), f.ids[QStringLiteral("甲")]).size()), 2);
    }

    // The parents an import offers: below the level given, by level then id,
    // names as stored.
    void namesBelowLevel() {
        QFETCH_GLOBAL(QString, engine);
        Fixture f(engine);
        QCOMPARE(stores::namesBelowLevel(f.conn(), 5), (QStringList{QStringLiteral("甲"), QStringLiteral("丁"), QStringLiteral("Ab"),
                                                                    QStringLiteral("乙"), QStringLiteral("x"), QStringLiteral("丙")}));
        // The limit is exclusive: with 2, the departments at level 2 are already left out.
        QCOMPARE(stores::namesBelowLevel(f.conn(), 2), (QStringList{QStringLiteral("甲"), QStringLiteral("丁"), QStringLiteral("Ab")}));
        f.db->exec(QStringLiteral("update 隶属部门 set 层次 = 5, 隶属部门 = ' 丁 ' where 隶属部门 = '丁'"));
        f.db->exec(QStringLiteral("update 隶属部门 set 层次 = 0 where 隶属部门 = '丙'"));
        // 丙 at level 0 now comes first, and 丁 at level 5 is not below 5. With 6 it comes back as
        // the sixth name, its blanks kept.
        QCOMPARE(stores::namesBelowLevel(f.conn(), 5), (QStringList{QStringLiteral("丙"), QStringLiteral("甲"), QStringLiteral("Ab"),
                                                                    QStringLiteral("乙"), QStringLiteral("x")}));
        QCOMPARE(stores::namesBelowLevel(f.conn(), 6).at(5), QStringLiteral(" 丁 "));
    }
};

// The class is declared in a source file, so the code moc generates for it is included here;
// without that the test would not link.
QUELLMARK_TEST_MAIN(TestDepartmentStore)
#include "test_departmentstore.moc"
