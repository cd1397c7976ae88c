#include "api/helpers/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>

namespace tolva::helpers {
namespace {

// Fixed shipped values: the same on every installation, so that databases,
// account files and backups move between machines. An installation may
// replace them in its settings file.
Settings Shipped() {
    Settings s;
    s.jwt_secret = "Tq7Lm2Xw9Rb4Kz1Hn8Vd";
    s.service_key = "Pf3Jc6Ws0Ye5Ga2Ub7Qo";
    s.pin_key = "Nr4Dk8Mh1Zs6Ty3Bx9Lc5Ve2";
    s.pin_iv = "Gw7Qa2Ep5Rn8Ju1S";
    s.db_key_suffix = "Hd6Wm3Kq9Zt2Fb7Xc4Nv8Ls1Py5Rg0Ja";
    s.container_key = "Vb2Rk7Tn4Qw9Ze1Jm6Xs3Lc8Hp5Gd0Fy";
    return s;
}

struct Field {
    const char* key;
    std::variant<std::string Settings::*, int Settings::*> member;
};

// File keys, in the order the written file lists them.
const Field kFields[] = {
    {"api_address", &Settings::api_address},
    {"container_address", &Settings::container_address},
    {"sync_url", &Settings::sync_url},
    {"sync_dev_url", &Settings::sync_dev_url},
    {"backup_url", &Settings::backup_url},
    {"backup_dev_url", &Settings::backup_dev_url},
    {"auth_url", &Settings::auth_url},
    {"auth_dev_url", &Settings::auth_dev_url},
    {"account_url", &Settings::account_url},
    {"container_url", &Settings::container_url},
    {"jwt_secret", &Settings::jwt_secret},
    {"service_key", &Settings::service_key},
    {"pin_key", &Settings::pin_key},
    {"pin_iv", &Settings::pin_iv},
    {"db_key_suffix", &Settings::db_key_suffix},
    {"container_key", &Settings::container_key},
    {"window_backend", &Settings::window_backend},
    {"max_event_clients", &Settings::max_event_clients},
    {"http_threads", &Settings::http_threads},
};

std::mutex& Mu() {
    static std::mutex m;
    return m;
}

Settings& Current() {
    static Settings s = Shipped();
    return s;
}

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

std::string ToText(const Settings& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& f : kFields) {
        std::visit([&](auto m) { j[f.key] = s.*m; }, f.member);
    }
    return j.dump(2) + "\n";
}

std::expected<std::string, std::string> ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("open " + path + ": " + ErrnoText(errno));
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected("read " + path + ": " + ErrnoText(err));
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return out;
}

// Writes the shipped defaults readable by the owner only (the file holds the
// secrets). The text appears at the path whole or not at all: it is written
// aside and linked in, so a second process starting at the same moment
// either finds no file or a complete one.
std::expected<void, std::string> WriteDefaults(const std::string& path) {
    std::string tmpl = path + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::unexpected("create " + path + ": " + ErrnoText(errno));
    ::fchmod(fd, 0600);
    std::string text = ToText(Shipped());
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            int err = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            return std::unexpected("write " + path + ": " + ErrnoText(err));
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return std::unexpected("write " + path + ": " + ErrnoText(err));
    }
    int rc = ::link(tmpl.c_str(), path.c_str());
    int err = errno;
    if (rc != 0 && err != EEXIST) {
        // File systems without hard links: a rename still never shows a partial file.
        rc = ::rename(tmpl.c_str(), path.c_str());
        err = errno;
    }
    ::unlink(tmpl.c_str());
    if (rc != 0 && err != EEXIST) return std::unexpected("create " + path + ": " + ErrnoText(err));
    return {};
}

// Applies the file's keys over the defaults. Error texts name keys and
// positions only, never values: the file holds secrets.
std::expected<Settings, std::string> Parse(const std::string& path, const std::string& text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return std::unexpected("settings file " + path + " is not valid JSON (byte " +
                               std::to_string(e.byte) + ")");
    }
    if (!j.is_object()) return std::unexpected("settings file " + path + " does not hold a JSON object");
    Settings s = Shipped();
    for (const auto& f : kFields) {
        auto it = j.find(f.key);
        if (it == j.end() || it->is_null()) continue;
        std::string err;
        std::visit(
            [&](auto m) {
                using M = std::remove_reference_t<decltype(s.*m)>;
                if constexpr (std::is_same_v<M, std::string>) {
                    if (!it->is_string()) {
                        err = "must be a text";
                        return;
                    }
                    s.*m = it->template get<std::string>();
                } else {
                    if (!it->is_number_integer()) {
                        err = "must be a whole number";
                        return;
                    }
                    auto v = it->template get<int64_t>();
                    if (v < INT_MIN || v > INT_MAX) {
                        err = "is out of range";
                        return;
                    }
                    s.*m = static_cast<int>(v);
                }
            },
            f.member);
        if (!err.empty()) return std::unexpected("settings file " + path + ": \"" + f.key + "\" " + err);
    }
    return s;
}

}  // namespace

Settings DefaultSettings() {
    return Shipped();
}

const Settings& GetSettings() {
    return Current();
}

std::expected<void, std::string> LoadSettingsFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected("stat " + path + ": " + ErrnoText(errno));
        auto written = WriteDefaults(path);
        if (!written) return written;
    }
    auto text = ReadFile(path);
    if (!text) return std::unexpected(text.error());
    auto parsed = Parse(path, *text);
    if (!parsed) return std::unexpected(parsed.error());
    SetSettings(*parsed);
    return {};
}

std::expected<void, std::string> LoadSettings(const std::string& base_folder) {
    return LoadSettingsFile(base_folder + "settings.json");
}

void SetSettings(const Settings& s) {
    std::lock_guard lock(Mu());
    Current() = s;
}

}  // namespace tolva::helpers
