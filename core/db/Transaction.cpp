#include "core/db/Transaction.h"

#include <QtDebug>

#include "core/db/Connection.h"

namespace db {

Transaction::Transaction(Connection& conn) : m_conn(conn) { m_conn.BeginTrans(); }

Transaction::~Transaction() {
    if (m_done) return;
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
}

}  // namespace db
