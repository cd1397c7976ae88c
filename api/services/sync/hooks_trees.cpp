// Writing received pages of the two trees (accounts, cash-flow lines): a
// record whose parent, or any other referenced row, is not here yet waits
// for a further pass, after the rows stored before it have been committed.
#include <algorithm>
#include <optional>

#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/services/sync/hooks_impl.h"

namespace tolva::services::syncrec {

// Each pass is one transaction and ends by discarding the run's id maps, so
// that the next pass (and the services after this one) see its rows. A
// record left waiting, deferred or refused is not stored by this page: the
// table's marks are then held below its edit time and the page is partial.
db::Result<PageOutcome> WriteTree(const Shape& s, const nlohmann::json& parsed, Sync& sync,
                                  SyncExchange& exchange) {
    std::vector<Received> first;
    if (!DecodePage(s, nullptr, parsed, first)) return std::unexpected(db::Error("the page does not decode"));
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    // A failure earlier in this exchange keeps its marks from moving.
    const bool clean = exchange.Clean;
    std::vector<const nlohmann::json*> pass;
    for (const auto& r : first) pass.push_back(r.source);
    int64_t hold = 0;
    auto held = [&](int64_t received) {
        if (received > 0) hold = hold == 0 ? received : std::min(hold, received);
    };
    auto hold_all = [&](const std::vector<const nlohmann::json*>& records) {
        for (const nlohmann::json* source : records) {
            const nlohmann::json* edited = json::find_key(*source, "SyncTime");
            if (edited && edited->is_number_integer()) held(edited->get<int64_t>());
        }
    };
    bool whole = true;
    std::optional<db::Error> failed;
    while (!pass.empty()) {
        std::vector<const nlohmann::json*> waiting;
        bool stored = false, pass_whole = true;
        const size_t refused_before = exchange.Refused.size();
        int64_t pass_hold = 0;
        auto r = sync.DB->Database->write([&](db::Conn& c) -> db::Status {
            int64_t newest = 0;
            for (const nlohmann::json* source : pass) {
                // Each pass takes the record as it was received.
                Received rec{Make(s), {}, source, {}};
                if (auto d = db::read_record(*source, *s.received_json, rec.rec.get(), ""); !d)
                    rec.undecodable = d.error();
                const int64_t received = ReceivedMark(rec);
                if (rec.undecodable.empty()) {
                    if (ConvertDependencies(sync, s, rec.rec.get(), false).missing) {
                        waiting.push_back(source);
                        continue;
                    }
                    if (!clean) SyncOf(s, rec.rec.get())->SyncTime = 0;
                }
                auto out = StoreOrRefuse(c, s, nullptr, rec, exchange);
                if (!out || *out == Outcome::Deferred) {
                    pass_whole = false;
                    if (received > 0) pass_hold = pass_hold == 0 ? received : std::min(pass_hold, received);
                    continue;
                }
                newest = std::max(newest, received);
            }
            if (clean && newest > 0)
                if (auto m = SetMarks(c, s, newest); !m) return m;
            stored = true;
            return {};
        });
        sync.DependenciesMap.clear();
        if (!r) {
            // The pass is rolled back: its refusals are not the run's to
            // report, and the records still waiting are dropped; earlier
            // passes stay.
            exchange.Refused.resize(refused_before);
            helpers::PrintErrorf(stored ? "Time store fails: %s" : "Sync store fails: %s", r.error().text);
            if (!stored) failed = r.error();
            whole = false;
            hold_all(pass);
            break;
        }
        if (!pass_whole) {
            whole = false;
            held(pass_hold);
        }
        if (waiting.size() == pass.size()) {
            // No record of this pass could be placed: they stay unplaced.
            whole = false;
            hold_all(waiting);
            break;
        }
        pass = std::move(waiting);
    }
    if (hold > 0)
        (void)sync.DB->Database->write([&](db::Conn& c) -> db::Status { return HoldMarksBelow(c, s, hold); });
    if (failed) return std::unexpected(*failed);
    return whole ? PageOutcome::Whole : PageOutcome::Partial;
}

}  // namespace tolva::services::syncrec
