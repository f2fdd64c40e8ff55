// The farmer editor on a server whose connection goes, driven by keys and
// clicks: a save that fails because the server is down keeps what was typed
// and saves it once the server is back; a save whose commit's answer was
// lost is checked against the server before it is made again. Either way
// the archive ends with exactly one farmer of the typed number and the
// counts rise by one.
#include <QPointer>
#include <QTest>

#include "tests/common/Engines.h"
#include "tests/records/EditorFixture.h"

using namespace test;

namespace {

struct ServerEditor {
    Services svc;
    TempDb db{QStringLiteral("postgresql")};
    qint64 dept = 0;
    QPointer<frmInfo> main;
    ServerEditor() {
        dept = db.addDepartment(QStringLiteral("一部"));
        db.addFarmer(QStringLiteral("F1"), dept, QStringLiteral("李四"));
        session().CurrentUserName = QStringLiteral("admin");
        main = new frmInfo();
        main->show();
    }
    ~ServerEditor() { unloadEverything(); }

    // 添加 under the list, then the department, 农户编号 and 姓名 typed.
    frmEdit* addByKeys(const QString& number, const QString& name) {
        QTest::mouseClick(main->cmdButton[frmInfo::AddFarmer], Qt::LeftButton);
        frmEdit* e = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<frmEdit*>(w); f && f->isVisible()) e = f;
        if (!e) return nullptr;
        QApplication::setActiveWindow(e);
        QTest::mouseClick(e->cboManage, Qt::LeftButton);
        QTest::keyClick(e->cboManage->view(), Qt::Key_Return);  // the first department
        if (e->cboManage->currentIndex() < 0) QTest::keyClick(e->cboManage, Qt::Key_Down);
        for (const auto& [caption, text] : {std::pair{QStringLiteral("农户编号"), number}, std::pair{QStringLiteral("姓名"), name}}) {
            auto* box = qobject_cast<QLineEdit*>(boxOf(e, caption));
            if (!box) return nullptr;
            QTest::mouseClick(box, Qt::LeftButton);
            typeText(text);
        }
        return e;
    }
    int farmers(const QString& number) {
        return db.scalar(QStringLiteral("select count(*) from 农户详细资料 where 农户编号 = ?"), {number}).toInt();
    }
};

}  // namespace

class TestFrmEditReconnect : public QObject {
    Q_OBJECT

private slots:
    void init() { QUELLMARK_REQUIRE_ENGINE_NAMED(QStringLiteral("postgresql")); }

