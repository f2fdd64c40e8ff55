// Company information through the real window, offscreen.
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include "common/HostileValues.h"
#include "common/TestSupport.h"
#include "core/session.h"
#include "core/textrules.h"
#include "OrgTestHelpers.h"
#include "forms/organisation/frmCroInfo.h"

namespace {

// Runs the company window against a temporary database and compares two sides after each step:
// what the boxes and the picture show, and what the row in 公司信息 holds. A test sets up the scripted
// services and the database, seeds the row with SQL, and only then constructs the window, because
// the constructor reads the row. cmdEdit[0] writes the row and cmdEdit[1] closes the window.
// Messages and file dialogs are answered from queues in svc, so an answer has to be queued before
// the click that asks for it. Column names, size limits and text boxes are matched by index.
const QStringList kColumns{QStringLiteral("公司名称"), QStringLiteral("法人代表"), QStringLiteral("电话"), QStringLiteral("传真"),
                           QStringLiteral("邮编"),     QStringLiteral("地址"),     QStringLiteral("网址")};
// The limits stand in the order of kColumns, so index 4 is 邮编 with 10 characters and index 6 is 网址
// with 100. Reordering one list alone makes the cutting test compare a column with another
// column's limit.
const QList<int> kSizes{50, 20, 30, 30, 10, 100, 100};

// The format argument decides how the file is encoded, whatever its suffix says. The picture is 40
// by 20 on purpose: as it is not square, a test can see that it was stretched. A failed write
// gives an empty path, which a caller can check before it goes on.
QString writePicture(const QString& folder, const QString& file, const char* format) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString path = folder + QLatin1Char('/') + file;
    if (!image.save(path, format)) return {};
    return path;
}

// Searches the whole history and not just the last message, so an error that was followed by
// another message still counts.
bool anyRunError(const test::ScriptedMessages& m) {
    for (const auto& s : m.shown)
        if (s.title == QStringLiteral("运行错误")) return true;
    return false;
}

}  // namespace

// QtTest runs the private slots in the order of their declaration. A slot ending in _data is not a
// test itself: it fills the table from which the slot of the same name is run once per row. The
// slots build their own database, so none depends on what an earlier one stored.
class TestFrmCroInfo : public QObject {
    Q_OBJECT
private slots:
    void emptyTableCreatesRowOnFirstSave();
    void labelsNameTheColumns();
    void textsAreCutToTheirColumns_data();
    void textsAreCutToTheirColumns();
    void editsTheFirstRow();
    void chosenPictureIsStoredAndShownAgain();
    void dialogFilterAndCancel();
    void unreadablePictureKeepsPreviousPath_data();
    void unreadablePictureKeepsPreviousPath();
    void missingStoredPictureKeepsPath();
    void clearStoresEmptyTrademark();
    void failedSaveLeavesNothingPending();
    void unreadableCompanyIsNeverOverwritten();
    void changeByAnotherUserIsNotOverwritten();
    void treeRootFollowsCompanyName_data();
    void treeRootFollowsCompanyName();
    void screenshots();
};

