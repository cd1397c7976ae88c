// The client side of the synchronisation service: the request bodies, the
// strict decoding of its answers, the bearer token and the two requests of a
// run (the synchronisation information and one page of a service).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/services/sync/sync.h"

namespace tolva::services {

// Records the service sends in one page.
inline constexpr int64_t kMaxInPage = 300;
// Pages of one service a run asks for at most (the rest come with the next
// run), and the largest answer it reads: the count and the answer are the
// service's, and a run holds off a restore while it lasts.
inline constexpr int64_t kMaxPagesPerRun = 400;
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

// The answer of both synchronisation requests.
struct SyncResult {
    std::string status;  // "SUCCESS", anything else refuses
    std::string timestamp;
    int64_t unixtime = 0;
    std::string errorReason;
    // The entries or the page's records: always an array of objects (empty
    // when the answer held null).
    std::shared_ptr<nlohmann::json> result;
    int64_t recordsTotal = 0;
    int64_t recordsInResult = 0;

    size_t size() const;
};

// Decodes an answer strictly: a key it does not declare, a value of the wrong
// type or a "result" that is not a list of objects is an error.
std::expected<SyncResult, std::string> DecodeSyncResult(std::string_view body);

// The synchronisation-information entries of an answer, by their keys (keys
// SyncInfo does not declare are ignored); a value of the wrong type is an error.
std::expected<std::vector<SyncInfo>, std::string> ReadSyncInfos(const SyncResult& answer);

// {"syncinfo":[...],"records":null}: one entry per service with its mark.
std::string EncodeSyncInfoRequest(std::span<const SyncInfo> services);
// {"syncinfo":null,"records":<records>} (records: a JSON array text).
std::string EncodePageRequest(std::string_view records);

// The bearer token of the account: claims account, user_id 1 and exp (now
// plus 24 hours), HS256 under the installation's service key.
std::expected<std::string, std::string> SyncToken(const std::string& account);

// The largest synchronisation mark of the service's table, soft-deleted rows
// included; 0 when empty or unknown; an error when it cannot be read.
std::expected<int64_t, std::string> GetServiceSyncTimestamp(Sync& sync, std::string_view service);

// The last page index of the service's exchange (0 when it has nothing), at
// most kMaxPagesPerRun - 1.
int64_t LastSyncPage(const SyncInfo& info);

// A request that failed: why, and whether it is settled: the service's
// answer came (whatever it said: a refusal, an HTTP error, a body that does
// not read), or the request never went. The service then no longer holds it.
struct RequestFailure {
    std::string text;
    bool settled = false;
};

// POSTs one request to <base>/v2/<service>/<mark>[?page=n] (the page from the
// run's Page) with a fresh token and decodes the answer; the HTTP status is
// not consulted. A token that cannot be signed, or an answer over
// kMaxAnswerBytes, is an error.
std::expected<SyncResult, RequestFailure> CreateSyncRequest(Sync& sync, std::string_view service,
                                                            int64_t mark, const std::string& body);

// The longest a service may hold a request before it applies it, in
// seconds: the client's own wait for the answer (sync_read_timeout_s, twice
// over for the whole request) with a wide margin. A request sent longer ago
// than this is applied, or never will be.
int64_t LongestHeldSeconds();

// The synchronisation information of the services (in their order). A
// failure has refreshed the unsynced-items count.
std::expected<std::vector<SyncInfo>, std::string> GetSyncInfo(Sync& sync,
                                                              std::span<const std::string_view> services);

// One page of the service's exchange (the run's Page): page 0 sends the
// service's local changes, later pages an empty list. The answer whatever
// its status.
std::expected<SyncResult, RequestFailure> SyncServicePage(Sync& sync, const SyncInfo& info);

// Counts the pending local records of every service and publishes
// "unsynced_items" (run.cpp).
void SyncNotification(Sync& sync);

}  // namespace tolva::services
