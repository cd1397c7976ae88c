// GET /stats: the start page's figures gathered into one answer (the figures
// are read in statistics.cpp and statistics_payroll.cpp), with the balances
// of the means of payment.
#include <type_traits>

#include "api/db/orm.h"
#include "api/services/core/company_record.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounts.h"
#include "api/services/reports/statistics.h"
#include "api/services/reports/statistics_internal.h"

namespace tolva::services {

namespace statistics_detail {
namespace {

// One entry per means of payment, in id order, with its ledger balance.
template <class Entry, class Means>
db::Result<std::vector<Entry>> balances(db::Conn& c) {
    std::vector<Entry> out;
    for (auto& m : TRY(db::select<Means>(c, "ORDER BY id"))) {
        if (auto a = db::find<Accounts>(c, m.AccountID); a && *a) m.Account = std::move(**a);
        if (auto cur = db::find<Currency>(c, m.CurrencyID); cur && *cur) m.Currency = std::move(**cur);
        Entry e;
        e.ID = m.ID;
        e.Balance = TRY(GetAccountBalanceByAccountID(c, m.AccountID));
        if constexpr (std::is_same_v<Means, BankAccounts>)
            e.BankAccounts = std::move(m);
        else
            e.CashRegisters = std::move(m);
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// Its own transactions: the income and expenses of each month bring the
// journal totals up to date first.
db::Result<Statistics> Read(crud::Session& session) {
    Statistics s;
    std::string country;
    (void)session.database().read([&](db::Conn& c) -> db::Status {
        if (auto company = db::first<Company>(c); company && *company) country = (*company)->Country;
        ReadWorkingHours(c, s.WorkingHours);
        ReadContributions(c, country, s);
        ReadLastWeekSales(c, s.Sales);
        if (auto inv = ReadInvoicesStatus(c)) s.Invoices = *inv;
        if (auto banks = balances<Bank, BankAccounts>(c)) s.Banks = std::move(*banks);
        if (auto pos = balances<POS, CashRegisters>(c)) s.Pos = std::move(*pos);
        return {};
    });
    ReadIncomeExpenses(session.database(), s.IncomeExpenses);
    return s;
}

}  // namespace statistics_detail

void Statistics::Handler(api::Router& r) {
    crud::Route<crud::Report<"/stats">, crud::Action::List, statistics_detail::Read>(r, "GET", "/stats",
                                                                                     api::Effect::Reads);
}

}  // namespace tolva::services
