// Employees through the real API: the rules, the paged list and its filters,
// the guards of a delete, the setup-status notification and the attendance
// token of a single employee.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "api/crypto/jwt.h"
#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/notifications.h"
#include "api/payroll/annual_tax.h"
#include "api/services/provisioning/install.h"
#include "tests/staff/staff_fixture.h"
#include "tests/support/pinned_zone.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

constexpr const char* kQrKey = "Tk4Wp9Lx2Qe7Bn5Jr1Vz";

std::string Base64Url(const std::string& in) {
    const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0, n = 0;
    for (char ch : in) {
        bits = (bits << 6) | static_cast<unsigned>(abc.find(ch));
        if ((n += 6) >= 8) out += static_cast<char>((bits >> (n -= 8)) & 0xff);
    }
    return out;
}

// A date text an older version stored, as opening rewrites it, and the
// years of 2024 to 2026 a previous employer with that date counts in.
struct TextCase {
    std::string text, stored, years;
};

std::string YearsCounted(const std::string& from, const std::string& to) {
    std::string years;
    for (int year : {2024, 2025, 2026})
        if (payroll::PreviousEmploymentCountsIn(from, to, year))
            years += (years.empty() ? "" : " ") + std::to_string(year);
    return years;
}

class EmployeesTest : public StaffTest {
  protected:
    void SetUp() override {
        OpenCompany(
            {.account = "staff-qr", .name = "Staff Test", .settings = [](json& s) { s["qr_key"] = kQrKey; }});
        if (HasFatalFailure()) return;
        admin_id_ = AddUser("admin", 1);
        admin_token_ = TokenFor(admin_id_, "admin");
    }
    std::vector<std::string> LastNames(const Answer& a) {
        std::vector<std::string> out;
        for (const auto& s : a.result()) out.push_back(s["lastname"]);
        return out;
    }
};

TEST_F(EmployeesTest, RulesAnswerTheFirstFailure) {
    const std::pair<json, std::string> cases[] = {
        {{{"firstname", ""}}, "First name is mandatory"},
        {{{"lastname", ""}}, "Last name is mandatory"},
        {{{"hired_date", ""}}, "Hired date is mandatory"},
        {{{"salary", 3000}, {"billing_rate", 50}, {"workdays_in_week", 5}, {"workhours_in_day", 8}},
         "An employee can have a fixed salary or hourly"},
        {{{"salary", 3000}, {"workhours_in_day", 8}}, "Enter the workdays in week"},
        {{{"salary", 3000}, {"workdays_in_week", 5}}, "Enter the work hours in a day"},
        {{{"salary_type", "sm"}},
         "Salary type is invalid (D - daily, W - weekly, SM - semi-monthly, M - monthly)"},
        {{{"salary_type", ""}},
         "Salary type is invalid (D - daily, W - weekly, SM - semi-monthly, M - monthly)"},
        {{{"salary_type", "Y"}},
         "Salary type is invalid (D - daily, W - weekly, SM - semi-monthly, M - monthly)"},
    };
    for (const auto& [extra, error] : cases)
        EXPECT_EQ(Post("/staff", Employee("Ana", "Cruz", extra)).error_reason(), error) << extra.dump();
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs"), 0);

    // The hire-date refusal names the date it was given.
    auto bad = Post("/staff", Employee("Ana", "Cruz", {{"hired_date", "2024-02-30"}}));
    EXPECT_NE(bad.error_reason().find("Hired date"), std::string::npos) << bad.body;
    EXPECT_NE(bad.error_reason().find("2024-02-30"), std::string::npos) << bad.body;
    // The birth date, printed on the forms, and the previous employment's
    // dates, which decide the year its figures count in, are real dates
    // written YYYY-MM-DD.
    const std::pair<const char*, const char*> dates[] = {{"dateofbirth", "Date of birth"},
                                                         {"prev_employment_from", "Previous employment from"},
                                                         {"prev_employment_to", "Previous employment to"}};
    for (const auto& [key, name] : dates)
        for (const char* text : {"2024/06/30", "07/15/1990", "2025-02-30", "June 2025", "2024-6-30"}) {
            auto refused = Post("/staff", Employee("Ana", "Cruz", {{key, text}}));
            EXPECT_EQ(refused.error_reason(), std::string(name) + " must be a date written YYYY-MM-DD")
                << key << " " << text;
        }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs"), 0);

    // Every pay frequency passes; so does an employee with neither salary nor rate.
    for (const char* type : {"D", "W", "SM", "M"})
        Add("/staff", Employee("Ana", type, {{"salary_type", type}}));
    Add("/staff", Employee("Ben", "Hourly", {{"billing_rate", 50}}));
    Add("/staff", Employee("Eva", "Previous",
                           {{"prev_employment_from", "2024-01-01"},
                            {"prev_employment_to", "2024-06-30"},
                            {"dateofbirth", "2000-02-29"}}));
    Add("/staff",
        Employee("Cid", "Fixed", {{"salary", 3000}, {"workdays_in_week", 5}, {"workhours_in_day", 8}}));
}

