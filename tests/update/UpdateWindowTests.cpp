// The update window's logic and the controller's update side, end to end with a real monitor and
// a local HTTP server; the presenter is a recording view.
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"
#include "platform/NotificationCenter.h"
#include "update/CVMonUpdateController.h"
#include "update/CV_UpdateMonitor.h"
#include "util/Conversions.h"

#include <QDir>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// Seconds per day; the check intervals below are multiples of it, e.g. 7 * kDay = 604800.
constexpr double kDay = 86400.0;

// The recording view writes here, and each view keeps only a pointer, so the fixture can read what
// the window showed after the controller has dropped the view.
struct ViewLog {
    QStringList events;
    // Keyed by box number, so a repeated setCheckBox keeps only the latest value and comparing
    // whole maps does not depend on call order.
    std::map<int32_t, bool> boxes;
    bool downloadEnabled = false;
    bool closed = false;
    QStringList opened;
};

class RecordingView : public UpdateAvailableWindowView {
public:
    explicit RecordingView(ViewLog* log) : fLog(log) { }
    void showWindow(const UpdateWindowContent& content, Zel_UpdateAvailableWindowController*) override
    {
        // Each event carries a prefix such as "show:" or "sheet:" so a test can match one exact
        // entry in the combined log.
        fLog->events << QStringLiteral("show:") + content.summaryText();
    }
    void setCheckBox(int32_t box, bool checked) override { fLog->boxes[box] = checked; }
    void setDownloadEnabled(bool enabled) override { fLog->downloadEnabled = enabled; }
    void showProgressSheet(const QString& prompt, const QString& status, int32_t) override
    {
        fLog->events << QStringLiteral("sheet:") + prompt + QStringLiteral(" | ") + status;
    }
    void updateProgressSheet(const QString& status, int32_t) override
    {
        fLog->events << QStringLiteral("status:") + status;
    }
    void closeProgressSheet() override { fLog->events << QStringLiteral("close-sheet"); }
    void openFile(const QString& path) override { fLog->opened << path; }
    void closeWindow() override { fLog->closed = true; }

private:
    // Not owned; it points at the fixture's fView, which outlives every view the controller makes.
    ViewLog* fLog;
};

struct Alert {
    uint32_t number;
    QString message;
};

class UpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This matters when a test calls SetUp again inside a case loop: reassigning fMonitor
        // would otherwise destroy the monitor while the old controller still points at it.
        fController.reset(); // before the monitor it points at
        Zel_UpdateMonitor::Options options;
        // With 5.2 running, the tests treat 5.2.1 as the update, 6.0 as the upgrade and 5.1 as
        // nothing newer.
        ConvertStringToNumVersion("5.2", &options.runningVersion);
        // The monitor reads the clock through this lambda, so a test moves time just by changing
        // fNow, as the update-later test does with +60.
        options.absoluteNow = [this] { return fNow; };
        options.preferredLanguages = [] { return QStringList{QStringLiteral("en")}; };
        fMonitor = std::make_unique<CV_UpdateMonitor>(std::move(options));
        // The local server's URLs use http, so that is the scheme accepted here.
        fMonitor->setAcceptedDownloadSchemes({QStringLiteral("http")});

        // Each hook records into a fixture field instead of touching stored preferences or other
        // processes, so tests can count calls and compare saved stamps.
        CVMonUpdateController::Hooks hooks;
        hooks.saveLastCheckForUpdatesTimeStamp = [this](double t) { fSavedLastCheck << t; };
        hooks.saveUpdateLaterTimeStamp = [this](double t) { fSavedUpdateLater = t; };
        hooks.removeUpdateLaterTimeStamp = [this] { ++fRemovedUpdateLater; };
        hooks.raiseAlert = [this](uint32_t number, const QString& message) { fAlerts.push_back({number, message}); };
        hooks.rememberFrontProcess = [this] { ++fRemembered; };
        hooks.restoreFrontProcess = [this] { ++fRestored; };
        // Every window the controller opens gets a fresh view, and all of them write into the same
        // fView.
        hooks.makeWindowView = [this] { return std::make_unique<RecordingView>(&fView); };
        fController = std::make_unique<CVMonUpdateController>(fMonitor.get(), std::move(hooks));
        // TearDown removes this observer, so a rerun of SetUp registers only one and
        // fDoneNotifications is not counted twice.
        fObserver = NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("CheckForUpdatesDone"), nullptr, [this](const Notification&) { ++fDoneNotifications; });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(fObserver); }

    // Serves a list offering the given versions, starts the controller with an overdue check
    // and waits for the outcome.
    void startWithOffer(const QVariantList& entries)
    {
        fServer.answer(QStringLiteral("/updates/CurrentVersions.xml"), versionsList(entries));
        // fServer lives across SetUp reruns, so a route already requested in an earlier case keeps
        // its answer; the CancelInTheSheet route change likewise comes after this loop.
        for (const QString& name : {QStringLiteral("notes-5.2.1.html"), QStringLiteral("image-5.2.1.img"),
                 QStringLiteral("notes-6.0.html"), QStringLiteral("image-6.0.img")}) {
            if (!fServer.requests(QLatin1Char('/') + name))
                fServer.answer(QLatin1Char('/') + name, name.toUtf8());
        }
        CVMonUpdateController::Settings settings;
        settings.currentVersionFileURLArray = {fServer.url(QStringLiteral("/updates/CurrentVersions.xml"))};
        settings.downloadDirectory = fRoot.file(QStringLiteral("downloads"));
        // The last check is 8 days before fNow, while a finished check schedules the next one at
        // fNow + 7 * kDay, so this check is overdue and starts at once.
        settings.lastCheckForUpdatesTimeStamp = fNow - 8 * kDay;
        fController->startMonitor(settings);
        // A window means something was offered, and the finished state covers nothing offered or a
        // failed check; callers assert which one they expect.
        ASSERT_TRUE(waitUntil([&] {
            return fController->updateAvailableWindowControllerPtr() || fMonitor->state() == UpdateState::kFinished;
        }));
    }

    Zel_UpdateAvailableWindowController* window() const { return fController->updateAvailableWindowControllerPtr(); }

    void downloadAndWait()
    {
        ASSERT_NE(window(), nullptr);
        window()->downloadButtonClicked();
        // Success closes the window, and failure leaves it open but no longer downloading, so this
        // wait covers both outcomes.
        ASSERT_TRUE(waitUntil([&] { return fView.closed || !window() || !window()->downloading(); }));
    }

    // Drops the versions-list fetches, so the remaining entries are asset requests in the order
    // the server received them.
    QStringList assetRequests() const
    {
        QStringList requests = fServer.requestLog();
        requests.removeAll(QStringLiteral("/updates/CurrentVersions.xml"));
        return requests;
    }

    QVariantList bothOffers() const
    {
        // url({}) is the server's base URL, so each entry's notes and image URLs hit the routes
        // that startWithOffer serves.
        return {releaseEntry(QStringLiteral("5.2.1"), fServer.url({})),
            releaseEntry(QStringLiteral("6.0"), fServer.url({}))};
    }

    TempRoot fRoot;
    LocalHttpServer fServer;
    // Fixed absolute time returned by the monitor's clock; every expected stamp and next-check
    // time is an offset from it.
    double fNow = 700000000.0;
    std::unique_ptr<CV_UpdateMonitor> fMonitor;
    std::unique_ptr<CVMonUpdateController> fController;
    ViewLog fView;
    std::vector<Alert> fAlerts;
    QList<double> fSavedLastCheck;
    std::optional<double> fSavedUpdateLater;
    int fRemovedUpdateLater = 0;
    int fRemembered = 0;
    int fRestored = 0;
    int fDoneNotifications = 0;
    NotificationCenter::ObserverId fObserver = 0;
};

} // namespace

