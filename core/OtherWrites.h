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
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;
namespace db {
class Connection;
}

class OtherWrites : public QObject {
    Q_OBJECT
public:
    OtherWrites();
    ~OtherWrites() override;
    // Starts listening on the server of `own` (nothing on a file); the
    // writes of `own` itself are not announced. A connection that cannot be
    // opened, or is lost later, leaves the program as on a file.
    void start(db::Connection& own) noexcept;
    void stop() noexcept;
    bool listening() const { return m_conn != nullptr; }

private:
    void arrived() noexcept;

    std::unique_ptr<db::Connection> m_conn;
    std::unique_ptr<QSocketNotifier> m_socket;
    qint64 m_ownProcess = 0;
};
