// Customers and vendors: the routes under /customers and /vendors, and the
// picker /contact that offers contacts and then employees.
#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "api/helpers/name_key.h"
#include "api/http/middlewares.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/sales/contacts_internal.h"
#include "api/services/sales/picker_entry.h"
#include "api/services/staff/staff_record.h"
#include "api/xlsx/excel.h"

namespace tolva::services {

namespace contacts_detail {

// A prefix test, so "/vendors/7" and "/vendors/import" count as vendors too, while a path such as
// "/contact" falls to the customers' side.
bool IsVendorRequest(const api::Request& req) {
    return req.path.starts_with("/vendors");
}

// Both flags are written, not just one set, so updating a customer through /vendors moves it
// across instead of leaving it on both sides.
void SetFamily(const api::Request& req, Contact& contact) {
    bool vendor = IsVendorRequest(req);
    contact.IsCustomer = vendor ? 0 : 1;
    contact.IsVendor = vendor ? 1 : 0;
}

std::string ContainsPattern(std::string_view text) {
    std::string p = "%";
    // The backslash is escaped along with the wildcards because the queries name it as their
    // escape character. "5%_a" becomes "%5\%\_a%", and an empty text gives "%%".
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
        p += ch;
    }
    p += '%';
    return p;
}

std::string NameContainsPattern(std::string_view text) {
    // The text is folded before it is escaped, so the added wildcards and backslashes do not pass
    // through NameKey.
    return ContainsPattern(helpers::NameKey(text));
}

// The object is filled in dependency order: the count at the end needs the user's server id and
// both default accounts, since together they form the code prefixes.
db::Result<SubAccounts> SubAccounts::Take(db::Conn& c, std::string_view username) {
    Users user;
    TRY(GetByUsername(c, user, username));
    SubAccounts s;
    s.server_id_ = user.Sync.ServerID;
    // A class row whose account is gone leaves nothing to stand beside; a
    // failed read is answered as itself.
    auto defaultOf = [&](std::string_view cls) -> db::Result<Accounts> {
        // Only NotFound becomes an empty account, which the callers recognise by ID 0 and answer
        // with their own text. Other errors leave through TRY unchanged.
        auto a = GetDefaultAccountByClass(c, cls);
        if (!a && !a.error().is(db::Error::Kind::NotFound)) return a;
        return a ? std::move(*a) : Accounts{};
    };
    auto receivable = TRY(defaultOf("INVOICE"));
    if (receivable.ID == 0) return crud::Fail("Default account receivable not found");
    auto payable = TRY(defaultOf("PURCHASE_INVOICE"));
    if (payable.ID == 0) return crud::Fail("Default account payable not found");
    s.receivable_ = std::move(receivable);
    s.payable_ = std::move(payable);
    auto n = TRY(getContactReceivablePayableAccountsCount(c, s.server_id_, s.receivable_, s.payable_));
    // Despite their names, these two fields hold the last number given, not the next one. Make
    // adds 1 when it builds a code.
    s.next_receivable_ = n.receivable;
    s.next_payable_ = n.payable;
    return s;
}

// Taking the larger value means a counter never steps back onto numbers already used: with the
// receivable counter at 7, CountFrom(5, 9) leaves it at 7.
void SubAccounts::CountFrom(int64_t receivable, int64_t payable) {
    next_receivable_ = std::max(next_receivable_, receivable);
    next_payable_ = std::max(next_payable_, payable);
}

namespace {

// A new account in the default account's place of the tree: same parent,
// type, income-statement and cash-flow lines.
Accounts beside(const Accounts& def, std::string name, std::string code) {
    // The default account's id is not copied, because the result is a new row to insert and not a
    // change to the default account.
    Accounts a;
    a.Name = std::move(name);
    a.Code = std::move(code);
    a.Parent = def.Parent;
    a.IncStateID = def.IncStateID;
    a.Type = def.Type;
    a.CashFlowStatementsID = def.CashFlowStatementsID;
    a.CashFlowType = def.CashFlowType;
    return a;
}

// A trading name wins even when a person's names are set, unlike the label, which joins them. The
// branches for a single personal name matter to the import, which measures account names before it
// refuses a row with a missing first or last name.
std::string displayName(const Contact& k) {
    if (!k.Name.empty()) return k.Name;
    if (k.FirstName.empty()) return k.LastName;
    if (k.LastName.empty()) return k.FirstName;
    return k.FirstName + " " + k.LastName;
}

}  // namespace

std::string SubAccountName(const Contact& contact, std::string_view label) {
    return displayName(contact) + " " + std::string(label);
}

// Needs an open write transaction: if the second insert fails, the first account is already
// inserted and only a rollback removes it. The contact is changed in memory only, so the caller
// must store it afterwards; the import inserts it and after_write updates it.
db::Status SubAccounts::Make(db::Conn& c, Contact& contact) {
    const std::string user = std::to_string(server_id_);
    // With default code "1200", server id 3 and last number 4, the new code is "12003-5".
    Accounts r = beside(receivable_, SubAccountName(contact, contact.AccountReceivableLabel),
                        receivable_.Code + user + "-" + std::to_string(next_receivable_ + 1));
    TRY(db::insert(c, r));
    // The counter moves only after the insert succeeded, so it keeps naming the last number really
    // given.
    ++next_receivable_;
    Accounts p = beside(payable_, SubAccountName(contact, contact.AccountPayableLabel),
                        payable_.Code + user + "-" + std::to_string(next_payable_ + 1));
    TRY(db::insert(c, p));
    ++next_payable_;
    // The ids exist only after the inserts, and they are set together at the end so that a failure
    // above leaves the contact without half a pair.
    contact.AccountReceivableID = r.ID;
    contact.AccountPayableID = p.ID;
    return {};
}

}  // namespace contacts_detail

