// Synchronisation with the maker's service: the state of a run, the entry
// point of a run, the scheduler and the account check.
//
// The run (run.cpp) and the protocol (protocol.cpp) reach the tables only
// through each service's hooks (hooks.h); the translation of ids, the
// rewriting of received pages are the record side's (translation.cpp).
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
// the read sent and how far the exchange got. What went up is recorded on
// the rows themselves (their revisions, marked sent before they go and
// acknowledged once the service took them).
struct SyncExchange {
    std::string Service;
    // When the read ran (Unix seconds), and the time new rows received get
    // as created and edited (the second before it).
    int64_t ReadTimestamp = 0;
    int64_t LocalTimestamp = 0;
    // False once the exchange failed before the service's answer to its
    // upload was known to be stored (a failed read, request or first page).
    bool UpdateLocalTimestamp = true;
    // Each row sent, by local id: the revision it went up at, its UUID and
    // creation time (to tell it from a row that took its id since).
    struct Sent {
        int64_t revision = 0;
        std::string uuid;
        int64_t added = 0;
    };
    std::map<int64_t, Sent> SentRows;
    // The entries recording the versions it sent (versions.h), numbered
    // first..last: resolved once the answer to the upload is read.
    int64_t SentVersionsFirst = 0, SentVersionsLast = -1;
    // Page 0's answer is being stored: its transaction acknowledges SentRows
    // (a page 0 not stored leaves them pending).
    bool AckDue = false;
    // Pending rows of a table without UUID that went up before and have no
    // server id: the service may hold them under an id this database never
    // learnt, so they are not sent again (the service could not tell them
    // from new records) until their copy comes back under their local id,
    // or an exchange that saw every change after the mark shows that the
    // service never took them.
    std::set<int64_t> Unconfirmed;
    // The read stopped at the upload cap: rows are left for another exchange.
    bool CutAtCap = false;
    // Local ids of the pending rows that wait for a row of their own service
    // without a server id yet: when the exchange gives the targets theirs,
    // the run exchanges the service again and these rows go up.
    std::set<int64_t> HeldOnSelf;
    // Where each local id of the page being written came from.
    // LocalID: a row sent in this exchange; SentBefore: a row sent in an
    // earlier one that never learnt its server id.
    enum class Match { UUID, ServerID, LocalID, SentBefore, Key };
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
    // The payroll runs here are as the service holds them: their exchange in
    // this run read every change after their mark and stored all of it. Until
    // then a received row whose run's claim decides it, and a payroll line
    // whose run does not hold its confirmation, wait for the runs (set by the
    // page's writer).
    bool RunsCurrent = false;

    bool WasSent(int64_t id) const { return SentRows.contains(id); }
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
    // The write transaction of the page being stored, counted through the
    // run: a translation found live is trusted within the page it was
    // looked at in, and looked at again in the next (translation.cpp).
    int64_t PageTransaction = 0;
    // The outcome of the run per service: the services whose exchange failed
    // (a request, a refused page, a page or local read not stored), with why;
    // emptied at the start of every run. A run with any is not a success.
    std::map<std::string, std::string> Failed;
    // The services whose exchange in this run read every change after their
    // mark and stored all of it; emptied at the start of every run.
    std::set<std::string> SawAll;
    // This run's own name, made at its start: what a run notes for a later
    // one is told from what it noted itself.
    std::string RunID;
    // The run stopped at a cap (records or pages per run) with work left:
    // the next run follows at once.
    bool MoreToDo = false;
    // The run's copy of the open company database, taken at its start.
    std::shared_ptr<models::DB> DB;
    // The database's own name towards the service (made once, at random):
    // the service gives the local ids a database sent back to it alone.
    std::string Origin;

    // Record side (translation.cpp).
    // Rewrites one answer page's records (a JSON array, taken over) for the
    // service's WriteSyncData: server ids, matching to local rows (noted in
    // exchange.Matched), new rows' times.
    std::expected<nlohmann::json, std::string> parseServerResult(std::string_view service, nlohmann::json records,
                                                                 SyncExchange& exchange);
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
// and this waits for the one under way to end (one run at a time).
std::unique_lock<std::mutex> HoldSyncRuns();
// The same for a restore or an account removal, which take the database
// file: the run under way is asked to stop at its next step (before its next
// service or page, its transactions whole) and this waits only for that, not
// for the rest of the run; runs asked for meanwhile start after the lock
// goes. What the run did not exchange goes with a later run.
std::unique_lock<std::mutex> StopAndHoldSyncRuns();

// Replaces the body of a run that is not switched off (tests). An empty
// function restores the engine (run.cpp).
using SyncRunner = std::function<std::expected<bool, std::string>(int cycle, int total, std::string_view kind,
                                                                  bool initial)>;
void SetSyncRunner(SyncRunner runner);

// The synchronisation service's base address (the development endpoint in
// development mode).
std::string SyncBaseURL();

}  // namespace tolva::services
