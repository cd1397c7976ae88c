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
// A report's routes need no description of their own: crud::Report<"/stats">
// is the path-only description whose routes ask the V right on the path's
// entity (crud::List and crud::Get).
//
//   crud::Route<crud::Report<"/stats">, crud::Action::List, statistics>(r, "GET", "/stats",
//                                                                       api::Effect::Reads);
//
// A GET route acts unless it is declared to read (api::Effect::Reads): only
// a reading one serves HEAD.
//
// A route that runs its own transactions (a report that first brings the
// journal totals up to date, which writes, and then reads; a save whose
// confirmation follows in a transaction of its own) gives crud::Run a fn of
// crud::Session& instead: the same database, rights, `status` and answer,
// but no transaction around fn; its reads and writes go through
// `session.database()` themselves.
//
//   db::Result<BalanceSheet> balanceSheet(crud::Session& s) {
//       auto dates = TRY(statements::RequestDates(s.req));
//       return ComputeBalanceSheet(s.database(), dates.start, dates.end);
//   }
//
// Routes whose work is not one transaction run through crud::RunOn: the
// request's database and the right of the action as for crud::Run, then
// `fn(session)` with the database itself (crud::Session), outside any
// transaction; fn runs what transactions it needs (an import judged in one
// read and stored in chunks, a login that asks the maker's service between
// its read and its write). No `status` runs: the writes are fn's own.
//
//   db::Result<helpers::ImportResult> importFile(crud::Session& s) {
//       auto judged = TRY(s.database().read(...));
//       ...
//   }
//   crud::RouteOn<ItemResource, crud::Action::Create, importFile>(r, "POST", "/items/import");
//
// Routes that run on no company database (before login, the account files,
// a computation, a call to the maker's service) run through crud::Serve:
// `fn(call)` with the request alone (crud::Bare), its value answered as
// crud::Run answers; a route whose refusals carry an envelope status of
// their own (2: choose an account, 4: the folders) sets call.refusal_status.
// Serve and the answers below live in serve.h, which such a service
// includes alone (it brings no record layer).
//
//   void Calculator::calcTotals(api::Request& req, api::Response& res) {
//       crud::Serve(req, res, [](crud::Bare& call) -> db::Result<Calculator> { ... });
//   }
//
// What fn's value answers (any of the runs):
//   X                    the signed envelope with X as its result
//   nothing, an empty std::optional   the empty text
//   crud::Paged<X>       X with the envelope's total_pages (a list by pages)
//   crud::Unsigned<X>    the envelope unsigned (the login, the version
//                        information)
//   crud::Download       a file as itself, outside the envelope
// An error answers its text in the envelope (crud::Refuse).
//
// Inside a hook, TRY(expr) unwraps a std::expected or returns its error:
//   auto year = TRY(crud::Load<AccountingYears>(c, id));
//   TRY(db::update(c, year));
#pragma once

#include <algorithm>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/access/access.h"
#include "api/access/entities.h"
#include "api/db/bounds.h"
#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/models/api_result.h"
#include "api/http/router.h"
#include "api/services/request.h"
#include "api/services/serve.h"

