#include "platform/SysfsRegistry.h"

// How Linux facts become registry entries and properties
// ------------------------------------------------------
// Entries
//   /sys/class/block/<name>, whole disk  -> "IOMedia" (IOMedia < IOStorage < IOService), parent:
//                                          the disk's device entry
//   /sys/class/block/<name>, partition   -> "IOMedia", parent: the whole disk's IOMedia entry
//   the whole disk's device              -> "IOBlockStorageDevice" (< IOService), no parent,
//                                          child: the whole disk's IOMedia entry
// IOMedia properties
//   "BSD Name"        <- the block device's name (sda, nvme0n1, sda1)
//   "Size"            <- <block>/size (512-byte sectors) x 512, in bytes
//   "Whole"           <- true unless <block>/partition exists
//   "Removable"       <- <block>/removable of the whole disk is 1
//   "Writable"        <- <block>/ro of the block device is 0
// IOBlockStorageDevice properties
//   "Protocol Characteristics" / "Physical Interconnect", the first rule that matches:
//      block device under /sys/devices/virtual (loop, dm-, md, zram, nbd ...) "Virtual Interface"
//      device path through virtio, or udev ID_PATH "virtio-..."              "Virtual Interface"
//      device path through /nvme/, or name nvme*                             "PCI-Express"
//      device path through a USB device, or udev ID_BUS=usb                  "USB"
//      device path through /fwN, or udev ID_PATH with "ieee1394"             "FireWire"
//      device path through /rport-, or udev ID_PATH with "-fc-"              "Fibre Channel Interface"
//      device path through /end_device- or /sas_, or ID_PATH with "-sas-"    "SAS"
//      udev ID_ATA_SATA=1, or a SATA link speed under the ataN port          "SATA"
//      device path through /ataN/, or udev ID_BUS=ata                        "ATA"
//      device path through /hostN/targetN, or udev ID_BUS=scsi               "SCSI"
//      anything else                                                         (absent)
//   "Device Speed" (USB only) <- "speed" of the nearest USB device above the disk, in Mbit/s:
//      1.5 -> 0 low, 12 -> 1 full, 480 -> 2 high, 5000 -> 3 super, 10000 and above -> 4 super-plus
//   "io-device-location" (data) <- of the nearest PCI device above the disk: its firmware "label",
//      else "Slot <name>" of the PCI slot whose address it sits at, else the ACPI physical location
//      "<panel> panel" from physical_location/panel
//   "Device Characteristics" (each only when known, the first source that has it):
//      "Product Name" <- udev ID_MODEL_ENC decoded, the ATA identify data (words 27-46),
//      device/model, udev ID_MODEL; "Vendor Name" <- device/vendor;
//      "Serial Number" <- udev ID_SERIAL_SHORT, device/vpd_pg80, the ATA identify data
//      (words 10-19), device/serial (NVMe);
//      "Product Revision Level" <- udev ID_REVISION, device/firmware_rev (NVMe), the ATA
//      identify data (words 23-26), device/rev;
//      "Medium Type" <- "Solid State" when <block>/queue/rotational is 0, "Rotational" when 1.
//      libata names every disk's vendor "ATA"; that says nothing about the maker and is left out.
//   "SMART Capable" (ATA disks and USB bridges that pass ATA commands) <- udev
//      ID_ATA_FEATURE_SET_SMART, else bit 0 of word 82 of the ATA identify data
//      (ata_device/devN.M/id under the port)
//   "IOCFPlugInTypes" <- { ATA SMART user-client type } on ATA/SATA disks and on USB disks that
//      udev reached with ATA commands (ID_ATA=1); { NVMe SMART user-client type } on NVMe disks
//   "NVMe SMART Capable" <- true on NVMe disks (the health log page is mandatory)
//   SCSI, SAS and Fibre Channel disks, from the logical unit's World Wide Name: device/wwid of an
//      NAA or EUI-64 designator ("naa.5000c500a1b2c3d4", "eui.<hex>"), else udev
//      ID_WWN_WITH_EXTENSION or ID_WWN ("0x<hex>"); 8 to 16 bytes, other designators are left out:
//      "Protocol Characteristics" / "Node World Wide Name" (data) <- the WWN bytes
//      "INQUIRY Device Identification" <- [{ "Identifier" (data) the WWN bytes, "Code Set" 1 binary,
//         "Association" 0 logical unit, "Identifier Type" 3 NAA or 2 EUI-64 (wwid only) }]
//   "NamespaceID" <- <block>/nsid, else the n<N> of the nvme<C>n<N> name
//   "USB Serial Number" <- "serial" of the nearest USB device above the disk
//   "device serial" <- the NVMe controller's "serial"; the "Serial Number" above on ATA disks
//   class chain gains "KDIFileBackingStore" for loop devices
// IOMedia properties, more
//   "Statistics" (read at every lookup) <- <block>/stat: "Operations (Read)", "Bytes (Read)"
//      (sectors x 512), "Operations (Write)", "Bytes (Write)"; the kernel keeps no read/write
//      error split, so the error entries stay absent
//   "Content" <- partition: udev ID_PART_ENTRY_TYPE, a GPT type GUID in upper case, or a DOS
//      type byte the table below knows; whole disk: "GUID_partition_scheme",
//      "FDisk_partition_scheme" or "Apple_partition_scheme" from udev ID_PART_TABLE_TYPE
//   "UUID" <- partition: udev ID_PART_ENTRY_UUID in upper case
//   optical drives (sr*) conform to IOBDMedia, IODVDMedia or IOCDMedia by udev ID_CDROM_MEDIA_*
// Partition schemes
//   a whole disk whose table type udev knows (gpt, dos, mac) has one child of class
//   IOGUIDPartitionScheme, IOFDiskPartitionScheme or IOApplePartitionScheme
//   (< IOPartitionScheme < IOStorage < IOService) whose children are the partitions; without a
//   known table type the partitions sit directly below the disk

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>

