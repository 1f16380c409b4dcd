/*
 * Creates and maintains Disk objects. initWithDiskRef builds one through initialize, which looks
 * the BSD name up in the registry, refuses disks the code does not keep, records identity and
 * carries over stored counters, and may schedule a first SMART collection on a timer.
 * collectSMART_Data posts "started" on the main thread, reads on a detached thread, and posts
 * "finished" on the main thread. fCountsLock guards the counters, fRecordLock the SMART record,
 * vendor data and skip reason, and fLockPtr keeps collections from overlapping. statistics()
 * builds its dictionary from copies taken under those locks.
 */
#include "disks/Disk.h"

#include "disks/DiskMedia.h"
#include "disks/SMART.h"
#include "disks/SMARTJudgement.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Registry.h"
#include "util/Conversions.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <cstring>
#include <thread>

// Posted with the Disk as the notification object.
const char* const kSMART_TestStartedNotification = "SMART Test Started";
const char* const kSMART_TestFinishedNotification = "SMART Test Finished";

namespace {

// Only presence counts; the value found is ignored.
bool selfOrAncestorHas(const RegistryEntryPtr& media, const QString& key)
{
    return media->searchProperty(key).has_value();
}

// Which registry key feeds which counter, and the statistics key it is stored under.
struct CounterKeys {
    const char* registryKey;
    const char* statisticsKey;
    uint64_t DiskIOCounts::*counter;
};
constexpr CounterKeys kCounterKeys[] = {
    {"Operations (Read)", "readCount", &DiskIOCounts::readOperations},
    {"Bytes (Read)", "readBytes", &DiskIOCounts::readBytes},
    {"Errors (Read)", "readErrors", &DiskIOCounts::readErrors},
    {"Operations (Write)", "writeCount", &DiskIOCounts::writeOperations},
    {"Bytes (Write)", "writeBytes", &DiskIOCounts::writeBytes},
    {"Errors (Write)", "writeErrors", &DiskIOCounts::writeErrors},
};

// Empty when "Device Characteristics" is missing or not a map, or the entry is not a string, so
// callers cannot tell missing from empty.
QString deviceCharacteristic(const RegistryEntryPtr& media, const char* key)
{
    const std::optional<QVariant> characteristics = media->searchProperty(QStringLiteral("Device Characteristics"));
    if (!characteristics || characteristics->typeId() != QMetaType::QVariantMap)
        return QString();
    const QVariant value = characteristics->toMap().value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

std::shared_ptr<Disk> Disk::initWithDiskRef(
    const std::optional<DiskMediaDescription>& description, const QString& bsdName, DiskServices services)
{
    // The constructor is private, so this uses new rather than make_shared; shared ownership is
    // required because collectSMART_Data calls shared_from_this.
    std::shared_ptr<Disk> disk(new Disk(std::move(services)));
    if (!disk->initialize(description, bsdName))
        return nullptr;

    const std::chrono::milliseconds delay = disk->fServices.initialSMART_CollectionDelay;
    // No timer is set when the delay is negative or no QCoreApplication exists.
    if (delay.count() >= 0 && QCoreApplication::instance()) {
        // The timer runs on the creating thread's event loop; collectSMART_Data() cancels it.
        disk->fInitialSMART_CollectionPending.store(true);
        // The weak pointer keeps the timer from holding the disk alive, and exchange(false) lets
        // only one start happen: an earlier collectSMART_Data clears the flag, so the timer then
        // does nothing.
        std::weak_ptr<Disk> weak = disk;
        QTimer::singleShot(delay, [weak] {
            std::shared_ptr<Disk> self = weak.lock();
            if (self && self->fInitialSMART_CollectionPending.exchange(false))
                self->collectSMART_Data();
        });
    }
    return disk;
}

Disk::~Disk() = default;

bool Disk::initialize(const std::optional<DiskMediaDescription>& description, const QString& bsdName)
{
    fBSD_NamePtr = bsdName;
    fSMART_TestComplete.store(false);

    // Stored before the refusal checks so updateIO_Counts below can read the entry.
    fIO_ServiceObjectRef = Registry::shared()->entryForBSDName(bsdName);
    const RegistryEntryPtr& media = fIO_ServiceObjectRef;
    if (!media)
        return false;
    if (selfOrAncestorHas(media, QStringLiteral("AppleRAID-LevelName")) ||
        selfOrAncestorHas(media, QStringLiteral("Corvane Volume ID")))
        return false;
    // The name rule is checked before the media type so a partition never runs the timed read test;
    // both refuse, so the result is the same.
    if (BSDNameIsPartition(bsdName))
        return false;
    const std::optional<QVariant> whole = media->property(QStringLiteral("Whole"));
    // Only an explicit false refuses; a missing or non-Boolean "Whole" passes.
    if (whole && whole->typeId() == QMetaType::Bool && !whole->toBool())
        return false;
    const int mediaType = MediaTypeOfMedia(media);
    if (mediaType != kMediaTypeDisk && mediaType != kMediaTypeSolidState)
        return false;
    fCorvane_Disk = VolumePartitionTypeOnDisk(media) == 3;
    fSSD_Media = mediaType == kMediaTypeSolidState;

    const std::optional<uint32_t> busType = BusTypeOfMedia(media);
    if (!busType)
        return false;
    fBusType = *busType;

    // Counters are read before the carry-over below, which subtracts them.
    updateIO_Counts();

    if (!description)
        return false;
    fSizePtr = description->mediaSize;
    fSectorSizePtr = description->mediaBlockSize;

    const QString vendor = deviceCharacteristic(media, "Vendor Name");
    const QString product = deviceCharacteristic(media, "Product Name");
    // Vendor "V" and product "P" give "V P"; if either is empty, no space is added.
    QString text = vendor;
    if (!vendor.isEmpty() && !product.isEmpty())
        text += QLatin1Char(' ');
    text += product;
    // The Latin-1 text is capped at 255 bytes before it is split; make, firmware and serial number
    // are then capped at 47, 15 and 63 characters.
    const MakeAndModel makeAndModel = MakeAndModelFromDescription(text.toLatin1().left(255));
    fMakePtr = makeAndModel.make.left(47);
    fModelPtr = makeAndModel.model;
    fFirmwarePtr = deviceCharacteristic(media, "Product Revision Level").left(15);
    fSerialNumberPtr = SerialNumberOfMedia(media, fBusType).left(63);
    fGPT_UUIDPtr = GPT_UUIDOfMedia(media);

    // Carry over the totals of earlier runs: what was stored minus what the disk counts now.
    const DiskServices& diskServices = fServices;
    // Without a key (no serial number and no GPT UUID), nothing is carried over.
    const std::optional<QString> diskKey = key();
    if (diskServices.storedStatisticsForKey && diskKey) {
        const std::optional<QVariantMap> stored = diskServices.storedStatisticsForKey(*diskKey);
        if (stored && stored->value(QStringLiteral("values")).typeId() == QMetaType::QVariantMap) {
            const QVariantMap values = stored->value(QStringLiteral("values")).toMap();
            std::lock_guard<std::mutex> guard(fCountsLock);
            for (const CounterKeys& keys : kCounterKeys) {
                const auto it = values.constFind(QLatin1String(keys.statisticsKey));
                if (it == values.constEnd())
                    continue;
                const uint64_t storedValue = it->toULongLong();
                const uint64_t current = fCounts.*keys.counter;
                // Stored 1000 with the disk now counting 300 gives 700, so statistics reports 300
                // + 700 = 1000 and grows from there; when the current count is at least the stored
                // one, the result is 0. Missing keys leave their carried-over value at 0.
                fInitialCounts.*keys.counter = storedValue > current ? storedValue - current : 0;
            }
        }
    }
    return true;
}

void Disk::updateIO_Counts()
{
    // With no entry, or a "Statistics" value that is not a map, the counters keep their last
    // values.
    if (!fIO_ServiceObjectRef)
        return;
    const std::optional<QVariant> statistics = fIO_ServiceObjectRef->searchProperty(QStringLiteral("Statistics"));
    if (!statistics || statistics->typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = statistics->toMap();
    std::lock_guard<std::mutex> guard(fCountsLock);
    for (const CounterKeys& keys : kCounterKeys) {
        const auto it = map.constFind(QLatin1String(keys.registryKey));
        if (it == map.constEnd())
            continue;
        bool ok = false;
        const uint64_t value = it->toULongLong(&ok);
        // An entry that does not convert to an unsigned number leaves its counter unchanged.
        if (ok)
            fCounts.*keys.counter = value;
    }
}

DiskIOCounts Disk::ioCounts() const
{
    std::lock_guard<std::mutex> guard(fCountsLock);
    return fCounts;
}

DiskIOCounts Disk::initialIOCounts() const
{
    std::lock_guard<std::mutex> guard(fCountsLock);
    return fInitialCounts;
}

std::optional<QString> Disk::key() const
{
    // "Unknown Disk" stands in for a missing make, and the serial number is preferred: make M with
    // serial S gives "M:S", and with no serial but GPT UUID U it gives "M: bU".
    const QString make = fMakePtr.value_or(QStringLiteral("Unknown Disk"));
    if (fSerialNumberPtr)
        return make + QLatin1Char(':') + *fSerialNumberPtr;
    if (fGPT_UUIDPtr)
        return make + QStringLiteral(": b") + *fGPT_UUIDPtr;
    return std::nullopt;
}

SMART_StatusRec Disk::smartStatusRec() const
{
    std::lock_guard<std::mutex> guard(fRecordLock);
    return fSMART_StatusRec;
}

QByteArray Disk::smartVendorSpecificData() const
{
    std::lock_guard<std::mutex> guard(fRecordLock);
    return QByteArray(reinterpret_cast<const char*>(fSMART_VendorSpecificData), sizeof fSMART_VendorSpecificData);
}

// Both are replaced under one lock, so readers never pair a record from one collection with vendor
// data from another.
void Disk::setSMART_StatusRec(const SMART_StatusRec& rec, const void* vendorData)
{
    std::lock_guard<std::mutex> guard(fRecordLock);
    fSMART_StatusRec = rec;
    if (vendorData)
        std::memcpy(fSMART_VendorSpecificData, vendorData, sizeof fSMART_VendorSpecificData);
    else
        std::memset(fSMART_VendorSpecificData, 0, sizeof fSMART_VendorSpecificData);
}

QVariantMap Disk::statistics() const
{
    // The copy is taken and the lock released before ioCounts takes fCountsLock, so the two locks
    // are never held together.
    SMART_StatusRec rec;
    QByteArray vendorData;
    {
        std::lock_guard<std::mutex> guard(fRecordLock);
        rec = fSMART_StatusRec;
        vendorData =
            QByteArray(reinterpret_cast<const char*>(fSMART_VendorSpecificData), sizeof fSMART_VendorSpecificData);
    }
    const DiskIOCounts counts = ioCounts();
    const DiskIOCounts initial = initialIOCounts();

    QVariantMap result;
    result.insert(QStringLiteral("Timestamp"), quint64(CurrentAbsoluteTime()));
    result.insert(QStringLiteral("manufacturer"), make());
    result.insert(QStringLiteral("model"), fModelPtr);
    result.insert(QStringLiteral("serialNumber"), serialNumberPtr());
    result.insert(QStringLiteral("size"), quint64(fSizePtr));
    result.insert(QStringLiteral("sectorSize"), quint32(fSectorSizePtr));
    result.insert(QStringLiteral("solidStateMedia"), fSSD_Media);
    result.insert(QStringLiteral("corvane"), fCorvane_Disk);
    // The bus type is left out when its name is empty.
    const QString busName = BusTypeName(fBusType);
    if (!busName.isEmpty())
        result.insert(QStringLiteral("busType"), busName);
    result.insert(QStringLiteral("smartAvailable"), bool(rec.fSupported));
    // Pass and prediction are reported only for disks that support SMART.
    if (rec.fSupported) {
        result.insert(QStringLiteral("smartTestSuccess"), bool(rec.fPassed));
        result.insert(QStringLiteral("predictedFailure"), bool(rec.fFailurePredicted));
    }

    QVariantMap values;
    for (const CounterKeys& keys : kCounterKeys)
        values.insert(QLatin1String(keys.statisticsKey), quint64(counts.*keys.counter + initial.*keys.counter));
    if (rec.fDataAvailable) {
        values.insert(QStringLiteral("powerOnHours"), quint64(rec.fPowerOnHours));
        // Media life is left out at or above kSMART_MediaLifeUnknown.
        if (rec.fMediaLifeRemaining < kSMART_MediaLifeUnknown)
            values.insert(QStringLiteral("mediaLifeRemaining"), quint64(rec.fMediaLifeRemaining));
        values.insert(QStringLiteral("totalBytesRead"), quint64(rec.fTotalBytesRead));
        values.insert(QStringLiteral("totalBytesWritten"), quint64(rec.fTotalBytesWritten));
        values.insert(QStringLiteral("rawTotalBytesRead"), quint64(rec.fRawTotalRead));
        values.insert(QStringLiteral("rawTotalBytesWritten"), quint64(rec.fRawTotalWritten));
        values.insert(QStringLiteral("reallocatedSectors"), quint64(rec.fReallocatedSectors));
        values.insert(QStringLiteral("unreliableSectors"), quint64(rec.fUnreliableSectors));
        values.insert(QStringLiteral("uncorrectableErrors"), quint64(rec.fUncorrectableErrors));
    }
    result.insert(QStringLiteral("values"), values);

    // ATA attributes are parsed from the vendor data only on SATA or ATA with data available,
    // keyed by the attribute ID in decimal; "smartValues" is omitted if none come back.
    if (rec.fDataAvailable && (fBusType == kBusTypeSATA || fBusType == kBusTypeATA)) {
        QVariantMap smartValues;
        for (const ATA_SMART_Attribute& attribute :
            ATA_SMART_AttributeTable(reinterpret_cast<const uint8_t*>(vendorData.constData()))) {
            smartValues.insert(QString::number(attribute.id),
                QVariantMap{{QStringLiteral("normalizedValue"), quint64(attribute.current)},
                    {QStringLiteral("worstValue"), quint64(attribute.worst)},
                    {QStringLiteral("rawValue"), quint64(attribute.raw)}});
        }
        if (!smartValues.isEmpty())
            result.insert(QStringLiteral("smartValues"), smartValues);
    }
    return result;
}

void Disk::collectSMART_Data()
{
    // An explicit collection cancels a pending initial timer; completion stays false until
    // finishedCollectingSMART_Data sets it.
    fInitialSMART_CollectionPending.store(false);
    fSMART_TestComplete.store(false);
    // "Started" is posted before the thread is launched, so it always comes before "Finished".
    runOnMainThreadAndWait([this] { startedCollectingSMART_Data(); });
    // The thread holds a shared pointer, so the disk lives until the collection ends.
    std::thread([self = shared_from_this()] { self->collectSMART_DataThread(); }).detach();
}

void Disk::startedCollectingSMART_Data()
{
    NotificationCenter::defaultCenter().post(QLatin1String(kSMART_TestStartedNotification), this);
}

void Disk::finishedCollectingSMART_Data()
{
    fSMART_TestComplete.store(true);
    NotificationCenter::defaultCenter().post(QLatin1String(kSMART_TestFinishedNotification), this);
}

std::optional<QString> Disk::smartSkipReason() const
{
    std::lock_guard<std::mutex> guard(fRecordLock);
    return fSMART_SkipReason;
}

void Disk::collectSMART_DataThread()
{
    // The previous reading is used to detect changes below.
    const SMART_StatusRec before = smartStatusRec();
    const DiskServices& diskServices = fServices;
    const SMARTStandbyPolicy policy =
        diskServices.smartStandbyPolicy ? diskServices.smartStandbyPolicy(serialNumberPtr()) : SMARTStandbyPolicy{};
    SMARTReadOptions options;
    options.switchOnSMART = true;
    options.skipIn = policy.mode;
    // A disk that always sleeps through the checks is still read now and then.
    if (policy.maxSkippedChecks > 0 && fSMART_ChecksSkipped.load() >= policy.maxSkippedChecks)
        options.skipIn = SMARTStandbyMode::Never;

    SMART_StatusRec rec{};
    uint8_t vendorData[512] = {};
    SMARTReadReport report;
    bool skipped = false;
    bool firstRead = false;
    {
        // Held across the read and the fSMART_Read update, so overlapping calls run one after
        // another.
        std::lock_guard<std::mutex> collection(fLockPtr);
        // When preferences exclude the disk, nothing is read and skipped stays false, so the
        // branch below stores the zeroed record and resets the skip count.
        const bool check = !diskServices.checkSMART_StatusOnDiskWithSerialNumber ||
            diskServices.checkSMART_StatusOnDiskWithSerialNumber(serialNumberPtr());
        if (check) {
            skipped =
                GetSMART_StatusRecWithError(fBSD_NamePtr, &rec, vendorData, options, &report) == kSMART_SkippedLowPower;
            // Byte totals are derived from model and firmware only for readings actually taken.
            if (!skipped)
                CalculateTotalBytesTransferred(&rec, fModelPtr, fFirmwarePtr);
        }
        if (skipped) {
            // fetch_add returns the old count, so the third skip in a row gives 3.
            const int inARow = fSMART_ChecksSkipped.fetch_add(1) + 1;
            // An unreported mode is named as Sleep.
            const QString mode = QLatin1String(AtaPowerModeName(report.skippedInMode.value_or(AtaPowerMode::Sleep)));
            const QString reason = policy.maxSkippedChecks > 0
                ? QStringLiteral(
                      "The disk is in %1 mode and was left to rest (%2 of at most %3 checks skipped in a row).")
                      .arg(mode)
                      .arg(inARow)
                      .arg(policy.maxSkippedChecks)
                : QStringLiteral("The disk is in %1 mode and was left to rest (%2 checks skipped in a row).")
                      .arg(mode)
                      .arg(inARow);
            // Only the reason changes; the record keeps the earlier reading.
            std::lock_guard<std::mutex> guard(fRecordLock);
            fSMART_SkipReason = reason;
        } else {
            fSMART_ChecksSkipped.store(0);
            {
                std::lock_guard<std::mutex> guard(fRecordLock);
                fSMART_SkipReason.reset();
            }
            setSMART_StatusRec(rec, vendorData);
            // True only for the first supported reading in this Disk's life.
            firstRead = rec.fSupported && !fSMART_Read;
            if (rec.fSupported)
                fSMART_Read = true;
        }
    }

    // Logged outside fLockPtr; an empty serial number is written as "unknown".
    if (report.switchedOnSMART) {
        const QString line =
            QStringLiteral("SMART was switched off on %1 (serial number %2); switched it on to read its health.")
                .arg(fBSD_NamePtr, serialNumberPtr().isEmpty() ? QStringLiteral("unknown") : serialNumberPtr());
        if (diskServices.writeToLog)
            diskServices.writeToLog(line);
        else
            qWarning().noquote() << line;
    }
    // Changes are checked only after a real, supported reading. A wear level of 2 or 3 counts as a
    // change on every collection.
    if (!skipped && rec.fSupported) {
        const int wear = SSD_MediaWearLevelFromSMART_StatusRec(&rec);
        // The first reading of a disk that is not healthy is a change too: a failing disk plugged
        // in later must turn the status item red at its first check.
        const bool changed = (before.fPassed && !rec.fPassed) || before.fFailurePredicted != rec.fFailurePredicted ||
            wear == 2 || wear == 3 || before.fCriticalWarning != rec.fCriticalWarning ||
            (firstRead && !SMART_StatusRecHealthy(rec, fSSD_Media));
        // The callback runs on this collection thread.
        if (changed && diskServices.smartStatusChanged)
            diskServices.smartStatusChanged(*this);
    }
    // Posted after skipped reads too, so every collection ends with completion set to true.
    runOnMainThreadAndWait([this] { finishedCollectingSMART_Data(); });
}
