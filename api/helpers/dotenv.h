// The .env file of the base folder: KEY=value lines loaded into the process
// environment without overriding variables that are already set. Its keys
// count only while the file loads: when it is missing or unreadable they are
// not used, even if the environment holds them.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace tolva::helpers {

// Loads the file; an error when it cannot be read or a line cannot be parsed
// (nothing is set then). Lines: KEY=value, optional "export " prefix, blank
// lines and # comments skipped, values optionally in single or double quotes
// (double quotes know \n, \t, \r, \" and \\), unquoted values end at " #".
std::expected<void, std::string> LoadDotEnv(const std::string& path);

// The key's value after loading <base_folder>.env; "" when the file does not
// load or the key is unset. The file is read again only when it changes (the
// current application keeps which files it loaded and when).
std::string GetDotEnvValue(const std::string& base_folder, const std::string& key);
// The same with the current application's base folder; "" when that cannot be made.
std::string GetDotEnvValue(const std::string& key);

// Reads an environment variable under the lock that guards the loader's
// writes to the environment.
std::optional<std::string> GetEnv(const std::string& name);

}  // namespace tolva::helpers
