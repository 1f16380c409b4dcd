/*
 * Builds the dialog as a Qt Widgets window from a DialogContent and reports the user's clicks
 * through the callbacks handed to show. show rebuilds the whole window each time and keeps
 * pointers to the check box and the three buttons, so buttonClicked and pressButton can read and
 * drive them. close drops those pointers and schedules the window's deletion. Every route to a
 * button (its click, Escape, the close button, pressButton) ends in buttonClicked, which pairs the
 * button number with the check box state.
 */
#include "ui/WidgetsDialogPresenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Escape and the window's close button press the content's Escape button, or nothing.
class DialogWindow : public QDialog {
public:
    // Set by show; while it is empty, Escape and closing the window do nothing.
    std::function<void()> escapePressed;

protected:
    // Overriding reject keeps QDialog from hiding itself, so whether the window goes away is left
    // to the callback.
    void reject() override
    {
        if (escapePressed)
            escapePressed();
    }
    void closeEvent(QCloseEvent* event) override
    {
        // The close is ignored so the window stays up; only the Escape button's callback can end
        // the dialog, and with no shown Escape button the close button does nothing.
        event->ignore();
        reject();
    }
};

QStyle::StandardPixmap badgePixmap(int alertLevel)
{
    // Alert level 0 shows the information icon and 2 the critical one. Any other level, 1
    // included, shows the warning icon.
    switch (alertLevel) {
    case 0:
        return QStyle::SP_MessageBoxInformation;
    case 2:
        return QStyle::SP_MessageBoxCritical;
    default:
        return QStyle::SP_MessageBoxWarning;
    }
}

} // namespace

WidgetsDialogPresenter::WidgetsDialogPresenter() = default;

WidgetsDialogPresenter::~WidgetsDialogPresenter()
{
    if (fWindow) {
        fWindow->hide();
        fWindow->deleteLater();
    }
}

void WidgetsDialogPresenter::show(const DialogContent& content, DialogPresenterCallbacks callbacks)
{
    fContent = content;
    fCallbacks = std::move(callbacks);
    // deleteLater defers the old window's deletion to the event loop, so a show called from one of
    // its own click slots does not delete the widget still handling that signal.
    if (fWindow)
        fWindow->deleteLater();

    auto* window = new DialogWindow;
    fWindow = window;
    // Closing must not delete the window; close() and the destructor handle its deletion through
    // deleteLater.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(fContent.title);
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (fContent.aboveOtherWindows)
        flags |= Qt::WindowStaysOnTopHint;
    window->setWindowFlags(flags);

    auto* badge = new QLabel;
    badge->setObjectName(QLatin1String(kBadgeName));
    badge->setPixmap(window->style()->standardIcon(badgePixmap(fContent.alertLevel)).pixmap(64, 64));
    badge->setAlignment(Qt::AlignTop);
    badge->setAccessibleName(fContent.badgeName);

    auto* title = new QLabel(fContent.title);
    title->setObjectName(QLatin1String(kTitleName));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);

    auto* prompt = new QLabel(fContent.prompt);
    prompt->setObjectName(QLatin1String(kPromptName));
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWordWrap(true);
    prompt->setTextInteractionFlags(Qt::TextSelectableByMouse);
    prompt->setMinimumWidth(380);

    auto* timeStamp = new QLabel(fContent.timeStamp);
    timeStamp->setObjectName(QLatin1String(kTimeStampName));
    timeStamp->setTextFormat(Qt::PlainText);
    timeStamp->setVisible(!fContent.timeStamp.isEmpty());

    // The link text is shown as plain text inside the anchor; clicking it asks the controller.
    auto* moreInfo = new QLabel;
    moreInfo->setObjectName(QLatin1String(kMoreInfoName));
    moreInfo->setTextFormat(Qt::RichText);
    moreInfo->setText(QStringLiteral("<a href=\"more-info\">%1</a>").arg(fContent.moreInfoText.toHtmlEscaped()));
    moreInfo->setVisible(!fContent.moreInfoText.isEmpty());
    // The href is not looked at: any activated link calls moreInfoClicked.
    QObject::connect(moreInfo, &QLabel::linkActivated, window, [this](const QString&) {
        if (fCallbacks.moreInfoClicked)
            fCallbacks.moreInfoClicked();
    });

    auto* text = new QVBoxLayout;
    text->addWidget(title);
    text->addWidget(prompt);
    text->addWidget(timeStamp);
    text->addWidget(moreInfo);
    text->addStretch();

    auto* top = new QHBoxLayout;
    top->addWidget(badge);
    top->addLayout(text, 1);

    auto* help = new QToolButton;
    help->setObjectName(QLatin1String(kHelpButtonName));
    help->setText(QStringLiteral("?"));
    help->setToolTip(QStringLiteral("Help"));
    QObject::connect(help, &QToolButton::clicked, window, [this] {
        if (fCallbacks.helpClicked)
            fCallbacks.helpClicked();
    });

    // The check box is always created, but it starts unchecked and stays hidden unless the content
    // asks for it.
    fSuppressCheckbox = new QCheckBox(fContent.suppressCheckboxText);
    fSuppressCheckbox->setObjectName(QLatin1String(kSuppressCheckboxName));
    fSuppressCheckbox->setChecked(false);
    fSuppressCheckbox->setVisible(fContent.showSuppressCheckbox);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(help);
    buttons->addWidget(fSuppressCheckbox);
    buttons->addStretch();
    // The first button stands rightmost, the third leftmost.
    for (int button = 3; button >= 1; --button) {
        // button counts from 1, so button 3 uses buttonTitles[2] and fButtons[2].
        auto* push = new QPushButton(fContent.buttonTitles[size_t(button - 1)]);
        push->setObjectName(buttonObjectName(button));
        push->setVisible(fContent.buttonIsShown(button));
        // Auto-default is off on every button, so only returnKeyButton becomes the default button
        // that Return presses.
        push->setAutoDefault(false);
        push->setDefault(button == fContent.returnKeyButton);
        QObject::connect(push, &QPushButton::clicked, window, [this, button] { buttonClicked(button); });
        fButtons[size_t(button - 1)] = push;
        buttons->addWidget(push);
    }

    auto* layout = new QVBoxLayout(window);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    // The escape button number is copied now, but the lambda checks fContent when Escape is
    // pressed, so Escape never presses a hidden button.
    const int escapeButton = fContent.escapeKeyButton;
    window->escapePressed = [this, escapeButton] {
        if (fContent.buttonIsShown(escapeButton))
            buttonClicked(escapeButton);
    };

    window->adjustSize();
    window->show();
    window->raise();
    window->activateWindow();
}

