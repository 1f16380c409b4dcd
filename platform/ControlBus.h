#pragma once
// The agent's control interface on D-Bus.
//
// The agent owns the bus name Identity::kAgentIdentifier and exports one object, /Monitor, with
// the interface com.corvane.monitor.MonitorControl. Every method of it is one-way: callers need
// not wait (a caller that does ask for a reply gets an empty one once the call was admitted, or
// an AccessDenied / InvalidArgs error). Every call is admitted by the AccessRule the bus was made
// with, from the caller's credentials as the bus daemon tells them: the calls of MonitorControl
// act; of the diagnostics, dialogs(), status() and updateWindow() read, the others act.
//
//   setApplicationControllerPtr(o responseObject)   the caller's unique name + this path become
//                                                   the response object; its owner is watched
//   setPreferenceObjectForKey(v value, s key)
//   sendTestEmailToServer(b primaryServer)
//   cancelCurrentEmail()
//   readDriverPreferences()
//   handleCorvaneEventRec(ay record, s bsdName)     record of exactly 136 bytes; "" = no name
//
// Outgoing, to the response object (interface com.corvane.monitor.MonitorResponse, one-way):
//   handleTestEmailResult(i state, i error, s response)
//   openCVMonitorPreferences()
//
// The owner of the ControlBus (the monitor controller) installs Handlers; each runs on the
// thread the ControlBus lives on (the main thread), in the order the calls arrived.
//
// Diagnostics, object /Monitor/Diagnostics, interface com.corvane.monitor.Diagnostics (these
// calls answer):
//   dialogs() -> a{sv}                        the dialog on screen ("dialog", a{sv}, absent when
//                                             none), "pendingCount" (i) and "pending" (as)
//   pressDialogButton(i button, b suppress)   presses button 1-3 of the dialog on screen, with
//                                             its check box on when suppress is true; an
//                                             org.freedesktop.DBus.Error.Failed reply says why not
//   updateWindow() -> a{sv}                   the update window: "window" (a{sv}, absent when
//                                             none is open), "closedWindows" (i) and
//                                             "lastClosed" (a{sv})
//   updateWindowAction(s action, ai files)    "check" (exactly these boxes checked), "download"
//                                             (check these boxes when any are given, then
//                                             Download), "later", "cancel"; boxes are 1-4 and
//                                             only "check" and "download" take any. A bad action
//                                             or box is InvalidArgs; a Failed reply says why the
//                                             window could not take it
//   status() -> a{sv}                         the agent's status: the status display state and
//                                             the disk list's, whether all disks passed SMART,
//                                             and "disks" (av of a{sv}), one per listed disk in
//                                             the list's order (see disks/StatusDiagnostics.h);
//                                             NotSupported when no handler is installed
//   signal statusChanged(a{sv} status)       the map status() answers, each time it changes
//   signal dialogsChanged(a{sv} dialogs)     the map dialogs() answers, each time it changes
#include "platform/AccessRule.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <array>
#include <functional>
#include <optional>

class QDBusServiceWatcher;
class ControlBusDiagnostics;

// The main application's response object: the unique bus name of the caller that registered it
// and the object path it named.
struct ApplicationControllerProxy {
    QString service;
    QString path;
    bool isValid() const { return !service.isEmpty() && !path.isEmpty(); }
    bool operator==(const ApplicationControllerProxy&) const = default;
};

class ControlBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.corvane.monitor.MonitorControl")

