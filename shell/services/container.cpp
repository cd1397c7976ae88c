// The container archive on disk and in the repository: configuration, the
// API check, presence checks and the verified download.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include "api/helpers/nlohmann_json.h"
#include <sstream>
#include <thread>

#include "api/app.h"
#include "api/helpers/files.h"
#include "api/helpers/log.h"
#include "api/crypto/release_signature.h"
#include "api/helpers/settings.h"
#include "api/http/address.h"
#include "api/services/sync/sync.h"
#include "api/services/updateapplication/update_application.h"
#include "shell/models/messages.h"
#include "shell/services/shell.h"

namespace tolva::shell {

namespace fs = std::filesystem;
using helpers::PrintErrorf;

namespace {

constexpr const char* kDownloading = "Please wait, downloading container ...";

// The version goes into the URL as it stands, so both callers check it with IsValidVersion first.
// The repository must not end in a slash; DefaultShellConfig trims it.
std::string ContainerPath(const std::string& repository, const std::string& version) {
    return repository + "/container/" + version + "/container.zip";
}

std::expected<std::string, std::string> ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Tests the file stream, not ss: an empty file sets the fail bit of ss only and still reads as
    // empty text, while a failed open shows here.
    if (!in) return std::unexpected("read " + path + ": " + std::strerror(errno));
    return ss.str();
}

// Written beside the target first, then renamed over it.
std::expected<void, std::string> WriteText(const std::string& path, const std::string& text) {
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Buffered text may reach the disk only at the flush, so testing earlier could miss a
        // write error.
        if (!out.flush()) return std::unexpected("write " + part + ": " + std::strerror(errno));
    }
    if (::rename(part.c_str(), path.c_str()) != 0) {
        // Saved first because unlink may overwrite errno.
        int err = errno;
        ::unlink(part.c_str());
        return std::unexpected("rename " + part + ": " + std::strerror(err));
    }
    return {};
}

std::string TrimSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

// Digits in groups separated by single dots: "0.5.91".
bool IsValidVersion(std::string_view version) {
    // True right after a digit, false at the start and after a dot. "0.5" ends on true and passes;
    // "" and "1." end on false; ".5" and "1..2" fail at the dot that has no digit before it.
    bool digit_before = false;
    for (char c : version) {
        if (c >= '0' && c <= '9') {
            digit_before = true;
        } else if (c == '.' && digit_before) {
            digit_before = false;
        } else {
            return false;
        }
    }
    return digit_before;
}

std::string LocalUrl(const std::string& address) {
    auto hp = api::SplitAddress(address);
    std::string host = "127.0.0.1";
    int port = 5151;
    if (hp) {
        port = hp->second;
        if (hp->first != "0.0.0.0" && hp->first != "::") host = hp->first;
    }
    // Brackets keep the colons of an IPv6 host apart from the port: "::1" becomes "[::1]:5151".
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port);
}

// The first regular file wins: under the current directory, then beside the executable, then in
// its assets folder. When none exists the relative path is returned, so a result is no proof that
// the page is there.
std::string FindLoaderPage(const std::string& program) {
    const fs::path rel = fs::path("Resources") / "app" / "index.html";
    std::error_code ec;
    std::vector<fs::path> candidates{fs::current_path(ec) / rel};
    // The link names the running executable even when it was started through PATH; the program
    // name is the fallback.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) exe = fs::absolute(program, ec);
    if (!exe.empty()) {
        candidates.push_back(exe.parent_path() / rel);
        candidates.push_back(exe.parent_path() / "assets" / rel);
    }
    for (const auto& c : candidates)
        if (fs::is_regular_file(c, ec)) return c.string();
    return rel.string();
}

