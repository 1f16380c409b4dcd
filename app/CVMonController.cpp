#include "app/CVMonController.h"

#include "core/DaemonInterface.h"
#include "core/EventPipeline.h"
#include "core/EventRecordFactory.h"
#include "disks/DiskList.h"
#include "disks/StatusDiagnostics.h"
#include "metrics/MetricsExporter.h"
#include "checks/StatusChecker.h"
#include "telemetry/StatisticsCollector.h"
#include "notify/CVMonDialogWindowController.h"
#include "notify/EmailCreator.h"
#include "platform/Workspace.h"
#include "ui/StatusDisplayController.h"
#include "ui/UpdateWindowPresenter.h"
#include "update/CVMonUpdateController.h"
#include "update/CV_UpdateMonitor.h"
#include "core/DriverCommands.h"
#include "app/AgentStatePublisher.h"
#include "platform/DriverConnection.h"
#include "app/EventLogLines.h"
#include "platform/ConsoleUser.h"
#include "platform/ControlBus.h"
#include "platform/Identity.h"
#include "platform/Paths.h"
#include "notify/CVPostOffice.h"
#include "notify/MailSpool.h"
#include "prefs/PasswordScrambling.h"
#include "prefs/Preferences.h"
#include "prefs/StatisticsConsent.h"
#include "telemetry/JobsClientBridge.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <systemd/sd-login.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CVMonController* gCVMonControllerPtr = nullptr;
std::optional<bool> gPreloginOverride;

constexpr const char* kLogProcessName = "Corvane Monitor";

// The agent's own logs, reachable from any thread while the controller lives. A line only queues
// an entry for the process's log writer thread: no process is started and nothing waits on the disk.
std::mutex gAgentLogLock;
LogFile* gSharedLogPtr = nullptr;
LogFile* gEmailLogPtr = nullptr;

void writeAgentLine(const QString& text, bool emailLog, const LogLineFields& fields)
{
    {
        std::lock_guard lock(gAgentLogLock);
        if (LogFile* log = emailLog ? gEmailLogPtr : gSharedLogPtr) {
            log->WriteQStringWithFields(false, text, fields);
            return;
        }
    }
    // Before the controller has its logs, or after they are gone.
    std::fprintf(stderr, "%s: %s\n", kLogProcessName, text.toUtf8().constData());
}

} // namespace

// The e-mail log, and both logs published for writeAgentLine: from its creation until every part
// made after it has gone, so the lines of parts that log while they stop are kept.
class AgentLogs {
public:
    AgentLogs(LogFile* sharedLog, std::unique_ptr<LogFile> emailLog)
        : fSharedLog(sharedLog), fEmailLog(std::move(emailLog))
    {
        std::lock_guard lock(gAgentLogLock);
        gSharedLogPtr = fSharedLog;
        gEmailLogPtr = fEmailLog.get();
    }
    ~AgentLogs()
    {
        std::lock_guard lock(gAgentLogLock);
        if (gSharedLogPtr == fSharedLog) {
            gSharedLogPtr = nullptr;
            gEmailLogPtr = nullptr;
        }
    }
    AgentLogs(const AgentLogs&) = delete;
    AgentLogs& operator=(const AgentLogs&) = delete;

private:
    LogFile* fSharedLog;
    std::unique_ptr<LogFile> fEmailLog;
};

CVMonController::CVMonController(const Options& options) : fOptions(options)
{
    ConvertStringToNumVersion(CORVANE_VERSION, &fVersion);
}

CVMonController::~CVMonController()
{
    // Parts that stop may run the event loop (the disk list waits for its finder thread): a step
    // queued for this object must not run then against parts already gone.
    fStopping = true;
    QCoreApplication::removePostedEvents(this);
    // The timer before login is a child of this object: it would outlive the parts.
    if (fDelayedInitializationTimer)
        fDelayedInitializationTimer->stop();
    // An upload thread reads the disk list, which is made after the collector and so goes first.
    if (fParts.statisticsCollector)
        fParts.statisticsCollector->stopUploads();
    if (gCVMonControllerPtr == this)
        gCVMonControllerPtr = nullptr;
    // fParts goes now, in the reverse order of its creation.
}

std::unique_ptr<CVMonController> CVMonController::create(const Options& options, QString* error)
{
    std::unique_ptr<CVMonController> controller(new CVMonController(options));
    if (!controller->init(error))
        return nullptr;
    return controller;
}

