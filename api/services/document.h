// The document template: a header with rows that is saved as a draft, then
// confirmed, unconfirmed or deleted (invoices, receipts, purchase invoices,
// waybills, stocktaking, expense reports, payroll runs, tax-form reports).
// A document states its rules in a description; the template owns the rest:
// the draft stored with its rows in one write transaction, `confirm=1`
// (the confirmation in a second write transaction, so that a refused
// confirmation leaves the stored draft and answers the refusal), the status
// checks and their texts, the number taken from the caller's sequence inside
// the confirming transaction, and the reversal run by unconfirm and by the
// delete of a confirmed document. Include from a service's .cpp only (it
// brings crud.h and orm.h).
//
//   struct InvoiceDocument {
//       using Record = Invoice;
//       static constexpr std::string_view path = "/invoices";  // rights entity, as crud.h's
//       static constexpr auto rows = &Invoice::Rows;
//       static constexpr auto row_parent = &InvoiceRow::InvoiceID;
//       static constexpr std::string_view confirmed = "O";     // the status a confirmation gives
//       static constexpr auto sequence = document::Sequence::Invoice;  // the caller's numbers
//       static constexpr document::Texts texts{
//           .not_draft = "Invoice is not in draft state",
//           .confirm_not_draft = "Confirm failed: Invoice is not in draft state",
//           .not_confirmed = "Unconfirm failed: Invoice is not in open state"};
//       // The rules of a save; the rate of each row goes to before_write.
//       static db::Result<std::vector<double>> validate(crud::Call&, Invoice&);
//       static db::Status before_write(crud::Call&, Invoice&, const Invoice* stored,
//                                      std::vector<double>& rates);        // totals
//       static db::Status post(crud::Call&, Invoice&, const Invoice* saved);  // entry
//       static db::Status move_stock(crud::Call&, const Invoice&);
//       static db::Status reverse(crud::Call&, Invoice&);  // undoes post and move_stock
//   };
//   using Invoices = document::Document<InvoiceDocument>;
//   r.post("/invoices", &Invoices::create);             // confirm=1: stored, then confirmed
//   r.put("/invoices/{id:[0-9]+}", &Invoices::update);
//   r.put("/invoices/open/{id:[0-9]+}", &Invoices::confirm);
//   r.put("/invoices/unconfirm/{id:[0-9]+}", &Invoices::unconfirm);
//   r.del("/invoices/{id:[0-9]+}", &Invoices::delete_);
//   r.get("/stocktaking/confirm/{id:[0-9]+}", &Stocktakings::toggle);  // a toggle
//
// The steps, each in one write transaction (`Doc` is the Record; it has ID,
// Status (or the integer member `flag` names) and sync fields; Number and
// Date when it is numbered; Username is set on every save, unconfirm and
// delete when it has one):
//   save     decode and check_body (their errors answer first); create: id 0, sync fields
//            cleared; update: the stored draft read (texts.update_not_found,
//            texts.not_draft); right A/E; no link of it, its rows or its
//            parts names a deleted record (CheckSavedLinks, naming it);
//            validate; the caller's sequence
//            checked when confirm=1; Status = draft, the stored sync fields
//            kept, Username; before_write; the row written; the rows
//            replaced (crud::ReplaceRows, or store_rows); after_write. Then
//            answer_draft, or with confirm=1 the confirm step on the stored
//            draft in a second transaction, answering as confirm does.
//   confirm  load (texts.confirm_not_found); right C; before_confirm; the
//            status must be draft (texts.confirm_not_draft); every reference of
//            the document, its rows and its parts names a live record
//            (CheckLinks: a deletion here or received since the draft was
//            saved) and no required link is 0 (`required`, `row_required`,
//            `part_required`); the number
//            taken; Status = confirmed; post; the row written; move_stock;
//            answer_confirmed.
//   unconfirm  load (texts.unconfirm_not_found); right U; the status must be
//            confirmed (texts.not_confirmed; none with unconfirms_draft);
//            reverse; Status = draft, Username, the row written;
//            answer_unconfirmed.
//   toggle   load (texts.confirm_not_found); a draft is confirmed as
//            confirm does; any other status is taken back as unconfirm
//            does, without its status check (answer_confirmed and
//            answer_unconfirmed answer one type).
//   delete   load (texts.delete_not_found); right D; can_delete; a document
//            that is no draft is first taken back as unconfirm does (reverse,
//            Status = draft, written); on_delete; its rows and the row go
//            (crud::Remove: a synchronised one is soft-deleted, its links
//            cleared by the deletion's triggers); after_delete. Answers "".
// A not-found text left empty in `texts` is texts.not_found ("record not
// found" unless stated); a storage fault answers its own error.
//
// Members of a description (the hooks take crud::Call& first, as crud.h's):
//   Record, path           the document type; its route (rights entity)
//   texts                  document::Texts: the answers of the status checks
//   rows, row_parent, row_order   the rows, as crud.h's
//   draft                  the draft status (default "D")
//   parts                  the records the document holds beside its rows
//                          and stores itself (a receipt's payments: a member
//                          pointer of Record to a vector); their links are
//                          the document's own (row 0), checked after the rows'
//   required, row_required, part_required  arrays of document::Required:
//                          the links of the document, of each row and of
//                          each part that its confirmation needs, refused as
//                          0 with the save's own texts: the one table of
//                          what the document cannot be confirmed without
//   confirmed              the status a confirmation gives; unconfirm asks it
//   flag                   an integer member of Record that holds the status
//                          instead of Status (`&Payroll::Confirmed`): 0 draft,
//                          1 confirmed; draft and confirmed are not stated
//   unconfirms_draft       true: unconfirm takes a draft through its steps too
//                          (reverse, written) and it stays a draft; no
//                          texts.not_confirmed (default false)
//   sequence               document::Sequence: a confirmation takes the next
//                          number of the caller's sequence of that kind
//                          (texts.number_not_set answers one that cannot be
//                          read; empty: the read's own error); absent: none
//   numbered               true: a hook numbers the document from a sequence
//                          (a document without `sequence`); default false.
//                          Taking a numbered document back keeps its number
//                          given (services::KeepCounterAfterTakeBack)
//   validate_first         true: validate answers before the stored draft's
//                          not-found and status checks (default: after)
//   confirms_on_save       false: confirm=1 on a save is not read (default true)
//   checks_rights          the steps that ask the caller's right themselves:
//                          SaveRight (A/E) | ConfirmRight (C) | UnconfirmRight (U)
//                          | DeleteRight (D), or AllRights; default none (the
//                          route check of the middlewares guards them)
//   load(db::Conn&, int64_t id, std::string_view not_found) -> db::Result<Doc>
//                          the document as confirm, unconfirm, delete and the
//                          default answers read it (default: the row and its rows)
//   shape(Call&, Doc&)     fills what the default answers carry (rounding, joins)
//   check_body(const Doc&)  the body's own rules (its figures), answered
//                          after decoding, before the database is asked: on a
//                          save, and on document::Calculate of the Record
//   validate(Call&, Doc&) -> db::Status or db::Result<V>: the rules of a
//                          save; a value V (the row rates) goes to before_write
//   before_write(Call&, Doc&, const Doc* stored[, V&])  after the status checks,
//                          before the row is written (totals, defaults); stored
//                          is null on create
//   store_rows(Call&, Doc&)  the rows written in a way of the document's own
//                          (rows that keep their ids), instead of replaced
//   after_write(Call&, Doc&)  inside the save's transaction, after its rows
//   answer_draft(Call&, const Doc&) -> db::Result<X>  a save's answer
//                          (default: load again, shape)
//   before_confirm(Call&, Doc&)  what a confirmation asks before the status
//                          check (a number of its own taken first, so that
//                          its refusal answers even for a confirmed document)
//   post(Call&, Doc&, const Doc* saved)  the confirmation's writes before the
//                          document is stored as confirmed (entry, asset
//                          prices); saved is the body of a confirm=1 save
//                          (its json-only members, a label), else null
//   move_stock(Call&, const Doc&)  after it is stored as confirmed
//   answer_confirmed(Call&, const Doc&) -> db::Status or db::Result<X>
//                          (default: the document as confirmed, shaped)
//   reverse(Call&, Doc&)   takes back what post and move_stock did
//   answer_unconfirmed(Call&, const Doc&) -> db::Result<X>  (default: load
//                          again, shape)
//   can_delete(Call&, const Doc&), on_delete(Call&, Doc&)  as crud.h's
//   after_delete(Call&, const Doc&)  derives what the removal changed the
//                          sources of (the rows it freed)
//
// A member of a hook's name with another form, or a member the template does
// not read (crud.h's list, prepare, not_found, ...), fails to compile with a
// message naming it. Routes of the document's own (get, list, calculate) are
// crud::Run routes; document::Calculate decodes a body first.
// Document<R>::ConfirmIn confirms a draft inside another service's write
// transaction (a payment that confirms its receipt); Document<R>::load reads
// a document as the steps do.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/services/crud.h"
#include "api/services/document_links.h"

