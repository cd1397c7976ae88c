// What the run and the scheduler share, the seams through which tests
// replace the services of a run, and the exchange of one service.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/services/sync/hooks.h"
#include "api/services/sync/sync.h"

namespace tolva::services {

// The run lock when it was free; owns_lock() is false while a run is under
// way or a taker of the database waits for it.
std::unique_lock<std::mutex> TryHoldSyncRuns();

// Why the run under way ends at its next step (the program ends, or the
// database is being taken: see StopAndHoldSyncRuns); empty while it goes on.
std::string_view RunToStop();
// A taker of the database has asked the run under way to stop (the seam's
// stop_asked is told).
void SyncStopAsked();

// A scheduled run: dropped while another run is under way, skipped when no
// company database is open.
std::expected<bool, std::string> RunScheduled(Sync& sync);

// Replacements of the current application's run (tests): each part that is
// set takes the place of the engine's own.
struct SyncSeams {
    std::vector<std::string> order;    // the services of a run (SyncOrder)
    std::vector<std::string> initial;  // those of an initial run (InitialSyncOrder)
    std::function<const SyncHooks*(std::string_view service)> hooks;  // HooksOf
    // Called when a service's exchange ends, with how it ended.
    std::function<void(std::string_view service, Sync& sync, const SyncExchange& exchange)> store_mark;
    // Called when a restore or an account removal asks the run under way to
    // stop, before it waits for the run.
    std::function<void()> stop_asked;
};
void SetSyncSeamsForTests(SyncSeams seams);

// One service's exchange within a run (exchange.cpp).
namespace sync_detail {

// Why a run ended before its services did.
inline constexpr std::string_view kStopped = "the program ends";
inline constexpr std::string_view kTakenAway = "the company database is being restored or removed";

// Reads the service's pending local changes into `info`: the state of the
// exchange they start. A read that fails sends nothing and keeps the
// exchange's marks from moving.
SyncExchange ReadLocalChanges(Sync& sync, const SyncHooks* hooks, SyncInfo& info);

// Whether a row that waited for a row of its own service now goes up: the
// exchange between the reads gave its target a server id.
bool HeldRowsFreed(const std::set<int64_t>& held_before, const SyncExchange& ex);

// Pages 0..last of one service, and the pages that hold the answer to what
// it sent: the records this exchange sent come back stamped after every
// other change, so they are the last ones of page 0's count, and a row that
// did not get its server id would go up again as new, and could be deleted
// here for good while the service keeps it. Beyond the run's page limit those
// pages are stored with the marks held, so that the pages between come with
// the next run. A page that cannot be rewritten or written whole keeps every
// later page of this exchange from moving the marks. A failed request, a
// refused page or a page not stored is the service's failure in the run's
// outcome.
void ExchangeService(Sync& sync, const SyncHooks* hooks, SyncInfo& info, SyncExchange& ex,
                     std::set<std::string>& capped);

// Whether the exchange read every change after the service's mark and
// stored all of it (no failure, no cap).
bool SawEveryChange(const Sync& sync, const std::string& service, const SyncExchange& ex,
                    const std::set<std::string>& capped);

// Rows held as unconfirmed that an exchange which read every change after
// the mark, all of it stored, did not match are not on the service: they go
// up as new from the next exchange on.
void SettleUnconfirmed(Sync& sync, const std::string& service, const SyncExchange& ex,
                       const std::set<std::string>& capped);

}  // namespace sync_detail

}  // namespace tolva::services
