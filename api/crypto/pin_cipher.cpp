/*
 * Turns a short text into base64 of its AES-192-CFB ciphertext and back. Encryption checks the key
 * and IV sizes, runs the cipher and encodes; decryption checks the sizes, decodes and runs the
 * same cipher routine the other way. Errors travel as values, and decryption also marks which
 * stage refused.
 */
#include "api/crypto/pin_cipher.h"

#include <openssl/evp.h>

#include <memory>

namespace tolva::helpers {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes: "Man" is 0x4D616E, giving
// 19, 22, 5, 46, so "TWFu".
std::string Base64Encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes may remain; the missing ones count as zero bits and '=' fills the group.
    // "M" becomes "TQ==" and "Ma" becomes "TWE=".
    size_t rest = in.size() - i;
    if (rest > 0) {
        uint32_t n = uint8_t(in[i]) << 16;
        if (rest == 2) n |= uint8_t(in[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// '=' is not in the alphabet and answers -1 too, so padding has to be recognised before this is
// called.
int Sextet(char c) {
    auto p = kAlphabet.find(c);
    return p == std::string_view::npos ? -1 : static_cast<int>(p);
}

// Strict padded standard base64; the error names the offending byte's offset.
std::expected<std::string, std::string> Base64Decode(std::string_view in) {
    auto bad = [](size_t at) {
        return std::unexpected("illegal base64 data at input byte " + std::to_string(at));
    };
    // Names the start of the incomplete group: a text of 6 bytes is refused at offset 4.
    if (in.size() % 4 != 0) return bad(in.size() - in.size() % 4);
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        bool last = i + 4 == in.size();
        int v[4];
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + k];
            // Padding counts only as the third or fourth character of the last group; its zero
            // value leaves the other bits of the group as they are.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pads;
                continue;
            }
            // Nothing but padding may follow padding: "TQ=A" is refused at offset 3.
            if (pads > 0) return bad(i + k);
            v[k] = Sextet(c);
            if (v[k] < 0) return bad(i + k);
        }
        if (pads == 1 && in[i + 3] != '=') return bad(i + 2);
        uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Each pad takes one byte off the group: none gives three bytes, one gives two, two give
        // one.
        out += static_cast<char>((n >> 16) & 0xff);
        if (pads < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pads < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

// Must pass before Cfb runs: OpenSSL gets the key and IV as bare pointers and reads 24 and 16
// bytes whatever the views hold.
std::expected<void, std::string> CheckSizes(std::string_view key, std::string_view iv) {
    if (key.size() != 24) return std::unexpected("invalid PIN key size " + std::to_string(key.size()));
    if (iv.size() != 16) return std::unexpected("invalid PIN IV size " + std::to_string(iv.size()));
    return {};
}

std::expected<std::string, std::string> Cfb(std::string_view data, std::string_view key, std::string_view iv,
                                            bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx) return std::unexpected("cipher context unavailable");
    auto k = reinterpret_cast<const unsigned char*>(key.data());
    auto v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_192_cfb128(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return std::unexpected("cipher set-up failed");
    // CFB works as a stream, so the output is as long as the input; the extra 16 bytes are one
    // block of room for the calls, cut off again by the resize.
    std::string out(data.size() + 16, '\0');
    int n = 0, tail = 0;
    auto o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
        return std::unexpected("cipher failed");
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

}  // namespace

std::expected<std::string, std::string> EncryptPin(std::string_view pin, std::string_view key,
                                                   std::string_view iv) {
    if (auto ok = CheckSizes(key, iv); !ok) return std::unexpected(ok.error());
    auto enc = Cfb(pin, key, iv, true);
    if (!enc) return std::unexpected(enc.error());
    return Base64Encode(*enc);
}

std::expected<std::string, PinError> DecryptPin(std::string_view encoded, std::string_view key,
                                                std::string_view iv) {
    // Sizes come first, so a wrong key size is reported as Cipher even when the text is not base64
    // either.
    if (auto ok = CheckSizes(key, iv); !ok) return std::unexpected(PinError{PinStage::Cipher, ok.error()});
    auto raw = Base64Decode(encoded);
    if (!raw) return std::unexpected(PinError{PinStage::Decode, raw.error()});
    // CFB carries no check value: another key of the right size gives different bytes here, not an
    // error.
    auto plain = Cfb(*raw, key, iv, false);
    if (!plain) return std::unexpected(PinError{PinStage::Cipher, plain.error()});
    return *plain;
}

}  // namespace tolva::helpers
