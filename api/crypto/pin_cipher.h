// The password-reset PIN of a company account: AES in CFB mode (full-block
// feedback) under the installation's PIN key (24 bytes: AES-192) and
// initialisation vector (16 bytes), carried as padded standard base64.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolva::helpers {

// Which step failed: the reset answers the message of either, but logs them
// under different lines.
enum class PinStage { Cipher, Decode };

struct PinError {
    PinStage stage = PinStage::Cipher;
    std::string message;
};

// base64(AES-CFB(pin)).
std::expected<std::string, std::string> EncryptPin(std::string_view pin, std::string_view key,
                                                   std::string_view iv);

// The PIN text of an encrypted, base64-encoded PIN. A key or IV of the wrong
// size fails at the Cipher stage, text that is not base64 at the Decode stage.
std::expected<std::string, PinError> DecryptPin(std::string_view encoded, std::string_view key,
                                                std::string_view iv);

}  // namespace tolva::helpers
