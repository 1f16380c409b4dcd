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

AtaSmartCommand AtaSmartReadThresholdsCommand()
{
    AtaSmartCommand command = nonData(kAtaSmartReadThresholds, 1);
    command.dataIn = true;
    return command;
}

AtaSmartCommand AtaSmartExecuteOfflineImmediateCommand(bool extended)
{
    return nonData(kAtaSmartExecuteOfflineImmediate, 0, extended ? 0x02 : 0x01);
}

AtaSmartCommand AtaIdentifyDeviceCommand()
{
    AtaSmartCommand command = nonData(0, 1);
    command.command = kAtaIdentifyDevice;
    command.dataIn = true;
    return command;
}

AtaSmartCommand AtaCheckPowerModeCommand()
{
    AtaSmartCommand command = nonData(0);
    command.command = kAtaCheckPowerMode;
    command.checkCondition = true;
    return command;
}

AtaIdentifySMART AtaIdentifySMARTState(const QByteArray& identify)
{
    AtaIdentifySMART state;
    if (identify.size() < int(kAtaSmartDataSize))
        return state;
    auto word = [&](int index) {
        return uint16_t(uint8_t(identify[2 * index]) | (uint8_t(identify[2 * index + 1]) << 8));
    };
    auto valid = [](uint16_t value) { return value != 0x0000 && value != 0xFFFF; };
    if (valid(word(82)))
        state.supported = (word(82) & 1) != 0;
    if (valid(word(85)))
        state.enabled = (word(85) & 1) != 0;
    return state;
}

AtaPowerMode AtaPowerModeFromCount(uint8_t sectorCount)
{
    switch (sectorCount) {
    case 0x00: // standby
    case 0x01: // standby_y
        return AtaPowerMode::Standby;
    case 0x80: // idle, idle_a/b/c
    case 0x81:
    case 0x82:
    case 0x83:
        return AtaPowerMode::Idle;
    default:
        return AtaPowerMode::Active;
    }
}

const char* AtaPowerModeName(AtaPowerMode mode)
{
    switch (mode) {
    case AtaPowerMode::Sleep:
        return "sleep";
    case AtaPowerMode::Standby:
        return "standby";
    case AtaPowerMode::Idle:
        return "idle";
    case AtaPowerMode::Active:
        break;
    }
    return "active";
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
    if (command.command == kAtaSmartCommand) {
        cdb[10] = kSmartLbaMid;
        cdb[12] = kSmartLbaHigh;
    }
    cdb[13] = 0;
    cdb[14] = command.command;
    return cdb;
}

sg_io_hdr_t AtaSgIoHeader(
    const AtaSmartCommand& command, uint8_t* cdb, uint8_t* data, uint8_t* sense, uint8_t senseSize)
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

int AtaSmartDevice::readThresholds(QByteArray* page)
{
    QByteArray buffer(int(kAtaSmartDataSize), '\0');
    if (const int error = execute(AtaSmartReadThresholdsCommand(), reinterpret_cast<uint8_t*>(buffer.data()), nullptr))
        return error;
    *page = buffer;
    return 0;
}

int AtaSmartDevice::executeOfflineImmediate(bool extended)
{
    return execute(AtaSmartExecuteOfflineImmediateCommand(extended), nullptr, nullptr);
}

int AtaSmartDevice::identify(QByteArray* page)
{
    QByteArray buffer(int(kAtaSmartDataSize), '\0');
    if (const int error = execute(AtaIdentifyDeviceCommand(), reinterpret_cast<uint8_t*>(buffer.data()), nullptr))
        return error;
    *page = buffer;
    return 0;
}

int AtaSmartDevice::checkPowerMode(uint8_t* sectorCount)
{
    AtaResultRegisters registers;
    if (const int error = execute(AtaCheckPowerModeCommand(), nullptr, &registers))
        return error;
    *sectorCount = registers.sectorCount;
    return 0;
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
    if (result && (result->status & 0x01)) // ERR bit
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

QByteArray AtaIdentifyPage(bool smartSupported, bool smartEnabled, const QByteArray& model, const QByteArray& serial,
    const QByteArray& firmware)
{
    QByteArray page(int(kAtaSmartDataSize), '\0');
    auto setWord = [&](int index, uint16_t value) {
        page[2 * index] = char(value & 0xFF);
        page[2 * index + 1] = char(value >> 8);
    };
    // ATA strings: space padded, two characters per word, the first in the high byte.
    auto setText = [&](int firstWord, int words, const QByteArray& text) {
        const QByteArray padded = text.leftJustified(words * 2, ' ', true);
        for (int i = 0; i < words; ++i)
            setWord(firstWord + i, uint16_t((uint8_t(padded[2 * i]) << 8) | uint8_t(padded[2 * i + 1])));
    };
    setText(10, 10, serial);
    setText(23, 4, firmware);
    setText(27, 20, model);
    setWord(82, uint16_t(0x4000 | (smartSupported ? 1 : 0)));
    setWord(85, uint16_t(0x4000 | (smartEnabled ? 1 : 0)));
    return page;
}

ReplayAtaSmartDevice::ReplayAtaSmartDevice(
    QByteArray smartData, bool thresholdExceeded, int failingFeature, int failure, ReplayAtaState state)
    : fSmartData(std::move(smartData)),
      fThresholdExceeded(thresholdExceeded),
      fFailingFeature(failingFeature),
      fFailure(failure),
      fState(state)
{
}

int ReplayAtaSmartDevice::execute(const AtaSmartCommand& command, uint8_t* data, AtaResultRegisters* registers)
{
    fCommands.push_back(command);
    if (fObserver)
        fObserver(command);
    const int result = run(command, data, registers);
    if (fStateSink)
        fStateSink(fState);
    return result;
}

int ReplayAtaSmartDevice::run(const AtaSmartCommand& command, uint8_t* data, AtaResultRegisters* registers)
{
    const bool smart = command.command == kAtaSmartCommand;
    if ((smart ? command.feature : command.command) == fFailingFeature)
        return fFailure;
    if (command.command == kAtaCheckPowerMode) {
        if (fState.powerModeFails)
            return SmartDeviceError::kDeviceFailed;
        *registers = AtaResultRegisters{};
        registers->status = 0x50;
        registers->sectorCount = fState.powerMode;
        return 0;
    }
    fState.powerMode = 0xFF; // any other command spins the disk up
    fState.powerModeFails = false;
    if (command.command == kAtaIdentifyDevice) {
        const QByteArray page = AtaIdentifyPage(fState.smartSupported, fState.smartEnabled);
        std::memcpy(data, page.constData(), kAtaSmartDataSize);
        return 0;
    }
    if (!smart || !fState.smartSupported)
        return SmartDeviceError::kDeviceFailed;
    if (command.feature == kAtaSmartEnableOperations || command.feature == kAtaSmartDisableOperations) {
        fState.smartEnabled = command.feature == kAtaSmartEnableOperations;
        return 0;
    }
    if (!fState.smartEnabled)
        return SmartDeviceError::kDeviceFailed; // aborted: SMART is off
    if (command.dataIn) {
        if (command.feature == kAtaSmartReadThresholds) {
            std::memset(data, 0, kAtaSmartDataSize);
            return 0;
        }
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
