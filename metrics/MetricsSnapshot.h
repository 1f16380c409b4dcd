#pragma once
// What the agent exposes to Prometheus, as plain values: one snapshot taken on the main thread
// and rendered without further I/O. Every optional value that is absent is left out of the
// output, so a disk that never reported a temperature has no temperature series.
#include "disks/Disk.h"
#include "disks/SMART_StatusRec.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// The disk's own SMART verdict: failing (threshold exceeded or NVMe critical warning) before
// predicted (failure predicted from its counters), otherwise passed.
enum class SMARTVerdict { Passed, Failing, Predicted };

struct DiskMetrics {
    QString disk; // BSD name, e.g. "sdb"
    QString serial;
    QString model;
    bool smartSupported = false;
    std::optional<SMARTVerdict> verdict;      // none without SMART support or a record
    std::optional<double> mediaLifeLeftRatio; // 0..1; none when the disk rates no life
    std::optional<uint64_t> powerOnSeconds;   // whole hours as the disk counts them
    std::optional<int> temperatureCelsius;
    std::optional<uint64_t> reallocatedSectors;    // ATA only
    std::optional<uint64_t> pendingSectors;        // ATA only
    std::optional<uint64_t> uncorrectableSectors;  // ATA only
    std::optional<unsigned> nvmeCriticalWarning;   // NVMe only: the critical-warning bits
    std::optional<double> nvmePercentageUsedRatio; // NVMe only: may exceed 1
    std::optional<uint64_t> nvmeMediaErrors;       // NVMe only
    uint64_t readBytes = 0;                        // I/O counters
    uint64_t writtenBytes = 0;
};

struct MetricsSnapshot {
    QString version; // the agent's build
    std::vector<DiskMetrics> disks;
    std::optional<int32_t> statusDisplayState; // 0 nothing, 1 normal, 2 warning, 3 error
    std::map<uint32_t, uint64_t> raidEventsByCode;
    uint64_t dialogsPending = 0;
    uint64_t emailsSent = 0;
    uint64_t emailsFailed = 0;
    uint64_t emailsQueued = 0;
    double startTime = 0; // seconds since 1970
    std::optional<double> lastSMARTCycleTime;
    std::optional<double> lastDaemonRecordTime;
};

// The metrics of one disk from its identity, SMART record, the 512 bytes of SMART data of the
// last collection (the ATA attribute page or the NVMe health log) and its I/O counters.
DiskMetrics DiskMetricsFromSMART(const QString& disk, const QString& serial, const QString& model,
    const SMART_StatusRec& rec, const QByteArray& smartData, const DiskIOCounts& io);
DiskMetrics DiskMetricsFromDisk(const Disk& disk);
