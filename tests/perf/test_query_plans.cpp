// The engine's plans for what the main window and the editor actually run:
// every statement is caught as the engine starts it, then explained. The list,
// the searches on indexed columns, the tree's counts and the editor's look-ups
// must reach the farmer and department tables through an index, so that a
// later schema change cannot silently turn them into whole-table scans.
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <sqlite3.h>

#include "core/schema/DemoData.h"
#include "core/session.h"
#include "forms/main/frmInfo.h"
#include "forms/records/frmEdit.h"
#include "tests/common/TestSupport.h"

namespace {

// The SQL of every statement the connection runs, in order, once each.
class StatementLog {
public:
    explicit StatementLog(db::Connection& conn) : m_db(conn.handle()) {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementLog::onStatement, this);
    }
    ~StatementLog() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    QStringList statements;
    void clear() { statements.clear(); }

private:
    static int onStatement(unsigned, void* self, void* stmt, void*) {
        auto* log = static_cast<StatementLog*>(self);
        const QString sql = QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        if (!log->statements.contains(sql)) log->statements << sql;
        return 0;
    }
    sqlite3* m_db;
};

QStringList planOf(db::Connection& conn, const QString& sql) {
    QStringList lines;
    db::Statement st(conn, QStringLiteral("explain query plan ") + sql);
    while (st.next()) lines << st.text(3);
    return lines;
}

bool readsFarmersOrDepartments(const QString& sql) {
    return sql.contains(QStringLiteral("农户详细资料")) || sql.contains(QStringLiteral("隶属部门"));
}

// "SCAN f", "SCAN 农户详细资料", "SCAN d": a table read row by row without an index.
bool scansWholeTable(const QStringList& plan) {
    static const QRegularExpression re(QStringLiteral("^SCAN (\\S+)$"));
    for (const QString& line : plan)
        if (re.match(line.trimmed()).hasMatch()) return true;
    return false;
}

}  // namespace

class TestQueryPlans : public QObject {
    Q_OBJECT

    struct Fixture {
        test::Services svc;
        test::TempDb db;
        Fixture() {
            db.check().BeginTrans();  // one write to the disk, not one per row
            schema::fillDemoData(db.check(), {.farmers = 300, .departments = 40, .seed = 7});
            db.check().CommitTrans();
            session().CurrentUserName = QStringLiteral("admin");
        }
    };

    // Every statement on the farmer or department table that the action ran,
    // with its plan; fails on one that reads a whole table without an index.
    static QMap<QString, QStringList> checkedPlans(db::Connection& conn, const QStringList& statements) {
        QMap<QString, QStringList> plans;
        for (const QString& sql : statements) {
            if (!readsFarmersOrDepartments(sql) || sql.startsWith(QStringLiteral("explain"), Qt::CaseInsensitive)) continue;
            const QStringList plan = planOf(conn, sql);
            plans.insert(sql, plan);
            if (scansWholeTable(plan))
                QTest::qFail(qPrintable(QStringLiteral("a whole-table scan: %1\n  %2").arg(sql, plan.join(QStringLiteral("\n  ")))),
                             __FILE__, __LINE__);
        }
        return plans;
    }

    static QString find(const QMap<QString, QStringList>& plans, const QString& part) {
        for (auto it = plans.begin(); it != plans.end(); ++it)
            if (it.key().contains(part)) return it.key();
        return {};
    }

private slots:
    void cleanup() { test::unloadEverything(); }

    // Other tools (the sqlite3 shell, scripts, backups) can read and write
    // the file only when every index orders by a collation the engine has.
    void indexesUseBuiltInCollationsOnly() {
        test::TempDb db(false);
        int indexes = 0;
        db::Statement list(db.check(), QStringLiteral("select name from sqlite_master where type = 'index' and sql is not null"));
        while (list.next()) {
            ++indexes;
            const QString name = list.text(0);
            db::Statement columns(db.check(), QStringLiteral("pragma index_xinfo([%1])").arg(name));
            while (columns.next()) {
                const QString collation = columns.text(4).toUpper();
                QVERIFY2(
                    collation == QLatin1String("BINARY") || collation == QLatin1String("NOCASE") || collation == QLatin1String("RTRIM"),
                    qPrintable(name + QStringLiteral(": ") + collation));
            }
        }
        QVERIFY(indexes >= 4);
    }

