/*
 * Drives whole SMART check cycles through a DiskList and a SMARTTestChecker, built over fake disk
 * arbitration, a replay SMART provider and a telemetry spool. SMARTCycleTest::start builds the
 * list, waits for its finder to start and only then creates the checker, whose raiseEvent and
 * telemetry hooks feed fEvents and fSpool. A cycle starts with checkSMART_StatusOnAllDisks and
 * ends when the all-disks-finished notification arrives, which NotificationLog counts. The tests
 * cover per-disk event codes and dialogs, status changes, initial timed collections, cycles with
 * no disks, standby skipping and switching SMART on.
 */
#include "DiskListTestSupport.h"
#include "disks/SMARTTestChecker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <mutex>

namespace {

class SMARTCycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fProvider = std::make_shared<ReplaySmartDeviceProvider>();
        SmartDeviceProvider::setShared(fProvider);
        fArbitration = std::make_shared<FakeDiskArbitration>();
    }
    void TearDown() override
    {
        // Destroys the checker before the list, then clears the shared fakes.
        fChecker.reset();
        fList.reset();
        SmartDeviceProvider::setShared(nullptr);
        Registry::setShared(nullptr);
    }
    void start(std::chrono::milliseconds initialDelay = std::chrono::milliseconds(-1))
    {
        DiskListOptions options;
        options.arbitration = fArbitration;
        options.smartStandbyPolicy = fStandbyPolicy;
        // The log sink appends under a mutex, and logLines reads under the same mutex.
        options.writeToLog = [this](const QString& line) {
            std::lock_guard<std::mutex> guard(fLogLock);
            fLogLines.append(line);
        };
        // Negative by default, so disks start no timed first collection unless a test asks for
        // one.
        options.initialSMART_CollectionDelay = initialDelay;
        options.telemetry = [this] { return fSpool.bridge(); };
        fList = std::make_unique<DiskList>(options);
        ASSERT_TRUE(waitUntil([&] { return fList->finderStarted(); }));
        SMARTTestCheckerServices services;
        services.raiseEvent = [this](const SMARTEventRequest& request) { fEvents.push_back(request); };
        services.corvaneApplicationRunning = [this] { return fApplicationRunning; };
        services.telemetry = [this] { return fSpool.bridge(); };
        fChecker = std::make_unique<SMARTTestChecker>(services);
    }
    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> result;
        for (const SMARTEventRequest& event : fEvents)
            result.push_back(event.eventCode);
        return result;
    }
    // Returns the first event with the code, or null when none was raised.
    const SMARTEventRequest* event(uint32_t code) const
    {
        for (const SMARTEventRequest& event : fEvents) {
            if (event.eventCode == code)
                return &event;
        }
        return nullptr;
    }

    TelemetrySpool fSpool;
    std::shared_ptr<ReplaySmartDeviceProvider> fProvider;
    std::shared_ptr<FakeDiskArbitration> fArbitration;
    std::unique_ptr<DiskList> fList;
    std::unique_ptr<SMARTTestChecker> fChecker;
    std::vector<SMARTEventRequest> fEvents;
    bool fApplicationRunning = false;
    std::function<SMARTStandbyPolicy(const QString&)> fStandbyPolicy;
    std::mutex fLogLock;
    QStringList fLogLines;
    QStringList logLines()
    {
        std::lock_guard<std::mutex> guard(fLogLock);
        return fLogLines;
    }
    // One scheduled cycle, to its end.
    void cycle(NotificationLog& log)
    {
        // Counts against the number already seen, so one log can serve several cycles.
        const int before = log.count(kSMART_TestOnAllDisksFinishedNotification);
        fChecker->checkSMART_StatusOnAllDisks();
        ASSERT_TRUE(waitUntil([&] { return log.count(kSMART_TestOnAllDisksFinishedNotification) == before + 1; }));
    }
};

} // namespace

