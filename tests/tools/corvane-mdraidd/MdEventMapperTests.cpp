// The md state machine over a tree of plain files: each fixture changes the tree as the kernel
// would and checks the records of the next look, with their codes, names, IDs and flags.
#include "FakeMdTree.h"

#include "tools/corvane-mdraidd/MdEventMapper.h"
#include "tools/corvane-mdraidd/MdSysfs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fixed time passed to every update; records must carry it back unchanged in fTimeStamp.
constexpr uint32_t kTime = 1765000000;

// One record in short: code, disk BSD name, volume name, volume BSD name, count.
struct Seen {
    uint32_t code;
    std::string disk;
    std::string volume;
    std::string volumeBSD;
    // Defaults to 0 so expectations that leave the count out match records without one.
    uint64_t count = 0;
    // The defaulted comparison covers all five fields, so comparing vectors of Seen checks order
    // as well as content.
    bool operator==(const Seen&) const = default;
};

// Found by argument-dependent lookup in this namespace, so GoogleTest prints a mismatching Seen as
// its fields rather than as raw bytes.
void PrintTo(const Seen& s, std::ostream* os)
{
    *os << "{" << s.code << " disk=" << s.disk << " volume=" << s.volume << "/" << s.volumeBSD << " count=" << s.count
        << "}";
}

// One tree and one mapper live through a whole test, so each look is judged against what the
// mapper kept from the looks before it.
class MdMapperTest : public ::testing::Test {
protected:
    // Every test starts with the standard disks present, so members can be named without adding
    // disks first.
    MdMapperTest() { addStandardDisks(fTree); }

    // Reads every array afresh from the fake sysfs and /dev trees, keeps them in fLast, and
    // returns only the records for changes since the mapper's previous update; atMs matters only
    // where a deadline is tested.
    std::vector<DriverEventRec> look(int64_t atMs = 0)
    {
        // Kept so MdStatusDisplayState can be asked about exactly the arrays the mapper last saw.
        fLast = MdSysfs(fTree.sys(), fTree.dev()).readArrays();
        return fMapper.update(fLast, kTime, atMs);
    }
    // Reduces each record to a Seen by turning its fixed-width text fields into std::string, so
    // whole sequences compare in one expectation.
    std::vector<Seen> lookSeen(int64_t atMs = 0)
    {
        std::vector<Seen> seen;
        for (const DriverEventRec& rec : look(atMs))
            seen.push_back({rec.fEventCode, FixedFieldText(rec.fDiskBSDName).toStdString(),
                FixedFieldText(rec.fVolumeName).toStdString(), FixedFieldText(rec.fVolumeBSDName).toStdString(),
                rec.fCount});
        return seen;
    }

    // A two-member mirror "data" (md0) of sdb1 and sdc1, in sync.
    void mirror()
    {
        // The last argument names the array, and records carry that name as the volume name;
        // without it they fall back to the kernel name, as ValidationResults checks.
        fTree.addArray("md0", "raid1", 2, "3a1f4b7c-2d9e-4c61-8f0a-5b6c7d8e9f01", "data");
        fTree.setMember("md0", "sdb1", "in_sync", 0);
        fTree.setMember("md0", "sdc1", "in_sync", 1);
    }
    // A three-member raid5 "vault" (md1) of sdb1, sdc1, sdd1, with sde as a hot spare.
    void raid5WithSpare()
    {
        fTree.addArray("md1", "raid5", 3, "9b8c7d6e-5f4a-4b3c-8d2e-1f0a9b8c7d6e", "vault");
        fTree.setMember("md1", "sdb1", "in_sync", 0);
        fTree.setMember("md1", "sdc1", "in_sync", 1);
        fTree.setMember("md1", "sdd1", "in_sync", 2);
        // Slot -1 leaves sde without a slot, so it is an idle spare that no rebuild has taken yet.
        fTree.setMember("md1", "sde", "spare", -1);
    }

    FakeMdTree fTree;
    MdEventMapper fMapper;
    std::vector<MdArray> fLast;
};

} // namespace

