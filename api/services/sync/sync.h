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
#include <vector>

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

// One service's exchange within a run, as its pending read returns it: what
// the read found and sent, and how far the exchange got. The page writes
// and the store of the upload watermark read it.
struct SyncExchange {
    std::string Service;
    // The upload watermark and the cursor within its next second as stored
    // when the read ran: a row edited after them (and not covered by the
    // cursor), or without server id, is still pending here.
    int64_t Watermark = 0;
    int64_t CursorSecond = 0;
    int64_t CursorId = 0;
    // When the read ran (Unix seconds).
    int64_t ReadTimestamp = 0;
    // The upload watermark to store when the exchange ends clean (the time
    // of the read, held below every row that must go again) and, when the
    // upload cap cut through a past second, the rows of that second up to
    // this id that went up already (second 0: no cursor).
    int64_t LocalTimestamp = 0;
    int64_t LocalCursorSecond = 0;
    int64_t LocalCursorId = 0;
    bool UpdateLocalTimestamp = true;
    // Each row sent, by local id: a digest of it as read (contents, not edit
    // times, tell an edit made within the read's second), its UUID, creation
    // and edit time, and whether it went with a reference held as 0 (it then
    // goes again).
    struct Sent {
        uint64_t digest = 0;
        std::string uuid;
        int64_t added = 0;
        int64_t edited = 0;
        bool held = false;
    };
    std::map<int64_t, Sent> SentRows;
    // The rows that went up in earlier exchanges and were edited after the
    // watermark, with their digests then (stored beside the watermark; a
    // received version written over one takes its place), and the edit times
    // of those the read found unchanged and did not send. CutAtCap: the read
    // stopped at the upload cap, so rows past it were not looked at.
    std::map<int64_t, uint64_t> SentBefore;
    std::map<int64_t, int64_t> Unchanged;
    bool CutAtCap = false;
    // Local ids of the rows sent whose reference to a row of the same service
    // went up as 0, the target having no server id yet: when the exchange
    // gives the targets theirs, the run exchanges the service again and these
    // rows go up translated.
    std::set<int64_t> HeldOnSelf;
    // Where each local id of the page being written came from.
    enum class Match { UUID, ServerID, LocalID, Key };
    std::map<int64_t, Match> Matched;
    // False once anything of this exchange was not stored as received (a
    // failed read, a page not rewritten or not written whole, a record
    // waiting for a referenced row, a deferred or refused record): the
    // records written after it keep mark 0 and no later page moves the
    // table's marks.
    bool Clean = true;
    // The received records that could not be stored: which one (server id
    // and UUID) and why. The exchange is then the run's failure.
    struct Refusal {
        std::string record, why;
    };
    std::vector<Refusal> Refused;

    bool WasSent(int64_t id) const { return SentRows.contains(id); }
    // Whether a local row (id, server id, edit time) not sent in this
    // exchange is pending by its edit time (the digests of SentBefore may
    // still tell that the service has it as it is).
    bool Pending(int64_t id, int64_t server_id, int64_t edited) const {
        if (server_id <= 0) return true;
        return edited > Watermark && !(edited == CursorSecond && id <= CursorId);
    }
    // The rows that went up and are unchanged since, to be stored beside the
    // watermark: past the new watermark (and the new cursor) only, without
    // the rows that go again.
    std::map<int64_t, uint64_t> SentToKeep() const;
};

// The state of a synchronisation run, whole-run only (its database, its id
// maps, its place in a series); one per caller, handed to the scheduler.
struct Sync {
    int64_t Page = 0;       // page of the current service's exchange, from 0
    int CurrentCycle = 0;   // this run within a series (1..total)
    int ServicesTotal = 0;  // entries of the run's synchronisation-information answer
    // Id translation tables of the run: "<service>LS" (local -> server) and
    // "<service>SL" (server -> local); emptied at the start of every run.
    std::map<std::string, std::map<int64_t, int64_t>> DependenciesMap;
    // The outcome of the run per service: the services whose exchange failed
    // (a request, a refused page, a page or local read not stored), with why;
    // emptied at the start of every run. A run with any is not a success.
    std::map<std::string, std::string> Failed;
    // The run's copy of the open company database, taken at its start.
    std::shared_ptr<models::DB> DB;

    // Record side (translation.cpp).
    // Rewrites one answer page's records (a JSON array, taken over) for the
    // service's WriteSyncData: server ids, matching to local rows (noted in
    // exchange.Matched), new rows' times.
    std::expected<nlohmann::json, std::string> parseServerResult(std::string_view service, nlohmann::json records,
                                                                 SyncExchange& exchange);
    // Stores the service's upload watermark and cursor when the exchange allows it.
    void updateTimestamps(std::string_view service, const SyncExchange& exchange);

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
