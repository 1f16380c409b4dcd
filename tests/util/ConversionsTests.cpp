// Conversions: the texts are exact, so every case compares whole strings.
#include "util/Conversions.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace {

// Sets TZ for the scope of one test; ConvertTimeToString uses the local time zone.
class ScopedTimeZone {
public:
    // Remembers whether TZ was set at all, so the destructor can unset it rather than leave it set
    // to an empty value.
    explicit ScopedTimeZone(const char* tz) : fHad(qEnvironmentVariableIsSet("TZ")), fOld(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        // tzset makes the C library reread TZ; without it, local-time conversion can keep the
        // earlier zone.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (fHad)
            qputenv("TZ", fOld);
        else
            qunsetenv("TZ");
        // Nested scopes unwind in reverse order, so in LocalTimeZone the CET scope restores EST5
        // before the EST scope restores the original.
        tzset();
    }

private:
    bool fHad;
    QByteArray fOld;
};

class ScopedLocale {
public:
    // Saves the current default locale before replacing it, so the destructor can put it back.
    // Each use is wrapped in braces to end the scope.
    explicit ScopedLocale(const QLocale& locale) : fOld(QLocale()) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(fOld); }

private:
    QLocale fOld;
};

// 64 bytes hold the longest form, 33 characters with nanoseconds.
std::string timeText(uint32_t resolution, double t)
{
    char buffer[64];
    ConvertTimeToString(buffer, sizeof buffer, resolution, t);
    return buffer;
}

// Seconds since 2001-01-01 UTC of a UTC calendar time.
double absoluteTime(int y, int mo, int d, int h, int mi, int s)
{
    // timegm reads the fields as UTC, unlike mktime, which uses the local zone. Subtracting
    // kAbsoluteTimeIntervalSince1970 moves the origin from 1970 to 2001, so 1970-01-01 gives a
    // negative value.
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return double(timegm(&t)) - kAbsoluteTimeIntervalSince1970;
}

