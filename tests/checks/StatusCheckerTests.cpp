// The status checker's timers and events, the periodic activity report, and the statistics
// collector's view of the disk list.
#include "DiskListTestSupport.h"
#include "TestSupport.h"
#include "checks/PeriodicActivityReport.h"
#include "checks/ScheduledTimer.h"
#include "checks/StatusChecker.h"
#include "core/EventRecordFactory.h"
#include "disks/DiskList.h"
#include "platform/Paths.h"
#include "prefs/Preferences.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

using namespace std::chrono_literals;

// Builds a SMART record marked as supported, with the pass, prediction and remaining-life fields
// set from the arguments. Life defaults to 255; no report case with that default produces a life
// line.
SMART_StatusRec smart(bool passed, bool predicted = false, uint8_t life = 255)
{
    SMART_StatusRec rec;
    rec.fSupported = 1;
    rec.fPassed = passed;
    rec.fFailurePredicted = predicted;
    rec.fMediaLifeRemaining = life;
    return rec;
}

// Builds the statistics shape the report reads: a "values" map holding both readErrors and
// writeErrors. The report adds the two counters, so errors(3, 2) gives "5 I/O errors". A map
// holding only one counter produces no line, as the "only one error counter" case shows.
QVariantMap errors(qint64 readErrors, qint64 writeErrors)
{
    return {{"values", QVariantMap{{"readErrors", readErrors}, {"writeErrors", writeErrors}}}};
}

// ---- the report's text

TEST(PeriodicActivityReport, LinesForTheDiskCases)
{
    // The whole report is this no-problems text whenever no disk contributes a line, including an
    // empty disk list.
    const QString none = QString::fromLatin1(kPeriodicActivityReportNoProblemsText);
    const SMART_StatusRec unsupported;
    // Each case pairs disks, in list order, with the exact expected text. The boolean last member
    // of PeriodicReportDisk gates the solid-state life lines: with it false, life 10 says nothing;
    // with it true, lives 0 and 5 warn.
    struct Case {
        const char* name;
        std::vector<PeriodicReportDisk> disks;
        QString report;
    };
    // The rows fix these rules. A failed disk gets only the failed line, even when failure is also
    // predicted. Life 1 gives the end-of-life text while life 0 gives the 10-percent text. One
    // disk's lines come in the order I/O errors, failed, life. A name such as "sd%2" is inserted
    // literally.
    const Case cases[] = {
        {"no disks", {}, none},
        {"healthy", {{"sda", errors(0, 0), smart(true, false, 90), true}}, none},
        {"3 read and 2 write errors", {{"sda", errors(3, 2), smart(true), false}},
            "Disk sda has reported 5 I/O errors.<br><br>"},
        {"only one error counter",
            {{"sda", QVariantMap{{"values", QVariantMap{{"readErrors", 4}}}}, smart(true), false}}, none},
        {"failed and predicted: only failed", {{"sdb", {}, smart(false, true), false}},
            "Disk sdb has failed its SMART test.<br><br>"},
        {"predicted", {{"sdb", {}, smart(true, true), false}}, "SMART predicts that disk sdb will fail.<br><br>"},
        {"NVMe life 0 warns", {{"nvme0n1", {}, smart(true, false, 0), true}},
            "The solid-state media of disk nvme0n1 has 10 percent or less of its rated life remaining.<br><br>"},
        {"life exactly 1 is exhausted", {{"sdc", {}, smart(true, false, 1), true}},
            "The solid-state media of disk sdc has reached the end of its rated life.<br><br>"},
        {"life 10 on a spinning disk says nothing", {{"sdc", {}, smart(true, false, 10), false}}, none},
        {"no SMART: only the I/O errors line", {{"sdd", errors(1, 0), unsupported, true}},
            "Disk sdd has reported 1 I/O errors.<br><br>"},
        {"several lines in order, disk by disk",
            {{"sda", errors(0, 7), smart(false, false, 5), true}, {"sdb", {}, smart(true), false},
                {"sdc", {}, smart(true, true), false}},
            "Disk sda has reported 7 I/O errors.<br><br>Disk sda has failed its SMART test.<br><br>"
            "The solid-state media of disk sda has 10 percent or less of its rated life remaining.<br><br>"
            "SMART predicts that disk sdc will fail.<br><br>"},
        {"a name is not read as a placeholder", {{"sd%2", errors(1, 1), unsupported, false}},
            "Disk sd%2 has reported 2 I/O errors.<br><br>"},
    };
    // Each case's name is streamed into the failure message so a broken row can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(PeriodicActivityReportText(c.disks), c.report) << c.name;
}

