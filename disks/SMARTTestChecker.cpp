/*
 * Ties SMART collections to events and telemetry: the constructor routes the three notifications
 * to handlers, each handler builds SMARTEventRequests and passes them to the raise callback, and
 * the services fall back to the shared disk list, bridge and preferences when unset. A cycle
 * starts with checkSMART_StatusOnAllDisks or with the first started notification raising 82, then
 * judges each disk as it finishes, then raises 84 or 85 once all are done. The only state kept
 * between calls is whether an initial collection was seen.
 */
#include "disks/SMARTTestChecker.h"

#include "disks/Disk.h"
#include "disks/DiskList.h"
#include "disks/SMARTJudgement.h"
#include "platform/Localized.h"
#include "prefs/Preferences.h"
#include "telemetry/JobsClientBridge.h"

namespace {

// 82 serves both the scheduled cycle and the first collection after start-up.
constexpr uint32_t kSMART_CycleStartedEvent = 82;
constexpr uint32_t kSMART_CheckSkippedEvent = 83;
constexpr uint32_t kSMART_CyclePassedEvent = 84;
constexpr uint32_t kSMART_CycleFailedEvent = 85;

// Defaults allow every dialog, and they stand when no preferences object is found.
struct DialogPreferences {
    bool failedTest = true;
    bool predictedFailure = true;
    bool ssdWriteLimit = true;
};

// Indexed by eventCode minus 96, so the entry order must follow critical-warning bits 0, 1 and 2.
const char* const kCriticalWarningMessageKeys[] = {
    "kCV_NVMe_CriticalWarning_AvailableSpare_DialogWindow",
    "kCV_NVMe_CriticalWarning_Temperature_DialogWindow",
    "kCV_NVMe_CriticalWarning_SubsystemReliability_DialogWindow",
};

} // namespace

SMARTTestChecker::SMARTTestChecker(SMARTTestCheckerServices services) : fServices(std::move(services))
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Only disks post the two per-collection notifications, with themselves as object.
    fStartedObserver = center.addObserver(
        QLatin1String(kSMART_TestStartedNotification), nullptr, [this](const Notification& notification) {
            // A post without an object is ignored, and any object is taken to be a Disk.
            if (notification.object)
                smartTestStartedOnDisk(*static_cast<const Disk*>(notification.object));
        });
    fFinishedObserver = center.addObserver(
        QLatin1String(kSMART_TestFinishedNotification), nullptr, [this](const Notification& notification) {
            if (notification.object)
                smartTestCompletedOnDisk(*static_cast<const Disk*>(notification.object));
        });
    fAllFinishedObserver = center.addObserver(QLatin1String(kSMART_TestOnAllDisksFinishedNotification), nullptr,
        [this](const Notification&) { smartTestCompletedOnAllDisks(); });
}

// The observer lambdas capture this, so they must be removed before the object goes away, or a
// later post would call into a destroyed checker.
SMARTTestChecker::~SMARTTestChecker()
{
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.removeObserver(fStartedObserver);
    center.removeObserver(fFinishedObserver);
    center.removeObserver(fAllFinishedObserver);
}

DiskList* SMARTTestChecker::diskList() const
{
    return fServices.diskList ? fServices.diskList() : DiskList::diskListPtr();
}

JobsClientBridge* SMARTTestChecker::telemetry() const
{
    return fServices.telemetry ? fServices.telemetry() : JobsClientBridge::jobsClientBridgePtr();
}

void SMARTTestChecker::raise(const SMARTEventRequest& request) const
{
    if (fServices.raiseEvent)
        fServices.raiseEvent(request);
}

void SMARTTestChecker::checkSMART_StatusOnAllDisks()
{
    // No disk name, no dialog choice or message and no pipeline: an event-log entry only.
    raise({kSMART_CycleStartedEvent, QString(), std::nullopt, std::nullopt, false});
    if (DiskList* list = diskList())
        list->startSMART_TestsOnDisks();
}

void SMARTTestChecker::smartTestStartedOnDisk(const Disk&)
{
    if (fInitialSMART_TestStarted)
        return;
    // Nothing here resets the flag, so only the first start in the object's life raises 82.
    fInitialSMART_TestStarted = true;
    raise({kSMART_CycleStartedEvent, QString(), std::nullopt, std::nullopt, false});
    if (DiskList* list = diskList())
        list->enableNotificationAtEndOfSMART_Test();
}

