// Preferences: defaults, the driver file's checks, the root-owned files and their failure lines,
// user defaults before and after login, pushed values.
#include "TestSupport.h"
#include "platform/Identity.h"
#include "platform/Paths.h"
#include "prefs/Preferences.h"
#include "prefs/UserDefaults.h"
#include "util/Conversions.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The "nobody" user and group, used to give a fixture file a non-root owner.
constexpr uid_t kNobody = 65534;

class PreferencesTest : public ::testing::Test {
public:
    // The user defaults are redirected into the temporary root for each test. TearDown unsets the
    // variable again.
    void SetUp() override { qputenv("XDG_CONFIG_HOME", fRoot.file("config").toUtf8()); }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    // Files live in the application-support directory that Preferences reads, which sits inside
    // the temporary root.
    QString supportFile(const char* name) const { return Paths::applicationSupportFile(QLatin1String(name)); }
    void writePlist(const char* name, const QVariant& value) const
    {
        // ASSERT in a void helper returns only from the helper. The calling test goes on, with the
        // failure recorded.
        ASSERT_TRUE(PropertyList::write(supportFile(name), value)) << name;
    }
    void writeRaw(const char* name, const QByteArray& bytes) const
    {
        QFile f(supportFile(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    void giveToNobody(const char* name) const
    {
        // chown to another user needs root, which is why the tests using it skip when not running
        // as root.
        ASSERT_EQ(::chown(QFile::encodeName(supportFile(name)).constData(), kNobody, kNobody), 0);
    }
    // The domain Preferences itself reads and writes, so the test sees exactly what it stores.
    UserDefaults defaults() const { return UserDefaults(QLatin1String(Identity::kMainApplicationDefaultsDomain)); }
    static bool canMakeRootFiles() { return ::geteuid() == 0; }
    // The failure lines go to fLogLines; fPrelogin answers whether the agent runs before login.
    Preferences::Services services()
    {
        // The lambdas capture this, so each Preferences made here must not outlive the fixture.
        // All of them are locals of the test bodies.
        return {[this](const QString& line) { fLogLines << line; }, [this] { return fPrelogin; }};
    }

    TempRoot fRoot;
    QStringList fLogLines;
    // False by default, so the agent acts as after login unless a test sets it first.
    bool fPrelogin = false;
};

// Every switch key, every number, the sender, both servers and the addressees. Compared to it, any
// refusal shows up as the default.
QVariantMap fullEmailSettings()
{
    QVariantMap notifications;
    for (const char* key : {"DiskAndVolumeErrors", "NotifyOnFailedSMART_Test", "NotifyOnPredictedDiskFailureUsingSMART",
             "NotifyOnSSD_WhichExceedsWriteLimit", "DiskFails", "EmailOnCertificationComplete",
             "EmailOnCertificationFailed", "EmailOnVerificationComplete", "EmailOnVerificationFailed",
             "EmailOnValidationComplete", "EmailOnValidationFailed", "EmailOnSMARTExcessPowerOnHours",
             "RebuildStartStop", "RebuildsFails", "MirrorVolumeMissingDisk", "RAID_VolumeMissingDisk", "MacReboots",
             "AlmostFullVolume", "HighNetworkTraffic", "HighCPU_Load", "PeriodicActivityReport"})
        notifications.insert(QLatin1String(key), true);
    notifications.insert("VolumeFullCheckPeriod", 3600);
    notifications.insert("VolumeFullThreshold", qulonglong(5000000000000ULL));
    notifications.insert("HighNetworkTrafficCheckPeriod", 60);
    notifications.insert("HighNetworkTrafficThreshold", 80);
    notifications.insert("HighCPU_LoadCheckPeriod", 120);
    notifications.insert("HighCPU_LoadThreshold", 90);
    notifications.insert("PeriodicActivityReportPeriod", 604800);
    notifications.insert("PeriodicActivityReportStartDay", 2);
    notifications.insert("PeriodicActivityReportStartTime", 3661);
    return {{"EmailNotificationEnabled", true}, {"SMTP_LoggingEnabled", true}, {"SendersFullName", "Rack 4"},
        {"SendersEmailAddress", "rack4@example.com"}, {"MachinePhysicalLocation", "Basement"},
        {"PrimarySMTPServer", QVariantMap{{"OutgoingServerName", "smtp.example.com"}}},
        {"SecondarySMTPServer", QVariantMap{{"OutgoingServerName", "backup.example.com"}}},
        {"AddresseesArray", QVariantList{QVariantMap{{"Name", "Ops"}, {"Address", "ops@example.com"}}}},
        {"NotificationSettings", notifications}};
}

TEST_F(PreferencesTest, DefaultsWithoutAnyFile)
{
    // No support file and no defaults exist, so every getter shows its built-in default.
    Preferences prefs(services());
    // Constructing a Preferences makes it the instance that preferencesPtr() returns.
    EXPECT_EQ(Preferences::preferencesPtr(), &prefs);
    EXPECT_TRUE(prefs.postDialogOnFailedSMART_Test());
    EXPECT_TRUE(prefs.postDialogOnPredictedDiskFailureUsingSMART());
    EXPECT_TRUE(prefs.postDialogOnSSD_WhichExceedsWriteLimit());
    EXPECT_TRUE(prefs.displayStatusInMenuBar());
    EXPECT_TRUE(prefs.corvane_ApplicationPath().isNull());
    // One week in seconds.
    EXPECT_EQ(prefs.updateTimeCheckInterval(), 604800.0);
    // Both time stamps default to the absolute-time epoch, the same moment
    // DateTimeFromAbsoluteTime(0) gives.
    EXPECT_EQ(prefs.updateLaterTimeStamp(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(prefs.lastUpdateCheckTimeStamp(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_FALSE(prefs.sendStatisticsToServer());
    EXPECT_FALSE(prefs.lastSendStatisticsToServerTimeStamp());
    EXPECT_FALSE(prefs.exclusionList());
    EXPECT_FALSE(prefs.diskPreferencesArray());
    EXPECT_FALSE(prefs.emailSettings().fEmailNotificationEnabled);
    EXPECT_FALSE(prefs.emailSettings().outgoingEmailServerSettingsForPrimaryServer(true).isValid());
    // Without a disk list, SMART is checked on every disk.
    EXPECT_TRUE(prefs.checkSMART_StatusOnDiskWithSerialNumber("ANY"));
    // A missing list file is normal and logs nothing. Only files that exist but cannot be used are
    // reported.
    EXPECT_TRUE(fLogLines.isEmpty()) << "missing list files are not reported";
}

TEST(DriverPreferencesFile, NumberChecks)
{
    TempRoot root;
    const QString path = root.file("DriverPreferences.plist");
    struct Case {
        const char* key;
        QVariant value;
        int32_t expected;
        // A pointer-to-member selects the record field each case checks, so one loop covers four
        // fields.
        int32_t DriverPreferencesRec::*member;
    };
    // A rejected value becomes that field's fallback: 604800 for the update interval, 3600 for the
    // counter period, and 15 for both timeouts. It is not clamped to the nearest accepted value,
    // so 3600 becomes 604800, not 86400.
    const std::vector<Case> cases = {
        {"CVCheckForUpdatesInterval", 3600, 604800, &DriverPreferencesRec::checkForUpdatesInterval},
        {"CVCheckForUpdatesInterval", 0, 0, &DriverPreferencesRec::checkForUpdatesInterval},
        {"CVCheckForUpdatesInterval", 86400, 86400, &DriverPreferencesRec::checkForUpdatesInterval},
        {"CVCheckForUpdatesInterval", 2592000, 2592000, &DriverPreferencesRec::checkForUpdatesInterval},
        // Values whose low 32 bits alone would pass.
        {"CVCheckForUpdatesInterval", qlonglong(1) << 32, 604800, &DriverPreferencesRec::checkForUpdatesInterval},
        {"CVCheckForUpdatesInterval", qlonglong(86400) + (qlonglong(1) << 32), 604800,
            &DriverPreferencesRec::checkForUpdatesInterval},
        {"CVCheckForUpdatesInterval", "86400", 604800, &DriverPreferencesRec::checkForUpdatesInterval},
        {"SaveCountersPeriod", 900, 900, &DriverPreferencesRec::saveCountersPeriod},
        {"SaveCountersPeriod", 901, 3600, &DriverPreferencesRec::saveCountersPeriod},
        {"SaveCountersPeriod", 86400, 86400, &DriverPreferencesRec::saveCountersPeriod},
        {"MirrorDiskTimeout", 60, 60, &DriverPreferencesRec::mirrorDiskTimeout},
        {"MirrorDiskTimeout", 30, 15, &DriverPreferencesRec::mirrorDiskTimeout},
        {"RAID_DiskTimeout", 120, 120, &DriverPreferencesRec::raidDiskTimeout},
        {"RAID_DiskTimeout", -15, 15, &DriverPreferencesRec::raidDiskTimeout},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(PropertyList::write(path, QVariantMap{{QLatin1String(c.key), c.value}}));
        DriverPreferencesRec record;
        // The 12345 sentinel makes sure the checked value comes from the read, not from the
        // record's default.
        record.*c.member = 12345;
        ASSERT_TRUE(ReadDriverPreferencesFile(path, &record));
        EXPECT_EQ(record.*c.member, c.expected) << c.key << " = " << c.value.toString().toStdString();
    }

    DriverPreferencesRec record;
    // The failed read below turns this back to true. The reader resets the record to its defaults
    // before giving up.
    record.enableTRIM = false;
    EXPECT_FALSE(ReadDriverPreferencesFile(root.file("missing.plist"), &record));
    EXPECT_TRUE(record.enableTRIM) << "a failed read leaves the defaults";
    ASSERT_TRUE(PropertyList::write(path, QVariantList{1, 2}));
    EXPECT_FALSE(ReadDriverPreferencesFile(path, &record));
    // An over-long path is refused.
    EXPECT_FALSE(ReadDriverPreferencesFile(QString(1100, 'a'), &record));
}

TEST_F(PreferencesTest, AgentTakesOnlyItsDriverValuesAndKeepsThemWhenTheFileGoesBad)
{
    writePlist(Preferences::kDriverPreferencesFile,
        QVariantMap{{"PostDialogOnFailedSMART_Test", false}, {"PostDialogOnPredictedDiskFailureUsingSMART", false},
            {"PostDialogOnSSDWhichExceedsWriteLimit", false}, {"DisplayStatusInMenuBar", false},
            {"CVCheckForUpdatesInterval", 86400}, {"Corvane_ApplicationLaunchPath", "/opt/corvane/Corvane"}});
    // The driver file exists, so its values are read at construction.
    Preferences prefs(services());
    EXPECT_FALSE(prefs.postDialogOnFailedSMART_Test());
    EXPECT_FALSE(prefs.postDialogOnPredictedDiskFailureUsingSMART());
    EXPECT_TRUE(prefs.postDialogOnSSD_WhichExceedsWriteLimit());
    EXPECT_FALSE(prefs.displayStatusInMenuBar());
    EXPECT_EQ(prefs.updateTimeCheckInterval(), 86400.0);
    // The launch path is read only by readApplicationPath(), not by the constructor.
    EXPECT_TRUE(prefs.corvane_ApplicationPath().isNull()) << "the path is read on its own request";
    prefs.readApplicationPath();
    EXPECT_EQ(prefs.corvane_ApplicationPath(), "/opt/corvane/Corvane");

    // Not a dictionary any more: the values stay; the path is dropped.
    writePlist(Preferences::kDriverPreferencesFile, QVariantList{true});
    // The file is now an array. readDriverPreferences keeps the values read before, while
    // readApplicationPath resets the path to null.
    prefs.readDriverPreferences();
    prefs.readApplicationPath();
    EXPECT_FALSE(prefs.postDialogOnFailedSMART_Test());
    EXPECT_EQ(prefs.updateTimeCheckInterval(), 86400.0);
    EXPECT_TRUE(prefs.corvane_ApplicationPath().isNull());

    writePlist(Preferences::kDriverPreferencesFile, QVariantMap{{"Corvane_ApplicationLaunchPath", 42}});
    // A path that is not a string also reads as null.
    prefs.readApplicationPath();
    EXPECT_TRUE(prefs.corvane_ApplicationPath().isNull());
}

TEST_F(PreferencesTest, ListFilesAndTheirFailureLines)
{
    if (!canMakeRootFiles())
        GTEST_SKIP() << "needs root to make root-owned fixtures";
    struct Case {
        const char* name;
        std::function<void(PreferencesTest*)> make;
        bool listKept;
        const char* reason; // nullptr: no line
    };
    const QVariantList disks{QVariantMap{{"Disk Serial Number", "S1"}, {"Disable SMART", true}}};
    // The cases map onto the log lines. An empty file and a directory both report "zero bytes".
    // Bad content, a dictionary where an array is expected, and a symbolic link all report "not a
    // valid xml file". A missing file logs nothing.
    const std::vector<Case> cases = {
        {"missing", [](PreferencesTest*) {}, false, nullptr},
        {"valid", [&](PreferencesTest* t) { t->writePlist(Preferences::kDiskPreferencesFile, disks); }, true, nullptr},
        {"empty", [](PreferencesTest* t) { t->writeRaw(Preferences::kDiskPreferencesFile, {}); }, false,
            "The file is zero bytes in length."},
        {"directory", [](PreferencesTest* t) { QDir().mkpath(t->supportFile(Preferences::kDiskPreferencesFile)); },
            false, "The file is zero bytes in length."},
        {"not root's",
            [&](PreferencesTest* t) {
                t->writePlist(Preferences::kDiskPreferencesFile, disks);
                t->giveToNobody(Preferences::kDiskPreferencesFile);
            },
            false, "The file is not owned by root."},
        {"not a plist", [](PreferencesTest* t) { t->writeRaw(Preferences::kDiskPreferencesFile, "<plist><array>"); },
            false, "The file is not a valid xml file."},
        {"dictionary",
            [](PreferencesTest* t) {
                t->writePlist(Preferences::kDiskPreferencesFile, QVariantMap{{"a", 1}});
            },
            false, "The file is not a valid xml file."},
        {"symbolic link",
            [&](PreferencesTest* t) {
                t->writePlist("elsewhere.plist", disks);
                // The link points at a valid file written by root, yet is refused.
                QFile::link(t->supportFile("elsewhere.plist"), t->supportFile(Preferences::kDiskPreferencesFile));
            },
            false, "The file is not a valid xml file."},
    };
    for (const Case& c : cases) {
        // The support directory is rebuilt for each case, so no file from an earlier case remains.
        QDir(fRoot.file("var/lib/corvane")).removeRecursively();
        QDir().mkpath(fRoot.file("var/lib/corvane"));
        fLogLines.clear();
        c.make(this);
        // The lists are read during construction, so the log lines exist once the constructor
        // returns.
        Preferences prefs(services());
        EXPECT_EQ(prefs.diskPreferencesArray().has_value(), c.listKept) << c.name;
        // The one disk entry disables SMART for S1. While the list is kept, S1 is not checked;
        // once it is dropped, S1 is checked again.
        EXPECT_EQ(prefs.checkSMART_StatusOnDiskWithSerialNumber("S1"), !c.listKept) << c.name;
        if (c.reason)
            EXPECT_EQ(
                fLogLines, QStringList{QStringLiteral("The DiskPreferences.plist file cannot be used.  ") + c.reason})
                << c.name;
        else
            EXPECT_TRUE(fLogLines.isEmpty()) << c.name << ": " << fLogLines.join('|').toStdString();
    }

    // The exclusion list goes the same way under its own name.
    fLogLines.clear();
    writeRaw(Preferences::kExclusionListFile, {});
    writePlist(Preferences::kDiskPreferencesFile, disks);
    // The disk list is valid and the exclusion list is empty, so exactly one line is logged,
    // naming the exclusion list.
    Preferences prefs(services());
    EXPECT_EQ(fLogLines,
        QStringList{"The MonitorExclusionList.plist file cannot be used.  The file is zero bytes in length."});
    writePlist(Preferences::kExclusionListFile, QVariantList{QVariantMap{{"Volume", "Data"}}});
    // readExclusionList() reads the file again on request, replacing the list read at
    // construction.
    prefs.readExclusionList();
    ASSERT_TRUE(prefs.exclusionList());
    EXPECT_EQ(prefs.exclusionList()->size(), 1);
}

TEST_F(PreferencesTest, SmartCheckPerDiskSerialNumber)
{
    if (!canMakeRootFiles())
        GTEST_SKIP() << "needs root to make root-owned fixtures";
    // Each entry tests one rule. The non-dictionary is skipped. The numeric serial 17 does not
    // match the text "17". The first "TWICE" entry wins over the second. A missing flag or the
    // string "YES" leaves SMART on, while the number 1 counts as true.
    writePlist(Preferences::kDiskPreferencesFile,
        QVariantList{"not a dictionary", QVariantMap{{"Disk Serial Number", 17}, {"Disable SMART", true}},
            QVariantMap{{"Disk Serial Number", "TWICE"}, {"Disable SMART", true}},
            QVariantMap{{"Disk Serial Number", "TWICE"}, {"Disable SMART", false}},
            QVariantMap{{"Disk Serial Number", "ON"}, {"Disable SMART", false}},
            QVariantMap{{"Disk Serial Number", "NOFLAG"}},
            QVariantMap{{"Disk Serial Number", "STRINGFLAG"}, {"Disable SMART", "YES"}},
            QVariantMap{{"Disk Serial Number", "NUMBERFLAG"}, {"Disable SMART", 1}}});
    Preferences prefs(services());
    const std::vector<std::pair<const char*, bool>> cases = {
        {"TWICE", false},
        {"ON", true},
        {"NOFLAG", true},
        {"STRINGFLAG", true},
        {"NUMBERFLAG", false},
        {"17", true},
        {"twice", true},
        {"UNKNOWN", true},
    };
    for (const auto& [serial, expected] : cases)
        EXPECT_EQ(prefs.checkSMART_StatusOnDiskWithSerialNumber(QLatin1String(serial)), expected) << serial;

    writePlist(Preferences::kDiskPreferencesFile, QVariantList{});
    // Reading an empty list replaces the one before, so "TWICE" is checked again.
    prefs.readDiskPreferencesList();
    EXPECT_TRUE(prefs.checkSMART_StatusOnDiskWithSerialNumber("TWICE"));
}

TEST_F(PreferencesTest, SmartStandbySettingsPerDiskWithDefaults)
{
    Preferences none(services());
    // These defaults need no file, so they are checked before the root skip.
    EXPECT_EQ(none.smartStandbySettingsForDiskWithSerialNumber("ANY").mode, "standby");
    EXPECT_EQ(none.smartStandbySettingsForDiskWithSerialNumber("ANY").maxSkippedChecks, 7);
    if (!canMakeRootFiles())
        GTEST_SKIP() << "needs root to make root-owned fixtures";
    // The "*" entry supplies values to disks that lack an entry or a usable field. "LIMIT" takes
    // mode "idle" from it. "BAD" has wrong types for both fields and falls to "idle" with the
    // built-in limit 7, since "*" gives no limit. A limit of -1 is refused, while 0 is kept.
    writePlist(Preferences::kDiskPreferencesFile,
        QVariantList{QVariantMap{{"Disk Serial Number", "*"}, {"SMART Standby Mode", "idle"}},
            QVariantMap{
                {"Disk Serial Number", "NEVER"}, {"SMART Standby Mode", "never"}, {"SMART Standby Skip Limit", 0}},
            QVariantMap{{"Disk Serial Number", "LIMIT"}, {"SMART Standby Skip Limit", 3}},
            QVariantMap{{"Disk Serial Number", "BAD"}, {"SMART Standby Mode", 5}, {"SMART Standby Skip Limit", "9"}},
            QVariantMap{{"Disk Serial Number", "NEGATIVE"}, {"SMART Standby Skip Limit", -1}}});
    Preferences prefs(services());
    struct Case {
        const char* serial;
        const char* mode;
        int limit;
    };
    const Case cases[] = {
        {"NEVER", "never", 0},
        {"LIMIT", "idle", 3},
        {"BAD", "idle", 7},
        {"NEGATIVE", "idle", 7},
        {"OTHER", "idle", 7},
        {"", "idle", 7},
    };
    for (const Case& c : cases) {
        const Preferences::SMARTStandbySettings settings = prefs.smartStandbySettingsForDiskWithSerialNumber(c.serial);
        EXPECT_EQ(settings.mode, c.mode) << c.serial;
        EXPECT_EQ(settings.maxSkippedChecks, c.limit) << c.serial;
    }
}

TEST_F(PreferencesTest, EmailFileIsReadOnlyWhenRootsAndADictionaryAndSaysWhyNot)
{
    if (!canMakeRootFiles())
        GTEST_SKIP() << "needs root to make root-owned fixtures";
    QVariantMap withPassword = fullEmailSettings();
    // A password in the primary server makes the reader check the file's permission bits.
    withPassword.insert("PrimarySMTPServer",
        QVariantMap{{"OutgoingServerName", "smtp.example.com"}, {"OutgoingServerPassword", QByteArray(64, 'k')}});
    auto mode = [](PreferencesTest* t, int bits) {
        ASSERT_EQ(
            ::chmod(QFile::encodeName(t->supportFile(Preferences::kEmailPreferencesFile)).constData(), mode_t(bits)),
            0);
    };
    struct Case {
        const char* name;
        std::function<void(PreferencesTest*)> make;
        bool used;
        const char* reason; // nullptr: no line
    };
    // With a password, a world-readable file (0644) is refused, while 0600 and group-readable 0640
    // are used. The "valid" case has no password, so its mode is not checked.
    const std::vector<Case> cases = {
        {"missing", [](PreferencesTest*) {}, false, nullptr},
        {"valid", [](PreferencesTest* t) { t->writePlist(Preferences::kEmailPreferencesFile, fullEmailSettings()); },
            true, nullptr},
        {"not root's",
            [](PreferencesTest* t) {
                t->writePlist(Preferences::kEmailPreferencesFile, fullEmailSettings());
                t->giveToNobody(Preferences::kEmailPreferencesFile);
            },
            false, "The file is not owned by root."},
        {"wrong shape",
            [](PreferencesTest* t) {
                t->writePlist(Preferences::kEmailPreferencesFile, QVariantList{fullEmailSettings()});
            },
            false, "The file is not a valid xml file."},
        {"truncated",
            [](PreferencesTest* t) {
                t->writePlist(Preferences::kEmailPreferencesFile, fullEmailSettings());
                QFile f(t->supportFile(Preferences::kEmailPreferencesFile));
                ASSERT_TRUE(f.resize(f.size() / 2));
            },
            false, "The file is not a valid xml file."},
        {"too large",
            [](PreferencesTest* t) {
                t->writePlist(Preferences::kEmailPreferencesFile, fullEmailSettings());
                QFile f(t->supportFile(Preferences::kEmailPreferencesFile));
                // Sixty-five mebibytes, made by resize, so the disk holds only the short plist.
                ASSERT_TRUE(f.resize(qint64(65) << 20)); // sparse: nothing is written
            },
            false, "The file is not a valid xml file."},
        {"password readable by every user",
            [&](PreferencesTest* t) {
                t->writePlist(Preferences::kEmailPreferencesFile, withPassword);
                mode(t, 0644);
            },
            false,
            "The file holds a server password and is readable by every user (mode 0644); make it readable by root only "
            "(chmod 600)."},
        {"password for root only",
            [&](PreferencesTest* t) {
                t->writePlist(Preferences::kEmailPreferencesFile, withPassword);
                mode(t, 0600);
            },
            true, nullptr},
        {"password for root and the group",
            [&](PreferencesTest* t) {
                t->writePlist(Preferences::kEmailPreferencesFile, withPassword);
                mode(t, 0640);
            },
            true, nullptr},
    };
    for (const Case& c : cases) {
        QDir(fRoot.file("var/lib/corvane")).removeRecursively();
        QDir().mkpath(fRoot.file("var/lib/corvane"));
        fLogLines.clear();
        c.make(this);
        Preferences prefs(services());
        // A refused file leaves the defaults. Both the master switch and the primary server show
        // whether the file was used.
        EXPECT_EQ(prefs.emailSettings().fEmailNotificationEnabled, c.used) << c.name;
        EXPECT_EQ(prefs.emailSettings().outgoingEmailServerSettingsForPrimaryServer(true).isValid(), c.used) << c.name;
        if (c.reason)
            EXPECT_EQ(
                fLogLines, QStringList{QStringLiteral("The EmailPreferences.plist file cannot be used.  ") + c.reason})
                << c.name;
        else
            EXPECT_TRUE(fLogLines.isEmpty()) << c.name << ": " << fLogLines.join('|').toStdString();
    }
}

TEST_F(PreferencesTest, UserDefaultsAfterLoginOnly)
{
    // Time stamps in absolute-time seconds, stored as doubles the way Preferences writes them.
    const double later = 800000000.0, lastCheck = 800100000.0, statistics = 800200000.0;
    // "Unrelated" checks that writes from Preferences keep keys it does not own.
    ASSERT_TRUE(defaults().setPersistentDomain(QVariantMap{{"CVSuppressedDialogs", QVariantMap{{"kAlert12", true}}},
        {"CVUpdateLaterTimeStamp", later}, {"CVLastCheckForUpdatesTimeStamp", lastCheck},
        {"CVLastStatisticsCollectedTimeStamp", statistics}, {"CVCollectSystemInfo", true}, {"Unrelated", "kept"}}));
    {
        // Before login the defaults are not read. The suppressed dialog, the statistics switch and
        // the time stamp all show their defaults.
        fPrelogin = true;
        Preferences prefs(services());
        EXPECT_FALSE(prefs.suppressDialogWithKey("kAlert12"));
        EXPECT_FALSE(prefs.sendStatisticsToServer());
        EXPECT_EQ(prefs.updateLaterTimeStamp(), DateTimeFromAbsoluteTime(0));
        // Before login no time stamp is written, but a suppressed dialog is.
        prefs.saveLastCheckForUpdatesTimeStampToPreferences();
        // In memory the check time becomes now, which is later than the stored value, but the
        // stored value is not touched.
        EXPECT_GT(prefs.lastUpdateCheckTimeStamp(), DateTimeFromAbsoluteTime(lastCheck));
        EXPECT_EQ(defaults().objectForKey("CVLastCheckForUpdatesTimeStamp").toDouble(), lastCheck);
        prefs.setSuppressDialogWithKey("kAlert3");
        EXPECT_TRUE(prefs.suppressDialogWithKey("kAlert3"));
        // The suppressed dialogs are written even before login. As kAlert12 was never read, the
        // stored dictionary now holds kAlert3 only.
        EXPECT_EQ(defaults().objectForKey("CVSuppressedDialogs").toMap(), (QVariantMap{{"kAlert3", true}}));
    }
    // kAlert12 is put back and kAlert3 dropped, because the write before login replaced the
    // dictionary.
    ASSERT_TRUE(defaults().setObjectForKey(QVariantMap{{"kAlert12", true}}, "CVSuppressedDialogs"));
    fPrelogin = false;
    Preferences prefs(services());
    // After login the defaults are read at construction.
    EXPECT_TRUE(prefs.suppressDialogWithKey("kAlert12"));
    EXPECT_FALSE(prefs.suppressDialogWithKey("kAlert3"));
    EXPECT_TRUE(prefs.sendStatisticsToServer());
    EXPECT_EQ(prefs.updateLaterTimeStamp(), DateTimeFromAbsoluteTime(later));
    EXPECT_EQ(prefs.lastUpdateCheckTimeStamp(), DateTimeFromAbsoluteTime(lastCheck));
    ASSERT_TRUE(prefs.lastSendStatisticsToServerTimeStamp());
    EXPECT_EQ(*prefs.lastSendStatisticsToServerTimeStamp(), DateTimeFromAbsoluteTime(statistics));

    const double before = CurrentAbsoluteTime();
    prefs.saveUpdateLaterTimeStampToPreferences();
    const double saved = defaults().objectForKey("CVUpdateLaterTimeStamp").toDouble();
    // A one-second margin either side, since the saved value comes from the clock.
    EXPECT_GE(saved, before - 1);
    EXPECT_LE(saved, CurrentAbsoluteTime() + 1);
    prefs.setSuppressDialogWithKey("kAlert3");
    // After login a new suppressed dialog is merged into the dictionary that was read.
    EXPECT_EQ(
        defaults().objectForKey("CVSuppressedDialogs").toMap(), (QVariantMap{{"kAlert12", true}, {"kAlert3", true}}));
    // Removal deletes the key and resets the value in memory to the epoch.
    prefs.removeUpdateLaterTimeStampFromPreferences();
    EXPECT_FALSE(defaults().objectForKey("CVUpdateLaterTimeStamp").isValid());
    EXPECT_EQ(prefs.updateLaterTimeStamp(), DateTimeFromAbsoluteTime(0));
    EXPECT_EQ(defaults().objectForKey("Unrelated"), QVariant("kept"));

    // The statistics time stamp lives in memory only.
    prefs.updateSendStatisticsToServerTimeStamp();
    EXPECT_GT(*prefs.lastSendStatisticsToServerTimeStamp(), DateTimeFromAbsoluteTime(statistics));
    EXPECT_EQ(defaults().objectForKey("CVLastStatisticsCollectedTimeStamp").toDouble(), statistics);
}

TEST_F(PreferencesTest, CorruptDefaultsFileIsMovedAsideNeverOverwritten)
{
    fPrelogin = false;
    const QString path = defaults().path();
    ASSERT_TRUE(defaults().setObjectForKey(QVariantMap{{"kAlert12", true}}, "CVSuppressedDialogs"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray damaged = file.readAll();
    file.close();
    // One unknown tag makes the stored file unreadable.
    damaged.replace("<dict>", "<dict><bad>"); // one bad tag
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
    file.close();

    Preferences prefs(services());
    // The first write finds the unreadable file. It renames it with a ".corrupt-" suffix instead
    // of writing over it, then logs one line.
    prefs.saveLastCheckForUpdatesTimeStampToPreferences();
    const QFileInfoList aside =
        QDir(QFileInfo(path).absolutePath()).entryInfoList({QFileInfo(path).fileName() + ".corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(aside.first().filePath());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The file moved aside keeps the damaged bytes unchanged.
    EXPECT_EQ(kept.readAll(), damaged);
    ASSERT_EQ(fLogLines.size(), 1);
    EXPECT_EQ(fLogLines.first(),
        QStringLiteral("The defaults file %1 cannot be read: moved aside as %2.").arg(path, aside.first().filePath()));
    // The new file holds the saved key and can be read.
    EXPECT_TRUE(defaults().objectForKey("CVLastCheckForUpdatesTimeStamp").isValid());
}

TEST_F(PreferencesTest, PushedValuesReachTheirHandlersAndWrongTypesAreIgnored)
{
    Preferences prefs(services());
    QStringList calls;
    Preferences::PreferenceObjectHandlers handlers;
    // Each handler appends to calls, so the order of the calls is checked as well.
    handlers.updateLaterTimeStamp = [&](const QDateTime& d) {
        calls << "later " + QString::number(AbsoluteTimeFromDateTime(d), 'f', 0);
    };
    handlers.lastCheckForUpdatesTimeStamp = [&](const QDateTime& d) {
        calls << "check " + QString::number(AbsoluteTimeFromDateTime(d), 'f', 0);
    };
    handlers.checkForUpdatesInterval = [&](double s) { calls << "interval " + QString::number(s); };
    handlers.emailPreferencesChanged = [&] {
        calls << "email " + QString::number(prefs.emailSettings().fEmailNotificationEnabled);
    };
    prefs.setPreferenceObjectHandlers(handlers);

    // A double and an integer are both accepted as time stamps.
    prefs.setPreferenceObjectForKey(812345678.0, "CVUpdateLaterTimeStamp");
    prefs.setPreferenceObjectForKey(qlonglong(812345000), "CVLastCheckForUpdatesTimeStamp");
    prefs.setPreferenceObjectForKey(86400, "CVCheckForUpdatesInterval");
    // The email handler runs after the new settings are applied, because it already sees the
    // master switch on.
    prefs.setPreferenceObjectForKey(fullEmailSettings(), "EmailPreferencesDictionary");
    // Ignored: wrong types and other keys.
    prefs.setPreferenceObjectForKey("812345678", "CVUpdateLaterTimeStamp");
    prefs.setPreferenceObjectForKey(QVariantList{86400}, "CVCheckForUpdatesInterval");
    prefs.setPreferenceObjectForKey("enabled", "EmailPreferencesDictionary");
    prefs.setPreferenceObjectForKey(true, "DisplayStatusInMenuBar");
    // Exactly four calls, in the order pushed.
    EXPECT_EQ(calls, QStringList({"later 812345678", "check 812345000", "interval 86400", "email 1"}));
    EXPECT_TRUE(prefs.emailSettings().mails(&EmailSettings::NotificationSettings::fEmailOnDiskFails));
    EXPECT_TRUE(prefs.displayStatusInMenuBar());
}

} // namespace
