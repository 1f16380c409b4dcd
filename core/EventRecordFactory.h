#pragma once
// Makes ErrorRecords from each source: a driver event record, an alert the agent raises, an e-mail
// the agent sends on its own account, an event code about a disk, and an operation record of the
// main application. Each returns a new record or none.
//
// Only the event-code record (and the operation record, made through it) reaches outside the
// record: it asks the driver for the disk's Corvane ID and label and the disk list for the disk's
// serial number. Those two come in through the constructor; the other three factories need
// nothing and are static. The controller builds one factory after its driver commands and hands it
// to the parts that make records about disks (the event pipeline, the status checker).
//
// ErrorRecord keeps its factory names as one-line forwarders: the static ones forward here as
// they are, the two that need the driver take the factory as their first argument.
#include "core/DriverEventRec.h"
#include "core/ErrorRecord.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class DriverCommands;

class EventRecordFactory {
public:
    // The serial number of the disk with this BSD name; none when unknown.
    using SerialNumberLookup = std::function<std::optional<QString>(const QString& bsdName)>;

    // commands: none means the driver is never asked (records get disk ID 0 and an empty label,
    // as when the driver does not answer). serialNumberForBSDName: unset means no serial numbers.
    // Both must outlive the factory; the look-up is called on the thread that makes the record.
    EventRecordFactory(DriverCommands* commands, SerialNumberLookup serialNumberForBSDName);

    static ErrorRecordPtr createEventRecordWithDriverEventRec(const DriverEventRec& rec);
    static ErrorRecordPtr createEventRecordWithAlertPanelNumber(
        uint32_t alertPanelNumber, const std::optional<QString>& message);
    static ErrorRecordPtr createEventRecordWithEmailNotificationNumber(
        uint32_t emailNotificationNumber, const std::optional<QString>& message);
    // With a BSD name (UTF-8, or none) the driver and the disk list are asked about that disk.
    ErrorRecordPtr createEventRecordWithEventCode(uint32_t eventCode, const char* bsdName) const;
    // Verify and certify results and hung disks; none for other kinds and operations.
    ErrorRecordPtr createEventRecordWithCorvaneEventRec(const CorvaneEventRec* rec, const char* bsdName) const;

private:
    DriverCommands* fDriverCommandsPtr;
    SerialNumberLookup fSerialNumberForBSDName;
};
