/*
 * Keeps the process-wide list of disks current from disk-arbitration callbacks that run on a
 * finder thread of its own, and announces each change on the main thread. Every callback edits the
 * BSD-name map and the sorted array under fLockPtr, releases the lock, then blocks until the main
 * thread has posted the matching notification, so observers can call back into the list. The list
 * also runs an I/O-counter poll timer and sends telemetry when flagged disks or RAID volumes come
 * and go. It ends a SMART cycle through one "SMART Test Finished" observer that posts the
 * all-disks notification once every disk reports complete.
 */
#include "disks/DiskList.h"

#include "disks/SMARTJudgement.h"
#include "platform/DiskArbitration.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Registry.h"
#include "prefs/Preferences.h"
#include "telemetry/JobsClientBridge.h"

#include <QCoreApplication>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

const char* const kDiskAppearedNotification = "DiskAppearedNotification";
const char* const kDiskDisappearedNotification = "DiskDisappearedNotification";
const char* const kDiskChangedNotification = "DiskChangedNotification";
const char* const kDiskStatusChangedNotification = "DiskStatusChangedNotification";
const char* const kDiskIO_CountUpdateFinishedNotification = "Disk IO Count Update Finished";
const char* const kSMART_TestOnAllDisksFinishedNotification = "SMART Test On All Disks Finished";

namespace {

// Set by the constructor and cleared by the destructor only while it still points at that list.
// The disk services' status callback reaches the list through it rather than through a captured
// pointer, so a late status change after destruction finds null and posts nothing.
std::atomic<DiskList*> gDiskList{nullptr};

// The 64-byte buffer bounds the text; snprintf truncates anything longer, and the result is read
// as Latin-1.
QString formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

} // namespace

// Decimal units, with the threshold tested on the unrounded value. 500,107,862,016 bytes gives
// "500 GB", 999.6 GB stays below 1000 and prints "1000 GB", 2,000,398,934,016 bytes gives "2 TB",
// and 0 bytes gives "0 MB".
QString DiskSizeRoundedString(uint64_t sizeBytes)
{
    const double gigabytes = double(sizeBytes) / 1e9;
    if (gigabytes >= 1000.0)
        return formatted("%.0f TB", gigabytes / 1000.0);
    if (gigabytes < 1.0)
        return formatted("%.0f MB", double(sizeBytes) / 1e6);
    return formatted("%.0f GB", gigabytes);
}

// Runs the disk-arbitration session and the event loop that delivers its callbacks and the new
// disks' first-collection timers.
class DiskList::FinderThread : public QThread {
public:
    explicit FinderThread(DiskList* list) : fList(list) { setObjectName(QStringLiteral("Disk finder")); }

    // True once the session start has been tried, whether or not it succeeded; error() then holds
    // its message.
    bool started() const { return fStarted.load(); }
    QString error() const
    {
        std::lock_guard<std::mutex> guard(fErrorLock);
        return fError;
    }

protected:
    // The error is stored under its lock before fStarted is set, so a reader that sees started()
    // true also sees the matching error. The event loop, and with it every functor queued by
    // performOnFinderThread, runs only if the session started. quit() from the destructor ends
    // exec(), and the session is then stopped on this same thread. A failed start simply lets the
    // thread end.
    void run() override
    {
        DiskList* list = fList;
        DiskArbitrationCallbacks callbacks;
        callbacks.diskAppeared = [list](const QString& name) { list->diskAppeared(name); };
        callbacks.diskDisappeared = [list](const QString& name) { list->diskDisappeared(name); };
        callbacks.diskDescriptionChanged = [list](const QString& name, const QStringList& keys) {
            list->diskChangedWithKeys(name, keys);
        };
        QString error;
        const bool ok = list->fDASession->start(std::move(callbacks), &error);
        {
            std::lock_guard<std::mutex> guard(fErrorLock);
            fError = error;
        }
        fStarted.store(true);
        if (ok) {
            exec();
            list->fDASession->stop();
        }
    }

private:
    DiskList* fList;
    std::atomic<bool> fStarted{false};
    mutable std::mutex fErrorLock;
    QString fError;
};

