// E-mail settings: every key reaches its own field, the master and SMART switches gate the
// per-event switches, what a dictionary without "NotificationSettings" (or no dictionary) keeps,
// and the periodic report's start date.
#include "prefs/EmailSettings.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using N = EmailSettings::NotificationSettings;

struct SwitchKey {
    const char* key;
    EmailSettings::EventSwitch eventSwitch;
};

// The keys as the main application writes them, each with the switch it must set.
const std::vector<SwitchKey>& switchKeys()
{
    // A function-local static, built once on first call and returned by reference. The dictionary
    // keys do not follow the field names (for example "RebuildsFails" sets fEmailOnRebuildFails,
    // and "PeriodicActivityReport" sets fEmailWithPeriodicActivityReport). This table is therefore
    // the only statement of the mapping the tests check. All three switch tests loop over it, so a
    // new switch added here is covered by each of them.
    static const std::vector<SwitchKey> keys = {
        {"DiskAndVolumeErrors", &N::fEmailOnDiskAndVolumeErrors},
        {"NotifyOnFailedSMART_Test", &N::fEmailOnFailedSMART_Test},
        {"NotifyOnPredictedDiskFailureUsingSMART", &N::fEmailOnPredictedDiskFailureUsingSMART},
        {"NotifyOnSSD_WhichExceedsWriteLimit", &N::fEmailOnSSD_WhichExceedsWriteLimit},
        {"DiskFails", &N::fEmailOnDiskFails},
        {"EmailOnCertificationComplete", &N::fEmailOnCertificationComplete},
        {"EmailOnCertificationFailed", &N::fEmailOnCertificationFailed},
        {"EmailOnVerificationComplete", &N::fEmailOnVerificationComplete},
        {"EmailOnVerificationFailed", &N::fEmailOnVerificationFailed},
        {"EmailOnValidationComplete", &N::fEmailOnValidationComplete},
        {"EmailOnValidationFailed", &N::fEmailOnValidationFailed},
        {"EmailOnSMARTExcessPowerOnHours", &N::fEmailOnSMARTExcessPowerOnHours},
        {"RebuildStartStop", &N::fEmailOnRebuildStartStop},
        {"RebuildsFails", &N::fEmailOnRebuildFails},
        {"MirrorVolumeMissingDisk", &N::fEmailOnMirrorVolumeMissingDisk},
        {"RAID_VolumeMissingDisk", &N::fEmailOnRAID_VolumeMissingDisk},
        {"MacReboots", &N::fEmailOnMacReboots},
        {"AlmostFullVolume", &N::fEmailOnAlmostFullVolume},
        {"HighNetworkTraffic", &N::fEmailOnHighNetworkTraffic},
        {"HighCPU_Load", &N::fEmailOnHighCPU_Load},
        {"PeriodicActivityReport", &N::fEmailWithPeriodicActivityReport},
    };
    return keys;
}

// Every key in the table is set to true, and no numeric key is present. The numeric fields of the
// result therefore read as absent.
QVariantMap allSwitchesOn()
{
    QVariantMap notifications;
    for (const SwitchKey& s : switchKeys())
        notifications.insert(QLatin1String(s.key), true);
    return notifications;
}

// The master switch defaults to on, so only the master-switch test has to pass false. The
// notifications are nested under "NotificationSettings", as extractFromDictionary expects them.
QVariantMap settingsWith(const QVariantMap& notifications, bool enabled = true)
{
    return {{"EmailNotificationEnabled", enabled}, {"NotificationSettings", notifications}};
}

