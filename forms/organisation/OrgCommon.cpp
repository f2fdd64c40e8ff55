/*
 * Takes department captions and dialog filters apart, and keeps the main window disabled for as
 * long as a department or properties window is loaded. The text helpers hold no state. The release
 * check reads the list of loaded forms afresh each time, so there is no counter to keep in
 * balance.
 */
#include "forms/organisation/OrgCommon.h"

#include <QApplication>
#include <QPushButton>

#include "forms/common/Form.h"
#include "forms/organisation/frmManage.h"
#include "forms/organisation/frmProperty.h"

namespace org {

NodeText splitNodeText(const QString& text) {
    NodeText r;
    const qsizetype length = text.size();
    if (length < 3 || !text.endsWith(QLatin1Char(')'))) return r;
    // n is the length of the tail, both brackets included; starting at 3 rules out an empty "()".
    // For 信贷部(12) the match comes at n = 4, giving left(3) and mid(4, 2).
    for (qsizetype n = 3; n <= length; ++n) {
        if (text[length - n] == QLatin1Char('(')) {
            r.matched = true;
            r.name = text.left(length - n);
            r.count = text.mid(length - n + 1, n - 2);
            return r;
        }
    }
    return r;
}

void disableMainWindow() { ui::setMainWindowEnabled(false); }

void releaseMainWindow(const QWidget* closing) {
    for (QWidget* f : ui::loadedForms()) {
        if (f == closing) continue;
        if (qobject_cast<frmManage*>(f) || qobject_cast<frmProperty*>(f)) return;
    }
    ui::setMainWindowEnabled(true);
}

QString qtFileFilter(const QString& dialogFilter) {
    const QStringList parts = dialogFilter.split(QLatin1Char('|'));
    QStringList filters;
    // The trailing "|" yields a last empty part, which has no partner and is dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString desc = parts[i];
        const QString pattern = parts[i + 1];
        if (desc.isEmpty() && pattern.isEmpty()) continue;
        const QString tail = QLatin1Char('(') + pattern + QLatin1Char(')');
        filters << (desc.endsWith(tail) ? desc : desc + QLatin1Char(' ') + tail);
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace org
