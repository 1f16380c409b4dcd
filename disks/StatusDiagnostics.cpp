/*
 * Builds read-only status maps for the agent and its disks from getter functions, and reads one
 * disk's SMART record on demand. state() calls each getter in StatusDiagnosticsSources that is
 * set, then walks a snapshot of the disk list and turns each disk into a map with diskState(),
 * which nests smartState() for the SMART record; smartState() adds smartVerdict(), wearLevelName()
 * and the SMART judgement functions' results. handlers() captures a copy of the sources, so the
 * status handler needs no live StatusDiagnostics. readDiskSMART() checks a name against the
 * registry, builds a temporary Disk and probes the SMART service before reading the record; it
 * returns at the first check that fails with an outcome, an error code and a one-line reason.
 */
#include "disks/StatusDiagnostics.h"

#include "disks/Disk.h"
#include "disks/DiskList.h"
#include "disks/DiskMedia.h"
#include "disks/SMART.h"
#include "disks/SMARTJudgement.h"
#include "platform/Registry.h"
#include "platform/SmartDevice.h"
#include "util/Conversions.h"

#include <QVariantList>

#include <cerrno>

namespace {

// Wraps the value as Qt's unsigned int type, so the map carries it unsigned rather than as a
// signed int.
QVariant u32(uint32_t value)
{
    return QVariant(uint(value));
}

// Same for 64-bit values: qulonglong keeps sizes and byte totals above 2^63 unsigned.
QVariant u64(uint64_t value)
{
    return QVariant(qulonglong(value));
}

// Writes two entries per state: the number under the key and its readable name under key + "Name".
// For example, key "displayState" with state 2 gives "displayState" 2 and "displayStateName"
// "warning".
void insertState(QVariantMap* map, const char* key, int32_t state)
{
    map->insert(QLatin1String(key), int(state));
    map->insert(QLatin1String(key) + QStringLiteral("Name"), StatusDiagnostics::displayStateName(state));
}

} // namespace

StatusDiagnostics::StatusDiagnostics(StatusDiagnosticsSources sources) : fSources(std::move(sources))
{
}

QVariantMap StatusDiagnostics::state() const
{
    return state(fSources);
}

ControlBus::StatusHandlers StatusDiagnostics::handlers() const
{
    ControlBus::StatusHandlers handlers;
    // The lambda copies the sources by value instead of capturing this, so it keeps working after
    // this StatusDiagnostics is destroyed.
    handlers.status = [sources = fSources] { return state(sources); };
    return handlers;
}

QVariantMap StatusDiagnostics::state(const StatusDiagnosticsSources& sources)
{
    QVariantMap map;
    // An unset getter and a getter returning nullopt are treated alike: both keys are left out of
    // the map, not written as 0.
    if (const std::optional<int32_t> display = sources.displayState ? sources.displayState() : std::nullopt)
        insertState(&map, "displayState", *display);
    if (const std::optional<int32_t> driver = sources.driverDisplayState ? sources.driverDisplayState() : std::nullopt)
        insertState(&map, "driverDisplayState", *driver);

    // "hasDiskList" and "disks" are written whether or not a list exists. Without a list, "disks"
    // is an empty list and none of the counts are present.
    DiskList* list = sources.diskList ? sources.diskList() : nullptr;
    map.insert(QStringLiteral("hasDiskList"), list != nullptr);
    QVariantList disks;
    if (list) {
        insertState(&map, "diskListDisplayState", list->statusDisplayState());
        map.insert(QStringLiteral("allDisksPassedSMART"), list->allDisksPassedSMART());
        map.insert(QStringLiteral("numberDisksFailedSMART"), u32(list->numberDisksFailedSMART()));
        map.insert(QStringLiteral("numberDisksPredictedToFail"), u32(list->numberDisksPredictedToFail()));
        map.insert(QStringLiteral("numberCorvaneDisks"), u32(list->numberCorvane_Disks()));
        // Takes the snapshot once, so "numberDisks" is its size and always equals the length of
        // "disks", even if the list changes during the walk. The shared_ptrs keep each Disk alive
        // until the loop ends.
        const std::vector<std::shared_ptr<Disk>> snapshot = list->disksSnapshot();
        for (const std::shared_ptr<Disk>& disk : snapshot)
            disks.append(diskState(*disk));
        map.insert(QStringLiteral("numberDisks"), int(snapshot.size()));
    }
    map.insert(QStringLiteral("disks"), disks);
    return map;
}