// ---- scheduled timer

TEST(ScheduledTimer, LongIntervalsWaitAndZeroFiresOnce)
{
    int fired = 0;
    // The callback only counts firings, so the test can check both how many happened and when.
    ScheduledTimer timer([&] { ++fired; });
    // A thirty-day delay and interval must neither fire early nor be cut short. After one pass of
    // the event loop the timer is still active, nothing has fired, and more than 29 days remain.
    timer.start(std::chrono::hours(24 * 30), std::chrono::hours(24 * 30)); // beyond what QTimer can hold
    QCoreApplication::processEvents();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(fired, 0);
    EXPECT_GT(timer.remaining(), std::chrono::hours(24 * 29));

    // Restarting replaces the long schedule. A start time already in the past fires at once, and a
    // zero interval means it fires only that once.
    timer.start(-5s, 0ms); // in the past, no repeat
    ASSERT_TRUE(waitUntil([&] { return fired == 1; }));
    // The predicate is never true, so this simply pumps events for 50 ms to give a wrong repeat
    // the chance to fire before the count is checked.
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(fired, 1);
    // A one-shot timer reports itself inactive after it has fired.
    EXPECT_FALSE(timer.isActive());
}

// ---- the status checker

class StatusCheckerTest : public ::testing::Test {
protected:
    // The checker goes first because its preferences service hands out fPreferences.get();
    // destroying the preferences first would leave that pointer dangling while the checker still
    // exists.
    void TearDown() override
    {
        fChecker.reset();
        fPreferences.reset();
    }
    // dialogOnFailedSMART: the driver settings; the rest: the e-mail settings.
    void makePreferences(bool dialogOnFailedSMART, bool emailOnFailedSMART, bool report, uint32_t startDay = 1,
        uint32_t startTime = 0, uint32_t period = 3)
    {
        // The driver settings file is written inside the temporary root that fRoot set up, before
        // the Preferences object is built.
        ASSERT_TRUE(PropertyList::write(Paths::applicationSupportFile("DriverPreferences.plist"),
            QVariantMap{{"PostDialogOnFailedSMART_Test", dialogOnFailedSMART}}));
        fPreferences = std::make_unique<Preferences>(Preferences::Services{{}, [] { return false; }});
        // E-mail notification is enabled in every call, so only the three flags and the schedule
        // vary. startTime is in seconds after midnight, so 15 * 3600 means 15:00. period is in
        // seconds.
        fPreferences->extractEmailPreferencesFromDictionary(QVariantMap{{"EmailNotificationEnabled", true},
            {"NotificationSettings",
                QVariantMap{{"NotifyOnFailedSMART_Test", emailOnFailedSMART}, {"PeriodicActivityReport", report},
                    {"PeriodicActivityReportPeriod", period}, {"PeriodicActivityReportStartDay", startDay},
                    {"PeriodicActivityReportStartTime", startTime}}}});
    }
    // Without an argument the disk-list service returns null, so the checker runs with no disks at
    // all.
    void makeChecker(DiskList* list = nullptr)
    {
        StatusCheckerServices services;
        // The lambdas capture this, so a later change to fSuppressed or fPreferences is seen by
        // the checker the next time it asks.
        services.suppressAllDialogs = [this] { return fSuppressed; };
        services.preferences = [this] { return fPreferences.get(); };
        services.diskList = [list] { return list; };
        // Log writes keep only the event code; pipeline and e-mail records are kept whole so their
        // fields can be inspected.
        services.writeEventToLogWithErrorRecord = [this](const ErrorRecord& r) { fLogged.push_back(r.eventCode()); };
        services.addErrorToArrayWithEventRecord = [this](const ErrorRecordPtr& r) { fPipeline.push_back(r); };
        services.createEmailWithErrorRecord = [this](const ErrorRecordPtr& r) { fEmails.push_back(r); };
        services.telemetry = [] { return nullptr; };
        StatusCheckerOptions options;
        // Time is compressed: the SMART check repeats every 40 ms, and each report second becomes
        // 20 ms, so 3600 s becomes 72 s and 5 s becomes 100 ms.
        options.smartCheckInterval = 40ms;
        options.reportInterval = [](uint32_t seconds) { return std::chrono::milliseconds(seconds * 20); };
        // The checker's clock is pinned to fNow, so the start-day arithmetic gives the same result
        // on every run.
        options.now = [this] { return fNow; };
        // Assigning the unique_ptr destroys any previous checker, and its timers with it, before
        // the new one takes over.
        fChecker = std::make_unique<StatusChecker>(fRecords, services, options);
    }
    // Counts how many times the given event code was written to the log.
    int logged(uint32_t code) const { return int(std::count(fLogged.begin(), fLogged.end(), code)); }

