/*
 * Formats disk fields shared by the status and smart commands into short readable texts. Each
 * field is read from an agent map by key, so a missing field shows as an empty string, 0 or false
 * instead of causing an error.
 */
#include "DiskText.h"

#include "disks/StatusDiagnostics.h"

#include <QStringList>

namespace Ctl {

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// For example, key "state" holding 2 with stateName "warning" gives "2 (warning)"; a missing name
// gives "2 ()".
QString stateWithName(const QVariantMap& map, const char* key)
{
    return QStringLiteral("%1 (%2)")
        .arg(map.value(QLatin1String(key)).toInt())
        .arg(map.value(QLatin1String(key) + QStringLiteral("Name")).toString());
}

QString diskIdentity(const QVariantMap& disk)
{
    QStringList parts;
    // Make and model are joined and then trimmed, so either one alone prints without a stray
    // space, and both missing fall back to the unknown text.
    const QString name =
        QStringList{disk.value(QStringLiteral("make")).toString(), disk.value(QStringLiteral("model")).toString()}
            .join(QLatin1Char(' '))
            .trimmed();
    parts << (name.isEmpty() ? QStringLiteral("unknown make and model") : name);
    const QString serial = disk.value(QStringLiteral("serialNumber")).toString();
    parts << (serial.isEmpty() ? QStringLiteral("no serial number") : QStringLiteral("serial ") + serial);
    // For example, bus "PCI" with busType 1 gives "PCI (bus 1)".
    parts << QStringLiteral("%1 (bus %2)")
                 .arg(disk.value(QStringLiteral("bus")).toString())
                 .arg(disk.value(QStringLiteral("busType")).toUInt());
    parts << (disk.value(QStringLiteral("ssd")).toBool() ? QStringLiteral("solid-state") : QStringLiteral("hard disk"));
    parts << disk.value(QStringLiteral("size")).toString();
    if (disk.value(QStringLiteral("corvaneDisk")).toBool())
        parts << QStringLiteral("Corvane RAID disk");
    return parts.join(QStringLiteral(", "));
}

QString mediaLifeText(const QVariantMap& smart)
{
    const int life = smart.value(QStringLiteral("mediaLifeRemaining")).toInt();
    // kSMART_MediaLifeUnknown marks an unknown value; a missing key reads as 0 and so prints "0
    // %".
    return life == kSMART_MediaLifeUnknown ? QStringLiteral("unknown") : QStringLiteral("%1 %").arg(life);
}

} // namespace Ctl
