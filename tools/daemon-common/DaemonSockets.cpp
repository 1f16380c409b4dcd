#include "DaemonSockets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

int ListenOnUnixSocket(const QString& path, mode_t mode, QString* error)
{
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address{};
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof address.sun_path) {
        *error = QStringLiteral("socket path too long: %1").arg(path);
        return -1;
    }
    QDir().mkpath(QFileInfo(path).path());
    struct stat old { };
    if (::lstat(bytes.constData(), &old) == 0) {
        // Only a socket left by an earlier run is replaced; anything else at the path is not ours.
        if (!S_ISSOCK(old.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a socket").arg(path);
            return -1;
        }
        ::unlink(bytes.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 8) < 0 ||
        ::chmod(bytes.constData(), mode) < 0) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

int AcceptConnection(int listenFd, int timeoutMs, const std::atomic<bool>& stop)
{
    const auto start = std::chrono::steady_clock::now();
    while (!stop) {
        pollfd pfd{listenFd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) > 0) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                return fd;
        }
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs))
            return -1;
    }
    return -1;
}

bool PeerMayAct(int fd, const char* adminGroup, uid_t* peerUid)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) < 0 || size != sizeof credentials)
        return false;
    if (peerUid)
        *peerUid = credentials.uid;
    if (credentials.uid == 0)
        return true;
    const group* admin = adminGroup ? ::getgrnam(adminGroup) : nullptr;
    if (!admin)
        return false;
    if (credentials.gid == admin->gr_gid)
        return true;
    const passwd* user = ::getpwuid(credentials.uid);
    if (!user)
        return false;
    const gid_t adminGid = admin->gr_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[size_t(i)] == adminGid)
            return true;
    return false;
}
