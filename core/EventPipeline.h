#pragma once
// The monitor controller's event pipeline. Every ErrorRecord that should reach the user passes
// through here on the main thread: driver housekeeping events are consumed, duplicates of the
// record on screen or waiting are dropped, each new record starts its e-mail, records that want a
// dialog wait in the pending list and are shown one at a time, and a few RAID milestones are
// reported as telemetry. Operation records of the main application become e-mails and telemetry;
// volume unmounts are collected for 5 seconds into one e-mail.
//
// The controller owns one EventPipeline and gives it the record factory and, through Inputs, what
// it needs from the rest of the agent.
#include "core/DriverEventRec.h"
#include "core/ErrorRecord.h"
#include "platform/Workspace.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class EventRecordFactory;
class JobsClientBridge;
class Preferences;

// What the pipeline asks of the dialog on screen (the dialog window controller).
class PipelineDialogController {
public:
    virtual ~PipelineDialogController() = default;
    virtual ErrorRecordPtr currentErrorRecord() const = 0;
    virtual void setCanBecomeVisibleWithoutLogin(bool canBecomeVisible) = 0;
    // The user turned this dialog off earlier.
    virtual bool suppressDialog() const = 0;
    virtual void handleDialogButtonAction(int32_t button) = 0;
    virtual void showWindow() = 0;
    virtual void setWindowLevel(int level) = 0;
    // What the dialog shows, for diagnostics.
    virtual QVariantMap dialogDescription() const = 0;
    // Presses a button as the user would; false with a reason when it cannot be pressed.
    virtual bool pressButton(int button, bool suppressChecked, QString* reason) = 0;
};

class EventPipeline : public QObject {
    Q_OBJECT
public:
    static constexpr int kModalPanelWindowLevel = 8;
    static constexpr int32_t kVolumeUnmountedKind = 107;

    using DialogFactory = std::function<std::unique_ptr<PipelineDialogController>(const ErrorRecordPtr& record)>;

    struct Inputs {
        std::function<bool()> canCheckForErrors;  // fCanCheckForPendingErrors
        std::function<bool()> suppressAllDialogs; // the "nodialogs" flag
        std::function<bool()> isRunningPrelogin;
        std::function<Preferences*()> preferences; // none: dialogs of SMART events shown
        // The e-mail creator's createEmailWithErrorRecord (it decides itself whether to mail).
        std::function<void(const ErrorRecordPtr&)> createEmailWithErrorRecord;
        // The status display's setDriverStatusDisplayState and updateStatusDisplay.
        std::function<void(int32_t state)> setDriverStatusDisplayState;
        std::function<void()> updateStatusDisplay;
        // The driver command that starts a mirror rebuild.
        std::function<void(uint64_t volumeID)> startMirrorRebuildForVolumeWithID;
        // Makes the dialog controller for a record; without one no dialog is shown.
        DialogFactory createDialogWindowController;
        // Default: the shared bridge.
        std::function<JobsClientBridge*()> telemetry;
        // Default: the shared workspace.
        Workspace* workspace = nullptr;
        // Default: the record factory's createEventRecordWithCorvaneEventRec.
        std::function<ErrorRecordPtr(const CorvaneEventRec*, const char* bsdName)> createEventRecordWithCorvaneEventRec;
        std::chrono::milliseconds aggregatedUnmountWindow{5000};
        // The dialog on screen or the pending list may have changed (dialogsState()).
        std::function<void()> dialogsChanged;
    };

    // The factory makes the records of operation records; it must outlive the pipeline.
    EventPipeline(const EventRecordFactory& records, Inputs inputs, QObject* parent = nullptr);
    ~EventPipeline() override;

    // Replaces Inputs::createDialogWindowController (the factory usually needs the pipeline).
    void setDialogWindowControllerFactory(DialogFactory factory)
    {
        fInputs.createDialogWindowController = std::move(factory);
    }

    // The pipeline entry for one record.
    void addErrorToArrayWithEventRecord(const ErrorRecordPtr& record);
    // True when the record was consumed (driver loaded, driver status display state).
    bool preprocessErrorRecord(const ErrorRecord& record);
    // True when a dialog was put up.
    bool checkForPendingErrors();
    // True when the record is not to be shown.
    bool suppressError(const ErrorRecord& record);
    // The dialog on screen has closed.
    void invalidateDialogWindowControllerPtr();
    void saveFrontProcessPSN();
    void restoreFrontProcess();
    // An operation record of the main application; bsdName may be null.
    void handleCorvaneEventRec(const CorvaneEventRec& record, const QString& bsdName);
    // The end of an unmount collection window.
    void sendAggregatedUnmountEmails();

    // Asked by the dialogs of the monitor controller.
    void startMirrorRebuildForVolumeWithID(uint64_t volumeID);

    // The main application counts as in front when the front process is named "Corvane".
    bool corvaneApplicationIsFront();

    // The telemetry event of a driver event code ("" for none) and its properties.
    static QString telemetryEventNameForEventCode(uint32_t eventCode);
    static QString telemetryEventNameForOperationEventCode(uint32_t eventCode);

    // State, for the controller and diagnostics.
    const std::deque<ErrorRecordPtr>& pendingErrors() const { return fErrorRecordArrayPtr; }
    PipelineDialogController* dialogWindowControllerPtr() const { return fDialogWindowControllerPtr.get(); }
    const FrontProcess& savedFrontProcess() const { return fSavedFrontProcessPSN; }
    bool aggregatedUnmountTimerRunning() const { return fAggregatedUnmountTimer.isActive(); }
    const std::vector<CorvaneEventRec>& aggregatedUnmountCorvaneEvents() const
    {
        return fAggregatedUnmountCorvaneEvents;
    }
    const QStringList& aggregatedUnmountBsdNames() const { return fAggregatedUnmountBsdNames; }

    // For `corvanectl dialogs`: the dialog on screen ("dialog", absent when none) with its
    // number in this run ("dialogSerial", counting from 1; a front end tells dialogs of the same
    // text apart by it), the number of pending records ("pendingCount") and a short
    // description of each ("pending").
    QVariantMap dialogsState() const;
    // For `corvanectl press`: presses a button of the dialog on screen.
    bool pressDialogButton(int button, bool suppressChecked, QString* reason);
    static QString describeRecord(const ErrorRecord& record);

private:
    void sendTelemetryForRecord(const ErrorRecord& record);
    void sendTelemetryForOperationRecord(const ErrorRecord& record);
    JobsClientBridge* telemetry() const;
    Workspace* workspace() const;
    ErrorRecordPtr makeOperationRecord(const CorvaneEventRec& record, const char* bsdName) const;

    const EventRecordFactory& fRecords;
    Inputs fInputs;
    std::deque<ErrorRecordPtr> fErrorRecordArrayPtr;
    std::vector<CorvaneEventRec> fAggregatedUnmountCorvaneEvents;
    QStringList fAggregatedUnmountBsdNames;
    QTimer fAggregatedUnmountTimer;
    std::shared_ptr<PipelineDialogController> fDialogWindowControllerPtr;
    int fDialogSerial = 0;
    FrontProcess fCurrentPSN;
    FrontProcess fSavedFrontProcessPSN;
};
