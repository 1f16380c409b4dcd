/*
 * Wraps the D-Bus traffic between corvanectl and the agent. An AgentLink fixes its bus once, at
 * construction. Callers run check() to learn whether the agent's name is registered, then call()
 * for control-interface methods, or callDiagnostics() and diagnosticsMap() for diagnostics
 * methods. Each call blocks for at most 15 seconds and never starts the agent, and an error reply
 * is turned, through fail(), into a printed reason and an exit code. The free helpers busValue and
 * monitorOnSystemBus convert values for sending and tell whether the root agent serves on the
 * system bus.
 */
#include "AgentLink.h"

#include "Conventions.h"
#include "platform/ControlBus.h"
#include "platform/Identity.h"
#include "util/Conversions.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDateTime>

namespace Ctl {

QString busName(bool system)
{
    return system ? QStringLiteral("system bus") : QStringLiteral("session bus");
}

bool monitorOnSystemBus()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Without a connected system bus there is no interface, and the answer is false rather than an
    // error; a failed name query also gives false through QDBusReply's default value.
    QDBusConnectionInterface* interface = bus.isConnected() ? bus.interface() : nullptr;
    return interface && interface->isServiceRegistered(QLatin1String(Identity::kAgentIdentifier)).value();
}

QVariant busValue(const QVariant& value)
{
    // Recursion reaches every depth: a list of maps holding dates has each date converted, while
    // all other types pass unchanged.
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        return AbsoluteTimeFromDateTime(value.toDateTime());
    case QMetaType::QVariantMap: {
        // The map is a copy, so the caller's value is left as it was.
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = busValue(it.value());
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            element = busValue(element);
        return list;
    }
    default:
        return value;
    }
}

// The connection object is taken even if the bus cannot be reached; check() is where that shows.
AgentLink::AgentLink(bool system)
    : fSystem(system), fConnection(system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus())
{
}

bool AgentLink::agentRunning()
{
    QDBusConnectionInterface* bus = fConnection.isConnected() ? fConnection.interface() : nullptr;
    return bus && bus->isServiceRegistered(QLatin1String(Identity::kAgentIdentifier)).value();
}

int AgentLink::check()
{
    // Both failures exit with kExitAgentUnreachable but print different reasons: no bus at all, or
    // a bus without the agent's name.
    if (!fConnection.isConnected())
        return fail(kExitAgentUnreachable,
            QStringLiteral("cannot connect to the %1: %2").arg(busName(), fConnection.lastError().message()));
    QDBusConnectionInterface* bus = fConnection.interface();
    if (!bus || !bus->isServiceRegistered(QLatin1String(Identity::kAgentIdentifier)).value())
        return fail(
            kExitAgentUnreachable, QStringLiteral("the Corvane Monitor agent is not running on the %1").arg(busName()));
    return 0;
}

int AgentLink::call(const char* method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(Identity::kAgentIdentifier),
        QLatin1String(ControlBus::kObjectPath), QLatin1String(ControlBus::kControlInterface), QLatin1String(method));
    message.setArguments(arguments);
    // Without auto-start an absent agent yields an error reply instead of the bus launching it.
    message.setAutoStartService(false);
    // Blocks for up to 15000 ms; a timeout comes back as an error message and ends in the last
    // branch as unreachable.
    const QDBusMessage reply = fConnection.call(message, QDBus::Block, 15000);
    // Only the kind of reply is used; any reply arguments are dropped.
    if (reply.type() != QDBusMessage::ErrorMessage)
        return 0;
    const QString name = reply.errorName();
    // AccessDenied and InvalidArgs exit with kExitRefused, since the agent was reached; every
    // other error name counts as unreachable.
    if (name == QDBusError::errorString(QDBusError::AccessDenied))
        return fail(kExitRefused, QStringLiteral("the agent refused the call: %1").arg(reply.errorMessage()));
    if (name == QDBusError::errorString(QDBusError::InvalidArgs))
        return fail(kExitRefused, QStringLiteral("the agent rejected the call: %1").arg(reply.errorMessage()));
    return fail(kExitAgentUnreachable, QStringLiteral("the call to the agent failed: %1").arg(reply.errorMessage()));
}

// rc is written only on failure, so it must point to a valid int, and it keeps its old value on
// success.
std::optional<QDBusMessage> AgentLink::callDiagnostics(const char* method, const QVariantList& arguments, int* rc)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(Identity::kAgentIdentifier),
        QLatin1String(ControlBus::kDiagnosticsPath), QLatin1String(ControlBus::kDiagnosticsInterface),
        QLatin1String(method));
    message.setArguments(arguments);
    message.setAutoStartService(false);
    const QDBusMessage reply = fConnection.call(message, QDBus::Block, 15000);
    if (reply.type() != QDBusMessage::ErrorMessage)
        return reply;
    const QString name = reply.errorName();
    // An AccessDenied whose text starts with "Rejected send message" is reported as the bus
    // refusing, with the rule of who may call; any other AccessDenied is the agent's own refusal.
    // Failed, NotSupported and InvalidArgs print the agent's message alone, and all of these exit
    // with kExitRefused.
    if (name == QDBusError::errorString(QDBusError::AccessDenied) &&
        reply.errorMessage().startsWith(QLatin1String("Rejected send message")))
        *rc = fail(kExitRefused,
            QStringLiteral("the %1 refused the call: only root, the agent's own user and the "
                           "admin group may act on the agent (%2)")
                .arg(busName(), reply.errorMessage()));
    else if (name == QDBusError::errorString(QDBusError::AccessDenied))
        *rc = fail(kExitRefused, QStringLiteral("the agent refused the call: %1").arg(reply.errorMessage()));
    else if (name == QDBusError::errorString(QDBusError::Failed) ||
        name == QDBusError::errorString(QDBusError::NotSupported) ||
        name == QDBusError::errorString(QDBusError::InvalidArgs))
        *rc = fail(kExitRefused, reply.errorMessage());
    else
        *rc = fail(kExitAgentUnreachable, QStringLiteral("the call to the agent failed: %1").arg(reply.errorMessage()));
    return std::nullopt;
}

std::optional<QVariantMap> AgentLink::diagnosticsMap(const char* method, int* rc)
{
    const std::optional<QDBusMessage> reply = callDiagnostics(method, {}, rc);
    if (!reply)
        return std::nullopt;
    // A reply with no arguments gives an empty map, not nullopt; a first argument that does not
    // convert to a map also ends up as an empty map through toMap.
    return reply->arguments().isEmpty() ? QVariantMap()
                                        : ControlBus::plainVariantFromDBus(reply->arguments().first()).toMap();
}

} // namespace Ctl
