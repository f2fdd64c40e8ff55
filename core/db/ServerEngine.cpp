#include "core/db/ServerEngine.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <charconv>
#include <mutex>
#include <cmath>
#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <vector>

namespace db {

namespace {

std::atomic<CommitSentHook> g_commitSent{nullptr};

// Type numbers of the server's built-in types (pg_type.oid).
enum : Oid {
    kBool = 16,
    kBytea = 17,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kOid = 26,
    kFloat4 = 700,
    kFloat8 = 701,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTimestamp = 1114,
    kNumeric = 1700,
};

// A typmod of varchar(n) is n + 4.
constexpr int kVarHeader = 4;

QString serverMessage(PGconn* conn, const PGresult* result) {
    QString msg;
    if (result) {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        msg = QString::fromUtf8(primary ? primary : PQresultErrorMessage(result));
    }
    // Without a result, or with one that has no text, the connection's last message is used.
    if (msg.isEmpty() && conn) msg = QString::fromUtf8(PQerrorMessage(conn));
    return msg.trimmed();
}

// Rewords a known message around the name in it: state 42P01 with relation "orders" does not exist
// puts orders in place of %1. Both the state and the wording must match; otherwise the result is
// empty, and serverError shows the server's own text.
QString translateServerMessage(const QString& state, const QString& msg) {
    static const struct {
        const char* state;
        const char* pattern;
        const char* chinese;
    } known[] = {
        {"42P01", "^relation \"(.*)\" does not exist$", "数据库中没有表或查询 %1。"},
        {"42703", "^column \"?(.*?)\"? does not exist$", "没有名为 %1 的列。"},
        {"42601", "^syntax error at or near \"(.*)\"$", "查询语句在“%1”附近有语法错误。"},
        {"42702", "^column reference \"(.*)\" is ambiguous$", "列名 %1 不明确。"},
    };
    for (const auto& k : known) {
        if (state != QLatin1String(k.state)) continue;
        QRegularExpression re(QString::fromUtf8(k.pattern));
        auto m = re.match(msg);
        if (m.hasMatch()) return QString::fromUtf8(k.chinese).arg(m.captured(1));
    }
    return {};
}

// The file engine's value of a numeric column: an integer when it is whole.
QVariant numericValue(const char* text) {
    bool ok = false;
    const QByteArray t(text);
    const qlonglong whole = t.toLongLong(&ok);
    if (ok) return whole;
    const double d = t.toDouble(&ok);
    if (!ok) return QString::fromUtf8(text);
    if (std::floor(d) == d && std::fabs(d) < 9.0e15) return qlonglong(d);
    return d;
}

}  // namespace

DbError serverError(PGconn* conn, const PGresult* result) {
    const char* stateText = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString state = QString::fromLatin1(stateText ? stateText : "");
    const QString msg = serverMessage(conn, result);
    int number = SQLITE_ERROR;
    QString chinese;
    if (state == QLatin1String("P0001")) {
        // A trigger's own refusal, worded for the user.
        number = SQLITE_CONSTRAINT_TRIGGER;
        chinese = QStringLiteral("数据不符合数据库的约束条件。");
    } else if (state == QLatin1String("57014")) {
        number = SQLITE_INTERRUPT;
        chinese = QStringLiteral("操作已中断(超过了时限或被停止)。");
    } else if (state == QLatin1String("22001") ||
               (state == QLatin1String("23514") &&
                QByteArray(PQresultErrorField(result, PG_DIAG_CONSTRAINT_NAME)).startsWith("quellmark_width_"))) {
        number = SQLITE_TOOBIG;
        chinese = QStringLiteral("数据太长,数据库不能保存。");
    } else if (state.startsWith(QLatin1String("23"))) {
        number = SQLITE_CONSTRAINT;
        chinese = QStringLiteral("数据不符合数据库的约束条件。");
    } else if (state == QLatin1String("40001") || state == QLatin1String("40P01") || state == QLatin1String("55P03")) {
        number = SQLITE_BUSY;
        chinese = QStringLiteral("数据库正被其他程序使用(已锁定),请稍后再试。");
    } else if (state.startsWith(QLatin1String("08")) || state.isEmpty() || (conn && PQstatus(conn) != CONNECTION_OK)) {
        number = SQLITE_CANTOPEN;
        chinese = QStringLiteral("与数据库服务器的连接失败。");
    } else if (state == QLatin1String("42501")) {
        number = SQLITE_PERM;
        chinese = QStringLiteral("没有访问数据库服务器上这些数据的权限。");
    } else if (state == QLatin1String("53100")) {
        number = SQLITE_FULL;
        chinese = QStringLiteral("磁盘已满,不能写入数据库。");
    } else {
        chinese = translateServerMessage(state, msg);
    }
    const QString description =
        chinese.isEmpty() ? QStringLiteral("数据库错误:") + msg : chinese + QStringLiteral(" (") + msg + QStringLiteral(")");
    return DbError(number, description);
}

Connection::Server::~Server() {
    // The flag is lowered because the statement may outlive the server: its destructor calls
    // dropStream, which then returns at once and does not touch the closed connection.
    if (streamingNow) streamingNow->streaming = false;
    if (cancel) PQfreeCancel(cancel);
    if (conn) PQfinish(conn);
}

namespace {

// libpq does not use a password file that others may read, and says so only
// on the process's standard error, which the user of a desktop program never
// sees: the connection then fails for want of a password. The same warning,
// with what to do, for the message the user sees; empty when the file is
// private or absent.
QString passwordFileWarning(PGconn* conn) {
    QByteArray file;
    if (PQconninfoOption* options = conn ? PQconninfo(conn) : nullptr) {
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (qstrcmp(o->keyword, "passfile") == 0 && o->val) file = o->val;
        PQconninfoFree(options);
    }
    if (file.isEmpty()) file = qgetenv("PGPASSFILE");
    if (file.isEmpty()) file = QFile::encodeName(QDir::homePath()) + "/.pgpass";
    struct stat st {};
    if (::stat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return {};
    const QString name = QFile::decodeName(file);
    return QStringLiteral(
               "WARNING: password file \"%1\" has group or world access; permissions should be u=rw (0600) or less\n"
               "(密码文件 %1 的权限是 %2,别人也能读,libpq 不用它:请用 chmod 600 %1 改正。)")
        .arg(name, QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
}

struct SignIn {
    QByteArray role;
    QByteArray password;
};
std::mutex g_signInLock;
SignIn g_signIn;

SignIn currentSignIn() {
    const std::lock_guard<std::mutex> hold(g_signInLock);
    return g_signIn;
}

// What the server says in passing (NOTICE, INFO: "index ... does not exist,
// skipping" from the program's own scripts; the FATAL of a connection the
// server ended, which the status bar reports in its own words) is not
// printed on the terminal; a WARNING goes to the log.
void logWarnings(void*, const PGresult* notice) {
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && qstrcmp(severity, "WARNING") == 0) qWarning().noquote() << QString::fromUtf8(PQresultErrorMessage(notice)).trimmed();
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}
}  // namespace

void setServerSignIn(const QString& role, const QString& password) {
    const std::lock_guard<std::mutex> hold(g_signInLock);
    wipe(g_signIn.password);
    g_signIn.role = role.toUtf8();
    g_signIn.password = password.toUtf8();
}

void clearServerSignIn() {
    const std::lock_guard<std::mutex> hold(g_signInLock);
    wipe(g_signIn.password);
    g_signIn.role.clear();
}

QString serverSignInRole() {
    const std::lock_guard<std::mutex> hold(g_signInLock);
    return QString::fromUtf8(g_signIn.role);
}

namespace {
// The warning for these options (keyword, value).
QString transportWarningFor(const std::vector<std::pair<QByteArray, QByteArray>>& options) {
    QByteArray host, hostaddr, sslmode;
    for (const auto& [key, value] : options) {
        if (key == "host") host = value;
        else if (key == "hostaddr") hostaddr = value;
        else if (key == "sslmode") sslmode = value;
    }
    if (sslmode == "require" || sslmode == "verify-ca" || sslmode == "verify-full") return {};
    // Each host of a list (hostaddr, when given, is where libpq goes).
    const QList<QByteArray> places = (hostaddr.isEmpty() ? host : hostaddr).split(',');
    for (QByteArray place : places) {
        place = place.trimmed();
        const bool local = place.isEmpty() || place.startsWith('/') || place.startsWith('@') || place == "localhost" ||
                           place == "127.0.0.1" || place == "::1";
        if (!local)
            return QStringLiteral(
                       "警告:与数据库服务器 %1 的连接没有要求加密(sslmode=require 或更严),"
                       "密码和档案会以明文经过网络。请在连接信息中加上 sslmode=verify-full。")
                .arg(QString::fromUtf8(place));
    }
    return {};
}

std::vector<std::pair<QByteArray, QByteArray>> optionsOf(PQconninfoOption* options) {
    std::vector<std::pair<QByteArray, QByteArray>> out;
    for (PQconninfoOption* o = options; o && o->keyword; ++o)
        if (o->val) out.emplace_back(QByteArray(o->keyword), QByteArray(o->val));
    return out;
}
}  // namespace

QString insecureTransportWarning(const QString& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &error);
    PQfreemem(error);
    if (!options) return {};
    const QString warning = transportWarningFor(optionsOf(options));
    PQconninfoFree(options);
    return warning;
}

QString Connection::transportWarning() const {
    if (!m_server) return {};
    PQconninfoOption* options = PQconninfo(m_server->conn);
    const QString warning = transportWarningFor(optionsOf(options));
    PQconninfoFree(options);
    return warning;
}

QString Connection::serverPasswordVerifier(const QString& password, const QString& role) {
    if (!m_server) throw DbError(ErrNotOpen, QStringLiteral("没有连接数据库服务器。"));
    QByteArray typed = password.toUtf8();
    char* verifier = PQencryptPasswordConn(m_server->conn, typed.constData(), role.toUtf8().constData(), "scram-sha-256");
    wipe(typed);
    if (!verifier) throw DbError(SQLITE_ERROR, QStringLiteral("不能计算密码的校验值:%1").arg(serverMessage(m_server->conn, nullptr)));
    const QString result = QString::fromUtf8(verifier);
    PQfreemem(verifier);
    return result;
}

void Connection::openServer(const QString& connectionString, const QString& user, const QString& password) {
    const QString conninfo = dataSourceOf(connectionString).trimmed();
    if (conninfo.isEmpty()) throw DbError(ErrBadConnectionString, QStringLiteral("连接字符串中没有指定数据库服务器(Data Source)。"));
    {
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &error);
        if (!options) {
            const QString why = QString::fromUtf8(error ? error : "").trimmed();
            PQfreemem(error);
            throw DbError(ErrBadConnectionString, QStringLiteral("数据库服务器的连接信息写得不对:%1").arg(why));
        }
        bool written = false;
        for (PQconninfoOption* o = options; o->keyword; ++o)
            if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val) written = true;
        PQconninfoFree(options);
        if (written)
            throw DbError(ErrBadConnectionString, QStringLiteral("数据库服务器的连接信息中不能写密码:密码请写在 ~/.pgpass 或服务文件中。"));
    }
    auto server = std::make_unique<Server>();
    // The conninfo names the server; the program adds only the encoding of
    // its text. The password comes from libpq's own places (~/.pgpass, a
    // service file, PGPASSWORD), or, once an account has logged in, is
    // that account's (its role and password, held in memory).
    const QByteArray info = conninfo.toUtf8();
    SignIn signIn = user.isEmpty() ? currentSignIn() : SignIn{user.toUtf8(), password.toUtf8()};
    std::vector<const char*> keys = {"dbname", "client_encoding", "application_name"};
    std::vector<const char*> values = {info.constData(), "UTF8", "quellmark"};
    if (!signIn.role.isEmpty()) {
        keys.insert(keys.end(), {"user", "password"});
        values.insert(values.end(), {signIn.role.constData(), signIn.password.constData()});
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    server->conn = PQconnectdbParams(keys.data(), values.data(), 1);
    wipe(signIn.password);
    if (!server->conn || PQstatus(server->conn) != CONNECTION_OK) {
        // The server asked for the password and refused it: a wrong
        // password, which the login tells apart from a server out of reach.
        // (A role let in by its password and then refused the database has
        // a message of another kind; the server's own words tell them apart,
        // in English or in its Chinese translation.)
        const QString why = QString::fromUtf8(PQerrorMessage(server->conn));
        if (server->conn && !signIn.role.isEmpty() && PQconnectionUsedPassword(server->conn) &&
            (why.contains(QLatin1String("password authentication failed")) || why.contains(QStringLiteral("认证失败"))))
            throw DbError(ErrServerPasswordRefused, QStringLiteral("服务器拒绝了这个账户的密码。"));
        QString reason = serverMessage(server->conn, nullptr);
        if (reason.contains(QLatin1String("password"))) {
            const QString warning = passwordFileWarning(server->conn);
            if (!warning.isEmpty()) reason += QLatin1Char('\n') + warning;
        }
        throw DbError(SQLITE_CANTOPEN, QStringLiteral("不能连接数据库服务器:%1").arg(reason));
    }
    PQsetNoticeReceiver(server->conn, logWarnings, nullptr);
    server->cancel = PQgetCancel(server->conn);
    server->linkWatcher = m_linkWatcher;
    m_server = std::move(server);
    m_path = conninfo;
    m_connectionString = connectionString;
    try {
        // Literals keep their backslashes, as in the file engine; dates are
        // written year first.
        execute(QStringLiteral("set standard_conforming_strings = on"));
        execute(QStringLiteral("set datestyle = 'ISO, YMD'"));
    } catch (...) {
        Close();
        throw;
    }
}

