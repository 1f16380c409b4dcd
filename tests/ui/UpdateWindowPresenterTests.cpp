// The update window's presenters over the real window logic, update monitor and a local HTTP
// server: the widgets window rendered offscreen in its main states (images saved in the build
// folder), the headless presenter with its log lines and diagnostics, and corvanectl update
// answering the window over a private bus.
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"
#include "platform/ControlBus.h"
#include "platform/Identity.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/Workspace.h"
#include "CorvanectlProcess.h"
#include "tests/platform/ControlBusPrivateBus.h"
#include "ui/UpdateWindowPresenter.h"
#include "ui/HeadlessUpdateWindowPresenter.h"
#include "ui/WidgetsUpdateWindowPresenter.h"
#include "update/CVMonUpdateController.h"
#include "update/CV_UpdateMonitor.h"
#include "util/Conversions.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Seconds in a day; startWithOffer sets the last check eight of these before fNow, so starting the
// monitor begins a check at once and the window opens without waiting for a schedule.
constexpr double kDay = 86400.0;

// One call of the controller's raiseAlert hook, kept in order in fAlerts; the defaulted equality
// lets whole vectors be compared with EXPECT_EQ, message text included.
struct Alert {
    uint32_t number;
    QString message;
    bool operator==(const Alert&) const = default;
};

using ViewMaker = std::function<std::unique_ptr<UpdateAvailableWindowView>()>;

// The monitor is built in SetUp, but the controller is only built in startWithOffer, so a test
// that needs the control bus first can set it up before any window exists; window() stays null
// until then.
class UpdateWindowPresenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Zel_UpdateMonitor::Options options;
        // Running 5.2 makes the served 5.2.1 entry the update and 6.0 the upgrade, which is why
        // the titles and file numbers below name those versions.
        ConvertStringToNumVersion("5.2", &options.runningVersion);
        // The clock reads fNow through the fixture, so stamps the code saves can be compared with
        // fNow exactly, as the Update Later check does with EXPECT_DOUBLE_EQ.
        options.absoluteNow = [this] { return fNow; };
        options.preferredLanguages = [] { return QStringList{QStringLiteral("en")}; };
        fMonitor = std::make_unique<CV_UpdateMonitor>(std::move(options));
        // Only http is accepted for downloads, and the local server speaks plain http on
        // 127.0.0.1.
        fMonitor->setAcceptedDownloadSchemes({QStringLiteral("http")});
        // Each asset is answered with its own file name as the body, so a downloaded file shows
        // which route served it; tests replace single routes later with setRoute or answer.
        for (const QString& name : {QStringLiteral("notes-5.2.1.html"), QStringLiteral("image-5.2.1.img"),
                 QStringLiteral("notes-6.0.html"), QStringLiteral("image-6.0.img")})
            fServer.answer(QLatin1Char('/') + name, name.toUtf8());
        // Counts every CheckForUpdatesDone notification; the tests expect exactly one once a
        // window has closed, whether by download, close or cancel.
        fDoneObserver = NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("CheckForUpdatesDone"), nullptr, [this](const Notification&) { ++fDoneNotifications; });
    }
    // The observer's lambda captures this, so it must be removed before the fixture goes away or a
    // later notification would reach a destroyed object.
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(fDoneObserver); }

    // Serves a list offering the given releases and lets the controller find it, which opens the
    // window through makeView.
    void startWithOffer(const QVariantList& entries, ViewMaker makeView)
    {
        // The list must be answered before startMonitor, because starting the monitor with an old
        // last-check stamp begins the request straight away.
        fServer.answer(QStringLiteral("/updates/CurrentVersions.xml"), versionsList(entries));
        CVMonUpdateController::Hooks hooks;
        // The hooks stand in for the app's side effects: alerts and the Update Later stamp are
        // recorded in fields the tests read back.
        hooks.raiseAlert = [this](uint32_t number, const QString& message) { fAlerts.push_back({number, message}); };
        hooks.saveUpdateLaterTimeStamp = [this](double t) { fSavedUpdateLater = t; };
        // The controller calls makeView when it opens the window; the tests' lambdas copy the raw
        // presenter pointer out before handing over ownership.
        hooks.makeWindowView = std::move(makeView);
        fController = std::make_unique<CVMonUpdateController>(fMonitor.get(), std::move(hooks));
        CVMonUpdateController::Settings settings;
        settings.currentVersionFileURLArray = {fServer.url(QStringLiteral("/updates/CurrentVersions.xml"))};
        settings.downloadDirectory = downloads();
        settings.lastCheckForUpdatesTimeStamp = fNow - 8 * kDay;
        fController->startMonitor(settings);
        // Waiting also ends when the monitor finishes without a window, so a list that offers
        // nothing fails fast on the next assert rather than after waitUntil's timeout.
        ASSERT_TRUE(waitUntil([&] { return window() || fMonitor->state() == UpdateState::kFinished; }));
        ASSERT_NE(window(), nullptr);
    }

    // Null before startWithOffer and again once the controller drops a closed window, which is how
    // the tests tell that the window has closed.
    Zel_UpdateAvailableWindowController* window() const
    {
        return fController ? fController->updateAvailableWindowControllerPtr() : nullptr;
    }
    QString downloads() const { return fRoot.file(QStringLiteral("downloads")); }
    // Builds a release entry whose asset URLs sit under the server's base URL, so its notes and
    // image paths match the routes answered in SetUp.
    QVariantMap entry(const QString& version) const { return releaseEntry(version, fServer.url({})); }
    QVariantList bothOffers() const { return {entry(QStringLiteral("5.2.1")), entry(QStringLiteral("6.0"))}; }
    // removeAll drops every fetch of the versions list, leaving only downloads; the result keeps
    // request order and any repeats.
    QStringList assetRequests() const
    {
        QStringList requests = fServer.requestLog();
        requests.removeAll(QStringLiteral("/updates/CurrentVersions.xml"));
        return requests;
    }

    TempRoot fRoot;
    LocalHttpServer fServer;
    double fNow = 700000000.0;
    std::unique_ptr<CV_UpdateMonitor> fMonitor;
    std::unique_ptr<CVMonUpdateController> fController; // goes before the monitor it points at
    std::vector<Alert> fAlerts;
    std::optional<double> fSavedUpdateLater;
    int fDoneNotifications = 0;
    NotificationCenter::ObserverId fDoneObserver = 0;
};