void SMARTTestChecker::smartTestCompletedOnDisk(const Disk& disk)
{
    // A disk left to rest in a low-power mode was not read: its record is the reading before,
    // already judged then.
    if (const std::optional<QString> reason = disk.smartSkipReason()) {
        // Names are cut to 15 characters, the limit SMARTEventRequest allows.
        raise({kSMART_CheckSkippedEvent, disk.bsdName().left(15), std::nullopt, *reason, false});
        return;
    }
    const SMART_StatusRec rec = disk.smartStatusRec();
    const bool ssd = disk.ssd();
    const std::vector<SMART_JudgementItem> items = JudgeSMART_StatusRec(rec, ssd);
    if (items.empty())
        return; // no SMART support, or healthy

    // An unset callback counts as not running, so dialogs stay allowed.
    const bool dialogsAllowed = !(fServices.corvaneApplicationRunning && fServices.corvaneApplicationRunning());
    DialogPreferences choices;
    const Preferences* preferences = fServices.preferences ? fServices.preferences() : Preferences::preferencesPtr();
    if (preferences) {
        choices.failedTest = preferences->postDialogOnFailedSMART_Test();
        choices.predictedFailure = preferences->postDialogOnPredictedDiskFailureUsingSMART();
        choices.ssdWriteLimit = preferences->postDialogOnSSD_WhichExceedsWriteLimit();
    }

    const QString bsdName = disk.bsdName().left(15);
    const QString corvaneDisk = disk.corvaneDisk() ? QStringLiteral("yes") : QStringLiteral("no");
    const QString driveType = ssd ? QStringLiteral("SSD") : QStringLiteral("HDD");
    JobsClientBridge* bridge = telemetry();

    for (const SMART_JudgementItem& item : items) {
        SMARTEventRequest request;
        request.eventCode = uint32_t(item.eventCode);
        request.bsdName = bsdName;
        request.toPipeline = true;
        JobsClientBridge::Properties properties{
            {QStringLiteral("Corvane Disk"), corvaneDisk}, {QStringLiteral("Drive Type"), driveType}};
        switch (item.eventCode) {
        case 86:
            request.displayDialog = dialogsAllowed && choices.failedTest;
            break;
        case 87:
            // A prediction shows a dialog only when both the failed-test and the predicted-failure
            // preferences are on.
            request.displayDialog = dialogsAllowed && choices.failedTest && choices.predictedFailure;
            if (ssd) {
                // SSDs report only uncorrectable errors, while other disks fill four placeholders
                // with the reallocated, reallocation-event, pending and uncorrectable counts.
                request.message = Localized("kSSD_FailurePredictedDetailMessageString").arg(rec.fUncorrectableErrors);
            } else {
                request.message = Localized("kHDD_FailurePredictedDetailMessageString")
                                      .arg(rec.fReallocatedSectors)
                                      .arg(rec.fReallocationEvents)
                                      .arg(rec.fUnreliableSectors)
                                      .arg(rec.fUncorrectableErrors);
            }
            break;
        case 88:
        case 89:
            request.displayDialog = dialogsAllowed && choices.ssdWriteLimit;
            properties.insert(QStringLiteral("Drive Type"), QStringLiteral("SSD"));
            break;
        case 94:
            // displayDialog and message stay unset, so the record's defaults apply.
            break; // the record's own display choice
        case 96:
        case 97:
        case 98:
            request.displayDialog = dialogsAllowed && choices.failedTest;
            // Codes 96 to 98 map to keys 0 to 2, and the text takes the short name and the serial
            // number.
            request.message =
                Localized(kCriticalWarningMessageKeys[item.eventCode - 96]).arg(bsdName, disk.serialNumberPtr());
            break;
        default:
            break; // higher critical-warning bits: telemetry only
        }
        // Every critical-warning item, including the telemetry-only bits 3 to 7, is reported as
        // SSD whatever disk.ssd() says.
        if (item.criticalWarningBit >= 0)
            properties.insert(QStringLiteral("Drive Type"), QStringLiteral("SSD"));
        // Code 0 items are telemetry only and raise no event.
        if (item.eventCode != 0)
            raise(request);
        if (!bridge || item.telemetryEvent.isEmpty())
            continue;
        // Items 86 and 87 carry no measurement name, so they send their properties alone.
        if (item.measurementName.isEmpty())
            bridge->sendEventWithName(item.telemetryEvent, properties);
        else
            bridge->sendEventWithName(item.telemetryEvent, properties, {{item.measurementName, item.measurement}});
    }
}

void SMARTTestChecker::smartTestCompletedOnAllDisks()
{
    DiskList* list = diskList();
    // With no disk list the cycle counts as passed and raises 84.
    const bool passed = !list || list->allDisksPassedSMART();
    raise({passed ? kSMART_CyclePassedEvent : kSMART_CycleFailedEvent, QString(), std::nullopt, std::nullopt, false});
}
