/*
 * Builds the company that the statement tests read and gives them two request helpers. SetUp fixes
 * the clock, opens the company and writes its default data before it adds the administrator, so it
 * must finish before Entry or Statement is called. Entry writes to the journal through the API and
 * Statement reads a report back the same way.
 */
#include "tests/reports/statements_fixture.h"

#include <chrono>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/builtin_chart.h"
#include "api/services/ledger/default_accounts_record.h"

namespace tolva::test {

void StatementsTest::SetUp() {
    helpers::SetClockForTests([] {
        auto day = std::chrono::sys_days{std::chrono::year{2024} / 2 / 20};
        return std::chrono::system_clock::time_point(day + std::chrono::hours(12));
    });
    OpenCompany({.account = "statements-" + Country(), .name = "Statements Test", .country = Country()});
    // A fatal assertion inside OpenCompany returns only from OpenCompany, so SetUp has to stop by
    // itself.
    if (HasFatalFailure()) return;

    auto filled = database().write([&](db::Conn& c) -> db::Status {
        // The first insert to fail ends the callback with its error, which the ASSERT below
        // prints.
        if (auto r = services::InsertDefaultIS(c, Country()); !r) return r;
        if (auto r = services::InsertDefaultCashFlow(c, Country()); !r) return r;
        if (auto r = services::InsertDefaultAccounts(c, Country()); !r) return r;
        services::DefaultAccounts pl;
        pl.Class = "PROFITLOSS";
        pl.AccountID = acc::RetainedEarnings;
        if (auto r = db::insert(c, pl); !r) return r;
        for (const char* year : {"2023", "2024"}) {
            services::AccountingYears y;
            y.StartDate = std::string(year) + "-01-01";
            y.EndDate = std::string(year) + "-12-31";
            y.Active = 1;
            if (auto r = db::insert(c, y); !r) return r;
        }
        return {};
    });
    ASSERT_TRUE(filled) << filled.error();

    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

int64_t StatementsTest::Entry(const std::string& date, const std::vector<Row>& rows, bool draft) {
    nlohmann::json body = {{"date", date}, {"name", "Entry " + date}, {"accounts", nlohmann::json::array()}};
    for (const auto& [account, debit, credit] : rows)
        body["accounts"].push_back({{"account_id", account}, {"debit", debit}, {"credit", credit}});
    auto a = Post("/journalentries", body);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // result without an id gives 0.
    EXPECT_EQ(a.api_status(), 0) << a.body;
    int64_t id = a.result().value("id", int64_t{0});
    if (!draft) {
        auto c = Put("/journalentries/confirm/" + std::to_string(id), nlohmann::json::object());
        EXPECT_EQ(c.api_status(), 0) << c.body;
    }
    return id;
}

nlohmann::json StatementsTest::Statement(const std::string& path) {
    auto a = Get(path);
    EXPECT_EQ(a.api_status(), 0) << path << ": " << a.body;
    return a.result();
}

}  // namespace tolva::test
