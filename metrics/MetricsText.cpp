#include "metrics/MetricsText.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

namespace {

using Labels = std::vector<std::pair<const char*, QString>>;

QByteArray number(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, int(result.ptr - buffer));
}

QByteArray number(uint64_t value)
{
    return QByteArray::number(qulonglong(value));
}

class Writer {
public:
    explicit Writer(QByteArray& out) : fOut(out) { }

    // HELP and TYPE once per family; the help texts are ours and carry no characters to escape.
    void family(const char* name, const char* type, const char* help)
    {
        fOut += "# HELP ";
        fOut += name;
        fOut += ' ';
        fOut += help;
        fOut += "\n# TYPE ";
        fOut += name;
        fOut += ' ';
        fOut += type;
        fOut += '\n';
    }

    void sample(const char* name, const Labels& labels, const QByteArray& value)
    {
        fOut += name;
        if (!labels.empty()) {
            fOut += '{';
            bool first = true;
            for (const auto& [label, text] : labels) {
                if (!first)
                    fOut += ',';
                first = false;
                fOut += label;
                fOut += "=\"";
                fOut += EscapeMetricsLabelValue(text);
                fOut += '"';
            }
            fOut += '}';
        }
        fOut += ' ';
        fOut += value;
        fOut += '\n';
    }

private:
    QByteArray& fOut;
};

Labels diskLabels(const DiskMetrics& disk)
{
    return {{"disk", disk.disk}, {"serial", disk.serial}, {"model", disk.model}};
}

// One family over every disk that has the value; a family no disk has is left out whole.
template <typename Value>
void diskFamily(Writer& writer, const std::vector<DiskMetrics>& disks, const char* name, const char* type,
    const char* help, const std::function<std::optional<Value>(const DiskMetrics&)>& value)
{
    bool any = false;
    for (const DiskMetrics& disk : disks) {
        const std::optional<Value> v = value(disk);
        if (!v)
            continue;
        if (!any)
            writer.family(name, type, help);
        any = true;
        writer.sample(name, diskLabels(disk), number(*v));
    }
}

const char* verdictName(SMARTVerdict verdict)
{
    switch (verdict) {
    case SMARTVerdict::Passed:
        return "passed";
    case SMARTVerdict::Failing:
        return "failing";
    case SMARTVerdict::Predicted:
        return "predicted";
    }
    return "passed";
}

} // namespace

