/*
 * Builds the periodic activity report in two steps. PeriodicReportDisksOfList copies what the
 * report needs from each disk. PeriodicActivityReportText turns those copies into localized HTML
 * lines, so the text is built without touching the live disks.
 */
#include "checks/PeriodicActivityReport.h"

#include "disks/DiskList.h"
#include "platform/Localized.h"

std::vector<PeriodicReportDisk> PeriodicReportDisksOfList(DiskList& list)
{
    std::vector<PeriodicReportDisk> result;
    // The snapshot holds a reference to every disk, so none goes away while it is read.
    for (const std::shared_ptr<Disk>& disk : list.disksSnapshot())
        result.push_back({disk->bsdName(), disk->statistics(), disk->smartStatusRec(), disk->ssd()});
    return result;
}

QString PeriodicActivityReportText(const std::vector<PeriodicReportDisk>& disks)
{
    QString report;
    bool problemFound = false;
    // Each line is filled in one pass, so nothing in a BSD name is read as a placeholder.
    auto addLine = [&](const char* key, const QString& bsdName) {
        report += Localized(key).arg(bsdName);
        problemFound = true;
    };
    auto addLineWithNumber = [&](const char* key, const QString& bsdName, qint64 number) {
        // Both values go into one arg call, so a "%2" inside the BSD name is not replaced by the
        // number.
        report += Localized(key).arg(bsdName, QString::number(number));
        problemFound = true;
    };

    for (const PeriodicReportDisk& disk : disks) {
        const QVariantMap values = disk.statistics.value(QStringLiteral("values")).toMap();
        // The count is reported only when both counters are present; a disk with just one of them
        // gets no I/O line.
        if (values.contains(QStringLiteral("readErrors")) && values.contains(QStringLiteral("writeErrors"))) {
            const qint64 errors = values.value(QStringLiteral("readErrors")).toLongLong() +
                values.value(QStringLiteral("writeErrors")).toLongLong();
            if (errors != 0)
                addLineWithNumber("kPeriodicActivityReportIOErrors", disk.bsdName, errors);
        }

        const SMART_StatusRec& rec = disk.smartStatus;
        // Disks without SMART support get neither a SMART line nor a media line.
        if (!rec.fSupported)
            continue;
        // A failed test takes precedence over a predicted failure, so a disk gets at most one of
        // the two lines.
        if (!rec.fPassed)
            addLine("kPeriodicActivityReportSMARTTestFailed", disk.bsdName);
        else if (rec.fFailurePredicted)
            addLine("kPeriodicActivityReportPredictedFailure", disk.bsdName);

        if (disk.ssd) {
            if (rec.fMediaLifeRemaining == 1)
                addLine("kPeriodicActivityReportMediaExhausted", disk.bsdName);
            else if (rec.fMediaLifeRemaining <= 10)
                addLineWithNumber("kPeriodicActivityReportMediaWarning", disk.bsdName, 10);
        }
    }
    // problemFound is set only by the two helpers, so this text appears exactly when no disk
    // produced a line, including an empty list.
    if (!problemFound)
        report += QLatin1String(kPeriodicActivityReportNoProblemsText);
    return report;
}
