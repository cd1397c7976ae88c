#include "shell/services/file_server.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>

#include "api/http/server.h"

namespace tolva::shell {

namespace {

const char* MimeType(const std::string& name) {
    struct Ext {
        const char* ext;
        const char* type;
    };
    static constexpr Ext kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
    };
    for (const auto& t : kTypes) {
        std::string_view ext(t.ext);
        if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            return t.type;
    }
    return "application/octet-stream";
}


}  // namespace

// --- ContainerArchive ---------------------------------------------------------

ContainerArchive::~ContainerArchive() {
    if (z_) zip_discard(z_);
}

std::expected<void, std::string> ContainerArchive::open(const std::string& path) {
    std::lock_guard lk(mu_);
    if (z_) return std::unexpected("container is open already");
    int err = 0;
    zip* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string text = std::string("open ") + path + ": " + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return std::unexpected(text);
    }
    z_ = z;
    return {};
}

std::expected<void, std::string> ContainerArchive::close() {
    std::lock_guard lk(mu_);
    if (!z_) return std::unexpected("zip: container is already closed");
    zip_discard(z_);  // opened read-only: nothing to write back
    z_ = nullptr;
    return {};
}

bool ContainerArchive::is_open() const {
    std::lock_guard lk(mu_);
    return z_ != nullptr;
}

std::expected<std::string, ContainerArchive::ReadError> ContainerArchive::read(
    const std::string& name) const {
    std::lock_guard lk(mu_);
    if (!z_) return std::unexpected(ReadError::Closed);
    if (name.empty() || name.back() == '/') return std::unexpected(ReadError::NotFound);
    zip_int64_t index = zip_name_locate(z_, name.c_str(), ZIP_FL_ENC_GUESS);
    if (index < 0) return std::unexpected(ReadError::NotFound);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return std::unexpected(ReadError::Failed);
    zip_file_t* f = zip_fopen_index(z_, static_cast<zip_uint64_t>(index), 0);
    if (!f) return std::unexpected(ReadError::Failed);
    std::string out(static_cast<size_t>(st.size), '\0');
    zip_int64_t got = out.empty() ? 0 : zip_fread(f, out.data(), out.size());
    zip_fclose(f);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) return std::unexpected(ReadError::Failed);
    return out;
}

// --- ContainerServer ----------------------------------------------------------

// The pages are served by the API's own server: one reader of requests, one
// writer of answers, for both ports.
struct ContainerServer::Impl {
    api::Router router;
    api::ServerOptions options;
    std::unique_ptr<api::Server> server;  // once bound
};

namespace {

void PageAnswer(api::Response& res, int status, std::string text) {
    res.status = status;
    res.body = std::move(text);
    res.content_type = "text/plain; charset=utf-8";
}

// A page under /app/: GET, and HEAD and OPTIONS as the router answers them
// (other methods 405, other paths 404; the server adds the no-cache fields
// to every answer).
void ServePage(const ContainerArchive& archive, const api::Request& req, api::Response& res) {
    constexpr std::string_view prefix = "/app/";
    std::string name = req.path.substr(prefix.size());
    // The path arrives decoded: a NUL would end the entry name early
    // ("main.html%00.png" naming main.html), and no entry holds a control
    // character.
    bool control = std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (control) return PageAnswer(res, 404, "404 page not found");
    auto body = archive.read(name);
    if (!body) {
        bool missing = body.error() == ContainerArchive::ReadError::NotFound;
        return PageAnswer(res, missing ? 404 : 500, missing ? "404 page not found" : "container cannot be read");
    }
    res.status = 200;
    res.body = std::move(*body);
    res.content_type = MimeType(name);
}

}  // namespace

ContainerServer::ContainerServer(std::shared_ptr<ContainerArchive> archive)
    : impl_(std::make_unique<Impl>()), archive_(std::move(archive)) {
    // Any path: the request target is at most 8 KB, well inside what the
    // pattern's matcher takes on a request thread's stack.
    impl_->router.get_reading("/app/{path:[\\s\\S]*}", [archive = archive_](api::Request& req, api::Response& res) {
        ServePage(*archive, req, res);
    });
    impl_->options = api::ServerOptions{
        // One window asks for its pages: a few threads serve them.
        .threads = 16,
        .write_timeout_s = 10,
        .keep_alive_timeout_s = 2,
        // No page takes a body.
        .max_body_bytes = size_t(1) << 20,
        .fields = {{"Cache-Control", "no-cache, no-store, must-revalidate"}, {"Pragma", "no-cache"}, {"Expires", "0"}},
    };
}

ContainerServer::~ContainerServer() {
    stop();
}

std::expected<void, std::string> ContainerServer::bind(const std::string& address) {
    auto hp = api::SplitAddress(address);
    if (!hp) return std::unexpected(hp.error());
    if (impl_->server) return std::unexpected("the container server is bound already");
    // Pages are answered under the container's own address and the loopback
    // names only: a page of a name that an attacker points at this machine
    // must not be served as ours.
    api::ServerOptions options = impl_->options;
    options.admit_host = api::OwnHostNames(address);
    impl_->server = std::make_unique<api::Server>(impl_->router, std::move(options));
    auto bound = impl_->server->bind(address);
    if (!bound) {
        impl_->server.reset();
        return std::unexpected(bound.error());
    }
    host_ = hp->first;
    port_ = *bound;
    return {};
}

void ContainerServer::start() {
    // A stop() before the thread serves makes serve() return at once.
    if (!impl_->server) {
        std::printf("Server shutdown: server failed\n");
        std::fflush(stdout);
        return;
    }
    thread_ = std::thread([this] {
        impl_->server->serve();
        std::printf("Server shutdown: %s\n", impl_->server->stopping() ? "server closed" : "server failed");
        std::fflush(stdout);
    });
}

void ContainerServer::stop() {
    if (impl_->server) impl_->server->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tolva::shell
