/*
 * Exercises disk identification and SMART collection against fake inputs. The first tests cover
 * pure helpers for partition names, make and model parsing, bus types and read-test offsets. The
 * later tests build Disk objects through Disk::initWithDiskRef over a FakeRegistry tree and a
 * ReplaySmartDeviceProvider. The DiskTest fixture installs the replay provider in SetUp and clears
 * both shared provider and registry in TearDown, so each test installs its registry before
 * creating disks. Collections run asynchronously, so the tests poll with waitUntil and observe the
 * NotificationCenter, and the last test repeats the paths against this machine's sysfs block
 * devices.
 */
#include "DiskTestSupport.h"
#include "TestSupport.h"
#include "disks/Disk.h"
#include "disks/DiskMedia.h"
#include "disks/SMART.h"
#include "platform/NotificationCenter.h"
#include "platform/SysfsRegistry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <atomic>

TEST(DiskMedia, WholeDisksAndPartitionsByName)
{
    // Names with no partition suffix stay whole disks, while "disk4s" counts as a partition even
    // with no number after the s.
    for (const char* whole : {"disk4", "disk12", "sda", "nvme0n1", "mmcblk0"})
        EXPECT_FALSE(BSDNameIsPartition(whole)) << whole;
    for (const char* part : {"disk4s2", "disk12s10", "disk4s"})
        EXPECT_TRUE(BSDNameIsPartition(part)) << part;
}

TEST(DiskMedia, MakeTable)
{
    struct Case {
        const char* text;
        const char* make;
        const char* model;
    };
    // Makes match on a prefix even without a separator ("APPLEX" gives model "X"). An unmatched
    // text becomes the model under "Unknown", and an empty text gives an empty model.
    const Case cases[] = {
        {"Samsung SSD 860 EVO", "Samsung", "860 EVO"},
        {"Samsung 970", "Samsung", "970"},
        {"SAMSUNG MZ7LN", "Samsung", "MZ7LN"},
        {"WDC WD40EFRX", "WD", "WD40EFRX"},
        {"WD Blue", "WD", "Blue"},
        {"HGST HUS726", "HGST", "HUS726"},
        {"Foo Disk 1", "Unknown", "Foo Disk 1"},
        {"APPLE SSD SM0512G", "Apple", "SM0512G"},
        {"APPLE HDD HTS541", "Apple", "HTS541"},
        {"APPLEX", "Apple", "X"},
        {"ST4000DM004", "Seagate", "ST4000DM004"},
        {"Seagate Expansion", "Seagate", "Expansion"},
        {"ATA ST4000", "ATA ST", "ST4000"},
        {"Crucial_CT500MX", "Crucial", "CT500MX"},
        {"CT500MX500SSD1", "Crucial", "CT500MX500SSD1"},
        {"OCZ-VERTEX4", "OCZ", "VERTEX4"},
        {"KINGSTON SA400", "Kingston", "SA400"},
        {"TS256GSSD", "Transcend", "256GSSD"},
        {"Zel Box", "Zel", "Box"},
        {"", "Unknown", ""},
    };
    for (const Case& c : cases) {
        const MakeAndModel m = MakeAndModelFromDescription(c.text);
        EXPECT_EQ(m.make, c.make) << c.text;
        EXPECT_EQ(m.model, c.model) << c.text;
    }
    // "Foo " plus 100 x's matches no make, so the whole 104-character text becomes the model and
    // is cut to 47 characters.
    EXPECT_EQ(MakeAndModelFromDescription("Foo " + QByteArray(100, 'x')).model.size(), 47);
}