void ClearResult::operator()(PGresult* r) const { PQclear(r); }

void whenCommitSent(CommitSentHook hook) { g_commitSent.store(hook); }

void serverInterrupt(Connection::Server& server) {
    char err[256];
    const std::lock_guard<std::mutex> hold(server.cancelLock);
    if (server.cancel) PQcancel(server.cancel, err, int(sizeof err));
}

bool serverInTransaction(const Connection::Server& server) {
    // A block lost with the connection is open until it is rolled back; a
    // connection lost outside one has none.
    if (server.blockLost) return true;
    return server.conn && PQstatus(server.conn) == CONNECTION_OK && PQtransactionStatus(server.conn) != PQTRANS_IDLE;
}

namespace {

void tellLink(Connection::Server& server, Connection::Link link, const QString& reason) {
    if (server.linkWatcher) server.linkWatcher(link, reason);
}

// Whether the connection is still there: what the server sent while it was
// idle is read first (a server that shuts down, or ends the backend, says
// so and closes the socket: read, that makes the connection lost). Notes
// whether the last answer left a block open.
bool stillConnected(Connection::Server& server) {
    if (!server.conn || PQstatus(server.conn) != CONNECTION_OK) return false;
    const PGTransactionStatusType status = PQtransactionStatus(server.conn);
    server.inBlock = status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
    const int socket = PQsocket(server.conn);
    if (socket < 0) return false;
    // A few rounds: the server's last message, then the end of the socket.
    for (int round = 0; round < 8; ++round) {
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return true;
        if (!PQconsumeInput(server.conn) || PQstatus(server.conn) != CONNECTION_OK) return false;
    }
    return PQstatus(server.conn) == CONNECTION_OK;
}

QString lostReason(const Connection::Server& server) {
    const QString why = server.conn ? QString::fromUtf8(PQerrorMessage(server.conn)).trimmed() : QString();
    return why.isEmpty() ? QStringLiteral("server closed the connection") : why;
}

DbError lostError(const QString& what, const QString& why) {
    return DbError(ErrConnectionLost, what + QStringLiteral(" (") + why + QStringLiteral(")"));
}

const QString kLostInBlock = QStringLiteral("与数据库服务器的连接中断了,正在进行的操作已经撤销,没有写入任何内容。请再试一次。");
const QString kLost = QStringLiteral("与数据库服务器的连接中断了,这次操作没有完成。请再试一次。");

// Libpq's reset, and the session's settings again.
void reconnect(Connection::Server& server) {
    PQreset(server.conn);
    if (PQstatus(server.conn) != CONNECTION_OK) {
        const QString why = lostReason(server);
        tellLink(server, Connection::Link::Lost, why);
        throw lostError(QStringLiteral("与数据库服务器的连接中断了,重新连接没有成功,这次操作没有完成。请稍后再试。"), why);
    }
    {
        const std::lock_guard<std::mutex> hold(server.cancelLock);
        if (server.cancel) PQfreeCancel(server.cancel);
        server.cancel = PQgetCancel(server.conn);
    }
    server.inBlock = false;
    server.blockLost = false;
    // The catalog read before stays true: the same database, its tables'
    // numbers kept through a restart.
    ++server.reconnections;
    const PgResult r(PQexec(server.conn, "set standard_conforming_strings = on; set datestyle = 'ISO, YMD'"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) throw serverFailure(server, r.get());
    tellLink(server, Connection::Link::Back, {});
}

}  // namespace

void serverPrepareToSend(Connection::Server& server) {
    // Rows of a streamed read still coming: its own reads tell a loss.
    if (server.streamingNow || stillConnected(server)) return;
    if (server.inBlock || server.blockLost) {
        const QString why = lostReason(server);
        if (!server.blockLost) tellLink(server, Connection::Link::Lost, why);
        server.blockLost = true;
        server.inBlock = false;
        throw lostError(kLostInBlock, why);
    }
    reconnect(server);
}

bool serverReconnectIfLost(Connection::Server& server) {
    if (server.blockLost || server.streamingNow || stillConnected(server)) return false;
    if (server.inBlock) {
        // Lost inside a block: the block's end comes first.
        server.blockLost = true;
        server.inBlock = false;
        tellLink(server, Connection::Link::Lost, lostReason(server));
        return false;
    }
    reconnect(server);
    return true;
}

DbError serverFailure(Connection::Server& server, const PGresult* result) {
    if (!server.conn || PQstatus(server.conn) == CONNECTION_OK) return serverError(server.conn, result);
    const QString why = serverMessage(server.conn, result);
    const bool inBlock = server.inBlock || server.blockLost;
    if (!server.blockLost) tellLink(server, Connection::Link::Lost, why);
    server.blockLost = inBlock;
    server.inBlock = false;
    return lostError(inBlock ? kLostInBlock : kLost, why);
}

void serverScript(Connection::Server& server, const QString& script) {
    if (server.blockLost) throw lostError(kLostInBlock, lostReason(server));
    serverPrepareToSend(server);
    const PgResult r(PQexec(server.conn, script.toUtf8().constData()));
    const ExecStatusType status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw serverFailure(server, r.get());
    server.catalogRead = false;
}

int serverSocket(const Connection::Server& server) { return server.conn ? PQsocket(server.conn) : -1; }

qint64 serverProcess(const Connection::Server& server) { return server.conn ? PQbackendPID(server.conn) : 0; }

std::vector<Connection::Notification> serverNotifications(Connection::Server& server) {
    std::vector<Connection::Notification> out;
    if (!server.conn) return out;
    if (PQconsumeInput(server.conn) == 0) throw serverFailure(server, nullptr);
    while (PGnotify* n = PQnotifies(server.conn)) {
        out.push_back({QString::fromUtf8(n->relname), QString::fromUtf8(n->extra), qint64(n->be_pid)});
        PQfreemem(n);
    }
    return out;
}

// ---------------------------------------------------------------- statements

namespace {

void endStream(Statement::ServerResult& st) {
    st.streaming = false;
    // The pointer is cleared only if it is this statement's own; another statement's stream stays
    // recorded.
    if (st.server->streamingNow == &st) st.server->streamingNow = nullptr;
}

// The rest of a streamed run, left unread, taken off the connection (a
// cancel first, so that the server stops sending them). Inside a
// transaction block a cancelled statement would end the transaction: the
// rest is read and dropped instead.
void dropStream(Statement::ServerResult& st) {
    if (!st.streaming) return;
    endStream(st);
    if (!st.streamInBlock) serverInterrupt(*st.server);
    while (PgResult r{PQgetResult(st.server->conn)}) {}
}

}  // namespace

Statement::ServerResult::~ServerResult() { dropStream(*this); }

namespace {

using ServerResult = Statement::ServerResult;

void readCatalog(Connection::Server& server) {
    server.catalog.clear();
    const PgResult held(PQexec(server.conn,
                               "select a.attrelid::bigint, a.attnum, c.relname, c.relkind, a.attname, t.typname, "
                               "format_type(case when t.typtype = 'd' then t.typbasetype else a.atttypid end, "
                               "case when t.typtype = 'd' then t.typtypmod else a.atttypmod end), a.attgenerated <> '' "
                               "from pg_attribute a join pg_class c on c.oid = a.attrelid join pg_type t on t.oid = a.atttypid "
                               "where c.relnamespace = (select oid from pg_namespace where nspname = current_schema()) "
                               "and c.relkind in ('r', 'v') and a.attnum > 0 and not a.attisdropped"));
    const PGresult* r = held.get();
    if (PQresultStatus(r) != PGRES_TUPLES_OK) throw serverError(server.conn, r);
    for (int i = 0; i < PQntuples(r); ++i) {
        const quint64 key =
            (quint64(QByteArray(PQgetvalue(r, i, 0)).toULongLong()) << 16) | quint64(QByteArray(PQgetvalue(r, i, 1)).toUInt());
        ServerColumn c;
        if (PQgetvalue(r, i, 3)[0] == 'r') c.table = QString::fromUtf8(PQgetvalue(r, i, 2));
        c.column = QString::fromUtf8(PQgetvalue(r, i, 4));
        const QString domain = QString::fromUtf8(PQgetvalue(r, i, 5));
        // The archive's own domains stand for the file's declared types.
        if (domain == QLatin1String("quellmark_boolean")) c.declaredType = QStringLiteral("BOOLEAN");
        else if (domain == QLatin1String("quellmark_date")) c.declaredType = QStringLiteral("DATE");
        else if (domain == QLatin1String("quellmark_untyped")) c.declaredType = QString();
        else if (domain.startsWith(QLatin1String("quellmark_nocase_"))) c.declaredType = QStringLiteral("VARCHAR(%1)").arg(domain.mid(17));
        else c.declaredType = QString::fromUtf8(PQgetvalue(r, i, 6)).toUpper();
        c.generated = PQgetvalue(r, i, 7)[0] == 't';
        server.catalog.insert(key, c);
    }
    server.catalogRead = true;
}

// Serves result columns without a catalog entry, such as expressions. A varchar(20) arrives with
// mod 24 and gives VARCHAR(20); without a length mod is -1 and the answer is TEXT. Types not
// listed give an empty name.
QString typeName(Oid type, int mod) {
    switch (type) {
    case kBool: return QStringLiteral("BOOLEAN");
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return QStringLiteral("INTEGER");
    case kFloat4:
    case kFloat8: return QStringLiteral("REAL");
    case kNumeric: return QStringLiteral("NUMERIC");
    case kDate: return QStringLiteral("DATE");
    case kTimestamp: return QStringLiteral("DATETIME");
    case kBytea: return QStringLiteral("BLOB");
    case kVarchar:
    case kBpchar: return mod > kVarHeader ? QStringLiteral("VARCHAR(%1)").arg(mod - kVarHeader) : QStringLiteral("TEXT");
    case kText: return QStringLiteral("TEXT");
    default: return {};
    }
}

// Columns of a result (a run's rows or a description), the hidden row key
// and the columns the server computes of "select *" left out.
void describe(ServerResult& st, const PGresult* r) {
    st.shown.clear();
    st.columns.clear();
    const int n = PQnfields(r);
    bool reread = false;
    for (int i = 0; i < n; ++i) {
        const Oid table = PQftable(r, i);
        const int number = PQftablecol(r, i);
        ServerColumn c;
        if (table != InvalidOid && number > 0) {
            const quint64 key = (quint64(table) << 16) | quint64(number);
            if (!st.server->catalogRead || (!st.server->catalog.contains(key) && !reread)) {
                readCatalog(*st.server);  // a table made since the catalog was read
                reread = true;
            }
            c = st.server->catalog.value(key);
        }
        if (c.column.isEmpty()) c.declaredType = typeName(PQftype(r, i), PQfmod(r, i));
        if (st.sql.selectsStar && !c.table.isEmpty() && c.column == QLatin1String("rowid") && QByteArray(PQfname(r, i)) == "rowid")
            continue;
        // (A column the server computes that the statement names itself, as
        // a table's own key read again as "@rowid", stays.)
        if (st.sql.selectsStar && c.generated && QString::fromUtf8(PQfname(r, i)) == c.column) continue;
        st.shown.push_back(i);
        st.columns.push_back(c);
    }
}

void checkServerResult(const ServerResult& st, const PgResult& r) {
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    throw serverFailure(*st.server, r.get());
}

// Sends the statement and waits for its result; a stop asked for meanwhile
// cancels it on the server.
void sendQuery(ServerResult& st) {
    PGconn* conn = st.server->conn;
    const int n = int(st.values.size());
    std::vector<const char*> values(size_t(n), nullptr);
    std::vector<int> lengths(size_t(n), 0);
    std::vector<int> formats(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        if (!st.nulls[size_t(i)]) values[size_t(i)] = st.values[size_t(i)].constData();
        lengths[size_t(i)] = int(st.values[size_t(i)].size());
        formats[size_t(i)] = st.binary[size_t(i)] ? 1 : 0;
    }
    if (!PQsendQueryParams(conn, st.sql.text.constData(), n, nullptr, values.data(), lengths.data(), formats.data(), 0))
        throw serverFailure(*st.server, nullptr);
}

// Waits until the server's next result can be taken without blocking; a
// stop asked for meanwhile cancels the statement on the server (once), which
// then ends it with an error.
void awaitResult(Connection::Server& server, bool& cancelled) {
    PGconn* conn = server.conn;
    while (PQisBusy(conn)) {
        if (server.stopFlag && server.stopFlag->load() && !cancelled) {
            serverInterrupt(server);
            cancelled = true;
        }
        pollfd p{PQsocket(conn), POLLIN, 0};
        if (::poll(&p, 1, server.stopFlag ? 50 : -1) < 0 && errno != EINTR) break;
        if (!PQconsumeInput(conn)) break;
    }
}

PgResult runOnServer(ServerResult& st, bool commit) {
    PGconn* conn = st.server->conn;
    sendQuery(st);
    if (commit)
        if (const CommitSentHook hook = g_commitSent.load()) hook(PQsocket(conn), PQbackendPID(conn));
    bool cancelled = false;
    awaitResult(*st.server, cancelled);
    PgResult last;
    while (PGresult* r = PQgetResult(conn)) last.reset(r);
    if (!last) throw serverFailure(*st.server, nullptr);
    return last;
}

// Sends the statement for its rows to come one at a time; the first is
// taken by nextStreamed().
void sendStreamed(ServerResult& st) {
    st.streamInBlock = PQtransactionStatus(st.server->conn) == PQTRANS_INTRANS;
    st.cancelled = false;
    sendQuery(st);
    PQsetSingleRowMode(st.server->conn);
    st.streaming = true;
    st.server->streamingNow = &st;
}

// The next row of a streamed run; false at its end.
bool nextStreamed(ServerResult& st) {
    st.result.reset();
    if (!st.streaming) return false;
    // A streamed read is stopped as a whole one is (a dropped search).
    awaitResult(*st.server, st.cancelled);
    PgResult r(PQgetResult(st.server->conn));
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_SINGLE_TUPLE) {
        if (st.columns.empty() && st.shown.empty()) describe(st, r.get());
        st.result = std::move(r);
        st.row = 0;
        return true;
    }
    // The end, or a failure: whatever follows is taken off the connection.
    endStream(st);
    const bool ended = r && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK);
    while (PgResult more{PQgetResult(st.server->conn)}) {}
    if (!ended) throw serverFailure(*st.server, r.get());
    st.row = -1;
    return false;
}

