#pragma once
// One physical, whole disk as the agent watches it: identity from the registry and disk
// arbitration, cumulative I/O counters, and the latest SMART status record. Creating a Disk is
// also the filter that decides which disks the disk list keeps.
//
// The SMART record is published whole: a collection fills a record of its own and swaps it in
// under the record lock, and readers get a copy, so nobody sees a record half filled.
#include "disks/SMART.h"
#include "disks/SMART_StatusRec.h"
#include "platform/RegistryEntry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Disk;

// How the SMART checks treat a disk in a low-power mode (see SMARTStandbyMode): disks in standby
// or sleep are left alone, and read anyway when seven checks in a row have been skipped.
struct SMARTStandbyPolicy {
    SMARTStandbyMode mode = SMARTStandbyMode::Standby;
    int maxSkippedChecks = 7; // 0: no limit
};

// What disk arbitration says about a disk that Disk needs.
struct DiskMediaDescription {
    uint64_t mediaSize = 0;      // bytes
    uint32_t mediaBlockSize = 0; // bytes
};

// The I/O counters of a disk.
struct DiskIOCounts {
    uint64_t readOperations = 0;
    uint64_t readBytes = 0;
    uint64_t readErrors = 0;
    uint64_t writeOperations = 0;
    uint64_t writeBytes = 0;
    uint64_t writeErrors = 0;
};

// The collaborators of a Disk, handed in by its disk list when the disk is made. Unset members fall
// back to the behaviour noted.
struct DiskServices {
    // The statistics collector's stored dictionary for a disk key ("values" carries the counters
    // of earlier runs). Unset: nothing is carried over.
    std::function<std::optional<QVariantMap>(const QString& key)> storedStatisticsForKey;
    // The preferences' answer whether SMART is checked on the disk with this serial number.
    // Unset: every disk is checked.
    std::function<bool(const QString& serialNumber)> checkSMART_StatusOnDiskWithSerialNumber;
    // Called on the collection thread when a collection found a changed SMART condition; the disk
    // list posts "DiskStatusChangedNotification" on the main thread and waits. Unset: nothing.
    std::function<void(Disk& disk)> smartStatusChanged;
    // Delay of the first SMART collection after a disk was created; negative: none is scheduled.
    std::chrono::milliseconds initialSMART_CollectionDelay{5000};
    // Which low-power modes spare the disk with this serial number from a check, and after how
    // many checks skipped in a row it is read anyway. Unset: the defaults of SMARTStandbyPolicy.
    std::function<SMARTStandbyPolicy(const QString& serialNumber)> smartStandbyPolicy;
    // One line for the shared log, from the collection thread. Unset: a Qt warning.
    std::function<void(const QString& line)> writeToLog;
};

class Disk : public std::enable_shared_from_this<Disk> {
public:
    // The disk for a BSD name, or none when it is refused: a RAID volume, media that is not a
    // plain or solid-state disk, a partition, a disk on no supported bus, or no description.
    static std::shared_ptr<Disk> initWithDiskRef(
        const std::optional<DiskMediaDescription>& description, const QString& bsdName, DiskServices services);
    ~Disk();
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    QString bsdName() const { return fBSD_NamePtr; }
    QString make() const { return fMakePtr.value_or(QString()); }
    QString model() const { return fModelPtr; }
    QString firmware() const { return fFirmwarePtr; }
    QString serialNumberPtr() const { return fSerialNumberPtr.value_or(QString()); }
    QString gptUUID() const { return fGPT_UUIDPtr.value_or(QString()); }
    bool ssd() const { return fSSD_Media; }
    bool corvaneDisk() const { return fCorvane_Disk; }
    uint64_t diskSizeBytes() const { return fSizePtr; }
    uint32_t sectorSizeBytes() const { return fSectorSizePtr; }
    uint32_t busType() const { return fBusType; }
    RegistryEntryPtr getIOMediaObject() const { return fIO_ServiceObjectRef; }

    void diskChangedWithKeys(const QStringList&) { }

    // Copies the registry's "Statistics" entries into the current counters.
    void updateIO_Counts();
    DiskIOCounts ioCounts() const;
    DiskIOCounts initialIOCounts() const;

    // The statistics dictionary (identity, counters plus carried-over counters, SMART values).
    QVariantMap statistics() const;
    // "make:serial", or "make: b<GPT UUID>" without a serial; none with neither.
    std::optional<QString> key() const;

    // A copy of the latest SMART status record (zero until the first collection).
    SMART_StatusRec smartStatusRec() const;
    // The vendor-specific SMART data of the last collection (512 bytes).
    QByteArray smartVendorSpecificData() const;
    // Replaces record and vendor data at once (vendorData: 512 bytes, or null for zeroes).
    void setSMART_StatusRec(const SMART_StatusRec& rec, const void* vendorData);

    // Starts one SMART collection on a thread of its own: posts "SMART Test Started" on the main
    // thread, reads, then posts "SMART Test Finished" on the main thread.
    void collectSMART_Data();
    bool smartTestComplete() const { return fSMART_TestComplete.load(); }
    void setSMART_TestComplete(bool complete) { fSMART_TestComplete.store(complete); }
    // Why the last collection left the disk alone (it was in a low-power mode); none when it was
    // read. The record then still holds the reading before.
    std::optional<QString> smartSkipReason() const;
    int smartChecksSkippedInARow() const { return fSMART_ChecksSkipped.load(); }

private:
    explicit Disk(DiskServices services) : fServices(std::move(services)) { }
    bool initialize(const std::optional<DiskMediaDescription>& description, const QString& bsdName);
    void collectSMART_DataThread();
    void startedCollectingSMART_Data();
    void finishedCollectingSMART_Data();

    const DiskServices fServices; // read from the collection threads: fixed once made
    RegistryEntryPtr fIO_ServiceObjectRef;
    QString fBSD_NamePtr;
    std::optional<QString> fMakePtr;
    QString fModelPtr;
    QString fFirmwarePtr;
    std::optional<QString> fSerialNumberPtr;
    std::optional<QString> fGPT_UUIDPtr;
    bool fCorvane_Disk = false;
    bool fSSD_Media = false;
    uint64_t fSizePtr = 0;
    uint32_t fSectorSizePtr = 0;
    mutable std::mutex fCountsLock; // guards the two counter sets
    DiskIOCounts fCounts;
    DiskIOCounts fInitialCounts;
    uint32_t fBusType = 0;
    std::atomic<bool> fInitialSMART_CollectionPending{false};
    std::mutex fLockPtr; // one SMART collection at a time
    std::atomic<bool> fSMART_TestComplete{false};
    std::atomic<int> fSMART_ChecksSkipped{0};
    bool fSMART_Read = false;       // a collection has read the disk; guarded by fLockPtr
    mutable std::mutex fRecordLock; // guards the record, the vendor data and the skip reason
    std::optional<QString> fSMART_SkipReason;
    SMART_StatusRec fSMART_StatusRec;
    uint8_t fSMART_VendorSpecificData[512] = {};
};

// The notification names a collection posts, with the Disk as object.
extern const char* const kSMART_TestStartedNotification;  // "SMART Test Started"
extern const char* const kSMART_TestFinishedNotification; // "SMART Test Finished"
