// bcrypt password hashes. New hashes use cost 10; stored hashes of any cost
// verify. bcrypt reads at most 72 bytes and stops at a NUL byte, so such
// passwords are refused instead of being cut silently.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolva::helpers {

inline constexpr int kBcryptCost = 10;
inline constexpr size_t kBcryptMaxBytes = 72;

// The hash of the password, or why it cannot be hashed.
std::expected<std::string, std::string> HashPassword(std::string_view password, int cost = kBcryptCost);
// Whether the password matches the stored hash (false for passwords bcrypt
// would cut, and for anything that is no bcrypt hash). Constant-time compare.
bool CheckPassword(std::string_view password, std::string_view hash);
// The same comparison for any two secrets (PIN checks).
bool EqualConstantTime(std::string_view a, std::string_view b);

}  // namespace tolva::helpers
