#include "shell/services/file_server.h"

#include <httplib.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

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

void NoCache(httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache, no-store, must-revalidate");
    res.set_header("Pragma", "no-cache");
    res.set_header("Expires", "0");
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

struct ContainerServer::Impl {
    httplib::Server server;
};

ContainerServer::ContainerServer(std::shared_ptr<ContainerArchive> archive)
    : impl_(std::make_unique<Impl>()), archive_(std::move(archive)) {
    auto& srv = impl_->server;
    srv.set_tcp_nodelay(true);
    srv.set_read_timeout(10, 0);
    srv.set_write_timeout(10, 0);
    srv.set_keep_alive_timeout(2);
    srv.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        NoCache(res);
        res.set_content("Internal Server Error", "text/plain");
    });
    // Any path, line breaks included (".*" stops at one).
    srv.Get("[\\s\\S]*", [archive = archive_](const httplib::Request& req, httplib::Response& res) {
        NoCache(res);
        constexpr std::string_view prefix = "/app/";
        if (!req.path.starts_with(prefix)) {
            res.status = 404;
            res.set_content("404 page not found", "text/plain; charset=utf-8");
            return;
        }
        std::string name = req.path.substr(prefix.size());
        // The path arrives decoded: a NUL would end the entry name early
        // ("main.html%00.png" naming main.html), and no entry holds a control
        // character.
        bool control =
            std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
        if (control) {
            res.status = 404;
            res.set_content("404 page not found", "text/plain; charset=utf-8");
            return;
        }
        auto body = archive->read(name);
        if (!body) {
            bool missing = body.error() == ContainerArchive::ReadError::NotFound;
            res.status = missing ? 404 : 500;
            res.set_content(missing ? "404 page not found" : "container cannot be read",
                            "text/plain; charset=utf-8");
            return;
        }
        res.status = 200;
        res.set_content(std::move(*body), MimeType(name));
    });
}

ContainerServer::~ContainerServer() {
    stop();
}

std::expected<std::pair<std::string, int>, std::string> SplitAddress(const std::string& address) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return std::unexpected("address needs host:port: " + address);
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::unexpected("bad port in address " + address);
    int p = std::stoi(port);
    if (p > 65535) return std::unexpected("bad port in address " + address);
    return std::pair{host.empty() ? std::string("0.0.0.0") : host, p};
}

std::expected<void, std::string> ContainerServer::bind(const std::string& address) {
    auto hp = SplitAddress(address);
    if (!hp) return std::unexpected(hp.error());
    auto [host, port] = *hp;
    auto& srv = impl_->server;
    if (port == 0) {
        int p = srv.bind_to_any_port(host);
        if (p <= 0) return std::unexpected("listen tcp " + address + ": cannot bind");
        port = p;
    } else if (!srv.bind_to_port(host, port)) {
        return std::unexpected("listen tcp " + address + ": address in use or not available");
    }
    host_ = host;
    port_ = port;
    return {};
}

void ContainerServer::start() {
    thread_ = std::thread([this] {
        bool ok = impl_->server.listen_after_bind();
        std::printf("Server shutdown: %s\n", ok ? "server closed" : "server failed");
        std::fflush(stdout);
    });
    // stop() only reaches a server that is already accepting.
    for (int i = 0; i < 2000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ContainerServer::stop() {
    impl_->server.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tolva::shell
