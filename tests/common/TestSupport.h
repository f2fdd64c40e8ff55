#pragma once
// What the tests share: a fresh Data.mdb in a temporary program folder, small
// fixture helpers, scripted message/file-dialog/desktop services, screenshots.
#include <QApplication>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core/db/Connection.h"
#include "forms/common/Services.h"

namespace test {

// ------------------------------------------------------------ database

// A temporary program folder holding a new Data.mdb made from schema.sql
// (no accounts, no rows beyond the list of lookup tables). Points the session
// at it: programFolder(), ConnectionString.
class TempDb {
public:
    explicit TempDb(bool openMainConnection = true);
    // The same archive on the given engine: "sqlite" (a file, as above) or
    // "postgresql" (a fresh database of its own on the test server, dropped
    // with the fixture).
    explicit TempDb(const QString& engine, bool openMainConnection = true);
    ~TempDb();
    db::Engine engine() const { return m_serverDb.isEmpty() ? db::Engine::SQLite : db::Engine::PostgreSQL; }
    // The libpq conninfo of the server database; empty for a file.
    const QString& serverConninfo() const { return m_serverConninfo; }
    QString folder() const { return m_dir.path(); }
    QString path() const { return m_dir.path() + QStringLiteral("/Data.mdb"); }
    QString connectionString() const;

    // A separate connection for checking what the program wrote.
    db::Connection& check();
    void exec(const QString& sql, const db::Params& params = {});
    // Runs set-up SQL written for the file engine: on a server, a trigger
    // ("create trigger t before <event> on <table> [when <condition>] begin
    // select raise(abort, '<text>'); end") is made in the server's words, and
    // a new table ("create table t (...)") gets the hidden row key the file
    // engine gives every table. Other SQL runs as it is.
    void execAsFile(const QString& sql);
    QVariant scalar(const QString& sql, const db::Params& params = {});
    QStringList column(const QString& sql, const db::Params& params = {});  // first column of every row, null as "<null>"
    int count(const QString& table);

    // Fixtures.
    void addUser(const QString& name, const QString& password, bool super, bool hashed = true);
    qint64 addDepartment(const QString& name, const QString& parent = {}, int level = 1, const QString& code = {},
                         const QString& duty = {});
    // Extra columns by name (bracketed as needed by the helper).
    void addFarmer(const QString& number, qint64 departmentId, const QString& name,
                   const std::vector<std::pair<QString, QVariant>>& extra = {});
    void setCompany(const QString& name);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<db::Connection> m_check;
    QString m_serverDb;
    QString m_serverConninfo;
};

// Turns a file made from schema.sql into one of an older version as such
// files are: the objects that came later dropped, the version number set.
// What takes a server's archive back before its change history (version 6).
inline const QString kDropServerHistory = QStringLiteral(
    "drop table 修改记录, 修改记录链 cascade; drop function quellmark_history_row, quellmark_history_truncate, quellmark_history_note, "
    "quellmark_history_begin_batch, quellmark_history_append, quellmark_history_seal, quellmark_history_field, "
    "quellmark_history_literal, quellmark_history_account cascade; drop sequence quellmark_history_pending, quellmark_history_batches");
void makeOlderVersion(db::Connection& conn, int version);
// A new, empty database on the test server (QUELLMARK_TEST_PG), with a
// unique name; the conninfo that reaches it. Dropped by dropServerDatabase.
QString createServerDatabase(QString* name);
void dropServerDatabase(const QString& name);
// The server of a server archive as while it restarts: every connection to
// the archive but the checking one is ended as a restart ends it (the server
// says so and closes it; returns once those processes are gone), and, with
// refuse, new ones are refused (as while the server is down) until
// takeConnections. False when the processes did not end.
bool endServerConnections(TempDb& db, bool refuse);
void takeConnections(TempDb& db);
// The same for one connection's server process only.
bool endServerProcess(TempDb& db, qint64 pid);

// While it lives, the next commit sent on the main connection is cut before
// its answer comes: afterCommit, once the server has committed it (its
// answer lost on the way, the socket made to read its end); else while the
// server is still committing (a deferred trigger on the farmers and notes
// waits in it, and the server process is ended there: nothing committed).
class CutCommit {
public:
    CutCommit(TempDb& db, bool afterCommit);
    ~CutCommit();
    CutCommit(const CutCommit&) = delete;
    CutCommit& operator=(const CutCommit&) = delete;
};

// Takes a server archive back to before its accounts were the server's own
// roles: the roles, their rights and functions removed.
void removeAccountRoles(TempDb& db);
void removeAccountRoles(db::Connection& conn);
// A server archive's amounts read taken away, and the index of version 9
// over the texts in their place: the archive as versions 9 to 11 have it.
void removeAmountReadings(db::Connection& conn);

// While it lives, every statement whose text holds `part` fails as soon as
// it is made, on either engine, as a read the engine cannot do fails (a
// DbError numbered 10, SQLITE_IOERR): a window's load or a store's step made
// to fail at one statement of the real engine.
class FailStatements {
public:
    explicit FailStatements(const QString& part);
    ~FailStatements();
    FailStatements(const FailStatements&) = delete;
    FailStatements& operator=(const FailStatements&) = delete;
    // How many statements were failed so far.
    int failed() const;
};

// ------------------------------------------------------------ services

struct Message {
    QString text;
    QString title;
    ui::Icon icon;
    ui::Buttons buttons;
};

// Records every message; answers from a queue (answers not queued: the first
// button: OK or Yes), and can run an action while the message is "shown".
class ScriptedMessages : public ui::MessageService {
public:
    std::vector<Message> shown;
    std::deque<ui::Answer> answers;
    int beeps = 0;
    std::function<void(const Message&)> onShow;

