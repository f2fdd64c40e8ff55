/*
 * Turns notifications a PostgreSQL server sends into one announcement per batch of the tables
 * others changed. start() opens a second connection and ties its socket to arrived(), which the
 * event loop runs when data comes in. An error in either drops the connection, and only another
 * start() listens again.
 */
#include "core/OtherWrites.h"

#include <QSocketNotifier>
#include <QStringList>

#include "core/Notifier.h"
#include "core/db/Connection.h"
#include "core/ignore.h"

namespace {
const QString kChannel = QStringLiteral("quellmark_wrote");
}

OtherWrites::OtherWrites() = default;

OtherWrites::~OtherWrites() { stop(); }

void OtherWrites::start(db::Connection& own) noexcept {
    stop();
    if (own.engine() != db::Engine::PostgreSQL) return;
    try {
        auto conn = std::make_unique<db::Connection>();
        conn->Open(own.connectionString());
        conn->execute(QStringLiteral("listen ") + kChannel);
        // Compared with each sender in arrived(), so the main connection's writes are skipped.
        m_ownProcess = own.serverProcess();
        m_socket = std::make_unique<QSocketNotifier>(conn->notificationSocket(), QSocketNotifier::Read);
        m_conn = std::move(conn);
        connect(m_socket.get(), &QSocketNotifier::activated, this, [this] { arrived(); });
    } catch (...) {
        ignoreError("other programs' writes not heard: the list follows them at its next reload");
        stop();
    }
}

void OtherWrites::stop() noexcept {
    // The notifier goes first: it watches a socket that belongs to the connection.
    m_socket.reset();
    m_conn.reset();
}

void OtherWrites::arrived() noexcept {
    QStringList tables;
    try {
        // Payloads a, a, b from others give the list a, b.
        for (const db::Connection::Notification& n : m_conn->takeNotifications())
            if (n.channel == kChannel && n.sender != m_ownProcess && !tables.contains(n.payload)) tables << n.payload;
    } catch (...) {
        ignoreError("the connection that heard other programs' writes was lost: the list follows them at its next reload");
        // Not from inside the notifier's own signal: it is let go later.
        m_socket->setEnabled(false);
        m_socket.release()->deleteLater();
        m_conn.reset();
        // Names gathered before the failure are dropped unannounced.
        return;
    }
    if (tables.isEmpty()) return;
    ignoringErrors("a listener failed on other programs' writes", [&] { notifier().announceOtherProgramsWrote(tables); });
}
