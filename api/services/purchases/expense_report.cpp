// Expense reports: routes under /expensereports, the drafts on the document
// template; totals here, lists and reads in expense_report_reads.cpp, the
// confirmation's rules in expense_report_confirm.cpp.
#include <optional>
#include <unordered_map>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/document.h"
#include "api/services/purchases/expense_report_internal.h"
#include "api/services/sales/document_rows.h"

namespace tolva::services {

// One element of a totals calculation.
struct ExpenseCalcItem {
    double Price = 0;
    int64_t TaxID = 0;
};

// The totals of a calculation; no rows gives null taxes.
struct ExpenseCalcTotals {
    double Sum = 0;
    double Tax = 0;
    double Total = 0;
    std::optional<std::vector<double>> RowTaxes;
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::ExpenseCalcItem> {
    using I = tolva::services::ExpenseCalcItem;
    static constexpr auto fields = std::tuple{field("price", &I::Price), field("tax_id", &I::TaxID)};
};

template <>
struct tolva::db::Table<tolva::services::ExpenseCalcTotals> {
    using T = tolva::services::ExpenseCalcTotals;
    static constexpr auto fields = std::tuple{field("sum", &T::Sum), field("tax", &T::Tax),
                                              field("total", &T::Total), field("row_taxes", &T::RowTaxes)};
};

namespace tolva::services {
namespace {

// The rules of create and update, first failure answers; the tax rate of
// each row in row order. An id below 0 passes its mandatory test unlooked.
db::Result<std::vector<double>> validateRequest(db::Conn& c, ExpenseReport& rep) {
    if (rep.Number.empty()) return crud::Fail("Invoice number is mandatory");
    if (rep.StaffID == 0) return crud::Fail("Entity is mandatory");
    if (rep.Date.empty()) return crud::Fail("Invoice date is mandatory");
    rep.Date = TRY(helpers::GetISO8601Date(rep.Date));
    TRY(helpers::CheckAmount("currency_rate", rep.CurrencyRate));
    if (rep.Rows.empty()) return crud::Fail("Missing expense items");
    std::vector<double> rates;
    for (size_t i = 0; i < rep.Rows.size(); ++i) {
        const auto& row = rep.Rows[i];
        TRY(ValidateRowFigures(i + 1, {.Price = row.Price, .Quantity = 1}));
        if (row.TaxID == 0) return crud::Fail("Expense row tax is mandatory");
        if (row.AccountID == 0) return crud::Fail("AccountID is mandatory");
        if (row.VendorID == 0) return crud::Fail("VendorID is mandatory");
        if (row.VendorID > 0 && !TRY(db::find<Contact>(c, row.VendorID)))
            return crud::Fail("Vendor not found");
        if (row.AccountID > 0 && !TRY(db::find<Accounts>(c, row.AccountID)))
            return crud::Fail("Account is invalid");
        double rate = 0;
        if (row.TaxID > 0) {
            auto tax = TRY(db::find<Tax>(c, row.TaxID));
            if (!tax) return crud::Fail("Tax is invalid");
            rate = tax->GetTaxRate();
        }
        rates.push_back(rate);
    }
    return rates;
}

// A row's gross, bounded like its price; `index` counts from 0.
db::Result<helpers::PriceData> rowAmounts(size_t index, double price, double rate) {
    auto pd = helpers::GetPriceData(price, rate);
    TRY(ValidateTotals(index + 1, {.Total = pd.gross, .Subtotal = price, .TaxTotal = pd.vat}));
    return pd;
}

// Subtotal, gross total and their difference: sums of the rows in whole
// cents, each row's net price taken to the cent as its posting takes it.
db::Status computeTotals(ExpenseReport& rep, const std::vector<double>& rates) {
    helpers::Cents net, gross;
    for (size_t i = 0; i < rep.Rows.size(); ++i) {
        net.add(rep.Rows[i].Price);
        gross.add(TRY(rowAmounts(i, rep.Rows[i].Price, rates[i])).gross);
    }
    rep.Subtotal = net.value();
    rep.Total = gross.value();
    rep.TaxTotal = (gross - net).value();
    return ValidateTotals(0, {.Total = rep.Total, .Subtotal = rep.Subtotal, .TaxTotal = rep.TaxTotal});
}

// --- routes --------------------------------------------------------------------------------

// The expense report on the document template: create and update store the
// draft, confirm numbers and posts it, unconfirm takes the entry back; only
// drafts are deleted. Confirm and unconfirm ask their own rights.
struct ExpenseReportDocument {
    using Record = ExpenseReport;
    static constexpr std::string_view path = "/expensereports";
    static constexpr auto rows = &ExpenseReport::Rows;
    static constexpr auto row_parent = &ExpenseReportRow::ExpenseReportID;
    static constexpr std::string_view draft = kExpenseDraft;
    static constexpr std::string_view confirmed = kExpenseConfirmed;
    static constexpr document::Required required[] = {{"staff_id", "Entity is mandatory"}};
    static constexpr document::Required row_required[] = {{"tax_id", "Expense row tax is mandatory"},
                                                          {"account_id", "AccountID is mandatory"},
                                                          {"vendor_id", "VendorID is mandatory"}};
    static constexpr bool validate_first = true;
    static constexpr bool confirms_on_save = false;
    static constexpr bool numbered = true;  // by TakeReportNumber, for the day of the confirmation
    static constexpr unsigned checks_rights = document::ConfirmRight | document::UnconfirmRight;
    static constexpr document::Texts texts{
        .update_not_found = "Expense report not found. record not found",
        .not_draft = "Confirmed expense report can not be updated",
        .confirm_not_draft = "Expense report is already confirmed",
        .not_confirmed = "Expense report is not confirmed",
    };

