// Writing received pages of the two trees (accounts, cash-flow lines): a
// record whose parent, or any other referenced row, is not here yet waits
// for a further pass, after the rows stored before it have been committed.
// Records that wait for each other through their parents (a circle that two
// machines' moves made, received by a machine that holds none of them) are
// placed by breaking the circle: one of them is stored at the top first, the
// others under it, and it is stored again under its own parent once that is
// here; the tree is then derived as on every machine (trees.h).
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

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
// row not here is left empty). `at_top`: a parent not here yet leaves the
// record at the top instead of waiting (a circle's breaking record).
db::Result<std::optional<int64_t>> OwnParent(Sync& sync, db::Conn& c, const Shape& s, Received& rec,
                                             bool at_top = false) {
    db::SyncFields* sf = SyncOf(s, rec.rec.get());
    const int col = TreeColumn(s);
    if (!sf || sf->IsDeleted != 1) {
        if (at_top && col >= 0) SetIntAt(s, rec.rec.get(), col, 0);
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
                if (!*gone && !at_top) return std::optional<int64_t>();
            }
        }
        if (!held) SetIntAt(s, rec.rec.get(), col, parent);
    }
    return std::optional<int64_t>(parent);
}

// An integer member of a received record as it came; 0 without one.
int64_t SourceInt(const nlohmann::json* source, const std::string& key) {
    if (!source || !source->is_object()) return 0;
    auto it = source->find(key);
    return it != source->end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// When every record of a pass waits, those that wait for each other through
// their parents are circles: of each, the record stored first, at the top.
// It is the newest record (the largest edit time of the service, then the
// largest UUID), the one the tree shows at the top once the circle is here
// whole (trees.h); a record that waits for another row too, or that was
// placed so before (`placed`), is never chosen.
db::Result<std::set<const nlohmann::json*>> CircleBreakers(
    Sync& sync, db::Conn& c, const Shape& s, const std::vector<const nlohmann::json*>& waiting,
    const std::map<const nlohmann::json*, int64_t>& placed) {
    std::set<const nlohmann::json*> out;
    const int col = TreeColumn(s);
    if (col < 0) return out;
    const std::string key(s.columns->columns[static_cast<size_t>(col)].key);
    std::map<int64_t, size_t> by_server;
    for (size_t i = 0; i < waiting.size(); ++i)
        if (const int64_t server = SourceInt(waiting[i], "ServerID"); server > 0)
            by_server.emplace(server, i);
    // Each record names one parent: every walk ends at a record not waiting,
    // at one walked before, or on itself (a circle).
    std::vector<int> state(waiting.size(), 0);  // 1: on the walk under way, 2: done
    for (size_t start = 0; start < waiting.size(); ++start) {
        std::vector<size_t> path;
        std::optional<size_t> closes;
        for (size_t at = start; state[at] == 0;) {
            state[at] = 1;
            path.push_back(at);
            auto next = by_server.find(SourceInt(waiting[at], key));
            if (next == by_server.end()) break;
            if (state[next->second] == 1) closes = next->second;
            at = next->second;
        }
        for (size_t i : path) state[i] = 2;
        if (!closes) continue;
        const nlohmann::json* newest = nullptr;
        std::tuple<int64_t, std::string> newest_key;
        for (auto it = std::find(path.begin(), path.end(), *closes); it != path.end(); ++it) {
            const nlohmann::json* source = waiting[*it];
            if (placed.contains(source)) continue;
            Received rec{Make(s), {}, source, {}};
            if (!db::read_record(*source, *s.received_json, rec.rec.get(), "")) continue;
            auto parent = OwnParent(sync, c, s, rec, true);
            if (!parent) return std::unexpected(parent.error());
            if (!*parent) continue;
            const db::SyncFields* sf = SyncOf(s, rec.rec.get());
            std::tuple<int64_t, std::string> at{ReceivedMark(rec), sf ? sf->UUID : std::string()};
            if (!newest || at > newest_key) {
                newest = source;
                newest_key = std::move(at);
            }
        }
        if (newest) out.insert(newest);
    }
    return out;
}

}  // namespace

