/*
 * Writes many rows into one table by one of two paths, chosen once in the constructor. On a server
 * it opens a COPY, gathers escaped text lines in m_buffer and sends them in pieces; on a file it
 * runs one prepared insert for each row. Whether m_insert is set tells add and addFrom which path
 * they are on. After the last row finish() must be called, since it sends what is still buffered
 * and ends the COPY.
 */
#include "core/db/BulkInsert.h"

#include <sqlite3.h>

#include "core/db/Identifier.h"
#include "core/db/ServerEngine.h"

namespace db {

namespace {

// Rows are sent to the server in pieces of about this size.
constexpr qsizetype kSendAt = 256 * 1024;

void requireColumns(int wanted, qsizetype given) {
    if (given != wanted) throw DbError(SQLITE_RANGE, QStringLiteral("参数个数不对:需要 %1 个,给了 %2 个。").arg(wanted).arg(given));
}

}  // namespace

// Copies unescaped runs whole and escapes the byte that ends each: a, tab, b goes out as a\tb in
// four bytes. A raw tab or line feed would be read as the end of a column or row.
void appendCopyText(QByteArray& line, QByteArrayView value) {
    const char* p = value.constData();
    const char* end = p + value.size();
    while (p < end) {
        // The run of bytes that stay as they are, then one that is escaped.
        const char* run = p;
        while (run < end && *run != '\\' && *run != '\t' && *run != '\n' && *run != '\r') ++run;
        line.append(p, run - p);
        if (run == end) break;
        switch (*run) {
        case '\\': line.append("\\\\", 2); break;
        case '\t': line.append("\\t", 2); break;
        case '\n': line.append("\\n", 2); break;
        default: line.append("\\r", 2); break;
        }
        p = run + 1;
    }
}

BulkInsert::BulkInsert(Connection& conn, const QString& table, const QStringList& columns, bool madeHere)
        : m_conn(conn), m_columns(int(columns.size())) {
    QStringList names;
    for (const QString& c : columns) names << quoteIdentifier(c);
    if (Connection::Server* server = conn.server()) {
        const QString copy =
            QStringLiteral("copy %1 (%2) from stdin%3")
                .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")), madeHere ? QStringLiteral(" with (freeze)") : QString());
        serverCopyBegin(*server, toServerSql(copy).text);
        // The size is checked only after a whole row is appended, so the extra room lets the last
        // row pass kSendAt without a reallocation.
        m_buffer.reserve(kSendAt + 64 * 1024);
        return;
    }
    QStringList marks;
    for (int i = 0; i < m_columns; ++i) marks << QStringLiteral("?");
    m_insert = std::make_unique<Statement>(
        conn, QStringLiteral("insert into %1 (%2) values (%3)")
                  .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
}

BulkInsert::~BulkInsert() {
    if (!m_finished && m_conn.server()) serverCopyEnd(*m_conn.server(), "abandoned by the program");
}

void BulkInsert::add(const Params& row) {
    requireColumns(m_columns, qsizetype(row.size()));
    ++m_rows;
    if (m_insert) {
        m_insert->bind(row);
        while (m_insert->next()) {}
        return;
    }
    for (int i = 0; i < m_columns; ++i) {
        if (i > 0) m_buffer += '\t';
        appendValue(row[size_t(i)]);
    }
    endLine();
}

void BulkInsert::addFrom(const Statement& row, int first) {
    if (m_insert) {
        Params values;
        for (int i = first; i < row.columnCount(); ++i) values.push_back(row.value(i));
        add(values);
        return;
    }
    // Checked before anything is appended, so a refused row leaves no partial line in the buffer.
    requireColumns(m_columns, row.columnCount() - first);
    ++m_rows;
    QByteArrayView text;
    for (int i = first; i < row.columnCount(); ++i) {
        if (i > first) m_buffer += '\t';
        if (row.textBytes(i, text)) appendCopyText(m_buffer, text);
        else appendValue(row.value(i));
    }
    endLine();
}

void BulkInsert::appendValue(const QVariant& v) {
    if (v.isNull() || !v.isValid()) {
        // Written unescaped; a text that reads \N gets its backslash doubled by appendCopyText, so
        // it stays distinct from a null.
        m_buffer += "\\N";
        return;
    }
    bool binary = false;
    appendCopyText(m_buffer, serverParamText(v, &binary));
}

void BulkInsert::endLine() {
    m_buffer += '\n';
    if (m_buffer.size() >= kSendAt) {
        serverCopyData(*m_conn.server(), m_buffer);
        m_buffer.resize(0);  // the space kept for the next piece
    }
}

qint64 BulkInsert::finish() {
    if (m_finished) return m_rows;
    // Set before sending, so that after a failure below the destructor does not end the COPY a
    // second time.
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
