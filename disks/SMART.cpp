/*
 * Reads SMART health data for a disk named by its BSD name and decodes it into a SMART_StatusRec.
 * SMARTInterface::create uses the registry to pick an NVMe or ATA interface. initializeInterface
 * then finds the entry that serves SMART, and startInterface opens the device; the ATA path may
 * check power mode and enable SMART there. createSMARTData reads the raw page or health log into a
 * SMARTData object, and getSMARTStatusRec decodes it with the byte-level functions at the top.
 * GetSMART_StatusRecWithError runs these steps in that order and returns at the first error.
 */
#include "disks/SMART.h"

#include "disks/DiskMedia.h"
#include "platform/AtaSmartDevice.h"
#include "platform/NvmeSmartDevice.h"
#include "platform/Registry.h"
#include "platform/SmartDevice.h"

#include <QVariantMap>

#include <cstring>
#include <limits>

// Keys looked up in a registry entry's "IOCFPlugInTypes" map. The NVMe one sends a disk down the
// NVMe path in create. On a USB bus, the ATA one marks the disk SMART-capable without the capable
// key.
const char* const kATA_SMART_UserClientType = "24514B7A-2804-11D6-8A02-003065704866";
const char* const kNVMe_SMART_UserClientType = "AA0FA6F9-C2D6-457F-B10B-59A13253292F";

namespace {

constexpr int kRegistryLevels = 16; // the entry itself and 15 ancestors

// Builds an unsigned value from count little-endian bytes, starting at the last byte; e.g. bytes
// 0x34 0x12 with count 2 give 0x1234.
uint64_t readLE(const uint8_t* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// The entry itself or one of its nearest 15 ancestors that lists the user-client type.
RegistryEntryPtr entryWithPlugInType(const RegistryEntryPtr& media, const char* type)
{
    RegistryEntryPtr entry = media;
    // Stops at the root (null parent) or after 16 entries, whichever comes first.
    for (int level = 0; entry && level < kRegistryLevels; ++level, entry = entry->parent()) {
        const std::optional<QVariant> types = entry->property(QStringLiteral("IOCFPlugInTypes"));
        // Only a map-valued property can match; a property of any other type is skipped.
        if (types && types->typeId() == QMetaType::QVariantMap && types->toMap().contains(QLatin1String(type)))
            return entry;
    }
    return nullptr;
}

bool allZero(const uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i])
            return false;
    }
    return true;
}

} // namespace

// ---- pure decoding -------------------------------------------------------------------------

std::vector<ATA_SMART_Attribute> ATA_SMART_AttributeTable(const uint8_t* data)
{
    std::vector<ATA_SMART_Attribute> table;
    for (int i = 0; i < kATA_SMART_AttributeCount; ++i) {
        // Entries are 12 bytes each, starting at offset 2: id, two flag bytes, current, worst,
        // then a 6-byte raw value. E.g. entry 1 starts at byte 14.
        const uint8_t* entry = data + 2 + i * 12;
        // Id 0 marks an empty slot and is dropped, so the vector keeps table order but can be
        // shorter than the table.
        if (entry[0] == 0)
            continue;
        ATA_SMART_Attribute attribute;
        attribute.id = entry[0];
        attribute.flags = uint16_t(entry[1] | (entry[2] << 8));
        attribute.current = entry[3];
        attribute.worst = entry[4];
        attribute.raw = readLE(entry + 5, 6);
        table.push_back(attribute);
    }
    return table;
}

bool ValidateATA_SMART_Data(const uint8_t* data)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < 512; ++i)
        sum = uint8_t(sum + data[i]);
    // All 512 bytes summed mod 256 must give zero; the all-zero test is needed because a blank
    // page also sums to zero.
    return sum == 0 && !allZero(data, 512);
}

