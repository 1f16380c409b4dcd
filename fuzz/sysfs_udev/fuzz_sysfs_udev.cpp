// Fuzz target: what the kernel and udev say about a disk, through SysfsRegistry.
//
// A fixed tree holds a SATA disk sda (8:0) with a partition sda1 behind port ata1. The input is
// split at zero bytes into the contents of: the udev record b8:0, block/sda/stat, block/sda/size,
// device/wwid, the port's ATA identify words, the link's sata_spd, device/model and
// queue/rotational. Both entries, their parents and children and every property are then read.
// Sizes stay what size says in 512-byte sectors; nothing else is checked but memory safety.
#include "platform/RegistryEntry.h"
#include "platform/SysfsRegistry.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>

namespace {

char gRoot[] = "/tmp/corvane-fuzz-sysfs-XXXXXX";
QString gSys;
QString gUdev;
const QString kPort = QStringLiteral("devices/pci0000:00/0000:00:17.0/ata1");
const QString kDevice = kPort + QStringLiteral("/host0/target0:0:0/0:0:0:0");
const QString kBlock = kDevice + QStringLiteral("/block/sda");

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void write(const QString& path, const QByteArray& content)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void readAll(const RegistryEntryPtr& entry, int depth)
{
    if (!entry || depth > 8)
        return;
    (void)entry->className();
    (void)entry->classChain();
    (void)entry->properties();
    (void)entry->searchProperty(QStringLiteral("Protocol Characteristics"));
    for (const RegistryEntryPtr& child : entry->children())
        (void)child->properties();
    readAll(entry->parent(), depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!mkdtemp(gRoot))
        std::abort();
    std::atexit([] { QDir(QString::fromLocal8Bit(gRoot)).removeRecursively(); });
    gSys = QString::fromLocal8Bit(gRoot) + QStringLiteral("/sys");
    gUdev = QString::fromLocal8Bit(gRoot) + QStringLiteral("/udev");
    QDir().mkpath(gUdev);
    write(gSys + QLatin1Char('/') + kBlock + QStringLiteral("/dev"), "8:0\n");
    write(gSys + QLatin1Char('/') + kBlock + QStringLiteral("/removable"), "0\n");
    write(gSys + QLatin1Char('/') + kBlock + QStringLiteral("/ro"), "0\n");
    write(gSys + QLatin1Char('/') + kBlock + QStringLiteral("/sda1/size"), "2048\n");
    write(gSys + QLatin1Char('/') + kBlock + QStringLiteral("/sda1/partition"), "1\n");
    write(gSys + QLatin1Char('/') + kBlock + QStringLiteral("/sda1/dev"), "8:1\n");
    QDir().mkpath(gSys + QStringLiteral("/class/block"));
    check(QFile::link(gSys + QLatin1Char('/') + kBlock, gSys + QStringLiteral("/class/block/sda")));
    check(QFile::link(
        gSys + QLatin1Char('/') + kBlock + QStringLiteral("/sda1"), gSys + QStringLiteral("/class/block/sda1")));
    check(QFile::link(gSys + QLatin1Char('/') + kDevice, gSys + QLatin1Char('/') + kBlock + QStringLiteral("/device")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<QByteArray> fields = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    while (fields.size() < 8)
        fields << QByteArray();
    write(gUdev + QStringLiteral("/b8:0"), fields[0]);
    write(gSys + QLatin1Char('/') + kBlock + QStringLiteral("/stat"), fields[1]);
    write(gSys + QLatin1Char('/') + kBlock + QStringLiteral("/size"), fields[2]);
    write(gSys + QLatin1Char('/') + kDevice + QStringLiteral("/wwid"), fields[3]);
    write(gSys + QLatin1Char('/') + kPort + QStringLiteral("/link1/dev1.0/ata_device/dev1.0/id"), fields[4]);
    write(gSys + QLatin1Char('/') + kPort + QStringLiteral("/link1/ata_link/link1/sata_spd"), fields[5]);
    write(gSys + QLatin1Char('/') + kDevice + QStringLiteral("/model"), fields[6]);
    write(gSys + QLatin1Char('/') + kBlock + QStringLiteral("/queue/rotational"), fields[7]);

    SysfsRegistry registry(gSys, gUdev);
    const RegistryEntryPtr disk = registry.entryForBSDName(QStringLiteral("sda"));
    check(disk != nullptr);
    bool ok = false;
    const qulonglong sectors = fields[2].trimmed().toULongLong(&ok);
    const std::optional<QVariant> sizeProperty = disk->property(QStringLiteral("Size"));
    if (sizeProperty && ok && sectors < (1ULL << 54))
        check(sizeProperty->toULongLong() == sectors * 512);
    readAll(disk, 0);
    readAll(registry.entryForBSDName(QStringLiteral("sda1")), 0);
    for (const RegistryEntryPtr& entry : registry.entriesMatchingClass(QStringLiteral("IOMedia")))
        (void)entry->properties();
    return 0;
}