void WidgetsDialogPresenter::buttonClicked(int button)
{
    // The check box counts only while the content shows it; a hidden one reports false even if
    // checked.
    const bool checked = fContent.showSuppressCheckbox && fSuppressCheckbox && fSuppressCheckbox->isChecked();
    // The callback may close and destroy this presenter: take a copy first.
    const auto clicked = fCallbacks.buttonClicked;
    if (clicked)
        clicked(button, checked);
}

void WidgetsDialogPresenter::close()
{
    if (fWindow) {
        fWindow->hide();
        fWindow->deleteLater();
    }
    // Clearing the pointers makes isShown false and keeps pressButton away from widgets that are
    // about to be deleted.
    fWindow = nullptr;
    fSuppressCheckbox = nullptr;
    fButtons = {};
}

void WidgetsDialogPresenter::setAboveOtherWindows(bool above)
{
    fContent.aboveOtherWindows = above;
    // There is nothing to redraw when no window exists or the flag already matches; fContent keeps
    // the choice for the next show.
    if (!fWindow || fWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == above)
        return;
    const bool visible = fWindow->isVisible();
    fWindow->setWindowFlag(Qt::WindowStaysOnTopHint, above); // hides the window
    // Only a window that was visible before is shown again; a hidden one stays hidden with the new
    // flag.
    if (visible) {
        fWindow->show();
        fWindow->raise();
        fWindow->activateWindow();
    }
}

bool WidgetsDialogPresenter::isShown() const
{
    return fWindow && fWindow->isVisible();
}

bool WidgetsDialogPresenter::pressButton(int button, bool suppressChecked, QString* reason)
{
    if (!isShown()) {
        if (reason)
            *reason = QStringLiteral("no dialog is shown");
        return false;
    }
    // DialogContent::canPress decides whether the button and check box value are acceptable, and
    // fills reason when they are not.
    if (!fContent.canPress(button, suppressChecked, reason))
        return false;
    fSuppressCheckbox->setChecked(suppressChecked);
    // Clicking the real button runs the same clicked slot as a user's click, check box state
    // included.
    fButtons[size_t(button - 1)]->click();
    return true;
}
