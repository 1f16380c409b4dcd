// The status diagnostics of the control bus and corvanectl's status and smart commands, over the
// shipped disk simulation (resources/simulation: sda healthy, sdb failing, nvme0n1 worn, sdc a
// USB disk) and a private bus.
#include "TestSupport.h"
#include "disks/Disk.h"
#include "disks/DiskList.h"
#include "disks/SMART.h"
#include "disks/StatusDiagnostics.h"
#include "platform/ControlBus.h"
#include "platform/AtaSmartDevice.h"
#include "platform/NvmeSmartDevice.h"
#include "platform/Registry.h"
#include "platform/SimulatedDisks.h"
#include "CorvanectlProcess.h"
#include "tests/platform/ControlBusPrivateBus.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>

namespace {

using CtlResult = CorvanectlRun;

// corvanectl with the private bus as its session bus (none: no bus at all).
CtlResult corvanectl(const QStringList& arguments, const PrivateBus* bus = nullptr)
{
    // With no PrivateBus the address names a socket path that does not exist, so corvanectl
    // reaches no agent at all; the last status checks rely on this to expect exit status 3 for "no
    // bus at all". The 30-second duration is handed on to runCorvanectl with the arguments
    // unchanged.
    return runCorvanectl(arguments, bus ? bus->address() : QStringLiteral("unix:path=/nonexistent/corvane-test-bus"),
        std::chrono::seconds(30));
}

// Joins standard output and standard error into one string, so every failed expectation prints all
// that corvanectl said, whichever stream carried it.
std::string text(const CtlResult& result)
{
    return (result.output + result.errors).toStdString();
}

// The in-process DiskList, readDiskSMART and corvanectl's --simulate-disks option all read this
// same folder, so the agent's view and the command-line view of the four disks can be held to the
// same values.
QString simulationFolder()
{
    return sourcePath(QStringLiteral("resources/simulation"));
}

// The disk list over the simulation, after one SMART collection on every disk.
class SimulatedStatusTest : public ::testing::Test {
protected:
    // Each test starts from a list that holds all four whole disks with SMART already read: the
    // disks are loaded and installed, the list is built, and only after it holds four disks is
    // SMART collected on each and awaited.
    void SetUp() override
    {
        QString error;
        fSimulation = LoadSimulatedDisks(simulationFolder(), &error);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // missing simulation.
        ASSERT_TRUE(fSimulation) << error.toStdString();
        DiskListOptions options;
        // TearDown clears the shared Registry and SmartDeviceProvider afterwards, so what is
        // installed here does not carry over into the next test.
        options.arbitration = InstallSimulatedDisks(*fSimulation);
        options.initialSMART_CollectionDelay = std::chrono::milliseconds(-1);
        options.ioCountPollingInterval = std::chrono::milliseconds(0);
        options.telemetry = [] { return nullptr; };
        // Answering true for every serial number lets no disk be left out of SMART checking.
        options.checkSMART_StatusOnDiskWithSerialNumber = [](const QString&) { return true; };
        fList = std::make_unique<DiskList>(options);
        // Waiting for both conditions matters: the finder can report started before all disks are
        // listed, and four is the number of whole disks, since partitions are refused.
        ASSERT_TRUE(waitUntil([&] { return fList->finderStarted() && fList->numberDisks() == 4; }));
        // SMART is collected explicitly here rather than left to the list's own schedule, so every
        // test sees the same readings.
        for (const auto& disk : fList->disksSnapshot())
            disk->collectSMART_Data();
        // Collection finishes asynchronously, so the wait polls until every disk reports its SMART
        // test complete; one unfinished disk keeps it waiting.
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& disk : fList->disksSnapshot()) {
                if (!disk->smartTestComplete())
                    return false;
            }
            return true;
        }));
    }
    // The list is destroyed before the shared providers are cleared, so it is gone before the
    // objects it was built over are released.
    void TearDown() override
    {
        fList.reset();
        SmartDeviceProvider::setShared(nullptr);
        Registry::setShared(nullptr);
    }

    // Every getter captures this fixture and reads fList and fDriverState at call time, so
    // changing fDriverState later changes what the next status call reports. The overall display
    // state is the larger of the list's and the driver's: with sdb failing the list gives 3, so a
    // driver state of 2 still yields 3.
    StatusDiagnosticsSources sources()
    {
        StatusDiagnosticsSources s;
        s.diskList = [this] { return fList.get(); };
        s.displayState = [this]() -> std::optional<int32_t> {
            return std::max(fList->statusDisplayState(), fDriverState);
        };
        s.driverDisplayState = [this]() -> std::optional<int32_t> { return fDriverState; };
        return s;
    }

    // Kept after SetUp so tests can unplug disks through its arbitration session and watch the
    // list shrink.
    std::optional<SimulatedDisks> fSimulation;
    std::unique_ptr<DiskList> fList;
    // Starts at 0, which the first status map names "nothing to show".
    int32_t fDriverState = 0;
};

