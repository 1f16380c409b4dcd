#pragma once
// Access to a disk's SMART commands. A SmartDeviceProvider opens the ATA or NVMe SMART device of
// a disk by its BSD name; the process uses one provider (Linux ioctls on a real machine, replay
// doubles in tests and in the simulation). Errors are reported as positive errno values (0 is
// success), so they never collide with the SMART layer's own negative codes.
#include "platform/AtaSmartDevice.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AtaSmartDevice;
class NvmeSmartDevice;

namespace SmartDeviceError {
// A device that answered but refused or failed the command.
constexpr int kDeviceFailed = 5; // EIO
// The transfer returned fewer bytes than the command asks for.
constexpr int kShortTransfer = 61; // ENODATA
// The BSD name cannot name a device node.
constexpr int kBadName = 22; // EINVAL
// No fixture or device for the name.
constexpr int kNoDevice = 19; // ENODEV
} // namespace SmartDeviceError

// "/dev/" + name for a plain device name (letters, digits, '_', '-', '.', not starting with a
// dot, at most 31 characters); empty for anything that could point elsewhere.
QString SmartDevicePath(const QString& bsdName);

class SmartDeviceProvider {
public:
    virtual ~SmartDeviceProvider() = default;

    // None with *error set (positive errno) when the device cannot be opened.
    virtual std::unique_ptr<AtaSmartDevice> openAta(const QString& bsdName, int* error) const = 0;
    virtual std::unique_ptr<NvmeSmartDevice> openNvme(const QString& bsdName, int* error) const = 0;

    // The process-wide provider; without a choice, the Linux one.
    static std::shared_ptr<const SmartDeviceProvider> shared();
    static void setShared(std::shared_ptr<const SmartDeviceProvider> provider);
};

// Opens /dev/<name> and talks to it with SG_IO and NVME_IOCTL_ADMIN_CMD (needs root).
class LinuxSmartDeviceProvider : public SmartDeviceProvider {
public:
    std::unique_ptr<AtaSmartDevice> openAta(const QString& bsdName, int* error) const override;
    std::unique_ptr<NvmeSmartDevice> openNvme(const QString& bsdName, int* error) const override;
};

// What a replayed disk answers. Empty pages make the matching command fail.
struct AtaSmartFixture {
    QByteArray smartData;           // the 512-byte SMART data page
    bool thresholdExceeded = false; // RETURN STATUS answer
    int failingCommand = -1;        // SMART feature code (0xD0, 0xDA, ...) or other command code
                                    // (0xEC, 0xE5) that fails, -1 none
    int failure = SmartDeviceError::kDeviceFailed;
    bool smartSupported = true; // IDENTIFY word 82 bit 0
    bool smartEnabled = true;   // SMART switched on (IDENTIFY word 85 bit 0)
    uint8_t powerMode = 0xFF;   // CHECK POWER MODE answer (00h standby, 80h idle, FFh active)
    bool asleep = false;        // CHECK POWER MODE gets no answer
};

struct NvmeSmartFixture {
    QByteArray healthLog;          // log page 02h, 512 bytes
    QByteArray identifyController; // 4096 bytes
    QByteArray identifyNamespace;  // 4096 bytes
    int failingOpcode = -1;        // admin opcode (0x02, 0x06) that fails, -1 none
    int failure = SmartDeviceError::kDeviceFailed;
};

// Devices that replay fixtures, by BSD name.
class ReplaySmartDeviceProvider : public SmartDeviceProvider {
public:
    ReplaySmartDeviceProvider();
    void addAta(const QString& bsdName, AtaSmartFixture fixture);
    void addNvme(const QString& bsdName, NvmeSmartFixture fixture);

    // A folder of byte files per disk, named after the BSD name:
    //   <name>.ata-smart       512-byte ATA SMART data page
    //   <name>.ata-exceeded    present when RETURN STATUS reports the threshold exceeded
    //   <name>.ata-standby     present when the disk is in standby (CHECK POWER MODE 00h)
    //   <name>.nvme-log        512-byte NVMe health log
    //   <name>.nvme-ctrl       4096-byte identify controller page (zeros when absent)
    //   <name>.nvme-ns         4096-byte identify namespace page (zeros when absent)
    static std::shared_ptr<ReplaySmartDeviceProvider> fromFolder(const QString& folder);

    std::unique_ptr<AtaSmartDevice> openAta(const QString& bsdName, int* error) const override;
    std::unique_ptr<NvmeSmartDevice> openNvme(const QString& bsdName, int* error) const override;

    // Every ATA SMART feature code (other ATA commands: their command code) and NVMe admin opcode
    // sent to the disk so far, in order, as "ata:D8", "ata:EC" and "nvme:02" texts. The state a
    // command changed (SMART switched on or off, the disk woken) lasts for later opens.
    QStringList journal(const QString& bsdName) const;
    void clearJournal();
    // The ATA disk's state after the commands sent so far; none before its first command.
    std::optional<ReplayAtaState> ataState(const QString& bsdName) const;

private:
    QHash<QString, AtaSmartFixture> fAta;
    QHash<QString, NvmeSmartFixture> fNvme;
    struct Journal;
    std::shared_ptr<Journal> fJournal;
};