bool CVMonController::init(QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    gPreloginOverride = fOptions.prelogin;

    if (!initBase(Paths::sharedLogPath()))
        return fail(QStringLiteral("cannot set up the shared log %1").arg(Paths::sharedLogPath()));
    fLogFilePtr->SetProcessName(kLogProcessName);
    auto emailLog = std::make_unique<LogFile>();
    if (!emailLog->Init(Paths::emailLogPath().toUtf8().constData()))
        return fail(QStringLiteral("cannot set up the e-mail log %1").arg(Paths::emailLogPath()));
    emailLog->SetProcessName(kLogProcessName);
    emailLog->SetDisplayProcessName(true);
    if (JournalOutputWanted()) {
        fLogFilePtr->SetJournal(SystemJournal());
        emailLog->SetJournal(SystemJournal());
    }
    fParts.logs = std::make_unique<AgentLogs>(fLogFilePtr.get(), std::move(emailLog));
    gCVMonControllerPtr = this;
    setDefaultHelpHint(1);

    // The post office's lines go to the e-mail log.
    fParts.logWriter = std::make_shared<CVLogWriter>(
        [](const QString& text, bool emailLog, bool isError) { writeStringToLog(text, emailLog, isError); });

    // Its job log and the worker's diagnostics go to the shared log. It sends once delayed
    // initialization has begun, and then as the user's statistics choice says.
    JobsClientOptions telemetryOptions;
    telemetryOptions.log = [](const QString& line) { writeStringToLog(line, false, false); };
    JobsClientBridge::Providers telemetryProviders;
    telemetryProviders.isEnabled = [this] {
        const Preferences* preferences = Preferences::preferencesPtr();
        return fTelemetryAllowed.load() && preferences && preferences->sendStatisticsToServer();
    };
    fParts.telemetry = std::make_unique<JobsClientBridge>(
        JobsClientBridge::workerPath(), std::move(telemetryOptions), std::move(telemetryProviders));

    // A socket squatted by another local user is refused with a line in the shared log.
    fParts.driverCommands = std::make_unique<DriverCommands>([] {
        return std::make_unique<DriverConnection>(
            Paths::driverSocketPath(), [](const QString& line) { writeStringToLog(line, false, true); });
    });
    // Records about a disk carry its Corvane ID and label from the driver and its serial number
    // from the disk list (made later; until then no serial numbers).
    fParts.eventRecords =
        std::make_unique<EventRecordFactory>(fParts.driverCommands.get(), [this](const QString& bsdName) {
            return fParts.diskList ? fParts.diskList->serialNumberForBSDName(bsdName) : std::nullopt;
        });

    // The preferences write their failure lines to the shared log while they are first read.
    Preferences::Services preferenceServices;
    preferenceServices.writeToLog = [](const QString& line) { writeStringToLog(line, false, true); };
    preferenceServices.isRunningPrelogin = [] { return isRunningPrelogin(); };
    fParts.preferences = std::make_unique<Preferences>(std::move(preferenceServices));

    createMailPath();
    createPipeline();
    createDiskListStatusDisplayAndChecker();

    // The root instance serves the system bus, a user's instance its session bus;
    // CORVANE_BUS=session|system chooses explicitly (tests, the demo).
    const QByteArray busChoice = qgetenv("CORVANE_BUS");
    const bool systemBus = busChoice == "system" || (busChoice != "session" && ::geteuid() == 0);
    const QDBusConnection bus =
        fOptions.bus ? *fOptions.bus : (systemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus());
    fServesSystemBus = !fOptions.bus && systemBus;
    fParts.controlBus = std::make_unique<ControlBus>(bus, AccessRule::forThisProcess());
    ControlBus::Handlers handlers;
    handlers.setApplicationControllerPtr = [this](const ApplicationControllerProxy& proxy, bool changed) {
        setApplicationControllerPtr(proxy, changed);
    };
    handlers.connectionDidDie = [this] { connectionDidDie(); };
    handlers.setPreferenceObjectForKey = [this](const QVariant& value, const QString& key) {
        fParts.preferences->setPreferenceObjectForKey(value, key);
    };
    handlers.cancelCurrentEmail = [this] { fParts.postOffice->cancelMessageDelivery(); };
    handlers.readDriverPreferences = [this] {
        fParts.preferences->readDriverPreferences();
        fParts.preferences->readApplicationPath();
        updateStatusDisplay();
    };
    handlers.sendTestEmailToServer = [this](bool primaryServer) {
        createEmailWithErrorRecord(
            ErrorRecord::createEventRecordWithEmailNotificationNumber(primaryServer ? 1 : 2, std::nullopt));
    };
    handlers.handleCorvaneEventRec = [this](const QByteArray& record, const QString& bsdName) {
        handleCorvaneEventRecBytes(record, bsdName);
    };
    handlers.callRefused = [](const QString& reason) {
        writeStringToLog(QStringLiteral("Refused a control call: %1").arg(reason), false, true);
    };
    fParts.controlBus->setHandlers(std::move(handlers));
    QString busError;
    if (!fParts.controlBus->start(&busError))
        return fail(QStringLiteral("cannot open the control interface: %1").arg(busError));
    ControlBus::DiagnosticsHandlers diagnostics;
    diagnostics.dialogs = [this] { return fParts.eventPipeline->dialogsState(); };
    diagnostics.pressDialogButton = [this](int button, bool suppress, QString* reason) {
        return fParts.eventPipeline->pressDialogButton(button, suppress, reason);
    };
    fParts.controlBus->setDiagnosticsHandlers(std::move(diagnostics));
    fParts.controlBus->setStatusHandlers(StatusDiagnostics(
        {
            [this] { return fParts.diskList.get(); },
            [this] {
                return fParts.statusDisplay ? std::optional<int32_t>(fParts.statusDisplay->currentDisplayState())
                                            : std::nullopt;
            },
            [this] {
                return fParts.statusDisplay ? std::optional<int32_t>(fParts.statusDisplay->driverStatusDisplayState())
                                            : std::nullopt;
            },
        })
                                             .handlers());
    // The update window exists only after login, once the monitor found an offer.
    fParts.updateWindowDiagnostics =
        std::make_unique<UpdateWindowDiagnostics>([this]() -> Zel_UpdateAvailableWindowController* {
            return fParts.updateController ? fParts.updateController->updateAvailableWindowControllerPtr() : nullptr;
        });
    fParts.controlBus->setUpdateWindowHandlers(fParts.updateWindowDiagnostics->handlers());
    fParts.statePublisher = std::make_unique<AgentStatePublisher>(*fParts.controlBus,
        AgentStatePublisher::Sources{
            fParts.controlBus->statusHandlers().status, fParts.controlBus->diagnosticsHandlers().dialogs});
    fParts.statePublisher->stateMayHaveChanged();

    fParts.daemonInterface = fOptions.daemonSocketPath.isEmpty()
        ? std::make_unique<DaemonInterface>()
        : std::make_unique<DaemonInterface>(fOptions.daemonSocketPath, DaemonInterface::Timing{});
    fParts.daemonInterface->setRefusalLog([](const QString& line) { writeStringToLog(line, false, true); });
    fParts.daemonInterface->setErrorRecordHandler(
        [this](const ErrorRecordPtr& record) { addErrorToArrayWithEventRecord(record); });

    fParts.postOffice->setTestEmailResultHandler([this](int state, int error, const QString& response) {
        // The post office reports from its own thread; the bus belongs to the main thread.
        QMetaObject::invokeMethod(
            this, [this, state, error, response] { setTestEmailResultState(state, error, response); },
            Qt::QueuedConnection);
    });
    fParts.postOffice->setLogPtr(fParts.logWriter);
    updateEmailNotificationPreferences();
    // Undelivered alerts outlive a restart in the spool; without it they live in memory only.
    auto spool = std::make_shared<MailSpool>(Paths::applicationSupportFile(QStringLiteral("MailSpool")));
    QString spoolError;
    if (spool->open(&spoolError))
        fParts.postOffice->setSpool(std::move(spool));
    else
        writeStringToLog(QStringLiteral("The e-mail spool folder %1 cannot be used (%2): undelivered e-mail "
                                        "notifications are kept in memory only.")
                             .arg(spool->folder(), spoolError),
            true, true);
    fParts.preferences->setPreferenceObjectHandlers(preferenceObjectHandlers());

    // Telemetry is optional: a bridge that cannot start leaves later events unsent.
    QString telemetryError;
    (void)fParts.telemetry->startAndReturnError(&telemetryError);
    createMetricsExporter();
    return true;
}

