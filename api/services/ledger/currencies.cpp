// Currencies: routes under /currencies and the "missing_currencies" check.
#include "api/helpers/notifications.h"
#include "api/services/crud.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/listing.h"

namespace tolva::services {
namespace {

// The rules of create and update, first failure answers.
db::Status rules(const Currency& cur) {
    if (cur.Rate <= 0) return crud::Fail("Currency rate cannot be 0 or below 0");
    if (cur.Name.empty()) return crud::Fail("Currency name is mandatory");
    if (cur.Code.size() != 3) return crud::Fail("Currency code must exist and be in ISO-4217 format");
    return {};
}

// A currency that a bank account or a cash register names stays.
db::Status isUsed(db::Conn& c, int64_t id) {
    auto banks = TRY(db::query_one<int64_t>(
        c, "SELECT count(*) FROM bank_accounts WHERE currency_id = ? AND " TOLVA_LIVE_ROW, id));
    if (banks.value_or(0) > 0) return crud::Fail("Currency is used in bankaccounts");
    auto registers = TRY(db::query_one<int64_t>(
        c, "SELECT count(*) FROM cash_registers WHERE currency_id = ? AND " TOLVA_LIVE_ROW, id));
    if (registers.value_or(0) > 0) return crud::Fail("Currency is used in cashregisters");
    return {};
}

struct CurrencyResource {
    using Record = Currency;
    static constexpr std::string_view path = "/currencies";
    // The list is list() below.
    static constexpr auto routes = crud::Get | crud::Create | crud::Update | crud::Delete;
    static constexpr std::string_view not_found = "Currency not found";
    static constexpr bool checks_rights = true;

    static db::Status validate(crud::Call&, Currency& cur) { return rules(cur); }
    static db::Status can_delete(crud::Call& call, const Currency& cur) { return isUsed(call.c, cur.ID); }
    static void status(db::Database& database) { Currency::CheckStatus(database); }
};

// Every page asks for the currencies: their list is read and encoded once
// per version of the file, not at every request.
void list(api::Request& req, api::Response& w) {
    crud::RunPerVersion<CurrencyResource>(req, w, [](db::Conn& c, json::Writer& out) -> db::Status {
        json::write(out, TRY(db::select<Currency>(c)));
        return {};
    });
}

}  // namespace

db::Status Currency::validateRequest(access::Access& acc, const Currency& cur) {
    if (auto e = crud::Right<CurrencyResource>(acc, cur.ID == 0 ? "A" : "E"); !e) return e;
    return rules(cur);
}

void Currency::CheckStatus(db::Database& database) {
    auto n = database.read([](db::Conn& c) { return db::count<Currency>(c); });
    if (!n) return;
    if (*n == 0)
        helpers::AddNotification("missing_currencies", "ERROR", "currency", "Missing currencies",
                                 "There is no currencies set");
    else
        helpers::RemoveNotificationByID("missing_currencies");
}

void Currency::Handler(api::Router& r) {
    r.get_reading(std::string(CurrencyResource::path), &list);
    crud::Routes<CurrencyResource>(r);
}

}  // namespace tolva::services
