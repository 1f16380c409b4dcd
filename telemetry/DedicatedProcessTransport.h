#pragma once
// Runs the worker as a child process ("<path> transport stdio") and exchanges frames with it
// over its standard input and output. A blocking reader thread turns the worker's output back
// into frames; another thread forwards the worker's standard error to the log.
#include "telemetry/Transport.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sys/types.h>
#include <thread>

class DedicatedProcessTransport : public Transport {
public:
    // log: the client's log sink, or empty for none.
    DedicatedProcessTransport(QString serverAppPath, LogSink log);
    ~DedicatedProcessTransport() override;
    DedicatedProcessTransport(const DedicatedProcessTransport&) = delete;
    DedicatedProcessTransport& operator=(const DedicatedProcessTransport&) = delete;

    void setDelegate(std::weak_ptr<TransportDelegate> delegate) override;
    // Launches the worker; throws SystemError when it cannot be started.
    void start() override;
    // Writes one frame to the worker's standard input; nothing when not running.
    void send(const Zel::Jobs::Frame& frame) override;
    // Closes the worker's standard input, waits for it to exit and closes the pipes. A worker
    // that has not exited after the grace period is killed, so disposing never hangs.
    void dispose() override;

    pid_t processIdentifier() const;
    void setExitGracePeriod(std::chrono::milliseconds grace) { fExitGrace = grace; }

private:
    void waitForExit();
    void log(const QString& text) const;

    QString fServerAppPath;
    LogSink fLog;
    std::shared_ptr<DelegateSlot> fDelegate;
    std::recursive_mutex fLock;
    pid_t fServerProcess = -1;
    int fInputPipe = -1;         // write end, our side of the worker's standard input
    int fOutputPipe = -1;        // read end of the worker's standard output
    int fErrorPipe = -1;         // read end of the worker's standard error
    int fWakePipe[2] = {-1, -1}; // closing the write end wakes both threads for good
    std::shared_ptr<std::atomic<bool>> fReadCancelled;
    std::thread fReader;
    std::thread fErrorForwarder;
    std::chrono::milliseconds fExitGrace{20000};
};
