#include "core/DaemonInterface.h"

#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/PeerCredentials.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

struct DaemonInterface::State {
    QString socketPath;
    Timing timing;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
    ErrorRecordHandler handler;
    std::function<void(const QString&)> refusalLog;
    QString lastRefusal; // a squatter refused at every retry is logged once

    std::atomic<bool> canCheckForErrors{false};
    std::atomic<int> socketDescriptor{-1};
    std::atomic<int> connections{0};
    std::atomic<int> records{0};

    bool stopping()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return stopRequested;
    }

    // Sleeps for the interval; false when a stop was requested meanwhile.
    bool sleepFor(std::chrono::milliseconds interval)
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, interval, [this] { return stopRequested; });
        return !stopRequested;
    }

    // Creates a local stream socket and connects it to the path. On failure no socket is left open.
    bool createSocketWithPath(const QByteArray& path)
    {
        sockaddr_un address{};
        if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
            return false;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            socketDescriptor = -1;
            return false;
        }
        socketDescriptor = fd;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            closeSocket();
            return false;
        }
        if (const std::optional<QString> refusal = UntrustedSocketPeer(fd, socketPath)) {
            closeSocket();
            std::function<void(const QString&)> log;
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (*refusal != lastRefusal)
                    log = refusalLog;
                lastRefusal = *refusal;
            }
            if (log)
                log(*refusal);
            return false;
        }
        return true;
    }

    void closeSocket()
    {
        std::lock_guard<std::mutex> guard(mutex); // the destructor's shutdown() must not hit a reused number
        const int fd = socketDescriptor.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }

    void deliver(const ErrorRecordPtr& record)
    {
        ErrorRecordHandler current;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (stopRequested)
                return;
            current = handler;
        }
        ++records;
        if (current)
            runOnMainThreadAndWait([&] { current(record); });
    }

    // Reads records until the stream ends or fails; a partial record at the end is dropped.
    void readDriverEventRecords()
    {
        unsigned char buffer[kDriverEventRecSize];
        size_t received = 0;
        for (;;) {
            const int fd = socketDescriptor;
            if (fd < 0)
                return;
            const ssize_t n = ::read(fd, buffer + received, kDriverEventRecSize - received);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            received += size_t(n);
            if (received < kDriverEventRecSize)
                continue;
            received = 0;
            const DriverEventRec rec = DriverEventRecFromBytes(buffer);
            if (ErrorRecordPtr record = ErrorRecord::createEventRecordWithDriverEventRec(rec))
                deliver(record);
        }
    }

    void run()
    {
        while (!canCheckForErrors) {
            if (!sleepFor(timing.permissionPoll))
                return;
        }
        const QByteArray path = socketPath.toLocal8Bit();
        while (!stopping()) {
            while (!createSocketWithPath(path)) {
                if (!sleepFor(timing.reconnectDelay))
                    return;
            }
            if (stopping()) {
                closeSocket();
                return;
            }
            ++connections;
            readDriverEventRecords();
            closeSocket();
            if (!sleepFor(timing.pauseAfterStream))
                return;
        }
    }
};

DaemonInterface::DaemonInterface() : DaemonInterface(Paths::eventSocketPath(), Timing{}) {}

DaemonInterface::DaemonInterface(QString socketPath, Timing timing) : fState(std::make_shared<State>())
{
    fState->socketPath = std::move(socketPath);
    fState->timing = timing;
    std::thread([state = fState] { state->run(); }).detach();
}

DaemonInterface::~DaemonInterface()
{
    {
        std::lock_guard<std::mutex> guard(fState->mutex);
        fState->stopRequested = true;
        fState->handler = nullptr;
        fState->refusalLog = nullptr;
    }
    fState->wake.notify_all();
    // Wake a blocked read; the thread closes the descriptor itself.
    std::lock_guard<std::mutex> guard(fState->mutex);
    const int fd = fState->socketDescriptor;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void DaemonInterface::setErrorRecordHandler(ErrorRecordHandler handler)
{
    std::lock_guard<std::mutex> guard(fState->mutex);
    fState->handler = std::move(handler);
}

void DaemonInterface::setRefusalLog(std::function<void(const QString&)> log)
{
    std::lock_guard<std::mutex> guard(fState->mutex);
    fState->refusalLog = std::move(log);
}

void DaemonInterface::setCanCheckForErrors(bool canCheck)
{
    fState->canCheckForErrors = canCheck;
    fState->wake.notify_all();
}

bool DaemonInterface::canCheckForErrors() const
{
    return fState->canCheckForErrors;
}

int DaemonInterface::socketDescriptor() const
{
    return fState->socketDescriptor;
}

int DaemonInterface::connectionCount() const
{
    return fState->connections;
}

int DaemonInterface::recordCount() const
{
    return fState->records;
}