// The disk services are filled in completely before the finder thread starts. diskAppeared copies
// them into every new disk, so the first callback must not see them half set.
DiskList::DiskList(DiskListOptions options) : fOptions(std::move(options))
{
    fDASession = fOptions.arbitration ? fOptions.arbitration
                                      : std::shared_ptr<DiskArbitration>(DiskArbitration::createSystemSession());
    gDiskList.store(this);

    DiskServices& services = fDiskServices;
    services.storedStatisticsForKey = fOptions.storedStatisticsForKey;
    if (fOptions.checkSMART_StatusOnDiskWithSerialNumber) {
        services.checkSMART_StatusOnDiskWithSerialNumber = fOptions.checkSMART_StatusOnDiskWithSerialNumber;
    } else {
        // With no shared preferences every serial number is checked.
        services.checkSMART_StatusOnDiskWithSerialNumber = [](const QString& serialNumber) {
            const Preferences* preferences = Preferences::preferencesPtr();
            return !preferences || preferences->checkSMART_StatusOnDiskWithSerialNumber(serialNumber);
        };
    }
    if (fOptions.smartStandbyPolicy) {
        services.smartStandbyPolicy = fOptions.smartStandbyPolicy;
    } else {
        // Without preferences, or with a mode name that does not parse, the policy keeps its
        // default mode; maxSkippedChecks is taken from the settings whenever preferences exist.
        services.smartStandbyPolicy = [](const QString& serialNumber) {
            SMARTStandbyPolicy policy;
            const Preferences* preferences = Preferences::preferencesPtr();
            if (!preferences)
                return policy;
            const Preferences::SMARTStandbySettings settings =
                preferences->smartStandbySettingsForDiskWithSerialNumber(serialNumber);
            // A mode the agent does not know keeps the default rather than waking every disk.
            policy.mode = SMARTStandbyModeFromName(settings.mode).value_or(policy.mode);
            policy.maxSkippedChecks = settings.maxSkippedChecks;
            return policy;
        };
    }
    services.writeToLog = fOptions.writeToLog;
    // Runs on whatever thread the disk's SMART collection uses and blocks it until the main thread
    // has posted the status notification.
    services.smartStatusChanged = [](Disk&) {
        if (DiskList* list = gDiskList.load())
            list->postOnMainThreadAndWait(kDiskStatusChangedNotification);
    };
    services.initialSMART_CollectionDelay = fOptions.initialSMART_CollectionDelay;

    // The context object is moved to the finder thread before the thread starts, so queued
    // functors aimed at it are delivered by the finder's event loop.
    fFinderContext = std::make_unique<QObject>();
    fFinderThread = std::make_unique<FinderThread>(this);
    fFinderContext->moveToThread(fFinderThread.get());
    fFinderThread->start();

    // A zero or negative first interval creates no timer. The timer is created here, so its
    // timeouts run on the constructing thread.
    if (fOptions.ioCountPollingInterval.count() > 0)
        setIO_CountPollingInterval(fOptions.ioCountPollingInterval);
}

// Setting fStopping first makes later postOnMainThreadAndWait and
// enableNotificationAtEndOfSMART_Test calls return at once. The end-of-test observer and the poll
// timer go next, so neither can call into a list that is being torn down. The finder context is
// destroyed only after the thread has ended.
DiskList::~DiskList()
{
    fStopping.store(true);
    {
        std::lock_guard<std::mutex> guard(fObserverLock);
        if (fEndOfTestObserver)
            NotificationCenter::defaultCenter().removeObserver(*fEndOfTestObserver);
        fEndOfTestObserver.reset();
    }
    fIO_CountsPollingTimerPtr.reset();
    fFinderThread->quit();
    // The finder thread may be waiting for the main thread to post a notification; keep the main
    // thread's queue moving until it has ended.
    while (!fFinderThread->wait(10)) {
        if (isMainThread())
            QCoreApplication::processEvents();
    }
    fFinderContext.reset();
    DiskList* self = this;
    gDiskList.compare_exchange_strong(self, nullptr);
}

DiskList* DiskList::diskListPtr()
{
    return gDiskList.load();
}

