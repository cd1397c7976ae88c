#include "api/helpers/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <variant>

#include "api/app.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"

namespace tolva::helpers {
namespace {

// The token-signing key that earlier versions shipped to every
// installation: anybody could sign tokens with it, so a file that still
// holds it gets a key of its own.
constexpr std::string_view kFormerSharedSigningKey = "Tq7Lm2Xw9Rb4Kz1Hn8Vd";
constexpr size_t kSigningKeyLength = 20;

// Fixed shipped values: the same on every installation, so that databases,
// account files and backups move between machines and the maker's services
// understand them. An installation may replace them in its settings file.
// No token-signing key: each installation makes its own.
Settings Shipped() {
    Settings s;
    s.service_key = "Pf3Jc6Ws0Ye5Ga2Ub7Qo";
    s.qr_key = "Zq8Hd3Rv6Mk1Wc9Tb4Ny";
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
    {"api_host_names", &Settings::api_host_names},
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
    {"qr_key", &Settings::qr_key},
    {"pin_key", &Settings::pin_key},
    {"pin_iv", &Settings::pin_iv},
    {"db_key_suffix", &Settings::db_key_suffix},
    {"container_key", &Settings::container_key},
    {"update_public_key", &Settings::update_public_key},
    {"window_backend", &Settings::window_backend},
    {"max_event_clients", &Settings::max_event_clients},
    {"http_threads", &Settings::http_threads},
    {"request_header_timeout_s", &Settings::request_header_timeout_s},
    {"request_body_timeout_s", &Settings::request_body_timeout_s},
    {"update_download_timeout_s", &Settings::update_download_timeout_s},
    {"sync_read_timeout_s", &Settings::sync_read_timeout_s},
};

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

void FillRandom(unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) std::abort();  // no source of randomness: a guessable key must not come out
        got += static_cast<size_t>(r);
    }
}

// Letters and digits drawn evenly (bytes beyond the last whole multiple of
// 62 are drawn again).
std::string NewSigningKey() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kLimit = 256 - 256 % 62;
    std::string out;
    while (out.size() < kSigningKeyLength) {
        unsigned char buf[32];
        FillRandom(buf, sizeof buf);
        for (unsigned char b : buf)
            if (b < kLimit && out.size() < kSigningKeyLength) out += kAlphabet[b % 62];
    }
    return out;
}

bool HasOwnSigningKey(const Settings& s) {
    return !s.jwt_secret.empty() && s.jwt_secret != kFormerSharedSigningKey;
}

Settings WithNewSigningKey(Settings s) {
    s.jwt_secret = NewSigningKey();
    return s;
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

// Writes a text aside, readable by the owner only (the file holds the
// secrets), and answers the temporary file's path.
std::expected<std::string, std::string> WriteAside(const std::string& path, const std::string& text) {
    std::string tmpl = path + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::unexpected("create " + path + ": " + ErrnoText(errno));
    ::fchmod(fd, 0600);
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
    return tmpl;
}

// Writes the shipped defaults with a new token-signing key. The text appears
// at the path whole or not at all: it is written aside and linked in, so a
// second process starting at the same moment either finds no file or a
// complete one (and then uses that one's key).
std::expected<void, std::string> WriteDefaults(const std::string& path) {
    auto aside = WriteAside(path, ToText(WithNewSigningKey(Shipped())));
    if (!aside) return std::unexpected(aside.error());
    const std::string& tmpl = *aside;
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

// Holds an exclusive lock on the folder of a path (no lock file left behind):
// processes that add a key to the same file take turns.
class FolderLock {
  public:
    explicit FolderLock(const std::string& path) {
        auto slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = "open " + dir + ": " + ErrnoText(errno);
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) {
                error_ = "lock " + dir + ": " + ErrnoText(errno);
                return;
            }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    const std::string& error() const { return error_; }

  private:
    int fd_ = -1;
    std::string error_;
};

std::expected<Settings, std::string> ReadSettings(const std::string& path) {
    auto text = ReadFile(path);
    if (!text) return std::unexpected(text.error());
    return Parse(path, *text);
}

// Gives the file a token-signing key of its own, keeping every other key
// (unknown ones too) as written; answers the settings now in the file.
std::expected<Settings, std::string> StoreNewSigningKey(const std::string& path) {
    FolderLock lock(path);
    if (!lock.error().empty()) return std::unexpected(lock.error());
    // Another process may have stored one while this one waited.
    auto text = ReadFile(path);
    if (!text) return std::unexpected(text.error());
    auto current = Parse(path, *text);
    if (!current) return std::unexpected(current.error());
    if (HasOwnSigningKey(*current)) return current;

    auto j = nlohmann::ordered_json::parse(*text);  // parsed above already
    Settings updated = WithNewSigningKey(std::move(*current));
    j["jwt_secret"] = updated.jwt_secret;
    auto aside = WriteAside(path, j.dump(2) + "\n");
    if (!aside) return std::unexpected(aside.error());
    if (::rename(aside->c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(aside->c_str());
        return std::unexpected("replace " + path + ": " + ErrnoText(err));
    }
    return updated;
}

}  // namespace

Settings DefaultSettings() {
    return WithNewSigningKey(Shipped());
}

namespace {
// The generations of every store of the process, so that none repeats.
std::atomic<uint64_t> g_generations{0};
}  // namespace

SettingsStore::SettingsStore()
    : current_(std::make_shared<const Settings>(DefaultSettings())),
      generation_(g_generations.fetch_add(1) + 1) {}

std::shared_ptr<const Settings> SettingsStore::snapshot() const {
    std::lock_guard lock(mu_);
    return current_;
}

void SettingsStore::set(const Settings& s) {
    auto fresh = std::make_shared<const Settings>(s);
    std::lock_guard lock(mu_);
    current_ = std::move(fresh);
    // Under the lock: a snapshot taken under the new generation is the new settings.
    generation_.store(g_generations.fetch_add(1) + 1, std::memory_order_release);
}

Settings GetSettings() {
    return *SettingsSnapshot();
}

std::shared_ptr<const Settings> SettingsSnapshot() {
    return api::CurrentApp().settings.snapshot();
}

std::expected<void, std::string> LoadSettingsFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected("stat " + path + ": " + ErrnoText(errno));
        auto written = WriteDefaults(path);
        if (!written) return written;
    }
    auto parsed = ReadSettings(path);
    if (!parsed) return std::unexpected(parsed.error());
    if (!HasOwnSigningKey(*parsed)) {
        auto stored = StoreNewSigningKey(path);
        if (stored) {
            parsed = std::move(stored);
        } else {
            // Tokens then last only as long as this process: worse for the
            // users, never a key somebody else knows.
            PrintErrorf("Settings: the token-signing key could not be stored: %s", stored.error());
            *parsed = WithNewSigningKey(std::move(*parsed));
        }
    }
    SetSettings(*parsed);
    return {};
}

std::expected<void, std::string> LoadSettings(const std::string& base_folder) {
    return LoadSettingsFile(base_folder + "settings.json");
}

void SetSettings(const Settings& s) {
    api::CurrentApp().settings.set(s);
}

}  // namespace tolva::helpers
