// The stored-password form and the value rules for text.
#include <QTest>

#include "core/password.h"
#include "core/textrules.h"
#include "tests/common/TestSupport.h"

// Checks how passwords are hashed, how a typed one is compared with a stored one, and how typed
// text becomes a stored value. Stored passwords come in two forms, the argon2id hash and older
// clear text, and verify() takes both. Spaces at the ends don't count in either form, and a stored
// value that is null or blank matches nothing.
class TestPassword : public QObject {
    Q_OBJECT
private slots:
    void hashFormVerifiesTrimmed() {
        // The outer spaces go before hashing and the inner one stays: "秘密 pass" matches with or
        // without spaces in front, while two spaces in the middle make another password.
        const QString stored = password::hash(QStringLiteral("  秘密 pass "));
        QVERIFY(stored.startsWith(QLatin1String("$argon2id$")));
        QVERIFY(stored.size() <= 128);
        QVERIFY(!stored.contains(QStringLiteral("pass")));
        QVERIFY(password::verify(QStringLiteral("秘密 pass"), stored));
        QVERIFY(password::verify(QStringLiteral("   秘密 pass"), stored));
        QVERIFY(!password::verify(QStringLiteral("秘密  pass"), stored));
        QVERIFY(!password::verify(QString(), stored));
        QVERIFY(password::hash(QStringLiteral("x")) != password::hash(QStringLiteral("x")));  // salted
    }

    void storedValues_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("matches");
        QTest::newRow("legacy equal") << QVariant(QStringLiteral("abc")) << "abc" << true;
        QTest::newRow("legacy padded both") << QVariant(QStringLiteral(" abc  ")) << "  abc" << true;
        QTest::newRow("legacy differs") << QVariant(QStringLiteral("abc")) << "abd" << false;
        QTest::newRow("legacy case matters") << QVariant(QStringLiteral("abc")) << "ABC" << false;
        QTest::newRow("null") << QVariant() << "" << false;
        QTest::newRow("null vs text") << QVariant() << "abc" << false;
        // Equal blanks on both sides still don't match, so an account without a password can't be
        // entered by typing nothing or spaces.
        QTest::newRow("blank") << QVariant(QStringLiteral("   ")) << "   " << false;
        QTest::newRow("empty") << QVariant(QString()) << "" << false;
        QTest::newRow("spaces typed, blank stored") << QVariant(QString()) << "  " << false;
    }
    void storedValues() {
        QFETCH(QVariant, stored);
        QFETCH(QString, typed);
        QFETCH(bool, matches);
        QCOMPARE(password::verify(typed, stored), matches);
    }

    void legacyDetection() {
        QVERIFY(password::isLegacyClearText(QStringLiteral("abc")));
        QVERIFY(!password::isLegacyClearText(password::hash(QStringLiteral("abc"))));
        QVERIFY(!password::isLegacyClearText(QVariant()));
        // A blank value holds no password, so it doesn't count as clear text either.
        QVERIFY(!password::isLegacyClearText(QStringLiteral("  ")));
    }

    void textRules_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("size");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("trim") << "  张三  " << 16 << QVariant(QStringLiteral("张三"));
        QTest::newRow("blank is null") << "    " << 16 << QVariant();
        QTest::newRow("cut") << "一二三四五" << 3 << QVariant(QStringLiteral("一二三"));
        // Trimming comes before cutting. Cut to 4 first, the text would be two spaces and "ab";
        // trimmed first, it gives "abcd".
        QTest::newRow("cut after trim") << "  abcdef" << 4 << QVariant(QStringLiteral("abcd"));
        QTest::newRow("tab stays") << "\tx\t" << 16 << QVariant(QStringLiteral("\tx\t"));
        QTest::newRow("full-width space stays") << "\u3000" << 16 << QVariant(QStringLiteral("\u3000"));
        // The emoji takes two UTF-16 units, so the text has four. At size 3 a plain cut would
        // leave half a surrogate pair, so the whole emoji goes and "ab" stays; at size 4 it fits.
        QTest::newRow("emoji not split") << "ab\U0001F600" << 3 << QVariant(QStringLiteral("ab"));
        QTest::newRow("emoji kept whole") << "ab\U0001F600" << 4 << QVariant(QStringLiteral("ab\U0001F600"));
    }
    void textRules() {
        QFETCH(QString, typed);
        QFETCH(int, size);
        QFETCH(QVariant, stored);
        QCOMPARE(textrules::storedText(typed, size), stored);
    }
};

QUELLMARK_TEST_MAIN(TestPassword)
#include "test_password.moc"
