// Quellmark: the archive of farmer households of a rural credit cooperative.
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTextStream>
#include <cstring>

#include "core/console.h"
#include "forms/app/modManage.h"
#include "core/schema/History.h"
#include "core/schema/SchemaVersion.h"
#include "core/session.h"
#include "forms/common/AppSetup.h"

namespace {

// --help and --version are answered before any window system is needed.
int printHelp(int argc, char** argv) {
    // Needs no display, and is gone again before main could build its QApplication, because main
    // returns straight after this call.
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quellmark"));
    app.setOrganizationName(QStringLiteral("Quellmark"));
    const QString folder = QDir::toNativeSeparators(programFolder());
    const QSettings settings(QStringLiteral("Quellmark"), QStringLiteral("Quellmark"));
    QTextStream out(stdout);
    out << "Quellmark " << QUELLMARK_VERSION << ":信用社农户信用档案。\n\n"
        << "用法: quellmark [--help] [--version] [Qt 的选项,如 -platform offscreen]\n\n";
    // An empty string means a database file is used. The same test picks the location shown here
    // and the quellmark-db command suggested at the end.
    const QString server = serverConninfoFor(programFolder());
    if (server.isEmpty()) out << "数据库文件:  " << QDir::toNativeSeparators(databasePath()) << "\n";
    else
        out << "数据库服务器: " << shownConninfo(server) << "\n"
            << "(由 " << folder << QDir::separator() << "Data.conn 指定;密码由 libpq 从 ~/.pgpass、服务文件或 PGPASSWORD 读取)\n";
    out << "备份文件夹:  " << folder << QDir::separator() << "bak"
        << "\n"
        << "设置:        " << QDir::toNativeSeparators(settings.fileName()) << "\n\n"
        << "程序旁边有 Data.mdb 时(便携文件夹,例如 ./run 建的 build/)用它;\n"
        << "安装在 .../bin 下的程序用 " << QDir::toNativeSeparators(installedDataFolder()) << "/Data.mdb。\n"
        << "程序旁边(或那个数据文件夹里)有 Data.conn 时用它指定的 PostgreSQL 服务器。\n";
    if (server.isEmpty()) out << "程序自己不建数据库,新建用: quellmark-db init " << QDir::toNativeSeparators(databasePath()) << "\n";
    else out << "程序自己不建档案,在服务器上新建用: quellmark-db init --server 连接信息\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first, ahead of each text main can print: the help, the version and the complaint
    // about unknown arguments.
    console::followLocaleEncoding();
    // Starts at 1 to skip the program name. The first match wins, so "--version --help" prints
    // only the version.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return printHelp(argc, argv);
        if (!std::strcmp(argv[i], "--version")) {
            QTextStream(stdout) << "Quellmark " << QUELLMARK_VERSION << " (数据库结构版本 " << schema::kCurrentVersion << ",服务器上 "
                                << schema::kCurrentServerVersion << ")\n";
            return 0;
        }
    }
    // Takes argc by reference and removes the options it knows, such as -platform offscreen, so
    // this must come before the check of what is left.
    QApplication app(argc, argv);
    history::install();
    // Qt has taken its own options out by now; anything left is a mistake.
    const QStringList rest = app.arguments().mid(1);
    if (!rest.isEmpty()) {
        QTextStream(stderr) << "quellmark: 未知的参数:" << rest.join(QLatin1Char(' ')) << "\n用 quellmark --help 查看用法。\n";
        // Leaves with status 2 before setUpApplication and Main have run, so a mistyped option
        // never starts the program proper.
        return 2;
    }
    ui::setUpApplication(app);
    // Runs to its end before exec starts the main event loop, whose exit code becomes that of the
    // process.
    Main();
    return app.exec();
}
