#pragma once
// The telemetry worker's configuration file, <application support>/TelemetryWorker.json:
//   {"endpoint": "https://host/path", "caFile": "/optional/ca.pem", "timeoutSeconds": 15}
// Anything unusable falls back to the spool (no endpoint) with a diagnostic line.
#include <QByteArray>
#include <QString>

#include <functional>

struct WorkerConfiguration {
    QString endpoint; // empty: the spool
    QString caFile;
    long timeoutSeconds = 15; // 1 to 600
};

// The configuration in the file's text; path only names the file in diagnostics.
WorkerConfiguration ParseWorkerConfiguration(
    const QByteArray& json, const QString& path, const std::function<void(const QString&)>& diagnostic);