void TestFrmCroInfo::emptyTableCreatesRowOnFirstSave() {
    test::Services svc;
    test::TempDb db;
    auto* w = new frmCroInfo;
    w->show();
    QCOMPARE(w->windowTitle(), QStringLiteral("设置"));
    for (QLineEdit* box : w->txtInfo) QVERIFY(box->text().isEmpty());
    QVERIFY(!w->hasPicture());
    // The outer spaces are typed on purpose: the trimmed name has to arrive in the table and also
    // replace what stands in the box.
    w->txtInfo[0]->setText(QStringLiteral("  某某信用社 "));
    w->txtInfo[2]->setText(QStringLiteral("0731-1234567"));
    w->cmdEdit[0]->click();
    QVERIFY(svc.messages().shown.empty());
    QCOMPARE(db.count(QStringLiteral("公司信息")), 1);
    QCOMPARE(db.scalar(QStringLiteral("select 公司名称 from 公司信息")).toString(), QStringLiteral("某某信用社"));
    QCOMPARE(db.scalar(QStringLiteral("select 电话 from 公司信息")).toString(), QStringLiteral("0731-1234567"));
    // toString() gives an empty string for a null as well as for an empty text, so this shows that
    // no path was stored, not which of the two the column holds.
    QCOMPARE(db.scalar(QStringLiteral("select 商标 from 公司信息")).toString(), QString());
    QCOMPARE(w->txtInfo[0]->text(), QStringLiteral("某某信用社"));
    // A second save writes the same row again.
    w->txtInfo[0]->setText(QString());
    w->cmdEdit[0]->click();
    QCOMPARE(db.count(QStringLiteral("公司信息")), 1);
    QCOMPARE(db.scalar(QStringLiteral("select 公司名称 from 公司信息")).toString(), QString());
    // Saving leaves the window open; it takes the other button to unload it.
    QVERIFY(w->isVisible());
    w->cmdEdit[1]->click();
    QVERIFY(!ui::isLoaded(w));
}

void TestFrmCroInfo::labelsNameTheColumns() {
    test::Services svc;
    test::TempDb db;
    // The insert names no columns, so it relies on the table having the seven of kColumns first
    // and 商标 last. The values all differ, so two boxes bound to each other's column would be
    // noticed.
    db.exec(QStringLiteral("insert into 公司信息 values ('名','法','电','传','邮','地','网','')"));
    auto* w = new frmCroInfo;
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(w->lblinfo[size_t(i)]->text(), kColumns[i]);
        QCOMPARE(w->txtInfo[size_t(i)]->text(), db.scalar(QStringLiteral("select [%1] from 公司信息").arg(kColumns[i])).toString());
    }
    QCOMPARE(w->lblinfo[7]->text(), QStringLiteral("　　公司商标图片请处理成正方形,否则图片会被强制拉伸成为方形!"));
    w->close();
}

void TestFrmCroInfo::textsAreCutToTheirColumns_data() {
    QTest::addColumn<QString>("typed");
    for (const auto& h : test::hostileValues()) QTest::newRow(h.name) << h.value;
    // 120 characters exceed even the largest limit of 100, so this row makes all seven columns
    // cut: 公司名称 keeps 50 and 邮编 keeps 10.
    QTest::newRow("longer than every column") << QString(120, QChar(u'长'));
}

void TestFrmCroInfo::textsAreCutToTheirColumns() {
    QFETCH(QString, typed);
    test::Services svc;
    test::TempDb db;
    auto* w = new frmCroInfo;
    for (QLineEdit* box : w->txtInfo) box->setText(typed);
    w->cmdEdit[0]->click();
    QVERIFY(!anyRunError(svc.messages()));
    for (int i = 0; i < 7; ++i) {
        // Trimming comes before cutting. Two spaces and ten digits typed for 邮编 keep all ten
        // digits this way; cutting to 10 first would leave only eight of them.
        const QString expected = textrules::cutToSize(textrules::trimSpaces(typed), kSizes[i]);
        QCOMPARE(db.scalar(QStringLiteral("select [%1] from 公司信息").arg(kColumns[i])).toString(), expected);
        QCOMPARE(w->txtInfo[size_t(i)]->text(), expected);
    }
    w->close();
}

void TestFrmCroInfo::editsTheFirstRow() {
    test::Services svc;
    test::TempDb db;
    // With two rows in the table, the window has to load and write the one with the lowest rowid.
    // A save that updated without a condition would rename 第二 as well, and the list compared below
    // would show it.
    db.exec(QStringLiteral("insert into 公司信息 (公司名称, 商标) values ('第一', ''), ('第二', '')"));
    auto* w = new frmCroInfo;
    QCOMPARE(w->txtInfo[0]->text(), QStringLiteral("第一"));
    w->txtInfo[0]->setText(QStringLiteral("新名"));
    w->cmdEdit[0]->click();
    QCOMPARE(db.column(QStringLiteral("select 公司名称 from 公司信息 order by rowid")),
             (QStringList{QStringLiteral("新名"), QStringLiteral("第二")}));
    w->close();
}