    // Declared first, so it is built first: CORVANE_ROOT already points at the temporary folder
    // when preferences files are written, and it is restored only after every later member is
    // gone.
    TempRoot fRoot;
    EventRecordFactory fRecords{nullptr, {}}; // no driver, no serial numbers
    std::unique_ptr<Preferences> fPreferences;
    std::unique_ptr<StatusChecker> fChecker;
    bool fSuppressed = false;
    // A Wednesday afternoon, local time.
    QDateTime fNow{QDate(2024, 5, 8), QTime(15, 0, 0), Qt::LocalTime};
    std::vector<uint32_t> fLogged;
    std::vector<ErrorRecordPtr> fPipeline;
    std::vector<ErrorRecordPtr> fEmails;
};

TEST_F(StatusCheckerTest, TimersFollowThePreferencesAndTheSuppression)
{
    struct Case {
        bool dialog, email, report, suppressed;
        bool smartTimer, reportTimer;
    };
    // Each row lists dialog, e-mail, report and suppressed, then the expected SMART and report
    // timers. The SMART timer runs if either failed-SMART choice is on, the report timer runs if
    // the report is on, and suppression keeps both stopped.
    const Case cases[] = {
        {true, false, false, false, true, false},
        {false, true, false, false, true, false},
        {false, false, true, false, false, true},
        {true, true, true, false, true, true},
        {true, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        // The preferences and the checker are rebuilt for every row, so no state carries over from
        // the previous row.
        makePreferences(c.dialog, c.email, c.report);
        fSuppressed = c.suppressed;
        makeChecker();
        fChecker->startTimers();
        const std::string name = std::to_string(c.dialog) + std::to_string(c.email) + std::to_string(c.report) +
            std::to_string(c.suppressed);
        EXPECT_EQ(fChecker->smartCheckTimerRunning(), c.smartTimer) << name;
        EXPECT_EQ(fChecker->reportTimerRunning(), c.reportTimer) << name;
        // timersRunning() is true only when both timers run, not when just one does.
        EXPECT_EQ(fChecker->timersRunning(), c.smartTimer && c.reportTimer) << name;
        // stopTimers() must stop both timers, whichever of them were started.
        fChecker->stopTimers();
        EXPECT_FALSE(fChecker->smartCheckTimerRunning() || fChecker->reportTimerRunning());
    }
}

TEST_F(StatusCheckerTest, InitialCheckAndDailyCheckLogEvent82)
{
    makePreferences(false, true, false);
    makeChecker();
    // The initial check logs event 82 once, synchronously, before any timer exists.
    fChecker->performInitialChecks();
    EXPECT_EQ(logged(82), 1);
    fChecker->startTimers();
    // With the 40 ms interval, two timer ticks after the initial check bring the count to at least
    // three.
    ASSERT_TRUE(waitUntil([&] { return logged(82) >= 3; }));
    EXPECT_TRUE(fPipeline.empty()); // event 82 goes to the log only

    fLogged.clear();
    fChecker->stopTimers();
    // With only the report enabled there is no SMART check, so event 82 is logged neither by the
    // initial check nor during 150 ms of running timers.
    makePreferences(false, false, true);
    makeChecker();
    fChecker->performInitialChecks();
    fChecker->startTimers();
    waitUntil([] { return false; }, 150ms);
    EXPECT_EQ(logged(82), 0);

    // Suppression overrides both failed-SMART choices, and the initial check logs nothing.
    makePreferences(true, true, false);
    fSuppressed = true;
    makeChecker();
    fChecker->performInitialChecks();
    EXPECT_EQ(logged(82), 0);
}

TEST_F(StatusCheckerTest, RaisedEventsCarryTheirChoicesIntoLogAndPipeline)
{
    makePreferences(true, true, false);
    makeChecker();
    // The fields checked below show that the request carries the code, BSD name, dialog choice,
    // message and append flag, and that these reach the pipeline record unchanged.
    fChecker->raiseEvent({86, "sda", false, QString("detail"), true});
    // Both events are logged, in the order raised, but only the first one is added to the
    // pipeline.
    fChecker->raiseEvent({84, {}, std::nullopt, std::nullopt, false});
    EXPECT_EQ(fLogged, std::vector<uint32_t>({86, 84}));
    ASSERT_EQ(fPipeline.size(), 1u);
    EXPECT_EQ(fPipeline[0]->eventCode(), 86u);
    EXPECT_EQ(fPipeline[0]->diskBSDName(), QString("sda"));
    EXPECT_FALSE(fPipeline[0]->displayDialog());
    EXPECT_EQ(fPipeline[0]->messageStringPtr(), QString("detail"));
    EXPECT_TRUE(fPipeline[0]->appendMessageString());
}

TEST_F(StatusCheckerTest, ASMARTCheckerGivenByTheServicesIsUsedInsteadOfAnOwnOne)
{
    makePreferences(true, false, false);
    std::vector<uint32_t> external;
    // This separate SMART checker records the event codes it raises, so the test can see whether
    // the status checker routes its initial check through it.
    SMARTTestCheckerServices smartServices;
    smartServices.raiseEvent = [&](const SMARTEventRequest& r) { external.push_back(r.eventCode); };
    smartServices.diskList = [] { return nullptr; };
    SMARTTestChecker smartChecker(smartServices);
    StatusCheckerServices services;
    services.preferences = [this] { return fPreferences.get(); };
    services.diskList = [] { return nullptr; };
    services.writeEventToLogWithErrorRecord = [this](const ErrorRecord& r) { fLogged.push_back(r.eventCode()); };
    services.smartTestChecker = [&] { return &smartChecker; };
    // Built with default options and only some services set; no suppression, e-mail or pipeline
    // service is supplied.
    StatusChecker checker(fRecords, services);
    checker.performInitialChecks();
    // Event 82 from the initial check goes through the supplied checker's raiseEvent, and nothing
    // is written through the status checker's own log service.
    EXPECT_EQ(external, std::vector<uint32_t>({82}));
    EXPECT_TRUE(fLogged.empty());
    EXPECT_EQ(checker.smartTestChecker(), &smartChecker);
}

// ---- with a disk list

class CheckerWithDiskListTest : public StatusCheckerTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, then the SMART provider, the fake arbitration and a
        // three-disk registry are installed for the disk list.
        StatusCheckerTest::SetUp();
        fProvider = std::make_shared<ReplaySmartDeviceProvider>();
        SmartDeviceProvider::setShared(fProvider);
        fArbitration = std::make_shared<FakeDiskArbitration>();
        // The registry entries are installed before any list exists, so the disks' registry data
        // is available from the moment they appear.
        ASSERT_TRUE(installRegistry({sataDiskEntry("sda"), sataDiskEntry("sdb", true), nvmeDiskEntry("nvme0n1")}));
    }
    void TearDown() override
    {
        // The checker goes before the list because its disk-list service holds the raw list
        // pointer. The list goes before the shared provider and registry are cleared. The base
        // teardown runs last.
        fChecker.reset();
        fList.reset();
        SmartDeviceProvider::setShared(nullptr);
        Registry::setShared(nullptr);
        StatusCheckerTest::TearDown();
    }
    void startList(DiskListOptions options = {})
    {
        // The three disks are added to the fake arbitration before the list is created.
        for (const char* name : {"sda", "sdb", "nvme0n1"})
            fArbitration->addDisk(name, describedDisk());
        // These fields are set here after the caller's options are copied in, so they override
        // whatever the caller passed for them.
        options.arbitration = fArbitration;
        options.ioCountPollingInterval = 0ms;
        options.initialSMART_CollectionDelay = -1ms;
        options.telemetry = [] { return nullptr; };
        fList = std::make_unique<DiskList>(std::move(options));
        // The list picks up its disks asynchronously, so the test waits until all three are
        // counted.
        ASSERT_TRUE(waitUntil([&] { return fList->numberDisks() == 3; }));
    }
    std::shared_ptr<Disk> disk(const QString& name)
    {
        // Searches a snapshot of the list and returns null once the named disk has been removed.
        for (const auto& d : fList->disksSnapshot())
            if (d->bsdName() == name)
                return d;
        return nullptr;
    }

    std::shared_ptr<ReplaySmartDeviceProvider> fProvider;
    std::shared_ptr<FakeDiskArbitration> fArbitration;
    std::unique_ptr<DiskList> fList;
};

