#include "api/services/provisioning/defaults.h"

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/services/core/company_record.h"
#include "api/services/core/number_sequence.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/builtin_chart.h"
#include "api/services/ledger/country_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/default_accounts_record.h"

namespace tolva::services {
namespace {

using Status = std::expected<void, std::string>;

// The seven default accounts of a new chart, the same ids in both countries
// (receivables 1130, payables 2120, bridging 1115, retained earnings 3400,
// prepaid taxes 1150, bank charges 5110).
constexpr std::pair<std::string_view, int64_t> kDefaultAccounts[] = {
    {"INVOICE", 41},    {"PURCHASE_INVOICE", 64}, {"SALE", 41},          {"SETTLEMENT", 39},
    {"PROFITLOSS", 13}, {"EXT_WITHHOLDING", 43},  {"BANK_SERVICE_FEE", 19},
};

Status insertAccounts(db::Database& database, const std::string& country, const std::string&) {
    return database.write([&](db::Conn& c) -> db::Status {
        TRY(InsertDefaultAccounts(c, country));
        for (const auto& [cls, account] : kDefaultAccounts) {
            DefaultAccounts d;
            d.Class = std::string(cls);
            d.AccountID = account;
            TRY(db::insert(c, d));
        }
        return {};
    });
}

Status insertCountries(db::Database& database, const std::string& country, const std::string&) {
    return database.write([&](db::Conn& c) -> db::Status {
        for (auto& row : GetDefaultCountries(country)) TRY(db::insert(c, row));
        return {};
    });
}

Status insertCashFlow(db::Database& database, const std::string& country, const std::string&) {
    return database.write([&](db::Conn& c) { return InsertDefaultCashFlow(c, country); });
}

Status insertIncomeStatements(db::Database& database, const std::string& country, const std::string&) {
    return database.write([&](db::Conn& c) { return InsertDefaultIS(c, country); });
}

// The calendar year of the addition as its first and last day.
std::pair<std::string, std::string> currentYear() {
    auto now = helpers::LocalNow();
    return {helpers::FormatDate(helpers::BeginningOfYear(now)), helpers::FormatDate(helpers::EndOfYear(now))};
}

// The national currency of a new company: the rows are literals, compared
// as they stand by the setup checks.
struct NationalCurrency {
    std::string_view name, code, symbol;
};
constexpr NationalCurrency kPeso{"Peso", "PHP", "\u20b1"};
constexpr NationalCurrency kEuro{"Euro", "EUR", "\u20ac"};

// Everything of a new company that depends on its country, in one
// transaction: the number sequence of the year, then the currency, which the
// company row names. Tables that later chapters bring (taxes, units, items,
// the cash register, the PhilHealth table) join here at their places.
Status createDefaultsByCountry(db::Database& database, const std::string& country, const std::string&) {
    if (country != "PH" && country != "EE") return {};
    const NationalCurrency& national = country == "EE" ? kEuro : kPeso;
    return database.write([&](db::Conn& c) -> db::Status {
        auto [start, end] = currentYear();
        NumberSequence seq;
        seq.Name = start.substr(0, 4);
        seq.NumberStart = 1;
        seq.NumberEnd = 1000;
        seq.CurrentNumber = 1;
        seq.StartDate = start;
        seq.EndDate = end;
        TRY(db::insert(c, seq));

        Currency currency;
        currency.Name = std::string(national.name);
        currency.Code = std::string(national.code);
        currency.Symbol = std::string(national.symbol);
        currency.Rate = 1;
        TRY(db::insert(c, currency));

        Company company = TRY(crud::Load<Company>(c, 1));
        company.CurrencyID = currency.ID;
        TRY(db::save(c, company));
        return {};
    });
}

Status insertAccountingYear(db::Database& database, const std::string&, const std::string&) {
    return database.write([&](db::Conn& c) -> db::Status {
        auto [start, end] = currentYear();
        AccountingYears year;
        year.StartDate = start;
        year.EndDate = end;
        year.Active = 1;
        return db::insert(c, year);
    });
}

// The steps after the company row, in their fixed order; a step whose
// tables arrive with a later chapter stays empty until then.
const DefaultWriter kWriters[] = {
    {"InsertAccounts", "Error: %s", &insertAccounts},
    {"InsertDefaultCountries", "Error countries: %s", &insertCountries},
    {"InsertCashFlowStatments", "Error: %s", &insertCashFlow},
    {"InsertIncomeStatements", "Error: %s", &insertIncomeStatements},
    {"InsertDefaultPaymentMethods", "Error: %s", nullptr},
    {"CreateDefaultsByCountry", "Error: %s", &createDefaultsByCountry},
    {"InsertDefaultWithholdingTaxes", "Error: %s", nullptr},
    {"InsertDefaultExtendedWithholdingTaxes", "Error: %s", nullptr},
    {"InsertDefaultOvertimeRates", "Error: %s", nullptr},
    {"InsertDefaultSSContributions", "Error: %s", nullptr},
    {"InsertDefaultPagIbigContributions", "Error: %s", nullptr},
    {"InsertDefaultIncomeTaxes", "Error: %s", nullptr},
    {"InsertDefaultTemplates", "Error: %s", nullptr},
    {"InsertDefaultVATCodes", "Error: %s", nullptr},
    {"InsertDefaultAccountingYear", "Error: %s", &insertAccountingYear},
};

}  // namespace

std::expected<void, std::string> SetCompanyDataFromCertificate(db::Database& database,
                                                               const std::string& name,
                                                               const std::string& country) {
    return database.write([&](db::Conn& c) -> db::Status {
        Company company;
        company.Name = name;
        company.Country = country;
        return db::insert(c, company);
    });
}

std::span<const DefaultWriter> DefaultDataWriters() {
    return kWriters;
}

}  // namespace tolva::services
