#pragma once
// Reading SMART health data of one disk and condensing it into a SMART_StatusRec.
//
// An interface object finds the disk's SMART service in the registry and opens its SMART device
// (ATA or NVMe); a data object holds what was read and decodes it. Both live only for one read,
// inside GetSMART_StatusRec. The decoding of the raw pages is pure and works on bytes alone.
//
// Error codes: 0 success; -1 no record given; -2 no registry entry for the BSD name, the disk is
// not on a supported bus, or the name is empty; -3 no SMART-capable ancestor, or its property is
// not a boolean, or the disk says it has no SMART feature set; -4 SMART is switched off on the
// disk and the read may not switch it on; -5 the disk was left alone in its low-power mode;
// positive values are the device's errno, passed through.
//
// Reading a disk leaves it as it was: an ATA read sends IDENTIFY DEVICE, RETURN STATUS, READ
// DATA and READ THRESHOLDS (and CHECK POWER MODE first when asked to spare sleeping disks); it
// never disables SMART, changes attribute autosave or starts an off-line routine or self-test.
// The one change it may make, when the caller allows it, is SMART ENABLE on a disk that supports
// SMART but has it off.
#include "disks/SMART_StatusRec.h"
#include "platform/AtaSmartDevice.h"
#include "platform/RegistryEntry.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class AtaSmartDevice;
class NvmeSmartDevice;

enum : int {
    kSMART_NoError = 0,
    kSMART_NoRecord = -1,
    kSMART_NoDisk = -2,
    kSMART_NotCapable = -3,
    kSMART_SwitchedOff = -4,
    kSMART_SkippedLowPower = -5,
};

// Which ATA disks a read leaves alone, as smartd's -n option: "never" reads every disk; "sleep"
// spares disks in sleep; "standby" also those in standby; "idle" also those idling. NVMe reads
// wake nothing and are never skipped.
enum class SMARTStandbyMode { Never = 0, Sleep = 1, Standby = 2, Idle = 3 };
// "never", "sleep", "standby", "idle"; none for anything else.
std::optional<SMARTStandbyMode> SMARTStandbyModeFromName(const QString& name);
QString SMARTStandbyModeName(SMARTStandbyMode mode);
// A disk in powerMode is left alone under mode.
bool SMARTStandbyModeSkips(SMARTStandbyMode mode, AtaPowerMode powerMode);

// What a read may do beyond reading. The defaults change nothing on the disk and wake it if needed
// (a read the admin asked for).
struct SMARTReadOptions {
    bool switchOnSMART = false; // SMART ENABLE when IDENTIFY says supported but off
    SMARTStandbyMode skipIn = SMARTStandbyMode::Never;
};

// What a read did beyond reading.
struct SMARTReadReport {
    bool switchedOnSMART = false;              // SMART ENABLE was sent and accepted
    std::optional<AtaPowerMode> skippedInMode; // the disk was left alone in this mode (-5)
};
// The SMART data page failed its checksum (EBADMSG).
constexpr int kSMART_DataInvalid = 74;

// The user-client types a registry entry lists in "IOCFPlugInTypes" when it can take ATA SMART
// or NVMe SMART commands.
extern const char* const kATA_SMART_UserClientType;
extern const char* const kNVMe_SMART_UserClientType;

constexpr size_t kSMART_VendorDataSize = 512;
constexpr size_t kATA_SMART_VendorCopySize = 362; // revision word and the attribute table
constexpr int kATA_SMART_AttributeCount = 30;

// ---- pure decoding -------------------------------------------------------------------------

struct ATA_SMART_Attribute {
    uint8_t id = 0;
    uint16_t flags = 0;
    uint8_t current = 0;
    uint8_t worst = 0;
    uint64_t raw = 0; // 48 bits
};

// The entries of the attribute table whose ID is not zero, in table order (data: at least 362 bytes).
std::vector<ATA_SMART_Attribute> ATA_SMART_AttributeTable(const uint8_t* data);
// The 512-byte page sums to 0 modulo 256 and is not all zeroes.
bool ValidateATA_SMART_Data(const uint8_t* data);
// The attribute walk: counters, power-on hours, totals with their overflow rules, media life.
void DecodeATA_SMART_Attributes(const uint8_t* data, SMART_StatusRec* rec);
// The NVMe SMART / health information log (512 bytes) into the record.
void DecodeNVMe_HealthLog(const uint8_t* log, bool smartSupported, SMART_StatusRec* rec);

// ---- data objects --------------------------------------------------------------------------

class SMARTData {
public:
    SMARTData(const QString& bsdName, bool smartSupported);
    virtual ~SMARTData() = default;

    virtual int getSMARTStatusRec(SMART_StatusRec* rec) = 0;
    virtual bool vendorSpecificDataAvailable() = 0;
    virtual int getVendorSpecificData(void* buffer) = 0; // buffer holds 512 bytes
    virtual bool smartTestPassed() const = 0;

    QString bsdName() const { return fBSDName; }
    bool smartIsSupported() const { return fSMARTSupported; }
    static void setSmartRecDefault(SMART_StatusRec* rec);

protected:
    QString fBSDName;
    bool fSMARTSupported;
};

class SMARTDataATA : public SMARTData {
public:
    SMARTDataATA(const QString& bsdName, bool testPassed, bool smartSupported);

