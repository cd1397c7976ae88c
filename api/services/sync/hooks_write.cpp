// Writing received pages: the flat members and the documents with rows.
#include <algorithm>

#include "api/db/bounds.h"
#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/services/sync/hooks_impl.h"

namespace tolva::services::syncrec {

bool DecodePage(const Shape& s, const RowsOf* rows, const nlohmann::json& page, std::vector<Received>& out) {
    auto fail = [](const std::string& why) {
        helpers::PrintErrorf("Write data unmarshal failed: %s", why);
        return false;
    };
    if (!page.is_array()) return fail(json::mismatch(page, "", "array"));
    for (const auto& j : page) {
        Received r{Make(s), {}, &j};
        if (auto d = db::read_record(j, *s.json, r.rec.get(), ""); !d) return fail(d.error());
        if (rows)
            if (auto d = DecodeRows(*rows, j, r.rows); !d) return fail(d.error());
        out.push_back(std::move(r));
    }
    return true;
}

namespace {

std::unexpected<db::Error> Failed(std::string_view text, const db::Error& e) {
    helpers::PrintErrorf(text, e.text);
    return std::unexpected(e);
}

// Whether the local row is still pending here, so that a received version
// must not be written over it: a row sent in this exchange when it no longer
// reads as it did then (an edit within the read's second keeps its edit
// time); any other when it has no server id or was edited after the
// watermark the read went by (past the upload cap, or after the read).
bool PendingHere(const SyncExchange& ex, const Shape& s, int64_t id, void* local) {
    const db::SyncFields* lf = SyncOf(s, local);
    if (auto it = ex.SentRows.find(id); it != ex.SentRows.end())
        return RowDigest(s, local) != it->second.digest;
    return ex.Pending(id, lf->ServerID, lf->Edited);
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

// A row sent in this exchange and deleted here since: the deletion goes up
// with the next exchange, as a tombstone carrying the received identity.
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
    db::Status b = db::bind_insert(**st, *s.columns, rec, id > 0);
    if (b) b = (*st)->exec();
    if (!b) return Failed(TextsOf(s.type).create, b.error());
    return Outcome::Deferred;
}

// A received record (or one of its rows) with a text beyond its column's
// bound is refused alone, before anything of it is written, as a request's
// would be; it comes again when it changes on the server.
db::Status CheckReceivedTexts(const Shape& s, const RowsOf* rows, const Received& r) {
    if (auto b = db::check_text_bounds(*s.columns, r.rec.get()); !b) return b;
    if (rows)
        for (const auto& row : r.rows)
            if (auto b = db::check_text_bounds(*rows->row->columns, row.get()); !b) return b;
    return {};
}

}  // namespace

// The row keeps what it has when the record is not to be written over it: a
// received record never overwrites, deletes, revives or re-links a row still
// pending here (taking only the server id the row lacked, so that it is not
// sent as new again); a row sent and deleted since becomes a tombstone; a
// reference the record carries as 0 does not clear one the row has. Two
// records of the service naming one row (by UUID and by a unique key of
// ours) settle on the one with the lower server id.
db::Result<Outcome> StoreReceived(db::Conn& c, const Shape& s, const RowsOf* rows, Received& r,
                                  SyncExchange& exchange) {
    const StoreTexts texts = TextsOf(s.type);
    void* rec = r.rec.get();
    db::SyncFields* sf = SyncOf(s, rec);
    int64_t id = IdOf(s, rec);
    Instance local = Make(s);
    bool exists = false;
    if (id > 0) {
        auto found = ReadRow(c, s, id, local.get());
        if (!found) return Failed(texts.update, found.error());
        exists = *found;
    }
    db::SyncFields* lf = SyncOf(s, local.get());
    if (exists && !SameAsSent(exchange, s, id, local.get())) {
        // The row that went up is gone and its id serves another.
        if (sf->IsDeleted == 1) return Outcome::Written;
        return StoreTombstone(c, s, rec, 0);
    }
    if (exists && PendingHere(exchange, s, id, local.get())) {
        if (sf->IsDeleted != 1 && lf->ServerID == 0 && sf->ServerID > 0)
            if (auto u = db::exec(c, "UPDATE " + s.quoted + " SET \"server_id\" = ? WHERE \"id\" = ?",
                                  sf->ServerID, id);
                !u)
                return Failed(texts.update, u.error());
        return Outcome::Deferred;
    }
    if (sf->IsDeleted == 1) {
        if (rows && id != 0)
            if (auto d = DeleteRows(c, *rows, id); !d) return Failed(texts.remove, d.error());
        if (id != 0)
            if (auto d = db::hard_delete_row(c, s.table, id); !d) return Failed(texts.remove, d.error());
        return Outcome::Written;
    }
    if (auto b = CheckReceivedTexts(s, rows, r); !b) {
        helpers::PrintErrorf("Received %s %s refused: %s", s.type, helpers::Outside(sf->UUID),
                             b.error().text);
        return Outcome::Refused;
    }
    if (id > 0 && !exists) {
        // Matched when the page was read, deleted here since.
        return StoreTombstone(c, s, rec, id);
    }
    bool take_uuid = false;
    if (exists) {
        const bool other = s.has_uuid && !sf->UUID.empty() && sf->UUID != lf->UUID;
        if (other && lf->ServerID > 0 && lf->ServerID != sf->ServerID) {
            if (sf->ServerID <= 0 || sf->ServerID > lf->ServerID) return Outcome::Written;
        }
        take_uuid = other;
        for (const auto& ref : s.refs)
            if (IntAt(s, rec, ref.col).value_or(0) == 0)
                SetIntAt(s, rec, ref.col, IntAt(s, local.get(), ref.col).value_or(0));
    }
    if (rows)
        if (auto d = DeleteRows(c, *rows, id); !d) return Failed(texts.remove, d.error());
    if (exists) {
        auto st = c.cached(s.update_received);
        if (!st) return Failed(texts.update, st.error());
        db::Status b = db::bind_update(**st, *s.received, rec, true, id);
        if (b) b = (*st)->exec();
        if (!b) return Failed(texts.update, b.error());
        if (take_uuid)
            if (auto u =
                    db::exec(c, "UPDATE " + s.quoted + " SET \"uuid\" = ? WHERE \"id\" = ?", sf->UUID, id);
                !u)
                return Failed(texts.update, u.error());
    } else {
        auto st = c.cached(id > 0 ? s.insert_with_id : s.insert_new);
        if (!st) return Failed(texts.create, st.error());
        db::Status b = db::bind_insert(**st, *s.columns, rec, id > 0);
        if (b) b = (*st)->exec();
        if (!b) return Failed(texts.create, b.error());
        if (id <= 0) {
            id = c.last_insert_rowid();
            SetId(s, rec, id);
        }
    }
    if (rows)
        if (auto d = InsertRows(c, *rows, id, r.rows); !d) return Failed(texts.create, d.error());
    // A sent row written over by the service's version now reads as that
    // version: a later record of this exchange for it is no local edit.
    if (exists)
        if (auto sent = exchange.SentRows.find(id); sent != exchange.SentRows.end()) {
            Instance now = Make(s);
            auto again = ReadRow(c, s, id, now.get());
            if (!again) return Failed(texts.update, again.error());
            if (*again)
                sent->second = {RowDigest(s, now.get()), SyncOf(s, now.get())->UUID,
                                SyncOf(s, now.get())->Added};
        }
    return Outcome::Written;
}

// One transaction for the page. A record whose reference has no local row is
// stored with the reference 0 and mark 0, and so is every later record of the
// service's exchange (the run keeps the exchange unclean); then no page of it
// closes with the mark update.
db::Result<PageOutcome> WritePage(const Shape& s, const RowsOf* rows, std::string_view text, Sync& sync,
                                  SyncExchange& exchange) {
    auto parsed = json::parse(text);
    if (!parsed) {
        helpers::PrintErrorf("Write data unmarshal failed: %s", parsed.error());
        return std::unexpected(db::Error(parsed.error()));
    }
    std::vector<Received> page;
    if (!DecodePage(s, rows, *parsed, page)) return std::unexpected(db::Error("the page does not decode"));
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    bool clean = exchange.Clean, whole = true, stored = false;
    auto r = sync.DB->Database->write([&](db::Conn& c) -> db::Status {
        int64_t newest = 0, hold = 0;
        for (auto& rec : page) {
            db::SyncFields* sf = SyncOf(s, rec.rec.get());
            bool missing = ConvertDependencies(sync, s, rec.rec.get(), false).missing;
            if (rows) TranslateRowsDown(sync, *rows, rec.rows, missing);
            if (missing) clean = false;
            const int64_t received = sf->SyncTime;
            newest = std::max(newest, received);
            if (!clean || !whole) sf->SyncTime = 0;
            auto out = StoreReceived(c, s, rows, rec, exchange);
            if (!out) return std::unexpected(out.error());
            if (*out == Outcome::Deferred) whole = false;
            if ((*out == Outcome::Deferred || missing) && received > 0)
                hold = hold == 0 ? received : std::min(hold, received);
        }
        // An empty page, or one without marks, leaves the marks as they are.
        if (clean && whole && newest > 0)
            if (auto m = SetMarks(c, s, newest); !m) return m;
        if (hold > 0)
            if (auto m = HoldMarksBelow(c, s, hold); !m) return m;
        stored = true;
        return {};
    });
    if (!r) {
        if (stored) helpers::PrintErrorf(TextsOf(s.type).commit, r.error().text);
        return std::unexpected(r.error());
    }
    return clean == exchange.Clean && whole ? PageOutcome::Whole : PageOutcome::Partial;
}

}  // namespace tolva::services::syncrec
