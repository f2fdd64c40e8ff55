// One farmer's card: opened from the editor's button and from the main
// list's pop-up, saved through the preview's PDF button and read back with
// pdftotext and pdfimages.
#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "core/schema/FarmerPhotos.h"
#include "forms/admin/PrintList.h"
#include "forms/common/DataGrid.h"
#include "forms/common/Form.h"
#include "tests/common/Engines.h"
#include "tests/records/EditorFixture.h"

using namespace test;

namespace {

// Every column of a farmer, each with a value of its own. The long
// assessment texts wrap on the card.
const std::vector<std::pair<QString, QString>>& fullFarmer() {
    // Built on the first call and handed out by reference, so a test that needs other values
    // copies the list first, as longTextsStayOnOnePage does. Department, name, number and photo
    // path are not in it: the tests give the first three to addFarmer directly and the path
    // through asParams.
    static const std::vector<std::pair<QString, QString>> columns = {
        {"合同编号", "A01F100"},
        {"登记日期", "2021-03-04"},
        {"出生日期", "1975-12-30"},
        {"性别", "男"},
        {"民族", "回族"},
        {"籍贯", "河北沧州"},
        {"政治面貌", "群众"},
        {"户口性质", "农业户口"},
        {"乡(镇)", "城关镇"},
        {"村", "东关村"},
        {"组", "第三组"},
        {"项目1", "种植"},
        {"单位1", "亩"},
        {"品种1", "小麦"},
        {"项目2", "养殖"},
        {"单位2", "头"},
        {"品种2", "肉牛"},
        {"状态", "正常"},
        {"身份证号", "11010519491231002X"},
        {"家庭人口", "5"},
        {"承包土地(亩)", "12.5"},
        {"民间借贷(万元)", "0.8"},
        {"身体状况", "健康"},
        {"其他主要成员", "父亲张大山母亲李秀兰"},
        {"配偶姓名", "王桂芳"},
        {"欠信用社贷(万元)", "3.2"},
        {"配偶单位", "县第二中学"},
        {"其他", "兼营农机修理"},
        {"遵纪守法情况", QString("遵纪守法,邻里和睦,无不良记录。").repeated(8)},
        {"借款人信用状况", QString("按期还本付息,信用良好。").repeated(10)},
        {"信贷员意见", "同意发放 credit line after review; 建议额度五万元"},
        {"信用社意见", "同意"},
        {"核定借款额度", QString("核定额度伍万元整,期限一年。").repeated(6)},
        {"年龄", "46"},
        {"配偶年龄", "44"},
        {"收入(元)1", "900"},
        {"收入(元)2", "7600"},
    };
    return columns;
}

// The captions without their colon, which the tests add before they search. They are the 37
// columns of fullFarmer plus 隶属部门, 姓名 and 农户编号, so a column added there needs its caption here
// too.
const QStringList kCaptions = {
    "隶属部门",         "合同编号",     "登记日期",     "姓名",         "农户编号",  "性别",     "民族",
    "出生日期",         "年龄",         "政治面貌",     "身份证号",     "籍贯",      "户口性质", "身体状况",
    "家庭人口",         "其他主要成员", "承包土地(亩)", "乡(镇)",       "组",        "村",       "民间借贷(万元)",
    "欠信用社贷(万元)", "其他",         "配偶姓名",     "配偶年龄",     "配偶单位",  "状态",     "遵纪守法情况",
    "借款人信用状况",   "信贷员意见",   "信用社意见",   "核定借款额度", "项目1",     "品种1",    "单位1",
    "收入(元)1",        "项目2",        "品种2",        "单位2",        "收入(元)2",
};

// The PDF's text as pdftotext gives it (the characters drawn, radicals
// and ideographs each as they are).
QString readable(const QString& extracted) {
    // A value that wraps on the card comes out of pdftotext with a line break inside it. With all
    // whitespace gone it is one run of characters again and can be found whole.
    QString s = extracted;
    s.remove(QRegularExpression(QStringLiteral("\\s")));
    return s;
}

// Runs a command-line tool to its end and returns what it printed. A tool that cannot be started,
// takes over a minute or exits with an error gives a warning and an empty string, which pdfPages
// then turns into -1.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << program << "failed:" << p.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The PDF's text in the order it is drawn, without whitespace.
QString pdfText(const QString& pdf) { return readable(run("pdftotext", {"-raw", pdf, "-"})); }

// pdfinfo prints a line such as "Pages:  1"; mid(6) drops the six characters of "Pages:" and the
// trimmed rest is the number. -1 equals no page count a test expects.
int pdfPages(const QString& pdf) {
    for (const QString& line : run("pdfinfo", {pdf}).split('\n'))
        if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
    return -1;
}

// "width x height" of every image in the PDF.
QStringList pdfImages(const QString& pdf) {
    QStringList sizes;
    const QStringList lines = run("pdfimages", {"-list", pdf}).split('\n');
    // The first two lines of the listing are the headings and a rule, so the images start at index
    // 2. A line "1 0 image 295 413 ..." splits into fields whose numbers 3 and 4 are width and
    // height, giving "295x413"; the empty last line has too few fields and is passed over.
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(' ', Qt::SkipEmptyParts);
        if (f.size() > 4) sizes << f[3] + "x" + f[4];
    }
    return sizes;
}

