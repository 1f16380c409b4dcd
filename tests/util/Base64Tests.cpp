// Base64: the size rules and that nothing is read or written out of bounds.
#include "util/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// An output buffer with guard bytes on both sides, to see any write outside [0, size).
class GuardedBuffer {
public:
    // fBytes holds the tested region with kGuard bytes of fill on each side. guardsIntact compares
    // against 0xAA, the default fill.
    explicit GuardedBuffer(size_t size, uint8_t fill = 0xAA) : fBytes(size + 2 * kGuard, fill), fSize(size) { }
    // Points past the leading guard, so index 0 is the first byte the tested function may write.
    uint8_t* data() { return fBytes.data() + kGuard; }
    char* chars() { return reinterpret_cast<char*>(data()); }
    size_t size() const { return fSize; }
    // One loop checks both guards: index i in the leading one and kGuard + fSize + i in the
    // trailing one.
    bool guardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (fBytes[i] != 0xAA || fBytes[kGuard + fSize + i] != 0xAA)
                return false;
        return true;
    }
    // The region starts as 0xAA, so all zeros means every byte was overwritten with zero.
    bool allZero() const
    {
        for (size_t i = 0; i < fSize; ++i)
            if (fBytes[kGuard + i] != 0)
                return false;
        return true;
    }

private:
    static constexpr size_t kGuard = 16;
    std::vector<uint8_t> fBytes;
    size_t fSize;
};

const uint8_t* bytes(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

} // namespace

// The required size counts the terminating zero: 4 * ceil(n / 3) + 1. So 3 bytes need 4 + 1 = 5,
// and 4 bytes need 8 + 1 = 9. The size is returned whether or not the buffer is large enough.
TEST(EncodeBase64, SizeRules)
{
    struct Case {
        const char* in;
        size_t required;
        const char* text;
    } cases[] = {
        {"a", 5, "YQ=="},
        {"ab", 5, "YWI="},
        {"abc", 5, "YWJj"},      // 3 bytes need 5
        {"abcd", 9, "YWJjZA=="}, // 4 bytes need 9
        {"abcdef", 9, "YWJjZGVm"},
        {"Hello, world!", 21, "SGVsbG8sIHdvcmxkIQ=="},
    };
    for (const Case& c : cases) {
        const size_t n = std::strlen(c.in);
        GuardedBuffer exact(c.required);
        EXPECT_EQ(EncodeBase64(bytes(c.in), n, exact.chars(), exact.size()), c.required) << c.in;
        EXPECT_STREQ(exact.chars(), c.text);
        EXPECT_TRUE(exact.guardsIntact());

        // required is at least 5 here, so required - 1 cannot wrap.
        GuardedBuffer tooSmall(c.required - 1);
        EXPECT_EQ(EncodeBase64(bytes(c.in), n, tooSmall.chars(), tooSmall.size()), c.required) << c.in;
        EXPECT_TRUE(tooSmall.allZero()) << "not encoded, but cleared";
        EXPECT_TRUE(tooSmall.guardsIntact());
    }
    GuardedBuffer out(8);
    // Empty input returns 0 rather than 1, and the 8-byte output is still cleared.
    EXPECT_EQ(EncodeBase64(bytes(""), 0, out.chars(), out.size()), 0u); // empty input
    EXPECT_TRUE(out.allZero());
    EXPECT_EQ(EncodeBase64(bytes("abc"), 3, nullptr, 0), 5u); // size query
}

TEST(EncodeBase64, AllByteValues)
{
    std::vector<uint8_t> in(256);
    for (int i = 0; i < 256; ++i)
        in[size_t(i)] = uint8_t(i);
    // 256 bytes are 85 full groups plus one byte, which still takes 4 characters: 340 + 4 + 1
    // terminator = 345, the same as 4 * (256 / 3) + 5.
    std::vector<char> out(4 * (256 / 3) + 5);
    ASSERT_EQ(EncodeBase64(in.data(), in.size(), out.data(), out.size()), out.size());
    const std::string text(out.data());
    // The text ends at the terminator, after 344 characters.
    EXPECT_EQ(text.size(), out.size() - 1);
    EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w=="); // 0xFC 0xFD 0xFE, then 0xFF alone
    std::vector<uint8_t> back(256);
    // Decoding 344 characters gives 3 * 86 = 258, less 2 for the final "==", which is the 256
    // bytes back.
    EXPECT_EQ(DecodeBase64(text.data(), text.size(), back.data(), back.size()), 256u);
    EXPECT_EQ(back, in);
}

