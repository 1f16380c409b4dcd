/*
 * Checks the two registry sources against the same entry interface, which offers BSD-name lookup,
 * class matching, parent and child links and property search up the tree. FakeRegistry is loaded
 * from a plist fixture or a variant, and malformed input must come back as null together with a
 * reason. SysfsRegistry is built from a temporary tree that FakeSysfs lays out like /sys, plus
 * udev database files, and is constructed only after the whole tree exists. The tests then trace
 * how kernel files and udev lines become sizes, interconnects, identities, SMART facts,
 * statistics, partition schemes and world wide names.
 */
#include "TestSupport.h"
#include "platform/FakeRegistry.h"
#include "platform/SysfsRegistry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

TEST(FakeRegistry, TreeFromFixture)
{
    QString error;
    // The error string is filled only on failure, so streaming it after ASSERT_TRUE shows the
    // reason whenever the fixture stops loading.
    const auto registry = FakeRegistry::fromFile(sourcePath("tests/platform/fixtures/registry_tree.plist"), &error);
    ASSERT_TRUE(registry) << error.toStdString();

    const RegistryEntryPtr partition = registry->entryForBSDName("sdx1");
    ASSERT_TRUE(partition);
    EXPECT_EQ(partition->className(), "IOMedia");
    EXPECT_EQ(partition->property("Size"), QVariant(1024));
    // property() reads only the entry itself, while searchProperty() walks up through its parents,
    // so the same key is absent here but found by the next line.
    EXPECT_FALSE(partition->property("Device Speed"));
    EXPECT_EQ(partition->searchProperty("Device Speed"), QVariant(2)); // found two levels up
    EXPECT_FALSE(partition->searchProperty("Nothing"));

    const RegistryEntryPtr whole = partition->parent();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->property("BSD Name"), QVariant("sdx"));
    EXPECT_TRUE(whole->conformsTo("IOStorage"));
    EXPECT_FALSE(whole->conformsTo("IOBlockStorageDevice"));
    ASSERT_EQ(whole->children().size(), 1u);
    EXPECT_EQ(whole->children()[0]->property("BSD Name"), QVariant("sdx1"));
    // The partition, the whole disk and one entry above it make up the whole chain, because the
    // grandparent of the whole disk is null.
    EXPECT_FALSE(whole->parent()->parent());

    EXPECT_EQ(registry->entriesMatchingClass("IOMedia").size(), 2u);
    // Class matching also counts listed superclasses, so an entry that names none is left out of
    // the IOService count even though it is IOMedia.
    EXPECT_EQ(registry->entriesMatchingClass("IOService").size(), 2u); // sdx1 names no superclasses
    EXPECT_FALSE(registry->entryForBSDName("sdy"));
}

TEST(FakeRegistry, MalformedFixturesAreRefusedWithAReason)
{
    QString error;
    // A top-level map whose "Entries" is not a list is refused, and so is a list holding an entry
    // without a "Class", each with a message naming the problem.
    EXPECT_FALSE(FakeRegistry::fromVariant(QVariantMap{{"Entries", 3}}, &error));
    EXPECT_TRUE(error.contains("array")) << error.toStdString();
    EXPECT_FALSE(FakeRegistry::fromVariant(QVariantList{QVariantMap{{"Properties", QVariantMap{}}}}, &error));
    EXPECT_TRUE(error.contains("Class")) << error.toStdString();
    // An unreadable file is refused with its path in the message, so callers can report which
    // fixture failed.
    EXPECT_FALSE(FakeRegistry::fromFile("/nonexistent/registry.plist", &error));
    EXPECT_TRUE(error.contains("/nonexistent/registry.plist"));
}

namespace {

// Builds a sysfs-like tree: devices with their block folders and /class/block links to them.
class FakeSysfs {
public:
    // Both roots sit inside the same temporary directory, so the whole fake tree is removed when
    // the object goes out of scope.
    QString sys() const { return fDir.path() + "/sys"; }
    QString udev() const { return fDir.path() + "/udev"; }

