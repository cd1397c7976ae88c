/*
 * Computes SHA-256 digests and their HMACs as hex text, writes them as JSON and checks a file
 * against such JSON. The HMAC covers the digest's hex text, not the file's bytes, so signer and
 * checker must use the same letter case. A file passes only when its own digest equals the
 * published one and the signature fits that digest.
 */
#include "api/crypto/release_signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <fstream>
#include <memory>

#include "api/helpers/json.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/text.h"

namespace tolva::helpers {

namespace {

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// tolower is undefined for negative values, which a plain char above 127 can be; hence the cast to
// unsigned char.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    return LowerHex(md, n);
}

// Feeds the file to the digest in 64 KiB pieces, so its size does not matter for memory.
std::expected<std::string, std::string> Sha256FileHex(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected("digest unavailable");
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        // The last read usually comes up short and ends the loop, yet its bytes count: a file of
        // 100000 bytes is hashed as 65536 and then 34464.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(in.gcount()));
    }
    // Reaching the end sets the eof and fail bits as well; only bad() tells a real read error from
    // it.
    if (in.bad()) return std::unexpected("cannot read " + path);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &n);
    return LowerHex(md, n);
}

std::string SignDigest(std::string_view key, std::string_view digest_hex) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(digest_hex.data()), digest_hex.size(), md, &n);
    return LowerHex(md, n);
}

// Answers an empty string when the JSON cannot be encoded.
std::string ReleaseVerification(std::string_view key, std::string_view content) {
    auto digest = Sha256Hex(content);
    json::Object o;
    o.add("sha256", digest).add("signature", SignDigest(key, digest));
    auto text = json::encode(o);
    return text ? *text : std::string();
}

std::expected<void, std::string> VerifyReleaseFile(const std::string& path, std::string_view verification,
                                                   std::string_view key) {
    // HMAC accepts an empty key, but a signature made with one says nothing about who made it.
    if (key.empty()) return std::unexpected("no verification key is configured");
    // With exceptions turned off, unreadable text gives a discarded value, which the object test
    // below refuses.
    auto j = nlohmann::json::parse(verification, nullptr, false);
    if (!j.is_object()) return std::unexpected("verification data is not readable");
    auto digest = j.find("sha256");
    auto signature = j.find("signature");
    if (digest == j.end() || !digest->is_string() || signature == j.end() || !signature->is_string())
        return std::unexpected("verification data is incomplete");
    // Lower-cased before both uses: the comparison with the file's digest is exact, and the HMAC
    // of "AB" differs from that of "ab".
    auto published = lower(digest->get<std::string>());
    auto actual = Sha256FileHex(path);
    if (!actual) return std::unexpected(actual.error());
    if (!same_text(*actual, published))
        return std::unexpected("digest mismatch: the file is damaged or altered");
    // The published digest equals the file's by now, so a signature that fits it covers this file.
    if (!same_text(SignDigest(key, published), lower(signature->get<std::string>())))
        return std::unexpected("signature mismatch: the file is not the maker's");
    return {};
}

}  // namespace tolva::helpers
