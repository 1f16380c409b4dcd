/*
 * Exercises DiskList against a fake arbitration session and a fixture registry. Each test installs
 * registry entries, announces disks before or after startList, and waits on notification counts or
 * the telemetry spool before checking the listed disks. The fixture shares a replay SMART provider
 * globally and tears the list down before clearing the shared provider and registry. Further tests
 * cover size rounding, the SMART display state over several disks, I/O count polling, the
 * hand-over of disk statistics to a StatisticsCollector, and one run against the machine's own
 * block devices.
 */
#include "DiskListTestSupport.h"
#include "prefs/Preferences.h"
#include "telemetry/StatisticsCollector.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

namespace {

class DiskListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Made shared before any list exists so every list built in the test reads SMART data
        // through the replay provider.
        fProvider = std::make_shared<ReplaySmartDeviceProvider>();
        SmartDeviceProvider::setShared(fProvider);
        fArbitration = std::make_shared<FakeDiskArbitration>();
    }
    void TearDown() override
    {
        // The list goes first so nothing it runs can still reach the shared provider or registry
        // when they are cleared.
        fList.reset();
        SmartDeviceProvider::setShared(nullptr);
        Registry::setShared(nullptr);
    }
    void startList(DiskListOptions options = {})
    {
        options.arbitration = fArbitration;
        options.initialSMART_CollectionDelay = std::chrono::milliseconds(-1);
        // A test that supplies its own telemetry keeps it; otherwise events go to this fixture's
        // spool.
        if (!options.telemetry)
            options.telemetry = [this] { return fSpool.bridge(); };
        fList = std::make_unique<DiskList>(std::move(options));
        // A failed ASSERT here returns only from startList; the calling test keeps running with a
        // list whose finder has not started.
        ASSERT_TRUE(waitUntil([&] { return fList->finderStarted(); }));
    }
    QStringList listedNames()
    {
        QStringList names;
        for (const auto& disk : fList->disksSnapshot())
            names << disk->bsdName();
        return names;
    }

    TelemetrySpool fSpool;
    std::shared_ptr<ReplaySmartDeviceProvider> fProvider;
    std::shared_ptr<FakeDiskArbitration> fArbitration;
    std::unique_ptr<DiskList> fList;
};

SMART_StatusRec record(bool passed, bool predicted = false, uint8_t life = 255, uint8_t warning = 0)
{
    SMART_StatusRec rec;
    rec.fSupported = 1;
    rec.fPassed = passed;
    rec.fFailurePredicted = predicted;
    rec.fMediaLifeRemaining = life;
    rec.fCriticalWarning = warning;
    return rec;
}

} // namespace

TEST(DiskSizeRounded, Table)
{
    // Sizes are decimal: 999500000000 bytes prints as "1000 GB" rather than "1 TB", exactly
    // 1000000000000 prints "1 TB", and 0 gives "0 MB".
    const std::pair<uint64_t, const char*> cases[] = {
        {999500000000ull, "1000 GB"},
        {1000000000000ull, "1 TB"},
        {500000000ull, "500 MB"},
        {4000787030016ull, "4 TB"},
        {500107862016ull, "500 GB"},
        {0, "0 MB"},
    };
    for (const auto& [size, text] : cases)
        EXPECT_EQ(DiskSizeRoundedString(size), QString::fromLatin1(text)) << size;
}

