/*
 * Reads disk facts from registry entries: string properties cut to 255 characters, the bus type,
 * media kind, partition kind, serial number, make and model, and the first GPT UUID. Every
 * function is free-standing and shares no state besides the Registry singleton. Classification
 * tests run in a fixed order where the first match wins, and an entry that matches nothing gives
 * an empty string, 0, none or "Unknown". Detecting a solid-state disk without the "Medium Type"
 * property falls back to timing direct reads from the device.
 */
#include "disks/DiskMedia.h"

#include "platform/Registry.h"
#include "platform/SmartDevice.h"
#include "util/Conversions.h"

#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxPropertyText = 255;

// Gives none for a null entry, a missing key or a value that is not a map.
std::optional<QVariant> searchMap(const RegistryEntryPtr& media, const QString& dictionaryKey)
{
    if (!media)
        return std::nullopt;
    const std::optional<QVariant> value = media->searchProperty(dictionaryKey);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value;
}

std::optional<QString> mapString(const QVariantMap& map, const QString& key)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString().left(kMaxPropertyText);
}

// Expects a non-null entry. A string value gives none even when its text is numeric, so "42" as
// text is not read as 42.
std::optional<qint64> searchNumber(const RegistryEntryPtr& media, const QString& key)
{
    const std::optional<QVariant> value = media->searchProperty(key);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qint64 number = value->toLongLong(&ok);
    if (!ok || value->typeId() == QMetaType::QString)
        return std::nullopt;
    return number;
}

std::optional<QString> interconnectOf(const RegistryEntryPtr& media)
{
    const std::optional<QVariant> protocol = searchMap(media, QStringLiteral("Protocol Characteristics"));
    if (!protocol)
        return std::nullopt;
    return mapString(protocol->toMap(), QStringLiteral("Physical Interconnect"));
}

std::optional<QString> deviceCharacteristic(const RegistryEntryPtr& media, const QString& key)
{
    const std::optional<QVariant> characteristics = searchMap(media, QStringLiteral("Device Characteristics"));
    if (!characteristics)
        return std::nullopt;
    return mapString(characteristics->toMap(), key);
}

// Walks the parent chain up to the root, testing the entry itself first.
bool selfOrAncestorConformsTo(const RegistryEntryPtr& media, const QString& className)
{
    for (RegistryEntryPtr entry = media; entry; entry = entry->parent()) {
        if (entry->conformsTo(className))
            return true;
    }
    return false;
}

// Fewer than 8 bytes give an empty string; the 32-byte zeroed buffer receives the hex text.
QString wwnText(const QByteArray& bytes)
{
    if (bytes.size() < 8)
        return QString();
    char text[32] = {};
    ConvertWWN_DataToHexString(reinterpret_cast<const uint8_t*>(bytes.constData()), text);
    return QString::fromLatin1(text);
}

} // namespace

std::optional<QString> SearchStringProperty(const RegistryEntryPtr& media, const QString& key)
{
    if (!media)
        return std::nullopt;
    const std::optional<QVariant> value = media->searchProperty(key);
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    return value->toString().left(kMaxPropertyText);
}

// Order decides names that contain several markers. "SATA" is tested before "ATA" because it
// contains it. For USB a "Device Speed" value, when present, decides alone with 3 or more meaning
// fast; otherwise a "USBSpeed" of 4 or more does, and with neither the bus is plain USB.
uint32_t BusTypeForInterconnect(
    const QString& interconnect, std::optional<qint64> deviceSpeed, std::optional<qint64> usbSpeed)
{
    if (interconnect.contains(QLatin1String("PCI")))
        return kBusTypePCI;
    if (interconnect.contains(QLatin1String("SCSI")))
        return kBusTypeSCSI;
    if (interconnect.contains(QLatin1String("SAS")))
        return kBusTypeSAS;
    if (interconnect.contains(QLatin1String("Fibre Channel Interface")))
        return kBusTypeFibreChannel;
    if (interconnect.contains(QLatin1String("SATA")))
        return kBusTypeSATA;
    if (interconnect.contains(QLatin1String("ATA")))
        return kBusTypeATA;
    if (interconnect.contains(QLatin1String("FireWire")))
        return kBusTypeFireWire;
    if (interconnect.contains(QLatin1String("USB"))) {
        if (deviceSpeed)
            return *deviceSpeed >= 3 ? kBusTypeFastUSB : kBusTypeUSB;
        if (usbSpeed)
            return *usbSpeed >= 4 ? kBusTypeFastUSB : kBusTypeUSB;
        return kBusTypeUSB;
    }
    if (interconnect.contains(QLatin1String("Apple Fabric")))
        return kBusTypePCI;
    return kBusTypeOther;
}

