#include "platform/AtaSmartDevice.h"
#include "platform/SmartDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr uint8_t kPassThrough16 = 0x85;
constexpr uint8_t kProtocolNonData = 3;
constexpr uint8_t kProtocolPioDataIn = 4;
constexpr uint8_t kSmartLbaMid = 0x4F;
constexpr uint8_t kSmartLbaHigh = 0xC2;
constexpr unsigned kTimeoutMilliseconds = 60000;

AtaSmartCommand nonData(uint8_t feature, uint8_t sectorCount = 0, uint8_t lbaLow = 0)
{
    AtaSmartCommand command;
    command.feature = feature;
    command.sectorCount = sectorCount;
    command.lbaLow = lbaLow;
    return command;
}

} // namespace

AtaSmartCommand AtaSmartEnableOperationsCommand(bool enable)
{
    return nonData(enable ? kAtaSmartEnableOperations : kAtaSmartDisableOperations);
}

AtaSmartCommand AtaSmartAttributeAutosaveCommand(bool enable)
{
    return nonData(kAtaSmartAttributeAutosave, enable ? 0xF1 : 0x00);
}

AtaSmartCommand AtaSmartReturnStatusCommand()
{
    AtaSmartCommand command = nonData(kAtaSmartReturnStatus);
    command.checkCondition = true;
    return command;
}

AtaSmartCommand AtaSmartReadDataCommand()
{
    AtaSmartCommand command = nonData(kAtaSmartReadData, 1);
    command.dataIn = true;
    return command;
}

AtaSmartCommand AtaSmartExecuteOfflineImmediateCommand(bool extended)
{
    return nonData(kAtaSmartExecuteOfflineImmediate, 0, extended ? 0x02 : 0x01);
}

std::array<uint8_t, 16> AtaPassThrough16Cdb(const AtaSmartCommand& command)
{
    std::array<uint8_t, 16> cdb{};
    cdb[0] = kPassThrough16;
    // Byte 1: protocol in bits 4-1, no 48-bit extension.
    cdb[1] = uint8_t((command.dataIn ? kProtocolPioDataIn : kProtocolNonData) << 1);
    // Byte 2: CK_COND (bit 5), T_DIR from the device (bit 3), length in blocks (bit 2), length in
    // the sector count field (bits 1-0).
    uint8_t flags = 0;
    if (command.checkCondition)
        flags |= 0x20;
    if (command.dataIn)
        flags |= 0x08 | 0x04 | 0x02;
    cdb[2] = flags;
    cdb[4] = command.feature;
    cdb[6] = command.sectorCount;
    cdb[8] = command.lbaLow;
    cdb[10] = kSmartLbaMid;
    cdb[12] = kSmartLbaHigh;
    cdb[13] = 0;
    cdb[14] = kAtaSmartCommand;
    return cdb;
}

sg_io_hdr_t AtaSgIoHeader(const AtaSmartCommand& command, uint8_t* cdb, uint8_t* data, uint8_t* sense,
                          uint8_t senseSize)
{
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.cmdp = cdb;
    header.cmd_len = 16;
    header.sbp = sense;
    header.mx_sb_len = senseSize;
    header.timeout = kTimeoutMilliseconds;
    if (command.dataIn) {
        header.dxfer_direction = SG_DXFER_FROM_DEV;
        header.dxferp = data;
        header.dxfer_len = kAtaSmartDataSize;
    } else {
        header.dxfer_direction = SG_DXFER_NONE;
    }
    return header;
}

uint8_t SenseKeyFromSense(const uint8_t* sense, size_t length)
{
    if (!sense || length < 3)
        return 0;
    const uint8_t responseCode = sense[0] & 0x7F;
    if (responseCode == 0x72 || responseCode == 0x73)
        return sense[1] & 0x0F;
    if (responseCode == 0x70 || responseCode == 0x71)
        return sense[2] & 0x0F;
    return 0;
}

std::optional<AtaResultRegisters> AtaResultRegistersFromSense(const uint8_t* sense, size_t length)
{
    if (!sense || length < 8)
        return std::nullopt;
    const uint8_t responseCode = sense[0] & 0x7F;
    if (responseCode == 0x72 || responseCode == 0x73) {
        // Descriptor format: walk the descriptors for the ATA status return descriptor (09h).
        const size_t end = std::min(length, size_t(8) + sense[7]);
        size_t offset = 8;
        while (offset + 2 <= end) {
            const uint8_t code = sense[offset];
            const size_t descriptorLength = size_t(sense[offset + 1]) + 2;
            if (offset + descriptorLength > end)
                break;
            if (code == 0x09 && descriptorLength >= 14) {
                const uint8_t* d = sense + offset;
                AtaResultRegisters registers;
                registers.error = d[3];
                registers.sectorCount = d[5];
                registers.lbaLow = d[7];
                registers.lbaMid = d[9];
                registers.lbaHigh = d[11];
                registers.device = d[12];
                registers.status = d[13];
                return registers;
            }
            offset += descriptorLength;
        }
        return std::nullopt;
    }
    if ((responseCode == 0x70 || responseCode == 0x71) && length >= 12) {
        // Fixed format: INFORMATION holds error, status, device and count; the command-specific
        // information holds the LBA bytes low to high after a flags byte.
        AtaResultRegisters registers;
        registers.error = sense[3];
        registers.status = sense[4];
        registers.device = sense[5];
        registers.sectorCount = sense[6];
        registers.lbaLow = sense[9];
        registers.lbaMid = sense[10];
        registers.lbaHigh = sense[11];
        return registers;
    }
    return std::nullopt;
}

