/*
 * Builds the import window and drives farmer_import's preview, run and report text from it. A
 * browsed or typed path goes to loadFile, which resets the reading choices and calls
 * refreshPreview; that fills m_preview, from which showMapping, showSheet, showPreview and setIdle
 * set the controls. Later changes of a choice go back through refreshPreview, with rematch true
 * where the file's columns may come out different and false where the user's mapping must stay.
 * m_filling silences the handlers while code sets the boxes. m_running blocks rereading and a
 * second start while cmdImport_Click processes events in the middle of a run.
 */
#include "forms/admin/frmImport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/db/DbError.h"
#include "core/Notifier.h"
#include "core/ignore.h"
#include "core/session.h"
#include "core/stores/DepartmentStore.h"
#include "core/textrules.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Services.h"

namespace {

// Cell backgrounds of the preview. The text showPreview puts in lblCount names them as red, yellow
// and blue, so a change of colour here needs that text changed too.
const QColor kRefused(255, 205, 205);
const QColor kWarned(255, 240, 180);
const QColor kDropped(205, 225, 255);

// The word for the 结果 column. Refuse leaves the switch and shares the last return, so a value
// outside the enumeration would also read 拒绝.
QString actionText(farmer_import::RowCheck::Action a) {
    switch (a) {
    case farmer_import::RowCheck::Add: return QStringLiteral("新增");
    case farmer_import::RowCheck::Update: return QStringLiteral("更新");
    case farmer_import::RowCheck::Skip: return QStringLiteral("跳过");
    case farmer_import::RowCheck::Ignore: return QStringLiteral("略过");
    case farmer_import::RowCheck::Refuse: break;
    }
    return QStringLiteral("拒绝");
}

// Shown in two places: as the mapping choice that carries -1, and behind the header of an unmapped
// column in the preview.
const QString kNotImported = QStringLiteral("(不导入)");

}  // namespace