// A failing ATA disk, a worn NVMe disk, an NVMe disk with critical warnings and a healthy disk.
TEST_F(SMARTCycleTest, CycleJudgesEveryDiskAndEndsOnce)
{
    ASSERT_TRUE(installRegistry(
        {sataDiskEntry("sda"), sataDiskEntry("sdb"), nvmeDiskEntry("nvme0n1"), nvmeDiskEntry("nvme1n1")}));
    // sda's true flag makes it fail its test, while sdb stays healthy.
    fProvider->addAta("sda", {AtaPage().attribute(5, 90, 12).attribute(9, 90, 1200).bytes(), true});
    fProvider->addAta("sdb", {AtaPage().attribute(9, 100, 800).bytes(), false});
    const QByteArray page(4096, 0);
    // Percentage used 100 leaves life 0, with 25000 hours. nvme1n1 has warning bits 0 and 2 set.
    // The two zeroed 4096-byte pages complete each NVMe fixture.
    fProvider->addNvme("nvme0n1", {NvmeLog().percentageUsed(100).powerOnHours(25000).bytes(), page, page});
    fProvider->addNvme("nvme1n1", {NvmeLog().criticalWarning(0x05).powerOnHours(10).bytes(), page, page});
    for (const char* name : {"sda", "sdb", "nvme0n1", "nvme1n1"})
        fArbitration->addDisk(name, describedDisk());
    start();
    ASSERT_EQ(fList->numberDisks(), 4);

    NotificationLog log({kSMART_TestStartedNotification, kSMART_TestFinishedNotification,
        kSMART_TestOnAllDisksFinishedNotification, kDiskStatusChangedNotification});
    fChecker->checkSMART_StatusOnAllDisks();
    ASSERT_TRUE(waitUntil([&] { return log.count(kSMART_TestOnAllDisksFinishedNotification) == 1; }));
    EXPECT_EQ(log.count(kSMART_TestStartedNotification), 4);
    EXPECT_EQ(log.count(kSMART_TestFinishedNotification), 4);
    // The all-disks notification comes after every per-disk one.
    EXPECT_EQ(log.seen().last(), kSMART_TestOnAllDisksFinishedNotification);
    EXPECT_TRUE(fList->allSMART_TestsComplete());

    // 82 at the start (the first start the checker sees logs it again), 85 at the end; the disk
    // events in between come in the order the collections finish.
    std::vector<uint32_t> all = codes();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front(), 82u);
    EXPECT_EQ(all.back(), 85u);
    std::vector<uint32_t> diskEvents;
    // Only per-disk events go to the pipeline, and the cycle-level ones carry no disk name.
    for (const SMARTEventRequest& request : fEvents) {
        if (request.toPipeline)
            diskEvents.push_back(request.eventCode);
        else
            EXPECT_TRUE(request.bsdName.isEmpty());
    }
    std::sort(diskEvents.begin(), diskEvents.end());
    // There are two 86s because sda failed and nvme1n1's critical warning also clears passed.
    // nvme0n1 gives 89 and 94, and nvme1n1 gives 96 and 98.
    EXPECT_EQ(diskEvents, std::vector<uint32_t>({86, 86, 89, 94, 96, 98}));

    const SMARTEventRequest* spare = event(96);
    ASSERT_TRUE(spare);
    EXPECT_EQ(spare->bsdName, "nvme1n1");
    EXPECT_EQ(spare->displayDialog, std::optional<bool>(true));
    ASSERT_TRUE(spare->message);
    // The message names both the disk and its serial.
    EXPECT_TRUE(spare->message->contains("nvme1n1") && spare->message->contains("NV-nvme1n1"))
        << spare->message->toStdString();
    // The hours event leaves the dialog choice unset.
    EXPECT_EQ(event(94)->displayDialog, std::nullopt);
    EXPECT_EQ(event(89)->bsdName, "nvme0n1");

    // Telemetry: two failed tests, the write limit, the hours, two warning bits.
    ASSERT_TRUE(fSpool.waitFor(6));
    QStringList names = fSpool.names();
    names.sort();
    EXPECT_EQ(names,
        QStringList({"Excessive Power-On Hours", "NVMe Critical Warning", "NVMe Critical Warning", "SMART Test Failed",
            "SMART Test Failed", "SSD Write Limit Exceeded"}));
    std::vector<double> bits;
    for (const SpooledEvent& e : fSpool.events()) {
        if (e.name == "NVMe Critical Warning") {
            bits.push_back(e.measurements.value("Warning Bit").toDouble());
            EXPECT_EQ(e.properties.value("Drive Type"), "SSD");
        }
        if (e.name == "Excessive Power-On Hours") {
            EXPECT_EQ(e.measurements.value("Power-On Hours").toDouble(), 25000);
        }
        if (e.name == "SSD Write Limit Exceeded") {
            // A wear indicator of 0 matches percentage used 100.
            EXPECT_EQ(e.measurements.value("Media Wear Indicator").toDouble(), 0);
        }
    }
    std::sort(bits.begin(), bits.end());
    // Warning bits are measured by position, so 0x05 gives 0 and 2.
    EXPECT_EQ(bits, std::vector<double>({0, 2}));

    // One failing disk is enough to put the list's state at 3.
    EXPECT_EQ(fList->statusDisplayState(), 3);
    // sda (passed now clear), nvme0n1 (wear level 3), nvme1n1 (warning changed and passed clear).
    EXPECT_EQ(log.count(kDiskStatusChangedNotification), 3);

    // A second cycle: sda stays failed and changes nothing, nvme0n1 is still worn out.
    fEvents.clear();
    fChecker->checkSMART_StatusOnAllDisks();
    ASSERT_TRUE(waitUntil([&] { return log.count(kSMART_TestOnAllDisksFinishedNotification) == 2; }));
    EXPECT_EQ(log.count(kDiskStatusChangedNotification), 4);
    const std::vector<uint32_t> second = codes();
    EXPECT_EQ(second.front(), 82u);
    EXPECT_EQ(std::count(second.begin(), second.end(), 82u), 1); // only the first start ever logs it again
    EXPECT_EQ(second.back(), 85u);
}

