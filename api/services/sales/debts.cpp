// What customers owe: the debt list of open invoices as of a date and one
// customer's account statement. Both only read.
#include <charconv>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/services/crud.h"
#include "api/services/sales/invoices_internal.h"

namespace tolva::services {

// One line of the account statement.
struct StatementRow {
    std::string Number;
    std::string Date;
    std::string DueDate;
    double Total = 0;
    double Paid = 0;
    std::string Currency;
    double Balance = 0;
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::StatementRow> {
    using S = tolva::services::StatementRow;
    static constexpr auto fields =
        std::tuple{field("number", &S::Number),  field("date", &S::Date), field("duedate", &S::DueDate),
                   field("total", &S::Total),    field("paid", &S::Paid), field("currency", &S::Currency),
                   field("balance", &S::Balance)};
};

namespace tolva::services::invoices_detail {
namespace {

struct InvoiceRoutes {
    static constexpr std::string_view path = "/invoices";
};

// The sum of the amounts of the payments dated on or before `date`, of every
// status; withholding is not counted.
helpers::Cents paidAmount(const Invoice& inv, std::string_view date) {
    helpers::Cents paid;
    for (const auto& p : inv.Payments)
        if (p.Date <= date) paid.add(p.Amount);
    return paid;
}

db::Result<std::vector<Invoice>> debts(crud::Call& call) {
    std::string date = call.req.query_value("date");
    if (date.empty()) date = helpers::GetCurrentDate();
    date = TRY(helpers::GetISO8601Date(date));
    std::string cond = "status = 'O' AND date <= ?";
    db::Values args{date};
    int64_t customer = 0;
    const std::string cu = call.req.query_value("customer_id");
    // Only a whole number names a customer: "5abc" matches nobody rather than customer 5.
    if (auto [end, ec] = std::from_chars(cu.data(), cu.data() + cu.size(), customer);
        !cu.empty() && (ec != std::errc() || end != cu.data() + cu.size()))
        customer = -1;
    if (customer != 0) {
        cond += " AND customer_id = ?";
        args.emplace_back(customer);
    }
    auto invoices = TRY(db::select<Invoice>(call.c, cond, args));
    TRY(Complete(call.c, invoices));
    const bool exceeded_only = call.req.query_value("exceeded") == "E";
    std::vector<Invoice> out;
    for (auto& inv : invoices) {
        inv.UnpaidAmount = (helpers::Cents::Of(inv.Total) - paidAmount(inv, date)).value();
        auto days = helpers::GetDaysBetween(inv.DueDate, date);
        inv.DaysExceeded = days && *days > 0 ? *days : 0;
        if (exceeded_only && !(inv.DaysExceeded > 0)) continue;
        out.push_back(std::move(inv));
    }
    return out;
}

// Open and paid invoices of the customer up to the date that confirmed
// payments up to the date do not settle, summed and compared in cents (the
// total's cents answered last). Soft-deleted invoices and payments do not count.
const std::string& statementSql() {
    static const std::string sql =
        "SELECT number, date, due_date, total, paid, currency, total_cents FROM ("
        " SELECT i.number AS number, i.date AS date, i.due_date AS due_date, i.total AS total, " +
        helpers::CentsSql("i.total") + " AS total_cents, (SELECT sum(" + helpers::CentsSql("p.amount") +
        ") FROM payments p WHERE p.invoice_id = i.id AND p.status = 'C'"
        "   AND p.date <= ?1 AND " TOLVA_LIVE_ROW_OF("p") ") AS paid,"
        "  cur.code AS currency"
        " FROM invoices i LEFT JOIN currencies cur ON cur.id = i.currency_id"
        " WHERE i.customer_id = ?2 AND i.status <> 'D' AND i.date <= ?1 AND " TOLVA_LIVE_ROW_OF("i") ")"
        " WHERE paid IS NULL OR total_cents > paid ORDER BY date";
    return sql;
}

db::Result<std::vector<StatementRow>> accountStatement(crud::Call& call) {
    auto it = call.req.vars.find("date");
    const std::string date = TRY(helpers::GetISO8601Date(it == call.req.vars.end() ? "" : it->second));
    int64_t customer = 0;
    if (auto c = call.req.vars.find("customer_id"); c != call.req.vars.end())
        std::from_chars(c->second.data(), c->second.data() + c->second.size(), customer);
    std::vector<StatementRow> rows;
    TRY(db::query_each(
        call.c, statementSql(),
        [&](const db::Statement& st) {
            StatementRow r;
            r.Number = st.text(0);
            r.Date = st.text(1);
            r.DueDate = st.text(2);
            r.Total = st.real(3);
            const auto paid = helpers::Cents::FromCents(st.is_null(4) ? 0 : st.int64(4));
            r.Paid = paid.value();
            r.Currency = st.is_null(5) ? "" : st.text(5);
            r.Balance = (helpers::Cents::FromCents(st.int64(6)) - paid).value();
            rows.push_back(std::move(r));
        },
        date, customer));
    if (rows.empty()) return crud::Fail("No result found");
    return rows;
}

}  // namespace

void Debts(api::Request& req, api::Response& w) {
    crud::Run<InvoiceRoutes>(req, w, crud::Action::List, debts);
}

void AccountStatement(api::Request& req, api::Response& w) {
    crud::Run<InvoiceRoutes>(req, w, crud::Action::List, accountStatement);
}

}  // namespace tolva::services::invoices_detail