// Each pass is one transaction and ends by discarding the run's id maps, so
// that the next pass (and the services after this one) see its rows. A
// record left waiting, deferred or refused is not stored by the pass: the
// pass's own transaction holds the table's marks below its edit time (a mark
// never passes a record not stored, whatever happens after the commit) and
// the page is partial. The first pass acknowledges the upload (page 0). A
// circle's record stored at the top waits again for its parent, holding the
// marks below it until it is stored as received.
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
    // The records that break a circle in the next pass, and those stored at
    // the top so far, with their rows.
    std::set<const nlohmann::json*> breaking;
    std::map<const nlohmann::json*, int64_t> placed;
    bool whole = true;
    while (!pass.empty()) {
        std::vector<const nlohmann::json*> waiting;
        std::set<const nlohmann::json*> pass_breaking;
        std::map<const nlohmann::json*, int64_t> pass_placed;
        bool pass_whole = true, stored = false, moved = false;
        const size_t refused_before = exchange.Refused.size();
        int64_t pass_for_good = 0, pass_newest = 0;
        auto r = sync.DB->Database->write([&](db::Conn& c) -> db::Status {
            ++sync.PageTransaction;
            waiting.clear();
            pass_breaking.clear();
            pass_placed = placed;
            pass_whole = true;
            moved = false;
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
                const auto was_placed = pass_placed.find(source);
                if (was_placed != pass_placed.end() && IdOf(s, rec.rec.get()) <= 0)
                    SetId(s, rec.rec.get(), was_placed->second);
                const int64_t received = ReceivedMark(rec);
                bool at_top = false;
                if (rec.undecodable.empty()) {
                    auto parent = OwnParent(sync, c, s, rec);
                    if (!parent) return std::unexpected(parent.error());
                    if (!*parent && breaking.contains(source)) {
                        // Taken afresh: the translation above left the record half done.
                        rec = Received{Make(s), {}, source, {}};
                        if (auto d = db::read_record(*source, *s.received_json, rec.rec.get(), ""); !d)
                            return std::unexpected(db::Error(d.error()));
                        parent = OwnParent(sync, c, s, rec, true);
                        if (!parent) return std::unexpected(parent.error());
                        at_top = parent->has_value();
                    }
                    if (!*parent) {
                        waiting.push_back(source);
                        lower(hold, received);
                        continue;
                    }
                    rec.own_parent = **parent;
                    if (!clean || at_top) SyncOf(s, rec.rec.get())->SyncTime = 0;
                }
                auto out = StoreOrRefuse(c, s, nullptr, rec, exchange);
                moved = true;
                // A record of the pass after it that names it finds it deleted.
                if (const db::SyncFields* sf = SyncOf(s, rec.rec.get());
                    rec.undecodable.empty() && sf && sf->IsDeleted == 1)
                    ForgetReceivedDeletion(sync, s.type, sf->ServerID);
                if (out && rec.undecodable.empty())
                    if (const int64_t id = IdOf(s, rec.rec.get()); id > 0) written.push_back(id);
                if (at_top && out && *out == Outcome::Written && IdOf(s, rec.rec.get()) > 0) {
                    // Stored again, as received, once its parent is here.
                    pass_placed[source] = IdOf(s, rec.rec.get());
                    waiting.push_back(source);
                    lower(hold, received);
                    continue;
                }
                if (!out || *out == Outcome::Deferred) {
                    pass_whole = false;
                    lower(pass_for_good, received);
                    continue;
                }
                pass_newest = std::max(pass_newest, received);
            }
            if (!moved && !waiting.empty()) {
                // Every record waits: those that wait for each other are a circle.
                auto found = CircleBreakers(sync, c, s, waiting, pass_placed);
                if (!found) return std::unexpected(found.error());
                pass_breaking = std::move(*found);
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
        placed = std::move(pass_placed);
        breaking = std::move(pass_breaking);
        SyncKillPoint("tree-pass", s.type);
        if (!pass_whole) whole = false;
        if (!moved && breaking.empty()) {
            // No record of this pass could be placed: they stay unplaced,
            // and are asked for again by the next exchange.
            if (!waiting.empty())
                helpers::PrintInfof(
                    "Received %s: %v record(s) wait for records they refer to (the first: server id %v)",
                    s.type, waiting.size(), SourceInt(waiting.front(), "ServerID"));
            whole = false;
            break;
        }
        pass = std::move(waiting);
    }
    return whole ? PageOutcome::Whole : PageOutcome::Partial;
}

}  // namespace tolva::services::syncrec