TEST(DiskMedia, BusTypeFromInterconnect)
{
    struct Case {
        const char* interconnect;
        std::optional<qint64> deviceSpeed, usbSpeed;
        uint32_t expected;
    };
    // For USB, a device speed of 3 or a USB speed of 4 gives 9, while a USB speed of 3 alone stays
    // 8. A device speed of 2 wins over a USB speed of 4.
    const Case cases[] = {
        {"PCI-Express", {}, {}, 1},
        {"SATA", {}, {}, 2},
        {"Serial ATA", {}, {}, 3},
        {"SCSI", {}, {}, 5},
        {"SAS", {}, {}, 6},
        {"Fibre Channel Interface", {}, {}, 7},
        {"FireWire", {}, {}, 4},
        {"USB", {}, {}, 8},
        {"USB", 2, {}, 8},
        {"USB", 3, {}, 9},
        {"USB", {}, 3, 8},
        {"USB", {}, 4, 9},
        {"USB", 2, 4, 8},
        {"Apple Fabric", {}, {}, 1},
        {"Virtual Interface", {}, {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BusTypeForInterconnect(c.interconnect, c.deviceSpeed, c.usbSpeed), c.expected) << c.interconnect;
    EXPECT_EQ(BusTypeName(9), "USB");
    EXPECT_EQ(BusTypeName(7), "Fibre Channel");
    // Code 0, which a virtual interface gets, has no display name.
    EXPECT_TRUE(BusTypeName(0).isEmpty());
}

TEST(DiskMedia, ReadTestOffsetsStayInsideTheDiskOnBlockBoundaries)
{
    const uint64_t size = 500107862016ull;
    const uint64_t u = size / 409600;
    // Every step and time, including a fractional time past 1000, must give a 4096-aligned offset
    // that leaves a whole block before the end of the disk.
    for (int step = 0; step < 4; ++step) {
        for (double t : {0.0, 0.000255, 1000.5}) {
            const uint64_t offset = ReadTestOffsetForSSD_Media(size, step, t);
            EXPECT_EQ(offset % 4096, 0u);
            EXPECT_LE(offset + 4096, size);
        }
    }
    // At a time whose microseconds end in 0 the first offset is 40960u - 4096, rounded down.
    EXPECT_EQ(ReadTestOffsetForSSD_Media(size, 0, 0.0), (40960 * u - 4096) & ~uint64_t(4095));
    EXPECT_FALSE(PerformReadTestForSSD_Media("sda", (1ull << 30) - 1)); // too small to test
    // A disk name the system does not have also gives false.
    EXPECT_FALSE(PerformReadTestForSSD_Media("no-such-disk", 1ull << 40));
}

namespace {

// A SATA solid-state disk with a GPT holding a Corvane RAID partition.
QVariantMap sataDisk(const QString& name, QVariantMap extra = {})
{
    // The serial carries surrounding spaces so the identity test can check that they are trimmed.
    QVariantMap device{
        {"Device Characteristics",
            QVariantMap{{"Product Name", "Samsung SSD 860 EVO"}, {"Product Revision Level", "RVT04B6Q"},
                {"Serial Number", "  S3Z9NB0K "}, {"Medium Type", "Solid State"}}},
        {"SMART Capable", true},
        {"Statistics", QVariantMap{{"Operations (Read)", 200}, {"Bytes (Read)", 4096}, {"Errors (Write)", 1}}},
    };
    // Extra properties are merged at device level and replace any key already set there.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        device.insert(it.key(), it.value());
    // The partition, named name + "1", sits in a GUID partition scheme on the whole-disk media.
    // Its UUID is what the identity test expects back from gptUUID.
    const QVariantMap partition = media(name + "1",
        {{"Content", "FA709C7E-65B1-4593-BFD5-E71D61DE9B02"}, {"UUID", "11111111-2222-3333-4444-555555555555"}});
    const QVariantMap scheme = entry("IOGUIDPartitionScheme", {}, {partition}, {"IOPartitionScheme", "IOService"});
    return diskDevice("SATA", device, media(name, {{"Content", "GUID_partition_scheme"}}, {scheme}));
}

// Same size as media's default Size, with 512-byte sectors.
const DiskMediaDescription kDescription{500107862016ull, 512};

class DiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A negative delay keeps Disk from scheduling a first collection, so SMART is read only
        // when a test calls collectSMART_Data.
        fServices.initialSMART_CollectionDelay = std::chrono::milliseconds(-1);
        fProvider = std::make_shared<ReplaySmartDeviceProvider>();
        SmartDeviceProvider::setShared(fProvider);
    }
    void TearDown() override
    {
        // Both shared objects are process-wide, and clearing them keeps one test's fakes out of
        // the next.
        SmartDeviceProvider::setShared(nullptr);
        Registry::setShared(nullptr);
    }
    std::shared_ptr<ReplaySmartDeviceProvider> fProvider;
    DiskServices fServices; // no timed first collection
};

} // namespace