// Takes the wanted text by value because it is stripped the same way as the PDF's text. "credit
// line after review" is therefore searched as "creditlineafterreview"; without this a value
// containing spaces would not be found.
bool has(const QString& text, QString wanted) {
    wanted.remove(QRegularExpression(QStringLiteral("\\s")));
    return text.contains(wanted);
}

// The print preview that is open (shown by the command), or null.
printlist::PrintPreview* openPreview() {
    // The list of top-level widgets holds hidden windows too, so a preview that was closed but not
    // yet deleted has to be left out by its visibility.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<printlist::PrintPreview*>(w); p && p->isVisible()) return p;
    return nullptr;
}

// Saves the open preview as a PDF through its button, the file dialog
// answering `path`.
bool saveThroughButton(Services& svc, printlist::PrintPreview* preview, const QString& path) {
    // The answer must be queued before the click, since the click itself asks for the file name.
    // The file is looked for as soon as the click returns, so the saving has to be finished by
    // then.
    svc.files().answers.push_back(path);
    QTest::mouseClick(preview->cmdPdf, Qt::LeftButton);
    return QFileInfo::exists(path);
}

// Writes a single-colour PNG and returns its path, or an empty string if the file could not be
// written.
QString writePhoto(const QString& path, QSize size) {
    QImage img(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    img.fill(QColor(200, 60, 40));
    // 295 pixels at 11811 per metre are 25 mm and 413 are 35 mm.
    img.setDotsPerMeterX(11811);  // 300 dpi: a one-inch photo on paper
    img.setDotsPerMeterY(11811);
    return img.save(path, "PNG") ? path : QString();
}

// Turns the text pairs into the name and QVariant pairs addFarmer takes and puts the photo path
// last. An empty path is passed on as well, for a farmer without a photo.
std::vector<std::pair<QString, QVariant>> asParams(const std::vector<std::pair<QString, QString>>& columns, const QString& photo) {
    std::vector<std::pair<QString, QVariant>> extra;
    for (const auto& [c, v] : columns) extra.emplace_back(c, v);
    extra.emplace_back("照片路径", photo);
    return extra;
}

}  // namespace

class TestFarmerCard : public QObject {
    Q_OBJECT
private slots:
    void cardFromTheEditor_data();
    void cardFromTheEditor();
    void cardPrintsTheServersPhoto();
    void commandOnlyForASavedFarmer();
    void cardFromTheListPopup();
    void longTextsStayOnOnePage();
};

// The expected size is in the image's own pixels, so the row with a photo also shows that it goes
// into the PDF without being scaled down. In the other row the farmer has a path but no file lies
// there, and the card must print all the same, without an image.
void TestFarmerCard::cardFromTheEditor_data() {
    QTest::addColumn<bool>("photoFile");
    QTest::addColumn<QStringList>("images");
    QTest::newRow("photo") << true << QStringList{"295x413"};
    QTest::newRow("photo file gone") << false << QStringList{};
}

