// What the expense reports' two sources share (expense_report.cpp: the
// drafts, lists and totals; expense_report_confirm.cpp: confirmation,
// unconfirmation and delete). Include from those .cpp files only.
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
// from its price and its tax's current rate. "record not found" for an
// unknown id.
db::Result<ExpenseReport> LoadFull(db::Conn& c, int64_t id, bool recompute);

// Claims the report for a change of state: one row must move from `from`
// to `to`, else the answer is `refusal`.
db::Status MoveStatus(db::Conn& c, int64_t id, std::string_view from, std::string_view to,
                      std::string_view refusal);

// GET /expensereports/confirm/{id}, PUT /expensereports/unconfirm/{id} and
// DELETE /expensereports/{id}, each inside its one write transaction.
db::Result<ExpenseReport> Confirm(crud::Call& call);
db::Result<ExpenseReport> Unconfirm(crud::Call& call);
db::Status Remove(crud::Call& call);

}  // namespace tolva::services::expense_detail
