#pragma once
// The dialog as a Qt Widgets window: badge, title, prompt, time stamp line, "more information"
// link, up to three buttons (untitled ones hidden), a help button and the optional check box.
// Return presses the content's Return button, Escape (and closing the window) its Escape button.
#include "ui/DialogPresenter.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

class WidgetsDialogPresenter : public DialogPresenter {
public:
    WidgetsDialogPresenter();
    ~WidgetsDialogPresenter() override;

    void show(const DialogContent& content, DialogPresenterCallbacks callbacks) override;
    void close() override;
    bool isShown() const override;
    const DialogContent& content() const override { return fContent; }
    void setAboveOtherWindows(bool above) override;
    bool pressButton(int button, bool suppressChecked, QString* reason) override;

    // The window, for tests and screenshots; nullptr before show().
    QDialog* window() const { return fWindow; }

    // Object names of the window's controls.
    static constexpr const char* kBadgeName = "badge";
    static constexpr const char* kTitleName = "title";
    static constexpr const char* kPromptName = "prompt";
    static constexpr const char* kTimeStampName = "timeStamp";
    static constexpr const char* kMoreInfoName = "moreInfo";
    static constexpr const char* kHelpButtonName = "help";
    static constexpr const char* kSuppressCheckboxName = "suppress";
    static QString buttonObjectName(int button) { return QStringLiteral("button%1").arg(button); }

private:
    void buttonClicked(int button);

    DialogContent fContent;
    DialogPresenterCallbacks fCallbacks;
    QPointer<QDialog> fWindow;
    QCheckBox* fSuppressCheckbox = nullptr;
    std::array<QPushButton*, 3> fButtons{};
};
