// Companies that stay closed for the life of the application: start-up
// recovery found their database in a state it could not check, left every
// file as it was and must not let anything open, build or replace it. Every
// opening of a company database (DB::Open) refuses such a company with the
// recorded text.
#pragma once

#include <optional>
#include <string>

namespace tolva::models {

// Keeps `token`'s company closed; `why` is answered to whoever tries to open it.
void KeepCompanyClosed(const std::string& token, std::string why);
// Why `token`'s company stays closed; nothing when it may be opened.
std::optional<std::string> WhyCompanyClosed(const std::string& token);

}  // namespace tolva::models