TEST_F(SMARTCycleTest, JudgementFollowsDialogChoicesAndPrediction)
{
    // The true flag makes sdb the solid-state disk, which the snapshot lists second.
    ASSERT_TRUE(installRegistry({sataDiskEntry("sda"), sataDiskEntry("sdb", true)}));
    fArbitration->addDisk("sda", describedDisk());
    fArbitration->addDisk("sdb", describedDisk());
    start();
    const auto disks = fList->disksSnapshot();
    const std::shared_ptr<Disk>& hdd = disks[0];
    const std::shared_ptr<Disk>& ssd = disks[1];
    ASSERT_TRUE(ssd->ssd());

    SMART_StatusRec predicted{};
    predicted.fSupported = predicted.fPassed = predicted.fFailurePredicted = 1;
    predicted.fMediaLifeRemaining = 255;
    predicted.fReallocatedSectors = 11;
    predicted.fReallocationEvents = 22;
    predicted.fUnreliableSectors = 33;
    predicted.fUncorrectableErrors = 44;
    // Setting the record directly and calling smartTestCompletedOnDisk judges one disk without a
    // collection. Media life 255 keeps the wear rules out.
    hdd->setSMART_StatusRec(predicted, nullptr);
    fApplicationRunning = true; // the management application shows its own alerts
    fChecker->smartTestCompletedOnDisk(*hdd);
    ASSERT_EQ(codes(), std::vector<uint32_t>{87});
    // With the application running, the event asks for no dialog.
    EXPECT_EQ(fEvents[0].displayDialog, std::optional<bool>(false));
    ASSERT_TRUE(fEvents[0].message);
    // The four sector and error counts appear in the message.
    for (const char* number : {"11", "22", "33", "44"})
        EXPECT_TRUE(fEvents[0].message->contains(number)) << fEvents[0].message->toStdString();

    // A failed disk with a prediction reports only the failure; an ATA SSD at 5 % raises 88.
    fEvents.clear();
    fApplicationRunning = false;
    SMART_StatusRec failed = predicted;
    failed.fPassed = 0;
    failed.fMediaLifeRemaining = 5;
    ssd->setSMART_StatusRec(failed, nullptr);
    fChecker->smartTestCompletedOnDisk(*ssd);
    // 86 for the failure and 88 for 5 % life left on the SSD; the prediction is not reported.
    EXPECT_EQ(codes(), std::vector<uint32_t>({86, 88}));
    // The wear event asks for a dialog now that the application is not running.
    EXPECT_EQ(fEvents[1].displayDialog, std::optional<bool>(true));

    // Healthy or unsupported records raise nothing.
    fEvents.clear();
    SMART_StatusRec healthy{};
    healthy.fSupported = healthy.fPassed = 1;
    healthy.fMediaLifeRemaining = 90;
    ssd->setSMART_StatusRec(healthy, nullptr);
    fChecker->smartTestCompletedOnDisk(*ssd);
    hdd->setSMART_StatusRec(SMART_StatusRec{}, nullptr);
    fChecker->smartTestCompletedOnDisk(*hdd);
    // A default-constructed record, as given to the HDD, raises nothing either.
    EXPECT_TRUE(fEvents.empty());

    ASSERT_TRUE(fSpool.waitFor(3));
    EXPECT_EQ(fSpool.names(), QStringList({"Disk Failure Predicted", "SMART Test Failed", "SSD Write Limit Exceeded"}));
    // The first spooled event is the HDD's prediction, so its properties say HDD and not a Corvane
    // disk.
    EXPECT_EQ(fSpool.events()[0].properties, QVariantMap({{"Corvane Disk", "no"}, {"Drive Type", "HDD"}}));
}

