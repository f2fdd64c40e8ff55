#pragma once
// OtherWrites: on a server, what the other programs write, heard as they
// commit. Every write to a table of the archive on a server says so on the
// channel quellmark_wrote, with the table's name (the trigger
// quellmark_wrote of schema-server-numbers.sql, in the writer's
// transaction, delivered at its commit). This listens on a connection of
// its own and announces the tables others wrote through the Notifier
// (otherProgramsWrote), leaving out what the main connection wrote itself.
// On a file it does nothing: the main window finds another program's
// writes at its next reload.
//
// A listening connection that is lost (the server restarted) is said at
// once (Notifier::serverLinkChanged) and made again (libpq's reset, on a
// thread of its own: a server out of reach over the network may keep it
// waiting, the windows never) a second later, then less and less often,
// up to every 30 seconds, until the server takes it; listening again, it
// announces every table as written, since what was written meanwhile was
// not heard. A connection
// that cannot be opened at the start leaves the program as on a file.
#include <QObject>
#include <QString>
#include <memory>
#include <thread>

class QSocketNotifier;
class QTimer;
namespace db {
class Connection;
}

class OtherWrites : public QObject {
    Q_OBJECT
public:
    OtherWrites();
    ~OtherWrites() override;
    // Starts listening on the server of `own` (nothing on a file); the
    // writes of `own` itself (its server process at the time) are not
    // announced. `own` outlives this listening (stop() first).
    void start(db::Connection& own) noexcept;
    void stop() noexcept;
    bool listening() const { return m_conn != nullptr; }
    // Tries to listen again now, when the connection was lost (tests).
    void retryNow() noexcept;
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLastRetryMs = 30000;

private:
    void arrived() noexcept;
    void lost() noexcept;
    void listen();
    void retried(quint64 generation, bool ok) noexcept;
    void retryLater() noexcept;

    std::unique_ptr<db::Connection> m_conn;
    std::unique_ptr<QSocketNotifier> m_socket;
    std::unique_ptr<QTimer> m_retry;
    int m_retryMs = kFirstRetryMs;
    const db::Connection* m_own = nullptr;
    std::thread m_retrying;  // the reset under way (it alone uses m_conn then)
    quint64 m_generation = 0;
};
