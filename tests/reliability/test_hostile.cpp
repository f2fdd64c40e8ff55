// Hostile input where the windows' own tests leave it out: the main window's
// search bar driven with the shared table (each value found exactly, the
// statement never changed by it), and text exactly at, one past and across
// the defined size of every column the editing windows write. Each runs on
// the file and on a server.
#include <QTest>

#include "core/db/Recordset.h"
#include "core/session.h"
#include "core/textrules.h"
#include "forms/admin/frmUser.h"
#include "forms/common/BoxText.h"
#include "forms/main/frmInfo.h"
#include "forms/organisation/frmCroInfo.h"
#include "forms/organisation/frmManage.h"
#include "forms/records/frmBasic.h"
#include "forms/records/frmEdit.h"
#include "tests/common/Engines.h"
#include "tests/common/HostileValues.h"
#include "tests/common/TestSupport.h"

namespace {

// Windows here are made with new and not deleted by the tests; this guard unloads them on every
// way out, including the early return of a failed QVERIFY. Declare it after Services and TempDb:
// locals die in reverse order, so the windows go while the database and the message service still
// exist.
struct Unload {
    ~Unload() { test::unloadEverything(); }
};

// Reads the global row that initTestCase_data set up, so it works only while a test is running.
QString engine() {
    QFETCH_GLOBAL(QString, engine);
    return engine;
}

// The schema as it stands: what no value typed into a box may change.
QStringList schemaOf(test::TempDb& db) {
    // One text per relation: kind, name, view definition, number of columns, number of triggers.
    // The coalesce is needed because pg_get_viewdef has nothing to give for a plain table, and one
    // null would turn the whole concatenation null. System columns (attnum below 1) and dropped
    // columns stay out of the count.
    if (db.engine() == db::Engine::PostgreSQL)
        return db.column(QStringLiteral(
            "select c.relkind::text || ' ' || c.relname || ' ' || coalesce(pg_get_viewdef(c.oid), '') || ' ' || "
            "(select count(*) from pg_attribute a where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped) || ' ' || "
            "(select count(*) from pg_trigger t where t.tgrelid = c.oid) from pg_class c "
            "where c.relnamespace = (select oid from pg_namespace where nspname = current_schema()) order by c.relname"));
    // SQLite keeps the creating statement of each table, view, index and trigger, so comparing
    // that text catches a changed column as well as an added or dropped object.
    return db.column(QStringLiteral("select type || ' ' || name || ' ' || sql from sqlite_master order by name"));
}

// Reads the numbers from the window's own recordset, not from the database, so the result is what
// the search left in the list. They are sorted because the order of the list is not under test; a
// closed recordset gives an empty list.
QStringList listNumbers(frmInfo* w) {
    QStringList out;
    db::Recordset& rs = w->ListRecordset;
    if (!rs.isOpen()) return out;
    const int c = rs.indexOf(QStringLiteral("农户编号"));
    for (int r = 0; r < rs.RecordCount(); ++r) out << rs.valueAt(r, c).toString();
    out.sort();
    return out;
}

// Text columns compare without regard to ASCII letter case.
QString foldAscii(const QString& s) {
    // Folds only code units below 128: "Ab" becomes "ab" while "Ä" stays as it is. A plain
    // toLower() on the whole string would fold "Ä" too and expect matches the columns do not make.
    QString out = s;
    for (QChar& c : out)
        if (c.unicode() < 128) c = c.toLower();
    return out;
}

// The size comes from the schema, so the tests follow a column whose size changes. "limit 0"
// fetches no rows; the field descriptions are there all the same.
int definedSize(test::TempDb& db, const QString& table, const QString& column) {
    db::Recordset rs;
    rs.Open(QStringLiteral("select * from [%1] limit 0").arg(table), db.check());
    return rs.field(column).definedSize;
}

// A stored text must be the start of what was typed (after the trim), fit its
// column, and never end in half of a surrogate pair.
void checkCut(const QString& stored, const QString& typed, int size, const QString& what) {
    // Sizes count UTF-16 units, as QString::size() does. A failing QVERIFY2 returns from this
    // helper only, not from the test that called it, so a caller that wants to stop must ask
    // QTest::currentTestFailed().
    const QString t = textrules::trimSpaces(typed);
    QVERIFY2(stored.size() <= size, qPrintable(what + QStringLiteral(": too long")));
    QVERIFY2(t.startsWith(stored),
             qPrintable(what + QStringLiteral(": not the start of the typed text: ") + stored + QStringLiteral(" / ") + t));
    // This rule is why a cut text may be one unit short. With size 20 and a typed text of 19
    // letters and one surrogate pair (21 units), a cut at 20 would keep half the pair; the right
    // result has 19 units, which the size - 1 below allows.
    QVERIFY2(stored.isEmpty() || !stored.back().isHighSurrogate(), qPrintable(what + QStringLiteral(": half a pair")));
    // Nothing is cut that fits.
    if (t.size() <= size) QCOMPARE(stored, t);
    else QVERIFY2(stored.size() >= size - 1, qPrintable(what + QStringLiteral(": cut too short")));
}

// The text columns of the farmer editor, each with its box.
const QStringList kFarmerTextColumns = {
    QStringLiteral("身份证号"), QStringLiteral("家庭人口"),     QStringLiteral("承包土地(亩)"), QStringLiteral("民间借贷(万元)"),
    QStringLiteral("身体状况"), QStringLiteral("其他主要成员"), QStringLiteral("配偶姓名"),     QStringLiteral("欠信用社贷(万元)"),
    QStringLiteral("配偶单位"), QStringLiteral("收入(元)2"),    QStringLiteral("姓名"),         QStringLiteral("其他"),
    QStringLiteral("性别"),     QStringLiteral("民族"),         QStringLiteral("籍贯"),         QStringLiteral("政治面貌"),
    QStringLiteral("户口性质"), QStringLiteral("单位2"),        QStringLiteral("品种1"),        QStringLiteral("乡(镇)"),
    QStringLiteral("村"),       QStringLiteral("组"),           QStringLiteral("项目1"),        QStringLiteral("单位1"),
    QStringLiteral("项目2")};

// Finds an input by the caption the user sees, through the label's buddy. A label with the right
// text but no buddy is passed over, and null means that no label fits.
QWidget* boxOf(QWidget* window, const QString& caption) {
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == caption && l->buddy()) return l->buddy();
    return nullptr;
}

}  // namespace

