// The update monitor against a local HTTP server and local files: the versions check over its
// URL list, retries and the errors reported, scheduling, the report throttle and file downloads.
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "UpdateTestSupport.h"
#include "update/CV_UpdateMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Seconds in a day; the scheduling test derives its expected check times from it.
constexpr double kDay = 86400.0;

// Passes everything through to a real downloader and counts its progress callbacks.
class CountingDownloader : public Downloader {
public:
    explicit CountingDownloader(std::chrono::milliseconds timeout) : fReal(timeout) { }
    bool start(const QString& url, Callbacks callbacks) override
    {
        auto progress = callbacks.progress;
        callbacks.progress = [this, progress](qint64 r, qint64 e) {
            ++progressCalls;
            progress(r, e);
        };
        return fReal.start(url, std::move(callbacks));
    }
    void cancel() override { fReal.cancel(); }
    bool busy() const override { return fReal.busy(); }
    int progressCalls = 0;

private:
    NetworkDownloader fReal;
};

// The port was free a moment ago and nothing listens on it after close, so connecting to it is
// expected to be refused.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The parent folders are made first; the ASSERT only returns from this helper, so callers keep
// going after a failed open.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

class UpdateMonitorTest : public ::testing::Test {
protected:
    // Each test calls make itself so it can pick the downloader timeout; a short one lets silent
    // routes fail quickly.
    void make(std::chrono::milliseconds timeout = std::chrono::seconds(15), const char* running = "5.2")
    {
        Zel_UpdateMonitor::Options options;
        auto downloader = std::make_unique<CountingDownloader>(timeout);
        fDownloader = downloader.get();
        options.downloader = std::move(downloader);
        ConvertStringToNumVersion(running, &options.runningVersion);
        options.absoluteNow = [this] { return fNow; };
        // Every call moves the monotonic clock on by fMonotonicStep, so a test sets the gap the
        // monitor sees between its own reports.
        options.monotonicMs = [this] { return fMonotonic += fMonotonicStep; };
        options.preferredLanguages = [] { return QStringList{QStringLiteral("en")}; };
        // Capping timer waits at 20 ms makes the monitor re-read the test clock often, so moving
        // fNow forward triggers a due check soon.
        options.longestTimerWait = std::chrono::milliseconds(20);
        fMonitor = std::make_unique<CV_UpdateMonitor>(std::move(options));
        fMonitor->setAcceptedDownloadSchemes({QStringLiteral("http")});
        fMonitor->setDownloadDirectoryPathname(fRoot.file(QStringLiteral("downloads")));
        fMonitor->setDownloadCompletionTarget(&fTarget);
    }

    // Runs a versions check and waits for its end.
    void check(const QStringList& urls)
    {
        // Clearing first means finished(), last() and count() describe only this check.
        fTarget.reports.clear();
        fMonitor->setCurrentVersionFileURLArray(urls);
        fMonitor->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return fTarget.finished(); }));
    }

    void download(int32_t operation, int32_t type)
    {
        fTarget.reports.clear();
        if (operation == UpdateOperation::kReleaseNotes)
            fMonitor->startReleaseNotesDownloadWithType(type);
        else
            fMonitor->startImageFileDownloadWithType(type);
        ASSERT_TRUE(waitUntil([&] { return fTarget.finished(); }));
        EXPECT_EQ(fTarget.last().operation, operation);
    }

    // Answers the versions list on the path and returns its full URL for the monitor's URL list.
    QString serve(const QVariantList& entries, const QString& path = QStringLiteral("/updates/CurrentVersions.xml"))
    {
        fServer.answer(path, versionsList(entries));
        return fServer.url(path);
    }

    TempRoot fRoot;
    LocalHttpServer fServer;
    RecordingTarget fTarget;
    double fNow = 700000000.0;
    int64_t fMonotonic = 0;
    int64_t fMonotonicStep = 1000; // every report a second apart: nothing throttled
    CountingDownloader* fDownloader = nullptr;
    std::unique_ptr<CV_UpdateMonitor> fMonitor;
};

} // namespace

