#include "api/services/updateapplication/update_application.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "api/app.h"
#include "api/crypto/release_signature.h"
#include "api/crypto/update_signature.h"
#include "api/helpers/http_client.h"
#include "api/helpers/log.h"
#include "api/helpers/restart.h"
#include "api/helpers/settings.h"
#include "api/helpers/version.h"
#include "api/http/router.h"
#include "api/models/api_result.h"
#include "api/services/auth/caller.h"

namespace tolva::services {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExecutableName = "Tolva.exe";
constexpr std::string_view kPartPrefix = ".Tolva-update-";
// Far above any real executable: a repository that sends more is refused
// before it fills the disk.
constexpr uint64_t kMaxExecutableBytes = uint64_t{1} << 30;
constexpr size_t kMaxSignatureBytes = 4096;

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// One update at a time per application: two requests that both passed the
// version check would otherwise both rename, and the last would win. The
// version put in place counts as running from then on: the file the next
// start runs.
struct UpdateState {
    std::mutex installing;
    std::optional<helpers::Version> installed;  // guarded by `installing`
};

UpdateState& State() {
    return api::CurrentApp().state<UpdateState>();
}

// A local error's text names no file: the message goes to whoever asked.
std::string Unpathed(std::string text, const std::string& path, std::string_view name) {
    for (size_t at = 0; !path.empty() && (at = text.find(path, at)) != std::string::npos; at += name.size())
        text.replace(at, path.size(), name);
    return text;
}

std::string TrimSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The file the process runs from.
std::expected<fs::path, std::string> RunningExecutable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("the running executable cannot be found: " + ec.message());
    // Once replaced, the link names a file that is gone (" (deleted)").
    if (!fs::is_regular_file(exe, ec)) return std::unexpected("the running executable is no longer in place");
    return exe;
}

// A file of our own beside the executable; removed unless it was put in place.
class PartFile {
  public:
    static std::expected<PartFile, std::string> Beside(const fs::path& exe) {
        std::string path = (exe.parent_path() / (std::string(kPartPrefix) + "XXXXXX")).string();
        int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return std::unexpected("cannot create the download beside the executable: " + ErrnoText(errno));
        ::close(fd);
        return PartFile(std::move(path));
    }
    PartFile(PartFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void kept() { path_.clear(); }

  private:
    explicit PartFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

struct Fetched {
    std::expected<helpers::HttpAnswer, std::string> answer;
    bool too_large = false;
};

using Clock = std::chrono::steady_clock;

// Streams a GET into `path`, stopping once it passes `cap` bytes or at `until`.
Fetched FetchCapped(const std::string& url, const std::string& path, uint64_t cap, Clock::time_point until) {
    helpers::HttpOptions o;
    // Rounded up, so that a request given up at its limit is seen as past `until`.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    o.total_timeout_ms = static_cast<int>(std::clamp<int64_t>(left, 1, INT32_MAX));
    Fetched f;
    f.answer = helpers::HttpDownload(
        url, path,
        [&](uint64_t received, uint64_t total) {
            f.too_large = received > cap || total > cap;
            return !f.too_large;
        },
        o);
    return f;
}

std::expected<std::string, std::string> ReadSmall(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(std::string("the signature cannot be read"));
    return text;
}

// Makes the verified file executable (the running file's permissions, at
// least the owner's read and execute) and puts its bytes on disk.
std::expected<void, std::string> Prepare(const std::string& part, const fs::path& exe) {
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0)
        return std::unexpected("the running executable cannot be examined: " + ErrnoText(errno));
    int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("the download cannot be opened: " + ErrnoText(errno));
    std::string failed;
    if (::fchmod(fd, (st.st_mode & 0777) | S_IRUSR | S_IXUSR) != 0)
        failed = "the download cannot be made executable: " + ErrnoText(errno);
    else if (::fsync(fd) != 0)
        failed = "the download cannot be written to disk: " + ErrnoText(errno);
    ::close(fd);
    if (!failed.empty()) return std::unexpected(failed);
    return {};
}

// The rename is durable only once the folder's entry is on disk.
void SyncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) helpers::PrintErrorf("Update: folder not synced: %s", ErrnoText(errno));
    if (fd >= 0) ::close(fd);
}

