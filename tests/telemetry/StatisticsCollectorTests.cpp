// The statistics collector: its fixed rules, its files, and its uploads against a local HTTP
// server standing in for both services.
#include "TestSupport.h"
#include "platform/FakeRegistry.h"
#include "platform/Identity.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "prefs/Preferences.h"
#include "telemetry/StatisticsCollector.h"
#include "util/Conversions.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>

#include <unistd.h>

namespace {

// ---- a small HTTP/1.1 server: records each request and answers with a chosen status

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

class HttpPeer {
public:
    HttpPeer()
    {
        // Listening on LocalHost with no port given takes any free loopback port; url() reads the
        // chosen port back, so tests never collide on a fixed one.
        EXPECT_TRUE(fServer.listen(QHostAddress::LocalHost));
        // A single newConnection signal can stand for several queued sockets, so the loop drains
        // every pending connection before returning.
        QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = fServer.nextPendingConnection()) {
                // Each connection gets its own buffer and continue flag in shared_ptrs, so the
                // readyRead lambda's copies share one state that lives as long as the lambda.
                auto buffer = std::make_shared<QByteArray>();
                auto continued = std::make_shared<bool>(false);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, continued] {
                    buffer->append(socket->readAll());
                    // serve() re-parses the whole buffer on every read and records nothing until
                    // the headers and the declared body have both arrived, so partial reads are
                    // harmless.
                    serve(socket, *buffer, continued.get());
                });
                // deleteLater on disconnect frees the socket together with its lambdas and their
                // shared buffer.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(fServer.serverPort()); }
    void setStatus(int status) { fStatus = status; }
    // Filled in arrival order and left public so tests can inspect method, path, headers and body
    // of each upload.
    std::vector<HttpRequest> requests;

private:
    // Parses one HTTP/1.1 request from the accumulated bytes, answers with fStatus and closes the
    // connection, so each connection carries exactly one request.
    void serve(QTcpSocket* socket, const QByteArray& data, bool* continued)
    {
        // Without the blank line that ends the headers the request is incomplete; serve returns
        // and waits for more data.
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        HttpRequest request;
        // Splitting on '\n' leaves a '\r' at each line end; the trimmed() calls below remove it.
        const QList<QByteArray> lines = data.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        // Header lines start after the request line; a line with no colon, or one starting with a
        // colon, is skipped.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing content-length reads as 0, so a bodiless request completes as soon as its
        // headers end.
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // Body still short. Example: headers end at 100, 150 bytes buffered, content-length 60:
        // 150 - 100 - 4 = 46 < 60, so it waits.
        if (data.size() - end - 4 < length) {
            // A client sending Expect: 100-continue may hold the body until this interim reply;
            // the flag sends it only once per connection.
            if (request.headers.value("expect").toLower() == "100-continue" && !*continued) {
                *continued = true;
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return;
        }
        // Only the declared length is kept; any bytes after it are dropped.
        request.body = data.mid(end + 4, length);
        requests.push_back(request);
        // The status code comes from setStatus; Connection: close plus the disconnect below end
        // the exchange after one reply.
        const QByteArray answer = QByteArray("HTTP/1.1 ") + QByteArray::number(fStatus) +
            " Status\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\nok";
        socket->write(answer);
        socket->disconnectFromHost();
    }

    QTcpServer fServer;
    // 200 until a test chooses another status.
    int fStatus = 200;
};

// ---- fixture

constexpr const char* kSecret = "SECRET-ANALYTICS-KEY-0123";

// Builds one disk record; a nullopt flag leaves its key out, which is how a disk without SMART
// data is modelled. The model text holds quotes and a backslash to exercise escaping.
QVariantMap diskEntry(bool corvane, std::optional<bool> smartSuccess, std::optional<bool> predicted, qint64 stamp = 0)
{
    QVariantMap disk{{"corvane", corvane}, {"model", "WDC \"Red\" \\ 4TB"}, {"Timestamp", stamp}};
    if (smartSuccess)
        disk.insert("smartTestSuccess", *smartSuccess);
    if (predicted)
        disk.insert("predictedFailure", *predicted);
    return disk;
}

// Each test gets a temporary root, its own HTTP peer, a fixed clock and fake system services that
// read the fixture's fields when called.
class StatisticsCollectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Statistics consent on by default; tests that need it off call writeDefaults(false)
        // again.
        writeDefaults(true);
        // A fixed clock, handed to the collector through options.now, lets tests compare
        // timestamps exactly and move time forward.
        fNow = QDateTime(QDate(2024, 5, 6), QTime(12, 0, 0), QTimeZone::utc());
    }
    void TearDown() override
    {
        // The collector goes first because its preferences service hands out fPreferences.get().
        fCollector.reset();
        fPreferences.reset();
    }
    // Writes the consent value into the main defaults file, then builds a fresh Preferences so it
    // reads that value; email notification is switched on so uploads report it as true.
    void writeDefaults(bool sendStatistics)
    {
        const QString path = Paths::userDefaultsPath(QLatin1String(Identity::kMainApplicationDefaultsDomain));
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(PropertyList::write(path, QVariantMap{{"CVCollectSystemInfo", sendStatistics}}));
        // The old instance is released before the new one is made from the rewritten file.
        fPreferences.reset();
        fPreferences = std::make_unique<Preferences>(Preferences::Services{{}, [] { return false; }});
        fPreferences->extractEmailPreferencesFromDictionary(QVariantMap{{"EmailNotificationEnabled", true}});
    }
    QString computerPath() const { return fRoot.file("var/lib/corvane/ComputerStatistics.plist"); }
    QString diskPath() const { return fRoot.file("var/lib/corvane/DiskStatistics.plist"); }
    // Builds a collector whose services and options point at this fixture; adjust can override any
    // option after the defaults are set.
    void startCollector(const std::function<void(StatisticsCollectorOptions&)>& adjust = {})
    {
        StatisticsCollectorServices services;
        services.preferences = [this] { return fPreferences.get(); };
        services.writeToLog = [this](const QString& text, bool isError) { fLog.push_back({text, isError}); };
        // Each service lambda reads fixture fields when called, so a test can change fRAID or
        // fListedDisks after the collector starts.
        services.raidVolumeCounts = [this] { return fRAID; };
        services.corvaneBootVolume = [] { return false; };
        services.listedDisks = [this] {
            std::vector<ListedDiskStatistics> disks;
            for (auto it = fListedDisks.constBegin(); it != fListedDisks.constEnd(); ++it)
                disks.push_back({it.key(), it.value().toMap(), fMedia[it.key()]});
            return disks;
        };
        // disk4 has no enclosure, disk3 is in E2 and every other disk is in E1; all carry the same
        // enclosure name.
        services.enclosureForDisk = [](const RegistryEntryPtr& media) -> std::optional<StatisticsEnclosure> {
            const QString name = media->property("BSD Name").value_or(QVariant()).toString();
            if (name == "disk4")
                return std::nullopt;
            return StatisticsEnclosure{name == "disk3" ? "E2" : "E1", "Corvane 4-Bay"};
        };
        // With fSendingAllowed empty the hook stays unset and the stored preference decides; a set
        // value answers for the console user.
        if (fSendingAllowed)
            services.sendingAllowed = [this] { return *fSendingAllowed; };
        StatisticsCollectorOptions options;
        // Both the analytics and the disk service point at the one peer, so the requests arrive in
        // the order the collector sends them.
        options.serviceSettings =
            StatisticsServiceSettings{fPeer.url(), QStringLiteral("proj-7"), QString::fromLatin1(kSecret), fPeer.url()};
        // Needed because the peer speaks plain http, which the settings refuse otherwise.
        options.allowPlainHttp = true;
        options.now = [this] { return fNow; };
        // 17179869184 bytes is 16 × 2^30, i.e. 16 GB of RAM.
        options.machineFacts = StatisticsMachineFacts{"Dell Inc.", "MacPro6,1", "", 17179869184ull, "x86_64",
            "Debian GNU/Linux", "12.5.1", "6.1.0-18-amd64", "de_CH"};
        if (adjust)
            adjust(options);
        fCollector = std::make_unique<StatisticsCollector>(services, options);
    }
    // Runs one attempt to its end, serving the HTTP peer meanwhile.
    void runAttempt()
    {
        // False would mean no attempt started, so there would be nothing to wait for.
        ASSERT_TRUE(fCollector->sendStatisticsToServers());
        // The collector's requests are answered while this waits, because the peer is served
        // meanwhile.
        ASSERT_TRUE(waitUntil([&] { return !fCollector->uploadInProgress(); }));
        // Log lines posted during the attempt are delivered only once events are processed.
        QCoreApplication::processEvents(); // the log lines
    }
    // Seconds since 2001-01-01 00:00 UTC, the reference that timestamp 0 stands for.
    int64_t nowSeconds() const { return int64_t(AbsoluteTimeFromDateTime(fNow)); }
    QStringList logTexts() const
    {
        QStringList texts;
        for (const auto& [text, error] : fLog)
            texts << text;
        return texts;
    }

    TempRoot fRoot;
    HttpPeer fPeer;
    std::unique_ptr<Preferences> fPreferences;
    std::unique_ptr<StatisticsCollector> fCollector;
    QDateTime fNow;
    std::map<QString, int> fRAID;
    QVariantMap fListedDisks;
    std::map<QString, RegistryEntryPtr> fMedia; // by disk key; none: no enclosure
    // Empty means no consent hook, so the stored preference decides.
    std::optional<bool> fSendingAllowed;
    // Each entry is the log text and whether it was reported as an error.
    std::vector<std::pair<QString, bool>> fLog;
};

} // namespace

