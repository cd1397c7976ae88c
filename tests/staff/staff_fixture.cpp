/*
 * Opens a company for a test and gives it an administrator, then offers helpers that post records,
 * upload workbooks and read the database. Opening has to come first, since it creates the token
 * that uploads carry. A refused creation or a failed SQL read fails the test but still returns 0
 * or an empty string, so the caller runs on.
 */
#include "tests/staff/staff_fixture.h"

#include "api/db/orm.h"
#include "api/services/provisioning/defaults.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {

void StaffTest::Open(const std::string& country) {
    OpenCompany({.account = "staff-" + country, .name = "Staff Test", .country = country});
    // A fatal failure inside OpenCompany returns from that call alone; without this check the
    // lines below would go on without an opened company.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Staff Test", country));
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

nlohmann::json StaffTest::Employee(const std::string& first, const std::string& last,
                                   const nlohmann::json& extra) {
    nlohmann::json e = {
        {"firstname", first}, {"lastname", last}, {"hired_date", "2024-01-15"}, {"salary_type", "M"}};
    e.update(extra);
    return e;
}

int64_t StaffTest::Add(const std::string& path, const nlohmann::json& body) {
    auto a = Post(path, body);
    EXPECT_EQ(a.api_status(), 0) << path << " " << body.dump() << ": " << a.body;
    return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
}

std::string StaffTest::UserToken(const std::string& name, const std::string& rights) {
    return TokenFor(AddUser(name, 0, rights), name);
}

std::string StaffTest::Workbook(const std::vector<std::vector<std::string>>& rows) {
    static int n = 0;
    std::vector<XlsxRow> cells;
    for (const auto& row : rows) cells.emplace_back(row.begin(), row.end());
    return WriteWorkbook(api().base() + "staff-" + std::to_string(++n) + ".xlsx", "Employees", cells);
}

Answer StaffTest::Upload(const std::string& path, const std::string& bytes) {
    return api().upload(path, {{"importFile", bytes, "staff.xlsx", "application/octet-stream"}},
                        admin_token_);
}

std::string StaffTest::SqlText(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
    EXPECT_TRUE(r) << sql << ": " << r.error();
    // The result wraps an optional: a query that finds no row passes and gives an empty string,
    // the same value as a failed one.
    return r && *r ? **r : std::string();
}

}  // namespace tolva::test