void run(ServerResult& st) {
    if (!st.bound) {
        if (st.sql.parameters != 0)
            throw DbError(SQLITE_RANGE, QStringLiteral("参数个数不对:需要 %1 个,给了 %2 个。").arg(st.sql.parameters).arg(0));
    }
    dropStream(st);
    st.result.reset();
    Connection::Server& server = *st.server;
    const QByteArray word = st.sql.text.trimmed().toLower();
    const bool commit = word == "commit" || word == "end";
    if (server.blockLost) {
        // The block went with the connection: its rollback is done, its
        // commit and anything else of it fail; the next statement after
        // its end reconnects.
        if (word == "rollback" || word == "abort" || commit) {
            server.blockLost = false;
            if (commit) throw lostError(kLostInBlock, lostReason(server));
            st.result.reset(PQmakeEmptyPGresult(nullptr, PGRES_COMMAND_OK));
            st.ran = true;
            st.row = -1;
            st.shown.clear();
            st.columns.clear();
            return;
        }
        throw lostError(kLostInBlock, lostReason(server));
    }
    serverPrepareToSend(server);
    if (st.streamed) {
        st.shown.clear();
        st.columns.clear();
        // The columns are described from the catalog when the first row
        // comes; reading it then would run a statement of its own in the
        // middle of the rows (and end the stream): it is read first.
        if (!st.server->catalogRead) readCatalog(*st.server);
        sendStreamed(st);
        st.ran = true;
        st.row = -1;
        return;
    }
    const bool commitInBlock = commit && server.inBlock;
    st.result = runOnServer(st, commitInBlock);
    if (commitInBlock && PQstatus(server.conn) != CONNECTION_OK) {
        // The commit was sent and its answer lost: committed or not, only
        // the server can tell now (after the reconnection).
        const QString why = serverMessage(server.conn, st.result.get());
        tellLink(server, Connection::Link::Lost, why);
        server.inBlock = false;
        server.blockLost = false;
        throw DbError(ErrCommitUncertain, QStringLiteral("保存时与数据库服务器的连接中断了,不能确定是否已经保存 (%1)").arg(why));
    }
    checkServerResult(st, st.result);
    PGresult* r = st.result.get();
    st.ran = true;
    st.row = -1;
    describe(st, r);
    // What a write changed, as the file engine counts it.
    const QByteArray status(PQcmdStatus(r));
    if (status.startsWith("INSERT") || status.startsWith("UPDATE") || status.startsWith("DELETE")) {
        st.server->changes = QByteArray(PQcmdTuples(r)).toLongLong();
        st.server->totalChanges += st.server->changes;
        if (status.startsWith("INSERT") && PQntuples(r) > 0) {
            const int key = PQfnumber(r, "rowid");
            if (key >= 0) st.insertedKey = QByteArray(PQgetvalue(r, PQntuples(r) - 1, key)).toLongLong();
        }
    }
}

}  // namespace