// After the terminator every byte of the buffer is zero (cleared first).
bool clearedAfterText(const char* buffer, size_t size)
{
    // strnlen stops at size, so an unterminated buffer is detected without reading past it.
    const size_t length = strnlen(buffer, size);
    if (length == size)
        return false; // not terminated
    for (size_t i = length; i < size; ++i)
        if (buffer[i] != 0)
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Time stamps

TEST(ConvertTimeToString, ResolutionTable)
{
    // Resolution picks the fractional groups: below 1000 none, from 1000 milliseconds, from
    // 1000000 also microseconds, and from 1000000000 also nanoseconds, each group three digits
    // after a dot. Digits are cut, not rounded, so 0.001953125 at 999999999 shows .001.953. A
    // negative time floors to the earlier second, so -0.25 becomes 23:59:59 plus .750.
    ScopedTimeZone utc("UTC");
    struct Case {
        uint32_t resolution;
        double time;
        const char* text;
    } cases[] = {
        {0, 0.0, "2001.01.01 - 00:00:00"},
        {999, 0.5, "2001.01.01 - 00:00:00"},
        {1000, 0.5, "2001.01.01 - 00:00:00.500"}, // n.5 at 1000 ends in .500
        {1000, 59.5, "2001.01.01 - 00:00:59.500"},
        {999999, 0.25, "2001.01.01 - 00:00:00.250"},
        {1000000, 0.25, "2001.01.01 - 00:00:00.250.000"},
        {999999999, 0.001953125, "2001.01.01 - 00:00:00.001.953"},
        {1000000000, 0.001953125, "2001.01.01 - 00:00:00.001.953.125"},
        {4294967295u, 0.5, "2001.01.01 - 00:00:00.500.000.000"},
        {0, absoluteTime(2024, 3, 5, 14, 7, 9), "2024.03.05 - 14:07:09"},
        {1000000, absoluteTime(2024, 3, 5, 14, 7, 9) + 0.5, "2024.03.05 - 14:07:09.500.000"},
        {1000, -0.25, "2000.12.31 - 23:59:59.750"}, // before the reference date: floor
        {0, absoluteTime(1970, 1, 1, 0, 0, 0), "1970.01.01 - 00:00:00"},
        {0, absoluteTime(2000, 2, 29, 23, 59, 59), "2000.02.29 - 23:59:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeText(c.resolution, c.time), c.text) << "resolution " << c.resolution << " time " << c.time;
}

TEST(ConvertTimeToString, LocalTimeZone)
{
    // EST5 is five hours behind UTC, so the reference moment prints as 19:00 the evening before.
    // CET-1 is one hour ahead.
    ScopedTimeZone est("EST5"); // fixed offset, no daylight saving
    EXPECT_EQ(timeText(0, 0.0), "2000.12.31 - 19:00:00");
    ScopedTimeZone cet("CET-1");
    EXPECT_EQ(timeText(1000, 0.5), "2001.01.01 - 01:00:00.500");
}

TEST(ConvertTimeToString, TruncatedTerminatedCleared)
{
    ScopedTimeZone utc("UTC");
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // A stated size of 11 holds the 10-character date and its terminator; the rest is cut.
    ConvertTimeToString(buffer, 11, 1000, 0.5);
    EXPECT_STREQ(buffer, "2001.01.01");
    EXPECT_TRUE(clearedAfterText(buffer, 11));
    EXPECT_EQ(buffer[11], 'x'); // nothing written past the stated size

    std::memset(buffer, 'x', sizeof buffer);
    // Size 1 leaves room only for the terminator.
    ConvertTimeToString(buffer, 1, 1000, 0.5);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    ConvertTimeToString(nullptr, 0, 1000, 0.5); // no buffer: nothing happens

    std::memset(buffer, 'x', sizeof buffer);
    // NaN and a time far outside the calendar both give an empty string.
    ConvertTimeToString(buffer, sizeof buffer, 1000, std::nan(""));
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(clearedAfterText(buffer, sizeof buffer));
    ConvertTimeToString(buffer, sizeof buffer, 0, 1e300);
    EXPECT_STREQ(buffer, "");
}

TEST(ConvertTimeToString, CurrentTimeForms)
{
    ScopedTimeZone utc("UTC");
    const QRegularExpression withMicroseconds(
        QStringLiteral("^\\d{4}\\.\\d\\d\\.\\d\\d - \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\.\\d{3}$"));
    // TimeStamp and ConvertTimeStampToString format the current time, so only the shape can be
    // checked, here the microsecond form.
    EXPECT_TRUE(withMicroseconds.match(QString::fromLatin1(TimeStamp(1000000))).hasMatch()) << TimeStamp(1000000);
    char buffer[64];
    ConvertTimeStampToString(buffer, sizeof buffer, 1000000);
    EXPECT_TRUE(withMicroseconds.match(QString::fromLatin1(buffer)).hasMatch()) << buffer;

    // The current time is the reference-date clock: close to the wall clock.
    EXPECT_NEAR(CurrentAbsoluteTime(), double(std::time(nullptr)) - kAbsoluteTimeIntervalSince1970, 2.0);
    // The QString overload gives the same text as the buffer form.
    EXPECT_EQ(ConvertTimeToString(1000, 0.5), QStringLiteral("2001.01.01 - 00:00:00.500"));
}

TEST(AbsoluteTime, ReferenceDateHelpers)
{
    // The reference date maps to midnight UTC, and -1.5 s lands at 23:59:58.500 the day before.
    EXPECT_EQ(DateTimeFromAbsoluteTime(0.0), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(DateTimeFromAbsoluteTime(-1.5), QDateTime(QDate(2000, 12, 31), QTime(23, 59, 58, 500), QTimeZone::utc()));
    const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9, 250), QTimeZone::utc());
    EXPECT_DOUBLE_EQ(AbsoluteTimeFromDateTime(t), absoluteTime(2024, 3, 5, 14, 7, 9) + 0.25);
    // Milliseconds survive the round trip.
    EXPECT_EQ(DateTimeFromAbsoluteTime(AbsoluteTimeFromDateTime(t)), t);
    // An infinite time gives an invalid QDateTime.
    EXPECT_FALSE(DateTimeFromAbsoluteTime(std::numeric_limits<double>::infinity()).isValid());
}

// ---------------------------------------------------------------------------------------------
// Sizes

TEST(ConvertUInt64ToSizeString, Table)
{
    // The byte count moves up by 1024 while the number would be 1000 or more, starting at KB with
    // power 3 and adding 3 per step up to TB. Below 10 two decimals are shown, below 100 one,
    // otherwise a truncated integer. 500 B is 0.488 KB, shown "0.49". 1024000 B is 1000 KB, so it
    // becomes 0.977 MB, shown "0.98". From 1000 TB the number is empty, the power 0 and the text "
    // -".
    constexpr uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB, TiB = GiB * KiB;
    struct Case {
        uint64_t bytes;
        const char* number;
        int power;
        const char* text;
    } cases[] = {
        {0, "0.00", 3, "0.00 KB"},
        {500, "0.49", 3, "0.49 KB"},
        {1024, "1.00", 3, "1.00 KB"},
        {9728, "9.50", 3, "9.50 KB"},
        {10 * KiB - 1, "10.00", 3, "10.00 KB"},  // integer part 9 picks "%4.2f", which rounds up
        {10 * KiB, "10.0", 3, "10.0 KB"},        // "%#4.1f" from 10
        {100 * KiB - 1, "100.0", 3, "100.0 KB"}, // integer part 99
        {100 * KiB, "100", 3, "100 KB"},         // "%d" from 100, truncated
        {1023999, "999", 3, "999 KB"},
        {1024000, "0.98", 6, "0.98 MB"},
        {1000 * MiB - 1, "999", 6, "999 MB"},
        {1000 * MiB, "0.98", 9, "0.98 GB"},
        {1500000000, "1.40", 9, "1.40 GB"},
        {1000000000000, "931", 9, "931 GB"},
        {1000 * GiB, "0.98", 12, "0.98 TB"},
        {4 * TiB, "4.00", 12, "4.00 TB"},
        {1000 * TiB - 1, "999", 12, "999 TB"},
        {1000 * TiB, "", 0, " -"},
        {UINT64_MAX, "", 0, " -"},
    };
    for (const Case& c : cases) {
        char number[32];
        // power starts at -1, so a call that never sets it fails the check.
        int power = -1;
        ConvertUInt64ToSizeSizeStringAndPowerOfTen(c.bytes, number, sizeof number, &power);
        EXPECT_STREQ(number, c.number) << c.bytes;
        EXPECT_EQ(power, c.power) << c.bytes;
        char text[32];
        ConvertUInt64ToSizeString(c.bytes, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.bytes;
        EXPECT_EQ(ConvertUInt64ToSizeString(c.bytes), QString::fromLatin1(c.text));
    }
}

TEST(ConvertUInt64ToSizeString, TruncatedAndNullPower)
{
    char text[8];
    std::memset(text, 'x', sizeof text);
    // A size of 4 keeps the first three characters of "0.49 KB" and the terminator; byte 4 stays
    // untouched.
    ConvertUInt64ToSizeString(500, text, 4);
    EXPECT_STREQ(text, "0.4");
    EXPECT_EQ(text[4], 'x');
    // A null power pointer is accepted, and the number alone is written.
    ConvertUInt64ToSizeSizeStringAndPowerOfTen(500, text, sizeof text, nullptr);
    EXPECT_STREQ(text, "0.49");
    EXPECT_TRUE(clearedAfterText(text, sizeof text));
}

// ---------------------------------------------------------------------------------------------
// Hex

TEST(HexStrings, UInt64AndWWN)
{
    char text[24];
    uint64_t value = 0x0123456789ABCDEFull;
    // The value is passed by pointer; the plain form is 16 uppercase digits, most significant
    // first.
    ConvertUInt64ToHexString(&value, text, false);
    EXPECT_STREQ(text, "0123456789ABCDEF");
    ConvertUInt64ToHexString(&value, text, true);
    EXPECT_STREQ(text, "01 23 45 67 89 AB CD EF"); // 23 characters: exactly fills 24 bytes
    value = 0;
    ConvertUInt64ToHexString(&value, text, true);
    EXPECT_STREQ(text, "00 00 00 00 00 00 00 00");
    value = UINT64_MAX;
    ConvertUInt64ToHexString(&value, text, false);
    EXPECT_STREQ(text, "FFFFFFFFFFFFFFFF");

    const uint8_t wwn[8] = {0x50, 0x01, 0x4e, 0xe0, 0x0a, 0xbc, 0xde, 0xf9};
    ConvertWWN_DataToHexString(wwn, text);
    EXPECT_STREQ(text, "50 01 4E E0 0A BC DE F9"); // stored order
}

// ---------------------------------------------------------------------------------------------
// Versions

TEST(NumVersion, PackedForm)
{
    // From these values the packed layout is: major byte, minor and bug-fix nibbles, stage, then
    // revision, so 6.2.1 final is 0x06218000. finalStage reads as 0x80 and betaStage as 0x60.
    const NumVersion v{0x06, 0x21, finalStage, 0};
    EXPECT_EQ(v.packed(), 0x06218000u);
    EXPECT_EQ(NumVersion::fromPacked(0x10F06003u), (NumVersion{0x10, 0xF0, betaStage, 3}));
    EXPECT_EQ(NumVersion::fromPacked(0x12345678u).packed(), 0x12345678u);
}

// The major is binary-coded decimal with no leading zero (0x06 gives "6", 0x10 gives "10"), and a
// bug-fix nibble of 0 is left out ("5.8"). Stages d, a and b carry the revision in decimal,
// preceded by a space when the flag is set. A major nibble above 9 or an unknown stage gives an
// empty string.
TEST(ConvertNumVersionToString, Table)
{
    struct Case {
        NumVersion v;
        bool space;
        const char* text;
    } cases[] = {
        {{0x06, 0x21, finalStage, 0}, false, "6.2.1"}, {{0x05, 0x80, finalStage, 0}, false, "5.8"},
        {{0x08, 0x00, betaStage, 3}, false, "8.0b3"}, {{0x08, 0x00, betaStage, 3}, true, "8.0 b3"},
        {{0x07, 0x00, developStage, 12}, true, "7.0 d12"}, {{0x01, 0x23, alphaStage, 255}, false, "1.2.3a255"},
        {{0x10, 0xF0, finalStage, 0}, false, "10.15"}, // minor 15 reads "1" and its last digit
        {{0x99, 0xAB, finalStage, 0}, false, "99.10.11"},
        {{0x06, 0x20, 0x00, 7}, false, "6.2"},    // stage without its top bit zero: final
        {{0x0A, 0x00, finalStage, 0}, false, ""}, // units nibble 10
        {{0xA1, 0x00, finalStage, 0}, false, ""}, // tens nibble 10
        {{0x06, 0x20, 0x30, 1}, false, ""},       // unknown stage
        {{0x06, 0x20, 0xE0, 1}, true, ""},        // unknown stage, flag set
    };
    for (const Case& c : cases) {
        char text[32];
        // The 'x' fill lets clearedAfterText prove that the rest of the buffer was zeroed.
        std::memset(text, 'x', sizeof text);
        ConvertNumVersionToString(c.v, text, sizeof text, c.space);
        EXPECT_STREQ(text, c.text) << std::hex << c.v.packed();
        EXPECT_TRUE(clearedAfterText(text, sizeof text));
    }
    char small[4];
    // A 4-byte buffer keeps "6.2" of "6.2.1" plus the terminator.
    ConvertNumVersionToString(NumVersion{0x06, 0x21, finalStage, 0}, small, sizeof small, false);
    EXPECT_STREQ(small, "6.2");
    EXPECT_EQ(ConvertNumVersionToString(NumVersion{0x08, 0x00, betaStage, 3}, true), QStringLiteral("8.0 b3"));
}

// The accepted grammar is a one- or two-digit major, a dot, and a minor of 0 to 15. Then come an
// optional dot with a bug fix of 0 to 15, and optionally one space and a lowercase d, a or b with
// one to three digits up to 255. One trailing space is allowed. "10.15" puts minor 15 in the high
// nibble: 0x10F08000.
TEST(ConvertStringToNumVersion, Grammar)
{
    struct Case {
        const char* text;
        int ok;
        uint32_t packed;
    } cases[] = {
        {"10.15", 1, 0x10F08000},
        {"6.2.1", 1, 0x06218000},
        {"5.8", 1, 0x05808000},
        {"0.0", 1, 0x00008000},
        {"8.0b3", 1, 0x08006003},
        {"8.0 b3", 1, 0x08006003},
        {"7.0 d12", 1, 0x0700200C},
        {"1.2.3a255", 1, 0x012340FF},
        {"1.2.3 a007", 1, 0x01234007},
        {"6.2 ", 1, 0x06208000},
        {"6.23", 1, 0x06208000}, // a digit at the stage place: final release, revision 0
        {"6.16", 0, 0},          // minor 16
        {"6.1.16", 0, 0},
        {"6.2.", 0, 0}, // trailing dot
        {"6.", 0, 0},
        {"6", 0, 0},
        {"123.1", 0, 0},
        {".1", 0, 0},
        {"", 0, 0},
        {"8.0b", 0, 0}, // stage letter without digits
        {"8.0b256", 0, 0},
        {"8.0b1000", 0, 0}, // four digits
        {"8.0c1", 0, 0},
        {"8.0  b1", 0, 0}, // two spaces
        {"8.0b3x", 0, 0},
        {"8.0B3", 0, 0},
        {"v8.0", 0, 0},
    };
    for (const Case& c : cases) {
        // 0xEE in every byte shows whether a failed parse wrote to the output.
        NumVersion out{0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(ConvertStringToNumVersion(c.text, &out), c.ok) << '"' << c.text << '"';
        if (c.ok)
            EXPECT_EQ(out.packed(), c.packed) << '"' << c.text << '"' << std::hex << " got " << out.packed();
        else
            EXPECT_EQ(out.packed(), 0xEEEEEEEEu) << "output touched for \"" << c.text << '"';
    }
    NumVersion out{};
    // A null text is refused with 0.
    EXPECT_EQ(ConvertStringToNumVersion(nullptr, &out), 0);
}

TEST(ConvertStringToNumVersion, RoundTripsWrittenTexts)
{
    // The space flag comes from whether the text has a space, so both written forms of 8.0b3 come
    // back unchanged.
    for (const char* text : {"6.2.1", "10.15", "8.0b3", "8.0 b3", "7.0 d12", "99.15.15a255", "1.0"}) {
        NumVersion v{};
        ASSERT_EQ(ConvertStringToNumVersion(text, &v), 1) << text;
        char back[32];
        ConvertNumVersionToString(v, back, sizeof back, std::strchr(text, ' ') != nullptr);
        EXPECT_STREQ(back, text);
    }
}

// ---------------------------------------------------------------------------------------------
// Locale texts

TEST(LocaleTexts, GroupingSeparator)
{
    {
        // The separator follows the default locale set by each scope: a comma in US English, a dot
        // in German.
        ScopedLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_EQ(ConvertUInt64ToNSString(0), QStringLiteral("0"));
        EXPECT_EQ(ConvertUInt64ToNSString(999), QStringLiteral("999"));
        EXPECT_EQ(ConvertUInt64ToNSString(1234567), QStringLiteral("1,234,567"));
        EXPECT_EQ(ConvertUInt64ToNSString(UINT64_MAX), QStringLiteral("18,446,744,073,709,551,615"));
    }
    {
        ScopedLocale german(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(ConvertUInt64ToNSString(1234567), QStringLiteral("1.234.567"));
    }
    {
        ScopedLocale c(QLocale::c()); // Qt's C locale omits grouping by default; a decimal formatter groups
        EXPECT_EQ(ConvertUInt64ToNSString(1234567), QStringLiteral("1,234,567"));
    }
}

TEST(LocaleTexts, Quotes)
{
    {
        ScopedLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_EQ(StringWithQuotes(QStringLiteral("Disk 1")), QStringLiteral("\u201CDisk 1\u201D"));
        EXPECT_EQ(StringWithQuotes(QString()), QString());
        EXPECT_TRUE(StringWithQuotes(QString()).isNull());
        EXPECT_EQ(StringWithQuotes(QStringLiteral("")), QStringLiteral(""));
        EXPECT_EQ(ConvertQuotesToASCII_Quotes(QStringLiteral("\u201CDisk 1\u201D and \u201Cx\u201D")),
            QStringLiteral("\"Disk 1\" and \"x\""));
        EXPECT_EQ(ConvertQuotesToASCII_Quotes(StringWithQuotes(QStringLiteral("a"))), QStringLiteral("\"a\""));
        EXPECT_EQ(ConvertQuotesToASCII_Quotes(QStringLiteral("plain \"text\"")), QStringLiteral("plain \"text\""));
    }
    {
        ScopedLocale german(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(StringWithQuotes(QStringLiteral("Platte")), QStringLiteral("\u201EPlatte\u201C"));
        EXPECT_EQ(ConvertQuotesToASCII_Quotes(QStringLiteral("\u201EPlatte\u201C")), QStringLiteral("\"Platte\""));
    }
}

// ---------------------------------------------------------------------------------------------
// IPv4

TEST(IsValidIPv4Address, Table)
{
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"192.168.1.20", true},
        {"10.0.0.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"127.0.0.1", false}, // loopback
        {"127.1.2.3", false},
        {"192.168.1", false}, // three fields
        {"192.168.1.", false},
        {"192.168.1.20.5", false},
        {"256.1.1.1", false},
        {"1.2.3.1000", false},
        {"-1.2.3.4", false},
        {"1..2.3", false},
        {"a.b.c.d", false},
        {" 1.2.3.4", false},
        {"1.2.3.4 ", false},
        {"fe80::1", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidIPv4Address(QString::fromLatin1(c.text)), c.valid) << c.text;
    // Only ASCII digits count, so a digit from another script is refused.
    EXPECT_FALSE(IsValidIPv4Address(QStringLiteral("1.2.3.\u0664"))); // Arabic-Indic digit
    // A 200-character run of digits is refused.
    EXPECT_FALSE(IsValidIPv4Address(QString(200, QLatin1Char('1'))));
}
