// The application: the state of one running API, created at start (Start,
// the shell, a test's TestApi) and owned by nothing else. Two applications in
// one process share none of it.
//
// It holds the base folder, the settings, the clock, the version and
// development mode, and one slot per module state, created at first use and
// ended with the application:
//   notifications   the list and its hub          helpers/notifications.cpp
//   restart         the closer of its server       helpers/restart.cpp
//   .env            the files loaded and when      helpers/dotenv.cpp
//   database        the open company database      models/db.cpp
//   middlewares     verified tokens, the chosen account's file, the opening lock
//   accounts        the chosen account, the account handlers' lock, an
//                   addition in progress and its probe   services/auth
//   authentication  wrong PINs of the password reset
//   reversals       who takes a posted document back (filled at start from
//                   one list: services/source_reversals.cpp)
//   synchronisation the scheduler and the run's body     services/sync
//   provisioning    the last version check
//   signature       the time a signed answer may take
//
// How code reaches it: a request carries its application (Request::app, set by
// the router). Code that has no request in hand asks CurrentApp(): the
// application bound to its thread, which the router binds around the
// middlewares, the handler, its stream and its after-work, Api and Start bind
// while they start and serve, and a test binds while its TestApi lives.
//
// What stays process-wide, and why:
//   - the log: one file per process, written from threads that serve no
//     application (the signal watcher, the shell);
//   - the close-signal watcher (api/start.cpp): signals reach the process;
//   - ignoring SIGPIPE (api/http/server.cpp) and the allocator's arenas and trimmer
//     (helpers/memory.cpp): properties of the process;
//   - the environment and the lock around it (helpers/dotenv.cpp): .env values
//     land in the process environment by design;
//   - the application of programs that make none of their own (DefaultApp:
//     the stand-in, the benchmarks, unit tests that start no TestApi); Start,
//     the shell and every TestApi make their own;
//   - constants built once (column lists, menus, the record layer's statements)
//     and thread_local scratch, which no two applications can disagree on.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "api/helpers/clock.h"
#include "api/helpers/settings.h"

namespace tolva::api {

struct Request;

class App : public std::enable_shared_from_this<App> {
  public:
    // base_folder: the installation's base folder (ends with '/'). Empty: the
    // folder the environment names, asked again at every use (helpers::GetBasePath).
    explicit App(std::string base_folder = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    std::expected<std::string, std::string> base_folder() const;

    helpers::SettingsStore settings;
    helpers::Clock clock;
    // Set by the start before the first request.
    std::string version;
    bool development = false;
    // How long Start waits after serving ends before it shuts the event server down.
    std::chrono::milliseconds shutdown_delay{10000};

    // The application's one T (a module's state), made on first use. Found
    // without a lock once made: every request asks for several.
    template <class T>
    T& state() {
        static const size_t slot = next_slot();
        if (slot < kFastSlots)
            if (void* made = fast_[slot].load(std::memory_order_acquire)) return *static_cast<T*>(made);
        static constexpr char key = 0;
        {
            std::lock_guard lock(slots_mu_);
            if (auto it = slots_.find(&key); it != slots_.end()) return *static_cast<T*>(it->second.get());
        }
        // Made outside the lock: a state may ask for another one while it is made.
        auto made = std::make_shared<T>();
        std::lock_guard lock(slots_mu_);
        auto it = slots_.try_emplace(&key, std::move(made)).first;
        if (slot < kFastSlots) fast_[slot].store(it->second.get(), std::memory_order_release);
        return *static_cast<T*>(it->second.get());
    }

  private:
    // A number per state type, the same in every application.
    static size_t next_slot();
    static constexpr size_t kFastSlots = 64;
    std::optional<std::string> base_;
    std::mutex slots_mu_;
    std::unordered_map<const void*, std::shared_ptr<void>> slots_;  // owns the states
    std::array<std::atomic<void*>, kFastSlots> fast_{};  // the same, by number
};

// The application bound to this thread (the innermost binding), else DefaultApp().
App& CurrentApp();
// The application of code that runs outside any: made on first use, never ended.
App& DefaultApp();
// The request's application; CurrentApp() for a request no router has seen.
App& AppOf(const Request& req);

// Binds an application to the calling thread while it lives. Bindings may end
// in any order: the innermost one still living counts.
class AppScope {
  public:
    explicit AppScope(App& app);
    ~AppScope();
    AppScope(const AppScope&) = delete;
    AppScope& operator=(const AppScope&) = delete;

  private:
    App* app_;
};

}  // namespace tolva::api
