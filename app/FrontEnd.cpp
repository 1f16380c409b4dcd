#include "app/FrontEnd.h"

#include "platform/DesktopNotifications.h"
#include "platform/MonitorClient.h"
#include "ui/StatusDisplayController.h"

namespace {

DialogContent contentFromMap(const QVariantMap& map)
{
    DialogContent content;
    content.alertLevel = map.value(QStringLiteral("alertLevel"), 1).toInt();
    content.badgeName = map.value(QStringLiteral("badge")).toString();
    content.title = map.value(QStringLiteral("title")).toString();
    content.prompt = map.value(QStringLiteral("prompt")).toString();
    content.timeStamp = map.value(QStringLiteral("timeStamp")).toString();
    content.moreInfoText = map.value(QStringLiteral("moreInfoText")).toString();
    content.moreInfoURL = map.value(QStringLiteral("moreInfoURL")).toString();
    const QVariantList buttons = map.value(QStringLiteral("buttons")).toList();
    for (size_t i = 0; i < content.buttonTitles.size() && i < size_t(buttons.size()); ++i)
        content.buttonTitles[i] = buttons.at(qsizetype(i)).toString();
    content.showSuppressCheckbox = map.value(QStringLiteral("suppressCheckbox")).toBool();
    content.suppressCheckboxText = map.value(QStringLiteral("suppressCheckboxText")).toString();
    content.returnKeyButton = map.value(QStringLiteral("returnKeyButton"), 1).toInt();
    content.escapeKeyButton = map.value(QStringLiteral("escapeKeyButton")).toInt();
    content.helpHint = map.value(QStringLiteral("helpHint")).toInt();
    content.aboveOtherWindows = true;
    return content;
}

} // namespace

FrontEnd::FrontEnd(Parts parts, QObject* parent)
    : QObject(parent),
      fMonitor(parts.monitor),
      fNotifications(parts.notifications),
      fDialogFactory(std::move(parts.dialogPresenter)),
      fReport(std::move(parts.report))
{
    StatusDisplayInputs inputs;
    inputs.isRunningPrelogin = [] { return false; };
    inputs.displayStatusInMenuBar = [] { return true; };
    inputs.diskListStatusDisplayState = [this] {
        return int32_t(fMonitorStatus.value(QStringLiteral("diskListDisplayState")).toInt());
    };
    // The preferences and the operations belong to the main application, which talks to the
    // monitor itself.
    inputs.hasApplicationController = [] { return false; };
    inputs.applicationControllerNeedsDisplayPreferencesMessage = [] {};
    fStatusDisplay = std::make_unique<StatusDisplayController>(std::move(inputs), std::move(parts.statusItem));
    fSessionBus = std::make_unique<ControlBus>(parts.sessionBus, AccessRule::forThisProcess());

    connect(&fMonitor, &MonitorClient::statusChanged, this, &FrontEnd::showStatus);
    connect(&fMonitor, &MonitorClient::dialogsChanged, this, &FrontEnd::showDialogs);
    connect(&fMonitor, &MonitorClient::monitorVanished, this, [this] { showDialogs({}); });
}

FrontEnd::~FrontEnd()
{
    if (fDialog)
        fDialog->close();
    fSessionBus->stop();
}

bool FrontEnd::start(QString* error)
{
    if (!fMonitor.start(error))
        return false;
    showStatus(fMonitor.status());
    showDialogs(fMonitor.dialogs());

    ControlBus::DiagnosticsHandlers diagnostics;
    diagnostics.dialogs = [this] { return dialogsState(); };
    diagnostics.pressDialogButton = [this](int button, bool suppress, QString* reason) {
        if (!fDialog || !fDialog->isShown()) {
            if (reason)
                *reason = QStringLiteral("no dialog is on screen");
            return false;
        }
        return fDialog->pressButton(button, suppress, reason);
    };
    fSessionBus->setDiagnosticsHandlers(std::move(diagnostics));
    ControlBus::Handlers control;
    control.notServedReason = QStringLiteral("this is a front end of the monitor on the system bus, which takes this "
                                             "call (corvanectl --system)");
    fSessionBus->setHandlers(std::move(control));
    fSessionBus->setStatusHandlers({[this] {
        QVariantMap status = fMonitorStatus;
        status.insert(QStringLiteral("frontEnd"), true);
        status.insert(QStringLiteral("displayState"), fStatusDisplay->currentDisplayState());
        return status;
    }});
    QString busError;
    if (!fSessionBus->start(&busError) && fReport)
        fReport(QStringLiteral("The session's control interface is not available: %1").arg(busError));
    return true;
}

QVariantMap FrontEnd::dialogsState() const
{
    QVariantMap state = fMonitor.dialogs();
    if (fDialog && fDialog->isShown()) {
        QVariantMap dialog = fDialog->content().toVariantMap();
        dialog.insert(QStringLiteral("shown"), true);
        state.insert(QStringLiteral("dialog"), dialog);
    } else {
        state.remove(QStringLiteral("dialog"));
    }
    return state;
}

void FrontEnd::showStatus(const QVariantMap& status)
{
    fMonitorStatus = status;
    fStatusDisplay->setDriverStatusDisplayState(int32_t(status.value(QStringLiteral("driverDisplayState")).toInt()));
    fStatusDisplay->updateStatusDisplay();
}

void FrontEnd::showDialogs(const QVariantMap& dialogs)
{
    const QVariantMap dialog = dialogs.value(QStringLiteral("dialog")).toMap();
    const int serial = dialogs.value(QStringLiteral("dialogSerial")).toInt();
    if (dialog.isEmpty() || serial == 0) {
        if (fDialog)
            fDialog->close();
        fDialog.reset();
        fShownSerial = 0;
        return;
    }
    if (serial == fShownSerial)
        return;
    if (fDialog)
        fDialog->close();
    fDialog = fDialogFactory ? fDialogFactory() : DialogPresenter::create();
    fShownSerial = serial;
    const DialogContent content = contentFromMap(dialog);
    DialogPresenterCallbacks callbacks;
    callbacks.buttonClicked = [this, serial](int button, bool suppress) { buttonClicked(serial, button, suppress); };
    fDialog->show(content, std::move(callbacks));
    if (fNotifications) {
        fNotifications->notify(content.title, content.prompt, [this, serial] {
            if (fDialog && fShownSerial == serial)
                fDialog->setAboveOtherWindows(true);
        });
    }
}

void FrontEnd::buttonClicked(int serial, int button, bool suppress)
{
    fMonitor.pressDialogButton(button, suppress, [this, serial, button](const QString& refusal) {
        if (refusal.isEmpty())
            return; // the monitor's dialogsChanged takes the dialog away
        if (fReport)
            fReport(QStringLiteral("The monitor did not take button %1: %2").arg(button).arg(refusal));
        // Still the monitor's dialog: show it again so the user can answer otherwise.
        if (fShownSerial == serial) {
            fShownSerial = 0;
            showDialogs(fMonitor.dialogs());
        }
    });
}