QVariantMap StatusDiagnostics::diskState(const Disk& disk, const std::optional<SMART_StatusRec>& rec)
{
    QVariantMap map{
        {QStringLiteral("bsdName"), disk.bsdName()},
        {QStringLiteral("busType"), u32(disk.busType())},
        {QStringLiteral("bus"), busText(disk.busType())},
        {QStringLiteral("make"), disk.make()},
        {QStringLiteral("model"), disk.model()},
        {QStringLiteral("firmware"), disk.firmware()},
        {QStringLiteral("serialNumber"), disk.serialNumberPtr()},
        {QStringLiteral("ssd"), disk.ssd()},
        {QStringLiteral("corvaneDisk"), disk.corvaneDisk()},
        {QStringLiteral("sizeBytes"), u64(disk.diskSizeBytes())},
        {QStringLiteral("size"), ConvertUInt64ToSizeString(disk.diskSizeBytes())}, // as dialogs and e-mails write it
        {QStringLiteral("smartTestComplete"), disk.smartTestComplete()},
    };
    // value_or evaluates disk.smartStatusRec() even when a record is given; the given record wins.
    map.insert(QStringLiteral("smart"), smartState(rec.value_or(disk.smartStatusRec()), disk.ssd()));
    return map;
}

QVariantMap StatusDiagnostics::smartState(const SMART_StatusRec& rec, bool solidState)
{
    QVariantMap map{
        {QStringLiteral("supported"), bool(rec.fSupported)},
        {QStringLiteral("passed"), bool(rec.fPassed)},
        {QStringLiteral("dataAvailable"), bool(rec.fDataAvailable)},
        {QStringLiteral("failurePredicted"), bool(rec.fFailurePredicted)},
        {QStringLiteral("mediaLifeRemaining"), int(rec.fMediaLifeRemaining)},
        {QStringLiteral("powerOnHours"), u32(rec.fPowerOnHours)},
        {QStringLiteral("reallocatedSectors"), u32(rec.fReallocatedSectors)},
        {QStringLiteral("reallocationEvents"), u32(rec.fReallocationEvents)},
        {QStringLiteral("unreliableSectors"), u32(rec.fUnreliableSectors)},
        {QStringLiteral("uncorrectableErrors"), u32(rec.fUncorrectableErrors)},
        {QStringLiteral("rawTotalWritten"), u64(rec.fRawTotalWritten)},
        {QStringLiteral("totalBytesWritten"), u64(rec.fTotalBytesWritten)},
        {QStringLiteral("rawTotalRead"), u64(rec.fRawTotalRead)},
        {QStringLiteral("totalBytesRead"), u64(rec.fTotalBytesRead)},
        {QStringLiteral("rawTotalsAreBytes"), rec.fRawTotalsAreBytes != 0},
        {QStringLiteral("temperature"), int(rec.fTemperature)},
        {QStringLiteral("criticalWarning"), int(rec.fCriticalWarning)},
        {QStringLiteral("nvmeRecord"), bool(rec.fNVMeRecord)},
    };
    // "verdict" and "countsAsPassed" come from separate functions, so a disk can be "wearing out"
    // yet still count as passed under the all-disks rule.
    map.insert(QStringLiteral("verdict"), smartVerdict(rec));
    map.insert(QStringLiteral("countsAsPassed"), SMART_StatusRecPassed(rec));
    insertState(&map, "displayState", StatusDisplayStateForSMART_StatusRec(rec));
    const int wear = SSD_MediaWearLevelFromSMART_StatusRec(&rec);
    map.insert(QStringLiteral("wearLevel"), wear);
    map.insert(QStringLiteral("wearLevelName"), wearLevelName(wear));
    // "healthy" is false for any unsupported record, whatever SMART_StatusRecHealthy would say
    // about it.
    map.insert(QStringLiteral("healthy"), rec.fSupported && SMART_StatusRecHealthy(rec, solidState));
    QVariantList events;
    // Each item the judgement raises for this record becomes one map in "events". No items gives
    // an empty list.
    for (const SMART_JudgementItem& item : JudgeSMART_StatusRec(rec, solidState)) {
        events.append(QVariantMap{
            {QStringLiteral("code"), item.eventCode},
            {QStringLiteral("telemetryEvent"), item.telemetryEvent},
            {QStringLiteral("measurementName"), item.measurementName},
            {QStringLiteral("measurement"), item.measurement},
            {QStringLiteral("criticalWarningBit"), item.criticalWarningBit},
        });
    }
    map.insert(QStringLiteral("events"), events);
    return map;
}

