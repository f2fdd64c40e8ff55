// A Data.mdb the user may read but not write: the program opens it and logs
// in; the first write fails with the run-error report and the program goes on.
//
// Permissions mean nothing to root, so when started as root the test runs
// itself again as the unprivileged user "nobody" (setpriv from util-linux).
#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "forms/app/modManage.h"
#include "core/session.h"
#include "forms/login/frmLogin.h"
#include "forms/main/frmInfo.h"
#include "tests/common/TestSupport.h"

namespace {

QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Whether "nobody" can reach and run the file: every folder on the way
// searchable by others, the file readable and executable by others.
bool othersCanRun(const char* path) {
    QString p = QString::fromLocal8Bit(path);
    struct stat st {};
    if (stat(path, &st) != 0 || (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) return false;
    for (int cut = p.lastIndexOf(QLatin1Char('/')); cut > 0; cut = p.lastIndexOf(QLatin1Char('/'))) {
        p.truncate(cut);
        if (stat(p.toLocal8Bit().constData(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    }
    return true;
}

}  // namespace

class TestReadOnly : public QObject {
    Q_OBJECT

private slots:
    void opensLogsInAndReportsTheFirstWrite() {
        if (geteuid() == 0) QSKIP("running as root and setpriv could not drop to nobody: permissions cannot be tested");
        test::Services s;
        test::TempDb t(false);
        t.addUser(QStringLiteral("admin"), QStringLiteral("secret word"), true, false);  // legacy clear text
        const qint64 dept = t.addDepartment(QStringLiteral("城关分社"));
        t.addFarmer(QStringLiteral("001"), dept, QStringLiteral("张三"));
        t.addFarmer(QStringLiteral("002"), dept, QStringLiteral("李四"));
        t.check().Close();
        QVERIFY(QFile::setPermissions(t.path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const QByteArray before = fileHash(t.path());
        QVERIFY(!before.isEmpty());

        Main();
        frmLogin* login = nullptr;
        for (QWidget* w : ui::loadedForms())
            if (auto* l = qobject_cast<frmLogin*>(w)) login = l;
        QVERIFY(login);
        QPointer<frmLogin> guard(login);
        QVERIFY(test::waitFor([&] { return !guard || !guard->tmrLoad->isActive(); }));
        test::settle();
        QVERIFY2(guard, "the login window closed: the read-only file did not open");
        QVERIFY(s.messages().shown.empty());

        // The legacy password cannot be rewritten in a read-only file; the login goes on.
        login->cboName->setCurrentIndex(login->cboName->findText(QStringLiteral("admin")));
        login->txtPassword->setText(QStringLiteral("secret word"));
        QTest::mouseClick(login->cmdOK, Qt::LeftButton);
        test::settle();
        frmInfo* main = frmInfo::instance();
        QVERIFY(main);
        QVERIFY(s.messages().shown.empty());
        QVERIFY(test::waitFor([&] { return main->ListCount == 2; }));

        // The first write: deleting a farmer, answered Yes.
        s.messages().answers = {ui::Answer::Yes};
        main->cmdButton_Click(2);
        test::settle();
        QCOMPARE(s.messages().shown.size(), size_t(2));
        QCOMPARE(s.messages().shown[0].text, QStringLiteral("确认要删除吗?\n农户编号:001 姓名:张三"));
        const test::Message& report = s.messages().shown[1];
        QCOMPARE(report.title, QStringLiteral("运行错误"));
        QVERIFY2(report.text.startsWith(QStringLiteral("错误：")), qPrintable(report.text));
        QVERIFY(!s.messages().texts().contains(QStringLiteral("删除成功!")));

        // The program keeps running on the same list, and the file is as it was.
        QCOMPARE(frmInfo::instance(), main);
        QCOMPARE(main->ListCount, 2);
        main->ManageLoad(true);
        QCOMPARE(main->ListRecordset.RecordCount(), 2);
        test::unloadEverything();
        session().release();
        QCOMPARE(fileHash(t.path()), before);
    }
};

int main(int argc, char** argv) {
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QUELLMARK_DROPPED")) {
        // Run again as nobody; the temporary folders are made after the drop.
        setenv("QUELLMARK_DROPPED", "1", 1);
        setenv("HOME", "/tmp", 1);
        std::vector<char*> args = {const_cast<char*>("setpriv"), const_cast<char*>("--reuid=65534"), const_cast<char*>("--regid=65534"),
                                   const_cast<char*>("--clear-groups")};
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) self[n] = 0;
        if (n > 0 && othersCanRun(self)) {
            args.push_back(self);
            for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
            args.push_back(nullptr);
            execvp("setpriv", args.data());
        }
        // exec failed: go on as root; the test skips with its reason.
    }
    test::prepareEnvironment();
    QApplication app(argc, argv);
    test::setUpApplication(app);
    TestReadOnly tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "test_readonly.moc"
