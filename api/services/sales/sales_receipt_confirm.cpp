// The rules of confirming a sales receipt (payments in full, the label; its
// entry, the payments, the fixed-asset prices and the stock are
// sales_receipt_entry.cpp, taking it back sales_receipt_reverse.cpp) and its
// confirm routes. The document template runs them inside one write
// transaction with the status test and the number, so all of it commits
// together or not at all.
#include "api/services/sales/sales_receipt_confirm.h"

#include <cmath>

#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/helpers/money.h"
#include "api/helpers/nlohmann_json.h"
#include "api/services/sales/sales_receipts_internal.h"

namespace tolva::services {

namespace receipts_detail {

db::Status CheckPaidInFull(const std::vector<Payments>& payments, double total) {
    double paid = 0;
    for (const auto& p : payments) paid += p.Amount + p.ExtWtAmount;
    if (helpers::RoundTwoDecimal(paid) != helpers::RoundTwoDecimal(std::fabs(total)))
        return crud::Fail("Payments and sales receipt total do not match");
    return {};
}

std::string LabelOf(const api::Request& req) {
    auto body = json::parse(req.body);
    if (!body || !body->is_object() || !body->contains("label")) return {};
    const auto& l = (*body)["label"];
    return l.is_string() ? l.get<std::string>() : l.dump();
}

void ConfirmRoute(api::Request& req, api::Response& w) {
    Receipts::confirm(req, w);
}

}  // namespace receipts_detail

db::Status ConfirmSalesReceiptIn(db::Conn& c, int64_t receipt_id, int64_t user_id) {
    return receipts_detail::Receipts::ConfirmIn(c, receipt_id, user_id);
}

}  // namespace tolva::services
