// smart: one disk's SMART status read now, without the agent (read-only commands only); the exit
// status carries the disk's health bits.
#include "Commands.h"
#include "Conventions.h"
#include "DiskText.h"
#include "disks/StatusDiagnostics.h"
#include "platform/SimulatedDisks.h"
#include "util/Conversions.h"

#include <limits>
#include <tuple>

namespace Ctl {

namespace {

QString bytesText(quint64 bytes)
{
    const QString number = QString::number(bytes);
    return bytes >= 1000 && bytes < 1000000000000000ull
        ? number + QStringLiteral(" (") + ConvertUInt64ToSizeString(bytes) + QLatin1Char(')')
        : number;
}

QString criticalWarningText(int bits)
{
    static const char* const meanings[] = {"available spare below threshold", "temperature out of range",
        "reliability degraded", "read-only", "volatile memory backup failed", "persistent memory read-only"};
    QStringList set;
    for (int bit = 0; bit < 8; ++bit) {
        if (bits & (1 << bit))
            set << (bit < 6 ? QString::fromLatin1(meanings[bit]) : QStringLiteral("bit %1").arg(bit));
    }
    const QString hex = QStringLiteral("0x%1").arg(bits, 2, 16, QLatin1Char('0'));
    return set.isEmpty() ? hex + QStringLiteral(" (none)")
                         : hex + QStringLiteral(" (") + set.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void printSmartRecord(const QVariantMap& disk)
{
    const QVariantMap smart = disk.value(QStringLiteral("smart")).toMap();
    auto row = [](const char* label, const QString& value) {
        out() << "    " << QString::fromLatin1(label).leftJustified(33) << value << Qt::endl;
    };
    auto number = [&](const char* key) { return smart.value(QLatin1String(key)).toString(); };
    const bool nvme = smart.value(QStringLiteral("nvmeRecord")).toBool();
    const bool bytes = smart.value(QStringLiteral("rawTotalsAreBytes")).toBool();
    constexpr quint64 kSaturated = quint64(std::numeric_limits<qint64>::max());

    out() << "SMART status of " << disk.value(QStringLiteral("bsdName")).toString() << ": "
          << smart.value(QStringLiteral("verdict")).toString().toUpper() << Qt::endl;
    out() << "  Disk: " << diskIdentity(disk) << Qt::endl;
    const QString firmware = disk.value(QStringLiteral("firmware")).toString();
    if (!firmware.isEmpty())
        out() << "        firmware " << firmware << Qt::endl;
    out() << "        capacity " << disk.value(QStringLiteral("sizeBytes")).toULongLong() << " bytes" << Qt::endl;

    out() << Qt::endl << "  SMART status record" << Qt::endl;
    row("Supported", yesNo(smart.value(QStringLiteral("supported")).toBool()));
    row("Passed (the disk's own test)",
        smart.value(QStringLiteral("passed")).toBool()
            ? QStringLiteral("yes")
            : (nvme ? QStringLiteral("no, a critical warning is set") : QStringLiteral("no, a threshold is exceeded")));
    row("Data available", yesNo(smart.value(QStringLiteral("dataAvailable")).toBool()));
    row("Failure predicted", yesNo(smart.value(QStringLiteral("failurePredicted")).toBool()));
    row("Media life remaining", mediaLifeText(smart));
    row("Power-on hours", number("powerOnHours"));
    row("Reallocated sectors", number("reallocatedSectors"));
    row("Reallocation events", number("reallocationEvents"));
    row("Unreliable (pending) sectors", number("unreliableSectors"));
    row(nvme ? "Media and data integrity errors" : "Uncorrectable errors", number("uncorrectableErrors"));
    for (const auto& [rawKey, totalKey, what] : {std::tuple{"rawTotalWritten", "totalBytesWritten", "written"},
             std::tuple{"rawTotalRead", "totalBytesRead", "read"}}) {
        const quint64 raw = smart.value(QLatin1String(rawKey)).toULongLong();
        const quint64 total = smart.value(QLatin1String(totalKey)).toULongLong();
        const QString rawLabel = QStringLiteral("Raw total %1").arg(QLatin1String(what));
        const QString totalLabel = QStringLiteral("Total bytes %1").arg(QLatin1String(what));
        QString rawText;
        if (raw == kSaturated)
            rawText = QStringLiteral("%1 (the counter overflowed)").arg(raw);
        else if (raw == 0 && !bytes)
            rawText = QStringLiteral("0 (not reported)");
        else
            rawText = QString::number(raw) + (bytes ? QStringLiteral(" bytes") : QStringLiteral(" disk units"));
        row(rawLabel.toLatin1().constData(), rawText);
        QString totalText;
        if (total == 0 && raw != 0)
            totalText = QStringLiteral("not known (no unit for this model)");
        else if (total == std::numeric_limits<quint64>::max())
            totalText = QStringLiteral("more than 18 EB (too large to count)");
        else
            totalText = bytesText(total);
        row(totalLabel.toLatin1().constData(), totalText);
    }
    row("Raw totals are bytes", yesNo(bytes));
    const int kelvin = smart.value(QStringLiteral("temperature")).toInt();
    row("Temperature",
        kelvin ? QStringLiteral("%1 K (%2 °C)").arg(kelvin).arg(kelvin - 273) : QStringLiteral("not reported"));
    row("Critical warning", criticalWarningText(smart.value(QStringLiteral("criticalWarning")).toInt()));
    row("NVMe record", yesNo(nvme));

    out() << Qt::endl << "  Judgement" << Qt::endl;
    row("Verdict", smart.value(QStringLiteral("verdict")).toString());
    row("Counts as passed (all disks)", yesNo(smart.value(QStringLiteral("countsAsPassed")).toBool()));
    row("Status display state", stateWithName(smart, "displayState"));
    row("Wear level",
        QStringLiteral("%1 (%2)")
            .arg(smart.value(QStringLiteral("wearLevel")).toInt())
            .arg(smart.value(QStringLiteral("wearLevelName")).toString()));
    row("Healthy", yesNo(smart.value(QStringLiteral("healthy")).toBool()));
    const QVariantList events = smart.value(QStringLiteral("events")).toList();
    if (events.isEmpty())
        row("Events of a SMART check", QStringLiteral("none"));
    for (int i = 0; i < events.size(); ++i) {
        const QVariantMap event = events.at(i).toMap();
        const int code = event.value(QStringLiteral("code")).toInt();
        QString text = code
            ? QStringLiteral("%1 %2").arg(code).arg(event.value(QStringLiteral("telemetryEvent")).toString())
            : QStringLiteral("telemetry %1").arg(event.value(QStringLiteral("telemetryEvent")).toString());
        const QString measurement = event.value(QStringLiteral("measurementName")).toString();
        if (!measurement.isEmpty())
            text +=
                QStringLiteral(" (%1 %2)").arg(measurement).arg(event.value(QStringLiteral("measurement")).toDouble());
        row(i == 0 ? "Events of a SMART check" : "", text);
    }
}

// The record as text or JSON; the exit status carries the disk's health bits.
int showSmartRecord(const QVariantMap& disk, bool json)
{
    const int health = diskHealthBits(disk);
    if (json) {
        printJson({{QStringLiteral("exitStatus"), health}, {QStringLiteral("health"), healthObject(health)},
            {QStringLiteral("disk"), disk}});
        return health;
    }
    printSmartRecord(disk);
    out() << Qt::endl << "Health: " << healthText(health) << " (exit status " << health << ")" << Qt::endl;
    return health;
}

} // namespace

int smartCommand(Invocation& invocation, const QStringList& args)
{
    QString name, folder;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--simulate-disks")) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("--simulate-disks needs a folder"));
            folder = args.at(++i);
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option %1 for smart").arg(a));
        } else if (name.isEmpty()) {
            name = a;
        } else {
            return usageError(QStringLiteral("smart takes one disk name"));
        }
    }
    if (name.isEmpty())
        return usageError(QStringLiteral("smart needs a disk name such as sda or nvme0n1"));
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    if (!folder.isEmpty()) {
        if (int rc = requireExistingPath(folder, QStringLiteral("the disk simulation folder")))
            return rc;
        QString error;
        if (!InstallSimulatedDisksFromFolder(folder, &error))
            return usageError(error);
    }
    const SMART_DiskReading reading = StatusDiagnostics::readDiskSMART(name);
    switch (reading.outcome) {
    case SMART_DiskReading::kRead:
        return showSmartRecord(reading.disk, invocation.json);
    case SMART_DiskReading::kBadName:
        return usageError(reading.reason);
    case SMART_DiskReading::kReadFailed:
        return fail(kExitTestFailed, reading.reason);
    case SMART_DiskReading::kNoDisk:
    case SMART_DiskReading::kNotWatched:
    case SMART_DiskReading::kNoSMART:
    case SMART_DiskReading::kAccessDenied:
        break;
    }
    return fail(kExitRefused, reading.reason);
}

} // namespace Ctl
