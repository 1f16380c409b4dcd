#pragma once
// One listed disk as the statistics collector sees it. The disk list hands over all of them in
// one walk under its lock (DiskList::diskStatistics); this library sits below the disk library,
// so the record is all the collector knows of a disk.
#include "platform/RegistryEntry.h"

#include <QString>
#include <QVariantMap>

#include <optional>

struct ListedDiskStatistics {
    // The disk's stable identity; none: nothing is stored for it, though it still counts as listed.
    std::optional<QString> key;
    // The disk's statistics dictionary, its I/O counters just refreshed ("corvane" among its values).
    QVariantMap statistics;
    // Its registry media entry, for the enclosure it sits in.
    RegistryEntryPtr media;
};
