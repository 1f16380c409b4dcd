#pragma once
// Base64 of RFC 4648 (standard alphabet, "=" fill, no line breaks) into caller-supplied buffers.

#include <cstddef>
#include <cstdint>

// Clears out[0, outSize), then returns the required size: 4 * floor(n / 3) + 5 when n is not a
// multiple of 3, 4 * floor(n / 3) + 1 when it is (text plus terminating zero); 0 for empty input.
// Encodes and terminates only when the required size fits outSize.
size_t EncodeBase64(const uint8_t* in, size_t inLen, char* out, size_t outSize);

// Clears out[0, outSize), then returns the decoded length: 3 * floor(n / 4), less 1 for a final
// "=" and less 2 for a final "==" (never below 0). Decodes only when n is a multiple of 4 and the
// decoded length fits outSize. Characters outside the alphabet decode as 0. Reads exactly
// in[0, inLen) and writes only out[0, outSize), whatever the input.
size_t DecodeBase64(const char* in, size_t inLen, uint8_t* out, size_t outSize);
