/*
 * Builds the update window and its progress sheet as Qt Widgets dialogs and passes every click to
 * the window's logic. The logic is looked up through controller() when the click happens, and
 * nothing is done when it returns nullptr. Each override first calls the base presenter, then
 * copies the change onto the widgets if they exist. showWindow builds a new window each time it is
 * called. The sheet is built on the first showProgressSheet as a child of the window and is then
 * reused. Check boxes are kept in fBoxes by box number so that setCheckBox can reach them.
 */
#include "ui/WidgetsUpdateWindowPresenter.h"

#include "platform/Workspace.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Escape and the window manager's close button run `cancelled` instead of closing on their own:
// the window's logic decides when the window goes.
class UpdateDialog : public QDialog {
public:
    using QDialog::QDialog;
    // Left empty, Escape and the close button do nothing at all.
    std::function<void()> cancelled;

protected:
    // QDialog::reject is not called, so the dialog is never hidden here; only closeWindow or
    // closeProgressSheet hide it.
    void reject() override
    {
        if (cancelled)
            cancelled();
    }
    void closeEvent(QCloseEvent* event) override
    {
        // Ignoring the event keeps the window open, and reject then passes the request on to
        // cancelled.
        event->ignore();
        reject();
    }
};

// An empty text hides the label, so the layout leaves no gap for it.
QLabel* makeLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText); // texts from the versions list are never markup
    label->setVisible(!text.isEmpty());
    return label;
}

} // namespace

WidgetsUpdateWindowPresenter::WidgetsUpdateWindowPresenter(Workspace* workspace) : fWorkspacePtr(workspace)
{
}

// Hiding takes effect at once, while deleteLater waits until control returns to the event loop.
// The sheet is a child of the window and is deleted with it, so here it is only hidden.
WidgetsUpdateWindowPresenter::~WidgetsUpdateWindowPresenter()
{
    // The window's logic owns this presenter and may be going away from inside a click.
    if (fSheet)
        fSheet->hide();
    if (fWindow) {
        fWindow->hide();
        fWindow->deleteLater();
    }
}

// Builds a framed panel of labels and two check boxes numbered firstBox and firstBox + 1. fBoxes
// has five slots indexed by box number, so firstBox + 1 must not be more than 4.
QWidget* WidgetsUpdateWindowPresenter::makeSection(
    const char* name, const UpdateWindowSection& section, int32_t firstBox)
{
    const QString base = QLatin1String(name);
    auto* frame = new QFrame(fWindow);
    frame->setObjectName(base);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    QLabel* title = makeLabel(base + QStringLiteral("Title"), section.title, frame);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(makeLabel(base + QStringLiteral("Description"), section.description, frame));
    layout->addWidget(makeLabel(base + QStringLiteral("Features"), section.features, frame));
    layout->addWidget(makeLabel(base + QStringLiteral("FilesPrompt"), section.filesPrompt, frame));
    // The first box is the release-notes box and the second is the image-file box.
    const QString titles[2] = {section.releaseNotesTitle, section.imageFileTitle};
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t box = firstBox + i;
        auto* checkBox = new QCheckBox(titles[i], frame);
        checkBox->setObjectName(checkBoxObjectName(box));
        // A section that is not offered gets disabled boxes as well as a hidden frame.
        checkBox->setEnabled(section.visible);
        // The box is the context object, so the connection goes when the box is destroyed.
        QObject::connect(checkBox, &QCheckBox::clicked, checkBox, [this, box](bool checked) {
            if (Zel_UpdateAvailableWindowController* window = controller())
                window->setFileChecked(box, checked);
        });
        // Stored so that setCheckBox can later change the box without sending the change back to
        // the logic.
        fBoxes[size_t(box)] = checkBox;
        layout->addWidget(checkBox);
    }
    frame->setVisible(section.visible);
    return frame;
}