    static db::Result<ExpenseReport> load(db::Conn& c, int64_t id, std::string_view not_found) {
        return expense_detail::LoadFull(c, id, false, not_found);
    }
    static db::Result<std::vector<double>> validate(crud::Call& call, ExpenseReport& rep) {
        return validateRequest(call.c, rep);
    }
    static db::Status before_write(crud::Call&, ExpenseReport& rep, const ExpenseReport*,
                                   std::vector<double>& rates) {
        rep.JournalEntries.clear();
        return computeTotals(rep, rates);
    }
    static db::Result<ExpenseReport> answer_draft(crud::Call&, const ExpenseReport& rep) { return rep; }
    static db::Status before_confirm(crud::Call& call, ExpenseReport& rep) {
        return expense_detail::TakeReportNumber(call, rep);
    }
    static db::Status post(crud::Call& call, ExpenseReport& rep, const ExpenseReport*) {
        return expense_detail::PostReport(call, rep);
    }
    static db::Status reverse(crud::Call& call, ExpenseReport& rep) {
        return expense_detail::ReverseReport(call, rep);
    }
    // The stored row alone, without its rows.
    static db::Result<ExpenseReport> answer_unconfirmed(crud::Call& call, const ExpenseReport& rep) {
        return crud::Load<ExpenseReport>(call.c, rep.ID);
    }
    static db::Status can_delete(crud::Call&, const ExpenseReport& rep) {
        if (rep.Status == kExpenseConfirmed) return crud::Fail("Confirmed expense report can not be deleted");
        return {};
    }
    static db::Status on_delete(crud::Call& call, ExpenseReport& rep) {
        return expense_detail::RemoveReportLinks(call, rep);
    }
};

using ExpenseReports = document::Document<ExpenseReportDocument>;

db::Result<ExpenseCalcTotals> calculate(crud::Call& call, std::vector<ExpenseCalcItem>& items) {
    ExpenseCalcTotals out;
    if (items.empty()) return out;
    out.RowTaxes.emplace();
    helpers::Cents sum, tax_sum, total;
    for (size_t i = 0; i < items.size(); ++i) {
        TRY(ValidateRowFigures(i + 1, {.Price = items[i].Price, .Quantity = 1}));
        double rate = 0;
        // A tax that cannot be read counts as rate 0.
        if (auto tax = db::find<Tax>(call.c, items[i].TaxID); tax && *tax) rate = (*tax)->GetTaxRate();
        auto pd = TRY(rowAmounts(i, items[i].Price, rate));
        sum.add(items[i].Price);
        tax_sum.add(pd.vat);
        total.add(pd.gross);
        out.RowTaxes->push_back(pd.vat);
    }
    out.Sum = sum.value();
    out.Tax = tax_sum.value();
    out.Total = total.value();
    TRY(ValidateTotals(0, {.Total = out.Total, .Subtotal = out.Sum, .TaxTotal = out.Tax}));
    return out;
}

}  // namespace

void ExpenseReport::Handler(api::Router& r) {
    r.get_reading("/expensereports", &expense_detail::ListReports);
    r.post("/expensereports", &ExpenseReports::create);
    r.post("/expensereports/calculate", [](api::Request& req, api::Response& w) {
        document::Calculate<ExpenseReportDocument, std::vector<ExpenseCalcItem>>(req, w, calculate);
    });
    r.get_reading("/expensereports/{id:[0-9]+}", &expense_detail::GetReport);
    r.put("/expensereports/{id:[0-9]+}", &ExpenseReports::update);
    r.get("/expensereports/confirm/{id:[0-9]+}", &ExpenseReports::confirm);
    r.put("/expensereports/unconfirm/{id:[0-9]+}", &ExpenseReports::unconfirm);
    r.del("/expensereports/{id:[0-9]+}", &ExpenseReports::delete_);
}

}  // namespace tolva::services
