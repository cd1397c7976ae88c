// The synchronisation hooks of the synchronised services, derived from the
// entity registry and each record's field table (flat records, the two trees
// and the documents with rows), and the fixed order of the services.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>

#include "api/services/sync/sync.h"

namespace tolva::services {

struct SyncHooks {
    // Reads the service's pending local changes (at most 500, translated to
    // server ids) into info.Records / info.RecordsCount; a failed read sets
    // sync.Error.
    void (*GetSyncData)(SyncInfo& info, Sync& sync) = nullptr;
    // Fills `m` with the id pairs of the service's table in one direction.
    void (*GetSyncMap)(std::map<int64_t, int64_t>& m, bool localToServer, Sync& sync) = nullptr;
    // Stores one rewritten answer page (JSON array text). False when the page
    // was not stored whole (undecodable, a store failure, a record left
    // unplaced or deferred): the run then stops the mark's advance for the
    // rest of the service's exchange.
    bool (*WriteSyncData)(std::string_view writeData, Sync& sync, SyncInfo& info) = nullptr;
};

// The hooks of a synchronised service (its type name); nullptr when none.
const SyncHooks* HooksOf(std::string_view service);

// The synchronised services in their fixed order (55), and the six of an
// initial run.
std::span<const std::string_view> SyncOrder();
std::span<const std::string_view> InitialSyncOrder();

}  // namespace tolva::services