    ui::Answer show(QWidget* parent, const QString& text, const QString& title, ui::Icon icon, ui::Buttons buttons) override;
    void beep() override { ++beeps; }
    QStringList texts() const;
    QString last() const { return shown.empty() ? QString() : shown.back().text; }
};

class ScriptedFileDialogs : public ui::FileDialogService {
public:
    struct Call {
        bool save;
        QString title;
        QString filter;
    };
    std::vector<Call> calls;
    std::deque<QString> answers;  // "" = cancelled
    QString getOpenFileName(QWidget*, const QString& title, const QString& filter) override;
    QString getSaveFileName(QWidget*, const QString& title, const QString& filter, const QString& suggested) override;
    QString getExistingDirectory(QWidget*, const QString& title) override;  // a call with the filter "folder"
};

class ScriptedDesktop : public ui::DesktopService {
public:
    QStringList opened;
    bool openSucceeds = true;  // false: no program opens the file
    int ended = 0;
    int quits = 0;
    bool openFile(const QString& path) override {
        opened << path;
        return openSucceeds;
    }
    void endProgram(int) override { ++ended; }
    void quit() override { ++quits; }
};

// Installs the three scripted services for the lifetime of the object and
// restores the real ones afterwards. Also resets the session and unloads any
// window a previous test left behind.
class Services {
public:
    Services();
    ~Services();
    ScriptedMessages& messages() { return *m_messages; }
    ScriptedFileDialogs& files() { return *m_files; }
    ScriptedDesktop& desktop() { return *m_desktop; }

private:
    ScriptedMessages* m_messages;
    ScriptedFileDialogs* m_files;
    ScriptedDesktop* m_desktop;
};

// Closes every loaded window without questions and forgets the session.
void unloadEverything();

// ------------------------------------------------------------ widgets

// Saves w->grab() as <dir>/<name>.png, dir = $QUELLMARK_SHOTS or /tmp/shots.
QString screenshot(QWidget* w, const QString& name);
// Lets queued events and timers of up to `ms` run.
void settle(int ms = 0);
// Waits until cond() holds or the timeout passes; returns cond().
bool waitFor(const std::function<bool()>& cond, int timeoutMs = 5000);

// Path of a file under the source tree's tests/ folder.
QString sourcePath(const QString& relative);

}  // namespace test

// main() for a Qt Test case: the application set up as the program sets it
// up (Chinese translation, fonts), settings kept apart from the user's.
#define QUELLMARK_TEST_MAIN(TestClass)        \
    int main(int argc, char** argv) {         \
        test::prepareEnvironment();           \
        QApplication app(argc, argv);         \
        test::setUpApplication(app);          \
        TestClass tc;                         \
        QTEST_SET_MAIN_SOURCE_PATH            \
        return QTest::qExec(&tc, argc, argv); \
    }

namespace test {
void prepareEnvironment();
void setUpApplication(QApplication& app);
}  // namespace test
