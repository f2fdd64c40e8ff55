// Every statement text that the stores, the list, the import and the export
// issue, collected as they make their statements on a file and on a server,
// read by the server's reader and prepared on the test server. A text the
// file engine runs that the server would refuse shows here by name, even
// where the server's own rows of the other tests take another path.
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QTest>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"
#include "core/export/FarmerExport.h"
#include "core/import/FarmerImport.h"
#include "core/list/FarmerList.h"
#include "core/stores/AccountStore.h"
#include "core/stores/CompanyStore.h"
#include "core/stores/DepartmentStore.h"
#include "core/stores/FarmerStore.h"
#include "core/stores/LookupStore.h"
#include "core/stores/NoteStore.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

QMutex g_lock;
QSet<QString>* g_texts = nullptr;
db::Engine g_engine = db::Engine::SQLite;

// A statement of the engine being watched (a search left running on the
// other one's connection is not).
void collect(db::Engine engine, const QString& sql) {
    QMutexLocker hold(&g_lock);
    if (g_texts && engine == g_engine) g_texts->insert(sql);
}

// The texts made for `engine` while `work` runs.
QSet<QString> textsOf(db::Engine engine, const std::function<void()>& work) {
    QSet<QString> texts;
    {
        QMutexLocker hold(&g_lock);
        g_texts = &texts;
        g_engine = engine;
    }
    db::watchStatements(collect);
    try {
        work();
    } catch (...) {
        db::watchStatements(nullptr);
        QMutexLocker hold(&g_lock);
        g_texts = nullptr;
        throw;
    }
    db::watchStatements(nullptr);
    QMutexLocker hold(&g_lock);
    g_texts = nullptr;
    return texts;
}

