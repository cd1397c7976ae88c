#include "shell/program.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "api/helpers/files.h"
#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/listening.h"
#include "api/start.h"
#include "shell/flags.h"
#include "shell/runtime_version.h"
#include "shell/services/shell.h"
#include "shell/window/window.h"

namespace tolva::shell {

namespace {

// A program that cannot take its ports (another one holds them) ends at
// once, saying which port, in the log and on the standard error.
int CannotListen(const std::vector<std::string>& errors) {
    for (const auto& e : errors) {
        helpers::PrintError(e);
        std::fputs(("tolva: " + e + "\n").c_str(), stderr);
    }
    return 1;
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

    // The ports first: nothing else starts beside a program that holds them.
    Shell shell(std::move(config));
    std::vector<std::string> refused;
    if (auto container = shell.BindContainer(); !container) refused.push_back(container.error());
    std::thread([version, app] { api::Start({version}, app); }).detach();
    // The API binds its address before anything else it does.
    if (auto verdict = app->state<api::Listening>().await(std::chrono::seconds(30));
        verdict && !verdict->empty())
        refused.insert(refused.begin(), ListenError("The API", api_address, *verdict));
    if (!refused.empty()) return CannotListen(refused);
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

    PrintInfo("Services initialization");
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
