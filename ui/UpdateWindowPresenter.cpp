/*
 * Records what an update window presenter has shown, and turns a window controller's state into
 * diagnostics for the control bus. UpdateWindowPresenter's operations only write into fState,
 * which a drawing subclass reads back. showWindow resets that state, so nothing from an earlier
 * window carries over. UpdateWindowDiagnostics reaches the current window through a getter and
 * keeps a snapshot of each window that posts CheckForUpdatesDone. It maps control bus actions onto
 * the controller's button handlers.
 */
#include "ui/UpdateWindowPresenter.h"

#include "ui/HeadlessUpdateWindowPresenter.h"

namespace {

// setCheckBox relies on this check before it indexes the checked array with a box number.
bool isValidBox(int32_t box)
{
    return box >= UpdateWindowBox::kUpdateReleaseNotes && box <= UpdateWindowBox::kUpgradeImageFile;
}

QVariantMap sectionMap(const UpdateWindowSection& section)
{
    return QVariantMap{
        {QStringLiteral("title"), section.title},
        {QStringLiteral("description"), section.description},
        {QStringLiteral("features"), section.features},
        {QStringLiteral("filesPrompt"), section.filesPrompt},
        {QStringLiteral("releaseNotes"), section.releaseNotesTitle},
        {QStringLiteral("imageFile"), section.imageFileTitle},
    };
}

} // namespace

bool UpdateWindowPresenterState::boxOffered(int32_t box) const
{
    if (!isValidBox(box))
        return false;
    // Boxes up to kUpdateImageFile belong to the update section and later ones to the upgrade
    // section. A box is offered only while its section is visible.
    return box <= UpdateWindowBox::kUpdateImageFile ? content.update.visible : content.upgrade.visible;
}

// ---------------------------------------------------------------------------------------------
// The presenter's record

void UpdateWindowPresenter::showWindow(
    const UpdateWindowContent& content, Zel_UpdateAvailableWindowController* controller)
{
    fControllerPtr = controller;
    // Resetting to a default state first clears the check boxes, the sheet, the opened files and
    // the closed flag left by any previous window.
    fState = {};
    fState.shown = true;
    fState.content = content;
}

void UpdateWindowPresenter::setCheckBox(int32_t box, bool checked)
{
    if (isValidBox(box))
        fState.checked[size_t(box)] = checked;
}

void UpdateWindowPresenter::setDownloadEnabled(bool enabled)
{
    fState.downloadEnabled = enabled;
}

void UpdateWindowPresenter::showProgressSheet(const QString& prompt, const QString& status, int32_t percent)
{
    fState.sheetShown = true;
    fState.sheetPrompt = prompt;
    fState.sheetStatus = status;
    // Percent is clamped to 0..100, so 130 is stored as 100 and -5 as 0.
    fState.percent = std::clamp(percent, 0, 100);
}

void UpdateWindowPresenter::updateProgressSheet(const QString& status, int32_t percent)
{
    fState.sheetStatus = status;
    fState.percent = std::clamp(percent, 0, 100);
}

void UpdateWindowPresenter::closeProgressSheet()
{
    fState.sheetShown = false;
}

void UpdateWindowPresenter::openFile(const QString& path)
{
    fState.openedFiles << path;
}

void UpdateWindowPresenter::closeWindow()
{
    fState.shown = false;
    fState.closed = true;
    // A closing window takes its progress sheet down with it.
    fState.sheetShown = false;
}

