#include "forms/records/frmEdit.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCompleter>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QtMath>
#include <QVBoxLayout>
#include <QWindow>
#include <optional>

#include "core/Notifier.h"
#include "core/ignore.h"
#include "core/schema/Columns.h"
#include "forms/app/modManage.h"
#include "core/session.h"
#include "core/stores/DepartmentStore.h"
#include "core/stores/FarmerStore.h"
#include "core/stores/LookupStore.h"
#include "core/textrules.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Picture.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"
#include "forms/records/EditorBoxes.h"
#include "forms/records/FarmerCard.h"
#include "forms/records/FarmerHistory.h"
#include "forms/records/IdNumberMark.h"

namespace records {

// ------------------------------------------------------------ checks

QString qtFileFilter(const QString& vbFilter) {
    const QStringList parts = vbFilter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString desc = parts[i];
        QString pattern = parts[i + 1];
        if (desc.isEmpty() && pattern.isEmpty()) continue;
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        // A description that already names its pattern is kept as it is;
        // Qt reads the pattern from the last parentheses.
        out << (desc.endsWith(QLatin1Char('(') + pattern + QLatin1Char(')')) ? desc
                                                                             : desc + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
    return out.join(QStringLiteral(";;"));
}

QString deleteQuestion(const QString& number, const QString& name) {
    return QStringLiteral("确认要删除吗?\n农户编号:") + number + QStringLiteral(" 姓名:") + textrules::trimSpaces(name);
}

}  // namespace records

using records::DateBox;
using records::DepartmentBox;
using records::LookupBox;
using textrules::textOf;
using textrules::trimSpaces;

namespace {

const QString kFilter = QStringLiteral("bmp位图(*.bmp)|*.bmp|ico图标(*.ico)|*.ico|JPEG图片(*.jpg)|*.jpg|GIF图片(*.gif)|*.gif|");

// The characters a number box takes.
constexpr int kNumberLength = 3;

// The emptied image area: 980 x 1275 twips.
const QSize kEmptyImage(twips::toPx(980), twips::toPx(1275));

namespace col = schema::farmer;

enum class Arr { Txt, Cbo, Corp, Date };
enum class Kind { Line, Multi, Combo, Number, DateText };
enum class Place { Header, Basic, Other, Items };  // Items: the income rows under 其它信息

// One box: its array and index, its label caption, its column, where it
// stands (tab, grid row, pair column; span in grid columns for the box).
struct BoxSpec {
    Arr arr;
    int index;
    const char16_t* caption;  // the label only: the box is bound to `column`
    const QString* column;
    Kind kind;
    Place place;
    int row;
    int pair;
    int span;
    bool bound;  // loaded, cleared and saved by the walk
};

// Pair columns: label at 2 * pair, box at 2 * pair + 1.
const BoxSpec kBoxes[] = {
    // header frame "当前记录" (pair 0 is the department list)
    {Arr::Txt, 1, u"合同编号", &col::contract, Kind::Line, Place::Header, 0, 1, 1, true},
    {Arr::Date, 1, u"登记日期", &col::registered, Kind::DateText, Place::Header, 0, 2, 1, true},
    // 基本档案
    {Arr::Txt, 14, u"姓名", &col::name, Kind::Line, Place::Basic, 0, 0, 1, true},
    {Arr::Txt, 18, u"农户编号", &col::number, Kind::Line, Place::Basic, 0, 1, 1, true},
    {Arr::Cbo, 0, u"性别", &col::sex, Kind::Combo, Place::Basic, 1, 0, 1, true},
    {Arr::Cbo, 1, u"民族", &col::ethnicGroup, Kind::Combo, Place::Basic, 1, 1, 1, true},
    {Arr::Date, 0, u"出生日期", &col::born, Kind::DateText, Place::Basic, 1, 2, 1, true},
    {Arr::Corp, 0, u"年龄", &col::age, Kind::Number, Place::Basic, 2, 0, 1, true},
    {Arr::Cbo, 3, u"政治面貌", &col::politicalStatus, Kind::Combo, Place::Basic, 2, 1, 1, true},
    {Arr::Txt, 0, u"身份证号", &col::idNumber, Kind::Line, Place::Basic, 2, 2, 1, true},
    {Arr::Cbo, 2, u"籍贯", &col::origin, Kind::Combo, Place::Basic, 3, 0, 1, true},
    {Arr::Cbo, 4, u"户口性质", &col::registrationType, Kind::Combo, Place::Basic, 3, 1, 1, true},
    {Arr::Txt, 5, u"身体状况", &col::health, Kind::Line, Place::Basic, 3, 2, 1, true},
    {Arr::Txt, 2, u"家庭人口", &col::householdSize, Kind::Line, Place::Basic, 4, 0, 1, true},
    {Arr::Txt, 6, u"其他主要成员", &col::members, Kind::Line, Place::Basic, 4, 1, 1, true},
    {Arr::Txt, 3, u"承包土地(亩)", &col::land, Kind::Line, Place::Basic, 4, 2, 1, true},
    {Arr::Cbo, 7, u"乡(镇)", &col::township, Kind::Combo, Place::Basic, 5, 0, 1, true},
    {Arr::Cbo, 9, u"组", &col::villageGroup, Kind::Combo, Place::Basic, 5, 1, 1, true},
    {Arr::Cbo, 8, u"村", &col::village, Kind::Combo, Place::Basic, 5, 2, 1, true},
    {Arr::Txt, 4, u"民间借贷(万元)", &col::privateLoans, Kind::Line, Place::Basic, 6, 0, 3, true},
    {Arr::Txt, 8, u"欠信用社贷(万元)", &col::owed, Kind::Line, Place::Basic, 7, 0, 3, true},
    {Arr::Txt, 17, u"其他", &col::other, Kind::Line, Place::Basic, 8, 0, 3, true},
    {Arr::Txt, 7, u"配偶姓名", &col::spouseName, Kind::Line, Place::Basic, 9, 0, 1, true},
    {Arr::Corp, 1, u"配偶年龄", &col::spouseAge, Kind::Number, Place::Basic, 9, 1, 1, true},
    {Arr::Txt, 9, u"配偶单位", &col::spouseEmployer, Kind::Line, Place::Basic, 10, 0, 3, true},
    // 其它信息
    {Arr::Cbo, 14, u"状态", &col::status, Kind::Combo, Place::Other, 0, 0, 1, false},  // written by name, outside the walk
    {Arr::Txt, 10, u"遵纪守法情况", &col::lawRecord, Kind::Multi, Place::Other, 1, 0, 3, true},
    {Arr::Txt, 11, u"借款人信用状况", &col::creditStanding, Kind::Multi, Place::Other, 1, 2, 3, true},
    {Arr::Txt, 15, u"信贷员意见", &col::officerOpinion, Kind::Multi, Place::Other, 2, 0, 3, true},
    {Arr::Txt, 12, u"信用社意见", &col::cooperativeOpinion, Kind::Multi, Place::Other, 2, 2, 3, true},
    {Arr::Txt, 16, u"核定借款额度", &col::creditLine, Kind::Multi, Place::Other, 3, 0, 7, true},
    {Arr::Cbo, 10, u"项目1", &col::item1, Kind::Combo, Place::Items, 0, 0, 1, true},
    {Arr::Cbo, 6, u"品种1", &col::kind1, Kind::Combo, Place::Items, 0, 1, 1, true},
    {Arr::Cbo, 11, u"单位1", &col::unit1, Kind::Combo, Place::Items, 0, 2, 1, true},
    {Arr::Corp, 2, u"收入(元)1", &col::income1, Kind::Number, Place::Items, 0, 3, 1, true},
    {Arr::Cbo, 12, u"项目2", &col::item2, Kind::Combo, Place::Items, 1, 0, 1, true},
    {Arr::Cbo, 13, u"品种2", &col::kind2, Kind::Combo, Place::Items, 1, 1, 1, true},
    {Arr::Cbo, 5, u"单位2", &col::unit2, Kind::Combo, Place::Items, 1, 2, 1, true},
    {Arr::Txt, 13, u"收入(元)2", &col::income2, Kind::Line, Place::Items, 1, 3, 1, true},
};

QString caption(const BoxSpec& s) { return QString::fromUtf16(s.caption); }

// The box one BoxSpec row describes, on its page, and what is placed in the grid (a date
// box's text lies over its picker: the pair is placed).
struct MadeBox {
    QWidget* box = nullptr;
    QWidget* placed = nullptr;
    DateBox* date = nullptr;
};

MadeBox makeBox(const BoxSpec& s, QWidget* page, QLabel* label) {
    MadeBox made;
    switch (s.kind) {
    case Kind::Line: {
        auto* e = new QLineEdit(page);
        made.box = made.placed = e;
        break;
    }
    case Kind::Multi: {
        auto* p = new QPlainTextEdit(page);
        p->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        p->setTabChangesFocus(true);
        p->setMinimumHeight(64);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        made.box = made.placed = p;
        break;
    }
    case Kind::Combo: {
        auto* c = new LookupBox(page);
        // Editable through a line edit of its own. Typed text stays as
        // typed: no completer. The line edit comes with a bare one (left
        // unused) so that the box does not build its own on its list.
        auto* edit = new QLineEdit(c);
        edit->setCompleter(new QCompleter(edit));
        c->setLineEdit(edit);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setCompleter(nullptr);
        c->setMinimumContentsLength(5);
        made.box = made.placed = c;
        break;
    }
    case Kind::Number: {
        auto* e = new QLineEdit(page);
        e->setMaxLength(kNumberLength);
        made.box = made.placed = e;
        break;
    }
    case Kind::DateText: {
        auto* d = new DateBox(page);
        made.date = d;
        made.box = d->text();
        made.placed = d;
        break;
    }
    }
    return made;
}

QLabel* makeLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

}  // namespace

// ------------------------------------------------------------ window

frmEdit::frmEdit() : ui::FormWidget(ui::MainWindowUse::Disable) {
    setWindowTitle(QStringLiteral("农户资料-编辑"));
    // A fixed dialog without minimise and maximise boxes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Owned by the main window: no taskbar button of its own, kept above it.
    if (QWidget* owner = ui::mainWindow(); owner && owner->isVisible()) {
        winId();
        windowHandle()->setTransientParent(owner->windowHandle());
    }
    buildWindow();
    records::watchIdNumber(qobject_cast<QLineEdit*>(boundBox(col::idNumber)), qobject_cast<QLineEdit*>(boundBox(col::born)));

    // From here on errors of the load are passed over: an empty department
    // table leaves the list empty (and every save is then refused).
    loadDepartments();
    try {
        if (!session().SelectedDepartmentName.isEmpty()) {
            const int at = cboManage->findText(session().SelectedDepartmentName, Qt::MatchExactly);
            if (at >= 0) cboManage->setCurrentIndex(at);
        }
    } catch (...) {
        ignoreError("the selected department could not be chosen in the editor; the box keeps the department it shows");
    }
    AddingFarmer = false;
    PhotoPath.clear();
    markSaved();
}

frmEdit::~frmEdit() = default;

QWidget* frmEdit::boundBox(const QString& column) const {
    for (const Bound& b : m_bound)
        if (b.column == column) return b.box;
    return nullptr;
}

QStringList frmEdit::shownValues() const {
    QStringList out;
    for (const Bound& b : m_bound)
        if (b.box != TxtPersonal[kContractBox]) out << trimSpaces(ui::boxText(b.box));  // the contract number is worked out
    out << QString::number(cboManage->currentIndex()) << cboPersonal[kStatusBox]->currentText() << PhotoPath
        << QString::number(PendingPhoto.what);
    return out;
}

bool frmEdit::hasUnsavedEdits() const { return shownValues() != m_savedValues; }

bool frmEdit::settleUnsavedEdits() {
    if (!hasUnsavedEdits()) return true;
    switch (ui::MsgBox(QStringLiteral("当前记录已修改,是否保存?"), ui::Buttons::YesNoCancel, ui::Icon::Question)) {
    case ui::Answer::Yes: cmdSave(); return !hasUnsavedEdits();
    case ui::Answer::No: return true;
    default: return false;
    }
}

bool frmEdit::queryUnload() {
    // Closing every window at the end (the connection already let go) asks nothing.
    if (!session().MainConnection) return true;
    return settleUnsavedEdits();
}

struct frmEdit::Pages {
    QGridLayout* header = nullptr;  // the frame 当前记录
    QWidget* basicPage = nullptr;   // 基本档案
    QGridLayout* basic = nullptr;
    QWidget* otherPage = nullptr;  // 其它信息, its income rows in items
    QGridLayout* other = nullptr;
    QGridLayout* items = nullptr;
};

void frmEdit::buildWindow() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(8, 6, 8, 8);
    root->setSpacing(6);

