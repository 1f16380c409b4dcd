// The event pipeline with the real telemetry worker writing its spool, a fake desktop and a
// small recording dialog: duplicates, housekeeping events, suppression, the one-at-a-time
// dialog queue, the front process, operation records and the unmount collection window.
#include "core/EventPipeline.h"
#include "core/EventRecordFactory.h"
#include "platform/Paths.h"
#include "prefs/Preferences.h"
#include "telemetry/JobsClientBridge.h"
#include "util/PropertyList.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

// Shared by every RecordingDialog a test creates. created lists each record handed to the dialog
// factory, shown counts showWindow calls, actions lists the buttons the pipeline pressed in order,
// and windowLevel keeps the last level set.
struct DialogLog {
    std::vector<ErrorRecordPtr> created;
    int shown = 0;
    std::vector<int> actions;
    int windowLevel = 0;
};

// Stands in for the dialog window controller: records what the pipeline asks of it.
class RecordingDialog : public PipelineDialogController {
public:
    // Holds the log by reference, so the fixture's fDialogs must outlive every dialog. The
    // suppressed flag is fixed here, copied from fSuppressDialogs when the factory runs.
    RecordingDialog(ErrorRecordPtr record, DialogLog& log, bool suppressed)
        : fRecord(std::move(record)), fLog(log), fSuppressed(suppressed)
    {
    }
    ErrorRecordPtr currentErrorRecord() const override { return fRecord; }
    void setCanBecomeVisibleWithoutLogin(bool) override { }
    // Returning true makes the pipeline press the default button instead of showing the window, as
    // DialogTurnedOffRunsItsDefaultActionAndGoesAtOnce expects.
    bool suppressDialog() const override { return fSuppressed; }
    void handleDialogButtonAction(int32_t button) override { fLog.actions.push_back(button); }
    void showWindow() override { ++fLog.shown; }
    void setWindowLevel(int level) override { fLog.windowLevel = level; }
    QVariantMap dialogDescription() const override { return {{QStringLiteral("title"), QStringLiteral("recorded")}}; }
    // Never handles a button press and always reports false.
    bool pressButton(int, bool, QString*) override { return false; }

private:
    ErrorRecordPtr fRecord;
    DialogLog& fLog;
    bool fSuppressed;
};

// Builds a driver event record with a fixed time stamp, volume name and disk name; only the code,
// the dialog flag and the two IDs vary. Two calls with the same arguments make records the
// pipeline treats as duplicates, while changing only diskID makes another event.
ErrorRecordPtr driverRecord(uint32_t code, bool dialog, uint64_t volumeID = 77, uint64_t diskID = 5)
{
    DriverEventRec rec{};
    rec.fEventCode = code;
    rec.fDisplayDialog = dialog ? 1 : 0;
    rec.fVolumeID = volumeID;
    rec.fDiskID = diskID;
    // The housekeeping test expects this value, 3, to reach setDriverStatusDisplayState.
    rec.fDefaultDisplayState = 3;
    rec.fTimeStamp = 1700000000;
    std::strcpy(rec.fVolumeName, "Data");
    std::strcpy(rec.fDiskBSDName, "sdx");
    return ErrorRecord::createEventRecordWithDriverEventRec(rec);
}

// Each test builds its own EventPipeline on this fixture. Every pipeline callback writes into a
// fixture member, so the assertions read what the pipeline asked for straight from those members.
class PipelineTest : public ::testing::Test {
protected:
    // A foreign process named gedit, with window 17, is in front by default. Tests that need the
    // application itself in front replace it.
    void SetUp() override { fWorkspace.setFrontProcess({4242, 17, QStringLiteral("gedit")}); }
    // Closes the worker bridge after the test body, and with it the test's pipeline, has ended.
    void TearDown() override { fBridge.dispose(); }