TEST_F(MdMapperTest, MirrorLosesAMemberAndIsRebuiltOntoAnAddedDisk)
{
    mirror();
    // This first look also sets the baseline that every later look is compared with.
    EXPECT_TRUE(look().empty()) << "a whole array is no news";

    // The member state and the degraded attribute change together, as the kernel writes them.
    fTree.setMember("md0", "sdc1", "faulty", 1);
    fTree.set("md0", "degraded", "1");
    const std::vector<DriverEventRec> failed = look();
    // The disk's failure comes first and the volume's degraded report second.
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].fEventCode, 26u);
    EXPECT_EQ(failed[1].fEventCode, 20u);
    // Every field the agent reads, on the failure record.
    const DriverEventRec& rec = failed[0];
    EXPECT_EQ(rec.fDisplayDialog, 1);
    EXPECT_EQ(rec.fTimeStamp, kTime);
    EXPECT_EQ(FixedFieldText(rec.fDiskBSDName), "sdc1");
    EXPECT_EQ(FixedFieldText(rec.fDiskLabel), "WDC WD40EFRX");
    EXPECT_EQ(FixedFieldText(rec.fVolumeName), "data");
    EXPECT_EQ(FixedFieldText(rec.fVolumeBSDName), "md0");
    // The volume ID is hashed from the array UUID, not from the md number or the name; the disk ID
    // comes from the disk's WWID plus the partition suffix.
    EXPECT_EQ(rec.fVolumeID, StableID64("md-volume:3a1f4b7c-2d9e-4c61-8f0a-5b6c7d8e9f01"));
    EXPECT_EQ(rec.fDiskID, StableID64("disk:naa.5000c500a1b2c3d5-part1"));
    EXPECT_EQ(rec.fDefaultDisplayState, 3);
    // The degraded record names no disk, so its disk ID stays 0.
    EXPECT_EQ(failed[1].fDiskID, 0u) << "the degraded report is about the volume";
    EXPECT_EQ(failed[1].fVolumeID, rec.fVolumeID);

    fTree.removeMember("md0", "sdc1");
    // Only one record: the disk's removal. The degraded attribute is unchanged, so the volume is
    // not reported again.
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{25, "sdc1", "data", "md0"}}));

    // sdd1 was never in this array; it joins straight into slot 1 while a recovery runs.
    fTree.setMember("md0", "sdd1", "spare", 1);
    fTree.set("md0", "sync_action", "recover");
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{41, "sdd1", "data", "md0"}}));
    // Nothing changed between these two looks, so nothing is reported; the rebuild start belongs
    // only to the look where it first appears.
    EXPECT_TRUE(look().empty()) << "a rebuild under way is reported once";

    // The end of the rebuild is seen when the member turns in_sync, sync_action returns to idle
    // and degraded drops to 0, all in one look.
    fTree.setMember("md0", "sdd1", "in_sync", 1);
    fTree.set("md0", "sync_action", "idle");
    fTree.set("md0", "degraded", "0");
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{43, "sdd1", "data", "md0"}}));
    // With the mirror whole again, the worst state across the arrays is back to 1.
    EXPECT_EQ(MdStatusDisplayState(fLast), 1);
}

TEST_F(MdMapperTest, FailedMemberRemovedAndAddedBackBetweenTwoLooks)
{
    mirror();
    look();
    fTree.setMember("md0", "sdc1", "faulty", 1);
    fTree.set("md0", "degraded", "1");
    look();
    // mdadm --remove and --add of the same disk, faster than the next look.
    fTree.setMember("md0", "sdc1", "spare", 1);
    fTree.set("md0", "sync_action", "recover");
    // No second failure record is expected; that was reported in the previous look.
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{25, "sdc1", "data", "md0"}, {41, "sdc1", "data", "md0"}}));
}

