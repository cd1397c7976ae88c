// Import of customers and vendors from the sheet with id 1 of an uploaded
// workbook: bad rows are reported by their row number (a text too long to
// store keeps the whole file out), good rows are stored 50 to a transaction
// with a pause between transactions, so that other requests reach the
// database while a large file is imported.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/log.h"
#include "api/models/token.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/sales/contacts_internal.h"
#include "api/xlsx/excel.h"

namespace tolva::services::contacts_detail {
namespace {

using CountryCodes = std::unordered_map<std::string, int64_t>;

// The cells stored as they are; K names a country.
constexpr imports::TextCell<Contact> kCells[] = {
    {"A", &Contact::Name},  {"B", &Contact::FirstName}, {"C", &Contact::LastName},   {"D", &Contact::RegNo},
    {"E", &Contact::VatNo}, {"F", &Contact::Phone},     {"G", &Contact::Email},      {"H", &Contact::Address},
    {"I", &Contact::City},  {"J", &Contact::State},     {"L", &Contact::PostalCode}, {"M", &Contact::Tin}};

// The contact of one row, or the reason it is skipped; nothing at all for a
// row that names nobody. `too_long`: a text beyond its bound, which keeps
// the whole file out.
struct Judged {
    std::optional<Contact> contact;
    std::string skipped;
    bool too_long = false;
};

std::optional<Judged> judge(const helpers::Row& row, const CountryCodes& countries, const Contact& base,
                            bool make_accounts) {
    Contact k = base;
    imports::ReadTexts(k, row, kCells);
    if (k.Name.empty() && k.FirstName.empty() && k.LastName.empty()) return std::nullopt;
    AddLabel(k);
    if (auto beyond = imports::BeyondBound(k, kCells)) return Judged{{}, std::move(*beyond), true};
    // The contact's own accounts are named after it, and must fit as well.
    if (make_accounts)
        for (auto [side, label] : {std::pair{"receivable account ", &Contact::AccountReceivableLabel},
                                   std::pair{"payable account ", &Contact::AccountPayableLabel}}) {
            Accounts a;
            a.Name = SubAccountName(k, k.*label);
            if (auto beyond = imports::BeyondBound(a)) return Judged{{}, side + *beyond, true};
        }
    if (!k.FirstName.empty() && k.LastName.empty()) return Judged{{}, "Missing last name"};
    if (k.FirstName.empty() && !k.LastName.empty()) return Judged{{}, "Missing first name"};
    if (std::string code = row.Text("K"); !code.empty()) {
        auto it = countries.find(code);
        if (it == countries.end()) return Judged{{}, "Country code " + code + " is unknown"};
        k.CountryID = it->second;
    }
    return Judged{std::move(k), {}};
}

}  // namespace

db::Result<helpers::ImportResult> ImportFile(crud::Session& s) {
    const api::Request& req = s.req;
    const bool make_accounts = req.query_value("createaccounts") == "1";
    const std::string username = models::GetUserFromContext(req);

    auto upload = TRY(imports::ReadUpload(req));
    const auto& rows = upload.rows;

    // What the rows are judged by; a missing user or default account
    // refuses the file before anything is stored.
    const CountryCodes countries = TRY(s.database().read([&](db::Conn& c) -> db::Result<CountryCodes> {
        CountryCodes codes;
        for (auto& country : TRY(db::select<Country>(c))) codes[country.Code] = country.ID;
        if (make_accounts) TRY(SubAccounts::Take(c, username));
        return codes;
    }));

    Contact base;  // what every contact of the file gets
    SetFamily(req, base);
    base.AccountReceivableLabel = req.query_value("labelReceivable");
    base.AccountPayableLabel = req.query_value("labelPayable");

    helpers::ImportResult result;
    std::vector<Contact> good;
    std::vector<const helpers::Row*> good_rows;  // the sheet row of each good contact
    bool too_long = false;
    for (const helpers::Row* row : rows) {
        auto judged = judge(*row, countries, base, make_accounts);
        if (!judged) continue;
        result.RecordsTotal++;
        if (!judged->contact) {
            result.SkipRow(row->number, judged->skipped);
            too_long = too_long || judged->too_long;
            continue;
        }
        good.push_back(std::move(*judged->contact));
        good_rows.push_back(row);
    }
    // A row too long to store is corrected and the file imported again: had
    // the other rows been stored, they would be stored twice.
    if (too_long) return result;

    // Each chunk takes the user and the default accounts again in its own
    // transaction and numbers on from the last chunk (or from accounts
    // another request made meanwhile), so no code is given twice; a country
    // removed meanwhile fails the chunk.
    int64_t receivable_number = 0, payable_number = 0;
    auto store = [&](db::Conn& c, size_t at, size_t end) -> db::Status {
        std::optional<SubAccounts> accounts;
        if (make_accounts) {
            accounts = TRY(SubAccounts::Take(c, username));
            accounts->CountFrom(receivable_number, payable_number);
        }
        for (size_t i = at; i < end; ++i) {
            // The country was found before the first chunk; it must still be there.
            if (good[i].CountryID > 0 && TRY(db::count<Country>(c, "id = ?", good[i].CountryID)) == 0)
                return crud::Fail("Row #" + std::to_string(good_rows[i]->number) + ": Country code " +
                                  good_rows[i]->Text("K") + " is unknown");
            if (accounts) TRY(accounts->Make(c, good[i]));
            TRY(db::insert(c, good[i]));
        }
        if (accounts) {
            receivable_number = accounts->receivable_number();
            payable_number = accounts->payable_number();
        }
        return {};
    };
    imports::StoreInChunks(s.database(), good.size(), result, store);
    return result;
}

}  // namespace tolva::services::contacts_detail
