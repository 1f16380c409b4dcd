// The metrics over the shipped disk simulation: both outputs checked by promtool, the values the
// simulated disks' SMART data implies, the settings file, the textfile's replacement and the
// endpoint's answers to bad and slow clients.
#include "TestSupport.h"
#include "core/ErrorRecord.h"
#include "disks/Disk.h"
#include "disks/DiskList.h"
#include "disks/SMARTTestChecker.h"
#include "metrics/MetricsEndpoint.h"
#include "metrics/MetricsExporter.h"
#include "metrics/MetricsSettings.h"
#include "metrics/MetricsText.h"
#include "metrics/MetricsTextfile.h"
#include "notify/PostOffice.h"
#include "platform/NotificationCenter.h"
#include "platform/Registry.h"
#include "platform/SimulatedDisks.h"
#include "platform/SmartDevice.h"
#include "util/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// promtool's lint of one exposition; empty when it finds nothing to complain about.
QString promtoolProblems(const QByteArray& text)
{
    // promtool reads the exposition from standard input. The text is written and the write channel
    // is then closed so promtool sees the end of input and can finish.
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    // If promtool cannot be launched, a non-empty hint is returned. Callers compare the result
    // with an empty string, so a missing tool fails the test instead of passing it.
    if (!promtool.waitForStarted(10000))
        return QStringLiteral("promtool did not start (scripts/setup installs the prometheus package)");
    promtool.write(text);
    promtool.closeWriteChannel();
    promtool.waitForFinished(30000);
    // Standard output and standard error are joined because findings may arrive on either stream.
    const QString output =
        QString::fromUtf8(promtool.readAllStandardOutput() + promtool.readAllStandardError()).trimmed();
    // A crash or a non-zero exit is reported with the exit code in front. The result is then
    // non-empty even when promtool printed nothing.
    if (promtool.exitStatus() != QProcess::NormalExit || promtool.exitCode() != 0)
        return QStringLiteral("exit %1: %2").arg(promtool.exitCode()).arg(output);
    // On a clean exit any remaining output, such as lint warnings, is still returned, so warnings
    // fail the empty-string checks too.
    return output;
}

// The value of the one sample of a family for a disk (and an extra label), or "" when absent.
QString sampleValue(const QByteArray& text, const QString& name, const QString& disk, const QString& extra = {})
{
    // The pattern needs disk to be the first label and at least one more label to follow it (the
    // comma). The extra text may sit anywhere inside the braces, and the value is the last field
    // of the line. Example: name corvane_disk_smart_status, disk sdb and extra status="failing"
    // match the line corvane_disk_smart_status{disk="sdb",status="failing"} 1 and capture 1. A
    // sample whose only label is disk never matches.
    const QRegularExpression line(
        QStringLiteral("^%1\\{disk=\"%2\",[^}]*%3[^}]*\\} (\\S+)$")
            .arg(QRegularExpression::escape(name), QRegularExpression::escape(disk), QRegularExpression::escape(extra)),
        QRegularExpression::MultilineOption);
    // Only the first matching line is taken. With an empty extra and several samples for one disk,
    // the earliest line in the text wins.
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
    // No match gives a null QString, which equals QString() in the tests' checks for an absent
    // sample.
    return match.hasMatch() ? match.captured(1) : QString();
}