TEST_F(MdMapperTest, Raid5DegradedThenRebuiltOntoItsHotSpare)
{
    raid5WithSpare();
    EXPECT_TRUE(look().empty());

    // The kernel fails sdc1 and at once starts rebuilding onto the spare it chose.
    fTree.setMember("md1", "sdc1", "faulty", 1);
    // sde keeps its identity but gains slot 1, which marks it as the spare the kernel took for the
    // rebuild.
    fTree.setMember("md1", "sde", "spare", 1);
    fTree.set("md1", "degraded", "1");
    fTree.set("md1", "sync_action", "recover");
    // Progress is set here but adds no record of its own.
    fTree.set("md1", "sync_completed", "1024 / 7813832704");
    // In one look: the failure, the volume's degraded report (23 for raid5, where the mirror gets
    // 20), then the rebuild onto the spare.
    EXPECT_EQ(lookSeen(),
        (std::vector<Seen>{{26, "sdc1", "vault", "md1"}, {23, "", "vault", "md1"}, {46, "sde", "vault", "md1"}}));
    // Degraded and recovering gives state 2, not 3.
    EXPECT_EQ(MdStatusDisplayState(fLast), 2);

    fTree.setMember("md1", "sde", "in_sync", 1);
    fTree.set("md1", "sync_action", "idle");
    fTree.set("md1", "degraded", "0");
    // The end of a rebuild onto a hot spare has its own code, 47, unlike the mirror's 43 for an
    // added disk.
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{47, "sde", "vault", "md1"}}));
}

TEST_F(MdMapperTest, HotSpareTakenInALaterLookIsStillTheKernelsChoice)
{
    mirror();
    // sdd1 is known to the mapper as a spare without a slot before anything fails.
    fTree.setMember("md0", "sdd1", "spare", -1);
    look();
    fTree.setMember("md0", "sdb1", "faulty", 0);
    fTree.set("md0", "degraded", "1");
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{26, "sdb1", "data", "md0"}, {20, "", "data", "md0"}}));
    // The spare takes slot 0 only one look after the failure; because the mapper saw it as a spare
    // earlier, the code is 42, not 41.
    fTree.setMember("md0", "sdd1", "spare", 0);
    fTree.set("md0", "sync_action", "recover");
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{42, "sdd1", "data", "md0"}}));
}

TEST_F(MdMapperTest, Raid5RebuildOntoAnAddedDiskAndARebuildTooShortToSee)
{
    raid5WithSpare();
    // Removing the spare means the later rebuild can only be onto a disk added afterwards.
    fTree.removeMember("md1", "sde");
    look();
    fTree.setMember("md1", "sdd1", "faulty", 2);
    fTree.set("md1", "degraded", "1");
    look();
    fTree.removeMember("md1", "sdd1");
    look();
    // Added and rebuilt between two looks: the start is still reported before the end.
    fTree.setMember("md1", "sde", "in_sync", 2);
    fTree.set("md1", "degraded", "0");
    // Both the start (45) and the end (47) of the rebuild are reported, in that order, from this
    // one look.
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{45, "sde", "vault", "md1"}, {47, "sde", "vault", "md1"}}));
}

TEST_F(MdMapperTest, ValidationResults)
{
    struct Case {
        const char* level;
        const char* action;
        const char* mismatches;
        uint32_t code;
        uint64_t count;
    };
    // The code depends on the level family (raid1, or raid5 and raid10) and on check or repair;
    // with no mismatches every case gives 62, repair included.
    const Case cases[] = {
        {"raid1", "check", "0", 62, 0},
        {"raid5", "check", "0", 62, 0},
        {"raid1", "check", "128", 63, 128},
        {"raid5", "check", "8", 65, 8},
        {"raid1", "repair", "16", 64, 16},
        {"raid5", "repair", "24", 66, 24},
        {"raid1", "repair", "0", 62, 0},
        {"raid10", "check", "4", 65, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.level) + " " + c.action + " " + c.mismatches);
        // A new tree and mapper for each case, so no state from the previous case carries over.
        FakeMdTree tree;
        addStandardDisks(tree);
        // Created without a name, so records use the kernel name md2.
        tree.addArray("md2", c.level, 3, "uuid-2");
        for (const char* member : {"sdb1", "sdc1", "sdd1"})
            tree.setMember("md2", member, "in_sync", 0);
        MdEventMapper mapper;
        const MdSysfs sysfs(tree.sys(), tree.dev());
        // Baseline update; its records are not checked.
        mapper.update(sysfs.readArrays(), kTime, 0);
        tree.set("md2", "sync_action", c.action);
        // The count is reset when the check starts, so only the value left at the end is reported.
        tree.set("md2", "mismatch_cnt", "0");
        EXPECT_TRUE(mapper.update(sysfs.readArrays(), kTime, 0).empty()) << "a validation under way is no news";
        tree.set("md2", "sync_action", "idle");
        // The finished run is recognised from sync_action back at idle, with last_sync_action
        // saying which kind ran and mismatch_cnt going into fCount.
        tree.set("md2", "last_sync_action", c.action);
        tree.set("md2", "mismatch_cnt", c.mismatches);
        const std::vector<DriverEventRec> done = mapper.update(sysfs.readArrays(), kTime, 0);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].fEventCode, c.code);
        EXPECT_EQ(done[0].fCount, c.count);
        EXPECT_EQ(FixedFieldText(done[0].fVolumeName), "md2") << "without a /dev/md link the kernel name";
        EXPECT_EQ(done[0].fDisplayDialog, 1);
        // A finished validation gives state 1 even when it found mismatches.
        EXPECT_EQ(done[0].fDefaultDisplayState, 1);
    }
}

