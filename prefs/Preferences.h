#pragma once
// Every setting the agent acts on. The agent reads them from four property lists in the
// application support folder and from the main application's user-defaults domain; the main
// application pushes single values through the control interface (setPreferenceObjectForKey).
// The agent writes back only a few time stamps and the suppressed-dialog choices.
//
// One instance per process, created and owned by the monitor controller; preferencesPtr() is the
// instance most recently created. Everything runs on the main thread, except
// checkSMART_StatusOnDiskWithSerialNumber, which SMART threads call.
#include "prefs/EmailSettings.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

// The driver settings file ("DriverPreferences.plist"): every value with its default; the reader
// overwrites the values whose keys are present with the right type, then checks the numbers.
struct DriverPreferencesRec {
    bool enableTRIM = true;
    bool saveCountersBeforeSleep = false;
    bool saveCountersPeriodically = false;
    bool saveCountersOnlyWhenIdle = true;
    bool writeErrorsToConsole = true;
    bool limitNumberDiskErrorsReported = true;
    bool performRebuildsOneAtA_Time = false;
    bool autoStartMirrorRebuilds = true;
    bool fastMirrorRebuilds = true;
    bool updateMismatchedMirrorBlocks = true;
    bool enableWA_Cache = true;
    bool autoStartRAID_Rebuilds = true;
    bool fastRAID_Rebuilds = true;
    bool updateMismatchedRAID_Blocks = true;
    bool postDialogOnDiskError = true;
    bool postDialogOnFaileDisk = true;
    bool postDialogOnNeedsRebuilding = true;
    bool postDialogOnRebuildDone = true;
    bool postDialogOnMissingMirrorDisk = true;
    bool postDialogOnMissingRAID_Disk = true;
    bool postDialogOnSSDWhichExceedsWriteLimit = true;
    bool postDialogOnFailedSMART_Test = true;
    bool postDialogOnPredictedDiskFailureUsingSMART = true;
    bool displayStatusInMenuBar = true;
    int32_t checkForUpdatesInterval = 604800; // 0, 86400, 604800 or 2592000
    int32_t saveCountersPeriod = 3600;        // 900, 3600 or 86400
    int32_t mirrorDiskTimeout = 15;           // 15, 60 or 120
    int32_t raidDiskTimeout = 15;             // 15, 60 or 120
};

// Reads the driver settings file into *record (defaults first). False, with *record at the
// defaults, when the path is too long, the file is missing or it is not a dictionary.
bool ReadDriverPreferencesFile(const QString& path, DriverPreferencesRec* record);

class Preferences {
public:
    static constexpr const char* kDriverPreferencesFile = "DriverPreferences.plist";
    static constexpr const char* kEmailPreferencesFile = "EmailPreferences.plist";
    static constexpr const char* kExclusionListFile = "MonitorExclusionList.plist";
    static constexpr const char* kDiskPreferencesFile = "DiskPreferences.plist";

    // What the instance needs from the agent, fixed when it is made (creating it reads the lists).
    struct Services {
        // Where the failure lines of the list files go: the shared log, as error lines. Unset:
        // qWarning.
        std::function<void(const QString& line)> writeToLog;
        // Whether the agent runs before login (then the user defaults are neither read nor, except
        // for suppressed dialogs, written). Unset: the process runs as user id 0.
        std::function<bool()> isRunningPrelogin;
    };

    // What setPreferenceObjectForKey hands on to the update monitor and the controller.
    struct PreferenceObjectHandlers {
        std::function<void(const QDateTime&)> updateLaterTimeStamp;         // "CVUpdateLaterTimeStamp"
        std::function<void(const QDateTime&)> lastCheckForUpdatesTimeStamp; // "CVLastCheckForUpdatesTimeStamp"
        std::function<void(double seconds)> checkForUpdatesInterval;        // "CVCheckForUpdatesInterval"
        // After "EmailPreferencesDictionary" was taken over: updateEmailNotificationPreferences.
        std::function<void()> emailPreferencesChanged;
    };

    // Stores itself as the shared instance, then sets the defaults and reads the driver file,
    // the e-mail file and user defaults, the exclusion list and the disk preferences list.
    explicit Preferences(Services services = {});
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    static Preferences* preferencesPtr();

    void setPreferenceObjectHandlers(PreferenceObjectHandlers handlers) { fHandlers = std::move(handlers); }

    void setPreferencesToDefaultValues();
    void readDriverPreferences();
    void readApplicationPath();
    void readApplicationPreferences();
    void readExclusionList();
    void readDiskPreferencesList();