void DecodeATA_SMART_Attributes(const uint8_t* data, SMART_StatusRec* rec)
{
    // Totals and life values are gathered during the walk and settled after it. -1 means the
    // attribute was absent.
    bool seen241 = false, seen242 = false, overflowWritten = false, overflowRead = false;
    uint64_t lowWritten = 0, lowRead = 0, highWritten = 0, highRead = 0;
    int life231 = -1, life177 = -1, life233 = -1;
    for (const ATA_SMART_Attribute& attribute : ATA_SMART_AttributeTable(data)) {
        // The per-event counters keep only the low 32 bits of the 48-bit raw value.
        const uint32_t rawLow = uint32_t(attribute.raw);
        switch (attribute.id) {
        case 5:
            rec->fReallocatedSectors = rawLow;
            break;
        case 9:
            rec->fPowerOnHours = rawLow;
            break;
        case 196:
            rec->fReallocationEvents = rawLow;
            break;
        case 197:
            rec->fUnreliableSectors = rawLow;
            break;
        case 198:
            rec->fUncorrectableErrors = rawLow;
            break;
        case 241:
            lowWritten = attribute.raw;
            seen241 = true;
            break;
        case 242:
            lowRead = attribute.raw;
            seen242 = true;
            break;
        // The high words are kept apart and added after the walk, so a table that lists 243
        // before 241 gives the same total.
        case 243:
            // The low 32 bits of the high attribute become bits 32 to 63 of the total; e.g. raw 1
            // adds 4294967296.
            highWritten += uint64_t(rawLow) << 32;
            overflowWritten = attribute.raw > 65534;
            break;
        case 244:
            highRead += uint64_t(rawLow) << 32;
            overflowRead = attribute.raw > 65534;
            break;
        case 231:
            life231 = attribute.current;
            break;
        case 177:
            life177 = attribute.current;
            break;
        case 233:
            life233 = attribute.current;
            break;
        default:
            break;
        }
    }
    // Life comes from the first of 231, 177 and 233 whose current value lies in 1..254. If none
    // does, the record keeps the value it came in with.
    auto inRange = [](int value) { return value >= 1 && value <= 254; };
    if (inRange(life231))
        rec->fMediaLifeRemaining = uint8_t(life231);
    else if (inRange(life177))
        rec->fMediaLifeRemaining = uint8_t(life177);
    else if (inRange(life233))
        rec->fMediaLifeRemaining = uint8_t(life233);

    // Without 241 the written total is 0 even when 243 was seen, and an overflow flag saturates
    // it. E.g. 241 raw 10 with 243 raw 1 gives 4294967306.
    constexpr uint64_t kSaturated = uint64_t(std::numeric_limits<int64_t>::max());
    if (overflowWritten || !seen241)
        rec->fRawTotalWritten = seen241 ? kSaturated : 0;
    else
        rec->fRawTotalWritten = lowWritten + highWritten;
    if (overflowRead || !seen242)
        rec->fRawTotalRead = seen242 ? kSaturated : 0;
    else
        rec->fRawTotalRead = lowRead + highRead;
}

void DecodeNVMe_HealthLog(const uint8_t* log, bool smartSupported, SMART_StatusRec* rec)
{
    // The record is reset first, so fields the health log does not supply stay zero.
    SMARTData::setSmartRecDefault(rec);
    // Totals are already bytes, so CalculateTotalBytesTransferred multiplies them by 1.
    rec->fRawTotalsAreBytes = 1;
    rec->fNVMeRecord = 1;
    rec->fSupported = smartSupported;
    // Byte 0, also kept as fCriticalWarning, must be zero to pass.
    rec->fPassed = log[0] == 0;
    rec->fDataAvailable = !allZero(log, 512);
    rec->fPowerOnHours = uint32_t(readLE(log + 128, 8));
    // The 128-bit counters are read as their low 64 bits; a data unit is 1000 sectors of 512 bytes.
    rec->fRawTotalWritten = readLE(log + 48, 8) * 512000ull;
    // E.g. 2 data units give 1024000 bytes.
    rec->fRawTotalRead = readLE(log + 32, 8) * 512000ull;
    rec->fTemperature = uint16_t(readLE(log + 1, 2));
    const uint64_t mediaErrors = readLE(log + 160, 8);
    rec->fUncorrectableErrors = uint32_t(mediaErrors);
    rec->fFailurePredicted = mediaErrors != 0;
    const uint8_t percentageUsed = log[5];
    // Byte 5 is used-up life; the remainder is its complement, e.g. 7 gives 93. Values above 100
    // clamp to 0.
    rec->fMediaLifeRemaining = percentageUsed > 100 ? 0 : uint8_t(100 - percentageUsed);
    rec->fCriticalWarning = log[0];
}

