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

    // The shared instance, created on first use with the worker found by workerPath().
    static JobsClientBridge* jobsClientBridgePtr();
    // The worker next to the agent's own binary, else the one in the helper programs folder.
    static QString workerPath();

    explicit JobsClientBridge(const QString& workerPath, JobsClientOptions options = {});

    bool startAndReturnError(QString* error = nullptr);
    void dispose();

    // Each returns true when the event was handed to the job client, false when telemetry is
    // off or the job could not be submitted. Failures are otherwise silent.
    bool sendEventWithName(const QString& name);
    bool sendEventWithName(const QString& name, const Properties& properties);
    bool sendEventWithName(const QString& name, const Properties& properties, const Measurements& measurements);

    // Asked at every send; until set, telemetry is off.
    static void setIsEnabled(std::function<bool()> provider);
    // Asked at every send; the event's own properties win over these.
    static void setGlobalProperties(std::function<Properties()> provider);
    // Log sink for the shared instance's job client (job and transport lines, the worker's
    // standard error). Takes effect for a shared instance created after the call.
    static void setLogSink(LogSink sink);

    static QString sha256(const QString& text);
    static QString approximateSizeString(quint64 bytes);
    static QString approximatePercentStringWithValue(quint64 value, quint64 total);

    JobsClient& client() { return fClient; }

private:
    JobsClient fClient;
};

inline JobsClientBridge* jobsClientBridgePtr()
{
    return JobsClientBridge::jobsClientBridgePtr();
}