TEST_F(MdMapperTest, Raid5ThatLosesTooManyMembersCannotRun)
{
    raid5WithSpare();
    // Without the spare, two failures leave a three-member raid5 unable to run.
    fTree.removeMember("md1", "sde");
    look();
    fTree.setMember("md1", "sdb1", "faulty", 0);
    fTree.setMember("md1", "sdc1", "faulty", 1);
    fTree.set("md1", "degraded", "2");
    EXPECT_EQ(lookSeen(),
        (std::vector<Seen>{{26, "sdb1", "vault", "md1"}, {26, "sdc1", "vault", "md1"}, {24, "", "vault", "md1"}}));
    EXPECT_EQ(MdStatusDisplayState(fLast), 3);
}

TEST_F(MdMapperTest, ThreeMembersGoneAtOnceAreOneEvent)
{
    raid5WithSpare();
    look();
    // The spare sde counts too: three members gone in one look.
    for (const char* member : {"sdb1", "sdc1", "sde"})
        fTree.removeMember("md1", member);
    fTree.set("md1", "degraded", "2");
    const std::vector<Seen> seen = lookSeen();
    ASSERT_EQ(seen.size(), 2u);
    // The three losses collapse into one record, 14, with no disk name and the number lost in the
    // count.
    EXPECT_EQ(seen[0], (Seen{14, "", "vault", "md1", 3}));
    EXPECT_EQ(seen[1].code, 24u);

    // Fewer are reported one by one.
    mirror();
    look();
    fTree.removeMember("md0", "sdb1");
    fTree.set("md0", "degraded", "1");
    // A single member lost gets its own removal record, followed by the degraded record.
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{25, "sdb1", "data", "md0"}, {20, "", "data", "md0"}}));
}

TEST_F(MdMapperTest, MemberErrorsDuringARebuild)
{
    // A source member failing interrupts the rebuild on a read; the member being rebuilt on a write.
    for (const bool targetFails : {false, true}) {
        SCOPED_TRACE(targetFails ? "target" : "source");
        FakeMdTree tree;
        addStandardDisks(tree);
        tree.addArray("md1", "raid5", 3, "uuid-1", "vault");
        tree.setMember("md1", "sdb1", "in_sync", 0);
        tree.setMember("md1", "sdc1", "in_sync", 1);
        // sde already holds slot 2 while recover runs, so it is the rebuild target; sdb1 and sdc1
        // are its sources.
        tree.setMember("md1", "sde", "spare", 2);
        tree.set("md1", "degraded", "1");
        tree.set("md1", "sync_action", "recover");
        MdEventMapper mapper;
        const MdSysfs sysfs(tree.sys(), tree.dev());
        // A mapper that finds a rebuild already running reports nothing about it.
        EXPECT_TRUE(mapper.update(sysfs.readArrays(), kTime, 0).empty()) << "a rebuild found running is no news";
        const QString failing = targetFails ? QStringLiteral("sde") : QStringLiteral("sdc1");
        tree.setMember("md1", failing, "faulty", targetFails ? 2 : 1);
        tree.set("md1", "sync_action", "idle");
        // A failed source leaves two slots missing; a failed target leaves the count at 1, since
        // the target was never counted as present.
        tree.set("md1", "degraded", targetFails ? "1" : "2");
        const std::vector<DriverEventRec> seen = mapper.update(sysfs.readArrays(), kTime, 0);
        // At least two records; any records after the first two are not checked.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[0].fEventCode, 26u);
        // The interruption record follows the failure: 48 when a source fails, 49 when the target
        // fails, each naming the failing disk.
        EXPECT_EQ(seen[1].fEventCode, targetFails ? 49u : 48u);
        EXPECT_EQ(FixedFieldText(seen[1].fDiskBSDName), failing.toUtf8());
        EXPECT_EQ(seen[1].fDefaultDisplayState, 3);
    }
}