void CVMonController::createMailPath()
{
    // Made before the parts that mail; they start working once the control interface is open.
    fParts.emailCreator = std::make_unique<EmailCreator>();
    fParts.postOffice = std::make_unique<CVPostOffice>([](const QByteArray& block) -> std::optional<QString> {
        QString why;
        const std::optional<PasswordScramblingKey> key = ReadPasswordScramblingKey(&why);
        if (!key) {
            writeStringToLog(
                QStringLiteral("Cannot read the e-mail password: the password scrambling key %1").arg(why), true, true);
            return std::nullopt;
        }
        return UnobfuscatePassword(block, *key);
    });
}

void CVMonController::createMetricsExporter()
{
    // Metrics belong to the monitor, the instance that runs as root and reads the root-owned
    // Metrics.plist; both outputs are off unless that file switches them on.
    if (::geteuid() != 0)
        return;
    QStringList problems;
    const MetricsSettings settings = ReadMetricsSettings(&problems);
    for (const QString& problem : problems)
        writeStringToLog(problem, false, true);
    if (!settings.textfileEnabled && !settings.httpEnabled)
        return;
    MetricsInputs inputs;
    inputs.version = QString::fromLatin1(CORVANE_VERSION);
    inputs.disks = [this] {
        return fParts.diskList ? fParts.diskList->disksSnapshot() : std::vector<std::shared_ptr<Disk>>();
    };
    // The state a status item would show: the monitor, at the login window, shows none.
    inputs.statusDisplayState = [this]() -> std::optional<int32_t> {
        if (!fParts.statusDisplay)
            return std::nullopt;
        return std::max(
            {fParts.diskList->statusDisplayState(), fParts.statusDisplay->driverStatusDisplayState(), int32_t(1)});
    };
    inputs.dialogsPending = [this] {
        return fParts.eventPipeline->dialogsState().value(QStringLiteral("pendingCount")).toInt();
    };
    inputs.emailsQueued = [this] { return fParts.postOffice->queuedMessageCount(); };
    inputs.writeToLog = [](const QString& line) { writeStringToLog(line, false, true); };
    fParts.metricsExporter = std::make_unique<MetricsExporter>(settings, std::move(inputs));
    fParts.metricsExporter->start();
    fParts.daemonInterface->setErrorRecordHandler([this](const ErrorRecordPtr& record) {
        if (record && fParts.metricsExporter)
            fParts.metricsExporter->noteDaemonRecord(*record);
        addErrorToArrayWithEventRecord(record);
    });
}