    // The callbacks capture this and read the flags only when called. A test can therefore change
    // fCanCheck or the front process after building the pipeline, and the next call sees the
    // change.
    EventPipeline::Inputs inputs()
    {
        EventPipeline::Inputs in;
        in.canCheckForErrors = [this] { return fCanCheck; };
        in.suppressAllDialogs = [this] { return fSuppressAll; };
        in.isRunningPrelogin = [] { return false; };
        // Null except in SuppressionTable, which points it at a Preferences loaded from a written
        // settings file.
        in.preferences = [this] { return fPreferences; };
        in.createEmailWithErrorRecord = [this](const ErrorRecordPtr& r) { fMailed.push_back(r); };
        in.setDriverStatusDisplayState = [this](int32_t state) { fDriverStates.push_back(state); };
        in.updateStatusDisplay = [this] { ++fStatusUpdates; };
        in.startMirrorRebuildForVolumeWithID = [this](uint64_t id) { fRebuilds.push_back(id); };
        // Logs the record before building the dialog, so fDialogs.created also counts dialogs that
        // are turned off and never shown.
        in.createDialogWindowController = [this](const ErrorRecordPtr& r) -> std::unique_ptr<PipelineDialogController> {
            fDialogs.created.push_back(r);
            return std::make_unique<RecordingDialog>(r, fDialogs, fSuppressDialogs);
        };
        // The real bridge, so telemetry goes through the worker process into its spool file under
        // the temporary root.
        in.telemetry = [this] { return &fBridge; };
        in.workspace = &fWorkspace;
        return in;
    }

    // The events that reached the worker's spool, waiting until there are `count`.
    std::vector<QJsonObject> telemetryEvents(size_t count)
    {
        // Each non-blank line of this file holds one JSON event written by the worker.
        const QString spool = fRoot.file(QStringLiteral("var/log/corvane/Telemetry.jsonl"));
        // The result of waitUntil is not checked. After a timeout the events present so far are
        // parsed, and the caller's size assertion reports the shortfall.
        waitUntil([&] { return size_t(readFile(spool).count('\n')) >= count; });
        std::vector<QJsonObject> events;
        for (const QByteArray& line : readFile(spool).split('\n')) {
            // Skips the empty piece that split leaves after the final newline, and any blank line.
            if (!line.trimmed().isEmpty())
                events.push_back(QJsonDocument::fromJson(line).object());
        }
        return events;
    }

    // Declared first, so the temporary root is built before the bridge and the other members and
    // is destroyed after them.
    TempRoot fRoot;
    EventRecordFactory fRecords{nullptr, {}}; // operation records about disks: no driver, no serial numbers
    // Starts the built worker binary; telemetryEvents reads the spool it writes.
    JobsClientBridge fBridge{buildBinary(QStringLiteral("Corvane-Worker")), {}, {[] { return true; }, {}}};
    FakeWorkspace fWorkspace;
    Preferences* fPreferences = nullptr;
    // True by default, so dialogs can appear at once.
    bool fCanCheck = true;
    bool fSuppressAll = false;
    // Copied into each RecordingDialog when it is created, so it must be set before the record
    // arrives.
    bool fSuppressDialogs = false;
    std::vector<ErrorRecordPtr> fMailed;
    std::vector<int32_t> fDriverStates;
    int fStatusUpdates = 0;
    std::vector<uint64_t> fRebuilds;
    DialogLog fDialogs;
};

