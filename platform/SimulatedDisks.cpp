#include "platform/SimulatedDisks.h"

#include "platform/AtaSmartDevice.h"
#include "platform/NvmeSmartDevice.h"
#include "platform/Registry.h"
#include "util/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// The user-client types a registry entry lists in "IOCFPlugInTypes" when it takes ATA SMART or
// NVMe SMART commands (the same keys the system registry writes).
const char* const kAtaSmartPlugInType = "24514B7A-2804-11D6-8A02-003065704866";
const char* const kNvmeSmartPlugInType = "AA0FA6F9-C2D6-457F-B10B-59A13253292F";

constexpr uint32_t kDefaultBlockSize = 512;

enum class SmartFamily { None, Ata, Nvme };

bool listsPlugInType(const RegistryEntryPtr& entry, const char* type)
{
    const std::optional<QVariant> types = entry->property(QStringLiteral("IOCFPlugInTypes"));
    return types && types->typeId() == QMetaType::QVariantMap && types->toMap().contains(QLatin1String(type));
}

bool isTrue(const RegistryEntryPtr& entry, const char* key)
{
    const std::optional<QVariant> value = entry->property(QLatin1String(key));
    return value && value->typeId() == QMetaType::Bool && value->toBool();
}

// Which SMART pages the agent will ask the disk for.
SmartFamily smartFamilyOf(const RegistryEntryPtr& media)
{
    bool ata = false;
    for (RegistryEntryPtr entry = media; entry; entry = entry->parent()) {
        if (listsPlugInType(entry, kNvmeSmartPlugInType) || isTrue(entry, "NVMe SMART Capable"))
            return SmartFamily::Nvme;
        ata = ata || listsPlugInType(entry, kAtaSmartPlugInType) || isTrue(entry, "SMART Capable");
    }
    return ata ? SmartFamily::Ata : SmartFamily::None;
}

bool isWhole(const RegistryEntryPtr& media)
{
    const std::optional<QVariant> whole = media->property(QStringLiteral("Whole"));
    if (whole)
        return whole->typeId() != QMetaType::Bool || whole->toBool();
    for (RegistryEntryPtr entry = media->parent(); entry; entry = entry->parent()) {
        if (entry->conformsTo(QStringLiteral("IOMedia")))
            return false;
    }
    return true;
}

// A non-negative number property; none when absent. False when present but not a number.
bool numberProperty(const RegistryEntryPtr& media, const char* key, std::optional<uint64_t>* value)
{
    const std::optional<QVariant> property = media->property(QLatin1String(key));
    if (!property)
        return true;
    bool ok = false;
    const qulonglong number = property->toULongLong(&ok);
    if (!ok || property->typeId() == QMetaType::QString || property->typeId() == QMetaType::Bool)
        return false;
    *value = number;
    return true;
}

struct SmartFile {
    const char* suffix;
    SmartFamily family;
    qint64 size; // the page size; 0 for a marker file
};
constexpr SmartFile kSmartFiles[] = {
    {"ata-smart", SmartFamily::Ata, qint64(kAtaSmartDataSize)},
    {"ata-exceeded", SmartFamily::Ata, 0},
    {"nvme-log", SmartFamily::Nvme, qint64(kNvmeHealthLogSize)},
    {"nvme-ctrl", SmartFamily::Nvme, qint64(kNvmeIdentifySize)},
    {"nvme-ns", SmartFamily::Nvme, qint64(kNvmeIdentifySize)},
};

bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

// Every SMART file names a whole disk of the matching family, is readable and fits its page.
bool checkSmartFiles(const QDir& dir, const QHash<QString, SmartFamily>& families, QString* error)
{
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files, QDir::Name)) {
        const SmartFile* kind = nullptr;
        for (const SmartFile& file : kSmartFiles) {
            if (info.suffix() == QLatin1String(file.suffix))
                kind = &file;
        }
        if (!kind)
            continue;
        const QString name = info.completeBaseName();
        const auto family = families.constFind(name);
        if (family == families.constEnd())
            return fail(error,
                info.fileName() + QStringLiteral(": registry.plist lists no whole disk \"") + name +
                    QStringLiteral("\""));
        if (*family != kind->family)
            return fail(error,
                info.fileName() + QStringLiteral(": disk \"") + name + QStringLiteral("\" is not an ") +
                    (kind->family == SmartFamily::Ata ? QStringLiteral("ATA SMART") : QStringLiteral("NVMe SMART")) +
                    QStringLiteral(" disk in registry.plist"));
        if (kind->size > 0) {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly))
                return fail(error,
                    info.fileName() + QStringLiteral(": cannot be read (") + file.errorString() + QLatin1Char(')'));
            if (info.size() > kind->size)
                return fail(error,
                    info.fileName() +
                        QStringLiteral(": %1 bytes, longer than the %2-byte page").arg(info.size()).arg(kind->size));
        }
    }
    for (auto it = families.constBegin(); it != families.constEnd(); ++it) {
        const char* required = it.value() == SmartFamily::Ata ? "ata-smart"
            : it.value() == SmartFamily::Nvme                 ? "nvme-log"
                                                              : nullptr;
        if (required && !dir.exists(it.key() + QLatin1Char('.') + QLatin1String(required)))
            return fail(error,
                QStringLiteral("disk \"") + it.key() + QStringLiteral("\" reads SMART data but ") + it.key() +
                    QLatin1Char('.') + QLatin1String(required) + QStringLiteral(" is missing"));
    }
    return true;
}

} // namespace

