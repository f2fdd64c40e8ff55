// Opening arbitrary bytes as Data.mdb: the shape check and the engine must
// refuse or open it, never crash, and never change the file.
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include "core/db/Connection.h"
#include "core/db/Recordset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Data.mdb");
    // The first line is also tried as a connection string.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype nl = bytes.indexOf('\n');
    const QString firstLine = QString::fromUtf8(nl < 0 ? bytes : bytes.left(nl));
    (void)db::Connection::dataSourceOf(firstLine);
    // Taken as a file path, it comes back out of its connection string as it went in.
    if (!firstLine.isEmpty() && db::Connection::dataSourceOf(db::connectionStringForFile(firstLine)) != firstLine) {
        fprintf(stderr, "a path does not come back out of its connection string: %s\n", firstLine.toUtf8().constData());
        abort();
    }
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
        f.write(bytes);
    }
    try {
        db::Connection c;
        c.Open(db::connectionStringForFile(path));
        db::Recordset rs;
        rs.Open(QStringLiteral("select * from sqlite_master"), c);
        while (!rs.eof()) rs.MoveNext();
        rs.Open(QStringLiteral("select * from 系统管理员 order by 用户名"), c);
        for (int i = 0; !rs.eof() && i < 100; ++i) {
            for (int k = 0; k < rs.fieldCount(); ++k) (void)rs.value(k);
            rs.MoveNext();
        }
    } catch (const db::DbError&) {}
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.readAll() != bytes) {
        fprintf(stderr, "the file was changed\n");
        abort();
    }
    QFile::remove(path + QStringLiteral("-journal"));
    return 0;
}
