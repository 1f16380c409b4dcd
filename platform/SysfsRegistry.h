#pragma once
// The device registry of a Linux machine: whole disks and partitions from /sys/class/block, the
// devices they sit on, and facts from the udev database (/run/udev/data), translated into the
// entries, classes and property names the agent reads. The translation table is at the top of
// SysfsRegistry.cpp. Everything is read at the time of the lookup, so disks that come and go are
// seen as they are. Facts the kernel does not give leave their properties out.
#include "platform/Registry.h"

class SysfsRegistry : public Registry {
public:
    // The roots are parameters so tests can point them at a fake tree.
    explicit SysfsRegistry(
        QString sysRoot = QStringLiteral("/sys"), QString udevDataFolder = QStringLiteral("/run/udev/data"));

    RegistryEntryPtr entryForBSDName(const QString& bsdName) const override;
    std::vector<RegistryEntryPtr> entriesMatchingClass(const QString& className) const override;

    struct Roots {
        QString sys;
        QString udevData;
    };

private:
    std::shared_ptr<const Roots> fRoots;
};
