/*
 * Runs one download at a time through the downloader and turns its results into reports for the
 * completion targets. Scheduling starts in startMonitor, which works out the next check time and
 * either checks at once or arms a single-shot timer; timerFired re-arms it until the time is due,
 * then calls checkForUpdates. Each download's callbacks lead to downloadFinished, then
 * handleFinishedDownload, then setOperationState. That last step either reports a final state or
 * calls startRetryForOperation to try the same URL again or the next URL. The choice made from a
 * versions list is stored and used later by the asset downloads and the text getters.
 */
#include "update/Zel_UpdateMonitor.h"

#include "platform/Localized.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Steady-clock milliseconds do not jump when the wall clock is changed. The default report
// throttle relies on that.
int64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Each option left unset gets its default. The downloader is moved out of fOptions, so
// fOptions.downloader is empty after construction and fDownloaderPtr alone owns it.
Zel_UpdateMonitor::Zel_UpdateMonitor(Options options, QObject* parent) : QObject(parent), fOptions(std::move(options))
{
    if (!fOptions.downloader)
        fOptions.downloader = std::make_unique<NetworkDownloader>();
    fDownloaderPtr = std::move(fOptions.downloader);
    // A packed value of 0 counts as "not given".
    if (fOptions.runningVersion.packed() == 0)
        fOptions.runningVersion = currentProgramVersion();
    if (!fOptions.absoluteNow)
        fOptions.absoluteNow = [] { return CurrentAbsoluteTime(); };
    if (!fOptions.monotonicMs)
        fOptions.monotonicMs = steadyMilliseconds;
    if (!fOptions.preferredLanguages)
        fOptions.preferredLanguages = [] { return QLocale::system().uiLanguages(); };
    // With a wait of zero, the timer would fire at once and timerFired would re-arm it without
    // end, so a non-positive value falls back to six hours.
    if (fOptions.longestTimerWait.count() <= 0)
        fOptions.longestTimerWait = std::chrono::hours(6);

    // With organisation domain "a.b" and application name "App", the identifier is "a.b.App";
    // without a domain it is just "App".
    fBundleIdentifierPtr = QCoreApplication::organizationDomain().isEmpty()
        ? QCoreApplication::applicationName()
        : QCoreApplication::organizationDomain() + QLatin1Char('.') + QCoreApplication::applicationName();
    fDownloadDirectoryPathnamePtr = defaultDownloadDirectory();

    // The timer is a child of the monitor, so Qt deletes it with the monitor.
    fCheckForUpdatesTimerPtr = new QTimer(this);
    fCheckForUpdatesTimerPtr->setSingleShot(true);
    fCheckForUpdatesTimerPtr->setTimerType(Qt::PreciseTimer);
    connect(fCheckForUpdatesTimerPtr, &QTimer::timeout, this, &Zel_UpdateMonitor::timerFired);
}

Zel_UpdateMonitor::~Zel_UpdateMonitor()
{
    // Targets are dropped before the download is cancelled, so any report reached from the cancel
    // finds no one to tell.
    fCompletionObjectArrayPtr.clear();
    if (fDownloaderPtr)
        fDownloaderPtr->cancel();
}

NumVersion Zel_UpdateMonitor::currentProgramVersion()
{
    NumVersion version;
#ifdef CORVANE_VERSION
    // When the macro is not defined, the default NumVersion is returned unchanged.
    ConvertStringToNumVersion(CORVANE_VERSION, &version);
#endif
    return version;
}

QString Zel_UpdateMonitor::defaultDownloadDirectory()
{
    // Used when the platform reports no download location.
    QString base = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/Downloads");
    return base + QStringLiteral("/Corvane Updates");
}

// ---- completion targets

void Zel_UpdateMonitor::setDownloadCompletionTarget(UpdateDownloadTarget* target)
{
    // Null and already-present targets are ignored.
    if (target &&
        std::find(fCompletionObjectArrayPtr.begin(), fCompletionObjectArrayPtr.end(), target) ==
            fCompletionObjectArrayPtr.end())
        fCompletionObjectArrayPtr.push_back(target);
}

void Zel_UpdateMonitor::removeDownloadCompletionTarget(UpdateDownloadTarget* target)
{
    // Removing an absent target does nothing. Because reportToTargets checks membership, a removal
    // made during a report takes effect at once.
    std::erase(fCompletionObjectArrayPtr, target);
}