// Gives none when the entry has no protocol map or no string interconnect in it, rather than the
// Other bus type.
std::optional<uint32_t> BusTypeOfMedia(const RegistryEntryPtr& media)
{
    if (!media)
        return std::nullopt;
    const std::optional<QString> interconnect = interconnectOf(media);
    if (!interconnect)
        return std::nullopt;
    return BusTypeForInterconnect(*interconnect, searchNumber(media, QStringLiteral("Device Speed")),
        searchNumber(media, QStringLiteral("USBSpeed")));
}

// Both USB kinds share one name, and unlisted values give an empty string.
QString BusTypeName(uint32_t busType)
{
    switch (busType) {
    case kBusTypePCI:
        return QStringLiteral("PCI");
    case kBusTypeSATA:
        return QStringLiteral("SATA");
    case kBusTypeATA:
        return QStringLiteral("ATA");
    case kBusTypeFireWire:
        return QStringLiteral("FireWire");
    case kBusTypeSCSI:
        return QStringLiteral("SCSI");
    case kBusTypeSAS:
        return QStringLiteral("SAS");
    case kBusTypeFibreChannel:
        return QStringLiteral("Fibre Channel");
    case kBusTypeUSB:
    case kBusTypeFastUSB:
        return QStringLiteral("USB");
    default:
        return QString();
    }
}

// Expects a non-null entry. The tests run in order and the first that matches wins. The
// solid-state test comes last and may read from the device.
int MediaTypeOfMedia(const RegistryEntryPtr& media)
{
    if (media->className() == QLatin1String("AppleAPFSMedia"))
        return kMediaTypeAPFS;
    if (selfOrAncestorConformsTo(media, QStringLiteral("IOCDMedia")))
        return kMediaTypeCD;
    if (selfOrAncestorConformsTo(media, QStringLiteral("IODVDMedia")))
        return kMediaTypeDVD;
    if (selfOrAncestorConformsTo(media, QStringLiteral("IOBDMedia")))
        return kMediaTypeBD;
    if (deviceCharacteristic(media, QStringLiteral("Product Name")).value_or(QString()).contains(QLatin1String("iPod")))
        return kMediaTypeIPod;
    if (selfOrAncestorConformsTo(media, QStringLiteral("KDIFileBackingStore")) ||
        interconnectOf(media).value_or(QString()).contains(QLatin1String("Virtual Interface")))
        return kMediaTypeDiskImage;
    const std::optional<QVariant> content = media->property(QStringLiteral("Content"));
    if (content && content->toString() == QLatin1String("Apple_Xsan"))
        return kMediaTypeXsanImage;
    if (TestForSSD_Media(media))
        return kMediaTypeSolidState;
    return kMediaTypeDisk;
}

// A present "Medium Type" decides without any I/O. Otherwise the entry's "BSD Name" and "Size"
// feed the read test; a missing size becomes 0, which is below 1 GiB and gives false.
bool TestForSSD_Media(const RegistryEntryPtr& media)
{
    if (!media)
        return false;
    const std::optional<QVariant> characteristics = searchMap(media, QStringLiteral("Device Characteristics"));
    if (characteristics) {
        const QVariantMap map = characteristics->toMap();
        if (map.contains(QStringLiteral("Medium Type")))
            return map.value(QStringLiteral("Medium Type")).toString() == QLatin1String("Solid State");
    }
    const QString bsdName = media->property(QStringLiteral("BSD Name")).value_or(QVariant()).toString();
    const uint64_t size = media->property(QStringLiteral("Size")).value_or(QVariant()).toULongLong();
    return PerformReadTestForSSD_Media(bsdName, size);
}

