#include "api/services/sync/protocol.h"

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "api/db/database.h"
#include "api/helpers/clock.h"
#include "api/helpers/http_client.h"
#include "api/helpers/json.h"
#include "api/helpers/jwt.h"
#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/services/entity_registry.h"

namespace tolva::services {
namespace {

// Numbers of the service beyond this are refused as out of range.
constexpr int64_t kMaxOutsideNumber = 1'000'000'000'000;

// Keys match in any case, as the service's own decoder reads them.
bool SameKey(std::string_view key, std::string_view want) {
    if (key.size() != want.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) !=
            std::tolower(static_cast<unsigned char>(want[i])))
            return false;
    return true;
}

json::DecodeResult ReadText(const nlohmann::json& v, std::string& out, std::string_view where) {
    if (v.is_null()) return {};
    if (!v.is_string()) return std::unexpected(json::mismatch(v, where, "string"));
    out = v.get<std::string>();
    return {};
}

// A whole number within the bounds; a whole float counts (the service's
// numbers may travel as floating point).
json::DecodeResult ReadWhole(const nlohmann::json& v, int64_t& out, std::string_view where) {
    if (v.is_null()) return {};
    if (v.is_number_integer() &&
        !(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(kMaxOutsideNumber))) {
        out = v.get<int64_t>();
    } else if (v.is_number_float() && std::isfinite(v.get<double>()) &&
               std::trunc(v.get<double>()) == v.get<double>() &&
               std::fabs(v.get<double>()) <= double(kMaxOutsideNumber)) {
        out = static_cast<int64_t>(v.get<double>());
    } else {
        return std::unexpected(json::mismatch(v, where, "int64"));
    }
    if (out > kMaxOutsideNumber || out < -kMaxOutsideNumber)
        return std::unexpected(json::mismatch(v, where, "int64"));
    return {};
}

bool ObjectsOrNull(const nlohmann::json& v) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    for (const auto& e : v)
        if (!e.is_object() && !e.is_null()) return false;
    return true;
}

// "Bearer <token>" is the one place the token goes; it is never logged.
helpers::HttpOptions RequestOptions(const std::string& token) {
    helpers::HttpOptions o;
    o.connect_timeout_ms = 10000;
    o.read_timeout_ms = 60000;
    // A page is at most a few hundred records: a request still running after
    // two minutes is taken as hung, so that later runs are not held off.
    o.total_timeout_ms = 120000;
    o.headers.emplace_back("Authorization", "Bearer " + token);
    return o;
}

}  // namespace

size_t SyncResult::size() const {
    return result ? result->size() : 0;
}

std::expected<SyncResult, std::string> DecodeSyncResult(std::string_view body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        return std::unexpected(std::string("invalid JSON in the synchronisation answer"));
    if (!parsed.is_object()) return std::unexpected(json::mismatch(parsed, "", "SyncResult"));
    SyncResult r;
    auto result = std::make_shared<nlohmann::json>(nlohmann::json::array());
    for (auto& [key, v] : parsed.items()) {
        json::DecodeResult ok;
        if (SameKey(key, "status")) {
            ok = ReadText(v, r.status, "SyncResult.status");
        } else if (SameKey(key, "timestamp")) {
            ok = ReadText(v, r.timestamp, "SyncResult.timestamp");
        } else if (SameKey(key, "errorReason")) {
            ok = ReadText(v, r.errorReason, "SyncResult.errorReason");
        } else if (SameKey(key, "unixtime")) {
            ok = json::read_int64(v, r.unixtime, "SyncResult.unixtime");
        } else if (SameKey(key, "recordsTotal")) {
            ok = json::read_int64(v, r.recordsTotal, "SyncResult.recordsTotal");
        } else if (SameKey(key, "recordsInResult")) {
            ok = json::read_int64(v, r.recordsInResult, "SyncResult.recordsInResult");
        } else if (SameKey(key, "result")) {
            if (!ObjectsOrNull(v))
                return std::unexpected(json::mismatch(v, "SyncResult.result", "GenericJSONObj"));
            if (v.is_array()) {
                for (auto& e : v)
                    if (e.is_null()) e = nlohmann::json::object();
                *result = std::move(v);
            }
        } else {
            return std::unexpected("json: unknown field \"" + key + "\"");
        }
        if (!ok) return std::unexpected(ok.error());
    }
    r.result = std::move(result);
    return r;
}

std::expected<std::vector<SyncInfo>, std::string> ReadSyncInfos(const SyncResult& answer) {
    std::vector<SyncInfo> out;
    if (!answer.result) return out;
    out.reserve(answer.result->size());
    for (const auto& entry : *answer.result) {
        SyncInfo info;
        for (const auto& [key, v] : entry.items()) {
            json::DecodeResult ok;
            if (SameKey(key, "service")) {
                ok = ReadText(v, info.Service, "SyncInfo.service");
            } else if (SameKey(key, "timestamp")) {
                ok = ReadWhole(v, info.Timestamp, "SyncInfo.timestamp");
            } else if (SameKey(key, "records_updated")) {
                ok = ReadWhole(v, info.RecordsUpdated, "SyncInfo.records_updated");
            } else if (SameKey(key, "RecordsCount")) {
                ok = ReadWhole(v, info.RecordsCount, "SyncInfo.RecordsCount");
            } else if (SameKey(key, "Data") && !ObjectsOrNull(v)) {
                ok = std::unexpected(json::mismatch(v, "SyncInfo.Data", "[]GenericJSONObj"));
            }
            // "Records" may hold anything: it is replaced by the local changes.
            if (!ok) return std::unexpected(ok.error());
        }
        out.push_back(std::move(info));
    }
    return out;
}

