// The signature of an executable the maker releases: Ed25519 over the text
// "<version>\n<sha256 hex of the file, lower case>", published beside the
// file as the base64 of its 64 bytes. Binding the version keeps an older,
// genuinely signed executable from being offered under a newer number.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolva::helpers {

std::string UpdateSignedMessage(std::string_view version, std::string_view sha256_hex);

// Checks `signature` (base64 of 64 bytes; surrounding white space ignored)
// over `message` with `public_key` (base64 of the 32-byte Ed25519 key).
std::expected<void, std::string> VerifyUpdateSignature(std::string_view public_key, std::string_view message,
                                                       std::string_view signature);

// Standard padded base64 of exactly `size` bytes; nothing otherwise.
std::expected<std::string, std::string> DecodeBase64Exact(std::string_view text, size_t size);

}  // namespace tolva::helpers
