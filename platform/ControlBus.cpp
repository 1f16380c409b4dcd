/*
 * Serves the agent's control interface on one D-Bus connection. start() exports the control object
 * and the diagnostics object, then claims the agent's bus name, undoing earlier steps when a later
 * one fails. Each incoming slot first runs admitCaller(), which lets direct in-process calls
 * through, checks the sender against the access rule and honours notServedReason, before handing
 * its arguments to the installed handler. setApplicationControllerPtr records the caller's
 * response object, a service watcher drops it when its owner leaves the bus, and outgoing messages
 * go to it without waiting for a reply. plainVariantFromDBus() turns QtDBus wrapper types into
 * plain QVariants for handlers and for the credential lookup.
 */
#include "platform/ControlBus.h"
#include "platform/Identity.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusSignature>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

// The diagnostics object takes this bus as its QObject parent, so it is deleted with the bus.
ControlBus::ControlBus(const QDBusConnection& connection, AccessRule rule, QObject* parent)
    : QObject(parent), fConnection(connection), fRule(std::move(rule)), fDiagnosticsPtr(new ControlBusDiagnostics(this))
{
}

void ControlBus::setDiagnosticsHandlers(DiagnosticsHandlers handlers)
{
    fDiagnosticsHandlers = std::move(handlers);
}

ControlBus::~ControlBus()
{
    // stop() also drops a held response object and its watcher, even when start() never succeeded.
    stop();
}

QDBusConnection ControlBus::defaultConnection()
{
    return ::geteuid() == 0 ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
}

