// E-mail composition: the subject / header / text table over the catalogue, suppression by the
// e-mail settings, placeholders, machine info, the three page variants, and messages delivered
// through the real post office to aiosmtpd.
#include "MailPeers.h"
#include "TestSupport.h"

#include "notify/EmailCreator.h"
#include "notify/EmailCreatorText.h"
#include "notify/MailPage.h"
#include "platform/Localized.h"
#include "prefs/Preferences.h"
#include "util/Conversions.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>

namespace {

const char* const kAllSwitches[] = {"DiskAndVolumeErrors", "NotifyOnFailedSMART_Test",
    "NotifyOnPredictedDiskFailureUsingSMART", "NotifyOnSSD_WhichExceedsWriteLimit", "DiskFails",
    "EmailOnCertificationComplete", "EmailOnCertificationFailed", "EmailOnVerificationComplete",
    "EmailOnVerificationFailed", "EmailOnValidationComplete", "EmailOnValidationFailed",
    "EmailOnSMARTExcessPowerOnHours", "RebuildStartStop", "RebuildsFails", "MirrorVolumeMissingDisk",
    "RAID_VolumeMissingDisk", "MacReboots", "AlmostFullVolume", "HighNetworkTraffic", "HighCPU_Load",
    "PeriodicActivityReport"};

// Builds the dictionary that Preferences::extractEmailPreferencesFromDictionary reads: the master
// EmailNotificationEnabled flag plus a NotificationSettings map with one boolean per switch. For
// example, emailSettings({"DiskFails"}) gives DiskFails true, the other keys false, and the master
// flag true.
QVariantMap emailSettings(const QStringList& switchesOn, bool enabled = true)
{
    QVariantMap notifications;
    // Every key is written, true or false, so the dictionary states each switch explicitly instead
    // of listing only those turned on.
    for (const char* key : kAllSwitches)
        notifications.insert(QLatin1String(key), switchesOn.contains(QLatin1String(key)));
    return {{"EmailNotificationEnabled", enabled}, {"NotificationSettings", notifications}};
}

// The same keys as a list, used to turn everything on and, minus one case's switches, to build
// "every other switch on".
QStringList allSwitches()
{
    QStringList all;
    for (const char* key : kAllSwitches)
        all << QLatin1String(key);
    return all;
}

// One interface address as EmailCreatorFindAddresses sees it: interface name, flags and address.
// The default flags are up and running, so an entry qualifies unless a case passes other flags.
EmailCreatorAddressEntry entry(const char* name, const char* address,
    QNetworkInterface::InterfaceFlags flags = QNetworkInterface::IsUp | QNetworkInterface::IsRunning)
{
    return EmailCreatorAddressEntry{QLatin1String(name), flags, QHostAddress(QLatin1String(address))};
}

// Each test gets a temporary config root, Preferences with every switch on, machine info read from
// the fixture's own fields, and an enabled creator.
class EmailCreatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // XDG_CONFIG_HOME is set before Preferences is built, so any config location derived from
        // it on Linux resolves inside this test's temporary root and nothing reaches the user's
        // real settings.
        qputenv("XDG_CONFIG_HOME", fRoot.file("config").toUtf8());
        // The services are stubs: a callback that ignores its string and a predicate that always
        // answers false.
        fPrefs = std::make_unique<Preferences>(Preferences::Services{[](const QString&) {}, [] { return false; }});
        // All switches on, so tests that never touch the settings are not suppressed by them.
        fPrefs->extractEmailPreferencesFromDictionary(emailSettings(allSwitches()));
        // The sources are static and the lambdas read fHostName and fAddresses at call time, so a
        // test can change those fields and call initializeMachineInfoStrings again to see the new
        // values. The lambdas capture this, which is why TearDown must clear them.
        EmailCreator::setMachineInfoSources([this] { return fHostName; }, [this] { return fAddresses; });
        fCreator = std::make_unique<EmailCreator>();
        // Enabling is required: once setEnabled(false) is called, composeEmailWithErrorRecord
        // returns nothing for any record.
        fCreator->setEnabled(true);
    }
    void TearDown() override
    {
        // The creator is released before the preferences, in reverse order of creation.
        fCreator.reset();
        fPrefs.reset();
        // Clears the static sources so no later test can call lambdas that still point into this
        // destroyed fixture.
        EmailCreator::setMachineInfoSources({}, {});
        qunsetenv("XDG_CONFIG_HOME");
    }

    // A driver-event record: the event code, a status display state derived from that code with 2
    // as the second argument, and a fixed timestamp whose formatted string the page test later
    // looks for.
    static ErrorRecord eventRecord(uint32_t code)
    {
        ErrorRecord record;
        record.setEventCode(code);
        record.setStatusDisplayStateUsingDriverEventCode(int32_t(code), 2);
        record.setTimeStamp(1700000000);
        return record;
    }
    // A record keyed by e-mail notification number instead of event code. The optional message
    // string is appended after the volume line without changes.
    static ErrorRecord notificationRecord(uint32_t number, const std::optional<QString>& message = std::nullopt)
    {
        ErrorRecord record;
        record.setEmailNotificationNumber(number);
        record.setMessageString(message);
        return record;
    }

    TempRoot fRoot;
    std::unique_ptr<Preferences> fPrefs;
    std::unique_ptr<EmailCreator> fCreator;
    // Optional, so reset() can model a host name that cannot be read and an empty string can model
    // an empty one.
    std::optional<QString> fHostName = QStringLiteral("rack7");
    // One eth0 interface with both an IPv4 and an IPv6 address, which EmailCreatorFindAddresses
    // pairs. The host name is therefore quoted by default.
    QList<EmailCreatorAddressEntry> fAddresses{entry("eth0", "192.168.10.7"), entry("eth0", "fe80::7")};
};

} // namespace

// ---- placeholders

TEST(EmailCreatorText, ReplacesEveryOccurrenceIgnoringCaseAndNeverRescansInsertedText)
{
    // Matching ignores case and also hits a placeholder that starts a longer word, so the count is
    // 4 and "$hostnames" becomes "$volumenames".
    EmailCreatorText text(QStringLiteral("$HostName, $hostname and $HOSTNAME; $hostnames"));
    EXPECT_EQ(text.replacePlaceholder(QStringLiteral("$hostname"), QStringLiteral("$volumename")), 4);
    // The 0 shows that inserted values are never scanned again, even when they look like
    // placeholders.
    EXPECT_EQ(text.replacePlaceholder(QStringLiteral("$volumename"), QStringLiteral("X")), 0)
        << "a value that looks like a placeholder stays as it is";
    EXPECT_EQ(text.toString(), QStringLiteral("$volumename, $volumename and $volumename; $volumenames"));

    // Template text appended later is scanned; values appended are not; an empty value removes.
    EmailCreatorText parts(QStringLiteral("a$x"));
    // Value text is literal: the "$x" appended here is never replaced.
    parts.appendValue(QStringLiteral("$x"));
    // Template text is scanned. "$x" then matches once in "a$x" and twice here ("$X" and "$x"),
    // giving 3. The empty value removes all three, and "$y" then becomes "Y", leaving "a" + "$x" +
    // "Y".
    parts.appendTemplate(QStringLiteral("$X$y$x"));
    EXPECT_EQ(parts.replacePlaceholder(QStringLiteral("$x"), QString()), 3);
    EXPECT_EQ(parts.replacePlaceholder(QStringLiteral("$y"), QStringLiteral("Y")), 1);
    EXPECT_EQ(parts.toString(), QStringLiteral("a$xY"));
    // Removing a placeholder does not join the text around it into a new one.
    EmailCreatorText joined(QStringLiteral("$vol$gone$ume"));
    // Removing "$gone" leaves "$vol" and "$ume" side by side, but they stay separate pieces, so
    // "$vol$ume" finds nothing.
    joined.replacePlaceholder(QStringLiteral("$gone"), QString());
    EXPECT_EQ(joined.replacePlaceholder(QStringLiteral("$vol$ume"), QStringLiteral("!")), 0);
}

