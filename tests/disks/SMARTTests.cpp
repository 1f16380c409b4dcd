/*
 * Checks how raw SMART data becomes an SMART_StatusRec, and how full reads reach replayed disks.
 * The first tests pass hand-built ATA attribute pages and NVMe health logs straight to the
 * decoders. They also cover the checksum check, the wear-level mapping and the byte-total
 * conversion. The SMARTReadTest fixture installs a fake registry of six disks and a shared
 * ReplaySmartDeviceProvider. Read tests then compare each disk's command journal, error code and
 * SMART_StatusRec. TearDown clears both shared objects, so every test must call install before
 * reading.
 */
#include "DiskTestSupport.h"
#include "disks/SMART.h"
#include "platform/AtaSmartDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

namespace {

// Ceiling the ATA decoder uses when the high word of a read or write total is too large, as the
// overflow cases below expect.
constexpr uint64_t kMax63 = uint64_t(std::numeric_limits<int64_t>::max());
// Ceiling for byte totals; the model conversion saturates at the full unsigned range, not at
// kMax63.
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// Presets the media life to unknown, so the 255 expectations hold whether or not the decoder
// writes that field when no usable attribute is found.
SMART_StatusRec decodeAta(AtaPage page)
{
    SMART_StatusRec rec{};
    rec.fMediaLifeRemaining = kSMART_MediaLifeUnknown;
    DecodeATA_SMART_Attributes(page.data(), &rec);
    return rec;
}

} // namespace

TEST(SMARTDecoding, AtaAttributeWalk)
{
    // Raw values are given as 48-bit numbers, so the expectations below show how many bits each
    // attribute keeps.
    const SMART_StatusRec rec = decodeAta(AtaPage()
                                              .attribute(5, 100, 12)
                                              .attribute(9, 90, 0x1000000000ull + 21000) // raw low 32 bits only
                                              .attribute(196, 100, 3)
                                              .attribute(197, 100, 4)
                                              .attribute(198, 100, 7)
                                              .attribute(241, 100, 0xFFFFFFFFFFFFull)
                                              .attribute(243, 100, 2)
                                              .attribute(242, 100, 1000));
    EXPECT_EQ(rec.fReallocatedSectors, 12u);
    EXPECT_EQ(rec.fPowerOnHours, 21000u);
    EXPECT_EQ(rec.fReallocationEvents, 3u);
    EXPECT_EQ(rec.fUnreliableSectors, 4u);
    EXPECT_EQ(rec.fUncorrectableErrors, 7u);
    // The low word keeps its full 48-bit raw value, and attribute 243 adds its raw value shifted
    // up 32 bits: 0xFFFFFFFFFFFF + 2·2^32.
    EXPECT_EQ(rec.fRawTotalWritten, 0xFFFFFFFFFFFFull + (2ull << 32));
    EXPECT_EQ(rec.fRawTotalRead, 1000u);
    // No life attribute (231, 177 or 233) is on this page, so the value stays unknown.
    EXPECT_EQ(rec.fMediaLifeRemaining, 255);
}

TEST(SMARTDecoding, AtaTotalsOverflowAndAbsence)
{
    // A high-word attribute with no matching low word yields no total at all.
    EXPECT_EQ(decodeAta(AtaPage().attribute(242, 100, 5)).fRawTotalWritten, 0u); // no 241
    EXPECT_EQ(decodeAta(AtaPage().attribute(243, 100, 9)).fRawTotalWritten, 0u); // 243 alone
    // A high word of 70000 saturates to kMax63 even though 5 + 70000·2^32 would fit in 63 bits.
    EXPECT_EQ(decodeAta(AtaPage().attribute(241, 100, 5).attribute(243, 100, 70000)).fRawTotalWritten, kMax63);
    // For reads the cut-off lies between high words 65534 and 65535: 65535 saturates, while the
    // next line still combines 65534.
    EXPECT_EQ(decodeAta(AtaPage().attribute(242, 100, 5).attribute(244, 100, 65535)).fRawTotalRead, kMax63);
    EXPECT_EQ(
        decodeAta(AtaPage().attribute(242, 100, 5).attribute(244, 100, 65534)).fRawTotalRead, 5 + (65534ull << 32));
    // The high word counts whether it comes before or after the low one.
    EXPECT_EQ(decodeAta(AtaPage().attribute(243, 100, 1).attribute(241, 100, 5)).fRawTotalWritten, 5 + (1ull << 32));
}

