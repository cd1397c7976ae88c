// Import of customers and vendors from the sheet with id 1 of an uploaded
// workbook: bad rows are reported by their row number (a text too long to
// store keeps the whole file out), and the good rows, with the accounts made
// for them, are stored in the transaction that judged them: all or none.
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

    Contact base;  // what every contact of the file gets
    SetFamily(req, base);
    base.AccountReceivableLabel = req.query_value("labelReceivable");
    base.AccountPayableLabel = req.query_value("labelPayable");

    helpers::ImportResult result;
    std::vector<Contact> good;
    std::optional<SubAccounts> accounts;
    // What the rows are judged by, read in the file's transaction; a missing
    // user or default account refuses the file before anything is stored.
    auto judge_file = [&](db::Conn& c) -> db::Result<bool> {
        CountryCodes countries;
        for (auto& country : TRY(db::select<Country>(c))) countries[country.Code] = country.ID;
        if (make_accounts) accounts = TRY(SubAccounts::Take(c, username));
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
        }
        // A row too long to store is corrected and the file imported again:
        // had the other rows been stored, they would be stored twice.
        return !too_long;
    };
    auto store_file = [&](db::Conn& c) -> db::Status {
        for (Contact& k : good) {
            if (accounts) TRY(accounts->Make(c, k));
            TRY(db::insert(c, k));
        }
        result.RecordsSuccess = static_cast<int64_t>(good.size());
        return {};
    };
    TRY(imports::WriteFile(s.database(), result, judge_file, store_file));
    return result;
}

}  // namespace tolva::services::contacts_detail
