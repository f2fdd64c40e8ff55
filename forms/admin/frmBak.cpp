#include "forms/admin/frmBak.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "core/Notifier.h"
#include "core/backup/BackupCopy.h"
#include "core/session.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"
#include "forms/common/WaitCursor.h"

namespace {

QWidget* tabPage(const QString& text, QLabel*& label, QPushButton*& button, const QString& caption) {
    auto* page = new QWidget;
    label = new QLabel(text, page);
    label->setAlignment(Qt::AlignCenter);
    button = new QPushButton(caption, page);
    button->setFixedSize(twips::toPx(1200), twips::toPx(400));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    layout->addWidget(label);
    layout->addSpacing(twips::toPx(240));
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

// Closing the shared connection ends every recordset read through it; the
// shared ones are closed with it, and the windows are told to let go of
// theirs, so that nothing read from the file before the copy is written
// back into it afterwards.
void closeMainConnection() {
    Session& s = session();
    db::Connection* main = s.MainConnection.get();
    auto closeOn = [main](db::Recordset* rs) {
        if (rs && rs->isOpen() && rs->activeConnection() == main) rs->Close();
    };
    closeOn(s.SharedRecordset.get());
    closeOn(s.SharedRecordset2.get());
    notifier().announceDatabaseClosing();
    if (main) main->Close();
}

}  // namespace

frmBak::frmBak() : ui::FormWidget(ui::MainWindowUse::Leave) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("宋体"), 9));
    setWindowTitle(QStringLiteral("备份与恢复"));

    SSTab1 = new QTabWidget(this);
    SSTab1->addTab(tabPage(QStringLiteral("请点击下面按钮，以备份数据库"), Label1, cmdBak, QStringLiteral("备份")), QStringLiteral("备份"));
    QWidget* restorePage = tabPage(QStringLiteral("请点击下面按钮，以恢复数据库"), Label2, Command1, QStringLiteral("恢复"));
    Label3 = new QLabel(restorePage);
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label3->setMinimumHeight(Label3->fontMetrics().lineSpacing() * 2 + 2);
    static_cast<QVBoxLayout*>(restorePage->layout())->insertWidget(4, Label3);
    SSTab1->addTab(restorePage, QStringLiteral("恢复"));
    SSTab1->setMinimumSize(twips::toPx(4800), twips::toPx(2200));
    cmdCancel = new QPushButton(QStringLiteral("关闭(&C)"), this);
    cmdCancel->setFixedSize(twips::toPx(1200), twips::toPx(400));
    setCancelButton(cmdCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SSTab1, 1);
    layout->addWidget(cmdCancel, 0, Qt::AlignRight);

    connect(cmdBak, &QPushButton::clicked, this, &frmBak::cmdBak_Click);
    connect(Command1, &QPushButton::clicked, this, &frmBak::Command1_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmBak::cmdCancel_Click);

    setFixedSize(sizeHint());
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void frmBak::cmdBak_Click() { copyDatabase(false); }
void frmBak::Command1_Click() { copyDatabase(true); }
void frmBak::cmdCancel_Click() { close(); }

void frmBak::copyDatabase(bool restore) {
    Session& s = session();
    ui::WaitCursor wait;  // for the time of the copy, also when it fails
    bool copied = false;
    try {
        closeMainConnection();
        if (restore) {
            const QString kept = backup::restoreDatabase(backup::backupPath(), databasePath(), backup::keepFolder());
            if (!kept.isEmpty()) {
                // Named from the program's folder; the whole path in the tip.
                Label3->setText(QStringLiteral("恢复前的数据库已保存为:\n") +
                                QDir::toNativeSeparators(QDir(programFolder()).relativeFilePath(kept)));
                Label3->setToolTip(QDir::toNativeSeparators(kept));
            }
        } else {
            backup::backupDatabase(databasePath(), backup::backupPath());
        }
        copied = true;
    } catch (...) {
        ui::ReportCurrentException(this);
    }
    bool reopened = false;
    try {
        s.mainConnection().Open(s.ConnectionString);
        reopened = true;
    } catch (...) {
        ui::ReportCurrentException(this);
    }
    // A restored file may hold other departments: the windows read it again.
    ui::guarded([restore, copied] { notifier().announceDatabaseReopened(copied && restore); }, this);
    wait.restore();
    if (copied && reopened)
        ui::MsgBox(restore ? QStringLiteral("恢复成功!") : QStringLiteral("备份成功!"), ui::Buttons::OK, ui::Icon::Information,
                   ui::appTitle(), this);
}

