// Dialog texts over the English catalogue (every row of both tables), the argument rules, the
// base window behaviour, and the button actions - "Rebuild" against the driver simulator.
#include "core/DriverCommands.h"
#include "core/EventPipeline.h"
#include "core/EventRecordFactory.h"
#include "notify/CVMonDialogWindowController.h"
#include "platform/Localized.h"
#include "platform/Workspace.h"
#include "ui/HeadlessDialogPresenter.h"
#include "util/Conversions.h"

#include "tests/core/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// Checks the dialog texts that CVMonDialogWindowController builds for driver events and alert
// panels against the localized catalogue, along with the placeholder rules and fallbacks, the base
// dialog window's button sequence, and button actions run through EventPipeline and the driver
// simulator. Each table row becomes an ErrorRecord, is wrapped in a controller built with hooks(),
// and every string the controller reports is compared with Localized lookups of the row's keys.
// Rule names the record fields that fill the prompt: D puts the disk description in %1, V puts the
// quoted volume name in %1, VN puts the volume in %1 and the count in %2, and VD puts the volume
// in %1 and the disk in %2. None substitutes nothing, and Message rows have no prompt key, so they
// show the record's message string unchanged. The last test points Workspace's shared workspace at
// a fake and clears it at the end.
enum Rule { None, D, V, VN, VD, Message };

// Expected dialog for one driver event code. By default only an "OK" first button is expected.
// link and address are catalogue keys for the more-info text and its URL, and a row either sets
// both or neither.
struct EventRow {
    uint32_t code;
    const char* title;
    const char* prompt;
    int level;
    int help; // 1: the application's default in these tests
    Rule rule;
    const char* button1 = "OK";
    const char* button2 = nullptr;
    const char* link = nullptr;
    const char* address = nullptr;
};

