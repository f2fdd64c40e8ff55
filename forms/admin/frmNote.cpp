/*
 * Shows and edits the notes through one recordset that feeds the grid, the two boxes and the
 * position label. Moves of the recordset arrive in adoPrimaryRS_MoveComplete, which refreshes
 * label and boxes; typing goes the other way through noteTyped, and m_binding keeps the two from
 * answering each other. Buttons and keys share the same click methods, most of which run inside
 * command() so that a failure becomes a message. Adding or editing switches the window out of
 * browse mode until cmdUpdate_Click succeeds or cmdCancel_Click runs. formUnload must detach the
 * grid and the key filter before the window goes.
 */
#include "forms/admin/frmNote.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>

#include "core/db/RecordsetModel.h"
#include "core/ignore.h"
#include "core/session.h"
#include "core/stores/NoteStore.h"
#include "core/textrules.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"

namespace {

// Sizes of the strips and buttons along the bottom, in twips.
constexpr int kButtonWidth = 1095;
constexpr int kButtonHeight = 300;
// Buttons start 15 twips down in their strip, so 15 + 300 + 15 gives this height.
constexpr int kStripHeight = 330;
constexpr int kNavWidth = 345;
// The note box ends at 420 + 1320 = 1740, which leaves 120 twips above the grid.
constexpr int kGridTop = 1860;

// Takes all measures in twips, 1440 to the inch, so a button width of 1095 is 73 pixels at 96 dpi.
void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(twips::toPx(left), twips::toPx(top), twips::toPx(width), twips::toPx(height));
}

