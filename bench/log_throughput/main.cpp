// Lines per second through LogFile from 1 thread, from 4 threads and from 4 processes at once,
// each run checked line by line for lost or torn lines, next to the anchor of the same run: a C
// writer making one write(2) per line (anchor.c). Reports; never judges a time.
//
//   log_throughput [--lines N] [--payload BYTES]
//
// N lines are written per run in total (split evenly over the threads or processes), each
// "w<writer> <n> " followed by BYTES times 'x'. Runs happen in a private root (CORVANE_ROOT), so
// the machine's logs are not touched. Exit status 1 when any line was lost or torn.
#include "anchor.h"
#include "log/LogFile.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

void WriteLines(LogFile& log, int writer, int count, const std::string& payload)
{
    for (int n = 0; n < count; ++n)
        log.WriteString(false, "w%d %d %s", writer, n, payload.c_str());
}

struct Check {
    long good = 0;
    long torn = 0;
    long lost = 0;
};

// Every line must be whole and each writer's lines complete and in order.
Check CheckLog(const QString& path, int writers, int linesEach, int payload)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\d{4}\.\d{2}\.\d{2} - \d{2}:\d{2}:\d{2} - [^:]+: w(\d+) (\d+) (x*)$)"));
    Check check;
    std::map<int, int> next;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            QByteArray line = file.readLine();
            if (!line.endsWith('\n')) {
                ++check.torn;
                continue;
            }
            line.chop(1);
            const auto match = pattern.match(QString::fromLatin1(line));
            if (!match.hasMatch() || match.capturedLength(3) != payload) {
                ++check.torn;
                continue;
            }
            const int writer = match.captured(1).toInt();
            const int n = match.captured(2).toInt();
            if (writer < 0 || writer >= writers || n != next[writer]) {
                ++check.torn;
                continue;
            }
            next[writer] = n + 1;
            ++check.good;
        }
    }
    check.lost = long(writers) * linesEach - check.good;
    return check;
}

bool Report(const char* name, int lines, double queuedSeconds, double writtenSeconds, const Check& check)
{
    char queued[32] = "         -";
    if (queuedSeconds > 0)
        std::snprintf(queued, sizeof queued, "%10.0f", lines / queuedSeconds);
    std::printf("%-12s %8d lines  queued %s lines/s  written %10.0f lines/s  lost %ld  torn %ld\n", name, lines, queued,
        writtenSeconds > 0 ? lines / writtenSeconds : 0.0, check.lost, check.torn);
    std::fflush(stdout);
    return check.lost == 0 && check.torn == 0;
}

double gAnchorRate = 0;

bool RunAnchor(const QString& path, int lines, int payloadBytes)
{
    const double seconds = AnchorWriteLines(path.toUtf8().constData(), lines, payloadBytes);
    if (seconds <= 0) {
        std::fprintf(stderr, "log_throughput: the C anchor could not write %s\n", qPrintable(path));
        return false;
    }
    gAnchorRate = lines / seconds;
    return Report("C anchor", lines, 0, seconds, CheckLog(path, 1, lines, payloadBytes));
}

bool RunThreads(const char* name, const QString& path, int threads, int lines, int payloadBytes)
{
    const std::string payload(size_t(payloadBytes), 'x');
    const int each = lines / threads;
    LogFile log;
    log.Init(path.toUtf8().constData());
    log.SetDisplayProcessName(true);
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
        workers.emplace_back([&, w] { WriteLines(log, w, each, payload); });
    for (auto& t : workers)
        t.join();
    const double queued = timer.nsecsElapsed() / 1e9;
    LogFile::Flush();
    const double written = timer.nsecsElapsed() / 1e9;
    const bool ok = Report(name, each * threads, queued, written, CheckLog(path, threads, each, payloadBytes));
    if (gAnchorRate > 0 && written > 0)
        std::printf("%-12s written / C anchor = %.2f\n", name, each * threads / written / gAnchorRate);
    return ok;
}

bool RunProcesses(const char* name, const QString& path, int processes, int lines, int payloadBytes)
{
    const int each = lines / processes;
    std::vector<std::unique_ptr<QProcess>> children;
    QElapsedTimer timer;
    timer.start();
    for (int w = 0; w < processes; ++w) {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--writer"), path, QString::number(w), QString::number(each),
                QString::number(payloadBytes)});
        children.push_back(std::move(child));
    }
    bool childrenOk = true;
    for (auto& child : children)
        childrenOk = child->waitForFinished(-1) && child->exitStatus() == QProcess::NormalExit &&
            child->exitCode() == 0 && childrenOk;
    const double written = timer.nsecsElapsed() / 1e9;
    if (!childrenOk)
        std::fprintf(stderr, "log_throughput: a writer process failed\n");
    // Process start-up is part of the time; no separate queueing figure for processes.
    return Report(name, each * processes, 0, written, CheckLog(path, processes, each, payloadBytes)) && childrenOk;
}

int Usage()
{
    std::fprintf(stderr, "usage: log_throughput [--lines N] [--payload BYTES]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();

    if (arguments.size() == 6 && arguments[1] == QLatin1String("--writer")) {
        LogFile log;
        if (!log.Init(arguments[2].toUtf8().constData()))
            return 1;
        log.SetDisplayProcessName(true);
        WriteLines(log, arguments[3].toInt(), arguments[4].toInt(), std::string(size_t(arguments[5].toInt()), 'x'));
        LogFile::Flush();
        return log.DroppedLineCount() == 0 ? 0 : 1;
    }

    int lines = 40000;
    int payload = 80;
    for (int i = 1; i < arguments.size(); ++i) {
        bool ok = false;
        if (arguments[i] == QLatin1String("--lines") && i + 1 < arguments.size())
            lines = arguments[++i].toInt(&ok);
        else if (arguments[i] == QLatin1String("--payload") && i + 1 < arguments.size())
            payload = arguments[++i].toInt(&ok);
        if (!ok)
            return Usage();
    }
    // A log that reaches 10 MiB starts afresh, which would count as lost lines here.
    const qint64 estimate = qint64(lines) * (payload + 60);
    if (lines < 4 || payload < 0 || payload > 900 || estimate >= LogFile::kRestartSize) {
        std::fprintf(
            stderr, "log_throughput: keep 4 <= lines, 0 <= payload <= 900 and lines x (payload + 60) under 10 MiB\n");
        return 2;
    }

    QTemporaryDir root;
    for (const char* folder : {"var/log/corvane", "run/corvane"})
        QDir(root.path()).mkpath(QString::fromLatin1(folder));
    qputenv("CORVANE_ROOT", root.path().toUtf8());
    std::printf("log_throughput: %d lines of %d payload bytes per run, logs under %s\n", lines, payload,
        qPrintable(root.path()));

    bool ok = true;
    ok = RunAnchor(Paths::logFolder() + QStringLiteral("/anchor.log"), lines, payload) && ok;
    ok = RunThreads("1 thread", Paths::logFolder() + QStringLiteral("/one-thread.log"), 1, lines, payload) && ok;
    ok = RunThreads("4 threads", Paths::logFolder() + QStringLiteral("/four-threads.log"), 4, lines, payload) && ok;
    ok = RunProcesses("4 processes", Paths::logFolder() + QStringLiteral("/four-processes.log"), 4, lines, payload) &&
        ok;
    return ok ? 0 : 1;
}