namespace {

using Roots = SysfsRegistry::Roots;

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(4096)).trimmed();
}

QMap<QString, QString> readUdevProperties(const Roots& roots, const QString& blockDir)
{
    QMap<QString, QString> result;
    const QString dev = readText(blockDir + QStringLiteral("/dev"));
    if (dev.isEmpty() || !QRegularExpression(QStringLiteral("^\\d+:\\d+$")).match(dev).hasMatch())
        return result;
    QFile file(roots.udevData + QStringLiteral("/b") + dev);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (!line.startsWith(QLatin1String("E:")))
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 2)
            result.insert(line.mid(2, equals - 2), line.mid(equals + 1));
    }
    return result;
}

QString blockDirFor(const Roots& roots, const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return QString();
    const QString link = roots.sys + QStringLiteral("/class/block/") + name;
    const QString canonical = QFileInfo(link).canonicalFilePath();
    return canonical.isEmpty() ? QString() : canonical;
}

bool isPartition(const QString& blockDir)
{
    return QFileInfo::exists(blockDir + QStringLiteral("/partition"));
}

// The ancestors of a sysfs directory up to (not including) the sysfs root, nearest first.
QStringList ancestors(const Roots& roots, const QString& dir)
{
    QStringList result;
    const QString top = QFileInfo(roots.sys).canonicalFilePath();
    QString current = QFileInfo(dir).path();
    while (!current.isEmpty() && current != top && current.startsWith(top) && current.size() > top.size()) {
        result << current;
        current = QFileInfo(current).path();
    }
    return result;
}

