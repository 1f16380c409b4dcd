/*
 * Fills the disk-list side of the statistics collector's services. Each filled member looks up the
 * list again on every call and does nothing, or returns zero or an empty vector, when there is
 * none. It also stores one disk's statistics in the collector.
 */
#include "checks/StatisticsWiring.h"

#include "disks/DiskList.h"

StatisticsCollectorServices StatisticsCollectorServicesForDiskList(
    StatisticsCollectorServices base, std::function<DiskList*()> diskList)
{
    // An empty diskList function falls back to the shared DiskList; the lookup happens at call
    // time, not when the services are built.
    auto list = [diskList] { return diskList ? diskList() : DiskList::diskListPtr(); };
    base.addDiskStatisticsToCollector = [list] {
        if (DiskList* l = list())
            l->addDiskStatisticsToCollector();
    };
    base.numberDisks = [list] {
        DiskList* l = list();
        return l ? l->numberDisks() : 0;
    };
    base.numberCorvaneDisks = [list] {
        DiskList* l = list();
        return l ? l->numberCorvane_Disks() : 0u;
    };
    base.diskMediaEntries = [list] {
        std::vector<RegistryEntryPtr> entries;
        if (DiskList* l = list()) {
            // Iterates a snapshot, so the list's lock is not held while each disk's registry entry
            // is read.
            for (const std::shared_ptr<Disk>& disk : l->disksSnapshot())
                entries.push_back(disk->getIOMediaObject());
        }
        return entries;
    };
    return base;
}

void AddDiskToStatisticsCollector(StatisticsCollector* collector, Disk& disk)
{
    if (!collector)
        return;
    // A disk without a key is left out of the collector.
    if (const std::optional<QString> key = disk.key())
        collector->addDiskToDictionary(*key, disk.statistics());
}
