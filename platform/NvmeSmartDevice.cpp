#include "platform/NvmeSmartDevice.h"
#include "platform/SmartDevice.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

NvmeAdminCommand NvmeGetLogPageCommand(uint8_t logId, uint32_t length, uint32_t nsid)
{
    NvmeAdminCommand command;
    command.opcode = kNvmeAdminGetLogPage;
    command.nsid = nsid;
    const uint32_t dwordsMinusOne = length / 4 - 1;
    command.cdw10 = ((dwordsMinusOne & 0xFFFF) << 16) | logId;
    command.dataLength = length;
    return command;
}

NvmeAdminCommand NvmeIdentifyCommand(uint8_t cns, uint32_t nsid)
{
    NvmeAdminCommand command;
    command.opcode = kNvmeAdminIdentify;
    command.nsid = nsid;
    command.cdw10 = cns;
    command.dataLength = kNvmeIdentifySize;
    return command;
}

nvme_admin_cmd NvmeAdminPassthru(const NvmeAdminCommand& command, void* data)
{
    nvme_admin_cmd request;
    std::memset(&request, 0, sizeof request);
    request.opcode = command.opcode;
    request.nsid = command.nsid;
    request.addr = reinterpret_cast<uintptr_t>(data);
    request.data_len = command.dataLength;
    request.cdw10 = command.cdw10;
    return request;
}

int NvmeSmartDevice::run(const NvmeAdminCommand& command, QByteArray* page)
{
    QByteArray buffer(int(command.dataLength), '\0');
    if (const int error = execute(command, reinterpret_cast<uint8_t*>(buffer.data())))
        return error;
    *page = buffer;
    return 0;
}

int NvmeSmartDevice::getHealthLog(QByteArray* page)
{
    return run(NvmeGetLogPageCommand(kNvmeLogHealthInformation, kNvmeHealthLogSize), page);
}

int NvmeSmartDevice::identifyController(QByteArray* page)
{
    return run(NvmeIdentifyCommand(kNvmeIdentifyController, 0), page);
}

int NvmeSmartDevice::identifyNamespace(uint32_t nsid, QByteArray* page)
{
    return run(NvmeIdentifyCommand(kNvmeIdentifyNamespace, nsid), page);
}

std::unique_ptr<LinuxNvmeSmartDevice> LinuxNvmeSmartDevice::open(const QString& devicePath, int* error)
{
    const QByteArray path = devicePath.toLocal8Bit();
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<LinuxNvmeSmartDevice>(new LinuxNvmeSmartDevice(fd));
}

LinuxNvmeSmartDevice::~LinuxNvmeSmartDevice()
{
    ::close(fFD);
}

int LinuxNvmeSmartDevice::execute(const NvmeAdminCommand& command, uint8_t* data)
{
    nvme_admin_cmd request = NvmeAdminPassthru(command, data);
    const int result = ::ioctl(fFD, NVME_IOCTL_ADMIN_CMD, &request);
    if (result < 0)
        return errno;
    // A positive result is the NVMe completion status: the controller refused the command.
    if (result > 0)
        return SmartDeviceError::kDeviceFailed;
    return 0;
}

ReplayNvmeSmartDevice::ReplayNvmeSmartDevice(
    QByteArray healthLog, QByteArray identifyController, QByteArray identifyNamespace, int failingOpcode, int failure)
    : fHealthLog(std::move(healthLog)),
      fIdentifyController(std::move(identifyController)),
      fIdentifyNamespace(std::move(identifyNamespace)),
      fFailingOpcode(failingOpcode),
      fFailure(failure)
{
}

int ReplayNvmeSmartDevice::execute(const NvmeAdminCommand& command, uint8_t* data)
{
    fCommands.push_back(command);
    if (fObserver)
        fObserver(command);
    if (command.opcode == fFailingOpcode)
        return fFailure;
    const QByteArray* page = nullptr;
    if (command.opcode == kNvmeAdminGetLogPage && (command.cdw10 & 0xFF) == kNvmeLogHealthInformation)
        page = &fHealthLog;
    else if (command.opcode == kNvmeAdminIdentify && command.cdw10 == kNvmeIdentifyController)
        page = &fIdentifyController;
    else if (command.opcode == kNvmeAdminIdentify && command.cdw10 == kNvmeIdentifyNamespace)
        page = &fIdentifyNamespace;
    if (!page)
        return SmartDeviceError::kDeviceFailed;
    if (page->size() < qsizetype(command.dataLength))
        return SmartDeviceError::kShortTransfer;
    std::memcpy(data, page->constData(), command.dataLength);
    return 0;
}