    Pages p;
    fraCurrent = new QGroupBox(QStringLiteral("当前记录"), this);
    p.header = new QGridLayout(fraCurrent);
    p.header->setHorizontalSpacing(6);
    p.header->setVerticalSpacing(4);
    stbEdit = new QTabWidget(this);
    p.basicPage = new QWidget;
    p.otherPage = new QWidget;
    stbEdit->addTab(p.basicPage, QStringLiteral("基本档案"));
    stbEdit->addTab(p.otherPage, QStringLiteral("其它信息"));
    p.basic = new QGridLayout(p.basicPage);
    p.other = new QGridLayout(p.otherPage);
    p.items = new QGridLayout;
    p.other->addLayout(p.items, 4, 0, 1, 8);
    for (QGridLayout* g : {p.basic, p.other, p.items}) {
        g->setHorizontalSpacing(6);
        g->setVerticalSpacing(5);
        g->setContentsMargins(8, 8, 8, 8);
    }

    lblManage = makeLabel(QStringLiteral("隶属部门"), fraCurrent);
    cboManage = new DepartmentBox(fraCurrent);
    cboManage->setEditable(false);
    cboManage->setMinimumContentsLength(8);
    lblManage->setBuddy(cboManage);
    p.header->addWidget(lblManage, 0, 0);
    p.header->addWidget(cboManage, 0, 1);

