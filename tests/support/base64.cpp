/*
 * Turns base64 text into bytes by gathering six bits per character and emitting a byte whenever
 * eight are ready.
 */
#include "tests/support/base64.h"

#include <cstdint>

namespace tolva::test {

std::string DecodeBase64(std::string_view text) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                      : c >= 'a' && c <= 'z' ? c - 'a' + 26
                      : c >= '0' && c <= '9' ? c - '0' + 52
                      : c == '+' || c == '-' ? 62
                      : c == '/' || c == '_' ? 63
                                             : -1;
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            // For TQ== the values 19 and 16 make 1232 in 12 bits; shifted right by 4 that is 77,
            // the letter M, and the 4 bits left over are dropped.
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace tolva::test
