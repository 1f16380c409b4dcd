#include "MdSysfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// The first line of a sysfs attribute, trimmed; none when it cannot be read.
std::optional<QByteArray> readAttribute(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.read(4096);
    const qsizetype newline = content.indexOf('\n');
    return (newline >= 0 ? content.left(newline) : content).trimmed();
}

QByteArray readText(const QString& path)
{
    return readAttribute(path).value_or(QByteArray());
}

uint64_t readNumber(const QString& path)
{
    bool ok = false;
    const uint64_t value = readText(path).toULongLong(&ok);
    return ok ? value : 0;
}

} // namespace

uint64_t StableID64(const QByteArray& text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= uint8_t(c);
        hash *= 0x100000001b3ull;
    }
    return hash == 0 ? 1 : hash;
}

QByteArray CleanIdentityText(const QByteArray& raw)
{
    QByteArray text;
    for (char c : raw)
        if (uint8_t(c) >= 0x20 && uint8_t(c) < 0x7f)
            text.append(c);
    return text.simplified();
}

MdSysfs::MdSysfs(QString sysfsRoot, QString devRoot) : fSysfsRoot(std::move(sysfsRoot)), fDevRoot(std::move(devRoot))
{
}

QString MdSysfs::arrayFolder(const QByteArray& kernelName) const
{
    return fSysfsRoot + QStringLiteral("/block/") + QString::fromLatin1(kernelName) + QStringLiteral("/md");
}

