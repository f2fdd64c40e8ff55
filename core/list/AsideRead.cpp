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

// The state is taken on the list's connection before the read starts, with
// no transaction open on it: the keys read after it on the second connection
// see every write the list's connection made and every one committed before,
// as keys read on the list's connection then would (a server's statement
// sees what was committed when it starts). open() takes them only while the
// list's connection has written nothing since.
void FarmerList::startWholeCompanyRead(db::Connection& conn, const QString& sortColumn) noexcept {
    dropWholeCompanyRead();
    try {
        if (conn.inTransaction() || !isViewColumn(sortColumn)) return;
        const Stamp now = Stamp::of(conn);
        // The list has the whole company in this order, and nothing has been
        // written since its keys were read: they are the keys (both engines).
        if (m_keysState && m_keysState->keys && m_keysState->where.isEmpty() && m_keysState->params.empty() &&
            m_keysState->sortColumn == sortColumn && m_keysState->stamp == now) {
            auto job = std::make_unique<AsideRead>();
            job->state = *m_keysState;  // the same keys: nothing is read
            job->ok = true;
            m_aside = std::move(job);
            return;
        }
        if (conn.engine() == db::Engine::SQLite) return;
        auto job = std::make_unique<AsideRead>();
        job->state = KeysState{now, QString(), {}, sortColumn, {}};
        const SortOrder sort{sortColumn, viewType(sortColumn), baseExpression(sortColumn)};
        const QString connectionString = conn.connectionString();
        AsideRead* raw = job.get();
        // The second connection is this thread's alone until it is joined.
        job->thread = std::thread([this, raw, sort, connectionString] {
            try {
                if (!m_asideConn || !m_asideConn->isOpen() || m_asideConn->connectionString() != connectionString) {
                    m_asideConn.reset();
                    auto own = std::make_unique<db::Connection>();
                    own->Open(connectionString);
                    m_asideConn = std::move(own);
                }
                raw->keys = keysInOrder(*m_asideConn, sort, QString(), {});
                raw->ok = true;
            } catch (...) {
                ignoreError("the whole company's keys not read aside: open() reads them itself");
                m_asideConn.reset();  // opened again by the next read
            }
        });
        m_aside = std::move(job);
    } catch (...) {
        ignoreError("the whole company's keys not read aside: open() reads them itself");
    }
}

void FarmerList::waitForWholeCompanyRead() {
    if (m_aside && m_aside->thread.joinable()) m_aside->thread.join();
}

void FarmerList::dropWholeCompanyRead() noexcept {
    waitForWholeCompanyRead();
    m_aside.reset();
    m_asideKeys.reset();
}

// Ends a read aside; its keys go to this opening's key read when they are
// the whole company's in this order, read for this connection, and the
// connection has written nothing since (and has no transaction open).
void FarmerList::takeWholeCompanyRead(db::Connection& conn, bool wholeCompany, const QString& sortColumn) {
    m_asideKeys.reset();
    if (!m_aside) return;
    waitForWholeCompanyRead();
    const std::unique_ptr<AsideRead> job = std::move(m_aside);
    if (!job->ok || !wholeCompany || job->state.stamp.handle != conn.identity() || job->state.sortColumn != sortColumn) return;
    if (conn.inTransaction() || connectionChanges(conn) != job->state.stamp.changes) return;
    if (!job->state.keys) job->state.keys = std::make_shared<const std::vector<qint64>>(std::move(job->keys));
    m_asideKeys = std::move(job->state);
}

}  // namespace list
