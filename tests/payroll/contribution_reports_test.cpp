// The monthly SSS, PhilHealth, Pag-IBIG and withholding-tax reports, the
// yearly SSS payments, the Pag-IBIG contribution file and the 1601-C route,
// over runs and stored lines written straight into the company database.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "tests/payroll/payroll_fixture.h"
#include "tests/support/name_cases.h"

namespace tolva::test {
namespace {

using Amounts = std::vector<std::pair<std::string, double>>;  // column -> amount

class ContributionReportsTest : public PayrollTest {
  protected:
    int64_t Employee(const std::string& code, const std::string& first, const std::string& last,
                     std::map<std::string, std::string> columns = {}) {
        columns["first_name"] = "'" + first + "'";
        columns["last_name"] = "'" + last + "'";
        return AddStaff(code, columns);
    }

    int64_t Run(const std::string& start, const std::string& end, int confirmed = 1,
                const std::string& adjustments = "") {
        const int64_t id = AddPayroll(start, end, confirmed);
        if (!adjustments.empty())
            Sql("UPDATE payrolls SET adjustment_data = '" + adjustments +
                "' WHERE id = " + std::to_string(id));
        return id;
    }

    // A stored line of `staff` in `run`, dated as the run's end date.
    void Line(int64_t run, int64_t staff, const std::string& date, const Amounts& amounts,
              const std::string& payroll_data = "") {
        std::string names = "payroll_id, staff_id, date, payroll_data_json", marks = "?, ?, ?, ?";
        db::Values args{run, staff, date, payroll_data};
        for (const auto& [column, amount] : amounts) {
            names += ", " + column;
            marks += ", ?";
            args.push_back(amount);
        }
        auto done = database().write([&](db::Conn& c) -> db::Status {
            TRY(db::exec(c, "INSERT INTO time_activity_summarizeds (" + names + ") VALUES (" + marks + ")",
                         args));
            return {};
        });
        ASSERT_TRUE(done) << done.error();
    }

