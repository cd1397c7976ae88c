// Provisioning of the window runtime: the record vendor/status.json in the
// base folder names the runtime version installed there.
#pragma once

#include <expected>
#include <string>

#include "shell/window/window.h"

namespace tolva::shell::window {

// Writes vendor/status.json (the wanted runtime and bridge versions) when the
// base folder has none; nothing without a base folder.
std::expected<void, std::string> ProvisionRuntime(const RuntimeOptions& options);

}  // namespace tolva::shell::window