// The folder sits beside the test binary's folder in the build tree; mkpath on each call does
// nothing when it already exists.
QString screenshotFolder()
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../update-window-screenshots");
    QDir().mkpath(folder);
    return folder;
}

void saveScreenshot(QWidget* widget, const QString& name)
{
    const QString file = screenshotFolder() + QLatin1Char('/') + name;
    // grab() renders the widget into a pixmap, which works offscreen; a failed save is a non-fatal
    // failure that prints the path.
    EXPECT_TRUE(widget->grab().save(file)) << file.toStdString();
}

// Records a non-fatal failure that names the missing object but still returns null, so each
// caller's later steps depend on the child being there.
template <typename T> T* child(QWidget* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// A missing label gives "<missing>" instead of a null dereference, so the EXPECT_EQ that uses it
// fails with a readable value.
QString labelText(QWidget* parent, const QString& name)
{
    auto* label = parent->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<missing>");
}

// ---------------------------------------------------------------------------------------------
// The widgets window

TEST_F(UpdateWindowPresenterTest, WidgetsWindowShowsBothOffersAndRunsADownloadWithItsSheet)
{
    // FakeWorkspace records the URLs it is asked to open instead of opening them, so the test can
    // check which downloaded file was shown.
    FakeWorkspace workspace;
    WidgetsUpdateWindowPresenter* presenter = nullptr;
    // presenter is filled in when the controller calls this lambda inside startWithOffer, so it is
    // only valid after that call returns.
    startWithOffer(bothOffers(), [&] {
        auto view = std::make_unique<WidgetsUpdateWindowPresenter>(&workspace);
        presenter = view.get();
        return view;
    });
    ASSERT_NE(presenter, nullptr);
    // The window is deleted once it closes, so it is watched through a guarded pointer.
    QPointer<QDialog> w = presenter->window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitUntil([&] { return w->isVisible(); }));
    // The window is expected to stay above other windows.
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // The label checks compare against the window logic's own content, so the widgets are shown to
    // render what the logic built, not just fixed strings.
    const UpdateWindowContent& content = window()->content();
    EXPECT_EQ(w->windowTitle(), Localized("Update Available Title"));
    EXPECT_EQ(
        labelText(w, QLatin1String(WidgetsUpdateWindowPresenter::kPromptName)), Localized("Update Available Prompt"));
    EXPECT_EQ(labelText(w, QStringLiteral("updateSectionTitle")), QStringLiteral("Update available: Corvane 5.2.1"));
    EXPECT_EQ(labelText(w, QStringLiteral("updateSectionDescription")), QStringLiteral("Fixes for 5.2.1"));
    EXPECT_EQ(labelText(w, QStringLiteral("upgradeSectionTitle")), content.upgrade.title);
    EXPECT_FALSE(content.update.features.isEmpty());
    EXPECT_EQ(labelText(w, QStringLiteral("updateSectionFeatures")), content.update.features);
    EXPECT_EQ(labelText(w, QStringLiteral("upgradeSectionFilesPrompt")), Localized("Files to download:"));

    // Five slots so box numbers 1 to 4 index directly, matching fileChecked(n) and the --files
    // numbers; slot 0 stays null.
    std::array<QCheckBox*, 5> boxes{};
    for (int box = 1; box <= 4; ++box)
        boxes[size_t(box)] = child<QCheckBox>(w, WidgetsUpdateWindowPresenter::checkBoxObjectName(box));
    // Files are numbered update notes 1, update installer 2, upgrade notes 3, upgrade installer 4,
    // as the box and log texts show.
    EXPECT_EQ(boxes[1]->text(), QStringLiteral("Release notes 5.2.1"));
    EXPECT_EQ(boxes[4]->text(), QStringLiteral("Installer 6.0"));
    // With both offered, the upgrade's files start unchecked.
    EXPECT_TRUE(boxes[1]->isChecked() && boxes[2]->isChecked());
    EXPECT_FALSE(boxes[3]->isChecked() || boxes[4]->isChecked());
    auto* download = child<QPushButton>(w, QLatin1String(WidgetsUpdateWindowPresenter::kDownloadButtonName));
    EXPECT_EQ(download->text(), Localized("Download"));
    EXPECT_EQ(child<QPushButton>(w, QLatin1String(WidgetsUpdateWindowPresenter::kUpdateLaterButtonName))->text(),
        Localized("Update Later"));
    EXPECT_TRUE(download->isEnabled());
    saveScreenshot(w, QStringLiteral("update-window-both-offered.png"));

    // Clicks reach the logic; with no box checked Download is disabled.
    boxes[1]->click();
    boxes[2]->click();
    EXPECT_FALSE(window()->fileChecked(1) || window()->fileChecked(2));
    EXPECT_FALSE(download->isEnabled());
    saveScreenshot(w, QStringLiteral("update-window-nothing-chosen.png"));
    // Box 3 is the upgrade's release notes, so the download below fetches /notes-6.0.html.
    boxes[3]->click();
    EXPECT_TRUE(window()->fileChecked(3));
    EXPECT_TRUE(download->isEnabled());

    // A slow file: the sheet shows its prompt, status and percentage; its Cancel stops it.
    LocalHttpServer::Route slow;
    // 400 KiB in 2048-byte pieces is 200 pieces one every 10 ms, about two seconds, long enough to
    // see progress above zero and cancel before it ends.
    slow.body = QByteArray(400 * 1024, 'n');
    slow.chunkSize = 2048;
    fServer.setRoute(QStringLiteral("/notes-6.0.html"), slow);
    download->click();
    // The sheet exists as soon as the click returns; visibility and progress are awaited below.
    QDialog* sheet = presenter->sheet();
    ASSERT_NE(sheet, nullptr);
    auto* progress = child<QProgressBar>(sheet, QLatin1String(WidgetsUpdateWindowPresenter::kSheetProgressName));
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible() && progress->value() > 0; }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(labelText(sheet, QLatin1String(WidgetsUpdateWindowPresenter::kSheetPromptName)),
        Localized("Downloading Prompt").arg(QStringLiteral("notes-6.0.html")));
    EXPECT_TRUE(labelText(sheet, QLatin1String(WidgetsUpdateWindowPresenter::kSheetStatusName))
                    .startsWith(Localized("Status")));
    // The bar shows the same percentage the presenter keeps in its state.
    EXPECT_EQ(progress->value(), presenter->state().percent);
    saveScreenshot(sheet, QStringLiteral("update-window-progress-sheet.png"));
    child<QPushButton>(sheet, QLatin1String(WidgetsUpdateWindowPresenter::kSheetCancelButtonName))->click();
    // Cancel hides the sheet and stops the download, but the window stays open and no alert is
    // raised.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(window()->downloading());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(fAlerts.empty());

    // Again with the file served at once: it is opened and the window closes without an alert
    // (no image was downloaded).
    fServer.answer(QStringLiteral("/notes-6.0.html"), "notes");
    download->click();
    // w is a QPointer, so it reads null once the window is deleted; testing !w first avoids
    // calling isVisible on a deleted window.
    ASSERT_TRUE(waitUntil([&] { return !w || !w->isVisible(); }));
    // The release notes are opened from the download folder through the workspace, and only that
    // one file.
    EXPECT_EQ(workspace.openedURLs(),
        std::vector<QUrl>{QUrl::fromLocalFile(downloads() + QStringLiteral("/notes-6.0.html"))});
    EXPECT_TRUE(fAlerts.empty());
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(fDoneNotifications, 1);
}