    // The report's rows, the test failing on a refusal.
    nlohmann::json Rows(const std::string& path) {
        auto a = Get(path);
        EXPECT_EQ(a.api_status(), 0) << path << ": " << a.body;
        return a.result();
    }
};

std::vector<std::string> LastNames(const nlohmann::json& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r["staff"]["lastname"].get<std::string>() + " " +
                      r["staff"]["firstname"].get<std::string>());
    return out;
}

const char* const kNotCreated = "Payrolls for selected period are not created or unconfirmed";

// Every report of a period without a confirmed run answers so, and so does a
// period that no run can end in.
TEST_F(ContributionReportsTest, PeriodsWithoutConfirmedRunsAnswerNotCreated) {
    const int64_t ann = Employee("E1", "Ann", "Lee");
    const int64_t draft = Run("2024-03-01", "2024-03-15", 0);
    Line(draft, ann, "2024-03-15", {{"ssser", 100}, {"pag_ibig_ee", 100}});
    const int64_t other_month = Run("2024-04-01", "2024-04-15");
    Line(other_month, ann, "2024-04-15", {{"ssser", 100}});

    const char* const paths[] = {
        "/reports/ssc/2024/3",
        "/reports/ph_philhealth/2024/3",
        "/reports/phpagibig/2024/3",
        "/reports/phpagibig/mcl/2024/3",
        "/reports/withholdingtax/2024/3",
        "/reports/sspayment/2023",
        "/reports/ssc/2024/5",
        "/reports/ssc/2024/13",
        "/reports/ssc/2024/0",
        "/reports/ssc/0/4",
        "/reports/ssc/99999/4",
        "/reports/ssc/99999999999999999999/4",
        "/reports/phpagibig/mcl/2024/13",
        "/reports/sspayment/0",
        "/reports/sspayment/12024",
    };
    for (const char* path : paths) {
        auto a = Get(path);
        EXPECT_EQ(a.status, 200) << path;
        EXPECT_EQ(a.error_reason(), kNotCreated) << path << ": " << a.body;
        EXPECT_EQ(a.header("Content-Disposition"), "") << path;
    }
}

// An employee of two runs of the month (the second a run that began in the
// month before) is one row of sums, in exact cents; rows go by last name,
// then first name; drafts and other months count for nothing.
TEST_F(ContributionReportsTest, SssMonthSumsEachEmployeeOnceByLastThenFirstName) {
    const int64_t ann = Employee("E1", "Ann", "Lee");
    const int64_t bob = Employee("E2", "Bob", "Lee");
    const int64_t zed = Employee("E3", "Zed", "Adams");
    const int64_t first = Run("2024-02-25", "2024-03-10");
    const int64_t second = Run("2024-03-11", "2024-03-25");
    Line(first, ann, "2024-03-10",
         {{"ssser", 0.1}, {"sssermpf", 10}, {"sssee", 0.2}, {"ssseempf", 5}, {"sssec", 0.1}});
    Line(second, ann, "2024-03-25",
         {{"ssser", 0.2}, {"sssermpf", 10.05}, {"sssee", 0.1}, {"ssseempf", 5}, {"sssec", 0.2}});
    Line(second, bob, "2024-03-25", {{"ssser", 1000}, {"sssee", 500}, {"sssec", 10}});
    Line(first, zed, "2024-03-10", {{"ssser", 1}});
    Line(Run("2024-03-26", "2024-03-31", 0), ann, "2024-03-31", {{"ssser", 999}});
    Line(Run("2024-04-01", "2024-04-10"), ann, "2024-04-10", {{"ssser", 999}});

    auto rows = Rows("/reports/ssc/2024/3");
    ASSERT_EQ(LastNames(rows), (std::vector<std::string>{"Adams Zed", "Lee Ann", "Lee Bob"}));
    const nlohmann::json& a = rows[1];
    EXPECT_EQ(a["staff"]["id"], ann);
    EXPECT_EQ(a["er_contribution"].dump(), "20.35");  // 0.1 + 10 + 0.2 + 10.05
    EXPECT_EQ(a["ee_contribution"].dump(), "10.3");
    EXPECT_EQ(a["ec_contribution"].dump(), "0.3");
    EXPECT_EQ(a["sss_premium"].dump(), "30.65");
    EXPECT_EQ(rows[2]["sss_premium"], 1500);
    EXPECT_EQ(rows[2]["ec_contribution"], 10);
}

// The payments of a year: one row per month that has lines, with the
// employer's shares only.
TEST_F(ContributionReportsTest, SssPaymentsOfAYearAreOneRowPerMonth) {
    const int64_t ann = Employee("E1", "Ann", "Lee");
    const int64_t bob = Employee("E2", "Bob", "Ray");
    Line(Run("2024-03-01", "2024-03-15"), ann, "2024-03-15",
         {{"ssser", 0.1}, {"sssec", 10}, {"sssermpf", 0.2}, {"sssee", 500}});
    Line(Run("2024-03-16", "2024-03-31"), bob, "2024-03-31", {{"ssser", 0.2}, {"sssermpf", 0.1}});
    Line(Run("2024-05-01", "2024-05-31"), ann, "2024-05-31", {{"ssser", 1000}, {"sssec", 30}});
    Line(Run("2023-12-01", "2023-12-31"), ann, "2023-12-31", {{"ssser", 7}});
    Line(Run("2024-06-01", "2024-06-30", 0), ann, "2024-06-30", {{"ssser", 7}});

    auto rows = Rows("/reports/sspayment/2024");
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    std::map<int, nlohmann::json> by_month;
    for (const auto& r : rows) by_month[r["month"].get<int>()] = r;
    ASSERT_TRUE(by_month.contains(3) && by_month.contains(5)) << rows.dump();
    EXPECT_EQ(by_month[3],
              nlohmann::json::parse(
                  R"({"month":3,"er_contribution":0.3,"ec_contribution":10,"er_mpf":0.3,"total":10.6})"));
    EXPECT_EQ(by_month[5],
              nlohmann::json::parse(
                  R"({"month":5,"er_contribution":1000,"ec_contribution":30,"er_mpf":0,"total":1030})"));
}

// The monthly basic pay less the employee's adjustments over the month's
// runs; a run whose adjustments do not read adds none.
TEST_F(ContributionReportsTest, PhilHealthBasicPayLessTheMonthsAdjustments) {
    const int64_t ann = Employee("E1", "Ann", "Lee");
    const int64_t bob = Employee("E2", "Bob", "Ray");
    const std::string a = std::to_string(ann), b = std::to_string(bob);
    const int64_t first =
        Run("2024-03-01", "2024-03-15", 1, R"([{"employee_id":)" + a + R"(,"adjustment":500}])");
    const int64_t second =
        Run("2024-03-16", "2024-03-31", 1, R"([{"employee_id":)" + a + R"(,"adjustment":-200}])");
    const int64_t broken =
        Run("2024-03-20", "2024-03-31", 1, R"([{"employee_id":)" + b + R"(,"adjustment":"x"}])");
    Line(first, ann, "2024-03-15",
         {{"basic_pay", 10000.1}, {"phil_health_er", 0.1}, {"phil_health_ee", 0.2}});
    Line(second, ann, "2024-03-31",
         {{"basic_pay", 10000.2}, {"phil_health_er", 0.2}, {"phil_health_ee", 0.1}});
    Line(broken, bob, "2024-03-31", {{"basic_pay", 8000}, {"phil_health_er", 200}, {"phil_health_ee", 200}});

    auto rows = Rows("/reports/ph_philhealth/2024/3");
    ASSERT_EQ(LastNames(rows), (std::vector<std::string>{"Lee Ann", "Ray Bob"}));
    EXPECT_EQ(rows[0]["monthly_basic"].dump(), "19700.3");
    EXPECT_EQ(rows[0]["er_contribution"].dump(), "0.3");
    EXPECT_EQ(rows[0]["ee_contribution"].dump(), "0.3");
    EXPECT_EQ(rows[0]["total"].dump(), "0.6");
    EXPECT_EQ(rows[1]["monthly_basic"], 8000);
    EXPECT_EQ(rows[1]["total"], 400);
}

TEST_F(ContributionReportsTest, PagIbigMonthKeepsEmployeesWithoutContributions) {
    const int64_t ann = Employee("E1", "Ann", "Lee");
    const int64_t bob = Employee("E2", "Bob", "Ray", {{"dont_have_pagibig", "1"}});
    const int64_t first = Run("2024-03-01", "2024-03-15");
    const int64_t second = Run("2024-03-16", "2024-03-31");
    Line(first, ann, "2024-03-15", {{"pag_ibig_ee", 0.1}, {"pag_ibig_er", 100}});
    Line(second, ann, "2024-03-31", {{"pag_ibig_ee", 0.2}, {"pag_ibig_er", 100}});
    Line(second, bob, "2024-03-31", {});

    auto rows = Rows("/reports/phpagibig/2024/3");
    ASSERT_EQ(LastNames(rows), (std::vector<std::string>{"Lee Ann", "Ray Bob"}));
    EXPECT_EQ(rows[0]["ee_contribution"].dump(), "0.3");
    EXPECT_EQ(rows[0]["er_contribution"], 200);
    EXPECT_EQ(rows[1]["ee_contribution"], 0);
    EXPECT_EQ(rows[1]["er_contribution"], 0);
}

// Two lines of one employee are summed, the calculator's amounts too (the
// absence figures stay the first line's); a minimum-wage earner's tax is what
// was withheld (on benefits the run taxed);
// a line without calculator data gives none.
TEST_F(ContributionReportsTest, WithholdingTaxPerEmployee) {
    const int64_t ann = Employee("E1", "Ann", "Lee");
    const int64_t min = Employee("E2", "Mia", "Ng", {{"minimum_salary", "1"}});
    const int64_t bob = Employee("E3", "Bob", "Ray");
    const int64_t first = Run("2024-03-01", "2024-03-15");
    const int64_t second = Run("2024-03-16", "2024-03-31");
    const Amounts ann_line = {{"compensation", 10000.1}, {"deminimis", 0.1},      {"sssee", 0.1},
                              {"ssseempf", 0.2},         {"phil_health_ee", 0.1}, {"pag_ibig_ee", 100},
                              {"with_holding_tax", 0.1}};
    Line(first, ann, "2024-03-15", ann_line,
         R"({"gross_pay":10000.1,"withholding_tax":0.1,"absent_hours":8,"philhealth_er":0.1})");
    Line(second, ann, "2024-03-31", ann_line,
         R"({"gross_pay":10000.2,"withholding_tax":0.2,"absent_hours":4,"philhealth_er":0.2})");
    Line(first, min, "2024-03-15", {{"compensation", 9000}, {"with_holding_tax", 250}},
         R"({"withholding_tax":250})");
    Line(second, bob, "2024-03-31", {{"compensation", 5000}}, "");

    auto rows = Rows("/reports/withholdingtax/2024/3");
    ASSERT_EQ(LastNames(rows), (std::vector<std::string>{"Lee Ann", "Ng Mia", "Ray Bob"}));
    nlohmann::json a = rows[0];
    a.erase("staff");
    EXPECT_EQ(
        a,
        nlohmann::json::parse(
            R"({"compensation":20000.2,"deminimis":0.2,"sss_contribution":0.6,"phil_health_contribution":0.2,)"
            R"("pag_ibig_contribution":200,"total_contributions":200.8,"withholding_tax":0.2,)"
            R"("holiday_overtime_total":0,"payroll_data":{"gross_pay":20000.3,"withholding_tax":0.3,)"
            R"("absent_hours":8,"philhealth_er":0.3}})"));
    EXPECT_EQ(rows[1]["withholding_tax"], 250);
    EXPECT_EQ(rows[1]["compensation"], 9000);
    EXPECT_EQ(rows[2]["compensation"], 5000);
    EXPECT_EQ(rows[2]["payroll_data"].dump(), "{}");
}

// A text field of the file: the value and blanks up to `width` characters.
std::string Field(const std::string& ascii, size_t width) {
    return ascii + std::string(width > ascii.size() ? width - ascii.size() : 0, ' ');
}

// The file compared byte by byte: an employer record of 250 bytes and one
// record per employee, 168 bytes with a birth date and 160 without, each
// ending in LF; the file is ASCII (Peña is written Pena).
TEST_F(ContributionReportsTest, PagIbigFileByteByByte) {
    Sql("INSERT INTO companies (sss_no, pagibig_no, name, address, city, country, postalcode, phone) VALUES "
        "('0312345678', '999', 'Acme Payroll Inc.', '12 Rizal St.', 'Makati', 'PH', '1200', '02-8123')");
    const int64_t ann = Employee("E1", "Ann", "Lee",
                                 {{"middle_name", "'Cruz'"},
                                  {"pag_ibig", "'121212121212'"},
                                  {"tin", "'123-456-789'"},
                                  {"date_of_birth", "'1990-05-01'"}});
    const int64_t jose = Employee("E22", "José", "Peña", {{"pag_ibig", "'343434'"}});
    const int64_t first = Run("2024-03-01", "2024-03-15");
    const int64_t second = Run("2024-03-16", "2024-03-31");
    Line(first, ann, "2024-03-15", {{"pag_ibig_ee", 0.1}, {"pag_ibig_er", 100}});
    Line(second, ann, "2024-03-31", {{"pag_ibig_ee", 0.2}, {"pag_ibig_er", 1200.5}});
    Line(second, jose, "2024-03-31", {});

    const std::string header = "EH42202403" + Field("0312345678", 15) + "PMC" +
                               Field("Acme Payroll Inc.", 100) + Field("12 Rizal St. MakatiPH", 100) +
                               Field("1200", 7) + Field("02-8123", 15);
    const std::string ann_record = "DT" + Field("121212121212", 12) + Field("E1", 15) + Field("Lee", 30) +
                                   Field("Ann", 30) + Field("Cruz", 30) + "0000000000.30" + "0000001300.50" +
                                   Field("123456789", 15) + "19900501";  // the TIN's digits
    const std::string jose_record = "DT" + Field("343434", 12) + Field("E22", 15) + Field("Pena", 30) +
                                    Field("Jose", 30) + Field("", 30) + "0000000000.00" + "0000000000.00" +
                                    Field("", 15);
    ASSERT_EQ(header.size(), 250u);
    ASSERT_EQ(ann_record.size(), 168u);
    ASSERT_EQ(jose_record.size(), 160u);
    const std::string expected = header + "\n" + ann_record + "\n" + jose_record + "\n";

    auto a = Get("/reports/phpagibig/mcl/2024/3");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, expected);
    EXPECT_EQ(a.api_status(), -1) << "no envelope";
    EXPECT_EQ(a.headers.count("Content-Length"), 1u);
    EXPECT_EQ(a.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(a.header("Content-Transfer-Encoding"), "Binary");
    EXPECT_EQ(a.header("Content-Control"), "private, no-transform, no-store, must-revalidate");
    const std::string disposition = a.header("Content-Disposition");
    ASSERT_TRUE(disposition.starts_with("attachment; filename=") && disposition.ends_with(".mcl"))
        << disposition;
    const std::string seconds = disposition.substr(21, disposition.size() - 25);
    EXPECT_FALSE(seconds.empty());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << disposition;
}

// The employer record of other months and of an over-long name: the month in
// two digits; a text longer than its field is cut at its width, so the
// record keeps its 250 characters; the employer number is its digits.
TEST_F(ContributionReportsTest, PagIbigFileEmployerRecord) {
    const int64_t ann = Employee("E1", "Ann", "Lee");
    Line(Run("2024-11-01", "2024-11-30"), ann, "2024-11-30", {{"pag_ibig_ee", 100}});
    Line(Run("2025-01-01", "2025-01-31"), ann, "2025-01-31", {{"pag_ibig_ee", 100}});
    const std::string long_name(120, 'N');
    Sql("INSERT INTO companies (sss_no, name, address, city, country, postalcode, phone) VALUES ('S-07', '" +
        long_name + "', 'A', 'C', 'PH', 'Z', 'T')");
    const std::string rest =
        "PMC" + std::string(100, 'N') + Field("A CPH", 100) + Field("Z", 7) + Field("T", 15);
    struct Case {
        std::string path, header;
    };
    const Case cases[] = {
        {"/reports/phpagibig/mcl/2024/11", "EH42202411" + Field("07", 15) + rest},
        {"/reports/phpagibig/mcl/2025/01", "EH42202501" + Field("07", 15) + rest},
    };
    for (const auto& c : cases) {
        auto a = Get(c.path);
        ASSERT_EQ(a.status, 200) << c.path;
        const std::string first_line = a.body.substr(0, a.body.find('\n'));
        EXPECT_EQ(first_line, c.header) << c.path;
        EXPECT_EQ(first_line.size(), 250u) << c.path;
    }
}

// The records of a file, each without its LF; the test fails on a last
// record without one.
std::vector<std::string> Records(const std::string& body) {
    std::vector<std::string> records;
    for (size_t at = 0; at < body.size();) {
        const size_t end = body.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "every record ends with a LF";
        if (end == std::string::npos) break;
        records.push_back(body.substr(at, end - at));
        at = end + 1;
    }
    return records;
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// Every record keeps its declared length whatever the values: numbers typed
// with dashes or blanks are written as their digits, texts longer than their
// fields are cut at their width, a line break in a text is a blank. A number too long for its field refuses the
// file, naming the employee.
TEST_F(ContributionReportsTest, PagIbigFileRecordsKeepTheirWidth) {
    Sql("INSERT INTO companies (sss_no, name, address, city, country) VALUES ('03-1234567-8', 'Acme', '" +
        std::string(99, 'a') + "', 'Makati', 'PH')");
    const std::string last = "Peña" + std::string(27, 'x');  // 31 characters, 32 bytes in UTF-8
    struct Case {
        const char* code;
        std::string first, last, pagibig, tin, birth;
        std::string expected;  // the record, or "" for a refusal
    } cases[] = {
        {"E1", "Ann", "Lee", "1212-1212-1212", "123-456-789-00000", "1990-05-01",
         "DT" + Field("121212121212", 12) + Field("E1", 15) + Field("Lee", 30) + Field("Ann", 30) +
             Field("", 30) + "0000000100.00" + "0000000100.00" + Field("12345678900000", 15) + "19900501"},
        {"E2", "Line\nBreak", last, "343434", "", "",
         "DT" + Field("343434", 12) + Field("E2", 15) + "Pena" + std::string(26, 'x') + "Line Break" +
             std::string(20, ' ') + Field("", 30) + "0000000100.00" + "0000000100.00" + Field("", 15)},
        // A birth date an older version stored in another form is left blank,
        // never written in the order of its digits.
        {"E3", "Bea", "Sy", "5656", "", "07/15/1990",
         "DT" + Field("5656", 12) + Field("E3", 15) + Field("Sy", 30) + Field("Bea", 30) + Field("", 30) +
             "0000000100.00" + "0000000100.00" + Field("", 15) + std::string(8, ' ')},
    };
    const int64_t run = Run("2024-03-01", "2024-03-31");
    for (const auto& c : cases) {
        const std::string first = c.first == "Line\nBreak" ? "Line' || char(10) || 'Break" : c.first;
        const int64_t id = Employee(c.code, first, c.last,
                                    {{"pag_ibig", "'" + c.pagibig + "'"},
                                     {"tin", "'" + c.tin + "'"},
                                     {"date_of_birth", "'" + c.birth + "'"}});
        Line(run, id, "2024-03-31", {{"pag_ibig_ee", 100}, {"pag_ibig_er", 100}});
    }
    auto a = Get("/reports/phpagibig/mcl/2024/3");
    ASSERT_EQ(a.status, 200) << a.body;
    const auto records = Records(a.body);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].size(), 250u);
    EXPECT_EQ(records[0].substr(10, 15), Field("0312345678", 15)) << "the SSS number's digits";
    for (const auto& c : cases) {
        const auto it = std::find(records.begin(), records.end(), c.expected);
        EXPECT_NE(it, records.end()) << c.code;
        EXPECT_EQ(c.expected.size(), c.birth.empty() ? 160u : 168u) << c.code;
    }