// The order of the checks decides ties. An unsupported record is "not supported" even if fPassed
// is false. A passed record with wear level 3 and fFailurePredicted set is "worn out", while with
// wear level 2 it is "failure predicted".
QString StatusDiagnostics::smartVerdict(const SMART_StatusRec& rec)
{
    if (!rec.fSupported)
        return QStringLiteral("not supported");
    if (!rec.fPassed)
        return QStringLiteral("failed");
    if (rec.fCriticalWarning)
        return QStringLiteral("critical warning");
    const int wear = SSD_MediaWearLevelFromSMART_StatusRec(&rec);
    if (wear == 3)
        return QStringLiteral("worn out");
    if (rec.fFailurePredicted)
        return QStringLiteral("failure predicted");
    if (wear == 2)
        return QStringLiteral("wearing out");
    return QStringLiteral("passed");
}

QString StatusDiagnostics::displayStateName(int32_t state)
{
    switch (state) {
    case 0:
        return QStringLiteral("nothing to show");
    case 1:
        return QStringLiteral("normal");
    case 2:
        return QStringLiteral("warning");
    case 3:
        return QStringLiteral("error");
    // Any other value, including negative ones, maps to "unknown".
    default:
        return QStringLiteral("unknown");
    }
}

QString StatusDiagnostics::wearLevelName(int level)
{
    switch (level) {
    case 1:
        return QStringLiteral("normal");
    case 2:
        return QStringLiteral("low");
    case 3:
        return QStringLiteral("end of life");
    // Level 0 and any value outside 1-3 map to "unknown".
    default:
        return QStringLiteral("unknown");
    }
}

QString StatusDiagnostics::busText(uint32_t busType)
{
    switch (busType) {
    case kBusTypeUSB:
        return QStringLiteral("USB2");
    case kBusTypeFastUSB:
        return QStringLiteral("USB3");
    case kBusTypeOther:
        return QStringLiteral("other");
    // Bus types without a fixed name take BusTypeName(); an empty name falls back to "other", the
    // same as kBusTypeOther.
    default: {
        const QString name = BusTypeName(busType);
        return name.isEmpty() ? QStringLiteral("other") : name;
    }
    }
}

// ---- one disk, read now --------------------------------------------------------------------

