#pragma once
// The e-mail notification settings: whether the agent mails at all, who sends and who receives,
// through which SMTP servers, which events are mailed, and how the periodic checks and the
// periodic activity report run. They arrive as one dictionary, from root's
// "EmailPreferences.plist" at start or pushed by the main application, and are taken over whole
// by extractFromDictionary; the keys and the fields they fill are listed once, in
// EmailSettings.cpp.
//
// Values are kept as found. Whether an event is mailed is asked through mails(), never read from
// its switch: e-mail as a whole may be off while a switch is on.
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

struct EmailSettings {
    // "NotificationSettings": the per-event switches and the settings of the checks. Replaced as a
    // whole when a dictionary carries it (a missing switch is false, a missing number 0) and kept
    // when it does not.
    struct NotificationSettings {
        bool fEmailOnDiskAndVolumeErrors = false;
        bool fEmailOnFailedSMART_Test = false;
        bool fEmailOnPredictedDiskFailureUsingSMART = false; // also needs fEmailOnFailedSMART_Test
        bool fEmailOnSSD_WhichExceedsWriteLimit = false;     // also needs fEmailOnFailedSMART_Test
        bool fEmailOnDiskFails = false;
        bool fEmailOnCertificationComplete = false;
        bool fEmailOnCertificationFailed = false;
        bool fEmailOnVerificationComplete = false;
        bool fEmailOnVerificationFailed = false;
        bool fEmailOnValidationComplete = false;
        bool fEmailOnValidationFailed = false;
        bool fEmailOnSMARTExcessPowerOnHours = false;
        bool fEmailOnRebuildStartStop = false;
        bool fEmailOnRebuildFails = false;
        bool fEmailOnMirrorVolumeMissingDisk = false;
        bool fEmailOnRAID_VolumeMissingDisk = false;
        bool fEmailOnMacReboots = false;
        // Stored for the main application; no check of the agent reads the next three groups.
        bool fEmailOnAlmostFullVolume = false;
        uint32_t fAmostFullVolumeCheckInterval = 0; // seconds
        uint64_t fAlmostFullVolumeThreshold = 0;
        bool fEmailOnHighNetworkTraffic = false;
        uint32_t fHighNetworkTrafficCheckInterval = 0; // seconds
        uint32_t fHighNetworkTrafficThresholdPercent = 0;
        bool fEmailOnHighCPU_Load = false;
        uint32_t fCPU_LoadCheckInterval = 0; // seconds
        uint32_t fCPU_LoadThresholdPercent = 0;
        bool fEmailWithPeriodicActivityReport = false;
        uint32_t fPeriodicActivityReportInterval = 0;       // seconds
        uint32_t fPeriodicActivityReportStartDay = 0;       // 1 Sunday … 7 Saturday
        uint32_t fPeriodicActivityReportStartTimeOfDay = 0; // seconds after midnight
    };
    using EventSwitch = bool NotificationSettings::*;

    bool fEmailNotificationEnabled = false; // the master switch
    bool fLogSMTP_Commands = false;         // the post office logs the SMTP dialogue
    // As found (invalid: none). The readers below, the post office and the composer check their
    // types where they use them.
    QVariant fSendersFullNamePtr;
    QVariant fSendersEmailAddressPtr;
    QVariant fMachinePhysicalLocationPtr;
    QVariant fPrimarySMTP_ServerDictionaryPtr;
    QVariant fSecondarySMTP_ServerDictionaryPtr;
    QVariant fAddresseeArrayPtr;
    NotificationSettings fNotificationSettings;

    // Takes over a settings dictionary. None clears only the sender, location, servers and
    // addressees; the switches keep their values.
    void extractFromDictionary(const std::optional<QVariantMap>& dictionary);

    // Whether the event its switch names is mailed: e-mail is on and so is the switch (for
    // predicted failure and SSD wear, the failed-SMART-test switch as well).
    bool mails(EventSwitch eventSwitch) const;

    // The sender's name and address; a null QString when none or not a string.
    void sendersFullNameAndEmailAddress(QString* fullName, QString* emailAddress) const;
    QString physicalLocationStringPtr() const; // null: none or not a string
    const QVariant& emailAddresseesArray() const { return fAddresseeArrayPtr; }
    const QVariant& outgoingEmailServerSettingsForPrimaryServer(bool primaryServer) const
    {
        return primaryServer ? fPrimarySMTP_ServerDictionaryPtr : fSecondarySMTP_ServerDictionaryPtr;
    }
    // The report's start day and time in the current week (local time; may be in the past).
    QDateTime periodicActivityReportStartDate(const QDateTime& now = QDateTime::currentDateTime()) const;
};
