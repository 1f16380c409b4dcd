#pragma once
// Facts about a disk read from its registry entry: bus type, media type, solid-state test,
// partition types, make and model, serial number and GPT UUID. Shared by the disk objects and the
// SMART layer.
#include "platform/RegistryEntry.h"

#include <QString>

#include <cstdint>
#include <optional>

// Bus type codes.
enum : uint32_t {
    kBusTypeOther = 0,
    kBusTypePCI = 1,
    kBusTypeSATA = 2,
    kBusTypeATA = 3,
    kBusTypeFireWire = 4,
    kBusTypeSCSI = 5,
    kBusTypeSAS = 6,
    kBusTypeFibreChannel = 7,
    kBusTypeUSB = 8,
    kBusTypeFastUSB = 9,
};

// Media type codes.
enum : int {
    kMediaTypeDisk = 1,
    kMediaTypeXsanImage = 2,
    kMediaTypeIPod = 3,
    kMediaTypeCD = 4,
    kMediaTypeDVD = 5,
    kMediaTypeBD = 6,
    kMediaTypeDiskImage = 7,
    kMediaTypeSolidState = 8,
    kMediaTypeAPFS = 9,
};

// The bus type from "Protocol Characteristics" / "Physical Interconnect" of the media object or a
// parent; none when the disk is not on a supported bus (no such entry).
std::optional<uint32_t> BusTypeOfMedia(const RegistryEntryPtr& media);
// From the interconnect text and the USB speed properties (as found, or none).
uint32_t BusTypeForInterconnect(
    const QString& interconnect, std::optional<qint64> deviceSpeed, std::optional<qint64> usbSpeed);
// "PCI", "SATA", ... for the statistics; empty for bus type 0.
QString BusTypeName(uint32_t busType);

// First match wins; see the codes above. The solid-state test may run the timed read test.
int MediaTypeOfMedia(const RegistryEntryPtr& media);

// "Medium Type" decides; without one the timed read test does.
bool TestForSSD_Media(const RegistryEntryPtr& media);
bool TestForSSD_Media(const QString& bsdName); // false when the name has no registry entry
// Times reads of the raw device /dev/<bsdName> (O_DIRECT, so the page cache does not answer).
bool PerformReadTestForSSD_Media(const QString& bsdName, uint64_t sizeBytes);
// The read offsets of the timed test for step k (0 to 3) at time t (seconds since 2001).
uint64_t ReadTestOffsetForSSD_Media(uint64_t sizeBytes, int step, double absoluteTime);

// 0 none, 1 HFS, 2 Apple RAID, 3 Corvane RAID, 4 Core Storage, 5 APFS, 6 Microsoft basic data,
// 7 Windows NTFS (first recognised partition of the first partition scheme below the disk).
int VolumePartitionTypeOnDisk(const RegistryEntryPtr& media);

// A diskN-style BSD name names a partition when, scanning from its end, an 's' comes before any
// 'k' (disk4s2). Other names (sda1, nvme0n1p1) are told apart by the registry's "Whole" flag.
bool BSDNameIsPartition(const QString& bsdName);

struct MakeAndModel {
    QString make;
    QString model;
};
// The make table over "Vendor Name" + " " + "Product Name".
MakeAndModel MakeAndModelFromDescription(const QByteArray& description);

// The serial number as the bus type reads it; empty when none is found.
QString SerialNumberOfMedia(const RegistryEntryPtr& media, uint32_t busType);
// The first "UUID" below a GPT whole disk; empty otherwise.
QString GPT_UUIDOfMedia(const RegistryEntryPtr& media);

// A string property searched in the media object and its parents, at most 255 characters.
std::optional<QString> SearchStringProperty(const RegistryEntryPtr& media, const QString& key);