TEST_F(EmailCreatorTest, FillsEveryPlaceholderOfSubjectTextAndHeaderAndEscapesValuesForThePage)
{
    // Angle brackets, an ampersand and quotes make HTML escaping of the location visible in the
    // text.
    fCreator->setPhysicalLocationString(QStringLiteral("Rack <4> & \"B\""));
    // Code 30 is a table row with the alert subject, the I/O error header and the read-error
    // description.
    ErrorRecord record = eventRecord(30);
    record.setDiskDescriptionString(QStringLiteral("sdb, \"Data & Logs\" <WD>"));
    // The volume name carries both a placeholder-like word and a tag, to show it is neither
    // rescanned nor left unescaped.
    record.setVolumeName("$HOSTNAME <i>");
    record.setVolumeBSDName("md0");
    // The ID is expected in the text as sixteen upper-case hex digits with its leading zeros kept.
    record.setVolumeID(0x00A1B2C3D4E5F607ULL);
    const auto message = fCreator->composeEmailWithErrorRecord(record);
    ASSERT_TRUE(message);

    // The host is quoted because the fixture's addresses are found, which the machine info test
    // shows is the condition for quoting.
    const QString host = StringWithQuotes(QStringLiteral("rack7"));
    const QString description = Localized("kCVDiskReadDriverErrorEmailText");
    // The subject gets the quoted host and the description unescaped. Only the page text is
    // HTML-escaped.
    EXPECT_EQ(message->subject,
        Localized("kAlertEmailSubject")
            .replace(QStringLiteral("$hostname"), host)
            .replace(QStringLiteral("$errordescription"), description));
    EXPECT_EQ(message->description, description);
    EXPECT_EQ(message->header, Localized("kEmailHeaderCorvaneIOErrorDetected"));
    // Each placeholder the table templates can hold must be gone from the finished text.
    EXPECT_FALSE(
        message->text.contains(QRegularExpression(QStringLiteral("\\$(hostname|hostlocation|timestamp|ipv4_address|"
                                                                 "ipv6_address|errordescription|disk_description|"
                                                                 "volumebsdname|volume_id)"))))
        << message->text.toStdString();
    EXPECT_TRUE(message->text.contains(host.toHtmlEscaped()));
    EXPECT_TRUE(message->text.contains(QStringLiteral("192.168.10.7")));
    EXPECT_TRUE(message->text.contains(QStringLiteral("fe80::7")));
    EXPECT_TRUE(message->text.contains(record.timeStamp().toHtmlEscaped()));
    EXPECT_TRUE(
        message->text.contains(Localized("kLocationPhrase").arg(QStringLiteral("Rack &lt;4&gt; &amp; &quot;B&quot;"))));
    EXPECT_TRUE(message->text.contains(QStringLiteral("sdb, &quot;Data &amp; Logs&quot; &lt;WD&gt;")));
    // The volume name keeps its "$HOSTNAME": inserted text is not read again.
    EXPECT_TRUE(message->text.contains(StringWithQuotes(QStringLiteral("$HOSTNAME <i>")).toHtmlEscaped()));
    EXPECT_TRUE(message->text.contains(QStringLiteral("md0")));
    EXPECT_TRUE(message->text.contains(QStringLiteral("00A1B2C3D4E5F607")));
    // A raw "<i>" would mean the volume name reached the page unescaped.
    EXPECT_FALSE(message->text.contains(QStringLiteral("<i>")));
    // The body is the page wrapped in a leading and a trailing CRLF.
    EXPECT_TRUE(message->body.startsWith(QStringLiteral("\r\n<!DOCTYPE html")));
    EXPECT_TRUE(message->body.endsWith(QStringLiteral("</html>\r\n")));
}

TEST_F(EmailCreatorTest, MissingDiskAndVolumeBecomeUnknownAndVolumeIDZeroBecomesEmpty)
{
    const QString unknown = Localized("kUnknown");
    ErrorRecord noVolume = eventRecord(31);
    // An empty volume name turns all three volume placeholders into the unknown word, even though
    // a BSD name and an ID are set.
    noVolume.setVolumeName("");
    noVolume.setVolumeBSDName("md3");
    noVolume.setVolumeID(42);
    auto message = fCreator->composeEmailWithErrorRecord(noVolume);
    ASSERT_TRUE(message);
    QString expectedDisk = Localized("kDiskDescription");
    QString expectedVolume = Localized("kVolumeDescription");
    // No disk description was set on the record, so the disk line reads unknown as well.
    expectedDisk.replace(QStringLiteral("$disk_description"), unknown);
    for (const char* placeholder : {"$volumename", "$volumebsdname", "$volume_id"})
        expectedVolume.replace(QLatin1String(placeholder), unknown);
    // The text ends with the disk line and then the volume line, each preceded by a newline.
    EXPECT_TRUE(message->text.endsWith(QLatin1Char('\n') + expectedDisk + QLatin1Char('\n') + expectedVolume))
        << message->text.toStdString();

    // No volume ID is set here, so it stays zero and $volume_id becomes an empty string, while the
    // name is quoted and escaped.
    ErrorRecord zeroID = eventRecord(31);
    zeroID.setVolumeName("Media");
    zeroID.setVolumeBSDName("md4");
    message = fCreator->composeEmailWithErrorRecord(zeroID);
    ASSERT_TRUE(message);
    expectedVolume = Localized("kVolumeDescription");
    expectedVolume.replace(QStringLiteral("$volumename"), StringWithQuotes(QStringLiteral("Media")).toHtmlEscaped())
        .replace(QStringLiteral("$volumebsdname"), QStringLiteral("md4"))
        .replace(QStringLiteral("$volume_id"), QString());
    EXPECT_TRUE(message->text.endsWith(expectedVolume)) << message->text.toStdString();
}

