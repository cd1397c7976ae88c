// Synchronisation with the maker's service: the state of a run, the entry
// point of a run, the scheduler and the account check.
//
// The run (run.cpp) and the protocol (protocol.cpp) reach the tables only
// through each service's hooks (hooks.h); the translation of ids, the
// rewriting of received pages and the upload watermarks are the record
// side's (translation.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolva::models {
struct DB;
}

namespace tolva::services {

// One synchronised service within a run.
struct SyncInfo {
    std::string Service;         // the entity's type name, also its name on the wire
    int64_t Timestamp = 0;       // the service's time mark (sent: the table's largest sync_time)
    int64_t RecordsUpdated = 0;  // records the service holds as changed after the mark
    std::string Records = "[]";  // JSON array text of the local changes to send
    int64_t RecordsCount = 0;    // their number
};

// The reply of the account information (GET <sync>/info/<token>), decoded
// strictly: a key it does not declare is an error.
struct InfoResult {
    std::string status;  // "ERROR" when the service refuses the token
    std::string timestamp;
    int64_t unixtime = 0;
    std::string errorReason;
    std::string result = "null";  // JSON text of the account information
};

// Strict decoding of an InfoResult body.
std::expected<InfoResult, std::string> DecodeInfoResult(std::string_view body);

// Whether the base folder's .env switches synchronisation off (DISABLE_SYNC
// exactly "1").
bool SyncDisabled();

// The state of synchronisation runs; one per caller, handed to the scheduler.
struct Sync {
    int64_t Page = 0;                   // page of the current service's exchange, from 0
    int CurrentCycle = 0;               // this run within a series (1..total)
    int ServicesTotal = 0;              // entries of the run's synchronisation-information answer
    bool UpdateLocalTimestamp = false;  // store the current service's upload watermark at its end
    int64_t LocalTimestamp = 0;         // the current service's upload watermark candidate
    // Within a past second that the upload cap cut through, the rows up to
    // this id went up already (second 0: no cursor). Stored with the watermark.
    int64_t LocalCursorSecond = 0;
    int64_t LocalCursorId = 0;
    // Id translation tables of the run: "<service>LS" (local -> server) and
    // "<service>SL" (server -> local); emptied at the start of every run.
    std::map<std::string, std::map<int64_t, int64_t>> DependenciesMap;
    std::optional<std::string> Error;  // last failure of a hook or translation; cleared per service
    // Local ids of the current service that this machine sent in the current
    // exchange: a received `local_id` is honoured only for these.
    std::set<int64_t> SentIDs;
    // When the current service's local changes were read (GetSyncData), and
    // a digest of each live row sent then as it was read: a received update
    // of a row edited since the read is deferred to the next run. Contents,
    // not edit times, tell an edit made within the read's second.
    int64_t ReadTimestamp = 0;
    std::map<int64_t, uint64_t> SentDigest;
    // Local ids of the rows of the current read whose reference to a row of
    // the same service went up as 0, the target having no server id yet: when
    // the exchange gives the targets theirs, the run exchanges the service
    // again and these rows go up translated.
    std::set<int64_t> HeldOnSelf;
    // The run's copy of the open company database, taken at its start.
    std::shared_ptr<models::DB> DB;

    // Record side (translation.cpp).
    // Rewrites one answer page's records (a JSON array) for the service's
    // WriteSyncData: server ids, matching to local rows, new rows' times.
    std::expected<std::string, std::string> parseServerResult(std::string_view service,
                                                              const nlohmann::json& records);
    // Stores the service's upload watermark and cursor when UpdateLocalTimestamp holds.
    void updateTimestamps(std::string_view service);

    // One run: (whether records arrived) or the error. Switched off: false.
    // Callers: the login (1, 1, "sync", false), the account addition
    // (1, 1, "initial", true) and its uploads (n, 3, "upsync", false).
    std::expected<bool, std::string> synchronize(int cycle, int total, std::string_view kind, bool initial);

    // GET of the synchronisation service's /info/<token> (token percent-encoded),
    // Content-Type application/json, no Authorization. Transport and decoding
    // failures are errors; the HTTP status is not consulted.
    std::expected<InfoResult, std::string> getInfoRequest(const std::string& token);
};

// The scheduler `Cron` (one per application, the current one's): Start makes
// a new one holding one job, the periodic
// run with the given state; End removes every job of the existing scheduler
// (the scheduler stays) and does nothing when none was ever started.
void Start(Sync state);
void End();
// Jobs on the scheduler (0 when none was started).
size_t SchedulerJobCount();

// Holds off synchronisation runs while the lock lives: a run does not start,
// and this waits for the one under way to end (the swap of a restored
// database file must not overlap a run).
std::unique_lock<std::mutex> HoldSyncRuns();

// Replaces the body of a run that is not switched off (tests). An empty
// function restores the engine (run.cpp).
using SyncRunner = std::function<std::expected<bool, std::string>(int cycle, int total, std::string_view kind,
                                                                  bool initial)>;
void SetSyncRunner(SyncRunner runner);

// The synchronisation service's base address (the development endpoint in
// development mode).
std::string SyncBaseURL();

}  // namespace tolva::services
