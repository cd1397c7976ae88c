// What the expense reports' sources share (expense_report.cpp: the drafts
// and totals; expense_report_reads.cpp: lists and reads;
// expense_report_confirm.cpp: confirmation, unconfirmation and delete rules). Include from those .cpp files only.
#pragma once

#include <string_view>
#include <unordered_map>

#include "api/services/crud.h"
#include "api/services/purchases/expense_report_record.h"

namespace tolva::services::expense_detail {

// Reads each referenced record once; one that cannot be found stays empty.
template <class T>
class Refs {
  public:
    db::Result<T> get(db::Conn& c, int64_t id) {
        if (id <= 0) return T{};
        auto it = cache_.find(id);
        if (it == cache_.end()) {
            auto found = TRY(db::find<T>(c, id));
            it = cache_.emplace(id, found ? std::move(*found) : T{}).first;
        }
        return it->second;
    }

  private:
    std::unordered_map<int64_t, T> cache_;
};

// The stored report with its rows (vendor, account, tax), staff, currency
// and journal entries; with `recompute` each row's tax is computed again
// from its price and its tax's current rate. `not_found` for an unknown id.
db::Result<ExpenseReport> LoadFull(db::Conn& c, int64_t id, bool recompute,
                                   std::string_view not_found = crud::kRecordNotFound);

// The routes of the list and of one report (expense_report_reads.cpp).
void ListReports(api::Request& req, api::Response& w);
void GetReport(api::Request& req, api::Response& w);

// The confirmation's rules (expense_report_confirm.cpp), run by the
// document template in the confirming transaction. The caller's next
// expense-report number, taken before the status test so that a sequence's
// refusal answers first.
db::Status TakeReportNumber(crud::Call& call, ExpenseReport& rep);
// The entry (the query's credit_account_id and label) and the totals it
// posts; the report as loaded by LoadFull.
db::Status PostReport(crud::Call& call, ExpenseReport& rep);
// Takes back the entries the report posted (unconfirm).
db::Status ReverseReport(crud::Call& call, const ExpenseReport& rep);
// What a delete removes beside the report and its rows: entries an earlier
// unconfirmation left soft-deleted, unless the report itself is kept
// soft-deleted.
db::Status RemoveReportLinks(crud::Call& call, const ExpenseReport& rep);

}  // namespace tolva::services::expense_detail