TEST_F(UpdateWindowTest, AllFourFilesDownloadInOrderThenTheWindowCloses)
{
    startWithOffer(bothOffers());
    ASSERT_NE(window(), nullptr);
    // The front process is remembered once, when the window is shown.
    EXPECT_EQ(fRemembered, 1);
    EXPECT_EQ(fRemovedUpdateLater, 1);
    ASSERT_EQ(fSavedLastCheck.size(), 1); // the finished check
    const UpdateWindowContent& content = window()->content();
    EXPECT_TRUE(content.update.visible);
    EXPECT_TRUE(content.upgrade.visible);
    EXPECT_EQ(content.update.title, QStringLiteral("Update available: Corvane 5.2.1"));
    EXPECT_EQ(content.upgrade.imageFileTitle, QStringLiteral("Installer 6.0"));
    EXPECT_EQ(content.downloadTitle, QStringLiteral("Download"));
    // With both offered, the upgrade's files start unchecked.
    EXPECT_EQ(fView.boxes, (std::map<int32_t, bool>{{1, true}, {2, true}, {3, false}, {4, false}}));

    // Checking both upgrade boxes adds the upgrade's two files to the sequence, after the update's
    // files.
    window()->setFileChecked(UpdateWindowBox::kUpgradeReleaseNotes, true);
    window()->setFileChecked(UpdateWindowBox::kUpgradeImageFile, true);
    downloadAndWait();

    EXPECT_EQ(assetRequests(),
        (QStringList{QStringLiteral("/notes-5.2.1.html"), QStringLiteral("/image-5.2.1.img"),
            QStringLiteral("/notes-6.0.html"), QStringLiteral("/image-6.0.img")}));
    const QString folder = fRoot.file(QStringLiteral("downloads"));
    // Each downloaded file is opened from the downloads folder, in the same order as the requests.
    EXPECT_EQ(fView.opened,
        (QStringList{folder + QStringLiteral("/notes-5.2.1.html"), folder + QStringLiteral("/image-5.2.1.img"),
            folder + QStringLiteral("/notes-6.0.html"), folder + QStringLiteral("/image-6.0.img")}));
    // The body equals the file name, because startWithOffer serves each asset's name as its
    // content.
    EXPECT_EQ(readFile(folder + QStringLiteral("/image-6.0.img")), QByteArray("image-6.0.img"));
    ASSERT_EQ(fAlerts.size(), 1u);
    // One closing alert after the whole sequence; per the table test at the end, 242 is the panel
    // number for window alert 3.
    EXPECT_EQ(fAlerts[0].number, 242u);
    EXPECT_TRUE(fView.events.contains(QStringLiteral("sheet:Downloading image-6.0.img | Status: Connecting…")));
    EXPECT_TRUE(fView.events.contains(QStringLiteral("status:Done.")));

    // Closing: notification, time stamps, the controller takes the monitor back.
    EXPECT_TRUE(fView.closed);
    EXPECT_EQ(fDoneNotifications, 1);
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(fRestored, 1);
    // The first stamp comes from the finished check and the last one from closing the window at
    // fNow.
    EXPECT_GE(fSavedLastCheck.size(), 2);
    EXPECT_EQ(fSavedLastCheck.last(), fNow);
    ASSERT_TRUE(fMonitor->nextCheckTime().has_value());
    // The next check lies one 7-day interval after the stamp saved on close.
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 7 * kDay);
}

TEST_F(UpdateWindowTest, FilesChosenDecideTheSequenceAndTheFinalAlert)
{
    // Box changes applied before the download, the asset requests expected for this case, and the
    // alert panel numbers expected afterwards.
    struct Case {
        std::vector<std::pair<int32_t, bool>> changes;
        QStringList requests;
        std::vector<uint32_t> alerts;
    };
    const std::vector<Case> cases = {
        // Nothing changed: only the update's files, which start checked.
        {{}, {QStringLiteral("/notes-5.2.1.html"), QStringLiteral("/image-5.2.1.img")}, {242}},
        // Only release notes: no image downloaded, so no closing alert.
        {{{2, false}, {3, true}}, {QStringLiteral("/notes-5.2.1.html"), QStringLiteral("/notes-6.0.html")}, {}},
    };
    for (const Case& c : cases) {
        // Every case after the first starts with a fresh monitor and controller; fAlerts and fView
        // are cleared by hand because SetUp does not reset them.
        if (&c != &cases.front()) {
            TearDown();
            SetUp();
            fAlerts.clear();
            fView = {};
        }
        startWithOffer(bothOffers());
        for (const auto& [box, checked] : c.changes)
            window()->setFileChecked(box, checked);
        // fServer's log spans all cases, so only requests made after this point belong to the
        // current case.
        const qsizetype before = assetRequests().size();
        downloadAndWait();
        EXPECT_EQ(assetRequests().mid(before), c.requests);
        std::vector<uint32_t> alerts;
        for (const Alert& a : fAlerts)
            alerts.push_back(a.number);
        EXPECT_EQ(alerts, c.alerts);
        EXPECT_TRUE(fView.closed);
    }
}

