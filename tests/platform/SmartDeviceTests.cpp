/*
 * Checks how ATA SMART and NVMe admin commands are encoded for Linux pass-through and how their
 * answers are decoded, then exercises the replay and Linux devices and the replay provider. The
 * ATA path goes from a command value to a 16-byte ATA PASS-THROUGH CDB and an sg_io_hdr_t, and
 * comes back through sense data parsed into result registers and a sense key. The NVMe path goes
 * from an admin command value to an nvme_admin_cmd. The replay devices answer from fixed pages,
 * keep some drive state and record each command, while the Linux devices report errno from the
 * ioctls.
 */
#include "platform/AtaSmartDevice.h"
#include "platform/NvmeSmartDevice.h"
#include "platform/SmartDevice.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

TEST(AtaSmartDevice, PassThroughCdbForEachSmartCommand)
{
    struct Case {
        AtaSmartCommand command;
        uint8_t byte1, byte2, feature, count, lbaLow;
    };
    const Case cases[] = {
        {AtaSmartEnableOperationsCommand(true), 0x06, 0x00, 0xD8, 0x00, 0x00},
        {AtaSmartEnableOperationsCommand(false), 0x06, 0x00, 0xD9, 0x00, 0x00},
        {AtaSmartAttributeAutosaveCommand(true), 0x06, 0x00, 0xD2, 0xF1, 0x00},
        {AtaSmartAttributeAutosaveCommand(false), 0x06, 0x00, 0xD2, 0x00, 0x00},
        {AtaSmartReturnStatusCommand(), 0x06, 0x20, 0xDA, 0x00, 0x00}, // CK_COND for the registers
        {AtaSmartReadDataCommand(), 0x08, 0x0E, 0xD0, 0x01, 0x00},     // PIO in, one block
        {AtaSmartExecuteOfflineImmediateCommand(false), 0x06, 0x00, 0xD4, 0x00, 0x01},
        {AtaSmartExecuteOfflineImmediateCommand(true), 0x06, 0x00, 0xD4, 0x00, 0x02},
    };
    for (const Case& c : cases) {
        const std::array<uint8_t, 16> cdb = AtaPassThrough16Cdb(c.command);
        SCOPED_TRACE(int(c.feature));
        EXPECT_EQ(cdb[0], 0x85);
        EXPECT_EQ(cdb[1], c.byte1);
        EXPECT_EQ(cdb[2], c.byte2);
        EXPECT_EQ(cdb[3], 0);
        EXPECT_EQ(cdb[4], c.feature);
        EXPECT_EQ(cdb[6], c.count);
        EXPECT_EQ(cdb[8], c.lbaLow);
        // Every SMART command carries 4Fh and C2h in LBA mid and high, which IDENTIFY and CHECK
        // POWER MODE leave at zero.
        EXPECT_EQ(cdb[10], 0x4F);
        EXPECT_EQ(cdb[12], 0xC2);
        EXPECT_EQ(cdb[14], 0xB0);
    }
}

TEST(AtaSmartDevice, IdentifyAndCheckPowerModeAreNotSmartCommands)
{
    const std::array<uint8_t, 16> identify = AtaPassThrough16Cdb(AtaIdentifyDeviceCommand());
    EXPECT_EQ(identify[1], 0x08); // PIO data-in
    EXPECT_EQ(identify[2], 0x0E);
    EXPECT_EQ(identify[6], 0x01);
    EXPECT_EQ(identify[10], 0x00); // no SMART signature
    EXPECT_EQ(identify[12], 0x00);
    EXPECT_EQ(identify[14], 0xEC);
    const std::array<uint8_t, 16> power = AtaPassThrough16Cdb(AtaCheckPowerModeCommand());
    EXPECT_EQ(power[1], 0x06); // non-data
    EXPECT_EQ(power[2], 0x20); // CK_COND: the mode comes back in the sector count
    EXPECT_EQ(power[4], 0x00);
    EXPECT_EQ(power[10], 0x00);
    EXPECT_EQ(power[14], 0xE5);
    const std::array<uint8_t, 16> thresholds = AtaPassThrough16Cdb(AtaSmartReadThresholdsCommand());
    EXPECT_EQ(thresholds[4], 0xD1);
    // READ THRESHOLDS differs from READ DATA only in its feature, D1h instead of D0h.
    EXPECT_EQ(thresholds[14], 0xB0);
}

