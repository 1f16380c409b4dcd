#pragma once
// What the agent does around SMART collections: the start of a check cycle on all disks, the
// first collection after start-up, and the judgement of each finished collection and of a
// finished cycle, which raise events and send telemetry.
//
// SMARTTestChecker observes "SMART Test Started", "SMART Test Finished" and "SMART Test On All
// Disks Finished" on the default notification centre (all posted on the main thread) and raises
// events through a callback the monitor controller sets: the controller makes the record with
// the error-record factory, applies the display choice and message given here, writes it to the
// event log and, when asked, hands it to the event pipeline. The status checker's daily timer
// calls checkSMART_StatusOnAllDisks(). Main thread only.
#include "platform/NotificationCenter.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class Disk;
class DiskList;
class JobsClientBridge;
class Preferences;

// One event to raise.
struct SMARTEventRequest {
    uint32_t eventCode = 0;
    QString bsdName;                   // empty: none; at most 15 characters
    std::optional<bool> displayDialog; // none: the record's own default
    std::optional<QString> message;    // set as the record's message, appended to its text
    bool toPipeline = false;           // false: written to the event log only

    friend bool operator==(const SMARTEventRequest&, const SMARTEventRequest&) = default;
};

struct SMARTTestCheckerServices {
    // Raises one event (see above). Unset: events are dropped.
    std::function<void(const SMARTEventRequest&)> raiseEvent;
    // Whether the Corvane management application is running (it shows its own alerts). Unset: no.
    std::function<bool()> corvaneApplicationRunning;
    // Unset: the shared preferences; with none, every dialog is allowed.
    std::function<const Preferences*()> preferences;
    // Unset: the shared bridge; a null result sends nothing.
    std::function<JobsClientBridge*()> telemetry;
    // Unset: the shared disk list.
    std::function<DiskList*()> diskList;
};

class SMARTTestChecker {
public:
    explicit SMARTTestChecker(SMARTTestCheckerServices services = {});
    ~SMARTTestChecker();
    SMARTTestChecker(const SMARTTestChecker&) = delete;
    SMARTTestChecker& operator=(const SMARTTestChecker&) = delete;

    // One scheduled cycle: event 82 to the event log, then a collection on every listed disk.
    void checkSMART_StatusOnAllDisks();

    // The first collection the agent sees start logs event 82 and watches for the end of the
    // initial collections of all disks; later starts change nothing.
    void smartTestStartedOnDisk(const Disk& disk);
    // Judges one finished collection: events 86 to 89, 94, 96 to 98 and their telemetry; a disk
    // the collection left alone in a low-power mode gets event 83 with the reason, nothing else.
    void smartTestCompletedOnDisk(const Disk& disk);
    // 84 when every disk passed, else 85, to the event log.
    void smartTestCompletedOnAllDisks();

    bool initialSMART_TestStarted() const { return fInitialSMART_TestStarted; }

private:
    DiskList* diskList() const;
    JobsClientBridge* telemetry() const;
    void raise(const SMARTEventRequest& request) const;

    SMARTTestCheckerServices fServices;
    bool fInitialSMART_TestStarted = false;
    NotificationCenter::ObserverId fStartedObserver = 0;
    NotificationCenter::ObserverId fFinishedObserver = 0;
    NotificationCenter::ObserverId fAllFinishedObserver = 0;
};
