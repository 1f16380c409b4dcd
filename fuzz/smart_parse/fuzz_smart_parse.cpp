// Decodes any bytes as an ATA SMART data page and as an NVMe health log; the decoders read fixed
// offsets of a 512-byte page, so shorter inputs are padded with zeroes the way a device page is.
#include "disks/SMART.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t page[512] = {};
    std::memcpy(page, data, size < sizeof page ? size : sizeof page);

    SMART_StatusRec rec;
    SMARTData::setSmartRecDefault(&rec);
    if (ValidateATA_SMART_Data(page))
        DecodeATA_SMART_Attributes(page, &rec);
    for (const ATA_SMART_Attribute& attribute : ATA_SMART_AttributeTable(page))
        (void)attribute;
    CalculateTotalBytesTransferred(&rec, QStringLiteral("INTEL X"), QString());
    (void)SSD_MediaWearLevelFromSMART_StatusRec(&rec);

    DecodeNVMe_HealthLog(page, true, &rec);
    CalculateTotalBytesTransferred(&rec, QString(), QString());
    (void)SSD_MediaWearLevelFromSMART_StatusRec(&rec);
    return 0;
}