bool ControlBus::start(QString* error)
{
    auto fail = [&](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    // A second start() succeeds without registering anything again.
    if (fStarted)
        return true;
    if (!fConnection.isConnected())
        return fail(QStringLiteral("not connected to the bus: %1").arg(fConnection.lastError().message()));
    // Only Q_SCRIPTABLE slots are exported here; the diagnostics object also exports its
    // scriptable signals so statusChanged and dialogsChanged reach the bus.
    if (!fConnection.registerObject(QLatin1String(kObjectPath), this, QDBusConnection::ExportScriptableSlots))
        return fail(QStringLiteral("cannot export %1").arg(QLatin1String(kObjectPath)));
    if (!fConnection.registerObject(QLatin1String(kDiagnosticsPath), fDiagnosticsPtr,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)) {
        // Each failure unregisters what was already registered, so a failed start leaves nothing
        // behind and may be retried.
        fConnection.unregisterObject(QLatin1String(kObjectPath));
        return fail(QStringLiteral("cannot export %1").arg(QLatin1String(kDiagnosticsPath)));
    }
    // The name is claimed last, so it appears on the bus only once both objects can answer.
    if (!fConnection.registerService(QLatin1String(Identity::kAgentIdentifier))) {
        fConnection.unregisterObject(QLatin1String(kDiagnosticsPath));
        fConnection.unregisterObject(QLatin1String(kObjectPath));
        return fail(QStringLiteral("cannot own the bus name %1: %2")
                        .arg(QLatin1String(Identity::kAgentIdentifier), fConnection.lastError().message()));
    }
    fStarted = true;
    return true;
}

void ControlBus::stop()
{
    // Runs before the started check, so a stopped or never-started bus still drops its response
    // object.
    invalidateApplicationController();
    if (!fStarted)
        return;
    // Reverse order of start(): the name goes first, so no new calls are routed to objects about
    // to be removed.
    fConnection.unregisterService(QLatin1String(Identity::kAgentIdentifier));
    fConnection.unregisterObject(QLatin1String(kDiagnosticsPath));
    fConnection.unregisterObject(QLatin1String(kObjectPath));
    fStarted = false;
}

// ---------------------------------------------------------------------------------------------
// Admission

void ControlBus::noteRefusal(const QString& reason)
{
    // Only reports; the diagnostics object has already sent its own error reply.
    if (fHandlers.callRefused)
        fHandlers.callRefused(reason);
}

void ControlBus::refuse(const QString& errorName, const QString& reason)
{
    // An error reply is sent only for a D-Bus message; a direct call just reaches the callRefused
    // handler.
    if (calledFromDBus())
        sendErrorReply(errorName, reason);
    if (fHandlers.callRefused)
        fHandlers.callRefused(reason);
}

std::optional<CallerCredentials> ControlBus::callerCredentials(
    const QDBusConnection& connection, const QString& sender, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<CallerCredentials> {
        if (error)
            *error = QStringLiteral("cannot verify the caller %1: %2").arg(sender, why);
        return std::nullopt;
    };
    // Asks the bus daemon, not the caller, for the sender's ids; the call blocks for up to 5000
    // ms.
    QDBusMessage query =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionCredentials"));
    query.setArguments({sender});
    const QDBusMessage reply = connection.call(query, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fail(reply.errorMessage().isEmpty() ? QStringLiteral("no answer from the bus") : reply.errorMessage());
    // The a{sv} reply arrives wrapped in a QDBusArgument and is flattened into a QVariantMap
    // first.
    const QVariantMap credentials = plainVariantFromDBus(reply.arguments().first()).toMap();
    bool ok = false;
    const uint uid = credentials.value(QStringLiteral("UnixUserID")).toUInt(&ok);
    // A missing key and a value that does not convert both fail, so a caller is never taken as
    // user 0 by default.
    if (!ok || !credentials.contains(QStringLiteral("UnixUserID")))
        return fail(QStringLiteral("the bus does not tell its user id"));
    CallerCredentials caller;
    caller.uid = uid_t(uid);
    // Buses that read the caller's groups from its socket tell them; the policy uses the same.
    if (credentials.contains(QStringLiteral("UnixGroupIDs"))) {
        QList<gid_t> groups;
        for (const QVariant& group : credentials.value(QStringLiteral("UnixGroupIDs")).toList())
            groups.append(gid_t(group.toUInt()));
        caller.groups = groups;
    }
    return caller;
}

QString ControlBus::callerRefusal(const QString& sender, CallerNeed need) const
{
    // Reading needs no bus round trip: the rule is asked with default-constructed credentials, so
    // its answer cannot depend on the caller's ids.
    if (need == CallerNeed::Read)
        return fRule.refusal(CallerCredentials{}, need);
    QString error;
    const std::optional<CallerCredentials> caller = callerCredentials(fConnection, sender, &error);
    // When the ids cannot be read, the reason becomes the refusal, so the call is refused.
    if (!caller)
        return error;
    return fRule.refusal(*caller, need);
}

bool ControlBus::admitCaller(CallerNeed need)
{
    // A slot invoked directly (not for a D-Bus message) skips both the rule and notServedReason.
    if (!calledFromDBus())
        return true; // a direct call from our own code
    // The rule is checked before notServedReason, so a caller the rule refuses gets AccessDenied
    // even when this agent serves no calls.
    const QString refusal = callerRefusal(message().service(), need);
    if (!refusal.isEmpty()) {
        refuse(QDBusError::errorString(QDBusError::AccessDenied), refusal);
        return false;
    }
    if (!fHandlers.notServedReason.isEmpty()) {
        refuse(QDBusError::errorString(QDBusError::NotSupported), fHandlers.notServedReason);
        return false;
    }
    return true;
}

void ControlBus::publishStatus(const QVariantMap& status)
{
    // Nothing goes out before start() or after stop(), and an equal map is dropped, so listeners
    // see only changes.
    if (!fStarted || status == fPublishedStatus)
        return;
    fPublishedStatus = status;
    emit fDiagnosticsPtr->statusChanged(status);
}

void ControlBus::publishDialogs(const QVariantMap& dialogs)
{
    if (!fStarted || dialogs == fPublishedDialogs)
        return;
    fPublishedDialogs = dialogs;
    emit fDiagnosticsPtr->dialogsChanged(dialogs);
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

bool ControlBusDiagnostics::admitCaller(CallerNeed need)
{
    // Unlike ControlBus::admitCaller, notServedReason is not consulted, so diagnostics answer even
    // when the control calls are not served.
    if (!calledFromDBus())
        return true;
    const QString refusal = fBus->callerRefusal(message().service(), need);
    if (refusal.isEmpty())
        return true;
    sendErrorReply(QDBusError::AccessDenied, refusal);
    fBus->noteRefusal(refusal);
    return false;
}

QVariantMap ControlBusDiagnostics::dialogs()
{
    if (!admitCaller(CallerNeed::Read))
        return {};
    const auto& handlers = fBus->diagnosticsHandlers();
    // Without a handler, D-Bus callers get NotSupported and direct callers an empty map.
    if (!handlers.dialogs) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("this agent does not show dialogs"));
        return {};
    }
    return handlers.dialogs();
}

void ControlBusDiagnostics::pressDialogButton(int button, bool suppress)
{
    if (!admitCaller(CallerNeed::Act))
        return;
    const auto& handlers = fBus->diagnosticsHandlers();
    // The default reason holds when no handler is installed; a handler that fails may replace it.
    QString reason = QStringLiteral("this agent does not show dialogs");
    // A missing handler and a handler returning false both end in a Failed reply; success leaves
    // the empty reply.
    if (handlers.pressDialogButton && handlers.pressDialogButton(button, suppress, &reason))
        return;
    if (calledFromDBus())
        sendErrorReply(QDBusError::Failed, reason);
}

QString ControlBus::updateWindowActionRefusal(const QString& action, const QList<int>& files)
{
    // Exact, case-sensitive match: "Check" is unknown. Only the first 64 characters of an unknown
    // action are echoed back.
    const bool known = std::any_of(kUpdateWindowActions.begin(), kUpdateWindowActions.end(),
        [&](const char* name) { return action == QLatin1String(name); });
    if (!known)
        return QStringLiteral("unknown update window action \"%1\"; the actions are check, download, later and cancel")
            .arg(action.left(64));
    const bool takesFiles = action == QLatin1String("check") || action == QLatin1String("download");
    // For example "later" with files [1] is refused, while "check" with no files passes.
    if (!takesFiles && !files.isEmpty())
        return QStringLiteral("the action %1 takes no files").arg(action);
    // For example "download" with [2, 5] is refused with "there is no file 5".
    for (int file : files) {
        if (file < 1 || file > 4)
            return QStringLiteral("there is no file %1; the files are numbered 1 to 4").arg(file);
    }
    return QString();
}

QVariantMap ControlBusDiagnostics::updateWindow()
{
    if (!admitCaller(CallerNeed::Read))
        return {};
    const auto& handlers = fBus->updateWindowHandlers();
    if (!handlers.updateWindow) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("this agent does not check for updates"));
        return {};
    }
    return handlers.updateWindow();
}

