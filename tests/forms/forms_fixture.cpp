/*
 * Prepares a test company and writes staff and report rows straight into its database with SQL,
 * then reads stored reports and workbook sheets back for checking. SetUp runs first and leaves an
 * admin id and token in the fixture. The row helpers lay the caller's columns over a set of
 * defaults, and the values are SQL literals, so a text must bring its own quotes. Reading helpers
 * record a test failure and hand back an empty value instead of stopping the test.
 */
#include "tests/forms/forms_fixture.h"

#include <gtest/gtest.h>

#include "api/db/try.h"
#include "api/services/provisioning/defaults.h"

namespace tolva::test {

void FormsTest::SetUp() {
    OpenCompany({.account = "forms-a", .name = "Forms Test"});
    if (HasFatalFailure()) return;
    // The UPDATE below changes existing rows only, so a row must be there first; an existing one
    // is kept.
    Sql("INSERT INTO companies (name) SELECT '' WHERE NOT EXISTS (SELECT 1 FROM companies)");
    Sql("UPDATE companies SET name = 'Acme Payroll', tin = '123-456-789-000'");
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

// The ASSERT leaves only this function, so a caller must check HasFatalFailure before going on.
// The company columns are set after the default writers, so these values stand whatever the
// writers stored.
void FormsTest::BecomePhilippine(double benefit_limitation) {
    Sql("UPDATE companies SET country = 'PH'");
    for (const auto& step : services::DefaultDataWriters()) {
        if (!step.write) continue;
        ASSERT_TRUE(step.write(database(), "PH", "")) << step.name;
    }
    Sql("UPDATE companies SET benefit_limitation = " + std::to_string(benefit_limitation) +
        ", sss_deduction = '', pagibig_deduction = '', phic_deduction = ''");
}

namespace {

// Names and values come from one pass over the map, so they stay paired: {a: 1, b: 'x'} gives (a,
// b) VALUES (1, 'x'). Nothing is escaped here.
std::string Insert(const std::string& table, const std::map<std::string, std::string>& c) {
    std::string names, values;
    for (const auto& [k, v] : c) {
        names += (names.empty() ? "" : ", ") + k;
        values += (values.empty() ? "" : ", ") + v;
    }
    return "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")";
}

}  // namespace

int64_t FormsTest::AddStaff(const std::map<std::string, std::string>& columns) {
    std::map<std::string, std::string> c = {{"first_name", "'Juan'"},       {"last_name", "'Cruz'"},
                                            {"employee_id", "'E1'"},        {"salary_type", "'M'"},
                                            {"hired_date", "'2019-03-01'"}, {"released_date", "''"}};
    // Assignment replaces a default, where an insert into the map would keep it.
    for (const auto& [k, v] : columns) c[k] = v;
    Sql(Insert("staffs", c));
    return SqlInt("SELECT max(id) FROM staffs");
}

// The default uuid is an SQL expression that SQLite evaluates at each insert, so rows don't share
// a fixed text.
int64_t FormsTest::AddReport(const std::map<std::string, std::string>& columns) {
    std::map<std::string, std::string> c = {{"name", "'BIR1604CALPHALIST'"},
                                            {"country", "'PH'"},
                                            {"submission", "'BIR'"},
                                            {"is_payroll", "1"},
                                            {"is_accounting", "0"},
                                            {"year", "2023"},
                                            {"status", "'D'"},
                                            {"data_json", "'{}'"},
                                            {"uuid", "'u' || random()"},
                                            {"added", "1700000000"}};
    for (const auto& [k, v] : columns) c[k] = v;
    Sql(Insert("reports", c));
    return SqlInt("SELECT max(id) FROM reports");
}

// The period runs from `start` to the end of its year: 2023-07-01 gives 2023-12-31.
int64_t FormsTest::AddCertificate(int64_t staff, const std::string& start, const nlohmann::json& boxes,
                                  const std::string& status) {
    std::string text = boxes.dump();
    std::string quoted;
    // Doubles each apostrophe so that it doesn't end the SQL literal: O'Neil becomes O''Neil.
    for (char ch : text) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    return AddReport({{"name", "'BIR2316'"},
                      {"year", "0"},
                      {"staff_id", std::to_string(staff)},
                      {"start_date", "'" + start + "'"},
                      {"end_date", "'" + start.substr(0, 4) + "-12-31'"},
                      {"status", "'" + status + "'"},
                      {"data_json", "'" + quoted + "'"}});
}

// `column` is pasted into the query, so an expression works too. An id without a row gives an
// empty string and no failure.
std::string FormsTest::Column(int64_t id, const std::string& column) {
    std::string out;
    auto done = database().read([&](db::Conn& c) -> db::Status {
        auto st = TRY(c.prepare("SELECT " + column + " FROM reports WHERE id = ?"));
        TRY(st.bind(1, id));
        if (TRY(st.step())) out = st.text(0);
        return {};
    });
    EXPECT_TRUE(done) << done.error();
    return out;
}

nlohmann::json FormsTest::Alphalist(int year) {
    // min(id) over no rows is NULL, which becomes 0 and then a JSON null; among several rows the
    // lowest id wins.
    const int64_t id = SqlInt(
        "SELECT ifnull(min(id), 0) FROM reports WHERE deleted IS NULL AND "
        "name = 'BIR1604CALPHALIST' AND year = " +
        std::to_string(year));
    if (id == 0) return nullptr;
    return nlohmann::json::parse(Column(id, "data_json"));
}

std::string FormsTest::UserToken(const std::string& name, const std::string& rights) {
    return TokenFor(AddUser(name, 0, rights), name);
}

// A failed open leaves `book` empty, which Sheet checks before using it.
ReadBack::ReadBack(const std::string& bytes) {
    auto opened = helpers::Workbook::Open(bytes);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    if (opened) book.emplace(std::move(*opened));
}

helpers::Sheet ReadBack::Sheet(int order) {
    if (!book || order >= static_cast<int>(book->Sheets().size())) {
        ADD_FAILURE() << "no sheet " << order;
        return {};
    }
    auto sheet = book->ReadSheet(book->Sheets()[order]);
    EXPECT_TRUE(sheet) << (sheet ? "" : sheet.error());
    return sheet ? std::move(*sheet) : helpers::Sheet{};
}

// Matches the row's own number, not its position in `rows`.
const helpers::Cell* CellAt(const helpers::Sheet& sheet, int row, const std::string& column) {
    for (const auto& r : sheet.rows)
        if (r.number == row) return r.Find(column);
    return nullptr;
}

// A missing cell and an empty one both read as "".
std::string CellText(const helpers::Sheet& sheet, int row, const std::string& column) {
    const helpers::Cell* c = CellAt(sheet, row, column);
    return c ? c->text : "";
}

}  // namespace tolva::test
