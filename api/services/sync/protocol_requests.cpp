// The requests of a run to the synchronisation service (bodies and answers:
// protocol.cpp).
#include <algorithm>
#include <string>

#include "api/db/database.h"
#include "api/helpers/http_client.h"
#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/services/entity_registry.h"
#include "api/services/sync/protocol.h"

namespace tolva::services {
namespace {

constexpr int kConnectTimeoutS = 10;

int ReadTimeoutSeconds() {
    return std::clamp(helpers::SettingsSnapshot()->sync_read_timeout_s, 1, 600);
}

// "Bearer <token>" is the one place the token goes; it is never logged.
helpers::HttpOptions RequestOptions(const std::string& token, const std::string& origin) {
    helpers::HttpOptions o;
    o.connect_timeout_ms = kConnectTimeoutS * 1000;
    const int read_s = ReadTimeoutSeconds();
    o.read_timeout_ms = read_s * 1000;
    // A page is at most a few hundred records: a request still running after
    // twice its read time-out is taken as hung, so that later runs are not
    // held off.
    o.total_timeout_ms = 2 * o.read_timeout_ms;
    o.headers.emplace_back("Authorization", "Bearer " + token);
    if (!origin.empty()) o.headers.emplace_back("X-Sync-Origin", origin);
    o.max_answer_bytes = kMaxAnswerBytes;
    return o;
}

}  // namespace

int64_t LongestHeldSeconds() {
    // A service that answers at all does so within minutes: ten times the
    // longest a request of this client may take, and ten minutes more.
    return 10 * (kConnectTimeoutS + 2 * int64_t{ReadTimeoutSeconds()}) + 600;
}

std::expected<int64_t, std::string> GetServiceSyncTimestamp(Sync& sync, std::string_view service) {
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
    if (!mark)
        return std::unexpected("the mark of " + std::string(service) +
                               " is unreadable: " + mark.error().text);
    return *mark;
}

int64_t LastSyncPage(const SyncInfo& info) {
    if (info.RecordsUpdated <= 0) return 0;
    // The count is the service's word: the pages beyond the cap come with the
    // next run, which asks from the mark these pages leave.
    return std::min((info.RecordsUpdated - 1) / kMaxInPage, kMaxPagesPerRun - 1);
}

std::expected<SyncResult, RequestFailure> CreateSyncRequest(Sync& sync, std::string_view service,
                                                            int64_t mark, const std::string& body) {
    std::string query;
    if (sync.Page > 0) query = "?page=" + std::to_string(sync.Page);
    // A request without a valid token is not sent: an empty bearer would
    // only be refused.
    auto token = SyncToken(sync.DB ? sync.DB->Token : std::string());
    if (!token)
        return std::unexpected(
            RequestFailure{"the synchronisation token could not be signed: " + token.error(), true});
    const std::string url =
        SyncBaseURL() + "/v2/" + helpers::UrlEncode(service) + "/" + std::to_string(mark) + query;
    helpers::PrintInfof("Sync URL: %s", url);
    auto answer = helpers::HttpPost(url, body, "application/json", RequestOptions(*token, sync.Origin));
    // No answer (a time-out, a cut connection): the service may still hold the request.
    if (!answer) return std::unexpected(RequestFailure{answer.error(), false});
    auto decoded = DecodeSyncResult(answer->body);
    if (!decoded) return std::unexpected(RequestFailure{decoded.error(), true});
    return std::move(*decoded);
}

std::expected<std::vector<SyncInfo>, std::string> GetSyncInfo(Sync& sync,
                                                              std::span<const std::string_view> services) {
    std::vector<SyncInfo> request;
    request.reserve(services.size());
    for (auto name : services) {
        SyncInfo info;
        info.Service = std::string(name);
        auto mark = GetServiceSyncTimestamp(sync, name);
        if (!mark) {
            helpers::PrintErrorf("Failed to sync: %s", mark.error());
            SyncNotification(sync);
            return std::unexpected(mark.error());
        }
        info.Timestamp = *mark;
        request.push_back(std::move(info));
    }
    auto answer = CreateSyncRequest(sync, "syncinfo", 0, EncodeSyncInfoRequest(request));
    if (!answer) {
        helpers::PrintErrorf("Failed to sync: %s", answer.error().text);
        SyncNotification(sync);
        return std::unexpected(answer.error().text);
    }
    if (answer->status != "SUCCESS") {
        helpers::PrintErrorf("Sync info refused: %s", helpers::Outside(answer->errorReason));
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

std::expected<SyncResult, RequestFailure> SyncServicePage(Sync& sync, const SyncInfo& info) {
    helpers::PrintInfof("%s to sync: %v", helpers::Outside(info.Service), info.RecordsCount);
    const std::string body = EncodePageRequest(sync.Page == 0 ? std::string_view(info.Records) : "[]");
    auto answer = CreateSyncRequest(sync, info.Service, info.Timestamp, body);
    if (!answer) {
        helpers::PrintErrorf("Failed to sync: %s", answer.error().text);
        return answer;
    }
    helpers::PrintInfof("%s to write: %v", helpers::Outside(info.Service), answer->size());
    return answer;
}

}  // namespace tolva::services