// Downloads, verifies and puts `version`'s executable in place of the
// running one. Any error leaves the running file as it was and no
// download behind.
std::expected<void, std::string> Install(const std::string& version) {
    auto wanted = helpers::ParseReleaseVersion(version);
    if (!wanted) return std::unexpected("Invalid version \"" + version + "\"");
    auto& state = State();
    std::unique_lock one_at_a_time(state.installing, std::try_to_lock);
    if (!one_at_a_time) return std::unexpected(std::string(kUpdateBusy));
    const std::string running = api::CurrentApp().version;
    if (*wanted <= helpers::ParseVersion(running))
        return std::unexpected("Version " + version + " is not newer than the running " + running);
    if (state.installed && *wanted <= *state.installed)
        return std::unexpected("Version " + version + " is not newer than the one already installed");
    const auto settings = helpers::SettingsSnapshot();
    if (settings->update_public_key.empty())
        return std::unexpected("No update key is set: updates cannot be verified");
    auto exe = RunningExecutable();
    if (!exe) return std::unexpected(exe.error());

    const std::string url = TrimSlash(settings->container_url) + "/" + version + "/" + kExecutableName;
    auto part = PartFile::Beside(*exe);
    if (!part) return std::unexpected(part.error());
    // The whole download has one time limit: a repository that trickles
    // must not hold the update (and the next one asked for) for long.
    const int limit_s = std::max(settings->update_download_timeout_s, 1);
    const auto until = Clock::now() + std::chrono::seconds(limit_s);
    const auto late = [&] {
        return "The download of version " + version + " did not finish within " + std::to_string(limit_s) +
               " seconds";
    };
    auto executable = FetchCapped(url, part->path(), kMaxExecutableBytes, until);
    if (executable.too_large)
        return std::unexpected("The executable of version " + version + " is too large");
    if (!executable.answer && Clock::now() >= until) return std::unexpected(late());
    if (!executable.answer) {
        std::string error = Unpathed(executable.answer.error(), part->path(), "the download");
        helpers::PrintErrorf("Repository doesn't response: %s", error);
        return std::unexpected(error);
    }
    if (executable.answer->status != 200) {
        helpers::PrintErrorf("Repository doesn't not have %s version file", version);
        return std::unexpected("File not found");
    }

    auto sig_part = PartFile::Beside(*exe);
    if (!sig_part) return std::unexpected(sig_part.error());
    auto sig = FetchCapped(url + ".sig", sig_part->path(), kMaxSignatureBytes, until);
    if (!sig.answer && !sig.too_large && Clock::now() >= until) return std::unexpected(late());
    if (!sig.answer && !sig.too_large)
        return std::unexpected("The signature cannot be fetched: " +
                               Unpathed(sig.answer.error(), sig_part->path(), "the download"));
    if (sig.too_large || sig.answer->status != 200)
        return std::unexpected("The executable of version " + version + " has no signature");
    auto signature = ReadSmall(sig_part->path());
    if (!signature) return std::unexpected(signature.error());
    auto digest = helpers::Sha256FileHex(part->path());
    if (!digest) return std::unexpected(Unpathed(digest.error(), part->path(), "the download"));
    if (auto ok = helpers::VerifyUpdateSignature(settings->update_public_key,
                                                 helpers::UpdateSignedMessage(version, *digest), *signature);
        !ok)
        return std::unexpected("Update refused: " + ok.error());

    if (auto ready = Prepare(part->path(), *exe); !ready) return std::unexpected(ready.error());
    if (::rename(part->path().c_str(), exe->c_str()) != 0)
        return std::unexpected("the download cannot replace the executable: " + ErrnoText(errno));
    part->kept();
    state.installed = *wanted;
    SyncFolder(exe->parent_path());
    helpers::PrintInfof("Executable replaced by version %s", version);
    return {};
}

void UpdateApplication(api::Request& req, api::Response& w) {
    // The role middleware lets any user with rights through: replacing the
    // program is the administrator's alone.
    if (!CallerIsAdmin(req)) return models::APIResult{}.SetError(w, "Unauthorized access");
    if (auto done = Install(req.var("version")); !done) return models::APIResult{}.SetError(w, done.error());
    // Ended only after the answer went out, so that the page learns it.
    w.run_after([] {
        if (auto ended = helpers::ShutdownServerAndRestart(); !ended)
            helpers::PrintErrorf("Shutdown and restart failed: %s", ended.error());
    });
    models::APIResult{}.SetSuccess(w, std::string("Update completed"));
}

}  // namespace

void RemoveUpdateLeftovers() {
    auto exe = RunningExecutable();
    if (!exe) return;
    std::lock_guard one_at_a_time(State().installing);
    std::error_code ec;
    for (auto it = fs::directory_iterator(exe->parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kPartPrefix) || name.size() != kPartPrefix.size() + 6) continue;
        if (::unlink(it->path().c_str()) == 0)
            helpers::PrintInfof("Removed the leftover update file %s", name);
    }
}

void RegisterUpdateApplication(api::Router& r, const api::RouteContext&) {
    r.get("/app-update/{version:[0-9.]+}", UpdateApplication);
}

std::expected<void, std::string> UpdateApplicationManual(const std::string& version) {
    if (auto done = Install(version); !done) {
        helpers::PrintErrorf("Update apply fails: %s", done.error());
        return done;
    }
    return helpers::ShutdownServerAndRestart();
}

}  // namespace tolva::services
