/*
 * Sets up what the store and window tests run on and lets them break it on purpose. A TempDb
 * builds a fresh database, a file or one on a PostgreSQL server, and points the shared session at
 * it; its check() connection reads and changes the data beside the program's own main connection.
 * Services installs scripted message, file and desktop services and unloads the open windows.
 * FailStatements and CutCommit hook into the database layer through file-wide globals, so one
 * object of each can be in use at a time. settle() and waitFor() run the event loop for tests
 * without exec().
 */
#include "tests/common/TestSupport.h"

#include <QMutex>

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include "forms/app/modManage.h"
#include "core/schema/History.h"
#include "core/password.h"
#include "core/db/Identifier.h"
#include "core/schema/DatabaseCreator.h"
#include "core/schema/SchemaVersion.h"
#include "core/session.h"
#include "forms/common/AppSetup.h"
#include "forms/common/Form.h"

namespace test {

void prepareEnvironment() {
    // Must run before the QApplication is made, since Qt reads the platform name then. A platform
    // that is already set is kept, so a test can still be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and runtime files of tests never touch the user's own.
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (home.path() + QStringLiteral("/run")).toUtf8());
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    // The XDG base directory rules want the runtime folder open to its owner alone (mode 0700),
    // and Qt warns about other permissions.
    QFile::setPermissions(home.path() + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void setUpApplication(QApplication& app) { ui::setUpApplication(app); }

// ------------------------------------------------------------ FailStatements

namespace {
// Guards the two values below, because statements also run on threads other than the test's.
QMutex g_failLock;
QString g_failPart;
int g_failed = 0;

void failMatching(db::Engine, const QString& sql) {
    QMutexLocker hold(&g_failLock);
    // The check for an empty part is needed: every string contains the empty string, so without it
    // each statement would fail.
    if (g_failPart.isEmpty() || !sql.contains(g_failPart)) return;
    ++g_failed;
    // Thrown out of the statement watcher, so the caller sees a DbError as if the database had
    // failed. The lock is released as the exception leaves.
    throw db::DbError(10, QStringLiteral("磁盘 I/O 错误(测试中使之失败的语句):") + sql);
}
}  // namespace

FailStatements::FailStatements(const QString& part) {
    {
        // The part and the counter are set before the watcher is installed, so the first statement
        // watched already meets the new values. The inner block gives the lock back before
        // watchStatements() is called.
        QMutexLocker hold(&g_failLock);
        g_failPart = part;
        g_failed = 0;
    }
    db::watchStatements(failMatching);
}

FailStatements::~FailStatements() {
    // The watcher goes first, then the part it compares with, the reverse of the constructor.
    db::watchStatements(nullptr);
    QMutexLocker hold(&g_failLock);
    g_failPart.clear();
}

int FailStatements::failed() const {
    QMutexLocker hold(&g_failLock);
    return g_failed;
}

// ------------------------------------------------------------ TempDb

TempDb::TempDb(bool openMainConnection) {
    history::install();
    if (!m_dir.isValid()) qFatal("no temporary folder");
    schema::createDatabase(path(), {});
    setProgramFolder(m_dir.path());
    session().ConnectionString = connectionString();
    if (openMainConnection) session().mainConnection().Open(connectionString());
}

// Both engines end in the same state: a new database, the program folder in the temporary folder
// and the session's connection string set. With openMainConnection false the session knows the
// string but its main connection is not opened here. An engine name other than the two ends the
// whole test process.
TempDb::TempDb(const QString& engine, bool openMainConnection) {
    history::install();
    if (engine == QLatin1String("sqlite")) {
        if (!m_dir.isValid()) qFatal("no temporary folder");
        schema::createDatabase(path(), {});
    } else if (engine == QLatin1String("postgresql")) {
        if (!m_dir.isValid()) qFatal("no temporary folder");
        // Fills m_serverDb too, and that name being non-empty is what later marks this fixture as
        // a server one, in connectionString() and in the destructor.
        m_serverConninfo = createServerDatabase(&m_serverDb);
        schema::createServerDatabase(m_serverConninfo, {});
    } else {
        qFatal("no fixture for engine %s", qPrintable(engine));
    }
    setProgramFolder(m_dir.path());
    session().ConnectionString = connectionString();
    if (openMainConnection) session().mainConnection().Open(connectionString());
}

TempDb::~TempDb() {
    // Both the checking connection and the session let go of the database before it is dropped.
    m_check.reset();
    session().release();
    if (!m_serverDb.isEmpty()) dropServerDatabase(m_serverDb);
}

QString TempDb::connectionString() const {
    if (!m_serverDb.isEmpty()) return db::connectionStringForServer(m_serverConninfo);
    return connectionStringFor(m_dir.path());
}

QString createServerDatabase(QString* name) {
    const QString admin = qEnvironmentVariable("QUELLMARK_TEST_PG");
    if (admin.isEmpty()) qFatal("QUELLMARK_TEST_PG is not set: no PostgreSQL server for the tests");
    // Process id, serial number and clock keep names apart between parallel test programs and
    // within one. The first database of process 4711 at 1700000012345 ms is
    // quellmark_test_4711_1_12345, the last part being the remainder by 100000000.
    static std::atomic<int> serial{0};
    *name = QStringLiteral("quellmark_test_%1_%2_%3")
                .arg(QCoreApplication::applicationPid())
                .arg(++serial)
                .arg(QDateTime::currentMSecsSinceEpoch() % 100000000);
    db::Connection conn;
    conn.Open(db::connectionStringForServer(admin));
    // A name made here of letters and digits only.
    conn.execute(QStringLiteral("create database %1 template template0 encoding 'UTF8'").arg(*name));
    // libpq takes the last value of a repeated keyword, so the added dbname wins over one in the
    // admin conninfo. This needs the keyword=value form of conninfo.
    return admin + QStringLiteral(" dbname=") + *name;
}

namespace {
// Runs one statement from the admin database instead of the test's own. PostgreSQL refuses to
// disallow connections to the database one is connected to, so endServerConnections() could not do
// it through check().
void onAdmin(const QString& sql) {
    db::Connection admin;
    admin.Open(db::connectionStringForServer(qEnvironmentVariable("QUELLMARK_TEST_PG")));
    admin.execute(sql);
}
// Polls for up to ten seconds until none of the processes is left, and returns false if one still
// is. An empty list is true at once.
bool processesGone(TempDb& db, const QList<qint64>& pids) {
    return test::waitFor(
        [&] {
            for (qint64 pid : pids) {
                if (db.scalar(QStringLiteral("select count(*) from pg_stat_activity where pid = ?"), {pid}).toInt() != 0) return false;
                // Ended, its socket closed.
                if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) return false;
            }
            return true;
        },
        10000);
}
}  // namespace

// The pid must not be that of check()'s own server process, which sends the request and then
// watches for the end.
bool endServerProcess(TempDb& db, qint64 pid) {
    db.exec(QStringLiteral("select pg_terminate_backend(?)"), {pid});
    return processesGone(db, {pid});
}

bool endServerConnections(TempDb& db, bool refuse) {
    // This first query also opens check() if it was not open yet. That has to happen before
    // connections are refused, as a connection already open goes on working but a new one would be
    // turned away.
    const QString name = db.scalar(QStringLiteral("select current_database()")).toString();
    // Refused before the processes are ended, so that a program that reconnects at once cannot
    // slip back in.
    if (refuse) onAdmin(QStringLiteral("alter database %1 allow_connections false").arg(db::quoteIdentifier(name)));
    QList<qint64> pids;
    // Other clients of this database only: the server's background workers are left out by
    // backend_type, and check()'s own process by pg_backend_pid().
    for (const QString& pid : db.column(QStringLiteral("select pid from pg_stat_activity where datname = current_database() "
                                                       "and backend_type = 'client backend' and pid <> pg_backend_pid()")))
        pids << pid.toLongLong();
    for (qint64 pid : pids) db.exec(QStringLiteral("select pg_terminate_backend(?)"), {pid});
    return processesGone(db, pids);
}

// Undoes the refusal of endServerConnections(). The name is read over check(), which is still open
// from then, and the change is made from the admin database.
void takeConnections(TempDb& db) {
    const QString name = db.scalar(QStringLiteral("select current_database()")).toString();
    onAdmin(QStringLiteral("alter database %1 allow_connections true").arg(db::quoteIdentifier(name)));
}

namespace {
TempDb* g_cutDb = nullptr;
bool g_afterCommit = false;

// The socket made to read an end of file at once, as when the network or
// the server let it go: what was in it (an answer) is lost.
void loseSocket(int socket) {
    int pair[2];
    // With its other end closed, pair[0] reads an end of file. dup2 puts it under the old
    // descriptor number, so the client library goes on using that number without noticing the
    // exchange, and the real connection's descriptor is closed.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) qFatal("socketpair");
    ::close(pair[1]);
    ::dup2(pair[0], socket);
    ::close(pair[0]);
}

// Server process of the main connection. Atomic because commits on other threads compare their pid
// with it.
std::atomic<qint64> g_cutProcess{0};

void cutCommit(int socket, qint64 pid) {
    // The main connection's next commit only (the list's own connections
    // commit their reads on threads of their own).
    if (pid != g_cutProcess.load()) return;
    // Taken off before any query below, so that one CutCommit cuts one commit and the queries made
    // here do not come back into this hook.
    db::whenCommitSent(nullptr);
    TempDb& db = *g_cutDb;
    // Waited for without running the window's events: nothing else of the
    // program runs while its commit is under way.
    auto waitFor = [](const std::function<bool()>& cond, int timeoutMs) {
        // Hides test::waitFor on purpose within this function, as that one would process events.
        QElapsedTimer t;
        t.start();
        while (!cond() && t.elapsed() < timeoutMs) QTest::qSleep(2);
        return cond();
    };
    // True when exactly one row matches; the count is 0 while the process is in another state or
    // gone.
    auto holds = [&](const QString& sql) { return db.scalar(sql, {pid}).toInt() == 1; };
    // Two cases of a lost connection that look alike to the program: here the commit has taken
    // effect and only its answer is lost, below the commit never takes effect.
    if (g_afterCommit) {
        // Answered: the server process is idle again, its answer in the socket.
        if (!waitFor([&] { return holds(QStringLiteral("select count(*) from pg_stat_activity where pid = ? and state = 'idle'")); },
                     10000))
            qFatal("the commit did not end");
        loseSocket(socket);
        return;
    }
    // The process sleeps in the deferred trigger, which runs during the commit but before it is
    // final. Ending the process there rolls the transaction back.
    if (!waitFor([&] { return holds(QStringLiteral("select count(*) from pg_stat_activity where pid = ? and wait_event = 'PgSleep'")); },
                 10000))
        qFatal("the commit did not reach the trigger");
    db.exec(QStringLiteral("select pg_terminate_backend(?)"), {pid});
}
}  // namespace

// The main connection must already be open, since its server process is asked for here. For a cut
// before the commit is final, deferred constraint triggers hold the commit for 30 seconds, well
// over the 10 seconds that cutCommit() waits for them. Being deferred, they run at the commit and
// not at the insert or update. The hook is set last, when the globals and triggers are ready. db
// must outlive this object.
CutCommit::CutCommit(TempDb& db, bool afterCommit) {
    g_cutDb = &db;
    g_afterCommit = afterCommit;
    g_cutProcess = session().mainConnection().serverProcess();
    if (!afterCommit)
        db.check().executeScript(QStringLiteral(
            "create function test_slow() returns trigger language plpgsql as $$ begin perform pg_sleep(30); return null; end $$;"
            "create constraint trigger test_slow after insert or update on 农户详细资料 deferrable initially deferred "
            "for each row execute function test_slow();"
            "create constraint trigger test_slow after insert on \"Note\" deferrable initially deferred "
            "for each row execute function test_slow();"));
    db::whenCommitSent(cutCommit);
}

CutCommit::~CutCommit() {
    db::whenCommitSent(nullptr);
    // The cascade also drops both triggers, which depend on the function.
    if (!g_afterCommit) g_cutDb->check().executeScript(QStringLiteral("drop function test_slow() cascade"));
}

// Called from TempDb's destructor, where an exception must not get out, so a failure only leaves a
// warning. The force option ends connections still open. The roles come after the database,
// because a role cannot be dropped while it owns something or holds rights there. left() compares
// the prefix literally, whereas in a like pattern the underscores of the name would be wildcards.
void dropServerDatabase(const QString& name) {
    try {
        db::Connection conn;
        conn.Open(db::connectionStringForServer(qEnvironmentVariable("QUELLMARK_TEST_PG")));
        conn.execute(QStringLiteral("drop database if exists %1 with (force)").arg(name));
        // The archive's roles are the cluster's: they go with it.
        conn.executeScript(QStringLiteral("do $$ declare r text; begin for r in select rolname from pg_roles "
                                          "where left(rolname, length('%1.')) = '%1.' order by rolname ~ '^.*\\.[0-9]+$' desc loop "
                                          "execute format('drop role %I', r); end loop; end $$")
                               .arg(name));
    } catch (const db::DbError& e) {
        qWarning("test database %s not dropped: %s", qPrintable(name), qPrintable(e.description()));
    }
}

void removeAccountRoles(TempDb& db) { removeAccountRoles(db.check()); }

// Takes away the account roles of the current database and the functions that manage them. Each
// role's belongings and rights go first, or drop role would refuse. The prefix compared includes
// the dot: for a database ab, the role ab.1 matches and abc.1 does not. Roles ending in a dot and
// digits come first, as true sorts before false in descending order. The functions are dropped
// without "if exists", so a second call on the same database fails.
void removeAccountRoles(db::Connection& conn) {
    conn.executeScript(QStringLiteral(
        "do $$ declare r text; begin "
        "for r in select rolname from pg_roles where left(rolname, length(current_database()) + 1) = current_database() || '.' "
        "order by rolname ~ '^.*\\.[0-9]+$' desc loop "
        "execute format('drop owned by %I', r); execute format('drop role %I', r); end loop; "
        "execute format('grant connect, temp on database %I to public', current_database()); end $$; "
        "drop function quellmark_accounts(), quellmark_account_save(bigint, text, integer, text), quellmark_account_delete(bigint), "
        "quellmark_account_role(bigint), quellmark_role_prefix()"));
}

void removeAmountReadings(db::Connection& conn) {
    // Named without argument lists, which PostgreSQL accepts only while each name has a single
    // overload. The cascade takes what depends on them as well.
    conn.executeScript(QStringLiteral("drop function quellmark_amounts_unreadable, quellmark_amount_unreadable, quellmark_amount cascade"));
    conn.executeScript(schema::serverAmountsSql());
}

// Opened at the first use and kept until the TempDb ends. It is a connection apart from the
// session's, so on it a test sees what the program has committed, not what is still in an open
// transaction.
db::Connection& TempDb::check() {
    if (!m_check) {
        m_check = std::make_unique<db::Connection>();
        m_check->Open(connectionString());
    }
    return *m_check;
}

void TempDb::exec(const QString& sql, const db::Params& params) { check().execute(sql, params); }

// Lets a test write its SQL once, in SQLite's words, for both engines. On PostgreSQL two forms are
// rewritten: a create table gets a rowid column, and a trigger that only raises an abort becomes a
// function and a trigger. Whatever matches neither pattern is run unchanged, so a trigger written
// in another shape reaches the server as it is.
void TempDb::execAsFile(const QString& sql) {
    // Captures name, event, table, the optional condition and the message, in this order.
    static const QRegularExpression trigger(
        QStringLiteral("^create trigger (\\w+) before (.+?) on (\\S+)(?: when (.+?))? begin select raise\\(abort, '([^']*)'\\); end$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression table(QStringLiteral("^(create table \\S+ \\(.*)\\)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = trigger.match(sql);
    const auto t = table.match(sql);
    if (engine() == db::Engine::PostgreSQL && t.hasMatch()) {
        // The capture stops before the last bracket: "create table t (a int)" becomes "create
        // table t (a int, rowid bigint generated by default as identity)".
        exec(t.captured(1) + QStringLiteral(", rowid bigint generated by default as identity)"));
        return;
    }
    if (engine() == db::Engine::SQLite || !m.hasMatch()) {
        exec(sql);
        return;
    }
    const QString name = m.captured(1);
    // A trigger without a when part fires for each row, so its condition becomes true.
    const QString condition = m.captured(4).isEmpty() ? QStringLiteral("true") : m.captured(4);
    // A row trigger that runs before the change must return a row, as null would silently skip the
    // change. On a delete there is no new row, so old is returned. The arguments are filled in
    // with one call, so a %1 inside the condition or message is not replaced again.
    check().executeScript(QStringLiteral("create function %1_fn() returns trigger language plpgsql as $$ begin "
                                         "if %2 then raise exception '%3'; end if; "
                                         "if tg_op = 'DELETE' then return old; end if; return new; end $$; "
                                         "create trigger %1 before %4 on %5 for each row execute function %1_fn();")
                              .arg(name, condition, m.captured(5), m.captured(2), m.captured(3)));
}

// First column of the first row; an invalid QVariant when there is no row, which toInt() turns
// into 0.
QVariant TempDb::scalar(const QString& sql, const db::Params& params) {
    db::Statement st(check(), sql, params);
    return st.next() ? st.value(0) : QVariant();
}

// First column of all rows in the query's order. A null is written as <null> so that a test can
// tell it from an empty text.
QStringList TempDb::column(const QString& sql, const db::Params& params) {
    QStringList out;
    db::Statement st(check(), sql, params);
    while (st.next()) out << (st.isNull(0) ? QStringLiteral("<null>") : st.text(0));
    return out;
}

int TempDb::count(const QString& table) { return scalar(QStringLiteral("select count(*) from [%1]").arg(table)).toInt(); }

// With hashed false the password is stored as plain text, just as given.
void TempDb::addUser(const QString& name, const QString& pwd, bool super, bool hashed) {
    exec(QStringLiteral("insert into 系统管理员 (用户名, 密码, 权限) values (?, ?, ?)"),
         {name, hashed ? QVariant(password::hash(pwd)) : QVariant(pwd), super ? 1 : 0});
}

// An empty code or duty is stored as null, not as an empty text.
qint64 TempDb::addDepartment(const QString& name, const QString& parent, int level, const QString& code, const QString& duty) {
    return check().insert(
        QStringLiteral("insert into 隶属部门 (隶属部门, 上层部门, 层次, 机构号, 部门职责) values (?, ?, ?, ?, ?)"),
        {name, parent, level, code.isEmpty() ? QVariant() : QVariant(code), duty.isEmpty() ? QVariant() : QVariant(duty)});
}

// extra holds further columns as pairs of name and value. Names and values are appended in step,
// since the question marks are bound by position.
void TempDb::addFarmer(const QString& number, qint64 departmentId, const QString& name,
                       const std::vector<std::pair<QString, QVariant>>& extra) {
    QStringList cols{QStringLiteral("农户编号"), QStringLiteral("隶属部门"), QStringLiteral("姓名")};
    db::Params values{number, departmentId, name};
    for (const auto& [c, v] : extra) {
        cols << QStringLiteral("[") + c + QStringLiteral("]");
        values.push_back(v);
    }
    QStringList marks;
    for (int i = 0; i < cols.size(); ++i) marks << QStringLiteral("?");
    // A farmer of a department that is gone (as files written before the
    // schema refused such a save hold them): the department is there for the
    // insert and deleted after it.
    // The department numbering goes on as if it had never been there.
    const bool gone = scalar(QStringLiteral("select count(*) from 隶属部门 where id = ?"), {departmentId}).toInt() == 0;
    // (A server's numbering does not go back to what an explicit id took.)
    const bool file = engine() == db::Engine::SQLite;
    const QVariant sequence = file ? scalar(QStringLiteral("select seq from sqlite_sequence where name = '隶属部门'")) : QVariant();
    if (gone) exec(QStringLiteral("insert into 隶属部门 (id, 隶属部门, 层次) values (?, '已删除的部门', 1)"), {departmentId});
    exec(QStringLiteral("insert into 农户详细资料 (%1) values (%2)").arg(cols.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
         values);
    if (gone) {
        exec(QStringLiteral("delete from 隶属部门 where id = ?"), {departmentId});
        if (!file) return;
        // No counter row existed before, so the one that the insert made is removed instead of
        // being set.
        if (sequence.isNull()) exec(QStringLiteral("delete from sqlite_sequence where name = '隶属部门'"));
        else exec(QStringLiteral("update sqlite_sequence set seq = ? where name = '隶属部门'"), {sequence});
    }
}

void TempDb::setCompany(const QString& name) {
    // The old rows go first, so the table holds exactly one company afterwards.
    exec(QStringLiteral("delete from 公司信息"));
    exec(QStringLiteral("insert into 公司信息 (公司名称, 商标) values (?, '')"), {name});
}

// ------------------------------------------------------------ services

ui::Answer ScriptedMessages::show(QWidget*, const QString& text, const QString& title, ui::Icon icon, ui::Buttons buttons) {
    shown.push_back({text, title, icon, buttons});
    // Runs before the queue is looked at, so onShow can still add the answer to this very message.
    if (onShow) onShow(shown.back());
    if (!answers.empty()) {
        ui::Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    // With no answer queued, the buttons decide. A test of code that asks again after each failed
    // retry has to queue another answer, or it gets Retry every time.
    switch (buttons) {
    case ui::Buttons::YesNo:
    case ui::Buttons::YesNoCancel: return ui::Answer::Yes;
    case ui::Buttons::RetryCancel: return ui::Answer::Retry;
    case ui::Buttons::AbortRetryIgnore: return ui::Answer::Abort;
    default: return ui::Answer::OK;
    }
}

QStringList ScriptedMessages::texts() const {
    QStringList out;
    for (const Message& m : shown) out << m.text;
    return out;
}

QString ScriptedFileDialogs::getOpenFileName(QWidget*, const QString& title, const QString& filter) {
    calls.push_back({false, title, filter});
    // No answer queued means an empty path, which is what Qt's own dialogs return when the user
    // cancels. All three dialogs take from the one queue, in the order they are called.
    if (answers.empty()) return {};
    QString a = answers.front();
    answers.pop_front();
    return a;
}

QString ScriptedFileDialogs::getSaveFileName(QWidget*, const QString& title, const QString& filter, const QString&) {
    // The first field tells a save dialog (true) from an open one (false). The suggested name is
    // not recorded.
    calls.push_back({true, title, filter});
    if (answers.empty()) return {};
    QString a = answers.front();
    answers.pop_front();
    return a;
}

QString ScriptedFileDialogs::getExistingDirectory(QWidget*, const QString& title) {
    // A folder dialog has no filter, so the word folder stands in its place to mark the call.
    calls.push_back({false, title, QStringLiteral("folder")});
    if (answers.empty()) return {};
    QString a = answers.front();
    answers.pop_front();
    return a;
}

Services::Services() {
    auto m = std::make_unique<ScriptedMessages>();
    auto f = std::make_unique<ScriptedFileDialogs>();
    auto d = std::make_unique<ScriptedDesktop>();
    // The plain pointers are taken before the move, which leaves m, f and d empty. They are valid
    // only while these services stay installed.
    m_messages = m.get();
    m_files = f.get();
    m_desktop = d.get();
    ui::installMessageService(std::move(m));
    ui::installFileDialogService(std::move(f));
    ui::installDesktopService(std::move(d));
    // Only after the scripted services are in, so that a message from a window left by an earlier
    // test gets a scripted answer.
    unloadEverything();
}

Services::~Services() {
    unloadEverything();
    // Scripted services stay installed until the next test installs its own,
    // so that late timers of a closing window never reach a real dialog.
}

void unloadEverything() {
    session().ConfirmExit = false;
    // Unloading a window may load another or be refused, so it is tried again, but at most five
    // times, to come to an end in either case.
    for (int round = 0; round < 5 && ui::loadedFormCount() > 0; ++round) {
        auto forms = ui::loadedForms();
        for (auto it = forms.rbegin(); it != forms.rend(); ++it) ui::unloadForm(*it);
    }
    // Deletes the unloaded windows while the session still has its values, before the reset below.
    settle();
    // Everything but the program folder, which the test's TempDb owns.
    const QString cs = session().ConnectionString;
    session().reset();
    session().ConnectionString = cs;
}

// ------------------------------------------------------------ widgets

QString screenshot(QWidget* w, const QString& name) {
    QString dir = qEnvironmentVariable("QUELLMARK_SHOTS");
    if (dir.isEmpty()) dir = QStringLiteral("/tmp/shots");
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    w->grab().save(file);
    return file;
}

// Makes at least one pass even for 0 ms. processEvents() does not carry out deleteLater() requests
// made at this loop level, so they are sent explicitly, and once more at the end for those that
// the last pass made.
void settle(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (t.elapsed() < ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The condition is tested before any event is handled, and once more after the loop for the
// result. It is thus called at least twice and must not change anything itself.
bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qSleep(2);
    }
    return cond();
}

QString sourcePath(const QString& relative) { return qEnvironmentVariable("QUELLMARK_SOURCE_DIR") + QStringLiteral("/tests/") + relative; }

// Turns a current SQLite file back into one of the given version by dropping the objects added
// since and setting the version number. Rows and columns of the tables that stay are not touched.
void makeOlderVersion(db::Connection& conn, int version) {
    for (const QString& name : schema::objectsAfter(version)) {
        QString type;
        {
            // In a block of its own so that the statement is finished before the drop, which
            // SQLite refuses while a query is still being read on the same connection.
            db::Statement kind(conn, QStringLiteral("select type from sqlite_master where name = ?"), {name});
            if (!kind.next()) continue;  // a shadow table, gone with its table
            type = kind.text(0);
        }
        // The type read (table, index, view or trigger) is also the word that drop needs.
        conn.execute(QStringLiteral("drop %1 %2").arg(type, db::quoteIdentifier(name)));
    }
    conn.execute(QStringLiteral("pragma user_version = %1").arg(version));
}

}  // namespace test
