#pragma once
// Usage statistics of this computer and of its disks: two dictionaries kept in the application
// support folder ("ComputerStatistics.plist", "DiskStatistics.plist") and uploaded at most about
// once a week while the user allows it. The computer statistics go to the analytics service as
// JSON, the disk statistics to the maker's disk-statistics service as an XML property list.
//
// One instance per process, created by the monitor controller on the main thread; the hourly
// timer and the notification observer run there. Each upload attempt runs on a thread of its own
// (Qt's network access on the upload thread, connect and transfer time-outs); the dictionaries are guarded by a lock
// of the collector's, never held while the disk list or the network is waited for.
//
// The collector knows the disk list only through StatisticsCollectorServices::listedDisks, so this
// library stays below the disk library.
#include "platform/RegistryEntry.h"
#include "telemetry/ListedDiskStatistics.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class Preferences;
class QTimer;

// ---- the two services

// The settings file in the application support folder: a root-owned dictionary with the keys
// "AnalyticsServiceURL", "AnalyticsProjectIdentifier", "AnalyticsAuthorization" and
// "DiskStatisticsServiceURL". The package installs it with the service's values.
inline constexpr const char* kStatisticsServicesFile = "StatisticsServices.plist";

struct StatisticsServiceSettings {
    QString analyticsServiceURL = QStringLiteral("https://analytics.corvane.com");
    QString analyticsProjectIdentifier = QStringLiteral("corvane-monitor");
    // The Authorization header of the analytics service: a secret, never logged. Empty: the
    // computer statistics are not uploaded.
    QString analyticsAuthorization;
    QString diskStatisticsServiceURL = QStringLiteral("https://stats.corvane.com");

    // "<analytics>/3.0/projects/<project>/events/User%20Statistics" and "<disk stats>/api/1/disks".
    QString computerStatisticsURL() const;
    QString diskStatisticsURL() const;
};

// The defaults above with the file's values laid over them. A file that is missing, not root's or
// not a dictionary leaves the defaults (and says why in *error); a value of the wrong type, a URL
// that is not https (http only with allowPlainHttp) or a project identifier with characters other
// than letters, digits, '-' and '_' is ignored.
StatisticsServiceSettings ReadStatisticsServiceSettings(
    const QString& path, bool allowPlainHttp = false, QString* error = nullptr);

// ---- helpers with fixed rules

// Model-name lookup of a hardware model identifier ("MacPro6,1" gives "MacPro Cylinder").
QString StatisticsMacModelWithMacType(const QString& macType);
// "11.7.10" gives "11.7"; a version with at most one '.' is returned as it is.
QString StatisticsSystemMajorVersion(const QString& version);
// "yyyy-MM-dd HH:mm:ss +0000" (UTC) of whole seconds since 2001-01-01 00:00:00 UTC, and back.
// Parsing accepts the zone as "+hhmm", "+hh:mm" or "Z"; none when the text does not parse.
QString StatisticsTimestampText(int64_t absoluteSeconds);
std::optional<int64_t> StatisticsTimestampFromText(const QString& text);
// The computer upload's JSON: members in the dictionary's order, no white space, strings escaped
// as JSON requires, integers "%lld" (unsigned ones "%llu"), doubles "%lf", floats "%f", nested
// dictionaries and arrays, null for an invalid value. None for a value of another type or a text
// of 1 MiB or more.
std::optional<QByteArray> StatisticsJSONFromDictionary(const QVariantMap& dictionary);

// Facts about this machine that the computer statistics carry.
struct StatisticsMachineFacts {
    QString vendor;       // DMI system vendor
    QString productName;  // DMI product name
    QString serialNumber; // DMI product serial, empty when unreadable
    uint64_t memoryBytes = 0;
    QString cpuArchitecture; // as QSysInfo names it ("x86_64", "arm64" ...)
    QString osName;          // os-release NAME
    QString osVersion;       // os-release VERSION_ID
    QString kernelRelease;
    QString localeName; // "en_US"
};
StatisticsMachineFacts ReadStatisticsMachineFacts();
// The "Manufacturer" ... "Region" entries (without "Corvane Boot Volume", which the collector
// asks of its services).
QVariantMap StatisticsMachineInformation(const StatisticsMachineFacts& facts, const QString& agentVersion);

// ---- the collector

struct StatisticsEnclosure {
    QString identifier;
    QString description;
};

// Recognises the maker's enclosures: a disk whose device (or a device above it) reports the vendor
// "Corvane" is in the enclosure named by its product name, identified by its USB serial number or,
// without one, by its product name.
std::optional<StatisticsEnclosure> StatisticsEnclosureForDisk(const RegistryEntryPtr& media);

// Counts the RAID volumes present now, by statistics key ("Corvane RAID 5", "AppleRAID RAID 1"
// ...), from the registry: media with "RAID" true count by their parent's "AppleRAID-LevelName",
// media carrying "Corvane Volume ID" by their "RAID Level".
std::map<QString, int> StatisticsRAIDVolumeCountsFromRegistry();
// Whether the volume mounted at "/" carries "Corvane Volume ID" (on its media or above).
bool StatisticsBootVolumeIsCorvane();

