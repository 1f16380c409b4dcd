/*
 * Loops send and recv until the whole buffer has moved, resuming after signal interruptions and
 * partial transfers; RecvAll can first wait on poll for each read.
 */
#include "platform/SocketIO.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

bool SendAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, size_t size, std::chrono::milliseconds timeout)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (timeout.count() >= 0) {
            pollfd pfd{fd, POLLIN, 0};
            // The timeout restarts for every wait, so a slow trickle can take longer overall.
            const int ready = ::poll(&pfd, 1, int(timeout.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false; // error or no answer in time
        }
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed the stream early.
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}
