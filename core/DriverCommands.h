#pragma once
// The monitor controller's commands to the RAID driver. The controller holds one DriverCommands;
// each public request opens the driver connection, runs its exchange and closes it again, with
// the (non-recursive) connection lock held from connectToDriver() to the matching
// disconnectFromDriver(), so exactly one exchange runs at a time whatever thread asks.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class DriverConnection;

class DriverCommands {
public:
    enum Selector : uint32_t {
        kOpenHandshake = 0,
        kCloseHandshake = 1,
        kDiskIDAndLabel = 6,
        kStartMirrorRebuild = 17,
        kReportStatusDisplayState = 27,
    };
    static constexpr uint32_t kDiskIDInputSize = 260;
    static constexpr uint32_t kDiskIDOutputSize = 960;
    static constexpr uint32_t kDiskIDOutputIDOffset = 20;
    static constexpr uint32_t kDiskIDOutputLabelOffset = 28;
    static constexpr uint32_t kRebuildInputSize = 24;

    using ConnectionFactory = std::function<std::unique_ptr<DriverConnection>()>;

    // Talks to the driver service at Paths::driverSocketPath() (resolved at each connect).
    DriverCommands();
    explicit DriverCommands(ConnectionFactory factory);
    virtual ~DriverCommands();
    DriverCommands(const DriverCommands&) = delete;
    DriverCommands& operator=(const DriverCommands&) = delete;

    // Takes the connection lock and tries to open the connection; never releases the lock.
    void connectToDriver();
    // Sends the closing handshake if connected, closes, and always releases the lock.
    void disconnectFromDriver();
    // False at once when not connected; else true exactly when the driver reports success.
    bool sendCommandToDriver(
        uint32_t selector, const void* inputBuffer, uint32_t inputSize, void* outputBuffer, uint32_t* outputSize);

    void requestStatusDisplayStateFromDriver();
    // Sets *diskID to 0 and clears the label buffer first; on success copies the disk ID and at most
    // labelBufferSize bytes of label (terminated only if the driver's label is shorter). Virtual so
    // that tests of the records made about disks can answer for the driver.
    virtual void requestFromDriverDiskID(uint64_t* diskID, char* label, uint32_t labelBufferSize, const char* bsdName);
    void startMirrorRebuildForVolumeWithID(uint64_t volumeID);

    // The connection handle: 0 when not connected.
    uint32_t dataPort() const { return fDataPort; }
    // True when no exchange holds the connection lock (the lock is left as it was).
    bool connectionLockIsFree();

private:
    ConnectionFactory fConnectionFactory;
    std::mutex fDriverConnectionLock;
    std::unique_ptr<DriverConnection> fConnection;
    uint32_t fDataPort = 0;
    uint32_t fNextHandle = 0;
};