TEST_F(DiskTest, AcceptedDiskIdentity)
{
    ASSERT_TRUE(installRegistry({sataDisk("sda")}));
    const std::shared_ptr<Disk> disk = Disk::initWithDiskRef(kDescription, "sda", fServices);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->make(), "Samsung");
    EXPECT_EQ(disk->model(), "860 EVO");
    EXPECT_EQ(disk->firmware(), "RVT04B6Q");
    EXPECT_EQ(disk->serialNumberPtr(), "S3Z9NB0K");
    EXPECT_EQ(disk->gptUUID(), "11111111-2222-3333-4444-555555555555");
    // The key joins the make and the trimmed serial with a colon.
    EXPECT_EQ(disk->key(), QString("Samsung:S3Z9NB0K"));
    EXPECT_EQ(disk->busType(), 2u);
    EXPECT_TRUE(disk->ssd());
    EXPECT_TRUE(disk->corvaneDisk());
    EXPECT_EQ(disk->diskSizeBytes(), 500107862016ull);
    EXPECT_EQ(disk->sectorSizeBytes(), 512u);
    EXPECT_EQ(disk->ioCounts().readOperations, 200u);
    EXPECT_EQ(disk->ioCounts().writeErrors, 1u);
    EXPECT_FALSE(disk->smartTestComplete());
    // Before any collection the record is still default-constructed.
    EXPECT_EQ(disk->smartStatusRec(), SMART_StatusRec{});
}

TEST_F(DiskTest, FilterRefusesVolumesPartitionsAndUnsupportedMedia)
{
    // CD media whose superclasses include IOMedia, under an ATAPI device.
    const QVariantMap cd = entry("IOCDMedia", {{"BSD Name", "sr0"}}, {}, {"IOMedia", "IOStorage"});
    const QVariantList entries{
        sataDisk("sda"),
        sataDisk("sdb", {{"Corvane Volume ID", 77}}),
        sataDisk("sdc", {{"AppleRAID-LevelName", "Mirror"}}),
        diskDevice("Virtual Interface", {}, media("loop0")),
        diskDevice("", {}, media("sdz")),
        diskDevice("SATA", {{"Device Characteristics", QVariantMap{{"Product Name", "iPod"}}}}, media("sdi")),
        diskDevice("SATA", {}, media("sdx", {{"Content", "Apple_Xsan"}})),
        diskDevice("ATAPI", {}, cd),
        entry("KDIFileBackingStore", {}, {diskDevice("SATA", {}, media("sdk"))}),
        diskDevice("SATA", {{"Device Characteristics", QVariantMap{{"Medium Type", "Rotational"}}}},
            media("disk4", {}, {media("disk4s2")})),
        diskDevice("SATA", {{"Device Characteristics", QVariantMap{{"Medium Type", "Rotational"}}}},
            media("sdp", {}, {media("sdp1", {{"Whole", false}})})),
    };
    ASSERT_TRUE(installRegistry(entries));
    EXPECT_TRUE(Disk::initWithDiskRef(kDescription, "sda", fServices));
    // Each refused name has one reason: sdb has a Corvane Volume ID, sdc a RAID level name, loop0
    // a virtual interconnect and sdz none. sdi is named "iPod", sdx holds Xsan content and sr0 is
    // CD media. sdk sits under a file backing store, disk4s2 is a partition by name, sdp1 is
    // marked not Whole and sdq is not in the registry.
    for (const char* refused : {"sdb", "sdc", "loop0", "sdz", "sdi", "sdx", "sr0", "sdk", "disk4s2", "sdp1", "sdq"})
        EXPECT_FALSE(Disk::initWithDiskRef(kDescription, refused, fServices)) << refused;
    EXPECT_FALSE(Disk::initWithDiskRef(std::nullopt, "sda", fServices)); // no description
    // disk4 is rotational and has no GUID partition, so it is accepted but is neither ssd nor
    // corvane.
    const std::shared_ptr<Disk> rotating = Disk::initWithDiskRef(kDescription, "disk4", fServices);
    ASSERT_TRUE(rotating);
    EXPECT_FALSE(rotating->ssd());
    EXPECT_FALSE(rotating->corvaneDisk());
}

