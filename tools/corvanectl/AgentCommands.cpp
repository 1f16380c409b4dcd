// set-preference, read-driver-preferences and operation: single settings, the driver settings and
// operation records handed to the agent as the main application hands them.
#include "AgentLink.h"
#include "Commands.h"
#include "Conventions.h"
#include "platform/ControlBus.h"
#include "util/Conversions.h"

#include <QDBusVariant>
#include <QDateTime>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace Ctl {

namespace {

// Seconds since 2001-01-01 UTC, given as such or as an ISO 8601 date.
std::optional<double> parseTimeStamp(const QString& text)
{
    // The numeric form is tried first, so a bare "2026" is read as 2026 seconds, not as a year,
    // and a string such as "1e9" also counts as a number.
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (ok && std::isfinite(seconds))
        return seconds;
    // The form with milliseconds is tried first, then plain ISO 8601; text neither form accepts
    // yields nullopt, which the caller turns into a usage error.
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return AbsoluteTimeFromDateTime(date);
}

} // namespace

// Every argument is checked before the agent is contacted, so a bad key or value exits with a
// usage error even when no bus or agent is present. Keys match case-sensitively, both time-stamp
// keys go through parseTimeStamp, and the interval accepts 0 and any positive finite number but no
// negative one.
int setPreferenceCommand(Invocation& invocation, const QStringList& args)
{
    if (args.size() != 2)
        return usageError(QStringLiteral("set-preference takes a key and a value"));
    const QString& key = args.at(0);
    const QString& text = args.at(1);
    QVariant value;
    if (key == QLatin1String("CVUpdateLaterTimeStamp") || key == QLatin1String("CVLastCheckForUpdatesTimeStamp")) {
        const std::optional<double> seconds = parseTimeStamp(text);
        if (!seconds)
            return usageError(
                QStringLiteral("%1 takes seconds since 2001-01-01 UTC or an ISO 8601 date, not \"%2\"").arg(key, text));
        value = *seconds;
    } else if (key == QLatin1String("CVCheckForUpdatesInterval")) {
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0)
            return usageError(QStringLiteral("%1 takes a number of seconds, not \"%2\"").arg(key, text));
        value = seconds;
    } else {
        return usageError(QStringLiteral("unknown key %1; the keys are CVUpdateLaterTimeStamp, "
                                         "CVLastCheckForUpdatesTimeStamp and CVCheckForUpdatesInterval")
                              .arg(key));
    }
    AgentLink& agent = *invocation.agent;
    if (int rc = agent.check())
        return rc;
    // The double is wrapped in QDBusVariant so the call carries it as a D-Bus variant next to the
    // key string; the agent's reply matters only when it is an error.
    return agent.call("setPreferenceObjectForKey", {QVariant::fromValue(QDBusVariant(value)), key});
}

int readDriverPreferencesCommand(Invocation& invocation, const QStringList& args)
{
    // invocation.command names the command in the message, so the text follows whatever name the
    // table matched.
    if (!args.isEmpty())
        return usageError(QStringLiteral("%1 takes no arguments").arg(invocation.command));
    if (int rc = invocation.agent->check())
        return rc;
    return invocation.agent->call("readDriverPreferences", {});
}

int operationCommand(Invocation& invocation, const QStringList& args)
{
    // Options come as option-value pairs in any order; a repeated option keeps its last value.
    std::optional<qint64> kind, op;
    std::optional<quint64> volumeID;
    QString bsdName;
    for (int i = 0; i < args.size(); ++i) {
        const QString& option = args.at(i);
        // The value check comes before the name check, so an unknown option given last, such as a
        // trailing "--bogus", reports that it needs a value.
        if (i + 1 >= args.size())
            return usageError(QStringLiteral("%1 needs a value").arg(option));
        const QString value = args.at(++i);
        if (option == QLatin1String("--kind")) {
            if (!(kind = parseInteger(value, INT32_MIN, INT32_MAX)))
                return usageError(QStringLiteral("--kind takes a 32-bit number, not \"%1\"").arg(value));
        } else if (option == QLatin1String("--operation")) {
            if (!(op = parseInteger(value, INT32_MIN, INT32_MAX)))
                return usageError(QStringLiteral("--operation takes a 32-bit number, not \"%1\"").arg(value));
        } else if (option == QLatin1String("--volume-id")) {
            bool ok = false;
            // Base 0 reads a 0x prefix as hex, so "0x2a" and "42" give the same identifier; a
            // negative or too large value fails.
            const quint64 id = value.toULongLong(&ok, 0);
            if (!ok)
                return usageError(QStringLiteral("--volume-id takes an unsigned 64-bit number, not \"%1\"").arg(value));
            volumeID = id;
        } else if (option == QLatin1String("--bsd")) {
            bsdName = value;
            // Counted in UTF-8 bytes, not characters: a 15-byte name passes, a 16-byte or empty
            // one fails. Without --bsd an empty string is sent.
            if (bsdName.isEmpty() || bsdName.toUtf8().size() > 15)
                return usageError(QStringLiteral("--bsd takes a BSD name of 1 to 15 bytes"));
        } else {
            return usageError(QStringLiteral("unknown option %1 for operation").arg(option));
        }
    }
    // Only --bsd may be left out.
    if (!kind || !op || !volumeID)
        return usageError(QStringLiteral("operation needs --kind, --operation and --volume-id"));

    // The 136-byte record in host (little-endian) order: operation at 0, kind at 4, volume
    // identifier at 56; everything else zero.
    QByteArray record(ControlBus::kCorvaneEventRecSize, '\0');
    // The narrowing casts keep the value, since both numbers were parsed with the INT32_MIN and
    // INT32_MAX limits.
    const qint32 operation32 = qint32(*op), kind32 = qint32(*kind);
    const quint64 volume = *volumeID;
    // memcpy writes each value in host byte order at fixed offsets, which must match where the
    // agent reads the record.
    std::memcpy(record.data(), &operation32, 4);
    std::memcpy(record.data() + 4, &kind32, 4);
    std::memcpy(record.data() + 56, &volume, 8);
    if (int rc = invocation.agent->check())
        return rc;
    // QtDBus sends the QByteArray as a D-Bus byte array, with the BSD name as a string beside it.
    return invocation.agent->call("handleCorvaneEventRec", {record, bsdName});
}

} // namespace Ctl
