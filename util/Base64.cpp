/*
 * Converts bytes to standard base64 text with "=" padding and a closing NUL, and converts such
 * text back to bytes. Each function first zeroes the whole output buffer it is given. When the
 * output is null or too small, each returns the size it needs without writing, so a caller can ask
 * for the size first.
 */
#include "util/Base64.h"

#include <array>
#include <cstring>

namespace {

// A character's index in this string is its 6-bit value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character to its 6-bit value; everything outside the alphabet (also "=") is 0.
constexpr std::array<uint8_t, 256> makeDecodeTable()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

} // namespace

size_t EncodeBase64(const uint8_t* in, size_t inLen, char* out, size_t outSize)
{
    if (out != nullptr && outSize > 0)
        std::memset(out, 0, outSize);
    if (inLen == 0)
        return 0;

    const size_t groups = inLen / 3;
    const size_t rest = inLen % 3;
    // The count includes the closing NUL. Four input bytes give one full group plus one byte left
    // over, so 4 + 5 = 9: eight characters and the NUL. Three bytes give 4 + 1 = 5.
    const size_t required = 4 * groups + (rest != 0 ? 5 : 1);
    if (in == nullptr || out == nullptr || required > outSize)
        return required;

    char* p = out;
    for (size_t g = 0; g < groups; ++g, in += 3) {
        const uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | uint32_t(in[2]);
        *p++ = kAlphabet[(v >> 18) & 0x3F];
        *p++ = kAlphabet[(v >> 12) & 0x3F];
        *p++ = kAlphabet[(v >> 6) & 0x3F];
        *p++ = kAlphabet[v & 0x3F];
    }
    if (rest != 0) {
        // One leftover byte gives two characters and "==". Two leftover bytes give three
        // characters and "=".
        const uint32_t v = (uint32_t(in[0]) << 16) | (rest == 2 ? uint32_t(in[1]) << 8 : 0u);
        *p++ = kAlphabet[(v >> 18) & 0x3F];
        *p++ = kAlphabet[(v >> 12) & 0x3F];
        *p++ = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        *p++ = '=';
    }
    *p = '\0';
    return required;
}

size_t DecodeBase64(const char* in, size_t inLen, uint8_t* out, size_t outSize)
{
    if (out != nullptr && outSize > 0)
        std::memset(out, 0, outSize);
    if (in == nullptr || inLen == 0)
        return 0;

    // An 8-character input ending in "==" gives 6 - 2 = 4 bytes.
    size_t decoded = 3 * (inLen / 4);
    size_t fill = 0;
    if (in[inLen - 1] == '=')
        fill = (inLen >= 2 && in[inLen - 2] == '=') ? 2 : 1;
    decoded = decoded >= fill ? decoded - fill : 0;

    // A length that is not a multiple of four still returns the computed size but writes nothing.
    if (inLen % 4 != 0 || out == nullptr || decoded > outSize)
        return decoded;

    // Every full group of four characters gives three bytes; only the first `decoded` are kept
    // (the last group loses one or two to the fill).
    size_t written = 0;
    for (size_t i = 0; i < inLen; i += 4) {
        const uint32_t v = (uint32_t(kDecode[static_cast<unsigned char>(in[i])]) << 18) |
            (uint32_t(kDecode[static_cast<unsigned char>(in[i + 1])]) << 12) |
            (uint32_t(kDecode[static_cast<unsigned char>(in[i + 2])]) << 6) |
            uint32_t(kDecode[static_cast<unsigned char>(in[i + 3])]);
        const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        for (int b = 0; b < 3 && written < decoded; ++b)
            out[written++] = bytes[b];
    }
    return decoded;
}
