/*
 * Drives the update-available window apart from drawing it. showWindow builds the content from the
 * monitor's strings, sets the first check states and hands both to the view. Check-box clicks keep
 * fChecked and the Download button in step. A download walks fDownloadFileState through the
 * checked boxes 1 to 4 in order. For each file the controller registers as the monitor's
 * completion target and shows a progress sheet; the finished file is opened and the next one
 * starts. A failure stops the sequence with an alert, and closeWindow runs once to store the time
 * stamp and restart the monitor.
 */
#include "update/UpdateAvailableWindowController.h"

#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "update/Zel_UpdateMonitor.h"
#include "util/Conversions.h"

#include <QTimer>

namespace {

// Puts the localized "Status" label first, then the localized message, with one space between
// them.
QString statusLine(const char* messageKey)
{
    return QStringLiteral("%1 %2").arg(Localized("Status"), Localized(messageKey));
}

// A hidden section adds no lines at all; a shown one starts with an empty line. The boxes are
// numbered firstBox and firstBox + 1, so the update prints [1] and [2] and the upgrade prints [3]
// and [4].
void appendSection(QStringList& lines, const UpdateWindowSection& section, int32_t firstBox)
{
    if (!section.visible)
        return;
    lines << QString() << section.title;
    if (!section.description.isEmpty())
        lines << section.description;
    if (!section.features.isEmpty())
        lines << section.features;
    lines << section.filesPrompt;
    lines << QStringLiteral("  [%1] %2").arg(firstBox).arg(section.releaseNotesTitle);
    lines << QStringLiteral("  [%1] %2").arg(firstBox + 1).arg(section.imageFileTitle);
}

} // namespace

QString UpdateWindowContent::summaryText() const
{
    QStringList lines;
    lines << windowTitle << prompt;
    appendSection(lines, update, UpdateWindowBox::kUpdateReleaseNotes);
    appendSection(lines, upgrade, UpdateWindowBox::kUpgradeReleaseNotes);
    return lines.join(QLatin1Char('\n'));
}

Zel_UpdateAvailableWindowController::Zel_UpdateAvailableWindowController(Zel_UpdateMonitor* monitor,
    std::unique_ptr<UpdateAvailableWindowView> view, const QString& downloadDirectory, QObject* parent)
    : QObject(parent), fMonitorPtr(monitor), fViewPtr(std::move(view)), fDownloadDirectoryPathnamePtr(downloadDirectory)
{
}

// Unregisters from the monitor whenever one was given, whether or not a download is running.
Zel_UpdateAvailableWindowController::~Zel_UpdateAvailableWindowController()
{
    if (fMonitorPtr)
        fMonitorPtr->removeDownloadCompletionTarget(this);
}

void Zel_UpdateAvailableWindowController::showWindow()
{
    fContent = {};
    fContent.windowTitle = Localized("Update Available Title");
    fContent.prompt = Localized("Update Available Prompt");
    fContent.updateLaterTitle = Localized("Update Later");
    fContent.downloadTitle = Localized("Download");
    fContent.cancelTitle = Localized("Cancel");

    // A section that is not offered keeps only its type and visible = false; all its texts stay
    // empty because fContent was just reset.
    const auto fill = [this](UpdateWindowSection& section, int32_t type, bool offered) {
        section.type = type;
        section.visible = offered;
        if (!offered)
            return;
        section.title = fMonitorPtr->titleStringWithType(type);
        section.description = fMonitorPtr->descriptionStringWithType(type);
        section.features = fMonitorPtr->featuresStringWithType(type);
        section.filesPrompt = Localized("Files to download:");
        section.releaseNotesTitle = fMonitorPtr->releaseNotesDescriptionStringWithType(type);
        section.imageFileTitle = fMonitorPtr->imageFileDescriptionStringWithType(type);
    };
    const bool update = fMonitorPtr->updateAvailable();
    const bool upgrade = fMonitorPtr->upgradeAvailable();
    fill(fContent.update, UpdateType::kUpdate, update);
    fill(fContent.upgrade, UpdateType::kUpgrade, upgrade);

    // Offered files start checked, except the upgrade's when an update is offered as well.
    fChecked = {};
    // Example: with both offered, boxes 1 and 2 start checked and 3 and 4 unchecked; with only the
    // upgrade offered, 3 and 4 start checked.
    fChecked[UpdateWindowBox::kUpdateReleaseNotes] = fChecked[UpdateWindowBox::kUpdateImageFile] = update;
    fChecked[UpdateWindowBox::kUpgradeReleaseNotes] = fChecked[UpdateWindowBox::kUpgradeImageFile] = upgrade && !update;

    // The stored "Update Later" time stamp is cleared each time the window is shown.
    removeUpdateLaterTimeStamp();
    fViewPtr->showWindow(fContent, this);
    // The check states are pushed only after the view has shown the window, box by box from 1 to
    // 4.
    for (int32_t box = UpdateWindowBox::kUpdateReleaseNotes; box <= UpdateWindowBox::kUpgradeImageFile; ++box)
        fViewPtr->setCheckBox(box, fChecked[box]);
    updateControls();
}

