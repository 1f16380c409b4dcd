// The dialog window rendered offscreen for each badge level (images saved in the build folder),
// and the headless presenter answered through corvanectl on a private bus.
#include "core/EventPipeline.h"
#include "core/EventRecordFactory.h"
#include "notify/CVMonDialogWindowController.h"
#include "platform/ControlBus.h"
#include "platform/Localized.h"
#include "ui/HeadlessDialogPresenter.h"
#include "ui/WidgetsDialogPresenter.h"

#include "TestSupport.h"
#include "CorvanectlProcess.h"
#include "tests/platform/ControlBusPrivateBus.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a driver event record that asks for a dialog. The record is value-initialised, so the
// volume name and disk name, copied without their terminators, end in the zero bytes already
// there. The timestamp is fixed, and volumeID defaults to 4711 unless a test must tell two volumes
// apart.
ErrorRecordPtr eventRecord(uint32_t code, const char* volume, uint64_t volumeID = 4711)
{
    DriverEventRec rec{};
    rec.fEventCode = code;
    rec.fDisplayDialog = 1;
    rec.fTimeStamp = 1700000000;
    rec.fVolumeID = volumeID;
    std::memcpy(rec.fVolumeName, volume, std::strlen(volume));
    std::memcpy(rec.fDiskBSDName, "sdx", 3);
    ErrorRecordPtr record = ErrorRecord::createEventRecordWithDriverEventRec(rec);
    record->setMessageString(QStringLiteral("The spare capacity fell below its threshold."));
    return record;
}

