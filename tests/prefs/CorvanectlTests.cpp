// corvanectl against an agent-side ControlBus on a private bus: every command, its errors, a caller
// of another user id, the test e-mail's progress, and pushed settings landing in real Preferences.
#include "../platform/ControlBusPrivateBus.h"
#include "TestSupport.h"
#include "platform/ControlBus.h"
#include "prefs/PasswordScrambling.h"
#include "prefs/Preferences.h"
#include "util/Conversions.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CtlResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built corvanectl with the session bus address pointed at the private bus and returns
// its exit code and both output streams. With a non-empty prefix, the first entry becomes the
// program and the tool's path plus args follow the rest: {"setpriv", "--reuid=65534"} runs
// "setpriv --reuid=65534 <corvanectl> args". A process that cannot start yields the default
// result, exit code -1.
CtlResult runCorvanectl(
    const QString& busAddress, const QStringList& args, const QByteArray& input = {}, const QStringList& prefix = {})
{
    QProcess process;
    // The environment is read when this runs, so variables the test sets beforehand, such as
    // CORVANE_BUS, reach the child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
    process.setProcessEnvironment(env);
    if (prefix.isEmpty()) {
        process.start(buildBinary("corvanectl"), args);
    } else {
        process.start(prefix.first(), prefix.mid(1) + QStringList{buildBinary("corvanectl")} + args);
    }
    if (!process.waitForStarted())
        return {};
    // Whatever input is given goes to the tool's stdin, and closing the write channel gives it end
    // of file. Without that, commands that read a password from stdin would wait until the
    // 30-second limit.
    process.write(input);
    process.closeWriteChannel();
    // The agent side lives on this thread: keep serving it while the tool runs.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    // A crash or kill reports -1 instead of an exit code, so it never matches an expected code of
    // 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Each test gets its own agent-side ControlBus whose handlers only record what arrives: one line
// per call in fEvents, pushed values in fValues and the last event record in fRecord. Tests then
// compare these against what corvanectl was told to do.
class CorvanectlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp stops the test before its body runs, so no test talks to a
        // bus that failed to start.
        ASSERT_TRUE(fBus.isRunning());
        fAgent = std::make_unique<ControlBus>(fBus.connect(), AccessRule::forThisProcess());
        ControlBus::Handlers h;
        // Besides recording the call, the value is forwarded into real Preferences when a test has
        // set fPrefs. Otherwise it is only recorded.
        h.setPreferenceObjectForKey = [this](const QVariant& value, const QString& key) {
            fEvents << "set " + key;
            fValues << value;
            if (fPrefs)
                fPrefs->setPreferenceObjectForKey(value, key);
        };
        // The bool prints as 1 or 0, giving "test 1" for the primary server and "test 0" for the
        // secondary. The canned (state, error) reports in fReports are replayed at once into the
        // agent. Only state 8 gets a server reply text.
        h.sendTestEmailToServer = [this](bool primary) {
            fEvents << QStringLiteral("test %1").arg(primary);
            for (const auto& [state, error] : fReports)
                fAgent->handleTestEmailResult(state, error, state == 8 ? QStringLiteral("421 try later") : QString());
        };
        h.cancelCurrentEmail = [this] { fEvents << "cancel"; };
        h.readDriverPreferences = [this] { fEvents << "read driver"; };
        h.handleCorvaneEventRec = [this](const QByteArray& record, const QString& bsdName) {
            // Only a null name counts as absent; an empty but non-null name would be logged as an
            // empty string.
            fEvents << "record " + (bsdName.isNull() ? QStringLiteral("<none>") : bsdName);
            fRecord = record;
        };
        fAgent->setHandlers(h);
        ASSERT_TRUE(fAgent->start());
    }

    CtlResult ctl(const QStringList& args, const QByteArray& input = {})
    {
        return runCorvanectl(fBus.address(), args, input);
    }

    // Members are destroyed in reverse order, so the agent is torn down before the bus it is
    // connected to.
    PrivateBus fBus;
    std::unique_ptr<ControlBus> fAgent;
    // Not owned here; it must be reset before the Preferences it points to is destroyed, since the
    // set-preference handler writes through it.
    Preferences* fPrefs = nullptr;
    QStringList fEvents;
    QVariantList fValues;
    QByteArray fRecord;
    // Pairs of (state, error) replayed by the test-email handler, in order.
    QList<std::pair<int, int>> fReports;
};

