/*
 * Prepares the company, accounts and unit that the asset tests share, and wraps the requests they
 * repeat. SetUp has to run first, because Body fills in the ids it stores and Upload sends its
 * token. A test then either posts a Body through Create or passes the bytes from Workbook to
 * Upload.
 */
#include "tests/inventory/fixed_assets_fixture.h"

namespace tolva::test {

void FixedAssetsTest::SetUp() {
    OpenCompany({.account = "assets-a", .name = "Assets Test"});
    // A fatal assertion ends only the function it stands in, so a failure inside the call above
    // has to be checked for here.
    if (HasFatalFailure()) return;
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
    auto account = [&](const char* name, const char* code, const char* type) {
        auto a = Post("/accounts", {{"name", name}, {"code", code}, {"type", type}});
        // ASSERT_EQ returns without a value and would not compile in a lambda that returns an id.
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return SqlInt(std::string("SELECT max(id) FROM accounts WHERE code = '") + code + "'");
    };
    expense_ = account("Amortisation expense", "6910", "ISE");
    amortised_ = account("Accumulated amortisation", "1391", "BSL");
    asset_ = account("Equipment", "1392", "BSL");
    revenue_ = account("Equity", "2991", "BSR");
    auto u = Post("/units", {{"name", "pcs"}, {"plural", "pcs"}});
    ASSERT_EQ(u.api_status(), 0) << u.body;
    unit_ = u.result()["id"].get<int64_t>();
    // A single zero id makes the product zero, so one check covers all four accounts.
    ASSERT_GT(expense_ * amortised_ * asset_ * revenue_, 0);
}

nlohmann::json FixedAssetsTest::Body(const std::string& name, const std::string& code) const {
    return {{"name", name},
            {"code", code},
            {"purchase_price", 1200},
            {"purchase_date", "2023-01-10"},
            {"starting_price", 1200},
            {"starting_date", "2023-01-15"},
            {"amortization", 20},
            {"amortization_type", "Y"},
            {"unit_id", unit_},
            {"expense_account_id", expense_},
            {"amortization_account_id", amortised_},
            {"fixed_assets_account_id", asset_}};
}

int64_t FixedAssetsTest::Create(const nlohmann::json& body) {
    auto a = Post("/fixedassets", body);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
}

std::string FixedAssetsTest::Workbook(const std::vector<AssetRow>& rows) {
    // The counter is shared by all tests in the process, so successive workbooks get different
    // file names.
    static int n = 0;
    return WriteWorkbook(api().base() + "assets-" + std::to_string(++n) + ".xlsx", "Assets", rows);
}

Answer FixedAssetsTest::Upload(const std::string& bytes) {
    return api().upload("/fixedassets/import",
                        {{"importFile", bytes, "assets.xlsx", "application/octet-stream"}}, admin_token_);
}

}  // namespace tolva::test