TEST_F(CheckerWithDiskListTest, ReportWalksTheListedDisksAndSurvivesARemoval)
{
    startList();
    // nvme0n1 gets life 0, which produces the 10-percent line; sda is failed and also predicted to
    // fail.
    disk("nvme0n1")->setSMART_StatusRec(smart(true, false, 0), nullptr);
    disk("sda")->setSMART_StatusRec(smart(false, true), nullptr);
    makePreferences(false, false, true);
    makeChecker(fList.get());

    // A disk taken out of the list while the report reads it stays readable.
    std::vector<PeriodicReportDisk> disks;
    {
        // Holding a shared_ptr keeps the Disk object alive after the list drops it.
        std::shared_ptr<Disk> held = disk("sda");
        fArbitration->removeDisk("sda");
        ASSERT_TRUE(waitUntil([&] { return fList->numberDisks() == 2; }));
        // The removed disk can still be read and still shows its failed status.
        EXPECT_EQ(held->smartStatusRec().fPassed, 0);
    }
    // The report covers only the two disks still listed, so sda's failure line is absent. The
    // result goes out as exactly one e-mail record with notification number 7.
    fChecker->createPeriodicActivityReport();
    ASSERT_EQ(fEmails.size(), 1u);
    EXPECT_EQ(fEmails[0]->emailNotificationNumber(), 7u);
    EXPECT_EQ(fEmails[0]->messageStringPtr(),
        QString("The solid-state media of disk nvme0n1 has 10 percent or less of its rated life remaining.<br><br>"));
}