QByteArray serverParamText(const QVariant& v, bool* binary) {
    *binary = false;
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? "1" : "0";
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long: return QByteArray::number(v.toLongLong());
    case QMetaType::Double:
    // 17 significant digits are enough for a double to be read back unchanged.
    case QMetaType::Float: return QByteArray::number(v.toDouble(), 'g', 17);
    // Bytes are sent in binary format and so need no escaping; the other kinds go as text.
    case QMetaType::QByteArray: *binary = true; return v.toByteArray();
    case QMetaType::QDate: return v.toDate().toString(Qt::ISODate).toUtf8();
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
    default: return v.toString().toUtf8();
    }
}

// Takes exactly as many values as the statement has parameters and replaces the earlier ones.
// Clearing ran makes the next serverNext run it again; a stream still open from the last run is
// left for run() to drop.
void serverBind(ServerResult& st, const Params& params) {
    if (int(params.size()) != st.sql.parameters)
        throw DbError(SQLITE_RANGE, QStringLiteral("参数个数不对:需要 %1 个,给了 %2 个。").arg(st.sql.parameters).arg(params.size()));
    st.values.assign(params.size(), QByteArray());
    st.nulls.assign(params.size(), false);
    st.binary.assign(params.size(), false);
    for (size_t i = 0; i < params.size(); ++i) {
        const QVariant& v = params[i];
        if (v.isNull() || !v.isValid()) {
            st.nulls[i] = true;
            continue;
        }
        bool binary = false;
        st.values[i] = serverParamText(v, &binary);
        st.binary[i] = binary;
    }
    st.bound = true;
    st.ran = false;
    st.row = -1;
}

