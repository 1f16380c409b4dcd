#include "notify/Zel_DialogWindowController.h"

#include "platform/Localized.h"
#include "platform/Workspace.h"
#include "prefs/Preferences.h"

Zel_DialogWindowController::Zel_DialogWindowController(DialogApplicationHooks hooks) : fHooks(std::move(hooks))
{
    fHelpHint = fHooks.defaultHelpHint ? fHooks.defaultHelpHint() : 0;
}

Zel_DialogWindowController::~Zel_DialogWindowController() = default;

QString Zel_DialogWindowController::badgeNameForAlertLevel(int32_t alertLevel)
{
    switch (alertLevel) {
    case 0:
        return QStringLiteral("DialogInfoBadge");
    case 2:
        return QStringLiteral("DialogStopBadge");
    default:
        return QStringLiteral("DialogCautionBadge");
    }
}

QString Zel_DialogWindowController::fillPlaceholders(const QString& format, const QStringList& arguments)
{
    QString result;
    result.reserve(format.size());
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar next = format.at(i + 1);
            const int index = next.digitValue();
            if (index >= 1 && index <= 9 && index <= arguments.size()) {
                result += arguments.at(index - 1);
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

int Zel_DialogWindowController::returnKeyButton() const
{
    return fReturnKeyButton >= 1 && fReturnKeyButton <= 3 ? fReturnKeyButton : 0;
}

int Zel_DialogWindowController::escapeKeyButton() const
{
    if (fCommandPeriodKeyButton >= 1 && fCommandPeriodKeyButton <= 3)
        return fCommandPeriodKeyButton;
    // Without a choice, Escape presses the first button when it is the only one with a title.
    if (fCommandPeriodKeyButton == 0 && !fFirstButtonStringPtr.isEmpty() && fSecondButtonStringPtr.isEmpty() &&
        fThirdButtonStringPtr.isEmpty())
        return 1;
    return 0;
}

void Zel_DialogWindowController::windowDidLoad()
{
    if (fLoaded)
        return;
    fLoaded = true;
    // Badge, button titles, title and prompt, check box - in that order.
    fContent.alertLevel = fAlertLevel;
    fContent.badgeName = badgeNameForAlertLevel(fAlertLevel);
    fContent.buttonTitles = {fFirstButtonStringPtr, fSecondButtonStringPtr, fThirdButtonStringPtr};
    fContent.title = fTitleStringPtr;
    fContent.prompt = fPromptStringPtr;
    fContent.showSuppressCheckbox = !fSuppressDialogKeyPtr.isEmpty();
    fContent.suppressCheckboxText = fContent.showSuppressCheckbox ? Localized(kSuppressDialogTextKey) : QString();
    fContent.timeStamp = fTimeStampStringPtr;
    fContent.moreInfoText = fMoreInfoStringPtr;
    fContent.moreInfoURL = fMoreInfoURL_StringPtr;
    fContent.returnKeyButton = returnKeyButton();
    fContent.escapeKeyButton = escapeKeyButton();
    fContent.helpHint = fHelpHint;
}

DialogContent Zel_DialogWindowController::content() const
{
    if (fLoaded)
        return fContent;
    // Not loaded yet: what loading would put into the window.
    Zel_DialogWindowController* self = const_cast<Zel_DialogWindowController*>(this);
    self->windowDidLoad();
    return fContent;
}

void Zel_DialogWindowController::showWindow()
{
    if (fClosed)
        return;
    windowDidLoad();
    fContent.aboveOtherWindows = fWindowLevel >= 8;
    fContent.visibleWithoutLogin = fCanBecomeVisibleWithoutLogin;
    if (!fPresenter)
        fPresenter = fHooks.createPresenter ? fHooks.createPresenter() : DialogPresenter::create();
    if (!fPresenter)
        return;
    DialogPresenterCallbacks callbacks;
    callbacks.buttonClicked = [this](int button, bool checked) { handleButtonClicked(button, checked); };
    callbacks.helpClicked = [this] { openHelp(); };
    callbacks.moreInfoClicked = [this] { openMoreInfo(); };
    fPresenter->show(fContent, std::move(callbacks));
}

void Zel_DialogWindowController::setWindowLevel(int level)
{
    fWindowLevel = level;
    fContent.aboveOtherWindows = level >= 8;
    if (fPresenter)
        fPresenter->setAboveOtherWindows(level >= 8);
}

void Zel_DialogWindowController::setCanBecomeVisibleWithoutLogin(bool canBecomeVisible)
{
    fCanBecomeVisibleWithoutLogin = canBecomeVisible;
    fContent.visibleWithoutLogin = canBecomeVisible;
}

void Zel_DialogWindowController::handleButtonClicked(int button, bool suppressCheckboxOn)
{
    if (fClosed || button < 1 || button > 3)
        return;
    handleDialogButtonAction(button);
    if (!fSuppressDialogKeyPtr.isEmpty() && suppressCheckboxOn) {
        if (fHooks.setSuppressDialogWithKey)
            fHooks.setSuppressDialogWithKey(fSuppressDialogKeyPtr);
        else if (Preferences* preferences = Preferences::preferencesPtr())
            preferences->setSuppressDialogWithKey(fSuppressDialogKeyPtr);
    }
    if (fQuitResultValid && button == fQuitResult && fHooks.handleQuit)
        fHooks.handleQuit();
    fModalResult = button;
    close();
}

void Zel_DialogWindowController::handleDialogButtonAction(int32_t)
{
}

void Zel_DialogWindowController::close()
{
    if (fClosed)
        return;
    fClosed = true;
    if (fPresenter)
        fPresenter->close();
    windowDidClose();
}

bool Zel_DialogWindowController::suppressDialog() const
{
    if (fSuppressDialogKeyPtr.isEmpty())
        return false;
    if (fHooks.suppressDialogWithKey)
        return fHooks.suppressDialogWithKey(fSuppressDialogKeyPtr);
    const Preferences* preferences = Preferences::preferencesPtr();
    return preferences && preferences->suppressDialogWithKey(fSuppressDialogKeyPtr);
}

void Zel_DialogWindowController::openHelp()
{
    if (fHooks.openHelpPageWithHelpHint)
        fHooks.openHelpPageWithHelpHint(fHelpHint);
}

void Zel_DialogWindowController::openMoreInfo()
{
    if (fMoreInfoURL_StringPtr.isEmpty())
        return;
    if (fHooks.openURL)
        fHooks.openURL(fMoreInfoURL_StringPtr);
    else
        Workspace::sharedWorkspace()->openURL(QUrl(fMoreInfoURL_StringPtr));
}
