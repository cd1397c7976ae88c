#include "shell/program.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "api/helpers/files.h"
#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/http/address.h"
#include "api/listening.h"
#include "api/start.h"
#include "shell/flags.h"
#include "shell/runtime_version.h"
#include "shell/services/shell.h"
#include "shell/window/window.h"

namespace tolva::shell {

namespace {

// The API starts in a thread of its own: its first check must not race the
// listening socket. Waits until the address accepts connections, at most
// `limit`, or until the API says it could not bind it; the check that
// follows reports a failure.
void WaitForApi(const std::string& address, std::chrono::milliseconds limit,
                const api::Listening& listening) {
    auto hp = api::SplitAddress(address);
    if (!hp) return;
    std::string host = hp->first == "0.0.0.0" ? "127.0.0.1" : hp->first;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(hp->second));
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return;
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && !listening.failed) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

using helpers::PrintError;
using helpers::PrintErrorf;
using helpers::PrintInfo;
using helpers::PrintInfof;

int Main(int argc, char** argv) {
    // Before any thread: only the API's watcher takes the close signals.
    api::BlockCloseSignals();
    std::string program = argc > 0 ? argv[0] : "tolva";
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto flags = ParseFlags(args, program);
    if (!flags) {
        std::fputs(flags.error().message.c_str(), stderr);
        return flags.error().code;
    }

    std::string base = helpers::GetBasePath().value_or("");
    PrintInfof("Base folder: %s", base);
    CheckRuntimeVersion(base);

    std::string version(kBuiltInVersion);
    if (!flags->version.empty()) version = flags->version;

    // The program's one application: the shell works with it on this thread,
    // the API serves it.
    auto app = std::make_shared<api::App>(base);
    api::AppScope bound(*app);
    // The shell takes what it needs from the settings before the API's
    // thread, which loads them too, exists.
    if (!base.empty())
        if (auto loaded = helpers::LoadSettings(base); !loaded) PrintErrorf("Settings: %s", loaded.error());
    ShellConfig config = DefaultShellConfig(program);
    std::string backend = helpers::GetSettings().window_backend;
    std::string api_address = helpers::GetSettings().api_address;

    std::thread([version, app] { api::Start({version}, app); }).detach();
    PrintInfo("API started");

    window::RuntimeOptions ro;
    ro.app_name = "Tolva";
    ro.base_dir = base;
    ro.data_dir = base;
    ro.runtime_version = std::string(kElectronVersion);
    ro.logger = [](const std::string& line) { std::fputs((line + "\n").c_str(), stderr); };
    auto made = window::NewRuntime(backend, ro);
    if (!made) {
        PrintErrorf("Window runtime failed to start: %s", made.error());
        PrintError(made.error());
        return 1;
    }
    std::shared_ptr<window::Runtime> rt = std::move(*made);

    // Termination signals stop the runtime; SIGTERM and SIGQUIT also close it.
    rt->enable_signal_handling();
    // A signal's watcher writes the closing line itself.
    auto by_signal = std::make_shared<std::atomic<bool>>(false);
    auto on_close = [rt, by_signal](int signo) {
        by_signal->store(true);
        rt->handle_signal(signo);
        if (signo == SIGTERM || signo == SIGQUIT) rt->close();
    };
    api::ProgramCloseHandler(on_close);

    PrintInfo("Starting the window runtime");
    if (auto started = rt->start(); !started) {
        PrintErrorf("Window runtime failed to start: %s", started.error());
        PrintError(started.error());
        return 1;
    }

    WaitForApi(api_address, std::chrono::seconds(10), app->state<api::Listening>());
    PrintInfo("Services initialization");
    Shell shell(std::move(config));
    if (auto init = shell.Initialize(flags->dev, *rt); !init) {
        PrintErrorf("Initialization error: %s", init.error());
        rt->close();
        return 0;
    }
    rt->wait();
    shell.Close();
    rt->close();
    // The user quit or closed the last window.
    if (!by_signal->load()) PrintInfo("Application closed");
    return 0;
}

}  // namespace tolva::shell