TEST_F(DiskListTest, KeepsAcceptedWholeDisksInByteOrderAndAnnouncesEveryCallback)
{
    // disk10 sits between disk2 and disk3 so that byte order, not numeric order, decides the
    // listing; the virtual interface entry is there to be refused.
    ASSERT_TRUE(installRegistry({sataDiskEntry("disk2"), sataDiskEntry("disk10"), sataDiskEntry("disk3"),
        diskDevice("Virtual Interface", {}, media("vda"))}));
    NotificationLog log({kDiskAppearedNotification, kDiskDisappearedNotification, kDiskChangedNotification});
    bool onMainThread = true;
    std::vector<int> countsSeen;
    // Checks, from inside the callback, that appearances are posted on the main thread and what
    // numberDisks returns at that moment.
    const auto watch =
        NotificationCenter::defaultCenter().addObserver(kDiskAppearedNotification, nullptr, [&](const Notification& n) {
            onMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
            // Observers may call back into the list: the lock is released before the post.
            countsSeen.push_back(static_cast<DiskList*>(const_cast<void*>(n.object))->numberDisks());
        });
    // Announced at start in this order.
    fArbitration->addDisk("disk2", describedDisk());
    fArbitration->addDisk("disk10", describedDisk());
    std::vector<QString> collected;
    DiskListOptions options;
    options.keepStatisticsOfRemovedDisk = [&](const QString& key, const QVariantMap& statistics) {
        // The key handed over ends with a colon and the disk's serial number, e.g. one ending in
        // ":SN-disk2".
        EXPECT_TRUE(key.endsWith(":" + statistics.value("serialNumber").toString())) << key.toStdString();
        collected.push_back(statistics.value("serialNumber").toString());
    };
    startList(options);
    fArbitration->addDisk("disk3", describedDisk());
    fArbitration->addDisk("vda", describedDisk());   // refused: virtual
    fArbitration->addDisk("disk2", describedDisk()); // already listed
    fArbitration->addDisk("disk7", describedDisk()); // not in the registry
    // Every addDisk callback posts an appearance, refused or not: two at start plus four
    // afterwards make six, while only disk2, disk10 and disk3 are kept, so the counts seen are 1,
    // 2, 3 and then 3 three more times.
    ASSERT_TRUE(waitUntil([&] { return log.count(kDiskAppearedNotification) == 6; }));
    // Byte order of the BSD names puts "disk10" before "disk2".
    EXPECT_EQ(listedNames(), QStringList({"disk10", "disk2", "disk3"}));
    EXPECT_EQ(fList->numberDisks(), 3);
    EXPECT_EQ(fList->serialNumberForBSDName("disk3"), QString("SN-disk3"));
    EXPECT_FALSE(fList->serialNumberForBSDName("vda"));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(countsSeen, std::vector<int>({1, 2, 3, 3, 3, 3}));

    // The listed disk's size comes from the arbitration description.
    EXPECT_EQ(fList->disksSnapshot()[0]->diskSizeBytes(), 500107862016ull);

    fArbitration->removeDisk("disk2");
    fArbitration->removeDisk("disk99"); // never listed: only the notification
    fArbitration->announceChange("disk3", {kDiskDescriptionVolumeNameKey});
    ASSERT_TRUE(waitUntil([&] { return log.count(kDiskChangedNotification) == 1; }));
    // Two disappearances: disk2 and the never-listed disk99.
    EXPECT_EQ(log.count(kDiskDisappearedNotification), 2);
    EXPECT_EQ(listedNames(), QStringList({"disk10", "disk3"}));
    EXPECT_EQ(collected, std::vector<QString>{"SN-disk2"}); // final counters handed over
    NotificationCenter::defaultCenter().removeObserver(watch);
    // None of these disks belongs to the RAID system: no telemetry.
    EXPECT_TRUE(fSpool.events().empty());
}

