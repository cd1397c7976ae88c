/*
 * Answers a POST naming one of this API's own routes with the signature that route's GET answer
 * carries. The body is decoded and its path checked, the origin is built from the configured
 * listening address, and the GET goes out with the caller's Authorization header. The reply is
 * then reduced to its signature. The only state shared between requests is the time limit, kept
 * with the current application.
 */
#include "api/services/core/signature.h"

#include <algorithm>
#include <atomic>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/helpers/http_client.h"
#include "api/helpers/json_members.h"
#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/http/server.h"
#include "api/services/serve.h"

namespace tolva::services {

namespace {

// The limit, per application.
struct FetchLimit {
    std::atomic<int64_t> ms{5000};
};

// http://<loopback>:<port> of this API, from the listening address.
std::expected<std::string, std::string> OwnOrigin() {
    auto parts = api::SplitAddress(helpers::GetSettings().api_address);
    if (!parts) return std::unexpected(parts.error());
    // Port 0 lets the system pick a port, so the setting cannot tell where to connect.
    if (parts->second == 0) return std::unexpected(std::string("the API's port is not known"));
    std::string host = parts->first == "::1" ? "[::1]" : "127.0.0.1";
    return "http://" + host + ":" + std::to_string(parts->second);
}

}  // namespace

std::chrono::milliseconds SignatureFetchLimit() {
    return std::chrono::milliseconds(api::CurrentApp().state<FetchLimit>().ms.load());
}
void SetSignatureFetchLimitForTests(std::chrono::milliseconds limit) {
    api::CurrentApp().state<FetchLimit>().ms = limit.count();
}

bool IsLocalRequestPath(const std::string& requrl) {
    // An empty path passes and later fetches the root, "/".
    if (!requrl.empty() && (requrl[0] == '/' || requrl[0] == '\\')) return false;
    // Read as unsigned, so UTF-8 bytes from 0x80 up do not turn negative and fail the test below.
    for (unsigned char c : requrl)
        if (c <= 0x20 || c == 0x7f) return false;
    // A scheme: letters, digits, + - . up to a colon before any / ? #.
    for (size_t i = 0; i < requrl.size(); ++i) {
        char c = requrl[i];
        if (c == ':') return false;
        if (c == '/' || c == '?' || c == '#') break;
    }
    return true;
}

std::string EnvelopeSignature(const std::string& body) {
    bool ok = true;
    std::string signature;
    const bool parsed = json::for_each_member(
        body,
        [&](const std::string& key, const nlohmann::json& value) {
            const json::Kind kind = json::kind_of(value);
            if (key == "status" || key == "total_pages")
                ok = kind == json::Kind::Integer || kind == json::Kind::Null;
            else if (key == "timestamp" || key == "errorReason" || key == "signature")
                ok = kind == json::Kind::String || kind == json::Kind::Null;
            else
                ok = key == "result";
            if (key == "signature") signature = json::string_of(value);
            return ok;
        },
        [&](const nlohmann::json&) { ok = false; });
    // The signature may have been captured before a later member failed, so it counts only when
    // the whole body passed.
    return parsed && ok ? signature : std::string();
}

void Signature::Handler(api::Router& r) {
    r.post("/signature/generate", [this](api::Request& q, api::Response& w) { generate(q, w); });
}

void Signature::generate(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare& call) -> db::Result<Signature> {
        Signature sig;
        TRY(json::decode(call.req.body, sig));
        // Checked before any request is built, since the caller's token travels with it.
        if (!IsLocalRequestPath(sig.RequestURL)) return crud::Fail("requrl must be a path of this API");
        auto origin = OwnOrigin();
        if (!origin) {
            helpers::PrintError(origin.error());
            return crud::Fail(origin.error());
        }
        helpers::HttpOptions o;
        o.connect_timeout_ms = 2000;
        int limit = static_cast<int>(SignatureFetchLimit().count());
        // With the default limit connecting keeps its 2000 ms; a limit of 300 lowers it to 300.
        o.connect_timeout_ms = std::min(o.connect_timeout_ms, limit);
        o.read_timeout_ms = limit;
        o.total_timeout_ms = limit;
        if (std::string auth = call.req.header("Authorization"); !auth.empty())
            o.headers.emplace_back("Authorization", auth);
        auto answer = helpers::HttpGet(*origin + "/" + sig.RequestURL, o);
        if (!answer) {
            helpers::PrintError(answer.error());
            return crud::Fail(answer.error());
        }
        // Overwrites any signature the client sent. A body that is no envelope still answers
        // successfully, with an empty signature.
        sig.SignatureText = EnvelopeSignature(answer->body);
        return sig;
    });
}

}  // namespace tolva::services