std::optional<QString> physicalInterconnect(
    const Roots& roots, const QString& name, const QString& blockDir, const QMap<QString, QString>& udev)
{
    const QString sysTop = QFileInfo(roots.sys).canonicalFilePath();
    const QString path = blockDir.mid(sysTop.size()); // /devices/...
    const QString idPath = udev.value(QStringLiteral("ID_PATH"));
    const QString idBus = udev.value(QStringLiteral("ID_BUS"));
    auto pathHas = [&](const char* pattern) {
        return QRegularExpression(QLatin1String(pattern)).match(path).hasMatch();
    };

    if (path.startsWith(QLatin1String("/devices/virtual/")))
        return QStringLiteral("Virtual Interface");
    if (pathHas("/virtio\\d*/") || idPath.startsWith(QLatin1String("virtio")))
        return QStringLiteral("Virtual Interface");
    if (pathHas("/nvme/") || name.startsWith(QLatin1String("nvme")))
        return QStringLiteral("PCI-Express");
    if (pathHas("/usb\\d+/") || idBus == QLatin1String("usb"))
        return QStringLiteral("USB");
    if (pathHas("/fw\\d+") || idPath.contains(QLatin1String("ieee1394")))
        return QStringLiteral("FireWire");
    if (pathHas("/rport-") || idPath.contains(QLatin1String("-fc-")))
        return QStringLiteral("Fibre Channel Interface");
    if (pathHas("/end_device-|/sas_") || idPath.contains(QLatin1String("-sas-")))
        return QStringLiteral("SAS");
    const QRegularExpressionMatch ata = QRegularExpression(QStringLiteral("^(.*/ata\\d+)/")).match(path);
    if (udev.value(QStringLiteral("ID_ATA_SATA")) == QLatin1String("1"))
        return QStringLiteral("SATA");
    if (ata.hasMatch()) {
        // A SATA port reports its link speed ("6.0 Gbps") under link*/ata_link/link*/sata_spd.
        const QDir port(sysTop + ata.captured(1));
        for (const QString& link : port.entryList({QStringLiteral("link*")}, QDir::Dirs)) {
            const QString speed =
                readText(port.filePath(link) + QStringLiteral("/ata_link/") + link + QStringLiteral("/sata_spd"));
            if (speed.endsWith(QLatin1String("Gbps")))
                return QStringLiteral("SATA");
        }
        return QStringLiteral("ATA");
    }
    if (idBus == QLatin1String("ata"))
        return QStringLiteral("ATA");
    if (pathHas("/host\\d+/target") || idBus == QLatin1String("scsi"))
        return QStringLiteral("SCSI");
    return std::nullopt;
}

std::optional<int> usbDeviceSpeed(const Roots& roots, const QString& blockDir)
{
    for (const QString& dir : ancestors(roots, blockDir)) {
        if (!QFileInfo::exists(dir + QStringLiteral("/busnum")) || !QFileInfo::exists(dir + QStringLiteral("/speed")))
            continue;
        bool ok = false;
        const double mbits = readText(dir + QStringLiteral("/speed")).toDouble(&ok);
        if (!ok)
            return std::nullopt;
        if (mbits >= 10000)
            return 4;
        if (mbits >= 5000)
            return 3;
        if (mbits >= 480)
            return 2;
        if (mbits >= 12)
            return 1;
        return 0;
    }
    return std::nullopt;
}

std::optional<QByteArray> deviceLocation(const Roots& roots, const QString& blockDir)
{
    static const QRegularExpression pciName(QStringLiteral("^([0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2})\\.[0-7]$"));
    for (const QString& dir : ancestors(roots, blockDir)) {
        const QRegularExpressionMatch m = pciName.match(QFileInfo(dir).fileName());
        if (!m.hasMatch())
            continue;
        const QString label = readText(dir + QStringLiteral("/label"));
        if (!label.isEmpty())
            return label.toUtf8();
        const QDir slotFolder(roots.sys + QStringLiteral("/bus/pci/slots"));
        for (const QString& slot : slotFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (readText(slotFolder.filePath(slot) + QStringLiteral("/address")) == m.captured(1))
                return (QStringLiteral("Slot ") + slot).toUtf8();
        }
        const QString panel = readText(dir + QStringLiteral("/physical_location/panel"));
        if (!panel.isEmpty() && panel != QLatin1String("unknown"))
            return (panel + QStringLiteral(" panel")).toUtf8();
        return std::nullopt; // the nearest PCI device decides
    }
    return std::nullopt;
}

// The same user-client types the SMART layer looks for.
const char* const kATA_SMART_PlugInType = "24514B7A-2804-11D6-8A02-003065704866";
const char* const kNVMe_SMART_PlugInType = "AA0FA6F9-C2D6-457F-B10B-59A13253292F";

// The partition scheme class of a whole disk, from udev's table type; empty when unknown.
QString partitionSchemeClass(const Roots& roots, const QString& wholeDir)
{
    const QString type = readUdevProperties(roots, wholeDir).value(QStringLiteral("ID_PART_TABLE_TYPE"));
    if (type == QLatin1String("gpt"))
        return QStringLiteral("IOGUIDPartitionScheme");
    if (type == QLatin1String("dos"))
        return QStringLiteral("IOFDiskPartitionScheme");
    if (type == QLatin1String("mac"))
        return QStringLiteral("IOApplePartitionScheme");
    return QString();
}