// ---- fixed rules

TEST(StatisticsRules, ModelNamesAndMajorVersions)
{
    // Recognised type strings map to display names; anything unmatched, including the empty
    // string, gives "Unknown".
    const std::pair<const char*, const char*> models[] = {
        {"Macmini8,1", "Mac Mini"},
        {"Macmini9,1", "Mac Mini (2018)"},
        {"iMacPro1,1", "iMac Pro"},
        {"MacPro6,1", "MacPro Cylinder"},
        {"MacPro5,1", "MacPro Tower"},
        {"iMac20,1", "iMac"},
        {"MacBookPro16,1", "MacBook Pro"},
        {"MacBookAir10,1", "MacBook Air"},
        {"MacBook10,1", "MacBook"},
        {"OptiPlex 7090", "Unknown"},
        {"", "Unknown"},
    };
    for (const auto& [type, model] : models)
        EXPECT_EQ(StatisticsCollector::macModelWithMacType(type), QString(model)) << type;
    // Only the first two dot-separated parts are kept: "11.7.10" gives "11.7", while "14" and
    // "12.5" pass unchanged.
    const std::pair<const char*, const char*> versions[] = {
        {"11.7.10", "11.7"}, {"14", "14"}, {"12.5", "12.5"}, {"", ""}};
    for (const auto& [version, major] : versions)
        EXPECT_EQ(StatisticsSystemMajorVersion(version), QString(major)) << version;
}

