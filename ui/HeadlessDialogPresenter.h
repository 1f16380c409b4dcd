#pragma once
// The presenter without a desktop: the dialog stays readable (and answerable) through the
// control interface's diagnostics, and each dialog shown becomes one line of the shared log.
#include "ui/DialogPresenter.h"

class HeadlessDialogPresenter : public DialogPresenter {
public:
    using LogSink = std::function<void(const QString& line)>;

    explicit HeadlessDialogPresenter(LogSink log) : fLog(std::move(log)) { }

    void show(const DialogContent& content, DialogPresenterCallbacks callbacks) override;
    void close() override { fShown = false; }
    bool isShown() const override { return fShown; }
    const DialogContent& content() const override { return fContent; }
    void setAboveOtherWindows(bool above) override { fContent.aboveOtherWindows = above; }
    bool pressButton(int button, bool suppressChecked, QString* reason) override;

    // The log line of a dialog: its title and prompt on one line.
    static QString logLine(const DialogContent& content);

private:
    LogSink fLog;
    DialogContent fContent;
    DialogPresenterCallbacks fCallbacks;
    bool fShown = false;
};