QString schemeContent(const QString& schemeClass)
{
    if (schemeClass == QLatin1String("IOGUIDPartitionScheme"))
        return QStringLiteral("GUID_partition_scheme");
    if (schemeClass == QLatin1String("IOFDiskPartitionScheme"))
        return QStringLiteral("FDisk_partition_scheme");
    if (schemeClass == QLatin1String("IOApplePartitionScheme"))
        return QStringLiteral("Apple_partition_scheme");
    return QString();
}

// "Content" of a partition from its udev entry type: GPT GUIDs in upper case, a few DOS types.
QString partitionContent(const QString& entryType)
{
    static const QRegularExpression guid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    if (guid.match(entryType).hasMatch())
        return entryType.toUpper();
    bool ok = false;
    const uint type = entryType.toUInt(&ok, 16); // "0x7"
    if (!ok)
        return QString();
    switch (type) {
    case 0x07:
        return QStringLiteral("Windows_NTFS");
    case 0x0b:
    case 0x0c:
        return QStringLiteral("DOS_FAT_32");
    case 0x83:
        return QStringLiteral("Linux");
    case 0xaf:
        return QStringLiteral("Apple_HFS");
    default:
        return QString();
    }
}

QVariantMap blockStatistics(const QString& blockDir)
{
    QVariantMap statistics;
    const QStringList fields = readText(blockDir + QStringLiteral("/stat")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 7)
        return statistics;
    auto number = [&](int index, std::optional<qulonglong>* out) {
        bool ok = false;
        const qulonglong value = fields[index].toULongLong(&ok);
        if (ok)
            *out = value;
    };
    std::optional<qulonglong> reads, readSectors, writes, writeSectors;
    number(0, &reads);
    number(2, &readSectors);
    number(4, &writes);
    number(6, &writeSectors);
    if (reads)
        statistics.insert(QStringLiteral("Operations (Read)"), *reads);
    if (readSectors)
        statistics.insert(QStringLiteral("Bytes (Read)"), qulonglong(*readSectors * 512ull));
    if (writes)
        statistics.insert(QStringLiteral("Operations (Write)"), *writes);
    if (writeSectors)
        statistics.insert(QStringLiteral("Bytes (Write)"), qulonglong(*writeSectors * 512ull));
    return statistics;
}

// The ATA identify data the kernel keeps for the disk (ata_device/devN.M/id under its port, 256
// words in hex); empty when the disk is not behind libata or the data is missing.
QVector<uint16_t> ataIdentifyWords(const Roots& roots, const QString& blockDir)
{
    const QString sysTop = QFileInfo(roots.sys).canonicalFilePath();
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral("^(.*/ata\\d+)/")).match(blockDir.mid(sysTop.size()));
    if (!port.hasMatch())
        return {};
    const QDir portDir(sysTop + port.captured(1));
    for (const QString& link : portDir.entryList({QStringLiteral("link*")}, QDir::Dirs)) {
        const QDir linkDir(portDir.filePath(link));
        for (const QString& dev : linkDir.entryList({QStringLiteral("dev*")}, QDir::Dirs)) {
            const QStringList words =
                readText(linkDir.filePath(dev) + QStringLiteral("/ata_device/") + dev + QStringLiteral("/id"))
                    .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            if (words.size() != 256)
                continue;
            QVector<uint16_t> values;
            values.reserve(256);
            for (const QString& word : words) {
                bool ok = false;
                const uint value = word.toUInt(&ok, 16);
                if (!ok || value > 0xFFFF)
                    break;
                values.append(uint16_t(value));
            }
            if (values.size() == 256)
                return values;
        }
    }
    return {};
}

// SMART support from the ATA identify data: word 82, bit 0.
std::optional<bool> identifySMARTSupport(const QVector<uint16_t>& words)
{
    if (words.size() < 83 || words[82] == 0 || words[82] == 0xFFFF)
        return std::nullopt; // the word is not valid
    return (words[82] & 1) != 0;
}

// An ATA identify string: two characters a word, the first in the high byte, space padded.
QString identifyText(const QVector<uint16_t>& words, int first, int count)
{
    if (words.size() < first + count)
        return QString();
    QByteArray text;
    for (int i = first; i < first + count; ++i) {
        text.append(char(words[i] >> 8));
        text.append(char(words[i] & 0xFF));
    }
    for (char& c : text) {
        if (uchar(c) < 0x20 || uchar(c) > 0x7E)
            c = ' ';
    }
    return QString::fromLatin1(text).trimmed();
}

