#pragma once
// Everything the monitor controller builds, owned in one place. The members are declared in the
// order the controller creates them, so they are destroyed in reverse: every part goes while the
// parts it was made with are still there. The update controller comes last as it is made only
// after login.
#include <memory>

class AgentLogs;
class AgentStatePublisher;
class ControlBus;
class CVLogWriter;
class CVMonUpdateController;
class CVPostOffice;
class DaemonInterface;
class DiskList;
class DriverCommands;
class EmailCreator;
class EventPipeline;
class EventRecordFactory;
class JobsClientBridge;
class MetricsExporter;
class Preferences;
class StatisticsCollector;
class StatusChecker;
class StatusDisplayController;
class UpdateWindowDiagnostics;

// A part is emptied before it is destroyed: a part that looks up another while it goes (a queued
// call, a callback) finds nothing rather than an object half torn down.
template <class T> class AgentPart : public std::unique_ptr<T> {
public:
    using std::unique_ptr<T>::unique_ptr;
    using std::unique_ptr<T>::operator=;
    AgentPart() = default;
    ~AgentPart() { this->reset(); }
};

struct AgentParts {
    AgentPart<AgentLogs> logs;              // the e-mail log; both logs reachable by writeStringToLog
    std::shared_ptr<CVLogWriter> logWriter; // the post office's lines to the e-mail log
    AgentPart<JobsClientBridge> telemetry;  // the worker is started at the end of init
    AgentPart<DriverCommands> driverCommands;
    AgentPart<EventRecordFactory> eventRecords; // records that ask the driver and the disk list
    AgentPart<Preferences> preferences;
    AgentPart<EmailCreator> emailCreator;
    AgentPart<CVPostOffice> postOffice;
    AgentPart<EventPipeline> eventPipeline;
    AgentPart<StatisticsCollector> statisticsCollector;
    AgentPart<DiskList> diskList;
    AgentPart<StatusDisplayController> statusDisplay;
    AgentPart<StatusChecker> statusChecker;
    AgentPart<ControlBus> controlBus;
    AgentPart<UpdateWindowDiagnostics> updateWindowDiagnostics;
    AgentPart<AgentStatePublisher> statePublisher;
    AgentPart<DaemonInterface> daemonInterface;
    AgentPart<MetricsExporter> metricsExporter;        // only while metrics are switched on
    AgentPart<CVMonUpdateController> updateController; // after login
};
