#pragma once
// The fixed-size records the agent receives from other programs of the RAID system:
// DriverEventRec, the 192-byte record of the daemon's event socket, and CorvaneEventRec, the
// 136-byte operation record of the main application. Both are plain packed structs; the bytes the
// agent does not read are kept as they came, so a copy of a record is byte for byte the original.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct DriverEventRec {
    uint8_t fReserved0;
    uint8_t fReserved1;
    uint8_t fDisplayDialog; // non-zero: the event may be shown in a dialog
    uint8_t fReserved3;
    uint32_t fTimeStamp; // seconds since 1970-01-01 UTC, 0 = none
    uint8_t fReserved8[4];
    uint32_t fEventCode;
    uint8_t fReserved16[16];
    uint64_t fCount;
    int32_t fDefaultDisplayState; // used where the event code fixes no status display state
    uint8_t fReserved44[4];
    uint64_t fDiskID;
    uint64_t fVolumeID;
    char fDiskBSDName[16]; // UTF-8, zero-terminated within the field (or filling it)
    char fDiskLabel[32];
    char fVolumeName[64];
    char fVolumeBSDName[16];
};

struct CorvaneEventRec {
    int32_t fOperation; // 65 verify, 66 certify
    int32_t fKind;      // 107, 114, 117, 118, 205, 206
    uint64_t fGroup1Value;
    uint32_t fGroup1A;
    uint32_t fGroup1B;
    uint64_t fGroup2Value;
    uint32_t fGroup2A;
    uint32_t fGroup2B;
    uint64_t fValue40;
    uint64_t fValue48;
    uint64_t fVolumeID;
    uint32_t fValue64;
    char fText68[64];
    uint8_t fReserved132[4];
};
#pragma pack(pop)

static_assert(sizeof(DriverEventRec) == 192);
static_assert(offsetof(DriverEventRec, fDisplayDialog) == 2);
static_assert(offsetof(DriverEventRec, fTimeStamp) == 4);
static_assert(offsetof(DriverEventRec, fEventCode) == 12);
static_assert(offsetof(DriverEventRec, fCount) == 32);
static_assert(offsetof(DriverEventRec, fDefaultDisplayState) == 40);
static_assert(offsetof(DriverEventRec, fDiskID) == 48);
static_assert(offsetof(DriverEventRec, fVolumeID) == 56);
static_assert(offsetof(DriverEventRec, fDiskBSDName) == 64);
static_assert(offsetof(DriverEventRec, fDiskLabel) == 80);
static_assert(offsetof(DriverEventRec, fVolumeName) == 112);
static_assert(offsetof(DriverEventRec, fVolumeBSDName) == 176);

static_assert(sizeof(CorvaneEventRec) == 136);
static_assert(offsetof(CorvaneEventRec, fKind) == 4);
static_assert(offsetof(CorvaneEventRec, fGroup1Value) == 8);
static_assert(offsetof(CorvaneEventRec, fGroup2Value) == 24);
static_assert(offsetof(CorvaneEventRec, fValue40) == 40);
static_assert(offsetof(CorvaneEventRec, fValue48) == 48);
static_assert(offsetof(CorvaneEventRec, fVolumeID) == 56);
static_assert(offsetof(CorvaneEventRec, fValue64) == 64);
static_assert(offsetof(CorvaneEventRec, fText68) == 68);
static_assert(offsetof(CorvaneEventRec, fReserved132) == 132);

inline constexpr size_t kDriverEventRecSize = sizeof(DriverEventRec);
inline constexpr size_t kCorvaneEventRecSize = sizeof(CorvaneEventRec);

// Wire form <-> struct. The wire is little-endian; every field is read and written on its own,
// so the result does not depend on the host's byte order. Any byte pattern is a valid record.
DriverEventRec DriverEventRecFromBytes(const unsigned char* bytes); // reads kDriverEventRecSize bytes
QByteArray DriverEventRecToBytes(const DriverEventRec& rec);
CorvaneEventRec CorvaneEventRecFromBytes(const unsigned char* bytes); // reads kCorvaneEventRecSize bytes
QByteArray CorvaneEventRecToBytes(const CorvaneEventRec& rec);

// The text of a fixed-size field: up to its first zero byte, never past the field's end.
QByteArray FixedFieldText(const char* field, size_t fieldSize);
template <size_t N> QByteArray FixedFieldText(const char (&field)[N])
{
    return FixedFieldText(field, N);
}

// Copies text into a fixed-size field: zero-padded, cut at the field's end (then unterminated).
void SetFixedFieldText(char* field, size_t fieldSize, const QByteArray& text);
template <size_t N> void SetFixedFieldText(char (&field)[N], const QByteArray& text)
{
    SetFixedFieldText(field, N, text);
}