// ---- timing

void Zel_UpdateMonitor::setUpdateCheckInterval(double seconds)
{
    // A value whose whole part is 0 or less turns automatic checks off in startMonitor.
    fUpdateCheckTimeInterval = seconds;
    rescheduleIfScheduled();
}

void Zel_UpdateMonitor::setLastUpdateCheckTimeStamp(double absoluteTime)
{
    fLastUpdateCheckTimeStampPtr = absoluteTime;
    rescheduleIfScheduled();
}

void Zel_UpdateMonitor::setUpdateLaterTimeStamp(double absoluteTime)
{
    if (absoluteTime == 0)
        fUpdateLaterTimeStampPtr.reset();
    else
        fUpdateLaterTimeStampPtr = absoluteTime;
    rescheduleIfScheduled();
}

void Zel_UpdateMonitor::rescheduleIfScheduled()
{
    // Only an armed timer is re-armed. A stopped monitor, or one whose check is already under way,
    // is not started by a setter.
    if (fCheckForUpdatesTimerPtr->isActive())
        startMonitor();
}

void Zel_UpdateMonitor::startMonitor()
{
    fMonitorStarted = true;
    fCheckForUpdatesTimerPtr->stop();
    fNextCheckTime.reset();

    // Priority order: a pending retry (now plus one hour), then an update-later time plus three
    // days, then the last check plus the whole seconds of the interval. For example, a last check
    // at 1000 and an interval of 604800.7 give 605800.
    const double now = fOptions.absoluteNow();
    double next = 0;
    if (fRetryConnectionAfterDelay) {
        next = now + kRetryConnectionDelay;
    } else {
        // This return leaves fMonitorStarted true with no timer armed.
        if (std::trunc(fUpdateCheckTimeInterval) <= 0)
            return; // no automatic checks
        next = fUpdateLaterTimeStampPtr ? *fUpdateLaterTimeStampPtr + kUpdateLaterDelay
                                        : fLastUpdateCheckTimeStampPtr + std::trunc(fUpdateCheckTimeInterval);
    }
    // A monitor that has never checked has a timestamp of 0, so next is usually in the past and
    // the check runs synchronously here.
    if (next <= now)
        checkForUpdates();
    else
        scheduleTimer(next);
}

void Zel_UpdateMonitor::stopMonitor()
{
    fMonitorStarted = false;
    // Only the timer is stopped; a download already running goes on.
    fCheckForUpdatesTimerPtr->stop();
    fNextCheckTime.reset();
}

bool Zel_UpdateMonitor::monitorRunning() const
{
    return fMonitorStarted;
}

void Zel_UpdateMonitor::scheduleTimer(double nextCheck)
{
    fNextCheckTime = nextCheck;
    // Example: 30000 s remain and the longest wait is 21600 s, so the timer is set for 21,600,000
    // ms. When it fires, timerFired finds about 8400 s left and arms it again. ceil rounds a
    // fractional millisecond up.
    const double remaining = std::max(0.0, nextCheck - fOptions.absoluteNow());
    const double longest = double(fOptions.longestTimerWait.count()) / 1000.0;
    const auto waitMs = std::chrono::milliseconds(int64_t(std::ceil(std::min(remaining, longest) * 1000.0)));
    fCheckForUpdatesTimerPtr->start(waitMs);
}

void Zel_UpdateMonitor::timerFired()
{
    // Nothing is scheduled after stopMonitor or checkForUpdates, so a stale timeout is ignored.
    if (!fNextCheckTime)
        return;
    // Long waits are split; a wait that is not over yet (or a clock that moved) waits again.
    if (*fNextCheckTime - fOptions.absoluteNow() > 0.001) {
        scheduleTimer(*fNextCheckTime);
        return;
    }
    fNextCheckTime.reset();
    checkForUpdates();
}

void Zel_UpdateMonitor::retryConnectionAfterDelay()
{
    // The flag is cleared when the check runs, so only the next scheduled check uses the one-hour
    // delay.
    fRetryConnectionAfterDelay = true;
    startMonitor();
}

// ---- operations