void Zel_UpdateAvailableWindowController::setFileChecked(int32_t box, bool checked)
{
    // Numbers outside 1 to 4 are ignored, so fChecked is never indexed out of range.
    if (box < UpdateWindowBox::kUpdateReleaseNotes || box > UpdateWindowBox::kUpgradeImageFile)
        return;
    const bool visible = box <= UpdateWindowBox::kUpdateImageFile ? fContent.update.visible : fContent.upgrade.visible;
    // A box of a hidden section is forced to false. The view is then told the stored value, which
    // also unchecks a box the user ticked in a hidden section.
    fChecked[box] = checked && visible;
    fViewPtr->setCheckBox(box, fChecked[box]);
    updateControls();
}

bool Zel_UpdateAvailableWindowController::fileChecked(int32_t box) const
{
    // Out-of-range boxes read as unchecked without touching the array.
    return box >= UpdateWindowBox::kUpdateReleaseNotes && box <= UpdateWindowBox::kUpgradeImageFile && fChecked[box];
}

void Zel_UpdateAvailableWindowController::updateControls()
{
    fDownloadEnabled = false;
    for (int32_t box = UpdateWindowBox::kUpdateReleaseNotes; box <= UpdateWindowBox::kUpgradeImageFile; ++box)
        fDownloadEnabled = fDownloadEnabled || fChecked[box];
    fViewPtr->setDownloadEnabled(fDownloadEnabled);
}

void Zel_UpdateAvailableWindowController::advanceDownloadFileState()
{
    // Moves to the next checked box after the current one. Example: with boxes 2 and 4 checked, 0
    // becomes 2, 2 becomes 4 (box 3 is skipped) and 4 becomes 5. With nothing checked, 0 goes
    // straight to 5. From 5 the loop starts at 6, and the min keeps the result at 5.
    int32_t state = fDownloadFileState + 1;
    while (state <= UpdateWindowBox::kUpgradeImageFile && !fChecked[state])
        ++state;
    fDownloadFileState = std::min(state, kDownloadSequenceFinished);
}

int32_t Zel_UpdateAvailableWindowController::typeOfState(int32_t state)
{
    // Boxes 1 and 2 belong to the update, boxes 3 and 4 to the upgrade.
    return state <= UpdateWindowBox::kUpdateImageFile ? UpdateType::kUpdate : UpdateType::kUpgrade;
}

QString Zel_UpdateAvailableWindowController::fileNameOfState(int32_t state) const
{
    const int32_t type = typeOfState(state);
    const bool releaseNotes =
        state == UpdateWindowBox::kUpdateReleaseNotes || state == UpdateWindowBox::kUpgradeReleaseNotes;
    return releaseNotes ? fMonitorPtr->releaseNotesFilenameWithType(type) : fMonitorPtr->imageFilenameWithType(type);
}

void Zel_UpdateAvailableWindowController::downloadButtonClicked()
{
    // A click is ignored while a file is downloading or once the window has closed.
    if (fSheetShown || fClosed)
        return;
    fDownloadFileState = 0;
    fDownloadedImageFile = false;
    advanceDownloadFileState();
    // Nothing is checked when advancing from 0 lands on 5; the user gets the no-file alert and no
    // download starts.
    if (fDownloadFileState == kDownloadSequenceFinished)
        runAlertPanel(kAlertNoFileChosen, QString());
    else
        startDownloadOfState();
}

