#pragma once
// A front end's link to the monitor: the agent running as root that serves the control bus on the
// system bus. Reads its status and dialog queue, follows their change signals and presses the
// buttons of its dialog on screen. Everything runs on the thread the client lives on (the main
// thread).
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class QDBusServiceWatcher;

class MonitorClient : public QObject {
    Q_OBJECT
public:
    explicit MonitorClient(const QDBusConnection& connection, QObject* parent = nullptr);
    ~MonitorClient() override;

    // Whether a monitor owns the agent's name on this bus now.
    static bool monitorIsRunning(const QDBusConnection& connection);

    // Subscribes to the change signals and reads both maps once; false (with a reason) when the
    // monitor cannot be reached.
    bool start(QString* error = nullptr);

    const QVariantMap& status() const { return fStatus; }
    const QVariantMap& dialogs() const { return fDialogs; }

    // Presses a button of the monitor's dialog on screen; done gets an empty text when the
    // monitor took it, else the reason it did not (the bus's or the monitor's refusal).
    void pressDialogButton(int button, bool suppress, std::function<void(const QString& refusal)> done);

signals:
    void statusChanged(const QVariantMap& status);
    void dialogsChanged(const QVariantMap& dialogs);
    // The monitor left the system bus (stopped or restarted).
    void monitorVanished();
    // A monitor took the name again; the maps have been read afresh.
    void monitorAppeared();

private slots:
    void onStatusChanged(const QVariantMap& status);
    void onDialogsChanged(const QVariantMap& dialogs);

private:
    bool readAll(QString* error);
    QDBusConnection fConnection;
    QDBusServiceWatcher* fWatcher = nullptr;
    QVariantMap fStatus;
    QVariantMap fDialogs;
};