TEST_F(PipelineTest, DuplicateOfTheDialogOnScreenIsNeitherMailedNorShownButCountsForTelemetry)
{
    EventPipeline pipeline(fRecords, inputs());
    // The first record is mailed and, with nothing on screen, gets a dialog at the modal panel
    // level. The second, identical one matches that dialog and is kept from mail and the queue,
    // yet it still goes to telemetry.
    pipeline.addErrorToArrayWithEventRecord(driverRecord(42, true));
    pipeline.addErrorToArrayWithEventRecord(driverRecord(42, true));

    EXPECT_EQ(fMailed.size(), 1u);
    EXPECT_EQ(fDialogs.created.size(), 1u);
    EXPECT_EQ(fDialogs.shown, 1);
    EXPECT_EQ(fDialogs.windowLevel, EventPipeline::kModalPanelWindowLevel);
    EXPECT_TRUE(pipeline.pendingErrors().empty());

    // Two events, one per record, although only one record reached the user.
    const std::vector<QJsonObject> events = telemetryEvents(2);
    ASSERT_EQ(events.size(), 2u);
    for (const QJsonObject& event : events) {
        EXPECT_EQ(event.value(QStringLiteral("event")).toString(),
            QStringLiteral("Rebuild RAID volume started automatically"));
        // The identifier leaves only as the hash of its decimal text.
        EXPECT_EQ(event.value(QStringLiteral("properties")).toObject().value(QStringLiteral("Volume ID")).toString(),
            JobsClientBridge::sha256(QStringLiteral("77")));
    }

    // A record that differs only in its disk ID is another event.
    pipeline.addErrorToArrayWithEventRecord(driverRecord(42, true, 77, 6));
    // A dialog is already up, so the record with disk ID 6 is mailed and waits in the pending
    // list.
    EXPECT_EQ(fMailed.size(), 2u);
    EXPECT_EQ(pipeline.pendingErrors().size(), 1u);
    // ... and its duplicate does not enter the pending list twice.
    pipeline.addErrorToArrayWithEventRecord(driverRecord(42, true, 77, 6));
    // A duplicate of a pending record is neither added again nor mailed again.
    EXPECT_EQ(pipeline.pendingErrors().size(), 1u);
    EXPECT_EQ(fMailed.size(), 2u);
}

TEST_F(PipelineTest, HousekeepingEventsAreConsumed)
{
    EventPipeline pipeline(fRecords, inputs());
    // The pipeline consumes codes 10 and 13: neither is mailed, queued or shown. Between them they
    // give one driver display state, the record's default 3, and one status display update.
    pipeline.addErrorToArrayWithEventRecord(driverRecord(10, true));
    pipeline.addErrorToArrayWithEventRecord(driverRecord(13, true)); // default display state 3
    EXPECT_EQ(fDriverStates, std::vector<int32_t>{3});
    EXPECT_EQ(fStatusUpdates, 1);
    EXPECT_TRUE(fMailed.empty());
    EXPECT_TRUE(fDialogs.created.empty());
    EXPECT_TRUE(pipeline.pendingErrors().empty());
}

TEST_F(PipelineTest, WithAllDialogsSuppressedOnlyTelemetryIsSent)
{
    fSuppressAll = true;
    EventPipeline pipeline(fRecords, inputs());
    // With every dialog suppressed, code 64 is kept from mail and the queue but still reported to
    // telemetry, with Data Corrected set to "yes".
    pipeline.addErrorToArrayWithEventRecord(driverRecord(64, true));
    EXPECT_TRUE(fMailed.empty());
    EXPECT_TRUE(pipeline.pendingErrors().empty());
    EXPECT_TRUE(fDialogs.created.empty());
    const std::vector<QJsonObject> events = telemetryEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("event")).toString(), QStringLiteral("Validated RAID volume"));
    EXPECT_EQ(
        events[0].value(QStringLiteral("properties")).toObject().value(QStringLiteral("Data Corrected")).toString(),
        QStringLiteral("yes"));
}

TEST_F(PipelineTest, RecordWithoutDialogFlagIsMailedButNeverQueued)
{
    EventPipeline pipeline(fRecords, inputs());
    // Without the dialog flag a record is mailed and never queued, even though no dialog is on
    // screen.
    pipeline.addErrorToArrayWithEventRecord(driverRecord(30, false));
    EXPECT_EQ(fMailed.size(), 1u);
    EXPECT_TRUE(pipeline.pendingErrors().empty());
    EXPECT_TRUE(fDialogs.created.empty());
}

