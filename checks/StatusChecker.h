#pragma once
// The agent's scheduler of periodic health activity: the daily SMART check of all disks, the
// periodic activity report e-mail, and the SMART check after a restart of the computer. It owns
// the SMART test checker, which turns the end of SMART collections into events; every event goes
// through raiseEvent: made with the record factory (which asks the driver and the disk list about
// the disk), written to the event log and, when the event asks for it, handed to the event pipeline.
//
// One instance per process, created by the monitor controller after the disk list; main thread
// only (timers on the main event loop).
#include "checks/ScheduledTimer.h"
#include "core/ErrorRecord.h"
#include "disks/SMARTTestChecker.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DiskList;
class EventRecordFactory;
class JobsClientBridge;
class Preferences;

struct StatusCheckerServices {
    // Whether all dialogs are suppressed (the controller's supressAllDialogs). Unset: no.
    std::function<bool()> suppressAllDialogs;
    // Unset: Preferences::preferencesPtr(); with none no timer runs.
    std::function<const Preferences*()> preferences;
    // Unset: DiskList::diskListPtr().
    std::function<DiskList*()> diskList;
    // The controller's writeEventToLogWithErrorRecord. Unset: events are not logged.
    std::function<void(const ErrorRecord&)> writeEventToLogWithErrorRecord;
    // The event pipeline's addErrorToArrayWithEventRecord. Unset: events stop at the log.
    std::function<void(const ErrorRecordPtr&)> addErrorToArrayWithEventRecord;
    // The e-mail composer's createEmailWithErrorRecord. Unset: EmailCreator::emailCreatorPtr().
    std::function<void(const ErrorRecordPtr&)> createEmailWithErrorRecord;
    // For the SMART test checker: the controller's corvaneApplicationRunning, and telemetry
    // (unset: the shared bridge).
    std::function<bool()> corvaneApplicationRunning;
    std::function<JobsClientBridge*()> telemetry;
    // A SMART test checker made elsewhere (its events then go where its own services say). Unset:
    // the status checker makes and owns one, routed through raiseEvent. Only one may exist.
    std::function<SMARTTestChecker*()> smartTestChecker;
};

struct StatusCheckerOptions {
    std::chrono::milliseconds smartCheckInterval{std::chrono::hours(24)};
    // The report interval for the preference's seconds. Unset: those seconds.
    std::function<std::chrono::milliseconds(uint32_t seconds)> reportInterval;
    // Unset: the current time.
    std::function<QDateTime()> now;
};

class StatusChecker {
public:
    // Observes the SMART notifications (through its SMART test checker) and becomes the shared
    // instance. The record factory must outlive the checker.
    explicit StatusChecker(
        const EventRecordFactory& records, StatusCheckerServices services = {}, StatusCheckerOptions options = {});
    ~StatusChecker(); // stopTimers
    StatusChecker(const StatusChecker&) = delete;
    StatusChecker& operator=(const StatusChecker&) = delete;

    static StatusChecker* statusCheckerPtr();

    // After a restart of the computer: one SMART check cycle at once, when SMART failures are
    // reported (dialog or e-mail) and dialogs are not all suppressed.
    void performInitialChecks();
    // Schedules the daily SMART check and the periodic report as the preferences say now; a timer
    // started earlier is replaced.
    void startTimers();
    void stopTimers();
    // After a settings change, once startTimers ran: restarts (or stops) exactly the timer whose
    // settings changed and leaves the other as it runs; changes nothing when nothing changed.
    void settingsChanged();
    // Both timers run.
    bool timersRunning() const;
    bool smartCheckTimerRunning() const { return fSMART_CheckTimerPtr.isActive(); }
    bool reportTimerRunning() const { return fEmailWithPeriodicActivityReportTimer.isActive(); }
    std::chrono::milliseconds reportTimerRemaining() const { return fEmailWithPeriodicActivityReportTimer.remaining(); }
    std::chrono::milliseconds reportTimerInterval() const { return fEmailWithPeriodicActivityReportTimer.interval(); }

    // One SMART check cycle: event 82 to the event log, then a collection on every listed disk.
    void checkSMART_StatusOnAllDisks();
    // Builds the report and hands it to the e-mail composer as e-mail notification 7.
    void createPeriodicActivityReport();

    // The checker in use (the own one, or the one the services give; may be none).
    SMARTTestChecker* smartTestChecker() const;
    // Makes and routes one event (see the top of this file).
    void raiseEvent(const SMARTEventRequest& request);

private:
    bool allDialogsSuppressed() const;
    const Preferences* preferences() const;
    DiskList* diskList() const;
    // What each timer was started with, to tell a real change from a repeated push.
    struct ReportSchedule {
        QDateTime startDate;
        std::chrono::milliseconds interval{0};
        bool operator==(const ReportSchedule&) const = default;
    };
    std::optional<ReportSchedule> reportScheduleNow(const QDateTime& now) const;
    bool smartScheduleNow() const;
    void startReportTimer(const QDateTime& now);

    const EventRecordFactory& fRecords;
    StatusCheckerServices fServices;
    StatusCheckerOptions fOptions;
    ScheduledTimer fEmailWithPeriodicActivityReportTimer;
    ScheduledTimer fSMART_CheckTimerPtr;
    bool fTimersStarted = false;
    bool fSmartScheduled = false;
    std::optional<ReportSchedule> fReportSchedule;
    QDateTime fReportScheduledAt;                        // the "now" its start date was computed for
    std::unique_ptr<SMARTTestChecker> fSMARTTestChecker; // none when the services give one
};