TEST(StatisticsRules, TimestampTextRoundTripsAndRefusesGarbage)
{
    // Timestamp 0 is the 2001-01-01 reference instant, written with a +0000 offset.
    EXPECT_EQ(StatisticsTimestampText(0), QString("2001-01-01 00:00:00 +0000"));
    EXPECT_EQ(StatisticsTimestampFromText("2001-01-01 00:00:00 +0000"), 0);
    // 2001 to 2024 is 23 × 365 + 5 leap days = 8400 days, plus 126 days to May 6 makes 8526 days;
    // 8526 × 86400 + 43200 = 736689600.
    EXPECT_EQ(StatisticsTimestampFromText("2024-05-06 12:00:00 +0000"), 736689600);
    EXPECT_EQ(StatisticsTimestampFromText(StatisticsTimestampText(736689601)), 736689601);
    // The offset is applied: 02:00 at +02:00 is 00:00 UTC, so 0; a trailing Z means UTC too.
    EXPECT_EQ(StatisticsTimestampFromText("2001-01-01 02:00:00 +02:00"), 0);
    EXPECT_EQ(StatisticsTimestampFromText("2001-01-01 00:00:00 Z"), 0);
    // Empty text, words, month 13, a missing zone and the ISO T form all give no value rather than
    // a guess.
    for (const char* bad :
        {"", "yesterday", "2024-13-01 00:00:00 +0000", "2024-05-06 12:00:00", "2024-05-06T12:00:00Z"})
        EXPECT_FALSE(StatisticsTimestampFromText(bad)) << bad;
}

TEST(StatisticsRules, JSONEscapesStringsAndKeepsTheNumberForms)
{
    QVariantMap nested{{"b", 2}};
    const QVariantMap dictionary{
        {"a \"quoted\" key", QString("back\\slash \"x\"\nline\x01")},
        {"bool", true},
        {"double", 1.5},
        {"float", QVariant::fromValue(2.25f)},
        {"int", qint64(-7)},
        {"big", qulonglong(18446744073709551615ull)},
        {"nested", nested},
        {"none", QVariant()},
        {"Käse", QString("Grüße")},
    };
    const std::optional<QByteArray> json = StatisticsJSONFromDictionary(dictionary);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json,
        QByteArray(
            "{\"Käse\":\"Grüße\",\"a \\\"quoted\\\" key\":\"back\\\\slash "
            "\\\"x\\\"\\nline\\u0001\",\"big\":18446744073709551615,"
            "\"bool\":true,\"double\":1.500000,\"float\":2.250000,\"int\":-7,\"nested\":{\"b\":2},\"none\":null}"));
    // Parsing the text back with Qt's own reader shows the escaping yields valid JSON that
    // restores the original string.
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(*json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(parsed.object().value("a \"quoted\" key").toString(), QString("back\\slash \"x\"\nline\x01"));

    // A type with no JSON form such as QDateTime, or a string of 1048576 characters, makes the
    // whole conversion fail.
    EXPECT_FALSE(StatisticsJSONFromDictionary({{"date", QDateTime::currentDateTimeUtc()}}));
    EXPECT_FALSE(StatisticsJSONFromDictionary({{"huge", QString(1048576, QLatin1Char('x'))}}));
}