TEST_F(UpdateMonitorTest, LocalOverrideThatIsNotAPropertyListFallsThroughToTheRemoteList)
{
    make();
    // The override file exists but is not a property list, so the check falls through to the
    // remote list.
    writeFile(fRoot.file(QStringLiteral("var/lib/corvane/CurrentVersions.xml")), "this is not a property list");
    writeFile(fRoot.file(QStringLiteral("var/lib/corvane/TestCurrentVersionsEnabled")), "");
    const QString remote = serve({releaseEntry(QStringLiteral("5.3b1"), fServer.url({})),
        releaseEntry(QStringLiteral("5.2.1"), fServer.url({})), releaseEntry(QStringLiteral("6.0"), fServer.url({}))});

    // With the marker present and the given owner matching, the URL list is the local file URL
    // first and the remote URL second.
    const QStringList urls = CV_UpdateMonitor::currentVersionFileURLArray(remote, ::getuid());
    ASSERT_EQ(urls.size(), 2);
    EXPECT_TRUE(urls[0].startsWith(QStringLiteral("file:///")));
    // Not owned by the required owner, or without the marker: the override is left out.
    EXPECT_EQ(CV_UpdateMonitor::currentVersionFileURLArray(remote, ::getuid() + 1), QStringList{remote});
    QFile::remove(fRoot.file(QStringLiteral("var/lib/corvane/TestCurrentVersionsEnabled")));
    EXPECT_EQ(CV_UpdateMonitor::currentVersionFileURLArray(remote, ::getuid()), QStringList{remote});

    // A stamp from a day ago, and the clock moved on by 10 seconds, show that a finished check
    // clears the stamp and sets the last-check stamp to the new time.
    fMonitor->setUpdateLaterTimeStamp(fNow - kDay);
    fNow += 10;
    check(urls);
    EXPECT_EQ(fTarget.last().operation, UpdateOperation::kVersionsList);
    EXPECT_EQ(fTarget.last().error, UpdateError::kNone);
    EXPECT_EQ(fTarget.last().percent, 100);
    // One retry report, from falling off the unusable local file to the remote list, which is
    // fetched only once.
    EXPECT_EQ(fTarget.count(UpdateState::kRetrying), 1);
    EXPECT_EQ(fServer.requests(QStringLiteral("/updates/CurrentVersions.xml")), 1);
    ASSERT_TRUE(fMonitor->updateAvailable());
    ASSERT_TRUE(fMonitor->upgradeAvailable());
    // The list also holds 5.3b1, yet the titles name 5.2.1 as the update and 6.0 as the upgrade.
    EXPECT_EQ(fMonitor->titleStringWithType(UpdateType::kUpdate), QStringLiteral("Update available: Corvane 5.2.1"));
    EXPECT_EQ(
        fMonitor->titleStringWithType(UpdateType::kUpgrade), QStringLiteral("New version available: Corvane 6.0"));
    // A type that is neither update nor upgrade gives an empty title.
    EXPECT_EQ(fMonitor->titleStringWithType(3), QString());
    EXPECT_EQ(fMonitor->descriptionStringWithType(UpdateType::kUpdate), QStringLiteral("Fixes for 5.2.1"));
    EXPECT_EQ(fMonitor->imageFilenameWithType(UpdateType::kUpgrade), QStringLiteral("image-6.0.img"));
    // A finished check moves the last-check stamp and clears "update later".
    EXPECT_EQ(fMonitor->lastUpdateCheckTimeStamp(), fNow);
    EXPECT_FALSE(fMonitor->updateLaterTimeStamp().has_value());
}

