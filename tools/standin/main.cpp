// tolva-standin --listen 127.0.0.1:PORT [--settings FILE] [--data DIR] [--control]
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/db/sqlite.h"
#include "api/helpers/settings.h"
#include "tools/standin/standin.h"

namespace {

std::string ExecutableFolder() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    // readlink writes no terminating NUL, so the string is built from the returned length.
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any other call of the database engine.
    if (auto r = tolva::db::ConfigureEngine(); !r) {
        std::fprintf(stderr, "tolva-standin: %s\n", r.error().text.c_str());
        return 1;
    }
    tolva::standin::Context ctx;
    ctx.listen = "127.0.0.1:5170";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Taking a value moves i past it, so it is not read as an option in turn. A last
        // "--listen" with no value gives an empty string, refused below for lack of a colon.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--listen")
            ctx.listen = next();
        else if (a == "--settings")
            ctx.settings_file = next();
        else if (a == "--data")
            ctx.data_dir = next();
        else if (a == "--control")
            ctx.control = true;
        else {
            std::fprintf(
                stderr,
                "usage: tolva-standin --listen HOST:PORT [--settings FILE] [--data DIR] [--control]\n");
            return 2;
        }
    }
    // Services append names to data_dir directly, so "/tmp/d" must become "/tmp/d/". An empty one
    // stays empty, as "/" would name the root folder.
    if (!ctx.data_dir.empty() && ctx.data_dir.back() != '/') ctx.data_dir += '/';
    ctx.assets_dir = ExecutableFolder() + "assets/standin/";
    if (!ctx.settings_file.empty()) {
        auto r = tolva::helpers::LoadSettingsFile(ctx.settings_file);
        if (!r) {
            std::fprintf(stderr, "tolva-standin: %s\n", r.error().c_str());
            return 1;
        }
    }
    auto colon = ctx.listen.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "tolva-standin: --listen needs HOST:PORT\n");
        return 2;
    }
    std::string host = ctx.listen.substr(0, colon);
    int port = std::atoi(ctx.listen.c_str() + colon + 1);

    // Declared after ctx, so the server and its routes are destroyed before the context they were
    // given.
    httplib::Server srv;
    srv.set_tcp_nodelay(true);
    srv.set_read_timeout(30, 0);
    srv.set_write_timeout(30, 0);
    tolva::standin::RegisterAccounts(srv, ctx);
    tolva::standin::RegisterSync(srv, ctx);
    tolva::standin::RegisterBackups(srv, ctx);
    if (auto r = tolva::standin::RegisterRepository(srv, ctx); !r) {
        std::fprintf(stderr, "tolva-standin: %s\n", r.error().c_str());
        return 1;
    }
    if (port == 0) {
        port = srv.bind_to_any_port(host);
        if (port < 0) {
            std::fprintf(stderr, "tolva-standin: cannot listen on %s\n", ctx.listen.c_str());
            return 1;
        }
        std::printf("listening on %s:%d\n", host.c_str(), port);
        // listen_after_bind blocks, and stdout to a pipe is buffered: unflushed, the line with the
        // chosen port would not reach a waiting reader.
        std::fflush(stdout);
        return srv.listen_after_bind() ? 0 : 1;
    }
    if (!srv.bind_to_port(host, port)) {
        std::fprintf(stderr, "tolva-standin: cannot listen on %s\n", ctx.listen.c_str());
        return 1;
    }
    std::printf("listening on %s:%d\n", host.c_str(), port);
    std::fflush(stdout);
    return srv.listen_after_bind() ? 0 : 1;
}