// The status comes from the status line, the head holds the headers without the blank line, and
// the body holds exactly Content-Length bytes.
struct HttpReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Splits one HTTP response once it is complete (by Content-Length).
std::optional<HttpReply> parseReply(const QByteArray& data)
{
    // The blank line ends the headers. Until it has arrived the reply is incomplete and nullopt is
    // returned.
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    HttpReply reply;
    reply.head = data.left(end);
    // This expects a status line shaped like "HTTP/1.1 200 OK", whose code sits at bytes 9 to 11.
    // Anything that is not digits there gives a status of 0.
    reply.status = reply.head.mid(9, 3).toInt();
    const QRegularExpression length(
        QStringLiteral("content-length: *(\\d+)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = length.match(QString::fromLatin1(reply.head));
    // A reply without Content-Length counts as having an empty body, so it is complete as soon as
    // its headers are.
    const int size = match.hasMatch() ? match.captured(1).toInt() : 0;
    // Returns nullopt until every body byte is in, which lets request() keep reading and parse the
    // growing buffer again. Example: headers ending at offset 100 with length 13 need at least 117
    // bytes.
    if (data.size() < end + 4 + size)
        return std::nullopt;
    // Bytes after the declared body are ignored.
    reply.body = data.mid(end + 4, size);
    return reply;
}

// One request over a fresh connection, with the event loop running (the server shares it).
std::optional<HttpReply> request(uint16_t port, const QByteArray& raw)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // If no connection is made within waitUntil's limit, nullopt is returned and the caller's
    // ASSERT_TRUE reports it.
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return std::nullopt;
    socket.write(raw);
    QByteArray data;
    std::optional<HttpReply> reply;
    // Each poll appends what has arrived and parses the whole buffer again. The wait stops at a
    // full reply or when the server closes the socket, in which case reply may still be empty. If
    // the wait times out, the last parse result is returned.
    waitUntil([&] {
        data += socket.readAll();
        reply = parseReply(data);
        return reply.has_value() || socket.state() == QAbstractSocket::UnconnectedState;
    });
    return reply;
}

// A minimal HTTP/1.1 GET with the one Host header the protocol requires. The path is inserted
// verbatim, so paths such as "/../etc/passwd" reach the server without being normalised.
QByteArray get(const char* path)
{
    return QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The simulated disks after one SMART cycle, as the agent watches them.
class SimulatedDisksFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // The disk simulation is loaded from the source tree's resources. If it fails to load, the
        // test stops here with the loader's error.
        fSimulation = LoadSimulatedDisks(sourcePath(QStringLiteral("resources/simulation")), &error);
        ASSERT_TRUE(fSimulation) << error.toStdString();
        DiskListOptions options;
        options.arbitration = InstallSimulatedDisks(*fSimulation);
        options.initialSMART_CollectionDelay = std::chrono::milliseconds(-1);
        options.ioCountPollingInterval = std::chrono::milliseconds(0);
        // No telemetry source is given, and every serial number passes the per-disk SMART check
        // predicate, so the cycle covers all disks.
        options.telemetry = [] { return nullptr; };
        options.checkSMART_StatusOnDiskWithSerialNumber = [](const QString&) { return true; };
        fList = std::make_unique<DiskList>(options);
        // The tests read four disks: sda, sdb, sdc and nvme0n1. Setup waits until the finder has
        // started and reports all four before reading I/O counts once, so the read and written
        // byte totals exist before the first snapshot.
        ASSERT_TRUE(waitUntil([&] { return fList->finderStarted() && fList->numberDisks() == 4; }));
        fList->updateIO_CountsOfDisks();
    }

    void runSMARTCycle()
    {
        // Raised events are discarded. The checker is kept in fChecker so TearDown can destroy it
        // before the list.
        SMARTTestCheckerServices services;
        services.raiseEvent = [](const SMARTEventRequest&) {};
        services.telemetry = [] { return nullptr; };
        fChecker = std::make_unique<SMARTTestChecker>(services);
        bool finished = false;
        // The observer is added before the check starts so the finished notification cannot be
        // missed. It captures the local flag by reference, which is why it is removed before the
        // function returns.
        const auto id =
            NotificationCenter::defaultCenter().addObserver(QLatin1String(kSMART_TestOnAllDisksFinishedNotification),
                nullptr, [&](const Notification&) { finished = true; });
        fChecker->checkSMART_StatusOnAllDisks();
        // EXPECT rather than ASSERT, so that on a timeout the observer is still removed and no
        // dangling reference to finished is left behind.
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        NotificationCenter::defaultCenter().removeObserver(id);
    }

    void TearDown() override
    {
        // The checker is destroyed before the list, and then the shared SMART device provider and
        // registry are cleared, so the next test starts without this simulation.
        fChecker.reset();
        fList.reset();
        SmartDeviceProvider::setShared(nullptr);
        Registry::setShared(nullptr);
    }

    MetricsInputs inputs()
    {
        // Every input is a callback that runs when the exporter renders, so each output shows the
        // list's state at that moment. Dialogs and queued mails are fixed at 2 and 1 so their
        // gauges can be checked exactly. Exporter log lines collect in fLog, which the first test
        // expects to stay empty.
        MetricsInputs in;
        in.version = QStringLiteral("1.0.0");
        in.disks = [this] { return fList->disksSnapshot(); };
        in.statusDisplayState = [this] { return std::optional<int32_t>(fList->statusDisplayState()); };
        in.dialogsPending = [] { return 2; };
        in.emailsQueued = [] { return 1; };
        in.writeToLog = [this](const QString& line) { fLog << line; };
        // A short textfile delay lets the rewrite after the SMART cycle land quickly. The test
        // polls for the cycle timestamp rather than sleeping.
        in.textfileDelay = std::chrono::milliseconds(10);
        return in;
    }

    // TempRoot moves the absolute default paths under a temporary folder, as the settings test
    // shows when it prefixes root.path() to each expected path.
    TempRoot fRoot;
    std::optional<SimulatedDisks> fSimulation;
    std::unique_ptr<DiskList> fList;
    std::unique_ptr<SMARTTestChecker> fChecker;
    QStringList fLog;
};

} // namespace

