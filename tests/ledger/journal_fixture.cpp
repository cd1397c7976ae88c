/*
 * Prepares the company the journal tests work on and gives them short ways to add years, accounts
 * and entry bodies. SetUp fixes the clock, opens the company, makes the administrator with his
 * token and then writes the chart. Years and accounts are inserted straight into the database, so
 * they skip the checks of the API.
 */
#include "tests/ledger/journal_fixture.h"

#include <chrono>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/accounts_record.h"

namespace tolva::test {

void JournalFixture::SetUp() {
    // The clock stands still at noon UTC, so time zones less than twelve hours away still see the
    // same day.
    helpers::SetClockForTests([] {
        auto day = std::chrono::sys_days{std::chrono::year{2024} / 6 / 15};
        return std::chrono::system_clock::time_point(day + std::chrono::hours(12));
    });
    OpenCompany({.account = kLedgerAccount, .name = "Ledger Test"});
    // A fatal failure in a called function only leaves that function, so it has to be asked for
    // here before the database is used.
    if (HasFatalFailure()) return;

    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");

    // Groups come before their children, which need the id of the parent.
    chart_.assets = AddAccount("Assets", "1000", "BSL");
    chart_.cash = AddAccount("Cash", "1010", "BSL", chart_.assets);
    chart_.bank = AddAccount("Bank", "1020", "BSL", chart_.assets);
    chart_.archived = AddAccount("Old till", "1030", "BSL", chart_.assets, 1);
    chart_.equity = AddAccount("Equity", "3000", "BSR");
    chart_.capital = AddAccount("Capital", "3010", "BSR", chart_.equity);
    chart_.sales = AddAccount("Sales", "4000", "ISR");
}

int64_t JournalFixture::AddYear(const std::string& start, const std::string& end, int active) {
    services::AccountingYears y;
    y.StartDate = start;
    y.EndDate = end;
    y.Active = active;
    auto r = database().write([&](db::Conn& c) { return db::insert(c, y); });
    // A function that returns a value cannot use ASSERT, so a failed insert is reported and the
    // test goes on.
    EXPECT_TRUE(r) << r.error();
    return y.ID;
}

int64_t JournalFixture::AddAccount(const std::string& name, const std::string& code, const std::string& type,
                                int64_t parent, int archived) {
    services::Accounts a;
    a.Name = name;
    a.Code = code;
    a.Type = type;
    a.Parent = parent;
    a.IsArchived = archived;
    auto r = database().write([&](db::Conn& c) { return db::insert(c, a); });
    EXPECT_TRUE(r) << r.error();
    return a.ID;
}

nlohmann::json JournalFixture::Entry(const std::string& date,
                                  std::initializer_list<std::tuple<int64_t, double, double>> rows) {
    nlohmann::json e = {{"date", date}, {"name", "Manual"}, {"accounts", nlohmann::json::array()}};
    for (const auto& [account, debit, credit] : rows)
        e["accounts"].push_back({{"account_id", account}, {"debit", debit}, {"credit", credit}});
    return e;
}

}  // namespace tolva::test
