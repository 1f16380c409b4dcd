#include "platform/PeerCredentials.h"

#include <QByteArray>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

std::optional<uid_t> daemonUser()
{
    const QByteArray name = qgetenv("CORVANE_DAEMON_USER");
    if (name.isEmpty())
        return std::nullopt;
    bool number = false;
    const uint uid = name.toUInt(&number);
    if (number)
        return uid_t(uid);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return found->pw_uid;
}

} // namespace

std::optional<QString> UntrustedSocketPeer(int fd, const QString& socketPath)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return QStringLiteral("Refused the socket %1: the process at the other end cannot be identified.")
            .arg(socketPath);
    if (peer.uid == 0 || peer.uid == ::geteuid() || (daemonUser() && peer.uid == *daemonUser()))
        return std::nullopt;
    return QStringLiteral("Refused the socket %1: it is served by process %2 of user %3, not by the RAID daemon.")
        .arg(socketPath)
        .arg(peer.pid)
        .arg(peer.uid);
}
