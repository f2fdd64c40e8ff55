// Typing on a column without an index of its own (the long assessment texts)
// searches on a worker thread: the keystroke returns at once, the list
// follows when the search is done, a newer keystroke or any other reload
// drops the older search, and a failed search is reported like a failed list.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "core/schema/DemoData.h"
#include "core/session.h"
#include "forms/main/frmInfo.h"
#include "tests/common/TestSupport.h"

class TestBackgroundSearch : public QObject {
    Q_OBJECT

    struct Fixture {
        test::Services svc;
        test::TempDb db;
        frmInfo* w = nullptr;
        Fixture() {
            db.check().BeginTrans();
            schema::fillDemoData(db.check(), {.farmers = 400, .departments = 20, .seed = 3});
            db.check().CommitTrans();
            session().CurrentUserName = QStringLiteral("admin");
            w = new frmInfo();
            w->show();
            test::settle();
            w->cboFind[1]->setCurrentIndex(w->cboFind[1]->findText(QStringLiteral("信贷员意见")));
            w->cboFind[2]->setCurrentIndex(0);  // "Like "
            w->txtFind->setFocus();
        }
        // The numbers the engine finds for that text, in number order.
        QStringList expected(const QString& text) {
            return db.column(QStringLiteral("select 农户编号 from 农户详细资料 where 信贷员意见 like ? order by 农户编号"),
                             {QStringLiteral("%") + text + QStringLiteral("%")});
        }
        QStringList listed() {
            QStringList out;
            const int c = w->ListRecordset.fieldIndex(QStringLiteral("农户编号"));
            for (int r = 0; r < w->ListRecordset.RecordCount(); ++r) out << w->ListRecordset.valueAt(r, c).toString();
            return out;
        }
    };

private slots:
    void cleanup() { test::unloadEverything(); }

    void listFollowsTypingOnLongText() {
        Fixture f;
        // Two keystrokes (an input method hands over Chinese text the same way).
        f.w->txtFind->setText(QStringLiteral("逾"));
        f.w->txtFind->setText(QStringLiteral("逾期"));
        QVERIFY(f.w->searchPending());
        QVERIFY(test::waitFor([&] { return !f.w->searchPending(); }));
        const QStringList want = f.expected(QStringLiteral("逾期"));
        QVERIFY(!want.isEmpty() && want.size() < 400);
        QCOMPARE(f.listed(), want);
        QCOMPARE(f.w->ListCount, int(want.size()));
        QCOMPARE(f.w->panelText(1), QStringLiteral("查询 [农户详细资料-信贷员意见] 找到符合条件的记录%1条").arg(want.size()));
        QCOMPARE(f.w->listColumnNames(), QStringList({"农户编号", "隶属部门", "姓名", "信贷员意见"}));
        // Deleting the text lists everyone again.
        f.w->txtFind->clear();
        QVERIFY(test::waitFor([&] { return !f.w->searchPending(); }));
        QCOMPARE(f.w->ListCount, 400);
        QVERIFY(f.svc.messages().shown.empty());
    }

    // A search overtaken by a newer one never shows: neither by the next
    // keystroke's search nor by 查询 (Enter) run while it is on its way.
    void olderSearchNeverShows_data() {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("next keystroke") << false;
        QTest::newRow("Enter") << true;
    }
    void olderSearchNeverShows() {
        QFETCH(bool, byEnter);
        Fixture f;
        f.w->txtFind->setText(QStringLiteral("按期"));
        QTest::qWait(0);  // the first search starts in the background
        QVERIFY(f.w->searchPending());
        if (byEnter) {
            {
                const QSignalBlocker quiet(f.w->txtFind);
                f.w->txtFind->setText(QStringLiteral("逾期"));
            }
            f.w->cmdFind_Click();
            QVERIFY(!f.w->searchPending());
        } else {
            f.w->txtFind->setText(QStringLiteral("逾期"));
        }
        QVERIFY(test::waitFor([&] { return !f.w->searchPending(); }));
        test::settle(20);  // anything the older search might still post
        QCOMPARE(f.listed(), f.expected(QStringLiteral("逾期")));
    }

    void failedSearchIsReportedInPanel() {
        Fixture f;
        // A list of the search columns of 姓名 first, then the searched
        // column goes missing under the program.
        f.w->cboFind[1]->setCurrentIndex(f.w->cboFind[1]->findText(QStringLiteral("姓名")));
        f.w->cmdFind_Click();
        f.w->cboFind[1]->setCurrentIndex(f.w->cboFind[1]->findText(QStringLiteral("信贷员意见")));
        f.db.exec(QStringLiteral("alter table 农户详细资料 rename column 信贷员意见 to 意见"));
        f.w->txtFind->setText(QStringLiteral("逾"));
        QVERIFY(f.w->searchPending());
        QVERIFY(test::waitFor([&] { return !f.w->searchPending(); }));
        QVERIFY2(f.w->panelText(1).startsWith(QStringLiteral("错误：")), qPrintable(f.w->panelText(1)));
        QCOMPARE(f.w->ListCount, 400);  // the list shown before stays
        QVERIFY(f.svc.messages().shown.empty());
    }

    void closingWhileSearchingEndsTheSearch() {
        Fixture f;
        f.w->txtFind->setText(QStringLiteral("逾期"));
        QTest::qWait(0);
        f.svc.messages().answers = {ui::Answer::Yes};
        QVERIFY(ui::unloadForm(f.w));
        test::settle(20);
        QVERIFY(frmInfo::instance() == nullptr);
    }
};

QUELLMARK_TEST_MAIN(TestBackgroundSearch)
#include "test_background_search.moc"
