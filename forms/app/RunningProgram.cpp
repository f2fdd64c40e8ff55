#include "forms/app/RunningProgram.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/instance.h"
#include "forms/common/Form.h"

// A Unix-domain socket of QtCore's own means (the network module would load
// the server libraries, GSSAPI and Kerberos, into every start). One short
// exchange a connection: "raise\n" asked, "raised\n" or "none\n" answered.
namespace running {

namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";

// The window the user was working in: a modal dialog first, then the main
// window, then any other window of the program (the login window before a
// login).
QWidget* windowToRaise() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* main = ui::mainWindow(); main && (main->isVisible() || main->isMinimized())) return main;
    for (QWidget* w : ui::loadedForms())
        if (w->isVisible() || w->isMinimized()) return w;
    return nullptr;
}

void bringForward(QWidget* w) {
    if (w->isMinimized()) w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
}

bool address(const QString& path, sockaddr_un* a) {
    const QByteArray bytes = QFile::encodeName(path);
    if (size_t(bytes.size()) >= sizeof a->sun_path) return false;
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    std::memcpy(a->sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

// Waits for fd to become ready for `events` within the time left.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

void answer(int peer) {
    // A peer has a moment to say what it wants; anything else is dropped.
    char buffer[16] = {};
    ssize_t got = 0;
    if (waitFor(peer, POLLIN, 1000)) got = ::recv(peer, buffer, sizeof buffer - 1, 0);
    if (got == ssize_t(sizeof kRaise - 1) && std::memcmp(buffer, kRaise, sizeof kRaise - 1) == 0) {
        QWidget* w = windowToRaise();
        if (w) bringForward(w);
        const char* reply = w ? kRaised : "none\n";
        const ssize_t sent = ::send(peer, reply, std::strlen(reply), MSG_NOSIGNAL);
        Q_UNUSED(sent);
    }
    ::close(peer);
}

}  // namespace

QString socketPath(const QString& folder) {
    QString path = instance::lockFilePath(folder);
    path.chop(int(qstrlen(".lock")));
    return path + QStringLiteral(".sock");
}

void listen(const QString& folder) {
    static int server = -1;
    if (server >= 0) return;
    sockaddr_un a;
    const QString path = socketPath(folder);
    if (!address(path, &a)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // The folder's lock is ours: a socket left at the path is a dead
    // program's. The runtime folder is the user's own (0700).
    ::unlink(a.sun_path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;  // a second start then shows the message, as before
    }
    server = fd;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [fd] {
        for (;;) {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return;
            answer(peer);
        }
    });
}

bool askToRaise(const QString& folder, int timeoutMs) {
    sockaddr_un a;
    if (!address(socketPath(folder), &a)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool raised = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRaise - 1) && waitFor(fd, POLLIN, timeoutMs)) {
        char buffer[16] = {};
        const ssize_t got = ::recv(fd, buffer, sizeof buffer - 1, 0);
        raised = got == ssize_t(sizeof kRaised - 1) && std::memcmp(buffer, kRaised, sizeof kRaised - 1) == 0;
    }
    ::close(fd);
    return raised;
}

}  // namespace running