public:
    static constexpr const char* kObjectPath = "/Monitor";
    static constexpr const char* kControlInterface = "com.corvane.monitor.MonitorControl";
    static constexpr const char* kResponseInterface = "com.corvane.monitor.MonitorResponse";
    static constexpr int kCorvaneEventRecSize = 136;
    static constexpr const char* kDiagnosticsPath = "/Monitor/Diagnostics";
    static constexpr const char* kDiagnosticsInterface = "com.corvane.monitor.Diagnostics";

    struct Handlers {
        // After the bus has taken the caller's response object as the one held (replacing and
        // no longer watching an earlier one) and started watching its owner. `changed` is false
        // when the same object registered again.
        std::function<void(const ApplicationControllerProxy& proxy, bool changed)> setApplicationControllerPtr;
        // The held response object's owner left the bus; the bus has already dropped it.
        std::function<void()> connectionDidDie;
        // value is a plain QVariant: D-Bus containers arrive as QVariantMap / QVariantList,
        // byte arrays as QByteArray, object paths and signatures as QString.
        std::function<void(const QVariant& value, const QString& key)> setPreferenceObjectForKey;
        std::function<void(bool primaryServer)> sendTestEmailToServer;
        std::function<void()> cancelCurrentEmail;
        std::function<void()> readDriverPreferences;
        // record is exactly kCorvaneEventRecSize bytes; bsdName is a null QString when none.
        std::function<void(const QByteArray& record, const QString& bsdName)> handleCorvaneEventRec;
        // A call that was not admitted (caller's user id, or a bad argument), with a reason.
        std::function<void(const QString& reason)> callRefused;
        // When set, this agent takes no control call at all (a front end: the monitor does);
        // each is refused as NotSupported with this reason.
        QString notServedReason;
    };

    // connection: the session bus for a user instance, the system bus for the root instance;
    // rule: who may read and who may act.
    ControlBus(const QDBusConnection& connection, AccessRule rule, QObject* parent = nullptr);
    ~ControlBus() override;

    // The bus this process's agent serves on: the system bus when running as root, else the
    // session bus.
    static QDBusConnection defaultConnection();

    void setHandlers(Handlers handlers) { fHandlers = std::move(handlers); }

    struct DiagnosticsHandlers {
        std::function<QVariantMap()> dialogs;
        // False with a reason when the button cannot be pressed.
        std::function<bool(int button, bool suppress, QString* reason)> pressDialogButton;
    };
    void setDiagnosticsHandlers(DiagnosticsHandlers handlers);
    const DiagnosticsHandlers& diagnosticsHandlers() const { return fDiagnosticsHandlers; }

    struct UpdateWindowHandlers {
        std::function<QVariantMap()> updateWindow;
        // action is one of kUpdateWindowActions and every file is 1-4 when this runs; false with
        // a reason when the window cannot take the action.
        std::function<bool(const QString& action, const QList<int>& files, QString* reason)> updateWindowAction;
    };
    static constexpr std::array<const char*, 4> kUpdateWindowActions = {"check", "download", "later", "cancel"};
    void setUpdateWindowHandlers(UpdateWindowHandlers handlers) { fUpdateWindowHandlers = std::move(handlers); }
    const UpdateWindowHandlers& updateWindowHandlers() const { return fUpdateWindowHandlers; }
    // Empty when the action and its files may go to the handler, else why not.
    static QString updateWindowActionRefusal(const QString& action, const QList<int>& files);

    struct StatusHandlers {
        // The status map of the diagnostics call status(); read-only.
        std::function<QVariantMap()> status;
    };
    void setStatusHandlers(StatusHandlers handlers) { fStatusHandlers = std::move(handlers); }
    const StatusHandlers& statusHandlers() const { return fStatusHandlers; }

    // Empty when the caller of that unique name may do what it needs by the access rule, else
    // the reason it may not (the rule, or why the caller's credentials are unknown).
    QString callerRefusal(const QString& sender, CallerNeed need) const;
    // The caller's user and group ids as the bus daemon knows them; none (with a reason) when
    // the bus cannot tell.
    static std::optional<CallerCredentials> callerCredentials(
        const QDBusConnection& connection, const QString& sender, QString* error = nullptr);
    const AccessRule& accessRule() const { return fRule; }
    // Hands a refusal of the diagnostics object to the callRefused handler.
    void noteRefusal(const QString& reason);

    // Publishes the agent's state: emits the diagnostics signal when the map differs from the
    // one published last (nothing before start()).
    void publishStatus(const QVariantMap& status);
    void publishDialogs(const QVariantMap& dialogs);

    // Exports /Monitor and takes the bus name. False (with a reason) when the bus is not
    // connected, the object cannot be exported or the name is owned by another process.
    bool start(QString* error = nullptr);
    void stop();
    bool isStarted() const { return fStarted; }
    QDBusConnection connection() const { return fConnection; }

    // The held response object, if any.
    bool hasApplicationController() const { return fApplicationController.isValid(); }
    ApplicationControllerProxy applicationController() const { return fApplicationController; }
    // Drops the held response object and stops watching it; no handler runs.
    void invalidateApplicationController();

    // One-way messages to the held response object; false when none is held or the message
    // could not be queued.
    bool handleTestEmailResult(qint32 state, qint32 error, const QString& response);
    bool openCVMonitorPreferences();

    // Turns what QtDBus delivers inside a variant (QDBusArgument, QDBusVariant, ...) into plain
    // QVariant values, recursively.
    static QVariant plainVariantFromDBus(const QVariant& value);

public Q_SLOTS:
    Q_SCRIPTABLE Q_NOREPLY void setApplicationControllerPtr(const QDBusObjectPath& responseObject);
    Q_SCRIPTABLE Q_NOREPLY void setPreferenceObjectForKey(const QDBusVariant& value, const QString& key);
    Q_SCRIPTABLE Q_NOREPLY void sendTestEmailToServer(bool primaryServer);
    Q_SCRIPTABLE Q_NOREPLY void cancelCurrentEmail();
    Q_SCRIPTABLE Q_NOREPLY void readDriverPreferences();
    Q_SCRIPTABLE Q_NOREPLY void handleCorvaneEventRec(const QByteArray& record, const QString& bsdName);

private:
    bool admitCaller(CallerNeed need);
    void refuse(const QString& errorName, const QString& reason);
    void ownerVanished(const QString& service);
    bool sendToApplicationController(const char* method, const QVariantList& arguments);

    QDBusConnection fConnection;
    AccessRule fRule;
    Handlers fHandlers;
    bool fStarted = false;
    ApplicationControllerProxy fApplicationController;
    QDBusServiceWatcher* fOwnerWatcherPtr = nullptr;
    DiagnosticsHandlers fDiagnosticsHandlers;
    UpdateWindowHandlers fUpdateWindowHandlers;
    StatusHandlers fStatusHandlers;
    ControlBusDiagnostics* fDiagnosticsPtr = nullptr;
    QVariantMap fPublishedStatus;
    QVariantMap fPublishedDialogs;
};

// The diagnostics object of the control bus (see above).
class ControlBusDiagnostics : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.corvane.monitor.Diagnostics")

public:
    explicit ControlBusDiagnostics(ControlBus* bus) : QObject(bus), fBus(bus) { }

public Q_SLOTS:
    Q_SCRIPTABLE QVariantMap dialogs();
    Q_SCRIPTABLE void pressDialogButton(int button, bool suppress);
    Q_SCRIPTABLE QVariantMap updateWindow();
    Q_SCRIPTABLE void updateWindowAction(const QString& action, const QList<int>& files);
    Q_SCRIPTABLE QVariantMap status();

Q_SIGNALS:
    Q_SCRIPTABLE void statusChanged(const QVariantMap& status);
    Q_SCRIPTABLE void dialogsChanged(const QVariantMap& dialogs);

private:
    bool admitCaller(CallerNeed need);
    ControlBus* fBus;
};
