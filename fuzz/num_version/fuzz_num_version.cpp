// Fuzz target: version texts of any shape through ConvertStringToNumVersion.
//
// The text is copied to a heap block of exactly its length plus the terminator, so reading past
// the end shows under AddressSanitizer. A text that parses must print back (with and without the
// space before the stage) to a text that parses to the same version, and a malformed text must
// leave the output untouched. The first four bytes, taken as a packed version, also go through the
// printer into buffers of every small size, which must stay terminated and inside their bounds.
#include "util/Conversions.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void printIntoEverySize(NumVersion v)
{
    char full[32];
    ConvertNumVersionToString(v, full, sizeof full, true);
    const size_t fullLength = std::strlen(full);
    for (size_t size = 0; size <= fullLength + 1; ++size) {
        std::unique_ptr<char[]> dest(new char[size == 0 ? 1 : size]);
        dest[0] = 'x';
        ConvertNumVersionToString(v, dest.get(), size, true);
        if (size == 0) {
            check(dest[0] == 'x'); // nothing written
            continue;
        }
        const size_t length = strnlen(dest.get(), size);
        check(length < size);
        check(std::strncmp(dest.get(), full, length) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';

    const NumVersion sentinel{0xEE, 0xEE, 0xEE, 0xEE};
    NumVersion parsed = sentinel;
    const int ok = ConvertStringToNumVersion(text.get(), &parsed);
    check(ok == 0 || ok == 1);
    if (ok == 0) {
        check(parsed == sentinel);
    } else {
        check(parsed.majorTens() <= 9 && parsed.majorUnits() <= 9);
        check(parsed.stage == developStage || parsed.stage == alphaStage || parsed.stage == betaStage ||
            parsed.stage == finalStage);
        if (parsed.stage == finalStage)
            check(parsed.nonRelRev == 0);
        for (bool space : {false, true}) {
            char printed[32];
            ConvertNumVersionToString(parsed, printed, sizeof printed, space);
            check(printed[0] != '\0');
            NumVersion again = sentinel;
            check(ConvertStringToNumVersion(printed, &again) == 1);
            check(again == parsed);
        }
    }

    if (size >= 4) {
        uint32_t packed = 0;
        std::memcpy(&packed, data, 4);
        printIntoEverySize(NumVersion::fromPacked(packed));
    }
    return 0;
}
