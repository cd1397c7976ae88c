// Writing received pages: the flat members and the documents with rows.
#include <algorithm>
#include <array>

#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/services/payroll/run_confirmations.h"
#include "api/services/sync/derived.h"
#include "api/services/sync/hooks_impl.h"
#include "api/services/sync/revisions.h"
#include "api/services/sync/trees.h"
#include "api/services/sync/versions.h"

namespace tolva::services::syncrec {

bool DecodePage(const Shape& s, const RowsOf* rows, const nlohmann::json& page, std::vector<Received>& out) {
    if (!page.is_array()) {
        helpers::PrintErrorf("Write data unmarshal failed: %s", json::mismatch(page, "", "array"));
        return false;
    }
    out.reserve(out.size() + page.size());
    for (const auto& j : page) {
        Received r{Make(s), {}, &j, {}};
        if (auto d = db::read_record(j, *s.received_json, r.rec.get(), ""); !d)
            r.undecodable = d.error();
        else if (rows)
            if (auto dr = DecodeRows(*rows, j, r.rows); !dr) r.undecodable = dr.error();
        out.push_back(std::move(r));
    }
    return true;
}

int64_t ReceivedMark(const Received& r) {
    if (!r.source || !r.source->is_object()) return 0;
    auto it = r.source->find("SyncTime");
    return it != r.source->end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

namespace {

std::unexpected<db::Error> Failed(std::string_view text, const db::Error& e) {
    helpers::PrintErrorf(text, e.text);
    return std::unexpected(e);
}

// Whether the row under a local id the record was matched by is still the
// row that went up (a row deleted since may have left its id to a new one).
bool SameAsSent(const SyncExchange& ex, const Shape& s, int64_t id, void* local) {
    auto match = ex.Matched.find(id);
    if (match == ex.Matched.end() || match->second != SyncExchange::Match::LocalID) return true;
    auto sent = ex.SentRows.find(id);
    const db::SyncFields* lf = SyncOf(s, local);
    return sent != ex.SentRows.end() && sent->second.uuid == lf->UUID && sent->second.added == lf->Added;
}

// A received record whose local row is gone: the deletion goes up, as a
// tombstone carrying the received identity.
db::Result<Outcome> StoreTombstone(db::Conn& c, const Shape& s, void* rec, int64_t id) {
    if (!s.has_deleted) return Outcome::Deferred;
    db::SyncFields* sf = SyncOf(s, rec);
    const int64_t now = db::now_unix();
    sf->Added = sf->Edited = now;
    sf->Deleted = db::deleted_time(now);
    sf->SyncTime = 0;
    auto st = c.cached(id > 0 ? s.insert_with_id : s.insert_new);
    if (!st) return Failed(TextsOf(s.type).create, st.error());
    SetId(s, rec, id > 0 ? id : 0);
    db::Status b = db::bind_insert(**st, *s.columns, rec, id > 0, db::Texts::Received);
    if (b) b = (*st)->exec();
    if (!b) return Failed(TextsOf(s.type).create, b.error());
    return Outcome::Deferred;
}

// What a received record does to the local row it names (none when it
// names none), in the order of the rules:
enum class Action {
    // The row that went up is gone and its id serves another: the record
    // becomes a tombstone of its own, so that the deletion goes up (a
    // received deletion of it has nothing left to do).
    TombstoneNew,
    Nothing,
    // A received deletion: the row goes for good, with its rows, or stays
    // soft-deleted when a document may name it (the service keeps a deletion
    // for good and takes no later change of the record).
    Remove,
    // A received deletion of a tree's row this machine never held: kept,
    // deleted and acknowledged, so that the rows under it are placed as on
    // the machines that held it (trees.h).
    KeepGone,
    // Deleted here (a tombstone or a deletion not yet acknowledged): it stays
    // deleted, taking the server id it lacked, and its deletion goes up.
    KeepDeleted,
    // A row a run takes, its claim in question while the runs here are not
    // as the service holds them: nothing is decided, the record waits.
    AwaitRuns,
    // Changed here after the service acknowledged it: it keeps what it has,
    // taking only the server id it lacked; the local revision goes up.
    KeepLocal,
    // A version this machine sent in a request whose answer never came,
    // applied by the service after a newer version of the row was
    // acknowledged: the row keeps the newer one and sends it again, once
    // for each such request.
    SendNewerAgain,
    // Matched when the page was read and deleted here since: the deletion
    // goes up, as a tombstone carrying the received identity.
    TombstoneAtId,
    // A run confirmed here holds the row and the record gives up that claim:
    // a version made where the claim was not known yet. The row keeps what
    // the run paid and goes up again, taking only the server id it lacked.
    KeepClaim,
    // Two records of the service name this row (by UUID and by a unique key
    // of ours): the one with the lower server id holds it.
    KeepDuplicate,
    // The service's version is written over the row and acknowledged.
    Update,
    Insert,
};

struct Facts {
    bool exists = false;         // the local row the record names is here
    bool same_as_sent = true;    // ... and is the row that went up (see SameAsSent)
    bool local_deleted = false;  // ... and is deleted here
    bool pending_here = false;   // ... and its revision is above the acknowledged one
    bool late_own = false;       // ... and the record is an older version of it this machine sent
    bool deletion = false;       // the record is a deletion
    bool named = false;          // the record names a local row (matched when the page was read)
    bool higher_duplicate = false;
    bool tree_row = false;  // the record is a tree's row, its parent translated
    // Of a row a run takes: a run confirmed here holds the local row and not
    // the record's version (claim_here), or the record's version and not the
    // local row (claim_received); claim_in_doubt: either, decided once the
    // runs here are as the service holds them.
    bool claim_here = false, claim_received = false, claim_in_doubt = false;
};

Action Decide(const Facts& f) {
    if (f.exists && !f.same_as_sent) return f.deletion ? Action::Nothing : Action::TombstoneNew;
    if (f.deletion)
        return f.exists ? Action::Remove : f.tree_row && !f.named ? Action::KeepGone : Action::Nothing;
    if (f.exists && f.local_deleted) return Action::KeepDeleted;
    if (f.exists && f.claim_in_doubt) return Action::AwaitRuns;
    // A paid run's claim wins over an edit made before it, pending here or not.
    if (f.exists && f.pending_here && !f.claim_received) return Action::KeepLocal;
    if (f.exists && f.late_own) return Action::SendNewerAgain;
    if (f.exists && f.claim_here) return Action::KeepClaim;
    if (f.named && !f.exists) return Action::TombstoneAtId;
    if (f.exists) return f.higher_duplicate ? Action::KeepDuplicate : Action::Update;
    return Action::Insert;
}

// What a record says in local ids (see VersionOf), its rows included: a
// received record translated down and a stored row compare equal exactly
// when they say the same.
std::string SaidLocally(const Shape& s, const RowsOf* rows, const void* rec,
                        const std::vector<Instance>& of) {
    json::Writer one;
    if (!rows) {
        db::write_record(one, *s.json, rec);
    } else {
        struct Ctx {
            const RowsOf& rows;
            const std::vector<Instance>& of;
        } ctx{*rows, of};
        db::write_record_with(
            one, *s.json, rec,
            [](void* p, std::string_view key, json::Writer& out) {
                auto& x = *static_cast<Ctx*>(p);
                if (key != x.rows.key) return false;
                out.key(key);
                out.begin_array();
                for (const auto& r : x.of) db::write_record(out, *x.rows.row->json, r.get());
                out.end_array();
                return true;
            },
            &ctx);
    }
    return one.ok() ? VersionOf(std::string_view(one.str())) : std::string();
}

// Whether the received record says what row `id` holds now: the service
// then holds this machine's current version, whatever older request of it
// is still in doubt (its echo is no late version, however many requests
// carried it). A link to a deleted record is compared as every machine
// stores it, cleared.
db::Result<bool> SaysWhatRowHolds(db::Conn& c, const Shape& s, const RowsOf* rows, int64_t id,
                                  const void* local, const Received& r) {
    std::vector<Instance> held;
    if (rows)
        if (auto d = ReadRows(c, *rows, id, held); !d) return std::unexpected(d.error());
    const std::string now = SaidLocally(s, rows, local, held);
    return !now.empty() && now == SaidLocally(s, rows, r.rec.get(), r.rows);
}

db::Status TakeServerId(db::Conn& c, const Shape& s, int64_t id, const db::SyncFields& local,
                        const db::SyncFields& received) {
    if (local.ServerID > 0 || received.ServerID <= 0) return {};
    return Run(c, "UPDATE OR IGNORE " + s.quoted + " SET \"server_id\" = ? WHERE \"id\" = ?",
               received.ServerID, id);
}

// Of a live row a run takes: which version a confirmed run holds, when the
// local row and the record (its link translated) name different runs. The
// routes never change a row while a run holds it, so a version without the
// claim was made where the claim was not known: the run's claim wins,
// whichever version arrives last. Two confirmed runs naming one row are no
// such case: the service's version stands.
db::Status ClaimFacts(db::Conn& c, const Shape& s, const void* local, const void* received,
                      const SyncExchange& exchange, Facts& f) {
    if (!TakenByRuns(s.table)) return {};
    const int col = s.column("payroll_id");
    if (col < 0) return {};
    const int64_t here = IntAt(s, local, col).value_or(0), there = IntAt(s, received, col).value_or(0);
    if (here == there) return {};
    auto held_here = RunStandsConfirmed(c, here);
    if (!held_here) return std::unexpected(held_here.error());
    auto held_there = RunStandsConfirmed(c, there);
    if (!held_there) return std::unexpected(held_there.error());
    if (*held_here == *held_there) return {};
    if (!exchange.RunsCurrent) {
        f.claim_in_doubt = true;
        return {};
    }
    f.claim_here = *held_here;
    f.claim_received = *held_there;
    return {};
}

}  // namespace

// Carries out what Decide says of a received record; a reference it carries
// as 0 points nowhere and clears the local one.
db::Result<Outcome> StoreReceived(db::Conn& c, const Shape& s, const RowsOf* rows, Received& r,
                                  SyncExchange& exchange) {
    const StoreTexts texts = TextsOf(s.type);
    void* rec = r.rec.get();
    db::SyncFields* sf = SyncOf(s, rec);
    int64_t id = IdOf(s, rec);
    Instance local = Make(s);
    Facts facts;
    facts.named = id > 0;
    facts.deletion = sf->IsDeleted == 1;
    facts.tree_row = r.own_parent >= 0 && s.keeps_deleted;
    if (id > 0) {
        auto found = ReadRow(c, s, id, local.get());
        if (!found) return Failed(texts.update, found.error());
        facts.exists = *found;
    }
    db::SyncFields* lf = SyncOf(s, local.get());
    bool take_uuid = false;
    int64_t late_entry = 0;  // the entry of the late request recognised
    if (facts.exists) {
        facts.same_as_sent = SameAsSent(exchange, s, id, local.get());
        facts.local_deleted = lf->Deleted.has_value();
        auto revs = RevisionsOf(c, s, id);
        if (!revs) return Failed(texts.update, revs.error());
        facts.pending_here = revs->revision > revs->acked;
        if (!facts.deletion && !facts.local_deleted && !facts.pending_here && facts.same_as_sent &&
            r.source) {
            auto late = LateOwnVersion(c, s, id, revs->acked, *r.source);
            if (!late) return Failed(texts.update, late.error());
            late_entry = *late;
            facts.late_own = late_entry > 0;
            if (facts.late_own) {
                auto same = SaysWhatRowHolds(c, s, rows, id, local.get(), r);
                if (!same) return Failed(texts.update, same.error());
                facts.late_own = !*same;
            }
        }
        if (!facts.deletion && !facts.local_deleted)
            if (auto k = ClaimFacts(c, s, local.get(), rec, exchange, facts); !k)
                return Failed(texts.update, k.error());
        take_uuid = s.has_uuid && !sf->UUID.empty() && sf->UUID != lf->UUID;
        facts.higher_duplicate = take_uuid && lf->ServerID > 0 && lf->ServerID != sf->ServerID &&
                                 (sf->ServerID <= 0 || sf->ServerID > lf->ServerID);
    }
    if (facts.deletion)
        if (auto g = RecordGone(c, s.type, sf->ServerID); !g) return Failed(texts.remove, g.error());
    bool rows_held = false;  // the document's rows are the received ones: they stay
    switch (Decide(facts)) {
        case Action::TombstoneNew:
            return StoreTombstone(c, s, rec, 0);
        case Action::Nothing:
        case Action::KeepDuplicate:
            return Outcome::Written;
        case Action::AwaitRuns:
            if (auto t = TakeServerId(c, s, id, *lf, *sf); !t) return Failed(texts.update, t.error());
            return Outcome::Deferred;
        case Action::KeepLocal:
            if (auto t = TakeServerId(c, s, id, *lf, *sf); !t) return Failed(texts.update, t.error());
            return Outcome::Deferred;
        case Action::KeepClaim:
            if (auto t = TakeServerId(c, s, id, *lf, *sf); !t) return Failed(texts.update, t.error());
            if (auto u = RaiseRevision(c, s, id); !u) return Failed(texts.update, u.error());
            return Outcome::Deferred;
        case Action::SendNewerAgain:
            if (auto u = RaiseRevision(c, s, id); !u) return Failed(texts.update, u.error());
            if (auto u = SpendSent(c, late_entry); !u) return Failed(texts.update, u.error());
            return Outcome::Deferred;
        case Action::KeepDeleted: {
            if (auto t = TakeServerId(c, s, id, *lf, *sf); !t) return Failed(texts.update, t.error());
            if (!facts.pending_here)
                if (auto u = RaiseRevision(c, s, id); !u) return Failed(texts.update, u.error());
            return Outcome::Deferred;
        }
        case Action::Remove: {
            // The service holds the deletion: no tombstone is kept for it.
            // A record a document may name stays, soft-deleted and
            // acknowledged, so that a draft naming it is refused by name;
            // any other goes for good, with its rows. The links it clears
            // stay acknowledged (see the link triggers).
            // It keeps the deletion's own time, as the deleting machine
            // stamped it (a text that is no such time is not taken); without
            // one, the service's time of the deletion.
            if (s.keeps_deleted) {
                // A tree's row takes the parent the deletion's record says
                // before it goes: its sub-rows move up there, as on every
                // machine that receives the same record.
                const int tree = r.own_parent >= 0 ? TreeColumn(s) : -1;
                if (tree >= 0)
                    if (auto u = Run(c,
                                     "UPDATE " + s.quoted + " SET " +
                                         db::quote_ident(s.columns->columns[static_cast<size_t>(tree)].name) +
                                         " = ? WHERE \"id\" = ?",
                                     r.own_parent == id ? 0 : r.own_parent, id);
                        !u)
                        return Failed(texts.remove, u.error());
                const int64_t at = ReceivedMark(r) > 0 ? ReceivedMark(r) : db::now_unix();
                std::optional<std::string> said;
                if (sf->Deleted && sf->Deleted->size() == 20) said = sf->Deleted;
                if (auto u = Run(c,
                                 "UPDATE " + s.quoted +
                                     " SET \"deleted\" = coalesce(\"deleted\", CASE WHEN "
                                     "strftime('%Y-%m-%dT%H:%M:%SZ', ?1) = ?1 THEN ?1 ELSE ?2 END), "
                                     "\"server_id\" = CASE WHEN coalesce(\"server_id\", 0) <= 0 THEN ?3 ELSE "
                                     "\"server_id\" END WHERE \"id\" = ?4",
                                 said, db::deleted_time(at), sf->ServerID, id);
                    !u)
                    return Failed(texts.remove, u.error());
                if (auto a = AcknowledgeCurrent(c, s, id); !a) return Failed(texts.remove, a.error());
                if (tree >= 0)
                    if (auto k = KeepOwnParent(c, s, id, r.own_parent, ReceivedMark(r)); !k)
                        return Failed(texts.remove, k.error());
                return Outcome::Written;
            }
            if (rows)
                if (auto d = DeleteRows(c, *rows, id); !d) return Failed(texts.remove, d.error());
            if (auto d = db::hard_delete_row(c, s.table, id); !d) return Failed(texts.remove, d.error());
            return Outcome::Written;
        }
        case Action::TombstoneAtId:
            return StoreTombstone(c, s, rec, id);
        case Action::KeepGone: {
            // Stored as a deletion received over a row is: its own time, no mark.
            const std::string& said = sf->Deleted.value_or("");
            if (said.size() != 20 || said[10] != 'T' || said[19] != 'Z')
                sf->Deleted = db::deleted_time(ReceivedMark(r) > 0 ? ReceivedMark(r) : db::now_unix());
            sf->SyncTime = 0;
            auto st = c.cached(s.insert_new);
            if (!st) return Failed(texts.create, st.error());
            db::Status b = db::bind_insert(**st, *s.columns, rec, false, db::Texts::Received);
            if (b) b = (*st)->exec();
            if (!b) return Failed(texts.create, b.error());
            id = c.last_insert_rowid();
            SetId(s, rec, id);
            break;
        }
        case Action::Update: {
            if (rows) {
                auto held = RowsHeld(c, *rows, id, r.rows);
                if (!held) return Failed(texts.update, held.error());
                rows_held = *held;
                if (!rows_held)
                    if (auto d = DeleteRows(c, *rows, id); !d) return Failed(texts.remove, d.error());
            }
            // What differs is written: an echo of the row as it went up
            // takes its server id and mark alone.
            const bool split = !s.update_received_content.empty();
            const std::array<const std::string*, 2> steps =
                split
                    ? std::array<const std::string*, 2>{&s.update_received_content, &s.update_received_marks}
                    : std::array<const std::string*, 2>{&s.update_received, nullptr};
            for (const std::string* sql : steps) {
                if (!sql) break;
                auto st = c.cached(*sql);
                if (!st) return Failed(texts.update, st.error());
                db::Status b = db::bind_update(**st, *s.received, rec, true, id, db::Texts::Received);
                if (b) b = (*st)->exec();
                if (!b) return Failed(texts.update, b.error());
                // Written whole: the marks went with it.
                if (split && sql == &s.update_received_content && c.changes() > 0) break;
            }
            if (take_uuid)
                if (auto u =
                        Run(c, "UPDATE " + s.quoted + " SET \"uuid\" = ? WHERE \"id\" = ?", sf->UUID, id);
                    !u)
                    return Failed(texts.update, u.error());
            break;
        }
        case Action::Insert: {
            auto st = c.cached(id > 0 ? s.insert_with_id : s.insert_new);
            if (!st) return Failed(texts.create, st.error());
            db::Status b = db::bind_insert(**st, *s.columns, rec, id > 0, db::Texts::Received);
            if (b) b = (*st)->exec();
            if (!b) return Failed(texts.create, b.error());
            if (id <= 0) {
                id = c.last_insert_rowid();
                SetId(s, rec, id);
            }
            break;
        }
    }
    if (rows && !rows_held)
        if (auto d = InsertRows(c, *rows, id, r.rows); !d) return Failed(texts.create, d.error());
    if (auto a = AcknowledgeCurrent(c, s, id); !a) return Failed(texts.update, a.error());
    if (r.own_parent >= 0)
        if (auto k = KeepOwnParent(c, s, id, r.own_parent, ReceivedMark(r)); !k)
            return Failed(texts.update, k.error());
    return Outcome::Written;
}

namespace {

// Which record: its server id and UUID as received.
std::string Identity(const Received& r) {
    int64_t server = 0;
    std::string uuid;
    if (r.source && r.source->is_object()) {
        if (auto it = r.source->find("ServerID"); it != r.source->end() && it->is_number_integer())
            server = it->get<int64_t>();
        if (auto it = r.source->find("UUID"); it != r.source->end() && it->is_string())
            uuid = it->get<std::string>();
    }
    std::string out = "server id " + std::to_string(server);
    // The UUID is the service's: a runaway one is cut.
    if (!uuid.empty()) out += ", UUID " + uuid.substr(0, 64);
    return out;
}

// Whether a received payroll line waits for its run: the run is here and
// live but does not hold the line's confirmation, which it may not have
// received yet. A line goes up only after the run's version holding it, so
// once the runs here are as the service holds them (this run's exchange of
// them read every change) and the line already waited in an earlier run, its
// confirmation was superseded before that exchange: it is stored as any
// line, and goes as a line its run does not hold.
db::Result<bool> LineWaits(db::Conn& c, const Shape& s, const Received& r, const Sync& sync,
                           const SyncExchange& exchange) {
    if (s.type != kLinesService || !r.source || !r.source->is_object()) return false;
    const db::SyncFields* sf = SyncOf(s, r.rec.get());
    if (!sf || sf->IsDeleted == 1) return false;
    const int col = s.column("payroll_id");
    if (col < 0) return false;
    std::string confirmation;
    if (auto it = r.source->find("confirmation"); it != r.source->end() && it->is_string())
        confirmation = it->get<std::string>();
    auto ahead = LineAheadOfRun(c, IntAt(s, r.rec.get(), col).value_or(0), confirmation);
    if (!ahead) return std::unexpected(ahead.error());
    bool waits = *ahead;
    if (waits && exchange.RunsCurrent) {
        auto before = WaitedBefore(c, s.type, sf->ServerID, sync.RunID);
        if (!before) return std::unexpected(before.error());
        waits = !*before;
    }
    const db::Status noted =
        waits ? NoteWaiting(c, s.type, sf->ServerID, sync.RunID) : ForgetWaiting(c, s.type, sf->ServerID);
    if (!noted) return std::unexpected(noted.error());
    return waits;
}

db::Status Step(db::Conn& c, std::string_view sql) {
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    return (*st)->exec();
}

}  // namespace

std::optional<Outcome> StoreOrRefuse(db::Conn& c, const Shape& s, const RowsOf* rows, Received& r,
                                     SyncExchange& exchange) {
    auto refuse = [&](const std::string& why) -> std::optional<Outcome> {
        const std::string record = Identity(r);
        helpers::PrintErrorf("Received %s (%s) refused: %s", s.type, record, helpers::Outside(why));
        exchange.Refused.push_back({record, why});
        return std::nullopt;
    };
    if (!r.undecodable.empty()) return refuse(r.undecodable);
    if (auto sp = Step(c, "SAVEPOINT received_record"); !sp) return refuse(sp.error().text);
    auto out = StoreReceived(c, s, rows, r, exchange);
    if (!out) {
        // What the record wrote goes; what the page stored before it stays.
        (void)Step(c, "ROLLBACK TO received_record");
        (void)Step(c, "RELEASE received_record");
        return refuse(out.error().text);
    }
    if (auto rel = Step(c, "RELEASE received_record"); !rel) return refuse(rel.error().text);
    return *out;
}

// One transaction for the page. A record that is not stored as received
// (deferred under a pending local change, refused, or waiting for a row it
// refers to that is not here) makes the page partial: the table's marks are
// held below its edit time, so that the next exchange asks for it again, and
// the records after it keep mark 0. A record waiting for a referenced row is
// not stored at all, never with the reference 0.
db::Result<PageOutcome> WritePage(const Shape& s, const RowsOf* rows, const nlohmann::json& records,
                                  Sync& sync, SyncExchange& exchange) {
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    const bool clean = exchange.Clean;
    exchange.RunsCurrent = sync.SawAll.contains(std::string(kRunsService));
    bool whole = true;
    const size_t refused_before = exchange.Refused.size();
    bool stored = false;
    // A savepoint per record copies, encrypted, every page the record writes:
    // the page is first stored without them, and only a record that fails
    // sends it back to be stored again record by record, the failing one
    // refused alone.
    bool one_by_one = false, again = false;
    db::Status r;
    for (int pass = 0; pass < 2; ++pass) {
        one_by_one = pass > 0;
        again = false;
        std::vector<Received> page;
        if (!DecodePage(s, rows, records, page))
            return std::unexpected(db::Error("the page does not decode"));
        r = sync.DB->Database->write([&](db::Conn& c) -> db::Status {
            ++sync.PageTransaction;
            exchange.Refused.resize(refused_before);
            whole = true;
            // The upload's acknowledgment commits with the echoes that carry its
            // server ids, before they are stored (an echo then finds its row
            // no longer pending).
            if (exchange.AckDue)
                if (auto a = AcknowledgeSent(c, s, exchange); !a) return a;
            int64_t newest = 0, hold = 0, waiting = 0;
            std::string first_waiting;
            std::vector<int64_t> written;  // what the page's records make is derived again
            auto held = [&](int64_t received) {
                whole = false;
                if (received > 0) hold = hold == 0 ? received : std::min(hold, received);
            };
            for (auto& rec : page) {
                const int64_t received = ReceivedMark(rec);
                // Made here from its document, as every machine makes it.
                if (rec.source && IsDerivedRecord(s.type, *rec.source)) {
                    newest = std::max(newest, received);
                    continue;
                }
                if (rec.undecodable.empty()) {
                    const Converted down = ConvertDependencies(sync, s, rec.rec.get(), false, false, &c);
                    bool missing = down.missing;
                    if (rows) TranslateRowsDown(sync, *rows, rec.rows, missing);
                    if (!down.gone.empty()) {
                        // Its link must not be empty and names a record the
                        // service deleted: it can never be stored.
                        const std::string record = Identity(rec), why = "it refers to a deleted " + down.gone;
                        helpers::PrintErrorf("Received %s (%s) refused: %s", s.type, record, why);
                        exchange.Refused.push_back({record, why});
                        held(received);
                        continue;
                    }
                    if (!missing) {
                        auto line = LineWaits(c, s, rec, sync, exchange);
                        if (!line) return std::unexpected(line.error());
                        missing = *line;
                    }
                    if (missing) {
                        if (waiting++ == 0) first_waiting = Identity(rec);
                        held(received);
                        continue;
                    }
                    newest = std::max(newest, received);
                    if (!clean || !whole) SyncOf(s, rec.rec.get())->SyncTime = 0;
                }
                std::optional<Outcome> out;
                if (one_by_one || !rec.undecodable.empty()) {
                    out = StoreOrRefuse(c, s, rows, rec, exchange);
                } else {
                    auto tried = StoreReceived(c, s, rows, rec, exchange);
                    if (!tried) {
                        again = true;
                        return std::unexpected(tried.error());
                    }
                    out = *tried;
                }
                if (!out || *out == Outcome::Deferred) held(received);
                if (out && rec.undecodable.empty())
                    if (const int64_t id = IdOf(s, rec.rec.get()); id > 0) written.push_back(id);
                // A record of the page after it that names it finds it deleted.
                if (const db::SyncFields* sf = SyncOf(s, rec.rec.get());
                    rec.undecodable.empty() && sf && sf->IsDeleted == 1)
                    ForgetReceivedDeletion(sync, s.type, sf->ServerID);
            }
            if (auto d = DeriveAfterPage(c, s.type, written); !d) return d;
            if (waiting > 0)
                helpers::PrintInfof(
                    "Received %s: %v record(s) wait for records they refer to (the first: %s)", s.type,
                    waiting, first_waiting);
            // An empty page, or one without marks, leaves the marks as they are.
            if (clean && whole && newest > 0)
                if (auto m = SetMarks(c, s, newest); !m) return m;
            if (hold > 0)
                if (auto m = HoldMarksBelow(c, s, hold); !m) return m;
            stored = true;
            return {};
        });
        if (r || !again) break;
        // Rolled back: what the pass translated may name rows it inserted.
        sync.DependenciesMap.erase(std::string(s.type) + "LS");
        sync.DependenciesMap.erase(std::string(s.type) + "SL");
        sync.DependenciesMap.erase(std::string(s.type) + "SLD");
    }
    if (!r) {
        // Nothing of the page stays: its refusals are not the run's to report.
        exchange.Refused.resize(refused_before);
        helpers::PrintErrorf(stored ? TextsOf(s.type).commit : TextsOf(s.type).update, r.error().text);
        return std::unexpected(r.error());
    }
    exchange.AckDue = false;
    return whole ? PageOutcome::Whole : PageOutcome::Partial;
}

}  // namespace tolva::services::syncrec
