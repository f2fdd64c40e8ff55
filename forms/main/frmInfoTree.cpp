// frmInfo's department tree: the company at the root, each department under
// its parent with the number of its farmers, and what a click on a node does.
#include <array>
#include <unordered_map>

#include "core/list/DepartmentTree.h"
#include "core/session.h"
#include "core/textrules.h"
#include "forms/common/Icons.h"
#include "forms/main/frmInfo.h"
#include "forms/organisation/OrgCommon.h"

QTreeWidgetItem* frmInfo::nodeByKey(const QString& key) const { return m_nodes.value(key, nullptr); }

QString frmInfo::nodeKey(const QTreeWidgetItem* node) { return node ? node->data(0, KeyRole).toString() : QString(); }

QTreeWidgetItem* frmInfo::departmentNode(qint64 departmentId) const { return m_nodesById.value(departmentId, nullptr); }

QTreeWidgetItem* frmInfo::departmentNodeAt(int position) const {
    return position >= 0 && position < int(m_departmentNodes.size()) ? m_departmentNodes[size_t(position)] : nullptr;
}

QTreeWidgetItem* frmInfo::selectedNode() const { return m_selectedNodeKey.isEmpty() ? nullptr : nodeByKey(m_selectedNodeKey); }

void frmInfo::selectNode(QTreeWidgetItem* node) { m_selectedNodeKey = nodeKey(node); }

QString frmInfo::cutNodeName(const QString& text, bool* ok) {
    const org::NodeText parts = org::splitNodeText(text);
    if (ok) *ok = parts.matched;
    return parts.name;
}

bool frmInfo::isDepartmentNode(const QTreeWidgetItem* node) {
    return node && nodeKey(node).startsWith(QLatin1Char('C')) && node->data(0, DepartmentIdRole).isValid();
}

QString frmInfo::departmentNameOf(const QTreeWidgetItem* node) {
    return isDepartmentNode(node) ? textrules::trimSpaces(node->data(0, DepartmentNameRole).toString()) : QString();
}

void frmInfo::showNodeCount(QTreeWidgetItem* node, const QString& name, int count) {
    node->setText(0, name + QLatin1Char('(') + QString::number(count) + QLatin1Char(')'));
    node->setData(0, DepartmentCountRole, count);
}

void frmInfo::AddTreeView() {
    Session& s = session();
    db::Connection& conn = s.mainConnection();
    // The list the tree ends with is read aside (on a server) while the
    // counts are read; unless the list is opened below, the read is let go.
    m_list.startWholeCompanyRead(conn, SortColumn);
    struct UnusedRead {
        list::FarmerList& list;
        ~UnusedRead() { list.dropWholeCompanyRead(); }
    } unusedRead{m_list};
    tvwManage->hide();
    s.CompanyDepartmentCount = 0;
    s.CompanyFarmerCount = 0;
    if (s.sharedRecordset().isOpen()) s.sharedRecordset().Close();
    {
        const QSignalBlocker block(tvwManage);
        tvwManage->clear();
    }
    m_nodes.clear();
    m_departmentNodes.clear();
    m_nodesById.clear();

    // Root: the company.
    const QString company = list::companyName(conn);
    auto* root = new QTreeWidgetItem(QStringList{textrules::trimSpaces(company).isEmpty() ? QStringLiteral("公司") : company});
    root->setData(0, KeyRole, QStringLiteral("A"));
    // Each picture drawn once, not once per node or per rebuild.
    auto treeIcon = [this](int picture) -> const QIcon& {
        QIcon& icon = m_treeIcons[size_t(picture)];
        if (icon.isNull()) icon = ui::iltPic(picture);
        return icon;
    };
    root->setIcon(0, treeIcon(1));
    tvwManage->addTopLevelItem(root);
    m_nodes.insert(QStringLiteral("A"), root);

    // Farmers per department id, in one pass over the department index; a
    // department's count is that of every department of the same name.
    m_countsVersion = conn.dataVersion();
    int total = 0;
    std::unordered_map<qint64, int> perId = list::farmersPerDepartment(conn, total);

    using Dept = list::TreeDepartment;
    constexpr qint64 kNoLevel = Dept::kNoLevel;  // a null 层次 is never a change of level
    const std::vector<Dept> rows = list::departmentsInTreeOrder(conn);
    QHash<QString, int> perName;  // department names folded as the engine compares them
    if (ShowCounts)
        for (const Dept& d : rows)
            if (!d.name.isNull()) {
                auto it = perId.find(d.id);
                perName[textrules::foldNoCase(d.name.toString())] += it == perId.end() ? 0 : it->second;
                if (it != perId.end()) it->second = 0;  // an id is counted once
            }

    int level = 1, position = 1;
    QString prefix = QStringLiteral("C");
    QHash<QString, QTreeWidgetItem*> firstByName;  // exact name → first node
    m_departmentNodes.reserve(rows.size());
    // The company's own departments are put under it together at the end:
    // until then their subtrees are outside the view, which does not hear
    // of each node added.
    QList<QTreeWidgetItem*> topLevel;
    for (const Dept& d : rows) {
        ++s.CompanyDepartmentCount;
        // The build level rises by one on every change of 层次 (equal to 层次
        // while the stored levels rise one at a time).
        if (d.level != kNoLevel && d.level != level) {
            position = 1;
            prefix += QLatin1Char('C');
            ++level;
        }
        const QString key = prefix + QString::number(position);
        const QString name = d.name.isNull() ? QString() : d.name.toString();
        // Parent: the first earlier department of that name; otherwise (a top
        // level department, or one whose parent was renamed) the company.
        QTreeWidgetItem* parent = firstByName.value(d.parent, nullptr);
        auto* node = new QTreeWidgetItem(QStringList{textrules::trimSpaces(name)});
        if (ShowCounts) showNodeCount(node, textrules::trimSpaces(name), d.name.isNull() ? 0 : perName.value(textrules::foldNoCase(name)));
        node->setData(0, KeyRole, key);
        node->setData(0, DepartmentIdRole, d.id);
        node->setData(0, DepartmentNameRole, name);
        node->setIcon(0, treeIcon(std::min(level + 1, ui::kPicCount)));
        if (parent) parent->addChild(node);
        else topLevel.push_back(node);
        m_nodes.insert(key, node);
        m_departmentNodes.push_back(node);
        if (!m_nodesById.contains(d.id)) m_nodesById.insert(d.id, node);
        if (!d.name.isNull() && !firstByName.contains(name)) firstByName.insert(name, node);
        ++position;
    }
    root->addChildren(topLevel);
    s.CompanyFarmerCount = total;

    root->setExpanded(true);
    setPanelText(2, QStringLiteral("公司部门数:") + QString::number(s.CompanyDepartmentCount) + QStringLiteral("个"));
    setPanelText(3, QStringLiteral("公司农户数:") + QString::number(s.CompanyFarmerCount) + QStringLiteral("个"));
    ManageLoad(true);
    tvwManage->show();
}

