// Reading arrays and member identity from sysfs, the driver commands answered from them, and the
// records kept while no agent listens.
#include "FakeMdTree.h"

#include "core/DriverCommands.h"
#include "tools/corvane-mdraidd/EventBacklog.h"
#include "tools/corvane-mdraidd/MdDriverCommands.h"
#include "tools/corvane-mdraidd/MdSysfs.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace {

// Builds a zero-filled request of the fixed input size: a little-endian 32-bit 1, then at most 16
// bytes of the name, cut if longer; shorter names are padded by the zero fill.
QByteArray diskRequest(const QByteArray& name)
{
    QByteArray input(DriverCommands::kDiskIDInputSize, '\0');
    qToLittleEndian<uint32_t>(1, input.data());
    std::memcpy(input.data() + 4, name.constData(), size_t(std::min<qsizetype>(name.size(), 16)));
    return input;
}

// Volume ID little-endian at offset 0, a 32-bit 2 at offset 8, and zeros after that.
QByteArray rebuildRequest(uint64_t volumeID)
{
    QByteArray input(DriverCommands::kRebuildInputSize, '\0');
    qToLittleEndian<uint64_t>(volumeID, input.data());
    qToLittleEndian<uint32_t>(2, input.data() + 8);
    return input;
}

} // namespace

TEST(MdSysfs, MemberIdentityFromWwidSerialPartitionNameAndModel)
{
    FakeMdTree tree;
    addStandardDisks(tree);
    // With no identity fields, nvme0n1 falls back to an ID made from the array UUID and its own
    // name, and gets an empty label.
    tree.addDisk(QStringLiteral("nvme0n1"), {}, {});
    tree.addArray("md0", "raid1", 5, "uuid-0", "data");
    for (const char* member : {"sdb1", "sdc1", "sdd1", "sde", "nvme0n1"})
        tree.setMember("md0", member, "in_sync", 0);
    const std::vector<MdArray> arrays = MdSysfs(tree.sys(), tree.dev()).readArrays();
    ASSERT_EQ(arrays.size(), 1u);
    const MdArray& array = arrays[0];
    // The array's name is read from its /dev/md link.
    EXPECT_EQ(array.name, "data");
    EXPECT_EQ(array.volumeID, StableID64("md-volume:uuid-0"));

    struct Expect {
        const char* member;
        QByteArray identity;
        QByteArray label;
    };
    const Expect expected[] = {
        {"sdb1", "disk:naa.5000c500a1b2c3d4-part1", "raid-left"},    // the GPT partition name
        {"sdc1", "disk:naa.5000c500a1b2c3d5-part1", "WDC WD40EFRX"}, // else the disk's model
        {"sdd1", "disk:ZDH1ABCD-part1", "ST4000VN008"},              // serial from the VPD page
        {"sde", "disk:naa.5000c500a1b2c3d7", "ST4000VN008"},         // a whole disk
        {"nvme0n1", "md-member:uuid-0:nvme0n1", ""},                 // nothing known
    };
    for (const Expect& e : expected) {
        const MdMember* member = array.member(e.member);
        ASSERT_NE(member, nullptr) << e.member;
        EXPECT_EQ(member->diskID, StableID64(e.identity)) << e.member;
        EXPECT_EQ(member->label, e.label) << e.member;
    }
    // The same disks read again (another boot) give the same IDs.
    const std::vector<MdArray> again = MdSysfs(tree.sys(), tree.dev()).readArrays();
    EXPECT_EQ(again[0].member("sdd1")->diskID, array.member("sdd1")->diskID);
    // Different disks give different IDs.
    EXPECT_NE(array.member("sdb1")->diskID, array.member("sdc1")->diskID);
}

TEST(MdSysfs, ArrayAttributesAndNotifiedPaths)
{
    FakeMdTree tree;
    addStandardDisks(tree);
    tree.addArray("md127", "raid5", 3, "uuid-127");
    tree.set("md127", "sync_action", "check");
    tree.set("md127", "sync_completed", "2048 / 8192");
    // Any resync_start other than "none" sets resyncPending.
    tree.set("md127", "resync_start", "4096");
    // The state is a comma-separated list, and faulty is found within it; 7 is the error count.
    tree.setMember("md127", "sdb1", "faulty,write_error", 0, 7);
    tree.setMember("md127", "sdc1", "spare", -1);
    const MdSysfs sysfs(tree.sys(), tree.dev());
    const std::optional<MdArray> array = sysfs.readArray("md127");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->name, "md127");
    EXPECT_EQ(array->kind(), MdArray::Kind::Raid);
    EXPECT_TRUE(array->resyncPending);
    EXPECT_TRUE(array->syncRunning());
    EXPECT_EQ(array->syncCompleted, std::make_pair(uint64_t(2048), uint64_t(8192)));
    const MdMember* failed = array->member("sdb1");
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->faulty);
    EXPECT_EQ(failed->errors, 7u);
    // A spare with slot -1 has no slot at all.
    EXPECT_FALSE(array->member("sdc1")->slot.has_value());
    // The expected count is written as three paths for the array plus two for each of its two
    // members.
    EXPECT_EQ(sysfs.notifiedAttributes(*array).size(), 3 + 2 * 2);
    // A name containing a path step is refused, and so is an array that does not exist.
    EXPECT_FALSE(sysfs.readArray("../md127").has_value());
    EXPECT_FALSE(sysfs.readArray("md9").has_value());
}

