// The container repository: the version file, each version's container
// archive and the verification data the program checks downloads against.
//
// The current version's archive is zipped in memory at start from the files
// under assets/standin/container/ (entries "container/<file>"). A data folder
// may add or replace files: <data>/repository/versioninfo.json and
// <data>/repository/container/<version>/container.zip[.sig]; each version's
// executable and its Ed25519 signature lie at
// <data>/repository/<version>/Tolva.exe[.sig] and are sent as they are read.
//
// With --control, /control/repository/hold (hold.h) holds every executable's
// download after its head until the test lets it go: a download under way.
#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include "api/helpers/nlohmann_json.h"
#include <sstream>

#include "api/helpers/json.h"
#include "api/crypto/release_signature.h"
#include "api/helpers/settings.h"
#include "shell/services/shell.h"
#include "tools/standin/hold.h"
#include "tools/standin/standin.h"

namespace tolva::standin {

namespace fs = std::filesystem;

namespace {

// The version the repository announces unless its data folder says otherwise.
constexpr const char* kCurrentVersion = "0.5.91";

// Reads a whole file as bytes. A missing file, a folder and a file that cannot be opened all give
// nullopt, which callers take as a cue to fall back to a default or answer 404; an empty file is
// still a result.
std::optional<std::string> ReadFile(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Zips every file under `dir` as "container/<relative path>"; an error when
// there is none or the archive cannot be made.
std::expected<std::string, std::string> BuildContainer(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        auto content = ReadFile(it->path());
        if (!content) continue;
        // A file "a/b.txt" under dir becomes "container/a/b.txt"; generic_string keeps forward
        // slashes, which zip entry names use.
        files.emplace_back("container/" + fs::relative(it->path(), dir).generic_string(),
                           std::move(*content));
    }
    // Directory order is unspecified; sorting by name gives the entries the same order at each
    // start.
    std::sort(files.begin(), files.end());
    if (files.empty()) return std::unexpected("no container files under " + dir.string());

    const std::string failed = "the container archive cannot be made";
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!mem) return std::unexpected(failed);
    // The archive takes over one reference to the source and drops it on closing. This second one
    // keeps the zipped bytes readable after zip_close, and the function must free it itself.
    zip_source_keep(mem);
    zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &err);
    if (!za) {
        zip_source_free(mem);
        return std::unexpected(failed);
    }
    for (const auto& [name, content] : files) {
        // The last argument 0 leaves the bytes with the caller: libzip neither copies nor frees
        // them and reads them only in zip_close, so files must stay unchanged until then.
        zip_source_t* s = zip_source_buffer(za, content.data(), content.size(), 0);
        if (!s || zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) zip_source_free(s);
    }
    // A closed archive is gone whether or not its source can be read back.
    if (zip_close(za) != 0) {
        // A failed zip_close leaves the archive open; zip_discard releases it along with its
        // reference to mem, and the line after drops the kept one.
        zip_discard(za);
        zip_source_free(mem);
        return std::unexpected(failed);
    }
    std::string out;
    if (zip_source_open(mem) == 0) {
        // The source is now the finished archive: seeking to its end and asking the position gives
        // the size to reserve before reading from the start.
        zip_source_seek(mem, 0, SEEK_END);
        auto size = zip_source_tell(mem);
        zip_source_seek(mem, 0, SEEK_SET);
        if (size > 0) {
            out.resize(static_cast<size_t>(size));
            // A short read empties out, so that a cut-off archive is reported as a failure below
            // rather than served.
            if (zip_source_read(mem, out.data(), out.size()) != size) out.clear();
        }
        zip_source_close(mem);
    }
    zip_source_free(mem);
    if (out.empty()) return std::unexpected(failed);
    return out;
}

// What the repository's routes share through one shared_ptr. archive and data are set before the
// first route is registered and only read afterwards; hold changes while requests run and has its
// own mutex.
struct Repository {
    std::string archive;  // the current version's container
    fs::path data;        // <data>/repository, or empty
    Hold hold;

    // A container in the data folder wins over the one zipped at start, and is read anew on each
    // call, so a replaced file counts at once. Versions other than kCurrentVersion exist only
    // there. version becomes part of a path, so the caller must check it first.
    std::optional<std::string> container(const std::string& version) const {
        if (!data.empty())
            if (auto f = ReadFile(data / "container" / version / "container.zip")) return f;
        if (version == kCurrentVersion && !archive.empty()) return archive;
        return std::nullopt;
    }
};

bool ValidVersion(const std::string& v) {
    return shell::IsValidVersion(v);
}

}  // namespace

