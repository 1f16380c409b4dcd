#include "platform/MonitorClient.h"

#include "platform/ControlBus.h"
#include "platform/Identity.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace {

QDBusMessage diagnosticsCall(const char* method, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Identity::kAgentIdentifier),
        QLatin1String(ControlBus::kDiagnosticsPath), QLatin1String(ControlBus::kDiagnosticsInterface),
        QLatin1String(method));
    call.setArguments(arguments);
    call.setAutoStartService(false);
    return call;
}

} // namespace

MonitorClient::MonitorClient(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), fConnection(connection)
{
}

MonitorClient::~MonitorClient() = default;

bool MonitorClient::monitorIsRunning(const QDBusConnection& connection)
{
    QDBusConnectionInterface* bus = connection.isConnected() ? connection.interface() : nullptr;
    return bus && bus->isServiceRegistered(QLatin1String(Identity::kAgentIdentifier)).value();
}

bool MonitorClient::start(QString* error)
{
    if (!fConnection.isConnected()) {
        if (error)
            *error = QStringLiteral("not connected to the system bus");
        return false;
    }
    const QString service = QLatin1String(Identity::kAgentIdentifier);
    const QString path = QLatin1String(ControlBus::kDiagnosticsPath);
    const QString interface = QLatin1String(ControlBus::kDiagnosticsInterface);
    // Subscribed before reading, so no change falls between the two.
    fConnection.connect(
        service, path, interface, QStringLiteral("statusChanged"), this, SLOT(onStatusChanged(QVariantMap)));
    fConnection.connect(
        service, path, interface, QStringLiteral("dialogsChanged"), this, SLOT(onDialogsChanged(QVariantMap)));
    if (!fWatcher) {
        fWatcher = new QDBusServiceWatcher(service, fConnection,
            QDBusServiceWatcher::WatchForUnregistration | QDBusServiceWatcher::WatchForRegistration, this);
        connect(fWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { emit monitorVanished(); });
        connect(fWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            if (readAll(nullptr))
                emit monitorAppeared();
        });
    }
    return readAll(error);
}

bool MonitorClient::readAll(QString* error)
{
    for (const char* method : {"status", "dialogs"}) {
        // The thread's other work (timers, its own bus objects) goes on while it waits.
        const QDBusMessage reply = fConnection.call(diagnosticsCall(method), QDBus::BlockWithGui, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            if (error)
                *error = QStringLiteral("the monitor did not answer %1(): %2")
                             .arg(QLatin1String(method), reply.errorMessage());
            return false;
        }
        const QVariantMap map = ControlBus::plainVariantFromDBus(reply.arguments().first()).toMap();
        if (qstrcmp(method, "status") == 0)
            onStatusChanged(map);
        else
            onDialogsChanged(map);
    }
    return true;
}

void MonitorClient::onStatusChanged(const QVariantMap& status)
{
    const QVariantMap plain = ControlBus::plainVariantFromDBus(status).toMap();
    if (plain == fStatus)
        return;
    fStatus = plain;
    emit statusChanged(fStatus);
}

void MonitorClient::onDialogsChanged(const QVariantMap& dialogs)
{
    const QVariantMap plain = ControlBus::plainVariantFromDBus(dialogs).toMap();
    if (plain == fDialogs)
        return;
    fDialogs = plain;
    emit dialogsChanged(fDialogs);
}

void MonitorClient::pressDialogButton(int button, bool suppress, std::function<void(const QString& refusal)> done)
{
    auto* watcher = new QDBusPendingCallWatcher(
        fConnection.asyncCall(diagnosticsCall("pressDialogButton", {button, suppress}), 15000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (done)
            done(reply.isError() ? reply.error().message() : QString());
    });
}
