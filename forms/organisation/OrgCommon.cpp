#include "forms/organisation/OrgCommon.h"

#include <QApplication>
#include <QHash>
#include <QPushButton>
#include <deque>
#include <unordered_set>

#include "core/textrules.h"
#include "forms/common/Form.h"
#include "forms/organisation/frmManage.h"
#include "forms/organisation/frmProperty.h"

namespace org {

NodeText splitNodeText(const QString& text) {
    NodeText r;
    const qsizetype length = text.size();
    if (length < 3 || !text.endsWith(QLatin1Char(')'))) return r;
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

bool sameName(const QString& a, const QString& b) { return a.size() == b.size() && textrules::foldNoCase(a) == textrules::foldNoCase(b); }

std::vector<Department> readDepartments(db::Connection& conn) {
    std::vector<Department> out;
    db::Statement st(conn, QStringLiteral("select id, 隶属部门, 上层部门, 层次 from 隶属部门 order by id"));
    while (st.next()) {
        Department d;
        d.id = st.int64(0);
        d.rawName = st.text(1);
        d.name = textrules::trimSpaces(d.rawName);
        d.parent = textrules::trimSpaces(st.text(2));
        d.level = st.isNull(3) ? 0 : int(st.int64(3));
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<Descendant> descendantsOf(const std::vector<Department>& all, qint64 id) {
    QHash<QString, std::vector<int>> childrenByParent;
    int start = -1;
    for (int i = 0; i < int(all.size()); ++i) {
        if (all[size_t(i)].id == id) start = i;
        if (!all[size_t(i)].parent.isEmpty()) childrenByParent[textrules::foldNoCase(all[size_t(i)].parent)].push_back(i);
    }
    std::vector<Descendant> out;
    if (start < 0) return out;
    std::unordered_set<int> seen{start};
    std::deque<Descendant> queue{{start, 0}};
    while (!queue.empty()) {
        const Descendant d = queue.front();
        queue.pop_front();
        const auto it = childrenByParent.constFind(textrules::foldNoCase(all[size_t(d.index)].name));
        if (it == childrenByParent.constEnd() || all[size_t(d.index)].name.isEmpty()) continue;
        for (int child : *it) {
            if (!seen.insert(child).second) continue;
            out.push_back({child, d.depth + 1});
            queue.push_back({child, d.depth + 1});
        }
    }
    return out;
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