    buildBoxes(p);
    buildPhotoFrame(p);

    root->addWidget(fraCurrent);
    root->addWidget(stbEdit, 1);
    root->addLayout(buildButtons());

    for (int i = 0; i < 15; ++i) cboPersonal[size_t(i)]->installEventFilter(this);
    for (QLineEdit* e : txtCorp) e->installEventFilter(this);
    for (QLineEdit* e : txtDate) e->installEventFilter(this);
    for (int i = 0; i < 2; ++i) connect(cmdPersonal[size_t(i)], &QPushButton::clicked, this, [this, i] { cmdPersonal_Click(i); });

    // The designed client area, or what the boxes need with the fonts at hand.
    const QSize designed(twips::toPx(10455), twips::toPx(6390));
    setFixedSize(designed.expandedTo(minimumSizeHint()));
    if (QScreen* s = QApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

// Every box of the table, with its label, in its grid; the arrays and the
// walk of load, clear and save.
void frmEdit::buildBoxes(const Pages& p) {
    for (const BoxSpec& s : kBoxes) {
        QWidget* page = s.place == Place::Header ? static_cast<QWidget*>(fraCurrent) : s.place == Place::Basic ? p.basicPage : p.otherPage;
        QGridLayout* grid = s.place == Place::Header  ? p.header
                            : s.place == Place::Basic ? p.basic
                            : s.place == Place::Other ? p.other
                                                      : p.items;
        QLabel* label = makeLabel(caption(s), page);
        const MadeBox made = makeBox(s, page, label);
        QWidget* box = made.box;
        if (made.date) {
            txtDate[size_t(s.index)] = made.date->text();
            DTPDate[size_t(s.index)] = made.date->picker();
            connect(made.date, &DateBox::picked, this, [this, i = s.index] { DTPDate_Change(i); });
        }
        const size_t i = size_t(s.index);
        switch (s.arr) {
        case Arr::Txt:
            TxtPersonal[i] = box;
            lblTxtPersonal[i] = label;
            break;
        case Arr::Cbo:
            cboPersonal[i] = static_cast<QComboBox*>(box);
            m_lookupTable[i] = *s.column;
            lblCboPersonal[i] = label;
            break;
        case Arr::Corp:
            txtCorp[i] = static_cast<QLineEdit*>(box);
            lblCorp[i] = label;
            break;
        case Arr::Date: lblDate[i] = label; break;
        }
        label->setBuddy(box);
        grid->addWidget(label, s.row, 2 * s.pair);
        grid->addWidget(made.placed, s.row, 2 * s.pair + 1, 1, s.span);
        if (s.bound) m_bound.push_back({*s.column, box, s.kind == Kind::Number, s.kind == Kind::DateText});
    }
    static_cast<QLineEdit*>(TxtPersonal[kContractBox])->setReadOnly(true);
    cboPersonal[0]->addItems({QStringLiteral("男"), QStringLiteral("女")});
    cboPersonal[0]->setCurrentIndex(-1);

    // Box columns share the width; label columns keep their own.
    for (int c = 0; c < 6; c += 2) {
        p.header->setColumnStretch(c + 1, 1);
        p.basic->setColumnStretch(c + 1, 1);
    }
    for (int c = 0; c < 8; c += 2) {
        p.other->setColumnStretch(c + 1, 1);
        p.items->setColumnStretch(c + 1, 1);
    }
    p.items->setContentsMargins(0, 0, 0, 0);
    for (int r = 1; r <= 3; ++r) p.other->setRowStretch(r, 1);
}

void frmEdit::buildPhotoFrame(const Pages& p) {
    // The photo frame fills the lower right of 基本档案.
    fraPhoto = new QGroupBox(QStringLiteral("一寸照片"), p.basicPage);
    auto* photo = new QHBoxLayout(fraPhoto);
    photo->setContentsMargins(6, 4, 6, 6);
    picArea = new QWidget(fraPhoto);
    picArea->setMinimumSize(kEmptyImage + QSize(40, 20));
    picArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    imgPersonal = new QLabel(picArea);
    imgPersonal->setFrameShape(QFrame::Box);
    imgPersonal->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    imgPersonal->setGeometry(QRect(QPoint(0, 0), kEmptyImage));
    photo->addWidget(picArea, 1);
    auto* photoButtons = new QVBoxLayout;
    cmdPersonal[0] = new QPushButton(QStringLiteral("添加照片"), fraPhoto);
    cmdPersonal[1] = new QPushButton(QStringLiteral("清除照片"), fraPhoto);
    photoButtons->addWidget(cmdPersonal[0]);
    photoButtons->addWidget(cmdPersonal[1]);
    photoButtons->addStretch(1);
    photo->addLayout(photoButtons);
    p.basic->addWidget(fraPhoto, 6, 4, 5, 2);
}

QHBoxLayout* frmEdit::buildButtons() {
    // The buttons, left to right: 添加 保存 删除 取消 关闭.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const std::pair<int, const char16_t*> order[] = {
        {0, u"添加(&A)"}, {1, u"保存(&S)"}, {3, u"删除(&D)"}, {2, u"取消(&C)"}, {4, u"关闭(&C)"}};
    for (const auto& [index, text] : order) {
        auto* b = new QPushButton(QString::fromUtf16(text), this);
        b->setMinimumWidth(twips::toPx(1215));
        cmdEdit[size_t(index)] = b;
        buttons->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, i = index] { cmdEdit_Click(i); });
    }
    cmdEdit[Close]->setDefault(true);
    setDefaultButton(cmdEdit[Close]);
    cmdEdit[Cancel]->setEnabled(false);
    buttons->insertWidget(0, records::farmerCardButton(this));
    buttons->insertWidget(1, records::farmerHistoryButton(this));
    return buttons;
}

