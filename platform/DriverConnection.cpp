#include "platform/DriverConnection.h"
#include "platform/PeerCredentials.h"
#include "platform/SocketIO.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

DriverConnection::DriverConnection(QString socketPath, std::function<void(const QString&)> refusalLog)
    : fRefusalLog(std::move(refusalLog)), fSocketPath(std::move(socketPath))
{
}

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
    if (const std::optional<QString> refusal = UntrustedSocketPeer(fd, fSocketPath)) {
        ::close(fd);
        if (fRefusalLog)
            fRefusalLog(*refusal);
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

bool DriverConnection::callStructMethod(
    uint32_t selector, const void* input, uint32_t inputSize, void* output, uint32_t* outputSize)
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
    if (!SendAll(fSocket, request.data(), request.size()) || !RecvAll(fSocket, header, sizeof header, fReplyTimeout)) {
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
    if (returned > 0 && !RecvAll(fSocket, body.data(), returned, fReplyTimeout)) {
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