// Event codes missing from this table, such as 13 and 99, fall back to a "Driver Event = #n"
// prompt, as ArgumentRulesAndFallbacks checks. Levels 0, 1 and 2 map to the info, caution and stop
// badges in the first test.
const EventRow kEventRows[] = {
    {12, "kCVErrorQueueFullDriverErrorTitle", "kCVErrorQueueFullDriverErrorMessage", 1, 17, None},
    {14, "kCVDisksDisappearingErrorTitle", "kCVDisksDisappearingErrorMessage", 1, 1, None, "kMoreInfoButtonText", "OK"},
    {20, "kCVMirrorVolumeMissingDisksDriverErrorTitle", "kCVMirrorVolumeMissingDisksDriverErrorMessage", 1, 61, V},
    {21, "kCVMirrorPrimaryFailedNewPrimaryDriverErrorTitle", "kCVMirrorPrimaryFailedNewPrimaryDriverErrorMessage", 1,
        61, V},
    {22, "kCVMirrorPrimaryFailedNoNewPrimaryDriverErrorTitle", "kCVMirrorPrimaryFailedNoNewPrimaryDriverErrorMessage",
        1, 61, V},
    {23, "kCVVolumeMissingDisksMountDriverErrorTitle", "kCVVolumeMissingDisksMountDriverErrorMessage", 1, 58, V},
    {24, "kCVVolumeMissingDisksNoMountDriverErrorTitle", "kCVVolumeMissingDisksNoMountDriverErrorMessage", 1, 58, V},
    {25, "kCVVolumeDiskDisappearedDriverErrorTitle", "kCVVolumeDiskDisappearedDriverErrorMessage", 1, 54, V},
    {26, "kCVVolumeDiskFailedDriverErrorTitle", "kCVVolumeDiskFailedDriverErrorMessage", 1, 76, VD},
    {27, "kCVDiskPreviousIODriverErrorTitle", "kCVVolumePreviousIODriverErrorMessage", 1, 76, V},
    {29, "kCVVolumeLockedToPreventCorruptionErrorTitle", "kCVVolumeLockedToPreventCorruptionErrorMessage", 1, 76, V,
        "OK", nullptr, "kCVVolumeLockedToPreventCorruptionErrorMoreInfo",
        "kCVVolumeLockedToPreventCorruptionErrorMoreInfoURL"},
    {30, "kCVDiskReadDriverErrorTitle", "kCVDiskReadDriverErrorMessage", 1, 50, VD},
    {31, "kCVDiskWriteDriverErrorTitle", "kCVDiskWriteDriverErrorMessage", 1, 50, VD},
    {32, "kCVSuppressingReadWriteDiskErrorTitle", "kCVSuppressingReadWriteDiskErrorMessage", 1, 50, VD},
    {33, "kCVVolumePreviousIODriverErrorTitle", "kCVDiskPreviousIODriverErrorMessage", 1, 50, D},
    {40, "kCVRebuildMirrorOutOfSyncDriverErrorTitle", "kCVRebuildMirrorOutOfSyncDriverErrorMessage", 1, 61, V,
        "kRebuildButtonText", "kContinueButtonText"},
    {41, "kCVRebuildMirrorStartedDriverErrorTitle", "kCVRebuildMirrorStartedDriverErrorMessage", 0, 64, V},
    {42, "kCVRebuildMirrorStartedAutomaticallyDriverErrorTitle",
        "kCVRebuildMirrorStartedAutomaticallyDriverErrorMessage", 0, 64, V},
    {43, "kCVRebuildMirrorDoneDriverErrorTitle", "kCVRebuildMirrorDoneDriverErrorMessage", 0, 64, V},
    {44, "kCVRebuildRAID_OutOfSyncDriverErrorTitle", "kCVRebuildRAID_OutOfSyncDriverErrorMessage", 1, 61, V,
        "kRebuildButtonText", "kContinueButtonText"},
    {45, "kCVRebuildRAID_StartedDriverErrorTitle", "kCVRebuildRAID_StartedDriverErrorMessage", 0, 64, V},
    {46, "kCVRebuildRAID_StartedAutomaticallyDriverErrorTitle", "kCVRebuildRAID_StartedAutomaticallyDriverErrorMessage",
        0, 64, V},
    {47, "kCVRebuildRAID_DoneDriverErrorTitle", "kCVRebuildRAID_DoneDriverErrorMessage", 0, 64, V},
    {48, "kCVRebuildDiskReadDriverErrorTitle", "kCVRebuildDiskReadDriverErrorMessage", 1, 64, VD},
    {49, "kCVRebuildDiskWriteDriverErrorTitle", "kCVRebuildDiskWriteDriverErrorMessage", 1, 64, VD},
    {62, "kCVValidateDoneDriverErrorTitle", "kCVValidateDoneDriverErrorMessage", 0, 59, V},
    {63, "kCVValidateMirrorDoneDriverErrorTitle", "kCVValidateMirrorDoneDriverErrorMessage", 0, 59, VN},
    {64, "kCVValidateMirrorDoneDataCorrectedDriverErrorTitle", "kCVValidateMirrorDoneDataCorrectedDriverErrorMessage",
        0, 59, VN},
    {65, "kCVValidateRAID_DoneDriverErrorTitle", "kCVValidateRAID_DoneDriverErrorMessage", 0, 59, VN},
    {66, "kCVValidateRAID_DoneDataCorrectedDriverErrorTitle", "kCVValidateRAID_DoneDataCorrectedDriverErrorMessage", 0,
        59, VN},
    {67, "kCVValidateDiskDriverErrorTitle", "kCVValidateDiskReadDriverErrorMessage", 1, 59, VD},
    {68, "kCVValidateDiskDriverErrorTitle", "kCVValidateDiskWriteDriverErrorMessage", 1, 59, VD},
    {70, "kCVOldPartitionTypeDriverErrorTitle", "kCVOldPartitionTypeDriverErrorMessage", 1, 1, None},
    {71, "kCVInvalidStatusPartitionDriverErrorTitle", "kCVInvalidStatusPartitionDriverErrorMessage", 1, 1, None},
    {72, "kCVUnsupportedStatusPartitionDriverErrorTitle", "kCVUnsupportedStatusPartitionDriverErrorMessage", 1, 1,
        None},
    {86, "kCVDiskFailedSMART_TestTitle", "kCVDiskFailedSMART_TestMessage", 1, 51, D},
    {87, "kCVDiskPredictedFailureUsingSMARTTitle", "kCVDiskPredictedFailureUsingSMARTMessage", 1, 51, D},
    {88, "kCV_SSD_WriteLimitExceededWarningTitle", "kCV_SSD_WriteLimitExceededWarningMessage", 1, 52, D},
    {89, "kCV_SSD_WriteLimitExceededErrorTitle", "kCV_SSD_WriteLimitExceededErrorMessage", 1, 52, D},
    {95, "kCV_NVMe_CriticalWarningsTitle", nullptr, 2, 51, Message, "OK", nullptr, "kCV_NVMe_CriticalWarningMoreInfo",
        "kCV_NVMe_CriticalWarningMoreInfoURL"},
    {96, "kCV_NVMe_CriticalWarningEmailTitle_AvailableSpare", nullptr, 2, 51, Message, "OK", nullptr,
        "kCV_NVMe_CriticalWarningMoreInfo", "kCV_NVMe_CriticalWarningMoreInfoURL"},
    {97, "kCV_NVMe_CriticalWarningEmailTitle_Temperature", nullptr, 2, 51, Message, "OK", nullptr,
        "kCV_NVMe_CriticalWarningMoreInfo", "kCV_NVMe_CriticalWarningMoreInfoURL"},
    {98, "kCV_NVMe_CriticalWarningEmailTitle_SubsystemReliability", nullptr, 2, 51, Message, "OK", nullptr,
        "kCV_NVMe_CriticalWarningMoreInfo", "kCV_NVMe_CriticalWarningMoreInfoURL"},
};

