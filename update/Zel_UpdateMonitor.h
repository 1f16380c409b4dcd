#pragma once
// Checks now and then whether a newer release of a product is published: downloads the versions
// list from an ordered list of URLs, picks at most one update and one upgrade for the running
// version, and on request downloads a chosen release's notes or image file. Every state change
// is reported to the completion targets on the main thread.
#include "update/Downloader.h"
#include "update/UpdateTypes.h"
#include "update/VersionsList.h"
#include "util/Conversions.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

class Zel_UpdateMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr double kDefaultUpdateCheckInterval = 604800.0; // 7 days
    static constexpr double kUpdateLaterDelay = 259200.0;           // 3 days
    static constexpr double kRetryConnectionDelay = 3600.0;         // 1 hour
    static constexpr int64_t kReportThrottleMs = 250;
    static constexpr int32_t kAssetAttemptsPerURL = 3;

    struct Options {
        std::unique_ptr<Downloader> downloader;          // default: NetworkDownloader, 15-second time-out
        NumVersion runningVersion;                       // default: this program's version
        std::function<double()> absoluteNow;             // default: CurrentAbsoluteTime
        std::function<int64_t()> monotonicMs;            // default: a steady clock (report throttle)
        std::function<QStringList()> preferredLanguages; // default: the system locale's UI languages
        // Longest single wait of the check timer; a longer wait is re-evaluated when it fires.
        std::chrono::milliseconds longestTimerWait{std::chrono::hours(6)};
    };

    explicit Zel_UpdateMonitor(Options options, QObject* parent = nullptr);
    ~Zel_UpdateMonitor() override;

    // The running program's version as a packed version number (0 when it cannot be read).
    static NumVersion currentProgramVersion();
    // The monitor's clock, as an absolute time.
    double now() const { return fOptions.absoluteNow(); }
    // A folder under the user's download location.
    static QString defaultDownloadDirectory();

    // Set-up.
    void setBundleIdentifier(const QString& identifier) { fBundleIdentifierPtr = identifier; }
    QString bundleIdentifier() const { return fBundleIdentifierPtr; }
    void setCurrentVersionFileURLArray(const QStringList& urls) { fCurrentVersionFileURLArray = urls; }
    QStringList currentVersionFileURLArray() const { return fCurrentVersionFileURLArray; }
    void setDownloadDirectoryPathname(const QString& path) { fDownloadDirectoryPathnamePtr = path; }
    QString downloadDirectoryPathname() const { return fDownloadDirectoryPathnamePtr; }
    void setAlwaysFindUpdateAvailable(bool always) { fAlwaysFindUpdateAvailable = always; }
    // Schemes a release entry's file URLs may use; other entries are unusable. Default "https".
    void setAcceptedDownloadSchemes(const QStringList& schemes) { fAcceptedDownloadSchemes = schemes; }

    // Timing: each reschedules a scheduled check with the new value. Times are absolute times.
    void setUpdateCheckInterval(double seconds);
    double updateCheckInterval() const { return fUpdateCheckTimeInterval; }
    void setLastUpdateCheckTimeStamp(double absoluteTime);
    double lastUpdateCheckTimeStamp() const { return fLastUpdateCheckTimeStampPtr; }
    void setUpdateLaterTimeStamp(double absoluteTime); // 0 clears
    std::optional<double> updateLaterTimeStamp() const { return fUpdateLaterTimeStampPtr; }
    void setCheckWhenNextConnectedToInternet(bool check) { fCheckWhenNextConnectedToInternet = check; }
    bool checkWhenNextConnectedToInternet() const { return fCheckWhenNextConnectedToInternet; }

    // Targets are told in the order they were added; adding one twice keeps one entry.
    void setDownloadCompletionTarget(UpdateDownloadTarget* target);
    void removeDownloadCompletionTarget(UpdateDownloadTarget* target);

    // Control.
    void startMonitor();
    void stopMonitor();
    bool monitorRunning() const;
    // Absolute time of the scheduled check, when one is scheduled.
    std::optional<double> nextCheckTime() const { return fNextCheckTime; }
    void checkForUpdates();
    void retryConnectionAfterDelay();
    void cancelOperation();
    void startReleaseNotesDownloadWithType(int32_t type);
    void startImageFileDownloadWithType(int32_t type);

    // Results.
    bool updateAvailable() const { return fUpdateAvailable; }
    bool upgradeAvailable() const { return fUpgradeAvailable; }
    QVariantMap updateDictionary() const { return fUpdateDictionaryPtr; }
    QVariantMap upgradeDictionary() const { return fUpgradeDictionaryPtr; }
    int32_t operation() const { return fOperation; }
    int32_t state() const { return fState; }
    int32_t error() const { return fError; }

    QString stringWithKey(const QString& key, int32_t type) const;
    QString titleStringWithType(int32_t type) const;
    QString descriptionStringWithType(int32_t type) const;
    QString featuresStringWithType(int32_t type) const;
    QString upgradeDescriptionStringWithType(int32_t type) const;
    QString upgradeFeaturesStringWithType(int32_t type) const;
    QString releaseNotesDescriptionStringWithType(int32_t type) const;
    QString imageFileDescriptionStringWithType(int32_t type) const;
    QString releaseNotesFilenameWithType(int32_t type) const;
    QString imageFilenameWithType(int32_t type) const;
    QString releaseNotesURL_WithType(int32_t type) const;
    QString imageFileURL_WithType(int32_t type) const;
    QString downloadFilename() const { return fDownloadFilenamePtr; }
    QString downloadedFilePathname() const { return fDownloadedFilePath; }

    // Maps a download's URL error to the monitor's error code.
    static int32_t errorForURLError(int urlError);
    static bool errorCallsForRetry(int32_t error);