// udev's *_ENC values keep the device's text with unsafe bytes as \xHH (spaces included), where
// the plain values replace spaces with '_'.
QString decodeUdevText(const QString& encoded)
{
    const QByteArray in = encoded.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out).trimmed();
}

// The unit serial number page (VPD 80h) the kernel read from the disk: 4 header bytes, then
// the serial number, its length in bytes 2-3.
QString vpdSerialNumber(const QString& blockDir)
{
    QFile file(blockDir + QStringLiteral("/device/vpd_pg80"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray page = file.read(260);
    if (page.size() < 4 || uchar(page[1]) != 0x80)
        return QString();
    const int length = (uchar(page[2]) << 8) | uchar(page[3]);
    QByteArray serial = page.mid(4, length);
    for (char& c : serial) {
        if (uchar(c) < 0x20 || uchar(c) > 0x7E)
            c = ' ';
    }
    return QString::fromLatin1(serial).trimmed();
}

// The logical unit's World Wide Name: from the kernel's VPD-page-83 text device/wwid, whose prefix
// names the designator type, else from udev; none for other designators.
struct WorldWideName {
    QByteArray bytes;
    int identifierType = -1; // 3 NAA, 2 EUI-64; -1 when udev gave it without saying which
};

std::optional<WorldWideName> worldWideName(const QString& blockDir, const QMap<QString, QString>& udev)
{
    static const QRegularExpression hex(QStringLiteral("^(?:[0-9a-fA-F]{2}){8,16}$"));
    auto bytes = [](const QString& digits) -> std::optional<QByteArray> {
        if (!hex.match(digits).hasMatch())
            return std::nullopt;
        return QByteArray::fromHex(digits.toLatin1());
    };
    const QString wwid = readText(blockDir + QStringLiteral("/device/wwid"));
    const bool naa = wwid.startsWith(QLatin1String("naa."));
    if (naa || wwid.startsWith(QLatin1String("eui."))) {
        if (const std::optional<QByteArray> wwn = bytes(wwid.mid(4)))
            return WorldWideName{*wwn, naa ? 3 : 2};
    }
    for (const char* key : {"ID_WWN_WITH_EXTENSION", "ID_WWN"}) {
        const QString value = udev.value(QLatin1String(key));
        if (!value.startsWith(QLatin1String("0x")))
            continue;
        if (const std::optional<QByteArray> wwn = bytes(value.mid(2)))
            return WorldWideName{*wwn, -1};
    }
    return std::nullopt;
}

// The "serial" of the nearest USB device above the disk.
QString usbSerialNumber(const Roots& roots, const QString& blockDir)
{
    for (const QString& dir : ancestors(roots, blockDir)) {
        if (QFileInfo::exists(dir + QStringLiteral("/busnum")))
            return readText(dir + QStringLiteral("/serial"));
    }
    return QString();
}

class SysfsEntry : public RegistryEntry, public std::enable_shared_from_this<SysfsEntry> {
public:
    enum class Kind { Media, Device, Scheme };

    SysfsEntry(std::shared_ptr<const Roots> roots, Kind kind, QString name, QString blockDir)
        : fRoots(std::move(roots)), fKind(kind), fName(std::move(name)), fBlockDir(std::move(blockDir))
    {
        if (kind == Kind::Media) {
            fProperties = mediaProperties();
        } else if (kind == Kind::Device) {
            fProperties = deviceProperties();
        } else {
            fSchemeClass = partitionSchemeClass(*fRoots, fBlockDir);
        }
    }

    QString className() const override { return classChain().first(); }
    QStringList classChain() const override
    {
        if (fKind == Kind::Media) {
            QStringList chain{QStringLiteral("IOMedia"), QStringLiteral("IOStorage"), QStringLiteral("IOService")};
            if (fName.startsWith(QLatin1String("sr"))) {
                const QMap<QString, QString> udev = readUdevProperties(*fRoots, fBlockDir);
                if (udev.value(QStringLiteral("ID_CDROM_MEDIA_BD")) == QLatin1String("1"))
                    chain.prepend(QStringLiteral("IOBDMedia"));
                else if (udev.value(QStringLiteral("ID_CDROM_MEDIA_DVD")) == QLatin1String("1"))
                    chain.prepend(QStringLiteral("IODVDMedia"));
                else
                    chain.prepend(QStringLiteral("IOCDMedia"));
            }
            return chain;
        }
        if (fKind == Kind::Scheme)
            return {fSchemeClass, QStringLiteral("IOPartitionScheme"), QStringLiteral("IOStorage"),
                QStringLiteral("IOService")};
        if (fName.startsWith(QLatin1String("loop")))
            return {QStringLiteral("KDIFileBackingStore"), QStringLiteral("IOBlockStorageDevice"),
                QStringLiteral("IOService")};
        return {QStringLiteral("IOBlockStorageDevice"), QStringLiteral("IOService")};
    }
    std::optional<QVariant> property(const QString& key) const override
    {
        // The counters change all the time; they are read when asked for.
        if (fKind == Kind::Media && key == QLatin1String("Statistics")) {
            const QVariantMap statistics = blockStatistics(fBlockDir);
            if (statistics.isEmpty())
                return std::nullopt;
            return QVariant(statistics);
        }
        const auto it = fProperties.constFind(key);
        if (it == fProperties.constEnd())
            return std::nullopt;
        return *it;
    }
    QVariantMap properties() const override
    {
        QVariantMap result = fProperties;
        if (const std::optional<QVariant> statistics = property(QStringLiteral("Statistics")))
            result.insert(QStringLiteral("Statistics"), *statistics);
        return result;
    }

    RegistryEntryPtr parent() const override
    {
        if (fKind == Kind::Device)
            return nullptr;
        if (fKind == Kind::Scheme)
            return std::make_shared<SysfsEntry>(fRoots, Kind::Media, fName, fBlockDir);
        if (isPartition(fBlockDir)) {
            const QString wholeDir = QFileInfo(fBlockDir).path();
            const QString wholeName = QFileInfo(wholeDir).fileName();
            if (!partitionSchemeClass(*fRoots, wholeDir).isEmpty())
                return std::make_shared<SysfsEntry>(fRoots, Kind::Scheme, wholeName, wholeDir);
            return std::make_shared<SysfsEntry>(fRoots, Kind::Media, wholeName, wholeDir);
        }
        return std::make_shared<SysfsEntry>(fRoots, Kind::Device, fName, fBlockDir);
    }

    std::vector<RegistryEntryPtr> children() const override
    {
        std::vector<RegistryEntryPtr> result;
        if (fKind == Kind::Device) {
            result.push_back(std::make_shared<SysfsEntry>(fRoots, Kind::Media, fName, fBlockDir));
            return result;
        }
        if (fKind == Kind::Media && isPartition(fBlockDir))
            return result;
        if (fKind == Kind::Media && !partitionSchemeClass(*fRoots, fBlockDir).isEmpty()) {
            result.push_back(std::make_shared<SysfsEntry>(fRoots, Kind::Scheme, fName, fBlockDir));
            return result;
        }
        const QDir dir(fBlockDir);
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (isPartition(dir.filePath(sub)))
                result.push_back(std::make_shared<SysfsEntry>(fRoots, Kind::Media, sub, dir.filePath(sub)));
        }
        return result;
    }

private:
    QVariantMap mediaProperties() const
    {
        QVariantMap p;
        p.insert(QStringLiteral("BSD Name"), fName);
        bool ok = false;
        const qulonglong sectors = readText(fBlockDir + QStringLiteral("/size")).toULongLong(&ok);
        if (ok)
            p.insert(QStringLiteral("Size"), qulonglong(sectors * 512ull));
        const bool partition = isPartition(fBlockDir);
        p.insert(QStringLiteral("Whole"), !partition);
        const QString wholeDir = partition ? QFileInfo(fBlockDir).path() : fBlockDir;
        const QString removable = readText(wholeDir + QStringLiteral("/removable"));
        if (!removable.isEmpty())
            p.insert(QStringLiteral("Removable"), removable == QLatin1String("1"));
        const QString readOnly = readText(fBlockDir + QStringLiteral("/ro"));
        if (!readOnly.isEmpty())
            p.insert(QStringLiteral("Writable"), readOnly == QLatin1String("0"));
        const QMap<QString, QString> udev = readUdevProperties(*fRoots, fBlockDir);
        const QString content = partition ? partitionContent(udev.value(QStringLiteral("ID_PART_ENTRY_TYPE")))
                                          : schemeContent(partitionSchemeClass(*fRoots, fBlockDir));
        if (!content.isEmpty())
            p.insert(QStringLiteral("Content"), content);
        const QString uuid = partition ? udev.value(QStringLiteral("ID_PART_ENTRY_UUID")) : QString();
        if (!uuid.isEmpty())
            p.insert(QStringLiteral("UUID"), uuid.toUpper());
        return p;
    }

    QVariantMap deviceProperties() const
    {
        QVariantMap p;
        const QMap<QString, QString> udev = readUdevProperties(*fRoots, fBlockDir);
        const std::optional<QString> interconnect = physicalInterconnect(*fRoots, fName, fBlockDir, udev);
        if (interconnect) {
            p.insert(QStringLiteral("Protocol Characteristics"),
                QVariantMap{{QStringLiteral("Physical Interconnect"), *interconnect}});
            if (*interconnect == QLatin1String("USB")) {
                if (const std::optional<int> speed = usbDeviceSpeed(*fRoots, fBlockDir))
                    p.insert(QStringLiteral("Device Speed"), *speed);
            }
        }
        if (const std::optional<QByteArray> location = deviceLocation(*fRoots, fBlockDir))
            p.insert(QStringLiteral("io-device-location"), *location);

        const bool scsiFamily = interconnect &&
            (*interconnect == QLatin1String("SCSI") || *interconnect == QLatin1String("SAS") ||
                *interconnect == QLatin1String("Fibre Channel Interface"));
        if (scsiFamily) {
            if (const std::optional<WorldWideName> wwn = worldWideName(fBlockDir, udev)) {
                QVariantMap protocol = p.value(QStringLiteral("Protocol Characteristics")).toMap();
                protocol.insert(QStringLiteral("Node World Wide Name"), wwn->bytes);
                p.insert(QStringLiteral("Protocol Characteristics"), protocol);
                QVariantMap identification{{QStringLiteral("Identifier"), wwn->bytes}, {QStringLiteral("Code Set"), 1},
                    {QStringLiteral("Association"), 0}};
                if (wwn->identifierType >= 0)
                    identification.insert(QStringLiteral("Identifier Type"), wwn->identifierType);
                p.insert(QStringLiteral("INQUIRY Device Identification"), QVariantList{identification});
            }
        }

        // Identity as the kernel has it: udev's plain ID_MODEL has spaces turned into '_', and
        // SCSI INQUIRY fields (device/model, device/rev) cut ATA texts to 16 and 4 characters,
        // so the ATA identify data and the full NVMe texts come first where they exist.
        const QVector<uint16_t> identify = ataIdentifyWords(*fRoots, fBlockDir);
        QVariantMap characteristics;
        auto add = [&](const char* key, std::initializer_list<QString> sources) {
            for (const QString& value : sources) {
                if (!value.trimmed().isEmpty()) {
                    characteristics.insert(QLatin1String(key), value.trimmed());
                    return;
                }
            }
        };
        auto device = [&](const char* file) {
            return readText(fBlockDir + QStringLiteral("/device/") + QLatin1String(file));
        };
        add("Product Name",
            {decodeUdevText(udev.value(QStringLiteral("ID_MODEL_ENC"))), identifyText(identify, 27, 20),
                device("model"), udev.value(QStringLiteral("ID_MODEL"))});
        add("Vendor Name", {device("vendor")});
        if (characteristics.value(QStringLiteral("Vendor Name")).toString() == QLatin1String("ATA"))
            characteristics.remove(QStringLiteral("Vendor Name"));
        add("Serial Number",
            {udev.value(QStringLiteral("ID_SERIAL_SHORT")), vpdSerialNumber(fBlockDir), identifyText(identify, 10, 10),
                device("serial")});
        add("Product Revision Level",
            {udev.value(QStringLiteral("ID_REVISION")), device("firmware_rev"), identifyText(identify, 23, 4),
                device("rev")});
        const QString rotational = readText(fBlockDir + QStringLiteral("/queue/rotational"));
        if (rotational == QLatin1String("0"))
            characteristics.insert(QStringLiteral("Medium Type"), QStringLiteral("Solid State"));
        else if (rotational == QLatin1String("1"))
            characteristics.insert(QStringLiteral("Medium Type"), QStringLiteral("Rotational"));
        if (!characteristics.isEmpty())
            p.insert(QStringLiteral("Device Characteristics"), characteristics);

        const QString bus = interconnect.value_or(QString());
        const bool ata = bus == QLatin1String("SATA") || bus == QLatin1String("ATA");
        const bool usb = bus == QLatin1String("USB");
        const bool nvme = bus == QLatin1String("PCI-Express") && fName.startsWith(QLatin1String("nvme"));
        const bool ataCommands = ata || (usb && udev.value(QStringLiteral("ID_ATA")) == QLatin1String("1"));
        if (ataCommands) {
            p.insert(QStringLiteral("IOCFPlugInTypes"),
                QVariantMap{{QLatin1String(kATA_SMART_PlugInType), QStringLiteral("ATA SMART")}});
            const QString feature = udev.value(QStringLiteral("ID_ATA_FEATURE_SET_SMART"));
            std::optional<bool> capable;
            if (!feature.isEmpty())
                capable = feature == QLatin1String("1");
            else if (ata)
                capable = identifySMARTSupport(identify);
            if (capable)
                p.insert(QStringLiteral("SMART Capable"), *capable);
        }
        if (nvme) {
            p.insert(QStringLiteral("IOCFPlugInTypes"),
                QVariantMap{{QLatin1String(kNVMe_SMART_PlugInType), QStringLiteral("NVMe SMART")}});
            p.insert(QStringLiteral("NVMe SMART Capable"), true);
            bool ok = false;
            qulonglong nsid = readText(fBlockDir + QStringLiteral("/nsid")).toULongLong(&ok);
            if (!ok) {
                const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^nvme\\d+n(\\d+)$")).match(fName);
                if (m.hasMatch())
                    nsid = m.captured(1).toULongLong(&ok);
            }
            if (ok)
                p.insert(QStringLiteral("NamespaceID"), nsid);
            const QString serial = readText(fBlockDir + QStringLiteral("/device/serial"));
            if (!serial.isEmpty())
                p.insert(QStringLiteral("device serial"), serial);
        } else if (ata && characteristics.contains(QStringLiteral("Serial Number"))) {
            p.insert(QStringLiteral("device serial"), characteristics.value(QStringLiteral("Serial Number")));
        }
        if (usb) {
            const QString serial = usbSerialNumber(*fRoots, fBlockDir);
            if (!serial.isEmpty())
                p.insert(QStringLiteral("USB Serial Number"), serial);
        }
        return p;
    }

    std::shared_ptr<const Roots> fRoots;
    Kind fKind;
    QString fName;
    QString fBlockDir;
    QVariantMap fProperties;
    QString fSchemeClass; // Scheme entries
};

} // namespace