bool TestForSSD_Media(const QString& bsdName)
{
    const RegistryEntryPtr media = Registry::shared()->entryForBSDName(bsdName);
    return media && TestForSSD_Media(media);
}

// The offset is rounded down to a multiple of 4096 as direct I/O needs. For 1 GiB (1,073,741,824
// bytes) u is 2621 and the start term is 107,352,064. Step 3 adds 955,650,048, reaching
// 1,063,002,112, so a 4096-byte read still ends inside the disk. The low 8 bits of the
// microseconds move each offset down by at most about 10.7 MB, so repeated tests read different
// blocks.
uint64_t ReadTestOffsetForSSD_Media(uint64_t sizeBytes, int step, double absoluteTime)
{
    const uint64_t u = sizeBytes / 409600;
    const uint64_t microsecondBits = uint64_t(absoluteTime * 1e6) & 0xFF;
    uint64_t offset = 40960 * u - 4096;
    offset += (uint64_t(step) * (sizeBytes - 45056 * u)) / 3;
    offset -= ((u * 4096) * microsecondBits) / 256;
    return offset & ~uint64_t(4095);
}

// Media under 1 GiB, a device without a path, a failed open or a failed buffer allocation all give
// false.
bool PerformReadTestForSSD_Media(const QString& bsdName, uint64_t sizeBytes)
{
    if (sizeBytes < (uint64_t(1) << 30))
        return false;
    const QString path = SmartDevicePath(bsdName);
    if (path.isEmpty())
        return false;
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // O_DIRECT wants a buffer aligned to the logical block size.
    std::unique_ptr<void, decltype(&std::free)> buffer(std::aligned_alloc(4096, 4096), &std::free);
    if (!buffer)
        return false;

    // The first of the four reads is untimed. Three fast reads can only come from steps 1 to 3 all
    // finishing under 6 ms each, and any short read ends the test with false.
    int fastReads = 0;
    for (int step = 0; step < 4; ++step) {
        const uint64_t offset = ReadTestOffsetForSSD_Media(sizeBytes, step, CurrentAbsoluteTime());
        const auto start = std::chrono::steady_clock::now();
        const ssize_t got = ::pread(fd, buffer.get(), 4096, off_t(offset));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (got != 4096)
            return false;
        if (step == 0)
            continue;
        if (took.count() < 0.006 && ++fastReads == 3)
            return true;
    }
    return false;
}

// Only the first child of one of the three scheme classes is searched. Partitions are tried in
// child order, so the first partition whose string Content matches any row decides, not the row
// order. No scheme or no match gives 0.
int VolumePartitionTypeOnDisk(const RegistryEntryPtr& media)
{
    if (!media)
        return 0;
    RegistryEntryPtr scheme;
    for (const RegistryEntryPtr& child : media->children()) {
        if (child->conformsTo(QStringLiteral("IOGUIDPartitionScheme")) ||
            child->conformsTo(QStringLiteral("IOFDiskPartitionScheme")) ||
            child->conformsTo(QStringLiteral("IOApplePartitionScheme"))) {
            scheme = child;
            break;
        }
    }
    if (!scheme)
        return 0;
    struct Row {
        const char* content;
        int type;
    };
    static const Row rows[] = {
        {"48465300-0000-11AA-AA11-00306543ECAC", 1},
        {"Apple_HFS", 1},
        {"FA709C7E-65B1-4593-BFD5-E71D61DE9B02", 3},
        {"Apple_Boot_Corvane_Volume", 3},
        {"52414944-0000-11AA-AA11-00306543ECAC", 2},
        {"Apple_Boot_RAID", 2},
        {"Apple_RAID", 2},
        {"53746F72-6167-11AA-AA11-00306543ECAC", 4},
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", 5},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", 6},
        {"Windows_NTFS", 7},
    };
    for (const RegistryEntryPtr& partition : scheme->children()) {
        if (!partition->conformsTo(QStringLiteral("IOMedia")))
            continue;
        const std::optional<QVariant> content = partition->property(QStringLiteral("Content"));
        if (!content || content->typeId() != QMetaType::QString)
            continue;
        const QString text = content->toString();
        for (const Row& row : rows) {
            if (text == QLatin1String(row.content))
                return row.type;
        }
    }
    return 0;
}

