// The receipts' routes that read: the list of a period (by status, number
// and customer) and one receipt with what its payments leave unpaid.
#include "api/helpers/dates.h"
#include "api/services/sales/contacts_internal.h"
#include "api/services/sales/sales_receipts_internal.h"

namespace tolva::services {

namespace receipts_detail {

// Each bound defaults on its own: with only date_end given, the period still starts on the first
// day of the current month. Both ends are inclusive.
db::Result<std::vector<SalesReceipt>> List(crud::Call& call) {
    std::string start = call.req.query_value("date_start");
    std::string end = call.req.query_value("date_end");
    if (start.empty()) start = helpers::GetFirstDayOfCurrentMonth();
    if (end.empty()) end = helpers::GetCurrentDate();
    // Defaults pass through the same conversion as given dates, and validateRequest converts a
    // receipt's date the same way before it is stored, so the text comparison in SQL sees one
    // format.
    start = TRY(helpers::GetISO8601Date(start));
    end = TRY(helpers::GetISO8601Date(end));
    std::string cond = "date >= ? AND date <= ?";
    db::Values args{start, end};
    // Every optional filter appends its placeholder and its value together; the values bind by
    // position, so the two must keep the same order.
    if (std::string s = call.req.query_value("status"); !s.empty()) {
        cond += " AND status = ?";
        args.emplace_back(s);
    }
    if (std::string q = call.req.query_value("q"); !q.empty()) {
        cond += " AND number LIKE ? ESCAPE '\\'";
        args.emplace_back(contacts_detail::ContainsPattern(q));
    }
    // A customer_id of "0" counts as no filter, like an empty one.
    if (std::string cu = call.req.query_value("customer_id"); !cu.empty() && cu != "0") {
        cond += " AND customer_id = ?";
        args.emplace_back(cu);
    }
    auto receipts = TRY(db::select<SalesReceipt>(call.c, cond + " ORDER BY date DESC, number DESC", args));
    TRY(Complete(call.c, receipts));
    // Rounding comes last and touches only the answer; nothing here writes the receipts back.
    for (auto& r : receipts) TRY(RoundDocumentAnswer(r));
    return receipts;
}

db::Result<document::Shown<SalesReceipt>> Get(crud::Call& call) {
    SalesReceipt r = TRY(WithUnpaid(Load(call.c, PathID(call.req), kNotFound), &SalesReceipt::PaymentRows));
    // Tested before the next line hands the receipt over: arguments are evaluated in no fixed
    // order, so a test inside that call could read a receipt already moved from.
    const bool draft = Receipts::IsDraft(r);
    return document::Show(call.c, std::move(r), draft, &SalesReceipt::Rows, ReceiptDocument::parts);
}

}  // namespace receipts_detail

}  // namespace tolva::services