void frmEdit::loadDepartments() {
    QStringList names;
    try {
        // Read straight from the engine and handed to the list at once.
        stores::forEachByLevel(session().mainConnection(), [&](const QVariant& name, qint64 id) {
            names << textOf(name);
            DepartmentIds.push_back(id);
        });
    } catch (...) {
        ignoreError("the departments could not all be read; the list keeps those read before the failure");
    }
    cboManage->addItems(names);  // what was read before a failure
    static_cast<DepartmentBox*>(cboManage)->reuseMeasure();
    cboManage->setCurrentIndex(-1);
}

// ------------------------------------------------------------ load and clear

void frmEdit::subLoad(const QString& farmerNumber) {
    m_farmerNumber = farmerNumber;
    ui::setMainWindowEnabled(false);
    m_uncertain.reset();  // the editor now shows the record as stored
    try {
        const auto row = stores::FarmerStore(session().mainConnection()).load(m_farmerNumber, &LoadedImage);
        const bool found = row.has_value();
        cmdEdit[Add]->setEnabled(true);
        cmdEdit[Save]->setEnabled(found);
        cmdEdit[Delete]->setEnabled(found);
        if (found) {
            for (const Bound& b : m_bound) {
                const QString text = textOf(row->value(b.column));
                // A stored number longer than a number box takes by typing is
                // shown whole, so that saving the record does not cut it.
                if (b.number) static_cast<QLineEdit*>(b.box)->setMaxLength(std::max<int>(kNumberLength, text.size()));
                ui::setBoxText(b.box, text);
            }
            LoadedDepartmentName = textOf(row->value(schema::farmer::department));
            cboManage->setCurrentIndex(cboManage->findText(LoadedDepartmentName, Qt::MatchExactly));
            cboPersonal[kStatusBox]->setEditText(textOf(row->value(schema::farmer::status)));
            PhotoPath = trimSpaces(textOf(row->value(schema::farmer::photo)));
            // A stored path whose picture cannot be read shows no photo but
            // stays the record's path. A server's own photo of him comes
            // before the file his path names on this computer.
            showPicture(PhotoPath);
            PendingPhoto = {};
            if (const auto kept = stores::FarmerStore(session().mainConnection()).photo(LoadedImage.rowid)) {
                const QImage picture = ui::readPicture(kept->bytes, ui::PictureFit::ShrinkToFit, picArea->size().expandedTo(kEmptyImage));
                if (!picture.isNull()) setPicture(QPixmap::fromImage(picture));
            }
        }
        markSaved();
    } catch (...) {
        ui::ReportCurrentException(this);
    }
}

