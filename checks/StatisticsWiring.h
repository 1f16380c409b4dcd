#pragma once
// How the statistics collector reaches the disk list: the collector's library sits below the
// disk library, so the disk-list side of its services is filled here.
#include "telemetry/StatisticsCollector.h"

#include <functional>

class Disk;
class DiskList;

// Disk counts, the hand-over of every listed disk's statistics, and the disks' registry entries
// for the enclosure descriptions, all from the list diskList() returns (unset: the shared list)
// at the time of each call. The other members are left as given in base.
StatisticsCollectorServices StatisticsCollectorServicesForDiskList(
    StatisticsCollectorServices base = {}, std::function<DiskList*()> diskList = {});

// The disk list's addDiskToCollector: stores a copy of the disk's statistics under its key, when
// the disk has a key.
void AddDiskToStatisticsCollector(StatisticsCollector* collector, Disk& disk);
