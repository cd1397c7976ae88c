/*
 * Starts the shell through the ShellTest fixture and checks four outcomes: the events the loader
 * window was sent, the main window, the container file on disk and the server that reads from it.
 * A test prepares a config, passes it to initialize and then reads the recorded state. Events are
 * compared as exact strings in order, so wording, spacing and progress numbers all count. Files on
 * disk outlive an initialize call, and several tests use this to start again over an existing or
 * damaged container. Failures are provoked by changing the config, the repository's files or the
 * raw HTTP answers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/helpers/http_client.h"
#include "api/crypto/release_signature.h"
#include "tests/shell/raw_server.h"
#include "tests/shell/shell_fixture.h"

namespace fs = std::filesystem;
using tolva::testing::Ev;
using tolva::testing::ShellTest;

namespace {

// The loader events without the download ticks (progress events with 0 < N).
std::vector<std::string> WithoutTicks(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    const std::string tick = "\"eventTitle\": \"Please wait, downloading container ...\", \"progress\": ";
    for (const auto& e : events) {
        auto at = e.find(tick);
        // Events without the marker are passed on untouched, so an error or another loader step
        // still shows up in the comparison.
        if (at != std::string::npos) {
            auto n = e.substr(at + tick.size());
            // What follows the marker is the number and the closing brace, so "37}" and "100}" are
            // dropped. "75}" stays because it is the step that announces the download, and "0}"
            // because it is the first report of the download itself.
            if (n != "0}" && n != "75}") continue;
            // A slow download can report 0 % for several chunks.
            if (!out.empty() && out.back() == e) continue;
        }
        out.push_back(e);
    }
    return out;
}

// Replaces an existing file and creates missing parent directories. Binary mode keeps the bytes as
// given, and the temporary stream closes at the end of the statement, so the content can be read
// once the function returns.
void WriteFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

}  // namespace

TEST_F(ShellTest, FirstStartDownloadsTheContainerAndSecondStartDoesNot) {
    ASSERT_TRUE(initialize(config()));
    const std::vector<std::string> first = {
        Ev("progress", "Checking API connection ...", 20),
        Ev("progress", "Checking container ...", 50),
        Ev("progress", "Please wait, downloading container ...", 75),
        Ev("progress", "Please wait, downloading container ...", 0),
        Ev("progress", "Opening container ...", 90),
        Ev("progress", "Opening container ...", 100),
    };
    // How many ticks arrive depends on the speed of the download, so only the fixed steps are
    // compared.
    EXPECT_EQ(WithoutTicks(loader()->sent()), first);
    EXPECT_FALSE(loader()->is_open());
    EXPECT_EQ(loader()->options().width, 400);
    EXPECT_EQ(loader()->options().height, 200);
    EXPECT_TRUE(loader()->options().modal);
    EXPECT_FALSE(loader()->options().resizable);
    EXPECT_TRUE(fs::is_regular_file(container()));
    // The ".download" file must be gone after a successful start, leaving only the finished
    // container under its own name.
    EXPECT_FALSE(fs::exists(container() + ".download"));

    auto main = main_window();
    EXPECT_TRUE(main->is_open());
    EXPECT_EQ(main->url(),
              "http://127.0.0.1:" + std::to_string(shell_->container_port()) + "/app/container/main.html");
    EXPECT_EQ(main->width(), 1280);
    EXPECT_EQ(main->height(), 720);
    EXPECT_EQ(main->options().min_width, 800);
    EXPECT_EQ(main->options().min_height, 600);
    // Fetching the window's own URL shows that the address it was given is really served, not just
    // well formed.
    auto page = tolva::helpers::HttpGet(main->url());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("The web pages are not installed"), std::string::npos);

    // Second start: the archive is there, nothing is downloaded; a small
    // display still gets the minimum size.
    auto before = fs::last_write_time(container());
    // The second argument gives a 640 x 480 display. Both sides are below the minimum of 800 x
    // 600, so the window gets the minimum instead of the display's size.
    ASSERT_TRUE(initialize(config(), {{640, 480}}));
    const std::vector<std::string> second = {
        Ev("progress", "Checking API connection ...", 20),
        Ev("progress", "Checking container ...", 50),
        Ev("progress", "Opening container ...", 90),
        Ev("progress", "Opening container ...", 100),
    };
    // Compared without the filter on purpose: a single download event of any kind would make this
    // fail.
    EXPECT_EQ(loader()->sent(), second);
    // An unchanged modification time also rules out a silent rewrite of the archive with the same
    // content.
    EXPECT_EQ(fs::last_write_time(container()), before);
    EXPECT_EQ(main_window()->width(), 800);
    EXPECT_EQ(main_window()->height(), 600);
}

TEST_F(ShellTest, DownloadProgressTicksCountUpToTheWhole) {
    auto c = config();
    c.tick = std::chrono::milliseconds(1);
    ASSERT_TRUE(initialize(c));
    // Starts below every percentage, so a first tick of 0 passes the comparison. If no tick came
    // at all it would still be -1 and the check after the loop would fail.
    int last = -1;
    const std::string tick = "\"eventTitle\": \"Please wait, downloading container ...\", \"progress\": ";
    for (const auto& e : loader()->sent()) {
        auto at = e.find(tick);
        // The announcement with 75 comes before the first 0 and would make that 0 look like a step
        // backwards, so it is left out.
        if (at == std::string::npos || e.find("75}") != std::string::npos) continue;
        // std::stoi stops at the first character that is not a digit, so "42}" gives 42.
        int n = std::stoi(e.substr(at + tick.size()));
        // Equal neighbours are allowed, since several chunks can fall within the same percent.
        EXPECT_GE(n, last);
        EXPECT_LE(n, 100);
        last = n;
    }
    EXPECT_GE(last, 0);
}

// Each failure shows its text in the loader, makes Initialize fail (the
// program then ends with exit code 0) and leaves no container.zip.
TEST_F(ShellTest, FailuresShowTheirErrorAndLeaveNoContainer) {
    // The server is destroyed when the lambda returns, so the URL names a port on which it no
    // longer listens.
    auto dead_url = [] {
        tolva::testing::RawServer gone([](const std::string&, const auto&) {});
        return gone.url("");
    };
    // A real signature, but for the archive of 0.5.91. The tampered case puts it beside other
    // bytes, so the signature is well formed and only the match with the content fails.
    auto genuine_sig = tolva::helpers::HttpGet(standin_->url() + "/container/0.5.91/container.zip.sig");
    ASSERT_TRUE(genuine_sig && genuine_sig->status == 200);
    // A case changes the config it is given, the repository's files, or both. The progress is that
    // of the step that failed: 20 for the API check, 50 for the container check.
    struct Case {
        std::string name;
        std::function<void(tolva::shell::ShellConfig&)> setup;
        std::string shown;
        int progress;
    };
    const std::string no_file = "Error! No such file or directory";
    std::vector<Case> cases = {
        {"API not answering", [&](auto& c) { c.api_url = dead_url(); }, "Error: API is not available", 20},
        {"repository unreachable", [&](auto& c) { c.repository_url = dead_url(); }, no_file, 50},
        {"tampered archive",
         [&](auto&) {
             // The version info has to announce 0.5.92, otherwise the start would not ask for the
             // files written below.
             WriteFile(standin_data() + "/repository/versioninfo.json",
                       R"({"app":{"serverVersion":"0.5.92"}})");
             WriteFile(standin_data() + "/repository/container/0.5.92/container.zip",
                       "PK\x05\x06 not the archive");
             WriteFile(standin_data() + "/repository/container/0.5.92/container.zip.sig", genuine_sig->body);
         },
         no_file, 50},
        {"archive signed with another key", [&](auto& c) { c.container_key = "another key"; }, no_file, 50},
        {"version the repository lacks",
         [&](auto&) {
             // Only the version info is written, so 7.7 is announced without an archive to go with
             // it.
             WriteFile(standin_data() + "/repository/versioninfo.json", R"({"app":{"serverVersion":"7.7"}})");
         },
         no_file, 50},
        {"malformed version",
         [&](auto&) {
             // Used as part of a path, this version would lead out of its folder. The user sees
             // the same text as for a missing archive.
             WriteFile(standin_data() + "/repository/versioninfo.json",
                       R"({"app":{"serverVersion":"../0.5.91"}})");
         },
         no_file, 50},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Removes what the previous case wrote before the next setup runs, so the cases do not
        // depend on their order.
        fs::remove_all(standin_data() + "/repository");
        auto c = config();
        k.setup(c);
        auto r = initialize(c);
        ASSERT_FALSE(r);
        auto sent = loader()->sent();
        ASSERT_FALSE(sent.empty());
        // Only the last event is compared, because the progress events before it differ with the
        // step that fails.
        EXPECT_EQ(sent.back(), Ev("error-msg", k.shown, k.progress));
        EXPECT_TRUE(runtime_->stopped());  // asked to quit
        // The one window is the loader; a failed start must not get as far as opening the main
        // window.
        EXPECT_EQ(runtime_->windows().size(), 1u);
        EXPECT_FALSE(fs::exists(container()));
        EXPECT_FALSE(fs::exists(container() + ".download"));
    }
}

// The archive and its signature are genuine here, so a refusal can only come from the head of the
// answer.
TEST_F(ShellTest, RepositoryAnswerWithoutLengthOrStatus200IsRefused) {
    auto archive = tolva::helpers::HttpGet(standin_->url() + "/container/0.5.91/container.zip");
    ASSERT_TRUE(archive && archive->status == 200);
    auto sig = tolva::helpers::HttpGet(standin_->url() + "/container/0.5.91/container.zip.sig")->body;
    const std::string info = R"({"app":{"serverVersion":"0.5.91"}})";
    // The first head gives no length and lets the closing connection end the body. The second has
    // the right length but a success status other than 200.
    for (const std::string& head : std::vector<std::string>{
             "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
             "HTTP/1.1 203 Non-Authoritative\r\nContent-Length: " + std::to_string(archive->body.size()) +
                 "\r\n\r\n"}) {
        SCOPED_TRACE(head);
        // Signature requests are told apart by ".sig " with its space, which ends the path in the
        // request line. The archive's own request does not contain it and falls through to the
        // last branch, the only one that uses the head under test.
        tolva::testing::RawServer repo([&](const std::string& req, const auto& send) {
            if (req.starts_with("GET /versioninfo.json"))
                send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(info.size()) + "\r\n\r\n" + info);
            else if (req.find(".sig ") != std::string::npos)
                send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sig.size()) + "\r\n\r\n" + sig);
            else
                send(head + archive->body);
        });
        auto c = config();
        c.repository_url = repo.url("");
        ASSERT_FALSE(initialize(c));
        EXPECT_EQ(loader()->sent().back(), Ev("error-msg", "Error! No such file or directory", 50));
        EXPECT_FALSE(fs::exists(container()));
    }
}

// A damaged archive is fetched again at the next start (it stopped every
// start before); when the repository cannot give it, the error shows.
TEST_F(ShellTest, DamagedArchiveIsDownloadedAgain) {
    ASSERT_TRUE(initialize(config()));
    // The signature has to be kept beside the container, since the changed byte below is found
    // with its help.
    ASSERT_TRUE(fs::is_regular_file(container() + ".sig"));
    const std::string genuine = tolva::test::ReadAll(container());
    auto flipped = genuine;
    // Flips a single bit in the middle, so the length and both ends of the file stay as they were.
    flipped[flipped.size() / 2] ^= 0x20;  // found by the verification data kept beside it
    const std::vector<std::string> again = {
        Ev("progress", "Checking API connection ...", 20),
        Ev("progress", "Checking container ...", 50),
        Ev("progress", "Please wait, downloading container ...", 75),
        Ev("progress", "Please wait, downloading container ...", 0),
        Ev("progress", "Opening container ...", 90),
        Ev("progress", "Opening container ...", 100),
    };
    struct Case {
        const char* what;
        std::string content;
        bool keep_sig;
    };
    // Without the signature file the damage has to show in the archive itself. Cutting 30 bytes is
    // enough for that, because a ZIP file's closing record sits at its very end and takes at least
    // 22 bytes.
    const Case cases[] = {
        {"an error page saved as the archive", "<html>an error page saved earlier</html>", false},
        {"cut short", genuine.substr(0, genuine.size() - 30), false},
        {"a byte changed", flipped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(container(), c.content);
        if (!c.keep_sig) fs::remove(container() + ".sig");
        ASSERT_TRUE(initialize(config()));
        EXPECT_EQ(WithoutTicks(loader()->sent()), again);
        // Each round ends with the genuine archive back in place, so the next one starts from a
        // good state.
        EXPECT_EQ(tolva::test::ReadAll(container()), genuine);
        auto page = tolva::helpers::HttpGet(main_window()->url());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
    }

    WriteFile(container(), "<html>an error page saved earlier</html>");
    auto c = config();
    // Nothing is expected to listen on port 1, so the replacement cannot be fetched.
    c.repository_url = "http://127.0.0.1:1";
    ASSERT_FALSE(initialize(c));
    EXPECT_EQ(loader()->sent().back(), Ev("error-msg", "Error! No such file or directory", 50));
    // The damaged file must not stay behind either, even though no replacement came.
    EXPECT_FALSE(fs::exists(container()));
}

TEST_F(ShellTest, FileServerServesArchiveEntriesUnderAppWithNoCacheHeaders) {
    ASSERT_TRUE(initialize(config()));
    int port = shell_->container_port();
    struct Case {
        std::string path;
        int status;
    };
    // The part after "/app/" is the entry's name in the archive, so only the first path finds one.
    // The encoded characters are NUL, line feed, tab and DEL; cut at the NUL, "main.html%00.png"
    // would turn into an existing name, and it must still give 404.
    for (const auto& k : std::vector<Case>{{"/app/container/main.html", 200},
                                           {"/container/main.html", 404},
                                           {"/app/container/missing.html", 404},
                                           {"/app/", 404},
                                           {"/app/container/", 404},
                                           {"/app/../container/main.html", 404},
                                           {"/app/container/main.html%00.png", 404},
                                           {"/app/container/main.html%00", 404},
                                           {"/app/container/main.html%0A", 404},
                                           {"/app/container/main%09.html", 404},
                                           {"/app/container/main.html%7F", 404}}) {
        SCOPED_TRACE(k.path);
        auto a = tolva::test::Request(port, "GET", k.path);
        EXPECT_EQ(a.status, k.status);
        // The headers that forbid caching are checked for the 404 answers too, not only for the
        // page.
        EXPECT_EQ(a.header("Cache-Control"), "no-cache, no-store, must-revalidate");
        EXPECT_EQ(a.header("Pragma"), "no-cache");
        EXPECT_EQ(a.header("Expires"), "0");
        if (k.status == 200) {
            EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
        }
    }
    // Once the archive is closed (update command), reads fail.
    ASSERT_TRUE(shell_->archive()->close());
    // The server goes on answering after the close, and 500 sets a closed archive apart from a
    // missing entry, which gives 404.
    EXPECT_EQ(tolva::test::Request(port, "GET", "/app/container/main.html").status, 500);
}
