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
bool gSuppressAllDialogs = false;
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

CVMonController::CVMonController(const Options& options) : fOptions(options)
{
    ConvertStringToNumVersion(CORVANE_VERSION, &fVersion);
}

CVMonController::~CVMonController()
{
    fMetricsExporterPtr.reset();
    if (fDelayedInitializationTimer)
        fDelayedInitializationTimer->stop();
    fStatePublisherPtr.reset();
    fDaemonInterfacePtr.reset();
    fUpdateWindowDiagnosticsPtr.reset();
    fUpdateControllerPtr.reset();
    fStatusCheckerPtr.reset();
    fStatusDisplayControllerPtr.reset();
    if (fStatisticsCollectorPtr)
        fStatisticsCollectorPtr->stopUploads(); // an upload reads the disk list
    fDiskListPtr.reset();
    fStatisticsCollectorPtr.reset();
    if (fControlBusPtr)
        fControlBusPtr->stop();
    JobsClientBridge::jobsClientBridgePtr()->dispose();
    JobsClientBridge::setLogSink(nullptr);
    fPostOfficePtr.reset();
    fEmailCreatorPtr.reset();
    fEventPipelinePtr.reset();
    fPreferencesPtr.reset();
    CVLogWriter::setSink(nullptr);
    Preferences::setLogSink(nullptr);
    {
        std::lock_guard lock(gAgentLogLock);
        if (gSharedLogPtr == fLogFilePtr.get()) {
            gSharedLogPtr = nullptr;
            gEmailLogPtr = nullptr;
        }
    }
    if (gCVMonControllerPtr == this)
        gCVMonControllerPtr = nullptr;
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
    fEmailLogFilePtr = std::make_unique<LogFile>();
    if (!fEmailLogFilePtr->Init(Paths::emailLogPath().toUtf8().constData()))
        return fail(QStringLiteral("cannot set up the e-mail log %1").arg(Paths::emailLogPath()));
    fEmailLogFilePtr->SetProcessName(kLogProcessName);
    fEmailLogFilePtr->SetDisplayProcessName(true);
    if (JournalOutputWanted()) {
        fLogFilePtr->SetJournal(SystemJournal());
        fEmailLogFilePtr->SetJournal(SystemJournal());
    }
    {
        std::lock_guard lock(gAgentLogLock);
        gSharedLogPtr = fLogFilePtr.get();
        gEmailLogPtr = fEmailLogFilePtr.get();
    }
    gCVMonControllerPtr = this;
    setDefaultHelpHint(1);

    // The post office's lines go to the e-mail log.
    CVLogWriter::setSink(
        [](const QString& text, bool emailLog, bool isError) { writeStringToLog(text, emailLog, isError); });
    fLogWriterPtr = std::make_shared<CVLogWriter>();

    // A socket squatted by another local user is refused with a line in the shared log.
    fDriverCommandsPtr = std::make_unique<DriverCommands>([] {
        return std::make_unique<DriverConnection>(
            Paths::driverSocketPath(), [](const QString& line) { writeStringToLog(line, false, true); });
    });
    // Records about a disk carry its Corvane ID and label from the driver and its serial number
    // from the disk list (made later; until then no serial numbers).
    fEventRecordFactoryPtr =
        std::make_unique<EventRecordFactory>(fDriverCommandsPtr.get(), [this](const QString& bsdName) {
            return fDiskListPtr ? fDiskListPtr->serialNumberForBSDName(bsdName) : std::nullopt;
        });

    createPipeline();

    // The preferences write their failure lines to the shared log while they are first read.
    Preferences::setLogSink([](const QString& line) { writeStringToLog(line, false, true); });
    Preferences::setRunningPreloginQuery([] { return isRunningPrelogin(); });
    fPreferencesPtr = std::make_unique<Preferences>();
    createDiskListStatusDisplayAndChecker();

    // The root instance serves the system bus, a user's instance its session bus;
    // CORVANE_BUS=session|system chooses explicitly (tests, the demo).
    const QByteArray busChoice = qgetenv("CORVANE_BUS");
    const bool systemBus = busChoice == "system" || (busChoice != "session" && ::geteuid() == 0);
    const QDBusConnection bus =
        fOptions.bus ? *fOptions.bus : (systemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus());
    fServesSystemBus = !fOptions.bus && systemBus;
    fControlBusPtr = std::make_unique<ControlBus>(bus, AccessRule::forThisProcess());
    ControlBus::Handlers handlers;
    handlers.setApplicationControllerPtr = [this](const ApplicationControllerProxy& proxy, bool changed) {
        setApplicationControllerPtr(proxy, changed);
    };
    handlers.connectionDidDie = [this] { connectionDidDie(); };
    handlers.setPreferenceObjectForKey = [this](const QVariant& value, const QString& key) {
        fPreferencesPtr->setPreferenceObjectForKey(value, key);
    };
    handlers.cancelCurrentEmail = [this] { fPostOfficePtr->cancelMessageDelivery(); };
    handlers.readDriverPreferences = [this] {
        fPreferencesPtr->readDriverPreferences();
        fPreferencesPtr->readApplicationPath();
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
    fControlBusPtr->setHandlers(std::move(handlers));
    QString busError;
    if (!fControlBusPtr->start(&busError))
        return fail(QStringLiteral("cannot open the control interface: %1").arg(busError));
    ControlBus::DiagnosticsHandlers diagnostics;
    diagnostics.dialogs = [this] { return fEventPipelinePtr->dialogsState(); };
    diagnostics.pressDialogButton = [this](int button, bool suppress, QString* reason) {
        return fEventPipelinePtr->pressDialogButton(button, suppress, reason);
    };
    fControlBusPtr->setDiagnosticsHandlers(std::move(diagnostics));
    fControlBusPtr->setStatusHandlers(
        StatusDiagnostics({
                              [this] { return fDiskListPtr.get(); },
                              [this] {
                                  return fStatusDisplayControllerPtr
                                      ? std::optional<int32_t>(fStatusDisplayControllerPtr->currentDisplayState())
                                      : std::nullopt;
                              },
                              [this] {
                                  return fStatusDisplayControllerPtr
                                      ? std::optional<int32_t>(fStatusDisplayControllerPtr->driverStatusDisplayState())
                                      : std::nullopt;
                              },
                          })
            .handlers());
    // The update window exists only after login, once the monitor found an offer.
    fUpdateWindowDiagnosticsPtr =
        std::make_unique<UpdateWindowDiagnostics>([this]() -> Zel_UpdateAvailableWindowController* {
            return fUpdateControllerPtr ? fUpdateControllerPtr->updateAvailableWindowControllerPtr() : nullptr;
        });
    fControlBusPtr->setUpdateWindowHandlers(fUpdateWindowDiagnosticsPtr->handlers());
    fStatePublisherPtr = std::make_unique<AgentStatePublisher>(*fControlBusPtr,
        AgentStatePublisher::Sources{
            fControlBusPtr->statusHandlers().status, fControlBusPtr->diagnosticsHandlers().dialogs});
    fStatePublisherPtr->stateMayHaveChanged();

    fDaemonInterfacePtr = fOptions.daemonSocketPath.isEmpty()
        ? std::make_unique<DaemonInterface>()
        : std::make_unique<DaemonInterface>(fOptions.daemonSocketPath, DaemonInterface::Timing{});
    fDaemonInterfacePtr->setRefusalLog([](const QString& line) { writeStringToLog(line, false, true); });
    fDaemonInterfacePtr->setErrorRecordHandler(
        [this](const ErrorRecordPtr& record) { addErrorToArrayWithEventRecord(record); });

    fEmailCreatorPtr = std::make_unique<EmailCreator>();
    PostOffice::setPasswordUnscrambler([](const QByteArray& block) -> std::optional<QString> {
        QString why;
        const std::optional<PasswordScramblingKey> key = ReadPasswordScramblingKey(&why);
        if (!key) {
            writeStringToLog(
                QStringLiteral("Cannot read the e-mail password: the password scrambling key %1").arg(why), true, true);
            return std::nullopt;
        }
        return UnobfuscatePassword(block, *key);
    });
    fPostOfficePtr = std::make_unique<CVPostOffice>();
    fPostOfficePtr->setTestEmailResultHandler([this](int state, int error, const QString& response) {
        // The post office reports from its own thread; the bus belongs to the main thread.
        QMetaObject::invokeMethod(
            this, [this, state, error, response] { setTestEmailResultState(state, error, response); },
            Qt::QueuedConnection);
    });
    fPostOfficePtr->setLogPtr(fLogWriterPtr);
    updateEmailNotificationPreferences();
    // Undelivered alerts outlive a restart in the spool; without it they live in memory only.
    auto spool = std::make_shared<MailSpool>(Paths::applicationSupportFile(QStringLiteral("MailSpool")));
    QString spoolError;
    if (spool->open(&spoolError))
        fPostOfficePtr->setSpool(std::move(spool));
    else
        writeStringToLog(QStringLiteral("The e-mail spool folder %1 cannot be used (%2): undelivered e-mail "
                                        "notifications are kept in memory only.")
                             .arg(spool->folder(), spoolError),
            true, true);
    fPreferencesPtr->setPreferenceObjectHandlers(preferenceObjectHandlers());

    // Telemetry is optional: a bridge that cannot start leaves later events unsent. Its job
    // log and the worker's diagnostics go to the shared log.
    JobsClientBridge::setLogSink([log = fLogFilePtr.get()](const QString& line) { log->WriteQString(false, line); });
    QString telemetryError;
    (void)JobsClientBridge::jobsClientBridgePtr()->startAndReturnError(&telemetryError);
    createMetricsExporter();
    return true;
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
        return fDiskListPtr ? fDiskListPtr->disksSnapshot() : std::vector<std::shared_ptr<Disk>>();
    };
    // The state a status item would show: the monitor, at the login window, shows none.
    inputs.statusDisplayState = [this]() -> std::optional<int32_t> {
        if (!fStatusDisplayControllerPtr)
            return std::nullopt;
        return std::max(
            {fDiskListPtr->statusDisplayState(), fStatusDisplayControllerPtr->driverStatusDisplayState(), int32_t(1)});
    };
    inputs.dialogsPending = [this] {
        return fEventPipelinePtr->dialogsState().value(QStringLiteral("pendingCount")).toInt();
    };
    inputs.emailsQueued = [this] { return fPostOfficePtr->queuedMessageCount(); };
    inputs.writeToLog = [](const QString& line) { writeStringToLog(line, false, true); };
    fMetricsExporterPtr = std::make_unique<MetricsExporter>(settings, std::move(inputs));
    fMetricsExporterPtr->start();
    fDaemonInterfacePtr->setErrorRecordHandler([this](const ErrorRecordPtr& record) {
        if (record && fMetricsExporterPtr)
            fMetricsExporterPtr->noteDaemonRecord(*record);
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

bool CVMonController::supressAllDialogs()
{
    return gSuppressAllDialogs;
}

void CVMonController::setSuppressAllDialogs(bool suppress)
{
    gSuppressAllDialogs = suppress;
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
    if (fInitializationTimerStarted)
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
    // Telemetry follows the user's statistics choice, also when it changes later.
    JobsClientBridge::setIsEnabled([] {
        const Preferences* preferences = Preferences::preferencesPtr();
        return preferences && preferences->sendStatisticsToServer();
    });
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
        while (!fDiskListPtr->finderStarted() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        fStatusCheckerPtr->performInitialChecks();
    }

    fDriverCommandsPtr->requestStatusDisplayStateFromDriver();
    QThread::msleep(static_cast<unsigned long>(fOptions.driverStatusPause.count()));
    fDriverCommandsPtr->requestStatusDisplayStateFromDriver();

    fStatusCheckerPtr->startTimers();

    if (!isRunningPrelogin()) {
        startUpdateMonitor();
        updateStatusDisplay();
    } else if (fServesSystemBus) {
        updateStatusDisplay();
    }

    JobsClientBridge::jobsClientBridgePtr()->sendEventWithName(QStringLiteral("Corvane Monitor started"));

    fCanCheckForPendingErrors = true;
    fDaemonInterfacePtr->setCanCheckForErrors(true);
    fInitialized = true;
    fEventPipelinePtr->checkForPendingErrors();
    fStatisticsCollectorPtr->startSendingStatisticsToServer();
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
        fControlBusPtr->openCVMonitorPreferences();
    }
}

void CVMonController::connectionDidDie()
{
    // The bus has already dropped the response object; messages for it are skipped until the
    // application calls in again.
}

void CVMonController::setTestEmailResultState(int32_t state, int32_t error, const QString& response)
{
    if (fControlBusPtr && fControlBusPtr->hasApplicationController())
        fControlBusPtr->handleTestEmailResult(state, error, response);
}

void CVMonController::createPipeline()
{
    EventPipeline::Inputs inputs;
    inputs.canCheckForErrors = [this] { return fCanCheckForPendingErrors; };
    inputs.suppressAllDialogs = [] { return supressAllDialogs(); };
    inputs.isRunningPrelogin = [] { return isRunningPrelogin(); };
    inputs.preferences = [this] { return fPreferencesPtr.get(); };
    inputs.createEmailWithErrorRecord = [this](const ErrorRecordPtr& record) { createEmailWithErrorRecord(record); };
    inputs.setDriverStatusDisplayState = [this](int32_t state) {
        if (fStatusDisplayControllerPtr)
            fStatusDisplayControllerPtr->setDriverStatusDisplayState(state);
    };
    inputs.updateStatusDisplay = [this] { updateStatusDisplay(); };
    inputs.dialogsChanged = [this] {
        if (fStatePublisherPtr)
            fStatePublisherPtr->stateMayHaveChanged();
    };
    inputs.startMirrorRebuildForVolumeWithID = [this](uint64_t volumeID) {
        fDriverCommandsPtr->startMirrorRebuildForVolumeWithID(volumeID);
    };
    fEventPipelinePtr = std::make_unique<EventPipeline>(*fEventRecordFactoryPtr, std::move(inputs));

    DialogApplicationHooks hooks;
    hooks.defaultHelpHint = [this] { return defaultHelpHint(); };
    hooks.openHelpPageWithHelpHint = [this](int hint) {
        Workspace::sharedWorkspace()->openHelpPage(helpAnchorStringFromHelpHint(hint));
    };
    fEventPipelinePtr->setDialogWindowControllerFactory(
        CVMonDialogWindowController::dialogFactory(fEventPipelinePtr.get(), std::move(hooks)));
}

void CVMonController::createDiskListStatusDisplayAndChecker()
{
    StatisticsCollectorServices collectorServices;
    collectorServices.preferences = [this] { return fPreferencesPtr.get(); };
    collectorServices.writeToLog = [](const QString& text, bool isError) { writeStringToLog(text, false, isError); };
    collectorServices.listedDisks = [this] {
        return fDiskListPtr ? fDiskListPtr->diskStatistics() : std::vector<ListedDiskStatistics>();
    };
    // The monitor serves every user of the machine: the user at the console decides for it.
    auto consent = std::make_shared<StatisticsConsent>(
        ConsoleUser::instance(), [](const QString& line) { writeStringToLog(line, false, false); });
    collectorServices.sendingAllowed = [this, consent] {
        return fServesSystemBus ? consent->allowed() : fPreferencesPtr->sendStatisticsToServer();
    };
    fStatisticsCollectorPtr = std::make_unique<StatisticsCollector>(std::move(collectorServices));

    DiskListOptions diskOptions;
    diskOptions.arbitration = fOptions.diskArbitration;
    StatisticsCollector* collector = fStatisticsCollectorPtr.get();
    diskOptions.storedStatisticsForKey = [collector](
                                             const QString& key) { return collector->statisticsDictionaryFoDisk(key); };
    diskOptions.keepStatisticsOfRemovedDisk = [collector](const QString& key, const QVariantMap& statistics) {
        collector->addDiskToDictionary(key, statistics);
    };
    diskOptions.writeToLog = [](const QString& line) { writeStringToLog(line, false, true); };
    fDiskListPtr = std::make_unique<DiskList>(std::move(diskOptions));

    StatusDisplayInputs inputs;
    // The monitor keeps its state before login too: front ends and corvanectl show it.
    inputs.isRunningPrelogin = [this] { return isRunningPrelogin() && !fServesSystemBus; };
    inputs.displayStatusInMenuBar = [this] { return fPreferencesPtr->displayStatusInMenuBar(); };
    inputs.diskListStatusDisplayState = [this] { return fDiskListPtr->statusDisplayState(); };
    inputs.hasApplicationController = [this] { return fControlBusPtr && fControlBusPtr->hasApplicationController(); };
    inputs.openCVMonitorPreferences = [this] {
        if (fControlBusPtr)
            fControlBusPtr->openCVMonitorPreferences();
    };
    inputs.applicationControllerNeedsDisplayPreferencesMessage = [this] {
        applicationControllerNeedsDisplayPreferencesMessage();
    };
    inputs.corvane_ApplicationPath = [this] { return fPreferencesPtr->corvane_ApplicationPath(); };
    inputs.openHelpPageWithHelpHint = [this](int hint) {
        Workspace::sharedWorkspace()->openHelpPage(helpAnchorStringFromHelpHint(hint));
    };
    inputs.addErrorToArrayWithEventRecord = [this](const ErrorRecordPtr& record) {
        addErrorToArrayWithEventRecord(record);
    };
    fStatusDisplayControllerPtr = std::make_unique<StatusDisplayController>(std::move(inputs));

    // The status checker owns the SMART test checker: collections start 5 seconds after a disk
    // appears and daily, and their verdicts become log lines, events and e-mails.
    StatusCheckerServices checkerServices;
    checkerServices.suppressAllDialogs = [] { return supressAllDialogs(); };
    checkerServices.preferences = [this] { return fPreferencesPtr.get(); };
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
    fStatusCheckerPtr = std::make_unique<StatusChecker>(*fEventRecordFactoryPtr, std::move(checkerServices));
}

void CVMonController::handleCorvaneEventRecBytes(const QByteArray& bytes, const QString& bsdName)
{
    if (bytes.size() != int(sizeof(CorvaneEventRec)))
        return;
    const CorvaneEventRec record = CorvaneEventRecFromBytes(reinterpret_cast<const unsigned char*>(bytes.constData()));
    fEventPipelinePtr->handleCorvaneEventRec(record, bsdName);
}

void CVMonController::addErrorToArrayWithEventRecord(const ErrorRecordPtr& record)
{
    if (record)
        fEventPipelinePtr->addErrorToArrayWithEventRecord(record);
}

void CVMonController::createEmailWithErrorRecord(const ErrorRecordPtr& record)
{
    if (record && fEmailCreatorPtr)
        fEmailCreatorPtr->createEmailWithErrorRecord(record);
}

void CVMonController::updateStatusDisplay()
{
    if (fStatusDisplayControllerPtr)
        fStatusDisplayControllerPtr->updateStatusDisplay();
    if (fStatePublisherPtr)
        fStatePublisherPtr->stateMayHaveChanged();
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
        fPreferencesPtr->saveLastCheckForUpdatesTimeStampToPreferences();
    };
    hooks.saveUpdateLaterTimeStamp = [this](double) { fPreferencesPtr->saveUpdateLaterTimeStampToPreferences(); };
    hooks.removeUpdateLaterTimeStamp = [this] { fPreferencesPtr->removeUpdateLaterTimeStampFromPreferences(); };
    hooks.raiseAlert = [this](uint32_t alertPanelNumber, const QString& message) {
        addErrorToArrayWithEventRecord(ErrorRecord::createEventRecordWithAlertPanelNumber(
            alertPanelNumber, message.isEmpty() ? std::nullopt : std::optional<QString>(message)));
    };
    hooks.rememberFrontProcess = [this] { fEventPipelinePtr->saveFrontProcessPSN(); };
    hooks.restoreFrontProcess = [this] { fEventPipelinePtr->restoreFrontProcess(); };
    hooks.makeWindowView = []() -> std::unique_ptr<UpdateAvailableWindowView> {
        return UpdateWindowPresenter::create();
    };
    fUpdateControllerPtr =
        std::make_unique<CVMonUpdateController>(CV_UpdateMonitor::cvUpdateMonitorPtr(), std::move(hooks));

    CVMonUpdateController::Settings settings;
    settings.currentVersionFileURLArray = versionsListURLs();
    settings.updateCheckInterval = fPreferencesPtr->updateTimeCheckInterval();
    const QDateTime lastCheck = fPreferencesPtr->lastUpdateCheckTimeStamp();
    settings.lastCheckForUpdatesTimeStamp = lastCheck.isValid() ? AbsoluteTimeFromDateTime(lastCheck) : 0;
    const QDateTime later = fPreferencesPtr->updateLaterTimeStamp();
    settings.updateLaterTimeStamp = later.isValid() ? AbsoluteTimeFromDateTime(later) : 0;
    fUpdateControllerPtr->startMonitor(settings);
}

Preferences::PreferenceObjectHandlers CVMonController::preferenceObjectHandlers()
{
    Preferences::PreferenceObjectHandlers handlers;
    handlers.emailPreferencesChanged = [this] { updateEmailNotificationPreferences(); };
    // Pushed update settings reach the monitor once it runs.
    handlers.updateLaterTimeStamp = [this](const QDateTime& when) {
        if (fUpdateControllerPtr)
            fUpdateControllerPtr->applyPreference(
                QStringLiteral("CVUpdateLaterTimeStamp"), AbsoluteTimeFromDateTime(when));
    };
    handlers.lastCheckForUpdatesTimeStamp = [this](const QDateTime& when) {
        if (fUpdateControllerPtr)
            fUpdateControllerPtr->applyPreference(
                QStringLiteral("CVLastCheckForUpdatesTimeStamp"), AbsoluteTimeFromDateTime(when));
    };
    handlers.checkForUpdatesInterval = [this](double seconds) {
        if (fUpdateControllerPtr)
            fUpdateControllerPtr->applyPreference(QStringLiteral("CVCheckForUpdatesInterval"), seconds);
    };
    return handlers;
}

void CVMonController::updateEmailNotificationPreferences()
{
    const EmailSettings& email = fPreferencesPtr->emailSettings();
    const bool enabled = email.fEmailNotificationEnabled;
    fEmailCreatorPtr->setEnabled(enabled);
    fPostOfficePtr->setEnabled(enabled);
    // Changed schedules take effect at once; a push that changes none of them restarts nothing.
    if (fStatusCheckerPtr)
        fStatusCheckerPtr->settingsChanged();
    if (!enabled)
        return;
    fPostOfficePtr->setEmailLoggingEnabled(true);
    fPostOfficePtr->setSMTP_LoggingEnabled(email.fLogSMTP_Commands);
    QString name, address;
    email.sendersFullNameAndEmailAddress(&name, &address);
    fPostOfficePtr->setSendersName(name, address);
    for (const bool primary : {true, false}) {
        const QVariant server = email.outgoingEmailServerSettingsForPrimaryServer(primary);
        fPostOfficePtr->setOutgoingServerParameters(server.metaType().id() == QMetaType::QVariantMap
                ? std::optional<QVariantMap>(server.toMap())
                : std::nullopt,
            primary);
    }
    // An empty list means nobody: it replaces the addressees of before.
    const QVariant addressees = email.emailAddresseesArray();
    fEmailCreatorPtr->setAddresseesArray(
        addressees.metaType().id() == QMetaType::QVariantList ? addressees.toList() : QVariantList());
    fEmailCreatorPtr->setPhysicalLocationString(email.physicalLocationStringPtr());
    fPostOfficePtr->resumeDelivery(); // new server settings: what waits is tried with them now
}

bool CVMonController::suppressDialogWithKey(const QString& key) const
{
    return fPreferencesPtr->suppressDialogWithKey(key);
}

void CVMonController::setSuppressDialogWithKey(const QString& key)
{
    fPreferencesPtr->setSuppressDialogWithKey(key);
}

bool CVMonController::applicationShouldTerminate()
{
    fStatisticsCollectorPtr->writeStatisticsDictionariesToDisk();
    return true;
}