struct StatisticsCollectorServices {
    // Every listed disk's statistics (the disk list's diskStatistics), asked once per upload
    // attempt on the upload thread: stored under the disks' keys, counted, and walked for their
    // enclosures. Unset: no disks.
    std::function<std::vector<ListedDiskStatistics>()> listedDisks;
    // Unset: StatisticsEnclosureForDisk.
    std::function<std::optional<StatisticsEnclosure>(const RegistryEntryPtr&)> enclosureForDisk;
    // Unset: StatisticsRAIDVolumeCountsFromRegistry.
    std::function<std::map<QString, int>()> raidVolumeCounts;
    // Unset: StatisticsBootVolumeIsCorvane.
    std::function<bool()> corvaneBootVolume;
    // Unset: Preferences::preferencesPtr(); with none nothing is sent.
    std::function<const Preferences*()> preferences;
    // Whether the user allows sending, asked at each upload decision. Unset: the preferences'
    // sendStatisticsToServer.
    std::function<bool()> sendingAllowed;
    // A line for the shared log (the controller's writeStringToLog with the e-mail flag false).
    // Always called on the main thread. Unset: qInfo / qWarning.
    std::function<void(const QString& text, bool isError)> writeToLog;
};

struct StatisticsCollectorOptions {
    // Default: the two files in the application support folder.
    QString computerStatisticsPath;
    QString diskStatisticsPath;
    // Default: read from kStatisticsServicesFile in the application support folder.
    std::optional<StatisticsServiceSettings> serviceSettings;
    // Tests only: let the services be plain http (production: https with verification).
    bool allowPlainHttp = false;
    std::chrono::milliseconds sendInterval{std::chrono::hours(1)};
    std::chrono::seconds connectTimeout{60};
    std::chrono::seconds transferTimeout{600};
    // Default: this machine.
    std::optional<StatisticsMachineFacts> machineFacts;
    QString agentVersion = QStringLiteral(CORVANE_VERSION);
    // Default: the current time.
    std::function<QDateTime()> now;
    // Whether this instance keeps the statistics: writes the files and uploads (an instance that
    // cannot record an upload would repeat it at every start with a new nonce). Default: this
    // process's user owns the folder of the computer statistics file.
    std::optional<bool> ownsFiles;
};

class StatisticsCollector {
public:
    static constexpr int kStatisticsVersion = 3;
    static constexpr int64_t kUploadInterval = 604740; // seconds: 7 days less a minute

    // Builds both dictionaries, loads the files, adds the machine facts, observes the end of SMART
    // cycles, starts the hourly timer and becomes the shared instance.
    explicit StatisticsCollector(StatisticsCollectorServices services = {}, StatisticsCollectorOptions options = {});
    // Stops the timer, aborts uploads in progress and waits for their threads.
    ~StatisticsCollector();
    StatisticsCollector(const StatisticsCollector&) = delete;
    StatisticsCollector& operator=(const StatisticsCollector&) = delete;

    static StatisticsCollector* statisticsCollectorPtr();

    QString nonce() const;
    QVariantMap computerStatistics() const;
    QVariantMap diskStatistics() const;

    // The sending gate: the first upload of a run waits for both calls, in either order.
    void startSendingStatisticsToServer();
    void smartTestCompleted();
    bool gateOpen() const;
    // Starts an upload attempt on a thread of its own when the user allows sending (and no
    // attempt is running). False when nothing was started.
    bool sendStatisticsToServers();
    // True while an upload attempt runs.
    bool uploadInProgress() const;
    // Waits until no upload attempt runs (tests and shutdown).
    void waitForUploads();
    // Ends an attempt in progress (within a fraction of a second) and starts none after it; the
    // owner calls it before the disk list ends, which the upload thread reads.
    void stopUploads();

    void incrementVolumeLockedEventCount();
    void updateRAID_VolumeCounts();
    // Stores a copy of a disk's statistics under its key (any thread).
    void addDiskToDictionary(const QString& key, const QVariantMap& statistics);
    // The stored dictionary of a disk (any thread).
    std::optional<QVariantMap> statisticsDictionaryFoDisk(const QString& key) const;
    // Writes both files (each to a temporary file, then renamed over the old one); nothing
    // when this instance does not own them. A failed write is a line in the shared log.
    void writeStatisticsDictionariesToDisk();
    bool ownsFiles() const { return fOwnsFiles; }
    static QString macModelWithMacType(const QString& macType) { return StatisticsMacModelWithMacType(macType); }

private:
    void loadFiles();
    void uploadThread();
    void sendDiskStatistics();
    void sendComputerStatistics(const std::vector<ListedDiskStatistics>& disks);
    void updateDiskCounts(QVariantMap* computer);
    QVariantMap enclosureDescriptions(const std::vector<ListedDiskStatistics>& disks);
    void updateRAID_VolumeCountsLocked(QVariantMap* computer, const std::map<QString, int>& counts);
    bool writeFile(const QString& path, const QVariantMap& dictionary) const;
    struct PostResult {
        bool ok = false;
        QString error;
    };
    PostResult post(const QString& url, const QByteArray& body, const std::vector<QByteArray>& headers);
    int64_t nowSeconds() const;
    const Preferences* preferences() const;
    void log(const QString& text, bool isError) const;

    StatisticsCollectorServices fServices;
    StatisticsCollectorOptions fOptions;
    StatisticsServiceSettings fSettings;
    QString fComputerPath;
    QString fDiskPath;
    bool fOwnsFiles = true;

    mutable std::mutex fDictionaryLock; // guards the two dictionaries and the nonce
    QString fNonce;
    QVariantMap fComputerStatistics;
    QVariantMap fDiskStatistics;

    bool fSMART_TestsFinished = false;
    bool fSendingRequested = false;
    std::unique_ptr<QTimer> fTimer;
    uint64_t fObserver = 0;

    mutable std::mutex fThreadLock; // guards the upload thread state
    std::condition_variable fThreadIdle;
    std::thread fUploadThread;
    bool fUploadRunning = false;
    bool fEmailNotificationEnabled = false; // read on the main thread when an attempt starts
    std::atomic<bool> fStopping{false};
};
