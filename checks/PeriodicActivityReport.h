#pragma once
// The periodic activity report: one HTML text on the health of the listed disks (I/O errors,
// failed SMART tests, predicted failures, worn solid-state media), or a single line saying that no
// problems were found. The status checker mails it as e-mail notification 7.
#include "disks/SMART_StatusRec.h"

#include <QString>
#include <QVariantMap>

#include <vector>

class DiskList;

// What the report reads of one disk.
struct PeriodicReportDisk {
    QString bsdName;
    QVariantMap statistics; // the disk's statistics dictionary ("values" holds the error counters)
    SMART_StatusRec smartStatus;
    bool ssd = false;
};

inline constexpr const char* kPeriodicActivityReportNoProblemsText =
    "No problems found with any Corvane disks.<br><br>";
inline constexpr uint32_t kPeriodicActivityReportEmailNotificationNumber = 7;

// The listed disks in list order, read from a copy of the list taken under its lock, so a disk
// that disappears meanwhile stays readable until the report is done.
std::vector<PeriodicReportDisk> PeriodicReportDisksOfList(DiskList& list);

// The report: for each disk in order, the I/O errors line, then at most one SMART line, then at
// most one media line; the no-problems text when no line was added.
QString PeriodicActivityReportText(const std::vector<PeriodicReportDisk>& disks);
