// The real program with the GTK window backend on a virtual display
// (xvfb-run) against the stand-in: the main window, its menu bar, page
// messages both ways and the quit role. The window is driven and read
// through the backend's test probe (TOLVA_WINDOW_PROBE); a screenshot is
// left in build/screenshots/ for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/helpers/http_client.h"
#include "api/helpers/nlohmann_json.h"
#include "shell/models/menu.h"
#include "tests/support/child_process.h"
#include "tests/support/standin.h"
#include "tests/support/test_api.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolva::test::BuildDir;
using tolva::test::ChildProcess;
using tolva::test::ReadAll;

// How long the test waits for what the outside programs do (the virtual
// display, the program and its window, the screenshot tools): long enough
// for a machine loaded far beyond its cores, and only spent when something
// never comes. The tests' own limit (CMakeLists.txt) is beyond their waits.
constexpr auto kPatience = 240s;

std::string GtkFindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// The menu bar as the probe describes it, made from the /appmenu tree.
void GtkDescribeTree(const std::vector<tolva::shell::MenuItem>& items, int depth, std::string& out) {
    for (const auto& e : items) {
        out.append(static_cast<size_t>(depth) * 2, ' ');
        bool role = e.Type == "role";
        if (role && e.Attribute == "separator")
            out += "---";
        else
            out += e.Caption;
        if (role && tolva::shell::IsNativeRole(e.Attribute)) out += " [" + e.Attribute + "]";
        out += '\n';
        GtkDescribeTree(e.SubMenu, depth + 1, out);
    }
}

class GtkWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(BuildDir() + "/tolva-gtk.so")) GTEST_SKIP() << "the GTK window backend is not built";
        xvfb_run_ = GtkFindProgram("xvfb-run");
        if (xvfb_run_.empty()) GTEST_SKIP() << "xvfb-run is not installed";
        root_ = fs::temp_directory_path() / ("tolva-gtk-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(base());
        fs::create_directories(probe_dir());
    }
    void TearDown() override {
        program_.reset();
        if (display_proc_) {
            // The display's holder ends on the stop file; xvfb-run then ends the server.
            std::ofstream(root_ / "stop") << "";
            display_proc_->wait(kPatience);
            display_proc_.reset();
        }
        standin_.reset();
        if (!root_.empty()) fs::remove_all(root_);
    }

    fs::path base() const { return root_ / "Tolva"; }
    fs::path probe_dir() const { return root_ / "probe"; }
    std::string log() const { return ReadAll((base() / "logs" / "Tolva.log").string()); }
    // Whether the log shows the line, polled until the program has ended or
    // kPatience has passed: the log is written behind the answers.
    bool log_shows(const std::string& line) const {
        auto until = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            const bool ended = program_->wait(0ms).has_value();
            if (log().find(line) != std::string::npos) return true;
            if (ended || std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    void configure() {
        nlohmann::json s = {{"api_address", "127.0.0.1:" + std::to_string(api_port_)},
                            {"container_address", "127.0.0.1:" + std::to_string(container_port_)},
                            {"window_backend", "gtk"}};
        std::ofstream(base() / "settings.json") << s.dump();
        standin_ = std::make_unique<tolva::test::StandIn>(
            (base() / "settings.json").string(), (root_ / "standin").string(), (root_ / "standin").string());
        s["container_url"] = standin_->url();
        std::ofstream(base() / "settings.json") << s.dump();
    }

    // A virtual display held open until TearDown; false when it did not come up.
    bool start_display() {
        // Tests running side by side look for a free display from numbers
        // of their own; one that lost a race anyway tries again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (display_proc_) {
                display_proc_->wait(kPatience);
                display_proc_.reset();
            }
            int first = 100 + (static_cast<int>(::getpid()) * 7 + attempt * 101) % 800;
            // Held until the stop file or the end of this test program.
            std::string holder = "echo \"$DISPLAY\" > '" + (root_ / "display").string() +
                                 "'; while [ ! -e '" + (root_ / "stop").string() + "' ] && kill -0 " +
                                 std::to_string(::getpid()) + " 2>/dev/null; do sleep 0.2; done";
            display_proc_ = std::make_unique<ChildProcess>(
                xvfb_run_,
                std::vector<std::string>{"-a", "-n", std::to_string(first), "-f", auth().string(), "-s",
                                         "-screen 0 1280x800x24", "sh", "-c", holder},
                std::vector<std::string>{}, (root_ / "xvfb.out").string(), (root_ / "xvfb.err").string());
            auto until = std::chrono::steady_clock::now() + kPatience;
            while (std::chrono::steady_clock::now() < until && !display_proc_->wait(0ms)) {
                display_ = ReadAll((root_ / "display").string());
                while (!display_.empty() && display_.back() == '\n') display_.pop_back();
                if (!display_.empty()) return true;
                std::this_thread::sleep_for(50ms);
            }
        }
        return false;
    }
    fs::path auth() const { return root_ / "xauth"; }

    void start_program() {
        program_ = std::make_unique<ChildProcess>(
            BuildDir() + "/tolva", std::vector<std::string>{},
            std::vector<std::string>{"PROGRAMDATA=" + root_.string(), "DISPLAY=" + display_,
                                     "XAUTHORITY=" + auth().string(),
                                     "TOLVA_WINDOW_PROBE=" + probe_dir().string()},
            (root_ / "tolva.out").string(), (root_ / "tolva.err").string());
    }

    // One probe command; nullopt when the program gave no answer in time.
    std::optional<std::string> probe(const std::string& command) {
        fs::path result = probe_dir() / "result";
        fs::remove(result);
        std::ofstream(probe_dir() / "command.tmp") << command;
        fs::rename(probe_dir() / "command.tmp", probe_dir() / "command");
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until) {
            // The answer may come just before the program ends (quit).
            bool ended = program_->wait(0ms).has_value();
            if (fs::exists(result)) {
                auto text = ReadAll(result.string());
                fs::remove(result);
                return text;
            }
            if (ended) break;
            std::this_thread::sleep_for(50ms);
        }
        fs::remove(probe_dir() / "command");
        return std::nullopt;
    }

    // Asks until the answer is `want`; the last answer.
    std::string probe_until(const std::string& command, const std::string& want) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        std::string last;
        while (std::chrono::steady_clock::now() < until && !program_->wait(0ms)) {
            last = probe(command).value_or("(no answer)");
            if (last == want) break;
            std::this_thread::sleep_for(200ms);
        }
        return last;
    }

    std::string main_page() const {
        return "http://127.0.0.1:" + std::to_string(container_port_) + "/app/container/main.html";
    }
    // The main window's page once loaded, else the last answer.
    std::string wait_main_page() {
        return probe_until("eval location.href + ' ' + document.readyState", main_page() + " complete");
    }

    // xwd of the whole display, as PNG, into build/screenshots/.
    void screenshot(const std::string& name) {
        for (const char* tool : {"xwd", "xwdtopnm", "pnmtopng"})
            if (GtkFindProgram(tool).empty()) {
                std::printf("no screenshot: %s is not installed\n", tool);
                return;
            }
        fs::path dir = fs::path(BuildDir()) / "screenshots";
        fs::create_directories(dir);
        fs::path png = dir / (name + ".png");
        // Made beside the test's other files, then moved into place whole:
        // copies of the test run at once leave one whole picture.
        fs::path made = root_ / (name + ".png");
        // A loaded machine can leave the display busy past one grab: a few tries.
        std::string said;
        for (int attempt = 0; attempt < 3; ++attempt) {
            fs::remove(made);
            std::string cmd =
                "set -o pipefail; xwd -root -silent | xwdtopnm | pnmtopng > '" + made.string() + "'";
            ChildProcess shot("/bin/bash", {"-c", cmd},
                              {"DISPLAY=" + display_, "XAUTHORITY=" + auth().string()},
                              (root_ / "shot.out").string(), (root_ / "shot.err").string());
            const int rc = shot.wait(kPatience).value_or(-1);
            said = shot.err();
            if (rc == 0 && fs::exists(made) && fs::file_size(made) > 1000) break;
            std::this_thread::sleep_for(500ms);
        }
        EXPECT_GT(fs::exists(made) ? fs::file_size(made) : 0, 1000u) << made << ": " << said;
        const std::string part = png.string() + "." + std::to_string(::getpid());
        std::error_code ec;
        fs::copy_file(made, part, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(part, png, ec);
        std::printf("screenshot: %s\n", png.c_str());
    }

    std::string xvfb_run_;
    fs::path root_;
    int api_port_ = tolva::test::FreePort();
    int container_port_ = tolva::test::FreePort();
    std::string display_;
    std::unique_ptr<tolva::test::StandIn> standin_;
    std::unique_ptr<ChildProcess> display_proc_;
    std::unique_ptr<ChildProcess> program_;
};

