/*
 * Runs the backup and restore window: one tab writes a backup and holds the settings of the
 * automatic ones, the other lists the backups and restores one or saves it elsewhere. Both main
 * buttons end in copyDatabase, which closes the shared connection, copies, opens it again and then
 * refreshes the list and the sizes, whether or not the copy went well. The row selected in lvwBak
 * carries the choice of a backup, through chosenBackup, to the restore and to save-as. Settings
 * are kept behind the backup functions, not in members, so a handler that changes the cap or the
 * second folder calls showSeries to read them back.
 */
#include "forms/admin/frmBak.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>

#include "core/Notifier.h"
#include "core/backup/BackupCopy.h"
#include "core/backup/BackupSeries.h"
#include "core/session.h"
#include "forms/common/ErrorReport.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"
#include "forms/common/WaitCursor.h"

namespace {

// Label and button come back through the reference parameters and belong to the page. The layout
// ends up with five items: stretch 0, label 1, spacing 2, button 3, stretch 4. The constructor
// inserts further widgets by these positions, so a change in the order here must be followed
// there.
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
// shared one is closed with it, and the windows are told to let go of
// theirs, so that nothing read from the file before the copy is written
// back into it afterwards.
void closeMainConnection() {
    Session& s = session();
    db::Connection* main = s.MainConnection.get();
    // A recordset opened on some other connection is left alone; only one that reads through the
    // main connection would be cut off by the close below.
    auto closeOn = [main](db::Recordset* rs) {
        if (rs && rs->isOpen() && rs->activeConnection() == main) rs->Close();
    };
    closeOn(s.SharedRecordset.get());
    // Announced while the connection is still open, so that the windows can close their own
    // recordsets before it goes.
    notifier().announceDatabaseClosing();
    if (main) main->Close();
}

// "有 2 个照片文件找不到,没有备份:" and the paths, for the end of a message.
QString photoNote(const QString& heading, const QStringList& paths) {
    // Nothing to tell gives an empty string, so callers append the note without a test of their
    // own.
    if (paths.isEmpty()) return {};
    QString text = QStringLiteral("\n\n") + heading.arg(paths.size());
    // The heading counts every path but ten at most are listed: with 12 paths it says 12, shows
    // ten and ends in a line of dots, which keeps the message box on the screen.
    const int shown = std::min<int>(int(paths.size()), 10);
    for (int i = 0; i < shown; ++i) text += QStringLiteral("\n") + QDir::toNativeSeparators(paths[i]);
    if (paths.size() > shown) text += QStringLiteral("\n……");
    return text;
}

// One decimal, in steps of 1024: 1,572,864 bytes show as 1.5 MB. That is the same megabyte as in
// spnCap, so the size and the cap can be compared.
QString sizeText(qint64 bytes) { return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat); }

}  // namespace

