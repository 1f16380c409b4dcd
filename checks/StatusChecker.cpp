/*
 * Schedules two recurring checks and handles the events they raise. The SMART timer calls the
 * SMART test checker, and the report timer builds the periodic activity report and hands it to the
 * e-mail side. Every outside dependency comes from the injected services, falling back to the
 * shared singletons when a service is unset. startTimers must run before settingsChanged has any
 * effect, and stopTimers undoes both. The latest instance is reachable through statusCheckerPtr
 * until it is destroyed.
 */
#include "checks/StatusChecker.h"

#include "checks/PeriodicActivityReport.h"
#include "core/EventRecordFactory.h"
#include "disks/DiskList.h"
#include "notify/EmailCreator.h"
#include "prefs/Preferences.h"

namespace {
StatusChecker* gStatusCheckerPtr = nullptr;
}

StatusChecker::StatusChecker(
    const EventRecordFactory& records, StatusCheckerServices services, StatusCheckerOptions options)
    : fRecords(records),
      fServices(std::move(services)),
      fOptions(std::move(options)),
      fEmailWithPeriodicActivityReportTimer([this] { createPeriodicActivityReport(); }),
      fSMART_CheckTimerPtr([this] { checkSMART_StatusOnAllDisks(); })
{
    gStatusCheckerPtr = this;
    // A checker supplied through the services replaces the owned one, so none is created here.
    if (fServices.smartTestChecker)
        return;
    SMARTTestCheckerServices smart;
    smart.raiseEvent = [this](const SMARTEventRequest& request) { raiseEvent(request); };
    smart.corvaneApplicationRunning = fServices.corvaneApplicationRunning;
    smart.preferences = [this] { return preferences(); };
    smart.telemetry = fServices.telemetry;
    smart.diskList = [this] { return diskList(); };
    // The owned checker reaches preferences and the disk list through this object, so it sees the
    // same injected services.
    fSMARTTestChecker = std::make_unique<SMARTTestChecker>(std::move(smart));
}

StatusChecker::~StatusChecker()
{
    stopTimers();
    // The SMART checker is destroyed while this object is still whole, because its callbacks call
    // back into it.
    fSMARTTestChecker.reset();
    // Cleared only if it still points here, so destroying an older instance leaves a newer one
    // registered.
    if (gStatusCheckerPtr == this)
        gStatusCheckerPtr = nullptr;
}

StatusChecker* StatusChecker::statusCheckerPtr()
{
    return gStatusCheckerPtr;
}

bool StatusChecker::allDialogsSuppressed() const
{
    // An unset suppressAllDialogs service counts as not suppressed.
    return fServices.suppressAllDialogs && fServices.suppressAllDialogs();
}

const Preferences* StatusChecker::preferences() const
{
    return fServices.preferences ? fServices.preferences() : Preferences::preferencesPtr();
}

DiskList* StatusChecker::diskList() const
{
    return fServices.diskList ? fServices.diskList() : DiskList::diskListPtr();
}

void StatusChecker::performInitialChecks()
{
    const Preferences* prefs = preferences();
    if (allDialogsSuppressed() || !prefs)
        return;
    // The first SMART check runs only when a failed test would be shown as a dialog or sent by
    // e-mail.
    if (prefs->postDialogOnFailedSMART_Test() ||
        prefs->emailSettings().mails(&EmailSettings::NotificationSettings::fEmailOnFailedSMART_Test))
        checkSMART_StatusOnAllDisks();
}

bool StatusChecker::smartScheduleNow() const
{
    const Preferences* prefs = preferences();
    return prefs && !allDialogsSuppressed() &&
        (prefs->postDialogOnFailedSMART_Test() ||
            prefs->emailSettings().mails(&EmailSettings::NotificationSettings::fEmailOnFailedSMART_Test));
}

std::optional<StatusChecker::ReportSchedule> StatusChecker::reportScheduleNow(const QDateTime& now) const
{
    const Preferences* prefs = preferences();
    if (!prefs || allDialogsSuppressed())
        return std::nullopt;
    const EmailSettings& email = prefs->emailSettings();
    if (!email.mails(&EmailSettings::NotificationSettings::fEmailWithPeriodicActivityReport))
        return std::nullopt;
    const uint32_t seconds = email.fNotificationSettings.fPeriodicActivityReportInterval;
    const std::chrono::milliseconds interval =
        fOptions.reportInterval ? fOptions.reportInterval(seconds) : std::chrono::milliseconds(int64_t(seconds) * 1000);
    return ReportSchedule{email.periodicActivityReportStartDate(now), interval};
}

