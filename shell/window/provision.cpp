/*
 * Makes sure the base folder holds a version record, which HeadlessRuntime::start() requires
 * before it starts its loop. It writes the record and fetches nothing. A record already there is
 * kept without comparing its versions with the wanted ones.
 */
#include "shell/window/provision.h"

#include <filesystem>
#include <fstream>

#include "api/helpers/json.h"

namespace tolva::shell::window {

namespace fs = std::filesystem;

namespace {

// The platform member of the provisioning record.
constexpr const char* kPlatform =
#if defined(_WIN32)
    "windows-amd64";
#elif defined(__APPLE__)
    "darwin-amd64";
#else
    "linux-amd64";
#endif

}  // namespace

std::expected<void, std::string> ProvisionRuntime(const RuntimeOptions& options) {
    if (options.base_dir.empty()) return {};
    fs::path vendor = fs::path(options.base_dir) / "vendor";
    fs::path status = vendor / "status.json";
    std::error_code ec;
    // A failed lookup counts as missing, and the steps below then report what is wrong.
    if (fs::exists(status, ec)) return {};
    if (options.logger)
        options.logger("provisioning window runtime " + options.runtime_version + " into " + vendor.string());
    fs::create_directories(vendor, ec);
    // The error code is tested, not the return value, which is also false when the folder already
    // exists.
    if (ec) return std::unexpected("cannot make " + vendor.string() + ": " + ec.message());
    json::Object platform;
    platform.add("version", options.runtime_version);
    json::Object runtime;
    runtime.add(kPlatform, std::move(platform));
    json::Object bridge;
    bridge.add("version", options.bridge_version);
    json::Object record;
    record.add("electron", std::move(runtime)).add("bridge", std::move(bridge));
    auto text = json::encode(record);
    if (!text) return std::unexpected(text.error());
    std::ofstream out(status, std::ios::trunc);
    out << *text << '\n';
    // Closing flushes the buffer, so a write that fails only then still shows in the check below,
    // as does a failed open.
    out.close();
    if (!out) return std::unexpected("cannot write " + status.string());
    return {};
}

}  // namespace tolva::shell::window