void Zel_UpdateAvailableWindowController::startDownloadOfState()
{
    const int32_t state = fDownloadFileState;
    // fSheetShown is set before the target is registered and the download is started, because
    // downloadCompleteWithOperation drops every report while it is false.
    fSheetShown = true;
    fViewPtr->showProgressSheet(
        Localized("Downloading Prompt").arg(fileNameOfState(state)), statusLine("kUM_ConnectingMessage"), 0);
    // Target and directory are set again for every file, since stopBeingTarget unregisters after
    // each one.
    fMonitorPtr->setDownloadCompletionTarget(this);
    fMonitorPtr->setDownloadDirectoryPathname(fDownloadDirectoryPathnamePtr);
    if (state == UpdateWindowBox::kUpdateReleaseNotes || state == UpdateWindowBox::kUpgradeReleaseNotes)
        fMonitorPtr->startReleaseNotesDownloadWithType(typeOfState(state));
    else
        fMonitorPtr->startImageFileDownloadWithType(typeOfState(state));
}

void Zel_UpdateAvailableWindowController::stopBeingTarget()
{
    // Clearing fSheetShown makes every later monitor report for this download be ignored. The
    // controller is unregistered even when no sheet was shown.
    if (fSheetShown) {
        fSheetShown = false;
        fViewPtr->closeProgressSheet();
    }
    fMonitorPtr->removeDownloadCompletionTarget(this);
}

void Zel_UpdateAvailableWindowController::downloadCompleteWithOperation(
    int32_t operation, int32_t state, int32_t error, int32_t percentDone)
{
    // Reports that arrive after the sheet is closed, through cancel, failure or completion, are
    // dropped.
    if (!fSheetShown)
        return;
    // Any error ends the current file and the whole sequence, whatever the state.
    if (error != UpdateError::kNone) {
        downloadFailed(operation, error);
        return;
    }
    switch (state) {
    case UpdateState::kRunning:
        // Once bytes arrive the connection stands and the file is coming in.
        fViewPtr->updateProgressSheet(
            statusLine(percentDone > 0 ? "kUM_DownloadingFileMessage" : "kUM_ConnectingMessage"), percentDone);
        break;
    case UpdateState::kRetrying:
        fViewPtr->updateProgressSheet(statusLine("kUM_RetryingMessage"), percentDone);
        break;
    case UpdateState::kFinished:
        fViewPtr->updateProgressSheet(Localized("kWaitForProcessCompletionDoneMessage"), 100);
        // The sheet's done action runs once the monitor has finished reporting.
        QTimer::singleShot(0, this, [this] {
            if (fSheetShown)
                downloadComplete();
        });
        break;
    default:
        break;
    }
}

void Zel_UpdateAvailableWindowController::downloadComplete()
{
    // Unregistering first closes this file's sheet, so startDownloadOfState for the next file
    // begins with a fresh sheet and registration.
    stopBeingTarget();
    const QString path = fMonitorPtr->downloadedFilePathname();
    if (!path.isEmpty())
        fViewPtr->openFile(path);
    // Only boxes 2 and 4 are image files. One downloaded image anywhere in the sequence is enough
    // for the closing alert.
    if (fDownloadFileState == UpdateWindowBox::kUpdateImageFile ||
        fDownloadFileState == UpdateWindowBox::kUpgradeImageFile)
        fDownloadedImageFile = true;
    advanceDownloadFileState();
    if (fDownloadFileState != kDownloadSequenceFinished) {
        startDownloadOfState();
        return;
    }
    if (fDownloadedImageFile)
        runAlertPanel(kAlertImageFileDownloaded, QString());
    closeWindow();
}

void Zel_UpdateAvailableWindowController::downloadFailed(int32_t operation, int32_t error)
{
    // A failure never advances to the next checked file; the sequence ends here.
    stopBeingTarget();
    switch (error) {
    // A cancellation shows no alert.
    case UpdateError::kCancelled:
        break;
    case UpdateError::kNotConnected:
        runAlertPanel(kAlertNotConnected, QString());
        break;
    case UpdateError::kCouldNotStartOrSave:
    case UpdateError::kFileMissing:
        // A failure of a release-notes or image download names the current file in quotes; any
        // other operation, such as the versions list, gets the no-update-information alert
        // instead.
        if (operation == UpdateOperation::kReleaseNotes || operation == UpdateOperation::kImageFile)
            runAlertPanel(kAlertFileMissing, StringWithQuotes(fileNameOfState(fDownloadFileState)));
        else
            runAlertPanel(kAlertNoUpdateInformation, QString());
        break;
    case UpdateError::kBadVersionsList:
        runAlertPanel(kAlertNoUpdateInformation, QString());
        break;
    // Every remaining error, including server unavailable and all URLs tried, shows the
    // server-unavailable alert.
    default:
        runAlertPanel(kAlertServerUnavailable, QString());
        break;
    }
}