TEST_F(MdMapperTest, CorrectedReadErrorsRaiseTheirCount)
{
    mirror();
    look();
    // The fifth argument is the member's corrected-error count.
    fTree.setMember("md0", "sdb1", "in_sync", 0, 3);
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{30, "sdb1", "data", "md0", 3}}));
    EXPECT_TRUE(look().empty()) << "an unchanged count is no news";
    fTree.setMember("md0", "sdb1", "in_sync", 0, 5);
    // The record carries the new total, 5, not the increase of 2.
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{30, "sdb1", "data", "md0", 5}}));
}

TEST_F(MdMapperTest, FirstLookAtAnArray)
{
    // Each case is a mapper's very first look at an array in the given state; the expected codes
    // may be empty.
    struct Case {
        const char* what;
        const char* level;
        const char* arrayState;
        const char* degraded;
        const char* syncAction;
        const char* resyncStart;
        std::vector<uint32_t> codes;
    };
    // resync_start other than "none" means a resync is pending: read-auto with idle sync gives 40
    // for raid1 and 44 for raid5, while a resync or rebuild already running gives nothing.
    const Case cases[] = {
        {"mirror out of sync", "raid1", "read-auto", "0", "idle", "0", {40}},
        {"raid5 out of sync", "raid5", "read-auto", "0", "idle", "1024", {44}},
        {"resync already running", "raid5", "active", "0", "resync", "1024", {}},
        {"degraded mirror", "raid1", "clean", "1", "idle", "none", {20}},
        {"degraded raid5", "raid5", "clean", "1", "idle", "none", {23}},
        {"raid6 missing three", "raid6", "clean", "3", "idle", "none", {24}},
        {"new raid5 being built", "raid5", "active", "1", "recover", "none", {}},
        {"whole", "raid6", "clean", "0", "idle", "none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMdTree tree;
        addStandardDisks(tree);
        // Only sdb1 joins this four-slot array; every verdict follows the degraded attribute, not
        // how many members are present.
        tree.addArray("md3", c.level, 4, "uuid-3");
        tree.set("md3", "array_state", c.arrayState);
        tree.set("md3", "degraded", c.degraded);
        tree.set("md3", "sync_action", c.syncAction);
        tree.set("md3", "resync_start", c.resyncStart);
        tree.setMember("md3", "sdb1", "in_sync", 0);
        MdEventMapper mapper;
        std::vector<uint32_t> codes;
        for (const DriverEventRec& rec : mapper.update(MdSysfs(tree.sys(), tree.dev()).readArrays(), kTime, 0))
            codes.push_back(rec.fEventCode);
        EXPECT_EQ(codes, c.codes);
    }
}

TEST_F(MdMapperTest, ArrayThatStaysInactiveCannotStart)
{
    fTree.addArray("md4", "raid5", 3, "uuid-4", "archive");
    // The array exists and holds a member but never leaves inactive.
    fTree.set("md4", "array_state", "inactive");
    fTree.setMember("md4", "sdb1", "spare", -1);
    // Not reported at first sight, because an array being assembled is briefly inactive.
    EXPECT_TRUE(look(0).empty()) << "assembly passes through inactive";
    // The mapper asks to be woken at the first look's time plus the grace period; with that look
    // at 0 the deadline is exactly kInactiveGraceMs.
    EXPECT_EQ(fMapper.nextDeadlineMs(), MdEventMapper::kInactiveGraceMs);
    // One millisecond short of the deadline there is still nothing to report.
    EXPECT_TRUE(look(MdEventMapper::kInactiveGraceMs - 1).empty());
    // Exactly at the deadline the array is reported as unable to run, and the deadline is cleared.
    EXPECT_EQ(lookSeen(MdEventMapper::kInactiveGraceMs), (std::vector<Seen>{{24, "", "archive", "md4"}}));
    EXPECT_FALSE(fMapper.nextDeadlineMs().has_value());
    EXPECT_TRUE(look(MdEventMapper::kInactiveGraceMs * 3).empty()) << "reported once";
    EXPECT_EQ(MdStatusDisplayState(fLast), 3);

    // Started after all: judged afresh.
    fTree.set("md4", "array_state", "clean");
    fTree.set("md4", "degraded", "1");
    // Once it starts, the array is judged as if seen for the first time, giving the raid5 degraded
    // code.
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{23, "", "archive", "md4"}}));
}