void frmEdit::subClear() {
    m_uncertain.reset();
    for (const Bound& b : m_bound) {
        ui::setBoxText(b.box, QString());
        if (b.number) static_cast<QLineEdit*>(b.box)->setMaxLength(kNumberLength);
    }
    clearPicture();
    PhotoPath.clear();
    PendingPhoto = {};
}

// ------------------------------------------------------------ commands

void frmEdit::cmdEdit_Click(int index) {
    switch (index) {
    case Add: cmdAdd(); break;
    case Save: cmdSave(); break;
    case Cancel: cmdCancel(); break;
    case Delete: cmdDelete(); break;
    case Close: close(); break;
    default: break;
    }
}

void frmEdit::cmdAdd() {
    if (!settleUnsavedEdits()) return;
    AddingFarmer = true;
    subClear();
    markSaved();
    cmdEdit[Save]->setEnabled(true);
    cmdEdit[Save]->setFocus();
    cmdEdit[Cancel]->setEnabled(true);
    cmdEdit[Add]->setEnabled(false);
    cmdEdit[Delete]->setEnabled(false);
}

void frmEdit::cmdSave() {
    Session& s = session();
    db::Connection& conn = s.mainConnection();
    QLineEdit* numberBox = static_cast<QLineEdit*>(TxtPersonal[kNumberBox]);
    try {
        // A date or number that does not read as one is refused, named with
        // what was typed, which stays in its box.
        for (int i = 0; i < 2; ++i)
            if (!checkDateBox(i)) return;
        for (int i = 0; i < 3; ++i)
            if (!checkNumberBox(i)) return;

        const QString departmentText = cboManage->currentText();
        // The number as it is stored, and as the contract number takes it:
        // trimmed and cut to the key column's size.
        stores::FarmerStore store(conn);
        const QString N = textrules::cutToSize(trimSpaces(numberBox->text()), store.numberSize());

        if (trimSpaces(departmentText).isEmpty() || cboManage->currentIndex() < 0) {
            ui::MsgBox(QStringLiteral("隶属部门不能为空,请重新输入!"), ui::Buttons::OK, ui::Icon::Critical);
            ui::focusAfterMessage(cboManage);
            return;
        }
        if (N.isEmpty()) {
            ui::MsgBox(QStringLiteral("农户编号不能为空,请重新输入!"), ui::Buttons::OK, ui::Icon::Critical);
            ui::focusAfterMessage(numberBox);
            return;
        }
        // The contract number the record gets, shown once it is stored: a
        // refused save leaves the box as it was.
        const QString contract = store.institutionCode(departmentText) + N;
        QWidget* contractBox = TxtPersonal[kContractBox];
        const int position = cboManage->currentIndex();
        // A save before this one that may have been written (its answer was
        // lost with the connection): the server's row tells. Written, it is
        // what this save now edits (the counts are read again after the
        // reconnection, the added farmer with them).
        if (m_uncertain) {
            const stores::UncertainSave uncertain = *m_uncertain;
            switch (store.settle(uncertain)) {
            case stores::FarmerStore::Settled::Written:
                AddingFarmer = false;
                m_farmerNumber = uncertain.number;
                LoadedImage = uncertain.written;
                break;
            case stores::FarmerStore::Settled::NotWritten: break;
            case stores::FarmerStore::Settled::ChangedMeanwhile:
                m_uncertain.reset();
                ui::MsgBox(QStringLiteral("此记录已被其他用户修改,请关闭后重新打开。"), ui::Buttons::OK, ui::Icon::Critical);
                return;
            case stores::FarmerStore::Settled::RemovedMeanwhile:
                m_uncertain.reset();
                ui::MsgBox(QStringLiteral("此记录已被其他用户删除,请关闭后重新打开。"), ui::Buttons::OK, ui::Icon::Critical);
                return;
            }
            m_uncertain.reset();
        }
        const bool adding = AddingFarmer;
        // Said before the row is rewritten: the main list reloaded after the
        // save keeps its keys when the row keeps its place.
        if (!adding) notifier().announceFarmerRewriting(m_farmerNumber);

        std::vector<stores::FarmerValue> values;
        for (const Bound& b : m_bound) {
            if (b.box == numberBox) continue;  // the key: stored as it was checked
            const stores::FarmerValue::Kind kind = b.date     ? stores::FarmerValue::Date
                                                   : b.number ? stores::FarmerValue::Number
                                                              : stores::FarmerValue::Text;
            values.push_back({b.column, kind, b.box == contractBox ? contract : ui::boxText(b.box)});
        }
        values.push_back({schema::farmer::photo, stores::FarmerValue::Verbatim, PhotoPath});
        // 状态 as the box shows it, empty text included (never null).
        values.push_back({schema::farmer::status, stores::FarmerValue::Exact, cboPersonal[kStatusBox]->currentText()});
        stores::UncertainSave uncertain;
        switch (store.save(N, m_farmerNumber, adding, DepartmentIds.at(size_t(position)), values, &LoadedImage, PendingPhoto, &uncertain)) {
        case stores::FarmerStore::SaveResult::Saved:
            ui::setBoxText(contractBox, contract);
            PendingPhoto = {};
            break;
        case stores::FarmerStore::SaveResult::Uncertain:
            // What was typed stays; the next 保存 asks the server first.
            m_uncertain = std::move(uncertain);
            ui::MsgBox(QStringLiteral("保存时与数据库服务器的连接中断了,不能确定是否已经保存。输入的内容仍在窗口中:"
                                      "请稍后再按“保存”,程序会先向服务器核对,不会重复保存。"),
                       ui::Buttons::OK, ui::Icon::Critical);
            return;
        case stores::FarmerStore::SaveResult::ChangedMeanwhile:
            // What was typed stays on the screen; nothing was written.
            ui::MsgBox(QStringLiteral("此记录已被其他用户修改,请关闭后重新打开。"), ui::Buttons::OK, ui::Icon::Critical);
            return;
        case stores::FarmerStore::SaveResult::RemovedMeanwhile:
            ui::MsgBox(QStringLiteral("此记录已被其他用户删除,请关闭后重新打开。"), ui::Buttons::OK, ui::Icon::Critical);
            return;
        case stores::FarmerStore::SaveResult::DepartmentGone:
            ui::MsgBox(QStringLiteral("所选部门已被删除,请重新选择部门!"), ui::Buttons::OK, ui::Icon::Critical);
            ui::focusAfterMessage(cboManage);
            return;
        case stores::FarmerStore::SaveResult::DuplicateNumber:
            ui::MsgBox(QStringLiteral("此农户编号已在存在,请输入新的编号!"), ui::Buttons::OK, ui::Icon::Critical);
            numberBox->setText(m_farmerNumber);
            ui::focusAfterMessage(numberBox);
            return;
        }

        // The row is stored: the mode, the buttons and the company count
        // follow it before the main window is refreshed, so that a refresh
        // that fails leaves the editor on the saved record.
        const QString previousDepartment = LoadedDepartmentName;
        m_farmerNumber = N;
        LoadedDepartmentName = cboManage->currentText();
        if (adding) {
            ++s.CompanyFarmerCount;
            AddingFarmer = false;
        }
        cmdEdit[Add]->setEnabled(true);
        cmdEdit[Delete]->setEnabled(true);
        cmdEdit[Cancel]->setEnabled(false);
        // The dates as they are stored and shown everywhere.
        for (QLineEdit* box : txtDate)
            if (const QDate d = records::readDate(box->text()); d.isValid()) box->setText(d.toString(QStringLiteral("yyyy-MM-dd")));
        markSaved();
        // The departments whose counts changed: the farmer's, and the one
        // the farmer left.
        QVector<qint64> counted;
        if (adding || trimSpaces(departmentText) != previousDepartment) {
            counted << DepartmentIds.at(size_t(position));
            const int left = adding ? -1 : cboManage->findText(previousDepartment, Qt::MatchExactly);
            if (left >= 0 && left != position) counted << DepartmentIds.at(size_t(left));
        }
        notifier().announceFarmersChanged(counted, adding ? Notifier::FarmerChange::Counted : Notifier::FarmerChange::Rewrite,
                                          LoadedImage.rowid);
        ui::MsgBox(QStringLiteral("保存成功!"), ui::Buttons::OK, ui::Icon::Information);
    } catch (...) {
        ui::ReportCurrentException(this);
    }
}