    void write(const QString& relative, const QByteArray& content)
    {
        const QString path = sys() + "/" + relative;
        // section('/', 0, -2) drops the last path component, which creates the folder that holds
        // the file, for example ".../block/sda" for ".../block/sda/size".
        QDir().mkpath(path.section('/', 0, -2));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A newline is appended to every value the way sysfs attributes end, so the reader has to
        // trim it.
        file.write(content + "\n");
    }
    // A whole disk under devicePath; its "device" link points at deviceDir when given.
    void disk(const QString& name, const QString& blockPath, qulonglong sectors, const QString& dev,
        const QString& deviceDir = {})
    {
        // The size is written in sectors; the registry multiplies by 512, so 1953525168 sectors
        // becomes 1000204886016 bytes.
        write(blockPath + "/size", QByteArray::number(sectors));
        write(blockPath + "/dev", dev.toLatin1());
        write(blockPath + "/removable", "0");
        write(blockPath + "/ro", "0");
        QDir().mkpath(sys() + "/class/block");
        // /sys/class/block/<name> is a symlink to the real block folder, and the registry follows
        // it to find the device path above the disk.
        QFile::link(sys() + "/" + blockPath, sys() + "/class/block/" + name);
        // Disks without a device folder, such as loop0, get no "device" link and so have no
        // hardware above them.
        if (!deviceDir.isEmpty())
            QFile::link(sys() + "/" + deviceDir, sys() + "/" + blockPath + "/device");
    }
    void partition(const QString& name, const QString& wholePath, qulonglong sectors)
    {
        write(wholePath + "/" + name + "/size", QByteArray::number(sectors));
        // A partition gets "partition" set to 1 and "ro" set to 1 but no dev file, so it reports
        // Writable false and has no udev data unless the test writes a dev file itself.
        write(wholePath + "/" + name + "/partition", "1");
        write(wholePath + "/" + name + "/ro", "1");
        QFile::link(sys() + "/" + wholePath + "/" + name, sys() + "/class/block/" + name);
    }
    void udevData(const QString& dev, const QByteArray& lines)
    {
        QDir().mkpath(udev());
        // udev keeps one database file per block device named "b" plus major:minor, for example
        // "b8:0" for sda.
        QFile file(udev() + "/b" + dev);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lines);
    }

private:
    QTemporaryDir fDir;
};

QVariant interconnect(const RegistryEntryPtr& media)
{
    // The interconnect sits inside the "Protocol Characteristics" map of whichever ancestor
    // carries it, so an absent map gives an invalid QVariant rather than a failed lookup.
    const auto protocol = media->searchProperty("Protocol Characteristics");
    return protocol ? protocol->toMap().value("Physical Interconnect") : QVariant();
}

} // namespace