// Linear search of the "disks" list by bsdName; an absent disk gives an empty map, so the checks
// on it fail on invalid values instead of crashing.
QVariantMap diskNamed(const QVariantMap& state, const QString& name)
{
    for (const QVariant& disk : state.value(QStringLiteral("disks")).toList()) {
        if (disk.toMap().value(QStringLiteral("bsdName")) == name)
            return disk.toMap();
    }
    return {};
}

} // namespace

TEST_F(SimulatedStatusTest, StatusMapListsEveryDiskInTheListsOrderWithItsVerdict)
{
    // One snapshot of the state; every check below reads this map, not the live list.
    const QVariantMap state = StatusDiagnostics(sources()).state();
    // 3 is the maximum of the disk list's 3 and the driver's 0.
    EXPECT_EQ(state.value("displayState"), QVariant(3));
    EXPECT_EQ(state.value("displayStateName"), QVariant("error"));
    EXPECT_EQ(state.value("driverDisplayState"), QVariant(0));
    EXPECT_EQ(state.value("driverDisplayStateName"), QVariant("nothing to show"));
    EXPECT_EQ(state.value("diskListDisplayState"), QVariant(3));
    EXPECT_EQ(state.value("hasDiskList"), QVariant(true));
    EXPECT_EQ(state.value("allDisksPassedSMART"), QVariant(false));
    EXPECT_EQ(state.value("numberDisks"), QVariant(4));
    EXPECT_EQ(state.value("numberDisksFailedSMART"), QVariant(1u));

    QStringList names;
    for (const QVariant& disk : state.value("disks").toList())
        names << disk.toMap().value("bsdName").toString();
    // Byte order of the names puts "nvme0n1" first because 'n' sorts before 's'.
    EXPECT_EQ(names, QStringList({"nvme0n1", "sda", "sdb", "sdc"}));

    const QVariantMap sda = diskNamed(state, "sda");
    // The numeric bus type and its text travel together: 2 reads as "SATA", and sdc's 9 as "USB3"
    // below.
    EXPECT_EQ(sda.value("busType"), QVariant(2u));
    EXPECT_EQ(sda.value("bus"), QVariant("SATA"));
    EXPECT_EQ(sda.value("make"), QVariant("WD"));
    EXPECT_EQ(sda.value("serialNumber"), QVariant("WD-WCC7K4HT1DXZ"));
    EXPECT_EQ(sda.value("ssd"), QVariant(false));
    EXPECT_EQ(sda.value("smartTestComplete"), QVariant(true));
    const QVariantMap sdaSmart = sda.value("smart").toMap();
    EXPECT_EQ(sdaSmart.value("supported"), QVariant(true));
    EXPECT_EQ(sdaSmart.value("dataAvailable"), QVariant(true));
    EXPECT_EQ(sdaSmart.value("verdict"), QVariant("passed"));
    EXPECT_EQ(sdaSmart.value("powerOnHours"), QVariant(8760u));
    EXPECT_TRUE(sdaSmart.value("events").toList().isEmpty());

    const QVariantMap sdb = diskNamed(state, "sdb").value("smart").toMap();
    EXPECT_EQ(sdb.value("verdict"), QVariant("failed"));
    EXPECT_EQ(sdb.value("passed"), QVariant(false));
    EXPECT_EQ(sdb.value("failurePredicted"), QVariant(true));
    EXPECT_EQ(sdb.value("reallocatedSectors"), QVariant(3912u));
    EXPECT_EQ(sdb.value("displayState"), QVariant(3));
    ASSERT_EQ(sdb.value("events").toList().size(), 1);
    // Code 86 is the one corvanectl's smart command prints as "SMART Test Failed".
    EXPECT_EQ(sdb.value("events").toList().first().toMap().value("code"), QVariant(86));

    const QVariantMap nvme = diskNamed(state, "nvme0n1");
    EXPECT_EQ(nvme.value("bus"), QVariant("PCI"));
    EXPECT_EQ(nvme.value("ssd"), QVariant(true));
    const QVariantMap nvmeSmart = nvme.value("smart").toMap();
    // The verdict is "worn out" although the disk's own test passed: the wear level of 3 with 0 %
    // life left decides it.
    EXPECT_EQ(nvmeSmart.value("verdict"), QVariant("worn out"));
    EXPECT_EQ(nvmeSmart.value("passed"), QVariant(true));
    EXPECT_EQ(nvmeSmart.value("wearLevel"), QVariant(3));
    EXPECT_EQ(nvmeSmart.value("wearLevelName"), QVariant("end of life"));
    EXPECT_EQ(nvmeSmart.value("mediaLifeRemaining"), QVariant(0));
    // 1234567890 × 512000 = 632098759680000, past 32 bits, hence the unsigned long long arithmetic
    // and the qulonglong comparison.
    EXPECT_EQ(nvmeSmart.value("totalBytesWritten"), QVariant(qulonglong(1234567890ull * 512000ull)));
    EXPECT_EQ(nvmeSmart.value("nvmeRecord"), QVariant(true));

    EXPECT_EQ(diskNamed(state, "sdc").value("bus"), QVariant("USB3"));
    EXPECT_EQ(diskNamed(state, "sdc").value("busType"), QVariant(9u));

    // No disk list and no status item yet: said so, nothing else.
    const QVariantMap early = StatusDiagnostics({}).state();
    // With empty sources there is no list and no display getter; the state says so and carries no
    // displayState key at all rather than a zero, and an empty disks list.
    EXPECT_EQ(early.value("hasDiskList"), QVariant(false));
    EXPECT_FALSE(early.contains("displayState"));
    EXPECT_TRUE(early.value("disks").toList().isEmpty());
}