TEST_F(PipelineTest, SuppressedFirstPendingRecordLeavesTheSecondWaiting)
{
    fCanCheck = false; // before delayed initialization: collected and mailed, not shown
    // With a process named Corvane in front, code 20 is suppressed and code 21 is not, per the
    // SuppressionTable cases.
    fWorkspace.setFrontProcess({4242, 17, QStringLiteral("Corvane")});
    EventPipeline pipeline(fRecords, inputs());
    pipeline.addErrorToArrayWithEventRecord(driverRecord(20, true));
    pipeline.addErrorToArrayWithEventRecord(driverRecord(21, true));
    EXPECT_EQ(fMailed.size(), 2u);
    ASSERT_EQ(pipeline.pendingErrors().size(), 2u);

    fCanCheck = true;
    // Once checks may run, the call drops code 20, which is suppressed while Corvane is in front,
    // and returns false without opening a dialog. Code 21 is left waiting.
    EXPECT_FALSE(pipeline.checkForPendingErrors());
    ASSERT_EQ(pipeline.pendingErrors().size(), 1u);
    EXPECT_EQ(pipeline.pendingErrors().front()->eventCode(), 21u);
    EXPECT_TRUE(fDialogs.created.empty());

    // Event 20 does not come back when the application goes to the background.
    fWorkspace.setFrontProcess({4242, 17, QStringLiteral("gedit")});
    // With a foreign process in front, the remaining record 21 gets its dialog and the call
    // returns true.
    EXPECT_TRUE(pipeline.checkForPendingErrors());
    ASSERT_EQ(fDialogs.created.size(), 1u);
    EXPECT_EQ(fDialogs.created[0]->eventCode(), 21u);
}

TEST_F(PipelineTest, SuppressionTable)
{
    // The SMART dialogs follow the driver settings file.
    QVariantMap settings{{QStringLiteral("PostDialogOnFailedSMART_Test"), false},
        {QStringLiteral("PostDialogOnPredictedDiskFailureUsingSMART"), false}};
    // Preferences reads DriverPreferences.plist from the application support folder, so the folder
    // is made before the file is written.
    QDir().mkpath(Paths::applicationSupportFolder());
    ASSERT_TRUE(
        PropertyList::write(Paths::applicationSupportFile(QStringLiteral("DriverPreferences.plist")), settings));
    // Built after the file exists, so it loads both SMART keys as false. The pipeline reaches it
    // through the preferences callback.
    Preferences preferences;
    fPreferences = &preferences;
    EventPipeline pipeline(fRecords, inputs());

    auto alert = [](uint32_t number) {
        return ErrorRecord::createEventRecordWithAlertPanelNumber(number, std::nullopt);
    };
    struct Case {
        ErrorRecordPtr record;
        bool withCorvaneInFront;
        bool withCorvaneBehind;
    };
    // Each case gives the expected suppressError result twice: once with a process named Corvane
    // in front and once with an empty front process. An empty ErrorRecord is suppressed in
    // neither.
    const Case cases[] = {
        {driverRecord(20, true), true, false},
        {driverRecord(41, true), true, false},
        {driverRecord(45, true), true, false},
        {driverRecord(70, true), true, false},
        {driverRecord(86, true), true, true},
        {driverRecord(87, true), true, true},
        {driverRecord(88, true), false, false},
        {driverRecord(89, true), false, false},
        {driverRecord(40, true), false, false},
        {alert(11), true, false},
        {alert(13), true, false},
        {alert(29), true, true},
        {alert(3), false, false},
        {std::make_shared<ErrorRecord>(), false, false},
    };
    for (const Case& c : cases) {
        // Names the record in any failing expectation.
        const QString what = EventPipeline::describeRecord(*c.record);
        fWorkspace.setFrontProcess({4242, 17, QStringLiteral("Corvane")});
        EXPECT_EQ(pipeline.suppressError(*c.record), c.withCorvaneInFront) << what.toStdString();
        fWorkspace.setFrontProcess({});
        EXPECT_EQ(pipeline.suppressError(*c.record), c.withCorvaneBehind) << what.toStdString();
    }
}

