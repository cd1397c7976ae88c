// Expense reports: routes under /expensereports. Drafts are totalled,
// listed and edited here; confirmation, unconfirmation and delete are in
// expense_report_confirm.cpp.
#include <optional>
#include <unordered_map>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/models/token.h"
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

struct Resource {
    static constexpr std::string_view path = "/expensereports";
};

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

// Fills the reports' rows (with vendor, account and tax), staff, currency
// and journal entries. `of_reports` selects the reports' ids in the
// expense_reports table for the row and entry reads; with `recompute` each
// row's tax is computed again from its price and its tax's current rate.
db::Status attach(db::Conn& c, std::vector<ExpenseReport>& reports, const std::string& of_reports,
                  bool recompute, const db::Values& args) {
    if (reports.empty()) return {};
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < reports.size(); ++i) at[reports[i].ID] = i;
    expense_detail::Refs<Contact> vendors;
    expense_detail::Refs<Accounts> accounts;
    expense_detail::Refs<Tax> taxes;
    expense_detail::Refs<Staff> staff;
    expense_detail::Refs<Currency> currencies;
    auto rows =
        TRY(db::select<ExpenseReportRow>(c, "expense_report_id IN (" + of_reports + ") ORDER BY id", args));
    for (auto& row : rows) {
        auto it = at.find(row.ExpenseReportID);
        if (it == at.end()) continue;
        row.Vendor = TRY(vendors.get(c, row.VendorID));
        row.Account = TRY(accounts.get(c, row.AccountID));
        row.Tax = TRY(taxes.get(c, row.TaxID));
        const double rate = row.Tax.GetTaxRate();
        if (recompute) row.TaxTotal = helpers::GetPriceData(row.Price, rate).vat;
        reports[it->second].Rows.push_back(std::move(row));
    }
    auto entries =
        TRY(db::select<JournalEntry>(c, "expense_report_id IN (" + of_reports + ") ORDER BY id", args));
    for (auto& e : entries)
        if (auto it = at.find(e.ExpenseReportID); it != at.end())
            reports[it->second].JournalEntries.push_back(std::move(e));
    for (auto& rep : reports) {
        rep.Staff = TRY(staff.get(c, rep.StaffID));
        rep.Currency = TRY(currencies.get(c, rep.CurrencyID));
    }
    return {};
}

// --- routes --------------------------------------------------------------------------------

void list(api::Request& req, api::Response& w) {
    crud::Run<Resource>(
        req, w, crud::Action::List, [](crud::Call& call) -> db::Result<std::vector<ExpenseReport>> {
            std::string from = helpers::GetFirstDayOfCurrentMonth(), to = helpers::GetCurrentDate();
            if (auto s = call.req.query_value("date_start"); !s.empty())
                from = TRY(helpers::GetISO8601Date(s));
            if (auto s = call.req.query_value("date_end"); !s.empty()) to = TRY(helpers::GetISO8601Date(s));
            std::string status = call.req.query_value("status");
            std::string cond = "date >= ? AND date <= ?";
            db::Values args{from, to};
            if (!status.empty()) {
                cond += " AND status = ?";
                args.emplace_back(status);
            }
            auto reports =
                TRY(db::select<ExpenseReport>(call.c, cond + " ORDER BY date DESC, id DESC", args));
            TRY(attach(call.c, reports, "SELECT id FROM expense_reports WHERE deleted IS NULL AND " + cond,
                       false, args));
            return reports;
        });
}

void get(api::Request& req, api::Response& w) {
    crud::Run<Resource>(req, w, crud::Action::Get, [](crud::Call& call) {
        return expense_detail::LoadFull(call.c, PathID(call.req), true);
    });
}

