// Messages per second delivered to a local aiosmtpd server, plain and with STARTTLS, each with
// AUTH PLAIN and one connection per message: through the agent's post office with its log sink
// (every line and the SMTP dialogue into an e-mail log through LogFile, as the agent writes
// them), and the same message sent by msmtp (one process per message) to the same server in the
// same run; prints the ratios at the end.
// A program to run by hand (bin/bench_smtp_delivery); not a test. Reports only.
#include "log/LogFile.h"
#include "notify/CVPostOffice.h"
#include "notify/EmailCreator.h"
#include "notify/MailFormat.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("s3cret pass");
const QString kSubject = QStringLiteral("Corvane alert on \u201cbench\u201d: A disk read error occurred");

struct Environment {
    QTemporaryDir dir;
    QString caFile;
    QProcess server;
    quint16 port = 0;
    QString page;
};
// Points at main's Environment for the whole run; every benchmark and helper reads the port, CA
// file, page and temporary directory through it.
Environment* gEnv = nullptr;
// Filled by recordRate and read by printRatios; the keys must match the names printRatios builds
// from "PostOffice/" and "msmtp/".
std::map<std::string, double> gRates; // benchmark name -> messages per second

bool run(const QString& program, const QStringList& arguments, const QString& dir)
{
    // Runs a command to completion in dir. stdout and stderr are merged so the failure message
    // shows all of the command's output.
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    // A timeout, a crash or a non-zero exit code all count as failure.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed: %s\n", qPrintable(program), qPrintable(arguments.join(u' ')),
            p.readAll().constData());
        return false;
    }
    return true;
}

