/*
 * Checks an Ed25519 signature over a message that joins a version and a file digest. The key and
 * the signature arrive as base64, are trimmed and decoded to their exact sizes, and then go to
 * OpenSSL in one call. The message is taken byte for byte, so a caller must build it just as the
 * signer did.
 */
#include "api/crypto/update_signature.h"

#include <openssl/evp.h>

#include <memory>

namespace tolva::helpers {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

constexpr size_t kKeySize = 32;
constexpr size_t kSignatureSize = 64;

}  // namespace

// Version "1.2" gives "1.2", a line feed and the digest, with no line feed at the end; the
// digest's letter case is kept as passed.
std::string UpdateSignedMessage(std::string_view version, std::string_view sha256_hex) {
    std::string m(version);
    m += '\n';
    m += sha256_hex;
    return m;
}

std::expected<std::string, std::string> DecodeBase64Exact(std::string_view text, size_t size) {
    // Rounds up to whole groups: 32 bytes need 44 characters, 64 bytes need 88.
    const size_t encoded = (size + 2) / 3 * 4;
    if (text.size() != encoded) return std::unexpected("not base64 of " + std::to_string(size) + " bytes");
    // Where the '=' signs must begin. For 32 bytes, 44 characters hold 33, so only index 43 is
    // padding; for 64 bytes, 88 hold 66, so it starts at 86.
    const size_t padded_from = text.size() - (encoded / 4 * 3 - size);
    // Checked here because EVP_DecodeBlock skips blanks at the ends by itself, which would let a
    // shorter text through.
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '/';
        if (i < padded_from ? !alphabet : c != '=')
            return std::unexpected("not base64 of " + std::to_string(size) + " bytes");
    }
    // The decoder writes whole groups of three, so the buffer needs 33 bytes for a 32-byte key
    // before it is cut.
    std::string out(encoded / 4 * 3, '\0');
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n != static_cast<int>(out.size())) return std::unexpected("not base64");
    out.resize(size);  // EVP_DecodeBlock counts the padding as zero bytes
    return out;
}

std::expected<void, std::string> VerifyUpdateSignature(std::string_view public_key, std::string_view message,
                                                       std::string_view signature) {
    auto key = DecodeBase64Exact(Trim(public_key), kKeySize);
    if (!key) return std::unexpected("the update key is not an Ed25519 public key");
    auto sig = DecodeBase64Exact(Trim(signature), kSignatureSize);
    if (!sig) return std::unexpected("the signature is malformed");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key->data()), key->size()),
        EVP_PKEY_free);
    if (!pkey) return std::unexpected("the update key is not an Ed25519 public key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument has to stay null, and the message goes
    // in whole through EVP_DigestVerify.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return std::unexpected("signature check unavailable");
    // Only 1 means a match: a mismatch gives 0 and other errors may be negative, which a plain
    // truth test would accept.
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return std::unexpected("the signature does not match: the file is not the maker's");
    return {};
}

}  // namespace tolva::helpers
