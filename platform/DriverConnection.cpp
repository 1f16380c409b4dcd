#include "platform/DriverConnection.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

DriverConnection::DriverConnection(QString socketPath) : fSocketPath(std::move(socketPath)) {}

DriverConnection::~DriverConnection()
{
    close();
}

bool DriverConnection::open()
{
    close();
    const QByteArray path = fSocketPath.toLocal8Bit();
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        ::close(fd);
        return false;
    }
    fSocket = fd;
    fLastStatus = 0;
    return true;
}

void DriverConnection::close()
{
    if (fSocket >= 0) {
        ::close(fSocket);
        fSocket = -1;
    }
}

bool DriverConnection::writeAll(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fSocket, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool DriverConnection::readAll(void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd pfd{fSocket, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(fReplyTimeout.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false; // error or no answer in time
        const ssize_t n = ::recv(fSocket, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool DriverConnection::callStructMethod(uint32_t selector, const void* input, uint32_t inputSize, void* output,
                                        uint32_t* outputSize)
{
    if (fSocket < 0)
        return false;
    const uint32_t capacity = outputSize ? *outputSize : 0;
    if (inputSize > kMaxPayload || capacity > kMaxPayload || (inputSize > 0 && !input) || (capacity > 0 && !output))
        return false;

    std::vector<unsigned char> request(12 + inputSize);
    qToLittleEndian<uint32_t>(selector, request.data());
    qToLittleEndian<uint32_t>(inputSize, request.data() + 4);
    qToLittleEndian<uint32_t>(capacity, request.data() + 8);
    if (inputSize > 0)
        std::memcpy(request.data() + 12, input, inputSize);

    unsigned char header[8];
    if (!writeAll(request.data(), request.size()) || !readAll(header, sizeof header)) {
        close();
        return false;
    }
    const int32_t status = qFromLittleEndian<int32_t>(header);
    const uint32_t returned = qFromLittleEndian<uint32_t>(header + 4);
    if (returned > capacity) {
        // The stream can no longer be trusted to be in step with our requests.
        close();
        return false;
    }
    std::vector<unsigned char> body(returned);
    if (returned > 0 && !readAll(body.data(), returned)) {
        close();
        return false;
    }
    fLastStatus = status;
    if (status != 0)
        return false;
    if (returned > 0)
        std::memcpy(output, body.data(), returned);
    if (outputSize)
        *outputSize = returned;
    return true;
}
