#include "forms/app/RunningProgram.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include "core/instance.h"
#include "forms/common/Form.h"

namespace running {

namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";

// The window the user was working in: a modal dialog first, then the main
// window, then any other visible window (the login window before a login).
QWidget* windowToRaise() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* main = ui::mainWindow(); main && main->isVisible()) return main;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() || w->isMinimized()) return w;
    return nullptr;
}

void bringForward(QWidget* w) {
    if (w->isMinimized()) w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace

QString socketPath(const QString& folder) {
    QString path = instance::lockFilePath(folder);
    path.chop(int(qstrlen(".lock")));
    return path + QStringLiteral(".sock");
}

void listen(const QString& folder) {
    static QLocalServer* server = nullptr;
    if (server) return;
    server = new QLocalServer(qApp);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // The folder's lock is ours: a socket left there is a dead program's.
    const QString path = socketPath(folder);
    QLocalServer::removeServer(path);
    if (!server->listen(path)) return;  // a second start then shows the message, as before
    QObject::connect(server, &QLocalServer::newConnection, [] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer] {
                if (!peer->canReadLine()) return;
                if (peer->readLine(64) != kRaise) {
                    peer->disconnectFromServer();
                    return;
                }
                QWidget* w = windowToRaise();
                if (w) bringForward(w);
                peer->write(w ? kRaised : "none\n");
                peer->flush();
                peer->disconnectFromServer();
            });
        }
    });
}

bool askToRaise(const QString& folder, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath(folder));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.readLine(64) == kRaised;
}

}  // namespace running
