#pragma once
// The update window as a Qt Widgets window kept above other windows: the prompt, a section for
// the offered update and one for the offered upgrade (title, description, features and two
// check boxes each; a section not offered is hidden and the window shrinks), and the buttons
// Update Later, Cancel and Download. While a file downloads a window-modal progress sheet covers
// it: prompt, status line, percentage and a Cancel button. Closing the window or Escape is
// Cancel; alerts are raised by the window's logic, not drawn here.
#include "ui/UpdateWindowPresenter.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class Workspace;

class WidgetsUpdateWindowPresenter : public UpdateWindowPresenter {
public:
    // workspace opens the downloaded files; nullptr: the shared workspace.
    explicit WidgetsUpdateWindowPresenter(Workspace* workspace = nullptr);
    ~WidgetsUpdateWindowPresenter() override;

    void showWindow(const UpdateWindowContent& content, Zel_UpdateAvailableWindowController* controller) override;
    void setCheckBox(int32_t box, bool checked) override;
    void setDownloadEnabled(bool enabled) override;
    void showProgressSheet(const QString& prompt, const QString& status, int32_t percent) override;
    void updateProgressSheet(const QString& status, int32_t percent) override;
    void closeProgressSheet() override;
    void openFile(const QString& path) override;
    void closeWindow() override;

    // The window and its sheet, for tests and screenshots; nullptr before they are first shown.
    QDialog* window() const { return fWindow; }
    QDialog* sheet() const { return fSheet; }

    // Object names of the controls.
    static constexpr const char* kPromptName = "prompt";
    static constexpr const char* kUpdateSectionName = "updateSection";
    static constexpr const char* kUpgradeSectionName = "upgradeSection";
    static constexpr const char* kDownloadButtonName = "download";
    static constexpr const char* kUpdateLaterButtonName = "updateLater";
    static constexpr const char* kCancelButtonName = "cancel";
    static constexpr const char* kSheetPromptName = "sheetPrompt";
    static constexpr const char* kSheetStatusName = "sheetStatus";
    static constexpr const char* kSheetProgressName = "sheetProgress";
    static constexpr const char* kSheetCancelButtonName = "sheetCancel";
    // "box1" to "box4"; the section's labels are "<section>Title", "<section>Description",
    // "<section>Features" and "<section>FilesPrompt".
    static QString checkBoxObjectName(int32_t box) { return QStringLiteral("box%1").arg(box); }

private:
    QWidget* makeSection(const char* name, const UpdateWindowSection& section, int32_t firstBox);
    void buildSheet();

    Workspace* fWorkspacePtr;
    QPointer<QDialog> fWindow;
    QPointer<QDialog> fSheet;
    std::array<QCheckBox*, 5> fBoxes{}; // index = box number
    QPushButton* fDownloadButton = nullptr;
    QLabel* fSheetPrompt = nullptr;
    QLabel* fSheetStatus = nullptr;
    QProgressBar* fSheetProgress = nullptr;
};