// What the program does with an archive, store by store.
void work(test::TempDb& db, const QString& folder) {
    db::Connection& conn = db.check();
    const qint64 dept = db.addDepartment(QStringLiteral("城关"), QString(), 1, QStringLiteral("34120101"));
    db.addDepartment(QStringLiteral("东街"), QStringLiteral("城关"), 2);
    db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("张三"));
    db.addUser(QStringLiteral("admin"), QStringLiteral("pw"), true);

    auto run = [&] {
        stores::FarmerStore farmers(conn);
        farmers.numberSize();
        farmers.institutionCode(QStringLiteral("城关"));
        stores::FarmerImage image;
        QVERIFY(farmers.load(QStringLiteral("F1"), &image));
        const std::vector<stores::FarmerValue> values{{QStringLiteral("姓名"), stores::FarmerValue::Text, QStringLiteral("张三丰")}};
        farmers.save(QStringLiteral("F1"), QStringLiteral("F1"), false, dept, values, &image);
        farmers.save(QStringLiteral("F2"), QString(), true, dept, values);
        stores::FarmerImage second;
        QVERIFY(farmers.load(QStringLiteral("F2"), &second));
        farmers.removeAsRead(QStringLiteral("F2"), second);

        stores::DepartmentStore departments(conn);
        db::Recordset rs;
        departments.openList(rs);
        const qint64 added = departments.add({QStringLiteral("西街"), QStringLiteral("城关"), 2, QStringLiteral("34120102")});
        departments.update(added, {QStringLiteral("南街"), QStringLiteral("城关"), 2, QString()}, QStringLiteral("西街"));
        departments.remove(added);
        stores::readDepartments(conn);
        stores::namesBelowLevel(conn, 5);
        stores::propertiesByName(conn, QStringLiteral("城关"));

        stores::AccountStore accounts(conn);
        accounts.openAllByName(rs);
        accounts.nameTaken(QStringLiteral("admin"), QString());
        stores::CompanyStore company(conn);
        company.load();
        stores::LookupStore lookups(conn);
        for (const QString& table : lookups.listNames()) lookups.items(table);
        stores::NoteStore notes(conn);
        notes.newestFirst();

        list::FarmerList farmerList;
        farmerList.readViewColumns(conn);
        for (const QString& column : farmerList.viewColumns()) {
            farmerList.setFilter({});
            farmerList.open(rs, conn, true, column);
        }
        for (const QString& comparison : list::comparisonTexts()) {
            list::Filter f;
            f.kind = list::Filter::Kind::Search;
            f.column = QStringLiteral("姓名");
            f.comparison = comparison;
            f.value = QStringLiteral("张");
            farmerList.setFilter(f);
            farmerList.open(rs, conn, false, QStringLiteral("姓名"));
        }
        list::Filter byDepartment;
        byDepartment.kind = list::Filter::Kind::Department;
        byDepartment.department = QStringLiteral("城关");
        farmerList.setFilter(byDepartment);
        farmerList.open(rs, conn, false, QStringLiteral("农户编号"));
        rs.Close();

        const QStringList columns = farmer_export::exportColumns(conn, {});
        for (const auto& [format, name] :
             {std::pair{xls::Format::Xlsx, "a.xlsx"}, {xls::Format::Csv, "a.csv"}, {xls::Format::Xls, "a.xls"}})
            farmer_export::run(conn, columns, format, folder + QLatin1Char('/') + QLatin1String(name));

        QFile csv(folder + QStringLiteral("/in.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write("农户编号,姓名,隶属部门\r\nF1,张三,城关\r\nF7,李四,新部门\r\n");
        csv.close();
        farmer_import::Options options;
        options.existing = farmer_import::Existing::Update;
        options.createDepartments = true;
        farmer_import::preview(conn, csv.fileName(), options);
        farmer_import::run(conn, csv.fileName(), options);
    };
    run();
}

// Texts in the file engine's own words, made only where the connection is
// a file's: its schema, collations, functions and transactions, and the
// tables of its text index (a server searches through its own indexes),
// and the change history's sealing functions of a file connection.
bool fileEngineOnly(const QString& sql) {
    for (const char* word : {"sqlite_", "pragma", " glob ", "collate nocase", "collate binary", "instr(", "fts", "match ", "unlikely(",
                             "begin immediate", "农户文本索引", "strftime(", "quellmark_history_set_batch("})
        if (sql.contains(QString::fromUtf8(word), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

class TestStatementTexts : public QObject {
    Q_OBJECT

private slots:
    void everyTextPreparesOnTheServer() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        QTemporaryDir dir;
        QSet<QString> fileTexts, serverTexts;
        {
            test::TempDb file(QStringLiteral("sqlite"));
            fileTexts = textsOf(db::Engine::SQLite, [&] { work(file, dir.path()); });
        }
        test::TempDb server(QStringLiteral("postgresql"));
        serverTexts = textsOf(db::Engine::PostgreSQL, [&] { work(server, dir.path()); });
        // Enough of every part to mean something.
        for (const QSet<QString>* texts : {&fileTexts, &serverTexts}) {
            QVERIFY2(texts->size() > 40, qPrintable(QString::number(texts->size())));
            for (const char* table : {"农户详细资料", "隶属部门", "系统管理员", "公司信息"}) {
                bool seen = false;
                for (const QString& t : *texts) seen = seen || t.contains(QString::fromUtf8(table));
                QVERIFY2(seen, table);
            }
        }
        QStringList failed;
        int prepared = 0;
        QSet<QString> all = fileTexts;
        all.unite(serverTexts);
        for (const QString& sql : all) {
            try {
                db::toServerSql(sql);
            } catch (const db::DbError& e) {
                failed << e.description();
                continue;
            }
            if (!serverTexts.contains(sql) && fileEngineOnly(sql)) continue;
            try {
                db::Statement st(server.check(), sql);
                st.columnCount();  // prepared and described, not run
                ++prepared;
            } catch (const db::DbError& e) {
                failed << sql + QStringLiteral(": ") + e.description();
            }
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
        qInfo("%lld texts on the file, %lld on the server, %d prepared", qlonglong(fileTexts.size()), qlonglong(serverTexts.size()),
              prepared);
        QVERIFY(prepared > 40);
    }
};

QUELLMARK_TEST_MAIN(TestStatementTexts)
#include "test_statementtexts.moc"
