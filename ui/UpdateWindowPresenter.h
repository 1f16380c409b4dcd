#pragma once
// How the update window reaches the user. The window's logic (Zel_UpdateAvailableWindowController)
// decides what the window says and does; a presenter draws it and hands the user's clicks back.
// UpdateWindowPresenter keeps what every presenter has shown (the offer, the check boxes, the
// progress sheet, the files opened) readable; WidgetsUpdateWindowPresenter draws a Qt Widgets
// window, HeadlessUpdateWindowPresenter writes the offer to the shared log and is answered through
// `corvanectl update`. The application hands the update controller a factory of the one it picked.
//
// UpdateWindowDiagnostics serves the control bus: the state of the window on screen (or of the
// one closed last) and the actions a user could take in it.
#include "platform/ControlBus.h"
#include "platform/NotificationCenter.h"
#include "update/UpdateAvailableWindowController.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>

struct UpdateWindowPresenterState {
    bool shown = false;  // between showWindow and closeWindow
    bool closed = false; // closeWindow was called
    UpdateWindowContent content;
    std::array<bool, 5> checked{}; // index = box number (UpdateWindowBox)
    bool downloadEnabled = false;
    bool sheetShown = false;
    QString sheetPrompt;
    QString sheetStatus;
    int32_t percent = 0;
    QStringList openedFiles; // downloaded files, in the order they were opened

    bool boxOffered(int32_t box) const;
};

class UpdateWindowPresenter : public UpdateAvailableWindowView {
public:
    using Factory = std::function<std::unique_ptr<UpdateWindowPresenter>()>;

    // Each operation records what is shown; a subclass draws it after calling these.
    void showWindow(const UpdateWindowContent& content, Zel_UpdateAvailableWindowController* controller) override;
    void setCheckBox(int32_t box, bool checked) override;
    void setDownloadEnabled(bool enabled) override;
    void showProgressSheet(const QString& prompt, const QString& status, int32_t percent) override;
    void updateProgressSheet(const QString& status, int32_t percent) override;
    void closeProgressSheet() override;
    void openFile(const QString& path) override;
    void closeWindow() override;

    const UpdateWindowPresenterState& state() const { return fState; }
    // The logic the window answers to; nullptr before showWindow.
    Zel_UpdateAvailableWindowController* controller() const { return fControllerPtr; }

    // The presenter where no factory was handed in: a headless one that logs nowhere.
    static std::unique_ptr<UpdateWindowPresenter> create();

protected:
    UpdateWindowPresenterState fState;

private:
    QPointer<Zel_UpdateAvailableWindowController> fControllerPtr;
};

class UpdateWindowDiagnostics {
public:
    using WindowGetter = std::function<Zel_UpdateAvailableWindowController*()>;

    // currentWindow: the window the monitor controller holds, or nullptr.
    explicit UpdateWindowDiagnostics(WindowGetter currentWindow);
    ~UpdateWindowDiagnostics();
    UpdateWindowDiagnostics(const UpdateWindowDiagnostics&) = delete;
    UpdateWindowDiagnostics& operator=(const UpdateWindowDiagnostics&) = delete;

    // "window" (a{sv}, absent when no window is open), "closedWindows" (i, how many closed since
    // start) and "lastClosed" (a{sv}, the last closed window as it was when it closed).
    QVariantMap state() const;
    // The user's actions: "check" (exactly the given boxes checked), "download" (check the given
    // boxes when any, then Download), "later" (Update Later), "cancel" (the progress sheet's
    // Cancel while a download runs, else the window's Cancel). False with a reason when the
    // window could not take it; nothing changes then.
    bool perform(const QString& action, const QList<int>& files, QString* reason);

    ControlBus::UpdateWindowHandlers handlers();

    // One window's state: its texts, offered and checked boxes, Download, the sheet.
    static QVariantMap windowState(const Zel_UpdateAvailableWindowController& window);

private:
    WindowGetter fCurrentWindow;
    NotificationCenter::ObserverId fObserver = 0;
    int fClosedWindows = 0;
    QVariantMap fLastClosed;
};