// Rethrows the exception being handled to find its type, so it may be called only from inside a
// catch block; elsewhere the bare throw ends the program. DbError is caught first so that its own
// description is used.
QString describe() {
    try {
        throw;
    } catch (const db::DbError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

}  // namespace

// Created at the first call and shared by all windows of this class for the rest of the program.
// formLoad closes and reopens it, so it does not belong to one window alone.
db::Connection& frmNote::noteConnection() {
    static db::Connection conn;
    return conn;
}

frmNote::frmNote() : ui::FormWidget(ui::MainWindowUse::Leave) {
    setWindowTitle(QStringLiteral("Note"));
    setFont(QFont(QStringLiteral("宋体"), 9));

    lblLabels[0] = new QLabel(QStringLiteral("ID:"), this);
    lblLabels[2] = new QLabel(QStringLiteral("内容:"), this);
    txtField0 = new QLineEdit(this);
    // The database numbers the notes; the number is shown, never typed.
    txtField0->setReadOnly(true);
    txtField2 = new QPlainTextEdit(this);
    txtField2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab leaves the box instead of being typed into the note.
    txtField2->setTabChangesFocus(true);
    grdDataGrid = new ui::DataGrid(this);

    picButtons = new QWidget(this);
    auto button = [this](const QString& text, int left) {
        auto* b = new QPushButton(text, picButtons);
        place(b, left, 15, kButtonWidth, kButtonHeight);
        return b;
    };
    // Lefts step by 1155, a width of 1095 plus a gap of 60. Add and Update share one place, as do
    // Edit and Cancel, because SetBrowseMode shows one of each pair at a time. That also keeps the
    // letter C free for Cancel, since Close is hidden then.
    cmdAdd = button(QStringLiteral("添加(&A)"), 60);
    cmdUpdate = button(QStringLiteral("更新(&U)"), 60);
    cmdEdit = button(QStringLiteral("编辑(&E)"), 1215);
    cmdCancel = button(QStringLiteral("取消(&C)"), 1215);
    cmdDelete = button(QStringLiteral("删除(&D)"), 2370);
    cmdRefresh = button(QStringLiteral("刷新(&R)"), 3525);
    cmdClose = button(QStringLiteral("关闭(&C)"), 4680);
    cmdUpdate->hide();
    cmdCancel->hide();

    picStatBox = new QWidget(this);
    auto nav = [this](QStyle::StandardPixmap icon, const QString& tip) {
        auto* b = new QToolButton(picStatBox);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(tip);
        b->setAutoRaise(false);
        return b;
    };
    cmdFirst = nav(QStyle::SP_MediaSkipBackward, QStringLiteral("第一条"));
    cmdPrevious = nav(QStyle::SP_MediaSeekBackward, QStringLiteral("上一条"));
    cmdNext = nav(QStyle::SP_MediaSeekForward, QStringLiteral("下一条"));
    cmdLast = nav(QStyle::SP_MediaSkipForward, QStringLiteral("最后一条"));
    lblStatus = new QLabel(picStatBox);
    lblStatus->setAutoFillBackground(true);
    lblStatus->setStyleSheet(QStringLiteral("QLabel { background: white; border: 1px solid #808080; padding-left: 3px; }"));
    place(cmdFirst, 0, 15, kNavWidth, kButtonHeight);
    place(cmdPrevious, kNavWidth, 15, kNavWidth, kButtonHeight);

    connect(cmdAdd, &QPushButton::clicked, this, &frmNote::cmdAdd_Click);
    connect(cmdEdit, &QPushButton::clicked, this, &frmNote::cmdEdit_Click);
    connect(cmdUpdate, &QPushButton::clicked, this, &frmNote::cmdUpdate_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmNote::cmdCancel_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmNote::cmdDelete_Click);
    connect(cmdRefresh, &QPushButton::clicked, this, &frmNote::cmdRefresh_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmNote::cmdClose_Click);
    connect(cmdFirst, &QToolButton::clicked, this, &frmNote::cmdFirst_Click);
    connect(cmdPrevious, &QToolButton::clicked, this, &frmNote::cmdPrevious_Click);
    connect(cmdNext, &QToolButton::clicked, this, &frmNote::cmdNext_Click);
    connect(cmdLast, &QToolButton::clicked, this, &frmNote::cmdLast_Click);
    connect(txtField2, &QPlainTextEdit::textChanged, this, &frmNote::noteTyped);

    // The window sees every key before the control that has the focus.
    qApp->installEventFilter(this);

    setMinimumSize(twips::toPx(6300), twips::toPx(4200));
    resize(twips::toPx(7800), twips::toPx(5700));
    // Qt holds back the resize event of a window that is not yet shown, so the first layout is
    // made here. All controls must exist by this point.
    layoutControls();

    // A constructor cannot return a failure, so the flag records it and setVisible then ignores a
    // caller's request to show the window.
    if (!formLoad()) {
        m_loadFailed = true;
        close();
    }
}

frmNote::~frmNote() = default;

// Reopens the shared connection with the session's current connection string and binds a new
// recordset. Any failure is reported here and returned as false.
bool frmNote::formLoad() {
    db::Connection& conn = noteConnection();
    try {
        if (conn.isOpen()) conn.Close();
        conn.setCursorLocationClient();
        conn.Open(session().ConnectionString);
        m_rs = std::make_unique<db::Recordset>();
        // Set before the recordset is opened, so a move during opening already reaches the
        // handler, which tests isOpen for that reason.
        m_rs->onMoveComplete = [this] { adoPrimaryRS_MoveComplete(); };
        stores::NoteStore(conn).openForEditing(*m_rs);
        // The grid gets a plain pointer while m_rs keeps the ownership, so the grid must be
        // detached before the recordset is destroyed.
        grdDataGrid->setRecordset(m_rs.get());
        sizeColumns();
        showCurrentNote();
        return true;
    } catch (...) {
        ui::MsgBox(describe(), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
        return false;
    }
}

void frmNote::setVisible(bool visible) {
    // A window whose loading failed has unloaded and is never shown.
    if (visible && m_loadFailed) return;
    ui::FormWidget::setVisible(visible);
}

// An exception skips the remaining steps of f. The click methods therefore change flags and mode
// last, and a failed store leaves the window in edit mode with the text still there.
void frmNote::command(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        ui::MsgBox(describe(), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
    }
}

// ------------------------------------------------------------ binding

void frmNote::adoPrimaryRS_MoveComplete() {
    // May be called before the recordset is open, in which case the label keeps its text and the
    // boxes are emptied.
    if (m_rs && m_rs->isOpen()) lblStatus->setText(QStringLiteral("Record: ") + QString::number(m_rs->AbsolutePosition()));
    showCurrentNote();
}

void frmNote::showCurrentNote() {
    QString id, note;
    // During an add, or with no current record, both texts stay empty, so the boxes go blank.
    if (m_rs && m_rs->isOpen() && m_rs->editMode() != db::Recordset::adEditAdd && m_rs->currentIndex() >= 0) {
        try {
            id = db::RecordsetModel::displayText(m_rs->value(QStringLiteral("ID")));
            note = textrules::textOf(m_rs->value(QStringLiteral("Note")));
        } catch (...) {
            ignoreError("the current note could not be read; the boxes show none");
        }
    }
    // Filling the note box fires textChanged; without this flag noteTyped would write the
    // displayed text back as a change.
    m_binding = true;
    txtField0->setText(id);
    // setPlainText resets the caret and the undo history, so it is skipped when the text is
    // already right.
    if (txtField2->toPlainText() != note) txtField2->setPlainText(note);
    m_binding = false;
}

// A change typed into the note box becomes the pending change of the current
// record; it is stored by Update or when the position moves off the note.
void frmNote::noteTyped() {
    // The first test covers text set by showCurrentNote and the time before formLoad has made a
    // recordset.
    if (m_binding || !m_rs || !m_rs->isOpen()) return;
    // With no current record there is nothing to change, unless an add is pending, which takes the
    // value although it is not stored yet.
    if (m_rs->editMode() == db::Recordset::adEditNone && m_rs->currentIndex() < 0) return;
    try {
        m_rs->setValue(QStringLiteral("Note"), txtField2->toPlainText());
    } catch (...) {
        ignoreError("the typed note could not become the pending change; the box keeps the text");
    }
}

// ------------------------------------------------------------ commands

void frmNote::SetBrowseMode(bool browse) {
    // Switches the controls only; the callers set m_addingNote and m_editingNote themselves.
    // Moving is disabled outside browse mode, because leaving the note would store the pending
    // change.
    for (QWidget* w : {static_cast<QWidget*>(cmdAdd), static_cast<QWidget*>(cmdEdit), static_cast<QWidget*>(cmdDelete),
                       static_cast<QWidget*>(cmdClose), static_cast<QWidget*>(cmdRefresh)})
        w->setVisible(browse);
    cmdUpdate->setVisible(!browse);
    cmdCancel->setVisible(!browse);
    for (QWidget* w : {static_cast<QWidget*>(cmdFirst), static_cast<QWidget*>(cmdPrevious), static_cast<QWidget*>(cmdNext),
                       static_cast<QWidget*>(cmdLast)})
        w->setEnabled(browse);
}

void frmNote::cmdAdd_Click() {
    command([this] {
        db::Recordset& rs = *m_rs;
        // Taken before AddNew leaves the current note, so that a cancel can return to it.
        if (rs.RecordCount() > 0) m_returnPosition = rs.Bookmark();
        rs.AddNew();
        // Lets cmdUpdate_Click tell whether the count has grown since, that is, whether the note
        // was stored.
        m_countAtAdd = rs.RecordCount();
        showCurrentNote();
        // Set after AddNew and not before, because a move reported by the recordset writes its
        // position into the same label.
        lblStatus->setText(QStringLiteral("添加记录"));
        m_addingNote = true;
        SetBrowseMode(false);
    });
}

void frmNote::cmdEdit_Click() {
    // Nothing is started on the recordset here; the first typed change does that through
    // noteTyped.
    command([this] {
        lblStatus->setText(QStringLiteral("编辑记录"));
        m_editingNote = true;
        SetBrowseMode(false);
    });
}

void frmNote::cmdUpdate_Click() {
    command([this] {
        db::Recordset& rs = *m_rs;
        // Read first, because AddNew can lead to showCurrentNote, which empties the box.
        const QString typed = txtField2->toPlainText();
        // If 5 records were counted at the add and there are still 5 with no add pending, the note
        // never got in and is added again.
        if (m_addingNote && rs.editMode() != db::Recordset::adEditAdd && rs.RecordCount() == m_countAtAdd) {
            // The new note was not stored (an earlier store failed): what the
            // box holds is added again.
            rs.AddNew();
            rs.setValue(QStringLiteral("Note"), typed);
        } else if (rs.editMode() == db::Recordset::adEditAdd) {
            rs.setValue(QStringLiteral("Note"), typed);
        } else if (rs.currentIndex() >= 0 && textrules::textOf(rs.value(QStringLiteral("Note"))) != typed) {
            rs.setValue(QStringLiteral("Note"), typed);
        }
        rs.Update();
        if (m_addingNote) rs.MoveLast();
        // Reached only when Update and the move went through. After an exception both flags stay
        // set and the user can press Update again or cancel.
        m_editingNote = false;
        m_addingNote = false;
        SetBrowseMode(true);
    });
}

void frmNote::cmdCancel_Click() {
    // Does not use command(): each step has its own try, so a failure in one does not stop the
    // next, and the window is back in browse mode in any case.
    SetBrowseMode(true);
    m_editingNote = false;
    m_addingNote = false;
    if (!m_rs) return;
    try {
        // Must come before the move, since moving off a note with a pending change would store it.
        m_rs->CancelUpdate();
    } catch (...) {
        ignoreError("cancelling the pending note change failed; the position is set back next");
    }
    try {
        // The bookmark comes from cmdAdd_Click. If none was saved, the first note is shown.
        if (m_returnPosition.isValid() && m_returnPosition.toLongLong() > 0) m_rs->setBookmark(m_returnPosition);
        else m_rs->MoveFirst();
    } catch (...) {
        ignoreError("moving back to the note shown before failed; the position stays where it is");
    }
    try {
        // Called directly so that the label loses its add or edit text even if the move above
        // failed.
        adoPrimaryRS_MoveComplete();
    } catch (...) {
        ignoreError("showing the note at the position after a cancel failed");
    }
}

void frmNote::cmdDelete_Click() {
    command([this] {
        db::Recordset& rs = *m_rs;
        rs.Delete();
        // Steps off the deleted record. Deleting the third of three notes ends at eof with 2 left,
        // so MoveLast shows the second; when none are left, the position stays at eof.
        rs.MoveNext();
        if (rs.eof() && rs.RecordCount() > 0) rs.MoveLast();
    });
}

void frmNote::cmdRefresh_Click() {
    command([this] {
        // The grid is detached so that it does not read the recordset while it is being queried
        // again.
        grdDataGrid->setRecordset(nullptr);
        try {
            m_rs->Requery();
        } catch (...) {
            // Attached again on failure too, so the grid is not left empty; the rethrow then lets
            // command() show the message.
            grdDataGrid->setRecordset(m_rs.get());
            sizeColumns();
            throw;
        }
        grdDataGrid->setRecordset(m_rs.get());
        sizeColumns();
    });
}

void frmNote::cmdClose_Click() { close(); }

void frmNote::cmdFirst_Click() {
    command([this] { m_rs->MoveFirst(); });
}

void frmNote::cmdLast_Click() {
    command([this] { m_rs->MoveLast(); });
}

void frmNote::cmdNext_Click() {
    command([this] {
        db::Recordset& rs = *m_rs;
        if (!rs.eof()) rs.MoveNext();
        // MoveNext on the last note runs past the end, so it beeps and steps back. An empty
        // recordset does neither. cmdPrevious_Click mirrors this at the beginning.
        if (rs.eof() && rs.RecordCount() > 0) {
            ui::messages().beep();
            rs.MoveLast();
        }
    });
}

void frmNote::cmdPrevious_Click() {
    command([this] {
        db::Recordset& rs = *m_rs;
        if (!rs.bof()) rs.MovePrevious();
        if (rs.bof() && rs.RecordCount() > 0) {
            ui::messages().beep();
            rs.MoveFirst();
        }
    });
}

// ------------------------------------------------------------ keys

bool frmNote::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the application, this sees the events of all its objects, so it sorts out other
    // kinds first. The widget test also makes the cast below valid.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (w->window() != this) return false;
    // Only the first delivery of the key: to the focused control (or to the
    // window itself when nothing has the focus).
    QWidget* focus = QApplication::focusWidget();
    if (focus ? w != focus : w != this) return false;
    const bool handled = handleKey(static_cast<QKeyEvent*>(event));
    // The key goes on to the focused control, except that the grid does not
    // move a second time for a key that has moved the position already.
    return handled && w == grdDataGrid;
}

bool frmNote::handleKey(QKeyEvent* e) {
    // While a note is added or edited, these keys keep their usual meaning in the box, and Escape
    // does not close the window.
    if (m_editingNote || m_addingNote || !m_rs) return false;
    // Keys on the number pad carry an extra modifier; removing it makes Ctrl with the pad's arrow
    // count as plain Ctrl. Ctrl together with Shift does not match and moves one note.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    switch (e->key()) {
    // Returns true only for keys that move the position, as eventFilter uses the result to hold
    // those back from the grid.
    case Qt::Key_Escape: cmdClose_Click(); return false;
    case Qt::Key_Home: cmdFirst_Click(); return true;
    case Qt::Key_End: cmdLast_Click(); return true;
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        if (ctrl) cmdFirst_Click();
        else cmdPrevious_Click();
        return true;
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        if (ctrl) cmdLast_Click();
        else cmdNext_Click();
        return true;
    default: return false;
    }
}

