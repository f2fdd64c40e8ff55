/*
 * Joins the notes into one text and shows it in a read-only box. The constructor builds the box
 * and loads at once. When that load fails, the error is shown in a message and m_loadFailed makes
 * setVisible ignore a later request to show the window. Opening and reload share formLoad, which
 * replaces the text only after the notes are read and the connection is closed.
 */
#include "forms/admin/frmView.h"

#include <QShortcut>

#include <QApplication>
#include <QScreen>

#include "core/db/Connection.h"
#include "core/session.h"
#include "core/stores/NoteStore.h"
#include "forms/common/Services.h"
#include "forms/common/Twips.h"

frmView::frmView() : ui::FormWidget(ui::MainWindowUse::Leave) {
    setWindowTitle(QStringLiteral("公告信息"));
    setFont(QFont(QStringLiteral("宋体"), 9));
    Text1 = new QPlainTextEdit(this);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Text1->setReadOnly(true);
    setMinimumSize(twips::toPx(3000), twips::toPx(2000));
    resize(twips::toPx(7200), twips::toPx(5400));
    // Esc closes the viewer, as it closes a message read.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);
    if (!formLoad()) {
        m_loadFailed = true;
        close();
    }
}

bool frmView::formLoad() {
    try {
        db::Connection conn;
        conn.setCursorLocationClient();
        conn.Open(session().ConnectionString);
        const std::vector<stores::Note> notes = stores::NoteStore(conn).newestFirst();
        const QString rule(42, QLatin1Char('-'));
        const QString crlf = QStringLiteral("\r\n");
        QString text;
        for (const stores::Note& n : notes) {
            text += n.written + rule + crlf;
            text += n.text + crlf + crlf;
        }
        conn.Close();
        // Reached only when nothing threw, so a failed reload leaves the earlier text in place.
        // m_text keeps CR LF; only the box gets plain LF.
        m_text = text;
        Text1->setPlainText(QString(text).replace(crlf, QStringLiteral("\n")));
        return true;
    } catch (const db::DbError& e) {
        ui::MsgBox(e.description(), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
    } catch (const std::exception& e) {
        ui::MsgBox(QString::fromUtf8(e.what()), ui::Buttons::OK, ui::Icon::None, ui::appTitle(), this);
    }
    return false;
}

void frmView::reload() {
    if (!formLoad()) close();
}

void frmView::setVisible(bool visible) {
    // Only showing is blocked; hiding still reaches the base class.
    if (visible && m_loadFailed) return;
    ui::FormWidget::setVisible(visible);
}

void frmView::showEvent(QShowEvent* e) {
    ui::FormWidget::showEvent(e);
    // Placed at the first showing only, so a window the user has moved stays there when shown
    // again.
    if (m_placed) return;
    m_placed = true;
    // Centred on its owner, the main window; on the screen when there is none.
    QRect owner;
    if (QWidget* main = ui::mainWindow(); main && main->isVisible()) owner = main->frameGeometry();
    else if (QScreen* screen = QApplication::primaryScreen()) owner = screen->availableGeometry();
    // With the owner's centre at (960, 540) and a window of 480 by 360, the top left corner goes
    // to (720, 360).
    if (!owner.isNull()) move(owner.center() - QPoint(width() / 2, height() / 2));
}

void frmView::resizeEvent(QResizeEvent* e) {
    ui::FormWidget::resizeEvent(e);
    const int edge = twips::toPx(5);
    Text1->setGeometry(edge, edge, width(), height());
}