// The engine rows are global data, so each test runs once per engine, and a test with a _data
// table once per engine and row. The tests without a table go through their three edge values in a
// loop instead.
class TestHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { test::engineRows(); }
    // Runs before each row, not just once for the class, so the engine is checked again for each
    // combination.
    void init() { QUELLMARK_REQUIRE_ENGINE(); }
    void searchBar_data();
    void searchBar();
    void farmerColumnsAtTheirSize_data();
    void farmerColumnsAtTheirSize();
    void companyColumnsAtTheirSize();
    void departmentColumnsAtTheirSize();
    void accountNameAtItsSize();
    void basicListAtItsSize();
};

void TestHostile::searchBar_data() {
    QTest::addColumn<QString>("value");
    for (const auto& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
}

// Three columns of three kinds: a short text (姓名, cut to 20), a long text
// (信贷员意见) and the department's name (a condition through 隶属部门).
void TestHostile::searchBar() {
    QFETCH(QString, value);
    test::Services svc;
    test::TempDb db(engine());
    Unload unload;
    db.setCompany(QStringLiteral("信用社"));
    const QString trimmed = textrules::trimSpaces(value);
    const QString deptName = textrules::cutToSize(trimmed, 16);
    const qint64 hostileDept = db.addDepartment(deptName.isEmpty() ? QStringLiteral("空") : deptName);
    const qint64 plainDept = db.addDepartment(QStringLiteral("一部"));
    // H holds the value itself, C holds it inside other text, P holds neither.
    db.addFarmer(QStringLiteral("H"), hostileDept, textrules::cutToSize(trimmed, 20), {{QStringLiteral("信贷员意见"), trimmed}});
    // The cut can take away part of the value: with a value of 20 letters, 前 and the first 19 fill
    // the column, and C no longer contains the value in 姓名. The long text keeps it whole.
    db.addFarmer(QStringLiteral("C"), plainDept, textrules::cutToSize(QStringLiteral("前") + trimmed + QStringLiteral("后"), 20),
                 {{QStringLiteral("信贷员意见"), QStringLiteral("前") + trimmed + QStringLiteral("后")}});
    db.addFarmer(QStringLiteral("P"), plainDept, QStringLiteral("普通"), {{QStringLiteral("信贷员意见"), QStringLiteral("普通")}});
    // Taken before the first search, as the reference for the comparison at the end.
    const QStringList schema = schemaOf(db);

    session().CurrentUserName = QStringLiteral("admin");
    auto* w = new frmInfo();
    w->show();
    test::settle();

    struct Stored {
        QString number, value;
    };
    const QString deptColumn = QStringLiteral("隶属部门");
    for (const QString& column : {QStringLiteral("姓名"), QStringLiteral("信贷员意见"), deptColumn}) {
        // What the database really holds, read through the view. The expected hits are worked out
        // from this and not from the typed value, since the columns may have cut it.
        std::vector<Stored> stored;
        for (const QString& n : {QStringLiteral("H"), QStringLiteral("C"), QStringLiteral("P")})
            stored.push_back({n, db.scalar(QStringLiteral("select [%1] from v农户详细资料 where 农户编号=?").arg(column), {n}).toString()});
        for (const QString& comparison : {QStringLiteral("= "), QStringLiteral("Like "), QStringLiteral("<>")}) {
            // Clears messages of the round before, so the check below sees only what this search
            // showed.
            svc.messages().shown.clear();
            w->cboFind[1]->setCurrentText(column);
            w->cboFind[2]->setCurrentIndex(w->cboFind[2]->findText(comparison));
            w->txtFind->setText(value);
            w->cmdFind_Click();
            test::settle();
            const QString what = column + QLatin1Char(' ') + comparison;
            QVERIFY2(svc.messages().shown.empty(), qPrintable(what + QStringLiteral(": ") + svc.messages().last()));
            QVERIFY2(w->panelText(1).startsWith(QStringLiteral("查询 [农户详细资料-") + column + QStringLiteral("] 找到符合条件的记录")),
                     qPrintable(what + QStringLiteral(": ") + w->panelText(1).left(80)));
            // The value the search used: what the box holds, trimmed.
            const QString searched = textrules::trimSpaces(w->txtFind->text());
            // For the value "abc" in 姓名, "= " expects H, "<>" expects C and P, and "Like " expects
            // H and C. For the department, C and P both belong to 一部, so "Like " expects H alone.
            QStringList expected;
            for (const Stored& s : stored) {
                bool hit;
                if (searched.isEmpty()) hit = true;  // no condition: every farmer
                else if (comparison == QLatin1String("= ")) hit = foldAscii(s.value) == foldAscii(searched);
                else if (comparison == QLatin1String("<>")) hit = foldAscii(s.value) != foldAscii(searched);
                else hit = foldAscii(s.value).contains(foldAscii(searched));
                if (hit) expected << s.number;
            }
            // listNumbers sorts as well; without the same order here the comparison of the two
            // lists would fail on equal sets.
            expected.sort();
            const QStringList found = listNumbers(w);
            // Typed wildcards keep their meaning in Like: they may find more.
            const bool wildcards =
                comparison == QLatin1String("Like ") && (searched.contains(QLatin1Char('%')) || searched.contains(QLatin1Char('_')));
            if (wildcards) {
                // A typed "%" shows why only misses count: H and C contain it literally and are
                // expected, but as a wildcard it also finds P.
                for (const QString& n : expected) QVERIFY2(found.contains(n), qPrintable(what + QStringLiteral(": misses ") + n));
            } else {
                QVERIFY2(found == expected, qPrintable(what + QStringLiteral(": found ") + found.join(QLatin1Char(',')) +
                                                       QStringLiteral(", expected ") + expected.join(QLatin1Char(','))));
            }
        }
    }
    // Checked after all nine searches with this value: three farmers and two departments went in,
    // and the same number must remain.
    QCOMPARE(db.count(QStringLiteral("农户详细资料")), 3);
    QCOMPARE(db.count(QStringLiteral("隶属部门")), 2);
    QCOMPARE(schemaOf(db), schema);
}

void TestHostile::farmerColumnsAtTheirSize_data() {
    // The kind is the tail of the names that sizeEdgeValues gives its values, and is matched with
    // endsWith; the wording here must stay in step with those names.
    QTest::addColumn<QString>("kind");
    QTest::newRow("at size") << QStringLiteral(" at size");
    QTest::newRow("one past") << QStringLiteral(" one past");
    QTest::newRow("pair across the cut") << QStringLiteral(" pair across the cut");
}

void TestHostile::farmerColumnsAtTheirSize() {
    QFETCH(QString, kind);
    test::Services svc;
    test::TempDb db(engine());
    Unload unload;
    // The row itself is what matters: it gives the department box of the editor an entry to select
    // at index 0.
    const qint64 dept = db.addDepartment(QStringLiteral("一部"));
    Q_UNUSED(dept);
    auto* e = new frmEdit();
    e->show();
    e->cmdEdit_Click(0);
    e->cboManage->setCurrentIndex(0);
    // Keeps what went into each box, so that after saving each column can be compared with its own
    // text.
    std::map<QString, QString> typed;
    for (const QString& c : kFarmerTextColumns) {
        const int size = definedSize(db, QStringLiteral("农户详细资料"), c);
        for (const auto& [name, text] : test::sizeEdgeValues(c, size))
            if (name.endsWith(kind)) typed[c] = text;
        QWidget* box = boxOf(e, c);
        // A caption changed in the window stops the test here with the column's name, before the
        // null box is used.
        QVERIFY2(box, qPrintable(c));
        ui::setBoxText(box, typed[c]);
    }
    // The farmer number is not in kFarmerTextColumns: its box is reached by index, and its stored
    // form is needed below as the key for loading.
    const int numberSize = definedSize(db, QStringLiteral("农户详细资料"), QStringLiteral("农户编号"));
    QString number;
    for (const auto& [name, text] : test::sizeEdgeValues(QStringLiteral("农户编号"), numberSize))
        if (name.endsWith(kind)) number = text;
    ui::setBoxText(e->TxtPersonal[frmEdit::kNumberBox], number);
    e->cmdEdit_Click(1);
    QCOMPARE(svc.messages().texts(), QStringList{QStringLiteral("保存成功!")});
    // No condition is needed, as the database is new for each row and holds only the farmer just
    // saved.
    const QString key = db.scalar(QStringLiteral("select 农户编号 from 农户详细资料")).toString();
    checkCut(key, number, numberSize, QStringLiteral("农户编号"));
    for (const QString& c : kFarmerTextColumns) {
        const QString stored = db.scalar(QStringLiteral("select [%1] from 农户详细资料").arg(c)).toString();
        checkCut(stored, typed[c], definedSize(db, QStringLiteral("农户详细资料"), c), c);
        // Ends the test at the first bad column; a failure inside checkCut alone would let the
        // loop go on.
        if (QTest::currentTestFailed()) return;
    }
    // Found again by its number, as stored.
    e->subLoad(key);
    QVERIFY(e->cmdEdit[1]->isEnabled());
    QCOMPARE(ui::boxText(boxOf(e, QStringLiteral("姓名"))), db.scalar(QStringLiteral("select 姓名 from 农户详细资料")).toString());
}

void TestHostile::companyColumnsAtTheirSize() {
    const QStringList columns = {QStringLiteral("公司名称"), QStringLiteral("法人代表"), QStringLiteral("电话"), QStringLiteral("传真"),
                                 QStringLiteral("邮编"),     QStringLiteral("地址"),     QStringLiteral("网址")};
    // Each round builds its own services, database and window, so no text of one edge is left for
    // the next. The edge is the position in the list that sizeEdgeValues returns.
    for (int edge = 0; edge < 3; ++edge) {
        test::Services svc;
        test::TempDb db(engine());
        Unload unload;
        db.setCompany(QStringLiteral("信用社"));
        auto* w = new frmCroInfo;
        w->show();
        QStringList typed;
        for (int i = 0; i < columns.size(); ++i) {
            typed << test::sizeEdgeValues(columns[i], definedSize(db, QStringLiteral("公司信息"), columns[i]))[size_t(edge)].second;
            w->txtInfo[size_t(i)]->setText(typed.back());
        }
        // Button numbers belong to each window: 0 saves here, while the farmer editor saves with
        // 1, the account window with 2 and the department window with 3.
        w->cmdEdit_Click(0);
        for (int i = 0; i < columns.size(); ++i)
            checkCut(db.scalar(QStringLiteral("select [%1] from 公司信息").arg(columns[i])).toString(), typed[i],
                     definedSize(db, QStringLiteral("公司信息"), columns[i]), columns[i]);
        // Saving must change the row that setCompany made, not add a second one.
        QCOMPARE(db.count(QStringLiteral("公司信息")), 1);
    }
}

void TestHostile::departmentColumnsAtTheirSize() {
    for (int edge = 0; edge < 3; ++edge) {
        test::Services svc;
        test::TempDb db(engine());
        Unload unload;
        // Takes id 1 in the new database, so the department saved below gets id 2, which the
        // queries rely on. Another department added before the save would shift that number.
        db.addDepartment(QStringLiteral("总部"));
        auto* w = new frmManage;
        w->show();
        w->cmdEdit_Click(1);
        const int nameSize = definedSize(db, QStringLiteral("隶属部门"), QStringLiteral("隶属部门"));
        const int codeSize = definedSize(db, QStringLiteral("隶属部门"), QStringLiteral("机构号"));
        const QString name = test::sizeEdgeValues(QStringLiteral("隶属部门"), nameSize)[size_t(edge)].second;
        const QString code = test::sizeEdgeValues(QStringLiteral("机构号"), codeSize)[size_t(edge)].second;
        w->txtName->setText(name);
        w->txtCode->setPlainText(code);
        w->cmdEdit_Click(3);
        QCOMPARE(svc.messages().last(), QStringLiteral("保存成功!"));
        checkCut(db.scalar(QStringLiteral("select 隶属部门 from 隶属部门 where id = 2")).toString(), name, nameSize,
                 QStringLiteral("隶属部门"));
        checkCut(db.scalar(QStringLiteral("select 机构号 from 隶属部门 where id = 2")).toString(), code, codeSize,
                 QStringLiteral("机构号"));
        w->close();
    }
}

void TestHostile::accountNameAtItsSize() {
    for (int edge = 0; edge < 3; ++edge) {
        test::Services svc;
        test::TempDb db(engine());
        Unload unload;
        db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);
        session().CurrentUserName = QStringLiteral("admin");
        session().CurrentUserIsSuper = true;
        auto* w = new frmUser;
        w->show();
        w->cmdEdit_Click(0);
        const int size = definedSize(db, QStringLiteral("系统管理员"), QStringLiteral("用户名"));
        const QString name = test::sizeEdgeValues(QStringLiteral("用户名"), size)[size_t(edge)].second;
        w->txtUser->setText(name);
        w->txtPassword[1]->setText(QStringLiteral("pw2"));
        w->txtPassword[2]->setText(QStringLiteral("pw2"));
        w->cmdEdit_Click(2);
        QCOMPARE(svc.messages().last(), QStringLiteral("保存成功!"));
        // The condition leaves out the account added above, so the one name left is the one just
        // saved, in whatever form it was cut.
        checkCut(db.scalar(QStringLiteral("select 用户名 from 系统管理员 where 用户名 <> 'admin'")).toString(), name, size,
                 QStringLiteral("用户名"));
        w->close();
    }
}