TEST_F(DiskListTest, TelemetryForRaidDisksAndVolumes)
{
    // Only the partition's Content value sets this disk apart from the plain SATA entries; the
    // expected telemetry below marks disk4 as a Corvane disk.
    const QVariantMap corvanePartition = media("disk4s2", {{"Content", "FA709C7E-65B1-4593-BFD5-E71D61DE9B02"}});
    const QVariantMap scheme =
        entry("IOGUIDPartitionScheme", {}, {corvanePartition}, {"IOPartitionScheme", "IOService"});
    const QVariantMap corvaneDisk = diskDevice("SATA",
        {{"Device Characteristics", QVariantMap{{"Product Name", "ST4000NM"}, {"Medium Type", "Solid State"}}}},
        media("disk4", {{"Content", "GUID_partition_scheme"}}, {scheme}));
    // A RAID device holding media disk9 at level RAID 5 with a numeric volume ID.
    const QVariantMap volume = entry("CorvaneRAIDDevice", {{"Corvane Volume ID", qlonglong(123456789)}},
        {media("disk9", {{"RAID Level", "RAID 5"}})}, {"IOService"});
    ASSERT_TRUE(installRegistry({corvaneDisk, volume}));
    NotificationLog log({kDiskAppearedNotification, kDiskChangedNotification, kDiskDisappearedNotification});
    startList();

    // Size 999500000000 with 4096-byte blocks gives the "1000 GB" and "4096" properties expected
    // below.
    fArbitration->addDisk("disk4", describedDisk(999500000000ull, 4096));
    DiskDescription unmounted = describedDisk(2000000000000ull);
    unmounted.volumeKind = QStringLiteral("ext4");
    fArbitration->addDisk("disk9", unmounted); // announced unmounted: nothing
    // Both announcements post an appearance, although disk9 adds no telemetry yet.
    ASSERT_TRUE(waitUntil([&] { return log.count(kDiskAppearedNotification) == 2; }));
    DiskDescription mounted = unmounted;
    mounted.volumePath = QDir::tempPath();
    // Setting a volume path mounts disk9: one change notification and a "RAID volume mounted"
    // event.
    fArbitration->changeDisk("disk9", mounted);
    ASSERT_TRUE(waitUntil([&] { return log.count(kDiskChangedNotification) == 1; }));
    // Unmounting disk9 and removing disk4 bring the spool to four events.
    fArbitration->changeDisk("disk9", unmounted);
    fArbitration->removeDisk("disk4");
    ASSERT_TRUE(fSpool.waitFor(4));
    EXPECT_EQ(listedNames(), QStringList());

    const std::vector<SpooledEvent> events = fSpool.events();
    ASSERT_EQ(fSpool.names(),
        QStringList({"Disk appeared", "RAID volume mounted", "RAID volume unmounted", "Disk disappeared"}));
    const QVariantMap diskProperties{{"Corvane Disk", "yes"}, {"Drive Type", "SSD"},
        {"Disk: Size (rounded)", "1000 GB"}, {"Disk: Sector size", "4096"}};
    EXPECT_EQ(events[0].properties, diskProperties);
    // The disappearance repeats the appearance's disk properties exactly.
    EXPECT_EQ(events[3].properties, diskProperties);
    const QVariantMap& mountedProperties = events[1].properties;
    EXPECT_EQ(mountedProperties.value("RAID Level"), "RAID 5");
    EXPECT_EQ(mountedProperties.value("RAID Type"), "Corvane");
    EXPECT_EQ(mountedProperties.value("Volume: Format"), "ext4");
    EXPECT_EQ(mountedProperties.value("Volume: Encrypted"), "no");
    // The volume ID is sent only as the SHA-256 of its decimal text.
    EXPECT_EQ(mountedProperties.value("Volume ID"), JobsClientBridge::sha256("123456789"));
    EXPECT_FALSE(mountedProperties.value("Volume: Size").toString().isEmpty());
    EXPECT_FALSE(mountedProperties.value("Volume: Free").toString().isEmpty());
    // Unmounting reports the same properties minus the size and free space.
    QVariantMap unmountedProperties = mountedProperties;
    unmountedProperties.remove("Volume: Size");
    unmountedProperties.remove("Volume: Free");
    EXPECT_EQ(events[2].properties, unmountedProperties);
}