    // ---- driver file and user defaults
    bool postDialogOnFailedSMART_Test() const { return fPostDialogOnFailedSMART_Test; }
    bool postDialogOnPredictedDiskFailureUsingSMART() const { return fPostDialogOnPredictDiskFailureUsingSMART; }
    bool postDialogOnSSD_WhichExceedsWriteLimit() const { return fPostDialogOnSSD_WhichExceedsWriteLimit; }
    bool displayStatusInMenuBar() const { return fDisplayStatusInMenuBar; }
    QString corvane_ApplicationPath() const { return fCorvane_ApplicationPath.value_or(QString()); } // null: none
    QDateTime updateLaterTimeStamp() const { return fUpdateLaterTimeStamp; }
    QDateTime lastUpdateCheckTimeStamp() const { return fLastUpdateCheckTimeStamp; }
    double updateTimeCheckInterval() const { return fUpdateTimeCheckInterval; }
    bool sendStatisticsToServer() const { return fSendStatisticsToServer; }
    std::optional<QDateTime> lastSendStatisticsToServerTimeStamp() const
    {
        return fLastSendStatisticsToServerTimeStampPtr;
    }
    std::optional<QVariantList> exclusionList() const { return fExclusionListPtr; }
    std::optional<QVariantList> diskPreferencesArray() const;

    bool suppressDialogWithKey(const QString& key) const;
    void setSuppressDialogWithKey(const QString& key);
    // Any thread.
    bool checkSMART_StatusOnDiskWithSerialNumber(const QString& serialNumber) const;
    // How the SMART checks treat the disk in a low-power mode, from its DiskPreferences entry
    // ("SMART Standby Mode": "never", "sleep", "standby" or "idle"; "SMART Standby Skip Limit":
    // checks skipped in a row before it is read anyway, 0 for no limit), else from the entry whose
    // serial number is "*", else "standby" and 7. A value of the wrong kind counts as absent. Any
    // thread.
    struct SMARTStandbySettings {
        QString mode = QStringLiteral("standby");
        int maxSkippedChecks = 7;
    };
    SMARTStandbySettings smartStandbySettingsForDiskWithSerialNumber(const QString& serialNumber) const;

    void saveUpdateLaterTimeStampToPreferences();
    void saveLastCheckForUpdatesTimeStampToPreferences();
    void removeUpdateLaterTimeStampFromPreferences();
    void updateSendStatisticsToServerTimeStamp();
    // Sets (or, for an invalid value, removes) one key of the main application's domain.
    void saveApplicationPreferenceWithObjectForKey(const QVariant& value, const QString& key);
    // A single value pushed by the main application. Values of the wrong type and other keys are
    // ignored.
    void setPreferenceObjectForKey(const QVariant& value, const QString& key);

    // ---- e-mail settings
    const EmailSettings& emailSettings() const { return fEmailSettings; }
    // Takes over an e-mail settings dictionary (none: only clears sender, servers, addressees
    // and location).
    void extractEmailPreferencesFromDictionary(const std::optional<QVariantMap>& dictionary)
    {
        fEmailSettings.extractFromDictionary(dictionary);
    }

private:
    void readEmailPreferencesFile();
    void readUserDefaults();
    std::optional<QVariantList> readListFile(const char* fileName);
    void writeToLog(const QString& line) const;
    bool isRunningPrelogin() const;

    Services fServices;
    PreferenceObjectHandlers fHandlers;

    // Driver file, user defaults and lists.
    bool fPostDialogOnFailedSMART_Test = true;
    bool fPostDialogOnPredictDiskFailureUsingSMART = true;
    bool fPostDialogOnSSD_WhichExceedsWriteLimit = true;
    bool fDisplayStatusInMenuBar = true;
    std::optional<QString> fCorvane_ApplicationPath;
    std::optional<QVariantMap> fSuppressedDialogsDictionaryPtr;
    std::optional<QVariantList> fExclusionListPtr;
    std::optional<QVariantList> fDiskPreferencesArrayPtr; // guarded by fDiskPreferencesLock
    mutable QMutex fDiskPreferencesLock;
    QDateTime fUpdateLaterTimeStamp;
    QDateTime fLastUpdateCheckTimeStamp;
    double fUpdateTimeCheckInterval = 604800.0;
    bool fSendStatisticsToServer = false;
    std::optional<QDateTime> fLastSendStatisticsToServerTimeStampPtr;

    EmailSettings fEmailSettings;
};