frmBak::frmBak() : ui::FormWidget(ui::MainWindowUse::Leave) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("宋体"), 9));
    setWindowTitle(QStringLiteral("备份与恢复"));

    SSTab1 = new QTabWidget(this);
    QWidget* backupPage = tabPage(QStringLiteral("请点击下面按钮，以备份数据库"), Label1, cmdBak, QStringLiteral("备份"));
    chkAuto = new QCheckBox(QStringLiteral("自动备份(&A)"), backupPage);
    chkAuto->setToolTip(QStringLiteral("退出或注销时(运行中最多每小时一次),数据有改动就在 bak\\auto 里自动备份"));
    // Set before toggled is connected further down, so showing the stored setting does not write
    // it again. For the same reason, clearing the box below for a server archive leaves the stored
    // setting as it is.
    chkAuto->setChecked(backup::autoBackupEnabled());
    // Position 4 is the closing stretch of tabPage: the box goes in right under the button and
    // pushes the stretch to 5, where the note is inserted next.
    static_cast<QVBoxLayout*>(backupPage->layout())->insertWidget(4, chkAuto, 0, Qt::AlignHCenter);
    lblAutoNote = new QLabel(backupPage);
    lblAutoNote->setAlignment(Qt::AlignCenter);
    lblAutoNote->setWordWrap(true);
    lblAutoNote->hide();
    static_cast<QVBoxLayout*>(backupPage->layout())->insertWidget(5, lblAutoNote);
    if (!serverConninfoFor(programFolder()).isEmpty()) {
        // Every branch's computer would copy the whole server at each exit:
        // a server's archive is backed up on a schedule instead.
        chkAuto->setChecked(false);
        chkAuto->setEnabled(false);
        lblAutoNote->setText(
            QStringLiteral("档案在服务器上,程序退出时不自动备份:\n请由管理员用 quellmark-db backup 定时备份(写进 bak/auto)。"));
        lblAutoNote->show();
    }
    auto* series = new QGroupBox(QStringLiteral("自动备份(bak\\auto)"), backupPage);
    auto* form = new QFormLayout(series);
    lblSeries = new QLabel(series);
    lblSeries->setWordWrap(true);
    form->addRow(QStringLiteral("占用:"), lblSeries);
    spnCap = new QSpinBox(series);
    spnCap->setRange(0, 100'000'000);
    spnCap->setSingleStep(100);
    spnCap->setSuffix(QStringLiteral(" MB"));
    // Shown in place of the number at the minimum of the range, so 0 reads as the default. Raising
    // the minimum would take that choice away.
    spnCap->setSpecialValueText(QStringLiteral("默认"));
    spnCap->setToolTip(
        QStringLiteral("自动备份合计最多占用的空间;超出时先删除最旧的(最新的一个和每月最新的一个不删)。"
                       "默认:可用空间的十分之一,最多 5 GB"));
    // The setting is in bytes and the box in MB: 524,288,000 >> 20 gives 500. Anything under one
    // MB comes out as 0.
    spnCap->setValue(int(backup::autoBackupCapSetting() >> 20));
    // Wide enough for the largest value of the range with its suffix, plus room for the arrows;
    // the text follows the range set above.
    spnCap->setMinimumWidth(spnCap->fontMetrics().horizontalAdvance(QStringLiteral("100000000 MB")) + twips::toPx(600));
    spnCap->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* capLabel = new QLabel(QStringLiteral("上限(&L):"), series);
    capLabel->setBuddy(spnCap);
    form->addRow(capLabel, spnCap);
    txtMirror = new QLineEdit(series);
    txtMirror->setReadOnly(true);
    txtMirror->setPlaceholderText(QStringLiteral("未设置"));
    cmdMirror = new QPushButton(QStringLiteral("选择(&F)..."), series);
    cmdMirrorOff = new QPushButton(QStringLiteral("不用(&N)"), series);
    auto* mirrorRow = new QHBoxLayout;
    mirrorRow->addWidget(txtMirror, 1);
    mirrorRow->addWidget(cmdMirror);
    mirrorRow->addWidget(cmdMirrorOff);
    auto* mirrorLabel = new QLabel(QStringLiteral("第二备份文件夹:"), series);
    mirrorLabel->setToolTip(QStringLiteral("每次自动备份也复制到这里(如U盘或网络共享),同样检查、轮换和压缩"));
    form->addRow(mirrorLabel, mirrorRow);
    lblMirror = new QLabel(series);
    lblMirror->setWordWrap(true);
    lblMirror->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString(), lblMirror);
    static_cast<QVBoxLayout*>(backupPage->layout())->addWidget(series);
    SSTab1->addTab(backupPage, QStringLiteral("备份"));

    auto* restorePage = new QWidget;
    Label2 = new QLabel(QStringLiteral("请点击下面按钮，以恢复数据库"), restorePage);
    Label2->setAlignment(Qt::AlignCenter);
    lvwBak = new QTreeWidget(restorePage);
    lvwBak->setHeaderLabels(
        {QStringLiteral("备份"), QStringLiteral("日期时间"), QStringLiteral("大小"), QStringLiteral("农户数"), QStringLiteral("检查")});
    lvwBak->setRootIsDecorated(false);
    lvwBak->setUniformRowHeights(true);
    lvwBak->setAllColumnsShowFocus(true);
    lvwBak->setSelectionMode(QAbstractItemView::SingleSelection);
    // The last column takes what is left of the width, which is why loadBackupList sizes only the
    // four before it.
    lvwBak->header()->setStretchLastSection(true);
    lvwBak->setMinimumHeight(lvwBak->fontMetrics().lineSpacing() * 6);
    Command1 = new QPushButton(QStringLiteral("恢复"), restorePage);
    Command1->setToolTip(QStringLiteral("用列表中选中的备份(未选中时用 bak\\Data.bak)替换现在的数据库,先询问;只有超级用户可以恢复"));
    Command1->setFixedSize(twips::toPx(1200), twips::toPx(400));
    cmdSaveAs = new QPushButton(QStringLiteral("另存备份到..."), restorePage);
    cmdSaveAs->setFixedHeight(twips::toPx(400));
    cmdSaveAs->setMinimumWidth(std::max(twips::toPx(1500), cmdSaveAs->sizeHint().width()));
    Label3 = new QLabel(restorePage);
    Label3->setAlignment(Qt::AlignCenter);
    Label3->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Two lines are reserved from the start, because a restore writes a heading and a path here;
    // the window need not grow when they appear.
    Label3->setMinimumHeight(Label3->fontMetrics().lineSpacing() * 2 + 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command1);
    buttons->addSpacing(twips::toPx(240));
    buttons->addWidget(cmdSaveAs);
    buttons->addStretch(1);
    auto* restoreLayout = new QVBoxLayout(restorePage);
    restoreLayout->addWidget(Label2);
    restoreLayout->addWidget(lvwBak, 1);
    restoreLayout->addLayout(buttons);
    restoreLayout->addWidget(Label3);
    SSTab1->addTab(restorePage, QStringLiteral("恢复"));
    SSTab1->setMinimumSize(twips::toPx(7200), twips::toPx(3600));
    cmdCancel = new QPushButton(QStringLiteral("关闭(&C)"), this);
    cmdCancel->setFixedSize(twips::toPx(1200), twips::toPx(400));
    setCancelButton(cmdCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(SSTab1, 1);
    layout->addWidget(cmdCancel, 0, Qt::AlignRight);

    connect(cmdBak, &QPushButton::clicked, this, &frmBak::cmdBak_Click);
    connect(Command1, &QPushButton::clicked, this, &frmBak::Command1_Click);
    connect(cmdSaveAs, &QPushButton::clicked, this, &frmBak::cmdSaveAs_Click);
    connect(chkAuto, &QCheckBox::toggled, this, [this](bool on) { ui::guarded([on] { backup::setAutoBackupEnabled(on); }, this); });
    connect(cmdCancel, &QPushButton::clicked, this, &frmBak::cmdCancel_Click);
    connect(cmdMirror, &QPushButton::clicked, this, &frmBak::cmdMirror_Click);
    connect(cmdMirrorOff, &QPushButton::clicked, this, &frmBak::cmdMirrorOff_Click);
    // editingFinished comes on Enter and also when the box merely loses the focus, so a value that
    // equals the stored one is dropped without writing.
    connect(spnCap, &QSpinBox::editingFinished, this, [this] {
        ui::guarded(
            [this] {
                // Widened before the shift: 2048 MB is already 2^31 bytes, too much for an int.
                // The largest value, 100,000,000 MB, stays far inside 64 bits.
                const qint64 bytes = qint64(spnCap->value()) << 20;
                if (bytes == backup::autoBackupCapSetting()) return;
                backup::setAutoBackupCapSetting(bytes);
                showSeries();
            },
            this);
    });

    // Both fill in their texts before sizeHint is asked below, so the smallest size of the window
    // takes them into account.
    loadBackupList();
    showSeries();
    // The list may be widened; the window starts at its smallest.
    setMinimumSize(sizeHint());
    resize(minimumSize());
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Needs the final size, so it follows resize. The available area leaves out the taskbar: a
        // 600 by 500 window in an area of 1920 by 1040 at the origin has its corner at 659, 269.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void frmBak::showSeries() {
    const QString folder = backup::autoFolderOf(programFolder());
    // This is the cap in force for the folder, while autoBackupCapSetting is what the user
    // entered; a setting of 0 adds the word for default behind the figure.
    const qint64 cap = backup::autoBackupCap(folder);
    lblSeries->setText(QStringLiteral("%1(上限 %2%3)")
                           .arg(sizeText(backup::seriesSize(folder)), sizeText(cap),
                                backup::autoBackupCapSetting() > 0 ? QString() : QStringLiteral(",默认")));
    const backup::MirrorState m = backup::mirrorState();
    txtMirror->setText(QDir::toNativeSeparators(m.folder));
    txtMirror->setToolTip(txtMirror->text());
    cmdMirrorOff->setEnabled(!m.folder.isEmpty());
    QString state;
    // Three cases: no second folder, one that is set but can't be used now, and one that is ready.
    // The size is shown only in the last.
    if (m.folder.isEmpty()) state = QStringLiteral("自动备份只写在 bak\\auto 中。");
    else if (!m.ready) state = m.problem + QStringLiteral("\n自动备份照常写在 bak\\auto 中,文件夹回来后再复制过去。");
    else state = QStringLiteral("文件夹可用,其中的自动备份占用 %1。").arg(sizeText(m.size));
    // Added to whichever text was chosen, so a folder that is ready again still shows that the
    // last copy into it failed.
    if (!m.lastFailure.isEmpty()) state += QStringLiteral("\n上次没有复制成功:") + m.lastFailure;
    lblMirror->setText(state);
    QPalette p = lblMirror->palette();
    // Red needs a folder that is set and either not ready or with a failed copy. Otherwise the
    // window's own text colour is put back, since the label keeps the red of an earlier call.
    p.setColor(QPalette::WindowText,
               !m.folder.isEmpty() && (!m.ready || !m.lastFailure.isEmpty()) ? QColor(0xb0, 0, 0) : palette().color(QPalette::WindowText));
    lblMirror->setPalette(p);
}