// The same non-recursive mutex that every locking accessor takes. Between lockList and unlockList
// the same thread must not call numberDisks, disksSnapshot or any other method that locks it.
void DiskList::lockList()
{
    fLockPtr.lock();
}

void DiskList::unlockList()
{
    fLockPtr.unlock();
}

// Takes no lock itself and returns null for an unlisted name.
std::shared_ptr<Disk> DiskList::diskWithBSDName(const QString& bsdName) const
{
    const auto it = fDiskDictionaryPtr.find(bsdName);
    return it == fDiskDictionaryPtr.end() ? nullptr : it->second;
}

std::optional<QString> DiskList::serialNumberForBSDName(const QString& bsdName)
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    const std::shared_ptr<Disk> disk = diskWithBSDName(bsdName);
    if (!disk)
        return std::nullopt;
    return disk->serialNumberPtr();
}

// Copies the shared pointers, so each disk in the snapshot stays alive even if it leaves the list
// afterwards.
std::vector<std::shared_ptr<Disk>> DiskList::disksSnapshot()
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    return fDiskArrayPtr;
}

int DiskList::numberDisks()
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    return int(fDiskArrayPtr.size());
}

uint32_t DiskList::numberCorvane_Disks()
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    uint32_t count = 0;
    for (const auto& disk : fDiskArrayPtr)
        count += disk->corvaneDisk() ? 1 : 0;
    return count;
}

// Only disks that report SMART support count; an unsupported disk never counts as failed.
uint32_t DiskList::numberDisksFailedSMART()
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    uint32_t count = 0;
    for (const auto& disk : fDiskArrayPtr) {
        const SMART_StatusRec rec = disk->smartStatusRec();
        count += rec.fSupported && !rec.fPassed ? 1 : 0;
    }
    return count;
}

uint32_t DiskList::numberDisksPredictedToFail()
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    uint32_t count = 0;
    for (const auto& disk : fDiskArrayPtr)
        count += disk->smartStatusRec().fFailurePredicted ? 1 : 0;
    return count;
}

bool DiskList::allDisksPassedSMART()
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    bool passed = true;
    for (const auto& disk : fDiskArrayPtr) {
        if (!SMART_StatusRecPassed(disk->smartStatusRec()))
            passed = false;
    }
    return passed;
}

// State 1 means normal. The first non-1 state in array order is returned, not the worst. With
// states [1, 3, 2] the result is 3, and with [2, 3] it is 2. An empty list gives 1.
int32_t DiskList::statusDisplayState()
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    for (const auto& disk : fDiskArrayPtr) {
        const int32_t state = StatusDisplayStateForSMART_StatusRec(disk->smartStatusRec());
        if (state != 1)
            return state; // the first disk that shows a problem decides
    }
    return 1;
}

// ---- I/O counters --------------------------------------------------------------------------

void DiskList::setIO_CountPollingInterval(uint32_t seconds)
{
    // The whole interval is compared, not its truncation to seconds, so that 0 always stops a
    // poll running at a fraction of a second.
    setIO_CountPollingInterval(std::chrono::milliseconds(qint64(seconds) * 1000));
}

// An unchanged interval returns early and keeps the running timer's phase. Any other value
// destroys the old timer, which stops it, and a value of 0 or less leaves no timer at all. The new
// timer lives on the calling thread and calls back with this, which stays valid because the
// destructor resets the timer first.
void DiskList::setIO_CountPollingInterval(std::chrono::milliseconds interval)
{
    if (fIO_CountsPollingTimerPtr && fIO_CountsPollingTimerPtr->intervalAsDuration() == interval)
        return;
    fIO_CountsPollingTimerPtr.reset();
    if (interval.count() <= 0)
        return;
    fIO_CountsPollingTimerPtr = std::make_unique<QTimer>();
    fIO_CountsPollingTimerPtr->setInterval(interval);
    QObject::connect(fIO_CountsPollingTimerPtr.get(), &QTimer::timeout, [this] { updateIO_CountsOfDisks(); });
    fIO_CountsPollingTimerPtr->start();
}

std::chrono::milliseconds DiskList::ioCountPollingInterval() const
{
    return fIO_CountsPollingTimerPtr ? fIO_CountsPollingTimerPtr->intervalAsDuration() : std::chrono::milliseconds(0);
}