CVMonController* CVMonController::cvMonControllerPtr()
{
    return gCVMonControllerPtr;
}

bool CVMonController::isRunningPrelogin()
{
    if (gPreloginOverride)
        return *gPreloginOverride;
    return ::getuid() == 0;
}

bool CVMonController::argumentsRequestNoDialogs(const QStringList& arguments)
{
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1String("nodialogs")))
            return true;
    return false;
}

// The agent writes its own lines itself, one writer per log, so they keep their order and no
// text of a line ever appears on a command line; CorvaneTool stays for other programs.
void CVMonController::writeStringToLog(const QString& text, bool emailLog, bool isError)
{
    LogLineFields fields;
    fields.isError = isError;
    writeAgentLine(text, emailLog, fields);
}

void CVMonController::writeEventToLogWithErrorRecord(const ErrorRecord& record)
{
    const auto line = ComposeEventLogLine(record);
    if (!line)
        return;
    LogLineFields fields;
    fields.isError = line->isError;
    fields.eventCode = record.eventCode();
    fields.disk = record.diskBSDName();
    fields.volume = record.volumeName();
    writeAgentLine(line->text, false, fields);
}

bool CVMonController::corvaneApplicationRunning() const
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == Identity::kMainApplicationProcessName)
            return true;
    }
    return false;
}

QString CVMonController::pathForApplicationSupportFile(const QString& name) const
{
    const QString folder = Paths::applicationSupportFolder() + QLatin1Char('/');
    if (folder.toUtf8().size() >= 1024)
        return QString();
    return folder + name;
}

void CVMonController::applicationDidFinishLaunching()
{
    char version[16];
    ConvertNumVersionToString(fVersion, version, sizeof version, false);
    writeStringToLog(QStringLiteral("Launching application: Corvane Monitor version %1; isRunningPrelogin: %2")
                         .arg(QString::fromLatin1(version))
                         .arg(isRunningPrelogin() ? 1 : 0),
        false, false);
    QMetaObject::invokeMethod(this, &CVMonController::startInitializationTimer, Qt::QueuedConnection);
}

void CVMonController::startInitializationTimer()
{
    if (fInitializationTimerStarted || fStopping)
        return;
    fInitializationTimerStarted = true;
    if (isRunningPrelogin()) {
        fDelayedInitializationTimer = new QTimer(this);
        fDelayedInitializationTimer->setInterval(fOptions.initializationTick);
        connect(fDelayedInitializationTimer, &QTimer::timeout, this, [this] { delayedInitializationTimerProc(true); });
        fDelayedInitializationTimer->start();
    } else {
        delayedInitializationTimerProc(false);
    }
    QMetaObject::invokeMethod(this, &CVMonController::updateStatusDisplay, Qt::QueuedConnection);
    QTimer::singleShot(fOptions.statusDisplayRecheck, this, &CVMonController::updateStatusDisplay);
}