int AtaSmartDevice::enableOperations(bool enable)
{
    return execute(AtaSmartEnableOperationsCommand(enable), nullptr, nullptr);
}

int AtaSmartDevice::setAttributeAutosave(bool enable)
{
    return execute(AtaSmartAttributeAutosaveCommand(enable), nullptr, nullptr);
}

int AtaSmartDevice::returnStatus(bool* thresholdExceeded)
{
    AtaResultRegisters registers;
    if (const int error = execute(AtaSmartReturnStatusCommand(), nullptr, &registers))
        return error;
    if (registers.lbaMid == 0xF4 && registers.lbaHigh == 0x2C) {
        *thresholdExceeded = true;
        return 0;
    }
    if (registers.lbaMid == kSmartLbaMid && registers.lbaHigh == kSmartLbaHigh) {
        *thresholdExceeded = false;
        return 0;
    }
    return SmartDeviceError::kDeviceFailed;
}

int AtaSmartDevice::readData(QByteArray* page)
{
    QByteArray buffer(int(kAtaSmartDataSize), '\0');
    if (const int error = execute(AtaSmartReadDataCommand(), reinterpret_cast<uint8_t*>(buffer.data()), nullptr))
        return error;
    *page = buffer;
    return 0;
}

int AtaSmartDevice::executeOfflineImmediate(bool extended)
{
    return execute(AtaSmartExecuteOfflineImmediateCommand(extended), nullptr, nullptr);
}

std::unique_ptr<LinuxAtaSmartDevice> LinuxAtaSmartDevice::open(const QString& devicePath, int* error)
{
    const QByteArray path = devicePath.toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<LinuxAtaSmartDevice>(new LinuxAtaSmartDevice(fd));
}

LinuxAtaSmartDevice::~LinuxAtaSmartDevice()
{
    ::close(fFD);
}

int LinuxAtaSmartDevice::execute(const AtaSmartCommand& command, uint8_t* data, AtaResultRegisters* registers)
{
    std::array<uint8_t, 16> cdb = AtaPassThrough16Cdb(command);
    uint8_t sense[64] = {};
    sg_io_hdr_t header = AtaSgIoHeader(command, cdb.data(), data, sense, sizeof sense);
    if (::ioctl(fFD, SG_IO, &header) < 0)
        return errno;
    const unsigned driverStatus = header.driver_status & 0x0F; // 8: sense data follows
    if (header.host_status != 0 || (driverStatus != 0 && driverStatus != 0x08))
        return SmartDeviceError::kDeviceFailed;
    const size_t senseLength = std::min<size_t>(header.sb_len_wr, sizeof sense);
    const uint8_t senseKey = SenseKeyFromSense(sense, senseLength);
    // With CK_COND a successful command ends in CHECK CONDITION with RECOVERED ERROR sense that
    // carries the registers; anything but no sense or recovered error is a refusal.
    if (senseKey != 0x00 && senseKey != 0x01)
        return SmartDeviceError::kDeviceFailed;
    if (header.status != 0 && header.status != 0x02)
        return SmartDeviceError::kDeviceFailed;
    const std::optional<AtaResultRegisters> result = AtaResultRegistersFromSense(sense, senseLength);
    if (result && (result->status & 0x01))  // ERR bit
        return SmartDeviceError::kDeviceFailed;
    if (command.dataIn && header.resid != 0)
        return SmartDeviceError::kShortTransfer;
    if (registers) {
        if (!result)
            return SmartDeviceError::kDeviceFailed;
        *registers = *result;
    }
    return 0;
}

ReplayAtaSmartDevice::ReplayAtaSmartDevice(QByteArray smartData, bool thresholdExceeded, int failingFeature, int failure)
    : fSmartData(std::move(smartData))
    , fThresholdExceeded(thresholdExceeded)
    , fFailingFeature(failingFeature)
    , fFailure(failure)
{
}

int ReplayAtaSmartDevice::execute(const AtaSmartCommand& command, uint8_t* data, AtaResultRegisters* registers)
{
    fCommands.push_back(command);
    if (fObserver)
        fObserver(command);
    if (command.feature == fFailingFeature)
        return fFailure;
    if (command.dataIn) {
        if (command.feature != kAtaSmartReadData || fSmartData.size() < int(kAtaSmartDataSize))
            return SmartDeviceError::kShortTransfer;
        std::memcpy(data, fSmartData.constData(), kAtaSmartDataSize);
    }
    if (registers) {
        *registers = AtaResultRegisters{};
        registers->status = 0x50;
        const bool exceeded = command.feature == kAtaSmartReturnStatus && fThresholdExceeded;
        registers->lbaMid = exceeded ? 0xF4 : 0x4F;
        registers->lbaHigh = exceeded ? 0x2C : 0xC2;
    }
    return 0;
}
