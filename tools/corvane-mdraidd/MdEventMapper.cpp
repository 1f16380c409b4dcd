#include "MdEventMapper.h"

#include <algorithm>

namespace EventCode {
constexpr uint32_t kQueueFull = 12;
constexpr uint32_t kDisksDisappeared = 14;
constexpr uint32_t kMirrorMissingDisk = 20;
constexpr uint32_t kRaidMissingDisksMounted = 23;
constexpr uint32_t kRaidMissingDisksNotMounted = 24;
constexpr uint32_t kDiskDisappeared = 25;
constexpr uint32_t kDiskFailed = 26;
constexpr uint32_t kDiskReadError = 30;
constexpr uint32_t kMirrorOutOfSync = 40;
constexpr uint32_t kMirrorRebuildStarted = 41;
constexpr uint32_t kMirrorRebuildStartedAutomatically = 42;
constexpr uint32_t kMirrorRebuildDone = 43;
constexpr uint32_t kRaidOutOfSync = 44;
constexpr uint32_t kRaidRebuildStarted = 45;
constexpr uint32_t kRaidRebuildStartedAutomatically = 46;
constexpr uint32_t kRaidRebuildDone = 47;
constexpr uint32_t kRebuildReadError = 48;
constexpr uint32_t kRebuildWriteError = 49;
constexpr uint32_t kValidateDone = 62;
constexpr uint32_t kValidateMirrorDone = 63;
constexpr uint32_t kValidateMirrorCorrected = 64;
constexpr uint32_t kValidateRaidDone = 65;
constexpr uint32_t kValidateRaidCorrected = 66;
constexpr uint32_t kValidateReadError = 67;
} // namespace EventCode

namespace {

// The state a record carries where its code fixes none: an array that is out of sync or being
// rebuilt is not protected yet.
int32_t defaultDisplayState(uint32_t code)
{
    switch (code) {
    case EventCode::kQueueFull:
    case EventCode::kMirrorOutOfSync:
    case EventCode::kRaidOutOfSync:
    case EventCode::kMirrorRebuildStarted:
    case EventCode::kMirrorRebuildStartedAutomatically:
    case EventCode::kRaidRebuildStarted:
    case EventCode::kRaidRebuildStartedAutomatically:
        return 2;
    case EventCode::kRaidMissingDisksMounted:
    case EventCode::kRaidMissingDisksNotMounted:
    case EventCode::kDiskFailed:
    case EventCode::kRebuildReadError:
    case EventCode::kRebuildWriteError:
        return 3;
    case EventCode::kMirrorRebuildDone:
    case EventCode::kRaidRebuildDone:
        return 1;
    default:
        return code >= EventCode::kValidateDone && code <= EventCode::kValidateRaidCorrected ? 1 : 2;
    }
}

} // namespace

bool MdEventHasDialog(uint32_t code)
{
    return code == 12 || code == 14 || (code >= 20 && code <= 27) || (code >= 29 && code <= 33) ||
        (code >= 40 && code <= 49) || (code >= 62 && code <= 68) || (code >= 70 && code <= 72) ||
        (code >= 86 && code <= 89) || (code >= 95 && code <= 98);
}

DriverEventRec MdEventRecord(
    uint32_t eventCode, const MdArray* array, const MdMember* member, uint32_t timeStamp, uint64_t count)
{
    DriverEventRec rec{};
    rec.fDisplayDialog = MdEventHasDialog(eventCode) ? 1 : 0;
    rec.fTimeStamp = timeStamp;
    rec.fEventCode = eventCode;
    rec.fCount = count;
    rec.fDefaultDisplayState = defaultDisplayState(eventCode);
    if (array) {
        rec.fVolumeID = array->volumeID;
        SetFixedFieldText(rec.fVolumeName, array->name);
        SetFixedFieldText(rec.fVolumeBSDName, array->kernelName);
    }
    if (member) {
        rec.fDiskID = member->diskID;
        SetFixedFieldText(rec.fDiskBSDName, member->kernelName);
        SetFixedFieldText(rec.fDiskLabel, member->label);
    }
    return rec;
}

