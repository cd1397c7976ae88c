// The resource-handler template every service is built on. A service states
// what is its own in a resource description; the template does the rest:
// it takes the request's database, checks the caller's right for the action,
// decodes, validates, writes and re-reads inside one write transaction, runs
// the hooks and answers. Include from a service's .cpp only (it brings orm.h).
//
// Naming: our own helpers (record layer, templates, local functions of a
// service) are snake_case like the record layer (find, remove_where,
// try_value); the system's own names are kept as given, in their case, for
// handler methods, record types and members and the functions other parts
// call by name (Handler, GetTaxRate, CheckStatus). A new function takes the
// first style unless it is one of the system's named ones.
//
//   struct CurrencyResource {
//       using Record = Currency;
//       static constexpr std::string_view path = "/currencies";  // its entity: access::EntityOfPath
//       static constexpr std::string_view not_found = "Currency not found";
//       static constexpr bool checks_rights = true;               // A/E/D in the handler
//       static db::Status validate(crud::Call&, Currency&);       // rules, first failure answers
//       static db::Status can_delete(crud::Call&, const Currency&);
//       static void status(db::Database&);                        // after every write
//   };
//   void Currency::Handler(api::Router& r) { crud::Routes<CurrencyResource>(r); }
//
// A description with `path` alone (no Record) serves the routes a service
// writes itself through crud::Run.
//
// Optional members of a description (absent ones do nothing):
//   routes               crud::List | crud::Get | ... (default: all five)
//   checks_rights        true: create, update and delete ask the right of
//                        their letter (A, E, D) on the entity of `path` in
//                        the route table (access::EntityOfPath); or the
//                        actions that ask it, as a route set (crud::Update)
//   not_found            the answer of get for an unknown id
//   list_where           condition and order of the list ("ORDER BY name")
//   list(Call&)          -> db::Result<std::vector<Record>>, a list of its own
//                        (it attaches the rows itself)
//   complete(Call&, R&)  get: fills what one record answers beyond its row
//   shape(Call&, R&)     fills what answers carry beside the columns (joins,
//                        computed values) on every record answered: each
//                        list row, a get, the stored record of a write
//   prepare(Call&, R&)   after decoding, before validation (normalising)
//   validate(Call&, R&)  the rules of create and update
//   before_write(Call&, R&)  after validation, before the row is stored
//                        (an update that keeps stored columns)
//   after_write(Call&, R&)  inside the transaction, after the row is stored
//   answer(Call&, const R&) -> db::Result<X>, what create and update answer
//                        (default: the stored record read again)
//   can_delete(Call&, const R&)
//   on_delete(Call&, const R&)  inside the delete's transaction, after the
//                        checks and before the row goes (detaching what
//                        names it)
//   idempotent_delete    true: deleting an unknown id answers success
//   status(db::Database&)   after the commit of every write (setup checks)
//   rows, row_parent     a document's rows: `&R::Accounts` and the row's
//                        parent-id member (`&Row::JournalEntryTplID`); the
//                        rows are replaced with the document, read with it
//                        and removed with it
//   row_order            the order of the rows read with a document (default "id")
//   answer_deleted       the answer of a delete (default: an empty text)
//   create(Call&), update(Call&), remove(Call&) -> db::Result<X>
//                        an action done by the service itself on the
//                        template's route (a posting, an archive): the
//                        template still takes the database, checks the
//                        right (remove: see crud::Run), runs it in one write
//                        transaction, runs `status` and answers X
//
// A member named as a hook must have the hook's form, and a description
// states no member the template does not read: either fails to compile with
// a message naming the member, where it would otherwise be passed over
// without a word (`entity`: the rights entity is the access map's entry for
// `path`; a record hook without `Record`; `row_parent` without `rows`).
//
// Routes of a service's own (a state change under GET, a bulk save, a
// look-up by name) run through crud::Run: the request's database, the right
// of the action as the description states it, `fn(call)` in one transaction
// (a read for List and Get, a write otherwise), `status` after a committed
// write and the answer of fn's value (nothing or an empty optional: the
// empty text). A delete reads its row first, so that an unknown id answers
// before the rights; its fn calls crud::CheckRights(call) itself.
//
//   db::Result<Periods> closePeriod(crud::Call& call) {
//       auto p = TRY(crud::Load<Periods>(call.c, PathID(call.req), "Period not found"));
//       p.IsClosed = 1;
//       TRY(db::update(call.c, p));
//       return p;
//   }
//   crud::Route<PeriodResource, crud::Action::Update, closePeriod>(r, "GET", "/periods/close/{id:[0-9]+}");
//
// Inside a hook, TRY(expr) unwraps a std::expected or returns its error:
//   auto year = TRY(crud::Load<AccountingYears>(c, id));
//   TRY(db::update(c, year));
#pragma once

