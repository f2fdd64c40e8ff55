#include "core/db/BulkInsert.h"

#include <sqlite3.h>

#include "core/db/Identifier.h"
#include "core/db/ServerEngine.h"

namespace db {

namespace {

// Rows are sent to the server in pieces of about this size.
constexpr qsizetype kSendAt = 256 * 1024;

}  // namespace

void appendCopyText(QByteArray& line, const QByteArray& value) {
    for (const char c : value) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        default: line += c;
        }
    }
}

BulkInsert::BulkInsert(Connection& conn, const QString& table, const QStringList& columns) : m_conn(conn), m_columns(int(columns.size())) {
    QStringList names;
    for (const QString& c : columns) names << quoteIdentifier(c);
    if (Connection::Server* server = conn.server()) {
        serverCopyBegin(*server, toServerSql(QStringLiteral("copy %1 (%2) from stdin").arg(quoteIdentifier(table), names.join(QStringLiteral(", ")))).text);
        return;
    }
    QStringList marks;
    for (int i = 0; i < m_columns; ++i) marks << QStringLiteral("?");
    m_insert = std::make_unique<Statement>(conn, QStringLiteral("insert into %1 (%2) values (%3)")
                                                     .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
}

BulkInsert::~BulkInsert() {
    if (!m_finished && m_conn.server()) serverCopyEnd(*m_conn.server(), "abandoned by the program");
}

void BulkInsert::add(const Params& row) {
    if (int(row.size()) != m_columns)
        throw DbError(SQLITE_RANGE, QStringLiteral("参数个数不对:需要 %1 个,给了 %2 个。").arg(m_columns).arg(row.size()));
    ++m_rows;
    if (m_insert) {
        m_insert->bind(row);
        while (m_insert->next()) {
        }
        return;
    }
    for (int i = 0; i < m_columns; ++i) {
        if (i > 0) m_buffer += '\t';
        const QVariant& v = row[size_t(i)];
        if (v.isNull() || !v.isValid()) {
            m_buffer += "\\N";
            continue;
        }
        bool binary = false;
        appendCopyText(m_buffer, serverParamText(v, &binary));
    }
    m_buffer += '\n';
    if (m_buffer.size() >= kSendAt) {
        serverCopyData(*m_conn.server(), m_buffer);
        m_buffer.clear();
    }
}

qint64 BulkInsert::finish() {
    if (m_finished) return m_rows;
    m_finished = true;
    if (Connection::Server* server = m_conn.server()) {
        try {
            if (!m_buffer.isEmpty()) serverCopyData(*server, m_buffer);
        } catch (...) {
            serverCopyEnd(*server, "the rows could not be sent");
            throw;
        }
        m_buffer.clear();
        return serverCopyEnd(*server);
    }
    return m_rows;
}

}  // namespace db
