// corvane-mdraidd as a process, read by the agent's own daemon reader and driver commands: the
// records kept while no agent listens arrive in order when one connects, an agent that leaves and
// comes back misses nothing, and driver commands are answered from the arrays.
#include "FakeMdTree.h"
#include "TestSupport.h"

#include "core/DaemonInterface.h"
#include "core/DriverCommands.h"
#include "core/ErrorRecord.h"
#include "platform/FakeRegistry.h"
#include "platform/Paths.h"
#include "tools/corvane-mdraidd/MdSysfs.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// Runs corvane-mdraidd against the test root and the fake tree with udev off and its log on
// standard error, merged with standard output so readAll sees the log lines.
class MdDaemonProcess {
public:
    MdDaemonProcess(const TempRoot& root, const FakeMdTree& tree)
    {
        fProcess.setProcessChannelMode(QProcess::MergedChannels);
        fProcess.start(buildBinary(QStringLiteral("corvane-mdraidd")),
            {QStringLiteral("--root"), root.path(), QStringLiteral("--sysfs"), tree.sys(), QStringLiteral("--dev"),
                tree.dev(), QStringLiteral("--no-udev"), QStringLiteral("--log-stderr")});
        // Counts as started only once the daemon reports "serving events", not merely when the
        // process exists.
        fStarted = fProcess.waitForStarted(10000) && waitForOutput(QStringLiteral("serving events"));
    }
    ~MdDaemonProcess()
    {
        // terminate first, kill only if 5 seconds pass, then a short wait to reap.
        fProcess.terminate();
        if (!fProcess.waitForFinished(5000))
            fProcess.kill();
        fProcess.waitForFinished(2000);
    }
    bool started() const { return fStarted; }
    // Look at the arrays again, as after a kernel notification.
    void rescan() { ::kill(pid_t(fProcess.processId()), SIGHUP); }
    QString output()
    {
        // readAll consumes what it returns, so the text is kept in fOutput and each call searches
        // everything read so far.
        fOutput += QString::fromUtf8(fProcess.readAll());
        return fOutput;
    }
    bool waitForOutput(const QString& text)
    {
        return waitUntil([&] { return output().contains(text); });
    }
    QProcess& process() { return fProcess; }

private:
    QProcess fProcess;
    QString fOutput;
    bool fStarted = false;
};

class MdDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty shared registry for the daemon client; TearDown clears it again.
        Registry::setShared(FakeRegistry::fromVariant(QVariantList{}));
        addStandardDisks(fTree);
        // "data": a whole mirror. "scratch": a mirror assembled out of sync.
        fTree.addArray("md0", "raid1", 2, "uuid-data", "data");
        fTree.setMember("md0", "sdb1", "in_sync", 0);
        fTree.setMember("md0", "sdc1", "in_sync", 1);
        fTree.addArray("md1", "raid1", 2, "uuid-scratch", "scratch");
        fTree.setMember("md1", "sdd1", "in_sync", 0);
        fTree.setMember("md1", "sde", "in_sync", 1);
        fTree.set("md1", "array_state", "read-auto");
        fTree.set("md1", "resync_start", "0");
    }
    void TearDown() override { Registry::setShared(nullptr); }

    std::unique_ptr<DaemonInterface> startReader()
    {
        // Connects to the event socket with short timing values; each record is appended to
        // fRecords in arrival order, which codes() reads back.
        auto reader =
            std::make_unique<DaemonInterface>(Paths::eventSocketPath(), DaemonInterface::Timing{10ms, 50ms, 50ms});
        reader->setErrorRecordHandler([this](const ErrorRecordPtr& r) { fRecords.push_back(r); });
        reader->setCanCheckForErrors(true);
        return reader;
    }
    std::vector<uint32_t> codes() const
    {
        std::vector<uint32_t> all;
        for (const ErrorRecordPtr& r : fRecords)
            all.push_back(r->eventCode());
        return all;
    }

    TempRoot fRoot;
    FakeMdTree fTree;
    std::vector<ErrorRecordPtr> fRecords;
};

} // namespace

