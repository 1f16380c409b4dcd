#include "platform/NetworkChangeWatch.h"

#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

NetworkChangeWatch::NetworkChangeWatch()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    fSocket = fd;
}

NetworkChangeWatch::~NetworkChangeWatch()
{
    if (fSocket >= 0)
        ::close(fSocket);
}

bool NetworkChangeWatch::changedSinceLastCheck()
{
    if (fSocket < 0)
        return true;
    bool changed = !fChecked;
    fChecked = true;
    // Every waiting announcement is taken, so the next question starts from now.
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(fSocket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) { // the queue overflowed: announcements were lost
            changed = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return changed;
        // The socket failed: from now on every question answers true.
        ::close(fSocket);
        fSocket = -1;
        return true;
    }
}
