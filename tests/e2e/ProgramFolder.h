#pragma once
// A program folder of its own for the real binary: the program copied in,
// its Data.mdb, and the message log it writes instead of showing messages
// (each message is logged and answered with its first button).
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

namespace e2e {

struct Folder {
    QTemporaryDir dir;
    QString program() const { return dir.path() + QStringLiteral("/quellmark"); }
    QString database() const { return dir.path() + QStringLiteral("/Data.mdb"); }
    QString log() const { return dir.path() + QStringLiteral("/messages.log"); }

    // Copies the built program into the folder.
    bool install() const { return QFile::copy(qEnvironmentVariable("QUELLMARK_BINARY_DIR") + QStringLiteral("/quellmark"), program()); }

    // Starts the program offscreen, its messages going to log(), with the
    // variables of extra added to the environment.
    QProcess* start(const QProcessEnvironment& extra = {}) const {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUELLMARK_MESSAGE_LOG"), log());
        env.insert(extra);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(program(), {});
        return p;
    }

    // The messages logged so far, "title|text" each.
    QStringList messages() const {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QChar(0x1e), Qt::SkipEmptyParts);
    }
};

}  // namespace e2e