TEST(StatisticsRules, MachineInformationOnLinux)
{
    const QVariantMap info =
        StatisticsMachineInformation({"LENOVO", "ThinkStation P3", "PF3ABC", 34359738368ull, "x86_64",
                                         "Debian GNU/Linux", "12", "6.1.0-18-amd64", "fr_CA"},
            "8.1.2");
    EXPECT_EQ(info.value("Manufacturer"), "LENOVO");
    EXPECT_EQ(info.value("Mac Type"), "ThinkStation P3");
    EXPECT_EQ(info.value("Mac Model"), "Unknown");
    EXPECT_EQ(info.value("Mac Serial Number"), "PF3ABC");
    // 34359738368 / 2^30 = 32, shown with one decimal.
    EXPECT_EQ(info.value("Bytes Of RAM"), "32.0 GB");
    // x86_64 is reported as "Intel"; the arm64 case below gives "unknown".
    EXPECT_EQ(info.value("System CPU Type"), "Intel");
    EXPECT_EQ(info.value("Corvane Version"), "8.1.2");
    EXPECT_EQ(info.value("OS Type"), "Debian GNU/Linux");
    EXPECT_EQ(info.value("System Version"), "12");
    EXPECT_EQ(info.value("System Major Version"), "12");
    EXPECT_EQ(info.value("System Build Number"), "6.1.0-18-amd64");
    // The locale "fr_CA" is split at the underscore into language and region.
    EXPECT_EQ(info.value("Language"), "fr");
    EXPECT_EQ(info.value("Region"), "CA");

    const QVariantMap arm = StatisticsMachineInformation({"", "", "", 0, "arm64", "", "", "", ""}, "8.1.2");
    EXPECT_EQ(arm.value("System CPU Type"), "unknown");
    // An empty serial leaves the key out instead of storing an empty string.
    EXPECT_FALSE(arm.contains("Mac Serial Number")); // unreadable
}

TEST(StatisticsRules, ServiceSettingsFileRefusesUnsafeValues)
{
    TempRoot root;
    const QString path = root.file("var/lib/corvane/StatisticsServices.plist");
    // Each unsafe value is refused on its own: plain http without permission, a project identifier
    // with path characters, and a key containing CR LF fall back to the default or empty, while
    // the https disk URL is kept.
    ASSERT_TRUE(PropertyList::write(path,
        QVariantMap{{"AnalyticsServiceURL", "http://plain.example"},
            {"DiskStatisticsServiceURL", "https://disks.example/"}, {"AnalyticsProjectIdentifier", "../../admin"},
            {"AnalyticsAuthorization", "KEY\r\nX-Injected: 1"}}));
    const StatisticsServiceSettings settings = ReadStatisticsServiceSettings(path);
    EXPECT_EQ(settings.analyticsServiceURL, StatisticsServiceSettings().analyticsServiceURL);
    // The disk API path is appended without doubling the trailing slash.
    EXPECT_EQ(settings.diskStatisticsURL(), QString("https://disks.example/api/1/disks"));
    EXPECT_EQ(settings.analyticsProjectIdentifier, StatisticsServiceSettings().analyticsProjectIdentifier);
    EXPECT_TRUE(settings.analyticsAuthorization.isEmpty());

    ASSERT_TRUE(PropertyList::write(path,
        QVariantMap{{"AnalyticsServiceURL", "http://plain.example"}, {"AnalyticsProjectIdentifier", "p_1-A"},
            {"AnalyticsAuthorization", "ABCDEF"}}));
    // With plain http allowed the same URL is accepted; letters, digits, underscore and dash pass
    // as an identifier, and the space in the event name is percent-encoded.
    const StatisticsServiceSettings plain = ReadStatisticsServiceSettings(path, /*allowPlainHttp=*/true);
    EXPECT_EQ(
        plain.computerStatisticsURL(), QString("http://plain.example/3.0/projects/p_1-A/events/User%20Statistics"));
    EXPECT_EQ(plain.analyticsAuthorization, QString("ABCDEF"));
}

TEST(StatisticsRules, ShippedServiceSettingsCarryTheAnalyticsKey)
{
    // Read from the source tree; only the key's length is checked, not its value.
    const std::optional<QVariant> shipped = PropertyList::read(sourcePath("telemetry/StatisticsServices.plist"));
    ASSERT_TRUE(shipped);
    EXPECT_EQ(shipped->toMap().value("AnalyticsAuthorization").toString().size(), 192);
}

