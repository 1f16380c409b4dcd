#pragma once
// One event as the agent handles it: a driver event, an alert the agent raises itself, or an
// e-mail the agent sends on its own account. A record carries three independent numberings
// (driver event code, alert panel number, e-mail notification number; 0 = none), the disk and
// volume it is about, a time stamp formatted for display, and its flags. A record holds
// data and formats it; EventRecordFactory fills records from their sources.
#include "core/DriverEventRec.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class ErrorRecord;
class EventRecordFactory;
using ErrorRecordPtr = std::shared_ptr<ErrorRecord>;

class ErrorRecord {
public:
    ErrorRecord();

    // The factories under their usual names; EventRecordFactory makes the records. The two that
    // ask the driver about the disk take the factory that holds the driver commands.
    static ErrorRecordPtr createEventRecordWithDriverEventRec(const DriverEventRec& rec);
    static ErrorRecordPtr createEventRecordWithAlertPanelNumber(
        uint32_t alertPanelNumber, const std::optional<QString>& message);
    static ErrorRecordPtr createEventRecordWithEmailNotificationNumber(
        uint32_t emailNotificationNumber, const std::optional<QString>& message);
    static ErrorRecordPtr createEventRecordWithEventCode(
        const EventRecordFactory& factory, uint32_t eventCode, const char* bsdName);
    static ErrorRecordPtr createEventRecordWithCorvaneEventRec(
        const EventRecordFactory& factory, const CorvaneEventRec* rec, const char* bsdName);

    uint32_t eventCode() const { return fEventCode; }
    void setEventCode(uint32_t code); // 0 is ignored
    uint32_t alertPanelNumber() const { return fAlertPanelNumber; }
    void setAlertPanelNumber(uint32_t number) { fAlertPanelNumber = number; }
    uint32_t emailNotificationNumber() const { return fEmailNotificationNumber; }
    void setEmailNotificationNumber(uint32_t number) { fEmailNotificationNumber = number; }
    bool validEventCode() const { return fEventCode != 0; }
    bool validAlertPanelNumber() const { return fAlertPanelNumber != 0; }
    bool validEmailNotificationNumber() const { return fEmailNotificationNumber != 0; }

    const QString& diskBSDName() const { return fDiskBSDNamePtr; }
    const std::optional<QString>& diskLabel() const { return fDiskLabelPtr; }
    // Each present UTF-8 string is stored (as "" when it is not valid UTF-8); an absent one
    // leaves its field as it is.
    void setDiskBSDNameAndLabel(const char* bsdName, const char* label);
    const std::optional<QString>& diskSerialNumber() const { return fDiskSerialNumberPtr; }
    void setDiskSerialNumber(const std::optional<QString>& serial);
    const std::optional<QString>& diskDescriptionString() const { return fDiskDescriptionPtr; }
    void setDiskDescriptionString(const std::optional<QString>& description); // absent or empty: ignored
    const QString& volumeName() const { return fVolumeNamePtr; }
    void setVolumeName(const char* name); // absent: ignored; invalid UTF-8: ""
    const QString& volumeBSDName() const { return fVolumeBSDNamePtr; }
    void setVolumeBSDName(const char* name); // absent or invalid UTF-8: ignored
    // Formatted on first use: the date formatter and its locale and time-zone data cost an idle
    // agent megabytes, and most records (the start-up e-mail record without e-mail set up) are
    // never shown.
    const QString& timeStamp() const;
    void setTimeStamp(uint32_t secondsSince1970); // 0 is ignored
    bool displayDialog() const { return fDisplayDialog; }
    void setDisplayDialog(bool display) { fDisplayDialog = display; }
    uint64_t volumeID() const { return fVolumeID; }
    void setVolumeID(uint64_t id) { fVolumeID = id; }
    uint64_t diskID() const { return fDiskID; }
    void setDiskID(uint64_t id) { fDiskID = id; }
    uint64_t count() const { return fCount; }
    void setCount(uint64_t count) { fCount = count; }
    int32_t statusDisplayState() const { return fStatusDisplayState; }
    void setStatusDisplayStateUsingDriverEventCode(int32_t eventCode, int32_t defaultDisplayState);
    const std::optional<QString>& messageStringPtr() const { return fMessageStringPtr; }
    void setMessageString(const std::optional<QString>& message) { fMessageStringPtr = message; }
    bool appendMessageString() const { return fAppendMessageString; }
    void setAppendMessageString(bool append) { fAppendMessageString = append; }
    bool isAggregated() const { return fIsAggregated; }
    void setIsAggregated(bool aggregated) { fIsAggregated = aggregated; }

    // Rebuilds the one-line disk description from the name, label, serial, ID and the disk's
    // registry entry (location, bus and size).
    void buildDiskDescriptionString();
    // Asked of a new record with an earlier one: do both stand for the same event?
    bool identicalError(const ErrorRecord& other) const;

    // The status display state the driver's event code fixes, or the default.
    static int32_t statusDisplayStateForEventCode(int32_t eventCode, int32_t defaultDisplayState);
    // The time stamp text of seconds since 1970: medium date and time of the user's locale.
    static QString formatTimeStamp(uint32_t secondsSince1970);

private:
    friend class EventRecordFactory; // the operation-record factory sets the status display state

    uint32_t fEventCode = 0;
    uint32_t fAlertPanelNumber = 0;
    uint32_t fEmailNotificationNumber = 0;
    QString fDiskBSDNamePtr;
    std::optional<QString> fDiskLabelPtr;
    std::optional<QString> fDiskSerialNumberPtr;
    std::optional<QString> fDiskDescriptionPtr;
    QString fVolumeNamePtr;
    QString fVolumeBSDNamePtr;
    mutable QString fTimeStampPtr;
    mutable uint32_t fTimeStampSeconds = 0; // set and not yet formatted; 0: none
    bool fDisplayDialog = false;
    bool fAppendMessageString = false;
    uint64_t fVolumeID = 0;
    uint64_t fDiskID = 0;
    uint64_t fCount = 0;
    int32_t fStatusDisplayState = 0;
    std::optional<QString> fMessageStringPtr;
    bool fIsAggregated = false;
};
