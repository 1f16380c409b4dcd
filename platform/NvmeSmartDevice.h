#pragma once
// The admin commands the agent sends to an NVMe disk: Get Log Page for the SMART / health
// information log and Identify for the controller and namespace pages. Encoding is pure; a device
// only executes the commands.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <linux/nvme_ioctl.h>

constexpr uint8_t kNvmeAdminGetLogPage = 0x02;
constexpr uint8_t kNvmeAdminIdentify = 0x06;
constexpr uint8_t kNvmeLogHealthInformation = 0x02;
constexpr uint8_t kNvmeIdentifyNamespace = 0x00;
constexpr uint8_t kNvmeIdentifyController = 0x01;
constexpr uint32_t kNvmeAllNamespaces = 0xFFFFFFFF;
constexpr size_t kNvmeHealthLogSize = 512;
constexpr size_t kNvmeIdentifySize = 4096;

struct NvmeAdminCommand {
    uint8_t opcode = 0;
    uint32_t nsid = 0;
    uint32_t cdw10 = 0;
    uint32_t dataLength = 0;
};

// Get Log Page: dword 10 holds the log identifier and the number of dwords minus one (lower 16
// bits of the count in bits 31-16).
NvmeAdminCommand NvmeGetLogPageCommand(uint8_t logId, uint32_t length, uint32_t nsid = kNvmeAllNamespaces);
// Identify: dword 10 holds the CNS value; 4096 bytes.
NvmeAdminCommand NvmeIdentifyCommand(uint8_t cns, uint32_t nsid);

// The kernel's admin pass-through request for the command and its data buffer.
nvme_admin_cmd NvmeAdminPassthru(const NvmeAdminCommand& command, void* data);

class NvmeSmartDevice {
public:
    virtual ~NvmeSmartDevice() = default;

    // Each returns 0 or a positive errno; the page receives exactly the command's length.
    int getHealthLog(QByteArray* page);
    int identifyController(QByteArray* page);
    int identifyNamespace(uint32_t nsid, QByteArray* page);

protected:
    virtual int execute(const NvmeAdminCommand& command, uint8_t* data) = 0;

private:
    int run(const NvmeAdminCommand& command, QByteArray* page);
};

// The Linux device: /dev/<name> opened read-only, commands through NVME_IOCTL_ADMIN_CMD.
class LinuxNvmeSmartDevice : public NvmeSmartDevice {
public:
    static std::unique_ptr<LinuxNvmeSmartDevice> open(const QString& devicePath, int* error);
    ~LinuxNvmeSmartDevice() override;

protected:
    int execute(const NvmeAdminCommand& command, uint8_t* data) override;

private:
    explicit LinuxNvmeSmartDevice(int fd) : fFD(fd) { }
    int fFD;
};

// Answers from fixed pages and records every command it was given. A page shorter than the
// command's length makes the command fail with a short transfer.
class ReplayNvmeSmartDevice : public NvmeSmartDevice {
public:
    ReplayNvmeSmartDevice(QByteArray healthLog, QByteArray identifyController, QByteArray identifyNamespace,
        int failingOpcode = -1, int failure = 5);
    void setObserver(std::function<void(const NvmeAdminCommand&)> observer) { fObserver = std::move(observer); }

    const std::vector<NvmeAdminCommand>& commands() const { return fCommands; }

protected:
    int execute(const NvmeAdminCommand& command, uint8_t* data) override;

private:
    QByteArray fHealthLog;
    QByteArray fIdentifyController;
    QByteArray fIdentifyNamespace;
    int fFailingOpcode;
    int fFailure;
    std::vector<NvmeAdminCommand> fCommands;
    std::function<void(const NvmeAdminCommand&)> fObserver;
};