TEST(SysfsRegistry, TranslatesBlockDevicesOfAFakeTree)
{
    FakeSysfs fs;
    const QString sataPort = "devices/pci0000:00/0000:00:17.0/ata1";
    const QString sataDevice = sataPort + "/host0/target0:0:0/0:0:0:0";
    // Six whole disks are laid out, one per interconnect case: SATA, NVMe, USB, a loop device,
    // plain SCSI and an MMC device that no rule recognises.
    fs.disk("sda", sataDevice + "/block/sda", 1953525168, "8:0", sataDevice);
    fs.partition("sda1", sataDevice + "/block/sda", 2048);
    // The SATA link speed is written under the ata port, but the last check of this test shows
    // that sda still gets no Device Speed from it.
    fs.write(sataPort + "/link1/ata_link/link1/sata_spd", "6.0 Gbps");
    // A label file on a PCI device becomes the io-device-location of the disks below it.
    fs.write("devices/pci0000:00/0000:00:17.0/label", "Onboard SATA");
    fs.udevData("8:0", "S:disk/by-id/x\nE:ID_BUS=ata\nE:ID_MODEL=Disk_Model\nE:ID_SERIAL_SHORT=WD-123\n");

    const QString nvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    fs.disk("nvme0n1", nvme + "/nvme0n1", 1000, "259:0", nvme);
    // The slot address 0000:3d:00 matches the prefix of the NVMe controller's PCI address
    // 0000:3d:00.0, which is how the disk gets "Slot 4".
    fs.write("bus/pci/slots/4/address", "0000:3d:00");

    const QString usbDevice = "devices/pci0000:00/0000:00:14.0/usb2/2-1";
    // The USB speed value 5000 turns into a Device Speed of 3, read by searchProperty from the USB
    // device above sdb.
    fs.write(usbDevice + "/speed", "5000");
    fs.write(usbDevice + "/busnum", "2");
    const QString usbScsi = usbDevice + "/2-1:1.0/host6/target6:0:0/6:0:0:0";
    fs.disk("sdb", usbScsi + "/block/sdb", 64, "8:16", usbScsi);

    fs.disk("loop0", "devices/virtual/block/loop0", 8, "7:0");

    const QString scsi = "devices/pci0000:00/0000:00:10.0/host2/target2:0:1/2:0:1:0";
    fs.disk("sdc", scsi + "/block/sdc", 8, "8:32", scsi);

    const QString unknown = "devices/platform/mmc0/mmc0:0001";
    fs.disk("mmcblk0", unknown + "/block/mmcblk0", 8, "179:0", unknown);

    // The registry reads the tree when it is built, so every file it should see must be written
    // before this line.
    SysfsRegistry registry(fs.sys(), fs.udev());

    const RegistryEntryPtr sda = registry.entryForBSDName("sda");
    ASSERT_TRUE(sda);
    EXPECT_EQ(sda->property("Size"), QVariant(qulonglong(1953525168ull * 512)));
    EXPECT_EQ(sda->property("Whole"), QVariant(true));
    EXPECT_EQ(interconnect(sda), QVariant("SATA"));
    EXPECT_EQ(sda->searchProperty("io-device-location"), QVariant(QByteArray("Onboard SATA")));
    // The serial and the model come from the ID_SERIAL_SHORT and ID_MODEL lines of the udev file
    // b8:0.
    const QVariantMap characteristics = sda->searchProperty("Device Characteristics")->toMap();
    EXPECT_EQ(characteristics.value("Serial Number"), "WD-123");
    EXPECT_EQ(characteristics.value("Product Name"), "Disk_Model");
    // The disk's parent is the device entry, which conforms to IOBlockStorageDevice, and the
    // media's one child is the partition sda1.
    EXPECT_TRUE(sda->parent()->conformsTo("IOBlockStorageDevice"));
    ASSERT_EQ(sda->children().size(), 1u);

    const RegistryEntryPtr sda1 = registry.entryForBSDName("sda1");
    ASSERT_TRUE(sda1);
    EXPECT_EQ(sda1->property("Whole"), QVariant(false));
    EXPECT_EQ(sda1->property("Writable"), QVariant(false));
    EXPECT_EQ(sda1->parent()->property("BSD Name"), QVariant("sda"));
    EXPECT_EQ(interconnect(sda1), QVariant("SATA"));

    const RegistryEntryPtr nvme0 = registry.entryForBSDName("nvme0n1");
    EXPECT_EQ(interconnect(nvme0), QVariant("PCI-Express"));
    EXPECT_EQ(nvme0->searchProperty("io-device-location"), QVariant(QByteArray("Slot 4")));

    const RegistryEntryPtr sdb = registry.entryForBSDName("sdb");
    EXPECT_EQ(interconnect(sdb), QVariant("USB"));
    EXPECT_EQ(sdb->searchProperty("Device Speed"), QVariant(3));
    // The nearest PCI device above the USB disk is 0000:00:14.0, which has neither a label nor a
    // slot, so no location is inherited from further up.
    EXPECT_FALSE(sdb->searchProperty("io-device-location")); // the nearest PCI device has no location

    EXPECT_EQ(interconnect(registry.entryForBSDName("loop0")), QVariant("Virtual Interface"));
    EXPECT_EQ(interconnect(registry.entryForBSDName("sdc")), QVariant("SCSI"));
    // Nothing the table knows: the property stays absent.
    EXPECT_FALSE(registry.entryForBSDName("mmcblk0")->searchProperty("Protocol Characteristics"));
    // The sata_spd file written above does not turn into a Device Speed.
    EXPECT_FALSE(sda->searchProperty("Device Speed"));

    EXPECT_FALSE(registry.entryForBSDName("sdq"));
    // A name holding a path separator is refused, so a lookup cannot climb out of class/block.
    EXPECT_FALSE(registry.entryForBSDName("../sda"));
    // Seven media: sda, sda1, nvme0n1, sdb, loop0, sdc and mmcblk0. Six block storage devices: one
    // for each whole disk, none for the partition.
    EXPECT_EQ(registry.entriesMatchingClass("IOMedia").size(), 7u);
    EXPECT_EQ(registry.entriesMatchingClass("IOBlockStorageDevice").size(), 6u);
}

