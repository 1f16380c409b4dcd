/*
 * Routes each incoming record. Housekeeping driver events are consumed, and duplicates of the
 * dialog on screen or of pending records are dropped. New records start an e-mail and, when they
 * want a dialog, join a queue that checkForPendingErrors shows one at a time. Closing a dialog
 * through invalidateDialogWindowControllerPtr shows the next pending record or returns focus to
 * the process that was in front. Operation records skip the dialog path and go straight to e-mail
 * and telemetry, except volume unmounts, which a single-shot timer gathers into one aggregated
 * record.
 */
#include "core/EventPipeline.h"

#include "core/EventRecordFactory.h"
#include "platform/Identity.h"
#include "platform/MainThread.h"
#include "prefs/Preferences.h"
#include "telemetry/JobsClientBridge.h"

#include <QVariantList>

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

// These are the property names under which hashed identifiers are sent with telemetry events.
const QString kVolumeIDKey = QStringLiteral("Volume ID");
const QString kDiskIDKey = QStringLiteral("Disk ID");

// Identifiers leave the agent only as the hash of their decimal text.
QString hashedIdentifier(uint64_t id)
{
    // For example, ID 42 is sent as the bridge's sha256 of the text "42", not as the number.
    return JobsClientBridge::sha256(QString::number(id));
}

// A BSD name travels as at most 15 bytes and a terminator; a null name as none.
const char* copyBsdName(const QString& bsdName, char (&buffer)[16])
{
    // Zeroing first keeps the copy terminated for any length. A name over 15 bytes is cut, so a
    // 20-byte name keeps its first 15 bytes.
    std::memset(buffer, 0, sizeof buffer);
    // Only a null QString gives nullptr; an empty but non-null name becomes an empty C string.
    if (bsdName.isNull())
        return nullptr;
    const QByteArray utf8 = bsdName.toUtf8();
    std::memcpy(buffer, utf8.constData(), std::min<size_t>(size_t(utf8.size()), sizeof buffer - 1));
    return buffer;
}

} // namespace

EventPipeline::EventPipeline(const EventRecordFactory& records, Inputs inputs, QObject* parent)
    : QObject(parent), fRecords(records), fInputs(std::move(inputs))
{
    // The agent's own pid lets saveFrontProcessPSN recognise when the agent itself is in front.
    fCurrentPSN.pid = ::getpid();
    // Single-shot, so each collection window closes once, at the time set by its first unmount.
    fAggregatedUnmountTimer.setSingleShot(true);
    connect(&fAggregatedUnmountTimer, &QTimer::timeout, this, &EventPipeline::sendAggregatedUnmountEmails);
}

EventPipeline::~EventPipeline() = default;

ErrorRecordPtr EventPipeline::makeOperationRecord(const CorvaneEventRec& record, const char* bsdName) const
{
    // A creator injected through Inputs takes precedence over the factory.
    if (fInputs.createEventRecordWithCorvaneEventRec)
        return fInputs.createEventRecordWithCorvaneEventRec(&record, bsdName);
    return fRecords.createEventRecordWithCorvaneEventRec(&record, bsdName);
}

JobsClientBridge* EventPipeline::telemetry() const
{
    return fInputs.telemetry ? fInputs.telemetry() : JobsClientBridge::jobsClientBridgePtr();
}

Workspace* EventPipeline::workspace() const
{
    return fInputs.workspace ? fInputs.workspace : Workspace::sharedWorkspace();
}

// ---------------------------------------------------------------------------------------------
// Entry

void EventPipeline::addErrorToArrayWithEventRecord(const ErrorRecordPtr& record)
{
    if (!record)
        return;
    // Preprocessing runs first, so consumed housekeeping events skip the duplicate checks, the
    // e-mail and the dialogs.
    const bool consumed = preprocessErrorRecord(*record);
    const bool allSuppressed = fInputs.suppressAllDialogs && fInputs.suppressAllDialogs();
    bool duplicate = false;
    // With all dialogs suppressed, a record neither starts an e-mail nor waits, though it still
    // counts for telemetry below.
    if (!consumed && !allSuppressed) {
        // A record is a duplicate if it matches the dialog on screen or any pending record, and
        // the loop stops at the first match.
        if (fDialogWindowControllerPtr) {
            const ErrorRecordPtr shown = fDialogWindowControllerPtr->currentErrorRecord();
            duplicate = shown && record->identicalError(*shown);
        }
        for (auto it = fErrorRecordArrayPtr.begin(); !duplicate && it != fErrorRecordArrayPtr.end(); ++it)
            duplicate = record->identicalError(**it);
        if (!duplicate) {
            if (fInputs.createEmailWithErrorRecord)
                fInputs.createEmailWithErrorRecord(record);
            // Only records that ask for a dialog are queued; the others end with their e-mail.
            if (record->displayDialog())
                fErrorRecordArrayPtr.push_back(record);
        }
    }
    // Every record counts for telemetry, consumed and duplicate ones included.
    sendTelemetryForRecord(*record);
    // Tries to show the front pending record now, which is this record when nothing was on screen
    // or waiting.
    checkForPendingErrors();
    if (fInputs.dialogsChanged)
        fInputs.dialogsChanged();
}

