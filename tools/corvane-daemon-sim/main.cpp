// corvane-daemon-sim: plays the RAID daemon and the driver service for tests and the demo.
#include "Scenario.h"

#include "tools/daemon-common/DaemonSockets.h"
#include "tools/daemon-common/DriverService.h"

#include "platform/Paths.h"
#include "platform/SocketIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* const kUsage = R"(usage: corvane-daemon-sim [options]

Plays the RAID daemon and the RAID driver service. Listens on the event socket and the driver
socket under CORVANE_ROOT, writes driver event records from a scenario file to the agent that
connects, and answers driver commands:
  0, 1   opening and closing handshake
  6      disk ID and label of a BSD name, from the disk table (unknown names fail)
  17     start a mirror rebuild: prints "rebuild volume=<ID>"
  27     report the status display state: writes an event with code 13 and the configured state

Options:
  --root DIR            use DIR as CORVANE_ROOT
  --scenario FILE       the records and directives to play (format below)
  --disk BSD=ID[:LABEL] a disk table entry for command 6 (repeatable)
  --status-state N      the state reported for command 27 (default 1)
  --refuse-handshake    fail command 0, as a driver that refuses clients
  --exit-when-done      exit when the scenario has been played (default: keep serving)
  --check               only read the scenario and report whether it is valid
  --help, -h            show this text
  --version             show the version

)";

std::atomic<bool> gStop{false};

void onSignal(int)
{
    gStop = true;
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    static std::mutex outputMutex;
    std::lock_guard<std::mutex> guard(outputMutex);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int listenOn(const QString& path)
{
    QString error;
    // Every user's agent connects, as to the real daemon's sockets.
    const int fd = ListenOnUnixSocket(path, 0666, &error);
    if (fd < 0)
        std::fprintf(stderr, "corvane-daemon-sim: %s\n", error.toLocal8Bit().constData());
    return fd;
}

// Waits up to timeoutMs (negative: until stopped) for a connection.
int acceptOne(int listenFd, int timeoutMs)
{
    return AcceptConnection(listenFd, timeoutMs, gStop);
}

void sleepMs(qint64 ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!gStop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(ms, 20)));
}

// The event stream to the agent: one connection at a time, written by the scenario and by the
// command-27 answer.
class EventChannel {
public:
    explicit EventChannel(int listenFd) : fListen(listenFd) { }

    bool ensureClient(int timeoutMs)
    {
        {
            std::lock_guard<std::mutex> guard(fMutex);
            if (fClient >= 0)
                return true;
        }
        const int fd = acceptOne(fListen, timeoutMs);
        if (fd < 0)
            return false;
        std::lock_guard<std::mutex> guard(fMutex);
        fClient = fd;
        say("client connected");
        return true;
    }

    // Writes bytes, honouring a pending close-after; false when the stream is gone.
    bool write(const QByteArray& bytes)
    {
        std::lock_guard<std::mutex> guard(fMutex);
        if (fClient < 0)
            return false;
        qsizetype size = bytes.size();
        bool closeNow = false;
        if (fCloseAfter >= 0 && size >= fCloseAfter) {
            size = fCloseAfter;
            closeNow = true;
        }
        const bool ok = SendAll(fClient, bytes.constData(), size_t(size));
        if (fCloseAfter >= 0)
            fCloseAfter -= size;
        if (!ok || closeNow) {
            closeLocked(ok ? "stream closed after the given bytes" : "stream lost");
            return false;
        }
        return true;
    }

    void setCloseAfter(qint64 bytes)
    {
        std::lock_guard<std::mutex> guard(fMutex);
        fCloseAfter = bytes;
        if (bytes == 0 && fClient >= 0)
            closeLocked("stream closed");
    }

    void close()
    {
        std::lock_guard<std::mutex> guard(fMutex);
        closeLocked("stream closed");
    }

    bool connected()
    {
        std::lock_guard<std::mutex> guard(fMutex);
        return fClient >= 0;
    }

private:
    void closeLocked(const char* why)
    {
        if (fClient >= 0) {
            ::close(fClient);
            fClient = -1;
            say("%s", why);
        }
        fCloseAfter = -1;
    }

    int fListen;
    std::mutex fMutex;
    int fClient = -1;
    qint64 fCloseAfter = -1;
};

struct DriverSettings {
    std::map<QByteArray, DiskTableEntry> disks;
    int32_t statusState = 1;
    bool refuseHandshake = false;
};