std::unique_ptr<UpdateWindowPresenter> UpdateWindowPresenter::create()
{
    // A null log target gives the headless presenter that logs nowhere.
    return std::make_unique<HeadlessUpdateWindowPresenter>(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

UpdateWindowDiagnostics::UpdateWindowDiagnostics(WindowGetter currentWindow) : fCurrentWindow(std::move(currentWindow))
{
    // Posted by the closing window itself, while it still exists.
    fObserver = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("CheckForUpdatesDone"), nullptr, [this](const Notification& notification) {
            // The notification's object is the closing controller, and notifications without one
            // are ignored. The snapshot has to be taken inside this callback, while the window can
            // still be read.
            const auto* window = static_cast<const Zel_UpdateAvailableWindowController*>(notification.object);
            if (!window)
                return;
            ++fClosedWindows;
            fLastClosed = windowState(*window);
        });
}

UpdateWindowDiagnostics::~UpdateWindowDiagnostics()
{
    // Unregistering here keeps the centre from calling the lambda, which captures this, after
    // destruction.
    NotificationCenter::defaultCenter().removeObserver(fObserver);
}

QVariantMap UpdateWindowDiagnostics::windowState(const Zel_UpdateAvailableWindowController& window)
{
    const UpdateWindowContent& content = window.content();
    QVariantList offered, checked;
    // Walks the box numbers in ascending order, so offered and checked come out sorted.
    for (int32_t box = UpdateWindowBox::kUpdateReleaseNotes; box <= UpdateWindowBox::kUpgradeImageFile; ++box) {
        const bool visible =
            box <= UpdateWindowBox::kUpdateImageFile ? content.update.visible : content.upgrade.visible;
        if (visible)
            offered << box;
        if (window.fileChecked(box))
            checked << box;
    }
    QVariantMap state{
        {QStringLiteral("title"), content.windowTitle},
        {QStringLiteral("prompt"), content.prompt},
        {QStringLiteral("summary"), content.summaryText()},
        {QStringLiteral("offered"), offered},
        {QStringLiteral("checked"), checked},
        {QStringLiteral("downloadEnabled"), window.downloadEnabled()},
        {QStringLiteral("downloading"), window.downloading()},
        {QStringLiteral("downloadFileState"), window.downloadFileState()},
        {QStringLiteral("downloadFolder"), window.downloadDirectoryPathname()},
        {QStringLiteral("closed"), window.closed()},
    };
    if (content.update.visible)
        state.insert(QStringLiteral("update"), sectionMap(content.update));
    if (content.upgrade.visible)
        state.insert(QStringLiteral("upgrade"), sectionMap(content.upgrade));
    // Only views derived from UpdateWindowPresenter keep a record of the sheet and the opened
    // files. Any other view adds none of these keys.
    if (const auto* presenter = dynamic_cast<const UpdateWindowPresenter*>(window.view())) {
        const UpdateWindowPresenterState& shown = presenter->state();
        state.insert(QStringLiteral("sheetShown"), shown.sheetShown);
        // The sheet texts and percent are reported only while the sheet is up, so values left from
        // a closed sheet are not shown.
        if (shown.sheetShown) {
            state.insert(QStringLiteral("sheetPrompt"), shown.sheetPrompt);
            state.insert(QStringLiteral("sheetStatus"), shown.sheetStatus);
            state.insert(QStringLiteral("percent"), shown.percent);
        }
        state.insert(QStringLiteral("openedFiles"), shown.openedFiles);
    }
    return state;
}

QVariantMap UpdateWindowDiagnostics::state() const
{
    QVariantMap result{{QStringLiteral("closedWindows"), fClosedWindows}};
    // A missing getter is treated the same as having no window.
    Zel_UpdateAvailableWindowController* window = fCurrentWindow ? fCurrentWindow() : nullptr;
    // A window that reports itself closed is left out, as if none were open.
    if (window && !window->closed())
        result.insert(QStringLiteral("window"), windowState(*window));
    if (!fLastClosed.isEmpty())
        result.insert(QStringLiteral("lastClosed"), fLastClosed);
    return result;
}

bool UpdateWindowDiagnostics::perform(const QString& action, const QList<int>& files, QString* reason)
{
    auto refuse = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    // The control bus vets the action and the file list first, and its refusal text is passed on
    // unchanged.
    const QString refusal = ControlBus::updateWindowActionRefusal(action, files);
    if (!refusal.isEmpty())
        return refuse(refusal);
    Zel_UpdateAvailableWindowController* window = fCurrentWindow ? fCurrentWindow() : nullptr;
    if (!window || window->closed())
        return refuse(QStringLiteral("no update window is open"));

    if (action == QLatin1String("cancel")) {
        // While a download runs the sheet covers the window: its Cancel stops the download.
        if (window->downloading())
            window->cancelDownload();
        else
            window->cancelButtonClicked();
        return true;
    }
    // Every action except cancel is refused while a download runs, so check, later and download
    // cannot change a window under its progress sheet.
    if (window->downloading())
        return refuse(QStringLiteral("a download is running; cancel it first"));
    if (action == QLatin1String("later")) {
        window->updateLaterButtonClicked();
        return true;
    }

    // check, download
    const UpdateWindowContent& content = window->content();
    // Every named file must belong to a visible section before any box changes. For example, an
    // upgrade box in a window showing only the update section is refused with nothing touched.
    for (int file : files) {
        const bool visible =
            file <= UpdateWindowBox::kUpdateImageFile ? content.update.visible : content.upgrade.visible;
        if (!visible)
            return refuse(QStringLiteral("file %1 is not offered in this window").arg(file));
    }
    // check sets exactly the named boxes and clears all others. download changes boxes only when
    // files are named, and otherwise keeps the current choice.
    if (action == QLatin1String("check") || !files.isEmpty()) {
        for (int32_t box = UpdateWindowBox::kUpdateReleaseNotes; box <= UpdateWindowBox::kUpgradeImageFile; ++box)
            window->setFileChecked(box, files.contains(box));
    }
    if (action == QLatin1String("check"))
        return true;
    // The controller's own downloadEnabled decides this; when it is off, the request is refused
    // instead of clicking.
    if (!window->downloadEnabled())
        return refuse(QStringLiteral("no file is chosen, so Download is disabled"));
    window->downloadButtonClicked();
    return true;
}

ControlBus::UpdateWindowHandlers UpdateWindowDiagnostics::handlers()
{
    ControlBus::UpdateWindowHandlers handlers;
    // The handlers capture this, so this object must outlive the control bus's use of them.
    handlers.updateWindow = [this] { return state(); };
    handlers.updateWindowAction = [this](const QString& action, const QList<int>& files, QString* reason) {
        return perform(action, files, reason);
    };
    return handlers;
}
