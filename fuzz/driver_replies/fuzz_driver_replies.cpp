// Fuzz target: what the driver service answers, through DriverCommands and DriverConnection.
//
// A Unix socket in a private folder is served by a thread of this process: each connection gets
// the input bytes as its reply stream, then the end of the stream. The three commands run one
// after another, each on its own connection (handshake, command, closing handshake). Whatever the
// bytes, a command fills at most its buffers, clears them when it fails, and leaves the
// connection lock free.
#include "core/DriverCommands.h"
#include "platform/DriverConnection.h"

#include <QByteArray>
#include <QDir>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

char gRoot[] = "/tmp/corvane-fuzz-driver-XXXXXX";
QString gSocketPath;
std::mutex gReplyLock;
QByteArray gReply;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void serve(int listener)
{
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        QByteArray reply;
        {
            std::lock_guard lock(gReplyLock);
            reply = gReply;
        }
        // The whole stream fits the socket buffer: write it, end it, then drain the requests.
        (void)!::send(client, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_WR);
        char sink[4096];
        while (::read(client, sink, sizeof sink) > 0) { }
        ::close(client);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!mkdtemp(gRoot))
        std::abort();
    std::atexit([] { QDir(QString::fromLocal8Bit(gRoot)).removeRecursively(); });
    gSocketPath = QString::fromLocal8Bit(gRoot) + QStringLiteral("/driver.sock");
    const QByteArray path = gSocketPath.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listener >= 0 && ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 8) == 0);
    std::thread(serve, listener).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0; // more than the socket buffer holds without a reader
    {
        std::lock_guard lock(gReplyLock);
        gReply = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    DriverCommands commands([] {
        auto connection = std::make_unique<DriverConnection>(gSocketPath);
        connection->setReplyTimeout(std::chrono::milliseconds(2000));
        return connection;
    });

    // The label buffer sits between guard bytes: nothing may be written past it.
    unsigned char buffer[8 + 40 + 8];
    std::memset(buffer, 0xA5, sizeof buffer);
    uint64_t diskID = 1;
    commands.requestFromDriverDiskID(&diskID, reinterpret_cast<char*>(buffer + 8), 40, "sda");
    for (int i = 0; i < 8; ++i)
        check(buffer[i] == 0xA5 && buffer[sizeof buffer - 1 - i] == 0xA5);
    check(commands.connectionLockIsFree());
    check(commands.dataPort() == 0);

    commands.requestStatusDisplayStateFromDriver();
    commands.startMirrorRebuildForVolumeWithID(0x5EED0005);
    check(commands.connectionLockIsFree());
    return 0;
}
