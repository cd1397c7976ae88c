// The resource-handler template every service is built on. A service states
// what is its own in a resource description; the template does the rest:
// it takes the request's database, checks the caller's right for the action,
// decodes, validates, writes and re-reads inside one write transaction, runs
// the hooks and answers. Include from a service's .cpp only (it brings orm.h).
//
//   struct CurrencyResource {
//       using Record = Currency;
//       static constexpr std::string_view path = "/currencies";
//       static constexpr std::string_view entity = "Currency";    // rights key
//       static constexpr std::string_view not_found = "Currency not found";
//       static constexpr bool checks_rights = true;               // A/E/D in the handler
//       static db::Status validate(crud::Call&, Currency&);       // rules, first failure answers
//       static db::Status can_delete(crud::Call&, const Currency&);
//       static void status(db::Database&);                        // after every write
//   };
//   void Currency::Handler(api::Router& r) { crud::Routes<CurrencyResource>(r); }
//
// Optional members of a description (absent ones do nothing):
//   routes               crud::List | crud::Get | ... (default: all five)
//   list_where           condition and order of the list ("ORDER BY name")
//   list(Call&)          -> db::Result<std::vector<Record>>, a list of its own
//   prepare(Call&, R&)   after decoding, before validation (normalising)
//   validate(Call&, R&)  the rules of create and update
//   can_delete(Call&, const R&)
//   after_write(Call&, R&)  inside the transaction, after the row is stored
//   status(db::Database&)   after the commit of every write (setup checks)
//   rows, row_parent     a document's rows: `&R::Accounts` and the row's
//                        parent-id member (`&Row::JournalEntryTplID`); the
//                        rows are replaced with the document, read with it
//                        and removed with it
//   answer_deleted       the answer of a delete (default: an empty text)
//
// Inside a hook, TRY(expr) unwraps a std::expected or returns its error:
//   auto year = TRY(crud::Load<AccountingYears>(c, id));
//   TRY(db::update(c, year));
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/access/access.h"
#include "api/db/orm.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/request.h"

