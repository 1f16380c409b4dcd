#pragma once
// The front end: a desktop user's agent while the monitor (the agent running as root) serves the
// system bus. It monitors nothing itself: its status item shows the monitor's state, the
// monitor's dialog on screen is shown in this session and a button pressed here is sent to the
// monitor, which acts on it; each new dialog is also a desktop notification whose click shows the
// dialog again. On its own session bus it serves the diagnostics (status, dialogs, press) so the
// session's dialog can be read and answered with corvanectl --session.
#include "platform/ControlBus.h"
#include "ui/DialogPresenter.h"
#include "ui/StatusItemPresenter.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

class DesktopNotifications;
class MonitorClient;
class StatusDisplayController;

class FrontEnd : public QObject {
    Q_OBJECT
public:
    struct Parts {
        MonitorClient& monitor;
        // None: no desktop notifications.
        DesktopNotifications* notifications = nullptr;
        DialogPresenter::Factory dialogPresenter;
        std::unique_ptr<StatusItemPresenter> statusItem;
        // The session bus, where corvanectl --session reaches this front end.
        QDBusConnection sessionBus;
        // A line for the user (stderr or the journal): a press the monitor refused.
        std::function<void(const QString& line)> report;
    };
    explicit FrontEnd(Parts parts, QObject* parent = nullptr);
    ~FrontEnd() override;

    // Reads the monitor's state and serves the session bus; false with a reason when the monitor
    // cannot be read.
    bool start(QString* error = nullptr);

    StatusDisplayController& statusDisplay() { return *fStatusDisplay; }
    // The dialog shown in this session: its content as the monitor sent it, or empty.
    QVariantMap dialogsState() const;

private:
    void showStatus(const QVariantMap& status);
    void showDialogs(const QVariantMap& dialogs);
    void buttonClicked(int serial, int button, bool suppress);

    MonitorClient& fMonitor;
    DesktopNotifications* fNotifications;
    DialogPresenter::Factory fDialogFactory;
    std::function<void(const QString&)> fReport;
    std::unique_ptr<StatusDisplayController> fStatusDisplay;
    std::unique_ptr<DialogPresenter> fDialog;
    int fShownSerial = 0;
    QVariantMap fMonitorStatus;
    std::unique_ptr<ControlBus> fSessionBus;
};
