#pragma once
// The condensed SMART state of one disk, as every reader of SMART results sees it.
#include <cstdint>

struct SMART_StatusRec {
    uint8_t fSupported = 0;     // the disk reports SMART support
    uint8_t fPassed = 0;        // the disk's own verdict: ATA threshold not exceeded, NVMe critical warning 0
    uint8_t fDataAvailable = 0; // the detailed values below were read and are valid
    uint8_t fFailurePredicted = 0;
    uint8_t fMediaLifeRemaining = 0; // percent of rated endurance left; 255 unknown
    uint32_t fPowerOnHours = 0;
    uint32_t fReallocatedSectors = 0;  // ATA attribute 5
    uint32_t fReallocationEvents = 0;  // ATA attribute 196
    uint32_t fUnreliableSectors = 0;   // ATA attribute 197 (current pending sectors)
    uint32_t fUncorrectableErrors = 0; // ATA attribute 198; NVMe media and data integrity errors
    uint64_t fRawTotalWritten = 0;     // as the disk counts (ATA: units of attribute 241; NVMe: bytes)
    uint64_t fTotalBytesWritten = 0;   // bytes, after unit conversion
    uint64_t fRawTotalRead = 0;        // as the disk counts (attribute 242)
    uint64_t fTotalBytesRead = 0;
    uint32_t fRawTotalsAreBytes = 0; // 1 for NVMe records
    uint16_t fTemperature = 0;       // NVMe composite temperature in kelvin; 0 for ATA
    uint8_t fCriticalWarning = 0;    // NVMe critical-warning bits; 0 for ATA
    uint8_t fNVMeRecord = 0;

    friend bool operator==(const SMART_StatusRec&, const SMART_StatusRec&) = default;
};

constexpr uint8_t kSMART_MediaLifeUnknown = 255;