TEST(AtaSmartDevice, IdentifySmartWordsAndPowerModes)
{
    struct Case {
        bool supported, enabled;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, false}}) {
        // The bool pair builds an identify page with the SMART supported and enabled bits set as
        // asked, and the state must read them back unchanged.
        const AtaIdentifySMART state = AtaIdentifySMARTState(AtaIdentifyPage(c.supported, c.enabled));
        EXPECT_EQ(state.supported, c.supported);
        EXPECT_EQ(state.enabled, c.enabled);
    }
    // Words 0000h and FFFFh carry no information; a short page none at all.
    QByteArray blank = AtaIdentifyPage(true, true);
    // Bytes 164-165 are word 82 and bytes 170-171 word 85. FFFFh and 0000h there count as no
    // information, so both flags read false rather than taking bit 0 of FFFFh.
    blank[164] = blank[165] = char(0xFF);
    blank[170] = blank[171] = 0;
    EXPECT_FALSE(AtaIdentifySMARTState(blank).supported);
    EXPECT_FALSE(AtaIdentifySMARTState(blank).enabled);
    // A 100-byte page cannot reach word 82, so SMART support reads as not supported.
    EXPECT_FALSE(AtaIdentifySMARTState(QByteArray(100, 1)).supported);

    const std::pair<uint8_t, AtaPowerMode> modes[] = {
        {0x00, AtaPowerMode::Standby},
        {0x01, AtaPowerMode::Standby},
        {0x80, AtaPowerMode::Idle},
        {0x83, AtaPowerMode::Idle},
        {0xFF, AtaPowerMode::Active},
        {0x40, AtaPowerMode::Active},
    };
    for (const auto& [count, mode] : modes)
        EXPECT_EQ(AtaPowerModeFromCount(count), mode) << int(count);
}

