/*
 * Loads the agent's preferences from several settings files and from the main application's user
 * defaults into one Preferences object. The object answers questions from them and writes a few
 * values back. The constructor registers the object as the process-wide instance and sets
 * defaults. It then reads the driver file, the e-mail file with user defaults, the exclusion list
 * and the disk list, in that order, and each read only overlays what it finds. Files that exist
 * but cannot be used are reported through writeToLog. Of the fields shown, only the disk list is
 * read and replaced under fDiskPreferencesLock.
 */
#include "prefs/Preferences.h"

#include "platform/Identity.h"
#include "platform/Paths.h"
#include "prefs/PropertyListValues.h"
#include "prefs/SettingsFile.h"
#include "prefs/UserDefaults.h"
#include "util/Conversions.h"

#include <QDebug>
#include <QMutexLocker>

#include <array>
#include <atomic>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The constructor sets this pointer. The destructor clears it only if it still points at that
// object, so destroying an older instance cannot unregister a newer one.
std::atomic<Preferences*> gPreferencesPtr{nullptr};

const QDateTime& referenceDate()
{
    // Absolute time 0, built once on first use. It stands for "no timestamp" in the update fields.
    static const QDateTime date = DateTimeFromAbsoluteTime(0.0);
    return date;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The driver settings file

bool ReadDriverPreferencesFile(const QString& path, DriverPreferencesRec* record)
{
    *record = DriverPreferencesRec();
    // false: unlike the e-mail and list files, this file is not required to be root's.
    const SettingsFileResult file = ReadSettingsFile(path, false);
    // On any failure the record keeps the defaults assigned above, and false tells the caller
    // nothing was taken.
    if (file.status != SettingsFileStatus::Read || file.value.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap settings = file.value.toMap();

    // A key that is missing or not a number leaves the record's default in place rather than
    // forcing false.
    static const std::array<std::pair<const char*, bool DriverPreferencesRec::*>, 24> booleans = {{
        {"EnableTRIM", &DriverPreferencesRec::enableTRIM},
        {"SaveCountersBeforeSleep", &DriverPreferencesRec::saveCountersBeforeSleep},
        {"SaveCountersPeriodically", &DriverPreferencesRec::saveCountersPeriodically},
        {"SaveCountersOnlyWhenIdle", &DriverPreferencesRec::saveCountersOnlyWhenIdle},
        {"WriteErrorsToConsole", &DriverPreferencesRec::writeErrorsToConsole},
        {"LimitNumberDiskErrorsReported", &DriverPreferencesRec::limitNumberDiskErrorsReported},
        {"PerformRebuildsOneAtA_Time", &DriverPreferencesRec::performRebuildsOneAtA_Time},
        {"AutoStartMirrorRebuilds", &DriverPreferencesRec::autoStartMirrorRebuilds},
        {"FastMirrorRebuilds", &DriverPreferencesRec::fastMirrorRebuilds},
        {"UpdateMismatchedMirrorBlocks", &DriverPreferencesRec::updateMismatchedMirrorBlocks},
        {"EnableWA_Cache", &DriverPreferencesRec::enableWA_Cache},
        {"AutoStartRAID_Rebuilds", &DriverPreferencesRec::autoStartRAID_Rebuilds},
        {"FastRAID_Rebuilds", &DriverPreferencesRec::fastRAID_Rebuilds},
        {"UpdateMismatchedRAID_Blocks", &DriverPreferencesRec::updateMismatchedRAID_Blocks},
        {"PostDialogOnDiskError", &DriverPreferencesRec::postDialogOnDiskError},
        {"PostDialogOnFaileDisk", &DriverPreferencesRec::postDialogOnFaileDisk},
        {"PostDialogOnNeedsRebuilding", &DriverPreferencesRec::postDialogOnNeedsRebuilding},
        {"PostDialogOnRebuildDone", &DriverPreferencesRec::postDialogOnRebuildDone},
        {"PostDialogOnMissingMirrorDisk", &DriverPreferencesRec::postDialogOnMissingMirrorDisk},
        {"PostDialogOnMissingRAID_Disk", &DriverPreferencesRec::postDialogOnMissingRAID_Disk},
        {"PostDialogOnSSDWhichExceedsWriteLimit", &DriverPreferencesRec::postDialogOnSSDWhichExceedsWriteLimit},
        {"PostDialogOnFailedSMART_Test", &DriverPreferencesRec::postDialogOnFailedSMART_Test},
        {"PostDialogOnPredictedDiskFailureUsingSMART",
            &DriverPreferencesRec::postDialogOnPredictedDiskFailureUsingSMART},
        {"DisplayStatusInMenuBar", &DriverPreferencesRec::displayStatusInMenuBar},
    }};
    for (const auto& [key, member] : booleans) {
        const QVariant value = settings.value(QLatin1String(key));
        if (IsPropertyListNumber(value))
            record->*member = BoolFromPropertyListValue(value);
    }

    // A present numeric value must equal one of its allowed values, or it becomes the fallback. A
    // missing or non-numeric key keeps the record's default.
    struct NumberKey {
        const char* key;
        int32_t DriverPreferencesRec::*member;
        std::initializer_list<int64_t> allowed;
        int32_t fallback;
    };
    static const std::array<NumberKey, 4> numbers = {{
        {"CVCheckForUpdatesInterval", &DriverPreferencesRec::checkForUpdatesInterval, {0, 86400, 604800, 2592000},
            604800},
        {"SaveCountersPeriod", &DriverPreferencesRec::saveCountersPeriod, {900, 3600, 86400}, 3600},
        {"MirrorDiskTimeout", &DriverPreferencesRec::mirrorDiskTimeout, {15, 60, 120}, 15},
        {"RAID_DiskTimeout", &DriverPreferencesRec::raidDiskTimeout, {15, 60, 120}, 15},
    }};
    for (const NumberKey& n : numbers) {
        const QVariant value = settings.value(QLatin1String(n.key));
        if (!IsPropertyListNumber(value))
            continue;
        // Compared as a whole number of the full width: a value that only its low 32 bits would
        // make valid is not.
        const double asDouble = DoubleFromPropertyListValue(value);
        // Reals and 64-bit unsigned values go through the double. Example: a real 3600.0 gives
        // 3600, which is allowed. A real 3600.5 gives −1, which no list contains, so
        // SaveCountersPeriod becomes 3600. An unsigned value of 2^64−1 exceeds 9e15 and also gives
        // −1 instead of wrapping negative.
        const int64_t asInteger = IsPropertyListReal(value) || value.metaType().id() == QMetaType::ULongLong
            ? (asDouble == std::floor(asDouble) && std::fabs(asDouble) < 9.0e15 ? int64_t(asDouble) : -1)
            : value.toLongLong();
        bool ok = false;
        for (int64_t allowed : n.allowed)
            ok = ok || asInteger == allowed;
        // Every allowed value and every fallback fits in int32_t.
        record->*n.member = ok ? int32_t(asInteger) : n.fallback;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// What the agent provides

bool Preferences::isRunningPrelogin() const
{
    // Without a callback, running as root (uid 0) counts as running before login.
    return fServices.isRunningPrelogin ? fServices.isRunningPrelogin() : ::getuid() == 0;
}

void Preferences::writeToLog(const QString& line) const
{
    if (fServices.writeToLog)
        fServices.writeToLog(line);
    else
        qWarning().noquote() << line;
}

Preferences* Preferences::preferencesPtr()
{
    return gPreferencesPtr.load();
}

Preferences::Preferences(Services services) : fServices(std::move(services))
{
    // Registered before any file is read. Each reader after setPreferencesToDefaultValues then
    // overlays the defaults.
    gPreferencesPtr.store(this);
    setPreferencesToDefaultValues();
    readDriverPreferences();
    readApplicationPreferences();
    readExclusionList();
    readDiskPreferencesList();
}

Preferences::~Preferences()
{
    Preferences* self = this;
    // Clears the global only if it still holds this object; otherwise leaves it unchanged.
    gPreferencesPtr.compare_exchange_strong(self, nullptr);
}

void Preferences::setPreferencesToDefaultValues()
{
    fPostDialogOnFailedSMART_Test = true;
    fPostDialogOnPredictDiskFailureUsingSMART = true;
    fPostDialogOnSSD_WhichExceedsWriteLimit = true;
    fDisplayStatusInMenuBar = true;
    fCorvane_ApplicationPath.reset();
    fSuppressedDialogsDictionaryPtr.reset();
    fExclusionListPtr.reset();
    {
        QMutexLocker lock(&fDiskPreferencesLock);
        fDiskPreferencesArrayPtr.reset();
    }
    // The same value that removeUpdateLaterTimeStampFromPreferences restores means no timestamp
    // has been recorded.
    fUpdateLaterTimeStamp = referenceDate();
    fLastUpdateCheckTimeStamp = referenceDate();
    // 604800 seconds, one week. This matches the driver file's fallback for
    // CVCheckForUpdatesInterval.
    fUpdateTimeCheckInterval = 604800.0;
    fSendStatisticsToServer = false;
    fLastSendStatisticsToServerTimeStampPtr.reset();
}

// ---------------------------------------------------------------------------------------------
// Reading

void Preferences::readDriverPreferences()
{
    DriverPreferencesRec record;
    // A missing or unusable driver file leaves the values set by setPreferencesToDefaultValues.
    if (!ReadDriverPreferencesFile(Paths::applicationSupportFile(QLatin1String(kDriverPreferencesFile)), &record))
        return;
    fPostDialogOnFailedSMART_Test = record.postDialogOnFailedSMART_Test;
    fPostDialogOnPredictDiskFailureUsingSMART = record.postDialogOnPredictedDiskFailureUsingSMART;
    fDisplayStatusInMenuBar = record.displayStatusInMenuBar;
    // When the key was present as a number, this is one of 0, 86400, 604800 or 2592000 seconds.
    // Otherwise it is the record's own default.
    fUpdateTimeCheckInterval = double(record.checkForUpdatesInterval);
    // "PostDialogOnSSDWhichExceedsWriteLimit" is the driver's own; the agent's SSD dialog stays on.
    // The application path is read separately (readApplicationPath).
}

void Preferences::readApplicationPath()
{
    // Cleared first, so a missing file, a value that is not a dictionary or a path that is not a
    // string leaves no path at all.
    fCorvane_ApplicationPath.reset();
    const SettingsFileResult file =
        ReadSettingsFile(Paths::applicationSupportFile(QLatin1String(kDriverPreferencesFile)), false);
    if (file.status != SettingsFileStatus::Read || file.value.metaType().id() != QMetaType::QVariantMap)
        return;
    const QVariant path = file.value.toMap().value(QStringLiteral("Corvane_ApplicationLaunchPath"));
    if (path.metaType().id() == QMetaType::QString)
        fCorvane_ApplicationPath = path.toString();
}

namespace {

// Why a settings file that exists cannot be used; empty when it can (or is simply missing).
QString unusableReason(const SettingsFileResult& file)
{
    // Missing and PathTooLong give an empty reason like Read, so their callers stay silent rather
    // than logging.
    switch (file.status) {
    case SettingsFileStatus::PathTooLong:
    case SettingsFileStatus::Missing:
    case SettingsFileStatus::Read:
        return QString();
    case SettingsFileStatus::Empty:
        return QStringLiteral("The file is zero bytes in length.");
    case SettingsFileStatus::NotOwnedByRoot:
        return QStringLiteral("The file is not owned by root.");
    case SettingsFileStatus::Unreadable:
    case SettingsFileStatus::NotPropertyList:
        return QStringLiteral("The file is not a valid xml file.");
    }
    return QString();
}

bool holdsPassword(const QVariantMap& settings)
{
    // Either server counts. A server value that is not a dictionary gives an empty map and no
    // password. Both a string and a data value count, so plain and scrambled passwords are both
    // detected.
    for (const char* server : {"PrimarySMTPServer", "SecondarySMTPServer"}) {
        const QVariant password =
            settings.value(QLatin1String(server)).toMap().value(QStringLiteral("OutgoingServerPassword"));
        if ((password.metaType().id() == QMetaType::QString && !password.toString().isEmpty()) ||
            (password.metaType().id() == QMetaType::QByteArray && !password.toByteArray().isEmpty()))
            return true;
    }
    return false;
}

} // namespace

void Preferences::readApplicationPreferences()
{
    readEmailPreferencesFile();
    readUserDefaults();
}

void Preferences::readEmailPreferencesFile()
{
    // Only root's file is read: it holds the server passwords.
    const SettingsFileResult file =
        ReadSettingsFile(Paths::applicationSupportFile(QLatin1String(kEmailPreferencesFile)), true);
    // The checks run in order. First comes an unusable file, then a readable file that is not a
    // dictionary, then a world-readable file holding a password. Only one reason is logged.
    QString reason = unusableReason(file);
    // Anything but a dictionary is not a settings dictionary and changes nothing.
    if (file.status == SettingsFileStatus::Read && file.value.metaType().id() != QMetaType::QVariantMap)
        reason = QStringLiteral("The file is not a valid xml file.");
    // Scrambling is no protection: a password in a file every user can read is as good as public.
    else if (file.status == SettingsFileStatus::Read && (file.permissions & S_IROTH) &&
        holdsPassword(file.value.toMap()))
        reason = QStringLiteral("The file holds a server password and is readable by every user (mode %1); "
                                "make it readable by root only (chmod 600).")
                     .arg(file.permissions, 4, 8, QLatin1Char('0'));
    if (!reason.isEmpty()) {
        writeToLog(QStringLiteral("The %1 file cannot be used.  %2").arg(QLatin1String(kEmailPreferencesFile), reason));
        return;
    }
    // Reached with an empty reason only when the file is missing or its path is too long. The
    // current e-mail settings are then kept.
    if (file.status != SettingsFileStatus::Read)
        return;
    extractEmailPreferencesFromDictionary(file.value.toMap());
}

void Preferences::readUserDefaults()
{
    // Before login no user defaults domain is read, and the values from
    // setPreferencesToDefaultValues stay.
    if (isRunningPrelogin())
        return;
    const std::optional<QVariantMap> domain =
        UserDefaults(QLatin1String(Identity::kMainApplicationDefaultsDomain)).persistentDomain();
    if (!domain)
        return;

    const QVariant suppressed = domain->value(QStringLiteral("CVSuppressedDialogs"));
    // Each key below is taken only when it has the expected type. Otherwise the current value
    // stays.
    if (suppressed.metaType().id() == QMetaType::QVariantMap)
        fSuppressedDialogsDictionaryPtr = suppressed.toMap();
    const QVariant updateLater = domain->value(QStringLiteral("CVUpdateLaterTimeStamp"));
    if (IsPropertyListNumber(updateLater))
        fUpdateLaterTimeStamp = DateTimeFromAbsoluteTime(DoubleFromPropertyListValue(updateLater));
    const QVariant lastCheck = domain->value(QStringLiteral("CVLastCheckForUpdatesTimeStamp"));
    if (IsPropertyListNumber(lastCheck))
        fLastUpdateCheckTimeStamp = DateTimeFromAbsoluteTime(DoubleFromPropertyListValue(lastCheck));
    const QVariant lastStatistics = domain->value(QStringLiteral("CVLastStatisticsCollectedTimeStamp"));
    if (IsPropertyListNumber(lastStatistics))
        fLastSendStatisticsToServerTimeStampPtr = DateTimeFromAbsoluteTime(DoubleFromPropertyListValue(lastStatistics));
    const QVariant collect = domain->value(QStringLiteral("CVCollectSystemInfo"));
    if (IsPropertyListNumber(collect))
        fSendStatisticsToServer = BoolFromPropertyListValue(collect);
}

std::optional<QVariantList> Preferences::readListFile(const char* fileName)
{
    // Root's file is required. Only a list at the top level is returned; any other readable value
    // is logged as invalid, and a missing file gives none without a log entry.
    const SettingsFileResult file = ReadSettingsFile(Paths::applicationSupportFile(QLatin1String(fileName)), true);
    QString reason = unusableReason(file);
    if (file.status == SettingsFileStatus::Read) {
        if (file.value.metaType().id() == QMetaType::QVariantList)
            return file.value.toList();
        reason = QStringLiteral("The file is not a valid xml file.");
    }
    if (!reason.isEmpty())
        writeToLog(QStringLiteral("The %1 file cannot be used.  %2").arg(QLatin1String(fileName), reason));
    return std::nullopt;
}

void Preferences::readExclusionList()
{
    fExclusionListPtr.reset();
    fExclusionListPtr = readListFile(kExclusionListFile);
}

void Preferences::readDiskPreferencesList()
{
    {
        // The file is read outside the lock, so readers are blocked only for the clear and the
        // final move. Between the two, readers see no list.
        QMutexLocker lock(&fDiskPreferencesLock);
        fDiskPreferencesArrayPtr.reset();
    }
    std::optional<QVariantList> list = readListFile(kDiskPreferencesFile);
    QMutexLocker lock(&fDiskPreferencesLock);
    fDiskPreferencesArrayPtr = std::move(list);
}

std::optional<QVariantList> Preferences::diskPreferencesArray() const
{
    QMutexLocker lock(&fDiskPreferencesLock);
    // Returns a copy made under the lock, so the caller can use it after the lock is released.
    return fDiskPreferencesArrayPtr;
}

// ---------------------------------------------------------------------------------------------
// Questions and write-backs

bool Preferences::suppressDialogWithKey(const QString& key) const
{
    return fSuppressedDialogsDictionaryPtr && fSuppressedDialogsDictionaryPtr->contains(key);
}

void Preferences::setSuppressDialogWithKey(const QString& key)
{
    // Created on first use. Each key is stored with the value true, and suppressDialogWithKey
    // tests only whether the key is present.
    if (!fSuppressedDialogsDictionaryPtr)
        fSuppressedDialogsDictionaryPtr = QVariantMap();
    fSuppressedDialogsDictionaryPtr->insert(key, true);
    // Saved before login as well: the choice was made at the login window.
    saveApplicationPreferenceWithObjectForKey(*fSuppressedDialogsDictionaryPtr, QStringLiteral("CVSuppressedDialogs"));
}

bool Preferences::checkSMART_StatusOnDiskWithSerialNumber(const QString& serialNumber) const
{
    QMutexLocker lock(&fDiskPreferencesLock);
    // No list, or no entry for the disk, means SMART is checked. The first entry with a matching
    // string serial decides. It turns checking off only when "Disable SMART" converts to true.
    if (!fDiskPreferencesArrayPtr)
        return true;
    for (const QVariant& entry : *fDiskPreferencesArrayPtr) {
        if (entry.metaType().id() != QMetaType::QVariantMap)
            continue;
        const QVariantMap disk = entry.toMap();
        const QVariant serial = disk.value(QStringLiteral("Disk Serial Number"));
        if (serial.metaType().id() != QMetaType::QString)
            continue;
        if (serial.toString() == serialNumber)
            return !BoolFromPropertyListValue(disk.value(QStringLiteral("Disable SMART")));
    }
    return true;
}

Preferences::SMARTStandbySettings Preferences::smartStandbySettingsForDiskWithSerialNumber(
    const QString& serialNumber) const
{
    // The "*" entry applies to every disk. The disk's own entry is applied after it, so it
    // overrides field by field. Example: "*" gives a mode and a limit of 5, and the own entry
    // gives only a limit of 10; the result is the "*" mode with a limit of 10.
    QMutexLocker lock(&fDiskPreferencesLock);
    SMARTStandbySettings settings;
    if (!fDiskPreferencesArrayPtr)
        return settings;
    std::optional<QVariantMap> own, everyDisk;
    for (const QVariant& entry : *fDiskPreferencesArrayPtr) {
        if (entry.metaType().id() != QMetaType::QVariantMap)
            continue;
        const QVariantMap disk = entry.toMap();
        const QVariant serial = disk.value(QStringLiteral("Disk Serial Number"));
        if (serial.metaType().id() != QMetaType::QString)
            continue;
        // Only the first matching entry of each kind counts, and an empty serial never selects an
        // own entry.
        if (!own && !serialNumber.isEmpty() && serial.toString() == serialNumber)
            own = disk;
        else if (!everyDisk && serial.toString() == QLatin1String("*"))
            everyDisk = disk;
    }
    for (const std::optional<QVariantMap>& disk : {everyDisk, own}) {
        if (!disk)
            continue;
        const QVariant mode = disk->value(QStringLiteral("SMART Standby Mode"));
        if (mode.metaType().id() == QMetaType::QString)
            settings.mode = mode.toString();
        const QVariant limit = disk->value(QStringLiteral("SMART Standby Skip Limit"));
        const int type = limit.metaType().id();
        // Only integer types from 0 to 1000 are taken. Reals, strings and values out of range keep
        // the earlier setting.
        if ((type == QMetaType::Int || type == QMetaType::LongLong || type == QMetaType::UInt ||
                type == QMetaType::ULongLong) &&
            limit.toLongLong() >= 0 && limit.toLongLong() <= 1000)
            settings.maxSkippedChecks = limit.toInt();
    }
    return settings;
}

void Preferences::saveUpdateLaterTimeStampToPreferences()
{
    // The in-memory stamp is updated even before login; the user defaults are written only after
    // login.
    fUpdateLaterTimeStamp = DateTimeFromAbsoluteTime(CurrentAbsoluteTime());
    if (!isRunningPrelogin())
        saveApplicationPreferenceWithObjectForKey(
            AbsoluteTimeFromDateTime(fUpdateLaterTimeStamp), QStringLiteral("CVUpdateLaterTimeStamp"));
}

void Preferences::saveLastCheckForUpdatesTimeStampToPreferences()
{
    fLastUpdateCheckTimeStamp = DateTimeFromAbsoluteTime(CurrentAbsoluteTime());
    if (!isRunningPrelogin())
        saveApplicationPreferenceWithObjectForKey(
            AbsoluteTimeFromDateTime(fLastUpdateCheckTimeStamp), QStringLiteral("CVLastCheckForUpdatesTimeStamp"));
}

void Preferences::removeUpdateLaterTimeStampFromPreferences()
{
    fUpdateLaterTimeStamp = referenceDate();
    if (!isRunningPrelogin())
        saveApplicationPreferenceWithObjectForKey(QVariant(), QStringLiteral("CVUpdateLaterTimeStamp"));
}

void Preferences::updateSendStatisticsToServerTimeStamp()
{
    // Kept in memory only; nothing is written to the user defaults here.
    fLastSendStatisticsToServerTimeStampPtr = DateTimeFromAbsoluteTime(CurrentAbsoluteTime());
}

void Preferences::saveApplicationPreferenceWithObjectForKey(const QVariant& value, const QString& key)
{
    // The outcome of writing is not looked at: the next save writes the whole domain again.
    QString movedAside;
    // A non-empty movedAside message from UserDefaults is passed on to the log.
    UserDefaults(QLatin1String(Identity::kMainApplicationDefaultsDomain)).setObjectForKey(value, key, &movedAside);
    if (!movedAside.isEmpty())
        writeToLog(movedAside);
}

void Preferences::setPreferenceObjectForKey(const QVariant& value, const QString& key)
{
    // Values pushed by the main application. The update timestamps and the interval go only to the
    // handlers and are not stored here. Unknown keys and values of the wrong type are ignored.
    if (key == QLatin1String("CVUpdateLaterTimeStamp")) {
        if (IsPropertyListNumber(value) && fHandlers.updateLaterTimeStamp)
            fHandlers.updateLaterTimeStamp(DateTimeFromAbsoluteTime(DoubleFromPropertyListValue(value)));
    } else if (key == QLatin1String("CVLastCheckForUpdatesTimeStamp")) {
        if (IsPropertyListNumber(value) && fHandlers.lastCheckForUpdatesTimeStamp)
            fHandlers.lastCheckForUpdatesTimeStamp(DateTimeFromAbsoluteTime(DoubleFromPropertyListValue(value)));
    } else if (key == QLatin1String("CVCheckForUpdatesInterval")) {
        if (IsPropertyListNumber(value) && fHandlers.checkForUpdatesInterval)
            fHandlers.checkForUpdatesInterval(DoubleFromPropertyListValue(value));
    } else if (key == QLatin1String("EmailPreferencesDictionary")) {
        // Not a dictionary: nothing is extracted and no handler is called.
        if (value.metaType().id() != QMetaType::QVariantMap)
            return;
        extractEmailPreferencesFromDictionary(value.toMap());
        if (fHandlers.emailPreferencesChanged)
            fHandlers.emailPreferencesChanged();
    }
}