// Without a collector folder the write would fail, as the textfile test shows for a missing
// parent, so the node-exporter folder is created under the temporary root first.
TEST_F(SimulatedDisksFixture, BothOutputsPassPromtoolAndShowTheFailingAndTheWornDisk)
{
    ASSERT_TRUE(QDir().mkpath(fRoot.file(QStringLiteral("var/lib/prometheus/node-exporter"))));
    MetricsSettings settings = MetricsSettingsFromPropertyList(
        QVariantMap{{QStringLiteral("TextfileEnabled"), true}, {QStringLiteral("HTTPEnabled"), true}}, nullptr);
    // With port 0 the system picks a free port. httpPort() then reports the bound port, which is
    // checked to be non-zero.
    settings.httpPort = 0; // a free port
    MetricsExporter exporter(settings, inputs());
    ASSERT_TRUE(exporter.start()) << fLog.join(QLatin1Char('\n')).toStdString();
    ASSERT_NE(exporter.httpPort(), 0);
    const QString textfile = fRoot.file(QStringLiteral("var/lib/prometheus/node-exporter/corvane.prom"));
    // Only the two enable keys are given, so the default textfile path applies, moved under fRoot.
    EXPECT_EQ(settings.textfilePath, textfile);

    // The first file is written at start, before any SMART record: no verdicts yet.
    EXPECT_TRUE(QFileInfo::exists(textfile));
    // An absent sample gives an empty string. A status sample here would mean a verdict appeared
    // before any SMART record existed.
    EXPECT_EQ(
        sampleValue(readFile(textfile), QStringLiteral("corvane_disk_smart_status"), QStringLiteral("sdb")), QString());

    // The end of the cycle rewrites the file.
    runSMARTCycle();
    // The cycle timestamp line marks the rewrite that follows the cycle. Its leading newline keeps
    // it from matching inside a longer metric name.
    ASSERT_TRUE(
        waitUntil([&] { return readFile(textfile).contains("\ncorvane_last_smart_cycle_timestamp_seconds "); }));
    const QByteArray fileText = readFile(textfile);
    // The scrape comes after the rewrite, so the file and the HTTP body describe the same
    // post-cycle state and can go through one loop of checks.
    const std::optional<HttpReply> reply = request(exporter.httpPort(), get("/metrics"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The header block is lower-cased before the search because HTTP header names are
    // case-insensitive.
    EXPECT_TRUE(reply->head.toLower().contains("content-type: text/plain; version=0.0.4; charset=utf-8"))
        << reply->head.toStdString();

    // The same expectations are run on the textfile and on the HTTP body.
    for (const QByteArray& text : {fileText, reply->body}) {
        EXPECT_EQ(promtoolProblems(text), QString()) << text.toStdString();

        // sdb: its threshold is exceeded (failing), defect counters as its attributes say.
        EXPECT_EQ(sampleValue(text, "corvane_disk_smart_status", "sdb", "status=\"failing\""), "1");
        EXPECT_EQ(sampleValue(text, "corvane_disk_smart_status", "sdb", "status=\"passed\""), "0");
        EXPECT_EQ(sampleValue(text, "corvane_disk_reallocated_sectors", "sdb"), "3912");
        EXPECT_EQ(sampleValue(text, "corvane_disk_pending_sectors", "sdb"), "1096");
        EXPECT_EQ(sampleValue(text, "corvane_disk_uncorrectable_sectors", "sdb"), "1096");
        EXPECT_EQ(sampleValue(text, "corvane_disk_temperature_celsius", "sdb"), "36");
        // 15230 power-on hours become 15230 × 3600 = 54,828,000 seconds.
        EXPECT_EQ(sampleValue(text, "corvane_disk_power_on_seconds_total", "sdb"), QString::number(15230 * 3600));
        EXPECT_EQ(sampleValue(text, "corvane_disk_read_bytes_total", "sdb"), "98237184000");
        EXPECT_EQ(sampleValue(text, "corvane_disk_written_bytes_total", "sdb"), "40117665792");
        EXPECT_TRUE(text.contains("serial=\"ZFL0T8QX\""));

        // nvme0n1: passes its own check with 104 % of its endurance used and no life left.
        EXPECT_EQ(sampleValue(text, "corvane_disk_smart_status", "nvme0n1", "status=\"passed\""), "1");
        // With percentage used at 1.04, the test expects the life-left ratio to be exactly 0.
        EXPECT_EQ(sampleValue(text, "corvane_disk_media_life_left_ratio", "nvme0n1"), "0");
        EXPECT_EQ(sampleValue(text, "corvane_disk_nvme_percentage_used_ratio", "nvme0n1"), "1.04");
        EXPECT_EQ(sampleValue(text, "corvane_disk_nvme_critical_warning", "nvme0n1"), "0");
        EXPECT_EQ(sampleValue(text, "corvane_disk_nvme_media_errors_total", "nvme0n1"), "0");
        EXPECT_EQ(sampleValue(text, "corvane_disk_temperature_celsius", "nvme0n1"), "52"); // 325 K
        // 43800 hours × 3600 gives 157,680,000 seconds.
        EXPECT_EQ(
            sampleValue(text, "corvane_disk_power_on_seconds_total", "nvme0n1"), QString::number(43800ull * 3600));
        // An empty result means nvme0n1 has no reallocated-sectors sample at all.
        EXPECT_EQ(sampleValue(text, "corvane_disk_reallocated_sectors", "nvme0n1"), QString()); // ATA only

        // The healthy disks pass; the status display shows the error.
        EXPECT_EQ(sampleValue(text, "corvane_disk_smart_status", "sda", "status=\"passed\""), "1");
        EXPECT_EQ(sampleValue(text, "corvane_disk_smart_status", "sdc", "status=\"passed\""), "1");
        EXPECT_EQ(sampleValue(text, "corvane_disk_temperature_celsius", "sda"), "32");
        // Newlines on both sides match only the whole line with exactly this value, not a longer
        // number or name.
        EXPECT_TRUE(text.contains("\ncorvane_status_display_state 3\n"));
        EXPECT_TRUE(text.contains("\ncorvane_dialogs_pending 2\n"));
        EXPECT_TRUE(text.contains("\ncorvane_emails_queued 1\n"));
        EXPECT_TRUE(text.contains("\ncorvane_build_info{version=\"1.0.0\"} 1\n"));
        // Nothing of the mail settings is exposed.
        EXPECT_FALSE(text.contains('@'));
    }
    // Any exporter log line means a write or listen problem arose somewhere during the test.
    EXPECT_TRUE(fLog.isEmpty()) << fLog.join(QLatin1Char('\n')).toStdString();
}

TEST_F(SimulatedDisksFixture, CountsDaemonEventsByCodeAndMailsByOutcome)
{
    // Default settings leave both outputs off, so this test exercises only the counters, read
    // through snapshot().
    MetricsSettings settings;
    MetricsExporter exporter(settings, inputs());
    ErrorRecord first, second, housekeeping;
    first.setEventCode(5);
    second.setEventCode(5);
    // Two records with code 5 and one with code 31 give the expected map {5: 2, 31: 1}.
    exporter.noteDaemonRecord(first);
    exporter.noteDaemonRecord(second);
    housekeeping.setEventCode(31);
    exporter.noteDaemonRecord(housekeeping);

    // The post office's own thread: a message delivered by the alternate server after the
    // primary failed, then one given up on both servers.
    QThread* office = QThread::create([] {
        NotificationCenter& center = NotificationCenter::defaultCenter();
        auto sent = [&](bool ok) {
            center.post(QLatin1String(kMessageSentNotification), nullptr, {{QLatin1String(kMessageSentKey), ok}});
        };
        // Attempts run fail, succeed, complete, then fail, fail, complete. The expected one sent
        // and one failed show that outcomes are counted per completed message, not per attempt:
        // the first message counts as sent despite its failed try.
        sent(false);
        sent(true);
        center.post(QLatin1String(kMessageCompleteNotification));
        sent(false);
        sent(false);
        center.post(QLatin1String(kMessageCompleteNotification));
    });
    office->start();
    // Deleting a QThread that is still running is an error in Qt, so the test waits for it to
    // finish before the delete.
    ASSERT_TRUE(waitUntil([&] { return office->isFinished(); }));
    delete office;

    // The snapshot is taken only after the posting thread has ended, so all six posts have been
    // seen.
    const MetricsSnapshot snapshot = exporter.snapshot();
    EXPECT_EQ(snapshot.raidEventsByCode, (std::map<uint32_t, uint64_t>{{5, 2}, {31, 1}}));
    EXPECT_EQ(snapshot.emailsSent, 1u);
    EXPECT_EQ(snapshot.emailsFailed, 1u);
    // noteDaemonRecord also sets the time of the last record, which must be present after three
    // records.
    ASSERT_TRUE(snapshot.lastDaemonRecordTime);
    const QByteArray text = RenderMetricsText(snapshot);
    // Each event code becomes a code label, with one sample per code.
    EXPECT_TRUE(text.contains("\ncorvane_raid_events_total{code=\"5\"} 2\n"));
    EXPECT_TRUE(text.contains("\ncorvane_emails_failed_total 1\n"));
    // The rendered counters must also pass promtool's lint.
    EXPECT_EQ(promtoolProblems(text), QString());
}

TEST(MetricsTextTest, LabelValuesAreEscapedSoOddIdentitiesStayOneSample)
{
    const struct {
        QString value;
        QByteArray escaped;
    } cases[] = {
        {QStringLiteral("plain"), "plain"},
        {QStringLiteral("say \"hi\""), "say \\\"hi\\\""},
        {QStringLiteral("back\\slash"), "back\\\\slash"},
        {QStringLiteral("two\nlines"), "two\\nlines"},
        {QStringLiteral("Größe"),
            "Gr\xc3\xb6\xc3\x9f"
            "e"},
    };
    // Backslash, double quote and newline are each escaped with a backslash. A non-ASCII character
    // passes through as its UTF-8 bytes, as the last case shows.
    for (const auto& c : cases)
        EXPECT_EQ(EscapeMetricsLabelValue(c.value), c.escaped) << c.value.toStdString();

    MetricsSnapshot snapshot;
    snapshot.version = QStringLiteral("1.0.0");
    DiskMetrics disk;
    disk.disk = QStringLiteral("sdx");
    // Unescaped, this model value would close the label set and start a second sample on a new
    // line. promtool finding nothing shows the value stays inside a single label.
    disk.model = QStringLiteral("Model \"X\"\n} evil 1");
    disk.serial = QStringLiteral("a\\b");
    snapshot.disks.push_back(disk);
    EXPECT_EQ(promtoolProblems(RenderMetricsText(snapshot)), QString());
}

TEST(MetricsSettingsTest, KeysOfTheWrongTypeKeepTheirDefaultsAndAreNamed)
{
    // The root redirects the default textfile path, so each expected path is prefixed with
    // root.path().
    TempRoot root;
    const struct {
        QVariantMap plist;
        bool textfile;
        QString path;
        bool http;
        QString address;
        uint16_t port;
        int problems;
    } cases[] = {
        {{}, false, "/var/lib/prometheus/node-exporter/corvane.prom", false, "127.0.0.1", kDefaultMetricsHTTPPort, 0},
        {{{"TextfileEnabled", true}, {"TextfilePath", "/srv/prom/c.prom"}, {"HTTPEnabled", true},
             {"HTTPAddress", "::1"}, {"HTTPPort", 9999}},
            true, "/srv/prom/c.prom", true, "::1", 9999, 0},
        {{{"TextfileEnabled", "yes"}, {"HTTPEnabled", 1}}, false, "/var/lib/prometheus/node-exporter/corvane.prom",
            false, "127.0.0.1", kDefaultMetricsHTTPPort, 2},
        {{{"TextfilePath", "relative.prom"}, {"HTTPAddress", "localhost; rm -rf /"}}, false,
            "/var/lib/prometheus/node-exporter/corvane.prom", false, "127.0.0.1", kDefaultMetricsHTTPPort, 2},
        {{{"HTTPPort", 0}}, false, "/var/lib/prometheus/node-exporter/corvane.prom", false, "127.0.0.1",
            kDefaultMetricsHTTPPort, 1},
        {{{"HTTPPort", 65536}}, false, "/var/lib/prometheus/node-exporter/corvane.prom", false, "127.0.0.1",
            kDefaultMetricsHTTPPort, 1},
        {{{"HTTPPort", "10439"}}, false, "/var/lib/prometheus/node-exporter/corvane.prom", false, "127.0.0.1",
            kDefaultMetricsHTTPPort, 1},
    };
    // Each row is read on its own with a fresh problem list. Rows with wrong types show that a bad
    // key keeps its default: the strings "yes" and "10439", the integer 1 for a flag, and the
    // out-of-range ports 0 and 65536 each add one problem. A relative path and an address that is
    // not a host address are also rejected.
    for (const auto& c : cases) {
        QStringList problems;
        const MetricsSettings s = MetricsSettingsFromPropertyList(c.plist, &problems);
        // On failure, the plist and the problems found are printed beside the values that differ.
        const QString context = QVariant(c.plist).toString() + problems.join(QLatin1Char(';'));
        EXPECT_EQ(s.textfileEnabled, c.textfile) << context.toStdString();
        // Even a configured absolute path such as /srv/prom/c.prom is expected under root.path().
        EXPECT_EQ(s.textfilePath, root.path() + c.path) << context.toStdString();
        EXPECT_EQ(s.httpEnabled, c.http) << context.toStdString();
        EXPECT_EQ(s.httpAddress, c.address) << context.toStdString();
        EXPECT_EQ(s.httpPort, c.port) << context.toStdString();
        EXPECT_EQ(problems.size(), c.problems) << problems.join(QLatin1Char(';')).toStdString();
    }
}

TEST(MetricsSettingsTest, TheFileIsReadOnlyWhenRootOwnsIt)
{
    TempRoot root;
    QStringList problems;
    // A missing file means metrics stay off and no problem is reported.
    EXPECT_FALSE(ReadMetricsSettings(&problems).httpEnabled); // missing: off, quietly
    EXPECT_TRUE(problems.isEmpty());

    const QString path = root.file(QStringLiteral("var/lib/corvane/Metrics.plist"));
    // PropertyList::write runs as the test's own user, so the file's owner is changed next.
    ASSERT_TRUE(PropertyList::write(path, QVariantMap{{QStringLiteral("HTTPEnabled"), true}}));
    // Handing the file to root and then to another user needs root, so without root the test skips
    // after the missing-file checks.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to root and to another user";
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
    // Once root owns the file, its HTTPEnabled key is honoured.
    EXPECT_TRUE(ReadMetricsSettings(&problems).httpEnabled);
    // Once the file belongs to another user, it is ignored and the default (off) applies.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_FALSE(ReadMetricsSettings(&problems).httpEnabled);
    // The problem list is shared by all three reads. Equality with this one message shows that the
    // earlier reads added nothing.
    EXPECT_EQ(problems, QStringList{QStringLiteral("Metrics.plist is not owned by root; metrics stay off")});
}

TEST(MetricsTextfileTest, ReplacesTheFileWholeAndNeverWritesThroughALink)
{
    TempRoot root;
    const QString folder = root.file(QStringLiteral("collector"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/corvane.prom");
    QString error;
    ASSERT_TRUE(WriteMetricsTextfile(path, "a 1\n", &error)) << error.toStdString();
    // The second write replaces the file's content whole rather than appending.
    ASSERT_TRUE(WriteMetricsTextfile(path, "a 2\n", &error)) << error.toStdString();
    EXPECT_EQ(readFile(path), "a 2\n");
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The replaced file is expected to have mode 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u); // node_exporter reads it as its own user
    // Only the target remains in the folder, hidden files included, so no temporary file is left
    // behind after a replace.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("corvane.prom")});

    // A link planted at the path is replaced, its target left alone.
    const QString victim = root.file(QStringLiteral("victim"));
    // An empty file whose content must still be empty at the end.
    QFile(victim).open(QIODevice::WriteOnly);
    QFile::remove(path);
    ASSERT_TRUE(QFile::link(victim, path));
    ASSERT_TRUE(WriteMetricsTextfile(path, "a 3\n", &error)) << error.toStdString();
    // After the write the path is a regular file again and the victim is unchanged, so the link
    // itself was replaced.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(readFile(path), "a 3\n");
    EXPECT_EQ(readFile(victim), "");

    // A missing parent folder makes the write fail with an error saying it does not exist.
    EXPECT_FALSE(WriteMetricsTextfile(root.file(QStringLiteral("missing/corvane.prom")), "a 1\n", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("does not exist"))) << error.toStdString();

    // A collector folder swapped for a link to another folder is refused, nothing lands there.
    const QString elsewhere = root.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // "linked" is a symbolic link to a real folder. A write through it must fail.
    ASSERT_TRUE(QFile::link(elsewhere, root.file(QStringLiteral("linked"))));
    EXPECT_FALSE(WriteMetricsTextfile(root.file(QStringLiteral("linked/corvane.prom")), "a 1\n", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();
    // Nothing, not even a hidden temporary file, appears in the folder the link points to.
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MetricsEndpoint::Limits limits;
        // A 500 ms idle limit lets the silent-client test see the disconnect well inside its 5 s
        // wait.
        limits.idleTimeout = std::chrono::milliseconds(500);
        // Four connections at most, against which the limit test opens six clients.
        limits.maxConnections = 4;
        fEndpoint = std::make_unique<MetricsEndpoint>(
            [this] {
                ++fRenders;
                return QByteArray("corvane_up 1\n");
            },
            limits);
        QString error;
        // Port 0 picks a free port, which fEndpoint->port() then reports.
        ASSERT_TRUE(fEndpoint->listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    }
    std::unique_ptr<MetricsEndpoint> fEndpoint;
    int fRenders = 0;
};

TEST_F(EndpointTest, AnswersMetricsAlone)
{
    const struct {
        QByteArray request;
        int status;
    } cases[] = {
        {get("/metrics"), 200},
        {get("/metrics?name[]=x"), 200},
        {get("/"), 404},
        {get("/metrics/x"), 404},
        {get("/metricsx"), 404},
        {get("/../etc/passwd"), 404},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 405},
        {"PUT /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
        {"DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 405},
    };
    for (const auto& c : cases) {
        // Each case is sent on a fresh connection.
        const std::optional<HttpReply> reply = request(fEndpoint->port(), c.request);
        ASSERT_TRUE(reply) << c.request.toStdString();
        EXPECT_EQ(reply->status, c.status) << c.request.toStdString();
        if (c.status == 200) {
            EXPECT_EQ(reply->body, "corvane_up 1\n");
        }
        if (c.status == 405) {
            EXPECT_TRUE(reply->head.contains("Allow: GET")) << reply->head.toStdString();
        }
    }
    // Only the two 200 cases render, including the one with a query string. The 404 and 405
    // answers are given without calling the render callback.
    EXPECT_EQ(fRenders, 2);
}

TEST_F(EndpointTest, SilentAndSlowClientsNeitherBlockTheLoopNorOtherClients)
{
    // A client that connects and sends nothing, and one that sends its request a byte at a time.
    QTcpSocket silent, slow;
    silent.connectToHost(QHostAddress::LocalHost, fEndpoint->port());
    slow.connectToHost(QHostAddress::LocalHost, fEndpoint->port());
    ASSERT_TRUE(waitUntil([&] {
        return silent.state() == QAbstractSocket::ConnectedState && slow.state() == QAbstractSocket::ConnectedState;
    }));
    const QByteArray slowRequest = get("/metrics");
    int sent = 0;
    QTimer dribble;
    // One byte every 20 ms. The 42-byte request, whose only header is Host, takes about 840 ms to
    // arrive in full.
    QObject::connect(&dribble, &QTimer::timeout, [&] {
        if (sent < slowRequest.size())
            slow.write(slowRequest.mid(sent++, 1));
    });
    dribble.start(20);
    // The loop's other work goes on while both clients hang on: a timer keeps firing and another
    // client is served before the slow one has finished its request.
    int ticks = 0;
    QTimer work;
    QObject::connect(&work, &QTimer::timeout, [&] { ++ticks; });
    // A 10 ms timer counts ticks to show that the event loop keeps running.
    work.start(10);

    // This client is served while the silent one and the slow one are both still pending.
    const std::optional<HttpReply> other = request(fEndpoint->port(), get("/metrics"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    // The slow request has not finished yet, so the other client was not queued behind it.
    EXPECT_LT(sent, slowRequest.size());
    // Ticks are recorded here. A larger count later shows that timers went on firing while the
    // slow reply was awaited.
    const int ticksWhileSlow = ticks;

    QByteArray slowData;
    ASSERT_TRUE(waitUntil([&] {
        slowData += slow.readAll();
        return parseReply(slowData).has_value();
    }));
    EXPECT_EQ(parseReply(slowData)->status, 200);
    EXPECT_GT(ticks, ticksWhileSlow);

    // The silent client is let go after the idle limit; the server keeps serving.
    EXPECT_TRUE(
        waitUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }, std::chrono::seconds(5)));
    // A new request still succeeds after the idle disconnect.
    EXPECT_TRUE(request(fEndpoint->port(), get("/metrics")));
}

TEST_F(EndpointTest, ConnectionsBeyondTheLimitAreClosedAtOnce)
{
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Six clients connect against a limit of four.
    for (int i = 0; i < 6; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, fEndpoint->port());
    }
    // Exactly four connections are held open on the server side.
    ASSERT_TRUE(waitUntil([&] { return fEndpoint->openConnections() == 4; }));
    int closed = 0;
    EXPECT_TRUE(waitUntil([&] {
        // The count is reset on each poll and then summed over all sockets. Exactly two must be
        // closed, namely those beyond the limit.
        closed = 0;
        for (const auto& s : sockets)
            closed += s->state() == QAbstractSocket::UnconnectedState;
        return closed == 2;
    })) << closed;
    // Once the idle ones are gone, new clients are served again.
    EXPECT_TRUE(waitUntil([&] { return fEndpoint->openConnections() == 0; }, std::chrono::seconds(5)));
    const std::optional<HttpReply> reply = request(fEndpoint->port(), get("/metrics"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

TEST(MetricsExporterTest, AnEndpointOnAPortInUseIsReportedAndTheTextfileStillWritten)
{
    TempRoot root;
    ASSERT_TRUE(QDir().mkpath(root.file(QStringLiteral("prom"))));
    // This endpoint holds a port so the exporter's listen on that same port fails.
    MetricsEndpoint first([] { return QByteArray(); });
    QString error;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost, 0, &error));
    MetricsSettings settings;
    settings.httpEnabled = true;
    settings.httpPort = first.port();
    settings.textfileEnabled = true;
    settings.textfilePath = root.file(QStringLiteral("prom/corvane.prom"));
    QStringList log;
    MetricsInputs inputs;
    inputs.writeToLog = [&](const QString& line) { log << line; };
    MetricsExporter exporter(settings, inputs);
    // start() fails because of the endpoint, yet the textfile is still written, as the last check
    // shows.
    EXPECT_FALSE(exporter.start());
    // After the failed listen, httpPort() reports 0.
    EXPECT_EQ(exporter.httpPort(), 0);
    // Exactly one log line, which names the address and the port.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Metrics endpoint not started: cannot listen on 127.0.0.1 port")))
        << log[0].toStdString();
    EXPECT_TRUE(readFile(settings.textfilePath).contains("corvane_build_info"));
}
