#pragma once
// The agent's application object: creates the process-wide objects in their fixed order, opens
// the control interface for the main application, waits until the system is ready and then
// starts the periodic work. Everything here runs on the main thread.
#include "app/CVAppControllerBase.h"
#include "core/ErrorRecord.h"
#include "prefs/Preferences.h"

#include <QDBusConnection>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class AgentStatePublisher;
class ControlBus;
class CVMonUpdateController;
class DiskArbitration;
class DiskList;
class EmailCreator;
class EventPipeline;
class MetricsExporter;
class StatisticsCollector;
class StatusChecker;
class StatusDisplayController;
class UpdateWindowDiagnostics;
class CVLogWriter;
class CVPostOffice;
class DaemonInterface;
class DriverCommands;
class EventRecordFactory;
struct ApplicationControllerProxy;

class CVMonController : public CVAppControllerBase {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds initializationTick{1000}; // the timer before login
        std::chrono::milliseconds driverStatusPause{1000};  // between the two driver status requests
        std::chrono::milliseconds statusDisplayRecheck{5000};
        std::chrono::milliseconds initialDisksWait{10000}; // for the disks present at start
        std::optional<bool> prelogin;                      // default: running as root
        std::optional<QDBusConnection> bus;                // default: system bus as root, else session bus
        QString daemonSocketPath;                          // default: Paths::eventSocketPath()
        std::shared_ptr<DiskArbitration> diskArbitration;  // default: the udev session
    };

    // Creates the controller and everything it owns; nullptr (with a reason) when a required
    // part cannot be made.
    static std::unique_ptr<CVMonController> create(const Options& options, QString* error = nullptr);
    ~CVMonController() override;

    static CVMonController* cvMonControllerPtr();
    static bool isRunningPrelogin();
    static bool supressAllDialogs();
    static void setSuppressAllDialogs(bool suppress);
    // True when an argument (the program path included) begins with "nodialogs".
    static bool argumentsRequestNoDialogs(const QStringList& arguments);

    // Hands text to the command-line log tool, marked for the shared or the e-mail log. Never
    // waits for the tool; a missing tool loses the line quietly.
    static void writeStringToLog(const QString& text, bool emailLog, bool isError);
    void writeEventToLogWithErrorRecord(const ErrorRecord& record);

    bool corvaneApplicationRunning() const;
    bool canCheckForErrors() const { return fCanCheckForPendingErrors; }
    QString pathForApplicationSupportFile(const QString& name) const; // empty when too long
    Preferences* preferencesPtr() const { return fPreferencesPtr.get(); }
    EventPipeline* eventPipelinePtr() const { return fEventPipelinePtr.get(); }
    DiskList* diskListPtr() const { return fDiskListPtr.get(); }
    StatisticsCollector* statisticsCollectorPtr() const { return fStatisticsCollectorPtr.get(); }
    StatusChecker* statusCheckerPtr() const { return fStatusCheckerPtr.get(); }
    StatusDisplayController* statusDisplayControllerPtr() const { return fStatusDisplayControllerPtr.get(); }
    EmailCreator* emailCreatorPtr() const { return fEmailCreatorPtr.get(); }
    CVMonUpdateController* updateControllerPtr() const { return fUpdateControllerPtr.get(); }
    // The versions lists the update monitor reads: the maker's, or CORVANE_VERSIONS_URL, behind
    // the root-owned local override when it is enabled.
    static QStringList versionsListURLs();
    // The pipeline's entry for one record.
    void addErrorToArrayWithEventRecord(const ErrorRecordPtr& record);
    // Starts the e-mail of a record (the composer decides whether it is mailed).
    void createEmailWithErrorRecord(const ErrorRecordPtr& record);
    void updateStatusDisplay();
    bool suppressDialogWithKey(const QString& key) const;
    void setSuppressDialogWithKey(const QString& key);
    DriverCommands* driverCommandsPtr() const { return fDriverCommandsPtr.get(); }
    DaemonInterface* daemonInterfacePtr() const { return fDaemonInterfacePtr.get(); }
    ControlBus* controlBusPtr() const { return fControlBusPtr.get(); }

    // Start-up: the launch line and the one initialization per process.
    void applicationDidFinishLaunching();
    void startInitializationTimer();
    // Calls startInitializationTimer when logind reports this session active again.
    void watchSessionActivation();
    // fromTimer: called by the one-second timer before login.
    void delayedInitializationTimerProc(bool fromTimer);
    bool initializationTimerStarted() const { return fInitializationTimerStarted; }
    uint32_t secondsAfterAgentStarted() const { return fSecondsAfterAgentStarted; }
    bool initialized() const { return fInitialized; }

    // The restart marker: true when this is the first start since the runtime folder was cleared.
    static bool restartMarkerMissing();
    static bool writeRestartMarker();

    void setApplicationControllerPtr(const ApplicationControllerProxy& proxy, bool changed);
    void connectionDidDie();
    void applicationControllerNeedsDisplayPreferencesMessage() { fSendDisplayPreferencesMessageToApplication = true; }
    // Hands the e-mail settings of the preferences to the mail path.
    void updateEmailNotificationPreferences();
    CVPostOffice* postOfficePtr() const { return fPostOfficePtr.get(); }

    void setTestEmailResultState(int32_t state, int32_t error, const QString& response);

    // Writes what must survive the process; termination may go on at once.
    bool applicationShouldTerminate();