namespace tolva::services::crud {

namespace detail {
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

// The request body decoded into a new record, or the decoder's text. A text
// of a stored record that a create (a POST) sends beyond its bound is refused
// here, by its field and the bound, before any rule looks at it (or repeats
// it in its answer). An update (a PUT, or a POST that edits a record:
// `creates` false) is held to the bounds where it is written, by the texts it
// changes: one stored before its bound existed, sent back as it is, must not
// lock its record.
template <class T>
db::Result<T> Decode(const api::Request& req, bool creates) {
    T rec{};
    TRY(json::decode(req.body, rec));
    if constexpr (db::StoredRecord<T>)
        if (creates) TRY(db::check_text_bounds(db::record_columns<T>(), &rec));
    return rec;
}
template <class T>
db::Result<T> Decode(const api::Request& req) {
    return Decode<T>(req, req.method == "POST");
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
// `merge(builtin, stored)` runs on each pair before it is written (values of
// the stored row that the built-in one leaves open).
template <db::StoredRecord T, class Same, class Merge>
db::Status RestoreBuiltins(db::Conn& c, std::vector<T> entries, Same same, Merge merge) {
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
        merge(*it, s);
    }
    // The removed rows go first: a built-in row inserted beside a stored row
    // of the same name in another case ("Hour" for "hour") would be its twin.
    for (T* s : removals) TRY(Remove(c, *s));
    for (auto& e : entries) TRY(db::id_of(e) > 0 ? db::save(c, e) : db::insert(c, e));
    return {};
}

template <db::StoredRecord T, class Same>
db::Status RestoreBuiltins(db::Conn& c, std::vector<T> entries, Same same) {
    return RestoreBuiltins(c, std::move(entries), same, [](T&, const T&) {});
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

// The right of the action on the entity of the description's path, when
// the description checks that action; else no error.
template <class R>
db::Status CheckRights(access::Access& acc, Action action) {
    if constexpr (RightsChecked<R>() != 0) {
        if (RightsChecked<R>() & (1u << static_cast<unsigned>(action))) {
            return Right<R>(acc, Letter(action));
        }
    }
    return {};
}

template <class R>
db::Status CheckRights(Call& call) {
    return CheckRights<R>(call.acc, call.action);
}

template <class R>
void AfterCommit(db::Database& database) {
    if constexpr (requires { R::status(database); }) R::status(database);
}

// What a route of crud::RunOn sees: the request's database outside any
// transaction.
struct Session {
    api::Request& req;
    const std::shared_ptr<models::DB>& handle;  // the database and its account's token
    access::Access& acc;
    Action action;

    db::Database& database() const { return *handle->Database; }
};

// A route whose work runs its own transactions (see the top of this file).
template <class R, class Fn>
void RunOn(api::Request& req, api::Response& w, Action action, Fn&& fn) {
    static_assert(detail::CheckDescription<R>());
    auto h = TakeDatabase(req);
    if (!h) return Refuse(w, h.error());
    auto acc = access::ForRequest(req);
    if (action != Action::Delete)
        if (auto allowed = CheckRights<R>(acc, action); !allowed) return Refuse(w, allowed.error());
    Session session{req, *h, acc, action};
    Reply(w, fn(session));
}

// Registers a route of crud::RunOn: `fn` (a function of crud::Session&).
template <class R, Action A, auto Fn>
void RouteOn(api::Router& r, std::string method, const std::string& pattern,
             api::Effect effect = api::Effect::Acts) {
    r.add(
        std::move(method), pattern, [](api::Request& req, api::Response& w) { RunOn<R>(req, w, A, Fn); },
        effect);
}

// A route of the service's own (see the top of this file): fn of
// crud::Call& runs in one transaction, fn of crud::Session& without one.
template <class R, class Fn>
void Run(api::Request& req, api::Response& w, Action action, Fn&& fn) {
    static_assert(detail::CheckDescription<R>());
    constexpr bool own = !std::is_invocable_v<Fn&, Call&>;  // a fn of Session&
    if constexpr (own) {
        // Its transactions are fn's own; `status` follows a write as below.
        RunOn<R>(req, w, action, [&](Session& s) {
            auto out = fn(s);
            if (out && Writes(action)) AfterCommit<R>(s.database());
            return out;
        });
    } else {
        using Out = std::invoke_result_t<Fn&, Call&>;
        auto h = TakeDatabase(req);
        if (!h) return Refuse(w, h.error());
        auto acc = access::ForRequest(req);
        auto work = [&](db::Conn& c) -> Out {
            Call call{req, c, acc, action};
            if (action != Action::Delete) TRY(CheckRights<R>(call));
            return fn(call);
        };
        db::Database& database = *(*h)->Database;
        Out out = Writes(action) ? database.write(work) : database.read(work);
        if (out && Writes(action)) AfterCommit<R>(database);
        Reply(w, out);
    }
}

// A path as a template argument (crud::Report<"/stats">).
template <size_t N>
struct PathText {
    char text[N];
    constexpr PathText(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// The description of a report's routes (see the top of this file).
template <PathText P>
struct Report {
    static constexpr std::string_view path{P.text, sizeof(P.text) - 1};
    static constexpr auto checks_rights = List | Get;
};

// Registers a route of the service's own: `fn` (a function of crud::Call&
// or crud::Session&) runs through crud::Run with the action's rights.
//   crud::Route<PeriodResource, crud::Action::Update, closePeriod>(r, "GET", "/periods/close/{id:[0-9]+}");
template <class R, Action A, auto Fn>
void Route(api::Router& r, std::string method, const std::string& pattern,
           api::Effect effect = api::Effect::Acts) {
    r.add(
        std::move(method), pattern, [](api::Request& req, api::Response& w) { Run<R>(req, w, A, Fn); },
        effect);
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
        if (set & List) r.get_reading(base, &list);
        if (set & Create) r.post(base, &create);
        if (set & Get) r.get_reading(one, &get);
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
        if (!decoded) return Refuse(w, decoded.error());
        Run<R>(req, w, action, [&](Call& call) -> Out {
            T& rec = *decoded;
            if (call.action == Action::Create) {
                db::set_id(rec, 0);
                if constexpr (db::has_sync<T>) *db::sync_of(rec) = {};
            } else {
                db::set_id(rec, PathID(call.req));
            }
            // A name is judged as it will be stored: a name of blanks is empty.
            db::clean_names(rec);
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
