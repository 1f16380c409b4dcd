#pragma once
// The device registry: entries for disks, partitions and the devices they sit on, found by BSD
// name or by class. The agent uses one process-wide registry; the application picks the backend
// (SysfsRegistry on a real machine, FakeRegistry in tests). Without a choice, the first use
// creates a SysfsRegistry over the running system.
#include "platform/RegistryEntry.h"

class Registry {
public:
    virtual ~Registry() = default;

    virtual RegistryEntryPtr entryForBSDName(const QString& bsdName) const = 0;
    // Every entry that conforms to the class, in the registry's order.
    virtual std::vector<RegistryEntryPtr> entriesMatchingClass(const QString& className) const = 0;

    static std::shared_ptr<const Registry> shared();
    static void setShared(std::shared_ptr<const Registry> registry);
};