TEST_F(CheckerWithDiskListTest, ReportStartDateInThePastFiresAtOnceThenEveryInterval)
{
    // Sunday 00:00 of this week is past: the first report goes out at once, the next one an
    // interval later (3600 s are 72 s in the test's scale).
    startList();
    // A period of 3600 s scales to 72 s; start day 1 is Sunday and start time 0 is midnight.
    makePreferences(false, false, true, /*Sunday*/ 1, 0, 3600);
    makeChecker(fList.get());
    fChecker->startTimers();
    // Sunday 00:00 of this week is already past at fNow, so the first report is sent at once.
    ASSERT_TRUE(waitUntil([&] { return fEmails.size() == 1; }));
    EXPECT_EQ(fEmails[0]->emailNotificationNumber(), 7u);
    EXPECT_EQ(fEmails[0]->messageStringPtr(), QString(kPeriodicActivityReportNoProblemsText));
    // The next report is one scaled interval away, so more than 60 of the 72 s remain.
    EXPECT_GT(fChecker->reportTimerRemaining(), 60s);

    // A short interval repeats.
    makePreferences(false, false, true, 1, 0, /*seconds*/ 5); // 100 ms
    // One e-mail already exists, so waiting for four means the immediate report plus two repeats
    // at 100 ms.
    makeChecker(fList.get());
    fChecker->startTimers();
    EXPECT_EQ(fChecker->reportTimerInterval(), 100ms);
    ASSERT_TRUE(waitUntil([&] { return fEmails.size() == 4; }));

    // A start later this week waits for it: Wednesday 15:00 to Friday 15:00.
    makePreferences(false, false, true, /*Friday*/ 6, 15 * 3600, 5);
    makeChecker(fList.get());
    fChecker->startTimers();
    // Only the interval is scaled. The wait until the start is real time: 48 hours from Wednesday
    // 15:00 to Friday 15:00, or slightly less once real time has passed.
    EXPECT_GT(fChecker->reportTimerRemaining(), std::chrono::hours(47));
    EXPECT_LE(fChecker->reportTimerRemaining(), std::chrono::hours(48));
}