// The identify data as the kernel prints it: 256 words in hex, texts two characters a word.
static QByteArray identifyWords(const QByteArray& model, const QByteArray& serial, const QByteArray& firmware)
{
    // Every word defaults to zero; only the serial, firmware, model and word 82 are filled, the
    // last with 746b, which has bit 0 set.
    QStringList words(256, "0000");
    auto text = [&](int first, int count, const QByteArray& value) {
        // leftJustified pads with spaces and, because its third argument is true, truncates, so
        // each text fills exactly count words, for example 20 words (40 characters) for the model.
        const QByteArray padded = value.leftJustified(count * 2, ' ', true);
        for (int i = 0; i < count; ++i)
            words[first + i] = QString::asprintf("%02x%02x", uchar(padded[2 * i]), uchar(padded[2 * i + 1]));
    };
    // Serial in words 10-19, firmware in words 23-26 and model in words 27-46.
    text(10, 10, serial);
    text(23, 4, firmware);
    text(27, 20, model);
    words[82] = "746b";
    return words.join(' ').toLatin1();
}

TEST(SysfsRegistry, IdentityAsTheKernelHasItNotUdevsMangledTexts)
{
    FakeSysfs fs;
    // udev's encoded model keeps the spaces its plain model turns into '_'.
    const QString port1 = "devices/pci0000:00/0000:00:17.0/ata1";
    const QString dev1 = port1 + "/host0/target0:0:0/0:0:0:0";
    fs.disk("sda", dev1 + "/block/sda", 1000, "8:0", dev1);
    // ID_MODEL has underscores for spaces, while ID_MODEL_ENC keeps them as \x20 escapes with
    // trailing padding; decoding and trimming the encoded form gives "WDC WD40EFRX-68N32N0".
    fs.udevData("8:0",
        "E:ID_MODEL=WDC_WD40EFRX-68N32N0\nE:ID_MODEL_ENC=WDC\\x20WD40EFRX-68N32N0\\x20\\x20\nE:ID_SERIAL_SHORT=WD-"
        "WCC7K1\n");
    // No udev: the identify data the kernel keeps beats SCSI INQUIRY's cut 16 and 4 characters.
    const QString port2 = "devices/pci0000:00/0000:00:17.0/ata2";
    const QString dev2 = port2 + "/host1/target1:0:0/1:0:0:0";
    fs.disk("sdb", dev2 + "/block/sdb", 1000, "8:16", dev2);
    // The SCSI model holds only 16 characters, "Corvane HW Test ", while the identify file under
    // the port's ata_device folder carries the full 20-word model.
    fs.write(dev2 + "/model", "Corvane HW Test ");
    fs.write(dev2 + "/rev", "2.5+");
    fs.write(
        port2 + "/link2/dev2.0/ata_device/dev2.0/id", identifyWords("Corvane HW Test Disk", "HWSATA0001", "2.5+    "));
    // The unit serial number page where the kernel read it; INQUIRY fields alone otherwise.
    const QString dev3 = "devices/pci0000:00/0000:00:10.0/host3/target3:0:0/3:0:0:0";
    fs.disk("sdc", dev3 + "/block/sdc", 1000, "8:32", dev3);
    fs.write(dev3 + "/model", "LOGICAL VOLUME");
    fs.write(dev3 + "/rev", "1.0");
    {
        QFile page(fs.sys() + "/" + dev3 + "/vpd_pg80");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        // Fourteen bytes: a four-byte page header whose last byte gives the length 10, then ten
        // bytes of serial whose leading spaces are trimmed to "SER-9876".
        page.write(QByteArray("\x00\x80\x00\x0a  SER-9876", 14));
    }
    // NVMe: the controller's model, serial and firmware_rev.
    const QString nvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    fs.disk("nvme0n1", nvme + "/nvme0n1", 1000, "259:0", nvme);
    // The NVMe controller files are padded with trailing spaces, and the expected values show them
    // trimmed.
    fs.write(nvme + "/model", "QEMU NVMe Ctrl                          ");
    fs.write(nvme + "/serial", "HWNVME0001          ");
    fs.write(nvme + "/firmware_rev", "7.2.22  ");

    SysfsRegistry registry(fs.sys(), fs.udev());
    auto identity = [&](const char* name) {
        const RegistryEntryPtr media = registry.entryForBSDName(name);
        // An absent entry or an absent map both give an empty map, so a failed lookup shows as
        // mismatches instead of a crash.
        return media ? media->searchProperty("Device Characteristics").value_or(QVariant()).toMap() : QVariantMap();
    };
    struct Case {
        const char* name;
        const char* model;
        const char* serial;
        const char* firmware;
    };
    const Case cases[] = {
        {"sda", "WDC WD40EFRX-68N32N0", "WD-WCC7K1", nullptr},
        {"sdb", "Corvane HW Test Disk", "HWSATA0001", "2.5+"},
        {"sdc", "LOGICAL VOLUME", "SER-9876", "1.0"},
        {"nvme0n1", "QEMU NVMe Ctrl", "HWNVME0001", "7.2.22"},
    };
    for (const Case& c : cases) {
        const QVariantMap characteristics = identity(c.name);
        EXPECT_EQ(characteristics.value("Product Name"), QVariant(c.model)) << c.name;
        EXPECT_EQ(characteristics.value("Serial Number"), QVariant(c.serial)) << c.name;
        EXPECT_EQ(characteristics.value("Product Revision Level"), c.firmware ? QVariant(c.firmware) : QVariant())
            << c.name;
    }
    // The serial the statistics key is built from.
    EXPECT_EQ(registry.entryForBSDName("sdb")->parent()->property("device serial"), QVariant("HWSATA0001"));
}