TEST_F(SimulatedStatusTest, CorvanectlStatusShowsTheAgentsStateAndEveryDisk)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // The control bus admits only this process, which is the one the test runs in.
    ControlBus control(bus.connect(), AccessRule::forThisProcess());
    QString error;
    ASSERT_TRUE(control.start(&error)) << error.toStdString();

    // Without a status handler the agent says it has nothing to report.
    const CtlResult unsupported = corvanectl({"status"}, &bus);
    // Exit status 4 here means the agent answers but has no status handler; the smart command uses
    // the same status for a disk it cannot read.
    EXPECT_EQ(unsupported.exitCode, 4) << text(unsupported);
    EXPECT_TRUE(unsupported.errors.contains("does not report its status")) << text(unsupported);

    {
        // The handlers hold copies of the getters: the StatusDiagnostics may go.
        StatusDiagnostics diagnostics(sources());
        // The copied getters still point at this fixture, so they stay valid only while the test
        // runs; control is a local and goes before TearDown.
        control.setStatusHandlers(diagnostics.handlers());
    }
    // Set after the handlers are installed; the getters read it on each call.
    fDriverState = 2;
    const CtlResult shown = corvanectl({"status"}, &bus);
    // 56 = 8 | 16 | 32: a failed disk, a disk predicted to fail, and a warning.
    ASSERT_EQ(shown.exitCode, 8 | 16 | 32) << text(shown);
    const QStringList lines = shown.output.split('\n', Qt::SkipEmptyParts);
    // Eleven lines: three summary lines, then two per disk for four disks.
    ASSERT_GE(lines.size(), 11) << text(shown);
    EXPECT_EQ(lines[0], "Status display: 3 (error); disks 3 (error); driver 2 (warning)") << text(shown);
    // Both counts come from sdb alone: it fails its own test and predicts failure.
    EXPECT_EQ(lines[1], "All disks passed SMART: no (1 failed, 1 predicted to fail)") << text(shown);
    EXPECT_EQ(lines[2], "Disks: 4") << text(shown);
    // One identity line and one SMART line per disk, in the list's order.
    EXPECT_TRUE(
        lines[3].startsWith("  nvme0n1  Samsung 970 EVO Plus 1TB, serial S4EWNX0R912345K, PCI (bus 1), solid-state"))
        << text(shown);
    EXPECT_TRUE(lines[4].contains(
        "SMART WORN OUT: own test passed, no failure predicted, wear level 3 (end of life), 0 % life left"))
        << text(shown);
    EXPECT_TRUE(lines[5].startsWith("  sda      WD WD40EFRX-68N32N0, serial WD-WCC7K4HT1DXZ, SATA (bus 2), hard disk"))
        << text(shown);
    EXPECT_TRUE(lines[6].contains("SMART PASSED: own test passed")) << text(shown);
    EXPECT_TRUE(lines[7].startsWith("  sdb      Seagate")) << text(shown);
    EXPECT_TRUE(lines[8].contains("SMART FAILED: own test FAILED, failure predicted")) << text(shown);
    EXPECT_TRUE(lines[9].startsWith("  sdc      Toshiba")) << text(shown);
    EXPECT_TRUE(lines[9].contains("USB3 (bus 9)")) << text(shown);
    EXPECT_TRUE(lines[10].contains("SMART PASSED")) << text(shown);

    // The USB disk is unplugged: the next call lists the rest.
    fSimulation->arbitration->removeDisk(QStringLiteral("sdc"));
    ASSERT_TRUE(waitUntil([&] { return fList->numberDisks() == 3; }));
    const CtlResult fewer = corvanectl({"status"}, &bus);
    EXPECT_EQ(fewer.exitCode, 8 | 16 | 32) << text(fewer);
    EXPECT_TRUE(fewer.output.contains("Disks: 3")) << text(fewer);
    EXPECT_FALSE(fewer.output.contains("sdc")) << text(fewer);

    // An extra argument is a usage error, exit status 2, whatever the agent's state.
    EXPECT_EQ(corvanectl({"status", "extra"}, &bus).exitCode, 2);
    control.stop();
    // Once control is stopped nothing answers on the bus, giving exit status 3 and "not running".
    const CtlResult gone = corvanectl({"status"}, &bus);
    EXPECT_EQ(gone.exitCode, 3) << text(gone);
    EXPECT_TRUE(gone.errors.contains("not running")) << text(gone);
}