TEST(SMARTDecoding, AtaMediaLifeFromFirstUsableAttribute)
{
    // A negative value means the attribute is left off the page; otherwise it is the attribute's
    // current value, not its raw value.
    struct Case {
        int v231, v177, v233, expected;
    };
    // Values 0 and 255 count as out of range, so the decoder moves on to the next attribute in the
    // order 231, 177, 233.
    const Case cases[] = {
        {0, 40, -1, 40},   // 231 out of range, 177 decides
        {-1, -1, -1, 255}, // none present
        {97, 40, 30, 97},  // 231 first
        {255, 0, 80, 80},  // only 233 in range
        {-1, -1, 1, 1},
        {0, 0, 0, 255},
    };
    // Attributes are written in the order 233, 177, 231, the reverse of their priority, so the
    // result cannot come from table position.
    for (const Case& c : cases) {
        AtaPage page;
        if (c.v233 >= 0)
            page.attribute(233, uint8_t(c.v233), 0);
        if (c.v177 >= 0)
            page.attribute(177, uint8_t(c.v177), 0);
        if (c.v231 >= 0)
            page.attribute(231, uint8_t(c.v231), 0);
        EXPECT_EQ(decodeAta(page).fMediaLifeRemaining, c.expected) << c.v231 << " " << c.v177 << " " << c.v233;
    }
}

TEST(SMARTDecoding, AtaChecksumValidation)
{
    AtaPage page;
    page.attribute(5, 100, 0);
    // bytes() is expected to carry a valid checksum, since the unchanged copy passes validation.
    QByteArray good = page.bytes();
    EXPECT_TRUE(ValidateATA_SMART_Data(reinterpret_cast<const uint8_t*>(good.constData())));
    QByteArray corrupt = good;
    // Changing any one byte inside the covered area must break the checksum.
    corrupt[40] = char(corrupt[40] + 1);
    EXPECT_FALSE(ValidateATA_SMART_Data(reinterpret_cast<const uint8_t*>(corrupt.constData())));
    const QByteArray zeros(512, '\0');
    // A page of zeroes is rejected as well.
    EXPECT_FALSE(ValidateATA_SMART_Data(reinterpret_cast<const uint8_t*>(zeros.constData())));
}

TEST(SMARTDecoding, NvmeHealthLog)
{
    // The same record is reused by the three decodes below, so each call must overwrite the fields
    // it checks.
    SMART_StatusRec rec;
    const NvmeLog log = NvmeLog()
                            .temperature(310)
                            .percentageUsed(3)
                            .dataUnitsRead(2, 0xFFFF) // the high 64 bits are not read
                            .dataUnitsWritten(10)
                            .powerOnHours(0x100000000ull + 1234)
                            .mediaErrors(1);
    // The true argument matches the fSupported and fPassed expectations; its own meaning is not
    // separated out here.
    DecodeNVMe_HealthLog(log.data(), true, &rec);
    EXPECT_TRUE(rec.fSupported);
    EXPECT_TRUE(rec.fPassed);
    EXPECT_TRUE(rec.fDataAvailable);
    EXPECT_TRUE(rec.fNVMeRecord);
    EXPECT_EQ(rec.fRawTotalsAreBytes, 1u);
    // The temperature is copied as given, with no unit conversion.
    EXPECT_EQ(rec.fTemperature, 310);
    // Data units are scaled by 512000 bytes each, so 2 units give 1024000; that is why
    // fRawTotalsAreBytes is set.
    EXPECT_EQ(rec.fRawTotalRead, 2u * 512000u);
    EXPECT_EQ(rec.fRawTotalWritten, 10u * 512000u);
    // Only the low 32 bits of power-on hours survive: 0x100000000 + 1234 becomes 1234.
    EXPECT_EQ(rec.fPowerOnHours, 1234u);
    EXPECT_EQ(rec.fUncorrectableErrors, 1u);
    // A non-zero media error count alone sets the failure prediction here; life comes out as 100 −
    // 3 = 97.
    EXPECT_TRUE(rec.fFailurePredicted);
    EXPECT_EQ(rec.fMediaLifeRemaining, 97);

    DecodeNVMe_HealthLog(NvmeLog().criticalWarning(0x05).data(), true, &rec);
    EXPECT_FALSE(rec.fPassed);
    EXPECT_EQ(rec.fCriticalWarning, 0x05);
    // The critical warning fails the test without predicting failure, since this log has no media
    // errors.
    EXPECT_FALSE(rec.fFailurePredicted);

    DecodeNVMe_HealthLog(NvmeLog().data(), true, &rec); // all zeroes
    EXPECT_FALSE(rec.fDataAvailable);
    // An all-zero log is treated as no data, yet the health verdict stays passed.
    EXPECT_TRUE(rec.fPassed);
}