std::unique_ptr<ServerResult> serverStatement(Connection::Server& server, const QString& sql, const Params& params, InsertedKey key) {
    auto st = std::make_unique<ServerResult>();
    st->server = &server;
    st->sql = toServerSql(sql, key);
    if (!params.empty() || st->sql.parameters == 0) serverBind(*st, params);
    return st;
}

bool serverNext(ServerResult& st) {
    if (!st.ran) run(st);
    if (st.streamed) return nextStreamed(st);
    if (st.row + 1 >= PQntuples(st.result.get())) {
        st.row = PQntuples(st.result.get());
        return false;
    }
    ++st.row;
    return true;
}

// Must come before the first serverNext of a run. On a stored result already being read,
// nextStreamed would free it and report the end.
void serverStream(ServerResult& st) { st.streamed = true; }

// Keeps the bound values, so the next serverNext runs the statement again with them.
void serverReset(ServerResult& st) {
    dropStream(st);
    st.ran = false;
    st.row = -1;
}

namespace {

// The columns of a statement not yet run, from the server's description of it.
void describeUnrun(ServerResult& st) {
    if (st.ran || !st.columns.empty() || st.result) return;
    if (st.server->blockLost) throw lostError(kLostInBlock, lostReason(*st.server));
    serverPrepareToSend(*st.server);
    PGconn* conn = st.server->conn;
    checkServerResult(st, PgResult(PQprepare(conn, "", st.sql.text.constData(), 0, nullptr)));
    PgResult d(PQdescribePrepared(conn, ""));
    checkServerResult(st, d);
    describe(st, d.get());
    st.result = std::move(d);  // kept for the names; a run replaces it
}

}  // namespace

