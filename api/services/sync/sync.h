// Synchronisation with the maker's service: the entry point of a run, the
// scheduler and the account check. The engine behind `synchronize` (the
// exchange of every synchronised entity) arrives with the synchronisation
// itself; until then a run that is not switched off brings nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tolva::services {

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

// Replaces the body of a run that is not switched off (tests; the engine).
// An empty function restores the default, which brings nothing.
using SyncRunner = std::function<std::expected<bool, std::string>(int cycle, int total, std::string_view kind,
                                                                  bool initial)>;
void SetSyncRunner(SyncRunner runner);

// The synchronisation service's base address (the development endpoint in
// development mode).
std::string SyncBaseURL();

}  // namespace tolva::services
