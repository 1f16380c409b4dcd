/*
 * Translates the agent's two fixed records between wire bytes and their packed structs, one field
 * at a time at its offsetof position: numbers go through the little-endian helpers, and byte
 * arrays and reserved spans are copied raw. Each ToBytes starts from a zero-filled array of the
 * record size, and some field writes every byte of it, so FromBytes followed by ToBytes gives back
 * the input exactly. FixedFieldText and SetFixedFieldText read and fill the zero-padded text
 * fields inside these records.
 */
#include "core/DriverEventRec.h"

#include <QtEndian>

#include <cstring>

namespace {

// The wire offset is the packed struct's offset, so a layout change in the header moves the wire
// format with it.
template <typename T> void get(const unsigned char* bytes, size_t offset, T& out)
{
    out = qFromLittleEndian<T>(bytes + offset);
}

template <typename T> void put(unsigned char* bytes, size_t offset, T value)
{
    qToLittleEndian<T>(value, bytes + offset);
}

// For an array field sizeof covers the whole array, e.g. all 32 bytes of fDiskLabel from offset
// 80, and no byte-order change is applied.
template <typename Field> void getRaw(const unsigned char* bytes, size_t offset, Field& field)
{
    std::memcpy(&field, bytes + offset, sizeof field);
}

template <typename Field> void putRaw(unsigned char* bytes, size_t offset, const Field& field)
{
    std::memcpy(bytes + offset, &field, sizeof field);
}

} // namespace

DriverEventRec DriverEventRecFromBytes(const unsigned char* b)
{
    DriverEventRec r;
    // Single bytes need no byte-order conversion.
    r.fReserved0 = b[0];
    r.fReserved1 = b[1];
    r.fDisplayDialog = b[2];
    r.fReserved3 = b[3];
    get(b, offsetof(DriverEventRec, fTimeStamp), r.fTimeStamp);
    getRaw(b, offsetof(DriverEventRec, fReserved8), r.fReserved8);
    get(b, offsetof(DriverEventRec, fEventCode), r.fEventCode);
    getRaw(b, offsetof(DriverEventRec, fReserved16), r.fReserved16);
    get(b, offsetof(DriverEventRec, fCount), r.fCount);
    get(b, offsetof(DriverEventRec, fDefaultDisplayState), r.fDefaultDisplayState);
    getRaw(b, offsetof(DriverEventRec, fReserved44), r.fReserved44);
    get(b, offsetof(DriverEventRec, fDiskID), r.fDiskID);
    get(b, offsetof(DriverEventRec, fVolumeID), r.fVolumeID);
    getRaw(b, offsetof(DriverEventRec, fDiskBSDName), r.fDiskBSDName);
    getRaw(b, offsetof(DriverEventRec, fDiskLabel), r.fDiskLabel);
    getRaw(b, offsetof(DriverEventRec, fVolumeName), r.fVolumeName);
    getRaw(b, offsetof(DriverEventRec, fVolumeBSDName), r.fVolumeBSDName);
    return r;
}

QByteArray DriverEventRecToBytes(const DriverEventRec& r)
{
    // Zero-filled to 192 bytes; the writes below then cover every byte from 0 to 191.
    QByteArray out(int(kDriverEventRecSize), '\0');
    auto* b = reinterpret_cast<unsigned char*>(out.data());
    b[0] = r.fReserved0;
    b[1] = r.fReserved1;
    b[2] = r.fDisplayDialog;
    b[3] = r.fReserved3;
    put(b, offsetof(DriverEventRec, fTimeStamp), r.fTimeStamp);
    putRaw(b, offsetof(DriverEventRec, fReserved8), r.fReserved8);
    put(b, offsetof(DriverEventRec, fEventCode), r.fEventCode);
    putRaw(b, offsetof(DriverEventRec, fReserved16), r.fReserved16);
    put(b, offsetof(DriverEventRec, fCount), r.fCount);
    put(b, offsetof(DriverEventRec, fDefaultDisplayState), r.fDefaultDisplayState);
    putRaw(b, offsetof(DriverEventRec, fReserved44), r.fReserved44);
    put(b, offsetof(DriverEventRec, fDiskID), r.fDiskID);
    put(b, offsetof(DriverEventRec, fVolumeID), r.fVolumeID);
    putRaw(b, offsetof(DriverEventRec, fDiskBSDName), r.fDiskBSDName);
    putRaw(b, offsetof(DriverEventRec, fDiskLabel), r.fDiskLabel);
    putRaw(b, offsetof(DriverEventRec, fVolumeName), r.fVolumeName);
    putRaw(b, offsetof(DriverEventRec, fVolumeBSDName), r.fVolumeBSDName);
    return out;
}

