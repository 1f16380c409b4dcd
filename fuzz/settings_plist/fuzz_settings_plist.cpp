// Fuzz target: property-list bytes (XML or binary) through every reader of the settings files.
//
// The bytes are parsed with PropertyList::fromData and the value is taken over as e-mail settings,
// directly and as a pushed value. The same bytes are then written as the exclusion list, the disk
// preference list and the driver settings file in a private CORVANE_ROOT and read back by the
// store, so the file reader and the in-memory parser must agree on what they accept. Any value
// read must also write back to XML that parses again.
#include "prefs/Preferences.h"
#include "prefs/SettingsFile.h"
#include "platform/Paths.h"
#include "util/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

Preferences* gPreferences = nullptr;
char gRootFolder[] = "/tmp/corvane-fuzz-settings-XXXXXX";
int gEmailPreferencesChanges = 0;

bool writeSettingsFile(const char* name, const QByteArray& bytes)
{
    QFile file(Paths::applicationSupportFile(QLatin1String(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

void checkEmailSettings(const Preferences& p, const std::optional<QVariantMap>& dictionary)
{
    using N = EmailSettings::NotificationSettings;
    const EmailSettings& e = p.emailSettings();
    // Every per-event switch is off while notification as a whole is off.
    if (!e.fEmailNotificationEnabled) {
        for (EmailSettings::EventSwitch s : {&N::fEmailOnDiskAndVolumeErrors, &N::fEmailOnFailedSMART_Test,
                 &N::fEmailOnPredictedDiskFailureUsingSMART, &N::fEmailOnSSD_WhichExceedsWriteLimit,
                 &N::fEmailOnCertificationComplete, &N::fEmailOnCertificationFailed, &N::fEmailOnVerificationComplete,
                 &N::fEmailOnVerificationFailed, &N::fEmailOnValidationComplete, &N::fEmailOnValidationFailed,
                 &N::fEmailOnSMARTExcessPowerOnHours, &N::fEmailOnDiskFails, &N::fEmailOnRebuildStartStop,
                 &N::fEmailOnRebuildFails, &N::fEmailOnMirrorVolumeMissingDisk, &N::fEmailOnRAID_VolumeMissingDisk,
                 &N::fEmailOnMacReboots, &N::fEmailOnAlmostFullVolume, &N::fEmailOnHighNetworkTraffic,
                 &N::fEmailOnHighCPU_Load, &N::fEmailWithPeriodicActivityReport})
            check(!e.mails(s));
    }
    if (e.mails(&N::fEmailOnPredictedDiskFailureUsingSMART) || e.mails(&N::fEmailOnSSD_WhichExceedsWriteLimit))
        check(e.mails(&N::fEmailOnFailedSMART_Test));

    // Sender and location come back only as strings.
    QString name, address;
    e.sendersFullNameAndEmailAddress(&name, &address);
    const auto expectString = [&](const QString& got, const char* key) {
        const QVariant stored = dictionary ? dictionary->value(QLatin1String(key)) : QVariant();
        if (stored.metaType().id() == QMetaType::QString)
            check(got == stored.toString() && !got.isNull());
        else
            check(got.isNull());
    };
    expectString(name, "SendersFullName");
    expectString(address, "SendersEmailAddress");
    expectString(e.physicalLocationStringPtr(), "MachinePhysicalLocation");

    // The report's start date is a valid time for any stored day and time of day.
    const QDateTime now(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC);
    check(e.periodicActivityReportStartDate(now).isValid());
    (void)e.emailAddresseesArray();
    (void)e.outgoingEmailServerSettingsForPrimaryServer(true);
    (void)e.outgoingEmailServerSettingsForPrimaryServer(false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A private root, so the settings files written below land in a folder of our own.
    if (!mkdtemp(gRootFolder))
        std::abort();
    setenv("CORVANE_ROOT", gRootFolder, 1);
    std::atexit([] { QDir(QString::fromLocal8Bit(gRootFolder)).removeRecursively(); });
    if (!QDir().mkpath(Paths::applicationSupportFolder()))
        std::abort();
    // Before login: user defaults are left alone.
    gPreferences = new Preferences(Preferences::Services{[](const QString&) {}, [] { return true; }});
    gPreferences->setPreferenceObjectHandlers({{}, {}, {}, [] { ++gEmailPreferencesChanges; }});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Preferences& p = *gPreferences;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QVariant> value = PropertyList::fromData(bytes);
    const bool isMap = value && value->metaType().id() == QMetaType::QVariantMap;
    const bool isList = value && value->metaType().id() == QMetaType::QVariantList;

    if (value) {
        const QByteArray xml = PropertyList::toXml(*value);
        check(!xml.isEmpty());
        check(PropertyList::fromData(xml).has_value());
    }

    // E-mail settings taken over directly, then pushed the way the main application pushes them.
    const std::optional<QVariantMap> dictionary = isMap ? std::optional<QVariantMap>(value->toMap()) : std::nullopt;
    p.extractEmailPreferencesFromDictionary(dictionary);
    checkEmailSettings(p, dictionary);
    const int changesBefore = gEmailPreferencesChanges;
    p.setPreferenceObjectForKey(value.value_or(QVariant()), QStringLiteral("EmailPreferencesDictionary"));
    check(gEmailPreferencesChanges == changesBefore + (isMap ? 1 : 0));
    if (isMap)
        checkEmailSettings(p, dictionary);

    // The same bytes as the list files and the driver settings file.
    if (!writeSettingsFile(Preferences::kExclusionListFile, bytes) ||
        !writeSettingsFile(Preferences::kDiskPreferencesFile, bytes) ||
        !writeSettingsFile(Preferences::kDriverPreferencesFile, bytes))
        std::abort();
    p.readExclusionList();
    p.readDiskPreferencesList();
    if (::geteuid() == 0) { // the list files are used only when root owns them
        check(p.exclusionList().has_value() == isList);
        check(p.diskPreferencesArray().has_value() == isList);
        if (isList)
            check(p.exclusionList()->size() == value->toList().size());
    }
    if (isList) {
        for (const QVariant& entry : value->toList()) {
            const QVariant serial = entry.toMap().value(QStringLiteral("Disk Serial Number"));
            p.checkSMART_StatusOnDiskWithSerialNumber(serial.toString());
        }
    }
    p.checkSMART_StatusOnDiskWithSerialNumber(QString());

    DriverPreferencesRec record;
    const bool driverRead = ReadDriverPreferencesFile(
        Paths::applicationSupportFile(QLatin1String(Preferences::kDriverPreferencesFile)), &record);
    check(driverRead == isMap);
    const auto oneOf = [](int32_t v, std::initializer_list<int32_t> allowed) {
        for (int32_t a : allowed)
            if (v == a)
                return true;
        return false;
    };
    check(oneOf(record.checkForUpdatesInterval, {0, 86400, 604800, 2592000}));
    check(oneOf(record.saveCountersPeriod, {900, 3600, 86400}));
    check(oneOf(record.mirrorDiskTimeout, {15, 60, 120}));
    check(oneOf(record.raidDiskTimeout, {15, 60, 120}));
    p.readDriverPreferences();
    p.readApplicationPath();
    return 0;
}