TEST_F(DiskTest, SerialNumberByBus)
{
    const QVariantList entries{
        diskDevice("USB",
            {{"USB Serial Number", "USB123"}, {"Device Characteristics", QVariantMap{{"Medium Type", "Rotational"}}}},
            media("sdu")),
        diskDevice("FireWire",
            {{"GUID", qulonglong(0x0011223344556677ull)},
                {"Device Characteristics", QVariantMap{{"Medium Type", "Rotational"}}}},
            media("sdf")),
        diskDevice("SCSI", {{"Device Characteristics", QVariantMap{{"Medium Type", "Rotational"}}}}, media("sdh")),
        diskDevice("PCI-Express",
            {{"device serial", " NV-1 "}, {"Device Characteristics", QVariantMap{{"Medium Type", "Solid State"}}}},
            media("nvme0n1")),
    };
    // diskDevice sets only Physical Interconnect, so the SCSI entry is copied and its Protocol
    // Characteristics are rebuilt with the World Wide Name added.
    QVariantMap scsi = entries[2].toMap();
    QVariantMap props = scsi["Properties"].toMap();
    QVariantMap protocol = props["Protocol Characteristics"].toMap();
    protocol.insert("Node World Wide Name", QByteArray::fromHex("5000c500a1b2c3d4"));
    props.insert("Protocol Characteristics", protocol);
    scsi.insert("Properties", props);
    ASSERT_TRUE(installRegistry({entries[0], entries[1], scsi, entries[3]}));

    struct Case {
        const char* name;
        const char* serial;
    };
    // The FireWire GUID becomes 16 upper-case hex digits, and the SCSI World Wide Name becomes
    // spaced hex byte pairs. The NVMe device serial is trimmed.
    for (const Case& c : {Case{"sdu", "USB123"}, Case{"sdf", "0011223344556677"},
             Case{"sdh", "50 00 C5 00 A1 B2 C3 D4"}, Case{"nvme0n1", "NV-1"}}) {
        const std::shared_ptr<Disk> disk = Disk::initWithDiskRef(kDescription, c.name, fServices);
        ASSERT_TRUE(disk) << c.name;
        EXPECT_EQ(disk->serialNumberPtr(), c.serial) << c.name;
    }
    const std::shared_ptr<Disk> usb = Disk::initWithDiskRef(kDescription, "sdu", fServices);
    // With no product name the make falls back to "Unknown".
    EXPECT_EQ(usb->key(), QString("Unknown:USB123"));
    // Power-on hours appear only once a SMART record exists.
    EXPECT_FALSE(usb->statistics().value("values").toMap().contains("powerOnHours"));
}

TEST_F(DiskTest, CarriedOverCountersKeepGrowing)
{
    ASSERT_TRUE(installRegistry({sataDisk("sda")}));
    DiskServices services = fServices;
    QStringList asked;
    // Records each lookup, so the test can check that stored statistics are fetched exactly once
    // and by the disk key.
    services.storedStatisticsForKey = [&](const QString& key) -> std::optional<QVariantMap> {
        asked << key;
        return QVariantMap{{"values", QVariantMap{{"readCount", 1000}, {"readBytes", 100}, {"writeErrors", 5}}}};
    };
    const std::shared_ptr<Disk> disk = Disk::initWithDiskRef(kDescription, "sda", services);
    ASSERT_TRUE(disk);
    EXPECT_EQ(asked, QStringList{"Samsung:S3Z9NB0K"});
    QVariantMap values = disk->statistics().value("values").toMap();
    EXPECT_EQ(values.value("readCount").toULongLong(), 1000u); // 200 now + 800 carried
    EXPECT_EQ(values.value("readBytes").toULongLong(), 4096u); // stored below current: nothing carried
    EXPECT_EQ(values.value("writeErrors").toULongLong(), 5u);  // 1 + 4
    // A counter missing from both the stored map and the device stays 0.
    EXPECT_EQ(values.value("writeCount").toULongLong(), 0u);

    // What is carried stays fixed; the disk's own count adds to it as it grows.
    EXPECT_EQ(disk->initialIOCounts().readOperations, 800u);
    EXPECT_EQ(disk->initialIOCounts().readBytes, 0u);
}

