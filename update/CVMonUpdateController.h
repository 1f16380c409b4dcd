#pragma once
// The monitor controller's side of update checking: sets the monitor up, is its completion target
// for versions checks, stores the time stamps through the preferences, opens the update window
// when something is offered and takes the monitor back when the window closes. The owner supplies
// the preferences, the event pipeline, the front-process bookkeeping and the window presenter as
// hooks; everything runs on the main thread.
#include "update/UpdateAvailableWindowController.h"
#include "update/UpdateTypes.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class Zel_UpdateMonitor;

class CVMonUpdateController : public QObject, public UpdateDownloadTarget {
    Q_OBJECT
public:
    struct Settings {
        QStringList currentVersionFileURLArray;  // see CV_UpdateMonitor::currentVersionFileURLArray
        QString downloadDirectory;               // empty: Zel_UpdateMonitor::defaultDownloadDirectory()
        double updateCheckInterval = 604800.0;   // seconds; 0 = no automatic checks
        double lastCheckForUpdatesTimeStamp = 0; // absolute time
        double updateLaterTimeStamp = 0;         // absolute time; 0 = none
    };

    struct Hooks {
        std::function<void(double absoluteTime)> saveLastCheckForUpdatesTimeStamp;
        std::function<void(double absoluteTime)> saveUpdateLaterTimeStamp;
        std::function<void()> removeUpdateLaterTimeStamp;
        // An alert record for the event pipeline; message may be empty.
        std::function<void(uint32_t alertPanelNumber, const QString& message)> raiseAlert;
        std::function<void()> rememberFrontProcess;
        std::function<void()> restoreFrontProcess;
        // The presenter of the update window (Qt Widgets or headless).
        std::function<std::unique_ptr<UpdateAvailableWindowView>()> makeWindowView;
        // Told after the window was created and shown (for logging the offer, diagnostics).
        std::function<void(CVMonUpdateAvailableWindowController*)> windowShown;
    };

    CVMonUpdateController(Zel_UpdateMonitor* monitor, Hooks hooks, QObject* parent = nullptr);
    ~CVMonUpdateController() override;

    // Sets the monitor up, becomes its completion target and starts it.
    void startMonitor(const Settings& settings);

    // A single preference pushed by the main application: "CVUpdateLaterTimeStamp",
    // "CVLastCheckForUpdatesTimeStamp" (a date or an absolute time in seconds) and
    // "CVCheckForUpdatesInterval" (seconds). False for any other key or an unusable value.
    bool applyPreference(const QString& key, const QVariant& value);

    void downloadCompleteWithOperation(int32_t operation, int32_t state, int32_t error, int32_t percentDone) override;

    void showUpdateAvailableWindow();
    void invalidateUpdateAvailableWindowControllerPtr();
    CVMonUpdateAvailableWindowController* updateAvailableWindowControllerPtr() const
    {
        return fUpdateAvailableWindowControllerPtr;
    }

    QString downloadDirectory() const { return fDownloadDirectory; }

private:
    Zel_UpdateMonitor* fMonitorPtr;
    Hooks fHooks;
    QString fDownloadDirectory;
    QPointer<CVMonUpdateAvailableWindowController> fUpdateAvailableWindowControllerPtr;
};