// Scanning from the end, an 's' before any 'k' marks a partition: "disk10s3" gives true. In
// "disk2" the scan reaches the 'k' of "disk" first and gives false.
bool BSDNameIsPartition(const QString& bsdName)
{
    // The s/k rule reads names of the diskNsM form only; Linux names such as sda or sdb carry an
    // 's' of their own and are judged by the registry's "Whole" flag instead.
    if (!bsdName.startsWith(QLatin1String("disk")))
        return false;
    for (qsizetype i = bsdName.size() - 1; i >= 0; --i) {
        if (bsdName[i] == QLatin1Char('s'))
            return true;
        if (bsdName[i] == QLatin1Char('k'))
            return false;
    }
    return false;
}

// Descriptions starting with "APPLE" are tested first, then the table rows in order (longer
// prefixes such as "WDC" sit before "WD"), then the remaining prefixes. A description that matches
// nothing, such as "QX 500", keeps make "Unknown" and model "QX 500". The model is taken from
// modelStart, stripped of leading spaces and cut to 47 characters; trailing spaces stay.
MakeAndModel MakeAndModelFromDescription(const QByteArray& description)
{
    auto follows = [&](qsizetype at, const char* text) { return description.mid(at).startsWith(text); };
    struct Row {
        const char* prefix;
        const char* make;
        qsizetype modelStart;
    };
    static const Row rows[] = {
        {"Seagate", "Seagate", 7},
        {"ST", "Seagate", 0},
        {"ATA ST", "ATA ST", 4},
        {"TOSHIBA", "Toshiba", 7},
        {"HGST", "HGST", 4},
        {"Hitachi", "Hitachi", 7},
        {"WDC", "WD", 3},
        {"WD", "WD", 2},
        {"Promise", "Promise", 7},
        {"G-DRIVE", "G-Technology", 0},
        {"LaCie", "LaCie", 5},
        {"Drobo", "Drobo", 5},
        {"Zel", "Zel", 3},
        {"Intel", "Intel", 5},
    };
    QString make = QStringLiteral("Unknown");
    qsizetype modelStart = 0;
    bool matched = false;
    if (description.startsWith("APPLE")) {
        make = QStringLiteral("Apple");
        modelStart = follows(5, " SSD ") || follows(5, " HDD ") ? 10 : 5;
        matched = true;
    }
    for (const Row& row : rows) {
        if (matched)
            break;
        if (description.startsWith(row.prefix)) {
            make = QLatin1String(row.make);
            modelStart = row.modelStart;
            matched = true;
        }
    }
    if (!matched) {
        if (description.startsWith("Samsung")) {
            make = QStringLiteral("Samsung");
            modelStart = follows(7, " SSD ") ? 12 : 7;
        } else if (description.startsWith("SAMSUNG")) {
            make = QStringLiteral("Samsung");
            modelStart = 7;
        } else if (description.startsWith("SanDisk")) {
            make = QStringLiteral("SanDisk");
            modelStart = 7;
        } else if (description.startsWith("Crucial")) {
            make = QStringLiteral("Crucial");
            modelStart = follows(7, "_") ? 8 : 7;
        } else if (description.startsWith("CT")) {
            make = QStringLiteral("Crucial");
        } else if (description.startsWith("OCZ")) {
            make = QStringLiteral("OCZ");
            modelStart = follows(3, "-") ? 4 : 3;
        } else if (description.startsWith("PNY")) {
            make = QStringLiteral("PNY");
            modelStart = 3;
        } else if (description.startsWith("ADATA")) {
            make = QStringLiteral("ADATA");
            modelStart = 5;
        } else if (description.startsWith("TS")) {
            make = QStringLiteral("Transcend");
            modelStart = 2;
        } else if (description.startsWith("KINGSTON") || description.startsWith("Kingston")) {
            make = QStringLiteral("Kingston");
            modelStart = 8;
        }
    }
    QByteArray model = description.mid(modelStart);
    qsizetype leading = 0;
    while (leading < model.size() && model[leading] == ' ')
        ++leading;
    model = model.mid(leading).left(47);
    return MakeAndModel{make, QString::fromLatin1(model)};
}

