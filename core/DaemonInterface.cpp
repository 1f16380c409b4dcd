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
#include <vector>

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
    std::atomic<int> handOffs{0};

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

    // Hands a batch to the main thread in one hop and waits until every handler call has
    // returned, so a slow main thread still holds the reader (and the daemon) back.
    void deliver(const std::vector<ErrorRecordPtr>& batch)
    {
        ErrorRecordHandler current;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (stopRequested)
                return;
            current = handler;
        }
        records += int(batch.size());
        ++handOffs;
        if (current)
            runOnMainThreadAndWait([&] {
                for (const ErrorRecordPtr& record : batch)
                    current(record);
            });
    }

    // Reads records until the stream ends or fails; a partial record at the end is dropped. Each
    // read takes as many bytes as the socket holds (up to kRecordsPerRead records); the whole
    // records among them go to the main thread together, in stream order.
    void readDriverEventRecords()
    {
        static constexpr size_t kRecordsPerRead = 64;
        std::vector<unsigned char> buffer(kRecordsPerRead * kDriverEventRecSize);
        std::vector<ErrorRecordPtr> batch;
        batch.reserve(kRecordsPerRead);
        size_t received = 0;
        for (;;) {
            const int fd = socketDescriptor;
            if (fd < 0)
                return;
            const ssize_t n = ::read(fd, buffer.data() + received, buffer.size() - received);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            received += size_t(n);
            const size_t whole = received / kDriverEventRecSize;
            if (whole == 0)
                continue;
            batch.clear();
            for (size_t i = 0; i < whole; ++i) {
                const DriverEventRec rec = DriverEventRecFromBytes(buffer.data() + i * kDriverEventRecSize);
                if (ErrorRecordPtr record = ErrorRecord::createEventRecordWithDriverEventRec(rec))
                    batch.push_back(std::move(record));
            }
            // The start of the next record moves to the front.
            const size_t used = whole * kDriverEventRecSize;
            std::memmove(buffer.data(), buffer.data() + used, received - used);
            received -= used;
            if (!batch.empty())
                deliver(batch);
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

DaemonInterface::DaemonInterface() : DaemonInterface(Paths::eventSocketPath(), Timing{})
{
}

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

int DaemonInterface::handOffCount() const
{
    return fState->handOffs;
}