// The decoded length is 3 * floor(n / 4) less the number of trailing "=" (one or two), never below
// 0. Bytes are written only when n is a multiple of 4 and the output is large enough; otherwise
// the output is cleared. For example, "YWJjZ" gives 3 * 1 = 3, but 5 is not a multiple of 4.
TEST(DecodeBase64, SizeRules)
{
    struct Case {
        const char* in;
        size_t decoded;
        const char* bytes; // nullptr: not decoded, output stays cleared
    } cases[] = {
        {"YWJj", 3, "abc"},
        {"YWI=", 2, "ab"},
        {"YQ==", 1, "a"},
        {"YWJjZA==", 4, "abcd"},
        {"YWJjZ", 3, nullptr},   // 5 characters: length 3, nothing decoded
        {"YWJjZA=", 2, nullptr}, // 7 characters: 3 * floor(7 / 4) less 1 for the final "="; not decoded
        {"YWJ", 0, nullptr},
        {"=", 0, nullptr}, // one fill character alone: never below 0
        {"==", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        const size_t n = std::strlen(c.in);
        const size_t expected = c.decoded;
        // 16 bytes fit every case, so only the length rule decides whether decoding happens.
        GuardedBuffer out(16);
        EXPECT_EQ(DecodeBase64(c.in, n, out.data(), out.size()), expected) << c.in;
        // Only the first expected bytes are compared here.
        if (c.bytes != nullptr)
            EXPECT_EQ(std::memcmp(out.data(), c.bytes, expected), 0) << c.in;
        else
            EXPECT_TRUE(out.allZero()) << c.in;
        EXPECT_TRUE(out.guardsIntact()) << c.in;
    }
}

// Three decoded bytes against a 2-byte output: the needed size comes back, and only zeros are
// written.
TEST(DecodeBase64, OutputTooSmallIsClearedNotWritten)
{
    GuardedBuffer out(2);
    EXPECT_EQ(DecodeBase64("YWJj", 4, out.data(), out.size()), 3u);
    EXPECT_TRUE(out.allZero());
    EXPECT_TRUE(out.guardsIntact());

    GuardedBuffer exact(1); // "YQ==" needs exactly 1
    EXPECT_EQ(DecodeBase64("YQ==", 4, exact.data(), exact.size()), 1u);
    EXPECT_EQ(exact.data()[0], 'a');
    EXPECT_TRUE(exact.guardsIntact());

    EXPECT_EQ(DecodeBase64("YWJj", 4, nullptr, 0), 3u); // size query
}

// Bytes outside the alphabet count as value 0. In the mixed case, Y=24, 0, J=9 and j=35 give 24<<2
// = 0x60, (0<<4)|(9>>2) = 0x02 and ((9&3)<<6)|35 = 0x63.
TEST(DecodeBase64, OutsideAlphabetDecodesAsZero)
{
    GuardedBuffer out(3);
    EXPECT_EQ(DecodeBase64("!!!!", 4, out.data(), out.size()), 3u);
    EXPECT_TRUE(out.allZero());
    GuardedBuffer mixed(3);
    EXPECT_EQ(DecodeBase64("Y\xff"
                           "Jj",
                  4, mixed.data(), mixed.size()),
        3u); // 'W' replaced by 0
    EXPECT_EQ(mixed.data()[0], 0x60);
    EXPECT_EQ(mixed.data()[1], 0x02);
    EXPECT_EQ(mixed.data()[2], 0x63);
    GuardedBuffer fill(3);
    // Four fill characters give 3 * 1 less 2 (only the last two count) = 1, and the decoded byte
    // is 0.
    EXPECT_EQ(DecodeBase64("====", 4, fill.data(), fill.size()), 1u);
    EXPECT_TRUE(fill.allZero());
    EXPECT_TRUE(fill.guardsIntact());
    const char embedded[8] = {'Y', 'W', '\0', 'j', 'Y', 'Q', '=', '='}; // a zero byte is just a character
    GuardedBuffer z(8);
    // The length is passed explicitly, so decoding goes on past the zero byte: 8 characters give 3
    // * 2 less 2 = 4.
    EXPECT_EQ(DecodeBase64(embedded, sizeof embedded, z.data(), z.size()), 4u);
    EXPECT_TRUE(z.guardsIntact());
}

// Random texts (alphabet, fill characters and any byte) into every small output size: the result
// obeys the size rule and nothing outside the output is touched. The input is an exact-size heap
// copy, so sanitizer builds also catch a read past it.
TEST(DecodeBase64, RandomInputsStayInBounds)
{
    // A fixed seed makes every run see the same inputs.
    std::mt19937 random(20240305);
    // "=" appears three times, so fill characters come up more often than any single letter.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/===";
    for (int round = 0; round < 20000; ++round) {
        const size_t n = random() % 40;
        std::vector<char> in(n);
        for (char& c : in)
            c = (random() % 4 == 0) ? char(random() % 256) : alphabet[random() % alphabet.size()];
        const size_t outSize = random() % 32;
        GuardedBuffer out(outSize);
        const size_t got = DecodeBase64(in.data(), n, out.data(), outSize);

        // Recomputes the size rule on its own terms. For example, n = 7 ending in one "=" gives 3
        // - 1 = 2.
        size_t expected = 3 * (n / 4);
        size_t fill = 0;
        if (n >= 1 && in[n - 1] == '=')
            fill = (n >= 2 && in[n - 2] == '=') ? 2 : 1;
        expected = expected >= fill ? expected - fill : 0;
        ASSERT_EQ(got, expected);
        ASSERT_TRUE(out.guardsIntact());
        // In both branches every byte past the decoded length must be zero, so the whole output is
        // cleared, not only the unused tail.
        if (n % 4 != 0 || expected > outSize)
            ASSERT_TRUE(out.allZero());
        else
            for (size_t i = expected; i < outSize; ++i)
                ASSERT_EQ(out.data()[i], 0);
    }
}

// Lengths 1 to 300 cover all three remainders modulo 3. The size query's result includes the
// terminator, so the decoder gets need - 1 characters.
TEST(Base64, RoundTripEveryLength)
{
    std::mt19937 random(7);
    for (size_t n = 1; n <= 300; ++n) {
        std::vector<uint8_t> in(n);
        for (uint8_t& b : in)
            b = uint8_t(random());
        const size_t need = EncodeBase64(in.data(), n, nullptr, 0);
        std::vector<char> text(need);
        ASSERT_EQ(EncodeBase64(in.data(), n, text.data(), need), need);
        ASSERT_EQ(std::strlen(text.data()), need - 1);
        std::vector<uint8_t> back(n);
        ASSERT_EQ(DecodeBase64(text.data(), need - 1, back.data(), n), n);
        ASSERT_EQ(back, in) << n;
    }
}