TEST_F(PipelineTest, ClosingShowsTheNextDialogThenBringsTheFrontWindowBack)
{
    EventPipeline pipeline(fRecords, inputs());
    // The first record gets the dialog and the second waits. The front process at that moment,
    // gedit, is remembered for when the dialogs are done.
    pipeline.addErrorToArrayWithEventRecord(driverRecord(30, true));
    pipeline.addErrorToArrayWithEventRecord(driverRecord(31, true));
    ASSERT_EQ(fDialogs.created.size(), 1u);
    EXPECT_EQ(pipeline.savedFrontProcess().name, QStringLiteral("gedit"));

    // While a dialog of the agent is in front, the agent itself is not remembered.
    fWorkspace.setFrontProcess({::getpid(), 99, QStringLiteral("corvane-monitor")});
    // Closing the first dialog opens the one for code 31 at once. The saved process stays gedit
    // because the new front process has this test's own pid, and nothing is activated while a
    // dialog remains.
    pipeline.invalidateDialogWindowControllerPtr();
    ASSERT_EQ(fDialogs.created.size(), 2u);
    EXPECT_EQ(fDialogs.created[1]->eventCode(), 31u);
    EXPECT_EQ(pipeline.savedFrontProcess().name, QStringLiteral("gedit"));
    EXPECT_TRUE(fWorkspace.activatedProcesses().empty());

    // With nothing left pending, closing releases the controller and activates the saved process's
    // window, 17, exactly once.
    pipeline.invalidateDialogWindowControllerPtr();
    EXPECT_EQ(pipeline.dialogWindowControllerPtr(), nullptr);
    ASSERT_EQ(fWorkspace.activatedProcesses().size(), 1u);
    EXPECT_EQ(fWorkspace.activatedProcesses()[0].window, 17u);
}

TEST_F(PipelineTest, DialogTurnedOffRunsItsDefaultActionAndGoesAtOnce)
{
    // Every dialog created from now on reports itself turned off.
    fSuppressDialogs = true;
    EventPipeline pipeline(fRecords, inputs());
    pipeline.addErrorToArrayWithEventRecord(driverRecord(30, true));
    EXPECT_EQ(fDialogs.created.size(), 1u);
    // The pipeline presses button 0 on the turned-off dialog and drops it without ever showing it.
    EXPECT_EQ(fDialogs.actions, std::vector<int>{0});
    EXPECT_EQ(fDialogs.shown, 0);
    EXPECT_EQ(pipeline.dialogWindowControllerPtr(), nullptr);
}

// Builds an operation record from a kind, an operation and a volume ID; every other field is zero.
CorvaneEventRec operationRecord(int32_t kind, int32_t operation, uint64_t volumeID)
{
    CorvaneEventRec rec{};
    rec.fKind = kind;
    rec.fOperation = operation;
    rec.fVolumeID = volumeID;
    return rec;
}

TEST_F(PipelineTest, OperationRecordsAreMailedWithTelemetryAndNeverShown)
{
    EventPipeline pipeline(fRecords, inputs());
    // Kind 205 with operation 65 becomes a record with code 90 for volume 9, the same pair that
    // OperationRecordTable maps to code 90.
    pipeline.handleCorvaneEventRec(operationRecord(205, 65, 9), QString());
    pipeline.handleCorvaneEventRec(operationRecord(114, 65, 9), QString()); // no record for this pair
    ASSERT_EQ(fMailed.size(), 1u);
    EXPECT_EQ(fMailed[0]->eventCode(), 90u);
    EXPECT_EQ(fMailed[0]->volumeID(), 9u);
    EXPECT_TRUE(pipeline.pendingErrors().empty());
    EXPECT_TRUE(fDialogs.created.empty());
    const std::vector<QJsonObject> events = telemetryEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value(QStringLiteral("event")).toString(), QStringLiteral("Verified disk"));
    // The factory has no driver to ask, so the disk ID is 0 and telemetry carries the hash of the
    // text "0".
    EXPECT_EQ(events[0].value(QStringLiteral("properties")).toObject().value(QStringLiteral("Disk ID")).toString(),
        JobsClientBridge::sha256(QStringLiteral("0")));
}