void TestFrmCroInfo::chosenPictureIsStoredAndShownAgain() {
    test::Services svc;
    test::TempDb db;
    db.setCompany(QStringLiteral("信用社"));
    const QString picture = writePicture(db.folder(), QStringLiteral("logo.bmp"), "BMP");
    QVERIFY(!picture.isEmpty());
    auto* w = new frmCroInfo;
    // The click opens the dialog and takes its answer at once, so the path has to be queued first.
    svc.files().answers = {picture};
    w->cmdInfo[0]->click();
    QVERIFY(w->hasPicture());
    QCOMPARE(w->imgBasic->pixmap().size(), w->imgBasic->size());  // stretched to the square
    QCOMPARE(w->imgBasic->width(), w->imgBasic->height());
    QCOMPARE(w->trademarkPath(), picture);
    QCOMPARE(db.scalar(QStringLiteral("select 商标 from 公司信息")).toString(), QString());  // not before 确定
    w->cmdEdit[0]->click();
    QCOMPARE(db.scalar(QStringLiteral("select 商标 from 公司信息")).toString(), picture);
    QCOMPARE(db.scalar(QStringLiteral("select 公司名称 from 公司信息")).toString(), QStringLiteral("信用社"));
    w->close();
    // A second window has nothing but the table to go by, so a picture here proves that the stored
    // path is enough to show it again.
    auto* again = new frmCroInfo;
    QVERIFY(again->hasPicture());
    QCOMPARE(again->trademarkPath(), picture);
    again->close();
}

void TestFrmCroInfo::dialogFilterAndCancel() {
    test::Services svc;
    test::TempDb db;
    const QString picture = writePicture(db.folder(), QStringLiteral("logo.gif"), "PNG");  // a PNG under a gif name still reads
    db.exec(QStringLiteral("insert into 公司信息 (公司名称, 商标) values ('信用社', ?)"), {picture});
    auto* w = new frmCroInfo;
    QVERIFY(w->hasPicture());
    // An empty path is what Qt's file dialogs return when the user cancels.
    svc.files().answers = {QString()};
    w->cmdInfo[0]->click();
    // Without proof that the dialog was asked, the unchanged picture below would also pass if the
    // button did nothing.
    QCOMPARE(svc.files().calls.size(), size_t(1));
    QVERIFY(!svc.files().calls[0].save);
    QCOMPARE(svc.files().calls[0].filter, QStringLiteral("bmp位图(*.bmp);;ico图标(*.ico);;JPEG图片(*.jpg);;GIF图片(*.gif)"));
    QVERIFY(w->hasPicture());
    QCOMPARE(w->trademarkPath(), picture);
    QVERIFY(svc.messages().shown.empty());
    w->close();
}

void TestFrmCroInfo::unreadablePictureKeepsPreviousPath_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("size");  // bytes of junk after the content
    QTest::newRow("text named .jpg") << QByteArray("not a picture") << 0;
    // The length has to be given because the fifth byte is zero: without it the array would end
    // after four bytes. The six escaped bytes and four letters make 10.
    QTest::newRow("truncated jpeg header") << QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) << 0;
    // Only the number of bytes is kept in the row. The test writes the 52,428,800 filler bytes to
    // the file itself, after the four bytes of content.
    QTest::newRow("50 MB of junk") << QByteArray("junk") << 50 * 1024 * 1024;
    // 42 million pixels in half a megabyte: refused from its header. (The
    // JPEG decoder would scale it down while decoding, within Qt's own
    // allocation limit: only the pixel limit stops it.)
    QByteArray jpeg;
    {
        // One byte per pixel keeps the raw image at 42,000,000 bytes, and a single shade of grey
        // compresses to a small file.
        QImage wide(7000, 6000, QImage::Format_Grayscale8);
        wide.fill(200);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        wide.save(&buffer, "JPG");
    }
    QTest::newRow("beyond the pixel limit") << jpeg << 0;
}