TEST(MdDriverCommands, AnswersFromTheArraysAsTheyAre)
{
    FakeMdTree tree;
    addStandardDisks(tree);
    tree.addArray("md0", "raid1", 2, "uuid-0", "data");
    tree.setMember("md0", "sdb1", "in_sync", 0);
    tree.setMember("md0", "sdc1", "in_sync", 1);
    tree.set("md0", "array_state", "read-auto");
    tree.set("md0", "resync_start", "0");
    const MdSysfs sysfs(tree.sys(), tree.dev());
    MdEventMapper mapper;
    // The mapper must have seen the arrays before the commands can answer from them.
    mapper.update(sysfs.readArrays(), 1, 0);
    const MdDriverCommands commands(sysfs, mapper);
    const uint64_t volumeID = StableID64("md-volume:uuid-0");
    // Wraps selector, output capacity and input; mayAct says whether the caller may start actions.
    auto ask = [&](uint32_t selector, const QByteArray& input, uint32_t capacity = 0, bool mayAct = true) {
        return commands.handle({selector, capacity, input}, mayAct, 1765000000);
    };

    EXPECT_EQ(ask(0, {}).status, 0);
    EXPECT_EQ(ask(1, {}).status, 0);

    // The answer holds the disk ID as little-endian at offset 20 and the label in a 32-byte field
    // at offset 28.
    const auto disk = ask(6, diskRequest("sdb1"), DriverCommands::kDiskIDOutputSize);
    ASSERT_EQ(disk.status, 0);
    ASSERT_EQ(disk.output.size(), qsizetype(DriverCommands::kDiskIDOutputSize));
    EXPECT_EQ(qFromLittleEndian<uint64_t>(disk.output.constData() + 20), StableID64("disk:naa.5000c500a1b2c3d4-part1"));
    EXPECT_EQ(FixedFieldText(disk.output.constData() + 28, 32), "raid-left");
    // An unknown disk fails, and so does an input shorter than the fixed size.
    EXPECT_EQ(ask(6, diskRequest("sdz"), 960).status, 1);
    EXPECT_EQ(ask(6, QByteArray(10, '\0'), 960).status, 1);

    const auto state = ask(27, {});
    ASSERT_TRUE(state.event);
    EXPECT_EQ(state.event->fEventCode, 13u);
    // read-auto with a pending resync is out of sync, which gives state 2.
    EXPECT_EQ(state.event->fDefaultDisplayState, 2) << "out of sync";
    EXPECT_EQ(state.event->fDisplayDialog, 0);

    // Rebuild: refused to a caller who may not act, for an unknown volume, for a short request.
    EXPECT_EQ(ask(17, rebuildRequest(volumeID), 0, false).status, 1);
    // A refused rebuild leaves sync_action untouched.
    EXPECT_EQ(tree.get("md0", "sync_action"), "idle");
    EXPECT_EQ(ask(17, rebuildRequest(volumeID + 1)).status, 1);
    EXPECT_EQ(ask(17, QByteArray(4, '\0')).status, 1);
    // Accepted for the out-of-sync array: a repair.
    const auto rebuild = ask(17, rebuildRequest(volumeID));
    EXPECT_EQ(rebuild.status, 0) << rebuild.logLine.toStdString();
    // For an out-of-sync array the rebuild is started by writing "repair" to sync_action.
    EXPECT_EQ(tree.get("md0", "sync_action"), "repair");
    // Refused while a sync runs, and for an array in sync or missing members.
    EXPECT_EQ(ask(17, rebuildRequest(volumeID)).status, 1);
    tree.set("md0", "sync_action", "idle");
    // "none" marks the array in sync, so there is nothing to rebuild.
    tree.set("md0", "resync_start", "none");
    EXPECT_EQ(ask(17, rebuildRequest(volumeID)).status, 1);
    tree.set("md0", "resync_start", "0");
    tree.set("md0", "degraded", "1");
    EXPECT_EQ(ask(17, rebuildRequest(volumeID)).status, 1);
    EXPECT_EQ(tree.get("md0", "sync_action"), "idle");

    // An unknown selector gives -1 with a log line, unlike the 1 that refused requests get.
    const auto unknown = ask(42, {});
    EXPECT_EQ(unknown.status, -1);
    EXPECT_FALSE(unknown.logLine.isEmpty());
}

TEST(EventBacklog, KeepsOrderUpToItsBoundThenCountsTheDropped)
{
    // Keeps three records, then one closing record for everything dropped.
    EventBacklog backlog(3);
    EXPECT_TRUE(backlog.empty());
    for (uint32_t code : {26u, 20u, 41u, 43u, 62u}) {
        DriverEventRec rec{};
        rec.fEventCode = code;
        // Each timestamp is 100 plus the code, so the dropped 43 shows up as time 143.
        rec.fTimeStamp = 100 + code;
        backlog.push(rec);
    }
    const std::vector<DriverEventRec> kept = backlog.takeAll();
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].fEventCode, 26u);
    EXPECT_EQ(kept[1].fEventCode, 20u);
    EXPECT_EQ(kept[2].fEventCode, 41u);
    // The two records past the bound (43 and 62) are not kept; the closing record counts them and
    // takes the time of the first one dropped.
    EXPECT_EQ(kept[3].fEventCode, 12u) << "the queue-full record closes the backlog";
    EXPECT_EQ(kept[3].fCount, 2u);
    EXPECT_EQ(kept[3].fTimeStamp, 143u) << "when the first record was dropped";
    EXPECT_EQ(kept[3].fDisplayDialog, 1);
    // takeAll empties the backlog, so a second call returns nothing.
    EXPECT_TRUE(backlog.empty());
    EXPECT_TRUE(backlog.takeAll().empty());
}
