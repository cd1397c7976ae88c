// What the run and the scheduler share, and the seams through which tests
// replace the services of a run.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/services/sync/hooks.h"
#include "api/services/sync/sync.h"

namespace tolva::services {

// The run lock when it was free; owns_lock() is false while a run is under way.
std::unique_lock<std::mutex> TryHoldSyncRuns();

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
};
void SetSyncSeamsForTests(SyncSeams seams);

}  // namespace tolva::services