TEST_F(MdDaemonTest, AgentLeavesAndComesBackWithoutLosingEvents)
{
    MdDaemonProcess daemon(fRoot, fTree);
    ASSERT_TRUE(daemon.started()) << daemon.output().toStdString();
    // Its first look sees the arrays as set up.
    ASSERT_TRUE(daemon.waitForOutput(QStringLiteral("watching md1"))) << daemon.output().toStdString();

    // Raised before any agent connected: kept.
    fTree.setMember("md0", "sdc1", "faulty", 1);
    fTree.set("md0", "degraded", "1");
    daemon.rescan();
    ASSERT_TRUE(daemon.waitForOutput(QStringLiteral("event 20 volume data (md0) kept")))
        << daemon.output().toStdString();

    // The agent asks for the state before its reader connects: the report waits for the reader.
    DriverCommands driver;
    // A status request with no reader connected: the daemon holds the event 13 report instead of
    // sending it.
    driver.requestStatusDisplayStateFromDriver();
    ASSERT_TRUE(daemon.waitForOutput(QStringLiteral("event 13 not sent")));

    auto reader = startReader();
    ASSERT_TRUE(waitUntil([&] { return fRecords.size() >= 4; })) << daemon.output().toStdString();
    // The held records arrive in the order they were kept, with the waiting status report last;
    // record 1 is the one carrying sdc1's identity.
    EXPECT_EQ(codes(), (std::vector<uint32_t>{40, 26, 20, 13}));
    EXPECT_EQ(fRecords[3]->statusDisplayState(), 2);
    const ErrorRecord& failed = *fRecords[1];
    EXPECT_EQ(failed.diskBSDName(), "sdc1");
    EXPECT_EQ(failed.diskLabel(), QString("WDC WD40EFRX"));
    EXPECT_EQ(failed.volumeName(), "data");
    EXPECT_EQ(failed.volumeBSDName(), "md0");
    // The volume identity is StableID64 of "md-volume:" followed by the array uuid.
    EXPECT_EQ(failed.volumeID(), StableID64("md-volume:uuid-data"));
    EXPECT_TRUE(failed.displayDialog());
    EXPECT_EQ(failed.statusDisplayState(), 3);
    EXPECT_EQ(fRecords[0]->volumeName(), "scratch");

    // Live while connected.
    fTree.removeMember("md0", "sdc1");
    daemon.rescan();
    ASSERT_TRUE(waitUntil([&] { return fRecords.size() >= 5; })) << daemon.output().toStdString();
    EXPECT_EQ(fRecords[4]->eventCode(), 25u);

    // The agent goes away; what happens meanwhile waits for its return.
    reader.reset();
    ASSERT_TRUE(daemon.waitForOutput(QStringLiteral("agent left"))) << daemon.output().toStdString();
    fTree.setMember("md0", "sdc1", "spare", 1);
    fTree.set("md0", "sync_action", "recover");
    daemon.rescan();
    ASSERT_TRUE(daemon.waitForOutput(QStringLiteral("event 41 volume data (md0) disk sdc1 kept")));
    // Cleared before reconnecting, so only records delivered after the return are counted.
    fRecords.clear();
    reader = startReader();
    ASSERT_TRUE(waitUntil([&] { return fRecords.size() >= 1; })) << daemon.output().toStdString();
    EXPECT_EQ(codes(), (std::vector<uint32_t>{41}));

    // Driver commands through the agent's own client.
    uint64_t diskID = 0;
    char label[32];
    // sdb1's identity is StableID64 of its disk's wwid plus "-part1", and its label is the
    // partition name; an unknown disk such as "sda" yields 0.
    driver.requestFromDriverDiskID(&diskID, label, sizeof label, "sdb1");
    EXPECT_EQ(diskID, StableID64("disk:naa.5000c500a1b2c3d4-part1"));
    EXPECT_STREQ(label, "raid-left");
    driver.requestFromDriverDiskID(&diskID, label, sizeof label, "sda");
    EXPECT_EQ(diskID, 0u);

    driver.requestStatusDisplayStateFromDriver();
    ASSERT_TRUE(waitUntil([&] { return fRecords.size() >= 2; })) << daemon.output().toStdString();
    EXPECT_EQ(fRecords[1]->eventCode(), 13u);
    EXPECT_EQ(fRecords[1]->statusDisplayState(), 2);

    // The Rebuild button of the out-of-sync mirror: a repair of md1.
    driver.startMirrorRebuildForVolumeWithID(StableID64("md-volume:uuid-scratch"));
    EXPECT_TRUE(waitUntil([&] { return fTree.get("md1", "sync_action") == "repair"; }))
        << daemon.output().toStdString();
    EXPECT_TRUE(driver.connectionLockIsFree());
    EXPECT_TRUE(daemon.waitForOutput(QStringLiteral("rebuild of md1 started (repair)")));

    // A terminated daemon exits 0 and removes its event socket.
    daemon.process().terminate();
    EXPECT_TRUE(daemon.process().waitForFinished(5000));
    EXPECT_EQ(daemon.process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(Paths::eventSocketPath())) << "the sockets are removed on the way out";
}

TEST(MdDaemonUsage, ClearErrorsForBadArguments)
{
    // An unknown option, a zero backlog and a missing --sysfs value each exit with code 2 and a
    // "corvane-mdraidd: " message on standard error.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--bogus")},
             QStringList{QStringLiteral("--backlog"), QStringLiteral("0")}, QStringList{QStringLiteral("--sysfs")}}) {
        QProcess process;
        process.start(buildBinary(QStringLiteral("corvane-mdraidd")), arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(process.readAllStandardError().startsWith("corvane-mdraidd: "));
    }
    FakeMdTree tree;
    addStandardDisks(tree);
    // A three-disk raid5 with only sdb1 present and degraded 2, which --list reports as status
    // display state 3.
    tree.addArray("md0", "raid5", 3, "uuid-0", "vault");
    tree.setMember("md0", "sdb1", "in_sync", 0);
    tree.set("md0", "degraded", "2");
    QProcess list;
    list.start(buildBinary(QStringLiteral("corvane-mdraidd")),
        {QStringLiteral("--list"), QStringLiteral("--sysfs"), tree.sys(), QStringLiteral("--dev"), tree.dev()});
    ASSERT_TRUE(list.waitForFinished(10000));
    const QByteArray out = list.readAllStandardOutput();
    EXPECT_TRUE(out.contains("md0 name=vault level=raid5")) << out.toStdString();
    EXPECT_TRUE(out.contains("status display state 3")) << out.toStdString();
}