TEST(SysfsRegistry, SmartFactsStatisticsAndPartitionSchemes)
{
    FakeSysfs fs;
    const QString sataPort = "devices/pci0000:00/0000:00:17.0/ata1";
    const QString sataDevice = sataPort + "/host0/target0:0:0/0:0:0:0";
    fs.disk("sda", sataDevice + "/block/sda", 1000, "8:0", sataDevice);
    // libata reports the vendor "ATA" padded with spaces, which the registry drops instead of
    // storing as a vendor name.
    fs.write(sataDevice + "/vendor", "ATA     ");
    fs.write(sataDevice + "/block/sda/queue/rotational", "1");
    // The stat fields are read as 1: read ops 120, 3: read sectors 800, 5: write ops 30 and 7:
    // write sectors 64, and the sector counts are multiplied by 512 in the Statistics map.
    fs.write(sataDevice + "/block/sda/stat", "  120 0 800 5 30 0 64 7 0 10 12 0 0 0 0");
    fs.partition("sda1", sataDevice + "/block/sda", 100);
    fs.udevData(
        "8:0", "E:ID_ATA_SATA=1\nE:ID_ATA_FEATURE_SET_SMART=1\nE:ID_SERIAL_SHORT=WD-1\nE:ID_PART_TABLE_TYPE=gpt\n");
    // partition() writes no dev file; without this line sda1 would have no major:minor and its
    // udev file b8:1 would never be read.
    fs.write(sataDevice + "/block/sda/sda1/dev", "8:1");
    fs.udevData("8:1",
        "E:ID_PART_ENTRY_TYPE=fa709c7e-65b1-4593-bfd5-e71d61de9b02\nE:ID_PART_ENTRY_UUID=abcd0000-1111-2222-3333-"
        "444455556666\n");

    // A second ATA disk without udev facts: SMART support from the identify data (word 82 bit 0).
    const QString pataPort = "devices/pci0000:00/0000:00:1f.1/ata3";
    const QString pataDevice = pataPort + "/host2/target2:0:0/2:0:0:0";
    fs.disk("sdd", pataDevice + "/block/sdd", 1000, "8:48", pataDevice);
    QStringList words(256, "0000");
    words[82] = "746b";
    // Only word 82 is set here, and its bit 0 is enough for SMART Capable without any udev file.
    fs.write(pataPort + "/link3/dev3.0/ata_device/dev3.0/id", words.join(' ').toLatin1());

    const QString nvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
    fs.disk("nvme0n2", nvme + "/nvme0n2", 1000, "259:0", nvme);
    // The padded NVMe serial is trimmed to "NV-42" for "device serial".
    fs.write(nvme + "/serial", "  NV-42  ");
    fs.write(nvme + "/nvme0n2/queue/rotational", "0");

    const QString usbDevice = "devices/pci0000:00/0000:00:14.0/usb2/2-1";
    fs.write(usbDevice + "/speed", "480");
    fs.write(usbDevice + "/busnum", "2");
    fs.write(usbDevice + "/serial", "USB-77");
    const QString usbScsi = usbDevice + "/2-1:1.0/host6/target6:0:0/6:0:0:0";
    fs.disk("sdb", usbScsi + "/block/sdb", 64, "8:16", usbScsi);
    // ID_ATA on a USB disk gives the ATA plug-in type, which the bridge passes commands to, but no
    // SMART Capable flag because nothing states SMART support.
    fs.udevData("8:16", "E:ID_BUS=usb\nE:ID_ATA=1\n");
    fs.disk("loop0", "devices/virtual/block/loop0", 8, "7:0");

    SysfsRegistry registry(fs.sys(), fs.udev());
    const RegistryEntryPtr sda = registry.entryForBSDName("sda");
    const RegistryEntryPtr sdaDevice = sda->parent();
    EXPECT_EQ(sdaDevice->property("SMART Capable"), QVariant(true));
    // The ATA and NVMe disks carry different plug-in type keys, so one device entry never gets the
    // NVMe SMART flag of the other.
    EXPECT_TRUE(sdaDevice->property("IOCFPlugInTypes")->toMap().contains("24514B7A-2804-11D6-8A02-003065704866"));
    EXPECT_EQ(sdaDevice->property("device serial"), QVariant("WD-1"));
    const QVariantMap characteristics = sdaDevice->property("Device Characteristics")->toMap();
    EXPECT_FALSE(characteristics.contains("Vendor Name")); // libata's "ATA" says nothing
    // queue/rotational 1 gives "Rotational", and 0 on the NVMe namespace gives "Solid State".
    EXPECT_EQ(characteristics.value("Medium Type"), "Rotational");
    EXPECT_EQ(sda->property("Statistics")->toMap(),
        QVariantMap({{"Operations (Read)", 120ull}, {"Bytes (Read)", 800ull * 512}, {"Operations (Write)", 30ull},
            {"Bytes (Write)", 64ull * 512}}));
    EXPECT_FALSE(sdaDevice->property("NVMe SMART Capable"));

    // disk -> GPT scheme -> partition, and back up.
    EXPECT_EQ(sda->property("Content"), QVariant("GUID_partition_scheme"));
    ASSERT_EQ(sda->children().size(), 1u);
    const RegistryEntryPtr scheme = sda->children()[0];
    EXPECT_TRUE(scheme->conformsTo("IOGUIDPartitionScheme"));
    ASSERT_EQ(scheme->children().size(), 1u);
    const RegistryEntryPtr sda1 = registry.entryForBSDName("sda1");
    // The partition type and UUID from udev are stored in upper case.
    EXPECT_EQ(sda1->property("Content"), QVariant("FA709C7E-65B1-4593-BFD5-E71D61DE9B02"));
    EXPECT_EQ(sda1->property("UUID"), QVariant("ABCD0000-1111-2222-3333-444455556666"));
    EXPECT_TRUE(sda1->parent()->conformsTo("IOGUIDPartitionScheme"));
    EXPECT_EQ(sda1->parent()->parent()->property("BSD Name"), QVariant("sda"));
    EXPECT_EQ(registry.entriesMatchingClass("IOPartitionScheme").size(), 1u);

    EXPECT_EQ(registry.entryForBSDName("sdd")->searchProperty("SMART Capable"), QVariant(true));

    const RegistryEntryPtr nvmeDevice = registry.entryForBSDName("nvme0n2")->parent();
    EXPECT_EQ(nvmeDevice->property("NVMe SMART Capable"), QVariant(true));
    // The namespace number is taken from the trailing "n2" of nvme0n2.
    EXPECT_EQ(nvmeDevice->property("NamespaceID"), QVariant(2ull)); // from the name
    EXPECT_EQ(nvmeDevice->property("device serial"), QVariant("NV-42"));
    EXPECT_TRUE(nvmeDevice->property("IOCFPlugInTypes")->toMap().contains("AA0FA6F9-C2D6-457F-B10B-59A13253292F"));
    EXPECT_EQ(nvmeDevice->property("Device Characteristics")->toMap().value("Medium Type"), "Solid State");

    const RegistryEntryPtr usbDisk = registry.entryForBSDName("sdb")->parent();
    EXPECT_EQ(usbDisk->property("USB Serial Number"), QVariant("USB-77"));
    EXPECT_TRUE(usbDisk->property("IOCFPlugInTypes")); // the bridge passes ATA commands
    EXPECT_FALSE(usbDisk->property("SMART Capable"));  // nothing says so: left out

    EXPECT_TRUE(registry.entryForBSDName("loop0")->parent()->conformsTo("KDIFileBackingStore"));
}

