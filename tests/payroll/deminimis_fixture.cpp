/*
 * Opens a Philippine company for each test and shortens the requests the tests repeat. SetUp has
 * to leave admin_token_ set, since Upload sends it. Group and Employee go through Add, which posts
 * the record and returns its id, while Benefit only builds a body for the caller to post. Workbook
 * turns rows of text into the file bytes that Upload hands to the import.
 */
#include "tests/payroll/deminimis_fixture.h"

#include "api/db/orm.h"
#include "api/services/provisioning/defaults.h"
#include "tests/support/xlsx_files.h"

namespace tolva::test {

void DeminimisTest::SetUp() {
    OpenCompany({.account = "deminimis", .name = "Deminimis Test", .country = "PH"});
    // A fatal assertion inside OpenCompany returns from that function only, so SetUp has to stop
    // by itself.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Deminimis Test", "PH"));
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

int64_t DeminimisTest::Add(const std::string& path, const nlohmann::json& body) {
    auto a = Post(path, body);
    EXPECT_EQ(a.api_status(), 0) << path << " " << body.dump() << ": " << a.body;
    return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
}

int64_t DeminimisTest::Group(const std::string& name, const std::string& type) {
    return Add("/deminimisgroups", {{"name", name}, {"type", type}});
}

int64_t DeminimisTest::Employee(const std::string& code, const std::string& allowances,
                                const nlohmann::json& extra) {
    nlohmann::json e = {{"firstname", "Ana"},         {"lastname", code},   {"employee_id", code},
                        {"hired_date", "2024-01-15"}, {"salary_type", "M"}, {"allowances", allowances}};
    // Keys in extra replace the defaults above, so a test can change a single field.
    e.update(extra);
    return Add("/staff", e);
}

nlohmann::json DeminimisTest::Benefit(int64_t staff, int64_t group, const std::string& date, double amount,
                                      const nlohmann::json& extra) {
    nlohmann::json b = {
        {"staff_id", staff}, {"deminimis_group_id", group}, {"date", date}, {"amount", amount}};
    b.update(extra);
    return b;
}

std::string DeminimisTest::UserToken(const std::string& name, const std::string& rights) {
    return TokenFor(AddUser(name, 0, rights), name);
}

std::string DeminimisTest::Workbook(const std::vector<std::vector<std::string>>& rows) {
    // Numbers the files, so that a second workbook of one run gets its own name.
    static int n = 0;
    std::vector<XlsxRow> cells;
    for (const auto& row : rows) cells.emplace_back(row.begin(), row.end());
    return WriteWorkbook(api().base() + "deminimis-" + std::to_string(++n) + ".xlsx", "Benefits", cells);
}

Answer DeminimisTest::Upload(const std::string& bytes) {
    return api().upload("/deminimis/import",
                        {{"importFile", bytes, "deminimis.xlsx", "application/octet-stream"}}, admin_token_);
}

std::string DeminimisTest::SqlText(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
    EXPECT_TRUE(r) << sql << ": " << r.error();
    // A query that finds no row gives an empty string without failing the test; a database error
    // does fail it.
    return r && *r ? **r : std::string();
}

}  // namespace tolva::test