TEST(SMARTDecoding, NvmeLifeAndWearLevel)
{
    struct Case {
        uint8_t used, life;
        int wear;
    };
    // Life is 100 minus percentage used, floored at 0 (120 gives 0). The wear level rises from 1
    // to 3 as life falls: 97 and 100 give 1, 5 gives 2, 0 gives 3.
    for (const Case& c : {Case{3, 97, 1}, Case{95, 5, 2}, Case{100, 0, 3}, Case{120, 0, 3}, Case{0, 100, 1}}) {
        SMART_StatusRec rec;
        DecodeNVMe_HealthLog(NvmeLog().percentageUsed(c.used).powerOnHours(1).data(), true, &rec);
        EXPECT_EQ(rec.fMediaLifeRemaining, c.life) << int(c.used);
        EXPECT_EQ(SSD_MediaWearLevelFromSMART_StatusRec(&rec), c.wear) << int(c.used);
    }
    SMART_StatusRec rec;
    // The default record has media life 255, the unknown marker.
    SMARTData::setSmartRecDefault(&rec);
    rec.fSupported = rec.fDataAvailable = 1;
    EXPECT_EQ(SSD_MediaWearLevelFromSMART_StatusRec(&rec), 0); // 255 is unknown
    rec.fMediaLifeRemaining = 1;
    // Life 1 maps to the worst wear level, like life 0 above.
    EXPECT_EQ(SSD_MediaWearLevelFromSMART_StatusRec(&rec), 3);
    rec.fDataAvailable = 0;
    // Without available data the wear level is 0 whatever the life value.
    EXPECT_EQ(SSD_MediaWearLevelFromSMART_StatusRec(&rec), 0);
}

TEST(SMARTDecoding, TotalBytesByModelAndSaturation)
{
    struct Case {
        const char* model;
        const char* firmware;
        uint32_t rawAreBytes;
        uint64_t raw;
        uint64_t expected;
    };
    // Totals already in bytes are copied. Otherwise the model picks the scale: ×512 for "Samsung",
    // ×2^25 for "INTEL SSDSC2", and ×2^30 or ×2^25 for "Zel" by firmware. Unmatched models like
    // "860 EVO" get 0.
    const Case cases[] = {
        {"anything", "", 1, 777, 777}, {"Samsung X", "", 0, 10, 5120}, {"INTEL SSDSC2", "", 0, 3, 3ull << 25},
        {"INTEL SSDSC2", "", 0, 1ull << 40, kMax64}, // 2^65 does not fit
        {"Zel 1", "5.1", 0, 2, 2ull << 30}, {"Zel 1", "4.0", 0, 2, 2ull << 25},
        {"860 EVO", "", 0, 1000, 0}, // nothing computed
    };
    for (const Case& c : cases) {
        // Fields are zeroed first, so a model with no known scale leaves the byte totals at 0.
        SMART_StatusRec rec{};
        rec.fDataAvailable = 1;
        rec.fRawTotalsAreBytes = c.rawAreBytes;
        rec.fRawTotalRead = rec.fRawTotalWritten = c.raw;
        CalculateTotalBytesTransferred(&rec, c.model, c.firmware);
        EXPECT_EQ(rec.fTotalBytesRead, c.expected) << c.model << " " << c.firmware;
        EXPECT_EQ(rec.fTotalBytesWritten, c.expected) << c.model;
    }
    // Raw totals already in bytes are still not copied when fDataAvailable is clear.
    SMART_StatusRec unavailable{};
    unavailable.fRawTotalsAreBytes = 1;
    unavailable.fRawTotalRead = 5;
    CalculateTotalBytesTransferred(&unavailable, "x", "");
    EXPECT_EQ(unavailable.fTotalBytesRead, 0u);
}

