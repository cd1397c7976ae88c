/*
 * Checks the headless window backend without a display: provisioning at start, the order of page
 * messages, replies, closing and the menu tree. The runtime tests build an Rt, start its runtime,
 * then create a window and play the page's side with page_send() and set_page_answer(). Page
 * messages come back as futures, which the tests wait on before they look at what the handler saw.
 * The menu test needs no runtime.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "shell/window/headless.h"

namespace fs = std::filesystem;
using namespace tolva::shell::window;
using namespace std::chrono_literals;

namespace {

struct Rt {
    // The process id keeps test processes running side by side out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("tolva-window-" + std::to_string(::getpid()));
    std::unique_ptr<HeadlessRuntime> rt;
    Rt() {
        fs::create_directories(dir);
        RuntimeOptions o;
        o.app_name = "Tolva";
        o.base_dir = dir.string() + "/";
        o.runtime_version = "11.2.3";
        o.logger = [](const std::string&) {};
        rt = std::make_unique<HeadlessRuntime>(o);
    }
    ~Rt() {
        // The runtime is destroyed before its base directory is removed, so it never runs over
        // deleted files.
        rt.reset();
        fs::remove_all(dir);
    }
};

}  // namespace

TEST(HeadlessRuntime, StartProvisionsTheRuntimeRecordOnce) {
    Rt t;
    ASSERT_TRUE(t.rt->start());
    auto status = t.dir / "vendor" / "status.json";
    ASSERT_TRUE(fs::exists(status));
    std::ifstream in(status);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\"version\":\"11.2.3\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"version\":\"0.57.0\""), std::string::npos) << text;
    EXPECT_FALSE(t.rt->start());  // once per runtime
}

TEST(HeadlessRuntime, HandlersRunOneAtATimeInOrder) {
    Rt t;
    ASSERT_TRUE(t.rt->start());
    auto w = std::static_pointer_cast<HeadlessWindow>(t.rt->new_window("http://127.0.0.1:1/x", {}));
    ASSERT_TRUE(w->create());
    std::atomic<int> inside{0}, most{0};
    std::vector<std::string> seen;
    w->on_message([&](const std::string& m) -> std::optional<std::string> {
        int now = ++inside;
        most = std::max(most.load(), now);
        // Gives an overlapping handler time to enter: `inside` would then reach 2 and `most` would
        // show it.
        std::this_thread::sleep_for(2ms);
        seen.push_back(m);
        --inside;
        return m == "ask" ? std::optional<std::string>("answer") : std::nullopt;
    });
    std::vector<std::future<std::optional<std::string>>> replies;
    for (int i = 0; i < 20; ++i) replies.push_back(w->page_send(std::to_string(i)));
    auto ask = w->page_send("ask");
    // Waiting for the replies also makes it sound to read `seen` without a lock: the handler has
    // pushed all 21 messages by then.
    for (auto& r : replies) EXPECT_EQ(r.get(), std::nullopt);
    EXPECT_EQ(ask.get(), "answer");
    EXPECT_EQ(most.load(), 1);
    ASSERT_EQ(seen.size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], std::to_string(i));

    // A handler that throws does not end the event thread.
    w->on_message([](const std::string&) -> std::optional<std::string> { throw std::runtime_error("boom"); });
    // The throw reaches the page as no answer, not as an exception from get(); the next handler
    // then shows that messages are still served.
    EXPECT_EQ(w->page_send("x").get(), std::nullopt);
    w->on_message([](const std::string&) { return std::optional<std::string>("still here"); });
    EXPECT_EQ(w->page_send("y").get(), "still here");
}

TEST(HeadlessRuntime, RepliesAndClosing) {
    Rt t;
    ASSERT_TRUE(t.rt->start());
    auto w = std::static_pointer_cast<HeadlessWindow>(t.rt->new_window("http://127.0.0.1:1/x", {}));
    // A missing page file is reported by create(); new_window() still gives a window object.
    EXPECT_FALSE(t.rt->new_window((t.dir / "missing.html").string(), {})->create());
    ASSERT_TRUE(w->create());
    std::promise<std::string> got;
    w->send("ping", [&](const std::string& r) { got.set_value(r); });
    // Blocks until the reply callback has run, so `got` outlives its use there.
    EXPECT_EQ(got.get_future().get(), "");  // the page answers with an empty text
    w->set_page_answer([](const std::string&) { return std::nullopt; });
    w->send("unanswered", [](const std::string&) { ADD_FAILURE() << "no reply expected"; });

    // A termination signal stops the runtime only once signal handling is on.
    t.rt->handle_signal(SIGTERM);
    EXPECT_FALSE(t.rt->stopped());
    t.rt->enable_signal_handling();
    t.rt->handle_signal(SIGTERM);
    // The stop is waited for, up to a second, before the closed window is examined.
    EXPECT_TRUE(t.rt->wait_for(1s));
    EXPECT_FALSE(w->is_open());
    w->send("after close");
    // A send after closing is dropped and not listed, while a late page message still gets its
    // future completed, so no caller hangs.
    EXPECT_EQ(w->sent(), (std::vector<std::string>{"ping", "unanswered"}));
    EXPECT_EQ(w->page_send("late").get(), std::nullopt);
    t.rt->close();  // again: nothing happens
}

TEST(Menu, InsertAtPositionsAndFindByPath) {
    Menu m("app", nullptr);
    ASSERT_TRUE(m.insert(0, ItemOptions{.label = ""}));
    ItemOptions file{.label = "File"};
    file.submenu = {ItemOptions{.label = "Open"}, ItemOptions{.separator = true},
                    ItemOptions{.label = "Quit", .role = "quit"}};
    // Inserting at 0 pushes the unnamed item down, and "Edit" at 1 goes between them. With three
    // items, position 4 is past the end and refused.
    ASSERT_TRUE(m.insert(0, file));
    ASSERT_TRUE(m.insert(1, ItemOptions{.label = "Edit"}));
    EXPECT_FALSE(m.insert(4, ItemOptions{.label = "Past the end"}));
    EXPECT_EQ(m.describe(), "File\n  Open\n  ---\n  Quit [quit]\nEdit\n\n");
    // A path holds one index per level and counts separators: {0, 2} is "Quit", after "Open" and
    // the separator.
    EXPECT_EQ(m.item({0, 2})->role(), "quit");
    EXPECT_EQ(m.item({0})->size(), 3u);
    EXPECT_EQ(m.item({0, 3}), nullptr);
    EXPECT_EQ(m.item({1, 0}), nullptr);
    EXPECT_EQ(m.item({}), nullptr);
    // Changes the menu's own item, not a copy, as the next describe() shows.
    m.item({0, 0})->set_enabled(false);
    EXPECT_EQ(m.describe(), "File\n  Open (disabled)\n  ---\n  Quit [quit]\nEdit\n\n");
}