// Returns "<missing>" instead of dereferencing null when no label has that object name, so the
// EXPECT_EQ that follows reports a readable mismatch.
QString labelText(QDialog* window, const char* name)
{
    auto* label = window->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// For each of three event codes, the controller shows its dialog through a widgets presenter. The
// test checks that every label and button matches the controller's strings, saves a screenshot,
// then presses help and the first button.
TEST(WidgetsDialog, EachBadgeLevelRendersWithItsTexts)
{
    // Screenshots go to a folder beside the test binary's directory; mkpath also succeeds when the
    // folder already exists.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../dialog-screenshots");
    QDir().mkpath(folder);
    DialogApplicationHooks hooks;
    int helpOpened = 0;
    // Holds the last hint the help hook received, so the check after the help click can compare it
    // with the controller's helpHint().
    hooks.openHelpPageWithHelpHint = [&](int hint) { helpOpened = hint; };
    hooks.createPresenter = [] { return std::make_unique<WidgetsDialogPresenter>(); };

    // Each code is paired with a label that is used only in the screenshot name; for example, code
    // 40 gives dialog-caution-40.png.
    const std::pair<uint32_t, const char*> cases[] = {{43, "info"}, {40, "caution"}, {95, "stop"}};
    for (const auto& [code, level] : cases) {
        SCOPED_TRACE(code);
        CVMonDialogWindowController dialog(eventRecord(code, "Projects"), nullptr, hooks);
        dialog.showWindow();
        dialog.setWindowLevel(EventPipeline::kModalPanelWindowLevel);
        // The static_cast relies on the createPresenter hook above, which makes a
        // WidgetsDialogPresenter for every dialog.
        auto* presenter = static_cast<WidgetsDialogPresenter*>(dialog.presenter());
        ASSERT_NE(presenter, nullptr);
        QDialog* window = presenter->window();
        ASSERT_NE(window, nullptr);
        // Visibility is polled with waitUntil rather than assumed straight after showWindow.
        ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
        // The modal panel level set just above is expected to show up as the stay-on-top window
        // flag.
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        EXPECT_EQ(labelText(window, WidgetsDialogPresenter::kTitleName), dialog.titleString());
        EXPECT_EQ(labelText(window, WidgetsDialogPresenter::kPromptName), dialog.promptString());
        EXPECT_EQ(labelText(window, WidgetsDialogPresenter::kTimeStampName), dialog.timeStampString());
        // The more-info label is visible exactly when the controller's more-info string is
        // non-empty; the second button follows the same rule.
        EXPECT_EQ(window->findChild<QLabel*>(QLatin1String(WidgetsDialogPresenter::kMoreInfoName))->isVisible(),
            !dialog.moreInfoString().isEmpty());
        EXPECT_FALSE(
            window->findChild<QCheckBox*>(QLatin1String(WidgetsDialogPresenter::kSuppressCheckboxName))->isVisible());
        // Buttons are found by buttonObjectName(n), counting from 1. The first must be visible and
        // default, and the third must be hidden for all three codes.
        auto* first = window->findChild<QPushButton*>(WidgetsDialogPresenter::buttonObjectName(1));
        auto* second = window->findChild<QPushButton*>(WidgetsDialogPresenter::buttonObjectName(2));
        auto* third = window->findChild<QPushButton*>(WidgetsDialogPresenter::buttonObjectName(3));
        EXPECT_EQ(first->text(), dialog.firstButtonString());
        EXPECT_TRUE(first->isVisible());
        EXPECT_TRUE(first->isDefault());
        EXPECT_EQ(second->isVisible(), !dialog.secondButtonString().isEmpty());
        EXPECT_FALSE(third->isVisible());
        EXPECT_FALSE(window->findChild<QLabel*>(QLatin1String(WidgetsDialogPresenter::kBadgeName))->pixmap().isNull());

        const QString file = folder + QStringLiteral("/dialog-%1-%2.png").arg(level).arg(code);
        // grab() renders the window offscreen; if saving fails, the message names the path.
        EXPECT_TRUE(window->grab().save(file)) << file.toStdString();

        // The help button is found by object name and clicked through the meta-object call. The
        // call runs synchronously, so helpOpened is already set when it is checked.
        window->findChild<QWidget*>(QLatin1String(WidgetsDialogPresenter::kHelpButtonName))
            ->metaObject()
            ->invokeMethod(
                window->findChild<QWidget*>(QLatin1String(WidgetsDialogPresenter::kHelpButtonName)), "click");
        EXPECT_EQ(helpOpened, dialog.helpHint());

        // Pressing the first button closes the controller with modal result 1 and leaves the
        // presenter no longer shown.
        first->click();
        EXPECT_TRUE(dialog.isClosed());
        EXPECT_EQ(dialog.modalResult(), 1);
        EXPECT_FALSE(presenter->isShown());
    }
}

// corvanectl run against the private bus; waits while the agent's side keeps serving.
struct CtlResult {
    int exitCode = -1;
    QString output; // standard output and standard error
};

// Runs the tool against the private bus address with a 30-second limit. Standard error is appended
// after standard output, so a text check finds a message from either stream.
CtlResult corvanectl(const PrivateBus& bus, const QStringList& arguments)
{
    const CorvanectlRun run = runCorvanectl(arguments, bus.address(), std::chrono::seconds(30));
    return {run.exitCode, run.output + run.errors};
}

// One pipeline serves the control bus's dialog handlers. Two events queue two dialogs: the tool
// lists the first, invalid presses are refused, "Continue" dismisses the first, and "Rebuild" on
// the second starts exactly one rebuild.
TEST(HeadlessDialog, ListedAndAnsweredThroughCorvanectl)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // The control bus runs on the private bus with access limited to this process. It must start
    // before any tool run can reach the handlers set below.
    ControlBus control(bus.connect(), AccessRule::forThisProcess());
    QString error;
    ASSERT_TRUE(control.start(&error)) << error.toStdString();

    QStringList logLines;
    std::vector<uint64_t> rebuilds;
    EventPipeline::Inputs in;
    in.canCheckForErrors = [] { return true; };
    // Collects the volume IDs of requested rebuilds, so the test can tell which press started one.
    in.startMirrorRebuildForVolumeWithID = [&](uint64_t id) { rebuilds.push_back(id); };
    in.telemetry = [] { return nullptr; };
    FakeWorkspace workspace;
    in.workspace = &workspace;
    const EventRecordFactory records(nullptr, {});
    EventPipeline pipeline(records, in);
    DialogApplicationHooks hooks;
    // Each dialog gets a headless presenter, which passes one line per shown dialog to logLines.
    hooks.createPresenter = [&] {
        return std::make_unique<HeadlessDialogPresenter>([&](const QString& line) { logLines << line; });
    };
    pipeline.setDialogWindowControllerFactory(CVMonDialogWindowController::dialogFactory(&pipeline, hooks));
    // The first handler answers the dialogs query from the pipeline's state. The second forwards a
    // press and its suppress flag to the pipeline, which fills reason when it refuses.
    control.setDiagnosticsHandlers({[&] { return pipeline.dialogsState(); },
        [&](int button, bool suppress, QString* reason) {
            return pipeline.pressDialogButton(button, suppress, reason);
        }});

    // Before any event, the tool must report that no dialog is on screen and exit with 0.
    CtlResult none = corvanectl(bus, {QStringLiteral("dialogs")});
    EXPECT_EQ(none.exitCode, 0) << none.output.toStdString();
    EXPECT_TRUE(none.output.contains(QStringLiteral("No dialog on screen."))) << none.output.toStdString();

    // The events on volumes 31 and 32 arrive back to back. Only the first is shown, so there is
    // one log line, while the second counts as pending, as "Pending dialogs: 1" and "driver event
    // 44" confirm.
    pipeline.addErrorToArrayWithEventRecord(eventRecord(40, "Projects", 31));
    pipeline.addErrorToArrayWithEventRecord(eventRecord(44, "Archive", 32));
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(
        logLines[0].startsWith(QStringLiteral("Dialog: ") + Localized("kCVRebuildMirrorOutOfSyncDriverErrorTitle")));

    CtlResult shown = corvanectl(bus, {QStringLiteral("dialogs")});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(shown.output.contains(Localized("kCVRebuildMirrorOutOfSyncDriverErrorTitle")))
        << shown.output.toStdString();
    // Buttons are listed as an index and a quoted localised title: 1 is rebuild and 2 is continue
    // for this dialog.
    EXPECT_TRUE(shown.output.contains(
        QStringLiteral("1 \"%1\", 2 \"%2\"").arg(Localized("kRebuildButtonText"), Localized("kContinueButtonText"))))
        << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains(QStringLiteral("Pending dialogs: 1"))) << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains(QStringLiteral("driver event 44"))) << shown.output.toStdString();

    // Bad presses change nothing.
    EXPECT_EQ(corvanectl(bus, {QStringLiteral("press"), QStringLiteral("7")}).exitCode, 2);
    // Index 7 ends with exit code 2. Index 3, a button this dialog does not show, ends with 4 and
    // a message.
    CtlResult hidden = corvanectl(bus, {QStringLiteral("press"), QStringLiteral("3")});
    EXPECT_EQ(hidden.exitCode, 4);
    EXPECT_TRUE(hidden.output.contains(QStringLiteral("button 3 is not shown"))) << hidden.output.toStdString();
    // Pressing 1 with --suppress on this dialog is also refused with 4, and none of these refused
    // presses started a rebuild.
    CtlResult noBox = corvanectl(bus, {QStringLiteral("press"), QStringLiteral("1"), QStringLiteral("--suppress")});
    EXPECT_EQ(noBox.exitCode, 4) << noBox.output.toStdString();
    EXPECT_TRUE(rebuilds.empty());

    // "Continue" on the first, "Rebuild" on the next.
    EXPECT_EQ(corvanectl(bus, {QStringLiteral("press"), QStringLiteral("2")}).exitCode, 0);
    EXPECT_TRUE(rebuilds.empty());
    // Dismissing the first dialog brings up the queued one, with its own title and nothing left
    // pending.
    CtlResult next = corvanectl(bus, {QStringLiteral("dialogs")});
    EXPECT_TRUE(next.output.contains(Localized("kCVRebuildRAID_OutOfSyncDriverErrorTitle")))
        << next.output.toStdString();
    EXPECT_TRUE(next.output.contains(QStringLiteral("Pending dialogs: 0")));
    // Rebuild on the second dialog requests a rebuild of volume 32 only, and that dialog added the
    // second log line.
    EXPECT_EQ(corvanectl(bus, {QStringLiteral("press"), QStringLiteral("1")}).exitCode, 0);
    EXPECT_EQ(rebuilds, std::vector<uint64_t>{32});
    EXPECT_EQ(logLines.size(), 2);

    // Once both dialogs are gone, any press is refused with 4.
    CtlResult after = corvanectl(bus, {QStringLiteral("press"), QStringLiteral("1")});
    EXPECT_EQ(after.exitCode, 4);
    EXPECT_TRUE(after.output.contains(QStringLiteral("no dialog is on screen"))) << after.output.toStdString();
    // Stopped before the locals are destroyed, while the pipeline that the handlers capture by
    // reference still exists.
    control.stop();
}

} // namespace