// ---- full reads through the registry and replayed devices ------------------------------------

class SMARTReadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh provider, but install must run before it is shared.
        fProvider = std::make_shared<ReplaySmartDeviceProvider>();
        // A page with no failing attributes: 1200 power-on hours, 4000 raw written, 3000 raw read.
        healthyPage.attribute(5, 100, 0).attribute(9, 99, 1200).attribute(241, 100, 4000).attribute(242, 100, 3000);
    }
    void TearDown() override
    {
        // Clearing both shared objects keeps a test's registry and devices from reaching the next
        // test.
        SmartDeviceProvider::setShared(nullptr);
        Registry::setShared(nullptr);
    }
    // Registry: sda SATA (SMART Capable as given), sdb rotating SATA, nvme0n1 PCI, sdu USB bridge,
    // sdv USB without bridge, sdz without interconnect.
    void install(const QVariant& smartCapable = true)
    {
        // sda is the only entry whose "SMART Capable" value can be changed, or left out by passing
        // an invalid QVariant, which the check below detects.
        QVariantMap sataProperties{{"Device Characteristics", QVariantMap{{"Medium Type", "Solid State"}}}};
        if (smartCapable.isValid())
            sataProperties.insert("SMART Capable", smartCapable);
        // sdu gets SMART only through its kATA_SMART_UserClientType plug-in entry; sdv has neither
        // that nor a capable flag.
        QVariantList entries{
            diskDevice("SATA", sataProperties, media("sda")),
            diskDevice("SATA",
                {{"SMART Capable", true}, {"Device Characteristics", QVariantMap{{"Medium Type", "Rotational"}}}},
                media("sdb")),
            diskDevice("PCI-Express", {{"NVMe SMART Capable", true}, {"NamespaceID", 1}}, media("nvme0n1")),
            diskDevice(
                "USB", {{"IOCFPlugInTypes", QVariantMap{{kATA_SMART_UserClientType, "ATA SMART"}}}}, media("sdu")),
            diskDevice("USB", {}, media("sdv")),
            diskDevice("", {}, media("sdz")),
        };
        // ASSERT_TRUE here only returns from install; the calling test continues and fails later
        // if the registry was not set up.
        ASSERT_TRUE(installRegistry(entries));
        // The provider is shared after the registry, and install can be called again to swap
        // registry contents while keeping fProvider.
        SmartDeviceProvider::setShared(fProvider);
    }
    // Read tests use it in their fixtures, so the replayed disk answers with a valid, passing
    // page.
    AtaPage healthyPage;
    std::shared_ptr<ReplaySmartDeviceProvider> fProvider;
};

TEST_F(SMARTReadTest, AtaHealthyReadSendsTheCommandSequence)
{
    install();
    // The second field is false here; the threshold test sets it true to make the disk report a
    // failing status.
    fProvider->addAta("sda", {healthyPage.bytes(), false});
    SMART_StatusRec rec{};
    uint8_t vendor[512];
    // Filling with 0xEE shows which bytes the read actually writes into the vendor buffer.
    std::memset(vendor, 0xEE, sizeof vendor);
    ASSERT_TRUE(GetSMART_StatusRec("sda", &rec, vendor));
    EXPECT_TRUE(rec.fSupported);
    EXPECT_TRUE(rec.fPassed);
    EXPECT_TRUE(rec.fDataAvailable);
    EXPECT_FALSE(rec.fNVMeRecord);
    EXPECT_EQ(rec.fPowerOnHours, 1200u);
    EXPECT_EQ(rec.fRawTotalWritten, 4000u);
    // Identify, status, data, thresholds: nothing switched, saved or started on the disk.
    EXPECT_EQ(fProvider->journal("sda"), QStringList({"ata:EC", "ata:DA", "ata:D0", "ata:D1"}));
    // The revision word and the attribute table are copied; the rest of the buffer stays.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(vendor), 362), healthyPage.bytes().left(362));
    // Byte 362 still holds the fill value, so the copy stops there.
    EXPECT_EQ(vendor[362], 0xEE);
}

