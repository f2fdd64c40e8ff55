// The farmers' photos an archive on a server keeps itself (农户照片), on the
// real test server: the picture files the program takes, the photo written
// and dropped with the farmer's row in one transaction, the limits the server
// enforces for every writer, the reader's own bound, and the structure check.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "core/db/Connection.h"
#include "core/db/DbError.h"
#include "core/schema/ArchiveCheck.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/ArchiveCopy.h"
#include "core/schema/Columns.h"
#include "core/schema/FarmerPhotos.h"
#include "core/schema/SchemaVersion.h"
#include "core/stores/FarmerStore.h"
#include "tests/common/Engines.h"
#include "tests/common/TestSupport.h"

namespace {

using V = stores::FarmerValue;
namespace col = schema::farmer;

// A real picture of the given format (as Qt writes it), w x h pixels.
QByteArray picture(const char* format, QColor colour = Qt::red, int w = 8, int h = 10) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

photos::Photo jpg(QColor colour = Qt::red) { return {QStringLiteral("jpg"), picture("JPG", colour)}; }

}  // namespace

class TestFarmerPhotos : public QObject {
    Q_OBJECT

    // A server archive with one department; the farmer N1 added through the
    // store with the photo given.
    struct Archive {
        test::TempDb db{QStringLiteral("postgresql")};
        qint64 dept = db.addDepartment(QStringLiteral("一部"));
        stores::FarmerStore store{db.check()};
        stores::FarmerStore::SaveResult add(const QString& number, const stores::PhotoChange& photo, const std::vector<V>& values = {}) {
            return store.save(number, QString(), true, dept, values, nullptr, photo);
        }
        int photoRows() { return db.scalar(QStringLiteral("select count(*) from 农户照片")).toInt(); }
    };

private slots:
    void init() {
        if (QByteArray(QTest::currentTestFunction()) != "picturesAreTakenByTheirOwnBytes")
            QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
    }