TEST_F(CorvanectlTest, CommandsReachTheAgent)
{
    struct Case {
        QStringList args;
        QString event;
    };
    const std::vector<Case> cases = {
        {{"cancel-email"}, "cancel"},
        {{"read-driver-preferences"}, "read driver"},
        {{"set-preference", "CVCheckForUpdatesInterval", "86400"}, "set CVCheckForUpdatesInterval"},
        {{"set-preference", "CVUpdateLaterTimeStamp", "2001-01-02T00:00:30Z"}, "set CVUpdateLaterTimeStamp"},
        {{"set-preference", "CVLastCheckForUpdatesTimeStamp", "812345678.5"}, "set CVLastCheckForUpdatesTimeStamp"},
        {{"operation", "--kind", "205", "--operation", "65", "--volume-id", "0x1122334455667788", "--bsd", "disk4"},
            "record disk4"},
        {{"operation", "--operation", "66", "--kind", "107", "--volume-id", "7"}, "record <none>"},
    };
    // fEvents is cleared per case so each command must cause exactly one agent call. fValues is
    // not cleared, so the three set-preference values pile up in case order.
    for (const Case& c : cases) {
        fEvents.clear();
        const CtlResult r = ctl(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(fEvents, QStringList{c.event}) << c.args.join(' ').toStdString();
    }
    ASSERT_EQ(fValues.size(), 3);
    EXPECT_EQ(fValues.at(0).toDouble(), 86400.0);
    // The date arrives as seconds since 2001-01-01T00:00:00Z: one day, 86400, plus 30 seconds
    // gives 86430.
    EXPECT_EQ(fValues.at(1).toDouble(), 86430.0);
    EXPECT_EQ(fValues.at(2).toDouble(), 812345678.5);
    // The last record: operation 66, kind 107, volume 7, little-endian, the rest zero.
    ASSERT_EQ(fRecord.size(), ControlBus::kCorvaneEventRecSize);
    EXPECT_EQ(qFromLittleEndian<qint32>(fRecord.constData()), 66);
    EXPECT_EQ(qFromLittleEndian<qint32>(fRecord.constData() + 4), 107);
    EXPECT_EQ(qFromLittleEndian<quint64>(fRecord.constData() + 56), 7u);
    // Each of 66, 107 and 7 fits in one non-zero little-endian byte, so exactly three bytes are
    // non-zero and every other byte of the record must be zero.
    EXPECT_EQ(fRecord.count('\0'), ControlBus::kCorvaneEventRecSize - 3);
}

TEST_F(CorvanectlTest, PushedEmailSettingsWithScrambledPasswordLandInPreferences)
{
    TempRoot root;
    Preferences prefs(Preferences::Services{{}, [] { return true; }});
    fPrefs = &prefs;
    int changes = 0;
    Preferences::PreferenceObjectHandlers handlers;
    handlers.emailPreferencesChanged = [&] { ++changes; };
    prefs.setPreferenceObjectHandlers(handlers);

    // Before the key file is in place, scrambling fails with exit code 1 instead of a usage error.
    EXPECT_EQ(ctl({"scramble-password"}, "secret\n").exitCode, 1) << "no key setting yet";
    ASSERT_TRUE(QFile::copy(sourcePath("resources/settings/PasswordScrambling.plist"),
        root.file("var/lib/corvane/PasswordScrambling.plist")));
    // The password holds a UTF-8 "ä" and a space; the trailing newline ends the line read from
    // stdin and must not become part of the password.
    const CtlResult scrambled = ctl({"scramble-password"}, "p\xc3\xa4ss w0rd\n");
    ASSERT_EQ(scrambled.exitCode, 0) << scrambled.err.toStdString();
    EXPECT_FALSE(scrambled.out.contains("w0rd"));
    // The tool prints the scrambled block as base64 on one line, and its decoded size is fixed
    // regardless of the password's length.
    const QByteArray block = QByteArray::fromBase64(scrambled.out.trimmed().toLatin1());
    ASSERT_EQ(block.size(), kScrambledPasswordSize);

    const QString file = root.file("email.plist");
    // The dictionary mixes bools, strings, nested maps, a list, a 64-bit integer, raw bytes and a
    // date. This exercises each kind through the property list file, the tool and the bus.
    const QVariantMap settings{{"EmailNotificationEnabled", true}, {"SendersEmailAddress", "rack@example.com"},
        {"PrimarySMTPServer",
            QVariantMap{{"OutgoingServerName", "smtp.example.com"}, {"OutgoingServerPort", 587},
                {"OutgoingServerPassword", block}}},
        {"AddresseesArray", QVariantList{QVariantMap{{"Name", "Ops"}, {"Address", "ops@example.com"}}}},
        {"NotificationSettings", QVariantMap{{"DiskFails", true}, {"VolumeFullThreshold", qulonglong(1) << 40}}},
        {"Saved", QDateTime(QDate(2001, 1, 1), QTime(0, 1), Qt::UTC)}};
    ASSERT_TRUE(PropertyList::write(file, settings));
    const CtlResult pushed = ctl({"push-email-settings", file});
    ASSERT_EQ(pushed.exitCode, 0) << pushed.err.toStdString();
    // One push fires the e-mail change handler once, not once per setting inside the dictionary.
    EXPECT_EQ(changes, 1);
    const EmailSettings& email = prefs.emailSettings();
    EXPECT_TRUE(email.mails(&EmailSettings::NotificationSettings::fEmailOnDiskFails));
    EXPECT_EQ(email.fNotificationSettings.fAlmostFullVolumeThreshold, 1ULL << 40);
    QString name, address;
    email.sendersFullNameAndEmailAddress(&name, &address);
    EXPECT_EQ(address, "rack@example.com");
    const QVariantMap server = email.outgoingEmailServerSettingsForPrimaryServer(true).toMap();
    EXPECT_EQ(server.value("OutgoingServerPort").toInt(), 587);
    const std::optional<PasswordScramblingKey> key = ReadPasswordScramblingKey();
    ASSERT_TRUE(key);
    // The scrambled block travels unchanged from the tool's output, through the file and the bus,
    // into Preferences, so it still unscrambles to the original UTF-8 text.
    EXPECT_EQ(UnobfuscatePassword(server.value("OutgoingServerPassword").toByteArray(), *key),
        QString::fromUtf8("p\xc3\xa4ss w0rd"));
    EXPECT_EQ(email.emailAddresseesArray().toList().at(0).toMap().value("Address"), "ops@example.com");
    // The push is this test's only set-preference call, so index 0 is the whole dictionary. The
    // date 2001-01-01 00:01 UTC arrives as 60 seconds.
    EXPECT_EQ(fValues.at(0).toMap().value("Saved").toDouble(), 60.0) << "dates travel as seconds since 2001";
}

TEST_F(CorvanectlTest, TestEmailPrintsProgressAndExitsByTheOutcome)
{
    struct Case {
        QStringList args;
        QList<std::pair<int, int>> reports;
        int exitCode;
        QString event;
        QString lastLine;
    };
    // The second case ends with a report of error 0 yet expects exit code 1, so the exit code is
    // not decided by the last report alone. The third sends no final report and must end on the
    // one-second timeout with exit code 5.
    const std::vector<Case> cases = {
        {{"test-email"}, {{1, 0}, {2, 0}, {7, 0}, {8, 0}, {9, 0}}, 0, "test 1", "state 9 (finished), error 0 (none)"},
        {{"test-email", "--secondary"}, {{1, 4}, {8, 4}, {9, 0}}, 1, "test 0", "state 9 (finished), error 0 (none)"},
        {{"--timeout", "1", "test-email"}, {{1, 0}}, 5, "test 1", "state 1 (connecting), error 0 (none)"},
    };
    for (const Case& c : cases) {
        fEvents.clear();
        fReports = c.reports;
        const CtlResult r = ctl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n"
                                          << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(fEvents, QStringList{c.event});
        const QStringList lines = r.out.trimmed().split('\n');
        // The tool prints one line per report plus one more line; the last line echoes the last
        // report received.
        EXPECT_EQ(lines.size(), c.reports.size() + 1) << r.out.toStdString();
        EXPECT_EQ(lines.last(), c.lastLine);
    }
    // The response object stays registered until corvanectl leaves the bus.
    EXPECT_TRUE(waitUntil([&] { return !fAgent->hasApplicationController(); }));
}

TEST_F(CorvanectlTest, ClearErrors)
{
    // The array file is a valid property list whose top level is not a dictionary, unlike the
    // missing file, which cannot be read at all.
    const QString missingFile = QStringLiteral("/nonexistent/settings.plist");
    TempRoot root;
    const QString arrayFile = root.file("array.plist");
    ASSERT_TRUE(PropertyList::write(arrayFile, QVariantList{1}));
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;
    };
    // Exit codes group by cause: 2 for bad usage or input and 6 for a named file or folder that
    // does not exist.
    const std::vector<Case> cases = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"--timeout", "0", "test-email"}, 2, "--timeout"},
        {{"test-email", "--tertiary"}, 2, "unknown argument --tertiary"},
        {{"operation", "--kind", "205", "--operation", "65"}, 2, "needs --kind, --operation and --volume-id"},
        {{"operation", "--kind", "x", "--operation", "65", "--volume-id", "1"}, 2, "--kind takes a 32-bit number"},
        {{"operation", "--kind", "1", "--operation", "65", "--volume-id", "1", "--bsd", "disk1234567890123"}, 2,
            "--bsd"},
        {{"set-preference", "DisplayStatusInMenuBar", "1"}, 2, "unknown key DisplayStatusInMenuBar"},
        {{"set-preference", "CVUpdateLaterTimeStamp", "tomorrow"}, 2, "CVUpdateLaterTimeStamp takes"},
        {{"push-email-settings", missingFile}, 6, "the settings file /nonexistent/settings.plist does not exist"},
        {{"smart", "sda", "--simulate-disks", "/nonexistent/simulation"}, 6, "/nonexistent/simulation does not exist"},
        {{"-x"}, 2, "unknown option -x"},
        {{"dialogs", "--json", "extra"}, 2, "dialogs takes no arguments"},
        {{"--json", "cancel-email"}, 2, "--json goes with status, dialogs, smart and update"},
        {{"update", "later", "--json"}, 2, "--json goes with"},
        {{"push-email-settings", arrayFile}, 2, "does not hold a dictionary"},
        {{"scramble-password"}, 2, "no password"},
    };
    for (const Case& c : cases) {
        const CtlResult r = ctl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        // Every error is a single line prefixed with the tool's name and carrying the expected
        // text.
        EXPECT_TRUE(r.err.startsWith("corvanectl: ") && r.err.contains(QLatin1String(c.message)))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << "one line: " << r.err.toStdString();
    }
    // A 65-byte password with no line break is refused as bad input.
    EXPECT_EQ(ctl({"scramble-password"}, QByteArray(65, 'x')).exitCode, 2);
    // None of the refused invocations above may reach the agent.
    EXPECT_TRUE(fEvents.isEmpty());

    // No agent on the bus.
    fAgent->stop();
    // With no agent on the bus, a command fails with exit code 3 and says so.
    const CtlResult r = ctl({"cancel-email"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.err.contains("not running")) << r.err.toStdString();
}