TEST_F(SMARTCycleTest, InitialCollectionsEndInOneAllDisksFinished)
{
    ASSERT_TRUE(installRegistry({sataDiskEntry("sda"), sataDiskEntry("sdb")}));
    fProvider->addAta("sda", {AtaPage().attribute(9, 100, 10).bytes(), false});
    fProvider->addAta("sdb", {AtaPage().attribute(9, 100, 20).bytes(), false});
    fArbitration->addDisk("sda", describedDisk());
    fArbitration->addDisk("sdb", describedDisk());
    NotificationLog log({kSMART_TestOnAllDisksFinishedNotification, kSMART_TestStartedNotification});
    // A 30 ms delay lets each disk start its own first collection without any checker call.
    start(std::chrono::milliseconds(30));
    ASSERT_TRUE(waitUntil([&] { return log.count(kSMART_TestOnAllDisksFinishedNotification) == 1; }));
    EXPECT_EQ(log.count(kSMART_TestStartedNotification), 2);
    EXPECT_TRUE(fChecker->initialSMART_TestStarted());
    // The initial collections end with 84, where a requested cycle ends with 85.
    EXPECT_EQ(codes(), std::vector<uint32_t>({82, 84}));
    // The second disk's power-on hours show that its own page was read.
    EXPECT_EQ(fList->disksSnapshot()[1]->smartStatusRec().fPowerOnHours, 20u);
}