TEST_F(UpdateWindowPresenterTest, WidgetsWindowHidesTheSectionNotOfferedAndClosingIsCancel)
{
    WidgetsUpdateWindowPresenter* presenter = nullptr;
    FakeWorkspace workspace;
    // Only the update is offered, so the upgrade section should be hidden.
    startWithOffer({entry(QStringLiteral("5.2.1"))}, [&] {
        auto view = std::make_unique<WidgetsUpdateWindowPresenter>(&workspace);
        presenter = view.get();
        return view;
    });
    QDialog* w = presenter->window();
    ASSERT_TRUE(waitUntil([&] { return w->isVisible(); }));
    auto* update = child<QWidget>(w, QLatin1String(WidgetsUpdateWindowPresenter::kUpdateSectionName));
    auto* upgrade = child<QWidget>(w, QLatin1String(WidgetsUpdateWindowPresenter::kUpgradeSectionName));
    EXPECT_TRUE(update->isVisible());
    EXPECT_FALSE(upgrade->isVisible());
    // The window shrinks by the hidden section: it is no taller than it needs to be.
    EXPECT_LE(w->height(), w->sizeHint().height());
    EXPECT_LT(w->height(), update->height() * 2 + upgrade->sizeHint().height());
    saveScreenshot(w, QStringLiteral("update-window-update-only.png"));

    // Closing from the title bar counts as cancel: the window is dropped and one done notification
    // is sent.
    w->close(); // the title bar's close button
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(fDoneNotifications, 1);
    // No Update Later stamp is saved and nothing is downloaded, so closing is not treated as
    // Update Later.
    EXPECT_FALSE(fSavedUpdateLater.has_value());
    EXPECT_TRUE(assetRequests().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The headless presenter and the diagnostics

TEST_F(UpdateWindowPresenterTest, HeadlessPresenterLogsTheOfferAndDiagnosticsDriveTheWindow)
{
    QStringList log;
    HeadlessUpdateWindowPresenter* presenter = nullptr;
    QVariantMap update = entry(QStringLiteral("5.2.1"));
    // A two-line description checks that the headless presenter splits text into separate log
    // lines; "Fixes e-mail." must appear as a line of its own.
    update.insert(QStringLiteral("Update Description"), QStringLiteral("Fixes rebuilds.\nFixes e-mail."));
    startWithOffer({update, entry(QStringLiteral("6.0"))}, [&] {
        // The sink receives each log line; the lambda captures log by reference, so lines keep
        // arriving while the test runs.
        auto view = std::make_unique<HeadlessUpdateWindowPresenter>([&](const QString& line) { log << line; });
        presenter = view.get();
        return view;
    });
    ASSERT_NE(presenter, nullptr);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), QStringLiteral("Update window: ") + Localized("Update Available Title"));
    for (const QString& expected : {QStringLiteral("Update available: Corvane 5.2.1"), QStringLiteral("Fixes e-mail."),
             QStringLiteral("[2] Installer 5.2.1"), QStringLiteral("[4] Installer 6.0")})
        EXPECT_TRUE(log.contains(expected)) << expected.toStdString() << "\n"
                                            << log.join(QLatin1Char('\n')).toStdString();
    // Every line is non-empty and holds no newline, which the multi-line description above would
    // break if it were logged as one string.
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.isEmpty()) << line.toStdString();
    const UpdateWindowPresenterState& state = presenter->state();
    EXPECT_TRUE(state.shown);
    EXPECT_EQ(state.content.summaryText(), window()->content().summaryText());
    // The headless presenter starts with the same default checks as the widgets window: the
    // update's files on, the upgrade's off.
    EXPECT_TRUE(state.checked[1] && state.checked[2] && !state.checked[3] && !state.checked[4]);
    EXPECT_TRUE(state.downloadEnabled);

    // The diagnostics look the window up through the fixture each time, so they see it disappear
    // once it closes.
    UpdateWindowDiagnostics diagnostics([this] { return window(); });
    QString reason;
    // later takes no file numbers, so passing {1} is refused with a reason instead of acting.
    EXPECT_FALSE(diagnostics.perform(QStringLiteral("later"), {1}, &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("takes no files"))) << reason.toStdString();

    // A slow image: the sheet is readable while it runs; Update Later waits behind the sheet.
    LocalHttpServer::Route slow;
    slow.body = QByteArray(400 * 1024, 'i');
    slow.chunkSize = 2048;
    fServer.setRoute(QStringLiteral("/image-5.2.1.img"), slow);
    // download {2} checks just file 2, the update's image, and starts it; the state below shows
    // checked as [2].
    ASSERT_TRUE(diagnostics.perform(QStringLiteral("download"), {2}, &reason)) << reason.toStdString();
    // state is a reference into the presenter, so it changes while waitUntil runs the event loop.
    ASSERT_TRUE(waitUntil([&] { return state.percent > 0; }));
    QVariantMap shown = diagnostics.state().value(QStringLiteral("window")).toMap();
    EXPECT_EQ(shown.value(QStringLiteral("checked")).toList(), QVariantList{2});
    EXPECT_TRUE(shown.value(QStringLiteral("downloading")).toBool());
    EXPECT_EQ(shown.value(QStringLiteral("sheetPrompt")).toString(),
        Localized("Downloading Prompt").arg(QStringLiteral("image-5.2.1.img")));
    EXPECT_GT(shown.value(QStringLiteral("percent")).toInt(), 0);
    // Update Later is refused while a download runs, with a reason naming the running download.
    EXPECT_FALSE(diagnostics.perform(QStringLiteral("later"), {}, &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("download is running"))) << reason.toStdString();
    ASSERT_TRUE(diagnostics.perform(QStringLiteral("cancel"), {}, &reason));
    EXPECT_FALSE(state.sheetShown);
    EXPECT_FALSE(window()->closed()); // cancel stopped the download only
    EXPECT_TRUE(fAlerts.empty());

    // Download with the boxes as they are: the image arrives, alert 242, the window closes.
    fServer.answer(QStringLiteral("/image-5.2.1.img"), "image");
    // With an empty file list the download uses the boxes as they stand, here only file 2, which
    // now arrives at once.
    ASSERT_TRUE(diagnostics.perform(QStringLiteral("download"), {}, &reason)) << reason.toStdString();
    ASSERT_TRUE(waitUntil([&] { return window() == nullptr; }));
    // One alert, number 242 with an empty message, follows the downloaded image; the
    // release-notes-only download in the widgets test raised none.
    EXPECT_EQ(fAlerts, (std::vector<Alert>{{242, QString()}}));
    const QString image = downloads() + QStringLiteral("/image-5.2.1.img");
    EXPECT_EQ(readFile(image), QByteArray("image"));
    EXPECT_TRUE(log.contains(QStringLiteral("Update window: downloaded ") + image))
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("Update window: closed"));

    // After the close the diagnostics state drops its window key and keeps a count and a record of
    // the last closed window.
    const QVariantMap after = diagnostics.state();
    EXPECT_FALSE(after.contains(QStringLiteral("window")));
    EXPECT_EQ(after.value(QStringLiteral("closedWindows")).toInt(), 1);
    const QVariantMap last = after.value(QStringLiteral("lastClosed")).toMap();
    EXPECT_EQ(last.value(QStringLiteral("downloadFileState")).toInt(), kDownloadSequenceFinished);
    EXPECT_EQ(last.value(QStringLiteral("openedFiles")).toStringList(), QStringList{image});
    // With no window open, cancel is refused with a fixed reason text, which corvanectl later
    // prints as it is.
    EXPECT_FALSE(diagnostics.perform(QStringLiteral("cancel"), {}, &reason));
    EXPECT_EQ(reason, QStringLiteral("no update window is open"));
}