void StatusChecker::startReportTimer(const QDateTime& now)
{
    fReportSchedule = reportScheduleNow(now);
    // This moment is stored so that settingsChanged can judge a new schedule against the same
    // moment.
    fReportScheduledAt = now;
    if (fReportSchedule)
        fEmailWithPeriodicActivityReportTimer.start(
            std::chrono::milliseconds(now.msecsTo(fReportSchedule->startDate)), fReportSchedule->interval);
    else
        fEmailWithPeriodicActivityReportTimer.stop();
}

void StatusChecker::startTimers()
{
    // With dialogs suppressed or no preferences, fTimersStarted stays false, so later settings
    // changes start nothing.
    if (allDialogsSuppressed() || !preferences())
        return;
    fTimersStarted = true;
    fSmartScheduled = smartScheduleNow();
    if (fSmartScheduled)
        fSMART_CheckTimerPtr.start(fOptions.smartCheckInterval, fOptions.smartCheckInterval);
    startReportTimer(fOptions.now ? fOptions.now() : QDateTime::currentDateTime());
}

void StatusChecker::settingsChanged()
{
    if (!fTimersStarted)
        return;
    const bool smart = smartScheduleNow();
    if (smart != fSmartScheduled) {
        // The SMART timer is restarted only when the on/off decision changes, so an unrelated
        // settings change keeps its phase.
        fSmartScheduled = smart;
        if (smart)
            fSMART_CheckTimerPtr.start(fOptions.smartCheckInterval, fOptions.smartCheckInterval);
        else
            fSMART_CheckTimerPtr.stop();
    }
    // The start date is judged for the same moment as before, so a new week alone is no change.
    if (reportScheduleNow(fReportScheduledAt) != fReportSchedule)
        startReportTimer(fOptions.now ? fOptions.now() : QDateTime::currentDateTime());
}

void StatusChecker::stopTimers()
{
    fEmailWithPeriodicActivityReportTimer.stop();
    fSMART_CheckTimerPtr.stop();
    fTimersStarted = false;
    fSmartScheduled = false;
    fReportSchedule.reset();
}

bool StatusChecker::timersRunning() const
{
    return fEmailWithPeriodicActivityReportTimer.isActive() && fSMART_CheckTimerPtr.isActive();
}

SMARTTestChecker* StatusChecker::smartTestChecker() const
{
    return fServices.smartTestChecker ? fServices.smartTestChecker() : fSMARTTestChecker.get();
}

void StatusChecker::checkSMART_StatusOnAllDisks()
{
    if (SMARTTestChecker* checker = smartTestChecker())
        checker->checkSMART_StatusOnAllDisks();
}

void StatusChecker::raiseEvent(const SMARTEventRequest& request)
{
    // The BSD name is cut to its first 15 Latin-1 bytes; an empty name is passed as a null
    // pointer.
    const QByteArray bsdName = request.bsdName.toLatin1().left(15);
    const ErrorRecordPtr record =
        fRecords.createEventRecordWithEventCode(request.eventCode, bsdName.isEmpty() ? nullptr : bsdName.constData());
    // Without a record for the event code, nothing is logged or queued.
    if (!record)
        return;
    if (request.displayDialog)
        record->setDisplayDialog(*request.displayDialog);
    // The request's message is set on the record and appended rather than used in place of the
    // event's text.
    if (request.message) {
        record->setMessageString(*request.message);
        record->setAppendMessageString(true);
    }
    if (fServices.writeEventToLogWithErrorRecord)
        fServices.writeEventToLogWithErrorRecord(*record);
    // Every record goes to the log when that service exists; only requests marked toPipeline are
    // also added to the error array.
    if (request.toPipeline && fServices.addErrorToArrayWithEventRecord)
        fServices.addErrorToArrayWithEventRecord(record);
}

void StatusChecker::createPeriodicActivityReport()
{
    DiskList* list = diskList();
    if (!list)
        return;
    // The report is built from copies of the disks, so disks removed while the text is assembled
    // stay readable.
    const QString report = PeriodicActivityReportText(PeriodicReportDisksOfList(*list));
    const ErrorRecordPtr record = ErrorRecord::createEventRecordWithEmailNotificationNumber(
        kPeriodicActivityReportEmailNotificationNumber, report);
    if (!record)
        return;
    // The injected e-mail service wins; otherwise the shared EmailCreator is used, and with
    // neither, the report is dropped.
    if (fServices.createEmailWithErrorRecord)
        fServices.createEmailWithErrorRecord(record);
    else if (EmailCreator* creator = EmailCreator::emailCreatorPtr())
        creator->createEmailWithErrorRecord(record);
}