void frmBak::cmdMirror_Click() {
    const QString folder = ui::fileDialogs().getExistingDirectory(this, QStringLiteral("第二备份文件夹"));
    if (folder.isEmpty()) return;
    ui::guarded(
        [&] {
            // Canonical paths have links and relative parts resolved, so the same folder under
            // another spelling is recognised too. A second copy inside the first one's folder
            // would be lost together with it.
            if (QFileInfo(folder).canonicalFilePath() == QFileInfo(backup::autoFolderOf(programFolder())).canonicalFilePath() ||
                QFileInfo(folder).canonicalFilePath() == QFileInfo(backup::bakFolderOf(programFolder())).canonicalFilePath()) {
                ui::MsgBox(QStringLiteral("第二备份文件夹要在别处(如U盘或网络共享),不能是 bak 或 bak\\auto 本身。"), ui::Buttons::OK,
                           ui::Icon::Information, ui::appTitle(), this);
                return;
            }
            // If this throws, guarded reports it and showSeries is skipped, so the window goes on
            // showing the earlier folder.
            backup::setAutoBackupMirror(folder);
            showSeries();
        },
        this);
}

void frmBak::cmdMirrorOff_Click() {
    ui::guarded(
        [this] {
            // An empty folder stands for no second folder; showSeries tests for just that and then
            // disables this button.
            backup::setAutoBackupMirror({});
            showSeries();
        },
        this);
}