private slots:
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

signals:
    // Emitted after each step of delayed initialization, for diagnostics.
    void delayedInitializationFinished();

private:
    explicit CVMonController(const Options& options);
    bool init(QString* error);
    Preferences::PreferenceObjectHandlers preferenceObjectHandlers();
    void createPipeline();
    void startUpdateMonitor();
    void createDiskListStatusDisplayAndChecker();
    void handleCorvaneEventRecBytes(const QByteArray& bytes, const QString& bsdName);
    void createMetricsExporter();

    Options fOptions;
    std::unique_ptr<DriverCommands> fDriverCommandsPtr;
    std::unique_ptr<EventRecordFactory> fEventRecordFactoryPtr; // holds the driver commands; made right after them
    std::unique_ptr<Preferences> fPreferencesPtr;
    std::unique_ptr<EventPipeline> fEventPipelinePtr;
    std::unique_ptr<DiskList> fDiskListPtr;
    std::unique_ptr<StatusDisplayController> fStatusDisplayControllerPtr;
    std::unique_ptr<StatisticsCollector> fStatisticsCollectorPtr;
    std::unique_ptr<StatusChecker> fStatusCheckerPtr;
    std::unique_ptr<EmailCreator> fEmailCreatorPtr;
    std::unique_ptr<CVMonUpdateController> fUpdateControllerPtr;
    std::unique_ptr<UpdateWindowDiagnostics> fUpdateWindowDiagnosticsPtr;
    std::unique_ptr<ControlBus> fControlBusPtr;
    std::unique_ptr<AgentStatePublisher> fStatePublisherPtr;
    std::shared_ptr<CVLogWriter> fLogWriterPtr;
    std::unique_ptr<LogFile> fEmailLogFilePtr; // the e-mail log; the shared log is the base's
    std::unique_ptr<CVPostOffice> fPostOfficePtr;
    std::unique_ptr<DaemonInterface> fDaemonInterfacePtr;
    std::unique_ptr<MetricsExporter> fMetricsExporterPtr; // only while metrics are switched on
    QTimer* fDelayedInitializationTimer = nullptr;
    uint32_t fSecondsAfterAgentStarted = 0;
    bool fCanCheckForPendingErrors = false;
    bool fSendDisplayPreferencesMessageToApplication = false;
    bool fInitializationTimerStarted = false;
    bool fInitialized = false;
    bool fServesSystemBus = false; // the monitor: publishes its state for front ends
};
