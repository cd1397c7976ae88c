// The account service of the stand-in: the accounts and their online users
// come from <data>/accounts.json (a copy of the shipped default when missing).
//
//   GET  /info/<token>           account check, the reply the program decodes strictly
//   GET  /accounts/<token>.pem   the account file; Bearer token for the maker's services
//   POST /api/authenticate       form email, password, account: {"result":"SUCCESS"} or not
//   POST /authentication         form email, password; Bearer token naming the account
#include <crypt.h>
#include <httplib.h>
#include <jwt.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include "api/helpers/nlohmann_json.h"
#include <optional>
#include <sstream>
#include <vector>

#include "api/crypto/certificate.h"
#include "api/crypto/pin_cipher.h"
#include "api/helpers/settings.h"
#include "tools/standin/standin.h"

namespace tolva::standin {
namespace {

using ojson = nlohmann::ordered_json;

struct OnlineUser {
    std::string email;
    std::string password_hash;  // bcrypt
};

struct Account {
    std::string token, name, country, email, business_type, pin;
    std::vector<OnlineUser> users;
};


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
    std::string shipped = ctx.assets_dir + "accounts.json";
    std::string path = shipped;
    if (!ctx.data_dir.empty()) {
        path = ctx.data_dir + "accounts.json";
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            std::filesystem::create_directories(ctx.data_dir, ec);
            std::filesystem::copy_file(shipped, path, ec);
            if (ec) return std::unexpected("cannot copy " + shipped + " to " + path + ": " + ec.message());
        }
    }
    bool ok = false;
    std::string text = ReadFile(path, ok);
    if (!ok) return std::unexpected("cannot read " + path);
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected(path + ": not a JSON object");
    std::vector<Account> out;
    try {
        for (const auto& a : doc.value("accounts", nlohmann::json::array())) {
            Account acc;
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

std::optional<Account> FindAccount(Context& ctx, const std::string& token, std::string& error) {
    std::lock_guard lock(ctx.mu);
    auto accounts = LoadAccounts(ctx);
    if (!accounts) {
        error = accounts.error();
        std::fprintf(stderr, "tolva-standin: %s\n", error.c_str());
        return std::nullopt;
    }
    for (auto& a : *accounts)
        if (a.token == token) return std::move(a);
    return std::nullopt;
}

bool PasswordMatches(const OnlineUser& u, const std::string& password) {
    crypt_data data{};
    const char* out = crypt_rn(password.c_str(), u.password_hash.c_str(), &data, sizeof data);
    if (!out || out[0] == '*') return false;
    size_t n = u.password_hash.size();
    return std::strlen(out) == n && CRYPTO_memcmp(out, u.password_hash.data(), n) == 0;
}

bool UserMatches(const Account& a, const std::string& email, const std::string& password) {
    for (const auto& u : a.users)
        if (u.email == email && PasswordMatches(u, password)) return true;
    return false;
}

// The account named by a token for the maker's services ("key" claim), signed
// HS256 with the service key and not expired; nullopt otherwise.
std::optional<std::string> VerifyServiceToken(const httplib::Request& req) {
    std::string auth = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (auth.compare(0, kBearer.size(), kBearer) != 0) return std::nullopt;
    std::string token = auth.substr(kBearer.size());
    const std::string& key = helpers::GetSettings().service_key;
    if (key.empty()) return std::nullopt;
    jwt_t* jwt = nullptr;
    if (jwt_decode(&jwt, token.c_str(), reinterpret_cast<const unsigned char*>(key.data()),
                   static_cast<int>(key.size())) != 0 ||
        !jwt) {
        if (jwt) jwt_free(jwt);
        return std::nullopt;
    }
    std::optional<std::string> account;
    const char* claim = jwt_get_grant(jwt, "key");
    long exp = jwt_get_grant_int(jwt, "exp");
    if (jwt_get_alg(jwt) == JWT_ALG_HS256 && claim && exp > std::time(nullptr)) account = claim;
    jwt_free(jwt);
    return account;
}

// The reply record of the maker's services: status, timestamp, unixtime,
// errorReason (absent when empty), result.
ojson Reply(std::string_view status, std::string_view error, ojson result) {
    std::time_t now = std::time(nullptr);
    ojson r;
    r["status"] = status;
    r["timestamp"] = ServerTime(now);
    r["unixtime"] = static_cast<int64_t>(now);
    if (!error.empty()) r["errorReason"] = error;
    r["result"] = std::move(result);
    return r;
}

void SendJson(httplib::Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

std::string Param(const httplib::Request& req, const std::string& name) {
    if (req.has_param(name)) return req.get_param_value(name);
    httplib::Params form;
    httplib::detail::parse_query_text(req.body, form);
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

}  // namespace

void RegisterAccounts(httplib::Server& srv, Context& ctx) {
    auto issuer = std::make_shared<std::optional<helpers::AccountCertIssuer>>();
    if (auto made = helpers::AccountCertIssuer::Create("Tolva account service"); made)
        issuer->emplace(std::move(*made));
    else
        std::fprintf(stderr, "tolva-standin: %s\n", made.error().c_str());

    srv.Get(R"(/info/([^/]*))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        std::string token = req.matches[1];
        std::string error;
        auto acc = FindAccount(ctx, token, error);
        if (!error.empty()) return SendJson(res, 500, Reply("ERROR", "Account service unavailable", nullptr));
        if (!acc) return SendJson(res, 404, Reply("ERROR", "Account not found", nullptr));
        ojson info;
        info["token"] = acc->token;
        info["name"] = acc->name;
        info["country"] = acc->country;
        SendJson(res, 200, Reply("SUCCESS", "", std::move(info)));
    });

    srv.Get(R"(/accounts/([^/]*)\.pem)", [&ctx, issuer](const httplib::Request& req, httplib::Response& res) {
        std::string token = req.matches[1];
        auto claimed = VerifyServiceToken(req);
        if (!claimed || *claimed != token) return SendJson(res, 401, Reply("ERROR", "Unauthorized", nullptr));
        std::string error;
        auto acc = FindAccount(ctx, token, error);
        if (!error.empty()) return SendJson(res, 500, Reply("ERROR", "Account service unavailable", nullptr));
        if (!acc) return SendJson(res, 404, Reply("ERROR", "Account not found", nullptr));
        if (!issuer->has_value())
            return SendJson(res, 500, Reply("ERROR", "Signing key unavailable", nullptr));
        helpers::AccountCertValues v{acc->name, acc->country, acc->token, acc->email, "", acc->business_type};
        if (!acc->pin.empty()) {
            const auto& s = helpers::GetSettings();
            auto pin = helpers::EncryptPin(acc->pin, s.pin_key, s.pin_iv);
            if (!pin) return SendJson(res, 500, Reply("ERROR", pin.error(), nullptr));
            v.pin = *pin;
        }
        auto pem = (*issuer)->Issue(v);
        if (!pem) return SendJson(res, 500, Reply("ERROR", pem.error(), nullptr));
        res.set_content(*pem, "application/x-pem-file");
    });

    srv.Post("/api/authenticate", [&ctx](const httplib::Request& req, httplib::Response& res) {
        std::string error;
        auto acc = FindAccount(ctx, Param(req, "account"), error);
        bool ok = acc && UserMatches(*acc, Param(req, "email"), Param(req, "password"));
        ojson r;
        r["result"] = ok ? "SUCCESS" : "FAILED";
        SendJson(res, 200, r);
    });

    srv.Post("/authentication", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto claimed = VerifyServiceToken(req);
        if (!claimed) return SendJson(res, 401, Reply("ERROR", "Unauthorized", nullptr));
        std::string error;
        auto acc = FindAccount(ctx, *claimed, error);
        if (!error.empty()) return SendJson(res, 500, Reply("ERROR", "Account service unavailable", nullptr));
        std::string email = Param(req, "email");
        if (!acc || !UserMatches(*acc, email, Param(req, "password")))
            return SendJson(res, 200, Reply("ERROR", "Invalid e-mail or password", nullptr));
        ojson user;
        user["email"] = email;
        user["account"] = acc->token;
        user["company"] = acc->name;
        SendJson(res, 200, Reply("SUCCESS", "", std::move(user)));
    });
}

}  // namespace tolva::standin
