/*
 * Formats absolute times, byte sizes, 8-byte hex texts and packed version numbers into caller
 * buffers, parses version and IPv4 texts back, and wraps a few QLocale text services. Each buffer
 * form clears its destination first and builds its text in a fixed local array with snprintf. It
 * then hands that text to copyTruncated, which keeps at most destSize - 1 bytes and leaves the
 * rest zero. The QString overloads run the buffer forms on stack arrays and wrap the result as
 * Latin-1. Times pass through the absolute scale, seconds counted from
 * kAbsoluteTimeIntervalSince1970 seconds after the Unix epoch, both from the system clock and from
 * QDateTime.
 */
#include "util/Conversions.h"

#include <QLocale>
#include <QStringDecoder>
#include <QTimeZone>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Clears the buffer and copies text into it, truncated and terminated.
void copyTruncated(char* dest, size_t destSize, const char* text, size_t length)
{
    // A null or zero-size destination is left untouched, so callers may pass either without
    // checking.
    if (dest == nullptr || destSize == 0)
        return;
    // Zeroing the whole buffer is what terminates the copy, because no NUL is written explicitly.
    // With destSize 5 and length 8, bytes 0-3 are copied and byte 4 stays 0.
    std::memset(dest, 0, destSize);
    if (length > destSize - 1)
        length = destSize - 1;
    std::memcpy(dest, text, length);
}

void copyTruncated(char* dest, size_t destSize, const char* text)
{
    // The text must be NUL-terminated, because its length comes from strlen.
    copyTruncated(dest, destSize, text, std::strlen(text));
}

void clear(char* dest, size_t destSize)
{
    if (dest != nullptr && destSize > 0)
        std::memset(dest, 0, destSize);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Absolute time

double CurrentAbsoluteTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The offset is subtracted from the whole seconds before the fraction is added. For example,
    // tv_sec 978307260 and tv_nsec 500000000 give 60.5.
    return (double(ts.tv_sec) - kAbsoluteTimeIntervalSince1970) + double(ts.tv_nsec) / 1e9;
}

QDateTime DateTimeFromAbsoluteTime(double absoluteTime)
{
    if (!std::isfinite(absoluteTime))
        return {};
    // The value is rounded half up to whole milliseconds before the shift to the Unix epoch. For
    // example, 0.0015 s gives floor(1.5 + 0.5) = 2 ms, plus 978307200000.
    const double ms = std::floor(absoluteTime * 1000.0 + 0.5) + kAbsoluteTimeIntervalSince1970 * 1000.0;
    // Non-finite values and magnitudes above 9.0e15 ms return an invalid QDateTime, so the qint64
    // cast below only sees values it can hold.
    if (std::fabs(ms) > 9.0e15)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc());
}

double AbsoluteTimeFromDateTime(const QDateTime& dateTime)
{
    // An invalid QDateTime maps to 0.0, which is also the value of the reference date itself.
    if (!dateTime.isValid())
        return 0.0;
    return double(dateTime.toMSecsSinceEpoch()) / 1000.0 - kAbsoluteTimeIntervalSince1970;
}

// ---------------------------------------------------------------------------------------------
// Time stamps

