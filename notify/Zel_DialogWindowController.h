#pragma once
// The shared dialog window: the content fields a dialog is filled with, and the behaviour every
// dialog has - badge by alert level, button titles (an untitled button is hidden), the help
// button, the check box that keeps a dialog from being shown again, Return and Escape, and the
// order of events when a button is clicked. What the dialog looks like on screen belongs to the
// DialogPresenter the application chose.
#include "ui/DialogPresenter.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// What the application controller offers its dialogs. Absent entries fall back to: help hint 0,
// no help page, the preferences' suppressed-dialog keys, no quit, the shared workspace for links,
// and DialogPresenter::create for the presenter.
struct DialogApplicationHooks {
    std::function<int()> defaultHelpHint;
    std::function<void(int helpHint)> openHelpPageWithHelpHint;
    std::function<bool(const QString& key)> suppressDialogWithKey;
    std::function<void(const QString& key)> setSuppressDialogWithKey;
    std::function<void()> handleQuit;
    std::function<bool(const QString& url)> openURL;
    DialogPresenter::Factory createPresenter;
};

class Zel_DialogWindowController {
public:
    static constexpr const char* kSuppressDialogTextKey = "kSuppressDialogText";

    explicit Zel_DialogWindowController(DialogApplicationHooks hooks);
    virtual ~Zel_DialogWindowController();
    Zel_DialogWindowController(const Zel_DialogWindowController&) = delete;
    Zel_DialogWindowController& operator=(const Zel_DialogWindowController&) = delete;

    // Puts the content into the window (badge, buttons, title and prompt, check box), once.
    void windowDidLoad();
    virtual void showWindow();
    virtual void setWindowLevel(int level);
    virtual void setCanBecomeVisibleWithoutLogin(bool canBecomeVisible);
    // A click on button 1, 2 or 3 with the check box on or off: the button's action, then the
    // suppress key, then quitting when asked for, then the window closes.
    void handleButtonClicked(int button, bool suppressCheckboxOn);
    // Return and Escape: the button each presses, 0 for none.
    int returnKeyButton() const;
    int escapeKeyButton() const;
    virtual void handleDialogButtonAction(int32_t button);
    // Closes the window; windowDidClose runs once.
    virtual void close();
    // The user turned this dialog off earlier (only dialogs with a suppress key can be).
    virtual bool suppressDialog() const;
    void openHelp();
    void openMoreInfo();

    bool isWindowShown() const { return fPresenter && fPresenter->isShown(); }
    bool isClosed() const { return fClosed; }
    int modalResult() const { return fModalResult; }
    int windowLevel() const { return fWindowLevel; }
    bool canBecomeVisibleWithoutLogin() const { return fCanBecomeVisibleWithoutLogin; }
    DialogPresenter* presenter() const { return fPresenter.get(); }
    // The content as the window shows it (filled from the fields when the window loads).
    DialogContent content() const;

    int32_t alertLevel() const { return fAlertLevel; }
    const QString& titleString() const { return fTitleStringPtr; }
    const QString& promptString() const { return fPromptStringPtr; }
    const QString& timeStampString() const { return fTimeStampStringPtr; }
    const QString& moreInfoString() const { return fMoreInfoStringPtr; }
    const QString& moreInfoURLString() const { return fMoreInfoURL_StringPtr; }
    const QString& firstButtonString() const { return fFirstButtonStringPtr; }
    const QString& secondButtonString() const { return fSecondButtonStringPtr; }
    const QString& thirdButtonString() const { return fThirdButtonStringPtr; }
    const QString& suppressDialogKey() const { return fSuppressDialogKeyPtr; }
    int32_t helpHint() const { return fHelpHint; }

    static QString badgeNameForAlertLevel(int32_t alertLevel);
    // Fills %1 to %9 of a format with the arguments in one pass: inserted text is never looked at
    // again, and a placeholder without an argument stays as it is.
    static QString fillPlaceholders(const QString& format, const QStringList& arguments);

protected:
    virtual void windowDidClose() { }

    DialogApplicationHooks fHooks;

    int32_t fAlertLevel = 0;
    QString fTitleStringPtr;
    QString fPromptStringPtr;
    QString fTimeStampStringPtr;
    QString fMoreInfoStringPtr;
    QString fMoreInfoURL_StringPtr;
    QString fFirstButtonStringPtr;
    QString fSecondButtonStringPtr;
    QString fThirdButtonStringPtr;
    QString fSuppressDialogKeyPtr; // "" hides the check box
    int32_t fReturnKeyButton = 1;
    int32_t fCommandPeriodKeyButton = 0;
    bool fQuitResultValid = false;
    int32_t fQuitResult = 0;
    int32_t fHelpHint = 0;

private:
    DialogContent fContent;
    bool fLoaded = false;
    bool fClosed = false;
    int fModalResult = 0;
    int fWindowLevel = 0;
    bool fCanBecomeVisibleWithoutLogin = false;
    std::unique_ptr<DialogPresenter> fPresenter;
};
