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
//   "Device Characteristics": "Product Name" <- udev ID_MODEL, else device/model;
//      "Vendor Name" <- device/vendor; "Serial Number" <- udev ID_SERIAL_SHORT, else device/serial;
//      "Product Revision Level" <- udev ID_REVISION, else device/rev (each only when known)

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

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

std::optional<QString> physicalInterconnect(const Roots& roots, const QString& name, const QString& blockDir,
                                            const QMap<QString, QString>& udev)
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
            const QString speed = readText(port.filePath(link) + QStringLiteral("/ata_link/") + link
                                           + QStringLiteral("/sata_spd"));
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

class SysfsEntry : public RegistryEntry, public std::enable_shared_from_this<SysfsEntry> {
public:
    enum class Kind { Media, Device };

    SysfsEntry(std::shared_ptr<const Roots> roots, Kind kind, QString name, QString blockDir)
        : fRoots(std::move(roots)), fKind(kind), fName(std::move(name)), fBlockDir(std::move(blockDir))
    {
        fProperties = kind == Kind::Media ? mediaProperties() : deviceProperties();
    }

    QString className() const override { return classChain().first(); }
    QStringList classChain() const override
    {
        if (fKind == Kind::Media)
            return {QStringLiteral("IOMedia"), QStringLiteral("IOStorage"), QStringLiteral("IOService")};
        return {QStringLiteral("IOBlockStorageDevice"), QStringLiteral("IOService")};
    }
    std::optional<QVariant> property(const QString& key) const override
    {
        const auto it = fProperties.constFind(key);
        if (it == fProperties.constEnd())
            return std::nullopt;
        return *it;
    }
    QVariantMap properties() const override { return fProperties; }

    RegistryEntryPtr parent() const override
    {
        if (fKind == Kind::Device)
            return nullptr;
        if (isPartition(fBlockDir)) {
            const QString wholeDir = QFileInfo(fBlockDir).path();
            return std::make_shared<SysfsEntry>(fRoots, Kind::Media, QFileInfo(wholeDir).fileName(), wholeDir);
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
        if (isPartition(fBlockDir))
            return result;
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

        QVariantMap characteristics;
        auto add = [&](const char* key, const QString& udevKey, const char* sysfsFile) {
            QString value = udevKey.isEmpty() ? QString() : udev.value(udevKey);
            if (value.isEmpty() && sysfsFile)
                value = readText(fBlockDir + QStringLiteral("/device/") + QLatin1String(sysfsFile));
            if (!value.isEmpty())
                characteristics.insert(QLatin1String(key), value);
        };
        add("Product Name", QStringLiteral("ID_MODEL"), "model");
        add("Vendor Name", QString(), "vendor");
        add("Serial Number", QStringLiteral("ID_SERIAL_SHORT"), "serial");
        add("Product Revision Level", QStringLiteral("ID_REVISION"), "rev");
        if (!characteristics.isEmpty())
            p.insert(QStringLiteral("Device Characteristics"), characteristics);
        return p;
    }

    std::shared_ptr<const Roots> fRoots;
    Kind fKind;
    QString fName;
    QString fBlockDir;
    QVariantMap fProperties;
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
        }
    }
    return result;
}