TEST(AtaSmartDevice, SgIoHeaderDirectionAndLength)
{
    uint8_t cdb[16] = {}, data[512] = {}, sense[32] = {};
    const sg_io_hdr_t read = AtaSgIoHeader(AtaSmartReadDataCommand(), cdb, data, sense, sizeof sense);
    EXPECT_EQ(read.interface_id, 'S');
    EXPECT_EQ(read.cmd_len, 16);
    // The transfer direction and length come from the command: READ DATA reads 512 bytes from the
    // device, and RETURN STATUS moves none.
    EXPECT_EQ(read.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(read.dxfer_len, 512u);
    EXPECT_EQ(read.dxferp, data);
    EXPECT_EQ(read.mx_sb_len, sizeof sense);
    const sg_io_hdr_t status = AtaSgIoHeader(AtaSmartReturnStatusCommand(), cdb, data, sense, sizeof sense);
    EXPECT_EQ(status.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(status.dxfer_len, 0u);
}

TEST(AtaSmartDevice, ResultRegistersFromSense)
{
    // Descriptor format, recovered error, ATA status return descriptor with F4h/2Ch.
    const uint8_t descriptor[] = {
        0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0x00, 0x00, 0, 0, 0, 0, 0, 0xF4, 0, 0x2C, 0x40, 0x50};
    std::optional<AtaResultRegisters> registers = AtaResultRegistersFromSense(descriptor, sizeof descriptor);
    ASSERT_TRUE(registers);
    EXPECT_EQ(registers->lbaMid, 0xF4);
    EXPECT_EQ(registers->lbaHigh, 0x2C);
    EXPECT_EQ(registers->status, 0x50);
    EXPECT_EQ(SenseKeyFromSense(descriptor, sizeof descriptor), 0x01);

    // Another descriptor first, then the ATA one.
    const uint8_t twoDescriptors[] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 18, 0x00, 0x02, 0xAA, 0xBB, 0x09, 0x0C, 0, 0, 0,
        0, 0, 0, 0, 0x4F, 0, 0xC2, 0x40, 0x50};
    registers = AtaResultRegistersFromSense(twoDescriptors, sizeof twoDescriptors);
    ASSERT_TRUE(registers);
    EXPECT_EQ(registers->lbaMid, 0x4F);
    EXPECT_EQ(registers->lbaHigh, 0xC2);

    // Fixed format: LBA bytes in the command-specific information.
    const uint8_t fixed[18] = {0x70, 0, 0x01, 0x00, 0x50, 0x40, 0x00, 10, 0x00, 0x00, 0xF4, 0x2C};
    registers = AtaResultRegistersFromSense(fixed, sizeof fixed);
    ASSERT_TRUE(registers);
    EXPECT_EQ(registers->lbaMid, 0xF4);
    EXPECT_EQ(registers->lbaHigh, 0x2C);
    EXPECT_EQ(SenseKeyFromSense(fixed, sizeof fixed), 0x01);

    // No ATA descriptor, a descriptor running past the end, no sense at all.
    const uint8_t none[] = {0x72, 0x05, 0x20, 0x00, 0, 0, 0, 4, 0x00, 0x02, 0xAA, 0xBB};
    // Descriptor sense without an ATA descriptor gives no registers, but its sense key, 05h here,
    // is still read.
    EXPECT_FALSE(AtaResultRegistersFromSense(none, sizeof none));
    // Cut to 16 bytes, the ATA descriptor that needs 22 runs past the end and is refused instead
    // of being read out of bounds.
    EXPECT_FALSE(AtaResultRegistersFromSense(descriptor, 16));
    EXPECT_FALSE(AtaResultRegistersFromSense(nullptr, 0));
    EXPECT_EQ(SenseKeyFromSense(none, sizeof none), 0x05);
}

TEST(AtaSmartDevice, ReplayAnswersStatusDataAndFailures)
{
    QByteArray page(512, '\x11');
    // The bool sets what RETURN STATUS reports as threshold exceeded, and the page is handed back
    // unchanged by readData.
    ReplayAtaSmartDevice healthy(page, false);
    bool exceeded = true;
    EXPECT_EQ(healthy.returnStatus(&exceeded), 0);
    EXPECT_FALSE(exceeded);
    QByteArray read;
    EXPECT_EQ(healthy.readData(&read), 0);
    EXPECT_EQ(read, page);

    ReplayAtaSmartDevice failing(page, true);
    EXPECT_EQ(failing.returnStatus(&exceeded), 0);
    EXPECT_TRUE(exceeded);

    ReplayAtaSmartDevice shortPage(QByteArray(100, '\0'), false);
    EXPECT_EQ(shortPage.readData(&read), SmartDeviceError::kShortTransfer);

    // Only the command named by the third argument fails, with the given errno; others still
    // succeed and every command is recorded.
    ReplayAtaSmartDevice refusing(page, false, kAtaSmartEnableOperations, EACCES);
    EXPECT_EQ(refusing.enableOperations(true), EACCES);
    EXPECT_EQ(refusing.setAttributeAutosave(true), 0);
    ASSERT_EQ(refusing.commands().size(), 2u);
    // The second recorded command is the autosave enable, so its sector count is F1h.
    EXPECT_EQ(refusing.commands()[1].sectorCount, 0xF1);

    // Like a real disk: with SMART off only ENABLE is taken; IDENTIFY tells the switch; a disk
    // in standby answers CHECK POWER MODE and wakes for anything else.
    ReplayAtaState offState;
    offState.smartEnabled = false;
    offState.powerMode = 0x00;
    ReplayAtaSmartDevice off(page, false, -1, 5, offState);
    uint8_t mode = 0xAA;
    // In standby CHECK POWER MODE answers 00h without waking the disk.
    EXPECT_EQ(off.checkPowerMode(&mode), 0);
    EXPECT_EQ(mode, 0x00);
    // With SMART off RETURN STATUS fails, but it still wakes the disk, which is why the next power
    // check answers FFh.
    EXPECT_EQ(off.returnStatus(&exceeded), SmartDeviceError::kDeviceFailed);
    EXPECT_EQ(off.checkPowerMode(&mode), 0);
    EXPECT_EQ(mode, 0xFF);
    QByteArray identify;
    EXPECT_EQ(off.identify(&identify), 0);
    EXPECT_EQ(AtaIdentifySMARTState(identify).enabled, std::optional<bool>(false));
    // Enabling SMART is the one SMART command taken while it is off, and afterwards status
    // succeeds and the state shows it on.
    EXPECT_EQ(off.enableOperations(true), 0);
    EXPECT_EQ(off.returnStatus(&exceeded), 0);
    EXPECT_TRUE(off.state().smartEnabled);
}

TEST(NvmeSmartDevice, AdminCommandFields)
{
    const NvmeAdminCommand log = NvmeGetLogPageCommand(kNvmeLogHealthInformation, 512);
    EXPECT_EQ(log.opcode, 0x02);
    // All-ones in nsid asks for the log over the whole controller rather than a single namespace.
    EXPECT_EQ(log.nsid, 0xFFFFFFFFu);
    // A 512-byte log is 128 dwords, so NUMD is 127 (7Fh) in bits 31-16 beside log identifier 02h.
    EXPECT_EQ(log.cdw10, 0x007F0002u); // 128 dwords - 1 in bits 31-16, log 02h
    EXPECT_EQ(log.dataLength, 512u);

    const NvmeAdminCommand controller = NvmeIdentifyCommand(kNvmeIdentifyController, 0);
    EXPECT_EQ(controller.opcode, 0x06);
    // The CNS value goes in cdw10: 1 for the controller, with nsid 0, and 0 for a namespace, with
    // the namespace number in nsid.
    EXPECT_EQ(controller.cdw10, 1u);
    EXPECT_EQ(controller.nsid, 0u);
    EXPECT_EQ(controller.dataLength, 4096u);

    const NvmeAdminCommand ns = NvmeIdentifyCommand(kNvmeIdentifyNamespace, 3);
    EXPECT_EQ(ns.cdw10, 0u);
    EXPECT_EQ(ns.nsid, 3u);

    uint8_t buffer[512];
    const nvme_admin_cmd request = NvmeAdminPassthru(log, buffer);
    EXPECT_EQ(request.opcode, 0x02);
    EXPECT_EQ(request.nsid, 0xFFFFFFFFu);
    EXPECT_EQ(request.cdw10, 0x007F0002u);
    EXPECT_EQ(request.data_len, 512u);
    // The passthru request carries the caller's buffer address, so the buffer must stay alive for
    // the ioctl.
    EXPECT_EQ(request.addr, reinterpret_cast<uintptr_t>(buffer));
    EXPECT_EQ(request.cdw11, 0u);
}

TEST(NvmeSmartDevice, ReplayPagesAndShortPages)
{
    QByteArray log(512, '\x01');
    // The three pages are the health log, controller identify and namespace identify, and the
    // 10-byte namespace page is shorter than the 4096 bytes asked for.
    ReplayNvmeSmartDevice device(log, QByteArray(4096, '\x02'), QByteArray(10, '\x03'));
    QByteArray page;
    EXPECT_EQ(device.getHealthLog(&page), 0);
    EXPECT_EQ(page, log);
    EXPECT_EQ(device.identifyController(&page), 0);
    EXPECT_EQ(page.size(), 4096);
    EXPECT_EQ(device.identifyNamespace(1, &page), SmartDeviceError::kShortTransfer);

    // Only the get-log-page command fails with EIO; empty identify pages are given for the others.
    ReplayNvmeSmartDevice refusing(log, {}, {}, kNvmeAdminGetLogPage, EIO);
    EXPECT_EQ(refusing.getHealthLog(&page), EIO);
}

TEST(SmartDevice, DevicePathOnlyForPlainNames)
{
    EXPECT_EQ(SmartDevicePath("sda"), "/dev/sda");
    EXPECT_EQ(SmartDevicePath("nvme0n1"), "/dev/nvme0n1");
    // Only plain names become /dev paths: empty, dot-led, slash-holding, space-holding and
    // 33-character names all give an empty path.
    for (const char* bad :
        {"", "..", ".hidden", "../etc/passwd", "sda/../../x", "a b", "abcdefghijklmnopqrstuvwxyz0123456"})
        EXPECT_TRUE(SmartDevicePath(bad).isEmpty()) << bad;
}

TEST(SmartDevice, LinuxDevicesReportErrno)
{
    // A node that is not a disk refuses the ioctls; the errno comes back as the error.
    int error = 0;
    // /dev/null opens, so open succeeds, and the failure appears only when an ioctl is sent.
    std::unique_ptr<LinuxAtaSmartDevice> ata = LinuxAtaSmartDevice::open("/dev/null", &error);
    ASSERT_TRUE(ata);
    EXPECT_EQ(ata->enableOperations(true), ENOTTY);
    std::unique_ptr<LinuxNvmeSmartDevice> nvme = LinuxNvmeSmartDevice::open("/dev/null", &error);
    ASSERT_TRUE(nvme);
    QByteArray page;
    EXPECT_EQ(nvme->getHealthLog(&page), ENOTTY);
    // On a failed ioctl the page stays empty rather than holding a partial buffer.
    EXPECT_TRUE(page.isEmpty());

    EXPECT_FALSE(LinuxAtaSmartDevice::open("/dev/no-such-disk", &error));
    EXPECT_EQ(error, ENOENT);
    LinuxSmartDeviceProvider provider;
    // The provider checks the name first and answers kBadName without trying to open anything.
    EXPECT_FALSE(provider.openAta("../null", &error));
    EXPECT_EQ(error, SmartDeviceError::kBadName);
}

TEST(SmartDevice, ReplayProviderFromFolderWithJournal)
{
    QTemporaryDir dir;
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("sda.ata-smart", QByteArray(512, '\x05'));
    // An empty <name>.ata-exceeded file beside the page is enough to make RETURN STATUS report
    // exceeded.
    write("sda.ata-exceeded", QByteArray());
    write("nvme0n1.nvme-log", QByteArray(512, '\x07'));
    auto provider = ReplaySmartDeviceProvider::fromFolder(dir.path());

    int error = -1;
    std::unique_ptr<AtaSmartDevice> ata = provider->openAta("sda", &error);
    ASSERT_TRUE(ata);
    bool exceeded = false;
    EXPECT_EQ(ata->returnStatus(&exceeded), 0);
    EXPECT_TRUE(exceeded);
    EXPECT_EQ(ata->enableOperations(false), 0);

    std::unique_ptr<NvmeSmartDevice> nvme = provider->openNvme("nvme0n1", &error);
    ASSERT_TRUE(nvme);
    QByteArray page;
    EXPECT_EQ(nvme->getHealthLog(&page), 0);
    EXPECT_EQ(page, QByteArray(512, '\x07'));
    // No identify file was written, so the controller page is zero-filled and the call still
    // succeeds.
    EXPECT_EQ(nvme->identifyController(&page), 0); // zeros when no page file was given

    // The journal records each command by kind and code in call order: DAh for RETURN STATUS and
    // D9h for the disable, 02h for get log and 06h for identify.
    EXPECT_EQ(provider->journal("sda"), QStringList({"ata:DA", "ata:D9"}));
    EXPECT_EQ(provider->journal("nvme0n1"), QStringList({"nvme:02", "nvme:06"}));
    EXPECT_FALSE(provider->openAta("sdb", &error));
    EXPECT_EQ(error, SmartDeviceError::kNoDevice);
    // sda has only ATA files, so opening it as NVMe fails as well.
    EXPECT_FALSE(provider->openNvme("sda", &error));
}