TEST_F(EmailCreatorTest, MessageStringIsAppendedAfterTheVolumeLineAsItIs)
{
    // The report holds markup and a placeholder. Both must arrive unchanged, because the message
    // string is neither escaped nor scanned.
    const QString report = QStringLiteral("sda: 3 I/O errors<br>$hostname<br><br>");
    const auto message = fCreator->composeEmailWithErrorRecord(notificationRecord(7, report));
    ASSERT_TRUE(message);
    // The report is appended after a blank line, at the very end of the text.
    EXPECT_TRUE(message->text.endsWith(QStringLiteral("\n\n") + report)) << message->text.toStdString();
    EXPECT_EQ(message->description, Localized("kEmailWithPeriodicActivityReportNotificationEmailTopic"));
    // Notification records carry state 0, so the page uses the same colour the page test gives to
    // state 0.
    EXPECT_EQ(message->statusDisplayState, 0);
    EXPECT_TRUE(message->body.contains(QLatin1String("#90C43F")));
}

// ---- machine info

TEST(EmailCreatorAddresses, PicksIPv4AndFirstIPv6OfOneEthernetOrWiFiInterface)
{
    // No flags means the interface is down. The two other sets are up but loopback or
    // point-to-point, both of which the search skips.
    const auto down = QNetworkInterface::InterfaceFlags();
    const auto upLoop = QNetworkInterface::IsUp | QNetworkInterface::IsLoopBack;
    const auto upPPP = QNetworkInterface::IsUp | QNetworkInterface::IsPointToPoint;
    // Each case says whether a pair is found and which addresses are expected. A pair must come
    // from a single qualifying interface. The IPv6 address is that interface's first one, and IPv4
    // may come before or after it. The case names show eth0, enp3s0, wlp2s0 and wlan0 qualifying,
    // while docker0 and virbr0 do not.
    struct Case {
        const char* name;
        QList<EmailCreatorAddressEntry> entries;
        bool found;
        const char* ipv4;
        const char* ipv6;
    } cases[] = {
        {"ethernet", {entry("eth0", "10.0.0.2"), entry("eth0", "fe80::2"), entry("eth0", "2001:db8::2")}, true,
            "10.0.0.2", "fe80::2"},
        {"predictable names", {entry("enp3s0", "10.0.0.3"), entry("enp3s0", "2001:db8::3")}, true, "10.0.0.3",
            "2001:db8::3"},
        {"wi-fi", {entry("wlp2s0", "10.0.0.4"), entry("wlp2s0", "2001:db8::4")}, true, "10.0.0.4", "2001:db8::4"},
        {"ipv6 first", {entry("eth0", "2001:db8::5"), entry("eth0", "10.0.0.5")}, true, "10.0.0.5", "2001:db8::5"},
        {"other names ignored",
            {entry("docker0", "172.17.0.1"), entry("docker0", "fe80::d"), entry("virbr0", "192.168.122.1"),
                entry("virbr0", "fe80::e")},
            false, "", ""},
        {"loopback, point-to-point and down ignored",
            {entry("eth0", "10.0.0.6", upLoop), entry("eth0", "fe80::6", upLoop), entry("eth1", "10.0.0.7", upPPP),
                entry("eth1", "fe80::7", upPPP), entry("eth2", "10.0.0.8", down), entry("eth2", "fe80::8", down)},
            false, "", ""},
        {"addresses of two interfaces do not pair", {entry("eth0", "10.0.0.9"), entry("wlan0", "fe80::9")}, false, "",
            ""},
        {"later interface completes the pair",
            {entry("eth0", "10.0.0.10"), entry("wlan0", "fe80::a"), entry("wlan0", "10.0.0.11")}, true, "10.0.0.11",
            "fe80::a"},
        {"only ipv4", {entry("eth0", "10.0.0.12")}, false, "", ""},
    };
    for (const Case& c : cases) {
        // The outputs start as sentinels, to prove that a failed search leaves them untouched.
        QString ipv4 = QStringLiteral("old4");
        QString ipv6 = QStringLiteral("old6");
        EXPECT_EQ(EmailCreatorFindAddresses(c.entries, &ipv4, &ipv6), c.found) << c.name;
        EXPECT_EQ(ipv4, c.found ? QLatin1String(c.ipv4) : QLatin1String("old4")) << c.name;
        EXPECT_EQ(ipv6, c.found ? QLatin1String(c.ipv6) : QLatin1String("old6")) << c.name;
    }
}

TEST_F(EmailCreatorTest, MachineInfoQuotesTheHostOnlyWhenAddressesWereFound)
{
    // The first read uses the fixture defaults, where a pair is found.
    fCreator->initializeMachineInfoStrings();
    EXPECT_EQ(fCreator->hostName(), StringWithQuotes(QStringLiteral("rack7")));
    EXPECT_EQ(fCreator->ipv4AddressString(), QStringLiteral("192.168.10.7"));
    EXPECT_EQ(fCreator->ipv6AddressString(), QStringLiteral("fe80::7"));

    // Lookup fails: addresses keep their values, the new host name stays unquoted.
    fHostName = QStringLiteral("rack8");
    // Only a loopback interface: the search fails, so the new host name stays unquoted and the
    // addresses keep their earlier values.
    fAddresses = {entry("lo", "127.0.0.1", QNetworkInterface::IsUp | QNetworkInterface::IsLoopBack)};
    fCreator->initializeMachineInfoStrings();
    EXPECT_EQ(fCreator->hostName(), QStringLiteral("rack8"));
    EXPECT_EQ(fCreator->ipv4AddressString(), QStringLiteral("192.168.10.7"));

    // Host name unreadable: everything stays.
    fHostName.reset();
    fCreator->initializeMachineInfoStrings();
    EXPECT_EQ(fCreator->hostName(), QStringLiteral("rack8"));

    // An IPv4 address that fails the validity test and an empty host name read "not specified".
    fHostName = QString(QLatin1String(""));
    fAddresses = {entry("eth0", "127.0.0.9"), entry("eth0", "fe80::9")};
    fCreator->initializeMachineInfoStrings();
    EXPECT_EQ(fCreator->hostName(), QStringLiteral("not specified"));
    EXPECT_EQ(fCreator->ipv4AddressString(), QStringLiteral("not specified"));
    EXPECT_EQ(fCreator->ipv6AddressString(), QStringLiteral("fe80::9"));
}

// ---- tables

