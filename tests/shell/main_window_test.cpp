/*
 * Checks the application menu and the commands that the page in the main window sends to the
 * shell. A test starts the shell with initialize and passes a JSON command to page_send, whose
 * result holds the reply or nothing. The effects are then read from the messages sent to the page,
 * the recorded calls, the archive and the container file. For updates the recorded calls matter
 * most, as they show in which order synchronisation is stopped, the version installed and
 * synchronisation resumed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "api/helpers/http_client.h"
#include "api/helpers/nlohmann_json.h"
#include "shell/models/messages.h"
#include "tests/shell/raw_server.h"
#include "tests/shell/shell_fixture.h"

namespace fs = std::filesystem;
using tolva::testing::ShellTest;

namespace {

// The text form that describe() gives: a line without indent opens a menu, brackets hold an
// entry's native role and "---" is a separator. The index pairs in the tests count from 0 and
// include separators, so {1, 1} is the line below New Journal Entry and {6, 3} is Toggle Developer
// Tools.
const char* kMenu = R"(Tolva
  Quit [quit]
File
  New Journal Entry
  ---
  New Invoice
  New Purchase Invoice
  New Sales Receipt
  ---
  Receive Payment
  New Payment
  ---
  New Customer
  New Vendor
  ---
  New Employee
  New Daily Time Record
  New Weekly Activity
Edit
  Undo [undo]
  Redo [redo]
  ---
  Cut [cut]
  Copy [copy]
  Paste [paste]
  Select All [selectall]
Accounting
  Journal Entries
  ---
  Income Statement
  Balance Sheet
  Cash Flow Statement
  ---
  General Ledger
  General Journal
  Trial Balance
Payroll
  Employees
  ---
  Daily Time Records
  Deductions
  Absences & Tardies
  ---
  Payroll Register
Reports
  Accounting Reports
  Payroll Reports
Help
  Tolva Help
  Check for Updates
  ---
  Toggle Developer Tools [toggledevtools]

)";

// The text goes in without escaping, so it must hold no quotes or backslashes. Key order and
// spacing have to match the sent message exactly.
std::string UpdateMsg(const std::string& msg) {
    return "{\"eventName\": \"update\", \"msg\": \"" + msg + "\"}";
}

}  // namespace

TEST_F(ShellTest, NativeMenuIsBuiltFromTheApiMenuAndClicksSendRoutes) {
    ASSERT_TRUE(initialize(config()));
    auto menu = runtime_->application_menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->describe(), kMenu);
    EXPECT_TRUE(menu->item({1, 1})->separator());

    auto main = main_window();
    EXPECT_TRUE(runtime_->click({3, 0}).get());  // Accounting / Journal Entries
    // Waits for the route message before sent() is read; two minutes is only the upper limit.
    ASSERT_TRUE(main->wait_sent(0, std::chrono::minutes(2)));
    EXPECT_EQ(main->sent(), std::vector<std::string>{R"({"eventName": "route", "route": "/transactions"})"});

    EXPECT_TRUE(runtime_->click({2, 0}).get());   // Edit / Undo: native role, no message
    EXPECT_FALSE(runtime_->click({1, 1}).get());  // a separator does nothing
    EXPECT_FALSE(runtime_->click({9, 0}).get());  // no such item
    EXPECT_EQ(runtime_->performed_roles(), std::vector<std::string>{"undo"});
    // Still the one route message: neither the native role nor the two clicks without effect sent
    // anything to the page.
    EXPECT_EQ(main->sent().size(), 1u);

    EXPECT_TRUE(runtime_->click({0, 0}).get());  // Tolva / Quit ends the runtime
    EXPECT_TRUE(runtime_->wait_for(std::chrono::minutes(2)));
}

TEST_F(ShellTest, UpdatemenuAppliesTheTreesEnabledStates) {
    // The API's own tree: everything enabled again.
    ASSERT_TRUE(initialize(config()));
    auto menu = runtime_->application_menu();
    // Disables two entries by hand, so that finding them enabled later proves that the command
    // applied the tree.
    menu->item({1, 0})->set_enabled(false);
    menu->item({6, 3})->set_enabled(false);
    EXPECT_EQ(main_window()->page_send(R"({"Command":"updatemenu"})").get(), std::nullopt);
    EXPECT_TRUE(menu->item({1, 0})->enabled());
    EXPECT_TRUE(menu->item({6, 3})->enabled());

    // A tree that disables one entry (the keys of the command in lower case).
    auto tree = api_->get("/appmenu").json;
    // Menu 4 is Payroll, and its entry 2 is Daily Time Records, because the separator after
    // Employees counts as entry 1. The same pair addresses the built menu below.
    tree["result"][4]["submenu"][2]["is_disabled"] = true;
    std::string body = tree.dump();
    // Gives the same menu tree to every request, whatever its path, so this one answer has to
    // serve the whole start.
    tolva::testing::RawServer api([&](const std::string&, const auto& send) {
        send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    auto c = config();
    c.api_url = api.url("");
    ASSERT_TRUE(initialize(c));
    // The menu has to be fetched again, since the earlier pointer belongs to the previous start.
    menu = runtime_->application_menu();
    EXPECT_TRUE(menu->item({4, 2})->enabled());  // not applied while building
    EXPECT_EQ(main_window()->page_send(R"({"command":"updatemenu"})").get(), std::nullopt);
    EXPECT_FALSE(menu->item({4, 2})->enabled());
    // The neighbouring entry stays enabled, so the state was applied to one entry and not to the
    // whole menu.
    EXPECT_TRUE(menu->item({4, 3})->enabled());
}

TEST_F(ShellTest, UpdateRefusesMissingOrMalformedVersions) {
    ASSERT_TRUE(initialize(config()));
    auto main = main_window();
    // Covers an empty version, a dot at either end, letters, a path, a space and a query string.
    for (const std::string v : {"", "1.2.", ".1", "abc", "1.2/../3", "1 .2", "0.5.91?x=1"}) {
        SCOPED_TRACE(v);
        nlohmann::json cmd = {{"Command", "update"}, {"AppVersion", v}};
        auto reply = main->page_send(cmd.dump()).get();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, "Update failed, invalid version: " + v);
        EXPECT_EQ(main->sent().back(), tolva::shell::UpdateFailure(*reply));
    }
    // The version is therefore checked before synchronisation is stopped or the archive closed,
    // and a refusal leaves nothing to undo.
    EXPECT_TRUE(calls().empty());  // neither the scheduler nor the container was touched
    EXPECT_TRUE(shell_->archive()->is_open());
    // An unknown command gets no reply at all, not an error.
    EXPECT_EQ(main->page_send(R"({"Command":"something else"})").get(), std::nullopt);
}

TEST_F(ShellTest, UpdateForAVersionTheRepositoryLacksKeepsTheContainer) {
    ASSERT_TRUE(initialize(config()));
    auto reply = main_window()->page_send(R"({"Command":"update","AppVersion":"9.9.9"})").get();
    EXPECT_EQ(reply, "Update failed, no container found for version: 9.9.9");
    EXPECT_EQ(main_window()->sent().back(),
              UpdateMsg("Update failed, no container found for version: 9.9.9"));
    // Synchronisation is stopped before the missing version is noticed, so the failure path has to
    // start it again.
    EXPECT_EQ(calls(), (std::vector<std::string>{"stop_sync", "start_sync"}));
    // A 200 here shows that the archive is still open, not merely that its file is still on disk.
    EXPECT_EQ(tolva::test::Request(shell_->container_port(), "GET", "/app/container/main.html").status, 200);
    EXPECT_TRUE(fs::exists(container()));
}

TEST_F(ShellTest, UpdateRemovesTheContainerAndInstallsTheVersion) {
    ASSERT_TRUE(initialize(config()));
    auto reply = main_window()
                     ->page_send(R"({"command":"update","appversion":"0.5.91","containerversion":"1"})")
                     .get();
    EXPECT_EQ(reply, "Success");
    // No start_sync follows a successful installation, unlike the failures that leave the program
    // running.
    EXPECT_EQ(calls(), (std::vector<std::string>{"stop_sync", "update_application 0.5.91"}));
    EXPECT_FALSE(fs::exists(container()));
    EXPECT_FALSE(shell_->archive()->is_open());
}

TEST_F(ShellTest, FailedInstallEndsTheProcess) {
    // Makes the installation step itself fail, after the container has already been removed.
    update_fails_ = true;
    ASSERT_TRUE(initialize(config()));
    auto reply = main_window()->page_send(R"({"Command":"update","AppVersion":"0.5.91"})").get();
    EXPECT_EQ(reply, std::nullopt);
    // With the container gone the program does not go back to synchronising; it records an exit
    // with code 0 and the page gets no reply.
    EXPECT_EQ(calls(), (std::vector<std::string>{"stop_sync", "update_application 0.5.91", "exit 0"}));
    EXPECT_FALSE(fs::exists(container()));  // the next start downloads the current container
}

TEST_F(ShellTest, UpdateAfterAFailedDeletionFailsAtClosing) {
    ASSERT_TRUE(initialize(config()));
    fs::remove(container());  // the deletion of the first command fails
    auto main = main_window();
    EXPECT_EQ(main->page_send(R"({"Command":"update","AppVersion":"0.5.91"})").get(),
              "Update failed, could not remove container");
    EXPECT_EQ(main->sent().back(), UpdateMsg("Update failed, could not remove container"));
    // The first command had closed the archive before its deletion failed, and it stays closed.
    // The same command now stops one step earlier, at the closing.
    EXPECT_EQ(main->page_send(R"({"Command":"update","AppVersion":"0.5.91"})").get(),
              "Update failed, could not close container");
    EXPECT_EQ(main->sent().back(), UpdateMsg("Update failed, could not close container"));
    // Both failures resume synchronisation, and neither gets as far as update_application.
    EXPECT_EQ(calls(), (std::vector<std::string>{"stop_sync", "start_sync", "stop_sync", "start_sync"}));
}