void ControlBusDiagnostics::updateWindowAction(const QString& action, const QList<int>& files)
{
    if (!admitCaller(CallerNeed::Act))
        return;
    // Arguments are checked before the handler runs, so InvalidArgs means a bad request and Failed
    // means the window refused it.
    const QString refusal = ControlBus::updateWindowActionRefusal(action, files);
    if (!refusal.isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, refusal);
        return;
    }
    const auto& handlers = fBus->updateWindowHandlers();
    QString reason = QStringLiteral("this agent does not check for updates");
    if (handlers.updateWindowAction && handlers.updateWindowAction(action, files, &reason))
        return;
    if (calledFromDBus())
        sendErrorReply(QDBusError::Failed, reason);
}

QVariantMap ControlBusDiagnostics::status()
{
    if (!admitCaller(CallerNeed::Read))
        return {};
    const auto& handlers = fBus->statusHandlers();
    if (!handlers.status) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("this agent does not report its status"));
        return {};
    }
    return handlers.status();
}

// ---------------------------------------------------------------------------------------------
// Incoming messages

void ControlBus::setApplicationControllerPtr(const QDBusObjectPath& responseObject)
{
    if (!admitCaller(CallerNeed::Act))
        return;
    const QString path = responseObject.path();
    if (path.isEmpty() || path == QLatin1String("/")) {
        refuse(QDBusError::errorString(QDBusError::InvalidArgs), QStringLiteral("no response object path given"));
        return;
    }
    // The service is the sender's unique name, never one the caller passes; a direct call has no
    // sender, so its proxy is invalid and refused below.
    ApplicationControllerProxy proxy{calledFromDBus() ? message().service() : QString(), path};
    if (!proxy.isValid()) {
        refuse(QDBusError::errorString(QDBusError::InvalidArgs), QStringLiteral("the response object has no owner"));
        return;
    }

    // Registering the same service and path again keeps the current watcher; the handler still
    // runs with changed false.
    const bool changed = !(proxy == fApplicationController);
    if (changed) {
        // The old watcher goes first, so the earlier owner leaving cannot clear the new object.
        invalidateApplicationController();
        fApplicationController = proxy;
        fOwnerWatcherPtr =
            new QDBusServiceWatcher(proxy.service, fConnection, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(fOwnerWatcherPtr, &QDBusServiceWatcher::serviceUnregistered, this, &ControlBus::ownerVanished);
        // The caller may have left between its call and the watch; then it is gone already.
        QDBusConnectionInterface* bus = fConnection.interface();
        // Checked after the watcher is connected, so an owner that left before the watch existed
        // is still noticed. The zero timer runs ownerVanished after this slot and its handler have
        // finished.
        if (bus && !bus->isServiceRegistered(proxy.service).value()) {
            const QString service = proxy.service;
            QTimer::singleShot(0, this, [this, service] { ownerVanished(service); });
        }
    }
    if (fHandlers.setApplicationControllerPtr)
        fHandlers.setApplicationControllerPtr(proxy, changed);
}

void ControlBus::setPreferenceObjectForKey(const QDBusVariant& value, const QString& key)
{
    if (!admitCaller(CallerNeed::Act))
        return;
    if (fHandlers.setPreferenceObjectForKey)
        fHandlers.setPreferenceObjectForKey(plainVariantFromDBus(value.variant()), key);
}

void ControlBus::sendTestEmailToServer(bool primaryServer)
{
    if (!admitCaller(CallerNeed::Act))
        return;
    if (fHandlers.sendTestEmailToServer)
        fHandlers.sendTestEmailToServer(primaryServer);
}

void ControlBus::cancelCurrentEmail()
{
    if (!admitCaller(CallerNeed::Act))
        return;
    if (fHandlers.cancelCurrentEmail)
        fHandlers.cancelCurrentEmail();
}

void ControlBus::readDriverPreferences()
{
    if (!admitCaller(CallerNeed::Act))
        return;
    if (fHandlers.readDriverPreferences)
        fHandlers.readDriverPreferences();
}

void ControlBus::handleCorvaneEventRec(const QByteArray& record, const QString& bsdName)
{
    if (!admitCaller(CallerNeed::Act))
        return;
    // The length is checked before the handler; a 135-byte record is refused as InvalidArgs.
    if (record.size() != kCorvaneEventRecSize) {
        refuse(QDBusError::errorString(QDBusError::InvalidArgs),
            QStringLiteral("an operation record is %1 bytes long, not %2")
                .arg(kCorvaneEventRecSize)
                .arg(record.size()));
        return;
    }
    if (fHandlers.handleCorvaneEventRec)
        fHandlers.handleCorvaneEventRec(record, bsdName.isEmpty() ? QString() : bsdName);
}

// ---------------------------------------------------------------------------------------------
// The response object

void ControlBus::invalidateApplicationController()
{
    if (fOwnerWatcherPtr) {
        // Disconnected first so a signal still queued from this watcher cannot reach
        // ownerVanished; deleteLater because this can run inside the watcher's own signal.
        fOwnerWatcherPtr->disconnect(this);
        fOwnerWatcherPtr->deleteLater();
        fOwnerWatcherPtr = nullptr;
    }
    fApplicationController = {};
}

void ControlBus::ownerVanished(const QString& service)
{
    // Ignores a service that is not the held owner, for example after a newer registration
    // replaced it before the queued check ran.
    if (!fApplicationController.isValid() || fApplicationController.service != service)
        return;
    // The object is dropped before the handler runs, so the handler sees none held.
    invalidateApplicationController();
    if (fHandlers.connectionDidDie)
        fHandlers.connectionDidDie();
}

bool ControlBus::sendToApplicationController(const char* method, const QVariantList& arguments)
{
    // Nothing is sent when no response object is held.
    if (!fApplicationController.isValid())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(fApplicationController.service, fApplicationController.path,
        QLatin1String(kResponseInterface), QLatin1String(method));
    call.setArguments(arguments);
    // The bus must not start a service for a response object whose owner has gone.
    call.setAutoStartService(false);
    // send() marks a method call as wanting no reply: the agent never waits for the application.
    return fConnection.send(call);
}

bool ControlBus::handleTestEmailResult(qint32 state, qint32 error, const QString& response)
{
    return sendToApplicationController("handleTestEmailResult", {QVariant(state), QVariant(error), QVariant(response)});
}

bool ControlBus::openCVMonitorPreferences()
{
    return sendToApplicationController("openCVMonitorPreferences", {});
}

// ---------------------------------------------------------------------------------------------
// Values inside variants

static QVariant plainFromArgument(const QDBusArgument& argument);

QVariant ControlBus::plainVariantFromDBus(const QVariant& value)
{
    // Unwraps by metatype id and recurses, since a QDBusVariant may hold another wrapper.
    const int type = value.metaType().id();
    if (type == qMetaTypeId<QDBusArgument>())
        return plainFromArgument(value.value<QDBusArgument>());
    if (type == qMetaTypeId<QDBusVariant>())
        return plainVariantFromDBus(value.value<QDBusVariant>().variant());
    if (type == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (type == qMetaTypeId<QDBusSignature>())
        return value.value<QDBusSignature>().signature();
    // Map values and list elements may themselves be QDBusArgument or QDBusVariant, so each is
    // converted in turn.
    if (type == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = plainVariantFromDBus(it.value());
        return map;
    }
    if (type == QMetaType::QVariantList) {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            element = plainVariantFromDBus(element);
        return list;
    }
    return value;
}

static QVariant plainFromArgument(const QDBusArgument& argument)
{
    switch (argument.currentType()) {
    case QDBusArgument::BasicType:
    case QDBusArgument::VariantType:
        return ControlBus::plainVariantFromDBus(argument.asVariant());
    case QDBusArgument::ArrayType: {
        // A byte array ("ay") becomes one QByteArray rather than a list of single bytes.
        if (argument.currentSignature() == QLatin1String("ay")) {
            QByteArray bytes;
            argument >> bytes;
            return bytes;
        }
        QVariantList list;
        argument.beginArray();
        // Each asVariant() reads one element and moves on, until atEnd().
        while (!argument.atEnd())
            list.append(ControlBus::plainVariantFromDBus(argument.asVariant()));
        argument.endArray();
        return list;
    }
    case QDBusArgument::StructureType: {
        QVariantList list;
        argument.beginStructure();
        // A structure becomes a list of its fields in order.
        while (!argument.atEnd())
            list.append(ControlBus::plainVariantFromDBus(argument.asVariant()));
        argument.endStructure();
        return list;
    }
    case QDBusArgument::MapType: {
        QVariantMap map;
        argument.beginMap();
        while (!argument.atEnd()) {
            argument.beginMapEntry();
            const QVariant key = ControlBus::plainVariantFromDBus(argument.asVariant());
            const QVariant element = ControlBus::plainVariantFromDBus(argument.asVariant());
            argument.endMapEntry();
            // Keys become strings: an integer key 1 turns into "1", and when two keys convert to
            // the same string the later value wins.
            map.insert(key.toString(), element);
        }
        argument.endMap();
        return map;
    }
    // A lone map entry and an unknown type both yield an invalid QVariant.
    case QDBusArgument::MapEntryType:
    case QDBusArgument::UnknownType:
        break;
    }
    return QVariant();
}