void frmBak::cmdBak_Click() { copyDatabase(false); }
void frmBak::Command1_Click() { copyDatabase(true); }
void frmBak::cmdCancel_Click() { close(); }

void frmBak::loadBackupList() {
    // The selection goes with the rows, so after each reload chosenBackup falls back to
    // bak/Data.bak until a row is picked again.
    lvwBak->clear();
    for (const backup::BackupFacts& f : backup::listBackups(programFolder())) {
        auto* row = new QTreeWidgetItem(lvwBak);
        row->setText(0, f.automatic ? (f.compressed ? QStringLiteral("自动备份(压缩)") : QStringLiteral("自动备份"))
                                    : QStringLiteral("备份 Data.bak"));
        row->setText(1, f.made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        row->setText(2, sizeText(f.size));
        // A negative count means the number is not known and leaves the cell empty, which
        // confirmRestore reads as unknown. A true 0 is shown as 0.
        row->setText(3, f.farmers >= 0 ? QString::number(f.farmers) : QString());
        row->setText(4, f.ok ? QStringLiteral("完好") : QStringLiteral("损坏"));
        row->setToolTip(0, QDir::toNativeSeparators(f.path));
        if (!f.ok) row->setToolTip(4, f.problem);
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        // The restore and save-as take the path from here, not from the cells, whose texts are
        // shortened for reading and need not be unique.
        row->setData(0, Qt::UserRole, f.path);
    }
    // Each column as wide as its widest text, with room to breathe.
    for (int c = 0; c < 4; ++c) {
        lvwBak->resizeColumnToContents(c);
        lvwBak->setColumnWidth(c, lvwBak->columnWidth(c) + twips::toPx(180));
    }
}

QString frmBak::chosenBackup() const {
    // The list allows a single selection, so the first item is the only one. Without a row the
    // fixed path is returned even if no such file exists; confirmRestore looks into that.
    const QList<QTreeWidgetItem*> chosen = lvwBak->selectedItems();
    return chosen.isEmpty() ? backup::backupPath() : chosen.first()->data(0, Qt::UserRole).toString();
}

void frmBak::cmdSaveAs_Click() {
    const QString from = chosenBackup();
    const QString folder = ui::fileDialogs().getExistingDirectory(this, QStringLiteral("另存备份到"));
    if (folder.isEmpty()) return;
    QString saved;
    {
        // The inner block ends the wait cursor before the success message; saved is declared
        // outside it to outlive it.
        ui::WaitCursor wait;
        try {
            saved = backup::saveBackupTo(from, folder);
        } catch (...) {
            // The cursor goes back to normal first, because the report waits for the user while
            // wait is still in scope.
            wait.restore();
            ui::ReportCurrentException(this);
            return;
        }
    }
    ui::MsgBox(QStringLiteral("备份已另存为:\n") + QDir::toNativeSeparators(saved), ui::Buttons::OK, ui::Icon::Information, ui::appTitle(),
               this);
}

bool frmBak::confirmRestore(const QString& from) {
    const QList<QTreeWidgetItem*> chosen = lvwBak->selectedItems();
    if (chosen.isEmpty()) {
        // The fixed backup, as the button always restored it; without one,
        // the automatic backups of the list are there to be chosen.
        bool others = false;
        // Looks for a row with a path other than the fixed one and stops at the first. Only then
        // is it of use to send the user to the list.
        for (int i = 0; i < lvwBak->topLevelItemCount() && !others; ++i)
            others = lvwBak->topLevelItem(i)->data(0, Qt::UserRole).toString() != from;
        // exists follows links and is false for one whose target is gone, so a broken link is
        // tested for on its own and still counts as a backup that is there. With no other backup
        // listed, the restore goes ahead and any error is reported from the copy.
        if (!QFileInfo::exists(from) && !QFileInfo(from).isSymLink() && others) {
            ui::MsgBox(QStringLiteral("没有选择备份:bak\\Data.bak 不存在,请先在列表中选择要恢复的备份。"), ui::Buttons::OK,
                       ui::Icon::Information, ui::appTitle(), this);
            return false;
        }
        return true;
    }
    // The question is built from the cells, so it names what the user sees in the row; an empty
    // farmers cell is worded as unknown. Any answer but Yes stops the restore.
    const QTreeWidgetItem* row = chosen.first();
    const QString farmers = row->text(3).isEmpty() ? QStringLiteral("农户数不明") : QStringLiteral("%1 户农户").arg(row->text(3));
    return ui::MsgBox(QStringLiteral("确认要用 %1 的%2(%3)恢复数据库吗?\n现在的数据库将被替换(替换前的数据库保存在 bak 文件夹中)。")
                          .arg(row->text(1), row->text(0), farmers),
                      ui::Buttons::YesNo, ui::Icon::Question, ui::appTitle(), this) == ui::Answer::Yes;
}

void frmBak::copyDatabase(bool restore) {
    // A restore puts back every table, the accounts with their rights and
    // passwords among them: super users only, on a file as on a server.
    // On a server, 备份 copies the archive into a file archive.
    const QString server = serverConninfoFor(programFolder());
    // Tested before the question and before the connection is touched. A plain backup passes for
    // every user.
    if (restore && !session().CurrentUserIsSuper) {
        ui::MsgBox(QStringLiteral("权限不足"), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        return;
    }
    // Read now, because loadBackupList clears the selection near the end.
    const QString from = chosenBackup();
    if (restore && !confirmRestore(from)) return;
    Session& s = session();
    ui::WaitCursor wait;  // for the time of the copy, also when it fails
    bool copied = false;
    QString note;
    try {
        // Inside the try, so that a failure while closing is reported like one of the copy, and
        // the connection is opened again below either way.
        closeMainConnection();
        if (restore) {
            const QString photos = backup::programPhotoFolder(programFolder());
            const backup::RestoreOutcome done = server.isEmpty() ? backup::restoreBackup(from, databasePath(), backup::keepFolder(), photos)
                                                                 : backup::restoreServerArchive(from, server, backup::keepFolder(), photos);
            const QString& kept = done.kept;
            QStringList moved;
            // Only the second path of each pair is listed: it is the place where the photo was
            // put.
            for (const auto& m : done.photos.moved) moved << m.second;
            note = photoNote(QStringLiteral("有 %1 个照片原来的文件夹已不在,放到了:"), moved) +
                   photoNote(QStringLiteral("有 %1 个照片不在备份中:"), done.photos.missing);
            // With nothing kept, the label goes on naming the copy of the earlier restore.
            if (!kept.isEmpty()) {
                // Named from the program's folder; the whole path in the tip.
                Label3->setText(QStringLiteral("恢复前的数据库已保存为:\n") +
                                QDir::toNativeSeparators(QDir(programFolder()).relativeFilePath(kept)));
                Label3->setToolTip(QDir::toNativeSeparators(kept));
            }
        } else if (!server.isEmpty()) {
            // This branch sets no photo note, so the message at the end is the plain one.
            backup::backupServerArchive(server, backup::backupPath());
        } else {
            note = photoNote(QStringLiteral("有 %1 个照片文件找不到,没有备份:"),
                             backup::makeBackup(databasePath(), backup::backupPath()).photos.missing);
        }
        // Reached only if nothing above threw; both the reopening announcement and the success
        // message depend on it.
        copied = true;
    } catch (...) {
        // Reported and not passed on: the code below has to run after a failed copy as well, or
        // the program would be left without its connection.
        ui::ReportCurrentException(this);
    }
    bool reopened = false;
    try {
        // Has its own try, so a failed open is reported separately, and the list and sizes are
        // still refreshed after it.
        s.mainConnection().Open(s.ConnectionString);
        reopened = true;
    } catch (...) {
        ui::ReportCurrentException(this);
    }
    // A restored file may hold other departments: the windows read it again.
    ui::guarded([restore, copied] { notifier().announceDatabaseReopened(copied && restore); }, this);
    // Guarded apart from the next call, so an error in reading the list does not keep the sizes
    // from being refreshed. A backup just made appears here.
    ui::guarded([this] { loadBackupList(); }, this);
    ui::guarded([this] { showSeries(); }, this);
    wait.restore();
    // If either step failed, its error has already been shown, and no success is claimed on top of
    // it.
    if (copied && reopened)
        ui::MsgBox((restore ? QStringLiteral("恢复成功!") : QStringLiteral("备份成功!")) + note, ui::Buttons::OK, ui::Icon::Information,
                   ui::appTitle(), this);
}
