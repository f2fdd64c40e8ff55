#include "core/OtherWrites.h"

#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <algorithm>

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
        m_conn = std::move(conn);
        m_own = &own;
        listen();
    } catch (...) {
        ignoreError("other programs' writes not heard: the list follows them at its next reload");
        stop();
    }
}

void OtherWrites::listen() {
    m_conn->execute(QStringLiteral("listen ") + kChannel);
    m_socket = std::make_unique<QSocketNotifier>(m_conn->notificationSocket(), QSocketNotifier::Read);
    connect(m_socket.get(), &QSocketNotifier::activated, this, [this] { arrived(); });
}

void OtherWrites::stop() noexcept {
    ++m_generation;  // a reset's answer still on its way is ignored
    if (m_retrying.joinable()) m_retrying.join();
    m_retry.reset();
    m_socket.reset();
    m_conn.reset();
    m_own = nullptr;
    m_retryMs = kFirstRetryMs;
}

void OtherWrites::arrived() noexcept {
    QStringList tables;
    try {
        // The main connection's own server process now (it changes when
        // that connection is made again).
        const qint64 own = m_own ? m_own->serverProcess() : 0;
        for (const db::Connection::Notification& n : m_conn->takeNotifications())
            if (n.channel == kChannel && n.sender != own && !tables.contains(n.payload)) tables << n.payload;
    } catch (...) {
        ignoreError("the connection that heard other programs' writes was lost: it is made again when the server takes it");
        lost();
        return;
    }
    if (tables.isEmpty()) return;
    ignoringErrors("a listener failed on other programs' writes", [&] { notifier().announceOtherProgramsWrote(tables); });
}

void OtherWrites::lost() noexcept {
    // Not from inside the notifier's own signal: it is let go later.
    if (m_socket) {
        m_socket->setEnabled(false);
        m_socket.release()->deleteLater();
    }
    ignoringErrors("the status bar could not show the lost connection",
                   [] { notifier().announceServerLink(false, QStringLiteral("server closed the connection")); });
    retryLater();
}

void OtherWrites::retryLater() noexcept {
    if (!m_retry) {
        m_retry = std::make_unique<QTimer>();
        m_retry->setSingleShot(true);
        connect(m_retry.get(), &QTimer::timeout, this, [this] { retryNow(); });
    }
    m_retry->start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, kLastRetryMs);
}

void OtherWrites::retryNow() noexcept {
    if (!m_conn || m_socket || m_retrying.joinable()) return;
    db::Connection* conn = m_conn.get();
    const quint64 generation = m_generation;
    m_retrying = std::thread([this, conn, generation] {
        bool ok = false;
        try {
            conn->reconnectIfLost();
            conn->execute(QStringLiteral("listen ") + kChannel);
            ok = true;
        } catch (...) {
            ignoreError("the server does not take the connection yet: tried again later");
        }
        // This outlives the thread (stop() joins it), and a call queued to
        // it after it is gone is never made.
        QMetaObject::invokeMethod(
            this, [this, generation, ok] { retried(generation, ok); }, Qt::QueuedConnection);
    });
}

void OtherWrites::retried(quint64 generation, bool ok) noexcept {
    if (generation != m_generation) return;
    if (m_retrying.joinable()) m_retrying.join();
    if (!m_conn) return;
    if (!ok) {
        retryLater();
        return;
    }
    m_socket = std::make_unique<QSocketNotifier>(m_conn->notificationSocket(), QSocketNotifier::Read);
    connect(m_socket.get(), &QSocketNotifier::activated, this, [this] { arrived(); });
    m_retryMs = kFirstRetryMs;
    // What the others wrote while nobody listened is not known: no table
    // named, every one is read again.
    ignoringErrors("a listener failed on other programs' writes", [] { notifier().announceOtherProgramsWrote({}); });
}