void Zel_UpdateMonitor::checkForUpdates()
{
    // A manual check replaces any scheduled one. Nothing here re-arms the timer after the check; a
    // later call to startMonitor does.
    fRetryConnectionAfterDelay = false;
    fCheckForUpdatesTimerPtr->stop();
    fNextCheckTime.reset();

    // This report goes straight to the targets, so fOperation, fState and the retry counters of
    // the running download are left alone.
    if (fDownloaderPtr->busy()) {
        // Another download is running: this check could not be started; the running one goes on.
        reportToTargets(UpdateOperation::kVersionsList, UpdateState::kFinished, UpdateError::kCouldNotStartOrSave, 100);
        return;
    }
    fOperation = UpdateOperation::kVersionsList;
    fCurrentDownloadError = UpdateError::kNone;
    fLastRealError = UpdateError::kNone;
    fURLArrayIndex = 0;
    fRetryCount = 0;
    fTotalBytesReceived = fTotalBytesExpected = 0;
    setOperationState(UpdateState::kRunning, UpdateError::kNone);
    // With an empty URL list, value(0) is empty and the start fails. The retry then finds index 1
    // past the end and ends with kAllURLsTried, which is reported as kCouldNotStartOrSave through
    // fLastRealError.
    if (!startDownloadOfURL(fCurrentVersionFileURLArray.value(0)))
        setOperationState(UpdateState::kFinished, UpdateError::kCouldNotStartOrSave);
}

void Zel_UpdateMonitor::startReleaseNotesDownloadWithType(int32_t type)
{
    startAssetDownload(UpdateOperation::kReleaseNotes, type);
}

void Zel_UpdateMonitor::startImageFileDownloadWithType(int32_t type)
{
    startAssetDownload(UpdateOperation::kImageFile, type);
}

void Zel_UpdateMonitor::startAssetDownload(int32_t operation, int32_t type)
{
    if (fDownloaderPtr->busy()) {
        reportToTargets(operation, UpdateState::kFinished, UpdateError::kCouldNotStartOrSave, 100);
        return;
    }
    fOperation = operation;
    // Indices match fVersionDictionaryArrayPtr: 0 is the update, 1 is the upgrade. Any other type
    // gives -1, which urlsForOperation treats as having no URLs.
    fVersionIndex = (type == UpdateType::kUpgrade) ? 1 : (type == UpdateType::kUpdate ? 0 : -1);
    fCurrentDownloadError = UpdateError::kNone;
    fLastRealError = UpdateError::kNone;
    fURLArrayIndex = 0;
    fRetryCount = 0;
    fTotalBytesReceived = fTotalBytesExpected = 0;
    setOperationState(UpdateState::kRunning, UpdateError::kNone);
    const QStringList urls = urlsForOperation();
    if (urls.isEmpty() || !startDownloadOfURL(urls.first()))
        setOperationState(UpdateState::kFinished, UpdateError::kCouldNotStartOrSave);
}

void Zel_UpdateMonitor::cancelOperation()
{
    if (fState != UpdateState::kRunning && fState != UpdateState::kRetrying)
        return;
    fDownloaderPtr->cancel();
    setOperationState(UpdateState::kFinished, UpdateError::kCancelled);
}

QStringList Zel_UpdateMonitor::urlsForOperation() const
{
    if (fOperation == UpdateOperation::kVersionsList)
        return fCurrentVersionFileURLArray;
    // Before any versions list has been handled, the array is empty, so asset operations have no
    // URLs.
    if (fVersionIndex < 0 || fVersionIndex >= fVersionDictionaryArrayPtr.size())
        return {};
    const QVariantMap entry = fVersionDictionaryArrayPtr.at(fVersionIndex).toMap();
    return ReleaseURLs(entry,
        QString::fromLatin1(fOperation == UpdateOperation::kReleaseNotes ? VersionsListKey::kReleaseNotesURL
                                                                         : VersionsListKey::kImageFileURL));
}

bool Zel_UpdateMonitor::startDownloadOfURL(const QString& url)
{
    if (url.isEmpty())
        return false;
    // The counters are reset so the first percent of a new attempt starts at 0.
    fCurrentURL = url;
    fTotalBytesReceived = fTotalBytesExpected = 0;
    Downloader::Callbacks callbacks;
    callbacks.progress = [this](qint64 received, qint64 expected) { downloadProgress(received, expected); };
    callbacks.finished = [this](const QByteArray& data, int urlError) { downloadFinished(data, urlError); };
    // The callbacks capture this. The downloader is owned by the monitor and cancelled in the
    // destructor.
    return fDownloaderPtr->start(url, std::move(callbacks));
}