TEST_F(EmailCreatorTest, SubjectHeaderTextDescriptionAndLearnMoreForEveryRow)
{
    // Chooses the expected subject key: Err selects kErrorEmailSubject, Alert selects
    // kAlertEmailSubject and Test selects kTestEmailSubject.
    enum Subject { Err, Alert, Test };
    struct Row {
        uint32_t code;
        uint32_t number;
        bool aggregated;
        Subject subject;
        const char* headerKey; // nullptr: the subject
        const char* textKey;   // nullptr: the subject kind's body template ("" for number 7)
        const char* descriptionKey;
        const char* page; // nullptr: the article category page
    };
    // Each row is keyed either by an event code with number 0 or by a notification number with
    // code 0. Code 25 appears twice, and the aggregated row selects the _Multiple header and text.
    // A null header means the header equals the subject, and a null text means the generic body of
    // the subject kind. Code 95 is the only row without a description.
    const Row rows[] = {
        {12, 0, false, Err, nullptr, nullptr, "kCVEventQueueFullDriverErrorEmailText", nullptr},
        {14, 0, false, Alert, "kEmailHeaderCorvane3PlusDiskEjectsDetected", "kCVDisksDisappearingErrorEmailMessage",
            "kCVDisksDisappearingErrorEmailTopic", "disk-surprise-eject-3"},
        {20, 0, false, Alert, "kEmailHeaderCorvaneMirrorMissingSecondaryDisk",
            "kCVMirrorVolumeMissingDisksDriverErrorEmailMessage", "kCVMirrorVolumeMissingDisksDriverErrorEmailText",
            "missing-secondary-disk"},
        {21, 0, false, Err, nullptr, nullptr, "kCVMirrorPrimaryFailedNewPrimaryDriverErrorEmailText", nullptr},
        {22, 0, false, Err, nullptr, nullptr, "kCVMirrorPrimaryFailedNoNewPrimaryDriverErrorEmailText", nullptr},
        {23, 0, false, Alert, "kEmailHeaderCorvaneDiskMissing", "kCorvaneDiskMissingEmailMessage",
            "kCVVolumeMissingDisksMountDriverErrorEmailText", "raid-disk-missing"},
        {24, 0, false, Alert, "kEmailHeaderCorvaneDiskMissing", "kCorvaneDiskMissingEmailMessage",
            "kCVVolumeMissingDisksNoMountDriverErrorEmailText", "raid-disk-missing"},
        {25, 0, false, Alert, "kEmailHeaderCorvaneDiskEjectDetected", "kCVVolumeDiskDisappearedDriverErrorEmailMessage",
            "kCVVolumeDiskDisappearedDriverErrorEmailText", "disk-surprise-eject"},
        {25, 0, true, Alert, "kEmailHeaderCorvaneDiskEjectDetected_Multiple",
            "kCVVolumeDiskDisappearedDriverErrorEmailMessage_Multiple", "kCVVolumeDiskDisappearedDriverErrorEmailText",
            "disk-surprise-eject"},
        {26, 0, false, Alert, "kEmailHeaderCorvaneRAIDFailed", "kCVVolumeDiskFailedDriverErrorEmailMessage",
            "kCVVolumeDiskFailedDriverErrorEmailText", "raid-disk-failed"},
        {30, 0, false, Alert, "kEmailHeaderCorvaneIOErrorDetected", "kCVDiskIOErrorEmailMessage",
            "kCVDiskReadDriverErrorEmailText", "io-error"},
        {31, 0, false, Alert, "kEmailHeaderCorvaneIOErrorDetected", "kCVDiskIOErrorEmailMessage",
            "kCVDiskWriteDriverErrorEmailText", "io-error"},
        {32, 0, false, Err, nullptr, nullptr, "kCVSuppressingReadWriteDiskErrorEmailText", nullptr},
        {40, 0, false, Alert, nullptr, nullptr, "kCVRebuildMirrorOutOfSyncDriverErrorEmailText", nullptr},
        {41, 0, false, Alert, nullptr, nullptr, "kCVRebuildMirrorStartedDriverErrorEmailText", nullptr},
        {42, 0, false, Alert, nullptr, nullptr, "kCVRebuildMirrorStartedAutomaticallyDriverErrorEmailText", nullptr},
        {43, 0, false, Alert, "kEmailHeaderCorvaneRebuildComplete", "kCVRebuildCompleteEmailMessage",
            "kCVRebuildMirrorDoneDriverErrorEmailText", nullptr},
        {44, 0, false, Alert, nullptr, nullptr, "kCVRebuildRAID_OutOfSyncDriverErrorEmailText", nullptr},
        {45, 0, false, Alert, nullptr, nullptr, "kCVRebuildRAID_StartedDriverErrorEmailText", nullptr},
        {46, 0, false, Alert, nullptr, nullptr, "kCVRebuildRAID_StartedAutomaticallyDriverErrorEmailText", nullptr},
        {47, 0, false, Alert, "kEmailHeaderCorvaneRebuildComplete", "kCVRebuildCompleteEmailMessage",
            "kCVRebuildRAID_DoneDriverErrorEmailText", nullptr},
        {48, 0, false, Alert, "kEmailHeaderCorvaneRebuildFailed", "kCVRebuildDiskDriverErrorEmailMessage",
            "kCVRebuildDiskReadDriverErrorEmailText", "rebuild-failed"},
        {49, 0, false, Alert, "kEmailHeaderCorvaneRebuildFailed", "kCVRebuildDiskDriverErrorEmailMessage",
            "kCVRebuildDiskWriteDriverErrorEmailText", "rebuild-failed"},
        {50, 0, false, Alert, "kEmailHeaderCorvaneRebuildFailed", "kCVRebuildDiskDriverErrorEmailMessage",
            "kCVRebuildUserErrorEmailTopic", "rebuild-failed"},
        {62, 0, false, Alert, "kEmailHeaderCorvaneValidateComplete", "kCVValidateCompletedEmailMessage",
            "kCVValidationCompletedEmailTopic", nullptr},
        {66, 0, false, Alert, "kEmailHeaderCorvaneValidateComplete", "kCVValidateCompletedEmailMessage",
            "kCVValidationCompletedEmailTopic", nullptr},
        {67, 0, false, Alert, "kEmailHeaderCorvaneValidateFailed", "kCVValidateDiskDriverErrorEmailMessage",
            "kCVValidationFailedEmailTopic", "validate-failed"},
        {68, 0, false, Alert, "kEmailHeaderCorvaneValidateFailed", "kCVValidateDiskDriverErrorEmailMessage",
            "kCVValidationFailedEmailTopic", "validate-failed"},
        {70, 0, false, Err, nullptr, nullptr, "kCVOldPartitionTypeDriverErrorEmailText", nullptr},
        {71, 0, false, Err, nullptr, nullptr, "kCVInvalidStatusPartitionDriverErrorEmailText", nullptr},
        {72, 0, false, Err, nullptr, nullptr, "kCVUnsupportedStatusPartitionDriverErrorEmailText", nullptr},
        {86, 0, false, Alert, "kEmailHeaderCorvaneSMARTFailureDetected", "kCVDiskFailedSMARTTestEmailMessage",
            "kCVDiskFailedSMART_TestEmailText", "smart-failure"},
        {87, 0, false, Alert, "kEmailHeaderCorvanePredictedFailureDetected",
            "kCVDiskPredictedFailureUsingSMARTEmailMessage", "kCVDiskPredictedFailureUsingSMART_EmailText",
            "predicted-failure"},
        {88, 0, false, Alert, "kEmailHeaderCorvaneSSDError", "kCV_SSD_WriteLimitExceededWarningEmailMessage",
            "kCV_SSD_WriteLimitExceededWarningEmailText", "media-wear-ssd"},
        {89, 0, false, Alert, "kEmailHeaderCorvaneFlashMediaFailure", "kCV_SSD_WriteLimitExceededErrorEmailMessage",
            "kCV_SSD_WriteLimitExceededErrorEmailText", "flash-media-failure"},
        {90, 0, false, Alert, "kEmailHeaderCorvaneVerifyComplete", "kCVDiskVerifyCompletedEmailMessage",
            "kCVDiskVerifyCompletedEmailTopic", nullptr},
        {91, 0, false, Alert, "kEmailHeaderCorvaneCertifyComplete", "kCVDiskCertifyCompletedEmailMessage",
            "kCVDiskCertifyCompletedEmailTopic", nullptr},
        {92, 0, false, Alert, "kEmailHeaderCorvaneCertifyFailed", "kCVDiskCertifyFailedEmailMessage",
            "kCVDiskCertifyFailedEmailTopic", "certify-failed"},
        {93, 0, false, Alert, "kEmailHeaderCorvaneVerifyFailed", "kCVDiskVerifyFailedEmailMessage",
            "kCVDiskVerifyFailedEmailTopic", "verify-failed"},
        {94, 0, false, Alert, "kEmailHeaderCorvaneExcessHoursError", "kCVExcessHoursOnDiskEmailMessage",
            "kCVExcessHoursOnDiskEmailTopic", "excess-disk-power-on-hours"},
        {95, 0, false, Alert, nullptr, "kCV_NVMe_CriticalWarning", nullptr, nullptr},
        {96, 0, false, Alert, "kEmailHeaderCorvaneSSDNVMeWornOut",
            "kCV_NVMe_CriticalWarning_AvailableSpare_EmailMessage", "kCV_NVMe_CriticalWarningEmailTitle_AvailableSpare",
            "flash-media-failure"},
        {97, 0, false, Alert, "kEmailHeaderCorvaneSSDNVMeOverheating",
            "kCV_NVMe_CriticalWarning_Temperature_EmailMessage", "kCV_NVMe_CriticalWarningEmailTitle_Temperature",
            "flash-media-overheating"},
        {98, 0, false, Alert, "kEmailHeaderCorvaneSSDNVMeHardwareFailure",
            "kCV_NVMe_CriticalWarning_SubsystemReliability_EmailMessage",
            "kCV_NVMe_CriticalWarningEmailTitle_SubsystemReliability", "flash-hardware-failure"},
        {99, 0, false, Alert, "kEmailHeaderCorvaneDiskHungReadError", "kDriverEventCodeCVDiskHangReadEmailMessage",
            "kDriverEventCodeCVDiskHangReadEmailTopic", "disk-hung-read"},
        {100, 0, false, Alert, "kEmailHeaderCorvaneDiskHungWriteError", "kDriverEventCodeCVDiskHangWriteEmailMessage",
            "kDriverEventCodeCVDiskHangWriteEmailTopic", "disk-hung-write"},
        {0, 1, false, Test, nullptr, "kTestEmailMessage", "kSendTestEmailToPrimaryServerEmailNotificationEmailText",
            nullptr},
        {0, 2, false, Test, nullptr, "kTestEmailMessage", "kSendTestEmailToAlternateServerEmailNotificationEmailText",
            nullptr},
        {0, 3, false, Alert, nullptr, nullptr, "kMacRebootedEmailNotificationEmailText", nullptr},
        {0, 4, false, Alert, nullptr, nullptr, "kHighNetworkTrafficEmailNotificationEmailText", nullptr},
        {0, 5, false, Alert, nullptr, nullptr, "kHighCPU_LoadEmailNotificationEmailText", nullptr},
        {0, 6, false, Alert, nullptr, nullptr, "kVolumeAlmostFullEmailNotificationEmailText", nullptr},
        {0, 7, false, Alert, nullptr, nullptr, "kEmailWithPeriodicActivityReportNotificationEmailTopic", nullptr},
    };
    // A key counts as missing when the catalogue returns the key itself or only whitespace. The
    // lambda then fails the test but still returns the text.
    const auto wording = [](const char* key) {
        const QString text = Localized(key);
        EXPECT_NE(text, QLatin1String(key)) << key << " is missing from the catalogue";
        EXPECT_FALSE(text.trimmed().isEmpty()) << key;
        return text;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "code " << row.code << " number " << row.number
                                        << (row.aggregated ? " aggregated" : ""));
        ErrorRecord record;
        record.setEventCode(row.code);
        record.setEmailNotificationNumber(row.number);
        // All three fields are set because the row is chosen by code, by number and, for code 25,
        // by aggregation.
        record.setIsAggregated(row.aggregated);
        QString subject, header, text;
        // getSubject fills its three outputs and answers true for every row in the table.
        ASSERT_TRUE(fCreator->getSubject(&subject, &header, &text, record));
        const QString expectedSubject = row.subject == Test ? wording("kTestEmailSubject")
            : row.subject == Err                            ? wording("kErrorEmailSubject")
                                                            : wording("kAlertEmailSubject");
        EXPECT_EQ(subject, expectedSubject);
        EXPECT_EQ(header, row.headerKey ? wording(row.headerKey) : expectedSubject);
        // Number 7 has an empty text because its content comes only from the appended message
        // string. Rows without a text key get the generic message of their subject kind.
        if (row.textKey)
            EXPECT_EQ(text, wording(row.textKey));
        else if (row.number == 7)
            EXPECT_TRUE(text.isEmpty());
        else
            EXPECT_EQ(text, row.subject == Err ? wording("kErrorEmailMessage") : wording("kAlertEmailMessage"));

        // The description must be an empty but non-null string even where the row has none, as for
        // code 95.
        const QString description = fCreator->errorDescriptionFromErrorRecord(record);
        EXPECT_FALSE(description.isNull()) << "the post office refuses a missing description";
        EXPECT_EQ(description, row.descriptionKey ? wording(row.descriptionKey) : QString());

        // The learn-more page depends only on the event code. Notification rows pass code 0 and,
        // like rows without a page, get the article category page.
        EXPECT_EQ(EmailCreator::urlStringForDriverEventCode(int32_t(row.code)),
            row.page ? QStringLiteral("https://go.corvane.com/corvane/notifications/") + QLatin1String(row.page)
                     : QStringLiteral("https://support.corvane.com/article-categories/corvane/"));
    }

    // These keys are used by the composed text and the page itself, so they must exist in the
    // catalogue as well.
    for (const char* key : {"kDiskDescription", "kVolumeDescription", "kUnknown", "kLocationPhrase", "kSupport",
             "kChatWithUs", "kLearnMore", "kZelSupport", "kSiteTerms", "kPrivacyPolicy", "kUnsubscribe"})
        wording(key);
    // The location is inserted with arg(), so the phrase must contain %1.
    EXPECT_TRUE(Localized("kLocationPhrase").contains(QLatin1String("%1")));

    // Codes and numbers without a row give no mail text.
    for (uint32_t code : {1u, 13u, 27u, 51u, 61u, 69u, 85u, 101u}) {
        ErrorRecord record;
        record.setEventCode(code);
        QString subject, header, text;
        EXPECT_FALSE(fCreator->getSubject(&subject, &header, &text, record)) << code;
        EXPECT_TRUE(fCreator->errorDescriptionFromErrorRecord(record).isEmpty()) << code;
    }
    QString subject, header, text;
    // Notification numbers 8 and 0 have no row either.
    EXPECT_FALSE(fCreator->getSubject(&subject, &header, &text, notificationRecord(8)));
    EXPECT_FALSE(fCreator->getSubject(&subject, &header, &text, notificationRecord(0)));
}

