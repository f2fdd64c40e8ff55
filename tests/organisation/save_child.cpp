// A second program instance that adds farmers to one department through the
// farmer editor, one 添加 and 保存 after another, while a test deletes that
// department in its own process. Every message the editor shows is written
// to stdout, one line each; the child stops at the first message that is not
// "保存成功!", or after the given number of saves. Between two saves it
// pauses as a person does (pause in ms), so that the other program's write
// gets the lock within its busy timeout.
//
//   save_child <program folder> <department id> <saves> <pause>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "core/session.h"
#include "forms/common/AppSetup.h"
#include "forms/common/BoxText.h"
#include "forms/common/Services.h"
#include "forms/records/frmEdit.h"

namespace {

QString g_last;

class PrintedMessages : public ui::MessageService {
public:
    ui::Answer show(QWidget*, const QString& text, const QString&, ui::Icon, ui::Buttons) override {
        g_last = text;
        std::printf("%s\n", QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8().constData());
        std::fflush(stdout);
        return ui::Answer::OK;
    }
    void beep() override {}
};

void setBox(QWidget* window, const QString& caption, const QString& text) {
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == caption && l->buddy()) ui::setBoxText(l->buddy(), text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const qint64 department = QByteArray(argv[2]).toLongLong();
    const int saves = QByteArray(argv[3]).toInt();
    const int pause = QByteArray(argv[4]).toInt();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + QStringLiteral("/child-config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder + QStringLiteral("/child-run")));

    QApplication app(argc, argv);
    ui::setUpApplication(app);
    ui::installMessageService(std::make_unique<PrintedMessages>());
    setProgramFolder(folder);
    session().ConnectionString = connectionStringFor(folder);
    session().mainConnection().Open(session().ConnectionString);

    auto* e = new frmEdit();
    e->show();
    const auto at = std::find(e->departmentIds().begin(), e->departmentIds().end(), department);
    if (at == e->departmentIds().end()) return 3;
    const int position = int(at - e->departmentIds().begin());
    for (int i = 1; i <= saves; ++i) {
        QTest::mouseClick(e->cmdEdit[0], Qt::LeftButton);
        e->cboManage->setCurrentIndex(position);
        setBox(e, QStringLiteral("农户编号"), QStringLiteral("R%1").arg(i));
        setBox(e, QStringLiteral("姓名"), QStringLiteral("农户%1").arg(i));
        QTest::mouseClick(e->cmdEdit[1], Qt::LeftButton);
        if (g_last != QStringLiteral("保存成功!")) break;
        QThread::msleep(pause);
    }
    session().mainConnection().Close();
    return 0;
}