    // A TIN of 16 digits does not fit its 15: the file is refused, naming whose.
    Sql("UPDATE staffs SET tin = '1234-5678-9012-3456' WHERE employee_id = 'E1'");
    auto refused = Get("/reports/phpagibig/mcl/2024/3");
    EXPECT_EQ(refused.api_status(), 1) << refused.body;
    EXPECT_NE(refused.error_reason().find("E1"), std::string::npos) << refused.error_reason();
    EXPECT_NE(refused.error_reason().find("TIN"), std::string::npos) << refused.error_reason();
}

// Names of every alphabet, in the employer record and in the employees':
// each record is ASCII and exactly its declared width in bytes, a letter
// with marks written as its base letter (an upload reading byte positions
// finds every field where it belongs), a character of another script as '?'.
TEST_F(ContributionReportsTest, PagIbigFileIsAsciiForNamesOfEveryAlphabet) {
    Sql("INSERT INTO companies (sss_no, name, address, city, country, postalcode, phone) VALUES "
        "('0312345678', 'Parañaque Großhandel Ñ" + std::string(90, 'x') + "', 'Põlva Tööstuspark', 'Şişli', "
        "'PH', '1700', '☎ 8123')");
    struct Case {
        std::string last, first, middle;         // as stored
        std::string last_file, first_file;       // as written
    };
    std::vector<Case> cases = {
        {"Peña Ñiño", "José", "Dasmarin\xCC\x83" "as", "Pena Nino", "Jose"},
        {"Ærøskøbing", "Łukasz", "Þórður", "AEroskobing", "Lukasz"},
        {"Σοφία", "Иван", "王", "?????", "????"},
        {std::string(20, 'x') + "ẞẞẞẞẞẞẞẞ", "Ǆemal", "😀", std::string(20, 'x') + std::string(10, 'S'), "DZemal"},
    };
    for (const auto& c : NameCases()) cases.push_back({c.stored, c.typed, "", "", ""});
    const int64_t run = Run("2024-03-01", "2024-03-31");
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        std::map<std::string, std::string> columns = {{"middle_name", "'" + c.middle + "'"}};
        if (i % 2 == 0) columns["date_of_birth"] = "'1990-05-01'";
        const int64_t id = Employee("E" + std::to_string(i), c.first, c.last, columns);
        Line(run, id, "2024-03-31", {{"pag_ibig_ee", 100}, {"pag_ibig_er", 100}});
    }
    auto a = Get("/reports/phpagibig/mcl/2024/3");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(IsAscii(a.body));
    const auto records = Records(a.body);
    ASSERT_EQ(records.size(), cases.size() + 1);
    EXPECT_EQ(records[0].size(), 250u) << records[0];
    EXPECT_EQ(records[0].substr(28, 100), "Paranaque Grosshandel N" + std::string(77, 'x'));
    EXPECT_EQ(records[0].substr(128, 100), Field("Polva Toostuspark SisliPH", 100));
    EXPECT_EQ(records[0].substr(235, 15), Field("? 8123", 15));
    for (size_t i = 1; i < records.size(); ++i) {
        const std::string& r = records[i];
        const std::string code = r.substr(14, 15);
        const size_t index = std::stoul(code.substr(1));
        ASSERT_LT(index, cases.size()) << r;
        const auto& c = cases[index];
        EXPECT_EQ(r.size(), index % 2 == 0 ? 168u : 160u) << c.last;
        EXPECT_EQ(r.substr(119, 26), "0000000100.000000000100.00") << c.last << ": the amounts where they belong";
        if (!c.last_file.empty()) {
            EXPECT_EQ(r.substr(29, 30), Field(c.last_file, 30)) << c.last;
            EXPECT_EQ(r.substr(59, 30), Field(c.first_file, 30)) << c.last;
        }
    }
}