// A throwaway CA and a "localhost" certificate signed by it.
bool makeCertificates(Environment& env)
{
    // Every openssl call runs with d as its working directory, so the relative key, request and
    // certificate names are created there.
    const QString d = env.dir.path();
    QFile ext(d + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // The extension file gives the server certificate a localhost DNS name, so a client that
    // checks the host name "localhost" against the certificate accepts it.
    ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    ext.close();
    // Shared key options: a new P-256 key written without a passphrase, so the server can load it
    // unattended.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    const QString openssl = QStringLiteral("openssl");
    // Step one: a self-signed CA certificate valid for one day, marked as a CA that may sign
    // certificates.
    if (!run(openssl,
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                    QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Bench CA"), QStringLiteral("-addext"),
                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            d))
        return false;
    // Step two: the server's key and signing request; step three signs it with the CA and the
    // extension file.
    if (!run(openssl,
            QStringList{QStringLiteral("req")} + ec +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                    QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
            d))
        return false;
    if (!run(openssl,
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
            d))
        return false;
    // Set only when all three steps succeeded; serverSettings and msmtp both trust this file.
    env.caFile = d + QStringLiteral("/ca.pem");
    return true;
}

QString sourceDir()
{
    // The environment variable wins over the compile-time source directory, so the benchmark can
    // use a moved source tree.
    const QString fromEnvironment = qEnvironmentVariable("CORVANE_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(CORVANE_BENCH_SOURCE_DIR) : fromEnvironment;
}

bool startServer(Environment& env)
{
    const QString store = env.dir.path() + QStringLiteral("/store");
    QDir().mkpath(store);
    // Only stderr is forwarded to the console; stdout stays readable here for the port
    // announcement.
    env.server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    env.server.start(QStringLiteral("/usr/bin/python3"),
        {sourceDir() + QStringLiteral("/tests/rig/smtp_sink.py"), QStringLiteral("--store"), store,
            QStringLiteral("--cert"), env.dir.path() + QStringLiteral("/server.pem"), QStringLiteral("--key"),
            env.dir.path() + QStringLiteral("/server.key"), QStringLiteral("--user"), kUser,
            QStringLiteral("--password"), kPassword});
    if (!env.server.waitForStarted(10000))
        return false;
    // Waits up to 20 s for the server's first full line, polling in 200 ms steps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!env.server.canReadLine() && std::chrono::steady_clock::now() < deadline)
        env.server.waitForReadyRead(200);
    const QByteArray line = env.server.readLine().trimmed();
    if (!line.startsWith("PORT "))
        return false;
    // The text after "PORT " is the port; text that does not parse gives 0, which fails the setup.
    env.port = quint16(line.mid(5).toUInt());
    return env.port != 0;
}

void stopServer(Environment& env)
{
    // The server's stdin is closed first; if it has not exited within 5 s, it is killed.
    env.server.closeWriteChannel();
    if (!env.server.waitForFinished(5000)) {
        env.server.kill();
        env.server.waitForFinished(5000);
    }
}

QVariantMap serverSettings(bool startTLS)
{
    // Both modes use the same host, port, credentials and AUTH PLAIN and differ only in the
    // connection type; the CA file lets TLS verify the throwaway certificate.
    return {{QString::fromLatin1(kOutgoingServerName), QStringLiteral("localhost")},
        {QString::fromLatin1(kOutgoingServerPort), int(gEnv->port)},
        {QString::fromLatin1(kOutgoingServerUsername), kUser},
        {QString::fromLatin1(kOutgoingServerPassword), kPassword},
        {QString::fromLatin1(kOutgoingServerConnectionType),
            startTLS ? QStringLiteral("TLS") : QStringLiteral("normal")},
        {QString::fromLatin1(kOutgoingServerAuthenticationMethod), QStringLiteral("PLAIN")},
        {QString::fromLatin1(kOutgoingServerCAFile), gEnv->caFile}};
}

QVariantList addressees()
{
    return {QVariantMap{{QStringLiteral("Name"), QStringLiteral("Bob Admin")},
        {QStringLiteral("Address"), QStringLiteral("bob@example.com")}}};
}

void recordRate(const std::string& key, const benchmark::State& state, double seconds)
{
    // With no iterations or no measured time, no rate is stored, and printRatios then shows 0 and
    // n/a for that mode.
    if (seconds > 0 && state.iterations() > 0)
        gRates[key] = double(state.iterations()) / seconds;
}

void PostOfficeDelivery(benchmark::State& state, bool startTLS)
{
    // Each benchmark run builds its own post office and e-mail log, so the plain and STARTTLS runs
    // share no state.
    CVPostOffice office;
    // The agent's log sink: the e-mail log, SMTP dialogue included.
    LogFile emailLog;
    emailLog.Init((gEnv->dir.path() + QStringLiteral("/var/log/corvane/Corvane_Email.log")).toUtf8().constData());
    emailLog.SetDisplayProcessName(true);
    // The writer captures emailLog by reference, so it is detached again before emailLog goes out
    // of scope at the end of this function.
    office.setLogPtr(std::make_shared<CVLogWriter>([&emailLog](const QString& text, bool, bool isError) {
        LogLineFields fields;
        fields.isError = isError;
        emailLog.WriteQStringWithFields(false, text, fields);
    }));
    office.setSMTP_LoggingEnabled(true);
    office.setEmailLoggingEnabled(true);
    office.setEnabled(true);
    office.setSendersName(QStringLiteral("Corvane Monitor"), QStringLiteral("monitor@example.com"));
    office.setOutgoingServerParameters(serverSettings(startTLS), true);

    std::mutex lock;
    std::condition_variable changed;
    int completed = 0;
    int failed = 0;
    auto& center = NotificationCenter::defaultCenter();
    // Sent notifications only count failures; a message counts as done when its complete
    // notification arrives.
    const auto sentObserver =
        center.addObserver(QString::fromLatin1(kMessageSentNotification), &office, [&](const Notification& n) {
            std::lock_guard guard(lock);
            if (!n.userInfo.value(QString::fromLatin1(kMessageSentKey)).toBool())
                ++failed;
        });
    const auto completeObserver =
        center.addObserver(QString::fromLatin1(kMessageCompleteNotification), &office, [&](const Notification&) {
            std::lock_guard guard(lock);
            ++completed;
            changed.notify_all();
        });

    const QString body = QStringLiteral("\r\n") + gEnv->page + QStringLiteral("\r\n");
    int expected = 0;
    const auto begin = std::chrono::steady_clock::now();
    // One message per iteration, each waiting for its own completion, so the timing covers whole
    // deliveries one after another.
    for (auto _ : state) {
        office.sendMessage(body, kSubject, QStringLiteral("A disk read error occurred"), addressees());
        ++expected;
        // The lock is released while events are processed, so an observer run by processEvents or
        // on another thread can take it; wait_for then sleeps at most 2 ms unless notified.
        std::unique_lock guard(lock);
        while (completed < expected) {
            guard.unlock();
            QCoreApplication::processEvents();
            guard.lock();
            changed.wait_for(guard, std::chrono::milliseconds(2));
        }
        // One failed message ends the run; the rate of the iterations done so far is still
        // recorded below.
        if (failed > 0) {
            state.SkipWithError("the post office could not deliver a message");
            break;
        }
    }
    // The time runs from before the first message to after the last completion, including any
    // skipped tail.
    recordRate(startTLS ? "PostOffice/starttls" : "PostOffice/plain", state,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    // The writer is removed before the flush, so no line can arrive after it; every queued line
    // must then be written, or the run is marked as an error.
    office.setLogPtr(nullptr);
    LogFile::Flush();
    if (emailLog.DroppedLineCount() != 0)
        state.SkipWithError("lines of the e-mail log were lost");
    center.removeObserver(sentObserver);
    center.removeObserver(completeObserver);
    // Items processed equal messages, so the reported items per second are messages per second.
    state.SetItemsProcessed(state.iterations());
}

// The same message as a file for msmtp: headers and the quoted-printable page.
QString referenceMessageFile()
{
    // Written once per run and reused, so its Date and Message-ID stay the same for every msmtp
    // message.
    const QString path = gEnv->dir.path() + QStringLiteral("/message.eml");
    if (!QFile::exists(path)) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            QByteArray subject(
                qsizetype(ConvertStringToQ_EncodedAscii(kSubject.toUtf8().constData(), nullptr, 0)), '\0');
            ConvertStringToQ_EncodedAscii(kSubject.toUtf8().constData(), subject.data(), size_t(subject.size()));
            // The buffer's last byte is dropped so that it does not go into the Subject header.
            subject.chop(1);
            f.write("From: " +
                FormatMailbox(QStringLiteral("Corvane Monitor"), QStringLiteral("monitor@example.com"), true) + "\r\n");
            f.write(
                "To: " + FormatMailbox(QStringLiteral("Bob Admin"), QStringLiteral("bob@example.com"), false) + "\r\n");
            f.write("MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
                    "quoted-printable\r\n");
            f.write("Date: " + SMTP_DateString(QDateTime::currentDateTime()).toUtf8() + "\r\n");
            f.write("Message-ID: " + MakeMessageID() + "\r\n");
            f.write("Subject: " + subject + "\r\n\r\n");
            // The page is encoded as quoted-printable UTF-8, matching the headers written above.
            f.write(EncodeQuotedPrintable(gEnv->page.toUtf8()));
            f.write("\r\n");
        }
    }
    return path;
}

// msmtp's settings: the same server, user and password, and the same CA for STARTTLS. The file
// holds a password, so msmtp insists that only its owner may read it.
QString msmtpConfiguration()
{
    // Also written once per run; the port of this run's server is written into it.
    const QString path = gEnv->dir.path() + QStringLiteral("/msmtprc");
    if (!QFile::exists(path)) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            // Permissions are narrowed before the password is written into the file.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // Two accounts share the defaults and differ only in TLS; MsmtpDelivery picks one with
            // -a.
            f.write(QStringLiteral("defaults\nhost localhost\nport %1\nauth plain\nuser %2\npassword %3\n"
                                   "from monitor@example.com\nsyslog off\nlogfile\n"
                                   "account plain\ntls off\n"
                                   "account starttls\ntls on\ntls_starttls on\ntls_trust_file %4\n")
                        .arg(gEnv->port)
                        .arg(kUser, kPassword, gEnv->caFile)
                        .toUtf8());
        }
    }
    return path;
}