TEST(UpdateWindowActions, BadActionsAndFilesAreRefusedAtTheBus)
{
    // Each row is action, file numbers, accepted; an empty refusal string means accepted. Numbers
    // 0 and 5 fall outside 1 to 4, cancel takes no files, and unknown or empty actions are
    // refused.
    const std::vector<std::tuple<QString, QList<int>, bool>> cases = {
        {QStringLiteral("check"), {}, true},
        {QStringLiteral("download"), {1, 4}, true},
        {QStringLiteral("later"), {}, true},
        {QStringLiteral("cancel"), {}, true},
        {QStringLiteral("explode"), {}, false},
        {QStringLiteral("download"), {0}, false},
        {QStringLiteral("check"), {5}, false},
        {QStringLiteral("cancel"), {2}, false},
        {QStringLiteral(""), {}, false},
    };
    for (const auto& [action, files, accepted] : cases)
        EXPECT_EQ(ControlBus::updateWindowActionRefusal(action, files).isEmpty(), accepted) << action.toStdString();
}

// ---------------------------------------------------------------------------------------------
// corvanectl update over a private bus

struct CtlResult {
    // Stays -1 unless a run returns a code.
    int exitCode = -1;
    QString output; // standard output and standard error
};

CtlResult corvanectl(const PrivateBus& bus, const QStringList& arguments)
{
    // Each run may take up to 60 seconds; both output streams are joined so contains checks find
    // messages on either.
    const CorvanectlRun run = runCorvanectl(arguments, bus.address(), std::chrono::seconds(60));
    return {run.exitCode, run.output + run.errors};
}