TEST_F(SMARTReadTest, SmartSwitchedOffIsSwitchedOnOnlyWhenAllowed)
{
    install();
    AtaSmartFixture off{healthyPage.bytes(), false};
    off.smartEnabled = false;
    fProvider->addAta("sda", off);
    SMART_StatusRec rec{};
    SMARTReadReport report;
    // A read that may change nothing reports the switch and leaves it off.
    EXPECT_EQ(GetSMART_StatusRecWithError("sda", &rec, nullptr, {}, &report), kSMART_SwitchedOff);
    EXPECT_FALSE(report.switchedOnSMART);
    EXPECT_FALSE(rec.fSupported);
    EXPECT_EQ(fProvider->journal("sda"), QStringList({"ata:EC"}));

    SMARTReadOptions check;
    check.switchOnSMART = true;
    fProvider->clearJournal();
    ASSERT_EQ(GetSMART_StatusRecWithError("sda", &rec, nullptr, check, &report), 0);
    EXPECT_TRUE(report.switchedOnSMART);
    EXPECT_TRUE(rec.fDataAvailable);
    // The extra journal entry before the status command is the switch-on, allowed by
    // switchOnSMART.
    EXPECT_EQ(fProvider->journal("sda"), QStringList({"ata:EC", "ata:D8", "ata:DA", "ata:D0", "ata:D1"}));
    ASSERT_TRUE(fProvider->ataState("sda"));
    // The fixture state persists in fProvider, which is why the third read sees SMART already on.
    EXPECT_TRUE(fProvider->ataState("sda")->smartEnabled); // left on

    // Once on, it is never sent again.
    fProvider->clearJournal();
    ASSERT_EQ(GetSMART_StatusRecWithError("sda", &rec, nullptr, check, &report), 0);
    EXPECT_FALSE(report.switchedOnSMART);
    EXPECT_EQ(fProvider->journal("sda"), QStringList({"ata:EC", "ata:DA", "ata:D0", "ata:D1"}));
}

