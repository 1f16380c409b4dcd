// Fuzz target: DecodeBase64 must never read or write out of bounds whatever the input, and the
// encoder's output must decode back to its input.
//
// The first byte picks the output size (0-255); the rest is the Base64 text. Input and output are
// copied to heap blocks of exactly their size, so AddressSanitizer sees any byte past either end.
#include "util/Base64.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t outSize = data[0];
    const size_t inLen = size - 1;

    std::unique_ptr<char[]> in(new char[inLen == 0 ? 1 : inLen]);
    if (inLen > 0)
        std::memcpy(in.get(), data + 1, inLen);
    std::unique_ptr<uint8_t[]> out(new uint8_t[outSize == 0 ? 1 : outSize]);

    const size_t decoded = DecodeBase64(in.get(), inLen, out.get(), outSize);
    if (decoded > inLen)
        std::abort();
    for (size_t i = (inLen % 4 == 0 && decoded <= outSize) ? decoded : 0; i < outSize; ++i)
        if (out[i] != 0)
            std::abort(); // the rest of the buffer stays cleared

    // Round trip: the text bytes as binary input.
    const size_t need = EncodeBase64(data + 1, inLen, nullptr, 0);
    if (need == 0)
        return 0;
    std::vector<char> text(need);
    if (EncodeBase64(data + 1, inLen, text.data(), text.size()) != need || text[need - 1] != '\0')
        std::abort();
    std::vector<uint8_t> back(inLen);
    if (DecodeBase64(text.data(), need - 1, back.data(), back.size()) != inLen)
        std::abort();
    if (std::memcmp(back.data(), data + 1, inLen) != 0)
        std::abort();
    return 0;
}