bool EventPipeline::preprocessErrorRecord(const ErrorRecord& record)
{
    switch (record.eventCode()) {
    case 10: // driver loaded
        return true;
    case 13: // the driver's status display state
        // Both hooks are optional. The state the record carries is passed on before the display
        // refreshes.
        if (fInputs.setDriverStatusDisplayState)
            fInputs.setDriverStatusDisplayState(record.statusDisplayState());
        if (fInputs.updateStatusDisplay)
            fInputs.updateStatusDisplay();
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Dialogs

bool EventPipeline::checkForPendingErrors()
{
    const bool canCheck = fInputs.canCheckForErrors && fInputs.canCheckForErrors();
    // Nothing happens while checking is disabled, a dialog is already up or nothing waits, so
    // dialogs never stack.
    if (!canCheck || fDialogWindowControllerPtr || fErrorRecordArrayPtr.empty())
        return false;

    if (fInputs.dialogsChanged)
        fInputs.dialogsChanged(); // a record leaves the pending list below
    const ErrorRecordPtr pending = fErrorRecordArrayPtr.front();
    if (suppressError(*pending)) {
        // Only this record goes; the next one waits for the next occasion.
        fErrorRecordArrayPtr.pop_front();
        return false;
    }

    // The front process is saved before the dialog appears, so restoreFrontProcess can give focus
    // back to what the user was using.
    saveFrontProcessPSN();
    std::unique_ptr<PipelineDialogController> created;
    if (fInputs.createDialogWindowController)
        created = fInputs.createDialogWindowController(pending);
    fDialogWindowControllerPtr = std::move(created);
    // The record leaves the list even when no controller came back, so without a dialog factory
    // pending records are dropped one per call.
    fErrorRecordArrayPtr.pop_front();
    if (fDialogWindowControllerPtr)
        ++fDialogSerial;

    // The local copy keeps the controller alive if handleDialogButtonAction closes it and clears
    // the member through invalidateDialogWindowControllerPtr.
    if (const std::shared_ptr<PipelineDialogController> dialog = fDialogWindowControllerPtr) {
        if (fInputs.isRunningPrelogin && fInputs.isRunningPrelogin())
            dialog->setCanBecomeVisibleWithoutLogin(true);
        if (dialog->suppressDialog()) {
            // A dialog the user turned off is answered with button 0 and closed at once. The close
            // in turn tries the next pending record.
            dialog->handleDialogButtonAction(0);
            invalidateDialogWindowControllerPtr();
        } else {
            dialog->showWindow();
            dialog->setWindowLevel(kModalPanelWindowLevel);
        }
    }
    // Returns true once the front record has gone to the dialog factory, even if no controller
    // came back or the dialog closed itself.
    return true;
}

bool EventPipeline::corvaneApplicationIsFront()
{
    // Compares the name of the front application with the main application's process name.
    return workspace()->frontmostApplicationName() == QLatin1String(Identity::kMainApplicationProcessName);
}

bool EventPipeline::suppressError(const ErrorRecord& record)
{
    Preferences* preferences = fInputs.preferences ? fInputs.preferences() : nullptr;
    // A record with an event code is judged by that code alone and never by its alert number.
    if (record.validEventCode()) {
        switch (record.eventCode()) {
        case 20:
        case 41:
        case 45:
        case 70:
            return corvaneApplicationIsFront();
        case 86:
            // Without preferences these dialogs are shown; with them, the matching post-dialog
            // setting decides. For example, code 86 is suppressed when
            // postDialogOnFailedSMART_Test() is false.
            return preferences && !preferences->postDialogOnFailedSMART_Test();
        case 87:
            return preferences && !preferences->postDialogOnPredictedDiskFailureUsingSMART();
        case 88:
        case 89:
            return preferences && !preferences->postDialogOnSSD_WhichExceedsWriteLimit();
        default:
            return false;
        }
    }
    switch (record.alertPanelNumber()) {
    case 11:
    case 13:
        return corvaneApplicationIsFront();
    // Alert 29 is never shown as a dialog.
    case 29:
        return true;
    default:
        return false;
    }
}

void EventPipeline::invalidateDialogWindowControllerPtr()
{
    // The dialog usually calls this from inside one of its own operations: it is destroyed once
    // that has returned.
    if (std::shared_ptr<PipelineDialogController> closing = std::move(fDialogWindowControllerPtr))
        postToMainThread([closing]() mutable { closing.reset(); });
    fDialogWindowControllerPtr.reset();
    // If no further dialog comes up, focus goes back to the saved front process; a new dialog
    // keeps it.
    if (!checkForPendingErrors())
        restoreFrontProcess();
    if (fInputs.dialogsChanged)
        fInputs.dialogsChanged();
}

void EventPipeline::saveFrontProcessPSN()
{
    const FrontProcess front = workspace()->frontProcess();
    // When the agent itself is in front, the previously saved process is kept, so focus is never
    // handed back to the agent. A pid of 0 or less is saved as it is.
    if (front.pid > 0 && front.pid == fCurrentPSN.pid)
        return; // the agent itself
    fSavedFrontProcessPSN = front;
}

void EventPipeline::restoreFrontProcess()
{
    // Does nothing when no valid process was saved.
    if (fSavedFrontProcessPSN.isValid())
        workspace()->activateProcess(fSavedFrontProcessPSN);
}

void EventPipeline::startMirrorRebuildForVolumeWithID(uint64_t volumeID)
{
    if (fInputs.startMirrorRebuildForVolumeWithID)
        fInputs.startMirrorRebuildForVolumeWithID(volumeID);
}

// ---------------------------------------------------------------------------------------------
// Operation records

void EventPipeline::handleCorvaneEventRec(const CorvaneEventRec& record, const QString& bsdName)
{
    // Unmounts are only collected here. The timer starts with the first unmount of a window, and
    // later ones do not extend it. For example, unmounts at 0 s and 4 s share one e-mail at 5 s
    // with the default window.
    if (record.fKind == kVolumeUnmountedKind) {
        if (!fAggregatedUnmountTimer.isActive())
            fAggregatedUnmountTimer.start(fInputs.aggregatedUnmountWindow);
        fAggregatedUnmountCorvaneEvents.push_back(record);
        fAggregatedUnmountBsdNames.append(bsdName);
        return;
    }

    char name[16];
    const char* namePtr = copyBsdName(bsdName, name);
    // Operation records bypass duplicate checks and dialogs. A null record from the factory ends
    // handling with no e-mail and no telemetry.
    const ErrorRecordPtr made = makeOperationRecord(record, namePtr);
    if (!made)
        return;
    if (fInputs.createEmailWithErrorRecord)
        fInputs.createEmailWithErrorRecord(made);
    sendTelemetryForOperationRecord(*made);
}

void EventPipeline::sendAggregatedUnmountEmails()
{
    // The timer is stopped so that a direct call before the timeout leaves no pending timeout
    // behind for the next batch.
    fAggregatedUnmountTimer.stop();
    const std::vector<CorvaneEventRec> records = std::move(fAggregatedUnmountCorvaneEvents);
    const QStringList names = std::move(fAggregatedUnmountBsdNames);
    // A moved-from container is left valid but unspecified, so both are cleared explicitly before
    // new unmounts arrive.
    fAggregatedUnmountCorvaneEvents.clear();
    fAggregatedUnmountBsdNames.clear();
    if (records.empty())
        return;

    auto make = [&](size_t i) {
        char name[16];
        // An index with no name gives a null QString and so a null BSD name.
        const char* namePtr = copyBsdName(i < size_t(names.size()) ? names.at(qsizetype(i)) : QString(), name);
        return makeOperationRecord(records[i], namePtr);
    };
    const ErrorRecordPtr first = make(0);
    // With two or more unmounts, the first record carries them all: three unmounts with
    // descriptions A, B and C give "A\nB\nC" in arrival order. A further record that cannot be
    // made is left out, and a single unmount is mailed unchanged.
    if (first && records.size() >= 2) {
        first->setIsAggregated(true);
        for (size_t i = 1; i < records.size(); ++i) {
            const ErrorRecordPtr further = make(i);
            if (!further)
                continue;
            first->setDiskDescriptionString(first->diskDescriptionString().value_or(QString()) + QLatin1Char('\n') +
                further->diskDescriptionString().value_or(QString()));
        }
    }
    // Only the first record is mailed, and if it cannot be made nothing is sent for the batch.
    if (first && fInputs.createEmailWithErrorRecord)
        fInputs.createEmailWithErrorRecord(first);
}

// ---------------------------------------------------------------------------------------------
// Telemetry

QString EventPipeline::telemetryEventNameForEventCode(uint32_t eventCode)
{
    // An empty name means no telemetry event for the code.
    switch (eventCode) {
    case 42:
    case 46:
        return QStringLiteral("Rebuild RAID volume started automatically");
    case 43:
    case 47:
        return QStringLiteral("Rebuild RAID volume completed");
    case 48:
    case 49:
    case 67:
    case 68:
        return QStringLiteral("Disk I/O error during operation");
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
        return QStringLiteral("Validated RAID volume");
    default:
        return QString();
    }
}

QString EventPipeline::telemetryEventNameForOperationEventCode(uint32_t eventCode)
{
    switch (eventCode) {
    case 90:
        return QStringLiteral("Verified disk");
    case 91:
        return QStringLiteral("Certified disk");
    case 92:
        return QStringLiteral("Disk certify failed");
    case 93:
        return QStringLiteral("Disk verify failed");
    default:
        return QString();
    }
}

void EventPipeline::sendTelemetryForRecord(const ErrorRecord& record)
{
    const uint32_t code = record.eventCode();
    const QString name = telemetryEventNameForEventCode(code);
    if (name.isEmpty())
        return;
    JobsClientBridge::Properties properties;
    // The disk I/O codes carry the hashed disk ID, and every other named event carries the hashed
    // volume ID.
    switch (code) {
    case 48:
    case 49:
    case 67:
    case 68:
        properties.insert(kDiskIDKey, hashedIdentifier(record.diskID()));
        break;
    default:
        properties.insert(kVolumeIDKey, hashedIdentifier(record.volumeID()));
        break;
    }
    // Codes 64 and 66 also report "Data Corrected" as "yes".
    if (code == 64 || code == 66)
        properties.insert(QStringLiteral("Data Corrected"), QStringLiteral("yes"));
    // Without a bridge, the event is not sent.
    if (JobsClientBridge* bridge = telemetry())
        bridge->sendEventWithName(name, properties);
}

void EventPipeline::sendTelemetryForOperationRecord(const ErrorRecord& record)
{
    // Only codes 90 to 93 are reported, each with the hashed disk ID.
    const QString name = telemetryEventNameForOperationEventCode(record.eventCode());
    if (name.isEmpty())
        return;
    if (JobsClientBridge* bridge = telemetry())
        bridge->sendEventWithName(name, {{kDiskIDKey, hashedIdentifier(record.diskID())}});
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

QString EventPipeline::describeRecord(const ErrorRecord& record)
{
    QString text;
    // An event code takes precedence over an alert number. For example, event 43 on volume "Data"
    // with ID 7 gives: driver event 43, volume "Data" (ID 7).
    if (record.validEventCode())
        text = QStringLiteral("driver event %1").arg(record.eventCode());
    else if (record.validAlertPanelNumber())
        text = QStringLiteral("alert %1").arg(record.alertPanelNumber());
    else
        text = QStringLiteral("record without a number");
    if (record.volumeID() != 0 || !record.volumeName().isEmpty())
        text += QStringLiteral(", volume \"%1\" (ID %2)").arg(record.volumeName()).arg(record.volumeID());
    if (!record.diskDescriptionString().value_or(QString()).isEmpty())
        text += QStringLiteral(", disk %1").arg(*record.diskDescriptionString());
    // Reading timeStamp formats a pending time stamp, so describing a record can trigger the
    // deferred formatting.
    if (!record.timeStamp().isEmpty())
        text += QStringLiteral(", at %1").arg(record.timeStamp());
    return text;
}

QVariantMap EventPipeline::dialogsState() const
{
    QVariantMap state;
    // "dialog" and "dialogSerial" appear only while a dialog is on screen, and pending entries
    // keep queue order, front first.
    if (fDialogWindowControllerPtr) {
        state.insert(QStringLiteral("dialog"), fDialogWindowControllerPtr->dialogDescription());
        state.insert(QStringLiteral("dialogSerial"), fDialogSerial);
    }
    QVariantList pending;
    for (const ErrorRecordPtr& record : fErrorRecordArrayPtr)
        pending << describeRecord(*record);
    state.insert(QStringLiteral("pendingCount"), int(fErrorRecordArrayPtr.size()));
    state.insert(QStringLiteral("pending"), pending);
    return state;
}

bool EventPipeline::pressDialogButton(int button, bool suppressChecked, QString* reason)
{
    if (!fDialogWindowControllerPtr) {
        if (reason)
            *reason = QStringLiteral("no dialog is on screen");
        return false;
    }
    // Keep the dialog alive while it handles its own button.
    const std::shared_ptr<PipelineDialogController> dialog = fDialogWindowControllerPtr;
    return dialog->pressButton(button, suppressChecked, reason);
}