void frmEdit::cmdCancel() {
    const bool wasAdding = AddingFarmer;
    subClear();
    markSaved();
    subLoad(m_farmerNumber);
    if (wasAdding) {
        AddingFarmer = false;
        cmdEdit[Add]->setEnabled(true);
        cmdEdit[Add]->setFocus();
    }
    cmdEdit[Cancel]->setEnabled(false);
}

void frmEdit::cmdDelete() {
    Session& s = session();
    if (ui::MsgBox(records::deleteQuestion(m_farmerNumber, ui::boxText(TxtPersonal[14])), ui::Buttons::YesNo, ui::Icon::Information) !=
        ui::Answer::Yes)
        return;
    db::Connection& conn = s.mainConnection();
    try {
        // The record as it was read: a change by another user since is not
        // deleted unseen.
        qint64 departmentId = 0;
        switch (stores::FarmerStore(conn).removeAsRead(m_farmerNumber, LoadedImage, &departmentId)) {
        case stores::FarmerStore::RemoveResult::Removed: break;
        case stores::FarmerStore::RemoveResult::NotThere:
            ui::MsgBox(QStringLiteral("发生错误,在数据库中未找该编号的农户!"), ui::Buttons::OK, ui::Icon::Information);
            return;
        case stores::FarmerStore::RemoveResult::ChangedMeanwhile:
            ui::MsgBox(QStringLiteral("此记录已被其他用户修改,请关闭后重新打开。"), ui::Buttons::OK, ui::Icon::Critical);
            return;
        }

        const auto at = std::find(DepartmentIds.begin(), DepartmentIds.end(), departmentId);
        const int position = at == DepartmentIds.end() ? -1 : int(at - DepartmentIds.begin());
        // The row is gone: the form, the buttons and the counts follow before
        // the main window is refreshed, as after a save.
        cboManage->setCurrentIndex(position);
        cmdEdit[Add]->setEnabled(true);
        cmdEdit[Save]->setEnabled(false);
        cmdEdit[Delete]->setEnabled(false);
        subClear();
        markSaved();
        --s.CompanyFarmerCount;
        m_farmerNumber.clear();
        notifier().announceFarmersChanged({departmentId}, Notifier::FarmerChange::Counted);
        ui::MsgBox(QStringLiteral("删除成功!"), ui::Buttons::OK, ui::Icon::Information);
    } catch (...) {
        ui::ReportCurrentException(this);
    }
}

