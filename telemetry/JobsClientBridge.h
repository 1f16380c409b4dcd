#pragma once
// The agent's telemetry interface: every event becomes one job whose payload is a
// Zel.Telemetry.Messages.SendEvent, delivered by the worker process.
#include "telemetry/JobsClient.h"

#include <QMap>
#include <QString>

#include <functional>

class JobsClientBridge {
public:
    using Properties = QMap<QString, QString>;
    using Measurements = QMap<QString, double>;

    // What the bridge asks at every send.
    struct Providers {
        // Whether telemetry is on. Unset: it is off.
        std::function<bool()> isEnabled;
        // Properties of every event; the event's own properties win over these. Unset: none.
        std::function<Properties()> globalProperties;
    };

    // The shared instance: the bridge made most recently that still exists; nullptr when none.
    static JobsClientBridge* jobsClientBridgePtr();
    // The worker next to the agent's own binary, else the one in the helper programs folder.
    static QString workerPath();

    // options.log takes the job client's lines (jobs, transport, the worker's standard error).
    // Becomes the shared instance; the destructor stops the worker.
    explicit JobsClientBridge(const QString& workerPath, JobsClientOptions options = {}, Providers providers = {});
    ~JobsClientBridge();
    JobsClientBridge(const JobsClientBridge&) = delete;
    JobsClientBridge& operator=(const JobsClientBridge&) = delete;

    bool startAndReturnError(QString* error = nullptr);
    void dispose();

    // Each returns true when the event was handed to the job client, false when telemetry is
    // off or the job could not be submitted. Failures are otherwise silent.
    bool sendEventWithName(const QString& name);
    bool sendEventWithName(const QString& name, const Properties& properties);
    bool sendEventWithName(const QString& name, const Properties& properties, const Measurements& measurements);

    static QString sha256(const QString& text);
    static QString approximateSizeString(quint64 bytes);
    static QString approximatePercentStringWithValue(quint64 value, quint64 total);

    JobsClient& client() { return fClient; }

private:
    const Providers fProviders; // read from any sending thread: fixed once made
    JobsClient fClient;
};

inline JobsClientBridge* jobsClientBridgePtr()
{
    return JobsClientBridge::jobsClientBridgePtr();
}