TEST_F(UpdateWindowTest, FailedDownloadRaisesItsAlertAndStopsTheSequence)
{
    // Listening on port 0 takes a free port, and closing the probe leaves nothing there, so
    // connecting to that port is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    struct Case {
        QString imageURL;
        uint32_t alert;
        QString message;
    };
    const std::vector<Case> cases = {
        {fServer.url(QStringLiteral("/nowhere/image-5.2.1.img")), 239,
            StringWithQuotes(QStringLiteral("image-5.2.1.img"))},
        {refused + QStringLiteral("/image-5.2.1.img"), 236, QString()},
    };
    for (const Case& c : cases) {
        if (&c != &cases.front()) {
            TearDown();
            SetUp();
            fAlerts.clear();
            fView = {};
        }
        QVariantMap entry = releaseEntry(QStringLiteral("5.2.1"), fServer.url({}));
        // Only the image URL is replaced, so the notes still download first and succeed before the
        // image fails.
        entry.insert(QStringLiteral("Image File URL"), c.imageURL);
        startWithOffer({entry});
        ASSERT_NE(window(), nullptr);
        // A lone 5.2.1 entry offers no upgrade.
        EXPECT_FALSE(window()->content().upgrade.visible);
        downloadAndWait();
        ASSERT_EQ(fAlerts.size(), 1u) << c.imageURL.toStdString();
        EXPECT_EQ(fAlerts[0].number, c.alert);
        EXPECT_EQ(fAlerts[0].message, c.message);
        // The notes came first and were opened; the window stays for another try.
        EXPECT_EQ(fView.opened.size(), 1);
        EXPECT_FALSE(fView.closed);
        EXPECT_EQ(fView.events.last(), QStringLiteral("close-sheet"));
        // The failing download is retried before the sheet closes, as the "Retrying…" status
        // shows.
        EXPECT_TRUE(fView.events.contains(QStringLiteral("status:Status: Retrying…")));
        EXPECT_TRUE(window()->downloadEnabled());
        // After a failure, the window stays until the user cancels, and cancelling closes it.
        window()->cancelButtonClicked();
        EXPECT_TRUE(fView.closed);
    }
}

TEST_F(UpdateWindowTest, DownloadNeedsAChosenFile)
{
    startWithOffer({releaseEntry(QStringLiteral("6.0"), fServer.url({}))});
    ASSERT_NE(window(), nullptr);
    // Only an upgrade offered: its files start checked, the hidden update's cannot be checked.
    EXPECT_EQ(fView.boxes, (std::map<int32_t, bool>{{1, false}, {2, false}, {3, true}, {4, true}}));
    // The hidden update's box refuses to be checked, so fileChecked stays false.
    window()->setFileChecked(UpdateWindowBox::kUpdateImageFile, true);
    EXPECT_FALSE(window()->fileChecked(UpdateWindowBox::kUpdateImageFile));
    // Download stays enabled while any box is checked and turns off only once both upgrade boxes
    // are cleared.
    EXPECT_TRUE(fView.downloadEnabled);
    window()->setFileChecked(UpdateWindowBox::kUpgradeReleaseNotes, false);
    EXPECT_TRUE(fView.downloadEnabled);
    window()->setFileChecked(UpdateWindowBox::kUpgradeImageFile, false);
    EXPECT_FALSE(fView.downloadEnabled);
    EXPECT_FALSE(window()->downloadEnabled());

    // A click that reaches the window anyway says that nothing was chosen.
    window()->downloadButtonClicked();
    ASSERT_EQ(fAlerts.size(), 1u);
    EXPECT_EQ(fAlerts[0].number, 240u);
    // Nothing was chosen, so no asset is fetched.
    EXPECT_TRUE(assetRequests().isEmpty());
    EXPECT_FALSE(fView.closed);
}

TEST_F(UpdateWindowTest, UpdateLaterDefersTheNextCheckByThreeDays)
{
    startWithOffer(bothOffers());
    ASSERT_NE(window(), nullptr);
    // Moving the clock 60 s shows that the click time is stored, not the start time, and the next
    // check becomes fNow + 60 + 259200.
    fNow += 60;
    window()->updateLaterButtonClicked();
    EXPECT_TRUE(fView.closed);
    EXPECT_EQ(fDoneNotifications, 1);
    ASSERT_TRUE(fSavedUpdateLater.has_value());
    EXPECT_EQ(*fSavedUpdateLater, fNow);
    EXPECT_EQ(fMonitor->updateLaterTimeStamp(), std::optional<double>(fNow));
    ASSERT_TRUE(fMonitor->nextCheckTime().has_value());
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 3 * kDay);
    // Update Later fetches no asset.
    EXPECT_TRUE(assetRequests().isEmpty());
}

