/*
 * Shows the company's seven text fields and its trademark picture, and writes them back on
 * request. The constructor builds the controls, fills them from CompanyStore and then takes a
 * snapshot of what is shown; queryUnload compares the boxes with that snapshot to decide whether
 * to ask about saving. m_loaded is handed to the store's load and again to its save, which can
 * then refuse a row changed in between. If the row cannot be read, the window turns read-only and
 * save does nothing.
 */
#include "forms/organisation/frmCroInfo.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "core/Notifier.h"
#include "core/db/DbError.h"
#include "core/ignore.h"
#include "core/session.h"
#include "core/stores/CompanyStore.h"
#include "core/textrules.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Icons.h"
#include "forms/common/Picture.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"
#include "forms/organisation/OrgCommon.h"

using textrules::textOf;
using textrules::trimSpaces;

frmCroInfo::frmCroInfo() : ui::FormWidget(ui::MainWindowUse::Disable) {
    buildWindow();
    try {
        stbBottom->setTabIcon(0, ui::iltPic(9));
    } catch (...) {
        ignoreError("the tab's picture could not be set; the window opens without it");
    }
    openCompany();
    // Taken after openCompany, or the values just loaded would count as the user's edits.
    m_savedValues = shownValues();
}

// The seven texts in box order, then the picture's path. Lists are compared by value, so an edit
// typed back to the old text is no edit; a picture counts by its path, not its content.
QStringList frmCroInfo::shownValues() const {
    QStringList out;
    for (const QLineEdit* box : txtInfo) out << box->text();
    out << TrademarkPath;
    return out;
}

bool frmCroInfo::hasUnsavedEdits() const { return shownValues() != m_savedValues; }

bool frmCroInfo::queryUnload() {
    // True lets the window go. Without a connection nothing could be saved, so no question is
    // asked. Yes returns save()'s result: a failed or refused write keeps the window open with
    // what was typed, as Cancel does.
    if (!session().MainConnection || !hasUnsavedEdits()) return true;
    switch (ui::MsgBox(QStringLiteral("公司信息已修改,是否保存?"), ui::Buttons::YesNoCancel, ui::Icon::Question, ui::appTitle(), this)) {
    case ui::Answer::Yes: return save();
    case ui::Answer::No: return true;
    default: return false;
    }
}

QString frmCroInfo::pictureFilter() {
    // Each description already ends in its pattern, so org::qtFileFilter appends nothing: the
    // first two pairs become "bmp位图(*.bmp);;ico图标(*.ico)".
    return QStringLiteral("bmp位图(*.bmp)|*.bmp|ico图标(*.ico)|*.ico|JPEG图片(*.jpg)|*.jpg|GIF图片(*.gif)|*.gif|");
}

