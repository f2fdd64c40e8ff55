#pragma once
// A command's progress on the terminal: one line on standard error, written
// over with a carriage return, at most ten times a second, and ended with a
// line break when the work is done. Nothing at all when standard error is
// not a terminal (a log or a mail from the scheduler gets no \r lines).
#include <QElapsedTimer>
#include <QString>

class Progress {
public:
    // `what` names the work: "复制", "导入", "导出".
    explicit Progress(const QString& what);
    ~Progress();
    // `done` of `total` (in the unit given: "表", "户", "%").
    void show(qint64 done, qint64 total, const QString& unit);
    // Ends the line (once; also when the object goes).
    void finish();
    bool onTerminal() const { return m_terminal; }

private:
    QString m_what;
    bool m_terminal = false;
    bool m_shown = false;
    QElapsedTimer m_since;
};
