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
#include "api/services/ledger/tax_record.h"
#include "api/services/ledger/vat_codes_record.h"
#include "api/services/payroll/statutory_tables.h"
#include "api/services/purchases/extended_wh_tax_record.h"
#include "api/services/purchases/means_record.h"
#include "api/services/sales/item_record.h"
#include "api/services/sales/template_builder_record.h"
#include "api/services/sales/unit_record.h"
#include "api/services/staff/overtime_rates_record.h"

namespace tolva::services {
namespace {

using Status = db::Status;

// The seven default accounts of a new chart, the same ids in both countries
// (receivables 1130, payables 2120, bridging 1115, retained earnings 3400,
// prepaid taxes 1150, bank charges 5110).
constexpr std::pair<std::string_view, int64_t> kDefaultAccounts[] = {
    {"INVOICE", 41},         {"PURCHASE_INVOICE", 64}, {"SALE", 41}, {"SETTLEMENT", 39}, {"PROFITLOSS", 13},
    {"EXT_WITHHOLDING", 43}, {"BANK_SERVICE_FEE", 19},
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

// The VAT rates of a new company, all posting to account 2130 "Taxes
// payable" (id 65 of the new chart). The Estonian ones feed the lines of the
// built-in VAT return: sales by rate on 1, 2 and 8, their VAT on 4 and the
// input VAT on 5.
struct DefaultTax {
    std::string_view name, code;
    double rate;
    std::string_view sale, sale_tax, purchase, purchase_tax;
};
constexpr int64_t kTaxesPayable = 65;
constexpr DefaultTax kTaxesPH[] = {
    {"12% VAT", "VAT12", 12, "", "", "", ""},
    {"0% VAT", "VAT0", 0, "", "", "", ""},
};
constexpr DefaultTax kTaxesEE[] = {
    {"20% KM", "KM20", 20, "1", "4", "", "5"},
    {"9% KM", "KM9", 9, "2", "4", "", "5"},
    {"0% KM", "KM0", 0, "8", "", "", ""},
};

db::Status insertTaxes(db::Conn& c, std::span<const DefaultTax> taxes) {
    for (const auto& d : taxes) {
        Tax tax;
        tax.Name = std::string(d.name);
        tax.Code = std::string(d.code);
        tax.Type = "VAT";
        tax.StateRate = d.rate;
        tax.GetTaxRate();
        tax.SalesAccountID = kTaxesPayable;
        tax.PurchaseAccountID = kTaxesPayable;
        tax.VatCodesSale = std::string(d.sale);
        tax.VatCodesSaleTax = std::string(d.sale_tax);
        tax.VatCodesPurchase = std::string(d.purchase);
        tax.VatCodesPurchaseTax = std::string(d.purchase_tax);
        TRY(db::insert(c, tax));
    }
    return {};
}

// Items that sell through "Retail sale" (14) and buy through "Cost of Goods
// Sold" (17) of the built-in chart, one product and one service per tax.
struct DefaultItem {
    std::string_view name, type;
    int64_t tax;
};
constexpr DefaultItem kItemsPH[] = {{"12% VAT product", "P", 1},
                                    {"12% VAT service", "S", 1},
                                    {"0% VAT product", "P", 2},
                                    {"0% VAT service", "S", 2}};
constexpr DefaultItem kItemsEE[] = {{"20% KM toode", "P", 1}, {"20% KM teenus", "S", 1},
                                    {"9% KM toode", "P", 2},  {"9% KM teenus", "S", 2},
                                    {"0% KM toode", "P", 3},  {"0% KM teenus", "S", 3}};

db::Status insertItems(db::Conn& c, std::span<const DefaultItem> items) {
    for (const auto& d : items) {
        Item item;
        item.Name = std::string(d.name);
        item.Type = std::string(d.type);
        item.VatrateID = d.tax;
        item.SalesAccountID = 14;
        item.PurchaseAccountID = 17;
        TRY(db::insert(c, item));
    }
    return {};
}

// The two payment methods of the country, cash first (the cash register
// names id 1), all or none.
Status insertPaymentMethods(db::Database& database, const std::string& country, const std::string&) {
    return database.write([&](db::Conn& c) -> db::Status {
        for (const auto& d : GetDefaultPaymentMethods(country)) {
            PaymentMethods method;
            method.Description = d.Description;
            method.IsCash = d.IsCash;
            TRY(db::insert(c, method));
        }
        return {};
    });
}

// Everything of a new company that depends on its country, in one
// transaction: the number sequence of the year, the taxes (ids 1, 2 and, in
// Estonia, 3, which the default items name), the units, then the currency,
// which the company row and the cash register name; a Philippine company's
// PhilHealth table too.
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
        if (country == "PH") TRY(InsertDefaultPhilHealth(c));

        TRY(insertTaxes(c, country == "EE" ? std::span<const DefaultTax>(kTaxesEE)
                                           : std::span<const DefaultTax>(kTaxesPH)));
        for (auto& unit : GetDefaultUnits(country)) TRY(db::insert(c, unit));
        TRY(insertItems(c, country == "EE" ? std::span<const DefaultItem>(kItemsEE)
                                           : std::span<const DefaultItem>(kItemsPH)));

        Currency currency;
        currency.Name = std::string(national.name);
        currency.Code = std::string(national.code);
        currency.Symbol = std::string(national.symbol);
        currency.Rate = 1;
        TRY(db::insert(c, currency));

        // The one company row: id 1 in a new database, a later id when the row
        // was written again (ids are never given twice).
        auto first = TRY(db::first<Company>(c));
        if (!first) return crud::Fail(crud::kRecordNotFound);
        Company company = std::move(*first);
        company.CurrencyID = currency.ID;
        TRY(db::save(c, company));

        // Takes cash through "Cash" (account 38 of the new chart) by the first
        // payment method, in the national currency.
        CashRegisters register_;
        register_.Name = country == "EE" ? "Sularahakassa" : "POS";
        register_.AccountID = 38;
        register_.PaymentMethodID = 1;
        register_.CurrencyID = currency.ID;
        TRY(db::insert(c, register_));
        return {};
    });
}

