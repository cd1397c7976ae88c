/*
 * Hashes passwords with bcrypt through the system's crypt library and checks them against stored
 * hashes. Both directions go through the same refusal test first, so a password that could not be
 * hashed whole can never verify either. A check hashes the password again under the stored hash's
 * own settings and compares the two texts in constant time.
 */
#include "api/crypto/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace tolva::helpers {
namespace {

// An empty answer means the password is acceptable. The limit counts bytes: 72 pass, 73 do not,
// and a UTF-8 letter such as "é" takes two of them.
std::string_view Refusal(std::string_view password) {
    if (password.size() > kBcryptMaxBytes) return "bcrypt: password length exceeds 72 bytes";
    if (password.find('\0') != std::string_view::npos) return "bcrypt: password contains a NUL byte";
    return {};
}

}  // namespace

std::expected<std::string, std::string> HashPassword(std::string_view password, int cost) {
    if (auto why = Refusal(password); !why.empty()) return std::unexpected(std::string(why));
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // "$2a$" is what the other holders of these hashes read; for passwords
    // bcrypt takes whole it is the same algorithm as "$2b$".
    if (!crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), nullptr, 0, setting, sizeof setting))
        return std::unexpected(std::string("bcrypt: cannot make a salt: ") + std::strerror(errno));
    // crypt_data is tens of kilobytes, hence the heap; one for each call keeps concurrent hashes
    // apart, and make_unique zeroes it first.
    auto data = std::make_unique<crypt_data>();
    std::string pw(password);
    const char* out = crypt_rn(pw.c_str(), setting, data.get(), sizeof *data);
    if (!out || out[0] == '*') return std::unexpected(std::string("bcrypt: hashing failed"));
    return std::string(out);
}

bool CheckPassword(std::string_view password, std::string_view hash) {
    if (!Refusal(password).empty() || hash.size() < 7 || hash[0] != '$' || hash[1] != '2') return false;
    auto data = std::make_unique<crypt_data>();
    std::string pw(password), h(hash);
    // The stored hash serves as the setting: crypt reads the algorithm, cost and salt from its
    // front.
    const char* out = crypt_rn(pw.c_str(), h.c_str(), data.get(), sizeof *data);
    if (!out || out[0] == '*') return false;
    return EqualConstantTime(out, hash);
}

bool EqualConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tolva::helpers
