// Corvane-Worker: the telemetry worker. Started by the agent as "Corvane-Worker transport stdio",
// it reads job frames from standard input until end of file, answers each request with
// jobStarted and then a result, and writes diagnostics to standard error.
//
// SendEvent payloads are appended as JSON lines to the telemetry spool in the log folder, or
// POSTed to an HTTPS endpoint when the configuration file names one:
//   <application support>/TelemetryWorker.json
//   {"endpoint": "https://host/path", "caFile": "/optional/ca.pem", "timeoutSeconds": 15}
#include "telemetry/FrameCodec.h"
#include "WorkerConfiguration.h"

#include "Jobs.pb.h"
#include "Telemetry.pb.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kUsage = "usage: Corvane-Worker transport stdio";

void diagnostic(const QString& text)
{
    const QByteArray line = "Corvane-Worker: " + text.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.constData(), static_cast<size_t>(line.size()));
}

using Configuration = WorkerConfiguration;

Configuration loadConfiguration()
{
    const QString path = Paths::applicationSupportFile(QStringLiteral("TelemetryWorker.json"));
    QFile file(path);
    if (!file.exists())
        return Configuration{};
    if (!file.open(QIODevice::ReadOnly)) {
        diagnostic(QStringLiteral("cannot read %1; using the spool").arg(path));
        return Configuration{};
    }
    return ParseWorkerConfiguration(file.read(1024 * 1024), path, diagnostic);
}

// ---- output

std::mutex gOutputLock;