void TestFarmerCard::cardFromTheEditor() {
    QFETCH(bool, photoFile);
    QFETCH(QStringList, images);
    EditorFixture f;
    const QString photo = f.db.folder() + "/photo.png";
    if (photoFile) QVERIFY(!writePhoto(photo, {295, 413}).isEmpty());
    // The path is stored in both rows of the test; only the file behind it differs.
    f.db.addFarmer("F100", f.dept1, "张建国", asParams(fullFarmer(), photo));
    frmEdit* e = f.openFor("F100");
    auto* button = e->findChild<QPushButton*>("cmdPrintCard");
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("打印档案..."));
    QVERIFY(button->isEnabled());
    screenshot(e, "card_editor");

    QTest::mouseClick(button, Qt::LeftButton);
    // Looked for without waiting, so the button has to show the preview before its click handler
    // returns.
    printlist::PrintPreview* preview = openPreview();
    QVERIFY(preview);
    QCOMPARE(preview->pageCount(), 1);
    QVERIFY(!preview->cmdOpenSheet->isVisible());
    QCOMPARE(preview->printer()->pageLayout().orientation(), QPageLayout::Portrait);
    screenshot(preview, photoFile ? "card_preview" : "card_preview_nophoto");

    const QString pdf = f.db.folder() + "/card.pdf";
    QVERIFY(saveThroughButton(f.svc, preview, pdf));
    // Neither the missing photo nor the saving may bring up a message.
    QCOMPARE(f.svc.messages().texts(), QStringList());
    if (photoFile) {  // kept for a look at the page
        // QFile::copy does not overwrite, so the page of an earlier run has to go first.
        QFile::remove(QDir(qEnvironmentVariable("QUELLMARK_SHOTS", "/tmp/shots")).filePath("card.pdf"));
        QFile::copy(pdf, QDir(qEnvironmentVariable("QUELLMARK_SHOTS", "/tmp/shots")).filePath("card.pdf"));
    }
    QCOMPARE(pdfPages(pdf), 1);
    const QString text = pdfText(pdf);
    QVERIFY2(has(text, "测试信用社"), qPrintable(text));
    // Expected with and without a photo, so this is text of the card itself and not a sign that
    // the image is there.
    QVERIFY(has(text, "一寸照片"));
    for (const QString& c : kCaptions) QVERIFY2(has(text, c + ":"), qPrintable(c));
    QVERIFY(has(text, "一部"));
    QVERIFY(has(text, "张建国"));
    QVERIFY(has(text, "F100"));
    for (const auto& [c, v] : fullFarmer()) QVERIFY2(has(text, v), qPrintable(c + ": " + v));
    QVERIFY(has(text, "信贷员:______审批人:______日期:______"));
    QCOMPARE(pdfImages(pdf), images);
    // Left open, this preview could be the one openPreview finds next.
    preview->close();
}