void ConvertTimeToString(char* dest, size_t destSize, uint32_t resolution, double absoluteTime)
{
    // The buffer is cleared before validation, so every early return below leaves an empty string.
    clear(dest, destSize);
    if (dest == nullptr || destSize == 0 || !std::isfinite(absoluteTime))
        return;

    // floor, not truncation, is used, so times before the reference date show the earlier second
    // plus a positive fraction. For example, -0.25 gives whole -1 and fraction 0.75.
    const double whole = std::floor(absoluteTime);
    const double unixSeconds = whole + kAbsoluteTimeIntervalSince1970;
    // Years 0-9999 only, so the fixed pattern keeps its shape.
    if (unixSeconds < -62167219200.0 || unixSeconds > 253402300799.0)
        return;
    const time_t seconds = time_t(unixSeconds);
    tm local{};
    // The date is broken down in the local time zone; a conversion failure leaves the empty
    // string.
    if (localtime_r(&seconds, &local) == nullptr)
        return;

    // The pattern "yyyy.MM.dd - HH:mm:ss" of the en_US locale: 24-hour clock, two-digit fields,
    // ASCII digits only.
    char text[64];
    int length = std::snprintf(text, sizeof text, "%04d.%02d.%02d - %02d:%02d:%02d", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (length < 0)
        return;

    // The fraction lies in [0, 1) and is scaled to nanoseconds; the clamps absorb rounding in the
    // double product.
    long nanoseconds = long((absoluteTime - whole) * 1e9);
    if (nanoseconds < 0)
        nanoseconds = 0;
    if (nanoseconds > 999999999)
        nanoseconds = 999999999;
    // The nanoseconds split into three-digit groups, so 345678901 gives ms 345, us 678 and ns 901.
    const int ms = int(nanoseconds / 1000000);
    const int us = int((nanoseconds % 1000000) / 1000);
    const int ns = int(nanoseconds % 1000);
    // The date part is at most 21 characters for years 0-9999, so at least 43 bytes remain for the
    // suffix.
    const size_t room = sizeof text - size_t(length);
    // With resolution 1e9 and the example above, the suffix is ".345.678.901". A resolution of 1e6
    // gives ".345.678", and 1000 gives ".345".
    if (resolution >= 1000000000u)
        length += std::snprintf(text + length, room, ".%03d.%03d.%03d", ms, us, ns);
    else if (resolution >= 1000000u)
        length += std::snprintf(text + length, room, ".%03d.%03d", ms, us);
    else if (resolution >= 1000u)
        length += std::snprintf(text + length, room, ".%03d", ms);

    copyTruncated(dest, destSize, text, size_t(length));
}

QString ConvertTimeToString(uint32_t resolution, double absoluteTime)
{
    // The longest text is 33 characters, so this 256-byte buffer never truncates it.
    char text[256];
    ConvertTimeToString(text, sizeof text, resolution, absoluteTime);
    return QString::fromLatin1(text);
}

const char* TimeStamp(uint32_t resolution)
{
    static char gTimeStampBuffer[256];
    // A pointer returned by an earlier call shows the new text after this call.
    ConvertTimeToString(gTimeStampBuffer, sizeof gTimeStampBuffer, resolution, CurrentAbsoluteTime());
    return gTimeStampBuffer;
}

void ConvertTimeStampToString(char* dest, size_t destSize, uint32_t resolution)
{
    ConvertTimeToString(dest, destSize, resolution, CurrentAbsoluteTime());
}

// ---------------------------------------------------------------------------------------------
// Sizes

void ConvertUInt64ToSizeSizeStringAndPowerOfTen(uint64_t bytes, char* dest, size_t destSize, int* powerOfTen)
{
    // The buffer is cleared first, so for 1000 TB and above the number stays empty while
    // powerOfTen is still set to 0.
    clear(dest, destSize);
    constexpr uint64_t KiB = 1024;
    int shift = 0;
    int power = 0;
    // Each tier ends at 1000 of its unit, not at 1024. For example, 1000000 bytes is below
    // 1024000, so it stays in KB as 976.56 and prints "976", while 1048576 bytes moves to MB and
    // prints "1.00".
    if (bytes < 1000 * KiB) {
        shift = 10;
        power = 3;
    } else if (bytes < 1000 * KiB * KiB) {
        shift = 20;
        power = 6;
    } else if (bytes < 1000 * KiB * KiB * KiB) {
        shift = 30;
        power = 9;
    } else if (bytes < 1000 * KiB * KiB * KiB * KiB) {
        shift = 40;
        power = 12;
    }
    if (powerOfTen != nullptr)
        *powerOfTen = power;
    if (power == 0)
        return; // 1000 TB and above: no number

    // bytes < 1000 * 2^40 < 2^53, so the double holds it exactly.
    const double value = double(bytes) / double(uint64_t(1) << shift);
    // The truncated integer part picks the precision: below 10 two decimals ("0.49" for 500
    // bytes), below 100 one decimal with "#" forcing the point ("48.8" for 50000 bytes), and
    // otherwise whole units cut by int().
    const uint64_t integerPart = bytes >> shift;
    char text[32];
    if (integerPart < 10)
        std::snprintf(text, sizeof text, "%4.2f", value);
    else if (integerPart < 100)
        std::snprintf(text, sizeof text, "%#4.1f", value);
    else
        std::snprintf(text, sizeof text, "%d", int(value));
    copyTruncated(dest, destSize, text);
}

void ConvertUInt64ToSizeString(uint64_t bytes, char* dest, size_t destSize)
{
    char number[32];
    int power = 0;
    // A power of 0 arrives with an empty number, so the text becomes " -" on its own.
    ConvertUInt64ToSizeSizeStringAndPowerOfTen(bytes, number, sizeof number, &power);
    const char* unit = nullptr;
    switch (power) {
    case 3:
        unit = " KB";
        break;
    case 6:
        unit = " MB";
        break;
    case 9:
        unit = " GB";
        break;
    case 12:
        unit = " TB";
        break;
    default:
        unit = " -";
        break;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%s%s", number, unit);
    copyTruncated(dest, destSize, text);
}

QString ConvertUInt64ToSizeString(uint64_t bytes)
{
    char text[48];
    ConvertUInt64ToSizeString(bytes, text, sizeof text);
    return QString::fromLatin1(text);
}

// ---------------------------------------------------------------------------------------------
// Hex texts

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes the 8 bytes as hex pairs, optionally space-separated, into dest (>= 24 bytes).
void writeHexPairs(const uint8_t bytes[8], char* dest, bool separate)
{
    // Exactly 24 bytes are cleared: the separated form is 23 characters plus NUL, and the compact
    // form is 16 plus NUL.
    std::memset(dest, 0, 24);
    char* p = dest;
    for (int i = 0; i < 8; ++i) {
        if (separate && i > 0)
            *p++ = ' ';
        *p++ = kHexDigits[bytes[i] >> 4];
        *p++ = kHexDigits[bytes[i] & 0x0F];
    }
    *p = '\0';
}
} // namespace

void ConvertUInt64ToHexString(const uint64_t* value, char* dest, bool separate)
{
    if (dest == nullptr)
        return;
    if (value == nullptr) {
        // A null value still writes a terminator, so dest always holds a string afterwards.
        dest[0] = '\0';
        return;
    }
    uint8_t bytes[8];
    // The bytes are taken most significant first, so 0x0102030405060708 prints as "01 02 03 04 05
    // 06 07 08".
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(*value >> (56 - 8 * i));
    writeHexPairs(bytes, dest, separate);
}

void ConvertWWN_DataToHexString(const uint8_t* wwn8, char* dest)
{
    if (dest == nullptr)
        return;
    if (wwn8 == nullptr) {
        dest[0] = '\0';
        return;
    }
    // The WWN bytes are printed in the order given, with no reordering, and always separated.
    writeHexPairs(wwn8, dest, true);
}

// ---------------------------------------------------------------------------------------------
// Versions

void ConvertNumVersionToString(NumVersion v, char* dest, size_t destSize, bool spaceBeforeStage)
{
    clear(dest, destSize);
    const int tens = v.majorTens();
    const int units = v.majorUnits();
    // Each BCD nibble must be a decimal digit; a nibble from A to F yields empty text.
    if (tens > 9 || units > 9)
        return;

    char text[32];
    int length = 0;
    // A zero tens digit is dropped, so majorRev 0x06 prints "6" and 0x10 prints "10". A minor or
    // patch revision up to 15 prints with two digits.
    if (tens > 0)
        length = std::snprintf(text, sizeof text, "%d%d.%d", tens, units, v.minor());
    else
        length = std::snprintf(text, sizeof text, "%d.%d", units, v.minor());
    // A zero patch is omitted, so minorAndBugRev 0x20 gives "6.2" and 0x21 gives "6.2.1".
    if (v.patch() != 0)
        length += std::snprintf(text + length, sizeof text - size_t(length), ".%d", v.patch());

    // Only the low 7 bits are tested, so both finalStage (0x80) and 0 add no suffix. Any other
    // value must match a known stage exactly.
    if ((v.stage & 0x7F) != 0) {
        char letter = 0;
        switch (v.stage) {
        case developStage:
            letter = 'd';
            break;
        case alphaStage:
            letter = 'a';
            break;
        case betaStage:
            letter = 'b';
            break;
        default:
            return; // unknown stage: empty text
        }
        // For example, betaStage with nonRelRev 3 appends "b3", or " b3" when spaceBeforeStage is
        // set.
        length += std::snprintf(text + length, sizeof text - size_t(length), "%s%c%d", spaceBeforeStage ? " " : "",
            letter, int(v.nonRelRev));
    }
    copyTruncated(dest, destSize, text, size_t(length));
}

QString ConvertNumVersionToString(NumVersion v, bool spaceBeforeStage)
{
    char text[32];
    ConvertNumVersionToString(v, text, sizeof text, spaceBeforeStage);
    return QString::fromLatin1(text);
}

namespace {
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A minor or patch revision: one digit, or "1" followed by "0"-"5" for 10-15. A "1" followed by
// another digit is malformed (6.16).
bool parseRevision(const char*& p, int* revision)
{
    // Parsing advances p past what it consumed. "12" gives 12, and "1." gives 1 with p left on the
    // dot.
    if (!isDigit(p[0]))
        return false;
    if (p[0] == '1' && isDigit(p[1])) {
        if (p[1] > '5')
            return false;
        *revision = 10 + (p[1] - '0');
        p += 2;
        return true;
    }
    *revision = p[0] - '0';
    p += 1;
    return true;
}
} // namespace

// Walks the text once with p: major, ".", minor, an optional ".patch", an optional space, then
// either the end (or a digit) for a final release or a stage letter with 1-3 digits.
int ConvertStringToNumVersion(const char* text, NumVersion* out)
{
    if (text == nullptr || out == nullptr)
        return 0;
    const char* p = text;

    // Major: one or two decimal digits, stored as BCD.
    if (!isDigit(p[0]))
        return 0;
    uint8_t major = 0;
    // Two digits are packed as BCD, so "10" becomes 0x10. A third digit fails the following dot
    // test, so "123.0" is rejected.
    if (isDigit(p[1])) {
        major = uint8_t(((p[0] - '0') << 4) | (p[1] - '0'));
        p += 2;
    } else {
        major = uint8_t(p[0] - '0');
        p += 1;
    }

    if (*p != '.')
        return 0;
    ++p;
    int minor = 0;
    if (!parseRevision(p, &minor))
        return 0;

    int patch = 0;
    if (*p == '.') {
        ++p;
        if (!parseRevision(p, &patch))
            return 0;
    }

    // A single optional space is accepted, which matches the spaceBeforeStage output.
    if (*p == ' ')
        ++p;

    uint8_t stage = finalStage;
    int nonRelease = 0;
    if (*p == '\0' || isDigit(*p)) {
        // final release
    } else {
        switch (*p) {
        case 'd':
            stage = developStage;
            break;
        case 'a':
            stage = alphaStage;
            break;
        case 'b':
            stage = betaStage;
            break;
        default:
            return 0;
        }
        ++p;
        int digits = 0;
        while (isDigit(*p)) {
            if (++digits > 3)
                return 0;
            nonRelease = nonRelease * 10 + (*p - '0');
            ++p;
        }
        // At least one and at most three digits up to 255 must end the text, so "8.0b" and
        // "8.0b256" fail and "8.0b3" gives betaStage with 3.
        if (digits == 0 || nonRelease > 255 || *p != '\0')
            return 0;
    }

    out->majorRev = major;
    // Minor and patch are each at most 15, so both fit their nibbles.
    out->minorAndBugRev = uint8_t((minor << 4) | patch);
    out->stage = stage;
    out->nonRelRev = uint8_t(nonRelease);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Locale texts

QString ConvertUInt64ToNSString(uint64_t value)
{
    // A decimal formatter always groups, also in the C locale, whose Qt default omits grouping.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qulonglong(value));
}

namespace {
struct QuoteDelimiters {
    QString begin;
    QString end;
};

QuoteDelimiters localeQuoteDelimiters()
{
    // QLocale exposes the delimiters only around a string; split them off a marker.
    static const QChar marker(0xFFFF);
    // The quotation delimiters come from quoting a single marker character: text before it is the
    // opening delimiter and text after it is the closing one.
    const QString quoted = QLocale().quoteString(QString(marker));
    const qsizetype at = quoted.indexOf(marker);
    QuoteDelimiters d;
    if (at >= 0) {
        d.begin = quoted.left(at);
        d.end = quoted.mid(at + 1);
    }
    // Halves that come out empty fall back to the ASCII double quote.
    if (d.begin.isEmpty())
        d.begin = QStringLiteral("\"");
    if (d.end.isEmpty())
        d.end = QStringLiteral("\"");
    return d;
}
} // namespace

QString StringWithQuotes(const QString& s)
{
    // An empty string is returned without quotes.
    if (s.isEmpty())
        return s;
    // The delimiters are recomputed from the current default locale on every call, so a locale
    // change takes effect on the next call.
    const QuoteDelimiters d = localeQuoteDelimiters();
    return d.begin + s + d.end;
}

QString ConvertQuotesToASCII_Quotes(const QString& s)
{
    const QuoteDelimiters d = localeQuoteDelimiters();
    QString result = s;
    // The opening and closing delimiters are replaced separately, and only those of the current
    // locale; delimiters equal to '"' are left as they are.
    if (d.begin != QLatin1String("\""))
        result.replace(d.begin, QStringLiteral("\""));
    if (d.end != QLatin1String("\""))
        result.replace(d.end, QStringLiteral("\""));
    return result;
}

// ---------------------------------------------------------------------------------------------
// Addresses

bool IsValidIPv4Address(const QString& s)
{
    // At most 127 bytes of ASCII, as the Part reads it; anything longer is no address anyway.
    if (s.size() > 127)
        return false;
    const QByteArray ascii = s.toLatin1(); // non-Latin-1 characters become '?' and fail below
    int fields[4] = {0, 0, 0, 0};
    int count = 0;
    const char* p = ascii.constData();
    const char* end = p + ascii.size();
    while (count < 4) {
        int digits = 0;
        int value = 0;
        while (p < end && isDigit(*p) && digits < 4) {
            value = value * 10 + (*p - '0');
            ++digits;
            ++p;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        fields[count++] = value;
        if (count < 4) {
            if (p >= end || *p != '.')
                return false;
            ++p;
        }
    }
    return p == end && fields[0] != 127;
}

std::optional<QString> ConvertUTF8CString(const char* text)
{
    // text must not be null, since strlen runs on it; hasError reports any invalid UTF-8 sequence
    // anywhere in the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(QByteArrayView(text, qsizetype(std::strlen(text))));
    if (decoder.hasError())
        return std::nullopt;
    return result;
}
