// Expense reports: the lists and reads (see expense_report.cpp).
#include <unordered_map>

#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/services/document_read.h"
#include "api/services/purchases/expense_report_internal.h"

namespace tolva::services {
namespace {

// Answers the expense report list and the single report, and loads the full report that the
// confirmation and the derived postings work from. Each path reads the bare reports first and then
// passes them to attach, which fetches the rows and entries of the whole set with one query each
// and hands them out by report id. The list shows row taxes as stored, while the single read
// recomputes them for its answer without saving them.
struct Resource {
    static constexpr std::string_view path = "/expensereports";
};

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
    // The selection is pasted into the SQL text, so values belong in args, which must match its
    // placeholders in order; the entry query below binds the same ones.
    auto rows =
        TRY(db::select<ExpenseReportRow>(c, "expense_report_id IN (" + of_reports + ") ORDER BY id", args));
    for (auto& row : rows) {
        auto it = at.find(row.ExpenseReportID);
        if (it == at.end()) continue;
        row.Vendor = TRY(vendors.get(c, row.VendorID));
        row.Account = TRY(accounts.get(c, row.AccountID));
        row.Tax = TRY(taxes.get(c, row.TaxID));
        // Needed even without recompute: buildEntry takes the posted tax from row.Tax.TotalRate
        // and relies on this load to have set it.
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

}  // namespace

namespace expense_detail {

// One stored report with everything a single report answers.
db::Result<ExpenseReport> LoadFull(db::Conn& c, int64_t id, bool recompute, std::string_view not_found) {
    std::vector<ExpenseReport> one{TRY(crud::Load<ExpenseReport>(c, id, not_found))};
    // The selection "?" turns the condition into IN (?), with the id as its one argument.
    TRY(attach(c, one, "?", recompute, db::Values{id}));
    return std::move(one.front());
}

void ListReports(api::Request& req, api::Response& w) {
    crud::Run<Resource>(
        req, w, crud::Action::List, [](crud::Call& call) -> db::Result<std::vector<ExpenseReport>> {
            // Without dates the list runs from the first of this month to today, so a report dated
            // tomorrow is left out.
            std::string from = helpers::GetFirstDayOfCurrentMonth(), to = helpers::GetCurrentDate();
            if (auto s = call.req.query_value("date_start"); !s.empty())
                from = TRY(helpers::GetISO8601Date(s));
            if (auto s = call.req.query_value("date_end"); !s.empty()) to = TRY(helpers::GetISO8601Date(s));
            std::string status = call.req.query_value("status");
            // Dates are stored as YYYY-MM-DD, so comparing them as text follows the calendar. The
            // same condition and arguments select the reports and, in the subquery below, their
            // rows and entries; both must change together.
            std::string cond = "date >= ? AND date <= ?";
            db::Values args{from, to};
            if (!status.empty()) {
                cond += " AND status = ?";
                args.emplace_back(status);
            }
            auto reports =
                TRY(db::select<ExpenseReport>(call.c, cond + " ORDER BY date DESC, id DESC", args));
            TRY(attach(call.c, reports, "SELECT id FROM expense_reports WHERE " TOLVA_LIVE_ROW " AND " + cond,
                       false, args));
            return reports;
        });
}

void GetReport(api::Request& req, api::Response& w) {
    crud::Run<Resource>(req, w, crud::Action::Get,
                        [](crud::Call& call) -> db::Result<document::Shown<ExpenseReport>> {
                            ExpenseReport rep = TRY(LoadFull(call.c, PathID(call.req), true));
                            // Read before the call, since rep is moved from in the argument list.
                            const bool draft = rep.Status == kExpenseDraft;
                            return document::Show(call.c, std::move(rep), draft, &ExpenseReport::Rows);
                        });
}

}  // namespace expense_detail
}  // namespace tolva::services
