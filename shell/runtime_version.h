// The installed window runtime must be the one this program runs on; another
// version is moved aside (vendor → 912_vendor) so that it is provisioned anew.
#pragma once

#include <string>
#include <string_view>

namespace tolva::shell {

// The runtime version the program runs on.
inline constexpr std::string_view kElectronVersion = "11.2.3";

// The installed version named in a vendor/status.json text: the Windows
// member, else the darwin member, else this platform's (linux-amd64); empty
// when the text names none or cannot be read.
std::string InstalledRuntimeVersion(std::string_view status_json);

// Reads <base>vendor/status.json, logs the installed version and renames
// vendor to 912_vendor when it is set and not kElectronVersion. Errors are
// logged; start-up goes on.
void CheckRuntimeVersion(const std::string& base);

}  // namespace tolva::shell