TEST_F(DiskListTest, StatusDisplayStateAndAllPassed)
{
    ASSERT_TRUE(installRegistry({sataDiskEntry("disk1", true), sataDiskEntry("disk2", true)}));
    fArbitration->addDisk("disk1", describedDisk());
    fArbitration->addDisk("disk2", describedDisk());
    startList();
    ASSERT_EQ(fList->numberDisks(), 2);
    const auto disks = fList->disksSnapshot();

    struct Case {
        SMART_StatusRec first, second;
        int32_t state;
        bool allPassed;
        uint32_t failed, predicted;
    };
    // A zeroed record stands for a disk without SMART support.
    const SMART_StatusRec none{};
    // When the disks disagree the state follows disks[0]: row four gives 2 although disks[1]
    // failed, row five gives 3, while the failed and predicted counts still count both disks; life
    // 11 keeps state 1, 10 and 9 give 2 and 1 gives 3.
    const Case cases[] = {
        {none, none, 1, true, 0, 0},                            // no SMART support anywhere
        {record(true), record(true, false, 11), 1, true, 0, 0}, // healthy
        {record(true, false, 10), record(true), 2, true, 0, 0}, // life 10: warning, still passed
        {record(true, true), record(false), 2, false, 1, 1},    // warning disk first decides
        {record(false), record(true, true), 3, false, 1, 1},    // failed disk first decides
        {record(true, false, 1), none, 3, false, 0, 0},         // end of life
        {record(true, false, 255, 0x04), none, 3, false, 0, 0}, // critical warning
        {record(true, false, 9), none, 2, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Records are set straight on the listed disks, and each summary below reflects the pair
        // set last.
        disks[0]->setSMART_StatusRec(c.first, nullptr);
        disks[1]->setSMART_StatusRec(c.second, nullptr);
        EXPECT_EQ(fList->statusDisplayState(), c.state);
        EXPECT_EQ(fList->allDisksPassedSMART(), c.allPassed);
        EXPECT_EQ(fList->numberDisksFailedSMART(), c.failed);
        EXPECT_EQ(fList->numberDisksPredictedToFail(), c.predicted);
    }
}

TEST_F(DiskListTest, IOCountPolling)
{
    ASSERT_TRUE(
        installRegistry({sataDiskEntry("disk1", true, {{"Statistics", QVariantMap{{"Operations (Read)", 42}}}})}));
    fArbitration->addDisk("disk1", describedDisk());
    DiskListOptions options;
    // Zero starts the list without polling; the test turns it on afterwards.
    options.ioCountPollingInterval = std::chrono::milliseconds(0);
    startList(options);
    EXPECT_EQ(fList->ioCountPollingInterval().count(), 0);

    // Created after start so only polls from the 20 ms interval are counted.
    NotificationLog log({kDiskIO_CountUpdateFinishedNotification});
    fList->setIO_CountPollingInterval(std::chrono::milliseconds(20));
    ASSERT_TRUE(waitUntil([&] { return log.count(kDiskIO_CountUpdateFinishedNotification) >= 2; }));
    // The unsigned overload takes seconds: 0u stops polling, and 60u below reads back as 60 s.
    fList->setIO_CountPollingInterval(0u);
    const int polls = log.count(kDiskIO_CountUpdateFinishedNotification);
    // Waiting four of the former intervals and draining the event queue would let any late poll
    // reach the log.
    QThread::msleep(80);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count(kDiskIO_CountUpdateFinishedNotification), polls);

    fList->setIO_CountPollingInterval(60u);
    EXPECT_EQ(fList->ioCountPollingInterval(), std::chrono::seconds(60));
    fList->setIO_CountPollingInterval(60u); // the same interval changes nothing
    EXPECT_EQ(fList->ioCountPollingInterval(), std::chrono::seconds(60));
}