int serverColumnCount(ServerResult& st) {
    describeUnrun(st);
    return int(st.shown.size());
}

QString serverColumnName(ServerResult& st, int i) {
    describeUnrun(st);
    if (i < 0 || i >= int(st.shown.size())) return {};
    return QString::fromUtf8(PQfname(st.result.get(), st.shown[size_t(i)]));
}

const ServerColumn& serverColumn(ServerResult& st, int i) {
    static const ServerColumn none;
    describeUnrun(st);
    if (i < 0 || i >= int(st.columns.size())) return none;
    return st.columns[size_t(i)];
}

bool serverIsNull(const ServerResult& st, int i) {
    if (!st.ran || st.row < 0 || st.row >= PQntuples(st.result.get()) || i < 0 || i >= int(st.shown.size())) return true;
    return PQgetisnull(st.result.get(), st.row, st.shown[size_t(i)]) != 0;
}

bool serverTextBytes(const ServerResult& st, int i, QByteArrayView& out) {
    if (serverIsNull(st, i)) return false;
    const int c = st.shown[size_t(i)];
    switch (PQftype(st.result.get(), c)) {
    case kBool:
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
    case kFloat4:
    case kFloat8:
    case kNumeric:
    case kBytea: return false;
    default: out = QByteArrayView(PQgetvalue(st.result.get(), st.row, c), PQgetlength(st.result.get(), st.row, c)); return true;
    }
}

