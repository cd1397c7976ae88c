// The hooks of the 55 synchronised services, their order, the id maps and
// the reading of pending local changes.
#include "api/services/sync/hooks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/models/db.h"
#include "api/services/entity_registry.h"
#include "api/services/sync/hooks_impl.h"

namespace tolva::services {
namespace syncrec {

// A tree's local-to-server map leaves out rows without a server id; a
// reference to one goes up as 0 all the same, but is then not told apart
// from a missing row, so such rows enter it with 0 as everywhere.
void MapIds(const Shape& s, std::map<int64_t, int64_t>& m, bool localToServer, Sync& sync, bool) {
    if (!sync.DB || !sync.DB->Database) return;
    (void)sync.DB->Database->read([&](db::Conn& c) -> db::Status {
        return db::query_each(c, "SELECT \"id\", \"server_id\" FROM " + s.quoted,
                              [&](const db::Statement& row) {
                                  const int64_t id = row.int64(0), server = row.int64(1);
                                  if (localToServer)
                                      m[id] = server;
                                  else if (server > 0)
                                      m[server] = id;
                              });
    });
}

namespace {

constexpr int64_t kUploadCap = 500;

// The pending rows of a table: never synchronised, or edited after the
// watermark and not among the rows of the cursor's second that went up
// already; the oldest edits first, and within one second by id, so that when
// the cap cuts, the rows left out were all edited no earlier than those sent,
// and the watermark (with the cursor inside a second cut through) held below
// the first of them lets every later read make progress. Three arms, each
// searched through the index of its condition, so that a read costs what it
// finds and not what the table holds. Binds: watermark, cursor second, cursor id.
std::string PendingOf(const std::string& select, bool ordered = true) {
    return select + " WHERE \"server_id\" IS NULL UNION ALL " + select +
           " WHERE \"server_id\" = 0 UNION ALL " + select +
           " WHERE \"edited\" > ? AND \"server_id\" <> 0 AND NOT (\"edited\" = ? AND \"id\" <= ?)" +
           (ordered ? " ORDER BY \"edited\", \"id\"" : "");
}

db::Result<std::optional<std::string>> Setting(db::Conn& c, const std::string& name) {
    auto v = db::query_one<std::string>(
        c, "SELECT \"value\" FROM \"configurations\" WHERE \"name\" = ? LIMIT 1", name);
    if (!v) return std::unexpected(v.error());
    return *v;
}

bool WholeInt(std::string_view t, int64_t& out);

// The service's upload watermark: 0 when it has none (never exchanged). One
// that cannot be read is an error, not 0: that would send every row again.
db::Result<int64_t> Watermark(db::Conn& c, std::string_view service) {
    auto t = Setting(c, std::string(service) + "-local-time");
    if (!t) return std::unexpected(t.error());
    int64_t out = 0;
    if (!*t) return out;
    if (!WholeInt(**t, out))
        return std::unexpected(
            db::Error("the upload watermark of " + std::string(service) + " is unreadable"));
    return out;
}

bool WholeInt(std::string_view t, int64_t& out) {
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return !t.empty() && ec == std::errc() && end == t.data() + t.size();
}

struct Cursor {
    int64_t second = 0, id = 0;
};

// "<second>:<id>"; anything else is no cursor.
Cursor StoredCursor(db::Conn& c, std::string_view service) {
    auto stored = Setting(c, std::string(service) + "-local-cursor");
    if (!stored || !*stored) return {};
    const auto& t = *stored;
    const auto colon = t->find(':');
    if (colon == std::string::npos) return {};
    Cursor out;
    const std::string_view text(*t);
    if (!WholeInt(text.substr(0, colon), out.second) || !WholeInt(text.substr(colon + 1), out.id)) return {};
    return out;
}

}  // namespace

namespace {

// The rows that went up unchanged since: "<id>:<digest>" pairs separated by
// commas; anything unreadable is left out (the row then simply goes again).
std::map<int64_t, uint64_t> StoredSent(db::Conn& c, std::string_view service) {
    std::map<int64_t, uint64_t> out;
    auto stored = Setting(c, std::string(service) + "-local-sent");
    if (!stored || !*stored) return out;
    std::string_view rest(**stored);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t colon = item.find(':');
        int64_t id = 0;
        uint64_t digest = 0;
        if (colon == std::string_view::npos || !WholeInt(item.substr(0, colon), id)) continue;
        const std::string_view d = item.substr(colon + 1);
        const auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), digest);
        if (ec == std::errc() && end == d.data() + d.size()) out[id] = digest;
    }
    return out;
}

}  // namespace