void Zel_UpdateMonitor::downloadProgress(qint64 received, qint64 expected)
{
    fTotalBytesReceived = received;
    fTotalBytesExpected = expected;
    // Every progress callback re-sends the running state. The throttle compares operation, state
    // and error but not percent, so progress reaches the targets at most every 250 ms.
    setOperationState(UpdateState::kRunning, UpdateError::kNone);
}

void Zel_UpdateMonitor::downloadFinished(const QByteArray& data, int urlError)
{
    int32_t error = UpdateError::kNone;
    // The content is judged only when the transfer itself succeeded; otherwise the transport error
    // decides.
    if (urlError == URLError::kNone) {
        fCurrentDownloadError = handleFinishedDownload(fCurrentURL, data);
        error = fCurrentDownloadError;
    } else {
        error = errorForURLError(urlError);
    }
    setOperationState(UpdateState::kFinished, error);
}

int32_t Zel_UpdateMonitor::handleFinishedDownload(const QString& url, const QByteArray& data)
{
    if (fOperation == UpdateOperation::kVersionsList) {
        QVariantList entries;
        // An unreadable list returns kBadVersionsList, which is retryable, so the next list URL is
        // tried.
        if (!ParseVersionsList(data, &entries))
            return UpdateError::kBadVersionsList;
        VersionsListRules rules;
        rules.bundleIdentifier = fBundleIdentifierPtr;
        rules.runningVersion = fOptions.runningVersion;
        rules.alwaysFindUpdateAvailable = fAlwaysFindUpdateAvailable;
        rules.acceptedDownloadSchemes = fAcceptedDownloadSchemes;
        // A readable list always returns kNone, even when nothing is chosen; the available flags
        // then say false.
        const ReleaseChoice choice = ChooseReleases(entries, rules);
        fUpdateAvailable = choice.updateAvailable;
        fUpgradeAvailable = choice.upgradeAvailable;
        fUpdateDictionaryPtr = choice.update;
        fUpgradeDictionaryPtr = choice.upgrade;
        fVersionDictionaryArrayPtr = {choice.update, choice.upgrade};
        return UpdateError::kNone;
    }

    // An empty asset body returns kFileMissing and is retried like a missing file.
    if (data.isEmpty())
        return UpdateError::kFileMissing;
    // Only a plain file name from the list is used, so the file stays inside the download folder.
    const QString name = SafeDownloadFilename(url);
    if (name.isEmpty() || fDownloadDirectoryPathnamePtr.isEmpty())
        return UpdateError::kCouldNotStartOrSave;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(fDownloadDirectoryPathnamePtr))
        return UpdateError::kCouldNotStartOrSave;
    const QString path = QDir(fDownloadDirectoryPathnamePtr).filePath(name);
    // QSaveFile writes to a temporary file and replaces the target only on commit. A failed save
    // leaves any earlier file with the same name in place; a successful one overwrites it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return UpdateError::kCouldNotStartOrSave;
    // Never executable: the file is data to look at, not a program to run.
    file.setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // A short write or a failed commit keeps the previous download's name and path.
    if (file.write(data) != data.size() || !file.commit())
        return UpdateError::kCouldNotStartOrSave;
    fDownloadFilenamePtr = name;
    fDownloadedFilePath = path;
    return UpdateError::kNone;
}

int32_t Zel_UpdateMonitor::errorForURLError(int urlError)
{
    // Timeouts and unknown hosts are mapped to kServerUnavailable and missing-file cases to
    // kFileMissing; both are retryable. Cancelled and not-connected are not, so they end the
    // operation.
    switch (urlError) {
    case URLError::kNone:
        return UpdateError::kNone;
    case URLError::kCancelled:
        return UpdateError::kCancelled;
    case URLError::kNotConnectedToInternet:
        return UpdateError::kNotConnected;
    case URLError::kTimedOut:
    case URLError::kCannotFindHost:
        return UpdateError::kServerUnavailable;
    case URLError::kZeroByteResource:
    case URLError::kFileDoesNotExist:
    case URLError::kFileIsDirectory:
    case URLError::kNoPermissionsToReadFile:
        return UpdateError::kFileMissing;
    default:
        // A refused connection, a failed TLS handshake or an error answer is a failure too.
        return UpdateError::kServerUnavailable;
    }
}