int32_t MdStatusDisplayState(const std::vector<MdArray>& arrays)
{
    int32_t state = 1;
    for (const MdArray& array : arrays) {
        if (!array.canRun())
            return 3;
        if (array.degraded > 0 || array.resyncPending || array.syncAction == "recover" || array.syncAction == "resync")
            state = 2;
    }
    return state;
}

std::vector<DriverEventRec> MdEventMapper::update(const std::vector<MdArray>& arrays, uint32_t timeStamp, int64_t nowMs)
{
    fTimeStamp = timeStamp;
    std::vector<DriverEventRec> out;
    // Members gone from every array in this look, to tell one lost disk from several at once.
    std::vector<std::pair<const MdArray*, MdMember>> goneMembers;
    std::vector<std::vector<DriverEventRec>> perArray(arrays.size());
    std::vector<size_t> goneStart(arrays.size());
    std::set<QByteArray> present;
    for (size_t i = 0; i < arrays.size(); ++i) {
        const MdArray& array = arrays[i];
        present.insert(array.kernelName);
        auto it = fArrays.find(array.kernelName);
        // An array stopped and another assembled under the same name is a new array.
        if (it != fArrays.end() && it->second.last.uuid != array.uuid) {
            fArrays.erase(it);
            it = fArrays.end();
        }
        if (it == fArrays.end()) {
            Memory& memory = fArrays[array.kernelName];
            firstLook(array, memory, nowMs, perArray[i]);
        } else {
            std::vector<MdMember> gone;
            compare(array, it->second, nowMs, gone, perArray[i]);
            goneStart[i] = goneMembers.size();
            for (MdMember& member : gone)
                goneMembers.emplace_back(&array, std::move(member));
        }
    }
    for (auto it = fArrays.begin(); it != fArrays.end();)
        it = present.count(it->first) ? std::next(it) : fArrays.erase(it);

    // Three or more members gone in one look is one event; fewer are reported one by one, in
    // front of what their arrays report next.
    const bool many = goneMembers.size() >= 3;
    if (many)
        out.push_back(MdEventRecord(
            EventCode::kDisksDisappeared, goneMembers.front().first, nullptr, timeStamp, goneMembers.size()));
    for (size_t i = 0; i < arrays.size(); ++i) {
        std::vector<DriverEventRec>& events = perArray[i];
        if (!many) {
            // The array's "gone" records go after its failures but before its degraded report.
            std::vector<DriverEventRec> goneRecords;
            for (const auto& [array, member] : goneMembers)
                if (array == &arrays[i])
                    goneRecords.push_back(MdEventRecord(EventCode::kDiskDisappeared, array, &member, timeStamp));
            auto at = std::find_if(events.begin(), events.end(), [](const DriverEventRec& rec) {
                return rec.fEventCode != EventCode::kDiskFailed && rec.fEventCode != EventCode::kRebuildReadError &&
                    rec.fEventCode != EventCode::kRebuildWriteError && rec.fEventCode != EventCode::kValidateReadError;
            });
            events.insert(at, goneRecords.begin(), goneRecords.end());
        }
        out.insert(out.end(), events.begin(), events.end());
    }
    return out;
}

void MdEventMapper::firstLook(const MdArray& array, Memory& memory, int64_t nowMs, std::vector<DriverEventRec>& out)
{
    memory.last = array;
    for (const MdMember& member : array.members) {
        if (member.recovering())
            memory.rebuildTargets.insert(member.kernelName);
        if (array.degraded == 0 && member.spare && !member.slot)
            memory.hotSpares.insert(member.kernelName);
    }
    if (!array.started()) {
        // Assembly passes through this state; only an array that stays so cannot start.
        memory.inactiveSinceMs = nowMs;
        return;
    }
    // A sync already running (a new array being built, a rebuild after a restart) is no news.
    if (array.syncRunning())
        return;
    if (array.degraded > 0) {
        const uint32_t code = array.isMirror() ? EventCode::kMirrorMissingDisk
            : array.canRun()                   ? EventCode::kRaidMissingDisksMounted
                                               : EventCode::kRaidMissingDisksNotMounted;
        out.push_back(MdEventRecord(code, &array, nullptr, fTimeStamp));
    } else if (array.resyncPending) {
        out.push_back(MdEventRecord(
            array.isMirror() ? EventCode::kMirrorOutOfSync : EventCode::kRaidOutOfSync, &array, nullptr, fTimeStamp));
    }
}