void MsmtpDelivery(benchmark::State& state, bool startTLS)
{
    // Without msmtp in PATH, both msmtp runs are skipped with an error instead of failing the
    // program.
    const QString msmtp = QStandardPaths::findExecutable(QStringLiteral("msmtp"));
    if (msmtp.isEmpty()) {
        state.SkipWithError("msmtp is not installed (scripts/setup installs it)");
        return;
    }
    QFile message(referenceMessageFile());
    if (!message.open(QIODevice::ReadOnly)) {
        state.SkipWithError("cannot read the message file");
        return;
    }
    // The message is read once, outside the timed loop; each iteration pays only for the msmtp
    // process and its delivery.
    const QByteArray data = message.readAll();
    const QStringList arguments{QStringLiteral("-C"), msmtpConfiguration(), QStringLiteral("-a"),
        startTLS ? QStringLiteral("starttls") : QStringLiteral("plain"), QStringLiteral("bob@example.com")};
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(msmtp, arguments);
        // The message goes to msmtp on stdin; closing the write channel gives it the end of input.
        p.write(data);
        p.closeWriteChannel();
        // A run taking more than 30 s or a non-zero exit code stops the run with msmtp's merged
        // output as the error.
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            state.SkipWithError(("msmtp failed: " + p.readAll().toStdString()).c_str());
            break;
        }
    }
    recordRate(startTLS ? "msmtp/starttls" : "msmtp/plain", state,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    state.SetItemsProcessed(state.iterations());
}

