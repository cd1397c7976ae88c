/*
 * Loads KEY=value files into the process environment and looks values up there. A lookup first
 * makes sure the folder's file is loaded, skipping the read when its stat data match the last
 * load, and then asks the environment, not the file. Variables that already exist keep their
 * value, so a reread adds only names the environment lacks. One mutex guards the environment for
 * the whole process, another the per-application record of loaded files; they are never held
 * together.
 */
#include "api/helpers/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "api/app.h"

namespace tolva::helpers {
namespace {

// setenv may move the environment while getenv reads it. As the environment,
// it is the process's.
std::mutex& EnvMutex() {
    static std::mutex m;
    return m;
}

// The carriage return is here so that files with CRLF line ends read the same; getline has already
// taken the newline.
constexpr const char* kBlanks = " \t\r\f\v";

std::string Trim(const std::string& s) {
    auto b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

bool ValidKey(const std::string& k) {
    if (k.empty()) return false;
    for (char c : k) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::expected<std::string, std::string> ParseValue(const std::string& raw, int line_no) {
    std::string v = Trim(raw);
    if (v.empty()) return v;
    char q = v[0];
    if (q == '\'' || q == '"') {
        std::string out;
        for (size_t i = 1; i < v.size(); ++i) {
            char c = v[i];
            if (c == q) {
                // Only a comment may follow the closing quote: "a b" # note gives a b.
                std::string tail = Trim(v.substr(i + 1));
                if (!tail.empty() && tail[0] != '#')
                    return std::unexpected("line " + std::to_string(line_no) +
                                           ": text after the closing quote");
                return out;
            }
            // Escapes count in double quotes only; single quotes keep a backslash as it is. Taking
            // the next character here keeps an escaped quote from ending the value.
            if (q == '"' && c == '\\' && i + 1 < v.size()) {
                char n = v[++i];
                switch (n) {
                    case 'n':
                        out += '\n';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    // An unknown escape keeps its backslash, so \d stays two characters.
                    default:
                        out += '\\';
                        out += n;
                }
                continue;
            }
            out += c;
        }
        return std::unexpected("line " + std::to_string(line_no) + ": missing closing quote");
    }
    // A hash starts a comment only after a space: a#b stays whole, while a #b gives a.
    auto hash = v.find(" #");
    if (hash != std::string::npos) v = Trim(v.substr(0, hash));
    return v;
}

std::expected<std::map<std::string, std::string>, std::string> ParseDotEnv(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t.rfind("export ", 0) == 0) t = Trim(t.substr(7));
        // The first equals sign splits the line, so a value may contain more of them.
        auto eq = t.find('=');
        if (eq == std::string::npos)
            return std::unexpected("line " + std::to_string(line_no) + ": expected KEY=value");
        std::string key = Trim(t.substr(0, eq));
        if (!ValidKey(key)) return std::unexpected("line " + std::to_string(line_no) + ": invalid key");
        auto value = ParseValue(t.substr(eq + 1), line_no);
        if (!value) return std::unexpected(value.error());
        // A key given twice in the file takes its last value.
        out[key] = std::move(*value);
    }
    return out;
}

std::expected<std::string, std::string> ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("open " + path + ": " + std::generic_category().message(errno));
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before any data came, so it is tried again.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Saved first because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return std::unexpected("read " + path + ": " + std::generic_category().message(err));
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return out;
}

}  // namespace

std::expected<void, std::string> LoadDotEnv(const std::string& path) {
    auto text = ReadWholeFile(path);
    if (!text) return std::unexpected(text.error());
    auto pairs = ParseDotEnv(*text);
    // The whole file is parsed before the first variable is set, so a bad line leaves the
    // environment untouched.
    if (!pairs) return std::unexpected(path + ": " + pairs.error());
    std::lock_guard lock(EnvMutex());
    for (const auto& [k, v] : *pairs) {
        if (std::getenv(k.c_str()) != nullptr) continue;
        ::setenv(k.c_str(), v.c_str(), 0);
    }
    return {};
}

namespace {

// The outcome of loading a file, kept while the file stays as it was: the
// folder getters ask on every request and reading the file each time costs
// more than the request. A file changed within the last seconds is read again
// on every call (file times are coarser than the writes they stamp); a change
// of its attributes alone (its ctime) makes it read again too.
struct LoadedFile {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool ok = false;
};

// Device and inode are compared too, so a file renamed into place is noticed even with the same
// size and modification time.
bool SameFile(const LoadedFile& f, const struct stat& st) {
    return f.dev == st.st_dev && f.ino == st.st_ino && f.size == st.st_size &&
           f.mtime.tv_sec == st.st_mtim.tv_sec && f.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           f.ctime.tv_sec == st.st_ctim.tv_sec && f.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// The files the current application loaded.
struct LoadedFiles {
    std::mutex mu;
    std::map<std::string, LoadedFile> files;
};

bool LoadDotEnvOnce(const std::string& path) {
    auto& state = api::CurrentApp().state<LoadedFiles>();
    auto& mu = state.mu;
    auto& loaded = state.files;
    constexpr time_t kSettled = 2;  // seconds since the last change

    struct stat st {};
    // Without a readable stat the record is dropped, so the file is loaded afresh when it comes
    // back.
    if (::stat(path.c_str(), &st) != 0) {
        std::lock_guard lock(mu);
        loaded.erase(path);
        return false;
    }
    {
        std::lock_guard lock(mu);
        auto it = loaded.find(path);
        // A failed load is remembered as well: a file that did not parse gives false without
        // another read until it changes.
        if (it != loaded.end() && SameFile(it->second, st)) return it->second.ok;
    }
    // Runs without the lock, so two threads may both load the file. The stat was taken before the
    // read, so a later write shows as a difference on the next call.
    bool ok = LoadDotEnv(path).has_value();
    std::lock_guard lock(mu);
    // A file changed at second 100 and loaded at 101 is not recorded; from 102 on it is. A
    // modification time in the future also counts as recent.
    if (::time(nullptr) - st.st_mtim.tv_sec < kSettled) {
        loaded.erase(path);
    } else {
        // Bounds the record; clearing it costs one more read of each file still in use.
        if (loaded.size() >= 16) loaded.clear();
        loaded[path] = LoadedFile{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, ok};
    }
    return ok;
}

}  // namespace

std::string GetDotEnvValue(const std::string& base_folder, const std::string& key) {
    // The folder must end with its separator, since the name is appended directly. When the file
    // does not load the answer is empty, even if the environment has the key.
    if (!LoadDotEnvOnce(base_folder + ".env")) return "";
    return GetEnv(key).value_or("");
}

std::string GetDotEnvValue(const std::string& key) {
    auto base = api::CurrentApp().base_folder();
    if (!base) return "";
    return GetDotEnvValue(*base, key);
}

std::optional<std::string> GetEnv(const std::string& name) {
    std::lock_guard lock(EnvMutex());
    // The pointer is into the environment itself, so the text is copied before the lock is
    // released.
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace tolva::helpers