void frmCroInfo::buildWindow() {
    setWindowTitle(QStringLiteral("设置"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    stbBottom = new QTabWidget(this);
    auto* page = new QWidget(stbBottom);
    stbBottom->addTab(page, QStringLiteral(" 公司信息"));
    auto* pageLayout = new QHBoxLayout(page);

    auto* boxes = new QGridLayout;
    const QStringList captions{QStringLiteral("公司名称"), QStringLiteral("法人代表"), QStringLiteral("电话"), QStringLiteral("传真"),
                               QStringLiteral("邮编"),     QStringLiteral("地址"),     QStringLiteral("网址")};
    // The order of the captions is the order of Company::info: openCompany and save pair box i
    // with info[i], and save announces info[0] as the company's name.
    for (int i = 0; i < 7; ++i) {
        lblinfo[size_t(i)] = new QLabel(captions[i], page);
        lblinfo[size_t(i)]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        txtInfo[size_t(i)] = new QLineEdit(page);
        txtInfo[size_t(i)]->setMaxLength(32767);
        boxes->addWidget(lblinfo[size_t(i)], i, 0);
        boxes->addWidget(txtInfo[size_t(i)], i, 1);
    }
    boxes->setColumnStretch(1, 1);
    boxes->setRowStretch(7, 1);
    pageLayout->addLayout(boxes, 1);

    fraCroInfo = new QGroupBox(QStringLiteral("商标"), page);
    auto* frame = new QVBoxLayout(fraCroInfo);
    imgBasic = new QLabel(fraCroInfo);
    const int side = twips::toPx(kPictureTwips);
    imgBasic->setFixedSize(side, side);
    imgBasic->setFrameShape(QFrame::Box);
    imgBasic->setScaledContents(true);
    frame->addWidget(imgBasic, 0, Qt::AlignHCenter);
    lblinfo[7] = new QLabel(QStringLiteral("　　公司商标图片请处理成正方形,否则图片会被强制拉伸成为方形!"), fraCroInfo);
    lblinfo[7]->setWordWrap(true);
    lblinfo[7]->setFixedWidth(side + 40);
    // The wrapped hint keeps its lines however small the window gets.
    lblinfo[7]->setMinimumHeight(lblinfo[7]->heightForWidth(side + 40));
    frame->addWidget(lblinfo[7]);
    auto* pictureButtons = new QHBoxLayout;
    cmdInfo[kAddPicture] = new QPushButton(QStringLiteral("添加..."), fraCroInfo);
    cmdInfo[kClearPicture] = new QPushButton(QStringLiteral("清除"), fraCroInfo);
    // Both loops over button pairs use the index as the button's constant, so each pair of
    // constants must be 0 and 1.
    for (int i = 0; i < 2; ++i) {
        cmdInfo[size_t(i)]->setAutoDefault(false);
        pictureButtons->addWidget(cmdInfo[size_t(i)]);
        connect(cmdInfo[size_t(i)], &QPushButton::clicked, this, [this, i] { cmdInfo_Click(i); });
    }
    frame->addLayout(pictureButtons);
    frame->addStretch(1);
    pageLayout->addWidget(fraCroInfo, 0);
    outer->addWidget(stbBottom, 1);

    cmdEdit[kOk] = new QPushButton(QStringLiteral("确定(&O)"), this);
    cmdEdit[kClose] = new QPushButton(QStringLiteral("关闭(&C)"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (int i = 0; i < 2; ++i) {
        cmdEdit[size_t(i)]->setAutoDefault(false);
        buttons->addWidget(cmdEdit[size_t(i)]);
        connect(cmdEdit[size_t(i)], &QPushButton::clicked, this, [this, i] { cmdEdit_Click(i); });
    }
    // Close, not OK, is both the default and the cancel button, so a stray key does not write to
    // the database.
    cmdEdit[kClose]->setDefault(true);
    setDefaultButton(cmdEdit[kClose]);
    setCancelButton(cmdEdit[kClose]);
    outer->addLayout(buttons);

    // The layout is worked out now, before the window is shown, so that minimumSize() already
    // covers all the controls. expandedTo then takes the larger value in each direction.
    outer->activate();
    setMinimumSize(outer->minimumSize().expandedTo(QSize(twips::toPx(6600), twips::toPx(4200))));
    resize(twips::toPx(7200), twips::toPx(4500));
}

void frmCroInfo::openCompany() {
    // With no row the boxes stay empty. A row that cannot be read is never
    // overwritten: the window says why and only shows (nothing is saved).
    std::optional<stores::Company> company;
    try {
        company = stores::CompanyStore(session().mainConnection()).load(&m_loaded);
    } catch (...) {
        int number = 0;
        QString why;
        db::describeCurrentException(number, why);
        // The window is locked before the message appears, so it cannot be edited or saved from
        // that point on.
        showReadOnly();
        ui::MsgBox(QStringLiteral("无法读取公司信息,本窗口只能查看,不能保存。\n") + why, ui::Buttons::OK, ui::Icon::Critical,
                   ui::appTitle(), this);
        return;
    }
    // A missing row is no error: the window stays editable.
    if (!company) return;
    for (size_t i = 0; i < company->info.size(); ++i) {
        txtInfo[i]->setText(company->info[i]);
        txtInfo[i]->setCursorPosition(0);
    }
    // The path is kept even if its picture cannot be shown, so saving other fields does not erase
    // the path of a file that is out of reach for now.
    TrademarkPath = company->trademark;
    showPicture(TrademarkPath);
}

void frmCroInfo::showReadOnly() {
    m_readOnly = true;
    for (QLineEdit* box : txtInfo) box->setReadOnly(true);
    for (QPushButton* b : cmdInfo) b->setEnabled(false);
    cmdEdit[kOk]->setEnabled(false);
}

bool frmCroInfo::hasPicture() const { return !imgBasic->pixmap().isNull(); }

bool frmCroInfo::showPicture(const QString& path) {
    imgBasic->clear();
    // The header is checked before anything is decoded, and the picture is
    // decoded at the box's size where the format allows it, so a large file
    // costs little.
    const QImage image = ui::readPicture(path, ui::PictureFit::Fill, imgBasic->size());
    if (image.isNull()) return false;
    imgBasic->setPixmap(QPixmap::fromImage(image));
    return true;
}

void frmCroInfo::cmdInfo_Click(int index) {
    if (index == kAddPicture) {
        const QString chosen = ui::fileDialogs().getOpenFileName(this, QStringLiteral("打开"), org::qtFileFilter(pictureFilter()));
        if (chosen.isEmpty()) return;
        // Only the path is kept, not the image; made absolute, it does not depend on the working
        // directory.
        const QString path = QFileInfo(chosen).absoluteFilePath();
        if (showPicture(path)) {
            TrademarkPath = path;
        } else {
            ui::MsgBox(QStringLiteral("无法读取图片文件:") + path + QStringLiteral("\n商标图片未更改。"), ui::Buttons::OK,
                       ui::Icon::Exclamation, ui::appTitle(), this);
        }
    } else if (index == kClearPicture) {
        TrademarkPath.clear();
        imgBasic->clear();
    }
}

void frmCroInfo::cmdEdit_Click(int index) {
    // OK saves and leaves the window open. The result can be dropped here because save shows its
    // own messages.
    if (index == kOk) save();
    else close();
}

bool frmCroInfo::save() {
    if (m_readOnly) return false;
    stores::Company typed;
    for (size_t i = 0; i < typed.info.size(); ++i) typed.info[i] = txtInfo[i]->text();
    typed.trademark = TrademarkPath;
    stores::Company written;
    try {
        if (stores::CompanyStore(session().mainConnection()).save(typed, &written, &m_loaded) ==
            stores::CompanyStore::SaveResult::ChangedMeanwhile) {
            // What was typed stays on the screen; nothing was written.
            ui::MsgBox(QStringLiteral("公司信息已被其他用户修改,请关闭后重新打开。"), ui::Buttons::OK, ui::Icon::Critical, ui::appTitle(),
                       this);
            return false;
        }
    } catch (...) {
        // Nothing was stored; the boxes keep what was typed.
        ui::ReportCurrentException(this);
        return false;
    }
    const std::array<QString, 7>& stored = written.info;
    // The boxes take what the store reports as written, which may differ from what was typed. The
    // snapshot must follow this refill, or the window would still count as edited.
    for (int i = 0; i < 7; ++i) {
        txtInfo[size_t(i)]->setText(stored[size_t(i)]);
        txtInfo[size_t(i)]->setCursorPosition(0);
    }
    m_savedValues = shownValues();
    const QString name = trimSpaces(stored[0]);
    notifier().announceCompanyChanged(name);
    return true;
}
