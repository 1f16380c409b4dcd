#include "log/LogLine.h"

#include <cstdint>
#include <cstring>

namespace {

bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the character a lead byte starts (0: not a lead byte) and the bounds of its
// second byte, which refuse overlong forms, surrogates and values above U+10FFFF.
size_t LeadLength(unsigned char lead, unsigned char* low, unsigned char* high)
{
    *low = 0x80;
    *high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0)
            *low = 0xA0;
        else if (lead == 0xED)
            *high = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0)
            *low = 0x90;
        else if (lead == 0xF4)
            *high = 0x8F;
        return 4;
    }
    return 0;
}

// How the bytes at text[0..available) begin: the length of the well-formed character there,
// 0 when none starts there; *cut is set when they are a well-formed beginning that ends early.
size_t CharacterLength(const unsigned char* text, size_t available, bool* cut)
{
    *cut = false;
    unsigned char low, high;
    const size_t length = LeadLength(text[0], &low, &high);
    if (length <= 1)
        return length;
    for (size_t i = 1; i < length; ++i) {
        if (i == available) {
            *cut = true;
            return 0;
        }
        const unsigned char c = text[i];
        if (i == 1 ? (c < low || c > high) : !IsContinuation(c))
            return 0;
    }
    return length;
}

const char kHex[] = "0123456789abcdef";

} // namespace

size_t AppendEscapedLogText(char* line, size_t length, size_t limit, const char* text, size_t textLength)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < textLength && length < limit) {
        const unsigned char c = in[i];
        char escape[6];
        size_t escapeLength = 0;
        size_t consumed = 1;
        if (c < 0x20 || c == 0x7F) {
            escape[0] = '\\';
            switch (c) {
            case '\n':
                escape[1] = 'n';
                escapeLength = 2;
                break;
            case '\r':
                escape[1] = 'r';
                escapeLength = 2;
                break;
            case '\t':
                escape[1] = 't';
                escapeLength = 2;
                break;
            default:
                escape[1] = 'x';
                escape[2] = kHex[c >> 4];
                escape[3] = kHex[c & 0xF];
                escapeLength = 4;
            }
        } else if (c >= 0x80) {
            bool cut;
            const size_t n = CharacterLength(in + i, textLength - i, &cut);
            if (n == 0) {
                if (cut)
                    break; // the text was cut inside its last character: drop the piece
                escape[0] = '\\';
                escape[1] = 'x';
                escape[2] = kHex[c >> 4];
                escape[3] = kHex[c & 0xF];
                escapeLength = 4;
            } else if (n == 2 && c == 0xC2 && in[i + 1] < 0xA0) { // U+0080..U+009F
                std::memcpy(escape, "\\u00", 4);
                escape[4] = kHex[in[i + 1] >> 4];
                escape[5] = kHex[in[i + 1] & 0xF];
                escapeLength = 6;
                consumed = 2;
            } else {
                if (length + n > limit)
                    break;
                std::memcpy(line + length, in + i, n);
                length += n;
                i += n;
                continue;
            }
        } else {
            line[length++] = char(c);
            ++i;
            continue;
        }
        if (length + escapeLength > limit)
            break;
        std::memcpy(line + length, escape, escapeLength);
        length += escapeLength;
        i += consumed;
    }
    return length;
}

size_t Utf8PrefixLength(const char* text, size_t length, size_t maxLength)
{
    if (length <= maxLength)
        return length;
    // Step back to the start of the character that crosses the cut, if one does.
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    size_t start = maxLength;
    while (start > 0 && maxLength - start < 3 && IsContinuation(in[start]))
        --start;
    bool cut;
    const size_t n = CharacterLength(in + start, length - start, &cut);
    return start < maxLength && start + n > maxLength ? start : maxLength;
}
