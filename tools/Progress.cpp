/*
 * Redraws one stderr line in place; a flag set by drawing and cleared by finishing tells whether a
 * line break is still owed.
 */
#include "tools/Progress.h"

#include <QTextStream>
#include <cstdio>

#include "core/console.h"

Progress::Progress(const QString& what) : m_what(what), m_terminal(console::isTerminal(2)) {}

Progress::~Progress() { finish(); }

void Progress::show(qint64 done, qint64 total, const QString& unit) {
    if (!m_terminal) return;
    const bool last = done >= total;
    // The first update and the last skip the 100 ms limit: 100 of 100 is drawn even 5 ms after 99.
    if (m_shown && !last && m_since.isValid() && m_since.elapsed() < 100) return;
    m_since.restart();
    QTextStream err(stderr);
    if (unit == QLatin1String("%")) err << "\r" << m_what << " " << done << "%" << Qt::flush;
    else err << "\r" << m_what << " " << done << "/" << total << " " << unit << Qt::flush;
    m_shown = true;
}

void Progress::finish() {
    if (!m_shown) return;
    QTextStream(stderr) << "\n" << Qt::flush;
    m_shown = false;
}