TEST_F(EmailCreatorTest, EventCodesFollowTheirOwnSwitch)
{
    struct Case {
        std::vector<uint32_t> codes;
        // For 87, 88 and 89 both listed switches must be on. Turning on only the second is part of
        // "every other switch".
        QStringList switches; // the switches that must be on together
    } cases[] = {
        {{14, 21, 22, 25, 26}, {"DiskFails"}},
        {{20}, {"MirrorVolumeMissingDisk"}},
        {{23, 24}, {"RAID_VolumeMissingDisk"}},
        {{30, 31, 32, 99, 100}, {"DiskAndVolumeErrors"}},
        {{40, 41, 42, 43, 44, 45, 46, 47}, {"RebuildStartStop"}},
        {{48, 49, 50}, {"RebuildsFails"}},
        {{62, 63, 64, 65, 66}, {"EmailOnValidationComplete"}},
        {{67, 68}, {"EmailOnValidationFailed"}},
        {{86, 95, 96, 97, 98}, {"NotifyOnFailedSMART_Test"}},
        {{87}, {"NotifyOnFailedSMART_Test", "NotifyOnPredictedDiskFailureUsingSMART"}},
        {{88, 89}, {"NotifyOnFailedSMART_Test", "NotifyOnSSD_WhichExceedsWriteLimit"}},
        {{90}, {"EmailOnVerificationComplete"}},
        {{91}, {"EmailOnCertificationComplete"}},
        {{92}, {"EmailOnCertificationFailed"}},
        {{93}, {"EmailOnVerificationFailed"}},
        {{94}, {"EmailOnSMARTExcessPowerOnHours"}},
    };
    for (const Case& c : cases) {
        for (uint32_t code : c.codes) {
            SCOPED_TRACE(testing::Message() << "code " << code);
            // Only this case's switches are on.
            fPrefs->extractEmailPreferencesFromDictionary(emailSettings(c.switches));
            EXPECT_FALSE(fCreator->suppressEmailForEventCode(int32_t(code)));
            EXPECT_TRUE(fCreator->composeEmailWithErrorRecord(eventRecord(code)).has_value());
            // Every other switch on is not enough.
            QStringList others = allSwitches();
            for (const QString& s : c.switches)
                others.removeAll(s);
            fPrefs->extractEmailPreferencesFromDictionary(emailSettings(others));
            EXPECT_TRUE(fCreator->suppressEmailForEventCode(int32_t(code)));
            EXPECT_FALSE(fCreator->composeEmailWithErrorRecord(eventRecord(code)).has_value());
            // Nor is the switch with e-mail notification turned off.
            fPrefs->extractEmailPreferencesFromDictionary(emailSettings(c.switches, false));
            EXPECT_TRUE(fCreator->suppressEmailForEventCode(int32_t(code)));
        }
    }

    // Codes with a text row but no switch, and codes outside the range, are never mailed.
    fPrefs->extractEmailPreferencesFromDictionary(emailSettings(allSwitches()));
    // 12, 70, 71 and 72 have text rows but no switch, and the rest fall outside the table or the
    // range. All of them are suppressed even with every switch on.
    for (int32_t code : {-1, 0, 1, 12, 13, 27, 51, 61, 69, 70, 71, 72, 85, 101, 255}) {
        EXPECT_TRUE(fCreator->suppressEmailForEventCode(code)) << code;
        // Only positive codes are composed, because eventRecord stores the code unsigned.
        if (code > 0) {
            EXPECT_FALSE(fCreator->composeEmailWithErrorRecord(eventRecord(uint32_t(code))).has_value()) << code;
        }
    }
}