#include <algorithm>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/access/access.h"
#include "api/access/entities.h"
#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/models/api_result.h"
#include "api/router.h"
#include "api/services/request.h"

namespace tolva::services::crud {

namespace detail {
template <class T>
struct result_value;
template <class T>
struct result_value<std::expected<T, db::Error>> {
    using type = T;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
concept Answered = requires {
    typename result_value<T>::type;
};
template <class P>
struct member_of {
    using type = void;
};
template <class C, class M>
struct member_of<M C::*> {
    using type = C;
};
}  // namespace detail

// A refusal with that text.
inline std::unexpected<std::string> Fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

// A not-found error answered with `text` instead; any other error as it is,
// so that a read that failed is never taken for a missing row.
inline std::unexpected<db::Error> NotFoundAs(db::Error error, std::string_view text) {
    if (error.kind == db::Error::Kind::NotFound) error.text = std::string(text);
    return std::unexpected(std::move(error));
}

enum RouteSet : unsigned { List = 1, Get = 2, Create = 4, Update = 8, Delete = 16, All = 31 };

// In the order of the route set's bits.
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

constexpr bool Writes(Action a) {
    return a == Action::Create || a == Action::Update || a == Action::Delete;
}

// What a hook sees of the request it serves.
struct Call {
    api::Request& req;
    db::Conn& c;
    access::Access& acc;
    Action action;
};

namespace detail {

// `F` called with `A...` answers exactly `Ret`; or any db::Result.
template <class F, class Ret, class... A>
concept Answers = std::is_invocable_v<F, A...> && std::is_same_v<std::invoke_result_t<F, A...>, Ret>;
template <class F, class... A>
concept AnswersResult = std::is_invocable_v<F, A...> && Answered<std::invoke_result_t<F, A...>>;

// A description's member of a hook's name must have the hook's form. The
// checks below are a table kept as written: the formatter breaks
// requires-expressions apart.
// clang-format off
#define TOLVA_CRUD_HOOK(hook, ok, form) \
    if constexpr (requires { &R::hook; }) static_assert(ok, "crud: " #hook " must be " form)
// A hook that takes a record, in a description without one.
#define TOLVA_CRUD_RECORD_HOOK(hook) \
    static_assert(!requires { &R::hook; }, "crud: " #hook " is read only with Record")

// The hooks that take a record, checked against the description's Record.
template <class R, class T>
constexpr bool CheckRecordHooks() {
    TOLVA_CRUD_HOOK(list, (Answers<decltype(&R::list), db::Result<std::vector<T>>, Call&>),
                    "db::Result<std::vector<Record>> list(crud::Call&)");
    TOLVA_CRUD_HOOK(complete, (Answers<decltype(&R::complete), db::Status, Call&, T&>),
                    "db::Status complete(crud::Call&, Record&)");
    TOLVA_CRUD_HOOK(shape, (Answers<decltype(&R::shape), db::Status, Call&, T&>),
                    "db::Status shape(crud::Call&, Record&)");
    TOLVA_CRUD_HOOK(prepare, (Answers<decltype(&R::prepare), void, Call&, T&>),
                    "void prepare(crud::Call&, Record&)");
    TOLVA_CRUD_HOOK(validate, (Answers<decltype(&R::validate), db::Status, Call&, T&>),
                    "db::Status validate(crud::Call&, Record&)");
    TOLVA_CRUD_HOOK(before_write, (Answers<decltype(&R::before_write), db::Status, Call&, T&>),
                    "db::Status before_write(crud::Call&, Record&)");
    TOLVA_CRUD_HOOK(after_write, (Answers<decltype(&R::after_write), db::Status, Call&, T&>),
                    "db::Status after_write(crud::Call&, Record&)");
    TOLVA_CRUD_HOOK(answer, (AnswersResult<decltype(&R::answer), Call&, const T&>),
                    "db::Result<X> answer(crud::Call&, const Record&)");
    TOLVA_CRUD_HOOK(can_delete, (Answers<decltype(&R::can_delete), db::Status, Call&, const T&>),
                    "db::Status can_delete(crud::Call&, const Record&)");
    TOLVA_CRUD_HOOK(on_delete, (Answers<decltype(&R::on_delete), db::Status, Call&, const T&>),
                    "db::Status on_delete(crud::Call&, const Record&)");
    TOLVA_CRUD_HOOK(rows, (std::is_same_v<typename member_of<std::remove_cv_t<decltype(R::rows)>>::type, T>),
                    "a member pointer of Record (&Record::Rows)");
    return true;
}

// Every member of a hook's name, with or without a Record; and no member
// that the template does not read.
template <class R>
constexpr bool CheckDescription() {
    constexpr bool has_entity = requires { R::entity; };
    static_assert(!has_entity, "crud: entity is not read; the rights entity is the access map's entry for path");
    TOLVA_CRUD_HOOK(path, (std::is_convertible_v<decltype(R::path), std::string_view>), "a std::string_view");
    TOLVA_CRUD_HOOK(routes, (std::is_convertible_v<decltype(R::routes), unsigned>), "a crud::RouteSet");
    TOLVA_CRUD_HOOK(checks_rights, (std::is_convertible_v<decltype(R::checks_rights), unsigned>),
                    "a bool or a crud::RouteSet");
    TOLVA_CRUD_HOOK(idempotent_delete, (std::is_same_v<std::remove_cv_t<decltype(R::idempotent_delete)>, bool>),
                    "a bool");
    TOLVA_CRUD_HOOK(not_found, (std::is_convertible_v<decltype(R::not_found), std::string_view>),
                    "a std::string_view");
    TOLVA_CRUD_HOOK(list_where, (std::is_convertible_v<decltype(R::list_where), std::string_view>),
                    "a std::string_view");
    TOLVA_CRUD_HOOK(answer_deleted, (std::is_convertible_v<decltype(R::answer_deleted), std::string_view>),
                    "a std::string_view");
    TOLVA_CRUD_HOOK(status, (Answers<decltype(&R::status), void, db::Database&>), "void status(db::Database&)");
    TOLVA_CRUD_HOOK(create, (AnswersResult<decltype(&R::create), Call&>), "db::Result<X> create(crud::Call&)");
    TOLVA_CRUD_HOOK(update, (AnswersResult<decltype(&R::update), Call&>), "db::Result<X> update(crud::Call&)");
    TOLVA_CRUD_HOOK(remove, (AnswersResult<decltype(&R::remove), Call&>), "db::Result<X> remove(crud::Call&)");
    constexpr bool has_rows = requires { &R::rows; };
    TOLVA_CRUD_HOOK(row_parent, has_rows, "stated with rows");
    TOLVA_CRUD_HOOK(row_order, has_rows, "stated with rows");
    if constexpr (requires { typename R::Record; }) {
        return CheckRecordHooks<R, typename R::Record>();
    } else {
        TOLVA_CRUD_RECORD_HOOK(list);
        TOLVA_CRUD_RECORD_HOOK(complete);
        TOLVA_CRUD_RECORD_HOOK(shape);
        TOLVA_CRUD_RECORD_HOOK(prepare);
        TOLVA_CRUD_RECORD_HOOK(validate);
        TOLVA_CRUD_RECORD_HOOK(before_write);
        TOLVA_CRUD_RECORD_HOOK(after_write);
        TOLVA_CRUD_RECORD_HOOK(answer);
        TOLVA_CRUD_RECORD_HOOK(can_delete);
        TOLVA_CRUD_RECORD_HOOK(on_delete);
        TOLVA_CRUD_RECORD_HOOK(rows);
        return true;
    }
}

#undef TOLVA_CRUD_HOOK
#undef TOLVA_CRUD_RECORD_HOOK
// clang-format on

}  // namespace detail

// The text of the record layer when a write or delete names no live row.
inline constexpr std::string_view kRecordNotFound = "record not found";

// The request body decoded into a new record, or the decoder's text.
template <class T>
db::Result<T> Decode(const api::Request& req) {
    T rec{};
    TRY(json::decode(req.body, rec));
    return rec;
}

// The live row with that id, or `not_found` as the error.
template <db::StoredRecord T>
db::Result<T> Load(db::Conn& c, int64_t id, std::string_view not_found = kRecordNotFound) {
    auto found = TRY(db::find<T>(c, id));
    if (!found) return std::unexpected(db::Error::not_found(std::string(not_found)));
    return std::move(*found);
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

// Brings a table to exactly the built-in rows `entries` (a restore route):
// a stored row that `same(builtin, stored)` pairs with a built-in row keeps
// its identity (id, UUID, times), so records naming it keep their link; each
// built-in row pairs once, and every stored row left unpaired is removed.
template <db::StoredRecord T, class Same>
db::Status RestoreBuiltins(db::Conn& c, std::vector<T> entries, Same same) {
    auto stored = TRY(db::select<T>(c));
    std::vector<T*> removals;
    for (auto& s : stored) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const T& e) { return db::id_of(e) == 0 && same(e, s); });
        if (it == entries.end()) {
            removals.push_back(&s);
            continue;
        }
        db::set_id(*it, db::id_of(s));
        auto* keep = db::sync_of(*it);
        const auto* was = db::sync_of(s);
        keep->Added = was->Added;
        keep->Edited = was->Edited;
        keep->ServerID = was->ServerID;
        keep->SyncTime = was->SyncTime;
        keep->UUID = was->UUID.empty() ? db::new_uuid() : was->UUID;
    }
    for (auto& e : entries) TRY(db::id_of(e) > 0 ? db::save(c, e) : db::insert(c, e));
    for (T* s : removals) TRY(Remove(c, *s));
    return {};
}

// The column of a row type's parent-id member.
template <db::StoredRecord Row, class M>
std::string_view ParentColumn(M Row::*member) {
    return db::column_of<Row>(member);
}

// The rows of one document, in stored order (or `order`, "sorting, id").
template <db::StoredRecord Row, class M>
db::Result<std::vector<Row>> LoadRows(db::Conn& c, M Row::*parent, int64_t id,
                                      std::string_view order = "id") {
    const std::string where = std::string(ParentColumn<Row>(parent)) + " = ? ORDER BY " + std::string(order);
    return db::select<Row>(c, where, id);
}

// Removes every row of one document for good.
template <db::StoredRecord Row, class M>
db::Status RemoveRows(db::Conn& c, M Row::*parent, int64_t id) {
    static const std::string where = std::string(ParentColumn<Row>(parent)) + " = ?";
    TRY(db::hard_delete_where<Row>(c, where, id));
    return {};
}

// Replaces a document's rows by `rows` (given new ids, linked to the document).
template <db::StoredRecord Row, class M>
db::Status ReplaceRows(db::Conn& c, M Row::*parent, int64_t id, std::vector<Row>& rows) {
    TRY(RemoveRows(c, parent, id));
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

// The actions whose right the description's handlers check (a route set).
template <class R>
constexpr unsigned RightsChecked() {
    if constexpr (requires { R::checks_rights; }) {
        if constexpr (std::is_same_v<std::remove_cv_t<decltype(R::checks_rights)>, bool>)
            return R::checks_rights ? Create | Update | Delete : 0u;
        else
            return static_cast<unsigned>(R::checks_rights);
    }
    return 0u;
}

// The right `letter` on the entity of the description's path: the one check
// of the template's routes, and of a handler asking a letter other than its
// route's own (confirm, copy, a choice by the record's state).
template <class R>
db::Status Right(access::Access& acc, std::string_view letter) {
    return acc.HasRight(R::path, letter);
}

// The right of the call's action on the entity of the description's path,
// when the description checks that action; else no error.
template <class R>
db::Status CheckRights(Call& call) {
    if constexpr (RightsChecked<R>() != 0) {
        if (RightsChecked<R>() & (1u << static_cast<unsigned>(call.action))) {
            return Right<R>(call.acc, Letter(call.action));
        }
    }
    return {};
}

// Answers a handler's value: nothing and an empty optional answer the
// empty text.
template <class X>
void Answer(api::Response& w, const X& value) {
    if constexpr (detail::is_optional<X>::value) {
        if (value) return models::APIResult{}.SetSuccess(w, *value);
        models::APIResult{}.SetSuccess(w, std::string());
    } else {
        models::APIResult{}.SetSuccess(w, value);
    }
}

template <class R>
void AfterCommit(db::Database& database) {
    if constexpr (requires { R::status(database); }) R::status(database);
}

// A route of the service's own (see the top of this file).
template <class R, class Fn>
void Run(api::Request& req, api::Response& w, Action action, Fn&& fn) {
    static_assert(detail::CheckDescription<R>());
    using Out = std::invoke_result_t<Fn&, Call&>;
    auto h = RequestDatabase(req, w);
    if (!h) return;
    auto acc = access::ForRequest(req);
    auto work = [&](db::Conn& c) -> Out {
        Call call{req, c, acc, action};
        if (action != Action::Delete) TRY(CheckRights<R>(call));
        return fn(call);
    };
    Out out = Writes(action) ? h->Database->write(work) : h->Database->read(work);
    if (!out) return models::APIResult{}.SetError(w, out.error());
    if (Writes(action)) AfterCommit<R>(*h->Database);
    if constexpr (std::is_void_v<typename detail::result_value<Out>::type>)
        models::APIResult{}.SetSuccess(w, std::string());
    else
        Answer(w, *out);
}

// Registers a route of the service's own: `fn` (a function of crud::Call&)
// runs through crud::Run with the action's rights.
//   crud::Route<PeriodResource, crud::Action::Update, closePeriod>(r, "GET", "/periods/close/{id:[0-9]+}");
template <class R, Action A, auto Fn>
void Route(api::Router& r, std::string method, const std::string& pattern) {
    r.add(std::move(method), pattern, [](api::Request& req, api::Response& w) { Run<R>(req, w, A, Fn); });
}

template <class R>
class Resource {
    static_assert(detail::CheckDescription<R>());

  public:
    using T = typename R::Record;

    static void list(api::Request& req, api::Response& w) {
        Run<R>(req, w, Action::List, [](Call& call) -> db::Result<std::vector<T>> {
            if constexpr (requires { R::list(call); }) {
                return R::list(call);
            } else {
                std::vector<T> out;
                if constexpr (requires { R::list_where; })
                    out = TRY(db::select<T>(call.c, R::list_where));
                else
                    out = TRY(db::select<T>(call.c));
                if constexpr (requires { R::rows; }) TRY(AttachRows(call.c, out, R::rows, R::row_parent));
                for (auto& rec : out) TRY(shape(call, rec));
                return out;
            }
        });
    }

    static void get(api::Request& req, api::Response& w) {
        Run<R>(req, w, Action::Get, [](Call& call) -> db::Result<T> {
            T rec = TRY(read(call.c, PathID(call.req), notFound()));
            if constexpr (requires { R::complete(call, rec); }) TRY(R::complete(call, rec));
            TRY(shape(call, rec));
            return rec;
        });
    }

    static void create(api::Request& req, api::Response& w) {
        if constexpr (requires(Call & call) { R::create(call); })
            Run<R>(req, w, Action::Create, R::create);
        else
            save(req, w, Action::Create);
    }

    static void update(api::Request& req, api::Response& w) {
        if constexpr (requires(Call & call) { R::update(call); })
            Run<R>(req, w, Action::Update, R::update);
        else
            save(req, w, Action::Update);
    }

    static void delete_(api::Request& req, api::Response& w) {
        if constexpr (requires(Call & call) { R::remove(call); })
            Run<R>(req, w, Action::Delete, R::remove);
        else
            removeRow(req, w);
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
    static void removeRow(api::Request& req, api::Response& w) {
        auto answer = [](Call& call) -> db::Status {
            // An unknown id answers before any rights are checked.
            auto found = TRY(db::find<T>(call.c, PathID(call.req)));
            if (!found) {
                if constexpr (requires { R::idempotent_delete; })
                    if (R::idempotent_delete) return {};
                return std::unexpected(db::Error::not_found(std::string(kRecordNotFound)));
            }
            T& rec = *found;
            TRY(CheckRights<R>(call));
            if constexpr (requires { R::can_delete(call, rec); }) TRY(R::can_delete(call, rec));
            if constexpr (requires { R::on_delete(call, rec); }) TRY(R::on_delete(call, rec));
            if constexpr (requires { R::rows; }) TRY(RemoveRows(call.c, R::row_parent, db::id_of(rec)));
            return Remove(call.c, rec);
        };
        if constexpr (requires { R::answer_deleted; })
            Run<R>(req, w, Action::Delete, [&](Call& call) -> db::Result<std::string> {
                TRY(answer(call));
                return std::string(R::answer_deleted);
            });
        else
            Run<R>(req, w, Action::Delete, answer);
    }

    static constexpr unsigned routesOf() {
        if constexpr (requires { R::routes; })
            return R::routes;
        else
            return All;
    }

    static std::string_view notFound() {
        if constexpr (requires { R::not_found; })
            return R::not_found;
        else
            return kRecordNotFound;
    }

    static db::Result<T> read(db::Conn& c, int64_t id, std::string_view missing) {
        T rec = TRY(Load<T>(c, id, missing));
        if constexpr (requires { R::rows; }) {
            std::string_view order = "id";
            if constexpr (requires { R::row_order; }) order = R::row_order;
            rec.*(R::rows) = TRY(LoadRows(c, R::row_parent, id, order));
        }
        return rec;
    }

    static db::Status shape(Call& call, T& rec) {
        if constexpr (requires { R::shape(call, rec); }) return R::shape(call, rec);
        return {};
    }

    // What create and update answer once the row is stored.
    static auto answerSaved(Call& call, const T& rec) {
        if constexpr (requires { R::answer(call, rec); }) {
            return R::answer(call, rec);
        } else {
            auto stored = read(call.c, db::id_of(rec), kRecordNotFound);
            if (stored) {
                if (auto s = shape(call, *stored); !s) return db::Result<T>(std::unexpected(s.error()));
            }
            return stored;
        }
    }

    static void save(api::Request& req, api::Response& w, Action action) {
        using Out = decltype(answerSaved(std::declval<Call&>(), std::declval<const T&>()));
        // A body that does not decode answers before the rights.
        auto decoded = Decode<T>(req);
        if (!decoded) return models::APIResult{}.SetError(w, decoded.error());
        Run<R>(req, w, action, [&](Call& call) -> Out {
            T& rec = *decoded;
            if (call.action == Action::Create) {
                db::set_id(rec, 0);
                if constexpr (db::has_sync<T>) *db::sync_of(rec) = {};
            } else {
                db::set_id(rec, PathID(call.req));
            }
            if constexpr (requires { R::prepare(call, rec); }) R::prepare(call, rec);
            if constexpr (requires { R::validate(call, rec); }) TRY(R::validate(call, rec));
            if constexpr (requires { R::before_write(call, rec); }) TRY(R::before_write(call, rec));
            if (call.action == Action::Create)
                TRY(db::insert(call.c, rec));
            else
                TRY(db::update(call.c, rec));
            if constexpr (requires { R::rows; })
                TRY(ReplaceRows(call.c, R::row_parent, db::id_of(rec), rec.*(R::rows)));
            if constexpr (requires { R::after_write(call, rec); }) TRY(R::after_write(call, rec));
            return answerSaved(call, rec);
        });
    }
};

template <class R>
void Routes(api::Router& r) {
    Resource<R>::Routes(r);
}

}  // namespace tolva::services::crud