void CVMonController::watchSessionActivation()
{
    char* session = nullptr;
    if (sd_pid_get_session(0, &session) < 0 || !session)
        return;
    // logind names session objects by their id with every character that is not a letter or a
    // digit (and a leading digit) escaped as _xx.
    QString path = QStringLiteral("/org/freedesktop/login1/session/");
    for (const char* c = session; *c; ++c) {
        const bool plain =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9' && c != session);
        path += plain ? QString(QLatin1Char(*c)) : QStringLiteral("_%1").arg(uint(uchar(*c)), 2, 16, QLatin1Char('0'));
    }
    std::free(session);
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), path,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
        SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void CVMonController::sessionPropertiesChanged(
    const QString& /*interface*/, const QVariantMap& changed, const QStringList& /*invalidated*/)
{
    if (changed.value(QStringLiteral("Active")).toBool())
        startInitializationTimer();
}

void CVMonController::delayedInitializationTimerProc(bool fromTimer)
{
    if (fStopping)
        return;
    // Telemetry follows the user's statistics choice from now on, also when it changes later.
    fTelemetryAllowed.store(true);
    if (fromTimer) {
        if (++fSecondsAfterAgentStarted < 60)
            return;
        if (fDelayedInitializationTimer) {
            fDelayedInitializationTimer->stop();
            fDelayedInitializationTimer->deleteLater();
            fDelayedInitializationTimer = nullptr;
        }
    }
    if (fInitialized)
        return;

    if (restartMarkerMissing()) {
        writeRestartMarker();
        createEmailWithErrorRecord(ErrorRecord::createEventRecordWithEmailNotificationNumber(3, std::nullopt));
        // The check covers the disks present at start: the finder thread announces them while
        // its session starts, handing each to this thread, so keep this thread's queue moving
        // until it has (at most a few seconds on a machine whose devices hang).
        QDeadlineTimer deadline(fOptions.initialDisksWait);
        while (!fParts.diskList->finderStarted() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        fParts.statusChecker->performInitialChecks();
    }

    fParts.driverCommands->requestStatusDisplayStateFromDriver();
    QThread::msleep(static_cast<unsigned long>(fOptions.driverStatusPause.count()));
    fParts.driverCommands->requestStatusDisplayStateFromDriver();

    fParts.statusChecker->startTimers();

    if (!isRunningPrelogin()) {
        startUpdateMonitor();
        updateStatusDisplay();
    } else if (fServesSystemBus) {
        updateStatusDisplay();
    }

    fParts.telemetry->sendEventWithName(QStringLiteral("Corvane Monitor started"));

    fCanCheckForPendingErrors = true;
    fParts.daemonInterface->setCanCheckForErrors(true);
    fInitialized = true;
    fParts.eventPipeline->checkForPendingErrors();
    fParts.statisticsCollector->startSendingStatisticsToServer();
    emit delayedInitializationFinished();
}

bool CVMonController::restartMarkerMissing()
{
    struct stat st { };
    const QByteArray path = QFile::encodeName(Paths::restartMarkerPath());
    return ::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 4;
}

bool CVMonController::writeRestartMarker()
{
    QDir().mkpath(Paths::runtimeFolder());
    const QByteArray path = QFile::encodeName(Paths::restartMarkerPath());
    auto refuse = [&](const QString& why) {
        writeStringToLog(
            QStringLiteral("The restart marker %1 is not written: %2.").arg(Paths::restartMarkerPath(), why), false,
            true);
        return false;
    };
    // The runtime folder is writable by the group: whatever sits at the path may be a FIFO (an
    // open without O_NONBLOCK waits for a reader forever) or a file someone else owns.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(QStringLiteral("it is not a regular file"));
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return refuse(QStringLiteral("it belongs to another user"));
    }
    const unsigned char zero[4] = {0, 0, 0, 0}; // a big-endian 32-bit 0
    // Readable by every instance, root's and the users'; written by its owner only, so nobody else
    // can make the next start report a restart.
    const bool ok =
        ::ftruncate(fd, 0) == 0 && ::write(fd, zero, sizeof zero) == ssize_t(sizeof zero) && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    return ok;
}

