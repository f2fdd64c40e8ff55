// The login on a server whose accounts are its own roles, against a raw
// libpq connection with the same authentication (SCRAM) and TLS
// (verify-full): the login button's work is the account's role looked up on
// the list role's connection (open since start-up), the account's
// connection made (the program's own settings with it) and its type read.
//
//   QUELLMARK_TEST_PG=<socket conninfo of the owner> QUELLMARK_TEST_PG_TLS=<TLS conninfo> build-test/login_bench
// (scripts/pg-test-cluster.sh start-tls prints both).
#include <QCoreApplication>
#include <QRegularExpression>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include "bench/BenchSupport.h"
#include "core/db/Connection.h"
#include "core/schema/AccountRoles.h"
#include "core/schema/DatabaseCreator.h"

namespace {

QString g_tls;       // the archive through TLS, without a user
QString g_role;      // the account's role
QString g_listRole;  // the list role and its password
QString g_listPassword;
const QString kPassword = QStringLiteral("bench-pw");

void BM_RawConnect(benchmark::State& state) {
    const bench::RawLibpq& pq = bench::rawLibpq();
    const QByteArray info = (g_tls + QStringLiteral(" user='") + g_role + QStringLiteral("' password=") + kPassword).toUtf8();
    for (auto _ : state) {
        PGconn* c = pq.connectdb(info.constData());
        if (pq.status(c) != CONNECTION_OK) state.SkipWithError(pq.errorMessage(c));
        pq.finish(c);
    }
}
BENCHMARK(BM_RawConnect)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Login(benchmark::State& state) {
    const QString cs = db::connectionStringForServer(g_tls);
    db::Connection list;
    list.Open(cs, g_listRole, g_listPassword);
    for (auto _ : state) {
        const QString role = accountroles::roleOf(list, QStringLiteral("clerk"));
        db::Connection account;
        account.Open(cs, role, kPassword);
        db::Statement own(account, QStringLiteral("select 权限 from 系统管理员 where quellmark_account_role(rowid) = session_user"));
        benchmark::DoNotOptimize(own.next());
    }
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const QString owner = qEnvironmentVariable("QUELLMARK_TEST_PG"), tls = qEnvironmentVariable("QUELLMARK_TEST_PG_TLS");
    if (owner.isEmpty() || tls.isEmpty()) {
        fprintf(stderr, "login_bench: set QUELLMARK_TEST_PG and QUELLMARK_TEST_PG_TLS (scripts/pg-test-cluster.sh start-tls)\n");
        return 2;
    }
    const QString name = QStringLiteral("quellmark_login_bench_%1").arg(QCoreApplication::applicationPid());
    {
        db::Connection admin;
        admin.Open(db::connectionStringForServer(owner));
        admin.execute(QStringLiteral("create database %1 template template0 encoding 'UTF8'").arg(name));
    }
    const QString archive = owner + QStringLiteral(" dbname=") + name;
    const schema::ServerCreated made = schema::createServerDatabase(archive, {});
    {
        db::Connection conn;
        conn.Open(db::connectionStringForServer(archive));
        const qint64 rowid = accountroles::saveAccount(conn, -1, QStringLiteral("clerk"), 0, kPassword);
        g_role = accountroles::roleOf(conn, QStringLiteral("clerk"));
        Q_UNUSED(rowid);
    }
    g_listRole = made.listRole;
    g_listPassword = made.listPassword;
    // The TLS conninfo without its user, on the bench's database.
    g_tls = QString(tls).replace(QRegularExpression(QStringLiteral("\\buser=\\S+")), QString()) + QStringLiteral(" dbname=") + name;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    db::Connection admin;
    admin.Open(db::connectionStringForServer(owner));
    admin.execute(QStringLiteral("drop database %1 with (force)").arg(name));
    admin.executeScript(
        QStringLiteral("do $$ declare r text; begin for r in select rolname from pg_roles where left(rolname, length('%1.')) = '%1.' "
                       "order by rolname ~ '\\.\\d+$' desc loop execute format('drop role %I', r); end loop; end $$")
            .arg(name));
    return 0;
}