using namespace contacts_detail;

void AddLabel(Contact& k) {
    bool name = !k.Name.empty(), first = !k.FirstName.empty(), last = !k.LastName.empty();
    if (name && !first && !last)
        k.Label = k.Name;
    else if (!name && first && last)
        k.Label = k.FirstName + " " + k.LastName;
    else if (name && first && last)
        k.Label = k.Name + " | " + k.FirstName + " " + k.LastName;
}

std::vector<Contact>& AddLabels(std::vector<Contact>& contacts) {
    for (auto& k : contacts) AddLabel(k);
    return contacts;
}

db::Result<Contact> GetContactByID(db::Conn& c, int64_t id) {
    return crud::Load<Contact>(c, id, "Contact not found");
}

db::Result<std::vector<Contact>> GetAllContacts(db::Conn& c) {
    auto all = TRY(db::select<Contact>(c));
    // AddLabels returns a reference to the local vector, so without the move the whole list would
    // be copied into the result.
    return std::move(AddLabels(all));
}

db::Status IsContactUsed(db::Conn& c, int64_t id) {
    struct Use {
        std::string_view table, column, message;
    };
    // The order decides the answer: a contact named by both an invoice and a payment is refused
    // with the invoice text.
    static constexpr Use kUses[] = {
        {"invoices", "customer_id", "Customer is used in invoice(s)"},
        {"sales_receipts", "customer_id", "Customer is used in sales receipt(s)"},
        {"payments", "contact_id", "Customer is used in payment(s)"},
        {"purchase_invoices", "vendor_id", "Vendor is used in purchase invoice(s)"},
    };
    for (const auto& use : kUses) {
        // Counting rows in a table that does not exist would be an SQL error and block the delete,
        // so the schema is asked first.
        auto exists = TRY(db::query_one<int64_t>(
            c, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", use.table));
        if (exists.value_or(0) == 0) continue;
        // SQLite cannot bind table or column names, so they are joined into the text from the
        // constants above. The id stays a bound value.
        std::string sql = "SELECT count(*) FROM " + std::string(use.table) + " WHERE " +
                          std::string(use.column) + " = ? AND " TOLVA_LIVE_ROW;
        auto n = TRY(db::query_one<int64_t>(c, sql, id));
        if (n.value_or(0) > 0) return crud::Fail(use.message);
    }
    return {};
}

namespace {

// Names in any letter case (three NameContainsPattern), the employee code as
// LIKE has it (a ContainsPattern last).
constexpr std::string_view kNameMatches =
    "(name_key(name) LIKE ? ESCAPE '\\' OR name_key(first_name) LIKE ? ESCAPE '\\' OR "
    "name_key(last_name) LIKE ? ESCAPE '\\')";
constexpr std::string_view kStaffMatches =
    "(name_key(first_name) LIKE ? ESCAPE '\\' OR name_key(last_name) LIKE ? ESCAPE '\\' OR "
    "name_key(middle_name) LIKE ? ESCAPE '\\' OR employee_id LIKE ? ESCAPE '\\')";
constexpr int64_t kPickerPage = 100;
// Caps the page so that the offset stays far inside 64 bits: (100,000,000 - 1) * 100 is
// 9,999,999,900.
constexpr int64_t kMaxPickerPage = 100'000'000;

// The country and the two accounts of each contact; a reference that cannot
// be read is left empty.
void loadReferences(db::Conn& c, std::vector<Contact>& contacts) {
    // Contacts often share a country or an account, so each id is read once per call. A failed
    // lookup is cached as an empty record too and is not tried again.
    std::unordered_map<int64_t, Country> countries;
    std::unordered_map<int64_t, Accounts> accounts;
    auto account = [&](int64_t id) -> const Accounts& {
        auto it = accounts.find(id);
        if (it == accounts.end()) {
            auto found = db::find<Accounts>(c, id);
            // The first test is for a read that succeeded, the second for a row that was found.
            it = accounts.emplace(id, found && *found ? std::move(**found) : Accounts{}).first;
        }
        return it->second;
    };
    for (auto& k : contacts) {
        if (k.CountryID > 0) {
            auto it = countries.find(k.CountryID);
            if (it == countries.end()) {
                auto found = db::find<Country>(c, k.CountryID);
                it = countries.emplace(k.CountryID, found && *found ? std::move(**found) : Country{}).first;
            }
            k.Country = it->second;
        }
        if (k.AccountReceivableID > 0) k.AccountReceivable = account(k.AccountReceivableID);
        if (k.AccountPayableID > 0) k.AccountPayable = account(k.AccountPayableID);
    }
}

// The rules of create and update; the first failure answers.
db::Status rules(db::Conn& c, const Contact& k) {
    // Together these three checks admit just three shapes: a name alone, a first and last name, or
    // all three. A trading name does not excuse half a person's name.
    if (k.Name.empty() && k.FirstName.empty() && k.LastName.empty())
        return crud::Fail("Name, firstname or lastname is mandatory");
    if (!k.FirstName.empty() && k.LastName.empty()) return crud::Fail("Firstname requires also lastname");
    if (k.FirstName.empty() && !k.LastName.empty()) return crud::Fail("Lastname requires also firstname");
    // An id of 0 stands for the default account, so there is nothing to look up.
    if (k.AccountReceivableID > 0 && !GetAccountByID(c, k.AccountReceivableID))
        return crud::Fail("Receivables account not found");
    if (k.AccountPayableID > 0 && !GetAccountByID(c, k.AccountPayableID))
        return crud::Fail("Payables account not found");
    return {};
}

// One set of hooks serves both route families, because the side is taken from the request's path
// at each call and not fixed at registration.
struct ContactResource {
    using Record = Contact;

    // The request's family, filtered by `q`, by display name.
    static db::Result<std::vector<Contact>> list(crud::Call& call) {
        std::string where = IsVendorRequest(call.req) ? "is_vendor = 1" : "is_customer = 1";
        db::Values args;
        if (std::string q = call.req.query_value("q"); !q.empty()) {
            where += " AND " + std::string(kNameMatches);
            // One copy for each placeholder in kNameMatches. The search text reaches the query
            // only as bound values.
            args.assign(3, NameContainsPattern(q));
        }
        where +=
            " ORDER BY CASE WHEN COALESCE(name, '') = '' THEN COALESCE(first_name, '') || ' ' || "
            "COALESCE(last_name, '') ELSE name END";
        auto rows = TRY(db::select<Contact>(call.c, where, args));
        loadReferences(call.c, rows);
        return std::move(AddLabels(rows));
    }

    // The shapes that the rules accept are exactly those AddLabel covers, so a label sent in the
    // body does not survive on an accepted contact.
    static void prepare(crud::Call& call, Contact& k) {
        SetFamily(call.req, k);
        AddLabel(k);
    }

    static db::Status validate(crud::Call& call, Contact& k) { return rules(call.c, k); }

    // With addaccount=1 a new contact gets its own receivable and payable
    // accounts, in the transaction that stores it.
    static db::Status after_write(crud::Call& call, Contact& k) {
        // Limited to creation, so repeating the parameter on an update does not make a second pair
        // of accounts.
        if (call.action != crud::Action::Create || call.req.query_value("addaccount") != "1") return {};
        auto accounts = TRY(SubAccounts::Take(call.c, models::GetUserFromContext(call.req)));
        TRY(accounts.Make(call.c, k));
        // The contact's row is already stored at this point, and Make set the account ids in
        // memory only, so they need this second write.
        return db::update(call.c, k);
    }

    // A read by id answers any contact, whichever family the route names,
    // with its country and accounts.
    static db::Status complete(crud::Call& call, Contact& k) {
        // loadReferences works on a list, so the contact is moved into a list of one and must be
        // moved back before it is used again.
        std::vector<Contact> one{std::move(k)};
        loadReferences(call.c, one);
        k = std::move(one.front());
        AddLabel(k);
        return {};
    }

    static db::Status can_delete(crud::Call& call, const Contact& k) { return IsContactUsed(call.c, k.ID); }
};

using Resource = crud::Resource<ContactResource>;

// An entry of the picker: a contact or an employee, typed "CUSTOMER",
// "VENDOR" or "EMPLOYEE".
struct ContactPicker {
    static constexpr std::string_view key = "contact";
    static constexpr bool with_code = false;
};
using ContactItem = PickerEntry<ContactPicker, Contact, Staff>;

// The page of the picker asked for by `page` (from 1), or none for the whole list.
std::optional<int64_t> pickerPage(const api::Request& req) {
    if (!req.has_query("page")) return std::nullopt;
    std::string s = req.query_value("page");
    int64_t page = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), page);
    // A number too large to parse means a page far past the end, so it goes to the cap and not
    // back to page 1. A negative one falls through to the next line.
    if (ec == std::errc::result_out_of_range && !s.starts_with('-')) return kMaxPickerPage;
    // An empty value, "0", "-3" and "2x" all give page 1. Only a missing parameter asks for the
    // whole list.
    if (ec != std::errc() || end != s.data() + s.size() || page < 1) return 1;
    return std::min(page, kMaxPickerPage);
}

// Matching contacts, vendors before customers, then matching employees when
// the caller may read employees. With a page, only that page of the list.
db::Result<std::vector<ContactItem>> pick(db::Conn& c, const std::string& q, std::optional<int64_t> page,
                                          bool employees) {
    std::string cond;
    db::Values args;
    if (!q.empty()) {
        cond = kNameMatches;
        args.assign(3, NameContainsPattern(q));
    }
    // The unique id makes the order total, so pages neither repeat nor drop a contact while the
    // data stays the same. It matches the index idx_contacts_picker.
    std::string tail = " ORDER BY is_vendor DESC, id";
    const int64_t offset = page ? (*page - 1) * kPickerPage : 0;
    // A copy, because the count further down needs the filter's values without the limit and
    // offset.
    db::Values paged = args;
    if (page) {
        tail += " LIMIT ? OFFSET ?";
        paged.insert(paged.end(), {kPickerPage, offset});
    }
    auto contacts = TRY(db::select<Contact>(c, cond + tail, paged));
    std::vector<ContactItem> out;
    out.reserve(contacts.size());
    for (auto& k : contacts) {
        AddLabel(k);
        std::string type = k.IsVendor != 0 ? "VENDOR" : "CUSTOMER";
        // The id and label are read before the contact is moved; a braced list is evaluated from
        // left to right, so the record must stay last.
        out.push_back(ContactItem{k.ID, k.Label, std::move(type), {}, std::move(k)});
    }
    if (!employees) return out;

    // The employees follow the last contact; a page that starts past the
    // contacts skips the employees before it.
    int64_t room = page ? kPickerPage - static_cast<int64_t>(out.size()) : -1;
    // A page with 40 contacts leaves room for 60 employees, and a full page needs no staff query.
    // Without paging the room is -1, which passes this test and is not used as a limit.
    if (room == 0) return out;
    int64_t skip = 0;
    // With 250 contacts, page 3 shows the last 50 and the first 50 employees, so nothing is
    // skipped. Page 4 starts at 300 and finds no contacts, so it skips 300 - 250 = 50 employees,
    // the ones page 3 showed.
    if (page && out.empty() && offset > 0)
        skip = std::max<int64_t>(0, offset - TRY(db::count<Contact>(c, cond, args)));
    std::string staff_cond;
    db::Values staff_args;
    if (!q.empty()) {
        staff_cond = kStaffMatches;
        staff_args.assign(3, NameContainsPattern(q));
        // The employee code is compared without name_key, so its pattern must keep the text as
        // typed.
        staff_args.emplace_back(ContainsPattern(q));
    }
    std::string staff_tail = " ORDER BY id";
    if (page) {
        staff_tail += " LIMIT ? OFFSET ?";
        // These follow the filter's values because their placeholders come last in the statement.
        staff_args.insert(staff_args.end(), {room, skip});
    }
    auto staff = TRY(db::select<Staff>(c, staff_cond + staff_tail, staff_args));
    for (auto& s : staff) {
        std::string name = s.FirstName + " " + s.LastName;
        out.push_back(ContactItem{s.ID, std::move(name), "EMPLOYEE", {}, std::move(s)});
    }
    return out;
}

db::Result<std::vector<ContactItem>> getContact(crud::Call& call) {
    // The picker shows employees' records only to who may list employees.
    const bool employees = api::Admits(call.req, "GET", "/staff");
    return pick(call.c, call.req.query_value("q"), pickerPage(call.req), employees);
}

}  // namespace

void Contact::Handler(api::Router& r) {
    for (const std::string base : {"/customers", "/vendors"}) {
        // The digits-only pattern keeps a path such as "/customers/import" from being taken for a
        // contact's id.
        const std::string one = base + "/{id:[0-9]+}";
        r.get_reading(base, &Resource::list);
        r.post(base, &Resource::create);
        crud::RouteOn<ContactResource, crud::Action::Create, ImportFile>(r, "POST", base + "/import");
        r.get_reading(one, &Resource::get);
        r.put(one, &Resource::update);
        r.del(one, &Resource::delete_);
    }
    crud::Route<ContactResource, crud::Action::List, getContact>(r, "GET", "/contact", api::Effect::Reads);
}

}  // namespace tolva::services