// The counters are refreshed under the lock, but the notification is posted after the lock is
// released, on the timer's thread, so observers may use the locking accessors.
void DiskList::updateIO_CountsOfDisks()
{
    {
        std::lock_guard<std::mutex> guard(fLockPtr);
        for (const auto& disk : fDiskArrayPtr)
            disk->updateIO_Counts();
    }
    postDiskListChangedNotification(QLatin1String(kDiskIO_CountUpdateFinishedNotification));
}

// Refreshing and reading every disk in one walk under the lock keeps the disk set consistent with
// the figures returned.
std::vector<ListedDiskStatistics> DiskList::diskStatistics()
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    std::vector<ListedDiskStatistics> result;
    result.reserve(fDiskArrayPtr.size());
    for (const auto& disk : fDiskArrayPtr) {
        disk->updateIO_Counts();
        result.push_back({disk->key(), disk->statistics(), disk->getIOMediaObject()});
    }
    return result;
}

// ---- SMART cycles --------------------------------------------------------------------------

void DiskList::startSMART_TestsOnDisks()
{
    // The lock is held across the whole start, so a disk that appears meanwhile waits and joins no
    // half-started cycle. Clearing every flag first keeps allSMART_TestsComplete false until each
    // disk of this cycle reports again.
    std::lock_guard<std::mutex> guard(fLockPtr);
    for (const auto& disk : fDiskArrayPtr)
        disk->setSMART_TestComplete(false);
    enableNotificationAtEndOfSMART_Test();
    // Each start waits for the main thread to post "SMART Test Started"; on the main thread that
    // happens at once. The collections then run in parallel, one thread per disk.
    for (const auto& disk : fDiskArrayPtr)
        disk->collectSMART_Data();
}

// The fStopping test keeps an observer from being added after the destructor has removed the last
// one. The null object observes the notification from any sender.
void DiskList::enableNotificationAtEndOfSMART_Test()
{
    std::lock_guard<std::mutex> guard(fObserverLock);
    if (fEndOfTestObserver || fStopping.load())
        return; // one observer per cycle, however often a cycle is asked to be watched
    fEndOfTestObserver = NotificationCenter::defaultCenter().addObserver(QLatin1String(kSMART_TestFinishedNotification),
        nullptr, [this](const Notification&) { smartTestCompletedOnDisk(); });
}

// Called for every per-disk "SMART Test Finished" notification and returns until all listed disks
// are complete. Checking and resetting the observer under fObserverLock means only one caller gets
// through to post the all-disks notification for the cycle.
void DiskList::smartTestCompletedOnDisk()
{
    if (!allSMART_TestsComplete())
        return;
    {
        std::lock_guard<std::mutex> guard(fObserverLock);
        if (!fEndOfTestObserver)
            return;
        NotificationCenter::defaultCenter().removeObserver(*fEndOfTestObserver);
        fEndOfTestObserver.reset();
    }
    postDiskListChangedNotification(QLatin1String(kSMART_TestOnAllDisksFinishedNotification));
}

// An empty list counts as complete.
bool DiskList::allSMART_TestsComplete()
{
    std::lock_guard<std::mutex> guard(fLockPtr);
    for (const auto& disk : fDiskArrayPtr) {
        if (!disk->smartTestComplete())
            return false;
    }
    return true;
}

// ---- notifications -------------------------------------------------------------------------

void DiskList::postDiskListChangedNotification(const QString& name)
{
    // Posts synchronously on the calling thread.
    NotificationCenter::defaultCenter().post(name, this);
}

// Blocks the caller until the main thread has posted. That wait is what makes capturing
// notificationName by reference sound.
void DiskList::postOnMainThreadAndWait(const char* name)
{
    if (fStopping.load())
        return;
    const QString notificationName = QLatin1String(name);
    runOnMainThreadAndWait([this, &notificationName] { postDiskListChangedNotification(notificationName); });
}

// Queued to the finder context and returns at once. It runs only while the finder's event loop is
// running.
void DiskList::performOnFinderThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(fFinderContext.get(), std::move(fn), Qt::QueuedConnection);
}

bool DiskList::finderStarted() const
{
    return fFinderThread->started();
}