SysfsRegistry::SysfsRegistry(QString sysRoot, QString udevDataFolder)
    : fRoots(std::make_shared<Roots>(Roots{std::move(sysRoot), std::move(udevDataFolder)}))
{
}

RegistryEntryPtr SysfsRegistry::entryForBSDName(const QString& bsdName) const
{
    const QString blockDir = blockDirFor(*fRoots, bsdName);
    if (blockDir.isEmpty())
        return nullptr;
    return std::make_shared<SysfsEntry>(fRoots, SysfsEntry::Kind::Media, bsdName, blockDir);
}

std::vector<RegistryEntryPtr> SysfsRegistry::entriesMatchingClass(const QString& className) const
{
    std::vector<RegistryEntryPtr> result;
    const QDir classDir(fRoots->sys + QStringLiteral("/class/block"));
    for (const QString& name : classDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        const QString blockDir = blockDirFor(*fRoots, name);
        if (blockDir.isEmpty())
            continue;
        auto media = std::make_shared<SysfsEntry>(fRoots, SysfsEntry::Kind::Media, name, blockDir);
        if (media->conformsTo(className))
            result.push_back(media);
        if (!isPartition(blockDir)) {
            auto device = std::make_shared<SysfsEntry>(fRoots, SysfsEntry::Kind::Device, name, blockDir);
            if (device->conformsTo(className))
                result.push_back(device);
            if (!partitionSchemeClass(*fRoots, blockDir).isEmpty()) {
                auto scheme = std::make_shared<SysfsEntry>(fRoots, SysfsEntry::Kind::Scheme, name, blockDir);
                if (scheme->conformsTo(className))
                    result.push_back(scheme);
            }
        }
    }
    return result;
}