void CVMonController::setApplicationControllerPtr(const ApplicationControllerProxy& /*proxy*/, bool /*changed*/)
{
    if (fSendDisplayPreferencesMessageToApplication) {
        fSendDisplayPreferencesMessageToApplication = false;
        fParts.controlBus->openCVMonitorPreferences();
    }
}

void CVMonController::connectionDidDie()
{
    // The bus has already dropped the response object; messages for it are skipped until the
    // application calls in again.
}

void CVMonController::setTestEmailResultState(int32_t state, int32_t error, const QString& response)
{
    if (fParts.controlBus && fParts.controlBus->hasApplicationController())
        fParts.controlBus->handleTestEmailResult(state, error, response);
}

void CVMonController::createPipeline()
{
    EventPipeline::Inputs inputs;
    inputs.canCheckForErrors = [this] { return fCanCheckForPendingErrors; };
    inputs.suppressAllDialogs = [this] { return supressAllDialogs(); };
    inputs.isRunningPrelogin = [] { return isRunningPrelogin(); };
    inputs.preferences = [this] { return fParts.preferences.get(); };
    inputs.createEmailWithErrorRecord = [this](const ErrorRecordPtr& record) { createEmailWithErrorRecord(record); };
    inputs.setDriverStatusDisplayState = [this](int32_t state) {
        if (fParts.statusDisplay)
            fParts.statusDisplay->setDriverStatusDisplayState(state);
    };
    inputs.updateStatusDisplay = [this] { updateStatusDisplay(); };
    inputs.dialogsChanged = [this] {
        if (fParts.statePublisher)
            fParts.statePublisher->stateMayHaveChanged();
    };
    inputs.startMirrorRebuildForVolumeWithID = [this](uint64_t volumeID) {
        fParts.driverCommands->startMirrorRebuildForVolumeWithID(volumeID);
    };
    inputs.telemetry = [this] { return fParts.telemetry.get(); };
    fParts.eventPipeline = std::make_unique<EventPipeline>(*fParts.eventRecords, std::move(inputs));

    DialogApplicationHooks hooks;
    hooks.defaultHelpHint = [this] { return defaultHelpHint(); };
    hooks.openHelpPageWithHelpHint = [this](int hint) {
        Workspace::sharedWorkspace()->openHelpPage(helpAnchorStringFromHelpHint(hint));
    };
    hooks.createPresenter = fOptions.presenters.dialog;
    fParts.eventPipeline->setDialogWindowControllerFactory(
        CVMonDialogWindowController::dialogFactory(fParts.eventPipeline.get(), std::move(hooks)));
}

