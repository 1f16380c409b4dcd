#include "MdArray.h"

bool MdArray::started() const
{
    return !arrayState.isEmpty() && arrayState != "inactive" && arrayState != "clear" && arrayState != "broken";
}

bool MdArray::canRun() const
{
    return started() && degraded <= MdRedundancy(level, raidDisks);
}

bool MdArray::syncRunning() const
{
    return syncAction == "resync" || syncAction == "recover" || syncAction == "check" || syncAction == "repair" ||
        syncAction == "reshape";
}

const MdMember* MdArray::member(const QByteArray& kernelName) const
{
    for (const MdMember& m : members)
        if (m.kernelName == kernelName)
            return &m;
    return nullptr;
}

int MdRedundancy(const QByteArray& level, int raidDisks)
{
    if (level == "raid1")
        return raidDisks > 0 ? raidDisks - 1 : 0;
    if (level == "raid4" || level == "raid5")
        return 1;
    if (level == "raid6")
        return 2;
    // With the default near-2 layout a raid10 survives one lost member of each pair at best.
    if (level == "raid10")
        return raidDisks / 2;
    return 0;
}