// configure-email as root with CORVANE_BUS=session: the settings go to root's file under the
// test's root folder and to the agent on the private bus.
class ConfigureEmailTest : public CorvanectlTest {
protected:
    void SetUp() override
    {
        // The effective user id is checked because the tool must write a root-owned file. Skipping
        // before the base SetUp means no bus agent is started for a skipped test.
        if (::geteuid() != 0)
            GTEST_SKIP() << "configure-email writes root's file and needs root";
        CorvanectlTest::SetUp();
        // Makes the child tool use the session bus, which runCorvanectl points at the private bus.
        qputenv("CORVANE_BUS", "session");
        ASSERT_TRUE(QFile::copy(sourcePath("resources/settings/PasswordScrambling.plist"),
            fRoot.file("var/lib/corvane/PasswordScrambling.plist")));
        // The Preferences installed here gets every pushed setting through the base class handler,
        // so tests can check what the agent ended up with.
        fPreferences = std::make_unique<Preferences>(Preferences::Services{{}, [] { return true; }});
        fPrefs = fPreferences.get();
    }
    void TearDown() override
    {
        // The pointer is cleared before the object is destroyed so the handler can never write
        // into a destroyed Preferences.
        fPrefs = nullptr;
        fPreferences.reset();
        qunsetenv("CORVANE_BUS");
    }
    QString settingsPath() const { return fRoot.file("var/lib/corvane/EmailPreferences.plist"); }
    QVariantMap written() const
    {
        const std::optional<QVariant> value = PropertyList::read(settingsPath());
        // A missing or unreadable file reads as an empty map, so later lookups give null values
        // instead of crashing.
        return value ? value->toMap() : QVariantMap();
    }