// The reports ask no right beyond the route check (a payroll viewer by role
// reads them); preparing the 1601-C asks the right to add on the
// withholding-tax entity, and answers success with an empty text.
TEST_F(ContributionReportsTest, RightsOfTheReportsAndThe1601C) {
    Line(Run("2024-03-01", "2024-03-31"), Employee("E1", "Ann", "Lee"), "2024-03-31", {{"pag_ibig_ee", 100}});
    const std::string role_viewer = TokenFor(AddUser("pv", 0, R"({"Staff":"VX"})", {"payrollviewer"}), "pv");
    const std::string ssc_viewer = UserToken("sv", R"({"SSContribution":"VX"})");
    const std::string tax_viewer = UserToken("tv", R"({"WithHoldingTax":"VX"})");
    const std::string tax_adder = UserToken("ta", R"({"WithHoldingTax":"VXAX"})");
    const std::string other_adder = UserToken("oa", R"({"SSContribution":"VXAX","Reports":"VXAX"})");

    struct Case {
        std::string token, path;
        int api_status;  // 0 success, 1 refusal; -1 the file
        std::string error;
    };
    const Case cases[] = {
        {role_viewer, "/reports/phpagibig/2024/3", 0, ""},
        {role_viewer, "/reports/phpagibig/mcl/2024/3", -1, ""},
        {ssc_viewer, "/reports/ssc/2024/3", 0, ""},
        {ssc_viewer, "/reports/sspayment/2024", 0, ""},
        {ssc_viewer, "/reports/withholdingtax/2024/3", 1, "Unauthorized access"},
        {tax_viewer, "/reports/withholdingtax/2024/3", 0, ""},
        {tax_viewer, "/reports/PH-BIR-1601C/2024/3", 1, "Access is denied. Please check user rights"},
        {other_adder, "/reports/PH-BIR-1601C/2024/3", 1, "Unauthorized access"},
        {tax_adder, "/reports/PH-BIR-1601C/2024/3", 0, ""},
        {admin_token_, "/reports/PH-BIR-1601C/2024/3", 0, ""},
        {admin_token_, "/reports/PH-BIR-1601C/2024/13", 1, kNotCreated},
    };
    for (const auto& c : cases) {
        auto a = api().get(c.path, c.token);
        EXPECT_EQ(a.status, 200) << c.path;
        EXPECT_EQ(a.api_status(), c.api_status) << c.path << ": " << a.body.substr(0, 200);
        EXPECT_EQ(a.error_reason(), c.error) << c.path;
    }
}

}  // namespace
}  // namespace tolva::test
