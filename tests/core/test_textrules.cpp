// The stored form of typed text: trimmed, cut to the column, never ending on a
// space, null when nothing is left.
#include <QTest>

#include "core/textrules.h"

// Feeds a table of typed texts and column sizes to textrules::storedText, checking each result
// first for null and then, where text is expected, for its content.
class TestTextRules : public QObject {
    Q_OBJECT
private slots:
    void storedText_data();
    void storedText();
};

void TestTextRules::storedText_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("size");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("spaces around") << QStringLiteral("  王 测试  ") << 20 << QVariant(QStringLiteral("王 测试"));
    QTest::newRow("only spaces") << QStringLiteral("   ") << 20 << QVariant();
    QTest::newRow("empty") << QString() << 20 << QVariant();
    QTest::newRow("cut ends on an inside space") << QStringLiteral("ab cd") << 3 << QVariant(QStringLiteral("ab"));
    QTest::newRow("cut ends on spaces") << QStringLiteral("a    b") << 4 << QVariant(QStringLiteral("a"));
    // Leading spaces must go before the cut: cutting to 3 first would leave only spaces, and so
    // null.
    QTest::newRow("cut after leading spaces") << QStringLiteral("   abcdef") << 3 << QVariant(QStringLiteral("abc"));
    // The emoji takes two UTF-16 units, so a cut at 3 would split it; it is dropped whole, leaving
    // 2.
    QTest::newRow("pair kept whole") << QStringLiteral("ab😀") << 3 << QVariant(QStringLiteral("ab"));
    // Only plain spaces are stripped, so QString::trimmed(), which also removes tabs and U+3000,
    // would fail this row and the next.
    QTest::newRow("tab stays") << QStringLiteral("\ta ") << 10 << QVariant(QStringLiteral("\ta"));
    QTest::newRow("full-width space stays") << QStringLiteral("\u3000a") << 10 << QVariant(QStringLiteral("\u3000a"));
}

void TestTextRules::storedText() {
    QFETCH(QString, typed);
    QFETCH(int, size);
    QFETCH(QVariant, stored);
    const QVariant got = textrules::storedText(typed, size);
    // Compared separately because toString() gives empty text for null too.
    QCOMPARE(got.isNull(), stored.isNull());
    if (!stored.isNull()) QCOMPARE(got.toString(), stored.toString());
}

QTEST_GUILESS_MAIN(TestTextRules)
#include "test_textrules.moc"
