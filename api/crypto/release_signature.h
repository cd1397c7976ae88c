// Verification data of the files the maker's repository releases (container
// archives, executables): the SHA-256 digest of the file and an HMAC-SHA256
// of that digest's hex text, keyed by the installation's `container_key`.
// The repository publishes {"sha256": "<hex>", "signature": "<hex>"} beside
// each file (<file>.sig); nothing downloaded is used before it passes.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolva::helpers {

std::string Sha256Hex(std::string_view data);
std::expected<std::string, std::string> Sha256FileHex(const std::string& path);
// Lower-case hex HMAC-SHA256 of `digest_hex` under `key`.
std::string SignDigest(std::string_view key, std::string_view digest_hex);
// The verification text the repository publishes for `content`.
std::string ReleaseVerification(std::string_view key, std::string_view content);
// Checks the file against the published verification text.
std::expected<void, std::string> VerifyReleaseFile(const std::string& path, std::string_view verification,
                                                   std::string_view key);

}  // namespace tolva::helpers