// Each key is put alone into the dictionary, then read back through mails(). This proves that the
// key reaches its own field and no other.
TEST(EmailSettings, EachNotificationKeyTurnsOnItsOwnSwitchOnly)
{
    for (const SwitchKey& on : switchKeys()) {
        // Not const, because the SMART-dependent cases add the failed-SMART-test key for a second
        // extraction.
        QVariantMap notifications{{QLatin1String(on.key), true}};
        // Predicted failure and SSD wear are mailed only with the failed-SMART-test switch.
        const bool needsSMART = on.eventSwitch == &N::fEmailOnPredictedDiskFailureUsingSMART ||
            on.eventSwitch == &N::fEmailOnSSD_WhichExceedsWriteLimit;
        // A fresh object for each key, so switches left on by an earlier key cannot satisfy the
        // inner loop.
        EmailSettings settings;
        settings.extractFromDictionary(settingsWith(notifications));
        // The predicted-failure and SSD-wear switches are stored but gated, so mails() is false
        // for them on their own. Every other key mails at once.
        EXPECT_EQ(settings.mails(on.eventSwitch), !needsSMART) << on.key;
        if (needsSMART) {
            notifications.insert("NotifyOnFailedSMART_Test", true);
            // The same object is extracted again. The inner loop below then checks this second
            // state, which has two switches on.
            settings.extractFromDictionary(settingsWith(notifications));
            EXPECT_TRUE(settings.mails(on.eventSwitch)) << on.key << " with the failed-SMART-test switch";
        }
        // Each of the 21 switches is checked against the state just read. Only the key under test
        // may be on, plus the failed-SMART-test switch when that key needed it. A key wired to a
        // neighbouring field fails here with both key names printed.
        for (const SwitchKey& other : switchKeys()) {
            const bool expected = other.eventSwitch == on.eventSwitch ||
                (needsSMART && other.eventSwitch == &N::fEmailOnFailedSMART_Test);
            EXPECT_EQ(settings.mails(other.eventSwitch), expected) << on.key << " and " << other.key;
        }
    }
}

TEST(EmailSettings, MasterSwitchGatesEveryEvent)
{
    EmailSettings settings;
    // Every switch is on, but the master switch is off.
    settings.extractFromDictionary(settingsWith(allSwitchesOn(), false));
    EXPECT_FALSE(settings.fEmailNotificationEnabled);
    for (const SwitchKey& s : switchKeys()) {
        // Applying the pointer-to-member with .* reads the stored struct directly. This separates
        // what was stored (true) from what mails() allows (false).
        EXPECT_TRUE(settings.fNotificationSettings.*s.eventSwitch) << s.key << " is stored as found";
        EXPECT_FALSE(settings.mails(s.eventSwitch)) << s.key;
    }
    // The same object is re-read with the master switch on. Every switch now mails, including the
    // two SMART-dependent ones, because allSwitchesOn also sets "NotifyOnFailedSMART_Test".
    settings.extractFromDictionary(settingsWith(allSwitchesOn(), true));
    for (const SwitchKey& s : switchKeys())
        EXPECT_TRUE(settings.mails(s.eventSwitch)) << s.key;
}

