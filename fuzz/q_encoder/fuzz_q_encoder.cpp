// Fuzz target: ConvertStringToQ_EncodedAscii against any byte string (up to its first zero byte).
//
// The size it answers must be the documented one; a buffer one byte short must stay untouched;
// a buffer of exactly that size (a heap block, so AddressSanitizer sees a byte past its end) must
// hold one terminated encoded word whose text carries no bare "?", "=", space or byte of 0x80 or
// more, and which decodes back to the input.
#include "notify/MailFormat.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> in(new char[length + 1]);
    std::memcpy(in.get(), data, length);
    in[length] = '\0';

    size_t expected = 0;
    if (length > 0) {
        expected = length + 13;
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(in[i]);
            if (c == '=' || c == '_' || c == '?' || c >= 0x80)
                expected += 2;
        }
    }
    const size_t needed = ConvertStringToQ_EncodedAscii(in.get(), nullptr, 0);
    check(needed == expected);
    if (needed == 0)
        return 0;

    std::unique_ptr<char[]> small(new char[needed - 1]);
    std::memset(small.get(), 0x5A, needed - 1);
    check(ConvertStringToQ_EncodedAscii(in.get(), small.get(), needed - 1) == needed);
    for (size_t i = 0; i < needed - 1; ++i)
        check(small[i] == 0x5A);

    std::unique_ptr<char[]> out(new char[needed]);
    check(ConvertStringToQ_EncodedAscii(in.get(), out.get(), needed) == needed);
    check(out[needed - 1] == '\0');
    const std::string word(out.get(), needed - 1);
    check(word.rfind("=?utf-8?Q?", 0) == 0);
    check(word.size() >= 12 && word.compare(word.size() - 2, 2, "?=") == 0);

    // Decode the encoded text between the prefix and the closing "?=".
    const std::string encoded = word.substr(10, word.size() - 12);
    std::string decoded;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(encoded[i]);
        check(c != '?' && c != ' ' && c != 0 && c < 0x80);
        if (c == '_') {
            decoded += ' ';
        } else if (c == '=') {
            check(i + 2 < encoded.size());
            const int high = hexValue(encoded[i + 1]);
            const int low = hexValue(encoded[i + 2]);
            check(high >= 0 && low >= 0);
            decoded += char(high * 16 + low);
            i += 2;
        } else {
            decoded += char(c);
        }
    }
    check(decoded == std::string(in.get(), length));
    return 0;
}