// ---- dictionaries and files

TEST_F(StatisticsCollectorTest, FreshDictionariesCarryTheMachineAndANonce)
{
    startCollector();
    const QVariantMap computer = fCollector->computerStatistics();
    // Version 3 and timestamp 0 mean a fresh dictionary that has never been uploaded.
    EXPECT_EQ(computer.value("Statistics Version").toInt(), 3);
    EXPECT_EQ(computer.value("Timestamp").toLongLong(), 0);
    EXPECT_EQ(computer.value("Mac Model"), "MacPro Cylinder");
    EXPECT_EQ(computer.value("System Major Version"), "12.5");
    EXPECT_EQ(computer.value("Corvane Boot Volume"), false);
    EXPECT_TRUE(computer.value("Enclosures").toMap().isEmpty());
    // The nonce must be an upper-case UUID, and the disk dictionary carries the same one.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(fCollector->nonce())
                    .hasMatch());
    EXPECT_EQ(fCollector->diskStatistics().value("nonce"), fCollector->nonce());
}

TEST_F(StatisticsCollectorTest, LoadsVersionThreeFilesAndIgnoresOthers)
{
    // The computer file is version 3 and loads; the disk file is version 2, so its nonce and disk
    // are both ignored.
    ASSERT_TRUE(PropertyList::write(computerPath(),
        QVariantMap{{"Statistics Version", 3}, {"Timestamp", "2024-05-01 10:00:00 +0000"},
            {"Volumes Locked To Prevent Corruption", 4}}));
    ASSERT_TRUE(PropertyList::write(
        diskPath(), QVariantMap{{"Statistics Version", 2}, {"nonce", "OLD"}, {"WDC:1", diskEntry(true, true, false)}}));
    startCollector();
    EXPECT_EQ(fCollector->computerStatistics().value("Timestamp").toLongLong(),
        *StatisticsTimestampFromText("2024-05-01 10:00:00 +0000"));
    EXPECT_EQ(fCollector->computerStatistics().value("Volumes Locked To Prevent Corruption").toInt(), 4);
    fCollector->incrementVolumeLockedEventCount();
    EXPECT_EQ(fCollector->computerStatistics().value("Volumes Locked To Prevent Corruption").toInt(), 5);
    EXPECT_NE(fCollector->nonce(), QString("OLD")); // version 2 ignored
    EXPECT_FALSE(fCollector->statisticsDictionaryFoDisk("WDC:1"));

    // Written files carry the time stamp as text; read back, the nonce and the disk return.
    fCollector->addDiskToDictionary("WDC:1", diskEntry(true, true, false));
    fCollector->writeStatisticsDictionariesToDisk();
    const QString nonce = fCollector->nonce();
    const QVariantMap written = PropertyList::read(computerPath())->toMap();
    EXPECT_EQ(written.value("Timestamp"), "2024-05-01 10:00:00 +0000");
    EXPECT_EQ(PropertyList::read(diskPath())->toMap().value("Timestamp"), "2001-01-01 00:00:00 +0000");
    // Restarting reloads both files, so the nonce and the disk now come back from disk.
    fCollector.reset();
    startCollector();
    EXPECT_EQ(fCollector->nonce(), nonce);
    ASSERT_TRUE(fCollector->statisticsDictionaryFoDisk("WDC:1"));
    EXPECT_EQ(fCollector->statisticsDictionaryFoDisk("WDC:1")->value("corvane"), true);
    // Header keys such as nonce are never returned as disk entries.
    EXPECT_FALSE(fCollector->statisticsDictionaryFoDisk("nonce")); // a header is no disk
}

TEST_F(StatisticsCollectorTest, AnUnreadableTimestampBecomesNow)
{
    ASSERT_TRUE(
        PropertyList::write(computerPath(), QVariantMap{{"Statistics Version", 3}, {"Timestamp", "last tuesday"}}));
    startCollector();
    // An unreadable text timestamp becomes now, so the first upload waits a week instead of going
    // out at once.
    EXPECT_EQ(fCollector->computerStatistics().value("Timestamp").toLongLong(), nowSeconds());
}

// ---- uploads