TEST_F(UpdateMonitorTest, EachVersionsURLIsTriedOnceAndTheLastRealErrorIsReported)
{
    // A 300 ms timeout makes the silent route fail fast as server unavailable.
    make(std::chrono::milliseconds(300));
    fServer.setRoute(QStringLiteral("/junk"), {200, {}, LocalHttpServer::Behaviour::Junk});
    fServer.setRoute(QStringLiteral("/silent"), {200, {}, LocalHttpServer::Behaviour::Silent});
    fServer.answer(QStringLiteral("/server-error"), "oops", 503);
    fServer.answer(QStringLiteral("/html"), "<html>hello</html>");
    fServer.answer(QStringLiteral("/empty"), "");
    const QString emptyFile = fRoot.file(QStringLiteral("empty.xml"));
    writeFile(emptyFile, "");
    // Nothing should be listening on this port, so the request is refused.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort());

    struct Case {
        QStringList urls;
        int32_t error;
    };
    const std::vector<Case> cases = {
        {{fServer.url(QStringLiteral("/missing"))}, UpdateError::kFileMissing},
        {{refused}, UpdateError::kServerUnavailable},
        {{fServer.url(QStringLiteral("/silent"))}, UpdateError::kServerUnavailable},
        {{fServer.url(QStringLiteral("/junk"))}, UpdateError::kServerUnavailable},
        {{fServer.url(QStringLiteral("/server-error"))}, UpdateError::kServerUnavailable},
        {{fServer.url(QStringLiteral("/empty"))}, UpdateError::kBadVersionsList},
        {{QUrl::fromLocalFile(fRoot.file(QStringLiteral("nothing.xml"))).toString()}, UpdateError::kFileMissing},
        {{QUrl::fromLocalFile(emptyFile).toString()}, UpdateError::kFileMissing},
        {{QUrl::fromLocalFile(fRoot.path()).toString()}, UpdateError::kFileMissing},
        {{}, UpdateError::kCouldNotStartOrSave},
        {{QStringLiteral("gopher://127.0.0.1/x")}, UpdateError::kCouldNotStartOrSave},
        // Four failures in a row: every URL once, the last one's error reported.
        {{refused, fServer.url(QStringLiteral("/missing")), fServer.url(QStringLiteral("/junk")),
             fServer.url(QStringLiteral("/html"))},
            UpdateError::kBadVersionsList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.urls.join(QLatin1Char(' ')).toStdString());
        const QStringList before = fServer.requestLog();
        check(c.urls);
        EXPECT_EQ(fTarget.last().state, UpdateState::kFinished);
        EXPECT_EQ(fTarget.last().error, c.error);
        // One retry report per URL tried, and still one for an empty list: three URLs give 3, none
        // gives 1.
        EXPECT_EQ(fTarget.count(UpdateState::kRetrying), std::max<qsizetype>(1, c.urls.size()));
        EXPECT_FALSE(fMonitor->updateAvailable());
        QStringList requested = fServer.requestLog().mid(before.size());
        // (Qt's own HTTP layer repeats a request once a connection drops without an answer.)
        for (const QString& url : c.urls) {
            // Only URLs on this server are counted, and /junk is left out because of the repeat
            // noted above; each other path must have been asked for once.
            if (url.startsWith(fServer.url({})) && !url.endsWith(QLatin1String("/junk"))) {
                EXPECT_EQ(requested.count(QUrl(url).path()), 1) << url.toStdString();
            }
        }
    }
}

TEST_F(UpdateMonitorTest, ListWithoutAnOfferEndsWithoutErrorAndForgetsThePreviousOffer)
{
    make();
    // The first list offers 5.2.1; the second, on another path, offers only 5.1, older than the
    // running 5.2.
    check({serve({releaseEntry(QStringLiteral("5.2.1"), fServer.url({}))})});
    ASSERT_TRUE(fMonitor->updateAvailable());
    check({serve({releaseEntry(QStringLiteral("5.1"), fServer.url({}))}, QStringLiteral("/old.xml"))});
    EXPECT_EQ(fTarget.last().error, UpdateError::kNone);
    EXPECT_EQ(fTarget.count(UpdateState::kRetrying), 0);
    EXPECT_FALSE(fMonitor->updateAvailable());
    EXPECT_FALSE(fMonitor->upgradeAvailable());
}