// Main calls this after loading the settings and with the application bound, and both matter. The
// API and repository URLs are worked out once here, while the base path is asked for anew at each
// call.
ShellConfig DefaultShellConfig(const std::string& program) {
    const auto& s = helpers::GetSettings();
    ShellConfig c;
    c.base_path = [] { return helpers::GetBasePath(); };
    c.api_url = LocalUrl(s.api_address);
    c.repository_url = TrimSlash(s.container_url);
    c.container_key = s.container_key;
    c.container_address = s.container_address;
    c.loader_page = FindLoaderPage(program);
    // Tests step through the loader without its pauses (TOLVA_LOADER_PAUSE_MS=0).
    if (const char* v = std::getenv("TOLVA_LOADER_PAUSE_MS"); v && *v) {
        long ms = -1;
        const char* end = v + std::strlen(v);
        auto [at, ec] = std::from_chars(v, end, ms);
        // Only a whole number from 0 to 10000 counts: "250" sets 250 ms, while "250ms", "-1" and
        // "20000" leave the default pause.
        if (ec == std::errc() && at == end && ms >= 0 && ms <= 10000) c.pause = std::chrono::milliseconds(ms);
    }
    // One minute for ordinary requests; DownloadFile replaces this limit for the archive itself.
    c.http.total_timeout_ms = 60 * 1000;
    // The hooks run on the shell's threads: they act on the application of
    // the thread that made the configuration.
    auto app = api::CurrentApp().shared_from_this();
    // The captured pointer keeps the application alive as long as the hook exists, and the scope
    // binds it on whichever thread makes the call.
    c.hooks.stop_sync = [app] {
        api::AppScope bound(*app);
        services::End();
    };
    c.hooks.start_sync = [app] {
        api::AppScope bound(*app);
        services::Start(services::Sync{});
    };
    c.hooks.update_application = [app](const std::string& version) -> std::expected<void, std::string> {
        api::AppScope bound(*app);
        return services::UpdateApplicationManual(version);
    };
    c.hooks.exit_process = [](int code) {
        // _Exit flushes nothing, so the log and the C streams are written out first.
        helpers::FlushLog();
        std::fflush(nullptr);
        std::_Exit(code);
    };
    return c;
}

// The verdict comes from the decoded body: Status 1 is a refusal and passes on the API's own
// reason, every other status returns the decoded menu.
std::expected<APIResult, std::string> CheckAPIConnection(const std::string& api_url,
                                                         const helpers::HttpOptions& o) {
    auto answer = helpers::HttpGet(api_url + "/appmenu", o);
    if (!answer) return std::unexpected("Error: API is not available");
    auto result = DecodeAPIResult(answer->body);
    if (!result) return std::unexpected("Error: API response is not readable");
    if (result->Status == 1) return std::unexpected(result->ErrorReason);
    return result;
}

std::expected<bool, std::string> IsCheckContainerExist(const ShellConfig& c) {
    auto base = c.base_path();
    if (!base) return std::unexpected(base.error());
    struct stat st {};
    // Only ENOENT means absent. Another stat failure, such as a folder that denies access, counts
    // as present; whether the archive can be used is for VerifyContainer to tell.
    if (::stat((*base + "container.zip").c_str(), &st) != 0 && errno == ENOENT) return false;
    return true;
}

std::expected<void, std::string> VerifyContainer(const ShellConfig& c) {
    auto base = c.base_path();
    if (!base) return std::unexpected(base.error());
    const std::string path = *base + "container.zip";
    std::error_code ec;
    if (fs::exists(path + ".sig", ec)) {
        auto sig = ReadText(path + ".sig");
        if (!sig) return std::unexpected(sig.error());
        if (auto ok = helpers::VerifyReleaseFile(path, *sig, c.container_key); !ok)
            return std::unexpected(ok.error());
    }
    // Opening is the whole check, since open() asks libzip for its consistency checks. The local
    // object closes the archive again on return.
    ContainerArchive archive;
    if (auto opened = archive.open(path); !opened) return std::unexpected(opened.error());
    return {};
}

// Both files go together: a .sig left behind would be checked by VerifyContainer against whatever
// archive comes next. Files that are missing already are no error.
void RemoveContainer(const ShellConfig& c) {
    auto base = c.base_path();
    if (!base) return;
    std::error_code ec;
    fs::remove(*base + "container.zip", ec);
    fs::remove(*base + "container.zip.sig", ec);
}

std::expected<void, std::string> checkContainerExist(const ShellConfig& c, const std::string& version) {
    if (!IsValidVersion(version)) return std::unexpected("invalid version \"" + version + "\"");
    auto answer = helpers::HttpProbe(ContainerPath(c.repository_url, version), c.http);
    if (!answer) {
        PrintErrorf("Repository doesn't response: %s", answer.error());
        return std::unexpected(answer.error());
    }
    // A redirect or server error that reaches this point is reported as "File not found" just like
    // a 404.
    if (answer->status == 200) return {};
    PrintErrorf("Repository doesn't not have %s version file", version);
    return std::unexpected("File not found");
}