// The controls are made without a parent and wired first; installing the layouts at the end makes
// them children of the window, which then owns them. Handlers that fire during construction do no
// reading, because refreshPreview returns while m_path is empty.
frmImport::frmImport() : ui::FormWidget(ui::MainWindowUse::Disable) {
    setObjectName(QStringLiteral("frmImport"));
    setWindowTitle(QStringLiteral("导入农户资料"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    setFont(QFont(QStringLiteral("宋体"), 9));

    auto* fileLabel = new QLabel(QStringLiteral("文件(&F):"));
    txtFile = new QLineEdit;
    txtFile->setObjectName(QStringLiteral("txtFile"));
    fileLabel->setBuddy(txtFile);
    // A path may be typed (or pasted) as well as chosen: it is read when the
    // box is left or Enter is pressed in it.
    connect(txtFile, &QLineEdit::editingFinished, this, [this] { takeTypedFile(); });
    cmdBrowse = new QPushButton(QStringLiteral("浏览(&B)..."));
    cmdBrowse->setObjectName(QStringLiteral("cmdBrowse"));
    cmdBrowse->setAutoDefault(false);
    connect(cmdBrowse, &QPushButton::clicked, this, &frmImport::cmdBrowse_Click);

    auto* encodingLabel = new QLabel(QStringLiteral("CSV 编码(&N):"));
    cboEncoding = new QComboBox;
    cboEncoding->setObjectName(QStringLiteral("cboEncoding"));
    // Auto must stay the first entry, since loadFile goes back to it by index 0. The enumeration
    // value travels as item data, and options() casts it back.
    for (auto e : {sheetin::Encoding::Auto, sheetin::Encoding::Utf8, sheetin::Encoding::Gb18030})
        cboEncoding->addItem(sheetin::encodingName(e), int(e));
    encodingLabel->setBuddy(cboEncoding);
    // Another encoding can change the header texts themselves, so the columns are matched again
    // and a mapping chosen by hand is given up.
    connect(cboEncoding, &QComboBox::currentIndexChanged, this, [this] { refreshPreview(true); });

    auto* sheetLabel = new QLabel(QStringLiteral("工作表(&S):"));
    cboSheet = new QComboBox;
    cboSheet->setObjectName(QStringLiteral("cboSheet"));
    cboSheet->setMinimumContentsLength(12);
    sheetLabel->setBuddy(cboSheet);
    connect(cboSheet, &QComboBox::currentIndexChanged, this, [this] {
        if (m_filling) return;
        m_filling = true;
        // Set under m_filling, so that the spin box's own handler stays quiet and the file is read
        // once, by the call below, instead of twice.
        spnHeader->setValue(0);  // the header of another sheet is looked for again
        m_filling = false;
        refreshPreview(true);
    });
    auto* headerLabel = new QLabel(QStringLiteral("表头所在行(&H):"));
    spnHeader = new QSpinBox;
    spnHeader->setObjectName(QStringLiteral("spnHeader"));
    spnHeader->setRange(0, sheetin::kMaxRows);
    // Qt shows this text in place of the minimum, so 0 reads as 自动 while value() still gives 0 to
    // options().
    spnHeader->setSpecialValueText(QStringLiteral("自动"));
    spnHeader->setToolTip(QStringLiteral("表头(列名)在工作表的第几行;“自动”取前 %1 行中与农户资料的列名对上最多的一行")
                              .arg(farmer_import::kHeaderSearchRows));
    headerLabel->setBuddy(spnHeader);
    connect(spnHeader, &QSpinBox::valueChanged, this, [this] {
        if (!m_filling) refreshPreview(true);
    });

    auto* existingBox = new QGroupBox(QStringLiteral("农户编号已存在时"));
    optSkip = new QRadioButton(QStringLiteral("跳过(&K)"));
    optSkip->setObjectName(QStringLiteral("optSkip"));
    optUpdate = new QRadioButton(QStringLiteral("更新该农户(&U)"));
    optUpdate->setObjectName(QStringLiteral("optUpdate"));
    optSkip->setChecked(true);
    chkClearEmpty = new QCheckBox(QStringLiteral("空白单元格清除原有内容(&E)"));
    chkClearEmpty->setObjectName(QStringLiteral("chkClearEmpty"));
    chkClearEmpty->setToolTip(QStringLiteral("不选时,更新只改文件中有内容的单元格,空白单元格保留档案中原有的内容"));
    chkClearEmpty->setEnabled(false);
    connect(optUpdate, &QRadioButton::toggled, this, [this](bool on) { chkClearEmpty->setEnabled(on && !m_running); });
    // Only the checks change here, not the columns, so rematch is false and the user's mapping
    // survives.
    connect(chkClearEmpty, &QCheckBox::toggled, this, [this] { refreshPreview(false); });
    // The clearing choice on a line of its own, under 更新该农户 which it belongs to.
    auto* existingLayout = new QGridLayout(existingBox);
    existingLayout->addWidget(optSkip, 0, 0);
    existingLayout->addWidget(optUpdate, 0, 1);
    existingLayout->addWidget(chkClearEmpty, 1, 1);
    existingLayout->setColumnStretch(2, 1);
    // optSkip needs no handler: the two radio buttons exclude each other, so choosing either one
    // toggles optUpdate. The earlier connection enables chkClearEmpty first, as Qt calls slots in
    // the order they were connected.
    connect(optUpdate, &QRadioButton::toggled, this, [this] { refreshPreview(false); });

    auto* lostBox = new QGroupBox(QStringLiteral("身份证号、合同编号丢失末尾数字时"));
    chkDropLost = new QCheckBox(QStringLiteral("仍导入该行,只舍弃该单元格(&L)"));
    chkDropLost->setObjectName(QStringLiteral("chkDropLost"));
    chkDropLost->setToolTip(
        QStringLiteral("电子表格把 16 位以上的编号存为数字时只保留 15 位有效数字,末尾的数字已经丢失。\n"
                       "不选时拒绝这样的行;选中时该行照常导入,只是不导入这个单元格(更新时保留档案中原有的内容),\n"
                       "预览和报告列出每个舍弃的单元格。农户编号这样丢失时总是拒绝该行。"));
    connect(chkDropLost, &QCheckBox::toggled, this, [this] { refreshPreview(false); });
    auto* lostLayout = new QHBoxLayout(lostBox);
    lostLayout->addWidget(chkDropLost);
    lostLayout->addStretch(1);

    auto* departmentBox = new QGroupBox(QStringLiteral("未知的隶属部门"));
    chkCreate = new QCheckBox(QStringLiteral("新建部门(&P),上层部门:"));
    chkCreate->setObjectName(QStringLiteral("chkCreate"));
    cboParent = new QComboBox;
    cboParent->setObjectName(QStringLiteral("cboParent"));
    // The visible text differs from the data: options() reads the data, so this entry gives an
    // empty parent name, while the entries below carry the department's name in both.
    cboParent->addItem(QStringLiteral("(无上层)"), QString());
    // A failed read must not keep the window from opening, because the parent matters only when
    // departments are to be created.
    try {
        for (const QString& name : stores::namesBelowLevel(session().mainConnection(), 5)) cboParent->addItem(name, name);
    } catch (...) {
        ignoreError("the departments could not be read; the parent list offers only (无上层)");
    }
    cboParent->setEnabled(false);
    auto* departmentLayout = new QHBoxLayout(departmentBox);
    departmentLayout->addWidget(chkCreate);
    departmentLayout->addWidget(cboParent, 1);
    // The parent box follows the check box here at once; setIdle applies the same rule when a run
    // starts or ends.
    connect(chkCreate, &QCheckBox::toggled, this, [this](bool on) {
        cboParent->setEnabled(on && !m_running);
        refreshPreview(false);
    });
    connect(cboParent, &QComboBox::currentIndexChanged, this, [this] { refreshPreview(false); });

    stbImport = new QTabWidget;
    stbImport->setObjectName(QStringLiteral("stbImport"));
    grdMap = new QTableWidget(0, 2);
    grdMap->setObjectName(QStringLiteral("grdMap"));
    grdMap->setHorizontalHeaderLabels({QStringLiteral("文件中的列"), QStringLiteral("导入到")});
    grdMap->horizontalHeader()->setStretchLastSection(true);
    grdMap->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    grdMap->setColumnWidth(0, 180);
    grdMap->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdPreview = new QTableWidget;
    grdPreview->setObjectName(QStringLiteral("grdPreview"));
    grdPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdPreview->setWordWrap(false);
    txtReport = new QPlainTextEdit;
    txtReport->setObjectName(QStringLiteral("txtReport"));
    txtReport->setReadOnly(true);
    stbImport->addTab(grdMap, QStringLiteral("列的对应"));
    stbImport->addTab(grdPreview, QStringLiteral("预览"));
    stbImport->addTab(txtReport, QStringLiteral("报告"));

    lblCount = new QLabel;
    lblCount->setObjectName(QStringLiteral("lblCount"));
    proBar = new QProgressBar;
    proBar->setObjectName(QStringLiteral("proBar"));
    // Thousandths, the unit in which the progress callback of cmdImport_Click reports: 250 fills a
    // quarter of the bar.
    proBar->setRange(0, 1000);
    proBar->setTextVisible(false);
    proBar->setFixedHeight(16);

    cmdImport = new QPushButton(QStringLiteral("导入(&I)"));
    cmdImport->setObjectName(QStringLiteral("cmdImport"));
    cmdImport->setDefault(true);
    cmdStop = new QPushButton(QStringLiteral("停止(&T)"));
    cmdStop->setObjectName(QStringLiteral("cmdStop"));
    cmdSaveReport = new QPushButton(QStringLiteral("保存报告(&R)..."));
    cmdSaveReport->setObjectName(QStringLiteral("cmdSaveReport"));
    cmdClose = new QPushButton(QStringLiteral("关闭(&C)"));
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    for (QPushButton* b : {cmdStop, cmdSaveReport, cmdClose}) b->setAutoDefault(false);
    connect(cmdImport, &QPushButton::clicked, this, &frmImport::cmdImport_Click);
    connect(cmdStop, &QPushButton::clicked, this, &frmImport::cmdStop_Click);
    connect(cmdSaveReport, &QPushButton::clicked, this, &frmImport::cmdSaveReport_Click);
    connect(cmdClose, &QPushButton::clicked, this, [this] {
        if (!m_running) close();
    });
    // Enter presses the focused button, otherwise 导入; Esc stops a running
    // import, otherwise closes the window.
    for (QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, [this] {
            // Enter in the file box first loads a newly typed path and does nothing more, so that
            // nothing is imported unseen. Pressed again with the path unchanged, takeTypedFile
            // returns false, and as no button has the focus the key goes to 导入.
            if (focusWidget() == txtFile && takeTypedFile()) return;
            auto* focused = qobject_cast<QPushButton*>(focusWidget());
            QPushButton* target = focused ? focused : cmdImport;
            // click() on a disabled button does nothing in Qt either; the test states the rule
            // that Enter cannot start an import before a preview exists.
            if (target->isEnabled()) target->click();
        });
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        // An open drop-down list (a column's mapping) is closed, nothing else.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            // The drop-down list of a combo box sits in a popup whose parent is the box, so the
            // box is asked to hide it and keeps its own state in step.
            QWidget* owner = popup->parentWidget();
            if (auto* box = qobject_cast<QComboBox*>(owner)) box->hidePopup();
            else popup->close();
            return;
        }
        if (m_running) cmdStop->click();
        else cmdClose->click();
    });

    auto* top = new QGridLayout;
    top->addWidget(fileLabel, 0, 0);
    top->addWidget(txtFile, 0, 1);
    top->addWidget(cmdBrowse, 0, 2);
    top->addWidget(encodingLabel, 1, 0);
    auto* encodingRow = new QHBoxLayout;
    encodingRow->addWidget(cboEncoding);
    encodingRow->addSpacing(12);
    encodingRow->addWidget(sheetLabel);
    encodingRow->addWidget(cboSheet, 1);
    encodingRow->addSpacing(12);
    encodingRow->addWidget(headerLabel);
    encodingRow->addWidget(spnHeader);
    encodingRow->addStretch(1);
    top->addLayout(encodingRow, 1, 1, 1, 2);
    top->setColumnStretch(1, 1);

    // The identifiers' choice under the other two: beside them it would not
    // fit the window's smallest width.
    auto* choices = new QGridLayout;
    choices->addWidget(existingBox, 0, 0);
    choices->addWidget(departmentBox, 0, 1);
    choices->addWidget(lostBox, 1, 0, 1, 2);
    choices->setColumnStretch(0, 1);
    choices->setColumnStretch(1, 2);

    lblCount->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdImport);
    buttons->addWidget(cmdStop);
    buttons->addWidget(cmdSaveReport);
    buttons->addWidget(cmdClose);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(8);
    outer->addLayout(top);
    outer->addLayout(choices);
    outer->addWidget(stbImport, 1);
    outer->addWidget(lblCount);
    outer->addWidget(proBar);
    outer->addLayout(buttons);

    // Reads and sets nearly all the controls, so it can run only after they have been created.
    setIdle();
    setMinimumSize(640, 460);
    resize(820, 560);
    // Has to follow resize(): half of the final size is subtracted from the centre of the free
    // screen area to get the top left corner.
    if (QScreen* s = QGuiApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

// Null when the row is out of range or holds no combo box; options() counts on that and does not
// test the range itself.
QComboBox* frmImport::mapBox(int fileColumn) const { return qobject_cast<QComboBox*>(grdMap->cellWidget(fileColumn, 1)); }

// Collects the choices as they stand now. Without the mapping, o.mapping stays as constructed and
// the columns are left to be matched by the import code; with it, entry i belongs to file column
// i.
farmer_import::Options frmImport::options(bool withMapping) const {
    farmer_import::Options o;
    o.existing = optUpdate->isChecked() ? farmer_import::Existing::Update : farmer_import::Existing::Skip;
    o.createDepartments = chkCreate->isChecked();
    o.parentDepartment = cboParent->currentData().toString();
    o.encoding = sheetin::Encoding(cboEncoding->currentData().toInt());
    // The sheet is passed as its position counted from 1, in text: index 0 gives "1". With nothing
    // selected, as just after loadFile has emptied the list, the string is empty.
    o.sheet = cboSheet->currentIndex() >= 0 ? QString::number(cboSheet->currentIndex() + 1) : QString();
    o.headerRow = spnHeader->value();
    // Both must hold, because chkClearEmpty keeps its tick when the user goes back to 跳过 and it is
    // merely disabled.
    o.clearEmpty = optUpdate->isChecked() && chkClearEmpty->isChecked();
    o.dropLostDigits = chkDropLost->isChecked();
    o.backupFolder = programFolder();
    if (withMapping)
        for (int i = 0; i < grdMap->rowCount(); ++i) o.mapping.push_back(mapBox(i) ? mapBox(i)->currentData().toInt() : -1);
    return o;
}

void frmImport::cmdBrowse_Click() {
    const QString chosen = ui::fileDialogs().getOpenFileName(
        this, QStringLiteral("导入农户资料"),
        QStringLiteral(
            "Excel 工作簿和 CSV 文件(*.xls *.xlsx *.csv);;Excel 97-2003 工作簿(*.xls);;Excel 2007 工作簿(*.xlsx);;CSV 文件(*.csv)"));
    // A cancelled dialog gives an empty name; the file loaded before then stays. Choosing the same
    // file again does reread it, as loadFile does not compare paths.
    if (chosen.trimmed().isEmpty()) return;
    loadFile(chosen);
}

bool frmImport::takeTypedFile() {
    // Brought to forward slashes, the form m_path is compared in, because loadFile shows the path
    // with the platform's own separators.
    const QString typed = QDir::fromNativeSeparators(txtFile->text().trimmed());
    // editingFinished can come more than once for one entry, for instance on Enter and again when
    // the focus leaves. The comparison lets only the first load the file, and also keeps a path
    // that failed from reporting its error again each time the box is left.
    if (typed.isEmpty() || typed == m_path || m_running) return false;
    loadFile(typed);
    return true;
}

void frmImport::loadFile(const QString& path) {
    // Set before anything is read: should an error message take the focus from the file box,
    // takeTypedFile already finds the path unchanged.
    m_path = path;
    txtFile->setText(QDir::toNativeSeparators(path));
    // Three boxes change here; without the flag their handlers would read the new file with half
    // of the old choices still in place.
    m_filling = true;
    cboEncoding->setCurrentIndex(0);
    cboSheet->clear();  // the sheet and the header row found anew
    spnHeader->setValue(0);
    m_filling = false;
    // Needed before refreshPreview, whose closing setIdle enables the encoding box from it.
    m_csv = sheetin::kindOf(path) == sheetin::FileKind::Csv;
    // The report belongs to the file before; dropping it also disables 保存报告, which would otherwise
    // offer it under the new file's name.
    m_haveReport = false;
    txtReport->clear();
    refreshPreview(true);
    stbImport->setCurrentWidget(grdMap);
}

// Reads the file again and redraws everything that depends on it. With rematch the mapping is
// worked out anew and the grid rebuilt; without it the combo boxes' choices are sent along and
// stay. Does nothing while boxes are being filled, during an import or before a file is chosen.
void frmImport::refreshPreview(bool rematch) {
    if (m_filling || m_running || m_path.isEmpty()) return;
    try {
        m_preview = farmer_import::preview(session().mainConnection(), m_path, options(!rematch));
    } catch (const sheetin::ReadError& e) {
        // Emptied so that no rows of an earlier reading stay on show; with no checks left, setIdle
        // also disables 导入.
        m_preview = {};
        ui::MsgBox(e.description(), ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
    } catch (const farmer_import::ImportError& e) {
        // A mapping without 农户编号: shown, so that the user can choose one.
        if (rematch || grdMap->rowCount() == 0) {
            try {
                farmer_import::Options o = options(false);
                // The index is -1 when the list has just been emptied by loadFile, which would
                // name no sheet; the first one is read then.
                auto src = sheetin::openSheet(m_path, o.encoding, std::max(0, cboSheet->currentIndex()));
                std::vector<xls::Cell> cells;
                int row = 0;
                m_preview = {};
                if (src->next(&cells, &row))
                    for (const auto& c : cells) m_preview.headers << textrules::trimSpaces(farmer_import::displayText(c));
                m_preview.columns = farmer_import::targetColumns(session().mainConnection());
                // Headers, columns and this proposal are enough for showMapping to offer the
                // choices. The checks stay empty, so 导入 remains disabled until a later preview
                // succeeds.
                m_preview.mapping = farmer_import::matchHeaders(m_preview.headers, m_preview.columns);
            } catch (...) {
                ignoreError("the chosen file's header row could not be read; the preview shows what was read");
            }
        } else {
            // The user's own mapping was refused: headers and columns are kept, his choices are
            // taken over, and the rows go, as they were checked under another mapping. Empty
            // checks also disable 导入.
            m_preview.mapping = options(true).mapping;
            m_preview.cells.clear();
            m_preview.checks.clear();
        }
        // Stays readable because showPreview leaves the label alone when there are no cells, as is
        // the case after both branches above.
        lblCount->setText(e.description());
    } catch (const db::DbError& e) {
        ui::ReportRunError(e.number(), e.description(), this);
    }
    // The grid is rebuilt only for a new match. A mapping box that changes calls with rematch
    // false, so it is not replaced in the middle of its own signal and the other choices are kept.
    if (rematch) showMapping();
    showSheet();
    showPreview();
    setIdle();
}

// The sheet and the header row the preview read, chosen by the user or found.
void frmImport::showSheet() {
    if (m_preview.sheets.isEmpty()) return;  // nothing read: the choice stays as it is
    // Selecting the sheet would otherwise run the handler that sets the header row to 0 and reads
    // the file again.
    m_filling = true;
    // A changed count is the sign of a new list. loadFile empties the box, so after a new file the
    // count is 0 and the names are always filled in; on later refreshes the list is left as it is.
    if (cboSheet->count() != m_preview.sheets.size()) {
        cboSheet->clear();
        for (const QString& name : m_preview.sheets) cboSheet->addItem(name.isEmpty() ? QStringLiteral("(CSV 文件)") : name);
    }
    if (!m_preview.sheets.isEmpty()) cboSheet->setCurrentIndex(m_preview.sheet);
    // The row that was found replaces 自动: if the header was found in row 3, the box shows 3 and
    // later refreshes ask for row 3, until another sheet or file sets it back to 0.
    if (m_preview.headerRow > 0) spnHeader->setValue(m_preview.headerRow);
    m_filling = false;
}

// Makes one row per file column, with a new combo box that the table then owns. The data of an
// entry is an index into m_preview.columns, or -1 for no import.
void frmImport::showMapping() {
    m_filling = true;
    grdMap->setRowCount(m_preview.headers.size());
    for (int i = 0; i < m_preview.headers.size(); ++i) {
        grdMap->setItem(i, 0, new QTableWidgetItem(m_preview.headers[i]));
        auto* box = new QComboBox;
        box->addItem(kNotImported, -1);
        for (int c = 0; c < int(m_preview.columns.size()); ++c) box->addItem(m_preview.columns[size_t(c)].name, c);
        // The mapping may be shorter than the headers; columns beyond its end count as not
        // imported.
        const int target = size_t(i) < m_preview.mapping.size() ? m_preview.mapping[size_t(i)] : -1;
        // Found by data, not by position, as 不导入 comes first: target 4 is entry 5, and -1 is entry
        // 0.
        box->setCurrentIndex(box->findData(target));
        // Connected after the first choice is set, so only later changes refresh the preview.
        connect(box, &QComboBox::currentIndexChanged, this, [this] { refreshPreview(false); });
        grdMap->setCellWidget(i, 1, box);
    }
    m_filling = false;
}

// Draws m_preview.cells with the verdicts in m_preview.checks, which must run parallel to it, and
// counts what the label reports. Two columns come first, so file column c stands in grid column c
// + 2.
void frmImport::showPreview() {
    grdPreview->clear();
    const int columns = m_preview.headers.size();
    grdPreview->setColumnCount(columns + 2);
    grdPreview->setRowCount(int(m_preview.cells.size()));
    QStringList headers{QStringLiteral("结果"), QStringLiteral("更新的内容、舍弃的单元格")};
    for (int i = 0; i < columns; ++i) {
        const int target = size_t(i) < m_preview.mapping.size() ? m_preview.mapping[size_t(i)] : -1;
        headers << (target >= 0 ? m_preview.headers[i] : QStringLiteral("%1 %2").arg(m_preview.headers[i], kNotImported));
    }
    grdPreview->setHorizontalHeaderLabels(headers);
    QStringList rowNumbers;
    int refused = 0, warned = 0, dropped = 0;
    for (int r = 0; r < int(m_preview.cells.size()); ++r) {
        const auto& check = m_preview.checks[size_t(r)];
        // The row header shows the number the check carries, not the position in the grid, so that
        // the two need not agree.
        rowNumbers << QString::number(check.row);
        auto* result = new QTableWidgetItem(actionText(check.action));
        if (check.action == farmer_import::RowCheck::Refuse) {
            result->setBackground(kRefused);
            result->setToolTip(check.reasons());
            ++refused;
        }
        if (check.action == farmer_import::RowCheck::Ignore) result->setToolTip(check.ignored);
        grdPreview->setItem(r, 0, result);
        QStringList changes;
        for (const auto& ch : check.changes) changes << QStringLiteral("%1:“%2”→“%3”").arg(ch.column, ch.before, ch.after);
        if (check.action == farmer_import::RowCheck::Update && changes.isEmpty()) changes << QStringLiteral("(没有改动)");
        if (check.action == farmer_import::RowCheck::Ignore) changes << check.ignored;
        // Dropped cells count only where the row itself is written; a refused or skipped row lists
        // none and does not raise the total.
        if (check.action == farmer_import::RowCheck::Add || check.action == farmer_import::RowCheck::Update)
            for (const auto& d : check.dropped) {
                changes << QStringLiteral("舍弃%1“%2”:%3").arg(d.column, d.text, d.why);
                ++dropped;
            }
        auto* changed = new QTableWidgetItem(changes.join(QStringLiteral("；")));
        changed->setToolTip(changes.join(QLatin1Char('\n')));
        grdPreview->setItem(r, 1, changed);
        for (int c = 0; c < columns; ++c) grdPreview->setItem(r, c + 2, new QTableWidgetItem(m_preview.cells[size_t(r)].at(size_t(c))));
        for (const auto& note : check.notes) {
            if (note.info) continue;
            // Counts notes, not rows: a row with two plain warnings adds 2, which is why the label
            // counts 处 here and 行 for refusals.
            if (!note.refused && !note.dropped) ++warned;
            // A note that belongs to no shown column has no cell to colour, so the reasons go to
            // the tooltip of the result cell.
            if (note.fileColumn < 0 || note.fileColumn >= columns) {
                result->setToolTip(check.reasons());
                continue;
            }
            QTableWidgetItem* item = grdPreview->item(r, note.fileColumn + 2);
            item->setBackground(note.refused ? kRefused : note.dropped ? kDropped : kWarned);
            // Several notes may concern one cell; their reasons are put one below the other
            // instead of the last replacing the rest.
            item->setToolTip(item->toolTip().isEmpty() ? note.why : item->toolTip() + QStringLiteral("\n") + note.why);
        }
    }
    grdPreview->setVerticalHeaderLabels(rowNumbers);
    grdPreview->resizeColumnsToContents();
    // One long text must not push the other columns out of view: a width of 600 becomes 240, one
    // of 90 stays. The tooltip of the second column still gives its changes in full, one per line.
    for (int c = 0; c < grdPreview->columnCount(); ++c) grdPreview->setColumnWidth(c, std::min(grdPreview->columnWidth(c), 240));
    if (!m_preview.cells.empty() && dropped == 0)
        lblCount->setText(QStringLiteral("预览前 %1 行:拒绝 %2 行,警告 %3 处(红色为拒绝,黄色为警告,鼠标停留可看原因)")
                              .arg(m_preview.cells.size())
                              .arg(refused)
                              .arg(warned));
    else if (!m_preview.cells.empty())
        lblCount->setText(
            QStringLiteral("预览前 %1 行:拒绝 %2 行,警告 %3 处,舍弃 %4 个单元格(红色为拒绝,黄色为警告,蓝色为舍弃,鼠标停留可看原因)")
                .arg(m_preview.cells.size())
                .arg(refused)
                .arg(warned)
                .arg(dropped));
}

// Derives what may be used from m_running, the file and the preview, and so has to be called after
// any of these change.
void frmImport::setIdle() {
    // Empty checks mean that the last preview failed or found no rows, and then there is nothing
    // that may be imported.
    const bool canImport = !m_running && !m_path.isEmpty() && !m_preview.checks.empty();
    cmdImport->setEnabled(canImport);
    cmdStop->setEnabled(m_running);
    cmdSaveReport->setEnabled(!m_running && m_haveReport);
    cmdBrowse->setEnabled(!m_running);
    cboEncoding->setEnabled(!m_running && m_csv);
    cboSheet->setEnabled(!m_running && cboSheet->count() > 1);
    spnHeader->setEnabled(!m_running && !m_path.isEmpty());
    chkClearEmpty->setEnabled(!m_running && optUpdate->isChecked());
    chkDropLost->setEnabled(!m_running);
    cmdClose->setEnabled(!m_running);
    optSkip->setEnabled(!m_running);
    optUpdate->setEnabled(!m_running);
    chkCreate->setEnabled(!m_running);
    cboParent->setEnabled(!m_running && chkCreate->isChecked());
    grdMap->setEnabled(!m_running);
    proBar->setVisible(m_running);
}

void frmImport::cmdImport_Click() {
    if (m_running || m_path.isEmpty()) return;
    // Set before setIdle and before events are processed, so that the controls are locked and the
    // handlers that test the flag refuse to act.
    m_running = true;
    m_stop = false;
    proBar->setValue(0);
    lblCount->setText(QStringLiteral("正在导入..."));
    setIdle();
    // Enter presses the focused button, so during the run it stops the import.
    cmdStop->setFocus();
    bool wrote = false;
    try {
        // The options are gathered once, before the run starts. The callback draws the progress
        // and processes events, without which a click on 停止 would not arrive; returning false asks
        // the run to stop.
        m_report = farmer_import::run(session().mainConnection(), m_path, options(true), [this](int permille) {
            proBar->setValue(permille);
            QApplication::processEvents();
            return !m_stop;
        });
        m_haveReport = true;
        txtReport->setPlainText(farmer_import::reportText(m_report));
        stbImport->setCurrentWidget(txtReport);
        wrote = m_report.written() > 0;
        // The backup path is appended after the arg() calls instead of going through one, so a
        // percent sign in a folder name cannot be taken for a place marker.
        if (m_report.stopped)
            ui::MsgBox(QStringLiteral("导入已中止,没有写入任何记录。"), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
        else
            ui::MsgBox(QStringLiteral("导入完成:新增 %1 户,更新 %2 户,跳过 %3 户,拒绝 %4 行%5。")
                               .arg(m_report.added)
                               .arg(m_report.updated)
                               .arg(m_report.skipped)
                               .arg(m_report.refused)
                               .arg(m_report.droppedCells.empty()
                                        ? QString()
                                        : QStringLiteral(",舍弃 %1 个单元格(见报告)").arg(m_report.droppedCells.size())) +
                           (m_report.backup.isEmpty() ? QString()
                                                      : QStringLiteral("\n导入前的备份:%1").arg(QDir::toNativeSeparators(m_report.backup))),
                       ui::Buttons::OK, ui::Icon::Information, ui::appTitle(), this);
    } catch (const sheetin::ReadError& e) {
        ui::MsgBox(e.description() + QStringLiteral("\n没有写入任何记录。"), ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
    } catch (const farmer_import::ImportError& e) {
        ui::MsgBox(e.description() + QStringLiteral("\n没有写入任何记录。"), ui::Buttons::OK, ui::Icon::Exclamation, ui::appTitle(), this);
    } catch (const db::DbError& e) {
        ui::ReportRunError(e.number(), e.description(), this);
    }
    // Cleared before setIdle and before the refresh below, which returns at once while an import
    // is running.
    m_running = false;
    lblCount->clear();
    setIdle();
    if (wrote) {
        ui::guarded([] { notifier().announceFarmersChanged({}, Notifier::FarmerChange::Many); }, this);
        // The archive has changed, so the rows are checked again: a number just added now counts
        // as existing. The mapping is kept.
        refreshPreview(false);
        stbImport->setCurrentWidget(txtReport);
    }
}

void frmImport::cmdStop_Click() {
    // Only leaves a request; the import goes on until its next progress callback returns false.
    if (m_running) m_stop = true;
}

void frmImport::cmdSaveReport_Click() {
    if (!m_haveReport) return;
    QString path = ui::fileDialogs().getSaveFileName(this, QStringLiteral("保存导入报告"), QStringLiteral("文本文件(*.txt)"),
                                                     QFileInfo(m_path).completeBaseName() + QStringLiteral("-导入报告.txt"));
    if (path.trimmed().isEmpty()) return;
    // A name without an extension gets one, "result" becoming "result.txt"; one that was typed is
    // kept.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failure
    // leaves an existing report as it was.
    QSaveFile f(path);
    // The byte order mark lets Windows editors recognise UTF-8, and line ends become CR LF. The
    // size is compared in bytes, so the text is encoded before writing.
    const QByteArray text =
        QByteArray("\xEF\xBB\xBF") + farmer_import::reportText(m_report).replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        ui::MsgBox(QStringLiteral("保存报告“%1”失败:%2").arg(QDir::toNativeSeparators(path), f.errorString()), ui::Buttons::OK,
                   ui::Icon::Exclamation, ui::appTitle(), this);
}

// False keeps the window open. The running import needs that, as its callback still uses the
// progress bar and m_stop of this object; the user closes again once it has ended.
bool frmImport::queryUnload() {
    // Closing while an import runs is a stop request; the window stays.
    if (m_running) {
        m_stop = true;
        return false;
    }
    return true;
}
