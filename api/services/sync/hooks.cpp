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
#include "api/services/sync/derived.h"
#include "api/services/sync/hooks_impl.h"
#include "api/services/sync/protocol.h"
#include "api/services/sync/revisions.h"
#include "api/services/sync/versions.h"

namespace tolva::services {
namespace syncrec {

// The id pairs of a table: rows without a server id enter the
// local-to-server map with 0, as everywhere (a record linking to one waits).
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

// A pending row that goes up: rows a confirmation makes never do (derived.h).
std::string PendingCondition(const Shape& s) {
    std::string out(kPendingRow);
    if (const std::string_view derived = DerivedRows(s.type); !derived.empty())
        out += " AND NOT " + std::string(derived);
    return out;
}

// The pending rows of a table, the oldest revision first, each with its
// revision and whether it waits for what made it (WaitsToGoUp); searched
// through the index of pending rows, so that a read costs what it finds and
// not what the table holds.
std::string PendingOf(const Shape& s) {
    const std::string from = " FROM " + s.quoted;
    const std::string_view waits = WaitsToGoUp(s.type);
    return s.select.substr(0, s.select.size() - from.size()) + ", \"revision\", \"sent_revision\", " +
           (waits.empty() ? std::string("0") : "(" + std::string(waits) + ")") + from + " WHERE " +
           PendingCondition(s) + " ORDER BY \"revision\"";
}

}  // namespace

// Up to 500 pending rows, translated to server ids, marked sent at their
// revision in the same write transaction (so that what may be on the
// service is known before it goes). A row whose link points to a row that
// has no server id yet waits: it is not sent (a placeholder would be taken
// by the service as "points nowhere"); when the link is to its own service,
// the run exchanges the service again once the target has gone up. So does
// a row that waits for the version of what made it (WaitsToGoUp). A
// deletion of a row that never went up has nothing to tell the service and
// is acknowledged here.
db::Result<SyncExchange> ReadPending(const Shape& s, const RowsOf* rows, SyncInfo& info, Sync& sync) {
    SyncExchange ex;
    ex.Service = std::string(s.type);
    ex.ReadTimestamp = db::now_unix();
    ex.LocalTimestamp = ex.ReadTimestamp - 1;
    // The service's own maps are read afresh: an exchange earlier in the run
    // may have given its rows server ids since they were built.
    sync.DependenciesMap.erase(std::string(s.type) + "LS");
    sync.DependenciesMap.erase(std::string(s.type) + "SL");
    sync.DependenciesMap.erase(std::string(s.type) + "SLD");
    info.Records = "[]";
    info.RecordsCount = 0;
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    json::Writer w;
    int64_t count = 0;
    auto r = sync.DB->Database->write([&](db::Conn& c) -> db::Status {
        ex.SentRows.clear();
        ex.HeldOnSelf.clear();
        ex.Unconfirmed.clear();
        ex.CutAtCap = false;
        w = json::Writer();
        count = 0;
        auto st = c.prepare(PendingOf(s));
        if (!st) return std::unexpected(st.error());
        const int revision_col = static_cast<int>(s.columns->columns.size());
        std::vector<std::pair<int64_t, int64_t>> sent, quiet;  // (id, revision)
        std::vector<std::string> said;                         // each sent row as sent; "" for a deletion
        w.begin_array();
        for (;;) {
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            Instance rec = Make(s);
            db::read_columns(*st, *s.columns, rec.get());
            const int64_t revision = st->int64(revision_col), sent_before = st->int64(revision_col + 1);
            db::SyncFields* sf = SyncOf(s, rec.get());
            const int64_t id = IdOf(s, rec.get());
            const bool deleted = sf->Deleted.has_value();
            if (deleted && sf->ServerID <= 0 && sent_before == 0) {
                quiet.emplace_back(id, revision);
                continue;
            }
            if (!s.has_uuid && sf->ServerID <= 0 && sent_before > 0) {
                ex.Unconfirmed.insert(id);
                continue;
            }
            SyncExchange::Sent identity{revision, sf->UUID, sf->Added};
            if (deleted) sf->IsDeleted = 1;
            const Converted converted = ConvertDependencies(sync, s, rec.get(), true);
            bool waits = converted.pending || st->int64(revision_col + 2) != 0;
            json::Writer one;
            if (!rows) {
                db::write_record(one, *s.json, rec.get());
            } else {
                struct Ctx {
                    db::Conn& c;
                    Sync& sync;
                    const RowsOf& rows;
                    int64_t id;
                    bool deleted;
                    bool& waits;
                    db::Status status;
                } ctx{c, sync, *rows, id, deleted, waits, {}};
                db::write_record_with(
                    one, *s.json, rec.get(),
                    [](void* p, std::string_view key, json::Writer& out) {
                        auto& x = *static_cast<Ctx*>(p);
                        if (key != x.rows.key) return false;
                        x.status = WriteRowsUp(x.c, x.sync, x.rows, x.id, x.deleted, x.waits, out);
                        return true;
                    },
                    &ctx);
                if (!ctx.status) return ctx.status;
            }
            if (waits) {
                if (converted.pending_self) ex.HeldOnSelf.insert(id);
                continue;
            }
            if (count == kUploadCap) {
                ex.CutAtCap = true;
                break;
            }
            if (!one.ok()) return std::unexpected(db::Error(one.error()));
            w.raw(one.str());
            ex.SentRows[id] = std::move(identity);
            sent.emplace_back(id, revision);
            said.push_back(deleted ? std::string() : std::string(one.str()));
            ++count;
        }
        w.end_array();
        st->reset();
        for (const auto& [id, revision] : sent)
            if (auto m = MarkSent(c, s, id, revision); !m) return m;
        ex.SentVersionsFirst = 0;
        ex.SentVersionsLast = -1;
        for (size_t i = 0; i < sent.size(); ++i) {
            if (said[i].empty()) continue;
            auto entry = RecordSent(c, s, sent[i].first, sent[i].second, said[i]);
            if (!entry) return std::unexpected(entry.error());
            if (ex.SentVersionsFirst == 0) ex.SentVersionsFirst = *entry;
            ex.SentVersionsLast = *entry;
        }
        if (ex.SentVersionsFirst > 0)
            if (auto p = PruneSent(c, s, ex.SentVersionsFirst); !p) return p;
        for (const auto& [id, revision] : quiet)
            if (auto a = Acknowledge(c, s, id, revision); !a) return a;
        return {};
    });
    if (!r) return std::unexpected(r.error());
    if (!w.ok()) return std::unexpected(db::Error(w.error()));
    info.Records = w.take();
    info.RecordsCount = count;
    return ex;
}

// The pending rows, counted through the index of pending rows.
db::Result<int64_t> CountPending(const Shape& s, Sync& sync) {
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    return sync.DB->Database->read([&](db::Conn& c) -> db::Result<int64_t> {
        auto n = db::query_one<int64_t>(
            c, "SELECT count(*) FROM " + s.quoted + " WHERE " + PendingCondition(s));
        if (!n) return std::unexpected(n.error());
        return n->value_or(0);
    });
}

// The service holds what this exchange sent: its rows are acknowledged at
// the revision they went up with (a row changed since stays pending), and
// the versions it sent are no longer in doubt.
db::Status AcknowledgeSent(db::Conn& c, const Shape& s, const SyncExchange& ex) {
    for (const auto& [id, sent] : ex.SentRows)
        if (auto a = Acknowledge(c, s, id, sent.revision); !a) return a;
    return ResolveSent(c, ex.SentVersionsFirst, ex.SentVersionsLast);
}

db::Status AcknowledgeSent(const Shape& s, Sync& sync, const SyncExchange& ex) {
    if (ex.SentRows.empty()) return {};
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    return sync.DB->Database->write([&](db::Conn& c) -> db::Status { return AcknowledgeSent(c, s, ex); });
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

template <size_t I>
db::Status AcknowledgeAt(Sync& sync, const SyncExchange& exchange) {
    return syncrec::AcknowledgeSent(*MemberAt(I).shape, sync, exchange);
}

template <size_t... I>
constexpr std::array<SyncHooks, sizeof...(I)> MakeHooks(std::index_sequence<I...>) {
    return {SyncHooks{&GetSyncDataAt<I>, &GetSyncMapAt<I>, &WriteSyncDataAt<I>, &AcknowledgeAt<I>}...};
}

constexpr std::array<SyncHooks, kServices> kHooks = MakeHooks(std::make_index_sequence<kServices>{});

}  // namespace

db::Result<int64_t> CountPending(std::string_view service, Sync& sync) {
    const auto& order = Order();
    for (size_t i = 0; i < kServices; ++i)
        if (order[i] == service && MemberAt(i).shape) return syncrec::CountPending(*MemberAt(i).shape, sync);
    return 0;
}

db::Status ForgetUnconfirmed(std::string_view service, Sync& sync, const std::set<int64_t>& ids) {
    const syncrec::Shape* s = HooksOf(service) ? syncrec::ShapeOf(service) : nullptr;
    if (!s || ids.empty()) return {};
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    return sync.DB->Database->write([&](db::Conn& c) -> db::Status {
        for (int64_t id : ids)
            if (auto r = syncrec::Run(c,
                                      "UPDATE " + s->quoted +
                                          " SET \"sent_revision\" = 0 WHERE \"id\" = ? AND "
                                          "coalesce(\"server_id\", 0) <= 0",
                                      id);
                !r)
                return r;
        return {};
    });
}

db::Status SettleSent(Sync& sync, const SyncExchange& exchange) {
    if (exchange.SentVersionsFirst <= 0) return {};
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    return sync.DB->Database->write([&](db::Conn& c) {
        return syncrec::ResolveSent(c, exchange.SentVersionsFirst, exchange.SentVersionsLast);
    });
}

db::Status ForgetLongHeld(const std::set<std::string>& services, Sync& sync, int64_t started) {
    if (!sync.DB || !sync.DB->Database) return std::unexpected(db::Error("no company database is open"));
    const int64_t before = started - LongestHeldSeconds();
    // Nearly every run finds none: it writes nothing then.
    auto any = sync.DB->Database->read([&](db::Conn& c) {
        return syncrec::RunOne(c, "SELECT 1 FROM \"sync_sent_versions\" WHERE \"made\" < ? LIMIT 1", before);
    });
    if (!any) return std::unexpected(any.error());
    if (!*any) return {};
    return sync.DB->Database->write([&](db::Conn& c) -> db::Status {
        for (const auto& service : services)
            if (const syncrec::Shape* s = HooksOf(service) ? syncrec::ShapeOf(service) : nullptr)
                if (auto r = syncrec::DropLongHeld(c, *s, before); !r) return r;
        return {};
    });
}

std::string PendingStatement(std::string_view service) {
    const syncrec::Shape* s = HooksOf(service) ? syncrec::ShapeOf(service) : nullptr;
    return s ? syncrec::PendingOf(*s) + " LIMIT " + std::to_string(syncrec::kUploadCap + 1) : std::string();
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
