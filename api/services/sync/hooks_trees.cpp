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
#include "api/services/sync/derived.h"
#include "api/services/sync/hooks_impl.h"
#include "api/services/sync/kill_points.h"
#include "api/services/sync/trees.h"
#include "api/services/sync/versions.h"

namespace tolva::services::syncrec {
namespace {

// Translates a received record of the tree (through the pass's own
// transaction) and gives the local row it names as its parent; nullopt while
// that row is not here yet (the record waits for a later pass). A deletion
// travels as it is: only its parent is looked up, deleted or not, since the
// rows under it move there (one the service deleted that this machine never
// held leads to the top). A deletion of a row this machine never held is
// kept all the same, deleted, so that the rows whose records name it are
// placed as on the machines that held it: its links are translated (one to a
// row not here is left empty).
db::Result<std::optional<int64_t>> OwnParent(Sync& sync, db::Conn& c, const Shape& s, Received& rec) {
    db::SyncFields* sf = SyncOf(s, rec.rec.get());
    const int col = TreeColumn(s);
    if (!sf || sf->IsDeleted != 1) {
        const Converted down = ConvertDependencies(sync, s, rec.rec.get(), false, false, &c);
        if (down.missing) return std::optional<int64_t>();
        return std::optional<int64_t>(col >= 0 ? down.named_parent : -1);
    }
    if (col < 0 || !s.keeps_deleted) return std::optional<int64_t>(-1);
    const bool held = IdOf(s, rec.rec.get()) > 0;
    int64_t parent = 0;
    for (const auto& ref : s.refs) {
        if (!held && ref.col != col) {
            const int64_t named = IntAt(s, rec.rec.get(), ref.col).value_or(0);
            auto found = named > 0 ? LocalRowOf(sync, c, ref.service, named) : std::nullopt;
            SetIntAt(s, rec.rec.get(), ref.col, found.value_or(0));
            continue;
        }
        if (ref.col != col) continue;
        // A deletion that does not say its parent leaves this machine's.
        const std::string key(s.columns->columns[static_cast<size_t>(col)].key);
        if (held && (!rec.source || !rec.source->is_object() || !rec.source->contains(key) ||
                     rec.source->at(key).is_null()))
            return std::optional<int64_t>(-1);
        const int64_t named = IntAt(s, rec.rec.get(), col).value_or(0);
        if (named > 0) {
            if (auto found = LocalRowOf(sync, c, s.type, named)) {
                parent = *found;
            } else {
                auto gone = IsGone(c, s.type, named);
                if (!gone) return std::unexpected(gone.error());
                if (!*gone) return std::optional<int64_t>();
            }
        }
        if (!held) SetIntAt(s, rec.rec.get(), col, parent);
    }
    return std::optional<int64_t>(parent);
}

}  // namespace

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
            ++sync.PageTransaction;
            waiting.clear();
            pass_whole = true;
            pass_for_good = for_good;
            pass_newest = newest;
            int64_t hold = 0;
            exchange.Refused.resize(refused_before);
            if (exchange.AckDue)
                if (auto a = AcknowledgeSent(c, s, exchange); !a) return a;
            std::vector<int64_t> written;  // the tree is derived again from what the pass stored
            for (const nlohmann::json* source : pass) {
                // Each pass takes the record as it was received.
                Received rec{Make(s), {}, source, {}};
                if (auto d = db::read_record(*source, *s.received_json, rec.rec.get(), ""); !d)
                    rec.undecodable = d.error();
                const int64_t received = ReceivedMark(rec);
                if (rec.undecodable.empty()) {
                    auto parent = OwnParent(sync, c, s, rec);
                    if (!parent) return std::unexpected(parent.error());
                    if (!*parent) {
                        waiting.push_back(source);
                        lower(hold, received);
                        continue;
                    }
                    rec.own_parent = **parent;
                    if (!clean) SyncOf(s, rec.rec.get())->SyncTime = 0;
                }
                auto out = StoreOrRefuse(c, s, nullptr, rec, exchange);
                // A record of the pass after it that names it finds it deleted.
                if (const db::SyncFields* sf = SyncOf(s, rec.rec.get());
                    rec.undecodable.empty() && sf && sf->IsDeleted == 1)
                    ForgetReceivedDeletion(sync, s.type, sf->ServerID);
                if (out && rec.undecodable.empty())
                    if (const int64_t id = IdOf(s, rec.rec.get()); id > 0) written.push_back(id);
                if (!out || *out == Outcome::Deferred) {
                    pass_whole = false;
                    lower(pass_for_good, received);
                    continue;
                }
                pass_newest = std::max(pass_newest, received);
            }
            if (auto d = DeriveAfterPage(c, s.type, written); !d) return d;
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