TEST(SysfsRegistry, WorldWideNamesOfScsiSasAndFibreChannelDisks)
{
    FakeSysfs fs;
    // SAS: the kernel's wwid names an NAA designator.
    const QString sas =
        "devices/pci0000:00/0000:00:03.0/0000:02:00.0/host0/port-0:0/end_device-0:0/target0:0:0/0:0:0:0";
    fs.disk("sda", sas + "/block/sda", 8, "8:0", sas);
    // A wwid with the "naa." prefix followed by hex becomes the node world wide name as raw bytes.
    fs.write(sas + "/wwid", "naa.5000C500A1B2C3D4");
    // Fibre Channel: a 16-byte NAA 6 name from udev, the kernel's wwid a vendor text.
    const QString fc = "devices/pci0000:00/0000:00:04.0/host3/rport-3:0-0/target3:0:0/3:0:0:1";
    fs.disk("sdb", fc + "/block/sdb", 8, "8:16", fc);
    // The kernel's wwid here is a "t10." vendor text, so the 16-byte name comes from udev's
    // ID_WWN_WITH_EXTENSION instead.
    fs.write(fc + "/wwid", "t10.HITACHI OPEN-V 50403A2B");
    fs.udevData("8:16",
        "E:ID_WWN=0x60060e8007c3f2000030c3f200000123\nE:ID_WWN_WITH_EXTENSION=0x60060e8007c3f2000030c3f200000123\n");
    // SCSI with an EUI-64 name.
    const QString scsi = "devices/pci0000:00/0000:00:10.0/host2/target2:0:1/2:0:1:0";
    fs.disk("sdc", scsi + "/block/sdc", 8, "8:32", scsi);
    fs.write(scsi + "/wwid", "eui.0025385b71b0a1c2");
    // SCSI with neither a usable wwid nor a udev name; a SATA disk with an ID_WWN gets nothing.
    const QString bare = "devices/pci0000:00/0000:00:10.0/host2/target2:0:2/2:0:2:0";
    fs.disk("sdd", bare + "/block/sdd", 8, "8:48", bare);
    // "naa.50XX" is not hex, so sdd gets no name from the wwid and has no udev file to fall back
    // on.
    fs.write(bare + "/wwid", "naa.50XX");
    const QString sataDevice = "devices/pci0000:00/0000:00:17.0/ata1/host4/target4:0:0/4:0:0:0";
    fs.disk("sde", sataDevice + "/block/sde", 8, "8:64", sataDevice);
    // An ID_WWN on a SATA disk produces no node name or identification list.
    fs.udevData("8:64", "E:ID_ATA_SATA=1\nE:ID_WWN=0x5000cca25ed5a1b2\n");

    SysfsRegistry registry(fs.sys(), fs.udev());
    auto wwnOf = [&](const char* name) {
        const auto protocol = registry.entryForBSDName(name)->searchProperty("Protocol Characteristics");
        return protocol ? protocol->toMap().value("Node World Wide Name") : QVariant();
    };
    auto identificationOf = [&](const char* name) {
        const auto inquiry = registry.entryForBSDName(name)->searchProperty("INQUIRY Device Identification");
        return inquiry ? inquiry->toList() : QVariantList();
    };

    EXPECT_EQ(wwnOf("sda"), QVariant(QByteArray::fromHex("5000c500a1b2c3d4")));
    // The SAS path yields the "SAS" interconnect, and adding a world wide name leaves it in the
    // same map.
    EXPECT_EQ(interconnect(registry.entryForBSDName("sda")), QVariant("SAS")); // still there
    ASSERT_EQ(identificationOf("sda").size(), 1);
    const QVariantMap sdaId = identificationOf("sda").first().toMap();
    EXPECT_EQ(sdaId.value("Identifier"), QVariant(QByteArray::fromHex("5000c500a1b2c3d4")));
    // Identifier Type follows the wwid prefix: 3 for "naa." here and 2 for "eui." on sdc, with
    // code set 1 and association 0.
    EXPECT_EQ(sdaId.value("Identifier Type"), QVariant(3));
    EXPECT_EQ(sdaId.value("Code Set"), QVariant(1));
    EXPECT_EQ(sdaId.value("Association"), QVariant(0));

    EXPECT_EQ(interconnect(registry.entryForBSDName("sdb")), QVariant("Fibre Channel Interface"));
    EXPECT_EQ(wwnOf("sdb"), QVariant(QByteArray::fromHex("60060e8007c3f2000030c3f200000123")));
    ASSERT_EQ(identificationOf("sdb").size(), 1);
    // A name from udev carries no prefix, so the identifier is stored without an Identifier Type.
    EXPECT_FALSE(identificationOf("sdb").first().toMap().contains("Identifier Type")); // udev does not say

    EXPECT_EQ(wwnOf("sdc"), QVariant(QByteArray::fromHex("0025385b71b0a1c2")));
    EXPECT_EQ(identificationOf("sdc").first().toMap().value("Identifier Type"), QVariant(2));

    EXPECT_FALSE(wwnOf("sdd").isValid());
    EXPECT_TRUE(identificationOf("sdd").isEmpty());
    EXPECT_FALSE(wwnOf("sde").isValid());
    EXPECT_TRUE(identificationOf("sde").isEmpty());
}
