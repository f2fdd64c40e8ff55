#include "core/list/FarmerList.h"
#include "core/list/FarmerListJobs.h"

#include <QMetaObject>
#include <thread>

#include "core/db/DbError.h"
#include "core/ignore.h"
#include "core/list/KeyOrder.h"
#include "core/list/KeyReads.h"

namespace list {

using namespace keys;
using keyorder::foundInOrder;

namespace {

// The description of the exception being handled, as the windows word it.
QString currentDescription() {
    int number = 0;
    QString description;
    db::describeCurrentException(number, description);
    return description;
}

}  // namespace

void FarmerList::startBackgroundSearch(db::Connection& conn, const QString& sortColumn) {
    dropBackgroundSearch();
    QString where, rowidSql, partSql;
    db::Params params;
    condition(conn, false, where, params, &rowidSql, &partSql);
    requireViewColumn(sortColumn);
    const SortOrder sort{sortColumn, viewType(sortColumn), baseExpression(sortColumn)};
    // The whole company's kept order, for the search's connection to take
    // while the file's count of farmer rows written is the one it was read
    // at (department names are not counted: that order is not handed over).
    Keys order;
    qint64 orderWrites = -1;
    if (sortColumn != kDept && keptOrderCurrent(conn, sortColumn, Stamp::of(conn)) && m_keptOrder->fileChanges >= 0) {
        order = m_keptOrder->keys;
        orderWrites = m_keptOrder->fileChanges;
    }
    const QString connectionString = conn.connectionString();
    const quint64 generation = ++m_searchGeneration;
    auto job = std::make_shared<BackgroundSearch>();
    BackgroundSearch* raw = job.get();
    job->thread = std::thread([this, raw, generation, connectionString, sort, where, params, rowidSql, partSql, order, orderWrites] {
        std::vector<qint64> keys;
        bool ok = false;
        QString description;
        try {
            db::Connection own;
            own.Open(connectionString);
            // A dropped search stops within a thousand engine steps.
            own.stopWhen(&raw->dropped);
            std::optional<std::vector<qint64>> inOrder;
            if (order && !partSql.isEmpty()) {
                // Rows to be tested one by one: read in parts at once.
                if (std::optional<std::vector<qint64>> found =
                        rowidsInParts(connectionString, &raw->dropped, *order, orderWrites, partSql, params))
                    inOrder = foundInOrder(*order, *found);
            } else if (order) {
                // The count and the rows found read in one snapshot of the file.
                own.execute(QStringLiteral("begin"));
                if (fileWrites(own) == orderWrites) inOrder = foundInOrder(*order, rowidsFound(own, rowidSql, params));
                own.execute(QStringLiteral("commit"));
            }
            if (inOrder) ++m_keptOrderUses;
            keys = inOrder ? std::move(*inOrder) : keysInOrder(own, sort, where, params);
            ok = true;
        } catch (...) {
            description = currentDescription();
        }
        if (raw->dropped) return;
        // The list outlives the thread (it joins it before it goes), and a
        // call queued to a list since deleted is never made.
        QMetaObject::invokeMethod(
            this,
            [this, generation, keys = std::move(keys), ok, description]() mutable {
                finishBackgroundSearch(generation, std::move(keys), ok, description);
            },
            Qt::QueuedConnection);
    });
    m_background = std::move(job);
}

void FarmerList::dropBackgroundSearch() {
    if (!m_background) return;
    ++m_searchGeneration;  // a result still on its way is ignored
    m_background->dropped = true;
    if (m_background->thread.joinable()) m_background->thread.join();
    m_background.reset();
}

void FarmerList::finishBackgroundSearch(quint64 generation, std::vector<qint64> keys, bool ok, const QString& description) {
    if (generation != m_searchGeneration || !m_background) return;
    if (m_background->thread.joinable()) m_background->thread.join();
    m_background.reset();
    if (ok) m_readyKeys = std::move(keys);
    emit searchFinished(ok, description);
}

}  // namespace list