void serveDriverClient(int fd, const DriverSettings& settings, EventChannel& events)
{
    for (;;) {
        DriverService::Request request;
        const DriverService::ReadResult read = DriverService::ReadRequest(fd, &request, std::chrono::seconds(10));
        if (read == DriverService::ReadResult::Oversized)
            say("command %u: oversized request, connection dropped", request.selector);
        if (read != DriverService::ReadResult::Request)
            break;
        const uint32_t selector = request.selector;
        const uint32_t inputSize = uint32_t(request.input.size());
        int32_t status = DriverService::kSuccess;
        QByteArray output;
        switch (selector) {
        case 0:
            status = settings.refuseHandshake ? DriverService::kFailed : DriverService::kSuccess;
            say("command 0 (open)%s", settings.refuseHandshake ? ": refused" : "");
            break;
        case 1:
            say("command 1 (close)");
            break;
        case 6: {
            const std::optional<QByteArray> name = DriverService::DiskNameOfRequest(request.input);
            if (!name) {
                status = DriverService::kFailed;
                say("command 6: input of %u bytes is too short", inputSize);
                break;
            }
            const auto it = settings.disks.find(*name);
            if (it == settings.disks.end()) {
                status = DriverService::kFailed;
                say("command 6 %s: unknown disk", name->constData());
                break;
            }
            output = DriverService::DiskInfoReply(request.capacity, it->second.diskID, it->second.label);
            say("command 6 %s: id=0x%016llX label=\"%s\"", name->constData(),
                static_cast<unsigned long long>(it->second.diskID), it->second.label.constData());
            break;
        }
        case 17: {
            const std::optional<uint64_t> volumeID = DriverService::VolumeIDOfRebuildRequest(request.input);
            if (!volumeID) {
                status = DriverService::kFailed;
                say("command 17: input of %u bytes is too short", inputSize);
                break;
            }
            say("rebuild volume=%llu", static_cast<unsigned long long>(*volumeID));
            break;
        }
        case 27: {
            DriverEventRec rec{};
            rec.fEventCode = 13;
            rec.fDefaultDisplayState = settings.statusState;
            rec.fTimeStamp = uint32_t(std::time(nullptr));
            const bool sent = events.connected() && events.write(DriverEventRecToBytes(rec));
            say("command 27: status state %d %s", settings.statusState,
                sent ? "reported" : "not reported (no agent connected)");
            break;
        }
        default:
            status = DriverService::kUnsupported;
            say("command %u: unknown selector", selector);
            break;
        }
        if (!DriverService::SendReply(fd, request, status, output))
            break;
    }
    ::close(fd);
}

