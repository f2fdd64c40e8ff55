// The helper for errors that may be dropped: it says why and what, under its
// own logging category, and lets nothing through.
#include <QTest>
#include <stdexcept>

#include "core/db/DbError.h"
#include "core/ignore.h"

namespace {

struct Logged {
    QtMsgType type;
    QString category;
    QString text;
};
QList<Logged> g_logged;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_logged.append({type, QString::fromLatin1(context.category ? context.category : ""), text});
}

// Captures what is logged while it lives.
struct Capture {
    Capture() {
        g_logged.clear();
        g_previous = qInstallMessageHandler(capture);
    }
    ~Capture() { qInstallMessageHandler(g_previous); }
};

}  // namespace

class TestIgnore : public QObject {
    Q_OBJECT
private slots:
    void logsReasonAndDescription_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("database error") << 0 << QStringLiteral("ignored: the list stays empty: 没有当前记录 (3021)");
        QTest::newRow("standard exception") << 1 << QStringLiteral("ignored: the list stays empty: disk full");
        QTest::newRow("unknown type") << 2 << QStringLiteral("ignored: the list stays empty: an error of an unknown type");
    }
    void logsReasonAndDescription() {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        Capture c;
        try {
            if (kind == 0) throw db::DbError(db::ErrNoCurrentRecord, QStringLiteral("没有当前记录"));
            if (kind == 1) throw std::runtime_error("disk full");
            throw 42;
        } catch (...) {
            ignoreError("the list stays empty");
        }
        QCOMPARE(g_logged.size(), 1);
        QCOMPARE(g_logged[0].type, QtWarningMsg);
        QCOMPARE(g_logged[0].category, QStringLiteral("quellmark.ignored"));
        QCOMPARE(g_logged[0].text, expected);
    }

    // The wrapper runs its function once, swallows what it throws and logs
    // it; a function that succeeds logs nothing.
    void wrapperRunsAndSwallows() {
        Capture c;
        int runs = 0;
        ignoringErrors("nothing to do", [&] { ++runs; });
        QCOMPARE(runs, 1);
        QVERIFY(g_logged.isEmpty());
        ignoringErrors("the copy is dropped", [&] {
            ++runs;
            throw std::runtime_error("no space");
        });
        QCOMPARE(runs, 2);
        QCOMPARE(g_logged.size(), 1);
        QCOMPARE(g_logged[0].category, QStringLiteral("quellmark.ignored"));
        QCOMPARE(g_logged[0].text, QStringLiteral("ignored: the copy is dropped: no space"));
    }

    // The category can be silenced like any other.
    void categoryCanBeTurnedOff() {
        Capture c;
        QLoggingCategory::setFilterRules(QStringLiteral("quellmark.ignored.warning=false"));
        ignoringErrors("quiet", [] { throw std::runtime_error("x"); });
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(g_logged.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestIgnore)
#include "test_ignore.moc"
