/*
 * Runs the update cycle of checking, offering, showing the window and resuming. startMonitor sets
 * up the monitor with this object as its completion target. downloadCompleteWithOperation acts on
 * finished versions-list checks: it retries after an error, restarts the monitor when nothing is
 * offered, or opens the window. The window controller gets hooks that send its time stamps and
 * alerts to the owner's hooks. Its windowWillClose hook calls
 * invalidateUpdateAvailableWindowControllerPtr, which drops the window, records a check time and
 * restarts the monitor. Only one window controller exists at a time, and it is tracked by a
 * QPointer.
 */
#include "update/CVMonUpdateController.h"

#include "update/Zel_UpdateMonitor.h"
#include "util/Conversions.h"

#include <QDateTime>

#include <cmath>

namespace {

// A pushed time stamp: a date, or a number of seconds since the reference date.
std::optional<double> absoluteTimeFromValue(const QVariant& value)
{
    // A QDateTime is converted to an absolute time. Anything else must convert to a finite double,
    // so a numeric string also works, while NaN and infinity are rejected.
    if (value.typeId() == QMetaType::QDateTime) {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return std::nullopt;
        return AbsoluteTimeFromDateTime(date);
    }
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

} // namespace

CVMonUpdateController::CVMonUpdateController(Zel_UpdateMonitor* monitor, Hooks hooks, QObject* parent)
    : QObject(parent), fMonitorPtr(monitor), fHooks(std::move(hooks))
{
}

CVMonUpdateController::~CVMonUpdateController()
{
    if (fMonitorPtr)
        fMonitorPtr->removeDownloadCompletionTarget(this);
    // Deletes a window controller that is still alive; when the QPointer has already cleared
    // itself this deletes nullptr and does nothing.
    delete fUpdateAvailableWindowControllerPtr.data();
}

void CVMonUpdateController::startMonitor(const Settings& settings)
{
    // The resolved directory is kept because each window controller is later given it.
    fDownloadDirectory = settings.downloadDirectory.isEmpty() ? Zel_UpdateMonitor::defaultDownloadDirectory()
                                                              : settings.downloadDirectory;
    // The monitor is stopped before it is set up, so calling startMonitor again sets it up afresh
    // and restarts it.
    fMonitorPtr->stopMonitor();
    fMonitorPtr->setCurrentVersionFileURLArray(settings.currentVersionFileURLArray);
    fMonitorPtr->setDownloadDirectoryPathname(fDownloadDirectory);
    fMonitorPtr->setUpdateCheckInterval(settings.updateCheckInterval);
    fMonitorPtr->setLastUpdateCheckTimeStamp(settings.lastCheckForUpdatesTimeStamp);
    fMonitorPtr->setUpdateLaterTimeStamp(settings.updateLaterTimeStamp);
    fMonitorPtr->setDownloadCompletionTarget(this);
    fMonitorPtr->startMonitor();
}

bool CVMonUpdateController::applyPreference(const QString& key, const QVariant& value)
{
    if (key == QLatin1String("CVCheckForUpdatesInterval")) {
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        // Negative intervals are rejected, but 0 is accepted and means no automatic checks.
        if (!ok || !std::isfinite(seconds) || seconds < 0)
            return false;
        fMonitorPtr->setUpdateCheckInterval(seconds);
        return true;
    }
    // Both time-stamp keys use the same parsing; later only decides which monitor setter gets the
    // value.
    const bool later = key == QLatin1String("CVUpdateLaterTimeStamp");
    if (!later && key != QLatin1String("CVLastCheckForUpdatesTimeStamp"))
        return false;
    const std::optional<double> time = absoluteTimeFromValue(value);
    if (!time)
        return false;
    if (later)
        fMonitorPtr->setUpdateLaterTimeStamp(*time);
    else
        fMonitorPtr->setLastUpdateCheckTimeStamp(*time);
    return true;
}

void CVMonUpdateController::downloadCompleteWithOperation(int32_t operation, int32_t state, int32_t error, int32_t)
{
    // Progress reports, unfinished states and other operations are ignored here.
    if (operation != UpdateOperation::kVersionsList || state != UpdateState::kFinished)
        return;
    if (error != UpdateError::kNone) {
        // After a failed check no time stamp is saved.
        fMonitorPtr->retryConnectionAfterDelay();
        return;
    }
    // A successful check saves its time before anything is offered.
    if (fHooks.saveLastCheckForUpdatesTimeStamp)
        fHooks.saveLastCheckForUpdatesTimeStamp(fMonitorPtr->now());
    // With nothing offered, the monitor is restarted to wait for the next check.
    if (!fMonitorPtr->updateAvailable() && !fMonitorPtr->upgradeAvailable()) {
        fMonitorPtr->startMonitor();
        return;
    }
    showUpdateAvailableWindow();
}

void CVMonUpdateController::showUpdateAvailableWindow()
{
    if (fUpdateAvailableWindowControllerPtr)
        return; // one window at a time
    std::unique_ptr<UpdateAvailableWindowView> view = fHooks.makeWindowView ? fHooks.makeWindowView() : nullptr;
    if (!view) {
        fMonitorPtr->startMonitor(); // nowhere to show the offer: try again at the next check
        return;
    }
    // The front process is noted before the window takes focus;
    // invalidateUpdateAvailableWindowControllerPtr restores it.
    if (fHooks.rememberFrontProcess)
        fHooks.rememberFrontProcess();

    CVMonUpdateAvailableWindowController::Hooks windowHooks;
    windowHooks.raiseAlert = fHooks.raiseAlert;
    windowHooks.setUpdateLaterTimeStamp = fHooks.saveUpdateLaterTimeStamp;
    windowHooks.removeUpdateLaterTimeStamp = fHooks.removeUpdateLaterTimeStamp;
    windowHooks.setLastCheckForUpdatesTimeStamp = fHooks.saveLastCheckForUpdatesTimeStamp;
    windowHooks.windowWillClose = [this] { invalidateUpdateAvailableWindowControllerPtr(); };
    // This object is the parent, and the QPointer clears itself if the controller is destroyed
    // some other way.
    fUpdateAvailableWindowControllerPtr = new CVMonUpdateAvailableWindowController(
        fMonitorPtr, std::move(view), fDownloadDirectory, std::move(windowHooks), this);
    fUpdateAvailableWindowControllerPtr->showWindow();
    if (fHooks.windowShown)
        fHooks.windowShown(fUpdateAvailableWindowControllerPtr);
}

void CVMonUpdateController::invalidateUpdateAvailableWindowControllerPtr()
{
    if (CVMonUpdateAvailableWindowController* window = fUpdateAvailableWindowControllerPtr) {
        fUpdateAvailableWindowControllerPtr = nullptr;
        window->deleteLater(); // it may be closing itself right now
    }
    // The completion target is set back to this object, whatever the window changed it to in the
    // meantime.
    fMonitorPtr->setDownloadCompletionTarget(this);
    // One reading of now is used for both the saved preference and the monitor.
    const double now = fMonitorPtr->now();
    if (fHooks.saveLastCheckForUpdatesTimeStamp)
        fHooks.saveLastCheckForUpdatesTimeStamp(now);
    fMonitorPtr->setLastUpdateCheckTimeStamp(now);
    fMonitorPtr->startMonitor();
    if (fHooks.restoreFrontProcess)
        fHooks.restoreFrontProcess();
}
