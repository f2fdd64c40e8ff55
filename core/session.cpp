#include "core/session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {
QString g_programFolder;
}

Session& session() {
    static Session s;
    return s;
}

db::Connection& Session::mainConnection() {
    if (!MainConnection) MainConnection = std::make_unique<db::Connection>();
    return *MainConnection;
}

db::Recordset& Session::sharedRecordset() {
    if (!SharedRecordset) SharedRecordset = std::make_unique<db::Recordset>();
    return *SharedRecordset;
}

void Session::release() {
    SharedRecordset.reset();
    MainConnection.reset();
    // The account's server password goes with its session.
    db::clearServerSignIn();
}

void Session::reset() {
    release();
    *this = Session();
}

QString dataFolderFor(const QString& executableFolder) {
    const QDir dir(executableFolder);
    // A program installed under a prefix (/usr/bin, /usr/local/bin, ~/.local/bin)
    // cannot keep its database in that folder: it keeps it in the user's data
    // folder. A Data.mdb beside the program always wins (the portable folder).
    if (dir.dirName() == QLatin1String("bin") && !QFileInfo::exists(dir.filePath(QStringLiteral("Data.mdb")))) return installedDataFolder();
    return QDir::cleanPath(executableFolder);
}

QString installedDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quellmark");
}

QString programFolder() {
    if (!g_programFolder.isEmpty()) return g_programFolder;
    return dataFolderFor(QCoreApplication::applicationDirPath());
}

void setProgramFolder(const QString& folder) { g_programFolder = folder; }

QString serverConninfoFor(const QString& folder) {
    QFile file(QDir::cleanPath(folder) + QStringLiteral("/Data.conn"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // The first line that is neither blank nor a comment (#).
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#'))) return line;
    }
    return QStringLiteral(" ");  // a Data.conn that names no server: refused at the connection
}

QString shownConninfo(const QString& conninfo) {
    static const QRegularExpression word(QStringLiteral("(password\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'|\\S+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression uri(QStringLiteral("^([a-z]+://[^/@:]*:)[^/@]*@"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression query(QStringLiteral("([?&]password=)[^&]*"), QRegularExpression::CaseInsensitiveOption);
    QString shown = conninfo;
    shown.replace(word, QStringLiteral("\\1***")).replace(uri, QStringLiteral("\\1***@")).replace(query, QStringLiteral("\\1***"));
    return shown;
}

QString connectionStringFor(const QString& folder) {
    const QString server = serverConninfoFor(folder);
    if (!server.isEmpty()) return db::connectionStringForServer(server);
    return db::connectionStringForFile(QDir::cleanPath(folder) + QStringLiteral("/Data.mdb"));
}

QString databasePath() { return QDir::cleanPath(programFolder()) + QStringLiteral("/Data.mdb"); }