TEST_F(SMARTReadTest, LowPowerModesSpareTheDiskAsChosen)
{
    install();
    struct Case {
        const char* what;
        SMARTStandbyMode skipIn;
        uint8_t powerMode;
        bool asleep;
        std::optional<AtaPowerMode> skippedIn;
    };
    // Each case pairs a fixture power mode with the chosen skip level. Standby spares standby and
    // sleep; Idle also spares idle; Sleep spares only sleep.
    const Case cases[] = {
        {"standby spared", SMARTStandbyMode::Standby, 0x00, false, AtaPowerMode::Standby},
        {"asleep spared", SMARTStandbyMode::Standby, 0xFF, true, AtaPowerMode::Sleep},
        {"idle read", SMARTStandbyMode::Standby, 0x80, false, std::nullopt},
        {"active read", SMARTStandbyMode::Standby, 0xFF, false, std::nullopt},
        {"idle spared", SMARTStandbyMode::Idle, 0x81, false, AtaPowerMode::Idle},
        {"sleep mode reads standby", SMARTStandbyMode::Sleep, 0x00, false, std::nullopt},
        {"sleep mode spares sleep", SMARTStandbyMode::Sleep, 0xFF, true, AtaPowerMode::Sleep},
    };
    for (const Case& c : cases) {
        // A new provider per case gives each case an empty journal and its own fixture state.
        auto provider = std::make_shared<ReplaySmartDeviceProvider>();
        AtaSmartFixture fixture{healthyPage.bytes(), false};
        fixture.powerMode = c.powerMode;
        fixture.asleep = c.asleep;
        provider->addAta("sda", fixture);
        SmartDeviceProvider::setShared(provider);
        SMART_StatusRec rec{};
        SMARTReadReport report;
        SMARTReadOptions options;
        options.skipIn = c.skipIn;
        const int error = GetSMART_StatusRecWithError("sda", &rec, nullptr, options, &report);
        EXPECT_EQ(report.skippedInMode, c.skippedIn) << c.what;
        if (c.skippedIn) {
            EXPECT_EQ(error, kSMART_SkippedLowPower) << c.what;
            // A skipped read sends only the power-mode query and returns kSMART_SkippedLowPower,
            // leaving the record unsupported.
            EXPECT_EQ(provider->journal("sda"), QStringList({"ata:E5"})) << c.what; // nothing that wakes it
            EXPECT_FALSE(rec.fSupported) << c.what;
        } else {
            EXPECT_EQ(error, 0) << c.what;
            // A read that goes ahead puts the power-mode query before the usual four commands.
            EXPECT_EQ(provider->journal("sda"), QStringList({"ata:E5", "ata:EC", "ata:DA", "ata:D0", "ata:D1"}))
                << c.what;
        }
    }
    // "never" asks nothing about the power mode; NVMe disks are never asked.
    auto provider = std::make_shared<ReplaySmartDeviceProvider>();
    AtaSmartFixture standby{healthyPage.bytes(), false};
    standby.powerMode = 0x00;
    provider->addAta("sda", standby);
    provider->addNvme("nvme0n1", {NvmeLog().bytes(), QByteArray(4096, '\0'), QByteArray(4096, '\0')});
    SmartDeviceProvider::setShared(provider);
    SMART_StatusRec rec{};
    // Default options read even the standby disk and send no power-mode query.
    EXPECT_EQ(GetSMART_StatusRecWithError("sda", &rec), 0);
    EXPECT_FALSE(provider->journal("sda").contains("ata:E5"));
    SMARTReadOptions idle;
    idle.skipIn = SMARTStandbyMode::Idle;
    EXPECT_EQ(GetSMART_StatusRecWithError("nvme0n1", &rec, nullptr, idle), 0);
    // The NVMe read is not spared even with Idle chosen: health log, then the namespace and
    // controller identify pages.
    EXPECT_EQ(provider->journal("nvme0n1"), QStringList({"nvme:02", "nvme:06", "nvme:06"}));

    // Name parsing ignores surrounding spaces and letter case, and an unknown name gives an empty
    // result.
    EXPECT_EQ(SMARTStandbyModeFromName(" Standby "), SMARTStandbyMode::Standby);
    EXPECT_EQ(SMARTStandbyModeFromName("never"), SMARTStandbyMode::Never);
    EXPECT_FALSE(SMARTStandbyModeFromName("deep"));
    EXPECT_EQ(SMARTStandbyModeName(SMARTStandbyMode::Idle), "idle");
}

TEST_F(SMARTReadTest, DiskWithoutTheSmartFeatureSetIsNotCapable)
{
    install(); // the registry says capable; IDENTIFY has the last word
    AtaSmartFixture without{healthyPage.bytes(), false};
    without.smartSupported = false;
    fProvider->addAta("sda", without);
    SMART_StatusRec rec{};
    SMARTReadOptions check;
    check.switchOnSMART = true;
    // Even with switching allowed, a disk whose identify data lacks SMART stops after identify
    // with kSMART_NotCapable.
    EXPECT_EQ(GetSMART_StatusRecWithError("sda", &rec, nullptr, check), kSMART_NotCapable);
    EXPECT_EQ(fProvider->journal("sda"), QStringList({"ata:EC"}));
}

TEST_F(SMARTReadTest, AtaThresholdExceededFailsTheTest)
{
    install();
    fProvider->addAta("sda", {healthyPage.bytes(), true});
    SMART_StatusRec rec{};
    ASSERT_TRUE(GetSMART_StatusRec("sda", &rec));
    EXPECT_TRUE(rec.fSupported);
    EXPECT_FALSE(rec.fPassed);
}