    TempRoot fRoot;
    std::unique_ptr<Preferences> fPreferences;
};

TEST_F(ConfigureEmailTest, WritesEverySettingWithASafeModeAndPushesIt)
{
    // "--password-file -" reads the password from stdin, fed below with a trailing newline that
    // must not be kept.
    const CtlResult r = ctl({"configure-email", "--from", "raid@example.com", "--from-name", "Rack 3", "--to",
                                "Storage Admin <admin@example.com>", "--to", "ops@example.com", "--server",
                                "smtp.example.com", "--user", "raid@example.com", "--password-file", "-", "--notify",
                                "DiskFails=no", "--report", "daily", "--report-time", "06:30"},
        "s3cret pass\n");
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Wrote " + settingsPath())) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("The agent on the session bus took the new settings.")) << r.out.toStdString();

    // Root's, and readable by the group corvane alone where it exists.
    struct stat info { };
    ASSERT_EQ(::lstat(settingsPath().toLocal8Bit().constData(), &info), 0);
    const struct group* corvane = ::getgrnam("corvane");
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, corvane ? corvane->gr_gid : 0u);
    // Mode bits are masked with 07777 so only permission, setuid, setgid and sticky bits are
    // compared. With group corvane present the file is 0640 with that group; otherwise 0600 and
    // group 0.
    EXPECT_EQ(info.st_mode & 07777, corvane ? 0640u : 0600u);
    EXPECT_FALSE(readFile(settingsPath()).contains("s3cret")) << "the password is stored scrambled";
    // Both a name with a suffix after ".plist" and a hidden name containing EmailPreferences would
    // be leftovers of a write through a temporary file.
    EXPECT_TRUE(QDir(fRoot.file("var/lib/corvane"))
                    .entryList({"*.plist.*", ".*EmailPreferences*"}, QDir::Files | QDir::Hidden)
                    .isEmpty())
        << "no temporary file is left";

    const QVariantMap settings = written();
    EXPECT_EQ(settings.value("EmailNotificationEnabled"), QVariant(true));
    EXPECT_EQ(settings.value("SMTP_LoggingEnabled"), QVariant(false));
    const QVariantMap server = settings.value("PrimarySMTPServer").toMap();
    // With no --port or --security given, the server defaults to port 587, connection type TLS and
    // PLAIN authentication.
    EXPECT_EQ(server.value("OutgoingServerPort").toInt(), 587) << "STARTTLS by default";
    EXPECT_EQ(server.value("OutgoingServerConnectionType"), QVariant("TLS"));
    EXPECT_EQ(server.value("OutgoingServerAuthenticationMethod"), QVariant("PLAIN"));
    const std::optional<PasswordScramblingKey> key = ReadPasswordScramblingKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(UnobfuscatePassword(server.value("OutgoingServerPassword").toByteArray(), *key), QString("s3cret pass"));
    const QVariantList addressees = settings.value("AddresseesArray").toList();
    ASSERT_EQ(addressees.size(), 2);
    EXPECT_EQ(addressees.at(0).toMap().value("Name"), QVariant("Storage Admin"));
    EXPECT_EQ(addressees.at(1).toMap().value("Address"), QVariant("ops@example.com"));
    // Every switch is written, so none is off only because it is missing.
    const QVariantMap notify = settings.value("NotificationSettings").toMap();
    for (const char* key : {"DiskAndVolumeErrors", "NotifyOnFailedSMART_Test", "NotifyOnPredictedDiskFailureUsingSMART",
             "RAID_VolumeMissingDisk", "MacReboots", "EmailOnValidationFailed"})
        EXPECT_EQ(notify.value(key), QVariant(true)) << key;
    for (const char* key : {"DiskFails", "EmailOnVerificationComplete", "AlmostFullVolume", "HighCPU_Load"})
        EXPECT_EQ(notify.value(key), QVariant(false)) << key;
    EXPECT_EQ(notify.value("PeriodicActivityReportPeriod").toInt(), 86400);
    // "--report daily" becomes 86400 seconds, and "06:30" becomes seconds after midnight: 6 * 3600
    // + 30 * 60 = 23400.
    EXPECT_EQ(notify.value("PeriodicActivityReportStartTime").toInt(), 6 * 3600 + 30 * 60);

    // The agent took exactly these settings.
    EXPECT_EQ(fEvents, QStringList{"set EmailPreferencesDictionary"});
    using N = EmailSettings::NotificationSettings;
    // Only the agent's parsed settings are checked here: DiskFails=no turned that switch off while
    // the others stayed on.
    EXPECT_FALSE(fPrefs->emailSettings().mails(&N::fEmailOnDiskFails));
    EXPECT_TRUE(fPrefs->emailSettings().mails(&N::fEmailOnPredictedDiskFailureUsingSMART));
    EXPECT_TRUE(fPrefs->emailSettings().mails(&N::fEmailWithPeriodicActivityReport));

    // A second run changes what it is told and keeps the rest, password included.
    fEvents.clear();
    // Only the addressees and connection type are given. The sender name, password, port and
    // switches must come from the file the first run wrote.
    const CtlResult again =
        ctl({"configure-email", "--to", "night-shift@example.com", "--security", "SSL", "--no-push"});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_TRUE(fEvents.isEmpty()) << "--no-push";
    const QVariantMap changed = written();
    EXPECT_EQ(changed.value("SendersFullName"), QVariant("Rack 3"));
    EXPECT_EQ(changed.value("AddresseesArray").toList().size(), 1);
    EXPECT_EQ(changed.value("PrimarySMTPServer").toMap().value("OutgoingServerPassword"),
        server.value("OutgoingServerPassword"));
    // Changing the connection type to SSL does not move the port that is already stored.
    EXPECT_EQ(changed.value("PrimarySMTPServer").toMap().value("OutgoingServerPort").toInt(), 587)
        << "a port once set stays";
    EXPECT_EQ(changed.value("NotificationSettings").toMap().value("DiskFails"), QVariant(false));
}