void TestFrmCroInfo::unreadablePictureKeepsPreviousPath() {
    QFETCH(QByteArray, content);
    QFETCH(int, size);
    test::Services svc;
    test::TempDb db;
    const QString good = writePicture(db.folder(), QStringLiteral("good.bmp"), "BMP");
    db.exec(QStringLiteral("insert into 公司信息 (公司名称, 商标) values ('信用社', ?)"), {good});
    const QString bad = db.folder() + QStringLiteral("/bad.jpg");
    {
        // The file lives in its own block so that it is flushed and closed before the window reads
        // it.
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        if (size > 0) f.write(QByteArray(size, 'x'));
    }
    auto* w = new frmCroInfo;
    svc.files().answers = {bad};
    QElapsedTimer timer;
    timer.start();
    w->cmdInfo[0]->click();
    // The time limit shows that the 50 MB file and the oversized picture are turned down early.
    // The measured milliseconds are printed on failure.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    // The picture shown and the path kept can differ: after a failed choice the box is empty while
    // the path is still the previous one, and it is this path that the save below writes.
    QVERIFY(!w->hasPicture());
    QCOMPARE(w->trademarkPath(), good);
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QVERIFY(svc.messages().last().contains(bad));
    w->cmdEdit[0]->click();
    QCOMPARE(db.scalar(QStringLiteral("select 商标 from 公司信息")).toString(), good);
    w->close();
}

void TestFrmCroInfo::missingStoredPictureKeepsPath() {
    test::Services svc;
    test::TempDb db;
    const QString gone = db.folder() + QStringLiteral("/没有了.jpg");
    db.exec(QStringLiteral("insert into 公司信息 (公司名称, 商标) values ('信用社', ?)"), {gone});
    auto* w = new frmCroInfo;
    QVERIFY(!w->hasPicture());
    QCOMPARE(w->trademarkPath(), gone);
    // A stored file that has gone missing is passed over silently, whereas an unreadable file the
    // user has just chosen gets a message.
    QVERIFY(svc.messages().shown.empty());
    // Saving with no picture on show must not be taken for clearing it: the stored path survives,
    // so the picture returns once the file does.
    w->cmdEdit[0]->click();
    QCOMPARE(db.scalar(QStringLiteral("select 商标 from 公司信息")).toString(), gone);
    w->close();
}

void TestFrmCroInfo::clearStoresEmptyTrademark() {
    test::Services svc;
    test::TempDb db;
    const QString picture = writePicture(db.folder(), QStringLiteral("logo.bmp"), "BMP");
    db.exec(QStringLiteral("insert into 公司信息 (公司名称, 商标) values ('信用社', ?)"), {picture});
    auto* w = new frmCroInfo;
    QVERIFY(w->hasPicture());
    w->cmdInfo[1]->click();
    QVERIFY(!w->hasPicture());
    // Clearing drops the path together with the picture, unlike a failed load, which keeps the
    // path.
    QCOMPARE(w->trademarkPath(), QString());
    w->cmdEdit[0]->click();
    QCOMPARE(db.scalar(QStringLiteral("select 商标 from 公司信息")).toString(), QString());
    w->close();
    auto* again = new frmCroInfo;
    QVERIFY(!again->hasPicture());
    again->close();
}

void TestFrmCroInfo::failedSaveLeavesNothingPending() {
    test::Services svc;
    test::TempDb db;
    db.exec(QStringLiteral("insert into 公司信息 (公司名称, 商标) values ('信用社', '')"));
    // raise(abort) makes SQLite undo the update and report an error with this text, so the failure
    // comes out of the window's real write.
    db.exec(QStringLiteral("create trigger no_update before update on 公司信息 begin select raise(abort, '只读'); end"));
    auto* w = new frmCroInfo;
    w->show();
    w->txtInfo[0]->setText(QStringLiteral("新名称"));
    w->cmdEdit[0]->click();
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QCOMPARE(svc.messages().shown[0].title, QStringLiteral("运行错误"));
    QVERIFY(svc.messages().last().startsWith(QStringLiteral("错误：")));
    QCOMPARE(db.scalar(QStringLiteral("select 公司名称 from 公司信息")).toString(), QStringLiteral("信用社"));
    // The rejected text stays in the box, so the user can try again without typing it anew.
    QCOMPARE(w->txtInfo[0]->text(), QStringLiteral("新名称"));
    QVERIFY(ui::isLoaded(w) && w->isVisible());
    // Once the database takes writes again, the next 确定 stores it.
    db.exec(QStringLiteral("drop trigger no_update"));
    w->cmdEdit[0]->click();
    QCOMPARE(db.scalar(QStringLiteral("select 公司名称 from 公司信息")).toString(), QStringLiteral("新名称"));
    w->close();
}

