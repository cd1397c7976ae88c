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
#include "api/services/sync/kill_points.h"

namespace tolva::services::syncrec {

// Each pass is one transaction and ends by discarding the run's id maps, so
// that the next pass (and the services after this one) see its rows. A
// record left waiting, deferred or refused is not stored by the pass: the
// pass's own transaction holds the table's marks below its edit time (a mark
// never passes a record not stored, whatever happens after the commit) and
// the page is partial. The first pass acknowledges the upload (page 0).
db::Result<PageOutcome> WriteTree(const Shape& s, const nlohmann::json& parsed, Sync& sync,
                                  SyncExchange& exchange) {
    std::vector<Received> first;
    if (!DecodePage(s, nullptr, parsed, first)) return std::unexpected(db::Error("the page does not decode"));
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    // A failure earlier in this exchange keeps its marks from moving.
    const bool clean = exchange.Clean;
    std::vector<const nlohmann::json*> pass;
    for (const auto& r : first) pass.push_back(r.source);
    // The oldest edit time of the records that no pass will store (deferred
    // or refused), and the newest of those stored so far.
    int64_t for_good = 0, newest = 0;
    auto lower = [](int64_t& h, int64_t received) {
        if (received > 0) h = h == 0 ? received : std::min(h, received);
    };
    bool whole = true;
    while (!pass.empty()) {
        std::vector<const nlohmann::json*> waiting;
        bool pass_whole = true, stored = false;
        const size_t refused_before = exchange.Refused.size();
        int64_t pass_for_good = 0, pass_newest = 0;
        auto r = sync.DB->Database->write([&](db::Conn& c) -> db::Status {
            waiting.clear();
            pass_whole = true;
            pass_for_good = for_good;
            pass_newest = newest;
            int64_t hold = 0;
            exchange.Refused.resize(refused_before);
            if (exchange.AckDue)
                if (auto a = AcknowledgeSent(c, s, exchange); !a) return a;
            for (const nlohmann::json* source : pass) {
                // Each pass takes the record as it was received.
                Received rec{Make(s), {}, source, {}};
                if (auto d = db::read_record(*source, *s.received_json, rec.rec.get(), ""); !d)
                    rec.undecodable = d.error();
                const int64_t received = ReceivedMark(rec);
                if (rec.undecodable.empty()) {
                    if (ConvertDependencies(sync, s, rec.rec.get(), false).missing) {
                        waiting.push_back(source);
                        lower(hold, received);
                        continue;
                    }
                    if (!clean) SyncOf(s, rec.rec.get())->SyncTime = 0;
                }
                auto out = StoreOrRefuse(c, s, nullptr, rec, exchange);
                // A record of the pass after it that names it finds it deleted.
                if (const db::SyncFields* sf = SyncOf(s, rec.rec.get());
                    rec.undecodable.empty() && sf && sf->IsDeleted == 1)
                    ForgetReceivedDeletion(sync, s.type, sf->ServerID);
                if (!out || *out == Outcome::Deferred) {
                    pass_whole = false;
                    lower(pass_for_good, received);
                    continue;
                }
                pass_newest = std::max(pass_newest, received);
            }
            lower(hold, pass_for_good);
            if (clean && pass_newest > 0)
                if (auto m = SetMarks(c, s, pass_newest); !m) return m;
            if (hold > 0)
                if (auto m = HoldMarksBelow(c, s, hold); !m) return m;
            stored = true;
            return {};
        });
        sync.DependenciesMap.clear();
        if (!r) {
            // The pass is rolled back: its refusals are not the run's to
            // report, and the records still waiting are dropped; earlier
            // passes stay, their marks held below what they did not store.
            exchange.Refused.resize(refused_before);
            helpers::PrintErrorf(stored ? "Time store fails: %s" : "Sync store fails: %s", r.error().text);
            return std::unexpected(r.error());
        }
        exchange.AckDue = false;
        for_good = pass_for_good;
        newest = pass_newest;
        SyncKillPoint("tree-pass", s.type);
        if (!pass_whole) whole = false;
        if (waiting.size() == pass.size()) {
            // No record of this pass could be placed: they stay unplaced.
            whole = false;
            break;
        }
        pass = std::move(waiting);
    }
    return whole ? PageOutcome::Whole : PageOutcome::Partial;
}

}  // namespace tolva::services::syncrec