TEST_F(ConfigureEmailTest, IncompleteOrUnsafeSettingsAreRefusedAndNothingIsWritten)
{
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;
    };
    // The smallest set of options that passes validation; cases append one bad option to it.
    const QStringList base = {
        "configure-email", "--from", "raid@example.com", "--to", "admin@example.com", "--server", "smtp.example.com"};
    // Addresses and names holding CR LF are refused, so no extra header line can reach a message.
    // Missing CA and password files exit with 6 like other missing files.
    const std::vector<Case> cases = {
        {{"configure-email", "--to", "admin@example.com", "--server", "mail"}, 2, "no sender address (--from)"},
        {{"configure-email", "--from", "raid@example.com", "--server", "mail"}, 2, "no addressee (--to)"},
        {{"configure-email", "--from", "raid@example.com", "--to", "admin@example.com"}, 2,
            "no primary server (--server)"},
        {base + QStringList{"--security", "starttls"}, 2, "the connection type is normal, SSL or TLS"},
        {base + QStringList{"--port", "70000"}, 2, "--port takes a number from 1 to 65535"},
        {base + QStringList{"--auth", "LOGIN"}, 2, "has no user name (--user)"},
        {base + QStringList{"--user", "raid"}, 2, "has no password (--password-file)"},
        {base + QStringList{"--to", "admin@example.com\r\nBcc: everyone@example.com"}, 2, "is not an e-mail address"},
        {base + QStringList{"--from-name", "Rack\r\nBcc: everyone@example.com"}, 2,
            "SendersFullName holds a line break"},
        {base + QStringList{"--ca-file", "/nonexistent/ca.pem"}, 6, "the CA file /nonexistent/ca.pem does not exist"},
        {base + QStringList{"--password-file", "/nonexistent/pw"}, 6,
            "the password file /nonexistent/pw does not exist"},
        {base + QStringList{"--notify", "AlmostFullVolume=yes"}, 2, "--notify takes KEY=yes or KEY=no"},
        {base + QStringList{"--test", "extra"}, 2, "unknown argument extra"},
    };
    for (const Case& c : cases) {
        const CtlResult r = ctl(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.message)))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        // Refused runs must not leave a file behind, not even a partial one.
        EXPECT_FALSE(QFile::exists(settingsPath())) << c.args.join(' ').toStdString();
    }
    // None of the refused runs pushed anything to the agent.
    EXPECT_TRUE(fEvents.isEmpty());

    // A link in place of the file is not followed.
    ASSERT_TRUE(QFile::link(fRoot.file("elsewhere.plist"), settingsPath()));
    const CtlResult linked = ctl(base);
    EXPECT_EQ(linked.exitCode, 4) << linked.err.toStdString();
    EXPECT_TRUE(linked.err.contains("is a symbolic link")) << linked.err.toStdString();
    EXPECT_FALSE(QFile::exists(fRoot.file("elsewhere.plist")));
    // Removes the link so the following runs start without a settings file.
    QFile::remove(settingsPath());

    // Only root writes the settings the agent uses.
    const CtlResult user =
        runCorvanectl(fBus.address(), base, {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(user.exitCode, 4) << user.err.toStdString();
    EXPECT_TRUE(user.err.contains("must run as root")) << user.err.toStdString();

    // No agent running: the file is written all the same, and said so; --test cannot be done.
    fAgent->stop();
    // With the agent stopped, writing the file still succeeds with exit code 0, while asking for a
    // test e-mail needs the agent and fails with 3.
    const CtlResult alone = ctl(base);
    EXPECT_EQ(alone.exitCode, 0) << alone.err.toStdString();
    EXPECT_TRUE(alone.out.contains("No agent runs on the session bus; it reads the settings when it starts."))
        << alone.out.toStdString();
    const CtlResult test = ctl(base + QStringList{"--test"});
    EXPECT_EQ(test.exitCode, 3) << test.err.toStdString();
}

TEST_F(CorvanectlTest, CallerOfAnotherUserIdIsRefused)
{
    // The real user id must be root to switch to another user with setpriv.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to run corvanectl as another user";
    const CtlResult r = runCorvanectl(fBus.address(), {"read-driver-preferences"}, {},
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    // The agent's access rule admits only callers of this process's user id. A caller of another
    // uid is refused with exit code 4, and its handler is never called.
    EXPECT_EQ(r.exitCode, 4) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("refused")) << r.err.toStdString();
    EXPECT_TRUE(fEvents.isEmpty());
}

} // namespace