TEST_F(StatisticsCollectorTest, FirstRunUploadsBothWhenTheGateOpensThenWaitsAWeek)
{
    // Ten seconds before now is still later than timestamp 0, so every disk counts as updated
    // since the last upload.
    const qint64 earlier = nowSeconds() - 10;
    // WDC:1 failed its SMART test, so its predicted flag is not counted; WDC:2 passed but is
    // predicted to fail; WDC:3 has no SMART data.
    fListedDisks = {{"WDC:1", diskEntry(true, false, true, earlier)},     // failed: prediction not examined
        {"WDC:2", diskEntry(false, true, true, earlier)},                 // predicted
        {"WDC:3", diskEntry(true, std::nullopt, std::nullopt, earlier)}}; // no SMART
    fRAID = {{"Corvane RAID 5", 2}};
    startCollector();
    // A later count of 1 does not lower the stored 2, because the highest count seen is kept until
    // an upload succeeds.
    fCollector->updateRAID_VolumeCounts();
    fRAID = {{"Corvane RAID 5", 1}};
    fCollector->updateRAID_VolumeCounts();
    EXPECT_EQ(fCollector->computerStatistics().value("Corvane RAID 5").toInt(), 2); // high-water mark

    // The gate: both calls, in either order; the first opens nothing.
    NotificationCenter::defaultCenter().post("SMART Test On All Disks Finished");
    EXPECT_FALSE(fCollector->gateOpen());
    EXPECT_FALSE(fCollector->uploadInProgress());
    fCollector->startSendingStatisticsToServer();
    EXPECT_TRUE(fCollector->gateOpen());
    // The disk upload comes first and the computer upload second, so requests[0] and requests[1]
    // are fixed.
    ASSERT_TRUE(waitUntil([&] { return fPeer.requests.size() == 2 && !fCollector->uploadInProgress(); }));
    QCoreApplication::processEvents();

    const HttpRequest& disks = fPeer.requests[0];
    EXPECT_EQ(disks.method, "POST");
    EXPECT_EQ(disks.path, "/api/1/disks");
    EXPECT_EQ(disks.headers.value("content-type"), "application/xml");
    const std::optional<QVariant> plist = PropertyList::fromData(disks.body);
    ASSERT_TRUE(plist);
    EXPECT_EQ(plist->toMap().value("nonce"), fCollector->nonce());
    EXPECT_EQ(plist->toMap().value("disks").toList().size(), 3);

    const HttpRequest& computer = fPeer.requests[1];
    EXPECT_EQ(computer.method, "POST");
    EXPECT_EQ(computer.path, "/3.0/projects/proj-7/events/User%20Statistics");
    // The analytics key travels only in the Authorization header.
    EXPECT_EQ(computer.headers.value("authorization"), kSecret);
    EXPECT_EQ(computer.headers.value("content-type"), "application/json");
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(computer.body, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << computer.body.toStdString();
    // Of the three disks, two carry the flag set to true; WDC:1 counts as the one failed SMART
    // disk and WDC:2 as the one predicted to fail.
    EXPECT_EQ(json.value("Total Number Disks").toInt(), 3);
    EXPECT_EQ(json.value("Total Number Corvane Disks").toInt(), 2);
    EXPECT_EQ(json.value("Total Failed SMART Disks").toInt(), 1);
    EXPECT_EQ(json.value("Total Predicted To Fail Disks").toInt(), 1);
    EXPECT_EQ(json.value("Current Number Disks").toInt(), 3);
    EXPECT_EQ(json.value("CurrentNumber Corvane Disks").toInt(), 2);
    EXPECT_EQ(json.value("Corvane RAID 5").toInt(), 2);
    EXPECT_EQ(json.value("Email Notification Enabled").toBool(), true);
    EXPECT_EQ(json.value("Application Type").toString(), "Corvane");
    EXPECT_EQ(json.value("nonce").toString(), fCollector->nonce());

    // Success: both time stamps now, files written, the marks restart from what is mounted.
    EXPECT_EQ(fCollector->computerStatistics().value("Timestamp").toLongLong(), nowSeconds());
    EXPECT_EQ(fCollector->diskStatistics().value("Timestamp").toLongLong(), nowSeconds());
    // After a successful upload the high-water mark restarts from the current count of 1.
    EXPECT_EQ(fCollector->computerStatistics().value("Corvane RAID 5").toInt(), 1);
    EXPECT_EQ(PropertyList::read(computerPath())->toMap().value("Timestamp"), StatisticsTimestampText(nowSeconds()));
    EXPECT_EQ(PropertyList::read(diskPath())->toMap().value("Timestamp"), StatisticsTimestampText(nowSeconds()));
    EXPECT_TRUE(logTexts().contains("Sent the disk statistics and SMART data to the statistics server."));
    EXPECT_TRUE(logTexts().contains("Sent the computer usage statistics to the statistics server."));

    // The weekly rule: a minute short of seven days nothing is due, after that both are.
    fNow = fNow.addSecs(604740);
    runAttempt();
    EXPECT_EQ(fPeer.requests.size(), 2u);
    // One second more, 604741 seconds after the last upload, is enough for both uploads to go out
    // again.
    fNow = fNow.addSecs(1);
    // Only WDC:2 carries a timestamp later than the last upload, so the disk payload below holds a
    // single entry.
    fListedDisks = {{"WDC:2", diskEntry(false, true, true, nowSeconds())}}; // updated since
    runAttempt();
    ASSERT_EQ(fPeer.requests.size(), 4u);
    // Only disks updated since the last upload go out again.
    EXPECT_EQ(PropertyList::fromData(fPeer.requests[2].body)->toMap().value("disks").toList().size(), 1);
    // No log line may contain the analytics key.
    for (const QString& line : logTexts())
        EXPECT_FALSE(line.contains(kSecret));
}

TEST_F(StatisticsCollectorTest, AnHttpErrorIsAFailureAndIsRetried)
{
    startCollector();
    fPeer.setStatus(500);
    // A 500 answer to both requests counts as failure: the timestamps stay 0 and no file is
    // written, so the next attempt sends everything again.
    runAttempt();
    ASSERT_EQ(fPeer.requests.size(), 2u);
    EXPECT_EQ(fCollector->computerStatistics().value("Timestamp").toLongLong(), 0);
    EXPECT_EQ(fCollector->diskStatistics().value("Timestamp").toLongLong(), 0);
    EXPECT_FALSE(QFile::exists(computerPath()));
    const QString base = fPeer.url();
    // Both lines are flagged as errors and carry the full URL; the disk message says "error
    // string" and the computer message uses a different label.
    EXPECT_EQ(fLog.at(0),
        std::make_pair(
            QString("Error sending disk statistics to %1/api/1/disks, error string = \"HTTP status 500\"").arg(base),
            true));
    EXPECT_EQ(fLog.at(1),
        std::make_pair(QString("Error sending computer statistics to %1/3.0/projects/proj-7/events/User%20Statistics, "
                               "curl error = \"HTTP status 500\"")
                           .arg(base),
            true));

    // Any 2xx status, here 201, counts as success.
    fPeer.setStatus(201);
    runAttempt();
    EXPECT_EQ(fPeer.requests.size(), 4u);
    EXPECT_EQ(fCollector->computerStatistics().value("Timestamp").toLongLong(), nowSeconds());
}

// Only the instance that owns the application support folder keeps the statistics: another
// (a desktop user's beside root's) neither writes the files nor uploads what it could not record.
TEST_F(StatisticsCollectorTest, OnlyTheOwnerOfTheFolderWritesAndUploads)
{
    // Only root can hand the folder to another owner with chown.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folder to another user";
    const QByteArray folder = QFile::encodeName(QFileInfo(computerPath()).absolutePath());
    QDir().mkpath(QString::fromLocal8Bit(folder));
    ASSERT_EQ(::chown(folder.constData(), 65534, 65534), 0);
    startCollector();
    // Without ownership of the folder, writing does nothing and sending refuses to start, so
    // nothing reaches the peer.
    EXPECT_FALSE(fCollector->ownsFiles());
    fCollector->writeStatisticsDictionariesToDisk();
    EXPECT_FALSE(QFileInfo::exists(computerPath()));
    EXPECT_FALSE(QFileInfo::exists(diskPath()));
    EXPECT_FALSE(fCollector->sendStatisticsToServers());
    EXPECT_TRUE(fPeer.requests.empty());

    fCollector.reset();
    // With the folder handed back to root, the new collector owns it and writes.
    ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
    startCollector();
    EXPECT_TRUE(fCollector->ownsFiles());
    fCollector->writeStatisticsDictionariesToDisk();
    EXPECT_TRUE(QFileInfo::exists(computerPath()));
}

TEST_F(StatisticsCollectorTest, AFailedWriteIsALineInTheSharedLog)
{
    // The parent folder does not exist, and ownsFiles is forced on so the write is really
    // attempted.
    const QString missing = fRoot.file("var/lib/corvane/no-such-folder/ComputerStatistics.plist");
    startCollector([&](StatisticsCollectorOptions& options) {
        options.computerStatisticsPath = missing;
        options.ownsFiles = true;
    });
    fCollector->writeStatisticsDictionariesToDisk();
    ASSERT_FALSE(fLog.empty());
    // The failure is reported as an error line that names the path.
    EXPECT_TRUE(fLog.front().first.startsWith("Cannot write the statistics file " + missing))
        << fLog.front().first.toStdString();
    EXPECT_TRUE(fLog.front().second);
}

TEST_F(StatisticsCollectorTest, NothingIsSentWhileTheUserSaysNo)
{
    // With the preference off, neither opening the gate nor calling send directly produces a
    // request.
    writeDefaults(false);
    startCollector();
    fCollector->startSendingStatisticsToServer();
    fCollector->smartTestCompleted();
    EXPECT_FALSE(fCollector->sendStatisticsToServers());
    QCoreApplication::processEvents();
    EXPECT_TRUE(fPeer.requests.empty());
}

// The monitor asks the console user instead of its own preferences; that answer alone decides.
TEST_F(StatisticsCollectorTest, AGivenConsentOverridesTheOwnPreference)
{
    // No consent given lets the preference decide; a given consent decides alone, whether it says
    // yes over a no or no over a yes.
    const struct {
        bool preference;
        std::optional<bool> consent;
        bool sends;
    } cases[] = {{true, std::nullopt, true}, {false, true, true}, {true, false, false}};
    for (const auto& c : cases) {
        writeDefaults(c.preference);
        fSendingAllowed = c.consent;
        startCollector();
        // The peer lives across all cases, so requests are counted from this point.
        const size_t before = fPeer.requests.size();
        EXPECT_EQ(fCollector->sendStatisticsToServers(), c.sends) << c.preference;
        ASSERT_TRUE(waitUntil([&] { return !fCollector->uploadInProgress(); })); // the peer answers meanwhile
        QCoreApplication::processEvents();                                       // the log lines the attempt posted
        EXPECT_EQ(fPeer.requests.size() - before, c.sends ? 2u : 0u) << c.preference;
        fCollector.reset();
        // Removing the files keeps each case at timestamp 0; otherwise the weekly rule would block
        // the later cases.
        QFile::remove(computerPath());
        QFile::remove(diskPath());
    }
}

TEST_F(StatisticsCollectorTest, EnclosuresCountEachEnclosureOfTheListedDisksOnce)
{
    QVariantList entries;
    for (const char* name : {"disk1", "disk2", "disk3", "disk4"})
        entries.append(QVariantMap{{"Class", "IOMedia"}, {"Properties", QVariantMap{{"BSD Name", name}}}});
    const std::shared_ptr<FakeRegistry> registry = FakeRegistry::fromVariant(entries);
    ASSERT_TRUE(registry);
    for (const char* name : {"disk1", "disk2", "disk3", "disk4"}) {
        fListedDisks.insert(QString("WDC:") + name, diskEntry(false, true, false));
        // Each disk key maps to its own registry media, whose BSD name the enclosure service
        // reads.
        fMedia[QString("WDC:") + name] = registry->entryForBSDName(name);
    }
    startCollector();
    runAttempt();
    ASSERT_EQ(fPeer.requests.size(), 2u);
    const QJsonObject json = QJsonDocument::fromJson(fPeer.requests[1].body).object();
    const QJsonObject enclosures = json.value("Enclosures").toObject();
    // disk1 and disk2 sit in E1, disk3 in E2 and disk4 in none, so the shared name counts the two
    // distinct enclosures.
    EXPECT_EQ(enclosures.keys(), QStringList{"Corvane 4-Bay"});
    EXPECT_EQ(enclosures.value("Corvane 4-Bay").toInt(), 2); // disk1 and disk2 share one
    // The disk without an enclosure still counts toward the disk total.
    EXPECT_EQ(json.value("Current Number Disks").toInt(), 4);
}

TEST_F(StatisticsCollectorTest, AnUnreachableServiceIsLoggedWithTheNetworkErrorText)
{
    startCollector();
    fCollector.reset();
    StatisticsCollectorOptions options;
    // Nothing listens on loopback port 1, so both requests fail to connect.
    options.serviceSettings = StatisticsServiceSettings{"http://127.0.0.1:1", "p", kSecret, "http://127.0.0.1:1"};
    options.allowPlainHttp = true;
    // The five-second connect limit bounds how long the attempt can wait.
    options.connectTimeout = std::chrono::seconds(5);
    StatisticsCollectorServices services;
    services.preferences = [this] { return fPreferences.get(); };
    services.writeToLog = [this](const QString& text, bool isError) { fLog.push_back({text, isError}); };
    fCollector = std::make_unique<StatisticsCollector>(services, options);
    runAttempt();
    // One error line for each of the two failed uploads.
    ASSERT_EQ(fLog.size(), 2u);
    EXPECT_TRUE(
        fLog[0].first.startsWith("Error sending disk statistics to http://127.0.0.1:1/api/1/disks, error string = \""));
    // Over 80 characters means the network error text follows the fixed prefix.
    EXPECT_GT(fLog[0].first.size(), 80);
    EXPECT_TRUE(fLog[0].second);
}
