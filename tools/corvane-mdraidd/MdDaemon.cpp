#include "MdDaemon.h"

#include "Journal.h"

#include "core/DriverCommands.h"
#include "platform/Paths.h"
#include "platform/SocketIO.h"
#include "tools/daemon-common/DaemonSockets.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

// Notifications come in bursts (a failure changes a member's state, degraded and sync_action at
// once); one look after the burst sees the whole change.
constexpr int64_t kSettleMs = 40;
// Counters the kernel does not notify (corrected read errors on some kernels) and spares added
// to a whole array are looked at this often.
constexpr int64_t kSafetyRescanMs = 30000;
// A running sync's progress is read this often, and only while it runs.
constexpr int64_t kProgressMs = 5000;

int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t wallClock()
{
    return uint32_t(std::time(nullptr));
}

QString describe(const DriverEventRec& rec)
{
    QString text = QStringLiteral("event %1").arg(rec.fEventCode);
    const QByteArray volume = FixedFieldText(rec.fVolumeBSDName);
    const QByteArray disk = FixedFieldText(rec.fDiskBSDName);
    if (!volume.isEmpty())
        text += QStringLiteral(" volume %1 (%2)")
                    .arg(QString::fromUtf8(FixedFieldText(rec.fVolumeName)), QString::fromUtf8(volume));
    if (!disk.isEmpty())
        text += QStringLiteral(" disk %1").arg(QString::fromUtf8(disk));
    if (rec.fCount)
        text += QStringLiteral(" count %1").arg(rec.fCount);
    return text;
}

// Reads an attribute to its end, which is what re-arms its notification.
bool drainAttribute(int fd)
{
    char buffer[4096];
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0)
            return errno == EINTR ? true : false;
    }
}

} // namespace

MdDaemon::MdDaemon(MdDaemonOptions options)
    : fOptions(std::move(options)),
      fSysfs(fOptions.sysfsRoot, fOptions.devRoot),
      fCommands(fSysfs, fMapper),
      fBacklog(fOptions.backlogCapacity)
{
}

MdDaemon::~MdDaemon()
{
    closeAll();
}

bool MdDaemon::start()
{
    QString error;
    // Reading events and status is open to every local user; changing an array is checked per
    // command from the caller's credentials.
    fEventListen = ListenOnUnixSocket(Paths::eventSocketPath(), 0666, &error);
    if (fEventListen >= 0)
        fDriverListen = ListenOnUnixSocket(Paths::driverSocketPath(), 0666, &error);
    if (fEventListen < 0 || fDriverListen < 0) {
        Journal::log(LOG_ERR, error);
        return false;
    }
    fSocketsServed = true;
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    fSignalFd = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN);
    if (fOptions.useUdev)
        openUdev();
    Journal::log(LOG_INFO,
        QStringLiteral("serving events at %1 and driver commands at %2")
            .arg(Paths::eventSocketPath(), Paths::driverSocketPath()));
    // The agent's unit starts after this one: it finds the sockets in place.
    sd_notify(0, "READY=1");
    return true;
}