TEST_F(MdMapperTest, ArraysComeAndGo)
{
    mirror();
    look();
    fTree.removeArray("md0");
    // A stopped array produces no record, and the mapper forgets its volume.
    EXPECT_TRUE(look().empty()) << "a stopped array is no event";
    EXPECT_EQ(fMapper.knownVolume(StableID64("md-volume:3a1f4b7c-2d9e-4c61-8f0a-5b6c7d8e9f01")), nullptr);

    // Another array under the same kernel name is a new one.
    fTree.addArray("md0", "raid1", 2, "another-uuid", "scratch");
    fTree.setMember("md0", "sdb1", "in_sync", 0);
    fTree.set("md0", "degraded", "1");
    // A new UUID under md0 counts as a new array, so its degraded state is reported at first
    // sight.
    EXPECT_EQ(lookSeen(), (std::vector<Seen>{{20, "", "data", "md0"}}))
        << "the old /dev/md/data link still points at md0";
    ASSERT_NE(fMapper.knownMember("sdb1"), nullptr);
    // The member's label comes from the GPT partition name of sdb1.
    EXPECT_EQ(fMapper.knownMember("sdb1")->label, "raid-left");
}

TEST(MdStatusState, Table)
{
    struct Case {
        const char* what;
        MdArray array;
        int32_t state;
    };
    // Builds a four-disk array from only the fields the display state reads.
    auto array = [](const char* level, const char* state, int degraded, const char* action, bool pending) {
        MdArray a;
        a.level = level;
        a.raidDisks = 4;
        a.arrayState = state;
        a.degraded = degraded;
        a.syncAction = action;
        a.resyncPending = pending;
        return a;
    };
    // 1 for whole or only checking; 2 for degraded, recovering, out of sync or resyncing; 3 for
    // unable to run, inactive or broken.
    const Case cases[] = {
        {"whole", array("raid1", "clean", 0, "idle", false), 1},
        {"checking", array("raid5", "active", 0, "check", false), 1},
        {"degraded", array("raid5", "clean", 1, "idle", false), 2},
        {"recovering", array("raid1", "active", 0, "recover", false), 2},
        {"out of sync", array("raid1", "read-auto", 0, "idle", true), 2},
        {"resyncing", array("raid6", "active", 0, "resync", true), 2},
        {"cannot run", array("raid5", "clean", 2, "idle", false), 3},
        {"inactive", array("raid1", "inactive", 0, "idle", false), 3},
        {"raid0 member lost", array("raid0", "broken", 0, "idle", false), 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MdStatusDisplayState({c.array}), c.state) << c.what;
        // A whole mirror beside each case never changes the result, so the worst array decides; an
        // empty list gives 1.
        EXPECT_EQ(MdStatusDisplayState({array("raid1", "clean", 0, "idle", false), c.array}), c.state) << c.what;
    }
    EXPECT_EQ(MdStatusDisplayState({}), 1);
}

TEST(MdEventRecordDialogFlag, CodesWithDialogTextsOnly)
{
    // fDisplayDialog is 1 for each code in this list and 0 for each in the next; both loops pass
    // null for the disk and the volume.
    for (uint32_t code : {12u, 14u, 20u, 23u, 24u, 25u, 26u, 30u, 40u, 41u, 42u, 43u, 44u, 45u, 46u, 47u, 48u, 49u, 62u,
             63u, 64u, 65u, 66u, 67u})
        EXPECT_EQ(MdEventRecord(code, nullptr, nullptr, kTime).fDisplayDialog, 1) << code;
    for (uint32_t code : {10u, 13u, 15u, 28u, 50u, 60u, 69u, 99u})
        EXPECT_EQ(MdEventRecord(code, nullptr, nullptr, kTime).fDisplayDialog, 0) << code;
}