TEST_F(SMARTCycleTest, EmptyCycleEndsOnlyWithALaterFinish)
{
    ASSERT_TRUE(installRegistry({sataDiskEntry("sda")}));
    start();
    NotificationLog log({kSMART_TestOnAllDisksFinishedNotification});
    fChecker->checkSMART_StatusOnAllDisks();
    // No disk is listed yet, and processing events shows that nothing ends the cycle by itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count(kSMART_TestOnAllDisksFinishedNotification), 0);
    EXPECT_EQ(codes(), std::vector<uint32_t>{82});

    // A disk that arrives later finishes its collection: the watched cycle ends, once.
    fProvider->addAta("sda", {AtaPage().attribute(9, 100, 10).bytes(), false});
    fArbitration->addDisk("sda", describedDisk());
    ASSERT_TRUE(waitUntil([&] { return fList->numberDisks() == 1; }));
    // Finishing this collection completes the cycle that is still open.
    fList->disksSnapshot()[0]->collectSMART_Data();
    ASSERT_TRUE(waitUntil([&] { return log.count(kSMART_TestOnAllDisksFinishedNotification) == 1; }));
    // A second collection of the same disk must not end another cycle.
    fList->disksSnapshot()[0]->collectSMART_Data();
    ASSERT_TRUE(waitUntil([&] { return fList->allSMART_TestsComplete(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count(kSMART_TestOnAllDisksFinishedNotification), 1);
}

// A disk that fails its own test at its very first check changes the status at once (a disk
// plugged in later turns the status item red), even with nothing to compare with.
TEST_F(SMARTCycleTest, FirstCheckOfAnUnhealthyDiskPostsTheStatusChange)
{
    ASSERT_TRUE(installRegistry({sataDiskEntry("sda", true), sataDiskEntry("sdb", true)}));
    fProvider->addAta("sda", {AtaPage().attribute(9, 100, 10).bytes(), true}); // threshold exceeded only
    fProvider->addAta("sdb", {AtaPage().attribute(9, 100, 10).bytes(), false});
    fArbitration->addDisk("sda", describedDisk());
    fArbitration->addDisk("sdb", describedDisk());
    start();
    NotificationLog log({kSMART_TestOnAllDisksFinishedNotification, kDiskStatusChangedNotification});
    cycle(log);
    // sdb is healthy, so the one change belongs to sda.
    EXPECT_EQ(log.count(kDiskStatusChangedNotification), 1);
    EXPECT_EQ(fList->statusDisplayState(), 3);
    cycle(log); // still failed: no change
    EXPECT_EQ(log.count(kDiskStatusChangedNotification), 1);
}

TEST_F(SMARTCycleTest, DiskInStandbyIsLeftAloneUntilTheSkipLimit)
{
    ASSERT_TRUE(installRegistry({sataDiskEntry("sda"), nvmeDiskEntry("nvme0n1")}));
    AtaSmartFixture sleeping{AtaPage().attribute(9, 100, 10).bytes(), false};
    // The sleeping fixture's power mode is what the standby policy reacts to, with a limit of 2
    // skips in a row.
    sleeping.powerMode = 0x00;
    fProvider->addAta("sda", sleeping);
    const QByteArray page(4096, 0);
    fProvider->addNvme("nvme0n1", {NvmeLog().powerOnHours(10).bytes(), page, page});
    fArbitration->addDisk("sda", describedDisk());
    fArbitration->addDisk("nvme0n1", describedDisk());
    fStandbyPolicy = [](const QString&) { return SMARTStandbyPolicy{SMARTStandbyMode::Standby, 2}; };
    start();
    std::shared_ptr<Disk> sda;
    for (const std::shared_ptr<Disk>& disk : fList->disksSnapshot()) {
        if (disk->bsdName() == "sda")
            sda = disk;
    }
    ASSERT_TRUE(sda);
    NotificationLog log({kSMART_TestOnAllDisksFinishedNotification});

    for (int skipped = 1; skipped <= 2; ++skipped) {
        fEvents.clear();
        fProvider->clearJournal();
        cycle(log);
        // While sda is skipped, its journal holds only the ata:E5 entry and no SMART data is read.
        EXPECT_EQ(fProvider->journal("sda"), QStringList({"ata:E5"})) << skipped;
        EXPECT_EQ(sda->smartChecksSkippedInARow(), skipped);
        const SMARTEventRequest* skip = event(83);
        ASSERT_TRUE(skip) << skipped;
        EXPECT_EQ(skip->bsdName, "sda");
        EXPECT_FALSE(skip->toPipeline);
        ASSERT_TRUE(skip->message);
        EXPECT_TRUE(
            skip->message->contains("standby") && skip->message->contains(QString("%1 of at most 2").arg(skipped)))
            << skip->message->toStdString();
        EXPECT_FALSE(sda->smartStatusRec().fSupported);                                           // nothing read yet
        EXPECT_EQ(fProvider->journal("nvme0n1"), QStringList({"nvme:02", "nvme:06", "nvme:06"})); // never skipped
    }
    // The third check reads it anyway, without asking; the disk is awake after it.
    fEvents.clear();
    fProvider->clearJournal();
    cycle(log);
    // Past the limit the disk is read without the ata:E5 entry, and the skip count resets.
    EXPECT_EQ(fProvider->journal("sda"), QStringList({"ata:EC", "ata:DA", "ata:D0", "ata:D1"}));
    EXPECT_FALSE(event(83));
    EXPECT_EQ(sda->smartChecksSkippedInARow(), 0);
    EXPECT_EQ(sda->smartStatusRec().fPowerOnHours, 10u);
    fProvider->clearJournal();
    cycle(log);
    // The next cycle asks again with ata:E5 and, as the journal shows, goes on to read.
    EXPECT_EQ(fProvider->journal("sda"), QStringList({"ata:E5", "ata:EC", "ata:DA", "ata:D0", "ata:D1"}));
}

TEST_F(SMARTCycleTest, SmartSwitchedOffIsSwitchedOnOnceAndLogged)
{
    ASSERT_TRUE(installRegistry({sataDiskEntry("sda")}));
    AtaSmartFixture off{AtaPage().attribute(9, 100, 10).bytes(), false};
    // SMART is reported as off on this disk.
    off.smartEnabled = false;
    fProvider->addAta("sda", off);
    fArbitration->addDisk("sda", describedDisk());
    start();
    NotificationLog log({kSMART_TestOnAllDisksFinishedNotification});
    cycle(log);
    // One log line for switching SMART on, naming the disk.
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].contains("sda") && logLines()[0].contains("switched it on"))
        << logLines()[0].toStdString();
    EXPECT_TRUE(fList->disksSnapshot()[0]->smartStatusRec().fDataAvailable);
    cycle(log);
    // The second cycle finds SMART on and logs nothing more.
    EXPECT_EQ(logLines().size(), 1);
    const QStringList sent = fProvider->journal("sda");
    // Exactly one ata:D8 is sent over both cycles, and the entries listed next never appear.
    EXPECT_EQ(sent.count("ata:D8"), 1);
    for (const char* never : {"ata:D9", "ata:D2", "ata:D4"})
        EXPECT_FALSE(sent.contains(never)) << never;
}
