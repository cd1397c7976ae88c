#include "api/services/sync/hooks.h"

#include <array>

namespace tolva::services {

// Interim: no service has hooks yet.
const SyncHooks* HooksOf(std::string_view) {
    return nullptr;
}

std::span<const std::string_view> SyncOrder() {
    return {};
}

std::span<const std::string_view> InitialSyncOrder() {
    static constexpr std::array<std::string_view, 6> kInitial = {"Company", "Department",     "Location",
                                                                 "Staff",   "NumberSequence", "Users"};
    return kInitial;
}

std::expected<std::string, std::string> Sync::parseServerResult(std::string_view, const nlohmann::json&) {
    return std::unexpected(std::string("not yet"));
}

void Sync::updateTimestamps(std::string_view) {}

}  // namespace tolva::services