TEST_F(UpdateMonitorTest, SchedulingFollowsTheStampsAndTheInterval)
{
    make();
    const QString url = serve({releaseEntry(QStringLiteral("5.1"), fServer.url({}))});
    fMonitor->setCurrentVersionFileURLArray({url});

    // "Update later" a day ago wins over the last check: three days after the choice.
    fMonitor->setLastUpdateCheckTimeStamp(fNow - 10 * kDay);
    fMonitor->setUpdateLaterTimeStamp(fNow - kDay);
    fMonitor->startMonitor();
    ASSERT_TRUE(fMonitor->nextCheckTime().has_value());
    // The Update Later stamp a day back gives fNow + 2 days, three days after the choice, while
    // the 10-day-old last check is ignored.
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 2 * kDay);
    EXPECT_TRUE(fMonitor->monitorRunning());

    // Clearing the stamp reschedules from the last check: overdue, so the check runs at once.
    fMonitor->setLastUpdateCheckTimeStamp(fNow - kDay);
    // Moving the last check alone changes nothing while the Update Later stamp is set.
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 2 * kDay);
    fMonitor->setUpdateLaterTimeStamp(0);
    // With the stamp cleared the next check is the last check plus seven days: fNow - 1 day + 7
    // days = fNow + 6 days.
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 6 * kDay);
    fMonitor->setUpdateCheckInterval(0.5 * kDay);
    // Half a day after a check a day old is already past, so no time is kept and the check starts
    // at once.
    EXPECT_FALSE(fMonitor->nextCheckTime().has_value());
    ASSERT_TRUE(waitUntil([&] { return fTarget.finished(); }));
    EXPECT_EQ(fServer.requests(QStringLiteral("/updates/CurrentVersions.xml")), 1);

    // An interval below one second means no automatic checks; a retry still comes an hour later.
    fMonitor->setUpdateCheckInterval(0.9);
    fMonitor->startMonitor();
    EXPECT_FALSE(fMonitor->nextCheckTime().has_value());
    fMonitor->retryConnectionAfterDelay();
    ASSERT_TRUE(fMonitor->nextCheckTime().has_value());
    // With no automatic checks, a retry is still scheduled one hour after the test clock's now.
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 3600);

    // When the time comes, the timer checks (the clock here is the test's).
    fTarget.reports.clear();
    fNow += 3601;
    // Moving the clock past the hour is enough; the short timer wait lets the monitor notice
    // without real waiting.
    ASSERT_TRUE(waitUntil([&] { return fTarget.finished(); }));
    EXPECT_EQ(fServer.requests(QStringLiteral("/updates/CurrentVersions.xml")), 2);
    // The hour's delay is used once: back to the interval rules afterwards.
    fMonitor->setUpdateCheckInterval(7 * kDay);
    fMonitor->startMonitor();
    // The next check counts from the check that just finished at fNow.
    EXPECT_DOUBLE_EQ(*fMonitor->nextCheckTime(), fNow + 7 * kDay);
    fMonitor->stopMonitor();
    EXPECT_FALSE(fMonitor->monitorRunning());
    EXPECT_FALSE(fMonitor->nextCheckTime().has_value());
}

TEST_F(UpdateMonitorTest, ProgressReportsAreThrottledToAQuarterSecond)
{
    make();
    // 60000 bytes in 1000-byte pieces every 10 ms is 60 pieces, at least 600 ms, so several
    // progress callbacks arrive.
    QByteArray body(60000, 'x');
    fServer.setRoute(QStringLiteral("/image-5.2.1.img"), {200, body, LocalHttpServer::Behaviour::Answer, 1000});
    check({serve({releaseEntry(QStringLiteral("5.2.1"), fServer.url({}))})});

    fMonotonicStep = 0; // every report at the same moment
    download(UpdateOperation::kImageFile, UpdateType::kUpdate);
    EXPECT_GE(fDownloader->progressCalls, 3); // Qt emits progress at most every 100 ms
    // With every report at the same instant, all but one running report are throttled away.
    EXPECT_EQ(fTarget.count(UpdateState::kRunning), 1);
    EXPECT_EQ(fTarget.last().error, UpdateError::kNone);
    EXPECT_EQ(fTarget.last().percent, 100);

    fMonotonicStep = 300; // a little more than the throttle between reports
    fDownloader->progressCalls = 0;
    download(UpdateOperation::kImageFile, UpdateType::kUpdate);
    // At 300 ms apart none is dropped, so running reports are at least as many as progress calls.
    EXPECT_GE(fTarget.count(UpdateState::kRunning), fDownloader->progressCalls);
    for (const Report& r : fTarget.reports)
        EXPECT_TRUE(r.percent >= 0 && r.percent <= 100);
    // The middle report is below 100, so percentages were spread across the download rather than
    // sent at the end.
    EXPECT_LT(fTarget.reports[fTarget.reports.size() / 2].percent, 100);
    EXPECT_EQ(readFile(fMonitor->downloadedFilePathname()), body);
}

