#include "TestSupport.h"
#include "platform/DiskArbitration.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(UdevDiskArbitration, MountPointsByDeviceName)
{
    QTemporaryDir dir;
    const QString sys = dir.path() + "/sys";
    QDir().mkpath(sys + "/dev/block");
    QDir().mkpath(sys + "/devices/virtual/block/dm-0");
    QDir().mkpath(sys + "/devices/pci/sda/sda2");
    QFile::link(sys + "/devices/pci/sda/sda2", sys + "/dev/block/8:2");
    QFile::link(sys + "/devices/virtual/block/dm-0", sys + "/dev/block/254:0");

    const QByteArray mountInfo =
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "23 22 0:21 / /proc rw - proc proc rw\n"
        "24 22 254:0 / /mnt/My\\040Disk rw,relatime - ext4 /dev/mapper/vault rw\n"
        "25 22 8:2 /srv /srv rw - ext4 /dev/sda2 rw\n"      // a second mount of sda2: the first wins
        "26 22 0:45 / /data rw - btrfs /dev/nvme0n1p1 rw\n" // anonymous device: named by its source
        "garbage line\n";
    const QHash<QString, QString> mounts = UdevDiskArbitration::MountPointsFromMountInfo(mountInfo, sys);
    EXPECT_EQ(mounts.value("sda2"), "/");
    EXPECT_EQ(mounts.value("dm-0"), "/mnt/My Disk");
    EXPECT_EQ(mounts.value("nvme0n1p1"), "/data");
    EXPECT_EQ(mounts.size(), 3);
}

TEST(DiskDescription, ChangedKeysAreTheWatchedOnes)
{
    DiskDescription before;
    before.mediaSize = 100;
    DiskDescription after = before;
    after.mediaSize = 200; // not watched
    EXPECT_TRUE(ChangedDiskDescriptionKeys(before, after).isEmpty());
    after.volumePath = "/mnt";
    after.volumeUUID = "u";
    EXPECT_EQ(ChangedDiskDescriptionKeys(before, after),
        QStringList({kDiskDescriptionVolumePathKey, kDiskDescriptionVolumeUUIDKey}));
}

// The real session on this machine: it starts, announces every block device once, describes
// them, and stops cleanly.
TEST(UdevDiskArbitration, AnnouncesTheBlockDevicesOfThisMachine)
{
    UdevDiskArbitration session;
    QStringList appeared;
    DiskArbitrationCallbacks callbacks;
    callbacks.diskAppeared = [&](const QString& name) { appeared << name; };
    QString error;
    ASSERT_TRUE(session.start(callbacks, &error)) << error.toStdString();
    QStringList expected = QDir("/sys/class/block").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    QStringList sorted = appeared;
    sorted.sort();
    expected.sort();
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(appeared.removeDuplicates(), 0);
    for (const QString& name : appeared) {
        const std::optional<DiskDescription> description = session.copyDescription(name);
        ASSERT_TRUE(description) << name.toStdString();
        EXPECT_EQ(description->mediaKind, "IOMedia");
        EXPECT_TRUE(description->mediaSize) << name.toStdString();
        EXPECT_EQ(description->mediaWhole, !QFile::exists("/sys/class/block/" + name + "/partition"));
    }
    EXPECT_FALSE(session.copyDescription("no-such-disk"));
    waitUntil([] { return false; }, std::chrono::milliseconds(50)); // let the notifiers run once
    session.stop();
}
