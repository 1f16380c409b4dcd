#pragma once
// The update window's behaviour, apart from how it is drawn: what it shows for the offered update
// and upgrade, which files the user picked, the download of those files one after another with
// a progress sheet, the alerts for failures, "Update Later", "Cancel" and closing. A presenter
// (a Qt Widgets window, or the headless presenter driven from the command line) implements
// UpdateAvailableWindowView and calls the public operations for the user's clicks.
#include "update/UpdateTypes.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class Zel_UpdateMonitor;
class Zel_UpdateAvailableWindowController;

// The four check boxes, in download order.
namespace UpdateWindowBox {
enum : int32_t {
    kUpdateReleaseNotes = 1,
    kUpdateImageFile = 2,
    kUpgradeReleaseNotes = 3,
    kUpgradeImageFile = 4,
};
}

// Download sequence positions: 0 not started, 1-4 the box being downloaded, 5 finished.
inline constexpr int32_t kDownloadSequenceFinished = 5;

struct UpdateWindowSection {
    bool visible = false;
    int32_t type = 0; // UpdateType
    QString title;    // "Update available: 5.2.1"
    QString description;
    QString features;
    QString filesPrompt;       // "Files to download:"
    QString releaseNotesTitle; // titles of the two check boxes
    QString imageFileTitle;
};

struct UpdateWindowContent {
    QString windowTitle;
    QString prompt;
    UpdateWindowSection update;
    UpdateWindowSection upgrade;
    QString updateLaterTitle;
    QString downloadTitle;
    QString cancelTitle;

    // The offer as plain text lines, for a log or a terminal.
    QString summaryText() const;
};

class UpdateAvailableWindowView {
public:
    virtual ~UpdateAvailableWindowView() = default;
    virtual void showWindow(const UpdateWindowContent& content, Zel_UpdateAvailableWindowController* controller) = 0;
    virtual void setCheckBox(int32_t box, bool checked) = 0;
    virtual void setDownloadEnabled(bool enabled) = 0;
    // The progress sheet: a prompt, a status line with a percentage and a Cancel button that
    // calls cancelDownload().
    virtual void showProgressSheet(const QString& prompt, const QString& status, int32_t percent) = 0;
    virtual void updateProgressSheet(const QString& status, int32_t percent) = 0;
    virtual void closeProgressSheet() = 0;
    // Shows a downloaded file with the user's default application. The file is never executable.
    virtual void openFile(const QString& path) = 0;
    virtual void closeWindow() = 0;
};

class Zel_UpdateAvailableWindowController : public QObject, public UpdateDownloadTarget {
    Q_OBJECT
public:
    // Window alert numbers.
    enum : int32_t {
        kAlertNoFileChosen = 2,
        kAlertImageFileDownloaded = 3,
        kAlertNoUpdateInformation = 4,
        kAlertFileMissing = 5,
        kAlertNotConnected = 6,
        kAlertServerUnavailable = 7,
    };

    Zel_UpdateAvailableWindowController(Zel_UpdateMonitor* monitor, std::unique_ptr<UpdateAvailableWindowView> view,
        const QString& downloadDirectory, QObject* parent = nullptr);
    ~Zel_UpdateAvailableWindowController() override;

    // Fills and shows the window.
    void showWindow();
    const UpdateWindowContent& content() const { return fContent; }
    UpdateAvailableWindowView* view() const { return fViewPtr.get(); }

    // A click on a check box; a box of a hidden section cannot be checked.
    void setFileChecked(int32_t box, bool checked);
    bool fileChecked(int32_t box) const;
    void updateControls();
    bool downloadEnabled() const { return fDownloadEnabled; }

    void downloadButtonClicked();
    void updateLaterButtonClicked();
    void cancelButtonClicked();
    // The progress sheet's Cancel button and its done action.
    void cancelDownload();
    void downloadComplete();
    void closeWindow();

    int32_t downloadFileState() const { return fDownloadFileState; }
    bool downloading() const { return fSheetShown; }
    bool closed() const { return fClosed; }
    QString downloadDirectoryPathname() const { return fDownloadDirectoryPathnamePtr; }

    void downloadCompleteWithOperation(int32_t operation, int32_t state, int32_t error, int32_t percentDone) override;

protected:
    // Supplied by the agent's window: alerts and the stored time stamps.
    virtual void runAlertPanel(int32_t windowAlert, const QString& message) = 0;
    virtual void setUpdateLaterTimeStamp(double absoluteTime) = 0;
    virtual void removeUpdateLaterTimeStamp() = 0;
    virtual void setLastCheckForUpdatesTimeStamp(double absoluteTime) = 0;
    // Called once when the window is about to close, after the time stamp is stored.
    virtual void windowWillClose() { }

    Zel_UpdateMonitor* monitor() const { return fMonitorPtr; }

private:
    void advanceDownloadFileState();
    void startDownloadOfState();
    void stopBeingTarget();
    void downloadFailed(int32_t operation, int32_t error);
    QString fileNameOfState(int32_t state) const;
    static int32_t typeOfState(int32_t state);

    Zel_UpdateMonitor* fMonitorPtr;
    std::unique_ptr<UpdateAvailableWindowView> fViewPtr;
    UpdateWindowContent fContent;
    std::array<bool, 5> fChecked{}; // index = box number
    bool fDownloadEnabled = false;
    int32_t fDownloadFileState = 0;
    bool fDownloadedImageFile = false;
    bool fSheetShown = false;
    bool fClosed = false;
    QString fDownloadDirectoryPathnamePtr;
};

// The agent's update window: turns window alerts into alert records for the event pipeline and
// keeps the time stamps in the preferences, through the hooks its owner supplies.
class CVMonUpdateAvailableWindowController : public Zel_UpdateAvailableWindowController {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(uint32_t alertPanelNumber, const QString& message)> raiseAlert;
        std::function<void(double)> setUpdateLaterTimeStamp;
        std::function<void()> removeUpdateLaterTimeStamp;
        std::function<void(double)> setLastCheckForUpdatesTimeStamp;
        std::function<void()> windowWillClose; // the controller takes the monitor back
    };

    CVMonUpdateAvailableWindowController(Zel_UpdateMonitor* monitor, std::unique_ptr<UpdateAvailableWindowView> view,
        const QString& downloadDirectory, Hooks hooks, QObject* parent = nullptr);

    // Window alert 1-8 to alert panel number; 0 for any other number.
    static uint32_t alertPanelNumberForWindowAlert(int32_t windowAlert);

protected:
    void runAlertPanel(int32_t windowAlert, const QString& message) override;
    void setUpdateLaterTimeStamp(double absoluteTime) override;
    void removeUpdateLaterTimeStamp() override;
    void setLastCheckForUpdatesTimeStamp(double absoluteTime) override;
    void windowWillClose() override;

private:
    Hooks fHooks;
};