// The health bits of corvanectl status over the simulated disks: all four (sdb failing and
// predicting its failure, nvme0n1 worn out), then without the failing disk, then only healthy
// ones, then the driver's warning and error states, then no agent. The JSON document says the
// same as the exit status, with every documented field.
TEST_F(SimulatedStatusTest, CorvanectlStatusExitStatusTellsTheHealth)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    ControlBus control(bus.connect(), AccessRule::forThisProcess());
    QString error;
    ASSERT_TRUE(control.start(&error)) << error.toStdString();
    {
        StatusDiagnostics diagnostics(sources());
        control.setStatusHandlers(diagnostics.handlers());
    }
    // remove names the disks unplugged before this case, driverState the driver's display state,
    // exitStatus the expected status of both the text and the JSON run, and healthLine the text
    // output's last line.
    struct Case {
        const char* situation;
        QStringList remove;
        int32_t driverState;
        int exitStatus;
        const char* healthLine;
    };
    // Removals accumulate: the third case has lost sdb and nvme0n1, leaving sda and sdc, and the
    // two driver cases run over those healthy disks, so their bits come from the driver alone: 2
    // gives warning 32, 3 gives RAID error 64, while 1 adds nothing, as the exit status 0 of
    // "healthy disks" shows.
    const std::vector<Case> cases = {
        {"failing and worn disks", {}, 1, 8 | 16 | 32,
            "Health: a disk failed, a disk is predicted to fail, warning (exit status 56)"},
        {"worn disk", {"sdb"}, 1, 32, "Health: warning (exit status 32)"},
        {"healthy disks", {"nvme0n1"}, 1, 0, "Health: good (exit status 0)"},
        {"driver warning", {}, 2, 32, "Health: warning (exit status 32)"},
        {"driver error", {}, 3, 64, "Health: RAID error (exit status 64)"},
    };
    // Counts the disks still plugged in: 4, then 3, then 2 for the rest.
    int left = 4;
    for (const Case& c : cases) {
        for (const QString& name : c.remove)
            fSimulation->arbitration->removeDisk(name);
        left -= int(c.remove.size());
        // Removal reaches the list asynchronously, so each case waits for the expected count
        // before querying.
        ASSERT_TRUE(waitUntil([&] { return fList->numberDisks() == left; })) << c.situation;
        fDriverState = c.driverState;

        const CtlResult shown = corvanectl({"status"}, &bus);
        EXPECT_EQ(shown.exitCode, c.exitStatus) << c.situation << "\n" << text(shown);
        // The health line is the last line of the text output; 56 is 8 + 16 + 32.
        EXPECT_TRUE(shown.output.trimmed().endsWith(QLatin1String(c.healthLine))) << c.situation << "\n" << text(shown);

        // The JSON run must agree with the text run on the exit status, and its health flags each
        // mirror one bit of it.
        const CtlResult json = corvanectl({"status", "--json"}, &bus);
        EXPECT_EQ(json.exitCode, c.exitStatus) << c.situation << "\n" << text(json);
        QJsonParseError parseError;
        const QJsonObject document = QJsonDocument::fromJson(json.output.toUtf8(), &parseError).object();
        ASSERT_EQ(parseError.error, QJsonParseError::NoError) << c.situation << "\n" << text(json);
        EXPECT_EQ(document.value("formatVersion").toInt(), 1);
        EXPECT_EQ(document.value("exitStatus").toInt(), c.exitStatus) << c.situation;
        const QJsonObject health = document.value("health").toObject();
        // diskFailed is bit 8, diskPredictedToFail 16, warning 32 and raidError 64.
        EXPECT_EQ(health.value("diskFailed").toBool(), (c.exitStatus & 8) != 0) << c.situation;
        EXPECT_EQ(health.value("diskPredictedToFail").toBool(), (c.exitStatus & 16) != 0) << c.situation;
        EXPECT_EQ(health.value("warning").toBool(), (c.exitStatus & 32) != 0) << c.situation;
        EXPECT_EQ(health.value("raidError").toBool(), (c.exitStatus & 64) != 0) << c.situation;
        EXPECT_EQ(document.value("driverDisplayState").toInt(), c.driverState);
        // The documented fields, with their types.
        for (const char* key : {"hasDiskList", "allDisksPassedSMART"})
            EXPECT_TRUE(document.value(key).isBool()) << key;
        // QJsonValue has no integer type: every number, counts included, reports isDouble.
        for (const char* key : {"displayState", "diskListDisplayState", "numberDisks", "numberDisksFailedSMART",
                 "numberDisksPredictedToFail", "numberCorvaneDisks"})
            EXPECT_TRUE(document.value(key).isDouble()) << key;
        const QJsonArray disks = document.value("disks").toArray();
        // The disks array follows the unplugging: 2 entries in the last three cases.
        EXPECT_EQ(disks.size(), left);
        for (const QJsonValue& value : disks) {
            const QJsonObject disk = value.toObject();
            for (const char* key : {"bsdName", "bus", "make", "model", "firmware", "serialNumber", "size"})
                EXPECT_TRUE(disk.value(key).isString()) << key;
            for (const char* key : {"busType", "sizeBytes"})
                EXPECT_TRUE(disk.value(key).isDouble()) << key;
            for (const char* key : {"ssd", "corvaneDisk", "smartTestComplete"})
                EXPECT_TRUE(disk.value(key).isBool()) << key;
            const QJsonObject smart = disk.value("smart").toObject();
            for (const char* key : {"supported", "passed", "dataAvailable", "failurePredicted", "healthy", "nvmeRecord",
                     "rawTotalsAreBytes", "countsAsPassed"})
                EXPECT_TRUE(smart.value(key).isBool()) << key;
            for (const char* key : {"mediaLifeRemaining", "powerOnHours", "reallocatedSectors", "reallocationEvents",
                     "unreliableSectors", "uncorrectableErrors", "rawTotalWritten", "totalBytesWritten", "rawTotalRead",
                     "totalBytesRead", "temperature", "criticalWarning", "wearLevel", "displayState"})
                EXPECT_TRUE(smart.value(key).isDouble()) << key;
            EXPECT_TRUE(smart.value("verdict").isString());
            EXPECT_TRUE(smart.value("wearLevelName").isString());
            EXPECT_TRUE(smart.value("events").isArray());
        }
    }
    // Sizes read as in dialogs and e-mails: binary units, 1000 of one before the next.
    const CtlResult shown = corvanectl({"status"}, &bus);
    // Binary units: a byte count near 4.0 × 10^12 divided by 1024^4 gives about 3.638, printed as
    // 3.64 TB; the pattern allows any model text between the make and the size.
    EXPECT_TRUE(shown.output.contains(QRegularExpression("sda +WD .*, 3.64 TB\n"))) << text(shown);

    control.stop();
    // With the agent stopped, --json writes nothing to standard output, so a JSON reader sees no
    // half document.
    const CtlResult down = corvanectl({"status", "--json"}, &bus);
    EXPECT_EQ(down.exitCode, 3) << text(down);
    EXPECT_TRUE(down.output.isEmpty()) << text(down);
    // The call without a bus argument gets the socket that does not exist and still exits 3.
    EXPECT_TRUE(corvanectl({"status"}).exitCode == 3) << "no bus at all";
}

