// What the login token tells about the machine: read once, then kept.
#pragma once

#include <string>

namespace tolva::helpers {

struct HostInfo {
    std::string kernel;    // kernel version
    std::string core;      // operating-system version, "unknown" when unreadable
    std::string platform;  // distribution, "unknown" when unreadable
    std::string os;        // operating-system name
    int cpus = 0;          // logical processors
};

const HostInfo& GetHostInfo();

// The operating-system family this program is built for.
inline constexpr const char* kBuildOS = "linux";

}  // namespace tolva::helpers