void sendFrame(const Zel::Jobs::Frame& frame)
{
    std::lock_guard lock(gOutputLock);
    try {
        writeFrame(STDOUT_FILENO, frame);
    } catch (const std::exception& error) {
        diagnostic(QStringLiteral("cannot write a frame: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

struct Failure {
    std::string type;
    int code = 0;
    std::string message;
};

// ---- delivery

struct Job {
    std::string jobID;
    google::protobuf::Any payload;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

QByteArray eventLine(const Zel::Telemetry::Messages::SendEvent& event)
{
    QJsonObject properties;
    for (const auto& [key, value] : event.properties())
        properties.insert(QString::fromStdString(key), QString::fromStdString(value));
    QJsonObject measurements;
    for (const auto& [key, value] : event.measurements())
        measurements.insert(QString::fromStdString(key), value);
    QJsonObject line;
    line.insert(QStringLiteral("event"), QString::fromStdString(event.eventname()));
    line.insert(QStringLiteral("properties"), properties);
    line.insert(QStringLiteral("measurements"), measurements);
    line.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

constexpr off_t kSpoolRotationSize = 16 * 1024 * 1024; // then renamed to Telemetry.jsonl.0, the older copy replaced

// Appends one line to the spool. Every member of the corvane group appends to the same file
// (0660 in the set-group-ID log folder); an exclusive lock keeps the size check, the write and
// the repair of a short write together.
std::optional<Failure> appendToSpool(const QByteArray& line)
{
    const QString folder = Paths::logFolder();
    QDir().mkpath(folder);
    const QString spool = folder + QStringLiteral("/Telemetry.jsonl");
    const QByteArray path = QFile::encodeName(spool);
    auto failure = [&](int error, const std::string& what) {
        return Failure{"spoolWriteFailed", error,
            what + " " + path.toStdString() + (error ? std::string(": ") + std::strerror(error) : std::string())};
    };
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0)
            return failure(errno, "cannot open");
        struct stat st { };
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            return failure(error, "cannot lock");
        }
        // A file this process just made gets the group's write bit the umask took away.
        if (st.st_size == 0 && st.st_uid == ::geteuid())
            ::fchmod(fd, 0660);
        if (st.st_nlink == 0 && attempt < 3) {
            ::close(fd); // renamed away by another writer meanwhile: open the new file
            continue;
        }
        if (st.st_size >= kSpoolRotationSize && attempt < 3) {
            // One generation is kept; the lock is held, so no other writer rotates it twice.
            const QByteArray old = path + ".0";
            const bool rotated = ::rename(path.constData(), old.constData()) == 0;
            ::close(fd);
            if (!rotated)
                return failure(errno, "cannot rotate");
            continue;
        }
        ssize_t n;
        do {
            n = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
        } while (n < 0 && errno == EINTR);
        const int error = errno;
        std::optional<Failure> result;
        if (n != line.size()) {
            // A torn line would have the next event glued to it: cut the file back to where it ended.
            if (n > 0 && ::ftruncate(fd, st.st_size) != 0)
                diagnostic(QStringLiteral("cannot cut a torn line off %1: %2")
                               .arg(spool, QString::fromLocal8Bit(std::strerror(errno))));
            result = failure(n < 0 ? error : 0, n < 0 ? "cannot append to" : "short write (no space left?) to");
        }
        ::close(fd);
        return result;
    }
}

int abortWhenCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

size_t discardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

std::optional<Failure> postToEndpoint(
    const Configuration& configuration, const QByteArray& line, std::atomic<bool>& cancelled)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return Failure{"deliveryFailed", 0, "cannot create an HTTP session"};
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = configuration.endpoint.toUtf8();
    const QByteArray caFile = QFile::encodeName(configuration.caFile);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, line.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(line.size()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(5L, configuration.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, configuration.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        const std::string text = errorText[0] ? errorText : curl_easy_strerror(result);
        return Failure{"deliveryFailed", static_cast<int>(result), text};
    }
    if (status < 200 || status >= 300)
        return Failure{
            "httpStatus", static_cast<int>(status), "the endpoint answered with HTTP status " + std::to_string(status)};
    return std::nullopt;
}

// ---- the job runner: one job at a time, in arrival order

class Runner {
public:
    explicit Runner(Configuration configuration) : fConfiguration(std::move(configuration)), fThread([this] { run(); })
    {
    }

    void enqueue(Job job)
    {
        {
            std::lock_guard lock(fLock);
            fActive[job.jobID] = job.cancelled;
            fQueue.push_back(std::move(job));
        }
        fCondition.notify_one();
    }

    void cancel(const std::string& jobID)
    {
        std::lock_guard lock(fLock);
        auto it = fActive.find(jobID);
        if (it != fActive.end())
            it->second->store(true);
    }

    // Finishes the queued jobs, then stops.
    void finish()
    {
        {
            std::lock_guard lock(fLock);
            fStopping = true;
        }
        fCondition.notify_one();
        fThread.join();
    }

private:
    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(fLock);
                fCondition.wait(lock, [this] { return fStopping || !fQueue.empty(); });
                if (fQueue.empty())
                    return;
                job = std::move(fQueue.front());
                fQueue.pop_front();
            }
            Zel::Jobs::Frame frame;
            auto* result = frame.mutable_result();
            result->set_jobid(job.jobID);
            perform(job, *result->mutable_outcome());
            {
                std::lock_guard lock(fLock);
                fActive.erase(job.jobID);
            }
            sendFrame(frame);
        }
    }

    void perform(const Job& job, Zel::Jobs::Outcome& outcome)
    {
        auto fail = [&outcome](const Failure& failure) {
            auto* error = outcome.mutable_failed()->mutable_error();
            error->set_type(failure.type);
            error->set_code(failure.code);
            error->set_message(failure.message);
        };
        if (job.cancelled->load()) {
            outcome.mutable_canceled();
            return;
        }
        const auto& payload = job.payload;
        if (payload.Is<Zel::Telemetry::Messages::SendEvent>()) {
            Zel::Telemetry::Messages::SendEvent event;
            if (!payload.UnpackTo(&event)) {
                fail({"invalidPayload", 0, "the SendEvent payload could not be decoded"});
                return;
            }
            const QByteArray line = eventLine(event);
            std::optional<Failure> failure;
            if (fConfiguration.endpoint.isEmpty())
                failure = appendToSpool(line);
            else
                failure = postToEndpoint(fConfiguration, line, *job.cancelled);
            if (failure && job.cancelled->load()) {
                outcome.mutable_canceled();
            } else if (failure) {
                diagnostic(
                    QStringLiteral("event \"%1\" not delivered: %2")
                        .arg(QString::fromStdString(event.eventname()), QString::fromStdString(failure->message)));
                fail(*failure);
            } else {
                outcome.mutable_succeeded();
            }
        } else if (payload.Is<Zel::Jobs::WellKnown::Ping>()) {
            outcome.mutable_succeeded();
        } else if (payload.Is<Zel::Jobs::WellKnown::Echo>()) {
            Zel::Jobs::WellKnown::Echo echo;
            if (!payload.UnpackTo(&echo)) {
                fail({"invalidPayload", 0, "the Echo payload could not be decoded"});
                return;
            }
            Zel::Jobs::WellKnown::EchoResult answer;
            answer.set_value(echo.value());
            outcome.mutable_succeeded()->mutable_payload()->PackFrom(answer);
        } else {
            fail({"unknownPayload", 0, "no handler for payload type \"" + payload.type_url() + "\""});
        }
    }

    Configuration fConfiguration;
    std::mutex fLock;
    std::condition_variable fCondition;
    std::deque<Job> fQueue;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> fActive;
    bool fStopping = false;
    std::thread fThread;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s\n\nRuns telemetry jobs for Corvane Monitor: reads job frames on standard input until end of\n"
                    "file and answers them on standard output. Events go to the spool\n"
                    "<log folder>/Telemetry.jsonl, or to the HTTPS endpoint named in\n"
                    "<application support>/TelemetryWorker.json ({\"endpoint\": \"https://...\"}).\n",
            kUsage);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Corvane-Worker %s\n", CORVANE_VERSION);
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "transport") != 0 || std::strcmp(argv[2], "stdio") != 0) {
        std::fprintf(stderr, "Corvane-Worker: %s\n", kUsage);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN); // a vanished agent shows up as a write error

    const Configuration configuration = loadConfiguration();
    if (!configuration.endpoint.isEmpty())
        curl_global_init(CURL_GLOBAL_DEFAULT);
    diagnostic(configuration.endpoint.isEmpty()
            ? QStringLiteral("started; events go to the spool")
            : QStringLiteral("started; events go to https://%1").arg(QUrl(configuration.endpoint).host()));

    Runner runner(configuration);
    FrameReader reader = FrameReader::forFileDescriptor(STDIN_FILENO);
    int exitCode = 0;
    try {
        Zel::Jobs::Frame frame;
        while (reader.readFrame(frame)) {
            if (frame.has_request()) {
                const auto& request = frame.request();
                if (request.jobid().size() != 16) {
                    diagnostic(QStringLiteral("ignoring a request with a %1-byte job ID").arg(request.jobid().size()));
                    continue;
                }
                Zel::Jobs::Frame started;
                started.mutable_jobstarted()->set_jobid(request.jobid());
                sendFrame(started);
                if (request.protocolversion() != 1) {
                    Zel::Jobs::Frame reply;
                    reply.mutable_result()->set_jobid(request.jobid());
                    auto* error = reply.mutable_result()->mutable_outcome()->mutable_failed()->mutable_error();
                    error->set_type("unsupportedProtocolVersion");
                    error->set_code(request.protocolversion());
                    error->set_message("only protocol version 1 is supported");
                    sendFrame(reply);
                    continue;
                }
                runner.enqueue(Job{request.jobid(), request.payload(), std::make_shared<std::atomic<bool>>(false)});
            } else if (frame.has_cancel()) {
                runner.cancel(frame.cancel().jobid());
            }
        }
    } catch (const std::exception& error) {
        diagnostic(QStringLiteral("stopped reading: %1").arg(QString::fromLocal8Bit(error.what())));
        exitCode = 1;
    }
    runner.finish();
    if (!configuration.endpoint.isEmpty())
        curl_global_cleanup();
    return exitCode;
}