QVariant serverValue(const ServerResult& st, int i) {
    if (serverIsNull(st, i)) return QVariant();
    const int c = st.shown[size_t(i)];
    const char* text = PQgetvalue(st.result.get(), st.row, c);
    switch (PQftype(st.result.get(), c)) {
    case kBool: return qlonglong(text[0] == 't' ? 1 : 0);
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return QByteArray(text).toLongLong();
    case kFloat4:
    case kFloat8: return QByteArray(text).toDouble();
    case kNumeric: return numericValue(text);
    case kBytea: {
        size_t n = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
        QByteArray out(reinterpret_cast<const char*>(bytes), qsizetype(n));
        PQfreemem(bytes);
        return out;
    }
    default: return QString::fromUtf8(text, PQgetlength(st.result.get(), st.row, c));
    }
}

qint64 serverInt64(const ServerResult& st, int i) {
    if (serverIsNull(st, i)) return 0;
    const int c = st.shown[size_t(i)];
    switch (PQftype(st.result.get(), c)) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
        const char* text = PQgetvalue(st.result.get(), st.row, c);
        const char* end = text + PQgetlength(st.result.get(), st.row, c);
        qint64 v = 0;
        if (std::from_chars(text, end, v).ptr == end) return v;
        break;
    }
    default: break;
    }
    return serverValue(st, i).toLongLong();
}