void create(api::Request& req, api::Response& w) {
    auto decoded = crud::Decode<ExpenseReport>(req);
    if (!decoded) return models::APIResult{}.SetError(w, decoded.error());
    crud::Run<Resource>(req, w, crud::Action::Create, [&](crud::Call& call) -> db::Result<ExpenseReport> {
        ExpenseReport& rep = *decoded;
        rep.ID = 0;
        rep.Sync = {};
        rep.JournalEntries.clear();
        auto rates = TRY(validateRequest(call.c, rep));
        rep.Status = kExpenseDraft;
        rep.Username = models::GetUserFromContext(call.req);
        TRY(computeTotals(rep, rates));
        TRY(db::insert(call.c, rep));
        TRY(crud::ReplaceRows(call.c, &ExpenseReportRow::ExpenseReportID, rep.ID, rep.Rows));
        return rep;
    });
}

// Only a draft is changed; its rows are replaced with the body's.
void update(api::Request& req, api::Response& w) {
    auto decoded = crud::Decode<ExpenseReport>(req);
    if (!decoded) return models::APIResult{}.SetError(w, decoded.error());
    crud::Run<Resource>(req, w, crud::Action::Update, [&](crud::Call& call) -> db::Result<ExpenseReport> {
        ExpenseReport& rep = *decoded;
        rep.ID = PathID(call.req);
        rep.JournalEntries.clear();
        auto rates = TRY(validateRequest(call.c, rep));
        auto stored = crud::Load<ExpenseReport>(call.c, rep.ID);
        if (!stored)
            return crud::NotFoundAs(stored.error(),
                                    "Expense report not found. " + std::string(crud::kRecordNotFound));
        TRY(expense_detail::MoveStatus(call.c, rep.ID, kExpenseDraft, kExpenseDraft,
                                       "Confirmed expense report can not be updated"));
        rep.Status = stored->Status;
        rep.Sync = stored->Sync;
        rep.Username = models::GetUserFromContext(call.req);
        TRY(computeTotals(rep, rates));
        TRY(db::update(call.c, rep));
        TRY(crud::ReplaceRows(call.c, &ExpenseReportRow::ExpenseReportID, rep.ID, rep.Rows));
        return rep;
    });
}

void calculate(api::Request& req, api::Response& w) {
    std::vector<ExpenseCalcItem> items;
    if (auto d = json::decode(req.body, items); !d) return models::APIResult{}.SetError(w, d.error());
    crud::Run<Resource>(req, w, crud::Action::Get, [&](crud::Call& call) -> db::Result<ExpenseCalcTotals> {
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
    });
}

}  // namespace

namespace expense_detail {

// One stored report with everything a single report answers.
db::Result<ExpenseReport> LoadFull(db::Conn& c, int64_t id, bool recompute) {
    std::vector<ExpenseReport> one{TRY(crud::Load<ExpenseReport>(c, id))};
    TRY(attach(c, one, "?", recompute, db::Values{id}));
    return std::move(one.front());
}

// Claims the report for a change of state: one row must move from `from`
// to `to`, else the report was not in `from`.
db::Status MoveStatus(db::Conn& c, int64_t id, std::string_view from, std::string_view to,
                      std::string_view refusal) {
    auto n = TRY(
        db::exec(c, "UPDATE expense_reports SET status = ? WHERE id = ? AND status = ? AND deleted IS NULL",
                 to, id, from));
    if (n != 1) return crud::Fail(refusal);
    return {};
}
}  // namespace expense_detail

void ExpenseReport::Handler(api::Router& r) {
    using crud::Action;
    r.get("/expensereports", &list);
    r.post("/expensereports", &create);
    r.post("/expensereports/calculate", &calculate);
    r.get("/expensereports/{id:[0-9]+}", &get);
    r.put("/expensereports/{id:[0-9]+}", &update);
    crud::Route<Resource, Action::Update, expense_detail::Confirm>(r, "GET",
                                                                   "/expensereports/confirm/{id:[0-9]+}");
    crud::Route<Resource, Action::Update, expense_detail::Unconfirm>(r, "PUT",
                                                                     "/expensereports/unconfirm/{id:[0-9]+}");
    crud::Route<Resource, Action::Delete, expense_detail::Remove>(r, "DELETE", "/expensereports/{id:[0-9]+}");
}

}  // namespace tolva::services