// Expected dialog for one alert panel number. No button field is kept because every alert row is
// checked for a single "OK" first button.
struct AlertRow {
    uint32_t number;
    const char* title;
    const char* prompt;
    int level;
    int help;
    const char* link = nullptr;
    const char* address = nullptr;
};

// Alert numbers missing from this table, such as 241, get the generic title and an "Alert Number =
// #n" prompt, as the fallback test checks.
const AlertRow kAlertRows[] = {
    {3, "kCorvane_ApplicationNotFoundErrorTitle", "kCorvane_ApplicationNotFoundErrorMessage", 1, 1,
        "kCorvane_ApplicationNotFoundErrorMoreInfoText", "kCorvane_ApplicationNotFoundErrorMoreInfoURL"},
    {235, "kNoInternetConnectionErrorTitle", "kNoInternetConnectionErrorMessage", 1, 83},
    {236, "kServerUnavailableErrorTitle", "kServerUnavailableErrorMessage", 1, 83},
    {237, "kServerConnectionLostErrorTitle", "kServerConnectionLostErrorMessage", 1, 83},
    {238, "kNoUpdateInformationAvailableErrorTitle", "kNoUpdateInformationAvailableErrorMessage", 1, 83,
        "kNoUpdateInformationAvailableErrorMoreInfo", "kNoUpdateInformationAvailableErrorMoreInfoURL"},
    {239, "kFileNotOnServerErrorTitle", "kFileNotOnServerErrorMessage", 1, 83, "kFileNotOnServerErrorMoreInfo",
        "kFileNotOnServerErrorMoreInfoURL"},
    {240, "kNoFileToDownloadErrorTitle", "kNoFileToDownloadErrorMessage", 1, 83},
    {242, "kNewVersionDownloadedTitle", "kNewVersionDownloadedMessage", 0, 83},
};