namespace tolva::services::document {

// The caller's number sequences (each user has one per numbered document
// kind); naming the kind keeps the users' record out of the descriptions.
enum class Sequence { Invoice, Receipt, ExpenseReport, Waybill };

// The steps that ask the caller's right on the document's entity themselves.
enum Rights : unsigned {
    SaveRight = 1,
    ConfirmRight = 2,
    UnconfirmRight = 4,
    DeleteRight = 8,
    AllRights = 15
};

// The answers of the status checks. The not-found texts left empty answer
// `not_found`.
struct Texts {
    std::string_view not_found = crud::kRecordNotFound;
    std::string_view update_not_found;
    std::string_view not_draft;  // update of a document that is no draft
    std::string_view confirm_not_found;
    std::string_view confirm_not_draft;
    std::string_view unconfirm_not_found;
    std::string_view not_confirmed;  // unconfirm of a document that is not `confirmed`
    std::string_view delete_not_found;
    std::string_view number_not_set;  // empty: the sequence read's own error
};

// The request asks a save to confirm too (confirm=1).
bool ConfirmsOnSave(const api::Request& req);

// The user name of the request's token; empty without one.
std::string UserName(const api::Request& req);

// The user id of the request's token, or the token's refusal.
db::Result<int64_t> CallerID(const api::Request& req);

// Whether the user's sequence can number a document of `date`; nothing is
// taken: "Number sequence is not set", "Number sequence is not valid".
db::Status CheckSequence(db::Conn& c, int64_t user_id, Sequence sequence, std::string_view date);

// Takes the next number of the user's sequence for `date` inside the
// caller's write transaction (services::TakeNumber); a sequence that cannot
// be read answers `not_set`, or its read error when that is empty.
db::Result<std::string> TakeNumber(db::Conn& c, int64_t user_id, Sequence sequence, std::string_view date,
                                   std::string_view not_set);

// After a numbered document went back to a draft (services::KeepCounterAfterTakeBack).
db::Status NumberTakenBack(db::Conn& c, std::string_view number, std::string_view date);

// What a confirmation posts through must still be there: refuses the first
// link whose record is deleted, here or by a received deletion (soft-deleted,
// or gone for good: removed with synchronisation off, or from an older
// database), naming it: "Warehouse \"Main\" was deleted", a row's as
// "Row #2: Item \"Chair\" was deleted" (`row` counts from 1; 0: the
// document's own), one gone for good by its id ("Warehouse #7 was
// deleted"). Then a required link of 0 (however it got there) answers its
// text. Any other link of 0 names nothing and passes. Run it on the
// confirming transaction.
db::Status CheckLinks(db::Conn& c, std::span<const Link> links, size_t row = 0,
                      std::span<const Required> required = {});
// The save's check: a record marked deleted, or removed for good (its table
// handed out the id and no row holds it), is refused as CheckLinks names it;
// an id its table never gave is the save's rules' to answer.
db::Status CheckSavedLinks(db::Conn& c, std::span<const Link> links, size_t row = 0);

// A link whose record is deleted, as a confirmation refuses it: the link's
// JSON key, its row (from 1; 0: the document's own), the id it holds and
// the refusal's text.
struct DeletedLink {
    std::string field;
    size_t row = 0;
    int64_t id = 0;
    std::string text;
};

// Appends to `out` every link whose record CheckLinks finds deleted, in its
// order and with its texts.
db::Status FindDeletedLinks(db::Conn& c, std::span<const Link> links, size_t row,
                            std::vector<DeletedLink>& out);

// The links of a record: every reference of its field table (the entity
// registry's references), with the id it holds.
template <class T>
std::vector<Link> LinksOf(const T& rec) {
    std::vector<Link> out;
    db::detail::for_each_field<T>([&](const auto& f, auto) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (!db::detail::is_sync_block<F>::value) {
            using M = typename F::member_type;
            if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>)
                if (!f.ref_.empty()) out.push_back({f.key, f.ref_, static_cast<int64_t>(rec.*(f.member))});
        }
    });
    return out;
}