CorvaneEventRec CorvaneEventRecFromBytes(const unsigned char* b)
{
    // Every field of this record is read, so none of its 136 bytes is dropped.
    CorvaneEventRec r;
    get(b, offsetof(CorvaneEventRec, fOperation), r.fOperation);
    get(b, offsetof(CorvaneEventRec, fKind), r.fKind);
    get(b, offsetof(CorvaneEventRec, fGroup1Value), r.fGroup1Value);
    get(b, offsetof(CorvaneEventRec, fGroup1A), r.fGroup1A);
    get(b, offsetof(CorvaneEventRec, fGroup1B), r.fGroup1B);
    get(b, offsetof(CorvaneEventRec, fGroup2Value), r.fGroup2Value);
    get(b, offsetof(CorvaneEventRec, fGroup2A), r.fGroup2A);
    get(b, offsetof(CorvaneEventRec, fGroup2B), r.fGroup2B);
    get(b, offsetof(CorvaneEventRec, fValue40), r.fValue40);
    get(b, offsetof(CorvaneEventRec, fValue48), r.fValue48);
    get(b, offsetof(CorvaneEventRec, fVolumeID), r.fVolumeID);
    get(b, offsetof(CorvaneEventRec, fValue64), r.fValue64);
    // The 64 text bytes from offset 68 are taken as they are, zero bytes included; FixedFieldText
    // later cuts them at the first zero.
    getRaw(b, offsetof(CorvaneEventRec, fText68), r.fText68);
    getRaw(b, offsetof(CorvaneEventRec, fReserved132), r.fReserved132);
    return r;
}

QByteArray CorvaneEventRecToBytes(const CorvaneEventRec& r)
{
    QByteArray out(int(kCorvaneEventRecSize), '\0');
    auto* b = reinterpret_cast<unsigned char*>(out.data());
    put(b, offsetof(CorvaneEventRec, fOperation), r.fOperation);
    put(b, offsetof(CorvaneEventRec, fKind), r.fKind);
    put(b, offsetof(CorvaneEventRec, fGroup1Value), r.fGroup1Value);
    put(b, offsetof(CorvaneEventRec, fGroup1A), r.fGroup1A);
    put(b, offsetof(CorvaneEventRec, fGroup1B), r.fGroup1B);
    put(b, offsetof(CorvaneEventRec, fGroup2Value), r.fGroup2Value);
    put(b, offsetof(CorvaneEventRec, fGroup2A), r.fGroup2A);
    put(b, offsetof(CorvaneEventRec, fGroup2B), r.fGroup2B);
    put(b, offsetof(CorvaneEventRec, fValue40), r.fValue40);
    put(b, offsetof(CorvaneEventRec, fValue48), r.fValue48);
    put(b, offsetof(CorvaneEventRec, fVolumeID), r.fVolumeID);
    put(b, offsetof(CorvaneEventRec, fValue64), r.fValue64);
    putRaw(b, offsetof(CorvaneEventRec, fText68), r.fText68);
    putRaw(b, offsetof(CorvaneEventRec, fReserved132), r.fReserved132);
    return out;
}

QByteArray FixedFieldText(const char* field, size_t fieldSize)
{
    // With no zero byte the whole field is the text. A 16-byte name field holding "disk2" and then
    // zeros gives 5 bytes, sixteen non-zero bytes give all 16, and a size of 0 gives an empty
    // array.
    const void* zero = std::memchr(field, 0, fieldSize);
    const size_t length = zero ? size_t(static_cast<const char*>(zero) - field) : fieldSize;
    return QByteArray(field, qsizetype(length));
}

void SetFixedFieldText(char* field, size_t fieldSize, const QByteArray& text)
{
    // Clearing first pads short text: "abc" in a 16-byte field leaves 13 zero bytes after it,
    // while a 20-byte text keeps only its first 16 bytes and no terminator. A zero inside the text
    // is copied too, and FixedFieldText later stops there.
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text.constData(), std::min(fieldSize, size_t(text.size())));
}
