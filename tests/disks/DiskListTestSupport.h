/*
 * Supplies helpers for the disk-list tests. TelemetrySpool starts the built worker through a
 * JobsClientBridge and reads back the JSON-lines spool under its temporary root. NotificationLog
 * records the names of notifications posted to the default NotificationCenter. The inline builders
 * produce registry entries for SATA and NVMe disks and a DiskDescription for the fake arbitration.
 */
#pragma once
// A disk list over a fake disk-arbitration session and a fixture registry, with telemetry going
// through the real worker into its spool file.
#include "DiskTestSupport.h"
#include "TestSupport.h"
#include "disks/DiskList.h"
#include "platform/DiskArbitration.h"
#include "platform/NotificationCenter.h"
#include "telemetry/JobsClientBridge.h"

#include <QJsonDocument>
#include <QJsonObject>

// Telemetry events as the worker spooled them: name, properties and measurements.
struct SpooledEvent {
    QString name;
    QVariantMap properties;
    QVariantMap measurements;
};

class TelemetrySpool {
public:
    // The bridge is started at once and the result of startAndReturnError is not checked, so a
    // worker that fails to start shows up later only as an empty spool.
    TelemetrySpool() : fBridge(buildBinary(QStringLiteral("Corvane-Worker")), {}, {[] { return true; }, {}})
    {
        fBridge.startAndReturnError();
    }
    ~TelemetrySpool() { fBridge.dispose(); }
    JobsClientBridge* bridge() { return &fBridge; }
    std::vector<SpooledEvent> events() const
    {
        std::vector<SpooledEvent> result;
        // Rereads the whole spool on every call, one JSON object per line; blank lines such as the
        // one after the final newline are skipped, and a line that does not parse yields an event
        // with an empty name and empty maps.
        for (const QByteArray& line :
            readFile(fRoot.file(QStringLiteral("var/log/corvane/Telemetry.jsonl"))).split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            result.push_back({object.value(QStringLiteral("event")).toString(),
                object.value(QStringLiteral("properties")).toObject().toVariantMap(),
                object.value(QStringLiteral("measurements")).toObject().toVariantMap()});
        }
        return result;
    }
    QStringList names() const
    {
        QStringList result;
        for (const SpooledEvent& event : events())
            result << event.name;
        return result;
    }
    // Waits until n events are spooled.
    bool waitFor(size_t n) const
    {
        // Rereads the file on each poll and returns waitUntil's answer, so callers wrap it in
        // ASSERT_TRUE.
        return waitUntil([&] { return events().size() >= n; });
    }

private:
    // Declared before fBridge so the temporary root exists before the worker starts and is removed
    // only after dispose has run.
    TempRoot fRoot;
    JobsClientBridge fBridge;
};

// Counts the disk list's notifications by name.
class NotificationLog {
public:
    explicit NotificationLog(const QStringList& names)
    {
        for (const QString& name : names) {
            // Each observer's lambda captures this, so the log must stay at its address until the
            // destructor removes the observers; names are kept in posting order, duplicates
            // included.
            fIds.push_back(NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const Notification& n) { fSeen << n.name; }));
        }
    }
    ~NotificationLog()
    {
        for (auto id : fIds)
            NotificationCenter::defaultCenter().removeObserver(id);
    }
    int count(const QString& name) const { return int(fSeen.count(name)); }
    QStringList seen() const { return fSeen; }

private:
    std::vector<NotificationCenter::ObserverId> fIds;
    QStringList fSeen;
};

// A SATA disk of the given medium; serial number from the name.
inline QVariantMap sataDiskEntry(const QString& name, bool ssd = false, QVariantMap extra = {})
{
    QVariantMap device{
        {"Device Characteristics",
            QVariantMap{{"Product Name", "WDC WD40EFRX"}, {"Product Revision Level", "82.00A82"},
                {"Serial Number", "SN-" + name}, {"Medium Type", ssd ? "Solid State" : "Rotational"}}},
        {"SMART Capable", true},
    };
    // Extra keys are inserted over the defaults, so a caller can add Statistics or replace SMART
    // Capable.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        device.insert(it.key(), it.value());
    return diskDevice("SATA", device, media(name));
}

inline QVariantMap nvmeDiskEntry(const QString& name)
{
    return diskDevice("PCI-Express",
        {{"Device Characteristics",
             QVariantMap{{"Product Name", "Samsung SSD 970 EVO"}, {"Medium Type", "Solid State"}}},
            {"device serial", "NV-" + name}, {"NVMe SMART Capable", true}, {"NamespaceID", 1}},
        media(name));
}

// The default size of 500107862016 bytes prints as "500 GB" through DiskSizeRoundedString, as the
// size table checks.
inline DiskDescription describedDisk(uint64_t size = 500107862016ull, uint32_t blockSize = 512)
{
    DiskDescription description;
    description.mediaSize = size;
    description.mediaBlockSize = blockSize;
    description.mediaKind = QStringLiteral("IOMedia");
    return description;
}