void TestHostile::basicListAtItsSize() {
    for (int edge = 0; edge < 3; ++edge) {
        test::Services svc;
        test::TempDb db(engine());
        Unload unload;
        session().CurrentUserName = QStringLiteral("admin");
        auto* main = new frmInfo();
        main->show();
        auto* w = new frmBasic();
        w->show();
        const int i = w->cboFind->findText(QStringLiteral("籍贯"));
        // findText gives -1 for a missing entry; without this check the test would go on with no
        // list selected.
        QVERIFY(i >= 0);
        w->cboFind->setCurrentIndex(i);
        w->cboFind_Click();
        w->cmdEdit_Click(0);
        const int size = definedSize(db, QStringLiteral("籍贯"), QStringLiteral("籍贯"));
        const QString value = test::sizeEdgeValues(QStringLiteral("籍贯"), size)[size_t(edge)].second;
        w->txtFind->setText(value);
        w->cmdEdit_Click(2);
        QCOMPARE(svc.messages().last(), QStringLiteral("保存成功!"));
        // Reads a single value without a condition, which relies on the list of a new database
        // being empty before the save.
        checkCut(db.scalar(QStringLiteral("select 籍贯 from 籍贯")).toString(), value, size, QStringLiteral("籍贯"));
    }
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the class.
QUELLMARK_TEST_MAIN(TestHostile)
#include "test_hostile.moc"