// On a server the card prints the photo the server keeps, whatever this
// computer's disk holds at the farmer's path.
void TestFarmerCard::cardPrintsTheServersPhoto() {
    QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql"));
    EditorFixture f(true, QStringLiteral("postgresql"));
    // The path names a file of another computer, so an image in the PDF can only come from the one
    // stored below.
    f.db.addFarmer("F100", f.dept1, "张建国", asParams(fullFarmer(), "C:/另一台电脑/照片.jpg"));
    QImage img(295, 413, QImage::Format_RGB32);
    img.fill(QColor(200, 60, 40));
    img.setDotsPerMeterX(11811);
    img.setDotsPerMeterY(11811);
    QByteArray jpg;
    QBuffer buffer(&jpg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(img.save(&buffer, "JPG"));
    // The photo is kept under the farmer's rowid, so the farmer has to be added before it can be
    // stored.
    photos::store(f.db.check(), f.db.scalar("select rowid from 农户详细资料 where 农户编号 = 'F100'").toLongLong(),
                  {QStringLiteral("jpg"), jpg});
    frmEdit* e = f.openFor("F100");
    QTest::mouseClick(e->findChild<QPushButton*>("cmdPrintCard"), Qt::LeftButton);
    printlist::PrintPreview* preview = openPreview();
    QVERIFY(preview);
    screenshot(preview, "card_preview_server_photo");
    const QString pdf = f.db.folder() + "/card.pdf";
    QVERIFY(saveThroughButton(f.svc, preview, pdf));
    QCOMPARE(pdfImages(pdf), QStringList{"295x413"});
    preview->close();
}

void TestFarmerCard::commandOnlyForASavedFarmer() {
    EditorFixture f;
    // A farmer is already in the table, so the button is disabled because the editor is adding,
    // not because there is nobody to print.
    f.db.addFarmer("001", f.dept1, "甲");
    frmEdit* e = f.openForAdd();
    auto* button = e->findChild<QPushButton*>("cmdPrintCard");
    QVERIFY(button);
    QVERIFY(!button->isEnabled());
    // Saved, the farmer can be printed.
    setBox(e, "农户编号", "002");
    e->cboManage->setCurrentIndex(0);
    QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
    QVERIFY(button->isEnabled());
    // Adding again: disabled; 取消 goes back to the saved farmer.
    QTest::mouseClick(e->cmdEdit[0], Qt::LeftButton);
    QVERIFY(!button->isEnabled());
    QTest::mouseClick(e->cmdEdit[2], Qt::LeftButton);
    QVERIFY(button->isEnabled());
    // Deleted: nothing to print.
    f.svc.messages().answers.push_back(ui::Answer::Yes);
    QTest::mouseClick(e->cmdEdit[3], Qt::LeftButton);
    QCOMPARE(f.svc.messages().last(), QStringLiteral("删除成功!"));
    QVERIFY(!button->isEnabled());
    // A disabled button ignores the click, so no preview may appear.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!openPreview());
}

void TestFarmerCard::cardFromTheListPopup() {
    // Without the main window at first: the farmers are added before it is created below, so that
    // its list has them when it opens.
    EditorFixture f(false);
    const QString photo = writePhoto(f.db.folder() + "/photo.png", {120, 160});
    f.db.addFarmer("F001", f.dept2, "李四");
    f.db.addFarmer("F100", f.dept1, "张建国", asParams(fullFarmer(), photo));
    f.db.addFarmer("F200", f.dept1, "王五");
    session().CurrentUserName = QStringLiteral("admin");
    f.main = new frmInfo();
    f.main->show();
    // The cell's position is needed for the click, so the window has to be on the screen first.
    QVERIFY(QTest::qWaitForWindowExposed(f.main));
    ui::DataGrid* grid = f.main->dgdmain;
    QAbstractItemModel* model = grid->model();
    // Looks the farmer up by the number in column 0, so the test does not depend on the list's
    // sort order.
    int row = -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data().toString() == "F100") row = r;
    QVERIFY(row >= 0);
    QWidget* vp = grid->viewport();
    const QPoint cell = grid->visualRect(model->index(row, 2)).center();
    // The pop-up of the row the user clicks with the right button: that
    // row becomes the current one.
    QTest::mouseClick(vp, Qt::RightButton, {}, cell);
    QMenu* popup = nullptr;
    // The pop-up need not be there yet when the click returns, so it is waited for; the same goes
    // for the preview further down.
    QVERIFY(waitFor([&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
    QAction* card = popup->findChild<QAction*>(QStringLiteral("mnuPrintCard"));
    QVERIFY(card && popup->actions().contains(card));
    QCOMPARE(card->text(), QStringLiteral("打印档案..."));
    screenshot(popup, "card_list_popup");
    // Down to the card's command, then Enter.
    for (int i = 0; i < popup->actions().size() && popup->activeAction() != card; ++i) QTest::keyClick(popup, Qt::Key_Down);
    // The loop stops after as many key presses as the menu has entries, so a command the keys
    // cannot reach fails here instead of looping forever.
    QCOMPARE(popup->activeAction(), card);
    QTest::keyClick(popup, Qt::Key_Return);
    printlist::PrintPreview* preview = nullptr;
    QVERIFY(waitFor([&] { return (preview = openPreview()) != nullptr; }));

    const QString pdf = f.db.folder() + "/list.pdf";
    QVERIFY(saveThroughButton(f.svc, preview, pdf));
    const QString text = pdfText(pdf);
    for (const QString& c : kCaptions) QVERIFY2(has(text, c + ":"), qPrintable(c));
    QVERIFY(has(text, "张建国"));
    // The neighbours in the list must not get onto the card.
    QVERIFY(!has(text, "李四"));
    QVERIFY(!has(text, "王五"));
    for (const auto& [c, v] : fullFarmer()) QVERIFY2(has(text, v), qPrintable(c + ": " + v));
    QCOMPARE(pdfImages(pdf), QStringList{"120x160"});
    preview->close();
}

void TestFarmerCard::longTextsStayOnOnePage() {
    EditorFixture f;
    // A copy, since fullFarmer returns the one shared list.
    std::vector<std::pair<QString, QString>> columns = fullFarmer();
    // Five columns get their own name and then a sentence of 8 characters 40 times, so 遵纪守法情况
    // becomes 6 + 320 = 326 characters. arg replaces every %1 in the repeated text at once. The
    // name in front makes each text different, so one cannot be found in place of another.
    for (auto& [c, v] : columns)
        if (c == "遵纪守法情况" || c == "借款人信用状况" || c == "信贷员意见" || c == "信用社意见" || c == "核定借款额度")
            v = c + QString("意见内容第%1段。").repeated(40).arg(7);
    f.db.addFarmer("F100", f.dept1, "张建国", asParams(columns, {}));
    frmEdit* e = f.openFor("F100");
    QTest::mouseClick(e->findChild<QPushButton*>("cmdPrintCard"), Qt::LeftButton);
    printlist::PrintPreview* preview = openPreview();
    QVERIFY(preview);
    screenshot(preview, "card_preview_long");
    const QString pdf = f.db.folder() + "/long.pdf";
    QVERIFY(saveThroughButton(f.svc, preview, pdf));
    // One page alone could also mean that text was cut off, so the full texts and the signature
    // line are searched for as well.
    QCOMPARE(pdfPages(pdf), 1);
    const QString text = pdfText(pdf);
    for (const auto& [c, v] : columns) QVERIFY2(has(text, v), qPrintable(c + "\n" + text));
    QVERIFY(has(text, "信贷员:______审批人:______日期:______"));
    preview->close();
}

QUELLMARK_TEST_MAIN(TestFarmerCard)
#include "test_farmerCard.moc"
