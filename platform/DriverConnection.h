#pragma once
// The RAID driver's user client. On Linux the driver service listens on a Unix stream socket
// (Paths::driverSocketPath()); one connection carries any number of command exchanges:
//   request  {u32 selector, u32 input size, u32 output capacity, input bytes}
//   reply    {i32 status (0 = success), u32 output size, output bytes}
// all integers little-endian. A reply larger than the capacity, a short reply, a reply that does
// not come within the reply timeout, or a closed socket fails the command and closes the
// connection, so every later call on it fails as well.
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

class DriverConnection {
public:
    // refusalLog receives the line that refuses a socket served by an untrusted process.
    explicit DriverConnection(QString socketPath, std::function<void(const QString&)> refusalLog = {});
    ~DriverConnection();
    DriverConnection(const DriverConnection&) = delete;
    DriverConnection& operator=(const DriverConnection&) = delete;

    // Connects; false (quietly) when nothing listens at the path, false with a refusal line when
    // the process at the other end is neither root nor the daemon's user (UntrustedSocketPeer).
    bool open();
    bool isOpen() const { return fSocket >= 0; }
    void close();

    // One exchange. outputSize is the capacity on entry and the size returned on success; it may
    // be null when no output is expected (capacity 0). Returns true exactly when the driver
    // reports status 0 with a well-formed reply.
    bool callStructMethod(uint32_t selector, const void* input, uint32_t inputSize, void* output, uint32_t* outputSize);

    // Status of the last reply that arrived whole (0 when none did).
    int32_t lastStatus() const { return fLastStatus; }

    void setReplyTimeout(std::chrono::milliseconds timeout) { fReplyTimeout = timeout; }

    // Upper bound on sizes in either direction; larger requests are refused without sending.
    static constexpr uint32_t kMaxPayload = 1u << 20;

private:
    std::function<void(const QString&)> fRefusalLog;

    QString fSocketPath;
    int fSocket = -1;
    int32_t fLastStatus = 0;
    std::chrono::milliseconds fReplyTimeout{30000};
};
