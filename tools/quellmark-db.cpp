// quellmark-db: creates a Quellmark database file, and more.
//
//   quellmark-db init [--demo] [--admin NAME] [--farmers N] [--departments D] PATH
//
// init creates PATH (refusing to overwrite a file) from the program's schema,
// and the folder "bak" beside it. The first super user (default name "admin")
// gets the password read from standard input; when none is given, a random one
// is generated and printed once.
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <sodium.h>
#include <unistd.h>

#include "core/db/DbError.h"
#include "core/schema/DatabaseCreator.h"
#include "tools/commands.h"

namespace {

int usage() {
    QTextStream err(stderr);
    err << "用法:\n"
           "  quellmark-db init [--demo] [--admin 用户名] [--farmers N] [--departments D] 数据库文件\n"
        << toolUsageExtra();
    return 2;
}

QString randomPassword() {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    if (sodium_init() < 0) return {};
    QString p;
    for (int i = 0; i < 14; ++i) p += QLatin1Char(alphabet[randombytes_uniform(sizeof(alphabet) - 1)]);
    return p;
}

int init(const QStringList& args) {
    schema::CreateOptions options;
    options.adminName = QStringLiteral("admin");
    QString path;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto number = [&](int& into) {
            if (i + 1 >= args.size()) return false;
            bool ok = false;
            into = args[++i].toInt(&ok);
            return ok && into >= 0;
        };
        if (a == QLatin1String("--demo")) options.demo = true;
        else if (a == QLatin1String("--admin") && i + 1 < args.size()) options.adminName = args[++i].trimmed().left(16);
        else if (a == QLatin1String("--farmers")) {
            if (!number(options.farmers)) return usage();
            options.demo = true;
        } else if (a == QLatin1String("--departments")) {
            if (!number(options.departments)) return usage();
            options.demo = true;
        } else if (a.startsWith(QLatin1String("--")) || !path.isEmpty()) return usage();
        else path = a;
    }
    if (path.isEmpty() || options.adminName.isEmpty()) return usage();
    if (QFileInfo::exists(path)) {
        QTextStream(stderr) << "文件已存在,不会覆盖:" << path << "\n";
        return 1;
    }

    QTextStream out(stdout);
    QString typed;
    if (isatty(STDIN_FILENO)) {
        out << "请输入管理员 " << options.adminName << " 的密码(直接回车则随机生成): " << Qt::flush;
    }
    {
        QTextStream in(stdin);
        typed = in.readLine();
    }
    const bool generated = typed.trimmed().isEmpty();
    options.adminPassword = generated ? randomPassword() : typed;
    if (options.farmers >= 5000)
        options.progress = [](int done, int total) {
            fprintf(stderr, "\r农户 %d/%d", done, total);
            if (done == total) fprintf(stderr, "\n");
        };
    try {
        schema::createDatabase(path, options);
    } catch (const db::DbError& e) {
        QTextStream(stderr) << "错误:" << e.description() << "\n";
        return 1;
    }
    out << "已创建数据库:" << path << "\n";
    if (generated) out << "管理员 " << options.adminName << " 的初始密码(只显示这一次): " << options.adminPassword << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("init")) return init(args);
    int rc = runOtherCommand(command, args);
    return rc == -1 ? usage() : rc;
}
