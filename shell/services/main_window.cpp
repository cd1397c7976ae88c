// The main window: the pages of the container, the native menu, and the
// pages' commands "update" and "updatemenu".
#include <cerrno>
#include <cstring>

#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/http/address.h"
#include "shell/models/messages.h"
#include "shell/services/shell.h"

namespace tolva::shell {

using helpers::PrintError;
using helpers::PrintErrorf;
using helpers::PrintInfo;
using helpers::PrintInfof;

namespace {

// A command of the pages; keys match whatever their letter case.
struct IncMessage {
    std::string Command, ContainerVersion, AppVersion;
};

// The size test has to come first, because std::equal reads as many characters of `b` as `a` has.
// The casts keep bytes above 127 from reaching tolower as negative values, for which its behaviour
// is undefined.
bool same_key(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Text that is not a JSON object gives an empty message, whose Command matches nothing in
// HandleMessage. A field that is missing or not a string stays empty too, so an "update" without
// AppVersion is refused as an invalid version.
IncMessage DecodeIncMessage(const std::string& text) {
    IncMessage m;
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return m;
    auto take = [&](std::string_view name, std::string& out) {
        // An exact key wins over one that differs in case only.
        auto exact = j.find(std::string(name));
        const nlohmann::json* v = exact != j.end() ? &*exact : nullptr;
        // The object is walked in key order, so of "COMMAND" and "command" the first wins, as
        // capitals sort before small letters. An exact key whose value is not a string still
        // prevents this search.
        if (!v)
            for (auto it = j.begin(); it != j.end(); ++it)
                if (same_key(it.key(), name)) {
                    v = &it.value();
                    break;
                }
        if (v && v->is_string()) out = v->get<std::string>();
    };
    take("Command", m.Command);
    take("ContainerVersion", m.ContainerVersion);
    take("AppVersion", m.AppVersion);
    return m;
}

}  // namespace

std::expected<void, std::string> Shell::createMainWindow(window::Runtime& rt, const APIResult& answer) {
    auto displays = rt.displays();
    window::WindowOptions o;
    o.center = true;
    // Without a reported display the window opens at its minimum size.
    o.width = displays.empty() ? 800 : displays.front().work_width;
    o.height = displays.empty() ? 600 : displays.front().work_height;
    o.min_width = 800;
    o.min_height = 600;
    o.javascript = true;
    // Port 0 means the container server is not bound; the port then comes from the configured
    // address, or is 3001 when that cannot be split.
    int port = container_port();
    if (port == 0) {
        auto hp = api::SplitAddress(config_.container_address);
        port = hp ? hp->second : 3001;
    }
    std::string host = server_ && !server_->host().empty() ? server_->host() : "127.0.0.1";
    std::string url = LocalUrl(host + ":" + std::to_string(port)) + "/app/container/main.html";
    main_ = rt.new_window(url, o);
    if (auto created = main_->create(); !created) return std::unexpected(created.error());
    // The handler holds `this`, so the Shell has to outlive the delivery of messages to this
    // window.
    main_->on_message([this](const std::string& message) { return HandleMessage(message); });
    Build(answer, *menu_, main_);
    return {};
}

// The returned text answers the page's message; "updatemenu" and unknown commands return nullopt.
// Unlike the keys, the command itself must match in letter case: "Update" does nothing.
std::optional<std::string> Shell::HandleMessage(const std::string& message) {
    auto m = DecodeIncMessage(message);
    PrintInfo("Incoming message: ", "{" + m.Command + " " + m.ContainerVersion + " " + m.AppVersion + "}");
    if (m.Command == "update") return update(m.AppVersion);
    if (m.Command == "updatemenu") updatemenu();
    return std::nullopt;
}

// The version and the repository are checked before the archive is closed and deleted, so a
// refusal there leaves the current container in use. Synchronisation is stopped after the version
// check, and a failure up to and including the deletion starts it again before returning.
std::optional<std::string> Shell::update(const std::string& version) {
    // A failure reaches the page twice: as an UpdateFailure message and as the reply to its
    // command.
    auto fail = [this](const std::string& msg) {
        if (main_) main_->send(UpdateFailure(msg));
        return msg;
    };
    // Nothing unchecked reaches a repository path, and "no version" is no success.
    if (!IsValidVersion(version)) {
        PrintErrorf("Update refused, invalid version: %s", version);
        return fail("Update failed, invalid version: " + version);
    }
    config_.hooks.stop_sync();
    if (auto found = checkContainerExist(config_, version); !found) {
        PrintErrorf("Container check failed: %s", found.error());
        auto reply = fail("Update failed, no container found for version: " + version);
        config_.hooks.start_sync();
        return reply;
    }
    if (auto closed = archive_->close(); !closed) {
        PrintErrorf("Could not close container: %s", closed.error());
        auto reply = fail("Update failed, could not close container");
        config_.hooks.start_sync();
        return reply;
    }
    std::string path = config_.base_path().value_or("") + "container.zip";
    // Once this succeeds there is no way back to the old container: the next start finds none, and
    // loadServices downloads one.
    if (::unlink(path.c_str()) != 0) {
        PrintErrorf("Could not delete container: %s", "remove " + path + ": " + std::strerror(errno));
        auto reply = fail("Update failed, could not remove container");
        config_.hooks.start_sync();
        return reply;
    }
    ::unlink((path + ".sig").c_str());  // its verification data goes with it
    PrintInfof("Update application to version: %s", version);
    // A failure here ends the process instead of restarting synchronisation, as the container is
    // already closed and deleted.
    if (auto updated = config_.hooks.update_application(version); !updated) {
        PrintErrorf("App update failed: %s", updated.error());
        config_.hooks.exit_process(0);
        return std::nullopt;
    }
    PrintInfo("Application updated");
    return std::string("Success");
}

void Shell::updatemenu() {
    // The request runs on the event thread, so other page messages wait for it. Without an answer
    // the menu keeps its present state.
    auto answer = CheckAPIConnection(config_.api_url, config_.http);
    if (!answer || !menu_) return;
    ApplyEnabledStates(*answer, *menu_);
}

}  // namespace tolva::shell