TEST_F(UpdateWindowPresenterTest, CorvanectlShowsAndAnswersTheWindow)
{
    // The control bus runs on a private bus, so the tool and the raw D-Bus call below reach only
    // this test's agent.
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    ControlBus control(bus.connect(), AccessRule::forThisProcess());
    QString error;
    ASSERT_TRUE(control.start(&error)) << error.toStdString();

    // Without handlers the agent says it does not check for updates.
    CtlResult unsupported = corvanectl(bus, {QStringLiteral("update")});
    EXPECT_EQ(unsupported.exitCode, 4) << unsupported.output.toStdString();

    UpdateWindowDiagnostics diagnostics([this] { return window(); });
    // Once the handlers are set but no window is open, the plain command succeeds and reports no
    // window, while cancel exits 4 with the diagnostics' reason.
    control.setUpdateWindowHandlers(diagnostics.handlers());
    CtlResult none = corvanectl(bus, {QStringLiteral("update")});
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.output.contains(QStringLiteral("No update window."))) << none.output.toStdString();
    CtlResult cancelNone = corvanectl(bus, {QStringLiteral("update"), QStringLiteral("cancel")});
    EXPECT_EQ(cancelNone.exitCode, 4);
    EXPECT_TRUE(cancelNone.output.contains(QStringLiteral("no update window is open")))
        << cancelNone.output.toStdString();
    // Each of these exits with code 2 and prints exactly one line, checked before any window
    // exists.
    const std::vector<QStringList> usage = {
        {QStringLiteral("update"), QStringLiteral("download"), QStringLiteral("--files"), QStringLiteral("5")},
        {QStringLiteral("update"), QStringLiteral("download"), QStringLiteral("--files")},
        {QStringLiteral("update"), QStringLiteral("download"), QStringLiteral("--everything")},
        {QStringLiteral("update"), QStringLiteral("later"), QStringLiteral("1")},
        {QStringLiteral("update"), QStringLiteral("upgrade")},
    };
    for (const QStringList& arguments : usage) {
        CtlResult bad = corvanectl(bus, arguments);
        EXPECT_EQ(bad.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(bad.output.count(QLatin1Char('\n')), 1) << bad.output.toStdString();
    }

    // The upgrade's image is missing on the server.
    QVariantMap upgrade = entry(QStringLiteral("6.0"));
    // The upgrade's image points at a path the server does not answer, so its download fails while
    // the other files succeed.
    upgrade.insert(QStringLiteral("Image File URL"), fServer.url(QStringLiteral("/nowhere/image-6.0.img")));
    QStringList log;
    startWithOffer({entry(QStringLiteral("5.2.1")), upgrade},
        [&] { return std::make_unique<HeadlessUpdateWindowPresenter>([&](const QString& line) { log << line; }); });

    CtlResult shown = corvanectl(bus, {QStringLiteral("update")});
    EXPECT_EQ(shown.exitCode, 0);
    // The tool lists each file with its check mark and number, and whether Download is enabled.
    for (const QString& expected :
        {QStringLiteral("Update available: Corvane 5.2.1"), QStringLiteral("[x] 1  Release notes 5.2.1"),
            QStringLiteral("[ ] 4  Installer 6.0"), QStringLiteral("Download: enabled")})
        EXPECT_TRUE(shown.output.contains(expected)) << expected.toStdString() << "\n" << shown.output.toStdString();

    // Unchecking everything disables Download, as in the window.
    CtlResult cleared = corvanectl(bus, {QStringLiteral("update"), QStringLiteral("check")});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.output.toStdString();
    EXPECT_FALSE(window()->downloadEnabled());
    CtlResult disabled = corvanectl(bus, {QStringLiteral("update"), QStringLiteral("download")});
    EXPECT_EQ(disabled.exitCode, 4);
    EXPECT_TRUE(disabled.output.contains(QStringLiteral("Download is disabled"))) << disabled.output.toStdString();
    EXPECT_TRUE(fAlerts.empty());

    // The update's image arrives, the upgrade's is missing: alert 239 names it, the window stays.
    CtlResult missing = corvanectl(bus,
        {QStringLiteral("update"), QStringLiteral("download"), QStringLiteral("--update-image"),
            QStringLiteral("--files"), QStringLiteral("4")});
    EXPECT_EQ(missing.exitCode, 1) << missing.output.toStdString();
    EXPECT_TRUE(missing.output.contains(QStringLiteral("saved ") + downloads() + QStringLiteral("/image-5.2.1.img")))
        << missing.output.toStdString();
    EXPECT_EQ(fAlerts, (std::vector<Alert>{{239, StringWithQuotes(QStringLiteral("image-6.0.img"))}}));
    ASSERT_NE(window(), nullptr);

    // Both release notes, in order; no image, so no closing alert.
    CtlResult notes = corvanectl(
        bus, {QStringLiteral("update"), QStringLiteral("download"), QStringLiteral("--files"), QStringLiteral("3,1")});
    EXPECT_EQ(notes.exitCode, 0) << notes.output.toStdString();
    EXPECT_TRUE(notes.output.contains(QStringLiteral("All chosen files are downloaded to ") + downloads()))
        << notes.output.toStdString();
    QStringList requests = assetRequests();
    // Duplicates are removed because the failing image was requested more than once; the first
    // request of each path keeps its place.
    requests.removeDuplicates(); // the missing image was retried
    EXPECT_EQ(requests,
        (QStringList{QStringLiteral("/image-5.2.1.img"), QStringLiteral("/nowhere/image-6.0.img"),
            QStringLiteral("/notes-5.2.1.html"), QStringLiteral("/notes-6.0.html")}));
    // Still only the earlier alert: downloading release notes alone raises none, yet the window
    // closes.
    EXPECT_EQ(fAlerts.size(), 1u);
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(corvanectl(bus, {QStringLiteral("update")}).output.contains(QStringLiteral("No update window.")));

    // The same offer again: Update Later stores the time and closes the window.
    fController->showUpdateAvailableWindow();
    ASSERT_NE(window(), nullptr);
    CtlResult later = corvanectl(bus, {QStringLiteral("update"), QStringLiteral("later")});
    EXPECT_EQ(later.exitCode, 0) << later.output.toStdString();
    EXPECT_EQ(window(), nullptr);
    ASSERT_TRUE(fSavedUpdateLater.has_value());
    // The stamp saved by Update Later is the clock value at that moment, and the test's clock has
    // not moved, so it equals fNow exactly.
    EXPECT_DOUBLE_EQ(*fSavedUpdateLater, fNow);

    // A bad action sent straight to the bus is an argument error, not a crash or a success.
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Identity::kAgentIdentifier),
        QLatin1String(ControlBus::kDiagnosticsPath), QLatin1String(ControlBus::kDiagnosticsInterface),
        QStringLiteral("updateWindowAction"));
    call.setArguments({QStringLiteral("explode"), QVariant::fromValue(QList<int>{})});
    QDBusConnection client = bus.connect();
    QDBusPendingCall pending = client.asyncCall(call);
    ASSERT_TRUE(waitUntil([&] { return pending.isFinished(); }));
    EXPECT_TRUE(pending.isError());
    // An unknown action comes back as an InvalidArgs error, neither a crash nor a success.
    EXPECT_EQ(pending.error().type(), QDBusError::InvalidArgs);
    control.stop();
}

} // namespace