// The save's check of one link of a record, by its JSON key: the record it
// names, still there but deleted or removed for good, is refused by name as
// CheckSavedLinks refuses it ("Sales account \"Sales\" was deleted"); an id
// no record ever had passes, for the caller's own rule to answer.
template <class T>
db::Status CheckSavedLink(db::Conn& c, const T& rec, std::string_view key) {
    for (const auto& link : LinksOf(rec))
        if (link.key == key) return CheckSavedLinks(c, std::span(&link, 1));
    return {};
}

// The links of a record, then of each of its rows, checked in that order.
template <class T>
db::Status CheckRecordLinks(db::Conn& c, const T& rec, size_t row = 0,
                            std::span<const Required> required = {}) {
    return CheckLinks(c, LinksOf(rec), row, required);
}
template <class T, class Row>
db::Status CheckRecordLinks(db::Conn& c, const T& rec, const std::vector<Row>& rows,
                            std::span<const Required> required = {},
                            std::span<const Required> row_required = {}) {
    TRY(CheckRecordLinks(c, rec, 0, required));
    for (size_t i = 0; i < rows.size(); ++i) TRY(CheckRecordLinks(c, rows[i], i + 1, row_required));
    return {};
}

// A description's required links of the document (`required`), of each of
// its rows (`row_required`) and of each record it holds beside them
// (`part_required`), empty when it states none.
template <class R>
constexpr std::span<const Required> RequiredOf() {
    if constexpr (requires { R::required; })
        return R::required;
    else
        return {};
}
template <class R>
constexpr std::span<const Required> RowRequiredOf() {
    if constexpr (requires { R::row_required; })
        return R::row_required;
    else
        return {};
}
template <class R>
constexpr std::span<const Required> PartRequiredOf() {
    if constexpr (requires { R::part_required; })
        return R::part_required;
    else
        return {};
}