TEST_F(DiskTest, StatisticsDictionaryWithSmartValues)
{
    ASSERT_TRUE(installRegistry({sataDisk("sda")}));
    const std::shared_ptr<Disk> disk = Disk::initWithDiskRef(kDescription, "sda", fServices);
    ASSERT_TRUE(disk);
    QVariantMap stats = disk->statistics();
    EXPECT_EQ(stats.value("manufacturer").toString(), "Samsung");
    EXPECT_EQ(stats.value("busType").toString(), "SATA");
    EXPECT_EQ(stats.value("corvane").toBool(), true);
    // Without a SMART record the dictionary reports SMART unavailable and leaves out the test
    // result and the attribute map.
    EXPECT_EQ(stats.value("smartAvailable").toBool(), false);
    EXPECT_FALSE(stats.contains("smartTestSuccess"));
    EXPECT_FALSE(stats.contains("smartValues"));
    EXPECT_GT(stats.value("Timestamp").toULongLong(), 700000000u);

    AtaPage page;
    // Attribute 5 gets an explicit worst value of 98, while 9 and 231 reuse their current values
    // as worst.
    page.attribute(5, 100, 3, 98).attribute(9, 95, 4321).attribute(231, 97, 0);
    SMART_StatusRec rec{};
    rec.fSupported = rec.fPassed = rec.fDataAvailable = 1;
    rec.fPowerOnHours = 4321;
    rec.fMediaLifeRemaining = 97;
    rec.fRawTotalWritten = 10;
    disk->setSMART_StatusRec(rec, page.bytes().constData());
    stats = disk->statistics();
    EXPECT_TRUE(stats.value("smartTestSuccess").toBool());
    EXPECT_FALSE(stats.value("predictedFailure").toBool());
    const QVariantMap values = stats.value("values").toMap();
    EXPECT_EQ(values.value("powerOnHours").toULongLong(), 4321u);
    EXPECT_EQ(values.value("mediaLifeRemaining").toULongLong(), 97u);
    EXPECT_EQ(values.value("rawTotalBytesWritten").toULongLong(), 10u);
    const QVariantMap smartValues = stats.value("smartValues").toMap();
    // Attribute ids become decimal string keys, and QVariantMap orders them as strings, so "231"
    // comes before "5" and "9".
    EXPECT_EQ(smartValues.keys(), QStringList({"231", "5", "9"}));
    const QVariantMap five = smartValues.value("5").toMap();
    EXPECT_EQ(five.value("normalizedValue").toULongLong(), 100u);
    EXPECT_EQ(five.value("worstValue").toULongLong(), 98u);
    EXPECT_EQ(five.value("rawValue").toULongLong(), 3u);
}