namespace tolva::services::crud {

namespace detail {
template <class T>
T value_of(std::expected<T, std::string>&& r) {
    return std::move(*r);
}
inline void value_of(std::expected<void, std::string>&&) {}
}  // namespace detail

// Unwraps a std::expected<T, std::string> (T or void) or returns its error from
// the enclosing function, which answers a std::expected itself.
#define TRY(...)                                                                                  \
    ({                                                                                            \
        auto tolva_try_ = (__VA_ARGS__);                                                          \
        if (!tolva_try_) return std::unexpected(std::move(tolva_try_).error());                   \
        ::tolva::services::crud::detail::value_of(std::move(tolva_try_));                         \
    })

inline std::unexpected<std::string> Fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

enum RouteSet : unsigned { List = 1, Get = 2, Create = 4, Update = 8, Delete = 16, All = 31 };

enum class Action { List, Get, Create, Update, Delete };

// The action letter of the rights an action needs.
constexpr std::string_view Letter(Action a) {
    switch (a) {
        case Action::Create:
            return "A";
        case Action::Update:
            return "E";
        case Action::Delete:
            return "D";
        default:
            return "V";
    }
}

// What a hook sees of the request it serves.
struct Call {
    api::Request& req;
    db::Conn& c;
    access::Access& acc;
    Action action;
};

// The text of the record layer when a write or delete names no live row.
inline constexpr std::string_view kRecordNotFound = "record not found";

// The live row with that id, or `not_found` as the error.
template <db::StoredRecord T>
db::Result<T> Load(db::Conn& c, int64_t id, std::string_view not_found = kRecordNotFound) {
    auto found = db::find<T>(c, id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return Fail(not_found);
    return std::move(**found);
}

// Removes a row as every synchronised entity does: once synchronised
// (ServerID above 0) it is saved once more and soft-deleted, so that the
// deletion travels; otherwise it is deleted for good.
template <db::StoredRecord T>
db::Status Remove(db::Conn& c, T& rec) {
    if constexpr (db::has_sync_field<T>(db::SyncField::ServerID) && db::soft_deletes<T>) {
        if (db::sync_of(rec)->ServerID > 0) {
            TRY(db::update(c, rec));
            TRY(db::soft_delete<T>(c, db::id_of(rec)));
            return {};
        }
    }
    TRY(db::hard_delete<T>(c, db::id_of(rec)));
    return {};
}

// The column of a row type's parent-id member.
template <db::StoredRecord Row, class M>
std::string_view ParentColumn(M Row::*member) {
    return db::column_of<Row>(member);
}

// The rows of one document, in stored order.
template <db::StoredRecord Row, class M>
db::Result<std::vector<Row>> LoadRows(db::Conn& c, M Row::*parent, int64_t id) {
    static const std::string where = std::string(ParentColumn<Row>(parent)) + " = ? ORDER BY id";
    return db::select<Row>(c, where, id);
}

// Replaces a document's rows by `rows` (given new ids, linked to the document).
template <db::StoredRecord Row, class M>
db::Status ReplaceRows(db::Conn& c, M Row::*parent, int64_t id, std::vector<Row>& rows) {
    static const std::string where = std::string(ParentColumn<Row>(parent)) + " = ?";
    TRY(db::hard_delete_where<Row>(c, where, id));
    for (auto& row : rows) {
        db::set_id(row, 0);
        row.*parent = static_cast<M>(id);
        TRY(db::insert(c, row));
    }
    return {};
}

// The rows of every listed document in one read each, attached in order.
template <db::StoredRecord T, db::StoredRecord Row, class M>
db::Status AttachRows(db::Conn& c, std::vector<T>& docs, std::vector<Row> T::*rows, M Row::*parent) {
    if (docs.empty()) return {};
    auto all = TRY(db::select<Row>(c));
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < docs.size(); ++i) at[db::id_of(docs[i])] = i;
    for (auto& row : all)
        if (auto it = at.find(static_cast<int64_t>(row.*parent)); it != at.end())
            (docs[it->second].*rows).push_back(std::move(row));
    return {};
}

template <class R>
class Resource {
  public:
    using T = typename R::Record;

    static void list(api::Request& req, api::Response& w) {
        auto h = RequestDatabase(req, w);
        if (!h) return;
        auto acc = access::ForRequest(req);
        auto rows = h->Database->read([&](db::Conn& c) -> db::Result<std::vector<T>> {
            Call call{req, c, acc, Action::List};
            std::vector<T> out;
            if constexpr (requires { R::list(call); }) {
                out = TRY(R::list(call));
            } else if constexpr (requires { R::list_where; }) {
                out = TRY(db::select<T>(c, R::list_where));
            } else {
                out = TRY(db::select<T>(c));
            }
            if constexpr (requires { R::rows; }) TRY(AttachRows(c, out, R::rows, R::row_parent));
            return out;
        });
        if (!rows) return models::APIResult{}.SetError(w, rows.error());
        models::APIResult{}.SetSuccess(w, *rows);
    }

    static void get(api::Request& req, api::Response& w) {
        auto h = RequestDatabase(req, w);
        if (!h) return;
        auto rec = h->Database->read([&](db::Conn& c) { return read(c, PathID(req), not_found()); });
        if (!rec) return models::APIResult{}.SetError(w, rec.error());
        models::APIResult{}.SetSuccess(w, *rec);
    }

    static void create(api::Request& req, api::Response& w) { save(req, w, Action::Create); }
    static void update(api::Request& req, api::Response& w) { save(req, w, Action::Update); }