// Builds the archive before adding any route, so a failure leaves the server without repository
// routes and lets main stop. The shipped files are needed even when the data folder has a
// container of its own.
std::expected<void, std::string> RegisterRepository(httplib::Server& srv, Context& ctx) {
    auto repo = std::make_shared<Repository>();
    auto archive = BuildContainer(fs::path(ctx.assets_dir) / "container");
    if (!archive) return std::unexpected(archive.error());
    repo->archive = std::move(*archive);
    if (!ctx.data_dir.empty()) repo->data = fs::path(ctx.data_dir) / "repository";

    srv.Get("/versioninfo.json", [repo](const httplib::Request&, httplib::Response& res) {
        if (!repo->data.empty())
            if (auto f = ReadFile(repo->data / "versioninfo.json")) {
                res.set_content(*f, "application/json");
                return;
            }
        // Without a file the answer announces one version: an "app" object with serverVersion
        // "0.5.91" and versions ["0.5.91"].
        json::Object app;
        app.add("serverVersion", std::string(kCurrentVersion))
            .add("versions", std::vector<std::string>{kCurrentVersion});
        json::Object info;
        info.add("app", std::move(app));
        res.set_content(json::encode(info).value_or("{}"), "application/json");
    });

    srv.Get(R"(/container/([^/]*)/container\.zip(\.sig)?)",
            [repo](const httplib::Request& req, httplib::Response& res) {
                std::string version = req.matches[1];
                bool sig = req.matches[2].matched;
                // The archive is looked up for a .sig request too, since its verification data may
                // have to be made from it. A version with a stored .sig but no archive therefore
                // gets 404.
                auto archive = ValidVersion(version) ? repo->container(version) : std::nullopt;
                if (!archive) {
                    res.status = 404;
                    res.set_content("404 page not found", "text/plain");
                    return;
                }
                if (!sig) {
                    res.set_content(std::move(*archive), "application/zip");
                    return;
                }
                // A stored .sig is sent as it is, even if it does not match the archive, so a test
                // can supply its own; otherwise the data is made from the archive about to be
                // served.
                if (!repo->data.empty())
                    if (auto f = ReadFile(repo->data / "container" / version / "container.zip.sig")) {
                        res.set_content(*f, "application/json");
                        return;
                    }
                res.set_content(helpers::ReleaseVerification(helpers::GetSettings().container_key, *archive),
                                "application/json");
            });

    srv.Get(R"(/([0-9.]+)/Tolva\.exe(\.sig)?)", [repo](const httplib::Request& req, httplib::Response& res) {
        std::string version = req.matches[1];
        std::string name = req.matches[2].matched ? "Tolva.exe.sig" : "Tolva.exe";
        std::error_code ec;
        fs::path file = repo->data / version / name;
        // The route's pattern also matches text such as "..", so ValidVersion decides whether
        // version may name a folder. There is no built-in executable: without a data folder the
        // size stays at -1 and the answer is 404.
        auto size = ValidVersion(version) && !repo->data.empty() && fs::is_regular_file(file, ec)
                        ? fs::file_size(file, ec)
                        : static_cast<uintmax_t>(-1);
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        if (ec || size == static_cast<uintmax_t>(-1) || !*in) {
            res.status = 404;
            res.set_content("404 page not found", "text/plain");
            return;
        }
        // The size is fixed here and announced in the head, while the content is read piece by
        // piece as it is sent. The lambda's copies of in and repo keep the stream and the hold
        // alive until the download ends.
        res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                                 [in, repo](size_t offset, size_t length, httplib::DataSink& sink) {
                                     // Only the call at offset 0 waits, so a download is held and
                                     // counted once, not at each piece. A .sig request takes the
                                     // same way and waits as well.
                                     if (offset == 0) repo->hold.pass();
                                     char buf[65536];
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     // Sends at most 65536 bytes a call; the server calls again
                                     // for the rest. A file of 100000 bytes goes out as 65536 at
                                     // offset 0 and 34464 at offset 65536.
                                     in->read(buf,
                                              static_cast<std::streamsize>(std::min(length, sizeof buf)));
                                     // Nothing read means that the file has shrunk or failed since
                                     // its size was taken; false breaks off the download, as the
                                     // announced length can no longer be met.
                                     if (in->gcount() <= 0) return false;
                                     return sink.write(buf, static_cast<size_t>(in->gcount()));
                                 });
    });

    // Without --control nothing can set the hold, and pass returns at once. The routes get a plain
    // reference, which stays valid because the handlers above, on the same server, own repo.
    if (ctx.control) ServeHold(srv, "/control/repository/hold", repo->hold);
    return {};
}

}  // namespace tolva::standin