// The company's row cannot be read when the window opens: it says why and
// only shows; neither the button nor its shortcut nor typing writes anything.
void TestFrmCroInfo::unreadableCompanyIsNeverOverwritten() {
    test::Services svc;
    test::TempDb db;
    db.exec(QStringLiteral("insert into 公司信息 (公司名称, 法人代表, 商标) values ('信用社', '张', 'logo.png')"));
    const QStringList before = db.column(QStringLiteral("select 公司名称 || '|' || 法人代表 || '|' || 商标 from 公司信息"));
    frmCroInfo* w = nullptr;
    {
        // The failures are meant for the constructor's read alone. They end with this block, so
        // the row staying unchanged later is the window's doing and not that of a failing
        // database.
        test::FailStatements fail(QStringLiteral("公司信息"));
        w = new frmCroInfo;
        // If the pattern no longer matched any statement of the window, nothing would have failed
        // and the rest would test an ordinary opening.
        QVERIFY(fail.failed() > 0);
    }
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    QVERIFY2(svc.messages().last().contains(QStringLiteral("无法读取公司信息")) &&
                 svc.messages().last().contains(QStringLiteral("磁盘 I/O 错误")),
             qPrintable(svc.messages().last()));
    w->txtInfo[0]->setFocus();
    QTest::keyClicks(w->txtInfo[0], QStringLiteral("abc"));
    QCOMPARE(w->txtInfo[0]->text(), QString());
    QTest::mouseClick(w->cmdEdit[frmCroInfo::kOk], Qt::LeftButton);
    QTest::keyClick(w->txtInfo[0], Qt::Key_O, Qt::AltModifier);
    QTest::mouseClick(w->cmdInfo[frmCroInfo::kClearPicture], Qt::LeftButton);
    QCOMPARE(db.column(QStringLiteral("select 公司名称 || '|' || 法人代表 || '|' || 商标 from 公司信息")), before);
    // The refused click, shortcut and clearing are silent: the one message is still that of the
    // opening.
    QCOMPARE(svc.messages().shown.size(), size_t(1));
    // 关闭 still closes.
    QTest::mouseClick(w->cmdEdit[frmCroInfo::kClose], Qt::LeftButton);
    QVERIFY(!ui::isLoaded(w));
}

// Another user writes the company's row while the window is open: 确定
// says so and writes nothing; the boxes keep what was typed.
void TestFrmCroInfo::changeByAnotherUserIsNotOverwritten() {
    test::Services svc;
    test::TempDb db;
    db.exec(QStringLiteral("insert into 公司信息 (公司名称, 商标) values ('信用社', '')"));
    auto* w = new frmCroInfo;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // This writes after the window has read the row, and to a column that the user does not touch
    // below. The save therefore has to notice a change anywhere in the row, not just in the edited
    // box.
    db.exec(QStringLiteral("update 公司信息 set 法人代表 = '别人'"));
    w->txtInfo[0]->setFocus();
    // End drops any selection and puts the cursor behind the name, so the letter is appended and
    // does not replace it.
    QTest::keyClick(w->txtInfo[0], Qt::Key_End);
    QTest::keyClicks(w->txtInfo[0], QStringLiteral("X"));
    QTest::mouseClick(w->cmdEdit[frmCroInfo::kOk], Qt::LeftButton);
    QCOMPARE(svc.messages().last(), QStringLiteral("公司信息已被其他用户修改,请关闭后重新打开。"));
    QCOMPARE(db.column(QStringLiteral("select 公司名称 || '|' || 法人代表 from 公司信息")), QStringList{QStringLiteral("信用社|别人")});
    QCOMPARE(w->txtInfo[0]->text(), QStringLiteral("信用社X"));
    w->close();
    // Opened again, it saves.
    auto* again = new frmCroInfo;
    // The new window has read 别人 along with the name, so its save goes through and keeps the other
    // user's value.
    again->show();
    again->txtInfo[0]->setFocus();
    QTest::keyClick(again->txtInfo[0], Qt::Key_End);
    QTest::keyClicks(again->txtInfo[0], QStringLiteral("Y"));
    QTest::mouseClick(again->cmdEdit[frmCroInfo::kOk], Qt::LeftButton);
    QCOMPARE(db.column(QStringLiteral("select 公司名称 || '|' || 法人代表 from 公司信息")), QStringList{QStringLiteral("信用社Y|别人")});
    again->close();
}