// ---------------------------------------------------------------- COPY

void serverCopyBegin(Connection::Server& server, const QByteArray& sql) {
    if (server.blockLost) throw lostError(kLostInBlock, lostReason(server));
    serverPrepareToSend(server);
    const PgResult r(PQexec(server.conn, sql.constData()));
    if (PQresultStatus(r.get()) != PGRES_COPY_IN) throw serverFailure(server, r.get());
}

void serverCopyData(Connection::Server& server, const QByteArray& lines) {
    if (PQputCopyData(server.conn, lines.constData(), int(lines.size())) != 1) throw serverFailure(server, nullptr);
}

qint64 serverCopyEnd(Connection::Server& server, const char* abandoned) {
    const bool sent = PQputCopyEnd(server.conn, abandoned) == 1;
    // The outcome of the COPY; a connection lost on the way answers with
    // its failure (a COPY still waiting for rows is not waited for again).
    PgResult failed;
    qint64 rows = 0;
    while (PgResult r{PQgetResult(server.conn)}) {
        const ExecStatusType status = PQresultStatus(r.get());
        if (status == PGRES_COMMAND_OK) rows = QByteArray(PQcmdTuples(r.get())).toLongLong();
        else if (!failed && status != PGRES_COPY_IN) failed = std::move(r);
        if (status == PGRES_COPY_IN || PQstatus(server.conn) != CONNECTION_OK) break;
    }
    if (abandoned) return 0;
    if (failed || !sent) throw serverFailure(server, failed.get());
    server.changes = rows;
    server.totalChanges += rows;
    return rows;
}

}  // namespace db