// The built-in print layouts and VAT declaration lines of the country (the
// Philippine ones for any code but "EE"), all or none.
Status insertTemplates(db::Database& database, const std::string& country, const std::string&) {
    return database.write([&](db::Conn& c) -> db::Status {
        for (auto& layout : GetDefaultTemplates(country)) TRY(db::insert(c, layout));
        return {};
    });
}

// The built-in pay rates of the country (the Philippine ones for any code
// but "EE"), all or none.
Status insertOvertimeRates(db::Database& database, const std::string& country, const std::string&) {
    return database.write([&](db::Conn& c) -> db::Status {
        for (auto& rate : GetDefaultOvertimeRates(country)) TRY(db::insert(c, rate));
        return {};
    });
}

Status insertVatCodes(db::Database& database, const std::string& country, const std::string&) {
    return database.write([&](db::Conn& c) -> db::Status {
        for (auto& line : GetDefaultVatCodes(country)) TRY(db::insert(c, line));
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

// The steps after the company row, in their fixed order.
const DefaultWriter kWriters[] = {
    {"InsertAccounts", "Error: %s", &insertAccounts},
    {"InsertDefaultCountries", "Error countries: %s", &insertCountries},
    {"InsertCashFlowStatments", "Error: %s", &insertCashFlow},
    {"InsertIncomeStatements", "Error: %s", &insertIncomeStatements},
    {"InsertDefaultPaymentMethods", "Error: %s", &insertPaymentMethods},
    {"CreateDefaultsByCountry", "Error: %s", &createDefaultsByCountry},
    {"InsertDefaultWithholdingTaxes", "Error: %s", &InsertDefaultWithholdingTaxes},
    {"InsertDefaultExtendedWithholdingTaxes", "Error: %s", &InsertDefaultExtendedWithholdingTaxes},
    {"InsertDefaultOvertimeRates", "Error: %s", &insertOvertimeRates},
    {"InsertDefaultSSContributions", "Error: %s", &InsertDefaultSSContributions},
    {"InsertDefaultPagIbigContributions", "Error: %s", &InsertDefaultPagIbigContributions},
    {"InsertDefaultIncomeTaxes", "Error: %s", &InsertDefaultIncomeTaxes},
    {"InsertDefaultTemplates", "Error: %s", &insertTemplates},
    {"InsertDefaultVATCodes", "Error: %s", &insertVatCodes},
    {"InsertDefaultAccountingYear", "Error: %s", &insertAccountingYear},
};

}  // namespace

db::Status SetCompanyDataFromCertificate(db::Database& database, const std::string& name,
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