private:
    QVariantMap entryWithType(int32_t type) const;
    void scheduleTimer(double nextCheck);
    void timerFired();
    void startAssetDownload(int32_t operation, int32_t type);
    QStringList urlsForOperation() const;
    bool startDownloadOfURL(const QString& url);
    void downloadProgress(qint64 received, qint64 expected);
    void downloadFinished(const QByteArray& data, int urlError);
    int32_t handleFinishedDownload(const QString& url, const QByteArray& data);
    void startRetryForOperation(int32_t operation);
    void setOperationState(int32_t state, int32_t error);
    void reportToTargets(int32_t operation, int32_t state, int32_t error, int32_t percent);
    void rescheduleIfScheduled();

    Options fOptions;

    QString fBundleIdentifierPtr;
    QStringList fCurrentVersionFileURLArray;
    bool fAlwaysFindUpdateAvailable = false;
    bool fUpdateAvailable = false;
    bool fUpgradeAvailable = false;
    QVariantMap fUpdateDictionaryPtr;
    QVariantMap fUpgradeDictionaryPtr;
    QVariantList fVersionDictionaryArrayPtr; // [update entry, upgrade entry], empty maps when not chosen
    QString fDownloadDirectoryPathnamePtr;
    QString fDownloadFilenamePtr;
    QString fDownloadedFilePath;
    int32_t fOperation = UpdateOperation::kNone;
    int32_t fState = UpdateState::kIdle;
    int32_t fError = UpdateError::kNone;
    int32_t fCurrentDownloadError = UpdateError::kNone;
    int32_t fLastRealError = UpdateError::kNone; // the error that led to the last retry
    int64_t fVersionIndex = 0;
    int64_t fTotalBytesReceived = 0;
    int64_t fTotalBytesExpected = 0;
    int32_t fRetryCount = 0;
    int32_t fURLArrayIndex = 0;
    QString fCurrentURL;
    std::unique_ptr<Downloader> fDownloaderPtr;
    bool fCheckWhenNextConnectedToInternet = false;
    bool fRetryConnectionAfterDelay = false;
    bool fMonitorStarted = false;
    QStringList fAcceptedDownloadSchemes{QStringLiteral("https")};

    // Report throttle: the last report passed to the targets.
    std::optional<int64_t> fLastCallToClientTimeStampPtr;
    int32_t fLastReportedOperation = -1;
    int32_t fLastReportedState = -1;
    int32_t fLastReportedError = -1;

    std::optional<double> fUpdateLaterTimeStampPtr;
    double fLastUpdateCheckTimeStampPtr = 0;
    double fUpdateCheckTimeInterval = kDefaultUpdateCheckInterval;
    QTimer* fCheckForUpdatesTimerPtr = nullptr;
    std::optional<double> fNextCheckTime;
    std::vector<UpdateDownloadTarget*> fCompletionObjectArrayPtr;
};