TEST_F(EmailCreatorTest, NotificationNumbersAndTheComposerSwitch)
{
    // With every switch off, notification numbers 1, 2 and 4 to 7 are still mailed. Only number 3
    // is governed by a switch here.
    fPrefs->extractEmailPreferencesFromDictionary(emailSettings({}));
    for (uint32_t number : {1u, 2u, 4u, 5u, 6u, 7u}) {
        EXPECT_FALSE(fCreator->suppressEmailForEmailNotificationNumber(number)) << number;
        EXPECT_TRUE(fCreator->composeEmailWithErrorRecord(notificationRecord(number)).has_value()) << number;
    }
    for (uint32_t number : {0u, 3u, 8u, 100u})
        EXPECT_TRUE(fCreator->suppressEmailForEmailNotificationNumber(number)) << number;
    EXPECT_FALSE(fCreator->composeEmailWithErrorRecord(notificationRecord(3)).has_value());
    // MacReboots allows number 3. This setting stays in force for the rest of the test.
    fPrefs->extractEmailPreferencesFromDictionary(emailSettings({"MacReboots"}));
    EXPECT_TRUE(fCreator->composeEmailWithErrorRecord(notificationRecord(3)).has_value());
    // A record with neither an event code nor a notification number yields no message.
    EXPECT_FALSE(fCreator->composeEmailWithErrorRecord(ErrorRecord()).has_value()) << "a record with neither numbering";

    const auto primary = fCreator->composeEmailWithErrorRecord(notificationRecord(1));
    const auto alternate = fCreator->composeEmailWithErrorRecord(notificationRecord(2));
    const auto restart = fCreator->composeEmailWithErrorRecord(notificationRecord(3));
    ASSERT_TRUE(primary && alternate && restart);
    // Number 1 is a test message for the primary server, number 2 one for the alternate server,
    // and number 3 is not a test message.
    EXPECT_TRUE(primary->testMessage && primary->usePrimaryServer);
    EXPECT_TRUE(alternate->testMessage && !alternate->usePrimaryServer);
    EXPECT_FALSE(restart->testMessage);

    // With the composer disabled, nothing is composed, whether the record is a notification or an
    // event.
    fCreator->setEnabled(false);
    EXPECT_FALSE(fCreator->composeEmailWithErrorRecord(notificationRecord(1)).has_value());
    EXPECT_FALSE(fCreator->composeEmailWithErrorRecord(eventRecord(30)).has_value());
}

// ---- the page