TEST_F(SMARTReadTest, BadDataAndRefusalsLeaveTheRecordUnsupported)
{
    install();
    QByteArray corrupt = healthyPage.bytes();
    corrupt[100] = char(corrupt[100] ^ 0x01);
    struct Case {
        const char* what;
        AtaSmartFixture fixture;
        int expected;
    };
    // Fixture fields three and four name the command to refuse and the errno to return; that errno
    // comes back unchanged as the error code. A 300-byte page gives kShortTransfer, and a bad
    // checksum gives kSMART_DataInvalid.
    const Case cases[] = {
        {"checksum", {corrupt, false}, kSMART_DataInvalid},
        {"truncated", {healthyPage.bytes().left(300), false}, SmartDeviceError::kShortTransfer},
        {"read refused", {healthyPage.bytes(), false, kAtaSmartReadData, EIO}, EIO},
        {"identify refused", {healthyPage.bytes(), false, kAtaIdentifyDevice, EACCES}, EACCES},
        {"status refused", {healthyPage.bytes(), false, kAtaSmartReturnStatus, EIO}, EIO},
    };
    for (const Case& c : cases) {
        auto provider = std::make_shared<ReplaySmartDeviceProvider>();
        provider->addAta("sda", c.fixture);
        SmartDeviceProvider::setShared(provider);
        SMART_StatusRec rec{};
        EXPECT_EQ(GetSMART_StatusRecWithError("sda", &rec), c.expected) << c.what;
        EXPECT_FALSE(rec.fSupported) << c.what;
        EXPECT_FALSE(rec.fDataAvailable) << c.what;
        // The boolean wrapper reports false for every one of these failures.
        EXPECT_FALSE(GetSMART_StatusRec("sda", &rec)) << c.what;
    }
}

TEST_F(SMARTReadTest, ErrorCodesForMissingDisksAndCapability)
{
    install();
    fProvider->addAta("sda", {healthyPage.bytes(), false});
    SMART_StatusRec rec{};
    // A null record is rejected with kSMART_NoRecord even though the disk exists.
    EXPECT_EQ(GetSMART_StatusRecWithError("sda", nullptr), kSMART_NoRecord);
    EXPECT_EQ(GetSMART_StatusRecWithError("", &rec), kSMART_NoDisk);
    EXPECT_EQ(GetSMART_StatusRecWithError("sdq", &rec), kSMART_NoDisk);
    EXPECT_EQ(GetSMART_StatusRecWithError("sdz", &rec), kSMART_NoDisk); // no interconnect
    // sdv is on USB but lacks both the capable flag and the ATA SMART plug-in type, so it is not
    // capable rather than missing.
    EXPECT_EQ(GetSMART_StatusRecWithError("sdv", &rec), kSMART_NotCapable);
    EXPECT_FALSE(DiskSupportsSMART("sdv"));
    EXPECT_TRUE(DiskSupportsSMART("sda"));

    int error = 0;
    EXPECT_FALSE(SMARTInterface::create("sdq", &error));
    EXPECT_EQ(error, kSMART_NoDisk);
    // For an empty name, create still returns an object while setting kSMART_NoDisk, unlike an
    // unknown name.
    std::unique_ptr<SMARTInterface> empty = SMARTInterface::create("", &error);
    EXPECT_TRUE(empty);
    EXPECT_EQ(error, kSMART_NoDisk);

    // The capable flag must be a real boolean: the string "yes" counts as not capable.
    install(QVariant("yes")); // not a boolean
    EXPECT_EQ(GetSMART_StatusRecWithError("sda", &rec), kSMART_NotCapable);
    install(false);
    EXPECT_FALSE(DiskSupportsSMART("sda"));
}

TEST_F(SMARTReadTest, UsbBridgeWithAtaSmartIsSupported)
{
    install();
    fProvider->addAta("sdu", {healthyPage.bytes(), false});
    // -9 is a sentinel so the test would notice if create never wrote the error.
    int error = -9;
    std::unique_ptr<SMARTInterface> interface = SMARTInterface::create("sdu", &error);
    ASSERT_TRUE(interface);
    // The test expects bus type 8 for a USB disk whose speed is not known.
    EXPECT_EQ(interface->busType(), 8u); // USB without a known speed
    EXPECT_EQ(interface->initializeInterface(), 0);
    EXPECT_TRUE(interface->smartIsSupported());
    SMART_StatusRec rec{};
    EXPECT_TRUE(GetSMART_StatusRec("sdu", &rec));
    EXPECT_TRUE(rec.fDataAvailable);
}

