#pragma once
// How a dialog reaches the user. The dialog controllers decide everything a dialog says and does;
// a presenter only shows the content it is given and reports what the user did. Two presenters
// exist: a Qt Widgets window for a desktop session and a headless one that keeps the dialog
// readable for `corvanectl dialogs` and writes each dialog to the shared log. The application
// hands the dialog controllers a factory of the one it picked at start-up.
#include <QString>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>

// Everything a presenter shows, fixed when the dialog is shown.
struct DialogContent {
    int alertLevel = 1; // 0 information, 1 caution, 2 stop
    QString badgeName;  // "DialogInfoBadge", "DialogCautionBadge" or "DialogStopBadge"
    QString title;
    QString prompt;
    QString timeStamp;    // the whole line, "" for none
    QString moreInfoText; // the link's text, "" for no link
    QString moreInfoURL;
    std::array<QString, 3> buttonTitles; // "" hides a button
    bool showSuppressCheckbox = false;
    QString suppressCheckboxText;
    int returnKeyButton = 1; // the button Return presses, 0 none
    int escapeKeyButton = 0; // the button Escape presses, 0 none
    int helpHint = 0;
    bool aboveOtherWindows = false;
    bool visibleWithoutLogin = false;

    bool buttonIsShown(int button) const
    {
        return button >= 1 && button <= 3 && !buttonTitles[size_t(button - 1)].isEmpty();
    }
    // Whether a user could press this button (with the check box on, when suppressChecked);
    // false with a reason otherwise.
    bool canPress(int button, bool suppressChecked, QString* reason) const;
    QVariantMap toVariantMap() const;
};

struct DialogPresenterCallbacks {
    std::function<void(int button, bool suppressChecked)> buttonClicked;
    std::function<void()> helpClicked;
    std::function<void()> moreInfoClicked;
};

class DialogPresenter {
public:
    using Factory = std::function<std::unique_ptr<DialogPresenter>()>;

    virtual ~DialogPresenter() = default;

    virtual void show(const DialogContent& content, DialogPresenterCallbacks callbacks) = 0;
    virtual void close() = 0;
    virtual bool isShown() const = 0;
    virtual const DialogContent& content() const = 0;
    // Keeps the shown window above other windows (the modal-panel level) or not.
    virtual void setAboveOtherWindows(bool above) = 0;
    // Presses a button as the user would: sets the check box, then clicks. False with a reason
    // when the dialog is not shown or the button or check box is not there.
    virtual bool pressButton(int button, bool suppressChecked, QString* reason) = 0;

    // The presenter where no factory was handed in: a headless one that logs nowhere.
    static std::unique_ptr<DialogPresenter> create();
};