std::optional<SMARTStandbyMode> SMARTStandbyModeFromName(const QString& name)
{
    // Surrounding whitespace and case are ignored, so " Sleep " gives Sleep. Any other text gives
    // none, so callers can reject it.
    const QString lower = name.trimmed().toLower();
    if (lower == QLatin1String("never"))
        return SMARTStandbyMode::Never;
    if (lower == QLatin1String("sleep"))
        return SMARTStandbyMode::Sleep;
    if (lower == QLatin1String("standby"))
        return SMARTStandbyMode::Standby;
    if (lower == QLatin1String("idle"))
        return SMARTStandbyMode::Idle;
    return std::nullopt;
}

QString SMARTStandbyModeName(SMARTStandbyMode mode)
{
    // Idle, and any value outside the enum, fall through to "idle".
    switch (mode) {
    case SMARTStandbyMode::Never:
        return QStringLiteral("never");
    case SMARTStandbyMode::Sleep:
        return QStringLiteral("sleep");
    case SMARTStandbyMode::Standby:
        return QStringLiteral("standby");
    case SMARTStandbyMode::Idle:
        break;
    }
    return QStringLiteral("idle");
}

bool SMARTStandbyModeSkips(SMARTStandbyMode mode, AtaPowerMode powerMode)
{
    // Power modes run from sleep (0) to active (3); each standby mode spares the modes below it.
    return int(powerMode) < int(mode);
}

// ---- data objects --------------------------------------------------------------------------

SMARTData::SMARTData(const QString& bsdName, bool smartSupported)
    : fBSDName(bsdName.left(31)), fSMARTSupported(smartSupported)
{
}

// After the reset, life is set to the unknown marker, which SSD_MediaWearLevelFromSMART_StatusRec
// treats as no reading.
void SMARTData::setSmartRecDefault(SMART_StatusRec* rec)
{
    *rec = SMART_StatusRec{};
    rec->fMediaLifeRemaining = kSMART_MediaLifeUnknown;
}

SMARTDataATA::SMARTDataATA(const QString& bsdName, bool testPassed, bool smartSupported)
    : SMARTData(bsdName, smartSupported), fTestPassed(testPassed)
{
}

// The page is copied unchecked, so validateSMARTData must run before fData is decoded.
int SMARTDataATA::readSMARTData(AtaSmartDevice& device)
{
    QByteArray page;
    if (const int error = device.readData(&page))
        return error;
    std::memcpy(fData, page.constData(), sizeof fData);
    return 0;
}

void SMARTDataATA::readThresholds(AtaSmartDevice& device)
{
    QByteArray page;
    // Thresholds are stored only when the read succeeds and the page passes the checksum test;
    // otherwise fThresholds keeps its old value.
    if (device.readThresholds(&page) == 0 && ValidateATA_SMART_Data(reinterpret_cast<const uint8_t*>(page.constData())))
        fThresholds = page;
}

int SMARTDataATA::validateSMARTData()
{
    fDataValid = ValidateATA_SMART_Data(fData);
    return fDataValid ? 0 : kSMART_DataInvalid;
}

int SMARTDataATA::getSMARTStatusRec(SMART_StatusRec* rec)
{
    if (!rec)
        return kSMART_NoRecord;
    setSmartRecDefault(rec);
    rec->fSupported = fSMARTSupported;
    rec->fPassed = smartTestPassed();
    rec->fDataAvailable = fDataValid;
    rec->fNVMeRecord = 0;
    // Invalid data still returns 0. The record then holds only the support, pass and availability
    // flags over the defaults.
    if (!fDataValid)
        return 0;
    DecodeATA_SMART_Attributes(fData, rec);
    // Failure prediction reads the decoded counters, so it must follow DecodeATA_SMART_Attributes.
    rec->fFailurePredicted = FailurePredictedFromSMART_Data(fBSDName, rec);
    return 0;
}

int SMARTDataATA::getVendorSpecificData(void* buffer)
{
    if (!buffer)
        return kSMART_NoRecord;
    // buffer must hold at least kATA_SMART_VendorCopySize bytes.
    std::memcpy(buffer, fData, kATA_SMART_VendorCopySize);
    return 0;
}

SMARTDataNVME::SMARTDataNVME(const QString& bsdName, bool smartSupported) : SMARTData(bsdName, smartSupported)
{
}

// Any error stops the later steps and leaves their buffers as they were. The namespace identify
// runs only when an id is known.
int SMARTDataNVME::read(NvmeSmartDevice& device, std::optional<uint32_t> nsid)
{
    QByteArray log;
    if (const int error = device.getHealthLog(&log))
        return error;
    std::memcpy(fHealthLog, log.constData(), sizeof fHealthLog);
    if (nsid) {
        if (const int error = device.identifyNamespace(*nsid, &fIdentifyNamespace))
            return error;
    }
    return device.identifyController(&fIdentifyController);
}

