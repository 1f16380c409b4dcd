#include "metrics/MetricsSnapshot.h"

#include "disks/SMART.h"

namespace {

constexpr uint8_t kATA_TemperatureAttribute = 194;
constexpr uint8_t kATA_AirflowTemperatureAttribute = 190;
constexpr int kKelvinOffset = 273;

uint64_t readLE64(const QByteArray& data, int offset)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | uint8_t(data.at(offset + i));
    return value;
}

// Attribute 194 (else 190) carries the current temperature in its lowest raw byte; the higher
// bytes hold vendor-specific minimum and maximum values.
std::optional<int> ataTemperature(const QByteArray& page)
{
    if (page.size() < int(kATA_SMART_VendorCopySize))
        return std::nullopt;
    std::optional<int> airflow;
    for (const ATA_SMART_Attribute& attribute :
        ATA_SMART_AttributeTable(reinterpret_cast<const uint8_t*>(page.constData()))) {
        const int celsius = int(attribute.raw & 0xFF);
        if (attribute.id == kATA_TemperatureAttribute && celsius > 0)
            return celsius;
        if (attribute.id == kATA_AirflowTemperatureAttribute && celsius > 0)
            airflow = celsius;
    }
    return airflow;
}

} // namespace

DiskMetrics DiskMetricsFromSMART(const QString& disk, const QString& serial, const QString& model,
    const SMART_StatusRec& rec, const QByteArray& smartData, const DiskIOCounts& io)
{
    DiskMetrics metrics;
    metrics.disk = disk;
    metrics.serial = serial;
    metrics.model = model;
    metrics.readBytes = io.readBytes;
    metrics.writtenBytes = io.writeBytes;
    metrics.smartSupported = rec.fSupported != 0;
    if (!rec.fSupported)
        return metrics;
    // The verdict stands also when the detailed values could not be read.
    metrics.verdict =
        !rec.fPassed ? SMARTVerdict::Failing : (rec.fFailurePredicted ? SMARTVerdict::Predicted : SMARTVerdict::Passed);
    if (!rec.fDataAvailable)
        return metrics;
    if (rec.fMediaLifeRemaining != kSMART_MediaLifeUnknown)
        metrics.mediaLifeLeftRatio = rec.fMediaLifeRemaining / 100.0;
    metrics.powerOnSeconds = uint64_t(rec.fPowerOnHours) * 3600;
    if (rec.fNVMeRecord) {
        if (rec.fTemperature > 0)
            metrics.temperatureCelsius = int(rec.fTemperature) - kKelvinOffset;
        metrics.nvmeCriticalWarning = rec.fCriticalWarning;
        // The health log holds the exact values the record condenses: percentage used beyond
        // 100 and the full 64-bit media error count.
        if (smartData.size() >= 168) {
            metrics.nvmePercentageUsedRatio = uint8_t(smartData.at(5)) / 100.0;
            metrics.nvmeMediaErrors = readLE64(smartData, 160);
        } else {
            metrics.nvmeMediaErrors = rec.fUncorrectableErrors;
        }
    } else {
        metrics.temperatureCelsius = ataTemperature(smartData);
        metrics.reallocatedSectors = rec.fReallocatedSectors;
        metrics.pendingSectors = rec.fUnreliableSectors;
        metrics.uncorrectableSectors = rec.fUncorrectableErrors;
    }
    return metrics;
}

DiskMetrics DiskMetricsFromDisk(const Disk& disk)
{
    return DiskMetricsFromSMART(disk.bsdName(), disk.serialNumberPtr(), disk.model(), disk.smartStatusRec(),
        disk.smartVendorSpecificData(), disk.ioCounts());
}
