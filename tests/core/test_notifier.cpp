// The notifier: every listener hears an announcement, and a listener's
// failure reaches the one who announced.
#include <QTest>
#include <stdexcept>

#include "core/Notifier.h"
#include "core/db/DbError.h"

// Sends announcements whose listeners fail on purpose and looks at what reaches the caller.
// Listeners wrap their work in relay(), which holds a failure back while the signal goes round;
// the announce call then throws it to the sender. The listeners' context objects are locals, so Qt
// drops their connections when a test method returns.
class TestNotifier : public QObject {
    Q_OBJECT

private slots:
    void failureGoesBackToTheSender() {
        QObject first, second;
        QStringList heard;
        Notifier& n = notifier();
        // Connected first and therefore called first: the failure comes before the second listener
        // has had its turn.
        connect(&n, &Notifier::departmentsChanged, &first, [&] {
            n.relay([&] {
                heard << QStringLiteral("first");
                throw db::DbError(5, QStringLiteral("磁盘已满"));
            });
        });
        connect(&n, &Notifier::departmentsChanged, &second, [&] { n.relay([&] { heard << QStringLiteral("second"); }); });
        try {
            n.announceDepartmentsChanged();
            QFAIL("no failure");
        } catch (const db::DbError& e) {
            QCOMPARE(e.description(), QStringLiteral("磁盘已满"));
        }
        QCOMPARE(heard, (QStringList{"first", "second"}));  // the others still hear it
        // Kept for that one announcement only.
        heard.clear();
        // With the failing listener gone, a throw from the next announcement could only be the
        // earlier failure left behind.
        QObject::disconnect(&n, &Notifier::departmentsChanged, &first, nullptr);
        n.announceDepartmentsChanged();
        QCOMPARE(heard, QStringList{"second"});
    }

    void nestedAnnouncementKeepsItsOwnFailure() {
        QObject failing, announcing, inner;
        Notifier& n = notifier();
        QString caught;
        // This one runs before the announcing listener, so "outer" is already held when the nested
        // announcement starts and must survive it.
        connect(&n, &Notifier::companyChanged, &failing, [&](const QString&) { n.relay([] { throw std::runtime_error("outer"); }); });
        connect(&n, &Notifier::companyChanged, &announcing, [&](const QString&) {
            n.relay([&] {
                // A listener that announces in turn and handles that failure itself.
                try {
                    // Throws "inner" here, inside the outer announcement. It is caught within the
                    // lambda, so this listener hands relay() no failure of its own.
                    n.announceDatabaseReopened(true);
                } catch (const std::runtime_error& e) {
                    caught = QString::fromUtf8(e.what());
                }
            });
        });
        connect(&n, &Notifier::databaseReopened, &inner, [&](bool) { n.relay([] { throw std::runtime_error("inner"); }); });
        try {
            n.announceCompanyChanged(QStringLiteral("信用社"));
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("outer"));
        }
        QCOMPARE(caught, QStringLiteral("inner"));
        // Just the databaseReopened listener stays connected, so a plain announcement, not nested
        // in another, must throw as well.
        QObject::disconnect(&n, nullptr, &failing, nullptr);
        QObject::disconnect(&n, nullptr, &announcing, nullptr);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, n.announceDatabaseReopened(false));
    }

    void argumentsReachTheListener() {
        QObject l;
        Notifier& n = notifier();
        QVector<qint64> ids;
        // Starts at a value other than the one announced, so a listener that is not called shows
        // up.
        Notifier::FarmerChange kind = Notifier::FarmerChange::Many;
        connect(&n, &Notifier::farmersChanged, &l, [&](const QVector<qint64>& d, Notifier::FarmerChange k) {
            ids = d;
            kind = k;
        });
        n.announceFarmersChanged({3, 7}, Notifier::FarmerChange::Rewrite);
        QCOMPARE(ids, (QVector<qint64>{3, 7}));
        QVERIFY(kind == Notifier::FarmerChange::Rewrite);
    }
};

QTEST_MAIN(TestNotifier)
#include "test_notifier.moc"
