#pragma once
// The database engines that the store tests run on: each store test's table
// of cases runs once per row here (initTestCase_data), on a fixture made for
// that engine. A second engine is one more row and a fixture, not more tests.
#include <QTest>

namespace test {

inline void engineRows() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
}

}  // namespace test
