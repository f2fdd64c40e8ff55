#include "core/db/Transaction.h"

#include <atomic>

#include <QtDebug>

#include "core/db/Connection.h"

namespace db {

namespace {
std::atomic<int> g_open{0};
}

int Transaction::openNow() { return g_open.load(); }

Transaction::Transaction(Connection& conn) : m_conn(conn) {
    m_conn.BeginTrans();
    ++g_open;
}

Transaction::~Transaction() {
    if (m_done) return;
    --g_open;
    try {
        m_conn.RollbackTrans();
    } catch (const DbError& e) {
        // Nothing more can be done here: the error that ended the scope is
        // the one the caller reports.
        qWarning("rollback failed: %s", qUtf8Printable(e.description()));
    }
}

void Transaction::commit() {
    m_conn.CommitTrans();
    m_done = true;
    --g_open;
}

}  // namespace db