// Dates an older version stored as any text. A change that leaves them as
// they are keeps them, so the record stays editable in its other fields; a
// change to another text that is no date is refused. Opening the database
// rewrites those whose day is beyond doubt and leaves the others.
TEST_F(EmployeesTest, DatesAnOlderVersionStored) {
    const int64_t id = Add("/staff", Employee("Ana", "Cruz"));
    const std::string path = "/staff/" + std::to_string(id);
    const auto stored = [&](const char* column) {
        return SqlText("SELECT " + std::string(column) + " FROM staffs WHERE id = " + std::to_string(id));
    };
    Sql("UPDATE staffs SET date_of_birth = '07/15/1990', prev_employment_from = '01/05/2025', "
        "prev_employment_to = 'March 2025' WHERE id = " +
        std::to_string(id));
    json record = Get(path).result();
    record["position"] = "Clerk";
    auto saved = Put(path, record);
    ASSERT_EQ(saved.api_status(), 0) << saved.body;
    EXPECT_EQ(stored("position"), "Clerk");
    EXPECT_EQ(stored("date_of_birth"), "07/15/1990");
    EXPECT_EQ(stored("prev_employment_from"), "01/05/2025");
    EXPECT_EQ(stored("prev_employment_to"), "March 2025");

    const std::pair<const char*, const char*> changes[] = {
        {"dateofbirth", "Date of birth"},
        {"prev_employment_from", "Previous employment from"},
        {"prev_employment_to", "Previous employment to"}};
    for (const auto& [key, name] : changes) {
        json changed = record;
        changed[key] = "05/01/2025";
        EXPECT_EQ(Put(path, changed).error_reason(),
                  std::string(name) + " must be a date written YYYY-MM-DD");
        changed[key] = "2025-05-01";
        ASSERT_EQ(Put(path, changed).api_status(), 0) << key;
        ASSERT_EQ(Put(path, record).error_reason(), std::string(name) + " must be a date written YYYY-MM-DD");
        changed[key] = "";
        ASSERT_EQ(Put(path, changed).api_status(), 0) << key;
        record = changed;
    }
    EXPECT_EQ(stored("date_of_birth") + stored("prev_employment_from") + stored("prev_employment_to"), "");

    // The upgrade: each text in each of the three columns, of a live
    // employee, and of a deleted one, which stays as it was; and the years of
    // 2024 to 2026 the previous employer counts in. A time with a zone is read
    // on this machine's wall clock (pinned to UTC+8 here).
    const test::PinnedZone zone(test::kUtcPlus8);
    const TextCase texts[] = {
        {"03/31/2025", "2025-03-31", "2025"},
        {"31/03/2025", "2025-03-31", "2025"},
        {"31.03.2025", "2025-03-31", "2025"},
        {"3/31/2025", "2025-03-31", "2025"},
        {"2025/3/31", "2025-03-31", "2025"},
        {"05/05/2025", "2025-05-05", "2025"},
        {"2025-03-31 00:00:00", "2025-03-31", "2025"},
        {"2025-03-31T08:00:00Z", "2025-03-31", "2025"},
        {"2024-12-31T16:00:00Z", "2025-01-01", "2025"},
        {"2025-01-01T00:30:00+09:00", "2024-12-31", "2024"},
        {" 2025-03-31 ", "2025-03-31", "2025"},
        {"2024-02-29", "2024-02-29", "2024"},
        {"01/05/2025", "01/05/2025", "2025"},
        {"12/01/2024", "12/01/2024", "2024"},
        {"02/30/2025", "02/30/2025", "2025"},
        {"31/02/2025", "31/02/2025", "2025"},
        {"2025-02-30", "2025-02-30", "2025"},
        {"13/13/2025", "13/13/2025", "2025"},
        {"03/31/25", "03/31/25", "2025"},
        {"13/05/25", "13/05/25", "2025"},
        {"01/05/26", "01/05/26", "2026"},
        {"June 30, 2025", "June 30, 2025", "2025"},
        {"2025-03-31 late", "2025-03-31 late", "2025"},
        {"2024-12-31T16:00:00 PST", "2024-12-31T16:00:00 PST", "2024"},
        {"22", "22", "2024 2025 2026"},
        {"", "", "2024 2025 2026"},
    };
    std::vector<int64_t> rows;
    for (const auto& t : texts) {
        Sql("INSERT INTO staffs (first_name, last_name, hired_date, salary_type, date_of_birth, "
            "prev_employment_from, prev_employment_to) VALUES ('P', 'Old', '2020-01-01', 'M', '" +
            t.text + "', '" + t.text + "', '" + t.text + "')");
        rows.push_back(SqlInt("SELECT max(id) FROM staffs"));
    }
    Sql("UPDATE staffs SET deleted = CURRENT_TIMESTAMP WHERE id = " + std::to_string(rows[0]));
    // Every machine mends its own copy: a row the service holds as it is here
    // stays so, one with a change of its own still goes up.
    const std::string acked = std::to_string(rows[1]), pending = std::to_string(rows[2]);
    Sql("UPDATE staffs SET sent_revision = revision, acked_revision = revision WHERE id = " + acked);
    ASSERT_TRUE(services::InstallServices(database()));
    EXPECT_EQ(SqlInt("SELECT revision > acked_revision FROM staffs WHERE id = " + acked), 0);
    EXPECT_EQ(SqlInt("SELECT revision > acked_revision FROM staffs WHERE id = " + pending), 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string want = i == 0 ? texts[i].text : texts[i].stored;
        const std::string id = std::to_string(rows[i]);
        EXPECT_EQ(SqlText("SELECT date_of_birth || '|' || prev_employment_from || '|' || prev_employment_to "
                          "FROM staffs WHERE id = " +
                          id),
                  want + "|" + want + "|" + want)
            << texts[i].text;
        // The end decides; with no end, the start.
        const std::string from = SqlText("SELECT prev_employment_from FROM staffs WHERE id = " + id);
        EXPECT_EQ(YearsCounted(from, from), texts[i].years) << texts[i].text;
        EXPECT_EQ(YearsCounted(from, ""), texts[i].years) << texts[i].text;
        if (!from.empty()) {
            EXPECT_EQ(YearsCounted("2023-01-01", from), texts[i].years) << texts[i].text;
        }
    }
}

