#pragma once
// Conversions between numbers, sizes, times and versions and their texts.
//
// Buffer forms write into a caller-supplied buffer of the stated size: the buffer is cleared
// first and the result is always terminated and truncated to fit (a size of 0 writes nothing).
// The QString overloads call the buffer forms.

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// The packed 32-bit version number: bits 31-24 major revision in BCD, 23-20 minor revision,
// 19-16 patch revision, 15-8 release stage, 7-0 non-release revision.
struct NumVersion {
    uint8_t majorRev = 0;       // BCD: high nibble tens digit, low nibble units digit
    uint8_t minorAndBugRev = 0; // high nibble minor revision, low nibble patch revision
    uint8_t stage = 0;          // developStage, alphaStage, betaStage or finalStage
    uint8_t nonRelRev = 0;      // non-release revision

    uint32_t packed() const
    {
        return (uint32_t(majorRev) << 24) | (uint32_t(minorAndBugRev) << 16) | (uint32_t(stage) << 8) |
            uint32_t(nonRelRev);
    }
    static NumVersion fromPacked(uint32_t v)
    {
        return NumVersion{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    }
    int majorTens() const { return majorRev >> 4; }
    int majorUnits() const { return majorRev & 0x0F; }
    int minor() const { return minorAndBugRev >> 4; }
    int patch() const { return minorAndBugRev & 0x0F; }

    friend bool operator==(const NumVersion&, const NumVersion&) = default;
};

enum : uint8_t {
    developStage = 0x20,
    alphaStage = 0x40,
    betaStage = 0x60,
    finalStage = 0x80,
};

// Seconds since 2001-01-01 00:00:00 UTC (the reference date of stored settings).
constexpr double kAbsoluteTimeIntervalSince1970 = 978307200.0;
double CurrentAbsoluteTime();
QDateTime DateTimeFromAbsoluteTime(double absoluteTime); // UTC, millisecond precision
double AbsoluteTimeFromDateTime(const QDateTime& dateTime);

// "yyyy.MM.dd - HH:mm:ss" in the local time zone, then by resolution: >= 1e9 ".ms.us.ns",
// >= 1e6 ".ms.us", >= 1000 ".ms", below nothing. Empty when the time cannot be represented.
void ConvertTimeToString(char* dest, size_t destSize, uint32_t resolution, double absoluteTime);
// The current time in one process-wide 256-byte buffer that every call overwrites (one thread at a time).
const char* TimeStamp(uint32_t resolution);
void ConvertTimeStampToString(char* dest, size_t destSize, uint32_t resolution);
QString ConvertTimeToString(uint32_t resolution, double absoluteTime);

// Size texts: KB, MB, GB, TB as powers of 1024, each up to 1000 of it. The number part with its
// power of ten (3, 6, 9, 12; 0 and an empty number from 1000 TB on); powerOfTen may be null.
void ConvertUInt64ToSizeSizeStringAndPowerOfTen(uint64_t bytes, char* dest, size_t destSize, int* powerOfTen);
// Number, a space and the unit ("0.49 KB", "931 GB"); " -" from 1000 TB on.
void ConvertUInt64ToSizeString(uint64_t bytes, char* dest, size_t destSize);
QString ConvertUInt64ToSizeString(uint64_t bytes);

// 16 upper-case hex digits, most significant byte first; with separate a space between bytes.
// dest must hold at least 24 bytes.
void ConvertUInt64ToHexString(const uint64_t* value, char* dest, bool separate);
// The 8 bytes in stored order as upper-case hex pairs separated by spaces; dest holds >= 24 bytes.
void ConvertWWN_DataToHexString(const uint8_t* wwn8, char* dest);

// "6.2.1", "8.0b3", "8.0 b3" (spaceBeforeStage); empty for an invalid major or stage.
void ConvertNumVersionToString(NumVersion v, char* dest, size_t destSize, bool spaceBeforeStage);
QString ConvertNumVersionToString(NumVersion v, bool spaceBeforeStage = false);
// 1 on success, 0 on a malformed text (out untouched).
int ConvertStringToNumVersion(const char* text, NumVersion* out);

// Locale texts (current default QLocale).
QString ConvertUInt64ToNSString(uint64_t value); // decimal with the locale's grouping separator
QString StringWithQuotes(const QString& s);      // between the locale's quotation delimiters
QString ConvertQuotesToASCII_Quotes(const QString& s);
// A NUL-terminated UTF-8 string as text; none when it is not valid UTF-8.
std::optional<QString> ConvertUTF8CString(const char* text);

// True for four dot-separated decimal fields 0-255 whose first is not 127.
bool IsValidIPv4Address(const QString& s);
