#pragma once
// The database engines that the store tests run on: each store test's table
// of cases runs once per row here (initTestCase_data), on a fixture made for
// that engine. A second engine is one more row and a fixture, not more tests.
//
// The server rows need a PostgreSQL server: QUELLMARK_TEST_PG holds the
// libpq conninfo of a database where the test may create databases (./test
// starts a throw-away one, scripts/pg-test-cluster.sh). Without it a server
// row is skipped with a message, unless QUELLMARK_TEST_PG_REQUIRED or CI is
// set (as ./test and CI do): then it fails.
#include <QTest>

namespace test {

inline void engineRows() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// The conninfo of the test server; empty when none was given.
inline QString serverConninfo() { return qEnvironmentVariable("QUELLMARK_TEST_PG"); }

// Why the engine cannot run here (empty when it can), and whether that fails the test.
inline QString engineMissing(const QString& engine, bool& fatal) {
    fatal = !qEnvironmentVariableIsEmpty("QUELLMARK_TEST_PG_REQUIRED") || !qEnvironmentVariableIsEmpty("CI");
    if (engine == QLatin1String("postgresql") && serverConninfo().isEmpty())
        return QStringLiteral(
            "no PostgreSQL server for the tests: set QUELLMARK_TEST_PG to a libpq conninfo "
            "(scripts/pg-test-cluster.sh start DIR prints one), or run ./test");
    return {};
}

}  // namespace test

// Skips (or, under ./test and CI, fails) the running test when the engine
// named by the expression is not there.
#define QUELLMARK_REQUIRE_ENGINE_NAMED(engineName)                        \
    do {                                                                  \
        bool fatal_ = false;                                              \
        const QString missing_ = test::engineMissing(engineName, fatal_); \
        if (!missing_.isEmpty() && fatal_) QFAIL(qPrintable(missing_));   \
        if (!missing_.isEmpty()) QSKIP(qPrintable(missing_));             \
    } while (false)

// In a data-driven test's init(): the same for the row's engine.
#define QUELLMARK_REQUIRE_ENGINE()              \
    do {                                        \
        QFETCH_GLOBAL(QString, engine);         \
        QUELLMARK_REQUIRE_ENGINE_NAMED(engine); \
    } while (false)
