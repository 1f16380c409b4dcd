#pragma once
// Shared helpers of the telemetry tests: a thread-safe log collector and a scripted in-process
// peer standing in for the worker.
#include "telemetry/JobsClient.h"
#include "telemetry/Transport.h"

#include <QStringList>

#include <mutex>

class LogCollector {
public:
    LogSink sink()
    {
        return [this](const QString& text) {
            std::lock_guard lock(fLock);
            fLines.append(text);
        };
    }
    QStringList lines() const
    {
        std::lock_guard lock(fLock);
        return fLines;
    }
    int count(const QString& prefix) const
    {
        std::lock_guard lock(fLock);
        int n = 0;
        for (const QString& line : fLines)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex fLock;
    QStringList fLines;
};

// The worker's side of an in-process transport pair; `script` answers what the client sends.
class ScriptedPeer : public TransportDelegate {
public:
    void transportDidReceiveFrame(const Zel::Jobs::Frame& frame) override
    {
        received.push_back(frame);
        if (script)
            script(frame);
    }
    void transportDidStop(const Transport*) override { ++stopNotices; }
    void send(const Zel::Jobs::Frame& frame) { endpoint->send(frame); }

    std::shared_ptr<InProcessFrameTransport> endpoint;
    std::vector<Zel::Jobs::Frame> received;
    std::function<void(const Zel::Jobs::Frame&)> script;
    int stopNotices = 0;
};

inline std::string idBytes(const QUuid& id)
{
    const QByteArray bytes = id.toRfc4122();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