// Up to 500 pending rows (PendingOf), less those that went up already and
// read as they were sent then (what was sent is remembered: edit times are
// whole seconds, so a row edited in the second of an earlier read is pending
// by its time though the service has it). The watermark that the run stores
// afterwards is held below the edit time of every row that must go again: a
// row past the cap, and a row whose reference went up as 0 because its target
// had no server id yet. When the cap cuts through a second that is over, a
// cursor keeps the rows of that second sent (and not held) from being picked
// again, so that more rows than the cap edited in one second all go up over a
// few runs.
db::Result<SyncExchange> ReadPending(const Shape& s, const RowsOf* rows, SyncInfo& info, Sync& sync) {
    SyncExchange ex;
    ex.Service = std::string(s.type);
    ex.ReadTimestamp = db::now_unix();
    // A row edited in the second of the read after it is sent by the next
    // run: its digest then differs from the one sent.
    ex.LocalTimestamp = ex.ReadTimestamp - 1;
    // The service's own maps are read afresh: an exchange earlier in the run
    // may have given its rows server ids since they were built.
    sync.DependenciesMap.erase(std::string(s.type) + "LS");
    sync.DependenciesMap.erase(std::string(s.type) + "SL");
    info.Records = "[]";
    info.RecordsCount = 0;
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    json::Writer w;
    int64_t count = 0;
    auto r = sync.DB->Database->read([&](db::Conn& c) -> db::Status {
        auto watermark = Watermark(c, s.type);
        if (!watermark) return std::unexpected(watermark.error());
        const int64_t mark = *watermark;
        const Cursor cursor = StoredCursor(c, s.type);
        ex.Watermark = mark;
        ex.CursorSecond = cursor.second;
        ex.CursorId = cursor.id;
        ex.SentBefore = StoredSent(c, s.type);
        // Enough rows to fill the cap past the unchanged ones, and one more:
        // the first row left out.
        const int64_t limit = kUploadCap + static_cast<int64_t>(ex.SentBefore.size()) + 1;
        auto st = c.prepare(PendingOf(s.select) + " LIMIT " + std::to_string(limit));
        if (!st) return std::unexpected(st.error());
        if (auto b = db::bind_all(*st, 1, mark, cursor.second, cursor.id); !b) return b;
        // The last row sent, and the first row of its second held to go again.
        int64_t last_edited = 0, last_id = 0, first_held_in_second = 0;
        std::optional<int64_t> left;  // the edit time of the first row left out
        w.begin_array();
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            Instance rec = Make(s);
            db::read_columns(*st, *s.columns, rec.get());
            db::SyncFields* sf = SyncOf(s, rec.get());
            const int64_t id = IdOf(s, rec.get()), edited = sf->Edited;
            const uint64_t digest = RowDigest(s, rec.get());
            if (auto before = ex.SentBefore.find(id);
                sf->ServerID > 0 && before != ex.SentBefore.end() && before->second == digest) {
                ex.Unchanged[id] = edited;
                continue;
            }
            if (count == kUploadCap) {
                left = edited;
                ex.CutAtCap = true;
                break;
            }
            const bool deleted = sf->Deleted.has_value();
            auto& sent = ex.SentRows[id];
            sent = {digest, sf->UUID, sf->Added, edited, false};
            if (deleted) sf->IsDeleted = 1;
            const Converted converted = ConvertDependencies(sync, s, rec.get(), true);
            bool held = converted.pending;
            if (converted.pending_self) ex.HeldOnSelf.insert(id);
            if (!rows) {
                db::write_record(w, *s.json, rec.get());
            } else {
                struct Ctx {
                    db::Conn& c;
                    Sync& sync;
                    const RowsOf& rows;
                    int64_t id;
                    bool deleted;
                    bool& held;
                    db::Status status;
                } ctx{c, sync, *rows, id, deleted, held, {}};
                db::write_record_with(
                    w, *s.json, rec.get(),
                    [](void* p, std::string_view key, json::Writer& out) {
                        auto& x = *static_cast<Ctx*>(p);
                        if (key != x.rows.key) return false;
                        x.status = WriteRowsUp(x.c, x.sync, x.rows, x.id, x.deleted, x.held, out);
                        return true;
                    },
                    &ctx);
                if (!ctx.status) return ctx.status;
            }
            if (edited != last_edited) first_held_in_second = 0;
            if (held) {
                sent.held = true;
                ex.LocalTimestamp = std::min(ex.LocalTimestamp, edited - 1);
                if (first_held_in_second == 0) first_held_in_second = id;
            }
            last_edited = edited;
            last_id = id;
            ++count;
        }
        w.end_array();
        if (!left) return {};
        ex.LocalTimestamp = std::min(ex.LocalTimestamp, *left - 1);
        if (*left == last_edited && *left < ex.ReadTimestamp - 1) {
            ex.LocalCursorSecond = *left;
            ex.LocalCursorId = first_held_in_second ? first_held_in_second - 1 : last_id;
        }
        return {};
    });
    if (!r) return std::unexpected(r.error());
    if (!w.ok()) return std::unexpected(db::Error(w.error()));
    info.Records = w.take();
    info.RecordsCount = count;
    return ex;
}