void playScenario(const Scenario& scenario, EventChannel& events)
{
    std::vector<int> chunks;
    qint64 chunkDelay = 50;
    int written = 0;
    for (const ScenarioStep& step : scenario.steps) {
        if (gStop)
            return;
        switch (step.kind) {
        case ScenarioStep::Kind::Chunks:
            chunks = step.sizes;
            break;
        case ScenarioStep::Kind::ChunkDelay:
            chunkDelay = step.value;
            break;
        case ScenarioStep::Kind::CloseAfter:
            events.setCloseAfter(step.value);
            break;
        case ScenarioStep::Kind::Close:
            events.close();
            break;
        case ScenarioStep::Kind::Pause:
            sleepMs(step.value);
            break;
        case ScenarioStep::Kind::WaitClient:
            events.ensureClient(-1);
            break;
        case ScenarioStep::Kind::WaitFile: {
            const QString path = QDir::isAbsolutePath(step.path) || Paths::root().isEmpty()
                ? step.path
                : Paths::root() + QLatin1Char('/') + step.path;
            say("waiting for %s", qPrintable(path));
            while (!gStop && !QFileInfo::exists(path))
                sleepMs(50);
            break;
        }
        case ScenarioStep::Kind::Record: {
            if (!events.ensureClient(-1))
                return;
            const QByteArray bytes = DriverEventRecToBytes(step.record);
            std::vector<int> pieces = chunks;
            chunks.clear();
            int used = 0;
            for (int size : pieces)
                used += size;
            if (used < bytes.size())
                pieces.push_back(int(bytes.size()) - used);
            int offset = 0;
            bool ok = true;
            for (size_t i = 0; i < pieces.size() && ok; ++i) {
                if (i > 0)
                    sleepMs(chunkDelay);
                ok = events.write(bytes.mid(offset, pieces[i]));
                offset += pieces[i];
            }
            if (ok)
                say("record %d written (line %d, code=%u)", ++written, step.line, step.record.fEventCode);
            else
                say("record of line %d cut off", step.line);
            break;
        }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QString scenarioPath;
    DriverSettings settings;
    bool exitWhenDone = false, checkOnly = false;
    std::optional<int32_t> statusOption;
    auto usageError = [](const QString& message) {
        std::fprintf(stderr, "corvane-daemon-sim: %s (see --help)\n", message.toUtf8().constData());
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= argc)
                return std::nullopt;
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            std::fputs(kScenarioFormatHelp, stdout);
            std::fputc('\n', stdout);
            return 0;
        } else if (arg == QLatin1String("--version")) {
            std::printf("corvane-daemon-sim %s\n", CORVANE_VERSION);
            return 0;
        } else if (arg == QLatin1String("--root")) {
            const auto v = value();
            if (!v)
                return usageError(QStringLiteral("--root needs a folder"));
            qputenv("CORVANE_ROOT", v->toLocal8Bit());
        } else if (arg == QLatin1String("--scenario")) {
            const auto v = value();
            if (!v)
                return usageError(QStringLiteral("--scenario needs a file"));
            scenarioPath = *v;
        } else if (arg == QLatin1String("--disk")) {
            const auto v = value();
            if (!v)
                return usageError(QStringLiteral("--disk needs BSD=ID[:LABEL]"));
            QString error;
            const auto entry = ParseDiskOption(*v, &error);
            if (!entry)
                return usageError(error);
            settings.disks[entry->first] = entry->second;
        } else if (arg == QLatin1String("--status-state")) {
            const auto v = value();
            bool ok = false;
            const int n = v ? v->toInt(&ok) : 0;
            if (!ok)
                return usageError(QStringLiteral("--status-state needs a number"));
            statusOption = n;
        } else if (arg == QLatin1String("--refuse-handshake")) {
            settings.refuseHandshake = true;
        } else if (arg == QLatin1String("--exit-when-done")) {
            exitWhenDone = true;
        } else if (arg == QLatin1String("--check")) {
            checkOnly = true;
        } else {
            return usageError(QStringLiteral("unknown argument \"%1\"").arg(arg));
        }
    }

    Scenario scenario;
    if (!scenarioPath.isEmpty()) {
        QFile file(scenarioPath);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "corvane-daemon-sim: cannot read %s: %s\n", scenarioPath.toLocal8Bit().constData(),
                file.errorString().toLocal8Bit().constData());
            return 1;
        }
        QString error;
        const std::optional<Scenario> parsed = ParseScenario(file.readAll(), scenarioPath, &error);
        if (!parsed) {
            std::fprintf(stderr, "corvane-daemon-sim: %s\n", error.toUtf8().constData());
            return 1;
        }
        scenario = *parsed;
    }
    if (checkOnly) {
        say("scenario ok: %zu steps", scenario.steps.size());
        return 0;
    }
    for (const auto& [name, entry] : scenario.disks)
        settings.disks.emplace(name, entry);
    if (statusOption)
        settings.statusState = *statusOption;
    else if (scenario.statusState)
        settings.statusState = *scenario.statusState;

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    const QString eventPath = Paths::eventSocketPath();
    const QString driverPath = Paths::driverSocketPath();
    const int eventListen = listenOn(eventPath);
    const int driverListen = listenOn(driverPath);
    if (eventListen < 0 || driverListen < 0)
        return 1;
    say("listening events=%s driver=%s", eventPath.toLocal8Bit().constData(), driverPath.toLocal8Bit().constData());

    EventChannel events(eventListen);
    std::thread driverThread([&] {
        while (!gStop) {
            const int fd = acceptOne(driverListen, 200);
            if (fd >= 0)
                serveDriverClient(fd, settings, events);
        }
    });

    playScenario(scenario, events);
    say("scenario done");
    while (!exitWhenDone && !gStop)
        sleepMs(100);
    gStop = true;
    driverThread.join();
    events.close();
    ::close(eventListen);
    ::close(driverListen);
    ::unlink(QFile::encodeName(eventPath).constData());
    ::unlink(QFile::encodeName(driverPath).constData());
    return 0;
}
