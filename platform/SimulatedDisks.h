#pragma once
// Simulated disks: the device registry, the disk-arbitration session and the SMART devices all
// read from one folder, so the agent runs unchanged on disks that are healthy, failing or worn.
//
// The folder holds:
//   registry.plist   the registry tree (the FakeRegistry fixture format); every IOMedia entry
//                    with a "BSD Name" is a block device the session announces at start, in
//                    registry order, described by its "Size", "Preferred Block Size" (512 when
//                    absent) and "Whole" (a partition when false) properties
//   <name>.ata-smart, <name>.ata-exceeded, <name>.nvme-log, <name>.nvme-ctrl, <name>.nvme-ns
//                    the SMART byte files of each disk (see ReplaySmartDeviceProvider::fromFolder)
//
// A whole disk whose registry entry or one of its ancestors lists the NVMe SMART user-client
// type or "NVMe SMART Capable" = true needs <name>.nvme-log; one that lists the ATA SMART
// user-client type or "SMART Capable" = true needs <name>.ata-smart. SMART files of a name the
// registry does not list, and files longer than their page, are errors. A file shorter than its
// page is accepted: it replays a truncated transfer.
#include "platform/DiskArbitration.h"
#include "platform/FakeRegistry.h"
#include "platform/SmartDevice.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct SimulatedDisks {
    std::shared_ptr<FakeRegistry> registry;
    // Announces every block device of the registry at start; tests may add, remove or change
    // disks through it afterwards, as hot-plugging would.
    std::shared_ptr<FakeDiskArbitration> arbitration;
    std::shared_ptr<ReplaySmartDeviceProvider> smart;
    QStringList wholeDisks; // BSD names of the whole disks, in registry order
};

// The simulation of a folder; none with a message naming the folder and the problem when the
// folder, its registry or its SMART files are missing or malformed.
std::optional<SimulatedDisks> LoadSimulatedDisks(const QString& folder, QString* error = nullptr);

// Makes the simulation's registry and SMART devices the process-wide ones and returns the session
// to hand to the disk list (DiskListOptions::arbitration). Call before creating the disk list.
std::shared_ptr<DiskArbitration> InstallSimulatedDisks(const SimulatedDisks& disks);

// LoadSimulatedDisks and InstallSimulatedDisks in one step; none (nothing installed) on error.
std::shared_ptr<DiskArbitration> InstallSimulatedDisksFromFolder(const QString& folder, QString* error = nullptr);
