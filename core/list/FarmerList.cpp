#include "core/list/FarmerList.h"
#include "core/list/FarmerListJobs.h"

#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "core/db/DbError.h"
#include "core/db/Identifier.h"
#include "core/ignore.h"
#include "core/list/KeyOrder.h"
#include "core/list/KeyReads.h"

namespace list {

namespace {

using namespace keys;

// The columns of v农户详细资料 this list knows how to read from the base
// tables. A name is used in SQL only when it is in this list and in the
// view's own column list.
const QStringList& knownViewColumns() {
    static const QStringList names = {QStringLiteral("农户编号"),
                                      QStringLiteral("隶属部门"),
                                      QStringLiteral("姓名"),
                                      QStringLiteral("合同编号"),
                                      QStringLiteral("登记日期"),
                                      QStringLiteral("出生日期"),
                                      QStringLiteral("性别"),
                                      QStringLiteral("民族"),
                                      QStringLiteral("籍贯"),
                                      QStringLiteral("政治面貌"),
                                      QStringLiteral("户口性质"),
                                      QStringLiteral("乡(镇)"),
                                      QStringLiteral("村"),
                                      QStringLiteral("组"),
                                      QStringLiteral("项目1"),
                                      QStringLiteral("单位1"),
                                      QStringLiteral("品种1"),
                                      QStringLiteral("项目2"),
                                      QStringLiteral("单位2"),
                                      QStringLiteral("品种2"),
                                      QStringLiteral("状态"),
                                      QStringLiteral("身份证号"),
                                      QStringLiteral("家庭人口"),
                                      QStringLiteral("承包土地(亩)"),
                                      QStringLiteral("民间借贷(万元)"),
                                      QStringLiteral("身体状况"),
                                      QStringLiteral("其他主要成员"),
                                      QStringLiteral("配偶姓名"),
                                      QStringLiteral("欠信用社贷(万元)"),
                                      QStringLiteral("配偶单位"),
                                      QStringLiteral("其他"),
                                      QStringLiteral("遵纪守法情况"),
                                      QStringLiteral("借款人信用状况"),
                                      QStringLiteral("信贷员意见"),
                                      QStringLiteral("信用社意见"),
                                      QStringLiteral("核定借款额度"),
                                      QStringLiteral("年龄"),
                                      QStringLiteral("配偶年龄"),
                                      QStringLiteral("收入(元)1"),
                                      QStringLiteral("收入(元)2"),
                                      QStringLiteral("照片路径"),
                                      QStringLiteral("职务")};
    return names;
}

const QString kNumber = QStringLiteral("农户编号");
const QString kName = QStringLiteral("姓名");

}  // namespace

int farmersInDepartmentNamed(db::Connection& conn, const QString& name) {
    db::Statement st(conn, QStringLiteral("select count(*) from v农户详细资料 where 隶属部门=?"), {name});
    return st.next() ? int(st.int64(0)) : 0;
}

FarmerList::FarmerList() = default;

FarmerList::~FarmerList() {
    dropWholeCompanyRead();
    dropBackgroundSearch();
}

// ------------------------------------------------------------ columns

void FarmerList::readViewColumns(db::Connection& conn) {
    m_viewColumns.clear();
    m_viewTypes.clear();
    db::Statement st(conn, QStringLiteral("select * from v农户详细资料"));
    for (int i = 0; i < st.columnCount(); ++i) {
        const QString name = st.columnName(i);
        m_viewColumns << name;
        m_viewTypes.insert(name, db::describeColumn(name, st.declaredType(i)).type);
    }
}

bool FarmerList::isViewColumn(const QString& name) const { return m_viewColumns.contains(name) && knownViewColumns().contains(name); }

db::FieldType FarmerList::viewType(const QString& name) const { return m_viewTypes.value(name, db::FieldType::Text); }

void FarmerList::requireViewColumn(const QString& name) const {
    if (!isViewColumn(name)) throw unknownColumn(name);
}

QString FarmerList::baseExpression(const QString& viewColumn) const {
    if (!isViewColumn(viewColumn)) return {};
    if (viewColumn == kDept) return QStringLiteral("d.隶属部门");
    if (viewColumn == kPost) return QStringLiteral("NULL");
    return QStringLiteral("f.") + db::quoteIdentifier(viewColumn);
}

void FarmerList::showSearchColumns(const QString& searchColumn) {
    m_allColumns = false;
    m_searchColumn = searchColumn;
}

QStringList FarmerList::columnNames() const {
    if (m_allColumns) return m_viewColumns;
    QStringList c{kNumber, kDept, kName};
    if (!c.contains(m_searchColumn)) c << m_searchColumn;
    return c;
}

// ------------------------------------------------------------ rows

// Condition on the base tables equal to the view's: a condition on the
// department's name picks department ids. rowidSql, when asked for: a query
// of the rowids the condition takes, with the same parameters (the text
// index's own when it alone answers).
void FarmerList::condition(db::Connection& conn, bool wholeCompany, QString& where, db::Params& params, QString* rowidSql,
                           QString* partSql) const {
    if (rowidSql) rowidSql->clear();
    if (partSql) partSql->clear();
    if (wholeCompany) return;
    condition::filterCondition(conn, m_filter, baseExpression(m_filter.column), viewType(m_filter.column), where, params, rowidSql,
                               partSql);
    if (rowidSql && rowidSql->isEmpty() && !where.isEmpty())
        *rowidSql = QStringLiteral("select f.rowid from 农户详细资料 f where ") + where;
}

bool FarmerList::comparesNumbers() const {
    return isViewColumn(m_filter.column) && condition::comparesNumbers(m_filter, viewType(m_filter.column));
}

std::optional<qint64> FarmerList::cellsNotNumbers(db::Connection& conn) const {
    if (!comparesNumbers()) return std::nullopt;
    const QString expr = baseExpression(m_filter.column);
    // A server's number column holds numbers only.
    if (conn.engine() == db::Engine::PostgreSQL && condition::isNumberType(viewType(m_filter.column))) return 0;
    db::Statement st(
        conn,
        QStringLiteral("select count(*) from 农户详细资料 f where trim(%1) <> '' and %2 is null").arg(expr, conn.dialect().numberOf(expr)));
    return st.next() ? st.int64(0) : 0;
}

void FarmerList::open(db::Recordset& rs, db::Connection& conn, bool wholeCompany, const QString& sortColumn) {
    // Any other opening of the list drops a search still running in the background.
    if (!m_readyKeys) dropBackgroundSearch();
    // A keystroke reads one narrow index end to end (20 to 40 MB at a
    // million farmers): the list's connection keeps a page cache of up to
    // 64 MB (the engine's default is 2 MB), so that the next keystroke finds
    // it in memory instead of reading every page again from the file. It
    // fills only with the pages read.
    if (conn.engine() == db::Engine::SQLite) conn.execute(QStringLiteral("pragma cache_size=-65536"));
    takeWholeCompanyRead(conn, wholeCompany, sortColumn);
    const ReadTogether together(conn);
    QString where, rowidSql;
    db::Params params;
    condition(conn, wholeCompany, where, params, &rowidSql);
    QString columns;
    for (const QString& c : columnNames()) {
        const QString expr = baseExpression(c);
        if (expr.isEmpty()) throw unknownColumn(c);
        columns += QStringLiteral(", ") + expr + QStringLiteral(" as ") + db::quoteIdentifier(c);
    }
    const QString rowSql = QStringLiteral("select f.rowid") + columns +
                           QStringLiteral(" from 农户详细资料 f left join 隶属部门 d on d.id = f.隶属部门 where f.rowid in (%KEYS%)");
    rs.openKeyset(
        conn,
        [this, &conn, sortColumn, where, params, rowidSql] {
            if (m_readyKeys) {  // found in the background for this very list
                std::vector<qint64> keys = std::move(*m_readyKeys);
                m_readyKeys.reset();
                m_keysState.reset();  // read on another connection, at another moment
                return keys;
            }
            if (std::optional<std::vector<qint64>> kept = keptKeys(conn, sortColumn, where, params)) return std::move(*kept);
            if (m_asideKeys) {  // read aside for this very list (or its own, still current), once
                const bool read = !m_keysState || m_keysState->keys != m_asideKeys->keys;
                m_keysState = std::exchange(m_asideKeys, std::nullopt);
                if (read) {
                    ++m_keyReads;
                    ++m_asideTaken;
                }
                return *m_keysState->keys;
            }
            m_keysState.reset();
            KeysState state{Stamp::of(conn), where, params, sortColumn, {}};
            requireViewColumn(sortColumn);
            ++m_keyReads;
            std::optional<std::vector<qint64>> keys;
            if (!where.isEmpty() && keptOrderCurrent(conn, sortColumn, state.stamp)) {
                keys = keyorder::foundInOrder(*m_keptOrder->keys, rowidsFound(conn, rowidSql, params));
                if (keys) ++m_keptOrderUses;
            }
            if (!keys) {
                const bool whole = where.isEmpty() && conn.engine() == db::Engine::SQLite;
                const qint64 writes = whole ? fileWrites(conn) : -1;
                keys = keysInOrder(conn, {sortColumn, viewType(sortColumn), baseExpression(sortColumn)}, where, params);
                if (whole) {
                    // Another program writing meanwhile leaves the count unknown.
                    const qint64 after = writes >= 0 ? fileWrites(conn) : -1;
                    m_keptOrder = KeptOrder{state.stamp, sortColumn, writes == after ? writes : -1, {}};
                }
            }
            state.keys = std::make_shared<const std::vector<qint64>>(std::move(*keys));
            if (where.isEmpty() && m_keptOrder && !m_keptOrder->keys) m_keptOrder->keys = state.keys;
            m_keysState = std::move(state);
            return *m_keysState->keys;
        },
        rowSql);
}

// The whole company's order kept for this connection and sort column, and
// nothing written since it was read. The file only: a server reads a
// filtered list in order through its indexes itself, as quickly as the
// rows found would be taken in the kept order.
bool FarmerList::keptOrderCurrent(db::Connection& conn, const QString& sortColumn, const Stamp& now) const {
    return conn.engine() == db::Engine::SQLite && m_keptOrder && m_keptOrder->keys && m_keptOrder->sortColumn == sortColumn &&
           m_keptOrder->stamp == now;
}

FarmerList::KeyQuery FarmerList::engineOrderQuery(db::Connection& conn, bool wholeCompany, const QString& sortColumn) const {
    requireViewColumn(sortColumn);
    const SortOrder sort{sortColumn, viewType(sortColumn), baseExpression(sortColumn)};
    if (!sortsAsText(sort)) return {};
    KeyQuery q;
    QString where;
    condition(conn, wholeCompany, where, q.params);
    q.sql = engineChineseOrderSql(conn.dialect(), sort, where);
    return q;
}

// ------------------------------------------------------------ kept keys

// What the list knows of one farmer's row: its rowid, its sort value, and
// whether the list's condition takes it. keyCondition picks the row by key.
bool FarmerList::rowFacts(db::Connection& conn, const QString& sortColumn, const QString& where, const db::Params& params,
                          const QString& keyCondition, const QVariant& key, RowMark& out) const {
    const QString sql =
        QStringLiteral("select f.rowid, ") + baseExpression(sortColumn) + QStringLiteral(", ") +
        (where.isEmpty() ? QStringLiteral("1") : QStringLiteral("case when ") + where + QStringLiteral(" then 1 else 0 end")) +
        QStringLiteral(" from 农户详细资料 f left join 隶属部门 d on d.id = f.隶属部门 where ") + keyCondition;
    db::Params all = params;
    all.push_back(key);
    db::Statement st(conn, sql, all);
    if (!st.next()) return false;
    out.rowid = st.int64(0);
    out.sortValue = st.value(1);
    out.listed = st.int64(2) != 0;
    return !st.next();  // one row only
}

FarmerList::RowMark FarmerList::markRow(db::Connection& conn, const QString& sortColumn, const QString& farmerNumber) const {
    RowMark mark;
    try {
        if (!m_keysState || !isViewColumn(sortColumn)) return mark;
        const KeysState& state = *m_keysState;
        if (state.sortColumn != sortColumn || state.stamp != Stamp::of(conn)) return mark;
        if (!rowFacts(conn, sortColumn, state.where, state.params, QStringLiteral("f.农户编号 = ?"), farmerNumber, mark)) return mark;
        const bool inKeys = std::find(state.keys->begin(), state.keys->end(), mark.rowid) != state.keys->end();
        if (inKeys != mark.listed) return mark;
        mark.changes = state.stamp.changes;
        mark.valid = true;
    } catch (...) {
        ignoreError("the rewritten farmer's row not marked: the list reads its keys again");
        mark.valid = false;
    }
    return mark;
}

// The keys the list has, when the one write since they were read is the
// rewrite of the marked row and that row keeps its place in the list.
std::optional<std::vector<qint64>> FarmerList::keptKeys(db::Connection& conn, const QString& sortColumn, const QString& where,
                                                        const db::Params& params) {
    const std::optional<RowMark> mark = std::exchange(m_rewrite, std::nullopt);  // used once: a Requery reads the keys again
    if (!mark || !mark->valid || !m_keysState) return std::nullopt;
    KeysState& state = *m_keysState;
    try {
        if (state.stamp.handle != conn.identity() || state.where != where || state.params != params || state.sortColumn != sortColumn)
            return std::nullopt;
        const Stamp stamp = Stamp::of(conn);
        const qint64 changes = stamp.changes;
        // The one write since the keys were read is the rewrite.
        if (state.stamp.changes != mark->changes || changes != mark->changes + 1 || stamp.version != state.stamp.version)
            return std::nullopt;
        RowMark now;
        if (!rowFacts(conn, sortColumn, where, params, QStringLiteral("f.rowid = ?"), qlonglong(mark->rowid), now)) return std::nullopt;
        if (now.listed != mark->listed || now.sortValue.typeId() != mark->sortValue.typeId() || now.sortValue != mark->sortValue)
            return std::nullopt;
        // The whole company's order holds the row where it was as well.
        if (m_keptOrder && m_keptOrder->sortColumn == sortColumn && m_keptOrder->stamp == state.stamp) {
            m_keptOrder->stamp.changes = changes;
            const qint64 writes = m_keptOrder->fileChanges >= 0 ? fileWrites(conn) : -1;
            m_keptOrder->fileChanges = writes == m_keptOrder->fileChanges + 1 ? writes : -1;
        }
        state.stamp.changes = changes;
    } catch (...) {
        ignoreError("the list's kept keys not checked against the rewrite: the keys are read again");
        return std::nullopt;
    }
    return *state.keys;
}

}  // namespace list
