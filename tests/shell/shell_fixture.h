// The shell against the real API (in this process), the stand-in's container
// repository (a child process) and the headless window backend.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/helpers/settings.h"
#include "shell/services/shell.h"
#include "shell/window/headless.h"
#include "tests/support/child_process.h"
#include "tests/support/standin.h"
#include "tests/support/test_api.h"

namespace tolva::testing {

namespace fs = std::filesystem;

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        api_ = std::make_unique<test::TestApi>();
        // The base path ends in a slash, so the first parent_path() only drops that slash:
        // "/tmp/a/b/" becomes "/tmp/a/b", then "/tmp/a".
        root_ = fs::path(api_->base()).parent_path().parent_path().string();
        standin_ = std::make_unique<test::StandIn>(api_->base() + "settings.json", standin_data(), root_ + "/standin");
    }
    void TearDown() override {
        // The shell goes first because it was initialized with a reference to the runtime; the API
        // goes last because the others were set up from it.
        shell_.reset();
        runtime_.reset();
        standin_.reset();
        api_.reset();
    }

    std::string base() const { return api_->base(); }
    std::string standin_data() const { return root_ + "/standin"; }
    std::string container() const { return base() + "container.zip"; }

    shell::ShellConfig config() {
        shell::ShellConfig c;
        c.base_path = [b = base()]() -> std::expected<std::string, std::string> { return b; };
        c.api_url = "http://127.0.0.1:" + std::to_string(api_->port());
        c.repository_url = standin_->url();
        c.container_key = helpers::GetSettings().container_key;
        c.container_address = "127.0.0.1:0";
        c.loader_page = test::BuildDir() + "/assets/Resources/app/index.html";
        c.pause = std::chrono::milliseconds(0);
        c.tick = std::chrono::milliseconds(5);
        c.http.connect_timeout_ms = 2000;
        c.http.read_timeout_ms = 5000;
        c.hooks.stop_sync = [this] { record("stop_sync"); };
        c.hooks.start_sync = [this] { record("start_sync"); };
        c.hooks.update_application = [this](const std::string& v) -> std::expected<void, std::string> {
            record("update_application " + v);
            // Read when the hook runs, not when config() is called, so a test may set it after
            // initialize(). The call is recorded even when it fails.
            if (update_fails_) return std::unexpected("no executable");
            return {};
        };
        c.hooks.exit_process = [this](int code) { record("exit " + std::to_string(code)); };
        return c;
    }

    // A fresh runtime and shell over `c`; answers Initialize's result.
    std::expected<void, std::string> initialize(shell::ShellConfig c,
                                                std::vector<shell::window::Display> displays = {
                                                    {1280, 720}}) {
        // Same order as in TearDown, so a second initialize() in one test never leaves an old
        // shell over a destroyed runtime.
        shell_.reset();
        runtime_.reset();
        shell::window::RuntimeOptions ro;
        ro.app_name = "Tolva";
        ro.base_dir = base();
        ro.logger = [](const std::string&) {};
        runtime_ = std::make_unique<shell::window::HeadlessRuntime>(ro);
        // Displays are set before start(), so the runtime has them from the outset.
        runtime_->set_displays(std::move(displays));
        EXPECT_TRUE(runtime_->start());
        shell_ = std::make_unique<shell::Shell>(std::move(c));
        return shell_->Initialize(false, *runtime_);
    }

    // Windows are told apart by their order in the runtime: the loader is 0 and the main window 1.
    // at() throws while the window asked for is not there yet.
    std::shared_ptr<shell::window::HeadlessWindow> loader() const { return runtime_->windows().at(0); }
    std::shared_ptr<shell::window::HeadlessWindow> main_window() const { return runtime_->windows().at(1); }

    void record(const std::string& what) {
        std::lock_guard lk(mu_);
        calls_.push_back(what);
    }
    std::vector<std::string> calls() {
        // Answers a copy taken under the lock, so a test can compare it while hooks still record.
        std::lock_guard lk(mu_);
        return calls_;
    }

    std::unique_ptr<test::TestApi> api_;
    std::string root_;
    std::unique_ptr<test::StandIn> standin_;
    std::unique_ptr<shell::window::HeadlessRuntime> runtime_;
    std::unique_ptr<shell::Shell> shell_;
    bool update_fails_ = false;
    std::mutex mu_;
    std::vector<std::string> calls_;
};

// A loader event as the page receives it.
inline std::string Ev(const std::string& name, const std::string& title, int progress) {
    // Nothing is escaped, so name and title must hold no quotes or backslashes. The spacing
    // matters where the text is compared as a whole.
    return "{\"eventName\": \"" + name + "\", \"eventTitle\": \"" + title +
           "\", \"progress\": " + std::to_string(progress) + "}";
}

}  // namespace tolva::testing