// Each bus kind has its own source. A FireWire GUID is written as hex. Other buses fall back
// through three string properties and trim the result. SCSI and Fibre Channel take a node world
// wide name of at least 8 bytes, else the first INQUIRY identifier. Unhandled buses or missing
// values give an empty string.
QString SerialNumberOfMedia(const RegistryEntryPtr& media, uint32_t busType)
{
    switch (busType) {
    case kBusTypeUSB:
    case kBusTypeFastUSB:
        return SearchStringProperty(media, QStringLiteral("USB Serial Number")).value_or(QString());
    case kBusTypeFireWire: {
        const std::optional<qint64> guid = searchNumber(media, QStringLiteral("GUID"));
        if (!guid)
            return QString();
        const uint64_t value = uint64_t(*guid);
        char text[32] = {};
        ConvertUInt64ToHexString(&value, text, false);
        return QString::fromLatin1(text);
    }
    case kBusTypePCI:
    case kBusTypeSATA:
    case kBusTypeATA:
    case kBusTypeSAS: {
        std::optional<QString> serial = SearchStringProperty(media, QStringLiteral("device serial"));
        if (!serial)
            serial = SearchStringProperty(media, QStringLiteral("Serial Number"));
        if (!serial)
            serial = deviceCharacteristic(media, QStringLiteral("Serial Number"));
        return serial.value_or(QString()).trimmed();
    }
    case kBusTypeSCSI:
    case kBusTypeFibreChannel: {
        if (const std::optional<QVariant> protocol = searchMap(media, QStringLiteral("Protocol Characteristics"))) {
            const QVariant wwn = protocol->toMap().value(QStringLiteral("Node World Wide Name"));
            if (wwn.typeId() == QMetaType::QByteArray && wwn.toByteArray().size() >= 8)
                return wwnText(wwn.toByteArray());
        }
        const std::optional<QVariant> inquiry = media->searchProperty(QStringLiteral("INQUIRY Device Identification"));
        if (inquiry && inquiry->typeId() == QMetaType::QVariantList && !inquiry->toList().isEmpty()) {
            const QVariant identifier = inquiry->toList().first().toMap().value(QStringLiteral("Identifier"));
            if (identifier.typeId() == QMetaType::QByteArray)
                return wwnText(identifier.toByteArray());
        }
        return QString();
    }
    default:
        return QString();
    }
}

// Only an entry whose Content is "GUID_partition_scheme" is searched, and only its descendants.
// Children are pushed in reverse, so they are popped in order and the walk is preorder. The first
// string UUID found is returned, cut to 36 characters.
QString GPT_UUIDOfMedia(const RegistryEntryPtr& media)
{
    const std::optional<QVariant> content = media->property(QStringLiteral("Content"));
    if (!content || content->toString() != QLatin1String("GUID_partition_scheme"))
        return QString();
    // Depth first, in child order.
    std::vector<RegistryEntryPtr> pending = media->children();
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        const RegistryEntryPtr entry = pending.back();
        pending.pop_back();
        const std::optional<QVariant> uuid = entry->property(QStringLiteral("UUID"));
        if (uuid && uuid->typeId() == QMetaType::QString)
            return uuid->toString().left(36);
        std::vector<RegistryEntryPtr> children = entry->children();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return QString();
}