TEST_F(EmployeesTest, ListFiltersPagesAndTheExactCodeShortcut) {
    const std::string today = helpers::GetCurrentDate();
    Sql("INSERT INTO departments (name) VALUES ('Sales')");
    Sql("INSERT INTO locations (name) VALUES ('Cebu')");
    Add("/staff",
        Employee("Ana", "Coded", {{"employee_id", "AB12"}, {"department_id", 1}, {"location_id", 1}}));
    Add("/staff", Employee("Ben", "Xab12y", {{"hired_date", "2024-01-16"}}));
    Add("/staff", Employee("Cid", "Today", {{"hired_date", "2024-01-17"}, {"released_date", today}}));
    Add("/staff", Employee("Dan", "Gone", {{"hired_date", "2024-01-18"}, {"released_date", "2020-01-01"}}));

    EXPECT_EQ(Get("/staff").result(), json::array()) << "no employee_id lists nobody";
    auto all = Get("/staff?employee_id=0");
    EXPECT_EQ(LastNames(all), (std::vector<std::string>{"Coded", "Xab12y", "Today", "Gone"}));
    EXPECT_EQ(all.result()[0]["department"]["name"], "Sales");
    EXPECT_EQ(all.result()[0]["location"]["name"], "Cebu");
    EXPECT_EQ(all.json["total_pages"], 1);

    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"employee_id=2", {"Xab12y"}},
        {"employee_id=0&include_resigned=0", {"Coded", "Xab12y", "Today"}},
        {"employee_id=0&include_resigned=1", {"Coded", "Xab12y", "Today", "Gone"}},
        // The code matches exactly: only its employee, although a name holds it too.
        {"employee_id=0&q=AB12", {"Coded"}},
        // No exact code: names ignoring case, codes as given.
        {"employee_id=0&q=ab12", {"Xab12y"}},
        {"employee_id=0&q=AB1", {"Coded", "Xab12y"}},
        {"employee_id=0&q=DAN", {"Gone"}},
    };
    for (const auto& [query, names] : cases) {
        auto a = Get("/staff?" + query);
        EXPECT_EQ(LastNames(a), names) << query;
        EXPECT_EQ(a.json["total_pages"], 1) << query;
    }

    // 100 to a page, by hire date.
    for (int i = 0; i < 97; ++i)
        Sql("INSERT INTO staffs (first_name, last_name, hired_date, salary_type) VALUES ('P', 'Late', "
            "'2025-01-01', "
            "'M')");
    auto first = Get("/staff?employee_id=0&page=1");
    EXPECT_EQ(first.result().size(), 100u);
    EXPECT_EQ(first.json["total_pages"], 2);
    EXPECT_EQ(Get("/staff?employee_id=0&page=x").result().size(), 100u);
    auto second = Get("/staff?employee_id=0&page=2");
    EXPECT_EQ(second.result().size(), 1u);
    EXPECT_EQ(second.json["total_pages"], 2);
}