void MdDaemon::openUdev()
{
    fUdev = udev_new();
    // Without a udev daemon (a rescue system) the kernel's own events are all there is.
    const char* source = QFileInfo::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
    fUdevMonitor = fUdev ? udev_monitor_new_from_netlink(fUdev, source) : nullptr;
    if (!fUdevMonitor || udev_monitor_filter_add_match_subsystem_devtype(fUdevMonitor, "block", nullptr) < 0 ||
        udev_monitor_enable_receiving(fUdevMonitor) < 0) {
        Journal::log(LOG_WARNING,
            QStringLiteral("no udev events (%1); arrays created or stopped are seen at the next look")
                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        if (fUdevMonitor)
            udev_monitor_unref(fUdevMonitor);
        fUdevMonitor = nullptr;
    }
}

void MdDaemon::drainUdev()
{
    while (udev_device* device = udev_monitor_receive_device(fUdevMonitor)) {
        const char* name = udev_device_get_sysname(device);
        const char* action = udev_device_get_action(device);
        // Any block device may be a member; md devices come and go with their arrays.
        if (name && std::strncmp(name, "md", 2) == 0 && action)
            Journal::log(LOG_INFO, QStringLiteral("%1: %2").arg(QString::fromUtf8(name), QString::fromUtf8(action)));
        udev_device_unref(device);
        if (fRescanAtMs < 0)
            fRescanAtMs = monotonicMs() + kSettleMs;
    }
}

int MdDaemon::run()
{
    fRescanAtMs = monotonicMs();
    for (;;) {
        std::vector<pollfd> fds;
        enum class Source { Signal, Udev, EventListen, DriverListen, EventClient, DriverClient, Watch };
        std::vector<std::pair<Source, QString>> sources;
        auto add = [&](int fd, short events, Source source, const QString& path = {}) {
            fds.push_back(pollfd{fd, events, 0});
            sources.emplace_back(source, path);
        };
        add(fSignalFd, POLLIN, Source::Signal);
        if (fUdevMonitor)
            add(udev_monitor_get_fd(fUdevMonitor), POLLIN, Source::Udev);
        add(fEventListen, POLLIN, Source::EventListen);
        add(fDriverListen, POLLIN, Source::DriverListen);
        for (const EventClient& client : fEventClients)
            add(client.fd, POLLIN, Source::EventClient);
        for (int fd : fDriverClients)
            add(fd, POLLIN, Source::DriverClient);
        for (const auto& [path, fd] : fWatches)
            add(fd, POLLPRI, Source::Watch, path);

        const int64_t now = monotonicMs();
        int64_t next = now + 3600 * 1000;
        for (int64_t due : {fRescanAtMs, fSafetyRescanAtMs, fProgressAtMs})
            if (due >= 0)
                next = std::min(next, due);
        if (const auto deadline = fMapper.nextDeadlineMs())
            next = std::min(next, *deadline);
        const int ready = ::poll(fds.data(), fds.size(), int(std::max<int64_t>(0, next - now)));
        if (ready < 0 && errno != EINTR) {
            Journal::log(LOG_ERR, QStringLiteral("poll failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            return 1;
        }

        std::vector<int> closedEventClients, closedDriverClients;
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const auto& [source, path] = sources[i];
            switch (source) {
            case Source::Signal: {
                signalfd_siginfo info{};
                while (::read(fSignalFd, &info, sizeof info) == ssize_t(sizeof info)) {
                    if (info.ssi_signo == SIGHUP) {
                        Journal::log(LOG_INFO, QStringLiteral("looking at every array again"));
                        fRescanAtMs = monotonicMs();
                    } else {
                        Journal::log(LOG_INFO, QStringLiteral("stopping"));
                        closeAll();
                        return 0;
                    }
                }
                break;
            }
            case Source::Udev:
                drainUdev();
                break;
            case Source::EventListen:
                acceptEventClient();
                break;
            case Source::DriverListen:
                acceptDriverClient();
                break;
            case Source::EventClient: {
                // The agent never writes; readable means it left (or sent something to ignore).
                char scratch[256];
                const ssize_t got = ::recv(fds[i].fd, scratch, sizeof scratch, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                    closedEventClients.push_back(fds[i].fd);
                break;
            }
            case Source::DriverClient:
                if (!serveDriverRequest(fds[i].fd))
                    closedDriverClients.push_back(fds[i].fd);
                break;
            case Source::Watch:
                if (!drainAttribute(fds[i].fd)) {
                    // The attribute is gone with its member or array; the next look drops it.
                    ::close(fds[i].fd);
                    fWatches.erase(path);
                }
                if (fRescanAtMs < 0)
                    fRescanAtMs = monotonicMs() + kSettleMs;
                break;
            }
        }
        for (int fd : closedEventClients) {
            std::erase_if(fEventClients, [fd](const EventClient& c) { return c.fd == fd; });
            ::close(fd);
            Journal::log(LOG_INFO, QStringLiteral("agent left the event socket"));
        }
        for (int fd : closedDriverClients) {
            std::erase(fDriverClients, fd);
            ::close(fd);
        }

        const int64_t after = monotonicMs();
        const auto mapperDeadline = fMapper.nextDeadlineMs();
        if ((fRescanAtMs >= 0 && after >= fRescanAtMs) || (fSafetyRescanAtMs >= 0 && after >= fSafetyRescanAtMs) ||
            (mapperDeadline && after >= *mapperDeadline))
            rescan();
        if (fProgressAtMs >= 0 && after >= fProgressAtMs)
            logProgress();
    }
}

void MdDaemon::rescan()
{
    const int64_t now = monotonicMs();
    fRescanAtMs = -1;
    fSafetyRescanAtMs = now + kSafetyRescanMs;
    std::vector<MdArray> arrays = fSysfs.readArrays();
    for (const MdArray& array : arrays)
        if (!std::any_of(
                fArrays.begin(), fArrays.end(), [&](const MdArray& a) { return a.kernelName == array.kernelName; }))
            Journal::log(LOG_INFO,
                QStringLiteral("watching %1 (%2, %3, %4 of %5 members, %6)")
                    .arg(QString::fromUtf8(array.kernelName), QString::fromUtf8(array.name),
                        QString::fromUtf8(array.level))
                    .arg(array.raidDisks - array.degraded)
                    .arg(array.raidDisks)
                    .arg(QString::fromUtf8(array.arrayState)));
    for (const MdArray& array : fArrays)
        if (!std::any_of(
                arrays.begin(), arrays.end(), [&](const MdArray& a) { return a.kernelName == array.kernelName; }))
            Journal::log(LOG_INFO, QStringLiteral("%1 is gone").arg(QString::fromUtf8(array.kernelName)));
    for (const DriverEventRec& record : fMapper.update(arrays, wallClock(), now))
        dispatch(record);
    updateWatches(arrays);
    const bool syncing = std::any_of(arrays.begin(), arrays.end(), [](const MdArray& a) { return a.syncRunning(); });
    for (const MdArray& array : arrays)
        if (!array.syncRunning())
            fProgressStep.erase(array.kernelName);
    if (syncing && fProgressAtMs < 0)
        fProgressAtMs = now + kProgressMs;
    else if (!syncing)
        fProgressAtMs = -1;
    fArrays = std::move(arrays);
}

void MdDaemon::logProgress()
{
    fProgressAtMs = -1;
    bool syncing = false;
    for (const MdArray& array : fArrays) {
        if (!array.syncRunning())
            continue;
        const auto done = fSysfs.readSyncCompleted(array.kernelName);
        if (!done)
            continue;
        syncing = true;
        const int tenth = int(done->first * 10 / done->second);
        auto& [action, logged] = fProgressStep[array.kernelName];
        if (action != array.syncAction) {
            // A new sync counts from its own start.
            action = array.syncAction;
            logged = 0;
        }
        if (tenth > logged) {
            logged = tenth;
            Journal::log(LOG_INFO,
                QStringLiteral("%1: %2 at %3%")
                    .arg(QString::fromUtf8(array.kernelName), QString::fromUtf8(array.syncAction))
                    .arg(tenth * 10));
        }
    }
    if (syncing)
        fProgressAtMs = monotonicMs() + kProgressMs;
}

void MdDaemon::updateWatches(const std::vector<MdArray>& arrays)
{
    std::map<QString, int> kept;
    for (const MdArray& array : arrays) {
        for (const QString& path : fSysfs.notifiedAttributes(array)) {
            auto it = fWatches.find(path);
            if (it != fWatches.end()) {
                kept.insert(*it);
                fWatches.erase(it);
                continue;
            }
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                continue;
            drainAttribute(fd);
            kept.emplace(path, fd);
        }
    }
    for (const auto& [path, fd] : fWatches)
        ::close(fd);
    fWatches = std::move(kept);
}

void MdDaemon::dispatch(const DriverEventRec& record, bool keep)
{
    const QString text = describe(record);
    bool delivered = false;
    for (auto it = fEventClients.begin(); it != fEventClients.end();) {
        if (sendToClient(it->fd, record)) {
            delivered = true;
            ++it;
        } else {
            ::close(it->fd);
            it = fEventClients.erase(it);
            Journal::log(LOG_WARNING, QStringLiteral("agent stopped reading; connection closed"));
        }
    }
    if (!delivered && keep)
        fBacklog.push(record);
    Journal::logEvent(text +
            (delivered     ? QStringLiteral(" sent")
                    : keep ? QStringLiteral(" kept until an agent connects")
                           : QStringLiteral(" not sent: no agent connected")),
        record.fEventCode, FixedFieldText(record.fVolumeBSDName), FixedFieldText(record.fDiskBSDName));
}

bool MdDaemon::sendToClient(int fd, const DriverEventRec& record)
{
    const QByteArray bytes = DriverEventRecToBytes(record);
    return SendAll(fd, bytes.constData(), size_t(bytes.size()));
}

void MdDaemon::acceptEventClient()
{
    const int fd = ::accept4(fEventListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // An agent that stops reading must not stall the daemon.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    uid_t uid = 0;
    const bool mayAct = PeerMayAct(fd, fOptions.adminGroup, &uid);
    Journal::log(LOG_INFO, QStringLiteral("agent connected to the event socket (user %1)").arg(uid));
    // What was kept while nobody listened goes to an agent of root or the admins only: anybody
    // may watch, but an ordinary user must not take the kept records away from the system's agent.
    if (mayAct && !fBacklog.empty()) {
        const std::vector<DriverEventRec> kept = fBacklog.takeAll();
        Journal::log(LOG_INFO, QStringLiteral("delivering %1 kept records").arg(kept.size()));
        for (size_t i = 0; i < kept.size(); ++i) {
            if (!sendToClient(fd, kept[i])) {
                for (size_t j = i; j < kept.size(); ++j)
                    fBacklog.push(kept[j]);
                ::close(fd);
                return;
            }
        }
    }
    if (fStateReportWanted) {
        fStateReportWanted = false;
        DriverEventRec report = MdEventRecord(13, nullptr, nullptr, wallClock());
        report.fDefaultDisplayState = MdStatusDisplayState(fSysfs.readArrays());
        if (!sendToClient(fd, report)) {
            ::close(fd);
            return;
        }
        Journal::log(
            LOG_INFO, QStringLiteral("status display state %1 reported on connect").arg(report.fDefaultDisplayState));
    }
    fEventClients.push_back({fd, mayAct});
}

void MdDaemon::acceptDriverClient()
{
    const int fd = ::accept4(fDriverListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    fDriverClients.push_back(fd);
}

bool MdDaemon::serveDriverRequest(int fd)
{
    DriverService::Request request;
    switch (DriverService::ReadRequest(fd, &request, std::chrono::seconds(2))) {
    case DriverService::ReadResult::Closed:
        return false;
    case DriverService::ReadResult::Oversized:
        Journal::log(LOG_WARNING,
            QStringLiteral("driver command %1: oversized request, connection dropped").arg(request.selector));
        return false;
    case DriverService::ReadResult::Request:
        break;
    }
    const bool mayAct =
        request.selector == DriverCommands::kStartMirrorRebuild && PeerMayAct(fd, fOptions.adminGroup, nullptr);
    const MdDriverCommands::Answer answer = fCommands.handle(request, mayAct, wallClock());
    if (!answer.logLine.isEmpty())
        Journal::log(answer.status == DriverService::kSuccess ? LOG_INFO : LOG_WARNING,
            QStringLiteral("driver command %1: %2").arg(request.selector).arg(answer.logLine));
    const bool replied = DriverService::SendReply(fd, request, answer.status, answer.output);
    // A state report is an answer to whoever listens now; kept for later it would be stale. The
    // agent asks before its reader connects, so without a listener a fresh report waits for it.
    if (answer.event) {
        if (fEventClients.empty())
            fStateReportWanted = true;
        dispatch(*answer.event, false);
    }
    return replied;
}

void MdDaemon::closeAll()
{
    for (const EventClient& client : fEventClients)
        ::close(client.fd);
    fEventClients.clear();
    for (int fd : fDriverClients)
        ::close(fd);
    fDriverClients.clear();
    for (const auto& [path, fd] : fWatches)
        ::close(fd);
    fWatches.clear();
    for (int* fd : {&fEventListen, &fDriverListen, &fSignalFd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (fUdevMonitor)
        udev_monitor_unref(fUdevMonitor);
    fUdevMonitor = nullptr;
    if (fSocketsServed) {
        ::unlink(QFile::encodeName(Paths::eventSocketPath()).constData());
        ::unlink(QFile::encodeName(Paths::driverSocketPath()).constData());
        fSocketsServed = false;
    }
    if (fUdev)
        udev_unref(fUdev);
    fUdev = nullptr;
}
