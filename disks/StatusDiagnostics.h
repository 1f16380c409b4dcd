#pragma once
// Read-only diagnostics of the agent's status and its disks, for the control bus's status() call
// and for `corvanectl status` and `corvanectl smart`.
//
// StatusDiagnostics builds the status map from getters, so it depends on neither the status item
// (ui/) nor the monitor controller; handlers() copies the getters, so the handlers outlive the
// StatusDiagnostics they came from. Everything runs on the caller's thread (the main thread for
// the control bus); the disk list is read through its own locked accessors.
//
// The status map (a{sv}):
//   "displayState" i, "displayStateName" s         the status item's current display state
//                                                  (absent when there is no status item yet)
//   "driverDisplayState" i, "driverDisplayStateName" s   the driver's last reported state (same)
//   "hasDiskList" b                                whether the disk list exists; when it does:
//   "diskListDisplayState" i, "diskListDisplayStateName" s
//   "allDisksPassedSMART" b, "numberDisks" i, "numberDisksFailedSMART" u,
//   "numberDisksPredictedToFail" u, "numberCorvaneDisks" u
//   "disks" av                                     one diskState() per listed disk, in the list's
//                                                  order (empty without a disk list)
//
// One disk (diskState, a{sv}): "bsdName" s, "busType" u, "bus" s, "make" s, "model" s,
// "firmware" s, "serialNumber" s, "ssd" b, "corvaneDisk" b, "sizeBytes" t, "size" s,
// "smartTestComplete" b (a collection has ended and no cycle runs on the disk), "smart" a{sv}.
//
// A SMART status record (smartState, a{sv}): every field of SMART_StatusRec, "supported" b,
// "passed" b, "dataAvailable" b, "failurePredicted" b, "mediaLifeRemaining" i (255 unknown),
// "powerOnHours" u, "reallocatedSectors" u, "reallocationEvents" u, "unreliableSectors" u,
// "uncorrectableErrors" u, "rawTotalWritten" t, "totalBytesWritten" t, "rawTotalRead" t,
// "totalBytesRead" t, "rawTotalsAreBytes" b, "temperature" i (kelvin, 0 none), "criticalWarning" i,
// "nvmeRecord" b; and its judgement: "verdict" s (smartVerdict), "countsAsPassed" b (the all-disks
// rule), "displayState" i and "displayStateName" s (what the disk asks the status item for),
// "wearLevel" i and "wearLevelName" s, "healthy" b, "events" av of a{sv} (the events a SMART
// check raises for it: "code" i, 0 for telemetry only, "telemetryEvent" s, "measurementName" s,
// "measurement" d, "criticalWarningBit" i).
#include "disks/SMART_StatusRec.h"
#include "platform/ControlBus.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

class Disk;
class DiskList;

struct StatusDiagnosticsSources {
    // The agent's disk list; unset or nullptr: none (yet).
    std::function<DiskList*()> diskList;
    // The status item's current display state and the driver's last state; unset or none: there
    // is no status item (yet).
    std::function<std::optional<int32_t>()> displayState;
    std::function<std::optional<int32_t>()> driverDisplayState;
};

// What reading one disk's SMART status record directly came to.
struct SMART_DiskReading {
    enum Outcome {
        kRead,         // the record was read; disk holds it in "smart"
        kBadName,      // not a plain device name
        kNoDisk,       // no such disk in the registry
        kNotWatched,   // a partition, a RAID volume, not a disk, or not on a bus the agent reads
        kNoSMART,      // the disk has no SMART service or says SMART is not supported
        kAccessDenied, // the device node could not be opened for lack of rights
        kReadFailed,   // the device failed a command, or its data page is invalid
    };
    Outcome outcome = kReadFailed;
    int error = 0;    // the SMART layer's code or the device's errno; 0 when read
    QString reason;   // one line saying why not; empty when read
    QVariantMap disk; // diskState of the disk (without "smart" unless read); empty for kBadName, kNoDisk
};

class StatusDiagnostics {
public:
    explicit StatusDiagnostics(StatusDiagnosticsSources sources);

    QVariantMap state() const;
    ControlBus::StatusHandlers handlers() const;

    static QVariantMap state(const StatusDiagnosticsSources& sources);
    // The disk's entry with the given record (the disk's latest when none is given).
    static QVariantMap diskState(const Disk& disk, const std::optional<SMART_StatusRec>& rec = std::nullopt);
    static QVariantMap smartState(const SMART_StatusRec& rec, bool solidState);

    // "failed" (the disk's own test), "critical warning", "worn out" (wear level 3), "failure
    // predicted", "wearing out" (wear level 2), "passed", or "not supported", the first that holds.
    static QString smartVerdict(const SMART_StatusRec& rec);
    // 0 "nothing to show", 1 "normal", 2 "warning", 3 "error", else "unknown".
    static QString displayStateName(int32_t state);
    // 0 "unknown", 1 "normal", 2 "low" (2-10 % left), 3 "end of life" (0-1 % left).
    static QString wearLevelName(int level);
    // 0 "other", 1 "PCI", 2 "SATA", 3 "ATA", 4 "FireWire", 5 "SCSI", 6 "SAS", 7 "Fibre Channel",
    // 8 "USB2", 9 "USB3".
    static QString busText(uint32_t busType);

    // Reads the disk's SMART status record now, through the registry and the SMART layer
    // installed in this process, on the calling thread (no disk list, no notifications), and
    // converts its totals to bytes the way a SMART check does. The read changes nothing on the
    // disk: no SMART switch, no autosave change, no off-line routine or self-test; a disk in
    // standby is woken, as the caller asked for it. On a real machine the device node
    // /dev/<name> must be opened, which needs root or the rights to the node.
    static SMART_DiskReading readDiskSMART(const QString& bsdName);

private:
    StatusDiagnosticsSources fSources;
};