TEST_F(CheckerWithDiskListTest, SettingsChangesRestartOnlyTheTimerTheyConcern)
{
    startList();
    makePreferences(true, false, false);
    makeChecker(fList.get());
    // settingsChanged() does not start timers that startTimers() has not yet started.
    fChecker->settingsChanged(); // before the timers start: nothing starts
    EXPECT_FALSE(fChecker->smartCheckTimerRunning() || fChecker->reportTimerRunning());
    fChecker->startTimers();
    ASSERT_TRUE(fChecker->smartCheckTimerRunning());
    ASSERT_FALSE(fChecker->reportTimerRunning());

    // Turning the report on while the SMART timer runs alone starts it (Sunday 00:00 is past:
    // the first report goes out at once).
    makePreferences(true, false, true, /*Sunday*/ 1, 0, 3600);
    // Enabling the report while only the SMART timer runs starts the report timer, and the past
    // start date sends a report at once.
    fChecker->settingsChanged();
    EXPECT_TRUE(fChecker->reportTimerRunning());
    ASSERT_TRUE(waitUntil([&] { return fEmails.size() == 1; }));

    // The same settings pushed again send nothing more.
    for (int i = 0; i < 3; ++i) {
        makePreferences(true, false, true, 1, 0, 3600);
        fChecker->settingsChanged();
    }
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(fEmails.size(), 1u);
    EXPECT_GT(fChecker->reportTimerRemaining(), 60s);

    // A new period restarts the report timer only; turning the report off stops it only.
    makePreferences(true, false, true, 1, 0, 7200);
    // Only the period changed, so only the report timer restarts, now with 7200 s scaled to 144 s.
    fChecker->settingsChanged();
    EXPECT_EQ(fChecker->reportTimerInterval(), 144s);
    makePreferences(true, false, false);
    // Turning the report off stops only the report timer; turning both failed-SMART choices off
    // then stops the SMART timer.
    fChecker->settingsChanged();
    EXPECT_FALSE(fChecker->reportTimerRunning());
    EXPECT_TRUE(fChecker->smartCheckTimerRunning());
    makePreferences(false, false, false);
    fChecker->settingsChanged();
    EXPECT_FALSE(fChecker->smartCheckTimerRunning());
}

} // namespace
