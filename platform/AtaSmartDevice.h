#pragma once
// The SMART feature set of an ATA disk. The commands are sent as ATA PASS-THROUGH (16) SCSI
// commands, which the kernel's libata and most USB bridges translate to ATA. The encoding
// functions are pure so they can be checked without a device; a device only executes them.
#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <scsi/sg.h>

// SMART feature codes (the FEATURE register of command B0h).
enum AtaSmartFeature : uint8_t {
    kAtaSmartReadData = 0xD0,
    kAtaSmartReadThresholds = 0xD1,
    kAtaSmartAttributeAutosave = 0xD2,
    kAtaSmartExecuteOfflineImmediate = 0xD4,
    kAtaSmartEnableOperations = 0xD8,
    kAtaSmartDisableOperations = 0xD9,
    kAtaSmartReturnStatus = 0xDA,
};

constexpr uint8_t kAtaSmartCommand = 0xB0;
constexpr uint8_t kAtaIdentifyDevice = 0xEC;
constexpr uint8_t kAtaCheckPowerMode = 0xE5;
constexpr size_t kAtaSmartDataSize = 512;

// The registers of one command: a SMART command (B0h with the SMART signature in LBA mid/high)
// unless another command code is given.
struct AtaSmartCommand {
    uint8_t command = kAtaSmartCommand;
    uint8_t feature = 0;
    uint8_t sectorCount = 0;
    uint8_t lbaLow = 0;
    bool dataIn = false;         // reads one 512-byte sector (PIO data-in)
    bool checkCondition = false; // asks for the result registers back in the sense data
};

// The registers a device returns (the ATA status return descriptor).
struct AtaResultRegisters {
    uint8_t error = 0;
    uint8_t status = 0;
    uint8_t sectorCount = 0;
    uint8_t lbaLow = 0;
    uint8_t lbaMid = 0;
    uint8_t lbaHigh = 0;
    uint8_t device = 0;
};

AtaSmartCommand AtaSmartEnableOperationsCommand(bool enable);
AtaSmartCommand AtaSmartAttributeAutosaveCommand(bool enable);
AtaSmartCommand AtaSmartReturnStatusCommand();
AtaSmartCommand AtaSmartReadDataCommand();
AtaSmartCommand AtaSmartReadThresholdsCommand();
// Short (subcommand 01h) or extended (02h) self-test routine in off-line mode. The agent itself
// never sends it: reading a disk starts nothing on it.
AtaSmartCommand AtaSmartExecuteOfflineImmediateCommand(bool extended);
// IDENTIFY DEVICE (ECh): one 512-byte page, answered from the device's memory.
AtaSmartCommand AtaIdentifyDeviceCommand();
// CHECK POWER MODE (E5h): the power mode in the returned sector count; wakes nothing.
AtaSmartCommand AtaCheckPowerModeCommand();

// What IDENTIFY DEVICE says about SMART: word 82 bit 0 (feature set supported) and word 85 bit 0
// (enabled). Words of 0000h or FFFFh are not valid and read as none.
struct AtaIdentifySMART {
    std::optional<bool> supported;
    std::optional<bool> enabled;
};
AtaIdentifySMART AtaIdentifySMARTState(const QByteArray& identify);

// The power mode CHECK POWER MODE reports, in the order smartd's -n option names them: a disk
// that does not answer is taken to be asleep.
enum class AtaPowerMode { Sleep, Standby, Idle, Active };
AtaPowerMode AtaPowerModeFromCount(uint8_t sectorCount);
const char* AtaPowerModeName(AtaPowerMode mode); // "sleep", "standby", "idle", "active"

// The 16-byte ATA PASS-THROUGH CDB (opcode 85h) for the command: LBA mid/high carry the SMART
// signature 4Fh/C2h.
std::array<uint8_t, 16> AtaPassThrough16Cdb(const AtaSmartCommand& command);

// The SG_IO request for the CDB; data (512 bytes) only for data-in commands.
sg_io_hdr_t AtaSgIoHeader(
    const AtaSmartCommand& command, uint8_t* cdb, uint8_t* data, uint8_t* sense, uint8_t senseSize);

// The result registers from sense data: the ATA status return descriptor of descriptor-format
// sense, or the fields of fixed-format sense. None when the sense carries no registers.
std::optional<AtaResultRegisters> AtaResultRegistersFromSense(const uint8_t* sense, size_t length);