void CVMonController::createDiskListStatusDisplayAndChecker()
{
    StatisticsCollectorServices collectorServices;
    collectorServices.preferences = [this] { return fParts.preferences.get(); };
    collectorServices.writeToLog = [](const QString& text, bool isError) { writeStringToLog(text, false, isError); };
    collectorServices.listedDisks = [this] {
        return fParts.diskList ? fParts.diskList->diskStatistics() : std::vector<ListedDiskStatistics>();
    };
    // The monitor serves every user of the machine: the user at the console decides for it.
    auto consent = std::make_shared<StatisticsConsent>(
        ConsoleUser::instance(), [](const QString& line) { writeStringToLog(line, false, false); });
    collectorServices.sendingAllowed = [this, consent] {
        return fServesSystemBus ? consent->allowed() : fParts.preferences->sendStatisticsToServer();
    };
    fParts.statisticsCollector = std::make_unique<StatisticsCollector>(std::move(collectorServices));

    DiskListOptions diskOptions;
    diskOptions.arbitration = fOptions.diskArbitration;
    StatisticsCollector* collector = fParts.statisticsCollector.get();
    diskOptions.storedStatisticsForKey = [collector](
                                             const QString& key) { return collector->statisticsDictionaryFoDisk(key); };
    diskOptions.keepStatisticsOfRemovedDisk = [collector](const QString& key, const QVariantMap& statistics) {
        collector->addDiskToDictionary(key, statistics);
    };
    diskOptions.writeToLog = [](const QString& line) { writeStringToLog(line, false, true); };
    diskOptions.telemetry = [this] { return fParts.telemetry.get(); };
    fParts.diskList = std::make_unique<DiskList>(std::move(diskOptions));

    StatusDisplayInputs inputs;
    // The monitor keeps its state before login too: front ends and corvanectl show it.
    inputs.isRunningPrelogin = [this] { return isRunningPrelogin() && !fServesSystemBus; };
    inputs.displayStatusInMenuBar = [this] { return fParts.preferences->displayStatusInMenuBar(); };
    inputs.diskListStatusDisplayState = [this] { return fParts.diskList->statusDisplayState(); };
    inputs.hasApplicationController = [this] {
        return fParts.controlBus && fParts.controlBus->hasApplicationController();
    };
    inputs.openCVMonitorPreferences = [this] {
        if (fParts.controlBus)
            fParts.controlBus->openCVMonitorPreferences();
    };
    inputs.applicationControllerNeedsDisplayPreferencesMessage = [this] {
        applicationControllerNeedsDisplayPreferencesMessage();
    };
    inputs.corvane_ApplicationPath = [this] { return fParts.preferences->corvane_ApplicationPath(); };
    inputs.openHelpPageWithHelpHint = [this](int hint) {
        Workspace::sharedWorkspace()->openHelpPage(helpAnchorStringFromHelpHint(hint));
    };
    inputs.addErrorToArrayWithEventRecord = [this](const ErrorRecordPtr& record) {
        addErrorToArrayWithEventRecord(record);
    };
    fParts.statusDisplay = std::make_unique<StatusDisplayController>(
        std::move(inputs), fOptions.presenters.statusItem ? fOptions.presenters.statusItem() : nullptr);

    // The status checker owns the SMART test checker: collections start 5 seconds after a disk
    // appears and daily, and their verdicts become log lines, events and e-mails.
    StatusCheckerServices checkerServices;
    checkerServices.suppressAllDialogs = [this] { return supressAllDialogs(); };
    checkerServices.preferences = [this] { return fParts.preferences.get(); };
    checkerServices.writeEventToLogWithErrorRecord = [this](const ErrorRecord& record) {
        writeEventToLogWithErrorRecord(record);
    };
    checkerServices.addErrorToArrayWithEventRecord = [this](const ErrorRecordPtr& record) {
        addErrorToArrayWithEventRecord(record);
    };
    checkerServices.createEmailWithErrorRecord = [this](const ErrorRecordPtr& record) {
        createEmailWithErrorRecord(record);
    };
    checkerServices.corvaneApplicationRunning = [this] { return corvaneApplicationRunning(); };
    checkerServices.telemetry = [this] { return fParts.telemetry.get(); };
    fParts.statusChecker = std::make_unique<StatusChecker>(*fParts.eventRecords, std::move(checkerServices));
}

void CVMonController::handleCorvaneEventRecBytes(const QByteArray& bytes, const QString& bsdName)
{
    if (bytes.size() != int(sizeof(CorvaneEventRec)))
        return;
    const CorvaneEventRec record = CorvaneEventRecFromBytes(reinterpret_cast<const unsigned char*>(bytes.constData()));
    fParts.eventPipeline->handleCorvaneEventRec(record, bsdName);
}

void CVMonController::addErrorToArrayWithEventRecord(const ErrorRecordPtr& record)
{
    if (record)
        fParts.eventPipeline->addErrorToArrayWithEventRecord(record);
}

void CVMonController::createEmailWithErrorRecord(const ErrorRecordPtr& record)
{
    if (record && fParts.emailCreator)
        fParts.emailCreator->createEmailWithErrorRecord(record);
}

void CVMonController::updateStatusDisplay()
{
    if (fStopping)
        return;
    if (fParts.statusDisplay)
        fParts.statusDisplay->updateStatusDisplay();
    if (fParts.statePublisher)
        fParts.statePublisher->stateMayHaveChanged();
}

QStringList CVMonController::versionsListURLs()
{
    QString remote = qEnvironmentVariable("CORVANE_VERSIONS_URL");
    if (remote.isEmpty())
        remote = QString::fromLatin1(Identity::kVersionsListURL);
    return CV_UpdateMonitor::currentVersionFileURLArray(remote);
}