// The pending rows counted through the indexes of PendingOf, less those that
// went up unchanged since.
db::Result<int64_t> CountPending(const Shape& s, Sync& sync) {
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    return sync.DB->Database->read([&](db::Conn& c) -> db::Result<int64_t> {
        auto mark = Watermark(c, s.type);
        if (!mark) return std::unexpected(mark.error());
        const Cursor cursor = StoredCursor(c, s.type);
        auto n = db::query_one<int64_t>(
            c, "SELECT count(*) FROM (" + PendingOf("SELECT \"id\" FROM " + s.quoted, false) + ")", *mark,
            cursor.second, cursor.id);
        if (!n) return std::unexpected(n.error());
        int64_t pending = n->value_or(0);
        for (const auto& [id, digest] : StoredSent(c, s.type)) {
            Instance rec = Make(s);
            auto found = ReadRow(c, s, id, rec.get());
            if (!found) return std::unexpected(found.error());
            if (!*found) continue;
            const db::SyncFields* sf = SyncOf(s, rec.get());
            const bool by_clock = sf->ServerID <= 0 ||
                                  (sf->Edited > *mark && !(sf->Edited == cursor.second && id <= cursor.id));
            if (sf->ServerID > 0 && by_clock && RowDigest(s, rec.get()) == digest) --pending;
        }
        return pending;
    });
}

}  // namespace syncrec

namespace {

constexpr size_t kServices = 55;

const std::array<std::string_view, kServices>& Order() {
    static const std::array<std::string_view, kServices> order = [] {
        std::array<std::string_view, kServices> o{};
        for (const auto& e : Entities())
            if (e.sync > 0 && static_cast<size_t>(e.sync) <= kServices)
                o[static_cast<size_t>(e.sync) - 1] = e.type;
        return o;
    }();
    return order;
}

enum class Kind { Flat, Tree, Document };

struct Member {
    const syncrec::Shape* shape = nullptr;
    const syncrec::RowsOf* rows = nullptr;
    Kind kind = Kind::Flat;
};

const Member& MemberAt(size_t place) {
    static const std::array<Member, kServices> members = [] {
        std::array<Member, kServices> m{};
        for (size_t i = 0; i < kServices; ++i) {
            const std::string_view name = Order()[i];
            m[i].shape = syncrec::ShapeOf(name);
            m[i].rows = syncrec::DocumentRowsOf(name);
            m[i].kind = (name == "Accounts" || name == "CashFlowStatements") ? Kind::Tree
                        : m[i].rows                                          ? Kind::Document
                                                                             : Kind::Flat;
        }
        return m;
    }();
    return members[place];
}

template <size_t I>
db::Result<SyncExchange> GetSyncDataAt(SyncInfo& info, Sync& sync) {
    const Member& m = MemberAt(I);
    auto ex = syncrec::ReadPending(*m.shape, m.rows, info, sync);
    // The tree's pages are written from maps built afresh.
    if (m.kind == Kind::Tree) sync.DependenciesMap.clear();
    return ex;
}

template <size_t I>
void GetSyncMapAt(std::map<int64_t, int64_t>& m, bool localToServer, Sync& sync) {
    const Member& member = MemberAt(I);
    syncrec::MapIds(*member.shape, m, localToServer, sync, member.kind == Kind::Tree);
}

template <size_t I>
db::Result<PageOutcome> WriteSyncDataAt(const nlohmann::json& text, Sync& sync, SyncExchange& exchange) {
    const Member& m = MemberAt(I);
    if (m.kind == Kind::Tree) return syncrec::WriteTree(*m.shape, text, sync, exchange);
    return syncrec::WritePage(*m.shape, m.rows, text, sync, exchange);
}

template <size_t... I>
constexpr std::array<SyncHooks, sizeof...(I)> MakeHooks(std::index_sequence<I...>) {
    return {SyncHooks{&GetSyncDataAt<I>, &GetSyncMapAt<I>, &WriteSyncDataAt<I>}...};
}

constexpr std::array<SyncHooks, kServices> kHooks = MakeHooks(std::make_index_sequence<kServices>{});

}  // namespace

db::Result<int64_t> CountPending(std::string_view service, Sync& sync) {
    const auto& order = Order();
    for (size_t i = 0; i < kServices; ++i)
        if (order[i] == service && MemberAt(i).shape) return syncrec::CountPending(*MemberAt(i).shape, sync);
    return 0;
}

std::string PendingStatement(std::string_view service) {
    const syncrec::Shape* s = HooksOf(service) ? syncrec::ShapeOf(service) : nullptr;
    return s ? syncrec::PendingOf(s->select) + " LIMIT " + std::to_string(syncrec::kUploadCap + 1)
             : std::string();
}

const SyncHooks* HooksOf(std::string_view service) {
    const auto& order = Order();
    for (size_t i = 0; i < kServices; ++i)
        if (order[i] == service && MemberAt(i).shape) return &kHooks[i];
    return nullptr;
}

std::span<const std::string_view> SyncOrder() {
    return Order();
}

std::span<const std::string_view> InitialSyncOrder() {
    static constexpr std::array<std::string_view, 6> kInitial = {"Company", "Department",     "Location",
                                                                 "Staff",   "NumberSequence", "Users"};
    return kInitial;
}

}  // namespace tolva::services
