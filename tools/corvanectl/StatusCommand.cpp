// status: the agent's status item, whether all disks passed SMART, and every disk of its list;
// the exit status carries the health bits.
#include "AgentLink.h"
#include "Commands.h"
#include "Conventions.h"
#include "DiskText.h"
#include "disks/StatusDiagnostics.h"

#include <algorithm>
#include <optional>

namespace Ctl {

namespace {

// "worn out: own test passed, no failure predicted, wear level 3 (end of life), 0 % life left"
QString smartSummary(const QVariantMap& smart, bool checked)
{
    if (!smart.value(QStringLiteral("supported")).toBool())
        return checked ? QStringLiteral("not supported") : QStringLiteral("not read yet");
    QStringList parts;
    parts << (smart.value(QStringLiteral("passed")).toBool() ? QStringLiteral("own test passed")
                                                             : QStringLiteral("own test FAILED"));
    parts << (smart.value(QStringLiteral("failurePredicted")).toBool() ? QStringLiteral("failure predicted")
                                                                       : QStringLiteral("no failure predicted"));
    parts << QStringLiteral("wear level %1 (%2)")
                 .arg(smart.value(QStringLiteral("wearLevel")).toInt())
                 .arg(smart.value(QStringLiteral("wearLevelName")).toString());
    if (smart.value(QStringLiteral("mediaLifeRemaining")).toInt() != kSMART_MediaLifeUnknown)
        parts << mediaLifeText(smart) + QStringLiteral(" life left");
    if (!smart.value(QStringLiteral("dataAvailable")).toBool())
        parts << QStringLiteral("no detailed data");
    return smart.value(QStringLiteral("verdict")).toString().toUpper() + QStringLiteral(": ") +
        parts.join(QStringLiteral(", "));
}

int showStatus(AgentLink& agent, bool json)
{
    int rc = 0;
    const std::optional<QVariantMap> reply = agent.diagnosticsMap("status", &rc);
    if (!reply)
        return rc;
    const QVariantMap& state = *reply;
    const int health = statusHealthBits(state);
    if (json) {
        QVariantMap document = state;
        document.insert(QStringLiteral("exitStatus"), health);
        document.insert(QStringLiteral("health"), healthObject(health));
        printJson(document);
        return health;
    }
    QStringList line;
    line << QStringLiteral("Status display: ") +
            (state.contains(QStringLiteral("displayState")) ? stateWithName(state, "displayState")
                                                            : QStringLiteral("no status item"));
    if (state.contains(QStringLiteral("diskListDisplayState")))
        line << QStringLiteral("disks ") + stateWithName(state, "diskListDisplayState");
    if (state.contains(QStringLiteral("driverDisplayState")))
        line << QStringLiteral("driver ") + stateWithName(state, "driverDisplayState");
    out() << line.join(QStringLiteral("; ")) << Qt::endl;
    if (!state.value(QStringLiteral("hasDiskList")).toBool()) {
        out() << "No disk list yet." << Qt::endl;
        return health;
    }
    out() << "All disks passed SMART: " << yesNo(state.value(QStringLiteral("allDisksPassedSMART")).toBool()) << " ("
          << state.value(QStringLiteral("numberDisksFailedSMART")).toUInt() << " failed, "
          << state.value(QStringLiteral("numberDisksPredictedToFail")).toUInt() << " predicted to fail)" << Qt::endl;
    const QVariantList disks = state.value(QStringLiteral("disks")).toList();
    out() << "Disks: " << disks.size();
    if (const uint corvane = state.value(QStringLiteral("numberCorvaneDisks")).toUInt())
        out() << " (" << corvane << " of the Corvane RAID system)";
    out() << Qt::endl;
    int width = 0;
    for (const QVariant& value : disks)
        width = std::max(width, int(value.toMap().value(QStringLiteral("bsdName")).toString().size()));
    for (const QVariant& value : disks) {
        const QVariantMap disk = value.toMap();
        const QVariantMap smart = disk.value(QStringLiteral("smart")).toMap();
        out() << "  " << disk.value(QStringLiteral("bsdName")).toString().leftJustified(width) << "  "
              << diskIdentity(disk) << Qt::endl;
        out() << "  " << QString(width, QLatin1Char(' ')) << "  SMART "
              << smartSummary(smart, disk.value(QStringLiteral("smartTestComplete")).toBool()) << Qt::endl;
    }
    out() << "Health: " << healthText(health) << " (exit status " << health << ")" << Qt::endl;
    return health;
}

} // namespace

int statusCommand(Invocation& invocation, const QStringList& args)
{
    if (!args.isEmpty())
        return usageError(QStringLiteral("status takes no arguments"));
    if (int rc = invocation.agent->check())
        return rc;
    return showStatus(*invocation.agent, invocation.json);
}

} // namespace Ctl
