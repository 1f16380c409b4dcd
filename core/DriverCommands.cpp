/*
 * Carries out each driver request as one locked exchange. connectToDriver takes the lock and opens
 * a fresh connection from the factory, sendCommandToDriver runs one selector on it, and
 * disconnectFromDriver sends the closing handshake, drops the connection and releases the lock.
 * Every request method calls the three in that order, so the lock is released even when opening or
 * the handshake fails.
 */
#include "core/DriverCommands.h"

#include "platform/DriverConnection.h"
#include "platform/Paths.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

DriverCommands::DriverCommands()
    : DriverCommands([] { return std::make_unique<DriverConnection>(Paths::driverSocketPath()); })
{
}

DriverCommands::DriverCommands(ConnectionFactory factory) : fConnectionFactory(std::move(factory))
{
}

DriverCommands::~DriverCommands() = default;

void DriverCommands::connectToDriver()
{
    // The lock stays held on every path out of this method, failure included. Only
    // disconnectFromDriver releases it, so each call must be paired with one on the same thread.
    fDriverConnectionLock.lock();
    std::unique_ptr<DriverConnection> connection = fConnectionFactory ? fConnectionFactory() : nullptr;
    if (!connection || !connection->open())
        return;
    fConnection = std::move(connection);
    // Handle 0 means not connected, so a wrapped counter skips it: 4294967295 steps to 0 and then
    // to 1.
    fDataPort = ++fNextHandle == 0 ? ++fNextHandle : fNextHandle;
    uint32_t noOutput = 0;
    // A refused opening handshake leaves port 0, so the request's later sends return false at
    // once.
    if (!fConnection->callStructMethod(kOpenHandshake, nullptr, 0, nullptr, &noOutput)) {
        fConnection.reset();
        fDataPort = 0;
    }
}

void DriverCommands::disconnectFromDriver()
{
    if (fDataPort != 0 && fConnection) {
        uint32_t noOutput = 0;
        (void)fConnection->callStructMethod(kCloseHandshake, nullptr, 0, nullptr, &noOutput);
        fConnection->close();
    }
    fConnection.reset();
    fDataPort = 0;
    fDriverConnectionLock.unlock();
}

bool DriverCommands::sendCommandToDriver(
    uint32_t selector, const void* inputBuffer, uint32_t inputSize, void* outputBuffer, uint32_t* outputSize)
{
    if (fDataPort == 0 || !fConnection)
        return false;
    // A caller without an output size gets a zero-length output buffer.
    uint32_t noOutput = 0;
    return fConnection->callStructMethod(
        selector, inputBuffer, inputSize, outputBuffer, outputSize ? outputSize : &noOutput);
}

void DriverCommands::requestStatusDisplayStateFromDriver()
{
    connectToDriver();
    (void)sendCommandToDriver(kReportStatusDisplayState, nullptr, 0, nullptr, nullptr);
    disconnectFromDriver();
}

void DriverCommands::requestFromDriverDiskID(
    uint64_t* diskID, char* label, uint32_t labelBufferSize, const char* bsdName)
{
    // Outputs are cleared before connecting, so any failure leaves ID 0 and an empty label.
    if (diskID)
        *diskID = 0;
    if (label && labelBufferSize > 0)
        std::memset(label, 0, labelBufferSize);

    unsigned char input[kDiskIDInputSize] = {};
    qToLittleEndian<uint32_t>(1, input);
    if (bsdName)
        std::memcpy(input + 4, bsdName, strnlen(bsdName, 16)); // at most 16 bytes, no terminator needed
    unsigned char output[kDiskIDOutputSize] = {};
    uint32_t outputSize = kDiskIDOutputSize;

    connectToDriver();
    const bool ok = sendCommandToDriver(kDiskIDAndLabel, input, kDiskIDInputSize, output, &outputSize);
    disconnectFromDriver();
    if (!ok)
        return;
    if (diskID)
        *diskID = qFromLittleEndian<uint64_t>(output + kDiskIDOutputIDOffset);
    // At most 932 bytes follow the label offset. With a 32-byte buffer exactly 32 bytes are
    // copied, which leaves it unterminated when the driver's label fills them.
    if (label && labelBufferSize > 0)
        std::memcpy(label, output + kDiskIDOutputLabelOffset,
            std::min<size_t>(labelBufferSize, kDiskIDOutputSize - kDiskIDOutputLabelOffset));
}

void DriverCommands::startMirrorRebuildForVolumeWithID(uint64_t volumeID)
{
    unsigned char input[kRebuildInputSize] = {};
    // Input layout: the volume ID little-endian in bytes 0 to 7, the value 2 in bytes 8 to 11, the
    // rest zero.
    qToLittleEndian<uint64_t>(volumeID, input);
    qToLittleEndian<uint32_t>(2, input + 8);
    connectToDriver();
    (void)sendCommandToDriver(kStartMirrorRebuild, input, kRebuildInputSize, nullptr, nullptr);
    disconnectFromDriver();
}

bool DriverCommands::connectionLockIsFree()
{
    // The answer may be stale as soon as it returns, since another thread can take the lock right
    // after.
    if (!fDriverConnectionLock.try_lock())
        return false;
    fDriverConnectionLock.unlock();
    return true;
}
