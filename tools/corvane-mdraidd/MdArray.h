#pragma once
// One md array as the kernel shows it under /sys/block/mdN/md, with the identity the agent sees:
// the volume's name and 64-bit ID, each member's kernel name, label and 64-bit disk ID.
#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

struct MdMember {
    QByteArray kernelName; // "sdb1": the folder md/dev-sdb1
    bool faulty = false;
    bool inSync = false;
    bool spare = false;      // a spare, or a member being rebuilt (then with a slot)
    std::optional<int> slot; // none for a spare that holds no slot
    uint64_t errors = 0;     // read errors the array corrected on this member
    uint64_t diskID = 0;
    QByteArray label;

    // Being rebuilt: holds a slot but is not in sync yet.
    bool recovering() const { return !faulty && !inSync && slot.has_value(); }
};

struct MdArray {
    enum class Kind { Mirror, Raid };

    QByteArray kernelName; // "md0"
    QByteArray name;       // from /dev/md/NAME, else the kernel name
    QByteArray uuid;
    uint64_t volumeID = 0;
    QByteArray level;      // "raid1", "raid5", ...
    QByteArray arrayState; // "clean", "active", "inactive", "read-auto", ...
    int raidDisks = 0;
    int degraded = 0;
    QByteArray syncAction = "idle";
    QByteArray lastSyncAction;
    uint64_t mismatchCount = 0;
    bool resyncPending = false; // resync_start is not "none": parts of the array are out of sync
    std::optional<std::pair<uint64_t, uint64_t>> syncCompleted; // sectors done / total, while a sync runs
    std::vector<MdMember> members;

    Kind kind() const { return level == "raid1" ? Kind::Mirror : Kind::Raid; }
    bool isMirror() const { return kind() == Kind::Mirror; }
    // The array is assembled and started.
    bool started() const;
    // Started, and no more members missing than the level can do without.
    bool canRun() const;
    // A resync, recovery, check, repair or reshape is running.
    bool syncRunning() const;
    const MdMember* member(const QByteArray& kernelName) const;
};

// Members an array of this level and width can lose and still serve all its data.
int MdRedundancy(const QByteArray& level, int raidDisks);