TEST(EmailSettings, NumbersAndObjectsAreTakenAsFound)
{
    const QVariantMap primary{{"OutgoingServerName", "smtp.example.com"}};
    const QVariantList addressees{QVariantMap{{"Name", "Ops"}, {"Address", "ops@example.com"}}};
    EmailSettings settings;
    // Mixed types are fed in on purpose. EmailNotificationEnabled is the integer 1, yet reads as
    // true. SecondarySMTPServer is a string, and is still kept as the variant found.
    // VolumeFullThreshold needs more than 32 bits, which checks that nothing truncates it.
    // PeriodicActivityReportPeriod is a double that must come out as 7u. DiskFails is a string.
    settings.extractFromDictionary(QVariantMap{{"EmailNotificationEnabled", 1}, {"SMTP_LoggingEnabled", true},
        {"SendersFullName", "Rack 4"}, {"SendersEmailAddress", "rack4@example.com"},
        {"MachinePhysicalLocation", "Basement"}, {"PrimarySMTPServer", primary},
        {"SecondarySMTPServer", "not a dictionary"}, {"AddresseesArray", addressees},
        {"NotificationSettings",
            QVariantMap{{"VolumeFullCheckPeriod", 1}, {"VolumeFullThreshold", qulonglong(5000000000000ULL)},
                {"HighNetworkTrafficCheckPeriod", 3}, {"HighNetworkTrafficThreshold", 4},
                {"HighCPU_LoadCheckPeriod", 5}, {"HighCPU_LoadThreshold", 6}, {"PeriodicActivityReportPeriod", 7.0},
                {"PeriodicActivityReportStartDay", 8}, {"PeriodicActivityReportStartTime", 9}, {"DiskFails", "yes"}}}});
    EXPECT_TRUE(settings.fEmailNotificationEnabled);
    EXPECT_TRUE(settings.fLogSMTP_Commands);
    const N& n = settings.fNotificationSettings;
    // The field name fAmostFullVolumeCheckInterval is used as declared.
    EXPECT_EQ(n.fAmostFullVolumeCheckInterval, 1u);
    // Equality with the 64-bit literal proves the threshold is not narrowed to 32 bits on the way
    // in.
    EXPECT_EQ(n.fAlmostFullVolumeThreshold, 5000000000000ULL);
    EXPECT_EQ(n.fHighNetworkTrafficCheckInterval, 3u);
    EXPECT_EQ(n.fHighNetworkTrafficThresholdPercent, 4u);
    EXPECT_EQ(n.fCPU_LoadCheckInterval, 5u);
    EXPECT_EQ(n.fCPU_LoadThresholdPercent, 6u);
    EXPECT_EQ(n.fPeriodicActivityReportInterval, 7u);
    EXPECT_EQ(n.fPeriodicActivityReportStartDay, 8u);
    EXPECT_EQ(n.fPeriodicActivityReportStartTimeOfDay, 9u);
    EXPECT_FALSE(n.fEmailOnDiskFails) << "a string is no boolean";

    QString name, address;
    // Both strings come back through pointer out-parameters. The test reuses name and address
    // below to check that a later call overwrites them.
    settings.sendersFullNameAndEmailAddress(&name, &address);
    EXPECT_EQ(name, "Rack 4");
    EXPECT_EQ(address, "rack4@example.com");
    EXPECT_EQ(settings.physicalLocationStringPtr(), "Basement");
    EXPECT_EQ(settings.outgoingEmailServerSettingsForPrimaryServer(true), QVariant(primary));
    // The server settings are handed back as the original QVariant. Even a non-dictionary is
    // passed through, so callers must check the type themselves.
    EXPECT_EQ(settings.outgoingEmailServerSettingsForPrimaryServer(false), QVariant("not a dictionary"));
    EXPECT_EQ(settings.emailAddresseesArray(), QVariant(addressees));

    // A sender or location of another type reads as none.
    settings.extractFromDictionary(QVariantMap{{"SendersFullName", 42}, {"MachinePhysicalLocation", QVariantList{}}});
    settings.sendersFullNameAndEmailAddress(&name, &address);
    EXPECT_TRUE(name.isNull());
    EXPECT_TRUE(address.isNull());
    EXPECT_TRUE(settings.physicalLocationStringPtr().isNull());
}