    void aSaveOnADownServerKeepsWhatWasTypedAndSavesOnceItIsBack() {
        ServerEditor f;
        session().CompanyFarmerCount = 1;
        frmEdit* e = f.addByKeys(QStringLiteral("R1"), QStringLiteral("张三"));
        QVERIFY(e);
        QCOMPARE(e->cboManage->currentText(), QStringLiteral("一部"));
        QVERIFY(endServerConnections(f.db, true));

        QTest::mouseClick(e->cmdEdit[frmEdit::Save], Qt::LeftButton);
        QCOMPARE(f.svc.messages().shown.size(), size_t(1));
        QCOMPARE(f.svc.messages().shown[0].title, QStringLiteral("运行错误"));
        QVERIFY2(f.svc.messages().shown[0].text.contains(QStringLiteral("与数据库服务器的连接中断了,重新连接没有成功")),
                 qPrintable(f.svc.messages().shown[0].text));
        QCOMPARE(box(e, QStringLiteral("农户编号")), QStringLiteral("R1"));
        QCOMPARE(box(e, QStringLiteral("姓名")), QStringLiteral("张三"));
        QVERIFY(e->isAdding());
        QVERIFY(e->cmdEdit[frmEdit::Save]->isEnabled());
        QCOMPARE(f.farmers(QStringLiteral("R1")), 0);
        QVERIFY(f.main->linkPanel()->text().startsWith(QStringLiteral("与服务器的连接已中断(")));

        takeConnections(f.db);
        QTest::mouseClick(e->cmdEdit[frmEdit::Save], Qt::LeftButton);
        QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
        QCOMPARE(f.farmers(QStringLiteral("R1")), 1);
        QCOMPARE(f.db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号 = 'R1'")).toString(), QStringLiteral("张三"));
        QVERIFY(!e->isAdding());
        QCOMPARE(f.main->panelText(3), QStringLiteral("公司农户数:2个"));
        QVERIFY(f.main->linkPanel()->text().startsWith(QStringLiteral("已重新连接服务器(")));
    }

    // The commit cut after the server committed it, or while it was still
    // committing: the editor cannot tell, says so, keeps the text; the next
    // 保存 asks the server first and then saves (an edit of the row already
    // written, or the add again), never a second row.
    void aSaveWhoseAnswerWasLostIsCheckedBeforeItIsMadeAgain_data() {
        QTest::addColumn<bool>("committed");
        QTest::newRow("committed, answer lost") << true;
        QTest::newRow("not committed") << false;
    }
    void aSaveWhoseAnswerWasLostIsCheckedBeforeItIsMadeAgain() {
        QFETCH(bool, committed);
        ServerEditor f;
        session().CompanyFarmerCount = 1;
        frmEdit* e = f.addByKeys(QStringLiteral("R2"), QStringLiteral("王五"));
        QVERIFY(e);
        {
            CutCommit cut(f.db, committed);
            QTest::mouseClick(e->cmdEdit[frmEdit::Save], Qt::LeftButton);
        }
        QCOMPARE(f.svc.messages().texts(),
                 QStringList{QStringLiteral("保存时与数据库服务器的连接中断了,不能确定是否已经保存。输入的内容仍在窗口中:"
                                            "请稍后再按“保存”,程序会先向服务器核对,不会重复保存。")});
        QCOMPARE(f.svc.messages().shown[0].icon, ui::Icon::Critical);
        QCOMPARE(f.farmers(QStringLiteral("R2")), committed ? 1 : 0);
        QCOMPARE(box(e, QStringLiteral("农户编号")), QStringLiteral("R2"));
        QVERIFY(e->isAdding());

        // A little more typed before saving again.
        QTest::mouseClick(qobject_cast<QLineEdit*>(boxOf(e, QStringLiteral("姓名"))), Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        typeText(QStringLiteral("一"));
        QTest::mouseClick(e->cmdEdit[frmEdit::Save], Qt::LeftButton);
        QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
        QCOMPARE(f.farmers(QStringLiteral("R2")), 1);
        QCOMPARE(f.db.count(QStringLiteral("农户详细资料")), 2);
        QCOMPARE(f.db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号 = 'R2'")).toString(), QStringLiteral("王五一"));
        QVERIFY(!e->isAdding());
        QCOMPARE(f.main->panelText(3), QStringLiteral("公司农户数:2个"));

        // The editor now edits that farmer: one more save changes the row.
        QTest::mouseClick(qobject_cast<QLineEdit*>(boxOf(e, QStringLiteral("姓名"))), Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        typeText(QStringLiteral("二"));
        QTest::mouseClick(e->cmdEdit[frmEdit::Save], Qt::LeftButton);
        QCOMPARE(f.svc.messages().last(), QStringLiteral("保存成功!"));
        QCOMPARE(f.farmers(QStringLiteral("R2")), 1);
        QCOMPARE(f.db.scalar(QStringLiteral("select 姓名 from 农户详细资料 where 农户编号 = 'R2'")).toString(), QStringLiteral("王五一二"));
        QCOMPARE(f.main->panelText(3), QStringLiteral("公司农户数:2个"));
        screenshot(e, QStringLiteral("frmEdit-saved-after-lost-answer"));
    }
};

QTEST_MAIN(TestFrmEditReconnect)
#include "test_frmEditReconnect.moc"