    int getSMARTStatusRec(SMART_StatusRec* rec) override;
    bool vendorSpecificDataAvailable() override { return fDataValid; }
    int getVendorSpecificData(void* buffer) override;
    bool smartTestPassed() const override { return fTestPassed; }

    int readSMARTData(AtaSmartDevice& device);
    // Checksum; sets the valid flag. 0 or kSMART_DataInvalid.
    int validateSMARTData();
    // The attribute thresholds page; a disk without it (the command is optional) keeps none.
    void readThresholds(AtaSmartDevice& device);
    const uint8_t* data() const { return fData; }
    const QByteArray& thresholds() const { return fThresholds; }

private:
    uint8_t fData[512] = {};
    QByteArray fThresholds;
    bool fDataValid = false;
    bool fTestPassed;
};

class SMARTDataNVME : public SMARTData {
public:
    SMARTDataNVME(const QString& bsdName, bool smartSupported);

    int getSMARTStatusRec(SMART_StatusRec* rec) override;
    bool vendorSpecificDataAvailable() override;
    int getVendorSpecificData(void* buffer) override;
    bool smartTestPassed() const override { return fHealthLog[0] == 0; }

    const uint8_t* smartData() const { return fHealthLog; }
    // Reads the health log, then the namespace page (when nsid is given) and the controller page.
    int read(NvmeSmartDevice& device, std::optional<uint32_t> nsid);

private:
    uint8_t fHealthLog[512] = {};
    QByteArray fIdentifyNamespace;
    QByteArray fIdentifyController;
};

// ---- interface objects ---------------------------------------------------------------------

class SMARTInterface {
public:
    // None with -2 when the disk has no registry entry or is not on a supported bus; an interface
    // with -2 for an empty name (destroy it); otherwise an interface and 0.
    static std::unique_ptr<SMARTInterface> create(const QString& bsdName, int* error);
    virtual ~SMARTInterface() = default;

    virtual int initializeInterface();
    virtual int startInterface() = 0;
    virtual int stopInterface() = 0;
    virtual std::unique_ptr<SMARTData> createSMARTData(int* error) const = 0;
    virtual QString ioPropertySMARTCapableKey() const = 0;

    // Set before startInterface.
    void setReadOptions(const SMARTReadOptions& options) { fReadOptions = options; }
    const SMARTReadReport& readReport() const { return fReadReport; }

    RegistryEntryPtr ioServiceObject() const { return fSMARTService; }
    bool smartIsSupported() const { return fSMARTSupported; }
    bool smartTestPassed() const { return fTestPassed; }
    QString bsdName() const { return fBSDName; }
    uint32_t busType() const { return fBusType; }

protected:
    SMARTInterface(const QString& bsdName, RegistryEntryPtr media, uint32_t busType);

    bool fTestPassed = false;
    RegistryEntryPtr fSMARTService;
    bool fSMARTSupported = false;
    uint32_t fBusType;
    QString fBSDName;
    RegistryEntryPtr fMediaObject;
    SMARTReadOptions fReadOptions;
    SMARTReadReport fReadReport;
};

class SMARTInterfaceATA : public SMARTInterface {
public:
    SMARTInterfaceATA(const QString& bsdName, RegistryEntryPtr media, uint32_t busType);
    ~SMARTInterfaceATA() override;

    int initializeInterface() override;
    int startInterface() override;
    int stopInterface() override;
    std::unique_ptr<SMARTData> createSMARTData(int* error) const override;
    QString ioPropertySMARTCapableKey() const override { return QStringLiteral("SMART Capable"); }

private:
    std::unique_ptr<AtaSmartDevice> fDevice;
};

class SMARTInterfaceNVME : public SMARTInterface {
public:
    SMARTInterfaceNVME(const QString& bsdName, RegistryEntryPtr media, uint32_t busType);
    ~SMARTInterfaceNVME() override;

    int startInterface() override;
    int stopInterface() override { return 0; }
    std::unique_ptr<SMARTData> createSMARTData(int* error) const override;
    QString ioPropertySMARTCapableKey() const override { return QStringLiteral("NVMe SMART Capable"); }

    NvmeSmartDevice* nvmeSmartInterface() const { return fDevice.get(); }

private:
    std::unique_ptr<NvmeSmartDevice> fDevice;
};

// ---- the layer's functions -----------------------------------------------------------------

// The full read: create, initialize, start, read, decode, copy the vendor data (into a 512-byte
// buffer, when given and available), stop. True only when no step failed. Changes nothing on the
// disk (default SMARTReadOptions).
bool GetSMART_StatusRec(const QString& bsdName, SMART_StatusRec* rec, void* vendorData = nullptr);
// Same, with the first error code (0 on success), the read's options and what it did.
int GetSMART_StatusRecWithError(const QString& bsdName, SMART_StatusRec* rec, void* vendorData = nullptr,
    const SMARTReadOptions& options = {}, SMARTReadReport* report = nullptr);
bool DiskSupportsSMART(const QString& bsdName);
bool FailurePredictedFromSMART_Data(const QString& bsdName, const SMART_StatusRec* rec);
// 0 unknown or healthy, 1 life left 11 to 254, 2 life 2 to 10, 3 life 0 or 1.
int SSD_MediaWearLevelFromSMART_StatusRec(const SMART_StatusRec* rec);
void CalculateTotalBytesTransferred(SMART_StatusRec* rec, const QString& model, const QString& firmware);