SMART_DiskReading StatusDiagnostics::readDiskSMART(const QString& bsdName)
{
    // The outcome starts as kReadFailed. fail() fills in the outcome, error and reason and returns
    // a copy of reading, so a failure after the disk entry is built still carries that entry.
    SMART_DiskReading reading;
    auto fail = [&](SMART_DiskReading::Outcome outcome, int error, const QString& reason) {
        reading.outcome = outcome;
        reading.error = error;
        reading.reason = reason;
        return reading;
    };
    // Only the first 64 characters are checked and used in every message. An empty SmartDevicePath
    // marks a name that is not a plain device name.
    const QString name = bsdName.left(64);
    if (SmartDevicePath(name).isEmpty())
        return fail(SMART_DiskReading::kBadName, kSMART_NoDisk,
            QStringLiteral("\"%1\" is not a disk name (letters, digits, '_', '-' and '.', such as sda or nvme0n1)")
                .arg(name));

    const RegistryEntryPtr media = Registry::shared()->entryForBSDName(name);
    if (!media)
        return fail(SMART_DiskReading::kNoDisk, kSMART_NoDisk, QStringLiteral("there is no disk %1").arg(name));
    // Told apart before the disk object is made, so no timed read test runs on a refused name.
    const std::optional<QVariant> whole = media->property(QStringLiteral("Whole"));
    // A disk counts as a partition by its name, or when the registry's "Whole" property is a bool
    // set to false. If the property is missing or is not a bool, the name alone decides.
    if (BSDNameIsPartition(name) || (whole && whole->typeId() == QMetaType::Bool && !whole->toBool()))
        return fail(SMART_DiskReading::kNotWatched, kSMART_NoDisk,
            QStringLiteral("%1 is a partition; SMART data belongs to its whole disk").arg(name));
    if (!BusTypeOfMedia(media))
        return fail(SMART_DiskReading::kNotWatched, kSMART_NoDisk,
            QStringLiteral("%1 is not on a bus the agent reads SMART data from (a virtual or unknown "
                           "interconnect)")
                .arg(name));

    DiskMediaDescription description;
    // A missing or non-numeric "Size" gives 0. A missing, unparsable or zero block size falls back
    // to 512.
    description.mediaSize = media->property(QStringLiteral("Size")).value_or(QVariant()).toULongLong();
    bool ok = false;
    const uint blockSize = media->property(QStringLiteral("Preferred Block Size")).value_or(QVariant()).toUInt(&ok);
    description.mediaBlockSize = ok && blockSize ? blockSize : 512;
    const std::shared_ptr<Disk> disk = Disk::initWithDiskRef(description, name, DiskServices{});
    // A null Disk covers media the Disk class refuses, reported as kNotWatched.
    if (!disk)
        return fail(SMART_DiskReading::kNotWatched, kSMART_NoDisk,
            QStringLiteral("%1 is not a disk the agent watches (a RAID volume, an optical drive, a disk "
                           "image or other media)")
                .arg(name));
    reading.disk = diskState(*disk);
    // Both entries describe the freshly made Disk rather than this read, so they are dropped.
    // "smart" is added back only once the record has been read.
    reading.disk.remove(QStringLiteral("smart"));
    reading.disk.remove(QStringLiteral("smartTestComplete"));

    // The SMART service first, so a disk without SMART is told so without a command sent to it.
    int error = 0;
    std::unique_ptr<SMARTInterface> probe = SMARTInterface::create(name, &error);
    // create() can fail by returning null or by setting error. When it returns null without an
    // error, kSMART_NoDisk is used so the error field is never 0 on failure.
    if (!probe || error)
        return fail(SMART_DiskReading::kNoDisk, error ? error : kSMART_NoDisk,
            QStringLiteral("there is no disk %1 on a supported bus").arg(name));
    // The assignment inside the condition keeps initializeInterface()'s nonzero result as the
    // reported error.
    if ((error = probe->initializeInterface()))
        return fail(SMART_DiskReading::kNoSMART, error,
            QStringLiteral("%1 has no SMART: neither the disk nor a bridge above it takes SMART commands").arg(name));
    if (!probe->smartIsSupported())
        return fail(SMART_DiskReading::kNoSMART, kSMART_NotCapable,
            QStringLiteral("%1 does not support SMART (its SMART capability is off)").arg(name));
    // The probe is released before the record is read, so it is held only for these checks.
    probe.reset();

    SMART_StatusRec rec{};
    error = GetSMART_StatusRecWithError(name, &rec);
    // The device path is used only in the access-denied message, which names the node that could
    // not be opened.
    const QString device = SmartDevicePath(name);
    switch (error) {
    case 0:
        break;
    case EACCES:
    case EPERM:
        return fail(SMART_DiskReading::kAccessDenied, error,
            QStringLiteral("no right to read SMART data from %1 (%2): it needs root, or the rights to open "
                           "the device and send it raw commands; run as root (sudo)")
                .arg(device, qt_error_string(error)));
    case kSMART_NotCapable:
        return fail(
            SMART_DiskReading::kNoSMART, error, QStringLiteral("%1 has no SMART device to read from").arg(name));
    case kSMART_SwitchedOff:
        return fail(SMART_DiskReading::kNoSMART, error,
            QStringLiteral("SMART is switched off on %1; this read changes nothing on the disk, so it is "
                           "not switched on (the agent's next check does that)")
                .arg(name));
    case kSMART_DataInvalid:
        return fail(SMART_DiskReading::kReadFailed, error,
            QStringLiteral("the SMART data page of %1 failed its checksum").arg(name));
    case SmartDeviceError::kNoDevice:
        return fail(SMART_DiskReading::kReadFailed, error,
            QStringLiteral("no SMART device answers for %1 (%2)").arg(name, qt_error_string(error)));
    // Positive codes are errno values and get the system's text. Zero and negative codes are the
    // SMART layer's own and are shown as a number, for example -5 gives "(SMART error -5)".
    default:
        return fail(SMART_DiskReading::kReadFailed, error,
            error > 0 ? QStringLiteral("reading the SMART data of %1 failed: %2 (error %3)")
                            .arg(name, qt_error_string(error))
                            .arg(error)
                      : QStringLiteral("reading the SMART data of %1 failed (SMART error %2)").arg(name).arg(error));
    }
    // Converts the raw totals to bytes using the disk's model and firmware, before smartState()
    // reports them.
    CalculateTotalBytesTransferred(&rec, disk->model(), disk->firmware());
    reading.disk.insert(QStringLiteral("smart"), smartState(rec, disk->ssd()));
    // A read can succeed and still report SMART as unsupported. The outcome is then kNoSMART, but
    // reading.disk already holds the "smart" entry.
    if (!rec.fSupported)
        return fail(
            SMART_DiskReading::kNoSMART, kSMART_NotCapable, QStringLiteral("%1 does not support SMART").arg(name));
    // Overwrites the default kReadFailed only after every check has passed.
    reading.outcome = SMART_DiskReading::kRead;
    reading.error = 0;
    reading.reason.clear();
    return reading;
}
