// The synchronisation hooks of the synchronised services, derived from the
// entity registry and each record's field table (flat records, the two trees
// and the documents with rows), and the fixed order of the services.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "api/db/error.h"
#include "api/services/sync/sync.h"

namespace tolva::services {

// How a page was stored: Whole, or Partial when a record was deferred, left
// unplaced or stored with a reference that has no local row (the run then
// keeps the rest of the service's exchange from moving the marks).
enum class PageOutcome { Whole, Partial };

struct SyncHooks {
    // Reads the service's pending local changes (at most 500, translated to
    // server ids) into info.Records / info.RecordsCount and gives the state
    // of the exchange they start, or the read's failure.
    db::Result<SyncExchange> (*GetSyncData)(SyncInfo& info, Sync& sync) = nullptr;
    // Fills `m` with the id pairs of the service's table in one direction.
    void (*GetSyncMap)(std::map<int64_t, int64_t>& m, bool localToServer, Sync& sync) = nullptr;
    // Stores one rewritten answer page (a JSON array); an error when
    // nothing of it was stored (no list, a store failure, logged).
    db::Result<PageOutcome> (*WriteSyncData)(const nlohmann::json& page, Sync& sync,
                                             SyncExchange& exchange) = nullptr;
    // The service took the upload (its answer's first page came back): the
    // rows sent are acknowledged at the revisions they went up with.
    db::Status (*Acknowledge)(Sync& sync, const SyncExchange& exchange) = nullptr;
};

// The hooks of a synchronised service (its type name); nullptr when none.
const SyncHooks* HooksOf(std::string_view service);

// How many rows of the service's table are pending here (beyond the upload
// cap too, and those waiting for a linked row), counted without reading
// them; 0 for a service without a table.
db::Result<int64_t> CountPending(std::string_view service, Sync& sync);

// Rows held as unconfirmed (see SyncExchange::Unconfirmed) that an exchange
// which saw every change after the mark did not find on the service: they
// never reached it, and go up as new.
db::Status ForgetUnconfirmed(std::string_view service, Sync& sync, const std::set<int64_t>& ids);

// The service answered the upload of `exchange` (page 0) and the answer was
// not stored (a refusal, an answer that does not read, a failed write): the
// service is done with the request, so the versions it carried are no longer
// in doubt. The rows stay pending.
db::Status SettleSent(Sync& sync, const SyncExchange& exchange);
// Exchanges of `services`, started at `started`, read every change after
// their marks: the versions they sent before `started` less the longest time
// a service may hold a request are spent (protocol.h, LongestHeldSeconds).
db::Status ForgetLongHeld(const std::set<std::string>& services, Sync& sync, int64_t started);

// The statement that reads the service's pending rows (no binds); empty for
// a service without a table.
std::string PendingStatement(std::string_view service);

// The synchronised services in their fixed order (55), and the six of an
// initial run.
std::span<const std::string_view> SyncOrder();
std::span<const std::string_view> InitialSyncOrder();

}  // namespace tolva::services
