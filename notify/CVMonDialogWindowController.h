#pragma once
// The agent's dialog for one ErrorRecord: picks the title, prompt, badge, help topic, buttons and
// "more information" link by the record's event code or alert panel number, fills the prompt
// from the record, and carries out what the buttons do (open the page about disappearing disks,
// start a mirror rebuild). Closing tells the event pipeline so the next dialog can come up.
#include "core/ErrorRecord.h"
#include "core/EventPipeline.h"
#include "notify/Zel_DialogWindowController.h"

#include <memory>

class CVMonDialogWindowController : public Zel_DialogWindowController, public PipelineDialogController {
public:
    // How a prompt takes its arguments from the record.
    enum class ArgumentRule { None, D, V, VN, VD };

    // monitor: the pipeline that shows this dialog (may be null in tests of the texts alone).
    CVMonDialogWindowController(const ErrorRecordPtr& record, EventPipeline* monitor, DialogApplicationHooks hooks);
    // None when there is no record.
    static std::unique_ptr<CVMonDialogWindowController> initWithErrorRec(
        const ErrorRecordPtr& record, EventPipeline* monitor, DialogApplicationHooks hooks);
    // The factory the pipeline uses to make its dialogs.
    static EventPipeline::DialogFactory dialogFactory(EventPipeline* monitor, DialogApplicationHooks hooks);

    void lookupWindowStringsWithErrorRec(const ErrorRecord& record);

    // The address opened by "More Info" of event 14.
    static QString disappearingDisksPageURL();

    // PipelineDialogController
    ErrorRecordPtr currentErrorRecord() const override { return fErrorRecordPtr; }
    void setCanBecomeVisibleWithoutLogin(bool canBecomeVisible) override
    {
        Zel_DialogWindowController::setCanBecomeVisibleWithoutLogin(canBecomeVisible);
    }
    bool suppressDialog() const override { return Zel_DialogWindowController::suppressDialog(); }
    void handleDialogButtonAction(int32_t button) override;
    void showWindow() override { Zel_DialogWindowController::showWindow(); }
    void setWindowLevel(int level) override { Zel_DialogWindowController::setWindowLevel(level); }
    QVariantMap dialogDescription() const override;
    bool pressButton(int button, bool suppressChecked, QString* reason) override;

protected:
    void windowDidClose() override;

private:
    ErrorRecordPtr fErrorRecordPtr;
    EventPipeline* fMonitorPtr = nullptr;
};