TEST(EmailCreatorPage, ThreeVariantsWithTheirColoursIconsAndButtons)
{
    // States outside 1 to 3, here -1, 0 and 4, get the same colour, icon, header style and button
    // count as state 1. State 2 adds the learn-more button and state 3 adds a second button for
    // contacting support.
    struct Case {
        int32_t state;
        const char* colour;
        const char* icon;
        const char* headerStyle;
        int buttons;
    } cases[] = {
        {0, "#90C43F", "checkmark-green-icon.png", "font-size: 44px; font-weight: bold;", 0},
        {1, "#90C43F", "checkmark-green-icon.png", "font-size: 44px; font-weight: bold;", 0},
        {2, "#F0D624", "error-yellow-icon.png", "font-size: 41px; font-weight: bolder;", 1},
        {3, "#ef4423", "failure-red-icon-v2.png", "font-size: 47px; font-weight: bold;", 2},
        {-1, "#90C43F", "checkmark-green-icon.png", "font-size: 44px; font-weight: bold;", 0},
        {4, "#90C43F", "checkmark-green-icon.png", "font-size: 44px; font-weight: bold;", 0},
    };
    // The header and message contain "%@", "%%" and markup, so they would visibly change if they
    // were read as format or escaped.
    const QString header = QStringLiteral("Disk 100%% <b>%@</b> & more");
    const QString message = QStringLiteral("Line one\n%@ line two");
    const QString url = QStringLiteral("https://go.corvane.com/corvane/notifications/io-error");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state);
        // The state alone picks the variant. The header, message and URL are inserted into that
        // variant's format.
        const QString page = EmailCreator::createHTMLEmailForStatusDisplayState(c.state, header, message, url);
        EXPECT_TRUE(page.startsWith(QLatin1String("<!DOCTYPE html")));
        EXPECT_TRUE(page.endsWith(QLatin1String("</html>")));
        // The page adds no line breaks of its own, so its only newline is the one inside the
        // message.
        EXPECT_EQ(page.count(QLatin1Char('\n')), message.count(QLatin1Char('\n')))
            << "one line, apart from the message's own";
        EXPECT_TRUE(page.contains(
            QStringLiteral("background-color: %1; padding: 10px 0 10px 0;").arg(QLatin1String(c.colour))));
        EXPECT_TRUE(page.contains(QStringLiteral("https://images.corvane.com/email/") + QLatin1String(c.icon)));
        EXPECT_TRUE(page.contains(QLatin1String(c.headerStyle)));
        EXPECT_EQ(page.count(QLatin1String("class=\"emailButton\"")), c.buttons);
        // The learn-more URL appears once when there is at least one button and never otherwise.
        EXPECT_EQ(page.count(url), c.buttons > 0 ? 1 : 0);
        EXPECT_EQ(page.contains(Localized("kLearnMore")), c.buttons > 0);
        EXPECT_EQ(page.contains(QLatin1String("https://www.corvane.com/support/contact/")), c.buttons == 2);
        EXPECT_EQ(page.contains(Localized("kZelSupport")), c.buttons == 2);
        // Header and message arrive unchanged, and their "%@" / "%%" are not read as format.
        EXPECT_TRUE(page.contains(QStringLiteral(">") + header + QStringLiteral("</div>")));
        EXPECT_TRUE(page.contains(QStringLiteral(">") + message + QStringLiteral("</div>")));
        // The template's own "%%" collapses to "%" in its width attribute, and no doubled form is
        // left behind.
        EXPECT_TRUE(page.contains(QLatin1String("width=\"100%\"")));
        EXPECT_FALSE(page.contains(QLatin1String("100%%\"")));
        // Arguments in document order: top links, header, message, (button), footer links.
        const QStringList order{Localized("kSupport"), Localized("kChatWithUs"), header, message,
            Localized("kSiteTerms"), Localized("kPrivacyPolicy"), Localized("kUnsubscribe")};
        // Each part must be found at or after the end of the previous one. A missing part leaves
        // the position unchanged, so the parts after it are still checked.
        qsizetype at = 0;
        for (const QString& part : order) {
            const qsizetype found = page.indexOf(part, at);
            EXPECT_GT(found, at - 1) << part.toStdString();
            at = found < 0 ? at : found + part.size();
        }
        EXPECT_TRUE(page.contains(QLatin1String("href=\"https://www.corvane.com/about/legal/\" style=\"color: #ffffff; "
                                                "text-decoration: underline;\">") +
            Localized("kSiteTerms")));
        EXPECT_TRUE(page.contains(QLatin1String("href=\"https://go.corvane.com/corvane/help/emailnotifications\"")));
    }
}

TEST(EmailCreatorPage, EveryVariantIsWellFormedAndUsesAllItsArguments)
{
    for (auto variant : {MailPage::Variant::Green, MailPage::Variant::Yellow, MailPage::Variant::Red}) {
        const QString& format = MailPage::PageFormat(variant);
        // Each "%@" slot in a variant's format is counted by ArgumentCount, so no argument is
        // dropped and no slot is left over.
        EXPECT_EQ(format.count(QLatin1String("%@")), MailPage::ArgumentCount(variant));
        QStringList arguments;
        for (int i = 0; i < MailPage::ArgumentCount(variant); ++i)
            arguments << QStringLiteral("arg%1").arg(i);
        const QString page = MailPage::FillFormat(format, arguments);
        // Every argument must appear exactly once, as element text (">argN<") or as a whole
        // attribute value ("\"argN\"").
        for (const QString& argument : arguments)
            EXPECT_EQ(
                page.count(QStringLiteral(">%1<").arg(argument)) + page.count(QStringLiteral("\"%1\"").arg(argument)),
                1)
                << argument.toStdString();
        // Parsing the page as XML proves it is well-formed. More than 40 elements shows the parse
        // did not stop early on a short page.
        QXmlStreamReader xml(page);
        int elements = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement)
                ++elements;
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " at " << xml.characterOffset();
        EXPECT_GT(elements, 40);
    }
    // Arguments are inserted literally and never re-read. "%%" in the format becomes "%", and a
    // slot without an argument becomes empty: "a %@ b %% c %@ %@" with "%@" and "%%" gives "a %@ b
    // % c %% ".
    EXPECT_EQ(MailPage::FillFormat(QStringLiteral("a %@ b %% c %@ %@"), {QStringLiteral("%@"), QStringLiteral("%%")}),
        QStringLiteral("a %@ b % c %% "));
    // A "%" before any other character, and one at the very end, stays as it is.
    const struct {
        const char* format;
        const char* filled;
    } cases[] = {
        {"", ""}, {"%", "%"}, {"50%", "50%"}, {"%x%@%", "%x1%"}, {"%%@", "%@"}, {"%@%@%@", "12"}, {"%%%@", "%1"}};
    // Each case is filled with the arguments "1" and "2". For example, "%x%@%" keeps "%x", fills
    // "1" and keeps the final "%", giving "%x1%". "%%@" becomes "%" followed by "@".
    for (const auto& c : cases)
        EXPECT_EQ(MailPage::FillFormat(QString::fromLatin1(c.format), {QStringLiteral("1"), QStringLiteral("2")}),
            QString::fromLatin1(c.filled))
            << c.format;
}

// ---- through the post office