std::optional<SimulatedDisks> LoadSimulatedDisks(const QString& folder, QString* error)
{
    QString problem;
    auto failed = [&](const QString& message) -> std::optional<SimulatedDisks> {
        if (error)
            *error = QStringLiteral("Disk simulation folder ") + folder + QStringLiteral(": ") + message;
        return std::nullopt;
    };

    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists())
        return failed(QStringLiteral("does not exist"));
    if (!folderInfo.isDir())
        return failed(QStringLiteral("is not a folder"));
    const QDir dir(folderInfo.absoluteFilePath());
    const QString registryPath = dir.filePath(QStringLiteral("registry.plist"));
    if (!QFileInfo::exists(registryPath))
        return failed(QStringLiteral("registry.plist is missing"));
    const std::optional<QVariant> fixture = PropertyList::read(registryPath, &problem);
    if (!fixture)
        return failed(QStringLiteral("registry.plist: ") + problem);
    std::shared_ptr<FakeRegistry> registry = FakeRegistry::fromVariant(*fixture, &problem);
    if (!registry)
        return failed(QStringLiteral("registry.plist: ") + problem);

    SimulatedDisks disks;
    disks.registry = registry;
    disks.arbitration = std::make_shared<FakeDiskArbitration>();
    QSet<QString> names;
    QHash<QString, SmartFamily> families;
    for (const RegistryEntryPtr& media : registry->entriesMatchingClass(QStringLiteral("IOMedia"))) {
        const std::optional<QVariant> nameValue = media->property(QStringLiteral("BSD Name"));
        if (!nameValue)
            continue; // not a block device of its own
        const QString name = nameValue->toString();
        if (nameValue->typeId() != QMetaType::QString || SmartDevicePath(name).isEmpty())
            return failed(QStringLiteral("registry.plist: \"") + name +
                QStringLiteral("\" is not a device name (letters, digits, '_', '-', '.')"));
        if (names.contains(name))
            return failed(QStringLiteral("registry.plist: \"") + name + QStringLiteral("\" is listed twice"));
        names.insert(name);

        std::optional<uint64_t> size, blockSize;
        if (!numberProperty(media, "Size", &size) || !numberProperty(media, "Preferred Block Size", &blockSize) ||
            (blockSize && (*blockSize == 0 || *blockSize > 0xFFFFFFFFull)))
            return failed(QStringLiteral("registry.plist: \"") + name +
                QStringLiteral("\" has a \"Size\" or \"Preferred Block Size\" that is not a size"));
        if (!size)
            return failed(QStringLiteral("registry.plist: \"") + name + QStringLiteral("\" has no \"Size\""));

        DiskDescription description;
        description.mediaSize = *size;
        description.mediaBlockSize = uint32_t(blockSize.value_or(kDefaultBlockSize));
        description.mediaWhole = isWhole(media);
        description.mediaKind = QStringLiteral("IOMedia");
        disks.arbitration->addDisk(name, description);
        if (description.mediaWhole) {
            disks.wholeDisks << name;
            families.insert(name, smartFamilyOf(media));
        }
    }
    if (disks.wholeDisks.isEmpty())
        return failed(QStringLiteral("registry.plist lists no whole disk (an IOMedia entry with a \"BSD Name\")"));
    if (!checkSmartFiles(dir, families, &problem))
        return failed(problem);
    disks.smart = ReplaySmartDeviceProvider::fromFolder(dir.path());
    return disks;
}

std::shared_ptr<DiskArbitration> InstallSimulatedDisks(const SimulatedDisks& disks)
{
    Registry::setShared(disks.registry);
    SmartDeviceProvider::setShared(disks.smart);
    return disks.arbitration;
}

std::shared_ptr<DiskArbitration> InstallSimulatedDisksFromFolder(const QString& folder, QString* error)
{
    const std::optional<SimulatedDisks> disks = LoadSimulatedDisks(folder, error);
    if (!disks)
        return nullptr;
    return InstallSimulatedDisks(*disks);
}