void WidgetsUpdateWindowPresenter::showWindow(
    const UpdateWindowContent& content, Zel_UpdateAvailableWindowController* windowLogic)
{
    // The base records the content and the logic first, so controller() returns windowLogic inside
    // the lambdas below.
    UpdateWindowPresenter::showWindow(content, windowLogic);
    // The earlier window is deleted later rather than at once, because this call may come from
    // inside one of that window's own click handlers.
    if (fWindow)
        fWindow->deleteLater();
    // The old boxes belong to the old window, so their pointers are cleared before new ones are
    // made.
    fBoxes = {};

    // No parent, so this is a top-level window; fWindow clears itself when the dialog is deleted.
    auto* window = new UpdateDialog;
    fWindow = window;
    // Escape and the close button act exactly as the Cancel button does.
    window->cancelled = [this] {
        if (Zel_UpdateAvailableWindowController* logic = this->controller())
            logic->cancelButtonClicked();
    };
    window->setWindowTitle(content.windowTitle);
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    window->setModal(false);

    auto* layout = new QVBoxLayout(window);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(window);
    icon->setObjectName(QStringLiteral("icon"));
    const QIcon appIcon = QApplication::windowIcon();
    // With no application icon set, the style's information icon is used; either way it is drawn
    // at 48 by 48.
    icon->setPixmap(appIcon.isNull() ? window->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48)
                                     : appIcon.pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
    // The stretch factor of 1 gives the prompt all the width left beside the icon.
    top->addWidget(makeLabel(QLatin1String(kPromptName), content.prompt, window), 1);
    layout->addLayout(top);
    layout->addWidget(makeSection(kUpdateSectionName, content.update, UpdateWindowBox::kUpdateReleaseNotes));
    layout->addWidget(makeSection(kUpgradeSectionName, content.upgrade, UpdateWindowBox::kUpgradeReleaseNotes));

    auto* buttons = new QHBoxLayout;
    auto* later = new QPushButton(content.updateLaterTitle, window);
    later->setObjectName(QLatin1String(kUpdateLaterButtonName));
    // Only Download is the default button, so Enter triggers it and never Later or Cancel.
    later->setAutoDefault(false);
    auto* cancel = new QPushButton(content.cancelTitle, window);
    cancel->setObjectName(QLatin1String(kCancelButtonName));
    cancel->setAutoDefault(false);
    fDownloadButton = new QPushButton(content.downloadTitle, window);
    fDownloadButton->setObjectName(QLatin1String(kDownloadButtonName));
    fDownloadButton->setDefault(true);
    buttons->addWidget(later);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(fDownloadButton);
    layout->addLayout(buttons);

    // These connections use the window as their context, so they are dropped when it is deleted.
    QObject::connect(later, &QPushButton::clicked, window, [this] {
        if (Zel_UpdateAvailableWindowController* logic = controller())
            logic->updateLaterButtonClicked();
    });
    QObject::connect(cancel, &QPushButton::clicked, window, [this] {
        if (Zel_UpdateAvailableWindowController* logic = controller())
            logic->cancelButtonClicked();
    });
    QObject::connect(fDownloadButton, &QPushButton::clicked, window, [this] {
        if (Zel_UpdateAvailableWindowController* logic = controller())
            logic->downloadButtonClicked();
    });

    window->setMinimumWidth(460);
    window->adjustSize(); // hidden sections take no room
    window->show();
    window->raise();
    window->activateWindow();
}

// Boxes outside 1 to 4, or boxes not yet built, change only the base state. The signal blocker
// silences the box for the length of this call, so the change is not reported back to the logic.
void WidgetsUpdateWindowPresenter::setCheckBox(int32_t box, bool checked)
{
    UpdateWindowPresenter::setCheckBox(box, checked);
    if (box < 1 || box > 4 || !fBoxes[size_t(box)])
        return;
    const QSignalBlocker blocker(fBoxes[size_t(box)]);
    fBoxes[size_t(box)]->setChecked(checked);
}

void WidgetsUpdateWindowPresenter::setDownloadEnabled(bool enabled)
{
    UpdateWindowPresenter::setDownloadEnabled(enabled);
    // There is no button before the first showWindow, so there is nothing to enable or disable.
    if (fDownloadButton)
        fDownloadButton->setEnabled(enabled);
}