int SMARTDataNVME::getSMARTStatusRec(SMART_StatusRec* rec)
{
    if (!rec)
        return kSMART_NoRecord;
    DecodeNVMe_HealthLog(fHealthLog, fSMARTSupported, rec);
    return 0;
}

bool SMARTDataNVME::vendorSpecificDataAvailable()
{
    // An all-zero log counts as no vendor data, so GetSMART_StatusRecWithError skips copying it.
    return !allZero(fHealthLog, sizeof fHealthLog);
}

int SMARTDataNVME::getVendorSpecificData(void* buffer)
{
    if (!buffer)
        return kSMART_NoRecord;
    // buffer must hold sizeof fHealthLog bytes.
    std::memcpy(buffer, fHealthLog, sizeof fHealthLog);
    return 0;
}

// ---- interface objects ---------------------------------------------------------------------

SMARTInterface::SMARTInterface(const QString& bsdName, RegistryEntryPtr media, uint32_t busType)
    : fBusType(busType), fBSDName(bsdName), fMediaObject(std::move(media))
{
}

std::unique_ptr<SMARTInterface> SMARTInterface::create(const QString& bsdName, int* error)
{
    // An empty name gives an ATA interface with no media. An unknown name, or one with no bus
    // type, gives null. All three set kSMART_NoDisk.
    const RegistryEntryPtr media = bsdName.isEmpty() ? nullptr : Registry::shared()->entryForBSDName(bsdName);
    if (bsdName.isEmpty()) {
        // Still an interface, so the caller's clean-up path is the same.
        *error = kSMART_NoDisk;
        return std::make_unique<SMARTInterfaceATA>(bsdName, nullptr, kBusTypeOther);
    }
    if (!media) {
        *error = kSMART_NoDisk;
        return nullptr;
    }
    const std::optional<uint32_t> busType = BusTypeOfMedia(media);
    if (!busType) {
        *error = kSMART_NoDisk;
        return nullptr;
    }
    *error = kSMART_NoError;
    // A PCI bus, or the NVMe plug-in type in the entry or its nearest ancestors, picks NVMe; every
    // other disk, USB included, gets ATA.
    if (*busType == kBusTypePCI || entryWithPlugInType(media, kNVMe_SMART_UserClientType))
        return std::make_unique<SMARTInterfaceNVME>(bsdName, media, *busType);
    return std::make_unique<SMARTInterfaceATA>(bsdName, media, *busType);
}

int SMARTInterface::initializeInterface()
{
    const QString key = ioPropertySMARTCapableKey();
    // Unlike entryWithPlugInType, this walk runs to the root. The first entry that has the key
    // decides and becomes fSMARTService, even when its value is not a bool.
    for (RegistryEntryPtr entry = fMediaObject; entry; entry = entry->parent()) {
        const std::optional<QVariant> capable = entry->property(key);
        if (!capable)
            continue;
        fSMARTService = entry;
        if (capable->typeId() != QMetaType::Bool)
            return kSMART_NotCapable;
        fSMARTSupported = capable->toBool();
        return kSMART_NoError;
    }
    return kSMART_NotCapable;
}

SMARTInterfaceATA::SMARTInterfaceATA(const QString& bsdName, RegistryEntryPtr media, uint32_t busType)
    : SMARTInterface(bsdName, std::move(media), busType)
{
}

SMARTInterfaceATA::~SMARTInterfaceATA() = default;

int SMARTInterfaceATA::initializeInterface()
{
    // On USB, the bridge's ATA plug-in type alone marks the disk supported. Elsewhere, or when no
    // entry has that type, the capable-key walk decides.
    if (fBusType == kBusTypeUSB || fBusType == kBusTypeFastUSB) {
        if (RegistryEntryPtr bridge = entryWithPlugInType(fMediaObject, kATA_SMART_UserClientType)) {
            fSMARTService = bridge;
            fSMARTSupported = true;
            return kSMART_NoError;
        }
    }
    return SMARTInterface::initializeInterface();
}

