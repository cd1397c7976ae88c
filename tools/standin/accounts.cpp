// The account service of the stand-in: the accounts and their online users
// come from <data>/accounts.json (a copy of the shipped default when missing).
//
//   GET  /info/<token>           account check, the reply the program decodes strictly
//   GET  /accounts/<token>.pem   the account file; Bearer token for the maker's services
//   POST /api/authenticate       form email, password, account: {"result":"SUCCESS"} or not
//   POST /authentication         form email, password; Bearer token naming the account
#include <httplib.h>
#include <jwt.h>

#include <cstdio>
#include <ctime>
#include <optional>

#include "api/crypto/certificate.h"
#include "api/crypto/pin_cipher.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "tools/standin/account_file.h"
#include "tools/standin/reply.h"
#include "tools/standin/standin.h"

namespace tolva::standin {
namespace {

using ojson = nlohmann::ordered_json;

// The account named by a token for the maker's services ("key" claim), signed
// HS256 with the service key and not expired; nullopt otherwise.
std::optional<std::string> VerifyServiceToken(const httplib::Request& req) {
    // A missing header comes back as empty text and fails the prefix test below, which is exact
    // about case and the single space.
    std::string auth = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (auth.compare(0, kBearer.size(), kBearer) != 0) return std::nullopt;
    std::string token = auth.substr(kBearer.size());
    const std::string& key = helpers::GetSettings().service_key;
    // Without a service key there is nothing to check a signature against, so every token is
    // refused.
    if (key.empty()) return std::nullopt;
    jwt_t* jwt = nullptr;
    // Decoding also verifies the signature with the service key; the token's claims are read only
    // after that has succeeded.
    if (jwt_decode(&jwt, token.c_str(), reinterpret_cast<const unsigned char*>(key.data()),
                   static_cast<int>(key.size())) != 0 ||
        !jwt) {
        if (jwt) jwt_free(jwt);
        return std::nullopt;
    }
    std::optional<std::string> account;
    const char* claim = jwt_get_grant(jwt, "key");
    long exp = jwt_get_grant_int(jwt, "exp");
    // A token signed with another algorithm is refused even if it decoded. A missing "exp" reads
    // as 0 and so counts as expired; at time 1000 an "exp" of 1000 is refused and 1001 passes.
    if (jwt_get_alg(jwt) == JWT_ALG_HS256 && claim && exp > std::time(nullptr)) account = claim;
    // `claim` points into the token object, so it has to be copied into `account` before this
    // call.
    jwt_free(jwt);
    return account;
}

// The ordered JSON type writes keys in the order the handlers set them.
void SendJson(httplib::Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The library's own parameters come first; the body is parsed by hand for a form sent without the
// form content type. A missing field gives "", the same as an empty one.
std::string Param(const httplib::Request& req, const std::string& name) {
    if (req.has_param(name)) return req.get_param_value(name);
    httplib::Params form;
    httplib::detail::parse_query_text(req.body, form);
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

}  // namespace

void RegisterAccounts(httplib::Server& srv, Context& ctx) {
    // Shared with the .pem handler, which keeps it alive after this function returns. `ctx` is
    // captured by reference instead and must outlive the server.
    auto issuer = std::make_shared<std::optional<helpers::AccountCertIssuer>>();
    // A failure here is logged but not fatal: the .pem route then answers 500 while the other
    // routes keep working.
    if (auto made = helpers::AccountCertIssuer::Create("Tolva account service"); made)
        issuer->emplace(std::move(*made));
    else
        std::fprintf(stderr, "tolva-standin: %s\n", made.error().c_str());

    srv.Get(R"(/info/([^/]*))", [&ctx](const httplib::Request& req, httplib::Response& res) {
        std::string token = req.matches[1];
        std::string error;
        auto acc = FindAccount(ctx, token, error);
        // The load error is tested before the account, since both cases return no account: a
        // broken data file is 500, an unknown token 404.
        if (!error.empty()) return SendJson(res, 500, Reply("ERROR", "Account service unavailable", nullptr));
        if (!acc) return SendJson(res, 404, Reply("ERROR", "Account not found", nullptr));
        // Only these three fields go out; this route asks for no token, so e-mail, PIN and users
        // stay out of the reply.
        ojson info;
        info["token"] = acc->token;
        info["name"] = acc->name;
        info["country"] = acc->country;
        SendJson(res, 200, Reply("SUCCESS", "", std::move(info)));
    });

    srv.Get(R"(/accounts/([^/]*)\.pem)", [&ctx, issuer](const httplib::Request& req, httplib::Response& res) {
        std::string token = req.matches[1];
        auto claimed = VerifyServiceToken(req);
        // The token must name the very account in the path, so one account cannot fetch another's
        // file. Testing this before the lookup also keeps the answer from showing whether the
        // account exists.
        if (!claimed || *claimed != token) return SendJson(res, 401, Reply("ERROR", "Unauthorized", nullptr));
        std::string error;
        auto acc = FindAccount(ctx, token, error);
        if (!error.empty()) return SendJson(res, 500, Reply("ERROR", "Account service unavailable", nullptr));
        if (!acc) return SendJson(res, 404, Reply("ERROR", "Account not found", nullptr));
        // Needed before the issuer is dereferenced below, which does not check for an empty
        // optional.
        if (!issuer->has_value())
            return SendJson(res, 500, Reply("ERROR", "Signing key unavailable", nullptr));
        // The values are positional, so their order must follow the fields of AccountCertValues.
        helpers::AccountCertValues v{acc->name, acc->country, acc->token, acc->email, "", acc->business_type};
        // An account without a PIN skips encryption and so does not depend on the PIN key. If
        // encryption fails, the request ends in 500 rather than in a file lacking its PIN.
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
        // An unknown account, a wrong password and an unreadable data file all give "FAILED" with
        // status 200; FindAccount() has logged the last case, and `error` is not looked at here.
        bool ok = acc && UserMatches(*acc, Param(req, "email"), Param(req, "password"));
        ojson r;
        r["result"] = ok ? "SUCCESS" : "FAILED";
        SendJson(res, 200, r);
    });

    srv.Post("/authentication", [&ctx](const httplib::Request& req, httplib::Response& res) {
        // The account comes from the signed token, not from the form, so a caller can only sign in
        // users of the account its token names.
        auto claimed = VerifyServiceToken(req);
        if (!claimed) return SendJson(res, 401, Reply("ERROR", "Unauthorized", nullptr));
        std::string error;
        auto acc = FindAccount(ctx, *claimed, error);
        if (!error.empty()) return SendJson(res, 500, Reply("ERROR", "Account service unavailable", nullptr));
        std::string email = Param(req, "email");
        // A missing account and a wrong e-mail or password share one answer, so the reply does not
        // tell which it was. The status is 200, and callers must read the refusal from the body.
        if (!acc || !UserMatches(*acc, email, Param(req, "password")))
            return SendJson(res, 200, Reply("ERROR", "Invalid e-mail or password", nullptr));
        ojson user;
        // Echoes the e-mail as submitted, which UserMatches() has found equal to the stored one.
        user["email"] = email;
        user["account"] = acc->token;
        user["company"] = acc->name;
        SendJson(res, 200, Reply("SUCCESS", "", std::move(user)));
    });
}

}  // namespace tolva::standin
