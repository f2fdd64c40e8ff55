#pragma once
// What the import's tests share.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

namespace test {

// Writes `bytes` as the whole file at `path`.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

}  // namespace test