int SMARTInterfaceATA::startInterface()
{
    int error = 0;
    fDevice = SmartDeviceProvider::shared()->openAta(fBSDName, &error);
    // A provider that returns no device and no error code still yields a nonzero result.
    if (!fDevice)
        return error ? error : kSMART_NotCapable;
    if (fReadOptions.skipIn != SMARTStandbyMode::Never) {
        // Before any other command: IDENTIFY alone spins some disks up. A disk that does not
        // answer is taken to be asleep, as smartd does.
        uint8_t count = 0;
        // A failed power-mode query is treated as Sleep, the lowest mode.
        const AtaPowerMode mode = fDevice->checkPowerMode(&count) ? AtaPowerMode::Sleep : AtaPowerModeFromCount(count);
        if (SMARTStandbyModeSkips(fReadOptions.skipIn, mode)) {
            // The mode is recorded so callers can tell a skip from a failure.
            // GetSMART_StatusRecWithError copies the report even when start fails.
            fReadReport.skippedInMode = mode;
            return kSMART_SkippedLowPower;
        }
    }
    QByteArray identify;
    if ((error = fDevice->identify(&identify)))
        return error;
    const AtaIdentifySMART smart = AtaIdentifySMARTState(identify);
    if (smart.supported == false) {
        fSMARTSupported = false;
        return kSMART_NotCapable;
    }
    // Disabled SMART is turned on only when switchOnSMART is set. The report notes it, since the
    // disk's setting then changes.
    if (smart.enabled == false) {
        if (!fReadOptions.switchOnSMART)
            return kSMART_SwitchedOff;
        if ((error = fDevice->enableOperations(true)))
            return error;
        fReadReport.switchedOnSMART = true;
    }
    bool exceeded = false;
    if ((error = fDevice->returnStatus(&exceeded))) {
        fTestPassed = true;
        return error;
    }
    // The test passes when returnStatus reports no threshold exceeded.
    fTestPassed = !exceeded;
    return 0;
}

int SMARTInterfaceATA::stopInterface()
{
    // Nothing to undo: the read changed no setting of the disk (a SMART ENABLE it sent stays, so
    // the disk keeps its attributes up to date).
    return 0;
}

std::unique_ptr<SMARTData> SMARTInterfaceATA::createSMARTData(int* error) const
{
    // The object is returned even on error, so callers must check *error before using its
    // contents.
    auto data = std::make_unique<SMARTDataATA>(fBSDName, fTestPassed, fSMARTSupported);
    if (!fDevice) {
        *error = SmartDeviceError::kNoDevice;
        return data;
    }
    *error = data->readSMARTData(*fDevice);
    // Each step runs only after the one before succeeds: read, checksum, thresholds. A threshold
    // failure does not set *error.
    if (*error == 0)
        *error = data->validateSMARTData();
    if (*error == 0)
        data->readThresholds(*fDevice);
    return data;
}

SMARTInterfaceNVME::SMARTInterfaceNVME(const QString& bsdName, RegistryEntryPtr media, uint32_t busType)
    : SMARTInterface(bsdName, std::move(media), busType)
{
}

SMARTInterfaceNVME::~SMARTInterfaceNVME() = default;

int SMARTInterfaceNVME::startInterface()
{
    int error = 0;
    // NVMe start only opens the device; the standby and switch-on options are not consulted.
    fDevice = SmartDeviceProvider::shared()->openNvme(fBSDName, &error);
    if (!fDevice)
        return error ? error : kSMART_NotCapable;
    return 0;
}

std::unique_ptr<SMARTData> SMARTInterfaceNVME::createSMARTData(int* error) const
{
    auto data = std::make_unique<SMARTDataNVME>(fBSDName, fSMARTSupported);
    if (!fDevice) {
        *error = SmartDeviceError::kNoDevice;
        return data;
    }
    std::optional<uint32_t> nsid;
    if (fSMARTService) {
        const std::optional<QVariant> value = fSMARTService->property(QStringLiteral("NamespaceID"));
        bool ok = false;
        const qlonglong number = value ? value->toLongLong(&ok) : 0;
        // The id must be a number that is not held as a string and must fit in 32 bits. E.g. 1
        // gives nsid 1, while text "1" or -1 leaves it unset and skips the namespace identify.
        if (ok && value->typeId() != QMetaType::QString && number >= 0 && number <= 0xFFFFFFFFll)
            nsid = uint32_t(number);
    }
    *error = data->read(*fDevice, nsid);
    return data;
}

// ---- the layer's functions -----------------------------------------------------------------