// A page and the count of a filtered list read the order index alone, never
// a sort of every employee (the whole list's count is kept, staff_count_test); a page past the end answers
// nothing with the pages there are; a database made before the index gets it when it is opened.
TEST_F(EmployeesTest, ListPagesReadTheOrderIndex) {
    auto plan = [&](const std::string& sql, size_t params) {
        std::string out;
        auto read = database().read([&](db::Conn& c) {
            return db::query_each(
                c, "EXPLAIN QUERY PLAN " + sql, [&](const db::Statement& r) { out += r.text(3) + "; "; },
                db::Values(params, std::string("2024-01-01")));
        });
        EXPECT_TRUE(read) << sql;
        return out;
    };
    auto check = [&](const std::string& context) {
        for (std::string cond : {"", "(released_date >= ? OR released_date IS NULL OR released_date = '')"}) {
            const size_t n = cond.empty() ? 0 : 1;
            const std::string count = plan(db::count_text("\"staffs\"", cond, true), n);
            EXPECT_NE(count.find("COVERING INDEX idx_staffs_list"), std::string::npos) << context << count;
            const std::string page =
                plan(db::select_text("SELECT * FROM \"staffs\"",
                                     cond + " ORDER BY hired_date, id LIMIT 100 OFFSET 0", true, false),
                     n);
            EXPECT_NE(page.find("INDEX idx_staffs_list"), std::string::npos) << context << page;
            EXPECT_EQ(page.find("TEMP B-TREE"), std::string::npos) << context << page;
        }
    };
    check("new database: ");
    Sql("DROP INDEX idx_staffs_list");
    ASSERT_TRUE(services::InstallServices(database()));
    check("after the migration: ");

    for (int i = 0; i < 3; ++i) Add("/staff", Employee("Ann", "Page" + std::to_string(i)));
    auto past = Get("/staff?employee_id=0&page=7");
    EXPECT_EQ(past.result(), json::array());
    EXPECT_EQ(past.json["total_pages"], 1);
}