    void listTreeAndCountsUseIndexes() {
        Fixture f;
        StatementLog log(session().mainConnection());
        auto* w = new frmInfo();
        w->show();
        test::settle();
        QCOMPARE(w->ListCount, 300);
        const auto plans = checkedPlans(f.db.check(), log.statements);
        if (QTest::currentTestFailed()) return;

        // The counts: one pass over the department index, grouped as it is read.
        const QString counts = find(plans, QStringLiteral("count(*) from 农户详细资料 group by 隶属部门"));
        QVERIFY2(!counts.isEmpty(), qPrintable(log.statements.join(QLatin1Char('\n'))));
        QCOMPARE(plans[counts].join(QLatin1Char('|')), QStringLiteral("SCAN 农户详细资料 USING COVERING INDEX 农户_部门"));
        // The tree's order 层次, id from its index, without a sort.
        const QString tree = find(plans, QStringLiteral("order by 层次, id"));
        QVERIFY(!tree.isEmpty());
        QVERIFY2(!plans[tree].join(QLatin1Char('|')).contains(QStringLiteral("TEMP B-TREE")),
                 qPrintable(plans[tree].join(QLatin1Char('|'))));
        // The list's keys in 农户编号 order straight from the number's index.
        const QString keys = find(plans, QStringLiteral("order by f.[农户编号], f.rowid"));
        QVERIFY2(!keys.isEmpty(), qPrintable(log.statements.join(QLatin1Char('\n'))));
        QCOMPARE(plans[keys].join(QLatin1Char('|')), QStringLiteral("SCAN f USING COVERING INDEX 农户_编号"));
        // The shown rows by their keys.
        const QString page = find(plans, QStringLiteral("where f.rowid in ("));
        QVERIFY(!page.isEmpty());
        QVERIFY2(plans[page].join(QLatin1Char('|')).contains(QStringLiteral("USING INTEGER PRIMARY KEY")),
                 qPrintable(plans[page].join(QLatin1Char('|'))));
    }

    void searchOnIndexedColumnUsesIndex_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("comparison");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("index");
        QTest::newRow("姓名 Like") << "姓名"
                                   << "Like "
                                   << "张"
                                   << "农户_姓名";
        QTest::newRow("姓名 =") << "姓名"
                                << "= "
                                << "张伟"
                                << "农户_姓名";
        QTest::newRow("身份证号 Like") << "身份证号"
                                       << "Like "
                                       << "1985"
                                       << "农户_身份证号";
        QTest::newRow("身份证号 =") << "身份证号"
                                    << "= "
                                    << "341221198501010011"
                                    << "农户_身份证号";
        QTest::newRow("隶属部门 Like") << "隶属部门"
                                       << "Like "
                                       << "城关"
                                       << "农户_部门";
        QTest::newRow("隶属部门 =") << "隶属部门"
                                    << "= "
                                    << "城关1信用社"
                                    << "农户_部门";
        QTest::newRow("农户编号 =") << "农户编号"
                                    << "= "
                                    << "0000042"
                                    << "农户_编号";
        // Any narrow index holding the number serves a scan for a part of it.
        QTest::newRow("农户编号 Like") << "农户编号"
                                       << "Like "
                                       << "42"
                                       << "COVERING INDEX";
    }
    void searchOnIndexedColumnUsesIndex() {
        QFETCH(QString, column);
        QFETCH(QString, comparison);
        QFETCH(QString, value);
        QFETCH(QString, index);
        Fixture f;
        auto* w = new frmInfo();
        w->show();
        test::settle();
        w->cboFind[1]->setCurrentIndex(w->cboFind[1]->findText(column));
        w->cboFind[2]->setCurrentIndex(w->cboFind[2]->findText(comparison));
        StatementLog log(session().mainConnection());
        {
            const QSignalBlocker quiet(w->txtFind);
            w->txtFind->setText(value);
        }
        w->cmdFind_Click();
        QVERIFY2(!w->panelText(1).startsWith(QStringLiteral("错误")), qPrintable(w->panelText(1)));
        const auto plans = checkedPlans(f.db.check(), log.statements);
        if (QTest::currentTestFailed()) return;
        // The keys are found through the searched column's own index.
        const QString keys = find(plans, QStringLiteral("select f.rowid"));
        QVERIFY2(!keys.isEmpty(), qPrintable(log.statements.join(QLatin1Char('\n'))));
        QVERIFY2(plans[keys].join(QLatin1Char('|')).contains(index),
                 qPrintable(keys + QLatin1Char('\n') + plans[keys].join(QLatin1Char('|'))));
    }

    void editorLookupsUseIndexes() {
        Fixture f;
        auto* w = new frmInfo();
        w->show();
        test::settle();
        StatementLog log(session().mainConnection());
        w->ListRecordset.setAbsolutePosition(17);
        w->OpenEditorForCurrentRow();
        frmEdit* e = nullptr;
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* x = qobject_cast<frmEdit*>(t); x && x->isVisible()) e = x;
        QVERIFY(e);
        // Another department, so that both departments' counts are read again.
        e->cboManage->setCurrentIndex((e->cboManage->currentIndex() + 1) % e->cboManage->count());
        e->cmdEdit_Click(1);
        QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
        const auto plans = checkedPlans(f.db.check(), log.statements);
        if (QTest::currentTestFailed()) return;
        // The stores' statements name tables and columns quoted.
        for (const QString& part :
             {QStringLiteral("from [v农户详细资料] where [农户编号] = ?"), QStringLiteral("from [农户详细资料] where [农户编号] = ?"),
              QStringLiteral("[机构号] from [隶属部门] where [隶属部门] = ?"),
              QStringLiteral("count(*) from v农户详细资料 where 隶属部门=?")}) {
            const QString sql = find(plans, part);
            QVERIFY2(!sql.isEmpty(), qPrintable(part + QStringLiteral(" not run:\n") + log.statements.join(QStringLiteral("\n\n"))));
            QVERIFY2(plans[sql].join(QLatin1Char('|')).contains(QStringLiteral("INDEX")),
                     qPrintable(sql + QLatin1Char('\n') + plans[sql].join(QLatin1Char('|'))));
        }
    }
};

QUELLMARK_TEST_MAIN(TestQueryPlans)
#include "test_query_plans.moc"
