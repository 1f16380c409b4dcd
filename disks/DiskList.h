#pragma once
// The process-wide list of the physical disks the agent watches.
//
// A finder thread of its own runs the disk-arbitration session and a Qt event loop; every
// appeared, disappeared and description-changed callback runs there. Accepted whole disks are
// kept in a map by BSD name and in an array sorted by plain byte order of the names (disk10 sorts
// before disk2). Every change is announced on the main thread after the list lock is released,
// and the finder thread waits until the main thread has posted it, so observers may call back
// into the list. The list also polls the disks' I/O counters on the main thread, sends telemetry
// when disks of the RAID system or RAID volumes come and go, answers the SMART summaries, and
// keeps the bookkeeping that ends a SMART cycle over all disks.
//
// Threads: construct, destroy, poll and start SMART cycles on the main thread. lockList /
// unlockList bracket any walk of diskArray() from other threads.
#include "disks/Disk.h"
#include "telemetry/ListedDiskStatistics.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DiskArbitration;
class JobsClientBridge;
class QThread;
class QTimer;

// Notification names posted by the disk list (object: the DiskList).
extern const char* const kDiskAppearedNotification;                 // "DiskAppearedNotification"
extern const char* const kDiskDisappearedNotification;              // "DiskDisappearedNotification"
extern const char* const kDiskChangedNotification;                  // "DiskChangedNotification"
extern const char* const kDiskStatusChangedNotification;            // "DiskStatusChangedNotification"
extern const char* const kDiskIO_CountUpdateFinishedNotification;   // "Disk IO Count Update Finished"
extern const char* const kSMART_TestOnAllDisksFinishedNotification; // "SMART Test On All Disks Finished"

// "Disk: Size (rounded)": "%.0f TB" from 1000 GB up, "%.0f MB" below 1 GB, else "%.0f GB".
QString DiskSizeRoundedString(uint64_t sizeBytes);

struct DiskListOptions {
    // The session the finder thread starts. None: the system's (udev and mountinfo).
    std::shared_ptr<DiskArbitration> arbitration;
    // First interval of the I/O-count poll; zero: no polling until setIO_CountPollingInterval.
    std::chrono::milliseconds ioCountPollingInterval{60000};
    // Delay of each new disk's first SMART collection; negative: none.
    std::chrono::milliseconds initialSMART_CollectionDelay{5000};
    // Telemetry; none or a null result sends nothing. Unset: the shared bridge.
    std::function<JobsClientBridge*()> telemetry;
    // The statistics collector's stored dictionary for a disk key (carried-over counters).
    std::function<std::optional<QVariantMap>(const QString& key)> storedStatisticsForKey;
    // A disk with a key leaves the list: its final statistics, for the statistics collector's
    // addDiskToDictionary (so its counters carry over when it comes back). Unset: dropped.
    std::function<void(const QString& key, const QVariantMap& statistics)> keepStatisticsOfRemovedDisk;
    // Whether SMART is checked on a disk with this serial number (any thread). Unset: the
    // shared preferences decide, and every disk is checked while there are none.
    std::function<bool(const QString& serialNumber)> checkSMART_StatusOnDiskWithSerialNumber;
    // How a disk in a low-power mode is treated. None: the preferences' settings (defaults
    // without preferences).
    std::function<SMARTStandbyPolicy(const QString& serialNumber)> smartStandbyPolicy;
    // One line for the shared log from a SMART collection. None: a Qt warning.
    std::function<void(const QString& line)> writeToLog;
};

class DiskList {
public:
    // Installs the disk services, starts the finder thread and the I/O-count poll, and becomes
    // the shared instance.
    explicit DiskList(DiskListOptions options = {});
    // Stops the finder thread (its session stops with it) and the poll.
    ~DiskList();
    DiskList(const DiskList&) = delete;
    DiskList& operator=(const DiskList&) = delete;

    static DiskList* diskListPtr();

    void lockList();
    void unlockList();
    // The live array; walk it only between lockList and unlockList.
    const std::vector<std::shared_ptr<Disk>>& diskArray() const { return fDiskArrayPtr; }
    // Lookup by BSD name; the caller holds the list lock.
    std::shared_ptr<Disk> diskWithBSDName(const QString& bsdName) const;
    // Takes the lock: the serial number of a listed disk, none for an unknown name.
    std::optional<QString> serialNumberForBSDName(const QString& bsdName);
    // Takes the lock: a snapshot of the listed disks in array order.
    std::vector<std::shared_ptr<Disk>> disksSnapshot();

    int numberDisks();
    uint32_t numberCorvane_Disks();
    uint32_t numberDisksFailedSMART();
    uint32_t numberDisksPredictedToFail();
    // True when no disk with SMART support failed, is predicted to fail, is below 10 % life or
    // has an NVMe critical warning. An empty list passes.
    bool allDisksPassedSMART();
    // 1 normal, 2 warning, 3 failed: the first disk in array order that shows a problem decides.
    int32_t statusDisplayState();

    // Seconds; 0 stops polling, the current interval changes nothing.
    void setIO_CountPollingInterval(uint32_t seconds);
    void setIO_CountPollingInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds ioCountPollingInterval() const; // 0 when off
    void updateIO_CountsOfDisks();
    // Every listed disk's statistics in array order, each disk's I/O counters refreshed first;
    // one walk under the list lock (any thread: the collector asks from its upload thread).
    std::vector<ListedDiskStatistics> diskStatistics();

    // SMART cycle bookkeeping (main thread).
    void startSMART_TestsOnDisks();
    void enableNotificationAtEndOfSMART_Test();
    bool allSMART_TestsComplete();

    // Posts the named notification with the list as object, on the calling thread.
    void postDiskListChangedNotification(const QString& name);

    // Runs fn on the finder thread (queued; returns at once).
    void performOnFinderThread(std::function<void()> fn);
    // The finder thread has started its session (or failed to: see finderError()).
    bool finderStarted() const;
    QString finderError() const;

    // The finder thread's callbacks.
    void diskAppeared(const QString& bsdName);
    void diskDisappeared(const QString& bsdName);
    void diskChangedWithKeys(const QString& bsdName, const QStringList& keys);

private:
    class FinderThread;
    friend class FinderThread;

    void smartTestCompletedOnDisk();
    void postOnMainThreadAndWait(const char* name);
    void raidVolumeCheck(const QString& bsdName, bool appeared);
    void sendDiskTelemetry(const char* event, const Disk& disk);
    JobsClientBridge* telemetry() const;

    DiskListOptions fOptions;
    DiskServices fDiskServices; // what each disk is made with; set in the constructor
    std::mutex fLockPtr;
    std::map<QString, std::shared_ptr<Disk>> fDiskDictionaryPtr;
    std::vector<std::shared_ptr<Disk>> fDiskArrayPtr;
    std::shared_ptr<DiskArbitration> fDASession;
    std::unique_ptr<FinderThread> fFinderThread;
    std::unique_ptr<QObject> fFinderContext; // lives on the finder thread
    std::unique_ptr<QTimer> fIO_CountsPollingTimerPtr;
    std::mutex fObserverLock;                   // guards fEndOfTestObserver
    std::optional<uint64_t> fEndOfTestObserver; // observes "SMART Test Finished" during a cycle
    std::atomic<bool> fStopping{false};
};
