// Ending the process after a self-update.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace tolva::helpers {

// The API's start registers the function that closes its server (listeners
// and open connections; false when that fails) with its application; nullptr
// clears it. Both functions act on the current application's (api/app.h).
void SetApiServerCloser(std::function<bool()> closer);

// Closes the API server and ends the own process by sending it SIGTERM (the
// signal watcher logs "Application closed" and exits 0). Before any server
// was registered it does nothing and answers no error. A failing close is
// logged "API close: %s" and answered; the process lives on.
std::expected<void, std::string> ShutdownServerAndRestart();

}  // namespace tolva::helpers
