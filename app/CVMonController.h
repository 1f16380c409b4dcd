#pragma once
// The agent's application object: creates the process-wide objects in their fixed order, opens
// the control interface for the main application, waits until the system is ready and then
// starts the periodic work. Everything here runs on the main thread.
#include "app/AgentParts.h"
#include "app/CVAppControllerBase.h"
#include "app/Presenters.h"
#include "core/ErrorRecord.h"
#include "prefs/Preferences.h"

#include <QDBusConnection>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class DiskArbitration;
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
        bool suppressAllDialogs = false;                   // "nodialogs" on the command line
        Presenters presenters;                             // default: headless, logging nowhere
    };

    // Creates the controller and everything it owns; nullptr (with a reason) when a required
    // part cannot be made.
    static std::unique_ptr<CVMonController> create(const Options& options, QString* error = nullptr);
    ~CVMonController() override;

    static CVMonController* cvMonControllerPtr();
    static bool isRunningPrelogin();
    bool supressAllDialogs() const { return fOptions.suppressAllDialogs; }
    // True when an argument (the program path included) begins with "nodialogs".
    static bool argumentsRequestNoDialogs(const QStringList& arguments);

    // Hands text to the command-line log tool, marked for the shared or the e-mail log. Never
    // waits for the tool; a missing tool loses the line quietly.
    static void writeStringToLog(const QString& text, bool emailLog, bool isError);
    void writeEventToLogWithErrorRecord(const ErrorRecord& record);

    bool corvaneApplicationRunning() const;
    bool canCheckForErrors() const { return fCanCheckForPendingErrors; }
    QString pathForApplicationSupportFile(const QString& name) const; // empty when too long
    Preferences* preferencesPtr() const { return fParts.preferences.get(); }
    EventPipeline* eventPipelinePtr() const { return fParts.eventPipeline.get(); }
    DiskList* diskListPtr() const { return fParts.diskList.get(); }
    StatisticsCollector* statisticsCollectorPtr() const { return fParts.statisticsCollector.get(); }
    StatusChecker* statusCheckerPtr() const { return fParts.statusChecker.get(); }
    StatusDisplayController* statusDisplayControllerPtr() const { return fParts.statusDisplay.get(); }
    EmailCreator* emailCreatorPtr() const { return fParts.emailCreator.get(); }
    CVMonUpdateController* updateControllerPtr() const { return fParts.updateController.get(); }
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
    DriverCommands* driverCommandsPtr() const { return fParts.driverCommands.get(); }
    DaemonInterface* daemonInterfacePtr() const { return fParts.daemonInterface.get(); }
    ControlBus* controlBusPtr() const { return fParts.controlBus.get(); }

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
    CVPostOffice* postOfficePtr() const { return fParts.postOffice.get(); }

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
    void createMailPath();
    void createPipeline();
    void startUpdateMonitor();
    void createDiskListStatusDisplayAndChecker();
    void handleCorvaneEventRecBytes(const QByteArray& bytes, const QString& bsdName);
    void createMetricsExporter();

    Options fOptions;
    QTimer* fDelayedInitializationTimer = nullptr;
    uint32_t fSecondsAfterAgentStarted = 0;
    bool fCanCheckForPendingErrors = false;
    bool fSendDisplayPreferencesMessageToApplication = false;
    bool fInitializationTimerStarted = false;
    bool fInitialized = false;
    bool fStopping = false;        // set first thing in the destructor
    bool fServesSystemBus = false; // the monitor: publishes its state for front ends
    // Telemetry waits for the first step of delayed initialization; read by sending threads.
    std::atomic<bool> fTelemetryAllowed{false};
    // Last: the parts go first, while the state above is still there for their callbacks.
    AgentParts fParts;
};