    static void delete_(api::Request& req, api::Response& w) {
        auto h = RequestDatabase(req, w);
        if (!h) return;
        auto acc = access::ForRequest(req);
        auto removed = h->Database->write([&](db::Conn& c) -> db::Status {
            // An unknown id answers before any rights are checked.
            T rec = TRY(Load<T>(c, PathID(req)));
            Call call{req, c, acc, Action::Delete};
            TRY(checkRights(call));
            if constexpr (requires { R::can_delete(call, rec); }) TRY(R::can_delete(call, rec));
            if constexpr (requires { R::rows; }) {
                static const std::string where =
                    std::string(ParentColumn<RowType>(R::row_parent)) + " = ?";
                TRY(db::hard_delete_where<RowType>(c, where, db::id_of(rec)));
            }
            return Remove(c, rec);
        });
        if (!removed) return models::APIResult{}.SetError(w, removed.error());
        afterCommit(*h->Database);
        if constexpr (requires { R::answer_deleted; })
            models::APIResult{}.SetSuccess(w, R::answer_deleted);
        else
            models::APIResult{}.SetSuccess(w, std::string());
    }

    // The description's routes: `path` and `path/{id}`.
    static void Routes(api::Router& r) {
        constexpr unsigned set = routesOf();
        const std::string base(R::path), one = base + "/{id:[0-9]+}";
        if (set & List) r.get(base, &list);
        if (set & Create) r.post(base, &create);
        if (set & Get) r.get(one, &get);
        if (set & Update) r.put(one, &update);
        if (set & Delete) r.del(one, &delete_);
    }

  private:
    template <class X>
    struct RowOf {
        using type = void;
    };
    template <class X>
    requires requires { X::rows; }
    struct RowOf<X> {
        using type = typename std::remove_cvref_t<decltype(std::declval<T&>().*(X::rows))>::value_type;
    };
    using RowType = typename RowOf<R>::type;

    static constexpr unsigned routesOf() {
        if constexpr (requires { R::routes; })
            return R::routes;
        else
            return All;
    }

    static std::string_view not_found() {
        if constexpr (requires { R::not_found; })
            return R::not_found;
        else
            return kRecordNotFound;
    }

    static db::Status checkRights(Call& call) {
        if constexpr (requires { R::checks_rights; }) {
            if constexpr (R::checks_rights) {
                call.acc.SetEntityNameManually(std::string(R::entity));
                return call.acc.HasAccess(Letter(call.action));
            }
        }
        return {};
    }

    static db::Result<T> read(db::Conn& c, int64_t id, std::string_view missing) {
        T rec = TRY(Load<T>(c, id, missing));
        if constexpr (requires { R::rows; }) rec.*(R::rows) = TRY(LoadRows(c, R::row_parent, id));
        return rec;
    }

    static void afterCommit(db::Database& database) {
        if constexpr (requires { R::status(database); }) R::status(database);
    }

    static void save(api::Request& req, api::Response& w, Action action) {
        auto h = RequestDatabase(req, w);
        if (!h) return;
        T rec{};
        if (auto d = json::decode(req.body, rec); !d) return models::APIResult{}.SetError(w, d.error());
        if (action == Action::Create) {
            db::set_id(rec, 0);
            if constexpr (db::has_sync<T>) *db::sync_of(rec) = {};
        } else {
            db::set_id(rec, PathID(req));
        }
        auto acc = access::ForRequest(req);
        auto stored = h->Database->write([&](db::Conn& c) -> db::Result<T> {
            Call call{req, c, acc, action};
            TRY(checkRights(call));
            if constexpr (requires { R::prepare(call, rec); }) R::prepare(call, rec);
            if constexpr (requires { R::validate(call, rec); }) TRY(R::validate(call, rec));
            if (action == Action::Create)
                TRY(db::insert(c, rec));
            else
                TRY(db::update(c, rec));
            if constexpr (requires { R::rows; })
                TRY(ReplaceRows(c, R::row_parent, db::id_of(rec), rec.*(R::rows)));
            if constexpr (requires { R::after_write(call, rec); }) TRY(R::after_write(call, rec));
            return read(c, db::id_of(rec), kRecordNotFound);
        });
        if (!stored) return models::APIResult{}.SetError(w, stored.error());
        afterCommit(*h->Database);
        models::APIResult{}.SetSuccess(w, *stored);
    }
};

template <class R>
void Routes(api::Router& r) {
    Resource<R>::Routes(r);
}

}  // namespace tolva::services::crud