TEST(CorvanectlSmart, FailingAndWornDisksOfTheSimulation)
{
    // smart with --simulate-disks reads the folder itself and runs with no bus, so no agent is
    // involved; its exit status 24 is 8 | 16, without the warning bit.
    const CtlResult sdb = corvanectl({"smart", "sdb", "--simulate-disks", simulationFolder()});
    ASSERT_EQ(sdb.exitCode, 8 | 16) << text(sdb);
    EXPECT_TRUE(sdb.output.endsWith("Health: a disk failed, a disk is predicted to fail (exit status 24)\n"))
        << text(sdb);
    // The --json option is accepted before the command name as well.
    const CtlResult sdbJson = corvanectl({"--json", "smart", "sdb", "--simulate-disks", simulationFolder()});
    EXPECT_EQ(sdbJson.exitCode, 8 | 16) << text(sdbJson);
    const QJsonObject sdbDocument = QJsonDocument::fromJson(sdbJson.output.toUtf8()).object();
    EXPECT_EQ(sdbDocument.value("formatVersion").toInt(), 1) << text(sdbJson);
    EXPECT_EQ(sdbDocument.value("exitStatus").toInt(), 24);
    EXPECT_TRUE(sdbDocument.value("health").toObject().value("diskFailed").toBool());
    EXPECT_EQ(sdbDocument.value("disk").toObject().value("bsdName").toString(), "sdb");
    EXPECT_EQ(sdbDocument.value("disk").toObject().value("smart").toObject().value("verdict").toString(), "failed");
    EXPECT_EQ(sdbDocument.value("disk").toObject().value("smart").toObject().value("reallocatedSectors").toInt(), 3912);
    EXPECT_TRUE(sdb.output.startsWith("SMART status of sdb: FAILED\n")) << text(sdb);
    EXPECT_TRUE(
        sdb.output.contains(QRegularExpression("Passed \\(the disk's own test\\) +no, a threshold is exceeded")))
        << text(sdb);
    EXPECT_TRUE(sdb.output.contains(QRegularExpression("Failure predicted +yes"))) << text(sdb);
    EXPECT_TRUE(sdb.output.contains(QRegularExpression("Reallocated sectors +3912\n"))) << text(sdb);
    EXPECT_TRUE(sdb.output.contains(QRegularExpression("Unreliable \\(pending\\) sectors +1096\n"))) << text(sdb);
    EXPECT_TRUE(sdb.output.contains(QRegularExpression("Verdict +failed\n"))) << text(sdb);
    EXPECT_TRUE(sdb.output.contains(QRegularExpression("Status display state +3 \\(error\\)"))) << text(sdb);
    EXPECT_TRUE(sdb.output.contains(QRegularExpression("Counts as passed \\(all disks\\) +no"))) << text(sdb);
    EXPECT_TRUE(sdb.output.contains(QRegularExpression("Events of a SMART check +86 SMART Test Failed\n")))
        << text(sdb);
    // Seagate counts its totals in units the SMART layer does not know.
    EXPECT_TRUE(sdb.output.contains(QRegularExpression("Total bytes written +not known"))) << text(sdb);

    // The name may be given as a device path, the option first.
    const CtlResult nvme = corvanectl({"smart", "--simulate-disks", simulationFolder(), "/dev/nvme0n1"});
    // Only the warning bit, 32: the worn disk passed its own test and predicts no failure.
    ASSERT_EQ(nvme.exitCode, 32) << text(nvme);
    EXPECT_TRUE(nvme.output.startsWith("SMART status of nvme0n1: WORN OUT\n")) << text(nvme);
    EXPECT_TRUE(nvme.output.contains(QRegularExpression("Passed \\(the disk's own test\\) +yes"))) << text(nvme);
    EXPECT_TRUE(nvme.output.contains(QRegularExpression("Media life remaining +0 %"))) << text(nvme);
    EXPECT_TRUE(nvme.output.contains(QRegularExpression("Wear level +3 \\(end of life\\)"))) << text(nvme);
    EXPECT_TRUE(nvme.output.contains(QRegularExpression("Power-on hours +43800\n"))) << text(nvme);
    // A fixed string pins the label's padding: the value starts after 33 characters and is
    // followed by a parenthesised part.
    EXPECT_TRUE(
        nvme.output.contains(QStringLiteral("Total bytes written              %1 (").arg(1234567890ull * 512000ull)))
        << text(nvme);
    EXPECT_TRUE(nvme.output.contains(QRegularExpression("NVMe record +yes"))) << text(nvme);
    EXPECT_TRUE(nvme.output.contains(QRegularExpression("Events of a SMART check +89 SSD Write Limit Exceeded")))
        << text(nvme);
    // A second event is listed on its own indented line under the same label.
    EXPECT_TRUE(nvme.output.contains(QRegularExpression("\n +94 Excessive Power-On Hours"))) << text(nvme);

    const CtlResult sda = corvanectl({"smart", "sda", "--simulate-disks", simulationFolder()});
    EXPECT_EQ(sda.exitCode, 0) << text(sda);
    EXPECT_TRUE(sda.output.startsWith("SMART status of sda: PASSED\n")) << text(sda);
    EXPECT_TRUE(sda.output.contains(QRegularExpression("Events of a SMART check +none"))) << text(sda);
    // The report for a healthy disk is held to at most 40 lines.
    EXPECT_LE(sda.output.count('\n'), 40); // one screen

    const CtlResult usb = corvanectl({"smart", "sdc", "--simulate-disks", simulationFolder()});
    EXPECT_EQ(usb.exitCode, 0) << text(usb);
    EXPECT_TRUE(usb.output.contains("USB3 (bus 9)")) << text(usb);
}

