/*
 * Fetches and decodes the account information and decides who may hold the run lock of an
 * application. Ordinary holders queue for Runs::mu, while StopAndHoldSyncRuns first announces
 * itself in stop_asks, which makes the others stand back. Code inside a run learns through
 * RunToStop that it should leave, either for such a taker or because the runs are stopped.
 */
#include "api/services/sync/sync.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "api/app.h"
#include "api/helpers/dotenv.h"
#include "api/helpers/http_client.h"
#include "api/helpers/json_members.h"
#include "api/helpers/settings.h"
#include "api/services/sync/engine.h"
#include "api/services/sync/scheduler.h"

namespace tolva::services {
namespace {

// One run at a time per application. A taker of the database goes before
// the runs asked for meanwhile: while one waits for mu, the run under way
// ends at its next step and no other run takes mu.
struct Runs {
    std::mutex mu;
    std::mutex asks_mu;
    std::condition_variable no_asks;
    // A count, since several takers can wait at once. It is read without the lock too, but changed
    // under asks_mu so that a waiter on no_asks cannot miss its fall to zero.
    std::atomic<int> stop_asks{0};  // changed under asks_mu
};

// Ignores case, so "Status" and "STATUS" fill the same field. The casts matter because
// std::tolower is undefined for negative char values.
bool KeyIs(const std::string& key, std::string_view want) {
    if (key.size() != want.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) !=
            std::tolower(static_cast<unsigned char>(want[i])))
            return false;
    return true;
}

std::string TypeName(const nlohmann::json& j) {
    switch (json::kind_of(j)) {
        case json::Kind::String:
            return "string";
        case json::Kind::Boolean:
            return "bool";
        case json::Kind::Integer:
        case json::Kind::Float:
            return "number";
        case json::Kind::Array:
            return "array";
        case json::Kind::Object:
            return "object";
        case json::Kind::Null:
            break;
    }
    return "null";
}

std::string Mismatch(const nlohmann::json& j, std::string_view key, std::string_view want) {
    return "json: cannot unmarshal " + TypeName(j) + " into field InfoResult." + std::string(key) +
           " of type " + std::string(want);
}

}  // namespace

std::expected<InfoResult, std::string> DecodeInfoResult(std::string_view body) {
    InfoResult r;
    std::expected<void, std::string> ok;
    const bool parsed = json::for_each_member(
        body,
        [&](const std::string& key, const nlohmann::json& v) {
            const json::Kind kind = json::kind_of(v);
            auto text = [&](std::string_view name, std::string& out) -> std::expected<void, std::string> {
                // Null is no error and leaves the field as it was, just as for unixtime below.
                if (kind == json::Kind::Null) return {};
                if (kind != json::Kind::String) return std::unexpected(Mismatch(v, name, "string"));
                out = json::string_of(v);
                return {};
            };
            if (KeyIs(key, "status")) {
                ok = text("status", r.status);
            } else if (KeyIs(key, "timestamp")) {
                ok = text("timestamp", r.timestamp);
            } else if (KeyIs(key, "errorReason")) {
                ok = text("errorReason", r.errorReason);
            } else if (KeyIs(key, "unixtime")) {
                // Only the Integer kind is taken; a Float is refused as a mismatch rather than
                // rounded.
                if (kind == json::Kind::Integer)
                    r.unixtime = json::int64_of(v);
                else if (kind != json::Kind::Null)
                    ok = std::unexpected(Mismatch(v, "unixtime", "int64"));
            } else if (KeyIs(key, "result")) {
                // Kept as JSON text whatever its kind, so its content is not checked here.
                r.result = json::text_of(v);
            } else {
                ok = std::unexpected("json: unknown field \"" + key + "\"");
            }
            // Tells the walk whether this member was accepted; ok carries the reason out of the
            // callback.
            return ok.has_value();
        },
        [&](const nlohmann::json& j) { ok = std::unexpected(Mismatch(j, "", "InfoResult")); });
    // Tested before ok, so a body that does not parse is reported as such even if a field was
    // refused too.
    if (!parsed) return std::unexpected("invalid character in account information reply");
    if (!ok) return std::unexpected(ok.error());
    return r;
}

bool SyncDisabled() {
    return helpers::GetDotEnvValue("DISABLE_SYNC") == "1";
}

std::string SyncBaseURL() {
    const auto& s = helpers::GetSettings();
    return api::CurrentApp().development ? s.sync_dev_url : s.sync_url;
}

std::expected<InfoResult, std::string> Sync::getInfoRequest(const std::string& token) {
    helpers::HttpOptions o;
    o.total_timeout_ms = 30000;
    o.headers.emplace_back("Content-Type", "application/json");
    // Kept in a variable because an error text is searched for this same spelling.
    const std::string encoded = helpers::UrlEncode(token);
    auto answer = helpers::HttpGet(SyncBaseURL() + "/info/" + encoded, o);
    if (!answer) {
        // The transport's text names the address, which holds the token.
        std::string error = answer.error();
        if (!encoded.empty())
            for (size_t at = error.find(encoded); at != std::string::npos; at = error.find(encoded, at))
                error.replace(at, encoded.size(), "<token>");
        return std::unexpected(error);
    }
    return DecodeInfoResult(answer->body);
}

std::unique_lock<std::mutex> HoldSyncRuns() {
    auto& runs = api::CurrentApp().state<Runs>();
    {
        std::unique_lock lock(runs.asks_mu);
        runs.no_asks.wait(lock, [&] { return runs.stop_asks.load() == 0; });
    }
    // asks_mu is released before this wait. Holding it here would keep StopAndHoldSyncRuns from
    // raising its count while a run has mu.
    return std::unique_lock(runs.mu);
}

std::unique_lock<std::mutex> TryHoldSyncRuns() {
    auto& runs = api::CurrentApp().state<Runs>();
    // Hands back a lock that owns nothing, as a failed try_to_lock does, so the caller must check
    // owns_lock(). Neither path waits.
    if (runs.stop_asks.load() > 0) return std::unique_lock(runs.mu, std::defer_lock);
    return std::unique_lock(runs.mu, std::try_to_lock);
}

std::unique_lock<std::mutex> StopAndHoldSyncRuns() {
    auto& runs = api::CurrentApp().state<Runs>();
    {
        std::lock_guard lock(runs.asks_mu);
        // Raised before SyncStopAsked and before the wait for mu, so a run that checks RunToStop
        // from then on sees the request. The calling thread must not hold mu already, or it would
        // wait for itself.
        runs.stop_asks.fetch_add(1);
    }
    SyncStopAsked();
    std::unique_lock held(runs.mu);
    {
        std::lock_guard lock(runs.asks_mu);
        // Lowered only once mu is held: runs that wake now still block on mu until the caller lets
        // go. With two takers the count goes from 2 to 1, and ordinary runs keep waiting for the
        // second.
        runs.stop_asks.fetch_sub(1);
    }
    runs.no_asks.notify_all();
    return held;
}

// An empty answer means carry on. The end of the application is tested first, so it is the reason
// given when both apply.
std::string_view RunToStop() {
    if (RunsStopping()) return sync_detail::kStopped;
    if (api::CurrentApp().state<Runs>().stop_asks.load() > 0) return sync_detail::kTakenAway;
    return {};
}

}  // namespace tolva::services
