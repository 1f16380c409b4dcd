#pragma once
// The status item: its icon follows the worst state of the disks and of the RAID driver (0 nothing
// to show, 1 normal, 2 warning, 3 error), and its menu opens the help book, the agent's
// preferences (through the main Corvane application), the logs and the main application.
//
// One instance per process, made by the monitor controller; statusDisplayControllerPtr() reaches
// it. Everything runs on the main thread. What the controller needs from the rest of the agent
// comes in StatusDisplayInputs; how the item is drawn is the presenter's business.
#include "core/ErrorRecord.h"
#include "platform/NotificationCenter.h"
#include "ui/StatusItemPresenter.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

struct StatusDisplayInputs {
    // Whether the agent runs at the login window (no item then).
    std::function<bool()> isRunningPrelogin;
    // The preference displayStatusInMenuBar.
    std::function<bool()> displayStatusInMenuBar;
    // The disk list's statusDisplayState.
    std::function<int32_t()> diskListStatusDisplayState;

    // Whether the main Corvane application is connected, and sending it openCVMonitorPreferences.
    std::function<bool()> hasApplicationController;
    std::function<void()> openCVMonitorPreferences;
    // Asks the controller to send openCVMonitorPreferences as soon as the application connects.
    std::function<void()> applicationControllerNeedsDisplayPreferencesMessage;
    // The stored location of the main application (preference corvane_ApplicationPath); "" none.
    std::function<QString()> corvane_ApplicationPath;

    // Opens the help book at a help hint.
    std::function<void(int helpHint)> openHelpPageWithHelpHint;
    // The monitor controller's addErrorToArrayWithEventRecord.
    std::function<void(const ErrorRecordPtr& record)> addErrorToArrayWithEventRecord;

    // The desktop. Left empty, the controller uses its own (see the defaults below).
    std::function<bool(const QString& path)> openFile;
    std::function<bool(const QString& path)> launchApplicationAtPath;
    std::function<bool(const QString& identifier)> launchApplicationWithIdentifier;
    // The identifier the main application is found by when its stored path fails.
    QString mainApplicationIdentifier;
};

class StatusDisplayController {
public:
    enum MenuTag : int {
        kAboutMenuTag = 1,
        kPreferencesMenuTag = 2,
        kShowLogMenuTag = 10,
        kLaunchCorvaneMenuTag = 11,
    };
    static constexpr int kAboutHelpHint = 15;
    static constexpr uint32_t kCannotLaunchCorvaneAlertPanel = 3;

    // Stores itself as the shared instance and observes "DiskStatusChangedNotification",
    // "DiskAppearedNotification" and "DiskDisappearedNotification". Without a presenter, StatusItemPresenter::create()
    // gives one.
    explicit StatusDisplayController(
        StatusDisplayInputs inputs, std::unique_ptr<StatusItemPresenter> presenter = nullptr);
    ~StatusDisplayController();
    StatusDisplayController(const StatusDisplayController&) = delete;
    StatusDisplayController& operator=(const StatusDisplayController&) = delete;

    static StatusDisplayController* statusDisplayControllerPtr();

    void setDriverStatusDisplayState(int32_t state) { fDriverStatusDisplayState = state; }
    int32_t driverStatusDisplayState() const { return fDriverStatusDisplayState; }
    int32_t currentDisplayState() const { return fCurrentDisplayState; }

    void updateStatusDisplay();
    void diskStateDidChange(const Notification& notification);

    void addStatusMenu();
    void removeStatusMenu();
    bool statusItemShown() const { return fPresenter->isShown(); }
    void handleMenuSelection(int tag);

    void showCorvane_Log();
    void launchCorvane();
    void displayCorvane_MonitorPreferences();

    StatusItemPresenter& presenter() { return *fPresenter; }
    // The entries of the status menu, titles localized.
    static QList<StatusMenuEntry> statusMenuEntries();
    // The display state, the driver's state and the item as the presenter shows it.
    QVariantMap diagnostics() const;

    // The desktop defaults, through the shared Workspace. A file opens with its default
    // application. A path launches when it names an executable program or a desktop entry file
    // (.desktop); an identifier is looked up as "<identifier>.desktop" in the folders given (by
    // default the XDG application folders). Both start the program detached and without a
    // shell, and return whether it started.
    static bool defaultOpenFile(const QString& path);
    static bool defaultLaunchApplicationAtPath(const QString& path);
    static bool defaultLaunchApplicationWithIdentifier(
        const QString& identifier, const QStringList& searchFolders = {});
    // The program and arguments of a desktop entry's Exec line (field codes dropped); empty
    // when the file is no usable application entry.
    static QStringList desktopEntryCommand(const QString& desktopFilePath);

private:
    void setImageForState(int32_t state);

    StatusDisplayInputs fInputs;
    std::unique_ptr<StatusItemPresenter> fPresenter;
    int32_t fDriverStatusDisplayState = 0;
    int32_t fCurrentDisplayState = 0;
    NotificationCenter::ObserverId fStatusChangedObserver = 0;
    NotificationCenter::ObserverId fDisappearedObserver = 0;
    NotificationCenter::ObserverId fAppearedObserver = 0;
};