std::vector<MdArray> MdSysfs::readArrays() const
{
    std::vector<MdArray> arrays;
    const QStringList names = QDir(fSysfsRoot + QStringLiteral("/block"))
                                  .entryList({QStringLiteral("md*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        if (auto array = readArray(name.toLatin1()))
            arrays.push_back(std::move(*array));
    return arrays;
}

std::optional<MdArray> MdSysfs::readArray(const QByteArray& kernelName) const
{
    // Kernel names come from sysfs listings or a client's request; nothing else is a path here.
    if (kernelName.isEmpty() || kernelName.contains('/') || kernelName.startsWith('.'))
        return std::nullopt;
    const QString folder = arrayFolder(kernelName);
    const std::optional<QByteArray> state = readAttribute(folder + QStringLiteral("/array_state"));
    if (!state)
        return std::nullopt;
    MdArray array;
    array.kernelName = kernelName;
    array.arrayState = *state;
    array.level = readText(folder + QStringLiteral("/level"));
    array.raidDisks = int(readNumber(folder + QStringLiteral("/raid_disks")));
    array.degraded = int(readNumber(folder + QStringLiteral("/degraded")));
    const QByteArray action = readText(folder + QStringLiteral("/sync_action"));
    array.syncAction = action.isEmpty() ? QByteArray("idle") : action;
    array.lastSyncAction = readText(folder + QStringLiteral("/last_sync_action"));
    array.mismatchCount = readNumber(folder + QStringLiteral("/mismatch_cnt"));
    const QByteArray resyncStart = readText(folder + QStringLiteral("/resync_start"));
    array.resyncPending = !resyncStart.isEmpty() && resyncStart != "none";
    array.uuid = readText(folder + QStringLiteral("/uuid"));
    array.name = volumeName(kernelName);
    array.volumeID = StableID64("md-volume:" + (array.uuid.isEmpty() ? array.name : array.uuid));
    if (array.syncRunning())
        array.syncCompleted = readSyncCompleted(kernelName);

    const QStringList memberFolders =
        QDir(folder).entryList({QStringLiteral("dev-*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& memberFolder : memberFolders) {
        const QString path = folder + QLatin1Char('/') + memberFolder;
        MdMember member;
        member.kernelName = memberFolder.mid(4).toLatin1();
        const QList<QByteArray> flags = readText(path + QStringLiteral("/state")).split(',');
        member.faulty = flags.contains("faulty");
        member.inSync = flags.contains("in_sync");
        member.spare = flags.contains("spare");
        const QByteArray slot = readText(path + QStringLiteral("/slot"));
        bool ok = false;
        const int slotNumber = slot.toInt(&ok);
        if (ok)
            member.slot = slotNumber;
        member.errors = readNumber(path + QStringLiteral("/errors"));
        readMemberIdentity(array, &member);
        array.members.push_back(std::move(member));
    }
    return array;
}

void MdSysfs::readMemberIdentity(const MdArray& array, MdMember* member) const
{
    const QString device = fSysfsRoot + QStringLiteral("/class/block/") + QString::fromLatin1(member->kernelName);
    const QFileInfo info(device);
    const bool isPartition = QFileInfo::exists(device + QStringLiteral("/partition"));
    // A partition's folder sits inside its disk's folder.
    const QString disk = isPartition ? QFileInfo(info.canonicalFilePath()).path() : device;

    QByteArray identity;
    for (const char* candidate : {"/device/wwid", "/wwid"}) {
        identity = CleanIdentityText(readText(disk + QLatin1String(candidate)));
        if (!identity.isEmpty())
            break;
    }
    if (identity.isEmpty())
        identity = CleanIdentityText(readText(disk + QStringLiteral("/device/serial")));
    if (identity.isEmpty()) {
        // SCSI and ATA disks: the unit serial number page, after its four-byte header.
        QFile page(disk + QStringLiteral("/device/vpd_pg80"));
        if (page.open(QIODevice::ReadOnly))
            identity = CleanIdentityText(page.read(256).mid(4));
    }
    if (!identity.isEmpty()) {
        if (isPartition)
            identity += "-part" + readText(device + QStringLiteral("/partition"));
        member->diskID = StableID64("disk:" + identity);
    } else {
        // Without a hardware identity the array and the member's name are the best there is.
        member->diskID = StableID64("md-member:" + array.uuid + ':' + member->kernelName);
    }

    QFile uevent(device + QStringLiteral("/uevent"));
    if (uevent.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : uevent.read(8192).split('\n'))
            if (line.startsWith("PARTNAME="))
                member->label = CleanIdentityText(line.mid(9));
    }
    if (member->label.isEmpty())
        member->label = CleanIdentityText(readText(disk + QStringLiteral("/device/model")));
}

QByteArray MdSysfs::volumeName(const QByteArray& kernelName) const
{
    // /dev/md/NAME links, made by udev or mdadm, name the array the way its owner does.
    const QDir links(fDevRoot + QStringLiteral("/md"));
    const QFileInfoList entries = links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!entry.isSymLink())
            continue;
        const QString target = entry.symLinkTarget();
        if (QFileInfo(target).fileName().toLatin1() == kernelName)
            return entry.fileName().toUtf8();
    }
    return kernelName;
}

QStringList MdSysfs::notifiedAttributes(const MdArray& array) const
{
    const QString folder = arrayFolder(array.kernelName);
    QStringList paths{folder + QStringLiteral("/array_state"), folder + QStringLiteral("/degraded"),
        folder + QStringLiteral("/sync_action")};
    for (const MdMember& member : array.members) {
        const QString memberFolder = folder + QStringLiteral("/dev-") + QString::fromLatin1(member.kernelName);
        paths << memberFolder + QStringLiteral("/state") << memberFolder + QStringLiteral("/errors");
    }
    return paths;
}

std::optional<std::pair<uint64_t, uint64_t>> MdSysfs::readSyncCompleted(const QByteArray& kernelName) const
{
    const QList<QByteArray> parts = readText(arrayFolder(kernelName) + QStringLiteral("/sync_completed")).split('/');
    if (parts.size() != 2)
        return std::nullopt;
    bool okDone = false, okTotal = false;
    const uint64_t done = parts[0].trimmed().toULongLong(&okDone);
    const uint64_t total = parts[1].trimmed().toULongLong(&okTotal);
    if (!okDone || !okTotal || total == 0)
        return std::nullopt;
    return std::make_pair(done, total);
}

bool MdSysfs::writeSyncAction(const QByteArray& kernelName, const QByteArray& action, QString* error) const
{
    QFile file(arrayFolder(kernelName) + QStringLiteral("/sync_action"));
    // sysfs takes the whole value in one write; no truncation, no creation.
    if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(action + '\n') != action.size() + 1) {
        *error = file.errorString();
        return false;
    }
    return true;
}