TEST_F(UpdateMonitorTest, DownloadsLandInTheDownloadFolderUnderAPlainName)
{
    make();
    QVariantMap entry = releaseEntry(QStringLiteral("5.2.1"), fServer.url({}));
    // The notes path carries encoded slashes and dots; only its last plain part, escape.html, may
    // become the file name.
    entry.insert(QStringLiteral("Release Notes URL"), fServer.url(QStringLiteral("/notes/%2F..%2F..%2Fescape.html")));
    QVariantMap upgrade = releaseEntry(QStringLiteral("6.0"), fServer.url({}));
    upgrade.insert(QStringLiteral("Release Notes URL"), fServer.url(QStringLiteral("/notes/%2F..")));
    fServer.answer(QStringLiteral("/notes/%2F..%2F..%2Fescape.html"), "<p>notes</p>");
    fServer.answer(QStringLiteral("/notes/%2F.."), "<p>notes</p>");
    check({serve({entry, upgrade})});

    download(UpdateOperation::kReleaseNotes, UpdateType::kUpdate);
    EXPECT_EQ(fTarget.last().error, UpdateError::kNone);
    const QString folder = fRoot.file(QStringLiteral("downloads"));
    EXPECT_EQ(fMonitor->downloadedFilePathname(), folder + QStringLiteral("/escape.html"));
    EXPECT_EQ(fMonitor->downloadFilename(), QStringLiteral("escape.html"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/escape.html")), QByteArray("<p>notes</p>"));
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/escape.html")).isExecutable());
    // The file lands in the download folder, not executable, and nothing is written in the folder
    // above it.
    EXPECT_FALSE(QFile::exists(fRoot.file(QStringLiteral("escape.html"))));

    // Nothing safe left of the name: the file is not saved anywhere.
    download(UpdateOperation::kReleaseNotes, UpdateType::kUpgrade);
    EXPECT_EQ(fTarget.last().error, UpdateError::kCouldNotStartOrSave);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("escape.html")});
    EXPECT_EQ(QDir(fRoot.path()).entryList(QDir::Files), QStringList{});
}

TEST_F(UpdateMonitorTest, AssetDownloadsRetryEachMirrorThenMoveOn)
{
    make();
    QVariantMap entry = releaseEntry(QStringLiteral("5.2.1"), fServer.url({}));
    entry.insert(QStringLiteral("Image File URL"),
        QVariantList{fServer.url(QStringLiteral("/gone/image.img")), fServer.url(QStringLiteral("/mirror/image.img"))});
    fServer.answer(QStringLiteral("/mirror/image.img"), "IMAGE");
    check({serve({entry})});

    download(UpdateOperation::kImageFile, UpdateType::kUpdate);
    EXPECT_EQ(fTarget.last().error, UpdateError::kNone);
    // The first mirror is tried three times before moving to the second, which answers at once.
    EXPECT_EQ(fServer.requests(QStringLiteral("/gone/image.img")), 3);
    EXPECT_EQ(fServer.requests(QStringLiteral("/mirror/image.img")), 1);
    EXPECT_EQ(readFile(fMonitor->downloadedFilePathname()), QByteArray("IMAGE"));

    // Every mirror missing: the last real error, not "all tried".
    fServer.answer(QStringLiteral("/mirror/image.img"), "gone", 410);
    download(UpdateOperation::kImageFile, UpdateType::kUpdate);
    EXPECT_EQ(fTarget.last().error, UpdateError::kFileMissing);
    // With both mirrors failing, three tries each give six retry reports, and the error is the
    // missing file.
    EXPECT_EQ(fTarget.count(UpdateState::kRetrying), 6);
}

TEST_F(UpdateMonitorTest, CancelStopsTheDownloadAndReportsCancelled)
{
    make();
    // A silent route keeps the download open until it is cancelled.
    fServer.setRoute(QStringLiteral("/notes-5.2.1.html"), {200, {}, LocalHttpServer::Behaviour::Silent});
    check({serve({releaseEntry(QStringLiteral("5.2.1"), fServer.url({}))})});
    fTarget.reports.clear();
    fMonitor->startReleaseNotesDownloadWithType(UpdateType::kUpdate);
    ASSERT_TRUE(waitUntil([&] { return fServer.requests(QStringLiteral("/notes-5.2.1.html")) == 1; }));
    // Another download cannot start while this one runs.
    fMonitor->startImageFileDownloadWithType(UpdateType::kUpdate);
    EXPECT_EQ(fTarget.last().operation, UpdateOperation::kImageFile);
    EXPECT_EQ(fTarget.last().error, UpdateError::kCouldNotStartOrSave);
    fMonitor->cancelOperation();
    EXPECT_EQ(fTarget.last().operation, UpdateOperation::kReleaseNotes);
    EXPECT_EQ(fTarget.last().state, UpdateState::kFinished);
    // Cancel reports the running operation as finished and cancelled before cancelOperation
    // returns.
    EXPECT_EQ(fTarget.last().error, UpdateError::kCancelled);
    const size_t reports = fTarget.reports.size();
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    // Waiting 100 ms brings no further reports from the cancelled download.
    EXPECT_EQ(fTarget.reports.size(), reports);
}