int GetSMART_StatusRecWithError(const QString& bsdName, SMART_StatusRec* rec, void* vendorData,
    const SMARTReadOptions& options, SMARTReadReport* report)
{
    if (!rec)
        return kSMART_NoRecord;
    int error = 0;
    // The order matters: initialize finds the service entry, and options are set before start
    // reads them. stopInterface runs only when every earlier step succeeded.
    std::unique_ptr<SMARTInterface> interface = SMARTInterface::create(bsdName, &error);
    // create can return an interface together with an error (empty name), so both are checked.
    if (!interface || error)
        return error;
    if ((error = interface->initializeInterface()))
        return error;
    interface->setReadOptions(options);
    error = interface->startInterface();
    // The report is copied before the error check, so a low-power skip still reaches the caller.
    if (report)
        *report = interface->readReport();
    if (error)
        return error;
    std::unique_ptr<SMARTData> data = interface->createSMARTData(&error);
    if (error)
        return error;
    if ((error = data->getSMARTStatusRec(rec)))
        return error;
    if (vendorData && data->vendorSpecificDataAvailable()) {
        if ((error = data->getVendorSpecificData(vendorData)))
            return error;
    }
    return interface->stopInterface();
}

bool GetSMART_StatusRec(const QString& bsdName, SMART_StatusRec* rec, void* vendorData)
{
    // Default options and no report; any nonzero code becomes false.
    return GetSMART_StatusRecWithError(bsdName, rec, vendorData) == 0;
}

bool DiskSupportsSMART(const QString& bsdName)
{
    int error = 0;
    std::unique_ptr<SMARTInterface> interface = SMARTInterface::create(bsdName, &error);
    if (!interface || error)
        return false;
    // Only the registry is consulted and the device is never opened, so IDENTIFY is not checked.
    if (interface->initializeInterface())
        return false;
    return interface->smartIsSupported();
}

bool FailurePredictedFromSMART_Data(const QString& bsdName, const SMART_StatusRec* rec)
{
    // A name missing from the registry gives false even when the record shows errors.
    const RegistryEntryPtr media = Registry::shared()->entryForBSDName(bsdName);
    if (!media || !rec)
        return false;
    if (rec->fUncorrectableErrors)
        return true;
    // Reallocation and unreliable-sector counts predict failure only for disks the SSD test
    // rejects; that test may run the timed read test. Uncorrectable errors count for every disk.
    if (rec->fReallocatedSectors || rec->fReallocationEvents || rec->fUnreliableSectors)
        return !TestForSSD_Media(media);
    return false;
}

int SSD_MediaWearLevelFromSMART_StatusRec(const SMART_StatusRec* rec)
{
    // 0 means no reading, 3 means at most 1 left, 2 at most 10 left, and 1 anything higher. E.g.
    // 10 gives 2 and 11 gives 1.
    if (!rec || !rec->fSupported || !rec->fDataAvailable || rec->fMediaLifeRemaining == kSMART_MediaLifeUnknown)
        return 0;
    if (rec->fMediaLifeRemaining <= 1)
        return 3;
    if (rec->fMediaLifeRemaining <= 10)
        return 2;
    return 1;
}

void CalculateTotalBytesTransferred(SMART_StatusRec* rec, const QString& model, const QString& firmware)
{
    if (!rec || !rec->fDataAvailable)
        return;
    // The multiplier turns raw totals into bytes, chosen by model prefix and, for one prefix, by
    // the first firmware digit. Any other model leaves the byte totals untouched.
    uint64_t multiplier = 0;
    if (rec->fRawTotalsAreBytes == 1)
        multiplier = 1;
    else if (model.startsWith(QLatin1String("Samsung")))
        multiplier = 512;
    else if (model.startsWith(QLatin1String("INTEL")))
        multiplier = uint64_t(1) << 25;
    else if (model.startsWith(QLatin1String("Zel")))
        multiplier = firmware.startsWith(QLatin1Char('5')) || firmware.startsWith(QLatin1Char('6')) ? uint64_t(1) << 30
                                                                                                    : uint64_t(1) << 25;
    else
        return;
    // A product that overflows 64 bits saturates to the maximum. E.g. raw 3 times 2^25 gives
    // 100663296.
    auto times = [multiplier](uint64_t raw) {
        uint64_t product = 0;
        return __builtin_mul_overflow(raw, multiplier, &product) ? std::numeric_limits<uint64_t>::max() : product;
    };
    rec->fTotalBytesWritten = times(rec->fRawTotalWritten);
    rec->fTotalBytesRead = times(rec->fRawTotalRead);
}