TEST(CorvanectlSmart, ClearErrorsForBadNamesAndDisksWithoutSmart)
{
    // A SATA disk that says it has no SMART, a SCSI disk with no SMART service at all.
    QTemporaryDir folder;
    // Builds one registry entry: a block storage device with the given interconnect and properties
    // and one whole-disk IOMedia child named by name; properties is taken by value so the
    // interconnect can be added to it.
    auto device = [](const char* interconnect, QVariantMap properties, const char* name) {
        properties.insert("Protocol Characteristics", QVariantMap{{"Physical Interconnect", interconnect}});
        return QVariantMap{{"Class", "IOBlockStorageDevice"}, {"Superclasses", QVariantList{"IOService"}},
            {"Properties", properties},
            {"Children",
                QVariantList{QVariantMap{{"Class", "IOMedia"}, {"Superclasses", QVariantList{"IOStorage", "IOService"}},
                    {"Properties", QVariantMap{{"BSD Name", name}, {"Size", 1000204886016ll}, {"Whole", true}}}}}}};
    };
    // sdx says outright it has no SMART capability; sdy lists no SMART capability at all and sits
    // on SCSI.
    const QVariantMap registry{{"Entries",
        QVariantList{
            device("SATA",
                {{"SMART Capable", false},
                    {"Device Characteristics",
                        QVariantMap{{"Product Name", "WDC WD10EZEX"}, {"Medium Type", "Rotational"}}}},
                "sdx"),
            device("SCSI",
                {{"Device Characteristics", QVariantMap{{"Product Name", "OPEN-V"}, {"Medium Type", "Rotational"}}}},
                "sdy"),
        }}};
    QString error;
    // The temporary folder holds only registry.plist, so every outcome below comes from the
    // registry entries alone.
    ASSERT_TRUE(PropertyList::write(folder.filePath("registry.plist"), registry, &error)) << error.toStdString();

    const CtlResult off = corvanectl({"smart", "sdx", "--simulate-disks", folder.path()});
    EXPECT_EQ(off.exitCode, 4) << text(off);
    // The message is checked whole, with exit status 4 and nothing on standard output.
    EXPECT_EQ(off.errors, "corvanectl: sdx does not support SMART (its SMART capability is off)\n") << text(off);
    EXPECT_TRUE(off.output.isEmpty()) << text(off);
    // A missing capability differs from one that is off: the command looks for a bridge above the
    // disk, finds none here, and says so.
    const CtlResult noService = corvanectl({"smart", "sdy", "--simulate-disks", folder.path()});
    EXPECT_EQ(noService.exitCode, 4) << text(noService);
    EXPECT_TRUE(
        noService.errors.contains("sdy has no SMART: neither the disk nor a bridge above it takes SMART commands"))
        << text(noService);

    // Lookup failures (no such disk, a partition) give exit status 4, while a malformed name like
    // "../sda" is a usage error with 2, and a missing folder gives 6.
    const CtlResult unknown = corvanectl({"smart", "sdq", "--simulate-disks", simulationFolder()});
    EXPECT_EQ(unknown.exitCode, 4) << text(unknown);
    EXPECT_EQ(unknown.errors, "corvanectl: there is no disk sdq\n") << text(unknown);
    const CtlResult partition = corvanectl({"smart", "sda1", "--simulate-disks", simulationFolder()});
    EXPECT_EQ(partition.exitCode, 4) << text(partition);
    EXPECT_TRUE(partition.errors.contains("sda1 is a partition")) << text(partition);
    const CtlResult badName = corvanectl({"smart", "../sda", "--simulate-disks", simulationFolder()});
    EXPECT_EQ(badName.exitCode, 2) << text(badName);
    EXPECT_TRUE(badName.errors.contains("is not a disk name")) << text(badName);
    const CtlResult badFolder = corvanectl({"smart", "sda", "--simulate-disks", folder.filePath("missing")});
    EXPECT_EQ(badFolder.exitCode, 6) << text(badFolder);
    EXPECT_TRUE(badFolder.errors.contains("missing does not exist")) << text(badFolder);
    // Usage errors, exit status 2: no name, two names, and the option without its folder.
    EXPECT_EQ(corvanectl({"smart"}).exitCode, 2);
    EXPECT_EQ(corvanectl({"smart", "sda", "sdb"}).exitCode, 2);
    EXPECT_EQ(corvanectl({"smart", "sda", "--simulate-disks"}).exitCode, 2);

    // Help needs no bus and exits 0.
    const CtlResult help = corvanectl({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.contains("  status ")) << text(help);
    EXPECT_TRUE(help.output.contains("  smart NAME [--simulate-disks FOLDER]")) << text(help);
}

namespace {

// A machine where opening the device nodes is refused, as it is for a user without rights.
class RefusingSmartDevices : public SmartDeviceProvider {
public:
    // Both methods ignore the path and refuse: ATA with EACCES, NVMe with EPERM, so the test sees
    // that either errno is reported as access denied.
    std::unique_ptr<AtaSmartDevice> openAta(const QString&, int* error) const override
    {
        *error = EACCES;
        return nullptr;
    }
    std::unique_ptr<NvmeSmartDevice> openNvme(const QString&, int* error) const override
    {
        *error = EPERM;
        return nullptr;
    }
};

} // namespace

TEST(ReadDiskSMART, RefusedDeviceSaysItNeedsTheRightsToOpenIt)
{
    QString error;
    const std::optional<SimulatedDisks> simulation = LoadSimulatedDisks(simulationFolder(), &error);
    ASSERT_TRUE(simulation) << error.toStdString();
    InstallSimulatedDisks(*simulation);
    // Replaces the provider that InstallSimulatedDisks set up, while the simulated registry stays,
    // so the disks are still known by name.
    SmartDeviceProvider::setShared(std::make_shared<RefusingSmartDevices>());

    // readDiskSMART works from the shared registry and device provider, not from a DiskList.
    const SMART_DiskReading ata = StatusDiagnostics::readDiskSMART("sda");
    EXPECT_EQ(ata.outcome, SMART_DiskReading::kAccessDenied);
    EXPECT_EQ(ata.error, EACCES);
    EXPECT_TRUE(ata.reason.startsWith("no right to read SMART data from /dev/sda")) << ata.reason.toStdString();
    EXPECT_TRUE(ata.reason.contains("needs root")) << ata.reason.toStdString();
    // A refused device still yields the disk's identity from the registry; only the smart part is
    // missing.
    EXPECT_EQ(ata.disk.value("serialNumber"), QVariant("WD-WCC7K4HT1DXZ")); // the identity is known
    EXPECT_FALSE(ata.disk.contains("smart"));
    // EPERM leads to the same outcome as EACCES, and the reason names the NVMe device path.
    const SMART_DiskReading nvme = StatusDiagnostics::readDiskSMART("nvme0n1");
    EXPECT_EQ(nvme.outcome, SMART_DiskReading::kAccessDenied);
    EXPECT_TRUE(nvme.reason.contains("/dev/nvme0n1")) << nvme.reason.toStdString();

    // With the simulation's devices the same disk reads.
    SmartDeviceProvider::setShared(simulation->smart);
    const SMART_DiskReading read = StatusDiagnostics::readDiskSMART("sda");
    EXPECT_EQ(read.outcome, SMART_DiskReading::kRead) << read.reason.toStdString();
    EXPECT_EQ(read.disk.value("smart").toMap().value("verdict"), QVariant("passed"));

    // A plain TEST has no TearDown, so the shared state is cleared by hand.
    SmartDeviceProvider::setShared(nullptr);
    Registry::setShared(nullptr);
}

TEST(StatusDiagnosticsNames, StatesWearLevelsBusesAndVerdicts)
{
    EXPECT_EQ(StatusDiagnostics::displayStateName(0), "nothing to show");
    EXPECT_EQ(StatusDiagnostics::displayStateName(2), "warning");
    // A display state outside the named ones reads "unknown".
    EXPECT_EQ(StatusDiagnostics::displayStateName(7), "unknown");
    EXPECT_EQ(StatusDiagnostics::wearLevelName(2), "low");
    EXPECT_EQ(StatusDiagnostics::busText(0), "other");
    // Bus types 7 and 8 sit next to sdc's 9, read "USB3".
    EXPECT_EQ(StatusDiagnostics::busText(7), "Fibre Channel");
    EXPECT_EQ(StatusDiagnostics::busText(8), "USB2");

    // A default record reads "not supported".
    SMART_StatusRec rec;
    EXPECT_EQ(StatusDiagnostics::smartVerdict(rec), "not supported");
    // Each following step adds one condition, showing the verdict precedence from lowest to
    // highest: passed, wearing out (8 % life left, where 50 % passes), failure predicted, critical
    // warning, and failed when the disk's own test no longer passes.
    rec.fSupported = 1;
    rec.fPassed = 1;
    rec.fDataAvailable = 1;
    rec.fMediaLifeRemaining = 50;
    EXPECT_EQ(StatusDiagnostics::smartVerdict(rec), "passed");
    rec.fMediaLifeRemaining = 8;
    EXPECT_EQ(StatusDiagnostics::smartVerdict(rec), "wearing out");
    rec.fFailurePredicted = 1;
    EXPECT_EQ(StatusDiagnostics::smartVerdict(rec), "failure predicted");
    rec.fCriticalWarning = 0x04;
    EXPECT_EQ(StatusDiagnostics::smartVerdict(rec), "critical warning");
    rec.fPassed = 0;
    EXPECT_EQ(StatusDiagnostics::smartVerdict(rec), "failed");

    // rec now has fPassed 0, a critical warning of 4 and 8 % life left.
    const QVariantMap map = StatusDiagnostics::smartState(rec, true);
    EXPECT_EQ(map.value("criticalWarning"), QVariant(4));
    EXPECT_EQ(map.value("mediaLifeRemaining"), QVariant(8));
    // 8 % remaining maps to wear level 2, named "low".
    EXPECT_EQ(map.value("wearLevel"), QVariant(2));
    // With the disk's own test failed the record neither counts as passed nor reads as healthy.
    EXPECT_EQ(map.value("countsAsPassed"), QVariant(false));
    EXPECT_EQ(map.value("healthy"), QVariant(false));
}
