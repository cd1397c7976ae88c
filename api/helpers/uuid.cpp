#include "api/helpers/uuid.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "api/helpers/clock.h"

namespace tolva::helpers {
namespace {

constexpr int64_t kEpoch = 1400000000;
constexpr size_t kBytes = 20;
constexpr size_t kLength = 27;  // 62^27 > 2^160
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void FillRandom(uint8_t* out, size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
    // The kernel's generator when OpenSSL's cannot serve.
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r <= 0) std::abort();  // no source of randomness left: ids could collide
        got += static_cast<size_t>(r);
    }
}

// Base 62 of the 160-bit big-endian number: repeated division, least
// significant digit first.
std::string Base62(std::array<uint8_t, kBytes> b) {
    std::string out(kLength, '0');
    size_t pos = kLength;
    size_t start = 0;  // first non-zero byte of the shrinking quotient
    while (start < kBytes && pos > 0) {
        uint32_t rem = 0;
        for (size_t i = start; i < kBytes; ++i) {
            uint32_t cur = (rem << 8) | b[i];
            b[i] = static_cast<uint8_t>(cur / 62);
            rem = cur % 62;
        }
        out[--pos] = kDigits[rem];
        while (start < kBytes && b[start] == 0) ++start;
    }
    return out;
}

}  // namespace

std::string NewUUID() {
    std::array<uint8_t, kBytes> b{};
    auto secs = static_cast<uint32_t>(UnixNow() - kEpoch);
    b[0] = static_cast<uint8_t>(secs >> 24);
    b[1] = static_cast<uint8_t>(secs >> 16);
    b[2] = static_cast<uint8_t>(secs >> 8);
    b[3] = static_cast<uint8_t>(secs);
    FillRandom(b.data() + 4, kBytes - 4);
    return Base62(b);
}

std::string DerivedUUID(std::string_view what, std::string_view source_uuid) {
    std::string text(what);
    text += '\n';
    text += source_uuid;
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int n = 0;
    if (EVP_Digest(text.data(), text.size(), md.data(), &n, EVP_sha256(), nullptr) != 1 || n < kBytes)
        std::abort();  // SHA-256 is always there: a failure is a broken library
    std::array<uint8_t, kBytes> b{};
    for (size_t i = 0; i < kBytes; ++i) b[i] = md[i];
    return Base62(b);
}

}  // namespace tolva::helpers