    // What the editor and the copy take as a photo: one of the four formats
    // by its first bytes, whatever the file's name, within the size.
    void picturesAreTakenByTheirOwnBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");  // empty: refused
        QTest::newRow("bmp") << picture("BMP") << "a.bmp"
                             << "bmp";
        QTest::newRow("ico") << picture("ICO") << "a.ico"
                             << "ico";
        QTest::newRow("jpg") << picture("JPG") << "a.jpg"
                             << "jpg";
        QTest::newRow("gif") << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14) << "a.gif"
                             << "gif";
        QTest::newRow("jpg named gif") << picture("JPG") << "a.gif"
                                       << "jpg";
        QTest::newRow("png") << picture("PNG") << "a.jpg"
                             << "";
        QTest::newRow("text") << QByteArray("not a picture") << "a.jpg"
                              << "";
        QTest::newRow("empty") << QByteArray() << "a.jpg"
                               << "";
        QTest::newRow("largest") << QByteArray("BM") + QByteArray(int(photos::kMaxPhotoBytes) - 2, '\0') << "big.bmp"
                                 << "bmp";
        QTest::newRow("one byte more") << QByteArray("BM") + QByteArray(int(photos::kMaxPhotoBytes) - 1, '\0') << "big.bmp"
                                       << "";
    }
    void picturesAreTakenByTheirOwnBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, format);
        QTemporaryDir dir;
        const std::optional<photos::Photo> read = photos::readPhotoFile(writeFile(dir.filePath(name), bytes));
        QCOMPARE(read ? read->format : QString(), format);
        if (read) QCOMPARE(read->bytes, bytes);
        QVERIFY(!photos::readPhotoFile(dir.path()));  // a folder
        QVERIFY(!photos::readPhotoFile(dir.filePath(QStringLiteral("missing.jpg"))));
    }

    // The photo goes with the row: added, kept by a save that leaves it,
    // kept through a new number, replaced, cleared, and gone with the farmer.
    void photoFollowsTheFarmersRow() {
        Archive a;
        QCOMPARE(a.add(QStringLiteral("N1"), {stores::PhotoChange::Set, jpg()}), stores::FarmerStore::SaveResult::Saved);
        QCOMPARE(a.store.photoOf(QStringLiteral("N1"))->bytes, jpg().bytes);
        QCOMPARE(a.store.save(QStringLiteral("N2"), QStringLiteral("N1"), false, a.dept, {{col::name, V::Text, QStringLiteral("张三")}}),
                 stores::FarmerStore::SaveResult::Saved);
        QVERIFY(!a.store.photoOf(QStringLiteral("N1")));
        QCOMPARE(a.store.photoOf(QStringLiteral("N2"))->bytes, jpg().bytes);
        QCOMPARE(
            a.store.save(QStringLiteral("N2"), QStringLiteral("N2"), false, a.dept, {}, nullptr, {stores::PhotoChange::Set, jpg(Qt::blue)}),
            stores::FarmerStore::SaveResult::Saved);
        QCOMPARE(a.store.photoOf(QStringLiteral("N2"))->bytes, jpg(Qt::blue).bytes);
        QCOMPARE(a.photoRows(), 1);
        QCOMPARE(a.store.save(QStringLiteral("N2"), QStringLiteral("N2"), false, a.dept, {}, nullptr, {stores::PhotoChange::Clear, {}}),
                 stores::FarmerStore::SaveResult::Saved);
        QVERIFY(!a.store.photoOf(QStringLiteral("N2")));
        QCOMPARE(a.photoRows(), 0);

        // Deleted by the store, or by anyone (psql, the department's
        // cascade): the photo goes along.
        QCOMPARE(a.add(QStringLiteral("N3"), {stores::PhotoChange::Set, jpg()}), stores::FarmerStore::SaveResult::Saved);
        QCOMPARE(a.add(QStringLiteral("N4"), {stores::PhotoChange::Set, jpg(Qt::green)}), stores::FarmerStore::SaveResult::Saved);
        QVERIFY(a.store.remove(QStringLiteral("N3")).has_value());
        QCOMPARE(a.photoRows(), 1);
        a.db.exec(QStringLiteral("delete from 农户详细资料 where 隶属部门 = ?"), {a.dept});
        QCOMPARE(a.photoRows(), 0);
    }

    // A save that is refused or fails writes no photo and leaves the one
    // stored as it was.
    void failedSaveLeavesThePhotoAsItWas_data() {
        QTest::addColumn<bool>("adding");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("photoPath");  // too long for 照片路径 (1024): the row fails
        const QByteArray gif("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
        QTest::newRow("new, photo refused by the server") << true << "jpg" << gif << "";
        QTest::newRow("new, row fails") << true << "gif" << gif << QString(1100, QLatin1Char('x'));
        QTest::newRow("edit, photo refused by the server") << false << "gif" << picture("JPG") << "";
        QTest::newRow("edit, row fails") << false << "gif" << gif << QString(1100, QLatin1Char('x'));
    }
    void failedSaveLeavesThePhotoAsItWas() {
        QFETCH(bool, adding);
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, photoPath);
        Archive a;
        if (!adding) QCOMPARE(a.add(QStringLiteral("N1"), {stores::PhotoChange::Set, jpg()}), stores::FarmerStore::SaveResult::Saved);
        const QStringList before = a.db.column(QStringLiteral("select 农户编号 || coalesce(姓名, '') from 农户详细资料"));
        std::vector<V> values{{col::name, V::Text, QStringLiteral("新名字")}};
        if (!photoPath.isEmpty()) values.push_back({col::photo, V::Verbatim, photoPath});
        QVERIFY_THROWS_EXCEPTION(db::DbError, a.store.save(QStringLiteral("N1"), adding ? QString() : QStringLiteral("N1"), adding, a.dept,
                                                           values, nullptr, {stores::PhotoChange::Set, {format, bytes}}));
        QCOMPARE(a.db.column(QStringLiteral("select 农户编号 || coalesce(姓名, '') from 农户详细资料")), before);
        QCOMPARE(a.photoRows(), adding ? 0 : 1);
        if (!adding) QCOMPARE(a.store.photoOf(QStringLiteral("N1"))->bytes, jpg().bytes);
    }

    // The server itself refuses a photo outside the limits, whoever writes
    // it (here the archive's owner, in psql's words).
    void serverRefusesPhotosOutsideTheLimits_data() {
        QTest::addColumn<QString>("values");  // 格式, 大小, 图片 as SQL
        QTest::addColumn<bool>("taken");
        QTest::newRow("jpg") << "'jpg', 4, cast('\\xffd8ffe0' as bytea)" << true;
        QTest::newRow("gif") << "'gif', 6, cast('GIF87a' as bytea)" << true;
        QTest::newRow("largest bmp") << "'bmp', 20971520, cast('BM' as bytea) || decode(repeat('00', 20971518), 'hex')" << true;
        QTest::newRow("too large") << "'bmp', 20971521, cast('BM' as bytea) || decode(repeat('00', 20971519), 'hex')" << false;
        QTest::newRow("png") << "'png', 4, cast('\\x89504e47' as bytea)" << false;
        QTest::newRow("size not the bytes'") << "'jpg', 3, cast('\\xffd8ffe0' as bytea)" << false;
        QTest::newRow("empty") << "'jpg', 0, cast('' as bytea)" << false;
        QTest::newRow("gif that is a jpg") << "'gif', 4, cast('\\xffd8ffe0' as bytea)" << false;
        QTest::newRow("bmp that is text") << "'bmp', 4, cast('text' as bytea)" << false;
        QTest::newRow("no format") << "null, 4, cast('\\xffd8ffe0' as bytea)" << false;
    }
    void serverRefusesPhotosOutsideTheLimits() {
        QFETCH(QString, values);
        QFETCH(bool, taken);
        Archive a;
        QCOMPARE(a.add(QStringLiteral("N1"), {}), stores::FarmerStore::SaveResult::Saved);
        const QString sql = QStringLiteral("insert into 农户照片 (农户, 格式, 大小, 图片) select rowid, %1 from 农户详细资料").arg(values);
        if (taken) {
            QVERIFY_THROWS_NO_EXCEPTION(a.db.exec(sql));
        } else {
            QVERIFY_THROWS_EXCEPTION(db::DbError, a.db.exec(sql));
        }
        QCOMPARE(a.photoRows(), taken ? 1 : 0);
    }

    // What is stored beyond the limits (the owner took the server's check
    // away) is not fetched: the reader asks the size first.
    void readerTakesNothingBeyondTheLimit() {
        Archive a;
        QCOMPARE(a.add(QStringLiteral("N1"), {}), stores::FarmerStore::SaveResult::Saved);
        a.db.exec(QStringLiteral("alter table 农户照片 drop constraint 农户照片_大小"));
        a.db.exec(
            QStringLiteral("insert into 农户照片 (农户, 格式, 大小, 图片) select rowid, 'jpg', 10, "
                           "cast('\\xffd8ff' as bytea) || decode(repeat('00', 20971520), 'hex') from 农户详细资料"));
        QVERIFY(!a.store.photoOf(QStringLiteral("N1")));
        QVERIFY(photos::checksum(a.db.check()).startsWith(QStringLiteral("农户照片:0 张")));
    }

    // A server copied into a file writes its pictures through no symbolic
    // link: a photo folder beside the file that is a link refuses the copy,
    // and nothing is written where it leads.
    void photoFolderThroughALinkIsRefused() {
        Archive a;
        QCOMPARE(a.add(QStringLiteral("N1"), {stores::PhotoChange::Set, jpg()}), stores::FarmerStore::SaveResult::Saved);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), dir.filePath(QStringLiteral("Copy.mdb.photos"))));
        QVERIFY_THROWS_EXCEPTION(db::DbError, schema::copyArchive(a.db.serverConninfo(), dir.filePath(QStringLiteral("Copy.mdb"))));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Copy.mdb"))));
        QCOMPARE(QDir(dir.filePath(QStringLiteral("elsewhere"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // Without the link the same copy goes through, its picture beside it.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("Copy.mdb.photos"))));
        QCOMPARE(schema::copyArchive(a.db.serverConninfo(), dir.filePath(QStringLiteral("Copy.mdb"))).photos, 1);
        QCOMPARE(QDir(dir.filePath(QStringLiteral("Copy.mdb.photos"))).entryList(QDir::Files).size(), 1);
    }

    // An archive of version 9 brought to version 10 by the administrator's
    // upgrade: the photos' table made empty, a normal user's role given on it
    // what it has on the farmers, the archive the program's again.
    void upgradeMakesThePhotosTable() {
        Archive a;
        const qint64 clerk = accountroles::saveAccount(a.db.check(), -1, QStringLiteral("clerk"), 0, QStringLiteral("clerk-pw"));
        QCOMPARE(a.add(QStringLiteral("N1"), {}), stores::FarmerStore::SaveResult::Saved);
        // The archive as version 9 made it: without the change history (11) and the photos (10).
        a.db.check().executeScript(test::kDropServerHistory);
        a.db.exec(QStringLiteral("drop table 农户照片"));
        test::removeAmountReadings(a.db.check());
        a.db.exec(QStringLiteral("create or replace function quellmark_user_version() returns integer language sql immutable return 9"));
        const schema::UpgradeOutcome done = schema::bringUpToDate(a.db.connectionString(), {}, schema::UpgradeBy::Administrator);
        QCOMPARE(done.from, 9);
        QCOMPARE(schema::fileVersion(a.db.check()), schema::kCurrentServerVersion);
        QCOMPARE(schema::structureDifferences(a.db.check()), QStringList());
        QCOMPARE(a.photoRows(), 0);
        db::Connection asClerk;
        const QString role = a.db.scalar(QStringLiteral("select quellmark_account_role(cast(? as bigint))"), {clerk}).toString();
        asClerk.Open(a.db.connectionString(), role, QStringLiteral("clerk-pw"));
        QVERIFY_THROWS_NO_EXCEPTION(asClerk.execute(QStringLiteral(
            "insert into 农户照片 (农户, 格式, 大小, 图片) select rowid, 'gif', 6, cast('GIF89a' as bytea) from 农户详细资料")));
        QCOMPARE(a.photoRows(), 1);
    }

    // The structure check knows the photos' table: missing, or with other
    // columns, the archive is not the program's.
    void structureCheckNamesThePhotosTable_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("named");
        QTest::newRow("dropped") << "drop table 农户照片"
                                 << "缺少表 农户照片";
        QTest::newRow("column dropped") << "alter table 农户照片 drop column 大小 cascade"
                                        << "表 农户照片 缺少列 大小";
        QTest::newRow("column added") << "alter table 农户照片 add column 备注 text"
                                      << "表 农户照片 多出列 备注";
    }
    void structureCheckNamesThePhotosTable() {
        QFETCH(QString, change);
        QFETCH(QString, named);
        Archive a;
        QCOMPARE(schema::structureDifferences(a.db.check()), QStringList());
        a.db.exec(change);
        QCOMPARE(schema::structureDifferences(a.db.check()), QStringList{named});
    }
};

QTEST_MAIN(TestFarmerPhotos)
#include "test_farmerphotos.moc"
