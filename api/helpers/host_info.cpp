/*
 * Collects kernel, distribution and processor facts from uname and /etc/os-release once, on first
 * use, and serves the same record from then on.
 */
#include "api/helpers/host_info.h"

#include <sys/utsname.h>

#include <cctype>
#include <fstream>
#include <string_view>
#include <thread>

namespace tolva::helpers {
namespace {

// KEY=value or KEY="value" of /etc/os-release.
std::string OsReleaseValue(std::string_view key) {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        // The '=' must follow the key directly, so "ID" does not match a line starting with
        // "ID_LIKE=".
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=')
            continue;
        std::string v = line.substr(key.size() + 1);
        // The length check keeps a lone quote from counting as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

HostInfo Read() {
    HostInfo h;
    utsname u{};
    if (::uname(&u) == 0) {
        h.kernel = u.release;
        std::string os = u.sysname;
        for (char& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        h.os = os;
    }
    if (h.os.empty()) h.os = kBuildOS;
    h.core = OsReleaseValue("VERSION_ID");
    if (h.core.empty()) h.core = "unknown";
    h.platform = OsReleaseValue("ID");
    if (h.platform.empty()) h.platform = "unknown";
    // The standard allows 0 here when the number cannot be determined.
    h.cpus = static_cast<int>(std::thread::hardware_concurrency());
    return h;
}

}  // namespace

const HostInfo& GetHostInfo() {
    // Initialisation of a local static runs once even when several threads arrive together, and
    // the returned reference stays valid.
    static const HostInfo info = Read();
    return info;
}

}  // namespace tolva::helpers