// The catalogue has wording for the key (a plain-word key such as "OK" may be its own wording).
::testing::AssertionResult worded(const char* key)
{
    // A key that does not start with 'k' may translate to itself. For example, "OK" passes
    // whenever its lookup is non-empty. A 'k' key whose lookup comes back unchanged fails, because
    // that means the catalogue has no entry for it.
    const bool plainWord = key[0] != 'k';
    if ((plainWord || Localized(key) != QLatin1String(key)) && !Localized(key).isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no wording for " << key;
}

DialogApplicationHooks hooks()
{
    DialogApplicationHooks h;
    // The headless presenter gets an empty log sink, so nothing is recorded. The pipeline test
    // replaces createPresenter to capture the shown dialogs.
    h.defaultHelpHint = [] { return 1; };
    h.createPresenter = [] { return std::make_unique<HeadlessDialogPresenter>(HeadlessDialogPresenter::LogSink{}); };
    return h;
}

// Builds a driver event record that asks for a dialog and has the fixed volume ID 4711, which the
// rebuild test later expects in the simulator's output. Passing a null volume or disk leaves that
// field empty.
ErrorRecordPtr eventRecord(
    uint32_t code, const char* volume, const char* disk, uint64_t count = 0, uint32_t time = 1700000000)
{
    // Value-initialising the record zeroes every name buffer, so a copied name is always
    // NUL-terminated.
    DriverEventRec rec{};
    rec.fEventCode = code;
    rec.fDisplayDialog = 1;
    rec.fCount = count;
    rec.fTimeStamp = time;
    rec.fVolumeID = 4711;
    if (volume)
        std::memcpy(rec.fVolumeName, volume, std::min(std::strlen(volume), sizeof rec.fVolumeName - 1));
    if (disk)
        std::memcpy(rec.fDiskBSDName, disk, std::min(std::strlen(disk), sizeof rec.fDiskBSDName - 1));
    ErrorRecordPtr record = ErrorRecord::createEventRecordWithDriverEventRec(rec);
    if (!volume)
        record->setVolumeName(""); // no volume name at all
    return record;
}

TEST(DialogTexts, EveryEventRowOverTheCatalogue)
{
    for (const EventRow& row : kEventRows) {
        SCOPED_TRACE(row.code);
        // The count 1234567 is what VN rows expect in %2. Every row is built with volume "Data"
        // and disk "sdx", so a single expected text per rule works.
        ErrorRecordPtr record = eventRecord(row.code, "Data", "sdx", 1234567);
        // Message rows have no prompt key and must show this string verbatim, with its %1 left
        // unsubstituted.
        record->setMessageString(QStringLiteral("Spare below %1 threshold"));
        const QString volume = StringWithQuotes(QStringLiteral("Data"));
        // The disk description is taken from the record rather than rebuilt here, so the test
        // checks where the text is substituted, not how it is worded.
        const QString disk = *record->diskDescriptionString();
        CVMonDialogWindowController dialog(record, nullptr, hooks());

        EXPECT_TRUE(worded(row.title));
        EXPECT_EQ(dialog.titleString(), Localized(row.title));
        QString prompt = row.prompt ? Localized(row.prompt) : QStringLiteral("Spare below %1 threshold");
        if (row.prompt) {
            EXPECT_TRUE(worded(row.prompt));
        }
        switch (row.rule) {
        case None:
        case Message:
            break;
        case D:
            prompt.replace(QLatin1String("%1"), disk);
            break;
        case V:
            prompt.replace(QLatin1String("%1"), volume);
            break;
        case VN:
            // Replacing %1 before %2 is harmless here because neither the quoted "Data" nor the
            // count contains a placeholder. The case where inserted text holds "%2" is covered in
            // ArgumentRulesAndFallbacks.
            prompt.replace(QLatin1String("%1"), volume).replace(QLatin1String("%2"), QStringLiteral("1234567"));
            break;
        case VD:
            prompt.replace(QLatin1String("%1"), volume).replace(QLatin1String("%2"), disk);
            break;
        }
        EXPECT_EQ(dialog.promptString(), prompt);
        EXPECT_EQ(dialog.alertLevel(), row.level);
        EXPECT_EQ(dialog.helpHint(), row.help);
        EXPECT_TRUE(worded(row.button1));
        EXPECT_EQ(dialog.firstButtonString(), Localized(row.button1));
        EXPECT_EQ(dialog.secondButtonString(), row.button2 ? Localized(row.button2) : QString());
        // No event row has a third button.
        EXPECT_TRUE(dialog.thirdButtonString().isEmpty());
        if (row.link) {
            EXPECT_TRUE(worded(row.link));
            EXPECT_TRUE(worded(row.address));
            EXPECT_EQ(dialog.moreInfoString(), Localized(row.link));
            EXPECT_EQ(dialog.moreInfoURLString(), Localized(row.address));
            // Every more-info address in the catalogue must be an https address.
            EXPECT_TRUE(Localized(row.address).startsWith(QLatin1String("https://")));
        } else {
            EXPECT_TRUE(dialog.moreInfoString().isEmpty());
        }
        // The expected timestamp line is the record's own timeStamp() in square brackets. The
        // fixed time passed to eventRecord is what makes it stable.
        EXPECT_EQ(dialog.timeStampString(), QStringLiteral("[%1]").arg(record->timeStamp()));
        // Event dialogs carry no suppress key, so they never offer the suppress checkbox.
        EXPECT_TRUE(dialog.suppressDialogKey().isEmpty());
        // Level 0 maps to the info badge, level 2 to the stop badge, and any other level to the
        // caution badge.
        EXPECT_EQ(dialog.content().badgeName,
            row.level == 0       ? QStringLiteral("DialogInfoBadge")
                : row.level == 2 ? QStringLiteral("DialogStopBadge")
                                 : QStringLiteral("DialogCautionBadge"));
    }
}

TEST(DialogTexts, EveryAlertRowOverTheCatalogue)
{
    for (const AlertRow& row : kAlertRows) {
        SCOPED_TRACE(row.number);
        // std::nullopt gives the alert no message string, so the prompt is the row's catalogue
        // text alone.
        CVMonDialogWindowController dialog(
            ErrorRecord::createEventRecordWithAlertPanelNumber(row.number, std::nullopt), nullptr, hooks());
        EXPECT_TRUE(worded(row.title));
        EXPECT_TRUE(worded(row.prompt));
        EXPECT_EQ(dialog.titleString(), Localized(row.title));
        EXPECT_EQ(dialog.promptString(), Localized(row.prompt));
        EXPECT_EQ(dialog.alertLevel(), row.level);
        EXPECT_EQ(dialog.helpHint(), row.help);
        EXPECT_EQ(dialog.firstButtonString(), Localized("OK"));
        EXPECT_EQ(dialog.moreInfoString(), row.link ? Localized(row.link) : QString());
        EXPECT_EQ(dialog.moreInfoURLString(), row.address ? Localized(row.address) : QString());
        EXPECT_TRUE(dialog.timeStampString().isEmpty()); // only driver events carry the line
    }
}

TEST(DialogTexts, ArgumentRulesAndFallbacks)
{
    const QString volume = StringWithQuotes(QStringLiteral("Data"));
    // Each call builds a temporary controller just to read the prompt it would show.
    auto prompt = [](const ErrorRecordPtr& record) {
        return CVMonDialogWindowController(record, nullptr, hooks()).promptString();
    };
    // Disk description for a record with no volume name. Rule VD then puts this description into
    // %1, because the disk moves up into the first placeholder.
    const QString diskOnly = *eventRecord(26, nullptr, "sdx")->diskDescriptionString();

    struct Case {
        ErrorRecordPtr record;
        QString expected;
    };
    // Every case is built with eventRecord, so it has the fixed volume ID, timestamp and a zero
    // count unless a count is given.
    const Case cases[] = {
        // V+D with only the disk: the disk takes the first placeholder; the second stays.
        {eventRecord(26, nullptr, "sdx"),
            Localized("kCVVolumeDiskFailedDriverErrorMessage").replace(QLatin1String("%1"), diskOnly)},
        // V without a volume name, D without a disk: shown as looked up.
        {eventRecord(20, nullptr, nullptr), Localized("kCVMirrorVolumeMissingDisksDriverErrorMessage")},
        {eventRecord(86, "Data", nullptr), Localized("kCVDiskFailedSMART_TestMessage")},
        // Count in plain digits, no grouping.
        {eventRecord(63, "Data", nullptr, 1234567),
            Localized("kCVValidateMirrorDoneDriverErrorMessage")
                .replace(QLatin1String("%1"), volume)
                .replace(QLatin1String("%2"), QStringLiteral("1234567"))},
        // Inserted text is never looked at again: a volume named "%2" stays "%2".
        {eventRecord(26, "%2", "sdx"),
            Localized("kCVVolumeDiskFailedDriverErrorMessage")
                .replace(QLatin1String("%2"), diskOnly)
                .replace(QLatin1String("%1"), StringWithQuotes(QStringLiteral("%2")))},
        {eventRecord(99, "Data", "sdx"), QStringLiteral("Driver Event = #99")},
        {eventRecord(13, "Data", "sdx"), QStringLiteral("Driver Event = #13")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prompt(c.record), c.expected) << c.record->eventCode();

    // An unknown event code falls back to the numbered prompt but gets an empty title.
    CVMonDialogWindowController unknown(eventRecord(99, "Data", "sdx"), nullptr, hooks());
    EXPECT_TRUE(unknown.titleString().isEmpty());

    // An alert without a row, with and without a message.
    CVMonDialogWindowController alert(
        ErrorRecord::createEventRecordWithAlertPanelNumber(241, std::nullopt), nullptr, hooks());
    // An alert number with no row gets a generic title looked up by a plain-word key, and help
    // hint 15 instead of the default 1 from hooks().
    EXPECT_EQ(alert.titleString(), Localized("Corvane Monitor Error"));
    EXPECT_EQ(alert.promptString(), QStringLiteral("Alert Number = #241"));
    EXPECT_EQ(alert.helpHint(), 15);
    CVMonDialogWindowController withMessage(
        ErrorRecord::createEventRecordWithAlertPanelNumber(241, QStringLiteral("disk %1 gone")), nullptr, hooks());
    // Without a row, a message is appended verbatim after the number, and its %1 is not
    // substituted.
    EXPECT_EQ(withMessage.promptString(), QStringLiteral("Alert Number = #241, messageString = disk %1 gone"));
    // A row's prompt takes the message as its argument (a prompt without placeholder ignores it).
    CVMonDialogWindowController rowMessage(
        ErrorRecord::createEventRecordWithAlertPanelNumber(240, QStringLiteral("x")), nullptr, hooks());
    EXPECT_EQ(rowMessage.promptString(), Localized("kNoFileToDownloadErrorMessage"));

    // No number at all: empty title and prompt.
    CVMonDialogWindowController empty(std::make_shared<ErrorRecord>(), nullptr, hooks());
    EXPECT_TRUE(empty.titleString().isEmpty());
    EXPECT_TRUE(empty.promptString().isEmpty());
}

// A dialog with a suppress key, to see the base window's order of events.
class KeyedDialog : public Zel_DialogWindowController {
public:
    // Only a reference to events is stored, so the vector must outlive the dialog.
    explicit KeyedDialog(DialogApplicationHooks h, std::vector<QString>& events)
        : Zel_DialogWindowController(std::move(h)), fEvents(events)
    {
        // Setting the base class's suppress key is what makes showWindow offer the suppress
        // checkbox.
        fSuppressDialogKeyPtr = QStringLiteral("TestKey");
        // Only the first button gets a title, so Escape maps to button 1 and pressing button 2 is
        // refused.
        fFirstButtonStringPtr = QStringLiteral("One");
    }
    void handleDialogButtonAction(int32_t button) override
    {
        // Records the button index so the test can see where the action falls in the order of
        // events.
        fEvents.push_back(QStringLiteral("action %1").arg(button));
    }

protected:
    // Runs when the base window closes. The test expects it to come after both the action and the
    // suppress call.
    void windowDidClose() override { fEvents.push_back(QStringLiteral("closed")); }

private:
    std::vector<QString>& fEvents;
};

TEST(DialogWindow, ButtonRunsActionThenRemembersTheKeyThenCloses)
{
    std::vector<QString> events;
    DialogApplicationHooks h = hooks();
    // Records the key the base window stores when the checkbox is ticked.
    h.setSuppressDialogWithKey = [&](const QString& key) { events.push_back(QStringLiteral("suppress ") + key); };
    // suppressDialog() reports this hook's answer for the dialog's key, so it is true for
    // "TestKey".
    h.suppressDialogWithKey = [](const QString& key) { return key == QLatin1String("TestKey"); };
    KeyedDialog dialog(h, events);
    EXPECT_TRUE(dialog.suppressDialog());
    dialog.showWindow();
    // The content is read from the presenter after showWindow, so it reflects what was actually
    // presented.
    const DialogContent content = dialog.presenter()->content();
    EXPECT_TRUE(content.showSuppressCheckbox);
    EXPECT_EQ(content.suppressCheckboxText, Localized("kSuppressDialogText"));
    EXPECT_TRUE(worded("kSuppressDialogText"));
    EXPECT_EQ(content.escapeKeyButton, 1); // the only titled button

    QString reason;
    // Button 2 has no title, so the press is refused and reason says why.
    EXPECT_FALSE(dialog.presenter()->pressButton(2, false, &reason)); // hidden
    // Passing true here makes the press ticked-checkbox, which produces the "suppress TestKey"
    // event between the action and the close.
    EXPECT_TRUE(dialog.presenter()->pressButton(1, true, &reason)) << reason.toStdString();
    EXPECT_EQ(events,
        (std::vector<QString>{
            QStringLiteral("action 1"), QStringLiteral("suppress TestKey"), QStringLiteral("closed")}));
    // The modal result is the number of the button that closed the dialog.
    EXPECT_EQ(dialog.modalResult(), 1);
    EXPECT_TRUE(dialog.isClosed());

    // Two titled buttons: Escape presses nothing unless a button is named for it.
    CVMonDialogWindowController rebuild(eventRecord(40, "Data", nullptr), nullptr, hooks());
    EXPECT_EQ(rebuild.escapeKeyButton(), 0);
    EXPECT_EQ(rebuild.returnKeyButton(), 1);
    EXPECT_FALSE(rebuild.suppressDialog());
}

TEST(DialogActions, ButtonsThroughThePipelineAndTheDriverSimulator)
{
    TempRoot root;
    // The simulator starts with empty input bytes, and every other step depends on it running.
    Simulator simulator(root, QByteArray());
    ASSERT_TRUE(simulator.started());
    DriverCommands commands;
    FakeWorkspace workspace;
    // Button actions open URLs through the shared workspace, so it points at the fake until the
    // test clears it at the end.
    Workspace::setSharedWorkspace(&workspace);
    QStringList logged;

    EventPipeline::Inputs in;
    in.canCheckForErrors = [] { return true; };
    // The "Rebuild" action reaches the driver through DriverCommands, which lets the simulator's
    // output be checked.
    in.startMirrorRebuildForVolumeWithID = [&](uint64_t id) { commands.startMirrorRebuildForVolumeWithID(id); };
    in.workspace = &workspace;
    in.telemetry = [] { return nullptr; };
    const EventRecordFactory records(&commands, {});
    EventPipeline wired(records, in);
    DialogApplicationHooks h = hooks();
    h.createPresenter = [&] {
        // Each presented dialog adds one "Dialog: title - prompt" line, so logged.size() counts
        // how many dialogs have been shown.
        return std::make_unique<HeadlessDialogPresenter>([&](const QString& line) { logged << line; });
    };
    // Binding the factory to the pipeline sends button presses back through wired, which then
    // shows the next queued dialog.
    wired.setDialogWindowControllerFactory(CVMonDialogWindowController::dialogFactory(&wired, h));

    // Only the first of the three records is shown at once, so the log holds a single line until a
    // button closes it.
    wired.addErrorToArrayWithEventRecord(eventRecord(40, "Mirror", nullptr));
    wired.addErrorToArrayWithEventRecord(eventRecord(44, "Raid", nullptr));
    wired.addErrorToArrayWithEventRecord(eventRecord(14, nullptr, nullptr));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0],
        QStringLiteral("Dialog: %1 - %2")
            .arg(Localized("kCVRebuildMirrorOutOfSyncDriverErrorTitle"),
                Localized("kCVRebuildMirrorOutOfSyncDriverErrorMessage")
                    .replace(QLatin1String("%1"), StringWithQuotes(QStringLiteral("Mirror")))));

    // "Continue" starts nothing and brings up the next dialog.
    QString reason;
    // Button 2 of event 40 is "Continue". It closes the dialog without a rebuild request and
    // brings up event 44.
    ASSERT_TRUE(wired.pressDialogButton(2, false, &reason)) << reason.toStdString();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_TRUE(logged[1].contains(Localized("kCVRebuildRAID_OutOfSyncDriverErrorTitle")));
    // "Rebuild" asks the driver to rebuild the record's volume.
    ASSERT_TRUE(wired.pressDialogButton(1, false, &reason)) << reason.toStdString();
    // 4711 is the volume ID that eventRecord gives every record. Pressing "Rebuild" on event 44
    // sends it to the driver.
    EXPECT_TRUE(simulator.waitForOutput(QStringLiteral("rebuild volume=4711")));
    // Exactly one rebuild request shows that the earlier "Continue" on event 40 sent none.
    EXPECT_EQ(simulator.output().count(QStringLiteral("rebuild volume=")), 1);
    // "More Info" of event 14 opens the page about disappearing disks.
    ASSERT_EQ(logged.size(), 3);
    // Event 14's first button is "More Info", which opens the catalogue address through the fake
    // workspace.
    ASSERT_TRUE(wired.pressDialogButton(1, false, &reason)) << reason.toStdString();
    ASSERT_EQ(workspace.openedURLs().size(), 1u);
    EXPECT_EQ(workspace.openedURLs()[0].toString(),
        QStringLiteral("https://www.corvane.com/pages/support/faq/faq_disappearing_disks.html"));
    // All three dialogs have been answered, so another press fails and fills in the reason.
    EXPECT_FALSE(wired.pressDialogButton(1, false, &reason));
    EXPECT_EQ(reason, QStringLiteral("no dialog is on screen"));
    // Clears the shared workspace so later tests do not use this test's fake.
    Workspace::setSharedWorkspace(nullptr);
}

} // namespace