std::string EncodeSyncInfoRequest(std::span<const SyncInfo> services) {
    json::Writer w;
    w.begin_object();
    w.key("syncinfo");
    w.begin_array();
    for (const auto& s : services) {
        w.begin_object();
        w.key("service");
        w.string(s.Service);
        w.key("timestamp");
        w.integer(s.Timestamp);
        w.key("records_updated");
        w.integer(0);
        w.key("Data");
        w.null();
        w.key("Records");
        w.null();
        w.key("RecordsCount");
        w.integer(0);
        w.end_object();
    }
    w.end_array();
    w.key("records");
    w.null();
    w.end_object();
    return w.take();
}

std::string EncodePageRequest(std::string_view records) {
    json::Writer w;
    w.begin_object();
    w.key("syncinfo");
    w.null();
    w.key("records");
    w.raw(records.empty() ? std::string_view("[]") : records);
    w.end_object();
    return w.take();
}

std::expected<std::string, std::string> SyncToken(const std::string& account) {
    nlohmann::json claims = {{"account", account}, {"user_id", 1}, {"exp", helpers::UnixNow() + 86400}};
    return helpers::SignHS256(claims, helpers::GetSettings().service_key);
}

int64_t GetServiceSyncTimestamp(Sync& sync, std::string_view service) {
    const EntityLine* line = FindEntityLine(service);
    if (!line || line->table.empty() || !sync.DB || !sync.DB->Database) return 0;
    // The table name comes from the registry, never from outside.
    const std::string sql =
        "SELECT COALESCE(MAX(sync_time), 0) FROM \"" + std::string(line->table) + "\" LIMIT 1";
    auto mark = sync.DB->Database->read([&](db::Conn& c) -> db::Result<int64_t> {
        auto st = c.prepare(sql);
        if (!st) return std::unexpected(st.error());
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        return *row ? st->int64(0) : 0;
    });
    return mark ? *mark : 0;
}

int64_t LastSyncPage(const SyncInfo& info) {
    return info.RecordsUpdated > 0 ? (info.RecordsUpdated - 1) / kMaxInPage : 0;
}

std::expected<SyncResult, std::string> CreateSyncRequest(Sync& sync, std::string_view service, int64_t mark,
                                                         const std::string& body) {
    std::string query;
    if (sync.Page > 0) query = "?page=" + std::to_string(sync.Page);
    auto token = SyncToken(sync.DB ? sync.DB->Token : std::string());
    const std::string url =
        SyncBaseURL() + "/v2/" + helpers::UrlEncode(service) + "/" + std::to_string(mark) + query;
    helpers::PrintInfof("Sync URL: %s", url);
    auto answer = helpers::HttpPost(url, body, "application/json", RequestOptions(token.value_or("")));
    if (!answer) return std::unexpected(answer.error());
    return DecodeSyncResult(answer->body);
}

std::expected<std::vector<SyncInfo>, std::string> GetSyncInfo(Sync& sync,
                                                              std::span<const std::string_view> services) {
    std::vector<SyncInfo> request;
    request.reserve(services.size());
    for (auto name : services) {
        SyncInfo info;
        info.Service = std::string(name);
        info.Timestamp = GetServiceSyncTimestamp(sync, name);
        request.push_back(std::move(info));
    }
    auto answer = CreateSyncRequest(sync, "syncinfo", 0, EncodeSyncInfoRequest(request));
    if (!answer) {
        helpers::PrintErrorf("Failed to sync: %s", answer.error());
        SyncNotification(sync);
        return std::unexpected(answer.error());
    }
    if (answer->status != "SUCCESS") {
        SyncNotification(sync);
        return std::unexpected("the synchronisation service refused: " + answer->errorReason);
    }
    auto entries = ReadSyncInfos(*answer);
    if (!entries) {
        helpers::PrintErrorf("Read response failed: %s", entries.error());
        SyncNotification(sync);
        return std::unexpected(entries.error());
    }
    return entries;
}

std::expected<SyncResult, std::string> SyncServicePage(Sync& sync, const SyncInfo& info) {
    helpers::PrintInfof("%s to sync: %v", helpers::Outside(info.Service), info.RecordsCount);
    const std::string body = EncodePageRequest(sync.Page == 0 ? std::string_view(info.Records) : "[]");
    auto answer = CreateSyncRequest(sync, info.Service, info.Timestamp, body);
    if (!answer) {
        helpers::PrintErrorf("Failed to sync: %s", answer.error());
        return answer;
    }
    helpers::PrintInfof("%s to write: %v", helpers::Outside(info.Service), answer->size());
    return answer;
}

}  // namespace tolva::services
