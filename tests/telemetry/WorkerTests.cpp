// The real Corvane-Worker (and a few misbehaving stand-ins) through DedicatedProcessTransport.
#include "TelemetryTestSupport.h"
#include "TestSupport.h"

#include "Telemetry.pb.h"
#include "telemetry/DedicatedProcessTransport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Zel::Telemetry::Messages::SendEvent;

namespace {

QString workerBinary()
{
    return buildBinary(QStringLiteral("Corvane-Worker"));
}

// The spool file under the test's temporary root, which the worker appends to when no HTTPS
// endpoint is configured; every spool check reads it through spoolLines.
QString spoolPath(const TempRoot& root)
{
    return root.file(QStringLiteral("var/log/corvane/Telemetry.jsonl"));
}

// Splits the spool on newlines and drops the empty piece after the final newline, so a spool of N
// complete lines gives N entries: "a\nb\n" gives ["a", "b"], while a trailing fragment without its
// newline stays as a last entry.
QList<QByteArray> spoolLines(const TempRoot& root)
{
    QList<QByteArray> lines = readFile(spoolPath(root)).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The process ids of "Transport started (pid N)" lines, in order.
QList<pid_t> startedPids(const LogCollector& log)
{
    QList<pid_t> pids;
    // The prefix "Transport started (pid " is 23 characters, so mid(23) leaves "N)" and chopped(1)
    // drops the parenthesis: "Transport started (pid 4121)" gives 4121. Order follows the log, so
    // index 0 is the first worker launched.
    for (const QString& line : log.lines())
        if (line.startsWith(QStringLiteral("Transport started (pid ")))
            pids << line.mid(23).chopped(1).toInt();
    return pids;
}

// Signal 0 sends nothing and only checks that the pid exists; only ESRCH counts as gone, so EPERM
// or a live process gives false. An unreaped zombie still exists, so true also shows the child was
// reaped.
bool processGone(pid_t pid)
{
    return ::kill(pid, 0) < 0 && errno == ESRCH;
}

// The body follows a /bin/sh shebang and gets a closing newline; owner read, write and execute
// (0700) let the client or transport launch the file as a worker in place of the real binary.
QString writeScript(const TempRoot& root, const QString& name, const QByteArray& body)
{
    const QString path = root.file(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Writes the worker's configuration under the temporary root; the tests point it at an HTTPS or
// plain HTTP endpoint, and removing the file sends the next worker back to the spool.
void writeConfiguration(const TempRoot& root, const QByteArray& json)
{
    QFile file(root.file(QStringLiteral("var/lib/corvane/TelemetryWorker.json")));
    file.open(QIODevice::WriteOnly);
    file.write(json);
}

// done turns true only after outcome is assigned, so a test that polls done through waitUntil then
// reads a complete outcome.
struct Outcome {
    bool done = false;
    JobOutcome outcome;
};

// Starts a job and records its outcome once it is delivered.
std::shared_ptr<Outcome> track(const std::shared_ptr<Job>& job)
{
    // The caller has already started the job. The job must be a JobType for the completion hook;
    // the result is shared so the callback keeps it alive whatever order the job and test scope
    // end in.
    auto result = std::make_shared<Outcome>();
    auto* jobType = dynamic_cast<JobType*>(job.get());
    jobType->completion().whenDelivered([result](const JobOutcome& outcome) {
        result->outcome = outcome;
        result->done = true;
    });
    return result;
}

class WorkerTest : public ::testing::Test {
protected:
    // Every client built here logs into the fixture's collector, so startedPids and log.count see
    // both transport lines and the worker's "[worker]" lines; idle stays unset unless a test
    // passes a delay such as 0.2.
    std::unique_ptr<JobsClient> makeClient(std::optional<double> idle = std::nullopt, QString path = workerBinary())
    {
        JobsClientOptions options;
        options.log = log.sink();
        options.idleShutdownDelay = idle;
        return std::make_unique<JobsClient>(path, options);
    }

    // The spool and the worker configuration that the tests read and write both live under this
    // root.
    TempRoot root;
    LogCollector log;
};

// Only the name is set; properties and measurements stay empty.
SendEvent event(const std::string& name)
{
    SendEvent message;
    message.set_eventname(name);
    return message;
}

} // namespace

TEST_F(WorkerTest, EventIsAppendedToTheSpoolAsOneJsonLine)
{
    auto client = makeClient();
    // The name and property carry quotes, a newline, a tab, a backslash and non-ASCII text, so the
    // one-line and exact-value checks below pass only if the record escapes them in its JSON.
    SendEvent message = event("Disk \"appeared\"\nnow");
    (*message.mutable_properties())["Model"] = "Ström\t\"X\"\\";
    (*message.mutable_properties())["Bus"] = "SATA";
    (*message.mutable_measurements())["Size"] = 1.5e12;
    // Taken one second back so the final comparison tolerates clock granularity between this
    // process and the worker's timestamp.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    auto result = track(client->job(message).start());
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
    EXPECT_TRUE(result->outcome.succeeded());

    const QList<QByteArray> lines = spoolLines(root);
    // Exactly one line: the newline inside the event name must not split the record.
    ASSERT_EQ(lines.size(), 1);
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(lines[0], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[0].toStdString();
    EXPECT_EQ(object.value(QStringLiteral("event")).toString(), QStringLiteral("Disk \"appeared\"\nnow"));
    EXPECT_EQ(object.value(QStringLiteral("properties")).toObject().toVariantMap(),
        QVariantMap({{QStringLiteral("Model"), QStringLiteral("Ström\t\"X\"\\")},
            {QStringLiteral("Bus"), QStringLiteral("SATA")}}));
    EXPECT_EQ(object.value(QStringLiteral("measurements")).toObject().value(QStringLiteral("Size")).toDouble(), 1.5e12);
    // The time field must parse as ISO 8601 with milliseconds and fall no earlier than before.
    const QDateTime time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    EXPECT_TRUE(time.isValid());
    EXPECT_GE(time, before);

    // The worker's diagnostics arrive as log lines; disposing stops and reaps it.
    const QList<pid_t> pids = startedPids(log);
    ASSERT_EQ(pids.size(), 1);
    // The worker's own started line comes in asynchronously through its standard error, hence the
    // wait rather than a direct check.
    EXPECT_TRUE(waitUntil([&] { return log.count(QStringLiteral("[worker] Corvane-Worker: started")) == 1; }));
    // dispose returns only after stopping the worker: the checks right after it need no waiting.
    client->dispose();
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Transport stopping")));
    EXPECT_FALSE(client->pipeline()->hasTransport());
    EXPECT_TRUE(processGone(pids[0]));
}

TEST_F(WorkerTest, ShortWriteIsCutBackAndFailsTheJob)
{
    // A file-size limit stands in for a full disk: the worker's write stops short at it.
    const QByteArray earlier = "{\"event\":\"earlier\"}\n";
    {
        QFile spool(spoolPath(root));
        ASSERT_TRUE(spool.open(QIODevice::WriteOnly));
        for (int i = 0; i < 200; ++i)
            spool.write(earlier);
    }
    const qint64 sizeBefore = QFileInfo(spoolPath(root)).size();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit is lowered, to 10 bytes past the current size: 4000 + 10 = 4010, so the
    // worker can write at most 10 bytes of the new record, fewer than any whole line.
    limited.rlim_cur = rlim_t(sizeBefore + 10);
    // With SIGXFSZ ignored, a write past the limit returns short or fails with EFBIG instead of
    // killing the writer.
    const sighandler_t oldHandler = std::signal(SIGXFSZ, SIG_IGN); // the worker inherits both
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto client = makeClient();
    // start launches the worker, so it runs under the lowered limit and ignored signal; this
    // process gets its own settings back right after.
    auto torn = track(client->job(event("torn")).start());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(waitUntil([&] { return torn->done; }));
    EXPECT_FALSE(torn->outcome.succeeded());
    // The partial bytes written up to the limit are cut away again, leaving the 4000 bytes
    // unchanged.
    EXPECT_EQ(QFileInfo(spoolPath(root)).size(), sizeBefore) << "no fragment is left behind";
    client->dispose();

    // The next worker appends a whole line after the earlier ones: every line is valid JSON.
    client = makeClient();
    auto next = track(client->job(event("next")).start());
    ASSERT_TRUE(waitUntil([&] { return next->done; }));
    EXPECT_TRUE(next->outcome.succeeded());
    const QList<QByteArray> lines = spoolLines(root);
    // 200 earlier lines plus the one "next" line; the failed "torn" record left nothing.
    ASSERT_EQ(lines.size(), 201);
    for (const QByteArray& line : lines)
        EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(lines.last()).object().value(QStringLiteral("event")).toString(),
        QStringLiteral("next"));
}

TEST_F(WorkerTest, SpoolIsGroupWritableAndRotatedAt16MiBKeepingOneCopy)
{
    // With 022 a default create mode loses group write, so the 0660 check below shows the worker
    // sets that bit itself; the worker inherits the mask at launch, which is why it is restored
    // only after the first job.
    const mode_t oldMask = ::umask(022); // as under the service; the group bit is set on purpose
    auto client = makeClient();
    auto first = track(client->job(event("first")).start());
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    ::umask(oldMask);
    EXPECT_TRUE(first->outcome.succeeded());
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(spoolPath(root)).constData(), &st), 0);
    // Owner and group read and write, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // A full spool (sparse, 16 MiB) is renamed to .0, replacing the older copy; the event starts
    // a new spool.
    {
        // A small older copy whose size differs from the full spool, so the check at the end tells
        // which file .0 holds.
        QFile old(spoolPath(root) + QStringLiteral(".0"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("oldest\n");
    }
    {
        QFile spool(spoolPath(root));
        // qint64(16) << 20 is 16,777,216 bytes; resize extends the file without writing data,
        // which makes the spool full.
        ASSERT_TRUE(spool.resize(qint64(16) << 20));
    }
    auto second = track(client->job(event("second")).start());
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_TRUE(second->outcome.succeeded());
    // .0 now has the full spool's size rather than the seven bytes of "oldest", so the older copy
    // was replaced and only one copy is kept.
    EXPECT_EQ(QFileInfo(spoolPath(root) + QStringLiteral(".0")).size(), qint64(16) << 20);
    const QList<QByteArray> lines = spoolLines(root);
    // The new spool holds only the "second" record.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(
        QJsonDocument::fromJson(lines[0]).object().value(QStringLiteral("event")).toString(), QStringLiteral("second"));
}

TEST_F(WorkerTest, AnswersEachWellKnownPayload)
{
    auto client = makeClient();
    Zel::Jobs::WellKnown::Echo echo;
    // Non-ASCII UTF-8 bytes, so the echo check shows the value comes back byte for byte.
    echo.set_value("ping \xE2\x9C\x93");
    // A payload the worker has no handler for, expected back as an unknownPayload error.
    Zel::Telemetry::Messages::StatusUpdate unknown;
    unknown.set_status("?");
    int started = 0;
    auto ping = track(client->job(Zel::Jobs::WellKnown::Ping()).onStarted([&] { ++started; }).start());
    auto echoed = track(client->job(echo).start());
    auto refused = track(client->job(unknown).start());
    ASSERT_TRUE(waitUntil([&] { return ping->done && echoed->done && refused->done; }));
    // onStarted fires once for the single job it was attached to.
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(ping->outcome.succeeded());
    ASSERT_TRUE(echoed->outcome.payload.has_value());
    Zel::Jobs::WellKnown::EchoResult answer;
    ASSERT_TRUE(echoed->outcome.payload->UnpackTo(&answer));
    EXPECT_EQ(answer.value(), echo.value());
    auto* error = dynamic_cast<const JobError*>(refused->outcome.error.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->type(), QStringLiteral("unknownPayload"));
    // All three jobs went to one worker.
    EXPECT_EQ(startedPids(log).size(), 1);
}

TEST_F(WorkerTest, CommandLineIsCheckedAndExplained)
{
    QProcess process;
    // "transport" without "stdio" is an incomplete command line: exit code 2 and the usage text on
    // standard error, while --help exits 0 and names the spool file on standard output.
    process.start(workerBinary(), {QStringLiteral("transport")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("usage: Corvane-Worker transport stdio"));
    process.start(workerBinary(), {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardOutput().contains("Telemetry.jsonl"));
}

TEST_F(WorkerTest, IdleShutdownStopsTheWorkerAndTheNextJobRelaunchesIt)
{
    // A delay of 0.2, short enough that the wait below sees the client dispose the idle transport
    // on its own.
    auto client = makeClient(0.2);
    auto first = track(client->job(event("one")).start());
    ASSERT_TRUE(waitUntil([&] { return first->done; }));
    ASSERT_TRUE(waitUntil([&] { return !client->pipeline()->hasTransport(); }));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Idle shutdown — disposing transport")));
    ASSERT_EQ(startedPids(log).size(), 1);
    // The idle shutdown also reaped the first worker.
    EXPECT_TRUE(processGone(startedPids(log)[0]));

    auto second = track(client->job(event("two")).start());
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_TRUE(second->outcome.succeeded());
    // A second launch, and both workers appended to the same spool, giving two lines.
    EXPECT_EQ(startedPids(log).size(), 2);
    EXPECT_EQ(spoolLines(root).size(), 2);
}

TEST_F(WorkerTest, CancelOfARunningDeliveryAndAWorkerKilledMidJob)
{
    // An endpoint that accepts the connection and never answers keeps a delivery running.
    QTcpServer silent;
    // Accepts TCP connections and never answers; the accepted sockets are held so each connection
    // stays open.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    // %1 becomes the listening port; timeoutSeconds of 120 keeps the delivery from timing out
    // while the test runs.
    writeConfiguration(root,
        QStringLiteral(R"({"endpoint": "https://127.0.0.1:%1/events", "timeoutSeconds": 120})")
            .arg(silent.serverPort())
            .toUtf8());

    auto client = makeClient();
    int canceled = 0;
    auto job = client->job(event("slow")).onCanceled([&] { ++canceled; }).start();
    auto first = track(job);
    // One held connection means the worker is mid-delivery, so the cancel below hits a running job
    // rather than a queued one.
    ASSERT_TRUE(waitUntil([&] { return held.size() == 1; }));
    job->cancel();
    ASSERT_TRUE(waitUntil([&] { return first->done; }, 20s));
    EXPECT_EQ(canceled, 1);
    EXPECT_NE(dynamic_cast<const CancellationError*>(first->outcome.error.get()), nullptr);

    // The same worker takes this job and opens a second connection, still with a single pid
    // logged.
    auto stuck = track(client->job(event("stuck")).start());
    ASSERT_TRUE(waitUntil([&] { return held.size() == 2; }));
    ASSERT_EQ(startedPids(log).size(), 1);
    // Count of completed lines before the kill, so the check after it shows the killed job added
    // none.
    const qsizetype completedBeforeKill = log.lines().filter(QStringLiteral(" completed")).size();
    ::kill(startedPids(log)[0], SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return stuck->done; }));
    // A worker that dies with a job open fails it with workerStopped, and the transport stops
    // once.
    auto* error = dynamic_cast<const ClientPipelineError*>(stuck->outcome.error.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), ClientPipelineError::workerStopped);
    EXPECT_EQ(log.count(QStringLiteral("Transport stopped")), 1);
    // Never answered: logged as failed, not as completed.
    EXPECT_EQ(log.lines().filter(QStringLiteral(" failed: the worker stopped before answering")).size(), 1)
        << log.lines().join(u'|').toStdString();
    EXPECT_EQ(log.lines().filter(QStringLiteral(" completed")).size(), completedBeforeKill);
    EXPECT_FALSE(client->pipeline()->hasTransport());

    // Back to the spool: the next job launches a fresh worker.
    QFile::remove(root.file(QStringLiteral("var/lib/corvane/TelemetryWorker.json")));
    // With the configuration gone, a fresh worker writes to the spool; the earlier events went to
    // the endpoint, so the spool holds one line.
    auto next = track(client->job(event("after")).start());
    ASSERT_TRUE(waitUntil([&] { return next->done; }));
    EXPECT_TRUE(next->outcome.succeeded());
    EXPECT_EQ(startedPids(log).size(), 2);
    EXPECT_EQ(spoolLines(root).size(), 1);
    // Deletes the sockets the server handed out, closing the held connections.
    qDeleteAll(held);
}

TEST_F(WorkerTest, FailedHttpsDeliveryFailsTheJob)
{
    // Listens briefly only to obtain a free local port, then closes it so the worker's connection
    // is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    writeConfiguration(root, QStringLiteral(R"({"endpoint": "https://127.0.0.1:%1/events"})").arg(closedPort).toUtf8());
    auto client = makeClient();
    auto result = track(client->job(event("lost")).start());
    ASSERT_TRUE(waitUntil([&] { return result->done; }, 20s));
    auto* error = dynamic_cast<const JobError*>(result->outcome.error.get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->type(), QStringLiteral("deliveryFailed"));
    EXPECT_FALSE(error->message().isEmpty());
    // A failed HTTPS delivery fails the job with deliveryFailed and writes nothing to the spool.
    EXPECT_TRUE(spoolLines(root).isEmpty());
}

TEST_F(WorkerTest, PlainHttpEndpointIsRefusedInFavourOfTheSpool)
{
    // A plain http endpoint is not used: the job still succeeds, through the spool, and the worker
    // logs one line about the endpoint.
    writeConfiguration(root, R"({"endpoint": "http://127.0.0.1:9/events"})");
    auto client = makeClient();
    auto result = track(client->job(event("kept")).start());
    ASSERT_TRUE(waitUntil([&] { return result->done; }));
    EXPECT_TRUE(result->outcome.succeeded());
    EXPECT_EQ(spoolLines(root).size(), 1);
    EXPECT_TRUE(waitUntil([&] { return log.count(QStringLiteral("[worker] Corvane-Worker: the endpoint")) == 1; }));
}

TEST_F(WorkerTest, LaunchFailureDoesNotBlockLaterJobs)
{
    int launches = 0;
    JobsClientOptions options;
    options.log = log.sink();
    JobsClient client(
        workerBinary(), options, [&](const QString& path, const LogSink& sink) -> std::shared_ptr<Transport> {
            return std::make_shared<DedicatedProcessTransport>(
                launches++ == 0 ? root.file(QStringLiteral("missing/Corvane-Worker")) : path, sink);
        });
    try {
        client.job(event("first")).start();
        FAIL() << "the launch should have failed";
    } catch (const SystemError& e) {
        // The launch failure comes out of start as a SystemError with ENOENT, and the failed job
        // is not left counted in the pipeline.
        EXPECT_EQ(e.errorNumber(), ENOENT);
    }
    EXPECT_EQ(client.pipeline()->jobCount(), 0u);
    auto second = track(client.job(event("second")).start());
    ASSERT_TRUE(waitUntil([&] { return second->done; }));
    EXPECT_TRUE(second->outcome.succeeded());
    // The failed launch did not stick: the second job made the client call the factory again.
    EXPECT_EQ(launches, 2);
}

TEST_F(WorkerTest, MisbehavingWorkersStopTheTransportAndTheNextJobStartsAnother)
{
    const std::vector<std::pair<QString, QByteArray>> workers = {
        {QStringLiteral("overlong-varint"), R"(printf '\377\377\377\377\377'; exec cat >/dev/null)"},
        {QStringLiteral("garbage-body"), R"(printf '\003abc'; exec cat >/dev/null)"},
        {QStringLiteral("dies-mid-frame"), R"(printf '\005ab'; exit 0)"},
        {QStringLiteral("oversized-prefix"), R"(printf '\201\200\200\003'; exec cat >/dev/null)"},
        {QStringLiteral("zero-prefix"), R"(printf '\000'; exec cat >/dev/null)"},
        {QStringLiteral("exits-at-once"), "exit 3"},
    };
    for (const auto& [name, body] : workers) {
        SCOPED_TRACE(name.toStdString());
        // A fresh collector per script, so the counts of stops and launches start at zero for
        // each.
        LogCollector scriptLog;
        JobsClientOptions options;
        options.log = scriptLog.sink();
        JobsClient client(writeScript(root, name, body), options);
        // Two rounds per script: after the first transport stops, the second job must launch
        // another worker, so the pid count equals the round.
        for (int round = 1; round <= 2; ++round) {
            std::shared_ptr<Outcome> outcome;
            try {
                outcome = track(client.job(event("x")).start());
            } catch (const SystemError& e) {
                EXPECT_EQ(e.errorNumber(), EPIPE); // the worker was already gone
            }
            // Waits for the round-th stop, 1 then 2, so the second round's stop is not confused
            // with the first.
            ASSERT_TRUE(waitUntil([&] { return scriptLog.count(QStringLiteral("Transport stopped")) == round; }));
            if (outcome) {
                ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
                EXPECT_FALSE(outcome->outcome.succeeded());
            }
            EXPECT_EQ(client.pipeline()->jobCount(), 0u);
            EXPECT_EQ(startedPids(scriptLog).size(), round);
        }
    }
}

TEST_F(WorkerTest, StandardErrorIsLoggedAsTextOrCopiedAsBytes)
{
    // Our own standard error goes to a file for the duration.
    const QString capture = root.file(QStringLiteral("stderr.txt"));
    // dup saves the real standard error and dup2 points descriptor 2 at the capture file until the
    // two lines after the block restore it.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(QFile::encodeName(capture).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    {
        // printf reuses its format for the two arguments, leaving the third %s empty:
        // "args:transport|stdio|". The sleep separates that text line from the raw bytes written
        // after it.
        const QString script = writeScript(root, QStringLiteral("chatty"),
            R"(printf 'args:%s|%s|%s\n' "$@" >&2; sleep 0.3; printf '\377\376' >&2; exec cat >/dev/null)");
        DedicatedProcessTransport transport(script, log.sink());
        transport.start();
        // Waits until the raw bytes reach the capture file before disposing the transport.
        EXPECT_TRUE(waitUntil([&] { return readFile(capture).contains("\xFF\xFE"); }));
        transport.dispose();
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    // Exactly the two arguments, in order.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[worker] args:transport|stdio|")));
    // Only the text line was logged; the raw bytes produced no "[worker]" line.
    EXPECT_EQ(log.count(QStringLiteral("[worker] ")), 1);
    // The capture holds the raw bytes alone, nothing of the text line.
    EXPECT_EQ(readFile(capture), QByteArray("\xFF\xFE"));
}

TEST_F(WorkerTest, DisposeKillsAWorkerThatIgnoresEndOfFile)
{
    // sleep does not read its input, so closing it does not end the process.
    const QString script = writeScript(root, QStringLiteral("stubborn"), "exec sleep 60");
    DedicatedProcessTransport transport(script, log.sink());
    // After 100 ms of waiting, dispose kills the process, which the log line checked below
    // records.
    transport.setExitGracePeriod(100ms);
    transport.start();
    const pid_t pid = transport.processIdentifier();
    ASSERT_GT(pid, 0);
    transport.dispose();
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("Worker did not exit; killing it")));
    // Nothing is written once disposed, and no error is reported for it.
    Zel::Jobs::Frame frame;
    frame.mutable_cancel();
    // A send after dispose writes nothing and does not throw.
    EXPECT_NO_THROW(transport.send(frame));
}