void TestFrmCroInfo::treeRootFollowsCompanyName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("root");
    QTest::newRow("name") << QStringLiteral("  某某信用社 ") << QStringLiteral("某某信用社");
    QTest::newRow("empty") << QString() << QStringLiteral("公司");
    // Spaces alone count as no name: the root shows 公司 just as it does for an empty box.
    QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("公司");
    QTest::newRow("cut to 50") << QString(60, QChar(u'社')) << QString(50, QChar(u'社'));
}

void TestFrmCroInfo::treeRootFollowsCompanyName() {
    QFETCH(QString, typed);
    QFETCH(QString, root);
    test::Services svc;
    test::TempDb db;
    // Locals are destroyed in reverse order. Declared last, this one finishes while the database
    // and the services still exist.
    orgtest::Unload unload;
    db.setCompany(QStringLiteral("旧名称"));
    frmInfo* main = orgtest::openMain();
    QCOMPARE(main->nodeByKey(QStringLiteral("A"))->text(0), QStringLiteral("旧名称"));
    main->mnuEdit[0]->trigger();
    frmCroInfo* w = orgtest::loaded<frmCroInfo>();
    QVERIFY(w);
    // The main window is locked for as long as the company window is open, and is released when
    // that closes.
    QVERIFY(!main->isEnabled());
    QCOMPARE(w->txtInfo[0]->text(), QStringLiteral("旧名称"));
    w->txtInfo[0]->setText(typed);
    w->cmdEdit[0]->click();
    QVERIFY(svc.messages().shown.empty());
    // The root changes with the save itself, while the company window is still open.
    QCOMPARE(main->nodeByKey(QStringLiteral("A"))->text(0), root);
    QVERIFY(ui::isLoaded(w));
    w->cmdEdit[1]->click();
    QVERIFY(main->isEnabled());
}

void TestFrmCroInfo::screenshots() {
    test::Services svc;
    test::TempDb db;
    const QString picture = writePicture(db.folder(), QStringLiteral("logo.bmp"), "BMP");
    db.exec(QStringLiteral("insert into 公司信息 values ('某某县农村信用合作联社','张三','0731-1234567','0731-7654321','410000',"
                           "'某某县城关镇人民路88号','www.example.cn',?)"),
            {picture});
    auto* w = new frmCroInfo;
    w->show();
    // One picture is taken at the smallest allowed size and one at a large size, where layout
    // trouble shows first. The test checks only that a picture was produced, not how it looks.
    w->resize(w->minimumSize());
    test::settle(50);
    QVERIFY(!test::screenshot(w, QStringLiteral("frmCroInfo_min")).isEmpty());
    w->resize(1100, 700);
    test::settle(50);
    QVERIFY(!test::screenshot(w, QStringLiteral("frmCroInfo_large")).isEmpty());
    w->close();
}

// The class is declared in a .cpp file, so the moc output has to be included here, after the
// declaration.
QUELLMARK_TEST_MAIN(TestFrmCroInfo)
#include "test_frmCroInfo.moc"