TEST_F(DiskTest, CollectionPostsStartAndFinishAndPublishesTheRecord)
{
    ASSERT_TRUE(installRegistry({sataDisk("sda"), sataDisk("sdb")}));
    // The fixture's true flag makes sda's record come back not passed, as checked below. Attribute
    // 231 at 5 sets the media life.
    fProvider->addAta("sda", {AtaPage().attribute(9, 90, 777).attribute(231, 5, 0).bytes(), true});
    fProvider->addAta("sdb", {AtaPage().attribute(9, 90, 1).bytes(), false});

    std::atomic<int> changed{0};
    DiskServices services = fServices;
    services.smartStatusChanged = [&](Disk&) { ++changed; };
    // Only a serial of "excluded" is skipped, so sda is collected.
    services.checkSMART_StatusOnDiskWithSerialNumber = [](const QString& serial) { return serial != "excluded"; };

    const std::shared_ptr<Disk> disk = Disk::initWithDiskRef(kDescription, "sda", services);
    ASSERT_TRUE(disk);
    QStringList seen;
    bool mainThreadOnly = true;
    auto& center = NotificationCenter::defaultCenter();
    // Both observers record the order of notifications and whether they ran on the application's
    // main thread.
    const auto started = center.addObserver("SMART Test Started", disk.get(), [&](const Notification& n) {
        seen << n.name;
        mainThreadOnly &= QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    const auto finished = center.addObserver("SMART Test Finished", disk.get(), [&](const Notification& n) {
        seen << n.name;
        mainThreadOnly &= QThread::currentThread() == QCoreApplication::instance()->thread();
        // Observers of the finish see the final record.
        EXPECT_EQ(static_cast<const Disk*>(n.object)->smartStatusRec().fPowerOnHours, 777u);
    });
    disk->collectSMART_Data();
    EXPECT_TRUE(waitUntil([&] { return disk->smartTestComplete(); }));
    center.removeObserver(started);
    center.removeObserver(finished);

    EXPECT_EQ(seen, QStringList({"SMART Test Started", "SMART Test Finished"}));
    EXPECT_TRUE(mainThreadOnly);
    const SMART_StatusRec rec = disk->smartStatusRec();
    EXPECT_TRUE(rec.fSupported);
    EXPECT_FALSE(rec.fPassed);
    EXPECT_EQ(rec.fMediaLifeRemaining, 5);
    EXPECT_EQ(changed.load(), 1); // wear level 2 counts as a change
    // The vendor-specific data starts with the raw page, so byte 2 is the first attribute's id, 9.
    EXPECT_EQ(uint8_t(disk->smartVendorSpecificData()[2]), 9);

    // A disk the preferences exclude finishes with an empty record and no device traffic.
    services.checkSMART_StatusOnDiskWithSerialNumber = [](const QString&) { return false; };
    const std::shared_ptr<Disk> excluded = Disk::initWithDiskRef(kDescription, "sdb", services);
    // Clearing first means that any sdb entry must come from the excluded collection.
    fProvider->clearJournal();
    excluded->collectSMART_Data();
    EXPECT_TRUE(waitUntil([&] { return excluded->smartTestComplete(); }));
    EXPECT_EQ(excluded->smartStatusRec(), SMART_StatusRec{});
    EXPECT_TRUE(fProvider->journal("sdb").isEmpty());
}

TEST_F(DiskTest, FirstCollectionRunsAfterTheDelayOnce)
{
    ASSERT_TRUE(installRegistry({sataDisk("sda")}));
    fProvider->addAta("sda", {AtaPage().attribute(9, 90, 5).bytes(), false});
    DiskServices services = fServices;
    // A 50 ms delay turns on the timed first collection that the fixture normally switches off.
    services.initialSMART_CollectionDelay = std::chrono::milliseconds(50);
    int starts = 0;
    const std::shared_ptr<Disk> disk = Disk::initWithDiskRef(kDescription, "sda", services);
    const auto id = NotificationCenter::defaultCenter().addObserver(
        "SMART Test Started", disk.get(), [&](const Notification&) { ++starts; });
    // This disk gets no collectSMART_Data call, so its completion shows that the timed collection
    // ran.
    EXPECT_TRUE(waitUntil([&] { return disk->smartTestComplete(); }));
    EXPECT_EQ(disk->smartStatusRec().fPowerOnHours, 5u);

    // A collection started by hand before the delay cancels the timed one.
    const std::shared_ptr<Disk> second = Disk::initWithDiskRef(kDescription, "sda", services);
    const auto id2 = NotificationCenter::defaultCenter().addObserver(
        "SMART Test Started", second.get(), [&](const Notification&) { ++starts; });
    second->collectSMART_Data();
    EXPECT_TRUE(waitUntil([&] { return second->smartTestComplete(); }));
    // The always-false predicate just waits 200 ms, well past the delay. A timed collection that
    // was not cancelled would show up as a third start.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    // One start per disk.
    EXPECT_EQ(starts, 2);
    NotificationCenter::defaultCenter().removeObserver(id);
    NotificationCenter::defaultCenter().removeObserver(id2);
}

TEST(DiskOnThisMachine, EnumerationAndSmartReadsDoNotCrash)
{
    // Every whole disk Linux shows: virtual ones are refused, SMART reads fail cleanly without
    // root rights or succeed with them.
    DiskServices services;
    services.initialSMART_CollectionDelay = std::chrono::milliseconds(-1);
    Registry::setShared(std::make_shared<SysfsRegistry>());
    for (const QString& name :
        QDir("/sys/class/block").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        // Every name under /sys/class/block must resolve to a registry entry, whatever Disk then
        // makes of it.
        const RegistryEntryPtr media = Registry::shared()->entryForBSDName(name);
        ASSERT_TRUE(media) << name.toStdString();
        // A one-byte description is enough, since only acceptance, key and statistics are checked.
        const std::shared_ptr<Disk> disk = Disk::initWithDiskRef(DiskMediaDescription{1, 512}, name, services);
        if (name.startsWith("loop") || name.startsWith("dm-") || name.startsWith("zram") || name.startsWith("ram") ||
            name.startsWith("vd")) { // virtio disks are virtual too
            EXPECT_FALSE(disk) << name.toStdString();
        }
        if (disk) {
            EXPECT_TRUE(disk->key().has_value());
            EXPECT_FALSE(disk->statistics().isEmpty());
        }
        SMART_StatusRec rec{};
        // A failed read must leave fDataAvailable clear.
        if (!GetSMART_StatusRec(name, &rec)) {
            EXPECT_FALSE(rec.fDataAvailable) << name.toStdString();
        }
    }
    // This plain TEST has no fixture teardown, so it resets the shared registry itself.
    Registry::setShared(nullptr);
}