// ------------------------------------------------------------ layout

// The number and the date fit their columns; the note takes the rest.
void frmNote::sizeColumns() {
    QHeaderView* header = grdDataGrid->horizontalHeader();
    const QFontMetrics metrics = grdDataGrid->fontMetrics();
    // Room for cell margins: if a zero is 6 pixels wide, the ID column gets 36 + 12 = 48.
    const int padding = 2 * metrics.horizontalAdvance(QLatin1Char('0'));
    const int id = grdDataGrid->columnOf(QStringLiteral("ID"));
    const int day = grdDataGrid->columnOf(QStringLiteral("isDay"));
    const int note = grdDataGrid->columnOf(QStringLiteral("Note"));
    // columnOf gives a negative number for a column the grid lacks, which is then skipped.
    if (id >= 0) grdDataGrid->setColumnWidth(id, metrics.horizontalAdvance(QStringLiteral("000000")) + padding);
    if (day >= 0) grdDataGrid->setColumnWidth(day, metrics.horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) + padding);
    if (note >= 0) header->setSectionResizeMode(note, QHeaderView::Stretch);
}

void frmNote::resizeEvent(QResizeEvent* e) {
    ui::FormWidget::resizeEvent(e);
    layoutControls();
}

// Computes in twips and lets place convert. At a height of 5700 the navigation strip starts at
// 5370, the buttons at 5040, and the grid runs from 1860 to 5010, 30 above them.
void frmNote::layoutControls() {
    const int inner = twips::fromPx(width());
    const int innerHeight = twips::fromPx(height());
    const int outer = std::max(inner, twips::fromPx(frameGeometry().width()));
    place(lblLabels[0], 120, 80, 840, 255);
    place(txtField0, 1000, 40, 2000, 330);
    place(lblLabels[2], 120, 460, 840, 255);
    // 1120 twips go to the left edge and the right margin, so a width of 7800 gives 6680; the box
    // never gets narrower than 5200.
    place(txtField2, 1000, 420, std::max(5200, inner - 1000 - 120), 1320);
    place(picStatBox, 0, innerHeight - kStripHeight, inner, kStripHeight);
    place(picButtons, 0, innerHeight - kStripHeight - kStripHeight, inner, kStripHeight);
    place(grdDataGrid, 0, kGridTop, inner, std::max(0, innerHeight - kGridTop - 30 - kStripHeight - kStripHeight));
    // At a width of 7800 the label takes 6300 and ends at 690 + 6300 = 6990, just before the Next
    // button at 7000. The last button then ends at 7685.
    const int statusWidth = std::max(0, outer - 1500);
    place(lblStatus, 2 * kNavWidth, 15, statusWidth, kButtonHeight);
    const int nextLeft = statusWidth + 700;
    place(cmdNext, nextLeft, 15, kNavWidth, kButtonHeight);
    place(cmdLast, nextLeft + 340, 15, kNavWidth, kButtonHeight);
}

// Override cursors form a stack and each restore removes one, hence the loop. The filter goes so
// that no more keys reach the window, and the grid lets go of the recordset while m_rs still
// exists.
void frmNote::formUnload() {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    unsetCursor();
    qApp->removeEventFilter(this);
    grdDataGrid->setRecordset(nullptr);
}
