// The disk list and a SMART check cycle over the shipped disk simulation: the registry, the
// disk-arbitration session and the SMART devices all come from resources/simulation.
#include "DiskListTestSupport.h"
#include "disks/DiskMedia.h"
#include "disks/SMART.h"
#include "disks/SMARTTestChecker.h"
#include "disks/SMARTJudgement.h"
#include "platform/SimulatedDisks.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class SimulatedDiskListTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        fChecker.reset();
        fList.reset();
        SmartDeviceProvider::setShared(nullptr);
        Registry::setShared(nullptr);
    }

    std::unique_ptr<DiskList> fList;
    std::unique_ptr<SMARTTestChecker> fChecker;
    std::vector<SMARTEventRequest> fEvents;
};

} // namespace

TEST_F(SimulatedDiskListTest, CycleJudgesTheFailingAndTheWornDiskAndPassesTheOthers)
{
    QString error;
    const std::optional<SimulatedDisks> simulation =
        LoadSimulatedDisks(sourcePath(QStringLiteral("resources/simulation")), &error);
    ASSERT_TRUE(simulation) << error.toStdString();

    DiskListOptions options;
    options.arbitration = InstallSimulatedDisks(*simulation);
    options.initialSMART_CollectionDelay = std::chrono::milliseconds(-1);
    options.telemetry = [] { return nullptr; };
    options.checkSMART_StatusOnDiskWithSerialNumber = [](const QString&) { return true; };
    fList = std::make_unique<DiskList>(options);
    ASSERT_TRUE(waitUntil([&] { return fList->finderStarted(); }));
    ASSERT_TRUE(fList->finderError().isEmpty()) << fList->finderError().toStdString();

    // Whole disks only, in byte order of their names; the partitions are announced but refused.
    QStringList names;
    for (const auto& disk : fList->disksSnapshot())
        names << disk->bsdName();
    ASSERT_EQ(names, QStringList({"nvme0n1", "sda", "sdb", "sdc"}));

    SMARTTestCheckerServices services;
    services.raiseEvent = [this](const SMARTEventRequest& request) { fEvents.push_back(request); };
    services.telemetry = [] { return nullptr; };
    fChecker = std::make_unique<SMARTTestChecker>(services);
    NotificationLog log({kSMART_TestOnAllDisksFinishedNotification});
    fChecker->checkSMART_StatusOnAllDisks();
    ASSERT_TRUE(waitUntil([&] { return log.count(kSMART_TestOnAllDisksFinishedNotification) == 1; }));

    std::map<QString, std::shared_ptr<Disk>> disks;
    for (const auto& disk : fList->disksSnapshot())
        disks[disk->bsdName()] = disk;

    // Healthy SATA disk: read, passed, nothing to report.
    const SMART_StatusRec sda = disks["sda"]->smartStatusRec();
    EXPECT_EQ(disks["sda"]->busType(), kBusTypeSATA);
    EXPECT_EQ(disks["sda"]->make(), "WD");
    EXPECT_EQ(disks["sda"]->serialNumberPtr(), "WD-WCC7K4HT1DXZ");
    EXPECT_TRUE(sda.fSupported && sda.fDataAvailable && sda.fPassed);
    EXPECT_FALSE(sda.fFailurePredicted);
    EXPECT_EQ(sda.fPowerOnHours, 8760u);
    EXPECT_TRUE(SMART_StatusRecPassed(sda));

    // Failing SATA disk: threshold exceeded, and its defect counters predict failure too.
    const SMART_StatusRec sdb = disks["sdb"]->smartStatusRec();
    EXPECT_EQ(disks["sdb"]->make(), "Seagate");
    EXPECT_TRUE(sdb.fSupported && sdb.fDataAvailable);
    EXPECT_FALSE(sdb.fPassed);
    EXPECT_TRUE(sdb.fFailurePredicted);
    EXPECT_EQ(sdb.fReallocatedSectors, 3912u);
    EXPECT_EQ(sdb.fUnreliableSectors, 1096u);
    EXPECT_EQ(StatusDisplayStateForSMART_StatusRec(sdb), 3);

    // Worn NVMe disk: still passes its own check, but no rated life is left.
    const SMART_StatusRec nvme = disks["nvme0n1"]->smartStatusRec();
    EXPECT_EQ(disks["nvme0n1"]->busType(), kBusTypePCI);
    EXPECT_TRUE(disks["nvme0n1"]->ssd());
    EXPECT_EQ(disks["nvme0n1"]->serialNumberPtr(), "S4EWNX0R912345K");
    EXPECT_TRUE(nvme.fNVMeRecord && nvme.fSupported && nvme.fDataAvailable && nvme.fPassed);
    EXPECT_EQ(nvme.fMediaLifeRemaining, 0);
    EXPECT_EQ(nvme.fPowerOnHours, 43800u);
    EXPECT_EQ(nvme.fTotalBytesWritten, 1234567890ull * 512000ull);
    EXPECT_EQ(SSD_MediaWearLevelFromSMART_StatusRec(&nvme), 3);

    // USB disk: SuperSpeed bus, the USB serial, SMART read through the bridge that passes ATA
    // commands although the disk lists no SMART capability of its own.
    const SMART_StatusRec sdc = disks["sdc"]->smartStatusRec();
    EXPECT_EQ(disks["sdc"]->busType(), kBusTypeFastUSB);
    EXPECT_EQ(disks["sdc"]->make(), "Toshiba");
    EXPECT_EQ(disks["sdc"]->serialNumberPtr(), "20190718001234F");
    EXPECT_TRUE(sdc.fSupported && sdc.fDataAvailable && sdc.fPassed);
    EXPECT_EQ(sdc.fPowerOnHours, 2150u);
    EXPECT_TRUE(SMART_StatusRecPassed(sdc));
    EXPECT_EQ(disks["sdc"]->statistics().value("busType"), "USB");

    // Events: the cycle start, the failed test, the end of life and the hours of the NVMe disk,
    // the all-disks verdict; nothing for the healthy disks.
    ASSERT_GE(fEvents.size(), 2u);
    EXPECT_EQ(fEvents.front().eventCode, 82u);
    EXPECT_EQ(fEvents.back().eventCode, 85u);
    std::multimap<QString, uint32_t> diskEvents;
    for (const SMARTEventRequest& request : fEvents) {
        if (request.toPipeline)
            diskEvents.emplace(request.bsdName, request.eventCode);
    }
    EXPECT_EQ(diskEvents, (std::multimap<QString, uint32_t>{{"sdb", 86}, {"nvme0n1", 89}, {"nvme0n1", 94}}));

    EXPECT_FALSE(fList->allDisksPassedSMART());
    EXPECT_EQ(fList->numberDisksFailedSMART(), 1u);
    EXPECT_EQ(fList->statusDisplayState(), 3);

    // The session keeps working after start: unplugging the USB disk takes it off the list.
    simulation->arbitration->removeDisk(QStringLiteral("sdc"));
    EXPECT_TRUE(waitUntil([&] { return fList->numberDisks() == 3; }));
}