QString DiskList::finderError() const
{
    return fFinderThread->error();
}

// ---- the finder thread's callbacks ---------------------------------------------------------

void DiskList::diskAppeared(const QString& bsdName)
{
    {
        // The RAID check runs for any name that has a registry entry, including names already
        // listed, before the listing test.
        std::lock_guard<std::mutex> guard(fLockPtr);
        if (!bsdName.isEmpty() && Registry::shared()->entryForBSDName(bsdName))
            raidVolumeCheck(bsdName, true);
        // A repeated appearance of a listed name changes nothing but still posts the notification
        // below.
        if (!bsdName.isEmpty() && !diskWithBSDName(bsdName)) {
            std::optional<DiskMediaDescription> media;
            // Without a description there is no media size; a description missing a size or block
            // size gives 0 for that field.
            if (const std::optional<DiskDescription> description = fDASession->copyDescription(bsdName))
                media =
                    DiskMediaDescription{description->mediaSize.value_or(0), description->mediaBlockSize.value_or(0)};
            // A null disk from initWithDiskRef lists nothing.
            if (std::shared_ptr<Disk> disk = Disk::initWithDiskRef(media, bsdName, fDiskServices)) {
                fDiskDictionaryPtr[bsdName] = disk;
                // Before the first disk whose name compares greater; equal names go after.
                const auto place = std::upper_bound(fDiskArrayPtr.begin(), fDiskArrayPtr.end(), bsdName,
                    [](const QString& name, const std::shared_ptr<Disk>& listed) {
                        return QString::compare(name, listed->bsdName(), Qt::CaseSensitive) < 0;
                    });
                // For example, inserting disk1 into [disk0, disk10, disk2] places it before
                // disk10, because "disk1" is a prefix of "disk10" and compares less. The result is
                // [disk0, disk1, disk10, disk2].
                fDiskArrayPtr.insert(place, disk);
                if (disk->corvaneDisk())
                    sendDiskTelemetry("Disk appeared", *disk);
            }
        }
    }
    // Posted for every callback, listed or not, and only after the lock is released.
    postOnMainThreadAndWait(kDiskAppearedNotification);
}

void DiskList::diskDisappeared(const QString& bsdName)
{
    {
        std::lock_guard<std::mutex> guard(fLockPtr);
        if (!bsdName.isEmpty()) {
            // Erasing an absent key is a no-op, so an unknown name only posts the notification.
            fDiskDictionaryPtr.erase(bsdName);
            const auto it = std::find_if(fDiskArrayPtr.begin(), fDiskArrayPtr.end(),
                [&](const std::shared_ptr<Disk>& disk) { return disk->bsdName() == bsdName; });
            if (it != fDiskArrayPtr.end()) {
                const std::shared_ptr<Disk> disk = *it;
                // The final statistics are handed over while the disk is still listed and only
                // when it has a key and the callback is set, so its counters can carry over if it
                // returns.
                const std::optional<QString> key = disk->key();
                if (key && fOptions.keepStatisticsOfRemovedDisk)
                    fOptions.keepStatisticsOfRemovedDisk(*key, disk->statistics());
                if (disk->corvaneDisk())
                    sendDiskTelemetry("Disk disappeared", *disk);
                fDiskArrayPtr.erase(it);
            }
        }
    }
    postOnMainThreadAndWait(kDiskDisappearedNotification);
}

void DiskList::diskChangedWithKeys(const QString& bsdName, const QStringList& keys)
{
    {
        std::lock_guard<std::mutex> guard(fLockPtr);
        // A listed disk handles the changed keys itself. An unlisted name with a registry entry is
        // re-checked as a RAID volume only when its volume path key changed. With appeared false
        // that check reports a mount or an unmount according to the current volume path.
        if (const std::shared_ptr<Disk> disk = bsdName.isEmpty() ? nullptr : diskWithBSDName(bsdName))
            disk->diskChangedWithKeys(keys);
        else if (!bsdName.isEmpty() && keys.contains(QLatin1String(kDiskDescriptionVolumePathKey)) &&
            Registry::shared()->entryForBSDName(bsdName))
            raidVolumeCheck(bsdName, false);
    }
    // Posted for every change callback, whichever branch ran.
    postOnMainThreadAndWait(kDiskChangedNotification);
}

