/*
 * Builds, inside a temporary directory that is removed with the object, plain files and symlinks
 * laid out like sysfs block folders and a dev tree, for the md daemon's --sysfs and --dev options.
 * Disks and partitions go under class/block, arrays and their members under block/<md>/md, and
 * named arrays get a link under dev/md. Tests change attributes through set, setMember and the
 * remove calls, let the daemon rescan, and read back what it wrote through get. Every file is
 * written through one helper that creates parent folders and truncates.
 */
#pragma once
// A sysfs and /dev tree of plain files shaped like the kernel's md folders, for the md daemon's
// tests: disks with their identity, partitions, arrays with their members, /dev/md/NAME links.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <initializer_list>
#include <utility>

class FakeMdTree {
public:
    QString sys() const { return fDir.path() + QStringLiteral("/sys"); }
    QString dev() const { return fDir.path() + QStringLiteral("/dev"); }

    // A whole disk; wwid or vpd serial may be empty.
    void addDisk(const QString& disk, const QByteArray& wwid, const QByteArray& model, const QByteArray& vpdSerial = {})
    {
        // Each piece of identity is written only when given, so a disk can lack a wwid, a model or
        // a vpd serial.
        const QString folder = sys() + QStringLiteral("/class/block/") + disk;
        if (!wwid.isEmpty())
            write(folder + QStringLiteral("/device/wwid"), wwid + '\n');
        if (!model.isEmpty())
            write(folder + QStringLiteral("/device/model"), model + "  \n");
        if (!vpdSerial.isEmpty())
            write(folder + QStringLiteral("/device/vpd_pg80"), QByteArray("\x00\x80\x00\x14", 4) + vpdSerial);
        write(folder + QStringLiteral("/uevent"), "DEVTYPE=disk\n");
    }
    // A partition inside its disk's folder, reached through class/block/<part> as in sysfs.
    void addPartition(const QString& disk, const QString& part, int number, const QByteArray& partName = {})
    {
        // The partition folder sits inside its disk's folder, and the relative link
        // class/block/<part> → <disk>/<part> resolves from class/block, so both paths reach the
        // same files.
        const QString folder = sys() + QStringLiteral("/class/block/") + disk + QLatin1Char('/') + part;
        write(folder + QStringLiteral("/partition"), QByteArray::number(number) + '\n');
        write(folder + QStringLiteral("/uevent"),
            "DEVTYPE=partition\n" + (partName.isEmpty() ? QByteArray() : "PARTNAME=" + partName + '\n'));
        QFile::link(disk + QLatin1Char('/') + part, sys() + QStringLiteral("/class/block/") + part);
    }

    // Every array starts clean, not degraded and idle; tests then override single attributes
    // through set. A name adds dev/md/<name> as a relative link to ../<md>.
    void addArray(
        const QString& md, const QByteArray& level, int raidDisks, const QByteArray& uuid, const QString& name = {})
    {
        set(md, "level", level);
        set(md, "raid_disks", QByteArray::number(raidDisks));
        set(md, "array_state", "clean");
        set(md, "degraded", "0");
        set(md, "sync_action", "idle");
        set(md, "last_sync_action", "none");
        set(md, "mismatch_cnt", "0");
        set(md, "resync_start", "none");
        set(md, "sync_completed", "none");
        set(md, "uuid", uuid);
        if (!name.isEmpty()) {
            QDir().mkpath(dev() + QStringLiteral("/md"));
            QFile::link(QStringLiteral("../") + md, dev() + QStringLiteral("/md/") + name);
        }
    }
    void set(const QString& md, const char* attribute, const QByteArray& value)
    {
        // Overwrites the attribute with the value plus a newline, creating the array folder when
        // needed.
        write(arrayFolder(md) + QLatin1Char('/') + QLatin1String(attribute), value + '\n');
    }
    QByteArray get(const QString& md, const char* attribute) const
    {
        QFile file(arrayFolder(md) + QLatin1Char('/') + QLatin1String(attribute));
        // Trimmed of the newline; empty when the attribute is missing or cannot be opened.
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }
    // slot -1: none.
    void setMember(const QString& md, const QString& member, const QByteArray& state, int slot, int errors = 0)
    {
        // Writes state, slot and errors under the member's dev-<member> folder; slot -1 becomes
        // "none".
        const QString folder = arrayFolder(md) + QStringLiteral("/dev-") + member;
        write(folder + QStringLiteral("/state"), state + '\n');
        write(folder + QStringLiteral("/slot"), slot < 0 ? QByteArray("none\n") : QByteArray::number(slot) + '\n');
        write(folder + QStringLiteral("/errors"), QByteArray::number(errors) + '\n');
    }
    void removeMember(const QString& md, const QString& member)
    {
        QDir(arrayFolder(md) + QStringLiteral("/dev-") + member).removeRecursively();
    }
    // Removes the whole block/<md> folder, but not the dev/md name link.
    void removeArray(const QString& md) { QDir(sys() + QStringLiteral("/block/") + md).removeRecursively(); }

    QString arrayFolder(const QString& md) const
    {
        return sys() + QStringLiteral("/block/") + md + QStringLiteral("/md");
    }

private:
    // Creates parent folders, then truncates; a file that cannot be opened is skipped.
    static void write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }

    QTemporaryDir fDir;
};

// Three disks with a partition each and a fourth as a spare: the usual members of the fixtures.
inline void addStandardDisks(FakeMdTree& tree)
{
    // sdd has no wwid, so its identity rests on its vpd serial, and sde gets no partition; sdb1
    // alone has a partition name.
    tree.addDisk(QStringLiteral("sdb"), "naa.5000c500a1b2c3d4", "WDC WD40EFRX");
    tree.addPartition(QStringLiteral("sdb"), QStringLiteral("sdb1"), 1, "raid-left");
    tree.addDisk(QStringLiteral("sdc"), "naa.5000c500a1b2c3d5", "WDC WD40EFRX");
    tree.addPartition(QStringLiteral("sdc"), QStringLiteral("sdc1"), 1);
    tree.addDisk(QStringLiteral("sdd"), {}, "ST4000VN008", "ZDH1ABCD");
    tree.addPartition(QStringLiteral("sdd"), QStringLiteral("sdd1"), 1);
    tree.addDisk(QStringLiteral("sde"), "naa.5000c500a1b2c3d7", "ST4000VN008");
}