void printRatios()
{
    std::printf("\nMessages per second (wall clock), one connection per message, AUTH PLAIN:\n");
    for (const char* kind : {"plain", "starttls"}) {
        const auto office = gRates.find(std::string("PostOffice/") + kind);
        const auto anchor = gRates.find(std::string("msmtp/") + kind);
        // A missing rate reads as 0, and the ratio is printed only when both rates are positive.
        const double a = office == gRates.end() ? 0 : office->second;
        const double b = anchor == gRates.end() ? 0 : anchor->second;
        std::printf("  %-9s post office %8.1f   msmtp %8.1f   ratio %s\n", kind, a, b,
            (a > 0 && b > 0) ? QByteArray::number(a / b, 'f', 2).constData() : "n/a");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Environment env;
    gEnv = &env;
    // The e-mail log and its lock file live in the run's own root.
    for (const char* folder : {"var/log/corvane", "run/corvane"})
        QDir(env.dir.path()).mkpath(QString::fromLatin1(folder));
    // Points the agent's root at the temporary directory, so the logs of this run stay out of the
    // system's own folders.
    qputenv("CORVANE_ROOT", env.dir.path().toUtf8());
    // Setup stops at the first step that fails; a server that does not start leaves no benchmark
    // to run.
    if (!env.dir.isValid() || !makeCertificates(env) || !startServer(env)) {
        std::fprintf(stderr, "could not set up the aiosmtpd server\n");
        return 1;
    }
    // A real notification page (red, with both buttons) as every message's body.
    env.page = EmailCreator::createHTMLEmailForStatusDisplayState(3, QStringLiteral("Disk I/O Error Detected"),
        QStringLiteral(
            "Corvane Monitor reports: A disk read error occurred.<br /><br />Computer: \u201cbench\u201d<br />"
            "IPv4 address: 192.0.2.7\n<br /><br />Disk: sdb, WDC WD40EFRX (WD-WCC7K0000000), SATA, 4 TB\n"
            "<br />Volume: \u201cProjects\u201d, device md0, volume ID 00A1B2C3D4E5F607"),
        EmailCreator::urlStringForDriverEventCode(30));

    // Forty messages per run, timed by wall clock, since most of the cost is waiting on the server
    // and on child processes.
    benchmark::RegisterBenchmark("PostOffice/plain", PostOfficeDelivery, false)
        ->Iterations(40)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PostOffice/starttls", PostOfficeDelivery, true)
        ->Iterations(40)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("msmtp/plain", MsmtpDelivery, false)
        ->Iterations(40)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("msmtp/starttls", MsmtpDelivery, true)
        ->Iterations(40)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    // Initialize comes after registration, so command-line options such as a benchmark filter
    // apply to these four runs.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed after all runs, so each mode is compared within the same server and run.
    printRatios();
    stopServer(env);
    return 0;
}