void Zel_UpdateAvailableWindowController::cancelDownload()
{
    if (!fSheetShown)
        return;
    // The monitor is told to cancel before the controller unregisters. If a cancel report reaches
    // downloadFailed first, the later stopBeingTarget finds the sheet already gone and only
    // unregisters again.
    fMonitorPtr->cancelOperation();
    stopBeingTarget();
}

void Zel_UpdateAvailableWindowController::updateLaterButtonClicked()
{
    if (fClosed)
        return;
    // The same instant goes to both the subclass's store and the monitor.
    const double now = fMonitorPtr->now();
    setUpdateLaterTimeStamp(now);
    fMonitorPtr->setUpdateLaterTimeStamp(now);
    closeWindow();
}

void Zel_UpdateAvailableWindowController::cancelButtonClicked()
{
    // Unlike "Update Later", no "later" time stamp is stored.
    closeWindow();
}

void Zel_UpdateAvailableWindowController::closeWindow()
{
    if (fClosed)
        return;
    // fClosed is set before anything else, so downloadButtonClicked, updateLaterButtonClicked and
    // a second closeWindow are ignored from here on. The steps then run in a fixed order: cancel,
    // close the view, store the check time, announce, restart the monitor.
    fClosed = true;
    cancelDownload();
    fViewPtr->closeWindow();
    setLastCheckForUpdatesTimeStamp(fMonitorPtr->now());
    windowWillClose();
    NotificationCenter::defaultCenter().post(QStringLiteral("CheckForUpdatesDone"), this);
    fMonitorPtr->startMonitor();
}

// ---- the agent's window

CVMonUpdateAvailableWindowController::CVMonUpdateAvailableWindowController(Zel_UpdateMonitor* monitor,
    std::unique_ptr<UpdateAvailableWindowView> view, const QString& downloadDirectory, Hooks hooks, QObject* parent)
    : Zel_UpdateAvailableWindowController(monitor, std::move(view), downloadDirectory, parent), fHooks(std::move(hooks))
{
}

// Window alert n gives kTable[n - 1]; for example, alert 2 (no file chosen) gives the second
// entry.
uint32_t CVMonUpdateAvailableWindowController::alertPanelNumberForWindowAlert(int32_t windowAlert)
{
    static constexpr uint32_t kTable[] = {241, 240, 242, 238, 239, 235, 236, 237};
    // Any number outside 1 to 8 maps to 0, which runAlertPanel treats as "no alert".
    if (windowAlert < 1 || windowAlert > 8)
        return 0;
    return kTable[windowAlert - 1];
}

void CVMonUpdateAvailableWindowController::runAlertPanel(int32_t windowAlert, const QString& message)
{
    const uint32_t number = alertPanelNumberForWindowAlert(windowAlert);
    // Nothing is raised when the number is 0 or no raiseAlert hook was supplied; each of the hooks
    // below is likewise skipped when unset.
    if (number != 0 && fHooks.raiseAlert)
        fHooks.raiseAlert(number, message);
}

void CVMonUpdateAvailableWindowController::setUpdateLaterTimeStamp(double absoluteTime)
{
    if (fHooks.setUpdateLaterTimeStamp)
        fHooks.setUpdateLaterTimeStamp(absoluteTime);
}

void CVMonUpdateAvailableWindowController::removeUpdateLaterTimeStamp()
{
    if (fHooks.removeUpdateLaterTimeStamp)
        fHooks.removeUpdateLaterTimeStamp();
}

void CVMonUpdateAvailableWindowController::setLastCheckForUpdatesTimeStamp(double absoluteTime)
{
    if (fHooks.setLastCheckForUpdatesTimeStamp)
        fHooks.setLastCheckForUpdatesTimeStamp(absoluteTime);
}

void CVMonUpdateAvailableWindowController::windowWillClose()
{
    if (fHooks.windowWillClose)
        fHooks.windowWillClose();
}