bool Zel_UpdateMonitor::errorCallsForRetry(int32_t error)
{
    // Every other error, including kAllURLsTried, ends the operation, which stops the retry
    // recursion.
    return error == UpdateError::kCouldNotStartOrSave || error == UpdateError::kBadVersionsList ||
        error == UpdateError::kServerUnavailable || error == UpdateError::kFileMissing;
}

void Zel_UpdateMonitor::startRetryForOperation(int32_t operation)
{
    // URLs are read before the counters move. Example with two asset URLs and three attempts each:
    // URL 0 is tried three times, then URL 1 three times, and the seventh call ends with
    // kAllURLsTried.
    const QStringList urls = urlsForOperation();
    if (operation == UpdateOperation::kVersionsList) {
        ++fURLArrayIndex; // each versions-list URL is tried once
    } else if (fRetryCount < kAssetAttemptsPerURL - 1) {
        ++fRetryCount;
    } else {
        ++fURLArrayIndex;
        fRetryCount = 0;
    }
    if (fURLArrayIndex >= urls.size()) {
        setOperationState(UpdateState::kFinished, UpdateError::kAllURLsTried);
        return;
    }
    fCurrentDownloadError = UpdateError::kNone;
    setOperationState(UpdateState::kRunning, UpdateError::kNone);
    if (!startDownloadOfURL(urls.at(fURLArrayIndex)))
        setOperationState(UpdateState::kFinished, UpdateError::kCouldNotStartOrSave);
}

void Zel_UpdateMonitor::setOperationState(int32_t state, int32_t error)
{
    // All state changes pass through here. It stores the state, works out the percent, and either
    // starts a retry or reports.
    const int32_t previousState = fState;
    fState = state;
    fError = error;

    int32_t percent = 100;
    if (state != UpdateState::kFinished) {
        // Example: 300 of 1200 bytes gives 25. With an unknown size, the percent stays 0 until
        // bytes arrive and then shows 100. A finished state always shows 100.
        if (fTotalBytesExpected > 0)
            percent = int32_t(std::clamp<int64_t>(fTotalBytesReceived * 100 / fTotalBytesExpected, 0, 100));
        else
            percent = fTotalBytesReceived > 0 ? 100 : 0;
    }

    // Every versions-list attempt that ends while running, failed or not, stamps the check time
    // and clears update-later. The final kAllURLsTried comes after a finished state and does not
    // stamp again.
    if (state == UpdateState::kFinished && fOperation == UpdateOperation::kVersionsList &&
        previousState == UpdateState::kRunning) {
        fLastUpdateCheckTimeStampPtr = fOptions.absoluteNow();
        fUpdateLaterTimeStampPtr.reset();
    }
    // A cancel can also come from downloadFinished with a cancelled URL error, so the downloader
    // is stopped here too.
    if (state == UpdateState::kFinished && error == UpdateError::kCancelled &&
        fOperation != UpdateOperation::kVersionsList)
        fDownloaderPtr->cancel();

    // On a retryable error, targets see kRetrying rather than kFinished. The next attempt starts,
    // and the return skips the final report.
    if (state == UpdateState::kFinished && errorCallsForRetry(error)) {
        fLastRealError = error;
        reportToTargets(fOperation, UpdateState::kRetrying, UpdateError::kNone, percent);
        startRetryForOperation(fOperation);
        return;
    }

    int32_t reported = error;
    if (state == UpdateState::kFinished) {
        fTotalBytesReceived = fTotalBytesExpected = 0;
        fCurrentURL.clear();
        // Example: if both list URLs time out, targets see kServerUnavailable instead of
        // kAllURLsTried.
        if (error == UpdateError::kAllURLsTried && fLastRealError != UpdateError::kNone)
            reported = fLastRealError;
    }
    reportToTargets(fOperation, state, reported, percent);
}

void Zel_UpdateMonitor::reportToTargets(int32_t operation, int32_t state, int32_t error, int32_t percent)
{
    // The clock is read only when a report is about to be made or dropped.
    const int64_t now = fOptions.monotonicMs();
    // Repeats of the same report come at most every quarter second; a finished report always passes.
    if (state != UpdateState::kFinished && fLastCallToClientTimeStampPtr && operation == fLastReportedOperation &&
        state == fLastReportedState && error == fLastReportedError &&
        now - *fLastCallToClientTimeStampPtr < kReportThrottleMs)
        return;
    fLastCallToClientTimeStampPtr = now;
    fLastReportedOperation = operation;
    fLastReportedState = state;
    fLastReportedError = error;

    // The loop runs over a copy so targets may add or remove targets while being called. A removed
    // target is skipped; an added one is told from the next report on.
    const std::vector<UpdateDownloadTarget*> targets = fCompletionObjectArrayPtr;
    for (UpdateDownloadTarget* target : targets) {
        if (std::find(fCompletionObjectArrayPtr.begin(), fCompletionObjectArrayPtr.end(), target) !=
            fCompletionObjectArrayPtr.end())
            target->downloadCompleteWithOperation(operation, state, error, percent);
    }
}

