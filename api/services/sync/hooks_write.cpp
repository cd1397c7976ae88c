// Writing received pages: the flat members and the documents with rows.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/helpers/log.h"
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

// A row sent in this exchange was edited since the read when it no longer
// reads as it did then (an edit within the read's second keeps its edit
// time); any other, when it was edited in or after the read's second (had
// it been edited before, it would have gone up).
bool EditedSinceRead(const SyncExchange& ex, const Shape& s, int64_t id, void* local, int64_t edited) {
    if (auto it = ex.SentRows.find(id); it != ex.SentRows.end())
        return RowDigest(s, local) != it->second.digest;
    return ex.ReadTimestamp > 0 && edited >= ex.ReadTimestamp;
}

}  // namespace

// The row keeps what it has when the record is not to be written over it:
// an update of a row edited here since the run read its table waits for the
// next run (taking only the server id the row lacked, so that it is not sent
// as new again); and a reference the record carries as 0 does not clear one
// the row has.
db::Result<Outcome> StoreReceived(db::Conn& c, const Shape& s, const RowsOf* rows, Received& r,
                                  const SyncExchange& exchange) {
    const StoreTexts texts = TextsOf(s.type);
    void* rec = r.rec.get();
    db::SyncFields* sf = SyncOf(s, rec);
    int64_t id = IdOf(s, rec);
    if (sf->IsDeleted == 1) {
        if (rows)
            if (auto d = DeleteRows(c, *rows, id); !d) return Failed(texts.remove, d.error());
        if (id != 0)
            if (auto d = db::hard_delete_row(c, s.table, id); !d) return Failed(texts.remove, d.error());
        return Outcome::Written;
    }
    bool exists = false;
    if (id > 0) {
        Instance local = Make(s);
        auto found = ReadRow(c, s, id, local.get());
        if (!found) return Failed(texts.update, found.error());
        exists = *found;
        if (exists) {
            db::SyncFields* lf = SyncOf(s, local.get());
            if (EditedSinceRead(exchange, s, id, local.get(), lf->Edited)) {
                if (lf->ServerID == 0 && sf->ServerID > 0)
                    if (auto u = db::exec(c, "UPDATE " + s.quoted + " SET \"server_id\" = ? WHERE \"id\" = ?",
                                          sf->ServerID, id);
                        !u)
                        return Failed(texts.update, u.error());
                return Outcome::Deferred;
            }
            for (const auto& ref : s.refs)
                if (IntAt(s, rec, ref.col).value_or(0) == 0)
                    SetIntAt(s, rec, ref.col, IntAt(s, local.get(), ref.col).value_or(0));
        }
    }
    if (rows)
        if (auto d = DeleteRows(c, *rows, id); !d) return Failed(texts.remove, d.error());
    if (exists) {
        auto st = c.cached(s.update_received);
        if (!st) return Failed(texts.update, st.error());
        db::Status b = db::bind_update(**st, *s.received, rec, true, id);
        if (b) b = (*st)->exec();
        if (!b) return Failed(texts.update, b.error());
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
