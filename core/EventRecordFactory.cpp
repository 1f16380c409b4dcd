/*
 * Builds shared ErrorRecords from five sources: a driver event record, an alert panel number, an
 * e-mail notification number, an event code with an optional BSD name, and an operation record.
 * Only the event-code path uses the stored driver commands and serial-number look-up. The
 * operation-record path maps the record through a table to an event code, builds through the
 * event-code path, then overrides the display state and sets the volume ID. Records not made from
 * a driver record are stamped with the current time.
 */
#include "core/EventRecordFactory.h"

#include "core/DriverCommands.h"
#include "util/Conversions.h"

#include <ctime>

namespace {

// Seconds since 1970 from the C clock, cut to 32 bits.
uint32_t currentTimeSince1970()
{
    return uint32_t(std::time(nullptr));
}

} // namespace

// Only stores the two collaborators; either may be null or unset, and
// createEventRecordWithEventCode checks each before use.
EventRecordFactory::EventRecordFactory(DriverCommands* commands, SerialNumberLookup serialNumberForBSDName)
    : fDriverCommandsPtr(commands), fSerialNumberForBSDName(std::move(serialNumberForBSDName))
{
}

ErrorRecordPtr EventRecordFactory::createEventRecordWithDriverEventRec(const DriverEventRec& rec)
{
    auto record = std::make_shared<ErrorRecord>();
    // The four texts are converted first so the constData() pointers passed to the setters below
    // stay valid until the function returns.
    const QByteArray bsdName = FixedFieldText(rec.fDiskBSDName);
    const QByteArray label = FixedFieldText(rec.fDiskLabel);
    const QByteArray volumeName = FixedFieldText(rec.fVolumeName);
    const QByteArray volumeBSDName = FixedFieldText(rec.fVolumeBSDName);

    record->setEventCode(rec.fEventCode);
    record->setDiskBSDNameAndLabel(bsdName.constData(), label.constData());
    record->setDiskID(rec.fDiskID);
    record->setVolumeName(volumeName.constData());
    record->setVolumeBSDName(volumeBSDName.constData());
    record->setTimeStamp(rec.fTimeStamp);
    record->setVolumeID(rec.fVolumeID);
    // Any nonzero driver flag asks for a dialog.
    record->setDisplayDialog(rec.fDisplayDialog != 0);
    record->setCount(rec.fCount);
    // Unlike the event-code path, which always passes 1, this passes the driver record's own
    // default display state.
    record->setStatusDisplayStateUsingDriverEventCode(int32_t(rec.fEventCode), rec.fDefaultDisplayState);
    record->buildDiskDescriptionString();
    return record;
}

ErrorRecordPtr EventRecordFactory::createEventRecordWithAlertPanelNumber(
    uint32_t alertPanelNumber, const std::optional<QString>& message)
{
    auto record = std::make_shared<ErrorRecord>();
    // Alert records always ask for a dialog; e-mail records leave the flag at the record's
    // default.
    record->setDisplayDialog(true);
    record->setTimeStamp(currentTimeSince1970());
    record->setAlertPanelNumber(alertPanelNumber);
    record->setMessageString(message);
    return record;
}

ErrorRecordPtr EventRecordFactory::createEventRecordWithEmailNotificationNumber(
    uint32_t emailNotificationNumber, const std::optional<QString>& message)
{
    auto record = std::make_shared<ErrorRecord>();
    record->setTimeStamp(currentTimeSince1970());
    record->setEmailNotificationNumber(emailNotificationNumber);
    record->setMessageString(message);
    return record;
}

ErrorRecordPtr EventRecordFactory::createEventRecordWithEventCode(uint32_t eventCode, const char* bsdName) const
{
    auto record = std::make_shared<ErrorRecord>();
    record->setTimeStamp(currentTimeSince1970());
    record->setEventCode(eventCode);

    // These defaults stand when there is no BSD name, no driver commands, or the driver fills
    // nothing in.
    uint64_t diskID = 0;
    char label[33] = {}; // 32 bytes for the driver, one more so the text is always terminated
    if (bsdName) {
        if (fDriverCommandsPtr)
            fDriverCommandsPtr->requestFromDriverDiskID(&diskID, label, 32, bsdName);
        if (fSerialNumberForBSDName) {
            // The serial number is looked up only when the BSD name converts from UTF-8; a failed
            // conversion leaves it unset.
            if (const std::optional<QString> name = ConvertUTF8CString(bsdName))
                record->setDiskSerialNumber(fSerialNumberForBSDName(*name));
        }
    }
    record->setDiskBSDNameAndLabel(bsdName, label);
    record->setDiskID(diskID);
    record->setStatusDisplayStateUsingDriverEventCode(int32_t(eventCode), 1);
    record->buildDiskDescriptionString();
    return record;
}

ErrorRecordPtr EventRecordFactory::createEventRecordWithCorvaneEventRec(
    const CorvaneEventRec* rec, const char* bsdName) const
{
    // A null operation record gives no record.
    if (!rec)
        return nullptr;
    struct Mapping {
        int32_t kind;
        int32_t operation; // 0: any operation
        uint32_t eventCode;
        int32_t state;
    };
    // The first matching row in table order wins, and operation 0 matches any operation of that
    // kind: kind 205 with operation 66 gives event code 91 and state 1, kind 117 with any
    // operation gives 99, and kind 205 with operation 67 matches no row and gives none.
    static constexpr Mapping table[] = {
        {114, 66, 92, 2},
        {117, 0, 99, 2},
        {118, 0, 100, 2},
        {205, 65, 90, 1},
        {205, 66, 91, 1},
        {206, 65, 93, 2},
        {206, 66, 92, 2},
    };
    for (const Mapping& m : table) {
        if (m.kind != rec->fKind || (m.operation != 0 && m.operation != rec->fOperation))
            continue;
        ErrorRecordPtr record = createEventRecordWithEventCode(m.eventCode, bsdName);
        if (!record)
            return nullptr;
        // The table's state stands even where the event code alone would give another.
        record->fStatusDisplayState = m.state;
        // The event-code path never sets a volume ID, so it comes only from here.
        record->setVolumeID(rec->fVolumeID);
        return record;
    }
    return nullptr;
}