void CVMonController::startUpdateMonitor()
{
    CVMonUpdateController::Hooks hooks;
    hooks.saveLastCheckForUpdatesTimeStamp = [this](double) {
        fParts.preferences->saveLastCheckForUpdatesTimeStampToPreferences();
    };
    hooks.saveUpdateLaterTimeStamp = [this](double) { fParts.preferences->saveUpdateLaterTimeStampToPreferences(); };
    hooks.removeUpdateLaterTimeStamp = [this] { fParts.preferences->removeUpdateLaterTimeStampFromPreferences(); };
    hooks.raiseAlert = [this](uint32_t alertPanelNumber, const QString& message) {
        addErrorToArrayWithEventRecord(ErrorRecord::createEventRecordWithAlertPanelNumber(
            alertPanelNumber, message.isEmpty() ? std::nullopt : std::optional<QString>(message)));
    };
    hooks.rememberFrontProcess = [this] { fParts.eventPipeline->saveFrontProcessPSN(); };
    hooks.restoreFrontProcess = [this] { fParts.eventPipeline->restoreFrontProcess(); };
    hooks.makeWindowView = [factory =
                                   fOptions.presenters.updateWindow]() -> std::unique_ptr<UpdateAvailableWindowView> {
        if (factory)
            return factory();
        return UpdateWindowPresenter::create();
    };
    fParts.updateController =
        std::make_unique<CVMonUpdateController>(CV_UpdateMonitor::cvUpdateMonitorPtr(), std::move(hooks));

    CVMonUpdateController::Settings settings;
    settings.currentVersionFileURLArray = versionsListURLs();
    settings.updateCheckInterval = fParts.preferences->updateTimeCheckInterval();
    const QDateTime lastCheck = fParts.preferences->lastUpdateCheckTimeStamp();
    settings.lastCheckForUpdatesTimeStamp = lastCheck.isValid() ? AbsoluteTimeFromDateTime(lastCheck) : 0;
    const QDateTime later = fParts.preferences->updateLaterTimeStamp();
    settings.updateLaterTimeStamp = later.isValid() ? AbsoluteTimeFromDateTime(later) : 0;
    fParts.updateController->startMonitor(settings);
}

Preferences::PreferenceObjectHandlers CVMonController::preferenceObjectHandlers()
{
    Preferences::PreferenceObjectHandlers handlers;
    handlers.emailPreferencesChanged = [this] { updateEmailNotificationPreferences(); };
    // Pushed update settings reach the monitor once it runs.
    handlers.updateLaterTimeStamp = [this](const QDateTime& when) {
        if (fParts.updateController)
            fParts.updateController->applyPreference(
                QStringLiteral("CVUpdateLaterTimeStamp"), AbsoluteTimeFromDateTime(when));
    };
    handlers.lastCheckForUpdatesTimeStamp = [this](const QDateTime& when) {
        if (fParts.updateController)
            fParts.updateController->applyPreference(
                QStringLiteral("CVLastCheckForUpdatesTimeStamp"), AbsoluteTimeFromDateTime(when));
    };
    handlers.checkForUpdatesInterval = [this](double seconds) {
        if (fParts.updateController)
            fParts.updateController->applyPreference(QStringLiteral("CVCheckForUpdatesInterval"), seconds);
    };
    return handlers;
}

void CVMonController::updateEmailNotificationPreferences()
{
    const EmailSettings& email = fParts.preferences->emailSettings();
    const bool enabled = email.fEmailNotificationEnabled;
    fParts.emailCreator->setEnabled(enabled);
    fParts.postOffice->setEnabled(enabled);
    // Changed schedules take effect at once; a push that changes none of them restarts nothing.
    if (fParts.statusChecker)
        fParts.statusChecker->settingsChanged();
    if (!enabled)
        return;
    fParts.postOffice->setEmailLoggingEnabled(true);
    fParts.postOffice->setSMTP_LoggingEnabled(email.fLogSMTP_Commands);
    QString name, address;
    email.sendersFullNameAndEmailAddress(&name, &address);
    fParts.postOffice->setSendersName(name, address);
    for (const bool primary : {true, false}) {
        const QVariant server = email.outgoingEmailServerSettingsForPrimaryServer(primary);
        fParts.postOffice->setOutgoingServerParameters(server.metaType().id() == QMetaType::QVariantMap
                ? std::optional<QVariantMap>(server.toMap())
                : std::nullopt,
            primary);
    }
    // An empty list means nobody: it replaces the addressees of before.
    const QVariant addressees = email.emailAddresseesArray();
    fParts.emailCreator->setAddresseesArray(
        addressees.metaType().id() == QMetaType::QVariantList ? addressees.toList() : QVariantList());
    fParts.emailCreator->setPhysicalLocationString(email.physicalLocationStringPtr());
    fParts.postOffice->resumeDelivery(); // new server settings: what waits is tried with them now
}

bool CVMonController::suppressDialogWithKey(const QString& key) const
{
    return fParts.preferences->suppressDialogWithKey(key);
}

void CVMonController::setSuppressDialogWithKey(const QString& key)
{
    fParts.preferences->setSuppressDialogWithKey(key);
}

bool CVMonController::applicationShouldTerminate()
{
    fParts.statisticsCollector->writeStatisticsDictionariesToDisk();
    return true;
}