// ------------------------------------------------------------ input aids

void frmEdit::cboPersonal_GotFocus(int index) {
    if (index < 1 || index > 14) return;
    QComboBox* box = cboPersonal[size_t(index)];
    const QString typed = box->currentText();
    const QString kept = trimSpaces(typed).isEmpty() ? QString() : typed;
    box->clear();
    box->setEditText(kept);
    // The box's column is the name of the lookup table that feeds it.
    const QString table = m_lookupTable[size_t(index)];
    if (!schema::lookupTables().contains(table)) return;
    try {
        box->addItems(stores::LookupStore(session().mainConnection()).items(table));
        box->setCurrentIndex(-1);
        box->setEditText(kept);
    } catch (...) {
        box->clear();
        box->setEditText(kept);
        ui::ReportCurrentException(this);
    }
}

void frmEdit::DTPDate_Change(int index) {
    if (index < 0 || index > 1) return;
    // Written as dates are stored and shown everywhere: 2008-03-07.
    txtDate[size_t(index)]->setText(DTPDate[size_t(index)]->date().toString(QStringLiteral("yyyy-MM-dd")));
}

bool frmEdit::checkDateBox(int index) {
    QLineEdit* box = txtDate[size_t(index)];
    if (trimSpaces(box->text()).isEmpty() || records::readDate(box->text()).isValid()) return true;
    ui::MsgBox(lblDate[size_t(index)]->text() + QStringLiteral("不是有效的日期(") + box->text() + QStringLiteral("),请重新输入!"),
               ui::Buttons::OK, ui::Icon::Critical);
    ui::focusAfterMessage(box);
    return false;
}