class EmailCreatorDelivery : public PostOfficeFixture {
protected:
    // One server serves the whole suite, so each test's SetUp clears its stored messages.
    static void SetUpTestSuite() { gServer = new AiosmtpdServer(false); }
    static void TearDownTestSuite()
    {
        delete gServer;
        gServer = nullptr;
    }
    void SetUp() override
    {
        PostOfficeFixture::SetUp();
        // A zero port means the server is not listening, and the assertion stops the test before
        // it waits on delivery.
        ASSERT_NE(gServer->port(), 0);
        gServer->clearMessages();
        qputenv("XDG_CONFIG_HOME", fRoot.file("config").toUtf8());
        fPrefs = std::make_unique<Preferences>(Preferences::Services{[](const QString&) {}, [] { return false; }});
        fPrefs->extractEmailPreferencesFromDictionary(emailSettings(allSwitches()));
        // The primary server uses PLAIN and the alternate uses LOGIN on the same local server, so
        // the recorded mechanism shows which configuration sent a message.
        fOffice->setOutgoingServerParameters(
            server(QStringLiteral("localhost"), gServer->port(), "normal", "PLAIN"), true);
        fOffice->setOutgoingServerParameters(
            server(QStringLiteral("localhost"), gServer->port(), "normal", "LOGIN"), false);
        fCreator = std::make_unique<EmailCreator>();
        fCreator->setEnabled(true);
        // These addressees become the two recipients the delivery test expects.
        fCreator->setAddresseesArray(addressees());
        fCreator->setPhysicalLocationString(QStringLiteral("Server room"));
    }
    void TearDown() override
    {
        PostOfficeFixture::TearDown();
        fCreator.reset();
        fPrefs.reset();
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Sends the record and answers the stored message and what the composer built for it.
    std::pair<QJsonObject, EmailCreatorMessage> deliver(const ErrorRecord& record)
    {
        // The record is composed first to obtain the expected message, then sent separately
        // through the creator.
        const auto expected = fCreator->composeEmailWithErrorRecord(record);
        EXPECT_TRUE(expected.has_value());
        // The count is taken before sending, so the wait ends on exactly one new stored message.
        const int before = int(gServer->messages().size());
        fCreator->createEmailWithErrorRecord(record);
        // Delivery happens asynchronously, so the test polls for up to twenty seconds and prints
        // the post office log if it times out.
        EXPECT_TRUE(waitUntil([&] { return gServer->messages().size() == before + 1; }, std::chrono::seconds(20)))
            << fLog->text().toStdString();
        const QList<QJsonObject> stored = gServer->messages();
        // An empty object and a default message stand in when nothing arrived, so the checks that
        // follow fail instead of crashing.
        return {stored.isEmpty() ? QJsonObject() : stored.last(), expected.value_or(EmailCreatorMessage())};
    }

    static AiosmtpdServer* gServer;
    TempRoot fRoot;
    std::unique_ptr<Preferences> fPrefs;
    std::unique_ptr<EmailCreator> fCreator;
};
AiosmtpdServer* EmailCreatorDelivery::gServer = nullptr;

TEST_F(EmailCreatorDelivery, DriverEventArrivesWithItsSubjectAndPage)
{
    ErrorRecord record;
    record.setEventCode(86);
    // The test expects the red page variant and the SMART failure learn-more page for this code.
    record.setStatusDisplayStateUsingDriverEventCode(86, 0);
    record.setTimeStamp(1700000000);
    record.setDiskDescriptionString(QStringLiteral("sdc, \"Backup\" (WD-123)"));
    record.setVolumeName("Projects");
    record.setVolumeBSDName("md1");
    record.setVolumeID(0x1122334455667788ULL);
    const auto [stored, expected] = deliver(record);
    const QJsonObject headers = stored[QStringLiteral("headers")].toObject();
    // The stored Subject header is compared with the trimmed composed subject.
    EXPECT_EQ(headers[QStringLiteral("Subject")].toString(), expected.subject.trimmed());
    EXPECT_TRUE(expected.subject.contains(Localized("kCVDiskFailedSMART_TestEmailText")));
    {
        // Line ends travel as CRLF; everything else arrives as composed.
        const QString got = stored[QStringLiteral("html")].toString().remove(QLatin1Char('\r')).trimmed();
        const QString want = QString(expected.body).remove(QLatin1Char('\r')).trimmed();
        // Finds the first differing character so that a failure prints about sixty characters of
        // context from each side.
        qsizetype i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i])
            ++i;
        EXPECT_EQ(got, want) << "differs at " << i << ": " << got.mid(i - 20, 60).toStdString() << " / "
                             << want.mid(i - 20, 60).toStdString();
    }
    const QString html = stored[QStringLiteral("html")].toString();
    EXPECT_TRUE(html.contains(QLatin1String("failure-red-icon-v2.png")));
    EXPECT_TRUE(html.contains(QLatin1String("https://go.corvane.com/corvane/notifications/smart-failure")));
    EXPECT_TRUE(html.contains(QLatin1String("1122334455667788")));
    EXPECT_TRUE(html.contains(QLatin1String("sdc, &quot;Backup&quot; (WD-123)")));
    // No transmitted line may exceed the 998-character line limit of the internet message format,
    // even though the page itself has no line breaks.
    EXPECT_LE(stored[QStringLiteral("max_line")].toInt(), 998);
    EXPECT_EQ(stored[QStringLiteral("rcpt_tos")].toArray().size(), 2);
    // The post office log must record the message's description.
    EXPECT_TRUE(fLog->contains(expected.description)) << fLog->text().toStdString();
}

TEST_F(EmailCreatorDelivery, TestEmailsAndADescriptionlessEventReachTheServer)
{
    // Event 95 has no description: the message must still be accepted by the post office.
    ErrorRecord nvme;
    // Code 95 has an empty description, and the post office must still accept the message.
    nvme.setEventCode(95);
    nvme.setStatusDisplayStateUsingDriverEventCode(95, 0);
    auto [stored, expected] = deliver(nvme);
    EXPECT_EQ(
        stored[QStringLiteral("headers")].toObject()[QStringLiteral("Subject")].toString(), expected.subject.trimmed());
    // Only the first 20 characters of the catalogue text are sought, so the check holds however
    // the rest reads after filling and escaping.
    EXPECT_TRUE(stored[QStringLiteral("html")].toString().contains(Localized("kCV_NVMe_CriticalWarning").left(20)));

    for (uint32_t number : {1u, 2u}) {
        SCOPED_TRACE(number);
        ErrorRecord test;
        test.setEmailNotificationNumber(number);
        // std::tie assigns the new pair to the two names bound by the earlier structured binding.
        std::tie(stored, expected) = deliver(test);
        EXPECT_TRUE(expected.testMessage);
        EXPECT_EQ(stored[QStringLiteral("headers")].toObject()[QStringLiteral("Subject")].toString(),
            expected.subject.trimmed());
        // The recorded mechanism shows the server configuration used: PLAIN for the primary, LOGIN
        // for the alternate.
        EXPECT_EQ(stored[QStringLiteral("mechanism")].toString(),
            number == 1 ? QStringLiteral("PLAIN") : QStringLiteral("LOGIN"))
            << "number 2 goes to the alternate server";
        // Test messages carry state 0, so they use the green variant's icon.
        EXPECT_TRUE(stored[QStringLiteral("html")].toString().contains(QLatin1String("checkmark-green-icon.png")));
    }
    // The test waits until progress has been reported and its last entry is the pair (0, 0).
    ASSERT_TRUE(waitUntil([&] { return !progress().empty() && progress().back() == std::make_pair(0, 0); }));
}