namespace detail {

using crud::detail::Answers;
using crud::detail::AnswersResult;

// The route set of the description for crud::Run: its path and nothing else.
template <class R>
struct PathOf {
    static constexpr std::string_view path = R::path;
};

// What validate gives before_write when it gives no value.
struct Nothing {};

template <class T>
using ValueOf = typename crud::detail::result_value<T>::type;

// clang-format off
#define TOLVA_DOCUMENT_HOOK(hook, ok, form) \
    if constexpr (requires { &R::hook; }) static_assert(ok, "document: " #hook " must be " form)
#define TOLVA_DOCUMENT_UNREAD(hook, why) \
    static_assert(!requires { &R::hook; }, "document: " #hook " is not read; " why)

template <class R, class D>
constexpr bool CheckValueHooks() {
    using Checked = std::invoke_result_t<decltype(&R::validate), crud::Call&, D&>;
    using V = ValueOf<Checked>;
    if constexpr (std::is_void_v<V>) {
        TOLVA_DOCUMENT_HOOK(before_write, (Answers<decltype(&R::before_write), db::Status, crud::Call&, D&, const D*>),
                            "db::Status before_write(crud::Call&, Record&, const Record* stored)");
    } else {
        TOLVA_DOCUMENT_HOOK(before_write,
                            (Answers<decltype(&R::before_write), db::Status, crud::Call&, D&, const D*, V&>),
                            "db::Status before_write(crud::Call&, Record&, const Record* stored, V&) with V "
                            "the value of validate");
    }
    return true;
}

template <class R, class D>
constexpr bool CheckRecordHooks() {
    TOLVA_DOCUMENT_HOOK(load, (Answers<decltype(&R::load), db::Result<D>, db::Conn&, int64_t, std::string_view>),
                        "db::Result<Record> load(db::Conn&, int64_t, std::string_view not_found)");
    TOLVA_DOCUMENT_HOOK(shape, (Answers<decltype(&R::shape), db::Status, crud::Call&, D&>),
                        "db::Status shape(crud::Call&, Record&)");
    TOLVA_DOCUMENT_HOOK(check_body, (Answers<decltype(&R::check_body), db::Status, const D&>),
                        "db::Status check_body(const Record&)");
    TOLVA_DOCUMENT_HOOK(before_confirm, (Answers<decltype(&R::before_confirm), db::Status, crud::Call&, D&>),
                        "db::Status before_confirm(crud::Call&, Record&)");
    TOLVA_DOCUMENT_HOOK(validate, (AnswersResult<decltype(&R::validate), crud::Call&, D&>),
                        "db::Status or db::Result<V> validate(crud::Call&, Record&)");
    if constexpr (requires { &R::validate; }) {
        if constexpr (AnswersResult<decltype(&R::validate), crud::Call&, D&>) CheckValueHooks<R, D>();
    } else {
        TOLVA_DOCUMENT_HOOK(before_write, (Answers<decltype(&R::before_write), db::Status, crud::Call&, D&, const D*>),
                            "db::Status before_write(crud::Call&, Record&, const Record* stored)");
    }
    TOLVA_DOCUMENT_HOOK(store_rows, (Answers<decltype(&R::store_rows), db::Status, crud::Call&, D&>),
                        "db::Status store_rows(crud::Call&, Record&)");
    TOLVA_DOCUMENT_HOOK(after_write, (Answers<decltype(&R::after_write), db::Status, crud::Call&, D&>),
                        "db::Status after_write(crud::Call&, Record&)");
    TOLVA_DOCUMENT_HOOK(answer_draft, (AnswersResult<decltype(&R::answer_draft), crud::Call&, const D&>),
                        "db::Result<X> answer_draft(crud::Call&, const Record&)");
    TOLVA_DOCUMENT_HOOK(post, (Answers<decltype(&R::post), db::Status, crud::Call&, D&, const D*>),
                        "db::Status post(crud::Call&, Record&, const Record* saved)");
    TOLVA_DOCUMENT_HOOK(move_stock, (Answers<decltype(&R::move_stock), db::Status, crud::Call&, const D&>),
                        "db::Status move_stock(crud::Call&, const Record&)");
    TOLVA_DOCUMENT_HOOK(answer_confirmed, (AnswersResult<decltype(&R::answer_confirmed), crud::Call&, const D&>),
                        "db::Status or db::Result<X> answer_confirmed(crud::Call&, const Record&)");
    TOLVA_DOCUMENT_HOOK(reverse, (Answers<decltype(&R::reverse), db::Status, crud::Call&, D&>),
                        "db::Status reverse(crud::Call&, Record&)");
    TOLVA_DOCUMENT_HOOK(answer_unconfirmed, (AnswersResult<decltype(&R::answer_unconfirmed), crud::Call&, const D&>),
                        "db::Result<X> answer_unconfirmed(crud::Call&, const Record&)");
    TOLVA_DOCUMENT_HOOK(can_delete, (Answers<decltype(&R::can_delete), db::Status, crud::Call&, const D&>),
                        "db::Status can_delete(crud::Call&, const Record&)");
    TOLVA_DOCUMENT_HOOK(on_delete, (Answers<decltype(&R::on_delete), db::Status, crud::Call&, D&>),
                        "db::Status on_delete(crud::Call&, Record&)");
    TOLVA_DOCUMENT_HOOK(after_delete, (Answers<decltype(&R::after_delete), db::Status, crud::Call&, const D&>),
                        "db::Status after_delete(crud::Call&, const Record&)");
    TOLVA_DOCUMENT_HOOK(rows, (std::is_same_v<typename crud::detail::member_of<std::remove_cv_t<decltype(R::rows)>>::type, D>),
                        "a member pointer of Record (&Record::Rows)");
    TOLVA_DOCUMENT_HOOK(parts, (std::is_same_v<typename crud::detail::member_of<std::remove_cv_t<decltype(R::parts)>>::type, D>),
                        "a member pointer of Record (&Record::PaymentRows)");
    return true;
}

template <class R>
constexpr bool CheckDescription() {
    static_assert(requires { typename R::Record; }, "document: Record must be stated");
    static_assert(requires { R::path; }, "document: path must be stated");
    static_assert(requires { R::texts; }, "document: texts must be stated");
    TOLVA_DOCUMENT_HOOK(path, (std::is_convertible_v<decltype(R::path), std::string_view>), "a std::string_view");
    TOLVA_DOCUMENT_HOOK(texts, (std::is_same_v<std::remove_cv_t<decltype(R::texts)>, Texts>), "a document::Texts");
    TOLVA_DOCUMENT_HOOK(draft, (std::is_convertible_v<decltype(R::draft), std::string_view>), "a std::string_view");
    TOLVA_DOCUMENT_HOOK(confirmed, (std::is_convertible_v<decltype(R::confirmed), std::string_view>),
                        "a std::string_view");
    TOLVA_DOCUMENT_HOOK(flag, (std::is_same_v<std::remove_cv_t<decltype(R::flag)>, int64_t R::Record::*>),
                        "an int64_t member pointer of Record (&Record::Confirmed)");
    TOLVA_DOCUMENT_HOOK(flag, !(requires { R::draft; } || requires { R::confirmed; }),
                        "stated without draft and confirmed");
    TOLVA_DOCUMENT_HOOK(unconfirms_draft, (std::is_same_v<std::remove_cv_t<decltype(R::unconfirms_draft)>, bool>),
                        "a bool");
    TOLVA_DOCUMENT_HOOK(sequence, (std::is_same_v<std::remove_cv_t<decltype(R::sequence)>, Sequence>),
                        "a document::Sequence");
    TOLVA_DOCUMENT_HOOK(numbered, (std::is_same_v<std::remove_cv_t<decltype(R::numbered)>, bool>), "a bool");
    TOLVA_DOCUMENT_HOOK(validate_first, (std::is_same_v<std::remove_cv_t<decltype(R::validate_first)>, bool>), "a bool");
    TOLVA_DOCUMENT_HOOK(confirms_on_save, (std::is_same_v<std::remove_cv_t<decltype(R::confirms_on_save)>, bool>),
                        "a bool");
    TOLVA_DOCUMENT_HOOK(checks_rights, (std::is_convertible_v<decltype(R::checks_rights), unsigned>),
                        "a set of document::Rights");
    constexpr bool has_rows = requires { &R::rows; };
    TOLVA_DOCUMENT_HOOK(row_parent, has_rows, "stated with rows");
    TOLVA_DOCUMENT_HOOK(row_order, has_rows, "stated with rows");
    TOLVA_DOCUMENT_HOOK(row_required, has_rows, "stated with rows");
    TOLVA_DOCUMENT_HOOK(part_required, requires { &R::parts; }, "stated with parts");
    TOLVA_DOCUMENT_UNREAD(not_found, "the not-found answers are texts");
    TOLVA_DOCUMENT_UNREAD(entity, "the rights entity is the access map's entry for path");
    TOLVA_DOCUMENT_UNREAD(routes, "the service registers the template's handlers itself");
    TOLVA_DOCUMENT_UNREAD(list, "a list is a crud::Run route of the service");
    TOLVA_DOCUMENT_UNREAD(list_where, "a list is a crud::Run route of the service");
    TOLVA_DOCUMENT_UNREAD(complete, "load reads what the document carries");
    TOLVA_DOCUMENT_UNREAD(prepare, "validate normalises");
    TOLVA_DOCUMENT_UNREAD(answer, "the answers are answer_draft, answer_confirmed, answer_unconfirmed");
    TOLVA_DOCUMENT_UNREAD(create, "save is the template's");
    TOLVA_DOCUMENT_UNREAD(update, "save is the template's");
    TOLVA_DOCUMENT_UNREAD(remove, "delete is the template's; on_delete adds to it");
    TOLVA_DOCUMENT_UNREAD(confirm, "the confirmation's writes are post and move_stock");
    TOLVA_DOCUMENT_UNREAD(unconfirm, "the reversal is reverse");
    TOLVA_DOCUMENT_UNREAD(idempotent_delete, "deleting an unknown id answers its not-found text");
    TOLVA_DOCUMENT_UNREAD(answer_deleted, "a delete answers the empty text");
    TOLVA_DOCUMENT_UNREAD(status, "no setup check follows a document's write");
    return CheckRecordHooks<R, typename R::Record>();
}

#undef TOLVA_DOCUMENT_HOOK
#undef TOLVA_DOCUMENT_UNREAD
// clang-format on

}  // namespace detail

template <class R>
class Document {
    static_assert(detail::CheckDescription<R>());

  public:
    using Doc = typename R::Record;
    using Path = detail::PathOf<R>;

    // POST path (confirm=1: stored, then confirmed).
    static void create(api::Request& req, api::Response& w) { save(req, w, crud::Action::Create); }
    // PUT path/{id} (confirm=1 likewise).
    static void update(api::Request& req, api::Response& w) {
        static_assert(!R::texts.not_draft.empty(), "document: texts.not_draft must be stated");
        save(req, w, crud::Action::Update);
    }

    // The confirm route of the stored draft {id}.
    static void confirm(api::Request& req, api::Response& w) {
        crud::Run<Path>(req, w, crud::Action::Update, [](crud::Call& call) {
            return confirmAndAnswer(call, PathID(call.req), 0, nullptr);
        });
    }

    static void unconfirm(api::Request& req, api::Response& w) {
        crud::Run<Path>(req, w, crud::Action::Update, [](crud::Call& call) {
            using Out = decltype(answerUnconfirmed(call, std::declval<const Doc&>()));
            static_assert(confirms, "document: confirmed (or flag) must be stated to unconfirm");
            static_assert(unconfirmsDraft() || !R::texts.not_confirmed.empty(),
                          "document: texts.not_confirmed must be stated");
            auto doc = load(call.c, PathID(call.req), text(R::texts.unconfirm_not_found));
            if (!doc) return Out(std::unexpected(std::move(doc).error()));
            if (auto right = ask(call, UnconfirmRight, "U"); !right)
                return Out(std::unexpected(right.error()));
            if (!unconfirmsDraft() && !isConfirmed(*doc)) return Out(crud::Fail(R::texts.not_confirmed));
            if (auto back = takeBack(call, *doc); !back) return Out(std::unexpected(back.error()));
            return answerUnconfirmed(call, *doc);
        });
    }

    // One route that confirms a draft and takes a document of any other
    // status back to draft (unconfirm without its status check), the status
    // read in the transaction that changes it; both answer alike.
    static void toggle(api::Request& req, api::Response& w) {
        using Out = decltype(answerConfirmed(std::declval<crud::Call&>(), std::declval<const Doc&>()));
        using Back = decltype(answerUnconfirmed(std::declval<crud::Call&>(), std::declval<const Doc&>()));
        static_assert(std::is_same_v<Out, Back>,
                      "document: toggle needs answer_confirmed and answer_unconfirmed of one type");
        if constexpr (std::is_same_v<Out, Back>) {
            crud::Run<Path>(req, w, crud::Action::Update, [](crud::Call& call) -> Out {
                const int64_t id = PathID(call.req);
                auto doc = load(call.c, id, text(R::texts.confirm_not_found));
                if (!doc) return std::unexpected(std::move(doc).error());
                if (isDraft(*doc)) return confirmAndAnswer(call, id, 0, nullptr);
                if (auto right = ask(call, UnconfirmRight, "U"); !right)
                    return std::unexpected(right.error());
                if (auto back = takeBack(call, *doc); !back) return std::unexpected(back.error());
                return answerUnconfirmed(call, *doc);
            });
        }
    }

    static void delete_(api::Request& req, api::Response& w) {
        crud::Run<Path>(req, w, crud::Action::Delete, [](crud::Call& call) -> db::Status {
            Doc doc = TRY(load(call.c, PathID(call.req), text(R::texts.delete_not_found)));
            TRY(ask(call, DeleteRight, "D"));
            if constexpr (requires { R::can_delete(call, doc); }) TRY(R::can_delete(call, doc));
            if (!isDraft(doc)) TRY(takeBack(call, doc));
            if constexpr (requires { R::on_delete(call, doc); }) TRY(R::on_delete(call, doc));
            if constexpr (requires { R::rows; }) TRY(crud::RemoveRows(call.c, R::row_parent, db::id_of(doc)));
            TRY(crud::Remove(call.c, doc));
            if constexpr (requires { R::after_delete(call, doc); }) TRY(R::after_delete(call, doc));
            return {};
        });
    }

    // Confirms the draft `id` inside the caller's write transaction as user
    // `user_id`, for another service's step (a payment that confirms its
    // receipt). No right is asked; the hooks see an empty request.
    static db::Status ConfirmIn(db::Conn& c, int64_t id, int64_t user_id) {
        api::Request none;
        access::Access no_rights;
        crud::Call call{none, c, no_rights, crud::Action::Update};
        TRY(confirmDraft(call, id, user_id, nullptr, false));
        return {};
    }

    // Whether the document is a draft, as the steps judge it.
    static bool IsDraft(const Doc& doc) { return isDraft(doc); }

    // The document as confirm, unconfirm and delete read it.
    static db::Result<Doc> load(db::Conn& c, int64_t id, std::string_view not_found) {
        if constexpr (requires { R::load(c, id, not_found); }) {
            return R::load(c, id, not_found);
        } else {
            Doc doc = TRY(crud::Load<Doc>(c, id, not_found));
            if constexpr (requires { R::rows; })
                doc.*(R::rows) = TRY(crud::LoadRows(c, R::row_parent, id, rowOrder()));
            return doc;
        }
    }

  private:
    static constexpr std::string_view rowOrder() {
        if constexpr (requires { R::row_order; })
            return R::row_order;
        else
            return "id";
    }

    static constexpr std::string_view draftStatus() {
        if constexpr (requires { R::draft; })
            return R::draft;
        else
            return "D";
    }

    // The status lives in Status, or in the integer member `flag` names.
    static constexpr bool flagged = requires { R::flag; };
    static constexpr bool confirms = flagged || requires { R::confirmed; };

    static constexpr bool unconfirmsDraft() {
        if constexpr (requires { R::unconfirms_draft; })
            return R::unconfirms_draft;
        else
            return false;
    }

    static bool isDraft(const Doc& doc) {
        if constexpr (flagged)
            return doc.*(R::flag) == 0;
        else
            return doc.Status == draftStatus();
    }

    static bool isConfirmed(const Doc& doc) {
        if constexpr (flagged)
            return doc.*(R::flag) == 1;
        else if constexpr (requires { R::confirmed; })
            return doc.Status == R::confirmed;
        else
            return false;
    }

    static void markDraft(Doc& doc) {
        if constexpr (flagged)
            doc.*(R::flag) = 0;
        else
            doc.Status = std::string(draftStatus());
    }

    static void markConfirmed(Doc& doc) {
        if constexpr (flagged)
            doc.*(R::flag) = 1;
        else
            doc.Status = std::string(R::confirmed);
    }

    static db::Status checkBody(const Doc& doc) {
        if constexpr (requires { R::check_body(doc); }) return R::check_body(doc);
        return {};
    }

    static std::string_view text(std::string_view specific) {
        return specific.empty() ? R::texts.not_found : specific;
    }

    // The caller's right `letter` when the description asks it for `step`.
    static db::Status ask(crud::Call& call, Rights step, std::string_view letter) {
        if constexpr (requires { R::checks_rights; }) {
            if (static_cast<unsigned>(R::checks_rights) & step) return crud::Right<Path>(call.acc, letter);
        }
        return {};
    }

    static db::Status shape(crud::Call& call, Doc& doc) {
        if constexpr (requires { R::shape(call, doc); }) return R::shape(call, doc);
        return {};
    }

    // The document read again as stored, shaped.
    static db::Result<Doc> reread(crud::Call& call, int64_t id) {
        Doc doc = TRY(load(call.c, id, crud::kRecordNotFound));
        TRY(shape(call, doc));
        return doc;
    }

    static auto answerDraft(crud::Call& call, const Doc& doc) {
        if constexpr (requires { R::answer_draft(call, doc); })
            return R::answer_draft(call, doc);
        else
            return reread(call, db::id_of(doc));
    }

    static auto answerUnconfirmed(crud::Call& call, const Doc& doc) {
        if constexpr (requires { R::answer_unconfirmed(call, doc); })
            return R::answer_unconfirmed(call, doc);
        else
            return reread(call, db::id_of(doc));
    }

    static auto answerConfirmed(crud::Call& call, const Doc& doc) {
        if constexpr (requires { R::answer_confirmed(call, doc); }) {
            return R::answer_confirmed(call, doc);
        } else {
            Doc out = doc;
            if (auto s = shape(call, out); !s) return db::Result<Doc>(std::unexpected(s.error()));
            return db::Result<Doc>(std::move(out));
        }
    }

    // The rules of a save, with the value they give before_write.
    static auto rules(crud::Call& call, Doc& doc) {
        if constexpr (requires { R::validate(call, doc); }) {
            using V = detail::ValueOf<decltype(R::validate(call, doc))>;
            if constexpr (std::is_void_v<V>) {
                auto ok = R::validate(call, doc);
                if (!ok) return db::Result<detail::Nothing>(std::unexpected(ok.error()));
                return db::Result<detail::Nothing>(detail::Nothing{});
            } else {
                return R::validate(call, doc);
            }
        } else {
            return db::Result<detail::Nothing>(detail::Nothing{});
        }
    }

    template <class V>
    static db::Status beforeWrite(crud::Call& call, Doc& doc, const Doc* stored, V& value) {
        if constexpr (std::is_same_v<V, detail::Nothing>) {
            if constexpr (requires { R::before_write(call, doc, stored); })
                return R::before_write(call, doc, stored);
        } else {
            return R::before_write(call, doc, stored, value);
        }
        return {};
    }

    // The draft and its rows, written on the save's transaction.
    static db::Status storeDraft(crud::Call& call, Doc& doc, bool confirming) {
        const bool creating = call.action == crud::Action::Create;
        std::optional<Doc> stored;
        if (creating) {
            db::set_id(doc, 0);
            if constexpr (db::has_sync<Doc>) *db::sync_of(doc) = {};
        } else {
            db::set_id(doc, PathID(call.req));
            stored = TRY(db::find<Doc>(call.c, db::id_of(doc)));
        }
        auto state = [&]() -> db::Status {
            if (creating) return {};
            if (!stored) return crud::Fail(text(R::texts.update_not_found));
            if (!isDraft(*stored)) return crud::Fail(R::texts.not_draft);
            return {};
        };
        constexpr bool validate_first = [] {
            if constexpr (requires { R::validate_first; })
                return R::validate_first;
            else
                return false;
        }();
        if (!validate_first) TRY(state());
        TRY(ask(call, SaveRight, creating ? "A" : "E"));
        // A record deleted since it was picked is named before the rules
        // find it unknown.
        TRY(CheckSavedLinks(call.c, LinksOf(doc)));
        if constexpr (requires { R::rows; })
            for (size_t i = 0; i < (doc.*(R::rows)).size(); ++i)
                TRY(CheckSavedLinks(call.c, LinksOf((doc.*(R::rows))[i]), i + 1));
        if constexpr (requires { R::parts; })
            for (const auto& part : doc.*(R::parts)) TRY(CheckSavedLinks(call.c, LinksOf(part)));
        auto value = TRY(rules(call, doc));
        if (validate_first) TRY(state());
        if constexpr (requires { R::sequence; }) {
            if (confirming) TRY(CheckSequence(call.c, TRY(CallerID(call.req)), R::sequence, doc.Date));
        }
        markDraft(doc);
        if constexpr (db::has_sync<Doc>)
            if (stored) *db::sync_of(doc) = *db::sync_of(*stored);
        if constexpr (requires { doc.Username; }) doc.Username = UserName(call.req);
        TRY(beforeWrite(call, doc, stored ? &*stored : nullptr, value));
        if (creating)
            TRY(db::insert(call.c, doc));
        else
            TRY(db::update(call.c, doc));
        if constexpr (requires { R::store_rows(call, doc); })
            TRY(R::store_rows(call, doc));
        else if constexpr (requires { R::rows; })
            TRY(crud::ReplaceRows(call.c, R::row_parent, db::id_of(doc), doc.*(R::rows)));
        if constexpr (requires { R::after_write(call, doc); }) TRY(R::after_write(call, doc));
        return {};
    }

    // Confirms the stored draft `id` on the call's write transaction: the
    // status read, the number taken and the postings made there, so that two
    // concurrent confirmations neither post twice nor share a number.
    // `user_id` 0: the caller of the request.
    static db::Result<Doc> confirmDraft(crud::Call& call, int64_t id, int64_t user_id, const Doc* saved,
                                        bool asks_right = true) {
        static_assert(confirms, "document: confirmed (or flag) must be stated to confirm");
        static_assert(!R::texts.confirm_not_draft.empty(),
                      "document: texts.confirm_not_draft must be stated");
        Doc doc = TRY(load(call.c, id, text(R::texts.confirm_not_found)));
        if (asks_right) TRY(ask(call, ConfirmRight, "C"));
        if constexpr (requires { R::before_confirm(call, doc); }) TRY(R::before_confirm(call, doc));
        if (!isDraft(doc)) return crud::Fail(R::texts.confirm_not_draft);
        if constexpr (requires { R::rows; })
            TRY(CheckRecordLinks(call.c, doc, doc.*(R::rows), RequiredOf<R>(), RowRequiredOf<R>()));
        else
            TRY(CheckRecordLinks(call.c, doc, 0, RequiredOf<R>()));
        if constexpr (requires { R::parts; })
            for (const auto& part : doc.*(R::parts))
                TRY(CheckRecordLinks(call.c, part, 0, PartRequiredOf<R>()));
        if constexpr (requires { R::sequence; }) {
            if (user_id == 0) user_id = TRY(CallerID(call.req));
            doc.Number = TRY(TakeNumber(call.c, user_id, R::sequence, doc.Date, R::texts.number_not_set));
        }
        markConfirmed(doc);
        if constexpr (requires { R::post(call, doc, saved); }) TRY(R::post(call, doc, saved));
        TRY(db::update(call.c, doc));
        if constexpr (requires { R::move_stock(call, doc); }) TRY(R::move_stock(call, doc));
        return doc;
    }

    static auto confirmAndAnswer(crud::Call& call, int64_t id, int64_t user_id, const Doc* saved) {
        using Out = decltype(answerConfirmed(call, std::declval<const Doc&>()));
        auto doc = confirmDraft(call, id, user_id, saved);
        if (!doc) return Out(std::unexpected(std::move(doc).error()));
        return answerConfirmed(call, *doc);
    }

    // Back to a draft: what the confirmation did is reversed and the draft
    // status written.
    static db::Status takeBack(crud::Call& call, Doc& doc) {
        if constexpr (requires { R::reverse(call, doc); }) TRY(R::reverse(call, doc));
        markDraft(doc);
        if constexpr (requires { doc.Username; }) doc.Username = UserName(call.req);
        TRY(db::update(call.c, doc));
        if constexpr (requires { R::sequence; })
            TRY(NumberTakenBack(call.c, doc.Number, doc.Date));
        else if constexpr (requires { R::numbered; })
            if (R::numbered) TRY(NumberTakenBack(call.c, doc.Number, doc.Date));
        return {};
    }

    static void save(api::Request& req, api::Response& w, crud::Action action) {
        using Drafted = decltype(answerDraft(std::declval<crud::Call&>(), std::declval<const Doc&>()));
        using Value = detail::ValueOf<Drafted>;
        // A body that does not decode answers before the database is asked.
        auto decoded = crud::Decode<Doc>(req);
        if (!decoded) return crud::Refuse(w, decoded.error());
        if (auto body = checkBody(*decoded); !body) return crud::Refuse(w, body.error());
        auto taken = TakeDatabase(req);
        if (!taken) return crud::Refuse(w, taken.error());
        const auto& h = *taken;
        auto acc = access::ForRequest(req);
        bool confirming = ConfirmsOnSave(req);
        if constexpr (requires { R::confirms_on_save; }) confirming = confirming && R::confirms_on_save;
        if constexpr (!confirms) confirming = false;
        Doc& doc = *decoded;
        auto stored = h->Database->write([&](db::Conn& c) -> db::Result<std::optional<Value>> {
            crud::Call call{req, c, acc, action};
            TRY(storeDraft(call, doc, confirming));
            if (confirming) return std::optional<Value>();
            return std::optional<Value>(TRY(answerDraft(call, doc)));
        });
        if (!stored) return crud::Refuse(w, stored.error());
        if (!confirming) return crud::Answer(w, **stored);
        // The draft is stored: a refused confirmation leaves it and answers.
        if constexpr (confirms) {
            auto confirmed = h->Database->write([&](db::Conn& c) {
                crud::Call call{req, c, acc, crud::Action::Update};
                return confirmAndAnswer(call, db::id_of(doc), 0, &doc);
            });
            crud::Reply(w, confirmed);
        }
    }
};

// A read route that takes a body (a calculation): the body decoded into
// `Body` (its error answers before the database is asked), then fn(call,
// body) on the request's snapshot through crud::Run.
template <class R, class Body = typename R::Record, class Fn>
void Calculate(api::Request& req, api::Response& w, Fn&& fn) {
    Body body{};
    if (auto ok = json::decode(req.body, body); !ok) return crud::Refuse(w, db::Error(ok.error()));
    if constexpr (std::is_same_v<Body, typename R::Record> && requires { R::check_body(body); })
        if (auto ok = R::check_body(body); !ok) return crud::Refuse(w, ok.error());
    crud::Run<detail::PathOf<R>>(req, w, crud::Action::Get, [&](crud::Call& call) { return fn(call, body); });
}

}  // namespace tolva::services::document