// The sense key of fixed or descriptor sense data; 0 when there is none.
uint8_t SenseKeyFromSense(const uint8_t* sense, size_t length);

class AtaSmartDevice {
public:
    virtual ~AtaSmartDevice() = default;

    // Each returns 0 or a positive errno.
    int enableOperations(bool enable);
    int setAttributeAutosave(bool enable);
    // *thresholdExceeded from the returned LBA mid/high: F4h/2Ch exceeded, 4Fh/C2h not; any other
    // answer is an error.
    int returnStatus(bool* thresholdExceeded);
    // *page receives exactly 512 bytes.
    int readData(QByteArray* page);
    int readThresholds(QByteArray* page);
    int executeOfflineImmediate(bool extended);
    // *page receives the 512-byte IDENTIFY DEVICE data.
    int identify(QByteArray* page);
    // *sectorCount receives the power-mode code (00h standby, 80h idle, FFh active, ...).
    int checkPowerMode(uint8_t* sectorCount);

protected:
    // Executes one command. data holds 512 bytes for data-in commands; registers receives the
    // result registers for check-condition commands (an error when the device gives none).
    virtual int execute(const AtaSmartCommand& command, uint8_t* data, AtaResultRegisters* registers) = 0;
};

// The Linux device: /dev/<name> opened read-only, commands through SG_IO.
class LinuxAtaSmartDevice : public AtaSmartDevice {
public:
    // None with *error (errno) when the device node cannot be opened.
    static std::unique_ptr<LinuxAtaSmartDevice> open(const QString& devicePath, int* error);
    ~LinuxAtaSmartDevice() override;

protected:
    int execute(const AtaSmartCommand& command, uint8_t* data, AtaResultRegisters* registers) override;

private:
    explicit LinuxAtaSmartDevice(int fd) : fFD(fd) { }
    int fFD;
};

// What a replayed ATA disk is like beyond its SMART data page.
struct ReplayAtaState {
    bool smartSupported = true;  // IDENTIFY word 82 bit 0
    bool smartEnabled = true;    // word 85 bit 0; SMART ENABLE/DISABLE change it
    uint8_t powerMode = 0xFF;    // CHECK POWER MODE answer; any command but that one wakes the disk
    bool powerModeFails = false; // the disk does not answer CHECK POWER MODE (asleep)
};

// A 512-byte IDENTIFY DEVICE page with the given SMART words, model, serial and firmware texts.
QByteArray AtaIdentifyPage(bool smartSupported, bool smartEnabled, const QByteArray& model = "Replay ATA Disk",
    const QByteArray& serial = "REPLAY0001", const QByteArray& firmware = "1.0");

// Answers from fixed bytes and records every command it was given. Like a real disk, it refuses
// SMART commands other than ENABLE while SMART is switched off.
class ReplayAtaSmartDevice : public AtaSmartDevice {
public:
    // An empty or short data page makes READ DATA fail with a short transfer. failingFeature is a
    // SMART feature code, or the command code of another command, that fails.
    ReplayAtaSmartDevice(QByteArray smartData, bool thresholdExceeded, int failingFeature = -1, int failure = 5,
        ReplayAtaState state = {});
    const ReplayAtaState& state() const { return fState; }
    // Also hands every command to observer (for a journal kept beyond the device's life).
    void setObserver(std::function<void(const AtaSmartCommand&)> observer) { fObserver = std::move(observer); }
    // Hands the disk's state to sink after every command (so it can outlive the device).
    void setStateSink(std::function<void(const ReplayAtaState&)> sink) { fStateSink = std::move(sink); }

    const std::vector<AtaSmartCommand>& commands() const { return fCommands; }

protected:
    int execute(const AtaSmartCommand& command, uint8_t* data, AtaResultRegisters* registers) override;

private:
    QByteArray fSmartData;
    bool fThresholdExceeded;
    int fFailingFeature;
    int fFailure;
    ReplayAtaState fState;
    std::vector<AtaSmartCommand> fCommands;
    std::function<void(const AtaSmartCommand&)> fObserver;
    std::function<void(const ReplayAtaState&)> fStateSink;
    int run(const AtaSmartCommand& command, uint8_t* data, AtaResultRegisters* registers);
};