QByteArray EscapeMetricsLabelValue(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray escaped;
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QByteArray RenderMetricsText(const MetricsSnapshot& snapshot)
{
    QByteArray out;
    Writer w(out);
    const auto& disks = snapshot.disks;

    w.family("corvane_build_info", "gauge", "The running agent's version; always 1.");
    w.sample("corvane_build_info", {{"version", snapshot.version}}, "1");
    w.family("corvane_start_time_seconds", "gauge", "Start of the agent, seconds since 1970.");
    w.sample("corvane_start_time_seconds", {}, number(snapshot.startTime));

    if (!disks.empty()) {
        w.family(
            "corvane_disk_info", "gauge", "One series per watched disk, with its SMART support (1 supported, 0 not).");
        for (const DiskMetrics& disk : disks) {
            Labels labels = diskLabels(disk);
            labels.emplace_back("smart_supported", disk.smartSupported ? QStringLiteral("1") : QStringLiteral("0"));
            w.sample("corvane_disk_info", labels, "1");
        }
    }
    bool anyVerdict = false;
    for (const DiskMetrics& disk : disks) {
        if (!disk.verdict)
            continue;
        if (!anyVerdict)
            w.family("corvane_disk_smart_status", "gauge",
                "The disk's SMART verdict: 1 for the status it is in (passed, failing, predicted), 0 for the others.");
        anyVerdict = true;
        for (const SMARTVerdict status : {SMARTVerdict::Passed, SMARTVerdict::Failing, SMARTVerdict::Predicted}) {
            Labels labels = diskLabels(disk);
            labels.emplace_back("status", QString::fromLatin1(verdictName(status)));
            w.sample("corvane_disk_smart_status", labels, status == *disk.verdict ? "1" : "0");
        }
    }
    diskFamily<double>(w, disks, "corvane_disk_media_life_left_ratio", "gauge",
        "Rated media life left (1 = new, 0 = used up), for disks that rate it.",
        [](const DiskMetrics& d) { return d.mediaLifeLeftRatio; });
    diskFamily<uint64_t>(w, disks, "corvane_disk_power_on_seconds_total", "counter",
        "Power-on time the disk reports, counted by it in whole hours.",
        [](const DiskMetrics& d) { return d.powerOnSeconds; });
    diskFamily<double>(w, disks, "corvane_disk_temperature_celsius", "gauge",
        "Temperature the disk reports at its last SMART reading.", [](const DiskMetrics& d) {
            return d.temperatureCelsius ? std::optional<double>(*d.temperatureCelsius) : std::nullopt;
        });
    diskFamily<uint64_t>(w, disks, "corvane_disk_reallocated_sectors", "gauge",
        "Reallocated sectors (ATA attribute 5).", [](const DiskMetrics& d) { return d.reallocatedSectors; });
    diskFamily<uint64_t>(w, disks, "corvane_disk_pending_sectors", "gauge",
        "Sectors waiting to be reallocated (ATA attribute 197).",
        [](const DiskMetrics& d) { return d.pendingSectors; });
    diskFamily<uint64_t>(w, disks, "corvane_disk_uncorrectable_sectors", "gauge",
        "Sectors the disk could not correct (ATA attribute 198).",
        [](const DiskMetrics& d) { return d.uncorrectableSectors; });
    diskFamily<uint64_t>(w, disks, "corvane_disk_nvme_critical_warning", "gauge",
        "NVMe critical-warning bits (0 spare below threshold, 1 temperature, 2 reliability degraded, "
        "3 read-only, 4 volatile memory backup failed); 0 when none is set.",
        [](const DiskMetrics& d) {
            return d.nvmeCriticalWarning ? std::optional<uint64_t>(*d.nvmeCriticalWarning) : std::nullopt;
        });
    diskFamily<double>(w, disks, "corvane_disk_nvme_percentage_used_ratio", "gauge",
        "NVMe estimate of rated endurance used (1 = all of it); may exceed 1.",
        [](const DiskMetrics& d) { return d.nvmePercentageUsedRatio; });
    diskFamily<uint64_t>(w, disks, "corvane_disk_nvme_media_errors_total", "counter",
        "NVMe media and data integrity errors.", [](const DiskMetrics& d) { return d.nvmeMediaErrors; });
    diskFamily<uint64_t>(w, disks, "corvane_disk_read_bytes_total", "counter",
        "Bytes read from the disk, from its I/O counters.",
        [](const DiskMetrics& d) { return std::optional<uint64_t>(d.readBytes); });
    diskFamily<uint64_t>(w, disks, "corvane_disk_written_bytes_total", "counter",
        "Bytes written to the disk, from its I/O counters.",
        [](const DiskMetrics& d) { return std::optional<uint64_t>(d.writtenBytes); });

    if (snapshot.statusDisplayState) {
        w.family("corvane_status_display_state", "gauge",
            "State of the RAID status as a status item shows it: 1 normal, 2 warning, 3 error.");
        w.sample(
            "corvane_status_display_state", {}, number(uint64_t(std::max<int32_t>(0, *snapshot.statusDisplayState))));
    }
    w.family("corvane_raid_events_total", "counter", "RAID driver events received from the daemon, by event code.");
    for (const auto& [code, count] : snapshot.raidEventsByCode)
        w.sample("corvane_raid_events_total", {{"code", QString::number(code)}}, number(count));
    w.family("corvane_dialogs_pending", "gauge", "Events waiting to be shown in a dialog.");
    w.sample("corvane_dialogs_pending", {}, number(snapshot.dialogsPending));
    w.family("corvane_emails_sent_total", "counter", "E-mail notifications delivered to a mail server.");
    w.sample("corvane_emails_sent_total", {}, number(snapshot.emailsSent));
    w.family("corvane_emails_failed_total", "counter", "E-mail notifications given up after every server failed.");
    w.sample("corvane_emails_failed_total", {}, number(snapshot.emailsFailed));
    w.family("corvane_emails_queued", "gauge", "E-mail notifications waiting to be sent.");
    w.sample("corvane_emails_queued", {}, number(snapshot.emailsQueued));
    if (snapshot.lastSMARTCycleTime) {
        w.family("corvane_last_smart_cycle_timestamp_seconds", "gauge",
            "End of the last SMART check over all disks, seconds since 1970.");
        w.sample("corvane_last_smart_cycle_timestamp_seconds", {}, number(*snapshot.lastSMARTCycleTime));
    }
    if (snapshot.lastDaemonRecordTime) {
        w.family("corvane_last_daemon_record_timestamp_seconds", "gauge",
            "Arrival of the last record from the RAID daemon, seconds since 1970.");
        w.sample("corvane_last_daemon_record_timestamp_seconds", {}, number(*snapshot.lastDaemonRecordTime));
    }
    return out;
}
