#pragma once
// frmView: the bulletin as one text, newest note first, to read only. Reads
// [Note] through a connection of its own, opened and closed while the window
// loads and each time it is asked for again.
#include <QPlainTextEdit>

#include "forms/common/Form.h"

class frmView : public ui::FormWidget {
    Q_OBJECT
public:
    frmView();

    QPlainTextEdit* Text1 = nullptr;

    // The text as built: per note its isDay, 42 hyphens, CR LF, the note, CR LF CR LF.
    const QString& bulletinText() const { return m_text; }
    bool loadFailed() const { return m_loadFailed; }

    void setVisible(bool visible) override;
    // Reads the notes again (the window is asked for while open). A failure
    // is reported as at opening and closes the window.
    void reload();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    bool formLoad();

    QString m_text;
    bool m_loadFailed = false;
    bool m_placed = false;
};