// The agent's wiring: the collector asks the list for every disk's statistics at each upload
// attempt and keeps them; a disk that leaves hands over its final counters on its way out.
TEST_F(DiskListTest, TheCollectorKeepsEveryListedDiskAndOneThatLeft)
{
    ASSERT_TRUE(
        installRegistry({sataDiskEntry("disk1", false, {{"Statistics", QVariantMap{{"Operations (Read)", 42}}}}),
            sataDiskEntry("disk2")}));
    Preferences preferences;
    // The services stub everything but the disk list: sending is allowed, there are no RAID
    // volumes and no boot volume, and listedDisks reads the fixture's list.
    StatisticsCollectorServices services;
    services.preferences = [&] { return &preferences; };
    services.sendingAllowed = [] { return true; };
    services.listedDisks = [this] { return fList->diskStatistics(); };
    services.raidVolumeCounts = [] { return std::map<QString, int>(); };
    services.corvaneBootVolume = [] { return false; };
    services.writeToLog = [](const QString&, bool) {}; // nothing listens at the services
    StatisticsCollectorOptions collectorOptions;
    // Every service points at a local address; the test below waits only for the upload attempt to
    // finish.
    collectorOptions.serviceSettings =
        StatisticsServiceSettings{"https://127.0.0.1:9", "p", "key", "https://127.0.0.1:9"};
    collectorOptions.machineFacts = StatisticsMachineFacts{};
    collectorOptions.ownsFiles = true;
    StatisticsCollector collector(services, collectorOptions);

    DiskListOptions options;
    // The list looks up stored statistics in the collector and gives a leaving disk's statistics
    // to it.
    options.storedStatisticsForKey = [&](const QString& key) { return collector.statisticsDictionaryFoDisk(key); };
    options.keepStatisticsOfRemovedDisk = [&](const QString& key, const QVariantMap& statistics) {
        collector.addDiskToDictionary(key, statistics);
    };
    fArbitration->addDisk("disk1", describedDisk());
    fArbitration->addDisk("disk2", describedDisk());
    startList(options);
    ASSERT_TRUE(waitUntil([&] { return fList->numberDisks() == 2; }));

    const std::vector<ListedDiskStatistics> listed = fList->diskStatistics();
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_TRUE(listed[0].key && listed[1].key);
    EXPECT_EQ(listed[0].statistics.value("serialNumber"), "SN-disk1");
    EXPECT_EQ(listed[0].statistics.value("values").toMap().value("readCount").toULongLong(), 42u);
    EXPECT_TRUE(listed[0].media);
    // A listed disk is not in the collector's dictionary until an upload attempt asks for it.
    EXPECT_FALSE(collector.statisticsDictionaryFoDisk(*listed[0].key));

    fArbitration->removeDisk("disk2");
    ASSERT_TRUE(waitUntil([&] { return fList->numberDisks() == 1; }));
    // Removing disk2 hands its statistics to the collector at once.
    ASSERT_TRUE(collector.statisticsDictionaryFoDisk(*listed[1].key));
    EXPECT_EQ(collector.statisticsDictionaryFoDisk(*listed[1].key)->value("serialNumber"), "SN-disk2");

    // The attempt queries listedDisks and keeps disk1's statistics, read count 42 included.
    ASSERT_TRUE(collector.sendStatisticsToServers());
    ASSERT_TRUE(waitUntil([&] { return !collector.uploadInProgress(); }));
    const std::optional<QVariantMap> kept = collector.statisticsDictionaryFoDisk(*listed[0].key);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->value("values").toMap().value("readCount").toULongLong(), 42u);
    fList.reset(); // the list's hand-over goes to the collector: the list ends first
}

TEST(DiskListOnThisMachine, UdevSessionListsWhatTheFilterAccepts)
{
    // No fake arbitration is set, so the list runs its own session against this machine, and its
    // telemetry callback returns a null bridge.
    NotificationLog log({kDiskAppearedNotification});
    DiskListOptions options;
    options.initialSMART_CollectionDelay = std::chrono::milliseconds(-1);
    options.telemetry = [] { return static_cast<JobsClientBridge*>(nullptr); };
    auto list = std::make_unique<DiskList>(options);
    ASSERT_TRUE(waitUntil([&] { return list->finderStarted(); }));
    EXPECT_TRUE(list->finderError().isEmpty()) << list->finderError().toStdString();
    // Every entry in /sys/class/block is expected to be announced whether the filter keeps it or
    // not, hence the comparison with the appearance count rather than the listed count.
    const int blockDevices =
        int(QDir("/sys/class/block").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    EXPECT_TRUE(waitUntil([&] { return log.count(kDiskAppearedNotification) >= blockDevices; }));
    // Virtual disks are refused.
    for (const auto& disk : list->disksSnapshot()) {
        EXPECT_FALSE(disk->bsdName().startsWith("loop") || disk->bsdName().startsWith("vd") ||
            disk->bsdName().startsWith("zram"))
            << disk->bsdName().toStdString();
    }
    // Whatever disks the machine has, the display state is at least 1.
    EXPECT_GE(list->statusDisplayState(), 1);
    list.reset(); // stops cleanly
}
