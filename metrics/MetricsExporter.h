#pragma once
// Keeps the agent's metrics and hands them out: counts what happens (RAID events from the daemon,
// e-mails sent and failed, the end of each SMART cycle), gathers the rest from the agent's parts
// when asked, rewrites the textfile after changes, and serves the HTTP endpoint. Lives on the
// main thread; the post office's notifications arrive from its own thread and only touch atomics.
#include "core/ErrorRecord.h"
#include "metrics/MetricsSettings.h"
#include "metrics/MetricsSnapshot.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Disk;
class MetricsEndpoint;

struct MetricsInputs {
    QString version;
    std::function<std::vector<std::shared_ptr<Disk>>()> disks;
    std::function<std::optional<int32_t>()> statusDisplayState;
    std::function<int()> dialogsPending;
    std::function<int()> emailsQueued;
    // The log line for a problem (settings, file, port); unset: none.
    std::function<void(const QString& line)> writeToLog;
    // Changes within this time are written to the textfile once.
    std::chrono::milliseconds textfileDelay{1000};
};

class MetricsExporter : public QObject {
    Q_OBJECT
public:
    MetricsExporter(MetricsSettings settings, MetricsInputs inputs, QObject* parent = nullptr);
    ~MetricsExporter() override;

    // Opens the endpoint and writes the first textfile, as the settings ask. False when an output
    // that is switched on could not start (the reason is logged); the other still runs.
    bool start();

    // Main thread: a record the daemon handed over.
    void noteDaemonRecord(const ErrorRecord& record);

    MetricsSnapshot snapshot() const;
    QByteArray render() const;
    // The endpoint's port while it listens, else 0.
    uint16_t httpPort() const;
    const MetricsSettings& settings() const { return fSettings; }

private:
    void scheduleTextfile();
    void writeTextfile();
    void log(const QString& line) const;

    MetricsSettings fSettings;
    MetricsInputs fInputs;
    double fStartTime = 0;
    std::map<uint32_t, uint64_t> fRaidEventsByCode;
    std::optional<double> fLastSMARTCycleTime;
    std::optional<double> fLastDaemonRecordTime;
    std::atomic<uint64_t> fEmailsSent{0};
    std::atomic<uint64_t> fEmailsFailed{0};
    std::atomic<bool> fCurrentMessageSent{false};
    std::vector<NotificationCenter::ObserverId> fObservers;
    std::unique_ptr<MetricsEndpoint> fEndpoint;
    QTimer fTextfileTimer;
    QString fLastTextfileError;
};