TEST(EmailSettings, WhatADictionaryWithoutNotificationSettingsKeeps)
{
    // A complete dictionary, holding all top-level values plus switches and one number. The later
    // partial reads are compared against it.
    QVariantMap full = settingsWith(allSwitchesOn());
    full.insert("SMTP_LoggingEnabled", true);
    full.insert("SendersFullName", "Rack 4");
    full.insert("SendersEmailAddress", "rack4@example.com");
    full.insert("MachinePhysicalLocation", "Basement");
    full.insert("PrimarySMTPServer", QVariantMap{{"OutgoingServerName", "smtp.example.com"}});
    full.insert("SecondarySMTPServer", QVariantMap{{"OutgoingServerName", "backup.example.com"}});
    full.insert("AddresseesArray", QVariantList{QVariantMap{{"Address", "ops@example.com"}}});
    QVariantMap notifications = allSwitchesOn();
    notifications.insert("HighCPU_LoadThreshold", 90);
    full.insert("NotificationSettings", notifications);

    // Switch, sender, servers and addressees are replaced; the per-event switches and numbers stay.
    EmailSettings settings;
    settings.extractFromDictionary(full);
    // No "NotificationSettings" key. The top-level values are all read again, so absent ones fall
    // to false, null or invalid. The nested switches and numbers from the first read stay
    // untouched.
    settings.extractFromDictionary(QVariantMap{{"EmailNotificationEnabled", true}, {"SendersFullName", "Other"}});
    EXPECT_FALSE(settings.fLogSMTP_Commands);
    QString name, address;
    settings.sendersFullNameAndEmailAddress(&name, &address);
    EXPECT_EQ(name, "Other");
    EXPECT_TRUE(address.isNull());
    EXPECT_TRUE(settings.physicalLocationStringPtr().isNull());
    EXPECT_FALSE(settings.outgoingEmailServerSettingsForPrimaryServer(true).isValid());
    EXPECT_FALSE(settings.outgoingEmailServerSettingsForPrimaryServer(false).isValid());
    EXPECT_FALSE(settings.emailAddresseesArray().isValid());
    // True only because the master switch is on again in this dictionary and DiskFails survived
    // from the first read.
    EXPECT_TRUE(settings.mails(&N::fEmailOnDiskFails));
    EXPECT_EQ(settings.fNotificationSettings.fCPU_LoadThresholdPercent, 90u);

    // A notification dictionary that is not one changes nothing either; an empty one clears.
    settings.extractFromDictionary(QVariantMap{{"EmailNotificationEnabled", true}, {"NotificationSettings", 1}});
    EXPECT_TRUE(settings.mails(&N::fEmailOnDiskFails));
    // An empty map is still a map. Every nested switch and number is reset, so DiskFails turns off
    // and the CPU threshold falls to 0.
    settings.extractFromDictionary(settingsWith(QVariantMap{}));
    EXPECT_FALSE(settings.mails(&N::fEmailOnDiskFails));
    EXPECT_EQ(settings.fNotificationSettings.fCPU_LoadThresholdPercent, 0u);

    // No dictionary: only the objects are cleared.
    settings.extractFromDictionary(full);
    settings.extractFromDictionary(std::nullopt);
    EXPECT_TRUE(settings.fEmailNotificationEnabled);
    EXPECT_TRUE(settings.fLogSMTP_Commands);
    EXPECT_TRUE(settings.mails(&N::fEmailOnDiskFails));
    settings.sendersFullNameAndEmailAddress(&name, &address);
    EXPECT_TRUE(name.isNull());
    EXPECT_TRUE(settings.physicalLocationStringPtr().isNull());
    EXPECT_FALSE(settings.outgoingEmailServerSettingsForPrimaryServer(true).isValid());
    EXPECT_FALSE(settings.emailAddresseesArray().isValid());
}

TEST(EmailSettings, PeriodicReportStartDateLiesInTheCurrentWeek)
{
    // The reference moment is a Wednesday at 10:00 local time. The expected values use
    // Qt::LocalTime too, so the test does not depend on the machine's zone.
    const QDateTime wednesday(QDate(2026, 9, 9), QTime(10, 0), Qt::LocalTime);
    struct Case {
        int startDay;
        int startTime;
        QDateTime expected;
    };
    // Start day runs from 1 (Sunday) to 7 (Saturday), and start time is in seconds after midnight.
    // The result is the Sunday of the reference week, plus (day - 1) days, plus the seconds. For
    // {2, 3661}: Monday plus 1 h 1 min 1 s, which lies before the reference moment but is not
    // moved to the next week. For {4, 90000}: Wednesday plus 25 h, which is Thursday at 01:00.
    const std::vector<Case> cases = {
        {2, 3661, QDateTime(QDate(2026, 9, 7), QTime(1, 1, 1), Qt::LocalTime)},      // Monday, in the past
        {7, 86399, QDateTime(QDate(2026, 9, 12), QTime(23, 59, 59), Qt::LocalTime)}, // Saturday
        {1, 0, QDateTime(QDate(2026, 9, 6), QTime(0, 0), Qt::LocalTime)},            // Sunday
        {4, 90000, QDateTime(QDate(2026, 9, 10), QTime(1, 0), Qt::LocalTime)},       // 25 hours carry over
    };
    for (const Case& c : cases) {
        EmailSettings settings;
        // Only the three report keys are set, with the master switch on from settingsWith.
        settings.extractFromDictionary(settingsWith(QVariantMap{{"PeriodicActivityReport", true},
            {"PeriodicActivityReportStartDay", c.startDay}, {"PeriodicActivityReportStartTime", c.startTime}}));
        // The reference moment is passed in, not read from the clock, so the expected dates stay
        // fixed.
        EXPECT_EQ(settings.periodicActivityReportStartDate(wednesday), c.expected) << c.startDay << " " << c.startTime;
    }
}

} // namespace
