// The demo and benchmark generator: what it makes for a seed, on a file and
// on a server. The farmers are made in blocks on several threads at once and
// written in order; none of that may show in the rows.
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include "core/db/Connection.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/DatabaseCreator.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

class TestDemoData : public QObject {
    Q_OBJECT

    // Every value of the departments and the farmers, in rowid order, as the
    // engine itself quotes it (type and value).
    static QByteArray rowsDigest(const QString& path) {
        db::Connection conn;
        conn.Open(db::connectionStringForFile(path));
        QCryptographicHash h(QCryptographicHash::Sha256);
        for (const QString& table : {QStringLiteral("隶属部门"), QStringLiteral("农户详细资料")}) {
            QStringList quoted;
            db::Statement columns(conn, QStringLiteral("select name from pragma_table_info(?) order by cid"), {table});
            while (columns.next()) quoted << QStringLiteral("quote([%1])").arg(columns.text(0));
            db::Statement rows(
                conn, QStringLiteral("select %1 from [%2] order by rowid").arg(quoted.join(QStringLiteral(" || char(31) || ")), table));
            while (rows.next()) h.addData(rows.text(0).toUtf8() + '\n');
        }
        return h.result().toHex();
    }

    static QStringList farmerChecksums(db::Connection& conn) {
        QStringList out;
        for (const QString& line : schema::tableChecksums(conn))
            if (line.startsWith(QStringLiteral("隶属部门:")) || line.startsWith(QStringLiteral("农户详细资料:"))) out << line;
        return out;
    }

private slots:
    // The digests are of files made by the generator as it was before its
    // blocks were made on several threads and kept in one buffer each (and
    // checked against it at 200,000 farmers): every value stays what it was.
    void sameFileForASeed_data() {
        QTest::addColumn<int>("farmers");
        QTest::addColumn<int>("departments");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("the small tree, one block")
            << 3000 << 0 << QByteArray("6075902e3a07b672a4255e7b8128ec5cdf0906c25dfe4042d3866d23d169d004");
        QTest::newRow("five levels, two blocks")
            << 5000 << 200 << QByteArray("ebbcea5019213cbe4c86dd10dc64848ec2d65f28808f3fb41881a39f0f5838a3");
    }
    void sameFileForASeed() {
        QFETCH(int, farmers);
        QFETCH(int, departments);
        QFETCH(QByteArray, digest);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Data.mdb"));
        schema::createDatabase(path, {.demo = true, .farmers = farmers, .departments = departments});  // the default seed, as quellmark-db
        QCOMPARE(rowsDigest(path), digest);
        // Made aside and renamed: nothing else is left beside it.
        QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        QCOMPARE(left, (QStringList{QStringLiteral("Data.mdb"), QStringLiteral("bak")}));
    }

    // A server gets the same departments and farmers, row by row through
    // the engine-neutral statement, as a file gets in bulk.
    void serverGetsTheFileFarmers() {
        QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
        const schema::CreateOptions demo{.demo = true, .farmers = 5000, .departments = 200, .seed = 3};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Data.mdb"));
        schema::createDatabase(path, demo);
        QString name;
        const QString conninfo = test::createServerDatabase(&name);
        schema::createServerDatabase(conninfo, demo);
        db::Connection file, server;
        file.Open(db::connectionStringForFile(path));
        server.Open(db::connectionStringForServer(conninfo));
        const QStringList onFile = farmerChecksums(file);
        QCOMPARE(onFile.size(), 2);
        QVERIFY2(onFile[1].contains(QStringLiteral(":5000 行,")), qPrintable(onFile[1]));
        QCOMPARE(farmerChecksums(server), onFile);
        server.Close();
        test::dropServerDatabase(name);
    }
};

QUELLMARK_TEST_MAIN(TestDemoData)
#include "test_demodata.moc"