// The archive goes to a file beside container.zip and takes its name only
// once it came whole with status 200 and passed the verification; any
// failure removes it, so a broken download never becomes the container.
std::expected<void, std::string> Shell::DownloadFile(window::Window& w, const std::string& version) {
    w.send(LoaderEvent("progress", kDownloading, 0));
    auto base = config_.base_path();
    if (!base) return std::unexpected(base.error());
    if (!IsValidVersion(version)) return std::unexpected("invalid container version \"" + version + "\"");
    const std::string target = *base + "container.zip";
    const std::string part = target + ".download";
    const std::string url = ContainerPath(config_.repository_url, version);
    std::error_code ec;
    // A process that ended in the middle of a download never ran Cleanup, so an old part file may
    // still lie here.
    fs::remove(part, ec);
    struct Cleanup {
        std::string path;
        bool keep = false;
        ~Cleanup() {
            std::error_code e;
            if (!keep) fs::remove(path, e);
        }
    } cleanup{part};

    // Written by the download callback and read by the ticker thread, hence atomic.
    std::atomic<uint64_t> received{0}, total{0};
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            std::this_thread::sleep_for(config_.tick);
            // Tested again because the download may have ended during the sleep.
            if (done) break;
            uint64_t t = total, r = received;
            // A total of 0 means the size is not known yet, and dividing by it must be avoided.
            // Later, 50 of 200 bytes gives 25, and the cap holds the value at 100 if more arrives
            // than was announced.
            if (t == 0) continue;
            w.send(LoaderEvent("progress", kDownloading,
                               static_cast<int>(std::min<uint64_t>(r * 100 / t, 100))));
            if (r >= t) break;
        }
    });
    // A copy, so that the longer work of the archive has its own limit and the .sig request below
    // keeps the ordinary one.
    auto opts = config_.http;
    opts.total_timeout_ms = config_.download_limit_ms;
    auto answer = helpers::HttpDownload(
        url, part,
        [&](uint64_t r, uint64_t t) {
            received = r;
            total = t;
            return true;
        },
        opts);
    done = true;
    // Joined before the first return that follows, because the ticker uses this function's locals.
    // The wait can last a full tick, as the sleep is not interrupted.
    ticker.join();
    if (!answer) return std::unexpected(answer.error());
    if (answer->status != 200)
        return std::unexpected("repository answered status " + std::to_string(answer->status) + " for " +
                               url);
    auto length = answer->header("Content-Length");
    if (length.empty()) return std::unexpected("the repository's answer has no Content-Length");
    // Digits only rules out signs and spaces, and 19 digits always fit in 64 unsigned bits, so
    // stoull below cannot throw.
    if (length.find_first_not_of("0123456789") != std::string::npos || length.size() > 19)
        return std::unexpected("malformed Content-Length \"" + length + "\"");
    if (std::stoull(length) != received)
        return std::unexpected("the download ended before its announced length");

    auto sig = helpers::HttpGet(url + ".sig", config_.http);
    if (!sig) return std::unexpected("verification data unavailable: " + sig.error());
    // Without this test the body of an error page would be taken for the signature.
    if (sig->status != 200)
        return std::unexpected("verification data unavailable: status " + std::to_string(sig->status));
    if (auto ok = helpers::VerifyReleaseFile(part, sig->body, config_.container_key); !ok)
        return std::unexpected("container verification failed: " + ok.error());
    // Both names are in one folder, so the rename replaces an earlier container in a single step.
    if (::rename(part.c_str(), target.c_str()) != 0)
        return std::unexpected("rename " + part + ": " + std::strerror(errno));
    // The part file now bears its final name. From here on the download counts as done: failing to
    // store the .sig is only logged.
    cleanup.keep = true;
    // Kept beside the archive so that every start can verify it again; an
    // archive without it is still checked as an archive.
    if (auto kept = WriteText(target + ".sig", sig->body); !kept)
        PrintErrorf("Container verification data not kept: %s", kept.error());
    return {};
}

}  // namespace tolva::shell