void MdEventMapper::compare(
    const MdArray& array, Memory& memory, int64_t nowMs, std::vector<MdMember>& gone, std::vector<DriverEventRec>& out)
{
    const MdArray& before = memory.last;
    const bool mirror = array.isMirror();

    if (!array.started()) {
        if (before.started()) {
            // Stopped by its owner: nothing to report, wait for it to start again.
            memory.inactiveSinceMs = -1;
        } else if (memory.inactiveSinceMs >= 0 && nowMs - memory.inactiveSinceMs >= kInactiveGraceMs &&
            !array.members.empty()) {
            out.push_back(MdEventRecord(mirror ? EventCode::kMirrorMissingDisk : EventCode::kRaidMissingDisksNotMounted,
                &array, nullptr, fTimeStamp));
            memory.inactiveSinceMs = -1;
        }
        memory.last = array;
        return;
    }
    if (!before.started()) {
        // Started at last: judge it as a newly found array.
        Memory fresh;
        firstLook(array, fresh, nowMs, out);
        memory = fresh;
        return;
    }

    // Members that failed in this look; a failure while a rebuild or validation runs also says
    // what it interrupted: reading a source member, or writing the member being rebuilt.
    for (const MdMember& member : array.members) {
        const MdMember* earlier = before.member(member.kernelName);
        if (!member.faulty || (earlier && earlier->faulty))
            continue;
        out.push_back(MdEventRecord(EventCode::kDiskFailed, &array, &member, fTimeStamp));
        if (before.syncAction == "recover") {
            const bool target = memory.rebuildTargets.count(member.kernelName) > 0;
            out.push_back(MdEventRecord(
                target ? EventCode::kRebuildWriteError : EventCode::kRebuildReadError, &array, &member, fTimeStamp));
        } else if (before.syncAction == "check" || before.syncAction == "repair") {
            out.push_back(MdEventRecord(EventCode::kValidateReadError, &array, &member, fTimeStamp));
        }
    }
    for (const MdMember& earlier : before.members) {
        const MdMember* now = array.member(earlier.kernelName);
        // A faulty member is never healthy again in place: back under its name, it was removed
        // and added again between two looks.
        if (!now || (earlier.faulty && !now->faulty))
            gone.push_back(earlier);
    }

    if (array.degraded > before.degraded) {
        const uint32_t code = mirror ? EventCode::kMirrorMissingDisk
            : array.canRun()         ? EventCode::kRaidMissingDisksMounted
                                     : EventCode::kRaidMissingDisksNotMounted;
        out.push_back(MdEventRecord(code, &array, nullptr, fTimeStamp));
    }

    for (const MdMember& member : array.members) {
        const MdMember* earlier = before.member(member.kernelName);
        if (earlier && member.errors > earlier->errors && !member.faulty)
            out.push_back(MdEventRecord(EventCode::kDiskReadError, &array, &member, fTimeStamp, member.errors));
    }

    // Rebuilds. A spare that stood by while the array was whole is the kernel's choice; a member
    // added to the degraded array is the owner's.
    auto startCode = [&](const MdMember& target) {
        // A member that was not there while the array was whole can only have joined as a spare.
        const bool automatic = memory.hotSpares.count(target.kernelName) > 0 ||
            (before.degraded == 0 && !before.member(target.kernelName));
        if (mirror)
            return automatic ? EventCode::kMirrorRebuildStartedAutomatically : EventCode::kMirrorRebuildStarted;
        return automatic ? EventCode::kRaidRebuildStartedAutomatically : EventCode::kRaidRebuildStarted;
    };
    const bool wasRecovering = before.syncAction == "recover";
    const bool recovering = array.syncAction == "recover";
    std::vector<const MdMember*> targets;
    for (const MdMember& member : array.members)
        if (member.recovering())
            targets.push_back(&member);
    if (recovering && !wasRecovering) {
        for (const MdMember* target : targets)
            out.push_back(MdEventRecord(startCode(*target), &array, target, fTimeStamp));
        if (targets.empty())
            out.push_back(MdEventRecord(mirror ? EventCode::kMirrorRebuildStarted : EventCode::kRaidRebuildStarted,
                &array, nullptr, fTimeStamp));
    }
    const bool whole = array.degraded == 0 && targets.empty();
    if (whole && !recovering && before.degraded > 0) {
        // Members now in sync that were not: rebuilt. A rebuild too short to be seen running
        // still gets its start reported first.
        std::vector<const MdMember*> rebuilt;
        for (const MdMember& member : array.members) {
            const MdMember* earlier = before.member(member.kernelName);
            if (member.inSync && (!earlier || !earlier->inSync))
                rebuilt.push_back(&member);
        }
        for (const MdMember* member : rebuilt)
            if (!wasRecovering)
                out.push_back(MdEventRecord(startCode(*member), &array, member, fTimeStamp));
        const MdMember* named = rebuilt.empty() ? nullptr : rebuilt.front();
        out.push_back(MdEventRecord(
            mirror ? EventCode::kMirrorRebuildDone : EventCode::kRaidRebuildDone, &array, named, fTimeStamp));
    }

    // Validation: a check or repair that ended reports what it found.
    const bool wasValidating = before.syncAction == "check" || before.syncAction == "repair";
    if (wasValidating && array.syncAction != before.syncAction) {
        const bool repair = before.syncAction == "repair";
        const uint64_t mismatches = array.mismatchCount;
        uint32_t code = EventCode::kValidateDone;
        if (mismatches > 0 && repair)
            code = mirror ? EventCode::kValidateMirrorCorrected : EventCode::kValidateRaidCorrected;
        else if (mismatches > 0)
            code = mirror ? EventCode::kValidateMirrorDone : EventCode::kValidateRaidDone;
        // A validation cut short by a failing member was reported with that failure.
        const bool interrupted = std::any_of(array.members.begin(), array.members.end(), [&](const MdMember& m) {
            const MdMember* earlier = before.member(m.kernelName);
            return m.faulty && !(earlier && earlier->faulty);
        });
        if (!interrupted)
            out.push_back(MdEventRecord(code, &array, nullptr, fTimeStamp, mismatches));
    }

    // What to remember for the next look.
    memory.rebuildTargets.clear();
    for (const MdMember* target : targets)
        memory.rebuildTargets.insert(target->kernelName);
    for (auto it = memory.hotSpares.begin(); it != memory.hotSpares.end();)
        it = array.member(*it) ? std::next(it) : memory.hotSpares.erase(it);
    if (array.degraded == 0)
        for (const MdMember& member : array.members)
            if (member.spare && !member.slot && !member.faulty)
                memory.hotSpares.insert(member.kernelName);
    memory.last = array;
}

std::optional<int64_t> MdEventMapper::nextDeadlineMs() const
{
    std::optional<int64_t> next;
    for (const auto& [name, memory] : fArrays)
        if (memory.inactiveSinceMs >= 0 && !memory.last.members.empty()) {
            const int64_t at = memory.inactiveSinceMs + kInactiveGraceMs;
            next = next ? std::min(*next, at) : at;
        }
    return next;
}

const MdMember* MdEventMapper::knownMember(const QByteArray& kernelName) const
{
    for (const auto& [name, memory] : fArrays)
        if (const MdMember* member = memory.last.member(kernelName))
            return member;
    return nullptr;
}

const MdArray* MdEventMapper::knownVolume(uint64_t volumeID) const
{
    for (const auto& [name, memory] : fArrays)
        if (memory.last.volumeID == volumeID)
            return &memory.last;
    return nullptr;
}
