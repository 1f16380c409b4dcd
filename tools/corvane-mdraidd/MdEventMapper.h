#pragma once
// Turns successive looks at the md arrays into driver event records. Holds what it last saw of
// each array; every update compares the new look with that and says what changed, in the order
// it happened (a member fails, the array becomes degraded, a rebuild starts, it ends).
#include "MdArray.h"

#include "core/DriverEventRec.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class MdEventMapper {
public:
    // An array found inactive is reported as unable to start once it stayed so this long.
    static constexpr int64_t kInactiveGraceMs = 5000;

    // arrays: every md array present now. timeStamp: seconds since 1970 for the records;
    // nowMs: a monotonic clock for the grace period above.
    std::vector<DriverEventRec> update(const std::vector<MdArray>& arrays, uint32_t timeStamp, int64_t nowMs);

    // When update() should run again without a kernel notification (an inactive array's grace
    // period ends); none when nothing waits.
    std::optional<int64_t> nextDeadlineMs() const;

    // The member of this name in any array last seen, for the disk ID and label of command 6.
    const MdMember* knownMember(const QByteArray& kernelName) const;
    // The array of this volume ID, as last seen.
    const MdArray* knownVolume(uint64_t volumeID) const;

private:
    struct Memory {
        MdArray last;
        std::set<QByteArray> hotSpares;      // spares seen while the array was whole
        std::set<QByteArray> rebuildTargets; // members being rebuilt when last seen
        int64_t inactiveSinceMs = -1;        // first seen inactive, until reported or started
    };

    void firstLook(const MdArray& array, Memory& memory, int64_t nowMs, std::vector<DriverEventRec>& out);
    void compare(const MdArray& array, Memory& memory, int64_t nowMs, std::vector<MdMember>& gone,
        std::vector<DriverEventRec>& out);

    std::map<QByteArray, Memory> fArrays; // by kernel name
    uint32_t fTimeStamp = 0;
};

// The status display state the driver reports for these arrays: 3 when one cannot run, 2 when
// one is degraded, rebuilding or out of sync, else 1.
int32_t MdStatusDisplayState(const std::vector<MdArray>& arrays);

// Whether a record of this code is meant for a dialog: the codes that have dialog texts.
bool MdEventHasDialog(uint32_t eventCode);

// A record with the array's volume fields and, when given, the member's disk fields.
DriverEventRec MdEventRecord(
    uint32_t eventCode, const MdArray* array, const MdMember* member, uint32_t timeStamp, uint64_t count = 0);