// Another program's writes since the counts were read (the data version
// moved): every department node's count, counted by name as the rebuild
// counts, and the company's, read again, so that they follow the list.
void frmInfo::recountIfOthersWrote() {
    Session& s = session();
    db::Connection& conn = s.mainConnection();
    const qint64 version = conn.dataVersion();
    if (version == m_countsVersion || m_departmentNodes.empty()) return;
    int total = 0;
    std::unordered_map<qint64, int> perId = list::farmersPerDepartment(conn, total);
    m_countsVersion = version;
    QHash<QString, int> perName;
    for (QTreeWidgetItem* node : m_departmentNodes) {
        const QVariant name = node->data(0, DepartmentNameRole);
        auto it = perId.find(node->data(0, DepartmentIdRole).toLongLong());
        if (name.toString().isNull() || it == perId.end()) continue;
        perName[textrules::foldNoCase(name.toString())] += it->second;
        perId.erase(it);  // an id is counted once
    }
    if (ShowCounts)
        for (QTreeWidgetItem* node : m_departmentNodes) {
            const QString name = node->data(0, DepartmentNameRole).toString();
            showNodeCount(node, textrules::trimSpaces(name), name.isNull() ? 0 : perName.value(textrules::foldNoCase(name)));
        }
    s.CompanyFarmerCount = total;
    setPanelText(3, QStringLiteral("公司农户数:") + QString::number(s.CompanyFarmerCount) + QStringLiteral("个"));
}

void frmInfo::nodeClick(QTreeWidgetItem* node) {
    Session& s = session();
    selectNode(node);
    if (TreeMouseButton != 1) return;
    const QString key = nodeKey(node);
    if (key == QLatin1String("A")) {
        // The whole company, every column: a search before is left.
        m_list.showAllColumns();
        ManageLoad(true);
        return;
    }
    m_list.showAllColumns();
    s.SelectedDepartmentName = isDepartmentNode(node) ? departmentNameOf(node) : node->text(0);
    list::Filter filter;
    filter.kind = FilterKind::Department;
    filter.department = s.SelectedDepartmentName;
    m_list.setFilter(filter);
    m_listNodeKey = key;
    ManageLoad(false);
}

// The node whose click loaded the department list, while it still stands for
// that department (a rebuild renumbers the keys).
QTreeWidgetItem* frmInfo::listedDepartmentNode() const {
    QTreeWidgetItem* node = m_listNodeKey.isEmpty() ? nullptr : nodeByKey(m_listNodeKey);
    if (!node) return nullptr;
    return isDepartmentNode(node) && departmentNameOf(node) == m_list.filter().department ? node : nullptr;
}

void frmInfo::treeMouseUp(const QPoint& at) {
    QTreeWidgetItem* node = selectedNode();
    // A department whose node shows its count; with counts hidden every node
    // offers the company's menu.
    const bool department = isDepartmentNode(node) && node->data(0, DepartmentCountRole).isValid();
    mnuPopUp[department ? 0 : 1]->popup(at);
}