// ---- telemetry -----------------------------------------------------------------------------

JobsClientBridge* DiskList::telemetry() const
{
    // A set option replaces the shared bridge entirely, and either source may give null, which
    // sends nothing.
    return fOptions.telemetry ? fOptions.telemetry() : JobsClientBridge::jobsClientBridgePtr();
}

void DiskList::sendDiskTelemetry(const char* event, const Disk& disk)
{
    JobsClientBridge* bridge = telemetry();
    if (!bridge)
        return;
    JobsClientBridge::Properties properties;
    properties.insert(
        QStringLiteral("Corvane Disk"), disk.corvaneDisk() ? QStringLiteral("yes") : QStringLiteral("no"));
    properties.insert(QStringLiteral("Drive Type"), disk.ssd() ? QStringLiteral("SSD") : QStringLiteral("HDD"));
    properties.insert(QStringLiteral("Disk: Size (rounded)"), DiskSizeRoundedString(disk.diskSizeBytes()));
    // A sector size of 0 is sent as an empty string.
    properties.insert(QStringLiteral("Disk: Sector size"),
        disk.sectorSizeBytes() ? QString::number(disk.sectorSizeBytes()) : QString());
    bridge->sendEventWithName(QLatin1String(event), properties);
}

// Runs with the list lock held. Entries without the volume ID property are ignored. A volume that
// appears unmounted sends nothing, whereas a change with no volume path sends "RAID volume
// unmounted".
void DiskList::raidVolumeCheck(const QString& bsdName, bool appeared)
{
    const RegistryEntryPtr media = Registry::shared()->entryForBSDName(bsdName);
    if (!media)
        return;
    const std::optional<QVariant> volumeID = media->searchProperty(QStringLiteral("Corvane Volume ID"));
    if (!volumeID)
        return; // not a RAID volume of ours
    const std::optional<DiskDescription> description = fDASession->copyDescription(bsdName);
    const std::optional<QString> volumePath = description ? description->volumePath : std::nullopt;
    if (!volumePath && appeared)
        return; // announced unmounted: nothing to report

    JobsClientBridge::Properties properties;
    const std::optional<QVariant> level = media->property(QStringLiteral("RAID Level"));
    const QString levelText = level ? level->toString() : QString();
    properties.insert(QStringLiteral("RAID Level"), levelText.isEmpty() ? QStringLiteral("unknown") : levelText);
    properties.insert(QStringLiteral("RAID Type"), QStringLiteral("Corvane"));
    const QString format = description ? description->volumeKind.value_or(QString()) : QString();
    properties.insert(QStringLiteral("Volume: Format"), format.isEmpty() ? QStringLiteral("unknown") : format);
    properties.insert(QStringLiteral("Volume: Encrypted"),
        description && description->mediaEncrypted ? QStringLiteral("yes") : QStringLiteral("no"));
    bool ok = false;
    const qlonglong id = volumeID->toLongLong(&ok);
    // The ID is sent only as a SHA-256 hash of its decimal text, and only when it converts to a
    // nonzero integer.
    if (ok && id != 0)
        properties.insert(QStringLiteral("Volume ID"), JobsClientBridge::sha256(QString::number(id)));
    if (volumePath) {
        const QStorageInfo storage(*volumePath);
        // Size and free space are sent only for a mounted, ready volume with a nonzero total,
        // which also keeps the percentage from dividing by zero.
        if (storage.isValid() && storage.isReady() && storage.bytesTotal() > 0) {
            const quint64 total = quint64(storage.bytesTotal());
            properties.insert(QStringLiteral("Volume: Size"), JobsClientBridge::approximateSizeString(total));
            properties.insert(QStringLiteral("Volume: Free"),
                JobsClientBridge::approximatePercentStringWithValue(quint64(storage.bytesFree()), total));
        }
    }
    if (JobsClientBridge* bridge = telemetry())
        bridge->sendEventWithName(
            volumePath ? QStringLiteral("RAID volume mounted") : QStringLiteral("RAID volume unmounted"), properties);
}
