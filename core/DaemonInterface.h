#pragma once
// The reader of the RAID daemon's event socket. A detached thread of its own waits until the
// controller allows checking for errors, connects to the socket (retrying every 15 seconds while
// the daemon is absent), assembles 192-byte driver event records across short reads (each read
// takes as many records as the socket holds), makes an ErrorRecord of each, and hands the records
// of a read to the main thread together, in stream order, waiting until the handler has returned
// for each of them.
// When the stream ends it drops any partial record, closes the socket, pauses 10 seconds and
// connects again.
#include "core/ErrorRecord.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class DaemonInterface {
public:
    using ErrorRecordHandler = std::function<void(const ErrorRecordPtr&)>;

    struct Timing {
        std::chrono::milliseconds permissionPoll{1000};    // asking again for canCheckForErrors
        std::chrono::milliseconds reconnectDelay{15000};   // between failed connection attempts
        std::chrono::milliseconds pauseAfterStream{10000}; // after a stream has ended
    };

    // Starts the reader thread for the socket at Paths::eventSocketPath().
    DaemonInterface();
    // For tests: a given path and shorter waits.
    DaemonInterface(QString socketPath, Timing timing);
    // Stops the reader thread (it ends at its next wait or read) without waiting for it.
    ~DaemonInterface();
    DaemonInterface(const DaemonInterface&) = delete;
    DaemonInterface& operator=(const DaemonInterface&) = delete;

    // Runs on the main thread for each record (the controller's addErrorToArrayWithEventRecord).
    void setErrorRecordHandler(ErrorRecordHandler handler);
    // Receives the line that refuses a socket served by an untrusted process (UntrustedSocketPeer);
    // the same refusal is logged once, not at every retry.
    void setRefusalLog(std::function<void(const QString&)> log);
    // Nothing is read before this is true.
    void setCanCheckForErrors(bool canCheck);
    bool canCheckForErrors() const;

    // The socket descriptor: -1 while no socket is open.
    int socketDescriptor() const;
    // Counters for diagnostics: connections made and records handed over so far.
    int connectionCount() const;
    int recordCount() const;
    // Hand-offs to the main thread so far: one for the records completed by one read.
    int handOffCount() const;

    struct State;

private:
    std::shared_ptr<State> fState;
};