bool frmEdit::checkNumberBox(int index) {
    QLineEdit* box = txtCorp[size_t(index)];
    if (trimSpaces(box->text()).isEmpty() || records::readsAsNumber(box->text())) return true;
    ui::MsgBox(lblCorp[size_t(index)]->text() + QStringLiteral("不是有效的数字(") + box->text() + QStringLiteral("),请重新输入!"),
               ui::Buttons::OK, ui::Icon::Critical);
    ui::focusAfterMessage(box);
    return false;
}

// Leaving a box never changes what it holds: a text that does not read as
// a date or a number is refused by 保存, naming it.
void frmEdit::txtDate_LostFocus(int) {}

void frmEdit::txtCorp_LostFocus(int) {}

void frmEdit::cmdPersonal_Click(int index) {
    if (index == 0) {
        const QString file = ui::fileDialogs().getOpenFileName(this, QStringLiteral("选择农户照片"), records::qtFileFilter(kFilter));
        if (file.isEmpty()) return;
        // A file that cannot be read changes nothing: the photo shown and its
        // path stay. A server keeps the picture itself (one of the four
        // formats, within its size), for every branch.
        const QPixmap picture = readPicture(file);
        const bool onServer = photos::kept(session().mainConnection());
        const std::optional<photos::Photo> kept = onServer ? photos::readPhotoFile(file) : std::nullopt;
        if (!picture.isNull() && (!onServer || kept)) {
            setPicture(picture);
            PhotoPath = file;
            if (kept) PendingPhoto = {stores::PhotoChange::Set, *kept};
        } else {
            ui::MsgBox(QStringLiteral("无法读取所选的照片文件,请选择bmp、ico、jpg或gif图片!"), ui::Buttons::OK, ui::Icon::Exclamation);
        }
    } else if (index == 1) {
        PhotoPath.clear();
        clearPicture();
        if (photos::kept(session().mainConnection())) PendingPhoto = {stores::PhotoChange::Clear, {}};
    }
}

void frmEdit::clearPicture() {
    imgPersonal->clear();
    imgPersonal->setGeometry(QRect(QPoint(0, 0), kEmptyImage));
}

bool frmEdit::showPicture(const QString& path) {
    clearPicture();
    if (path.isEmpty()) return true;
    const QPixmap pixmap = readPicture(path);
    if (pixmap.isNull()) return false;
    setPicture(pixmap);
    return true;
}

void frmEdit::setPicture(const QPixmap& pixmap) {
    imgPersonal->setPixmap(pixmap);
    imgPersonal->setGeometry(QRect(QPoint(0, 0), pixmap.size()));
}

QPixmap frmEdit::readPicture(const QString& path) const {
    // Shown at its own size, or scaled down to fit the frame.
    const QImage image = ui::readPicture(path, ui::PictureFit::ShrinkToFit, picArea->size().expandedTo(kEmptyImage));
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// ------------------------------------------------------------ events

bool frmEdit::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
        // A drop-down closing or the window being switched is no focus move
        // between boxes.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            for (int i = 0; i < 15; ++i)
                if (watched == cboPersonal[size_t(i)] && e->type() == QEvent::FocusIn) cboPersonal_GotFocus(i);
            for (int i = 0; i < 2; ++i)
                if (watched == txtDate[size_t(i)] && e->type() == QEvent::FocusOut) txtDate_LostFocus(i);
            for (int i = 0; i < 3; ++i)
                if (watched == txtCorp[size_t(i)] && e->type() == QEvent::FocusOut) txtCorp_LostFocus(i);
        }
    }
    return ui::FormWidget::eventFilter(watched, e);
}