// The sheet is a window-modal child of the window, so it blocks input to that window only. Escape,
// the close button and its Cancel button all call cancelDownload. The title and button text come
// from the content that the base recorded in showWindow, and both labels start out empty and
// hidden.
void WidgetsUpdateWindowPresenter::buildSheet()
{
    auto* sheet = new UpdateDialog(fWindow);
    fSheet = sheet;
    sheet->cancelled = [this] {
        if (Zel_UpdateAvailableWindowController* logic = controller())
            logic->cancelDownload();
    };
    sheet->setObjectName(QStringLiteral("progressSheet"));
    sheet->setWindowTitle(fState.content.windowTitle);
    sheet->setWindowFlags(Qt::Sheet | Qt::WindowStaysOnTopHint);
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    fSheetPrompt = makeLabel(QLatin1String(kSheetPromptName), QString(), sheet);
    QFont bold = fSheetPrompt->font();
    bold.setBold(true);
    fSheetPrompt->setFont(bold);
    fSheetStatus = makeLabel(QLatin1String(kSheetStatusName), QString(), sheet);
    fSheetProgress = new QProgressBar(sheet);
    fSheetProgress->setObjectName(QLatin1String(kSheetProgressName));
    fSheetProgress->setRange(0, 100);
    fSheetProgress->setTextVisible(true);
    fSheetProgress->setFormat(QStringLiteral("%p%"));
    auto* cancel = new QPushButton(fState.content.cancelTitle, sheet);
    cancel->setObjectName(QLatin1String(kSheetCancelButtonName));
    QObject::connect(cancel, &QPushButton::clicked, sheet, [this] {
        if (Zel_UpdateAvailableWindowController* logic = controller())
            logic->cancelDownload();
    });
    layout->addWidget(fSheetPrompt);
    layout->addWidget(fSheetStatus);
    layout->addWidget(fSheetProgress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    sheet->setMinimumWidth(400);
}

void WidgetsUpdateWindowPresenter::showProgressSheet(const QString& prompt, const QString& status, int32_t percent)
{
    UpdateWindowPresenter::showProgressSheet(prompt, status, percent);
    // Without a window there is nothing for the sheet to cover, so only the base records the
    // request.
    if (!fWindow)
        return;
    if (!fSheet)
        buildSheet();
    fSheetPrompt->setText(prompt);
    fSheetPrompt->setVisible(!prompt.isEmpty());
    fSheetStatus->setText(status);
    fSheetStatus->setVisible(!status.isEmpty());
    // fState.percent, as the base recorded it, is shown rather than the raw argument.
    fSheetProgress->setValue(fState.percent);
    fSheet->adjustSize();
    // Centred over the window's upper part, as a sheet would hang from it.
    const QRect frame = fWindow->geometry();
    // For example, a window at x = 100 that is 460 wide and a sheet that is 400 wide give x = 100
    // + 30 = 130, and the sheet sits 24 pixels below the window's top.
    fSheet->move(frame.x() + (frame.width() - fSheet->width()) / 2, frame.y() + 24);
    fSheet->show();
    fSheet->raise();
}

void WidgetsUpdateWindowPresenter::updateProgressSheet(const QString& status, int32_t percent)
{
    UpdateWindowPresenter::updateProgressSheet(status, percent);
    // A sheet that was closed is updated while hidden and is not shown again.
    if (!fSheet)
        return;
    fSheetStatus->setText(status);
    fSheetStatus->setVisible(!status.isEmpty());
    fSheetProgress->setValue(fState.percent);
}

void WidgetsUpdateWindowPresenter::closeProgressSheet()
{
    UpdateWindowPresenter::closeProgressSheet();
    // The sheet is hidden, not deleted, so the next showProgressSheet reuses it.
    if (fSheet)
        fSheet->hide();
}

void WidgetsUpdateWindowPresenter::openFile(const QString& path)
{
    UpdateWindowPresenter::openFile(path);
    // With no workspace given to the constructor, the shared one is used.
    Workspace* workspace = fWorkspacePtr ? fWorkspacePtr : Workspace::sharedWorkspace();
    workspace->openFile(path);
}

void WidgetsUpdateWindowPresenter::closeWindow()
{
    UpdateWindowPresenter::closeWindow();
    // Both dialogs are only hidden; the window is deleted by the next showWindow or by the
    // destructor.
    if (fSheet)
        fSheet->hide();
    if (fWindow)
        fWindow->hide();
}