TEST_F(UpdateWindowTest, CancelInTheSheetStopsQuietly)
{
    startWithOffer(bothOffers());
    // After startWithOffer, which serves every file: the release notes never come.
    fServer.setRoute(QStringLiteral("/notes-5.2.1.html"), {200, {}, LocalHttpServer::Behaviour::Silent});
    ASSERT_NE(window(), nullptr);
    window()->downloadButtonClicked();
    // Waiting for the silent request to arrive makes the cancel land in the middle of a download.
    ASSERT_TRUE(waitUntil([&] { return fServer.requests(QStringLiteral("/notes-5.2.1.html")) == 1; }));
    EXPECT_TRUE(window()->downloading());
    window()->cancelDownload();
    EXPECT_FALSE(window()->downloading());
    EXPECT_EQ(fView.events.last(), QStringLiteral("close-sheet"));
    // A predicate that never holds makes this a plain 100 ms wait, giving any late callback after
    // the cancel time to record an alert or open a file.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(fAlerts.empty());
    EXPECT_TRUE(fView.opened.isEmpty());
    EXPECT_FALSE(fView.closed);
}

TEST_F(UpdateWindowTest, ControllerRetriesFailedChecksAndReschedulesWhenNothingIsOffered)
{
    // The versions list is missing: no window, the next check an hour later.
    fServer.answer(QStringLiteral("/updates/CurrentVersions.xml"), "gone", 404);
    CVMonUpdateController::Settings settings;
    settings.currentVersionFileURLArray = {fServer.url(QStringLiteral("/updates/CurrentVersions.xml"))};
    fController->startMonitor(settings);
    ASSERT_TRUE(waitUntil([&] { return fMonitor->state() == UpdateState::kFinished; }));
    EXPECT_EQ(window(), nullptr);
    // A failed check saves no last-check stamp.
    EXPECT_TRUE(fSavedLastCheck.isEmpty());
    ASSERT_TRUE(fMonitor->nextCheckTime().has_value());
    // After a failure, the retry comes one hour (3600 s) later, not a full interval.
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 3600);

    // Nothing newer: the check is stored and the next one is an interval away.
    fServer.answer(QStringLiteral("/updates/CurrentVersions.xml"),
        versionsList({releaseEntry(QStringLiteral("5.1"), fServer.url({}))}));
    // The check is started on the monitor directly, yet the controller's hook still saves the
    // stamp.
    fMonitor->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return fMonitor->state() == UpdateState::kFinished; }));
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(fSavedLastCheck, QList<double>{fNow});
    ASSERT_TRUE(fMonitor->nextCheckTime().has_value());
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 7 * kDay);

    // Pushed preferences reschedule.
    EXPECT_TRUE(fController->applyPreference(QStringLiteral("CVCheckForUpdatesInterval"), 2 * kDay));
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 2 * kDay);
    // The update-later stamp arrives as a date; the next check becomes that stamp plus 3 days,
    // fNow + 100 + 259200.
    EXPECT_TRUE(
        fController->applyPreference(QStringLiteral("CVUpdateLaterTimeStamp"), DateTimeFromAbsoluteTime(fNow + 100)));
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 100 + 3 * kDay);
    // Zero is accepted, and the next expectation shows the interval from the last check deciding
    // again.
    EXPECT_TRUE(fController->applyPreference(QStringLiteral("CVUpdateLaterTimeStamp"), 0));
    // Moving the last check to fNow + 10 gives fNow + 10 + 172800.
    EXPECT_TRUE(fController->applyPreference(QStringLiteral("CVLastCheckForUpdatesTimeStamp"), fNow + 10));
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 10 + 2 * kDay);
    // A non-numeric stamp, a negative interval and an unknown key are all rejected with false.
    EXPECT_FALSE(
        fController->applyPreference(QStringLiteral("CVLastCheckForUpdatesTimeStamp"), QStringLiteral("soon")));
    EXPECT_FALSE(fController->applyPreference(QStringLiteral("CVCheckForUpdatesInterval"), -5));
    EXPECT_FALSE(fController->applyPreference(QStringLiteral("SomethingElse"), 1));
}

TEST(UpdateWindowAlerts, WindowAlertsMapToAlertPanelNumbers)
{
    // Pairs of window alert and expected panel number; window alerts 0 and 9 both map to 0.
    const std::vector<std::pair<int32_t, uint32_t>> table = {
        {0, 0}, {1, 241}, {2, 240}, {3, 242}, {4, 238}, {5, 239}, {6, 235}, {7, 236}, {8, 237}, {9, 0}};
    for (const auto& [windowAlert, panel] : table)
        EXPECT_EQ(CVMonUpdateAvailableWindowController::alertPanelNumberForWindowAlert(windowAlert), panel)
            << windowAlert;
}