TEST_F(GtkWindowTest, MainWindowMenuPageMessagesAndQuit) {
    configure();
    ASSERT_TRUE(start_display()) << ReadAll((root_ / "xvfb.err").string());
    start_program();

    // The loader, then the main window on the stand-in container's placeholder page.
    ASSERT_EQ(wait_main_page(), main_page() + " complete") << program_->err();
    EXPECT_EQ(probe("eval document.title + ' | ' + document.querySelector('h1').textContent"),
              "Tolva | The web pages are not installed");
    // The loader page answered the loader events: each answer wrote its log line
    // (the log is written behind the answers, so it may follow the page by a moment).
    EXPECT_TRUE(log_shows("INFO\t Opening the container")) << log();

    // The menu bar is the /appmenu tree: captions, separators and native roles.
    tolva::helpers::HttpOptions o;
    auto menu = tolva::helpers::HttpGet("http://127.0.0.1:" + std::to_string(api_port_) + "/appmenu", o);
    ASSERT_TRUE(menu && menu->status == 200);
    auto tree = tolva::shell::DecodeAPIResult(menu->body);
    ASSERT_TRUE(tree) << tree.error();
    std::string want;
    GtkDescribeTree(tree->Result, 0, want);
    auto bar = probe("menubar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(*bar, want);
    EXPECT_NE(bar->find("Tolva\n  Quit [quit]\n"), std::string::npos);

    // A page message reaches the shell and its reply reaches the page.
    EXPECT_EQ(
        probe(
            "eval window.bridge.sendMessage('{\"Command\": \"update\", \"AppVersion\": \"not-a-version\"}')"),
        "Update failed, invalid version: not-a-version");
    EXPECT_TRUE(log_shows("Incoming message: {update  not-a-version}")) << log();

    // A route entry sends the page its route event.
    EXPECT_EQ(probe("activate Accounting/Journal Entries"), "activated");
    EXPECT_EQ(probe_until("eval document.getElementById('route').textContent", "Route: /transactions"),
              "Route: /transactions");
    EXPECT_EQ(probe("activate Accounting/Nowhere"), "no such item");

    screenshot("main-window");

    // The quit role ends the program in order.
    EXPECT_EQ(probe("activate Tolva/Quit"), "activated");
    EXPECT_EQ(program_->wait(kPatience), 0) << program_->err();
    EXPECT_NE(log().find("INFO\t Application closed"), std::string::npos) << log();
}

TEST_F(GtkWindowTest, ForeignPagesHaveNoSayAndClosingTheWindowEndsTheProgram) {
    configure();
    ASSERT_TRUE(start_display()) << ReadAll((root_ / "xvfb.err").string());
    start_program();
    ASSERT_EQ(wait_main_page(), main_page() + " complete") << program_->err();
    // A page of another origin that the window is led to has the bridge but no say.
    std::string foreign = "http://127.0.0.1:" + std::to_string(api_port_) + "/appmenu";
    EXPECT_EQ(probe("eval (location.href = '" + foreign + "')"), foreign);
    EXPECT_EQ(probe_until("eval location.href + ' ' + document.readyState", foreign + " complete"),
              foreign + " complete");
    EXPECT_EQ(probe("eval window.bridge.sendMessage('{\"Command\": \"update\", \"AppVersion\": \"1.0.0\"}')"),
              "undefined");
    EXPECT_EQ(log().find("Incoming message"), std::string::npos) << log();
    EXPECT_EQ(probe("close"), "closing");
    EXPECT_EQ(program_->wait(kPatience), 0) << program_->err();
    EXPECT_NE(log().find("INFO\t Application closed"), std::string::npos) << log();
}

TEST_F(GtkWindowTest, WithoutADisplayTheWindowRuntimeDoesNotStart) {
    configure();
    display_ = "";  // the test programs run without one
    start_program();
    EXPECT_EQ(program_->wait(kPatience), 1) << program_->err();
    auto said = program_->err() + log();
    EXPECT_NE(said.find("Window runtime failed to start: cannot open the display"), std::string::npos)
        << said;
}

}  // namespace