TEST_F(SMARTReadTest, NvmeReadsLogAndIdentifyPages)
{
    install();
    // percentageUsed 95 should give life 5, and the zero media error count keeps the failure
    // prediction off.
    const QByteArray log = NvmeLog().percentageUsed(95).powerOnHours(25000).mediaErrors(0).bytes();
    fProvider->addNvme("nvme0n1", {log, QByteArray(4096, '\0'), QByteArray(4096, '\0')});
    int error = -9;
    std::unique_ptr<SMARTInterface> interface = SMARTInterface::create("nvme0n1", &error);
    ASSERT_TRUE(dynamic_cast<SMARTInterfaceNVME*>(interface.get()));
    EXPECT_EQ(interface->ioPropertySMARTCapableKey(), "NVMe SMART Capable");

    SMART_StatusRec rec{};
    uint8_t vendor[512] = {};
    ASSERT_TRUE(GetSMART_StatusRec("nvme0n1", &rec, vendor));
    EXPECT_TRUE(rec.fSupported);
    EXPECT_TRUE(rec.fNVMeRecord);
    EXPECT_EQ(rec.fMediaLifeRemaining, 5);
    EXPECT_EQ(rec.fPowerOnHours, 25000u);
    // For NVMe the vendor buffer gets the whole 512-byte health log, unlike the partial ATA copy.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(vendor), 512), log);
    // Health log, namespace 1, controller.
    EXPECT_EQ(fProvider->journal("nvme0n1"), QStringList({"nvme:02", "nvme:06", "nvme:06"}));

    auto refusing = std::make_shared<ReplaySmartDeviceProvider>();
    // Empty identify pages make the second command a short transfer, and the record stays
    // unsupported.
    refusing->addNvme("nvme0n1", {log, {}, {}}); // identify pages missing: short transfer
    SmartDeviceProvider::setShared(refusing);
    SMART_StatusRec untouched{};
    EXPECT_EQ(GetSMART_StatusRecWithError("nvme0n1", &untouched), SmartDeviceError::kShortTransfer);
    EXPECT_FALSE(untouched.fSupported);
}

TEST_F(SMARTReadTest, FailurePredictionOnSolidStateAndRotatingDisks)
{
    install();
    SMART_StatusRec rec{};
    rec.fReallocatedSectors = 12;
    // Reallocated sectors predict failure only on the rotating disk sdb. A disk missing from the
    // registry never predicts failure.
    EXPECT_FALSE(FailurePredictedFromSMART_Data("sda", &rec)); // solid state
    EXPECT_TRUE(FailurePredictedFromSMART_Data("sdb", &rec));  // rotating
    EXPECT_FALSE(FailurePredictedFromSMART_Data("sdq", &rec)); // no registry entry
    rec.fReallocatedSectors = 0;
    EXPECT_FALSE(FailurePredictedFromSMART_Data("sdb", &rec));
    rec.fUncorrectableErrors = 1;
    // Uncorrectable errors predict failure even on the solid-state disk.
    EXPECT_TRUE(FailurePredictedFromSMART_Data("sda", &rec));

    // Through a full read the prediction lands in the record.
    fProvider->addAta("sdb", {AtaPage().attribute(5, 100, 12).bytes(), false});
    fProvider->addAta("sda", {AtaPage().attribute(5, 100, 12).bytes(), false});
    // A full read runs the same prediction, so the same 12 reallocated sectors give opposite
    // results by medium type.
    SMART_StatusRec rotating{}, solid{};
    ASSERT_TRUE(GetSMART_StatusRec("sdb", &rotating));
    ASSERT_TRUE(GetSMART_StatusRec("sda", &solid));
    EXPECT_TRUE(rotating.fFailurePredicted);
    EXPECT_FALSE(solid.fFailurePredicted);
}