TEST_F(PipelineTest, UnmountsWithinTheWindowBecomeOneCollection)
{
    EventPipeline::Inputs in = inputs();
    // Unmounts that arrive within 300 ms of the first are held and sent as one record when the
    // window ends.
    in.aggregatedUnmountWindow = std::chrono::milliseconds(300);
    // Unmount records have no record of their own yet; this factory gives them one so that the
    // joining can be seen.
    std::vector<QString> names;
    // Logs the BSD name each unmount brings and returns a record whose description names its
    // volume, so the joined description can be checked.
    in.createEventRecordWithCorvaneEventRec = [&names](const CorvaneEventRec* rec, const char* bsdName) {
        names.push_back(bsdName ? QString::fromUtf8(bsdName) : QStringLiteral("<none>"));
        auto record = std::make_shared<ErrorRecord>();
        record->setVolumeID(rec->fVolumeID);
        record->setDiskDescriptionString(QStringLiteral("volume %1").arg(rec->fVolumeID));
        return record;
    };
    EventPipeline pipeline(fRecords, std::move(in));
    // Three unmounts of volumes 1 to 3. The first starts the window timer, all three are held, and
    // nothing is mailed yet.
    pipeline.handleCorvaneEventRec(operationRecord(107, 0, 1), QStringLiteral("sda1"));
    // This 20-character name reaches the factory cut to its first 15 characters,
    // "a-very-long-bsd".
    pipeline.handleCorvaneEventRec(operationRecord(107, 0, 2), QStringLiteral("a-very-long-bsd-name"));
    pipeline.handleCorvaneEventRec(operationRecord(107, 0, 3), QString());
    EXPECT_TRUE(pipeline.aggregatedUnmountTimerRunning());
    EXPECT_EQ(pipeline.aggregatedUnmountCorvaneEvents().size(), 3u);
    EXPECT_EQ(pipeline.aggregatedUnmountBsdNames().size(), 3);
    EXPECT_TRUE(fMailed.empty());

    // When the window ends, one aggregated record is mailed. It carries the first unmount's volume
    // ID and the descriptions joined by newlines in arrival order, and the collection and the
    // timer are cleared.
    ASSERT_TRUE(waitUntil([&] { return !fMailed.empty(); }));
    ASSERT_EQ(fMailed.size(), 1u);
    EXPECT_TRUE(fMailed[0]->isAggregated());
    EXPECT_EQ(fMailed[0]->volumeID(), 1u);
    EXPECT_EQ(fMailed[0]->diskDescriptionString().value_or(QString()), QStringLiteral("volume 1\nvolume 2\nvolume 3"));
    EXPECT_EQ(names,
        (std::vector<QString>{QStringLiteral("sda1"), QStringLiteral("a-very-long-bsd"), QStringLiteral("<none>")}));
    EXPECT_TRUE(pipeline.aggregatedUnmountCorvaneEvents().empty());
    EXPECT_FALSE(pipeline.aggregatedUnmountTimerRunning());

    // A later unmount opens a new window; one alone is mailed as it is.
    pipeline.handleCorvaneEventRec(operationRecord(107, 0, 4), QStringLiteral("sdb1"));
    ASSERT_TRUE(waitUntil([&] { return fMailed.size() == 2; }));
    EXPECT_FALSE(fMailed[1]->isAggregated());
}

TEST_F(PipelineTest, UnmountsWithoutARecordFactoryResultSendNothing)
{
    // inputs() leaves the operation record factory unset, so the pipeline uses its own. The test
    // expects that factory to give no record for an unmount.
    EventPipeline::Inputs in = inputs();
    in.aggregatedUnmountWindow = std::chrono::milliseconds(100);
    EventPipeline pipeline(fRecords, std::move(in));
    pipeline.handleCorvaneEventRec(operationRecord(107, 0, 1), QStringLiteral("sda1"));
    // The timer still runs out. Afterwards the held events are cleared even though no record was
    // sent.
    ASSERT_TRUE(waitUntil([&] { return !pipeline.aggregatedUnmountTimerRunning(); }));
    EXPECT_TRUE(pipeline.aggregatedUnmountCorvaneEvents().empty());
    EXPECT_TRUE(fMailed.empty());
}

} // namespace