// ---- texts

QVariantMap Zel_UpdateMonitor::entryWithType(int32_t type) const
{
    // An unknown type gives an empty map, so every text and URL getter returns an empty string.
    if (type == UpdateType::kUpdate)
        return fUpdateDictionaryPtr;
    if (type == UpdateType::kUpgrade)
        return fUpgradeDictionaryPtr;
    return {};
}

QString Zel_UpdateMonitor::stringWithKey(const QString& key, int32_t type) const
{
    // The language list is asked for on each call, so a change of system languages is seen at
    // once.
    return LocalizedReleaseString(entryWithType(type), key, fOptions.preferredLanguages());
}

QString Zel_UpdateMonitor::titleStringWithType(int32_t type) const
{
    const char* titleKey = nullptr;
    // The localized prefix and the entry's version text are joined with a space. An unknown type
    // returns an empty string before any lookup.
    if (type == UpdateType::kUpdate)
        titleKey = "kUM_UpdateAvailableTitle";
    else if (type == UpdateType::kUpgrade)
        titleKey = "kUM_NewVersionAvailableTitle";
    else
        return QString();
    return QStringLiteral("%1 %2").arg(
        Localized(titleKey), stringWithKey(QString::fromLatin1(VersionsListKey::kNewVersionDescription), type));
}

QString Zel_UpdateMonitor::descriptionStringWithType(int32_t type) const
{
    // Every type other than upgrade reads the update keys.
    return stringWithKey(QString::fromLatin1(type == UpdateType::kUpgrade ? VersionsListKey::kUpgradeDescription
                                                                          : VersionsListKey::kUpdateDescription),
        type);
}

QString Zel_UpdateMonitor::featuresStringWithType(int32_t type) const
{
    return stringWithKey(QString::fromLatin1(type == UpdateType::kUpgrade ? VersionsListKey::kUpgradeFeatures
                                                                          : VersionsListKey::kUpdateFeatures),
        type);
}

QString Zel_UpdateMonitor::upgradeDescriptionStringWithType(int32_t type) const
{
    // This always reads the upgrade key, from whichever entry the type selects.
    return stringWithKey(QString::fromLatin1(VersionsListKey::kUpgradeDescription), type);
}

QString Zel_UpdateMonitor::upgradeFeaturesStringWithType(int32_t type) const
{
    return stringWithKey(QString::fromLatin1(VersionsListKey::kUpgradeFeatures), type);
}

QString Zel_UpdateMonitor::releaseNotesDescriptionStringWithType(int32_t type) const
{
    return stringWithKey(QString::fromLatin1(VersionsListKey::kReleaseNotesDescription), type);
}

QString Zel_UpdateMonitor::imageFileDescriptionStringWithType(int32_t type) const
{
    return stringWithKey(QString::fromLatin1(VersionsListKey::kImageFileDescription), type);
}

QString Zel_UpdateMonitor::releaseNotesURL_WithType(int32_t type) const
{
    // Only the first URL is returned, while a download tries all of them in order.
    return ReleaseURLs(entryWithType(type), QString::fromLatin1(VersionsListKey::kReleaseNotesURL)).value(0);
}

QString Zel_UpdateMonitor::imageFileURL_WithType(int32_t type) const
{
    return ReleaseURLs(entryWithType(type), QString::fromLatin1(VersionsListKey::kImageFileURL)).value(0);
}

QString Zel_UpdateMonitor::releaseNotesFilenameWithType(int32_t type) const
{
    // This matches the saved name only when the first URL is the one that succeeded, since
    // handleFinishedDownload names the file after the URL actually used.
    return SafeDownloadFilename(releaseNotesURL_WithType(type));
}

QString Zel_UpdateMonitor::imageFilenameWithType(int32_t type) const
{
    return SafeDownloadFilename(imageFileURL_WithType(type));
}
