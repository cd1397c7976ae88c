// The account service's data file (see account_file.h).
#include "tools/standin/account_file.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/helpers/nlohmann_json.h"

namespace tolva::standin {
namespace {

// `ok` tells only whether the file could be opened; an empty file gives "" with `ok` true, and
// LoadAccounts() then rejects it as not being a JSON object.
std::string ReadFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The data file; the shipped default is copied into the data folder first so
// that a newcomer edits a file of their own.
std::expected<std::vector<Account>, std::string> LoadAccounts(const Context& ctx) {
    // Folder and file name are joined without a separator, so assets_dir and data_dir must end in
    // a slash. With no data_dir the shipped file is read in place.
    std::string shipped = ctx.assets_dir + "accounts.json";
    std::string path = shipped;
    if (!ctx.data_dir.empty()) {
        path = ctx.data_dir + "accounts.json";
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            std::filesystem::create_directories(ctx.data_dir, ec);
            // Only the copy's result is checked: if the folder could not be made, the copy fails
            // as well.
            std::filesystem::copy_file(shipped, path, ec);
            if (ec) return std::unexpected("cannot copy " + shipped + " to " + path + ": " + ec.message());
        }
    }
    bool ok = false;
    std::string text = ReadFile(path, ok);
    if (!ok) return std::unexpected("cannot read " + path);
    // The last argument turns parse exceptions off, so malformed text comes back as a discarded
    // value; missing or mistyped fields still throw and are caught below.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected(path + ": not a JSON object");
    std::vector<Account> out;
    try {
        for (const auto& a : doc.value("accounts", nlohmann::json::array())) {
            Account acc;
            // The token, and each user's e-mail and hash, are required; the other fields default
            // to empty. One bad entry fails the whole file, not just its own account.
            acc.token = a.at("token").get<std::string>();
            acc.name = a.value("name", "");
            acc.country = a.value("country", "");
            acc.email = a.value("email", "");
            acc.business_type = a.value("business_type", "");
            acc.pin = a.value("pin", "");
            for (const auto& u : a.value("users", nlohmann::json::array()))
                acc.users.push_back(
                    {u.at("email").get<std::string>(), u.at("password_hash").get<std::string>()});
            if (!IsAccountName(acc.token))
                return std::unexpected(path + ": token " + acc.token + " is not [A-Za-z0-9_-]{1,128}");
            out.push_back(std::move(acc));
        }
    } catch (const std::exception& e) {
        return std::unexpected(path + ": " + e.what());
    }
    return out;
}

bool PasswordMatches(const OnlineUser& u, const std::string& password) {
    crypt_data data{};
    // The stored hash is passed as the setting, so its own salt and cost are used and the right
    // password reproduces it exactly. Failure shows as null or a text starting with '*'.
    const char* out = crypt_rn(password.c_str(), u.password_hash.c_str(), &data, sizeof data);
    if (!out || out[0] == '*') return false;
    size_t n = u.password_hash.size();
    // The length is compared first because CRYPTO_memcmp reads n bytes from both sides.
    return std::strlen(out) == n && CRYPTO_memcmp(out, u.password_hash.data(), n) == 0;
}

}  // namespace

std::optional<Account> FindAccount(Context& ctx, const std::string& token, std::string& error) {
    // Held across the load, so that two requests cannot both find the file missing and copy it at
    // once.
    std::lock_guard lock(ctx.mu);
    auto accounts = LoadAccounts(ctx);
    if (!accounts) {
        // Set only here and never cleared, so callers pass in an empty string and test it to tell
        // a failed load from an unknown token.
        error = accounts.error();
        std::fprintf(stderr, "tolva-standin: %s\n", error.c_str());
        return std::nullopt;
    }
    // If a token occurs twice in the file, the first entry wins.
    for (auto& a : *accounts)
        if (a.token == token) return std::move(a);
    return std::nullopt;
}

bool UserMatches(const Account& a, const std::string& email, const std::string& password) {
    // The e-mail must match exactly, case included, and the costly hash is computed only then. If
    // an e-mail is listed twice, the search goes on to the second entry when the first one's
    // password fails.
    for (const auto& u : a.users)
        if (u.email == email && PasswordMatches(u, password)) return true;
    return false;
}

}  // namespace tolva::standin