TEST_F(EmployeesTest, DeleteGuardsAndTheSetupNotification) {
    auto notification = [] {
        auto all = helpers::NotificationsSnapshot();
        auto it = all.find("wizard_employee");
        return it == all.end() ? std::string() : it->second.Type + "/" + it->second.Message;
    };
    const int64_t ana = Add("/staff", Employee("Ana", "Cruz"));
    EXPECT_EQ(notification(), "SUCCESS/Staff is good");
    const int64_t ben = Add("/staff", Employee("Ben", "Reyes"));
    const int64_t cid = Add("/staff", Employee("Cid", "Santos"));

    // An absence of any kind, linked to a payroll or not, keeps the employee.
    Sql("CREATE TABLE IF NOT EXISTS absences (id integer primary key autoincrement, staff_id integer, "
        "deleted "
        "datetime)");
    Sql("INSERT INTO absences (staff_id) VALUES (" + std::to_string(ana) + ")");
    EXPECT_EQ(Del("/staff/" + std::to_string(ana)).error_reason(), "The employee takes part in the payroll");
    AddUser("bob", 0);
    Sql("UPDATE users SET employee_id = " + std::to_string(ben) + " WHERE username = 'bob'");
    EXPECT_EQ(Del("/staff/" + std::to_string(ben)).error_reason(), "Employee is related with user: bob");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE deleted IS NULL"), 3);

    // Synchronised: soft-deleted; never synchronised: gone.
    Sql("UPDATE staffs SET server_id = 5 WHERE id = " + std::to_string(cid));
    EXPECT_EQ(Del("/staff/" + std::to_string(cid)).api_status(), 0);
    EXPECT_EQ(
        SqlInt("SELECT count(*) FROM staffs WHERE id = " + std::to_string(cid) + " AND deleted IS NOT NULL"),
        1);
    Sql("DELETE FROM absences");
    Sql("UPDATE users SET employee_id = 0");
    EXPECT_EQ(Del("/staff/" + std::to_string(ana)).api_status(), 0);
    EXPECT_EQ(Del("/staff/" + std::to_string(ben)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM staffs WHERE deleted IS NULL"), 0);
    EXPECT_EQ(notification(), "ERROR/No staff");
}

TEST_F(EmployeesTest, QrTokenCarriesTheClaimsSignedWithTheConfiguredKey) {
    const int64_t id =
        Add("/staff", Employee("Ana", "Cruz", {{"workhours_in_day", 8}, {"qrcode", "forged"}}));
    const std::string path = "/staff/" + std::to_string(id);
    EXPECT_EQ(SqlText("SELECT qr_code FROM staffs WHERE id = " + std::to_string(id)), "")
        << "not from requests";
    EXPECT_EQ(Get(path).result()["qrcode"], "") << "never synchronised";

    Sql("UPDATE staffs SET server_id = 77 WHERE id = " + std::to_string(id));
    // Without a profile row: an empty company, no country, no locations.
    Sql("DELETE FROM companies");
    auto bare = helpers::VerifyHS256(Get(path).result()["qrcode"], kQrKey);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(*bare, (json{{"account", account_},
                           {"employeeID", 77},
                           {"workhours", 8},
                           {"name", "Ana Cruz"},
                           {"company", ""}}));

    Sql("INSERT INTO companies (name, country) VALUES ('Staff Test', 'PH')");
    Sql("INSERT INTO locations (name, lat, lng, ssid) VALUES ('Manila', 14.5995, 120.9842, ''), "
        "('Empty', 0, 0, ''), ('West', 10, -3, ''), ('Harbour', 10, -3, 'dock-wifi')");
    const std::string token = Get(path).result()["qrcode"];
    EXPECT_EQ(Get(path).result()["qrcode"], token) << "unchanged data, equal tokens";
    EXPECT_FALSE(helpers::VerifyHS256(token, "Another-Key-000000000"));
    auto claims = helpers::VerifyHS256(token, kQrKey);
    ASSERT_TRUE(claims) << claims.error();
    EXPECT_EQ((*claims)["company"], "Staff Test");
    EXPECT_EQ((*claims)["country"], "PH");
    EXPECT_EQ(json::parse((*claims)["locations"].get<std::string>()),
              json::parse(R"([{"name":"Harbour","lat":"10.000000","lng":"-3.000000","ssid":"dock-wifi"},
                              {"name":"Manila","lat":"14.599500","lng":"120.984200","ssid":""}])"));
    EXPECT_EQ(json::parse(Base64Url(token.substr(0, token.find('.')))),
              (json{{"alg", "HS256"}, {"typ", "JWT"}}));

    // An update does not write it either.
    auto u = Put(path, Employee("Ana", "Cruz", {{"qrcode", "forged"}}));
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(SqlText("SELECT qr_code FROM staffs WHERE id = " + std::to_string(id)), "");
}

}  // namespace
}  // namespace tolva::test
