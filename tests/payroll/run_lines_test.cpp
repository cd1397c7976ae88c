// The lines of a draft run computed from the stored sources: the worked
// cases to the cent, what the run's links select, the month's earlier runs
// and the additional-pay figure. Each case stores only the rows it uses.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/api_result.h"
#include "api/services/auth/certificates.h"
#include "api/services/payroll/run_lines.h"
#include "api/services/payroll/run_sources.h"
#include "api/services/staff/time_internal.h"
#include "api/services/provisioning/defaults.h"
#include "tests/payroll/payroll_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Writes source rows straight into the tables by SQL, past the API's own checks, and then reads
// the result through the API as a client would. The helpers paste their arguments into the
// statement unescaped, so a single quote inside a text would end the literal early.
class RunLinesTest : public PayrollTest {
  protected:
    void SetUp() override {
        PayrollTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the steps below would run on a database that was not set up.
        if (HasFatalFailure()) return;
        // A new Philippine company with its statutory tables.
        ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Payroll Test", "PH"));
        for (const auto& step : services::DefaultDataWriters()) {
            // A step may have no writer, and then there is nothing to call.
            if (!step.write) continue;
            ASSERT_TRUE(step.write(database(), "PH", "")) << step.name;
        }
        // Puts the benefit limit and the contribution settings at one known start, so that what
        // the default writers leave there cannot shift the figures. A test that needs another
        // value sets it itself, as DriverProbes does with the limit.
        Sql("UPDATE companies SET benefit_limitation = 0, sss_deduction = '', pagibig_deduction = '', "
            "phic_deduction = ''");
    }

    // With confirmed at 0 the run is a draft, whose lines are computed when it is read; with 1 it
    // is a finished run, whose lines a test adds with Stored. The id returned is the highest in
    // the table, which is the new row's as long as ids grow and nothing else inserts in between.
    int64_t Run(const std::string& start, const std::string& end, int confirmed = 0,
                const std::string& adjustments = "") {
        Sql("INSERT INTO payrolls (date_start, date_end, confirmed, adjustment_data) VALUES ('" + start +
            "', '" + end + "', " + std::to_string(confirmed) + ", '" + adjustments + "')");
        return SqlInt("SELECT max(id) FROM payrolls");
    }
    // rate is the hourly pay and goes to billable_hour, percent goes to overtimerate_rate: 4 hours
    // at 100 and 125 pay 500. std::to_string writes six decimals, so a rate such as 1e-7 would be
    // stored as 0; a test that needs one writes its own insert.
    void Entry(int64_t staff, int64_t run, const std::string& type, int hours, int minutes, double rate,
               double percent, const std::string& date = "2024-03-05") {
        Sql("INSERT INTO time_activities (staff_id, payroll_id, date, overtimerate_type, overtimerate_rate, "
            "billable_hour, hours, minutes) VALUES (" +
            std::to_string(staff) + ", " + std::to_string(run) + ", '" + date + "', '" + type + "', " +
            std::to_string(percent) + ", " + std::to_string(rate) + ", " + std::to_string(hours) + ", " +
            std::to_string(minutes) + ")");
    }
    // type is T for tardiness or A for absence, and an A row without a leave code is unpaid. The
    // amount is time x rate. is_employee_cost is fixed at 0, so leave at the employee's own cost
    // cannot be set up with this helper.
    void Absence(int64_t staff, int64_t run, const std::string& type, const std::string& leave, double time,
                 double rate, const std::string& date = "2024-03-06") {
        Sql("INSERT INTO absences (staff_id, payroll_id, date, type, leave, time, billing_rate_hour, "
            "is_employee_cost) VALUES (" +
            std::to_string(staff) + ", " + std::to_string(run) + ", '" + date + "', '" + type + "', '" +
            leave + "', " + std::to_string(time) + ", " + std::to_string(rate) + ", 0)");
    }
    // The name becomes the key under which the line's deductions JSON shows the amount.
    int64_t DeductionType(const std::string& name, const std::string& type) {
        Sql("INSERT INTO deductions (name, type) VALUES ('" + name + "', '" + type + "')");
        return SqlInt("SELECT max(id) FROM deductions");
    }
    // The run takes the amount by its payroll_id, not by the date: rows of the same date are hung
    // on different runs below.
    void Deduct(int64_t staff, int64_t run, int64_t type, double amount,
                const std::string& date = "2024-03-07") {
        Sql("INSERT INTO employee_deductions (staff_id, payroll_id, deduction_id, date, amount) VALUES (" +
            std::to_string(staff) + ", " + std::to_string(run) + ", " + std::to_string(type) + ", '" + date +
            "', " + std::to_string(amount) + ")");
    }
    int64_t Group(const std::string& name, int taxable) {
        Sql("INSERT INTO deminimis_groups (name, type, is_taxable) VALUES ('" + name + "', 'M', " +
            std::to_string(taxable) + ")");
        return SqlInt("SELECT max(id) FROM deminimis_groups");
    }
    void Benefit(int64_t staff, int64_t run, int64_t group, double amount,
                 const std::string& date = "2024-03-08") {
        Sql("INSERT INTO deminimis (staff_id, payroll_id, deminimis_group_id, date, amount) VALUES (" +
            std::to_string(staff) + ", " + std::to_string(run) + ", " + std::to_string(group) + ", '" + date +
            "', " + std::to_string(amount) + ")");
    }
    // A stored line of a confirmed run, with the figures given.
    void Stored(int64_t staff, int64_t run, const std::string& date, const std::string& columns,
                const std::string& values) {
        // columns and values are joined as they stand and must match in number and order. A column
        // not named keeps the table's default, so a case has to name the figures it wants the
        // computation to read back.
        Sql("INSERT INTO time_activity_summarizeds (staff_id, payroll_id, date, " + columns + ") VALUES (" +
            std::to_string(staff) + ", " + std::to_string(run) + ", '" + date + "', " + values + ")");
    }

    // The summary a read of the draft answers.
    json Draft(int64_t run) {
        // After the status check, a summary that is not an array is turned into an empty one, so
        // that callers can count its lines without a type error.
        auto a = Get("/payroll/" + std::to_string(run));
        EXPECT_EQ(a.api_status(), 0) << a.body;
        const json summary = a.result().value("summary", json());
        return summary.is_array() ? summary : json::array();
    }
    json OnlyLine(int64_t run) {
        const json lines = Draft(run);
        // With no line it returns an empty object, so the checks that follow report missing keys
        // and do not index into an empty array.
        EXPECT_EQ(lines.size(), 1u) << lines.dump();
        return lines.empty() ? json::object() : lines[0];
    }
};

// A missing key reads as -1, which no case expects, so a figure absent from the answer fails even
// where 0 is wanted.
void ExpectFigures(const json& line, const std::map<std::string, double>& want, const std::string& label) {
    for (const auto& [key, value] : want)
        EXPECT_DOUBLE_EQ(line.value(key, -1.0), value) << label << ": " << key;
}

// The salary of 0 makes the first employee an hourly one. The figures follow from the first run's
// rows alone: 8,000 + 500 - 150 + 600 + 1,000 = 9,950 of compensation, less 699.50 of shares and
// 300 of deductions, gives 8,950.50. An amount picked up from the second run would show as a
// difference.
TEST_F(RunLinesTest, HourlySemiMonthlyEmployeeToTheCent) {
    const int64_t ann = AddStaff("E1", {{"salary_type", "'SM'"}, {"salary", "0"}});
    const int64_t ben = AddStaff("E2", {{"salary_type", "'SM'"}});
    const int64_t run = Run("2024-03-01", "2024-03-15");
    // Covers the same days as the first run, so only payroll_id can tell their rows apart.
    const int64_t other = Run("2024-03-01", "2024-03-15");
    Entry(ann, run, "basic", 80, 0, 100, 100);
    Entry(ann, run, "ot", 4, 0, 100, 125);
    Absence(ann, run, "T", "", 1.5, 100);
    Absence(ann, run, "A", "VL", 8, 75);
    Absence(ben, other, "A", "", 8, 100);  // another run's
    const int64_t loan = DeductionType("Loan", "");
    const int64_t housing = DeductionType("Housing loan", "PAGIBIG");
    Deduct(ann, run, loan, 200);
    Deduct(ann, run, housing, 100);
    Deduct(ann, other, loan, 999);  // held by another run
    const int64_t rice = Group("Rice", 0);
    Benefit(ann, run, rice, 1000);
    Benefit(ann, other, rice, 500);  // paid by the other run, never twice

    const json line = OnlyLine(run);
    ExpectFigures(line,
                  {{"gross_pay", 8500},
                   {"sss_ee", 427.50},
                   {"sss_er", 902.50},
                   {"sss_ec", 10},
                   {"phic_ee", 172},
                   {"phic_er", 172},
                   {"pag_ibig_ee", 100},
                   {"pag_ibig_er", 100},
                   {"taxable_income", 8250.50},
                   {"withholding_tax", 0},
                   {"net_pay", 8950.50},
                   {"compensation", 9950},
                   {"deminimis", 1000},
                   {"tardy", 1.5},
                   {"paid_absent", 600}},
                  "hourly");
    // The line holds its deductions as JSON text inside a string, so they are parsed a second
    // time.
    const json deductions = json::parse(line.value("deductions", "null"));
    EXPECT_EQ(deductions.value("Loan", 0.0), 200);
    EXPECT_EQ(deductions.value("Housing loan", 0.0), 100);
    EXPECT_EQ(line["staff"]["id"], ann);
    // Stops on a wrong count, because the checks below index into the array. The tardiness is not
    // among the activities, though it lowers the pay.
    ASSERT_EQ(line["activities"].size(), 3u);  // two records and the paid leave
    // The line names the employee once: its records carry neither the
    // employee nor an empty customer.
    EXPECT_DOUBLE_EQ(line["activities"][0].value("compensation", 0.0), 8000);
    EXPECT_FALSE(line["activities"][0].contains("staff"));
    EXPECT_FALSE(line["activities"][0].contains("customer"));
}

// The records are read once, one after the other into the same place: each
// answers its own customer, pay rate, description and pay, never those of
// the record read before it.
TEST_F(RunLinesTest, EachRecordAnswersItsOwnJoinedRows) {
    const int64_t ann = AddStaff("E1", {{"salary_type", "'SM'"}, {"salary", "0"}});
    const int64_t run = Run("2024-03-01", "2024-03-15");
    Sql("INSERT INTO contacts (name) VALUES ('North Warehouse Trading')");
    const int64_t customer = SqlInt("SELECT max(id) FROM contacts");
    // The records need a pay rate that is really stored, and the default tables written by SetUp
    // hold some.
    const int64_t rate = SqlInt("SELECT min(id) FROM overtime_rates");
    const std::string described = "Stocktaking at the north warehouse, a text longer than a short string";
    struct Case {
        int64_t customer, rate;
        std::string description;
        int hours;
    };
    // A record with a customer, a rate and a text is followed by one with none of them, then by
    // mixed ones, so a value left over from the row before shows in the next. 99999 is not a
    // stored rate and has to answer null.
    const std::vector<Case> cases = {{customer, rate, described, 8},
                                     {0, 99999, "", 4},  // no customer, a pay rate since removed
                                     {customer, rate, "", 2},
                                     {0, rate, "Office", 1}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The dates rise with i, which puts the answer's records in the order of the cases. The
        // day is a 0 and one digit, so this holds for nine cases at most.
        Sql("INSERT INTO time_activities (staff_id, payroll_id, date, customer_id, over_time_rate_id, "
            "overtimerate_type, overtimerate_rate, billable_hour, hours, minutes, description) VALUES (" +
            std::to_string(ann) + ", " + std::to_string(run) + ", '2024-03-0" + std::to_string(i + 1) +
            "', " + std::to_string(c.customer) + ", " + std::to_string(c.rate) + ", 'basic', 100, 100, " +
            std::to_string(c.hours) + ", 0, '" + c.description + "')");
    }
    const json activities = OnlyLine(run)["activities"];
    ASSERT_EQ(activities.size(), cases.size()) << activities.dump();
    for (size_t i = 0; i < cases.size(); ++i) {
        const json& a = activities[i];
        const auto& c = cases[i];
        SCOPED_TRACE(a.dump());
        EXPECT_EQ(a.value("description", "?"), c.description);
        EXPECT_DOUBLE_EQ(a.value("compensation", -1.0), 100.0 * c.hours);
        // A record without a customer leaves the key out, while a pay rate that cannot be found
        // stays in the record as null.
        EXPECT_EQ(a.contains("customer"), c.customer > 0);
        if (c.customer > 0) {
            EXPECT_EQ(a["customer"].value("name", ""), "North Warehouse Trading");
        }
        if (c.rate == rate)
            EXPECT_EQ(a["overtime_rate"].value("id", 0), rate);
        else
            EXPECT_TRUE(a["overtime_rate"].is_null());
        EXPECT_FALSE(a.contains("staff"));
    }
}

// The draft read writes its time records by a plan drawn from the record's
// field table: each is, to the byte, what the record's codec writes of the
// stored row (with its customer and pay rate, the pay it was given),
// whatever its texts hold; a deleted row is not answered.
TEST_F(RunLinesTest, DraftRecordsAreWrittenAsTheirCodecWritesThem) {
    const int64_t ann = AddStaff("E1", {{"salary_type", "'SM'"}, {"salary", "0"}});
    const int64_t run = Run("2024-03-01", "2024-03-15");
    // The name holds quotes, angle brackets, an ampersand and a letter outside ASCII, where two
    // JSON writers could escape differently.
    Sql("INSERT INTO contacts (name, uuid, added) VALUES ('North \"Trading\" <&> \u00e9', 'c-1', 7)");
    const int64_t customer = SqlInt("SELECT max(id) FROM contacts");
    const int64_t rate = SqlInt("SELECT min(id) FROM overtime_rates");
    struct Case {
        int64_t customer, rate;
        std::string description;  // an SQL expression
        std::string billable, percent;
    };
    // The texts cover a line feed, quotes, a backslash, the line separator U+2028 (char 8232), a
    // tab, bytes that are not valid UTF-8 and a NUL. The rates include a fraction of a cent, a
    // very small number and a large one, to compare how numbers are written.
    const std::vector<Case> cases = {
        {customer, rate, "'Line' || char(10) || 'two \"quoted\" \\ <b>&' || char(8232) || char(9)", "100.125",
         "137.5"},
        {0, 99999, "CAST(X'C328416162' AS TEXT)", "0.1", "100"},  // invalid UTF-8, a removed pay rate
        {-3, rate, "''", "1e-7", "125"},                          // names no stored customer
        {0, rate, "'Off' || char(0) || 'ice'", "12345678.5", "0"}};  // a NUL inside a text
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The rate and the percentage are pasted as SQL text and not through std::to_string, so
        // 1e-7 reaches the table intact. Location, hours, uuid and server_id differ by row, so a
        // value taken from a neighbouring record cannot match.
        Sql("INSERT INTO time_activities (staff_id, payroll_id, date, customer_id, location_id, "
            "over_time_rate_id, overtimerate_type, overtimerate_rate, overtimerate_name, billable_hour, hours, "
            "minutes, description, uuid, added, edited, server_id, sync_time) VALUES (" +
            std::to_string(ann) + ", " + std::to_string(run) + ", '2024-03-0" + std::to_string(i + 1) + "', " +
            std::to_string(c.customer) + ", " + std::to_string(i) + ", " + std::to_string(c.rate) +
            ", 'basic', " + c.percent + ", 'R\u00e9gular', " + c.billable + ", " + std::to_string(i + 1) +
            ", 30, " + c.description + ", 'u-" + std::to_string(i) + "', 1700000000, 1700000100, " +
            std::to_string(40 + i) + ", 9)");
    }
    // A fifth record of the same run, marked deleted right after. The counts below stay at four
    // only if it is left out.
    Entry(ann, run, "basic", 2, 0, 100, 100, "2024-03-09");
    Sql("UPDATE time_activities SET deleted = '2024-03-10T00:00:00Z' WHERE date = '2024-03-09'");
    const auto a = Get("/payroll/" + std::to_string(run));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const json activities = a.result()["summary"][0]["activities"];
    ASSERT_EQ(activities.size(), cases.size()) << activities.dump();
    // Loads the same rows through the model and joins them by hand, in date order because the loop
    // below pairs them with the answer by index. The customer id of -3 is not looked up, since
    // there is no such row to take a value from; that record keeps a default customer.
    auto stored = database().read([&](db::Conn& c) -> db::Result<std::vector<services::TimeActivity>> {
        auto rows = TRY(db::select<services::TimeActivity>(c, "payroll_id = ? ORDER BY date", run));
        const auto rates = TRY(services::time_detail::EncodedPayRates(c));
        for (auto& t : rows) {
            if (t.CustomerID > 0) t.Customer = TRY(db::find<services::Contact>(c, t.CustomerID)).value();
            if (auto it = rates.find(t.OverTimeRateID); it != rates.end()) t.OverTimeRate.text = it->second;
        }
        return rows;
    });
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), cases.size());
    // Each as the record's own codec writes it, with the pay it was given,
    // without the employee, and without a customer when it has none.
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& t = (*stored)[i];
        // Written with its full namespace because json alone names the nlohmann type in this file.
        tolva::json::Writer w;
        // The callback returns true for a field it has dealt with, by writing or dropping it, and
        // false to let the codec write it. The pay is computed and not stored, so it is taken from
        // the answer itself and its amount is not tested here. The customer is dropped for an id
        // of 0 only, so the record with -3 keeps the key.
        db::write_with(w, t, [&](std::string_view key, tolva::json::Writer& out) {
            if (key == "compensation") {
                out.key(key);
                out.raw(tolva::json::format_number(activities[i].value("compensation", -1.0)));
                return true;
            }
            return key == "staff" || (key == "customer" && t.CustomerID == 0);
        });
        // Searches the raw text of the answer. Comparing parsed values would hide a difference in
        // escapes or in the form of a number.
        EXPECT_NE(a.result_text().find(w.str()), std::string::npos) << w.str();
    }
}

// A draft's lines go into its answer while it is sent: the summary is, to
// the byte, the text that encoding the computed lines gives, and the
// signature signs the result as it went out.
TEST_F(RunLinesTest, DraftAnswerCarriesTheEncodedLines) {
    const int64_t run = Run("2024-03-01", "2024-03-15");
    for (int i = 1; i <= 3; ++i) {
        // Hours, rate and dates depend on i, so lines that were swapped or repeated would change
        // the text.
        const int64_t staff = AddStaff("E" + std::to_string(i), {{"salary_type", "'SM'"}});
        Entry(staff, run, "basic", 8 * i, 15, 100 + i, 100, "2024-03-0" + std::to_string(i));
        Entry(staff, run, "ot", i, 0, 100 + i, 125, "2024-03-0" + std::to_string(i + 3));
    }
    Absence(AddStaff("E4", {{"salary_type", "'SM'"}}), run, "A", "VL", 8, 75);  // paid leave alone
    const auto a = Get("/payroll/" + std::to_string(run));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    // The signature is the MD5 of the result's text as received, so it would not match if it were
    // taken before the lines went in.
    EXPECT_EQ(a.signature(), models::md5_hex(a.result_text()));
    auto text = database().read([&](db::Conn& c) -> db::Result<std::string> {
        auto draft = TRY(db::find<services::Payroll>(c, run));
        // ASSERT cannot be used in a lambda that returns a value. A run that is not found comes
        // back as an empty text, which the check below rejects.
        if (!draft) return std::string();
        // Computes the lines a second time, apart from the answer, and encodes them in one piece
        // as the text to compare with.
        auto lines = TRY(services::ComputeRun(c, *draft, services::RunPurpose::Read));
        EXPECT_EQ(lines.size(), 4u);
        return TRY(services::EncodeLines(lines)).text;
    });
    ASSERT_TRUE(text.has_value());
    ASSERT_FALSE(text->empty());
    // The key before and the comma after pin the text as the whole value of summary.
    EXPECT_NE(a.result_text().find("\"summary\":" + *text + ","), std::string::npos) << a.result_text();
}

// The stored rows have to give the calculator's figures for a salaried employee: the 1,600 of
// basic hours gives way to the 40,000, and 500 of overtime is added. The shares take 2,250 and
// leave 38,250 taxable; less the tax of 2,858.40, 35,391.60 is paid.
TEST_F(RunLinesTest, MonthlySalariedEmployeeToTheCent) {
    const int64_t ann = AddStaff(
        "E1",
        {{"salary", "40000"}, {"salary_type", "'M'"}, {"workdays_in_week", "5"}, {"workhours_in_day", "8"}});
    const int64_t run = Run("2024-03-01", "2024-03-31");
    Entry(ann, run, "basic", 8, 0, 200, 100);
    Entry(ann, run, "ot", 2, 0, 200, 125);
    ExpectFigures(OnlyLine(run),
                  {{"basic_pay", 40000},
                   {"gross_pay", 40500},
                   {"sss_ee", 900},
                   {"sss_er", 1900},
                   {"sss_ec", 30},
                   {"sss_ee_mpf", 450},
                   {"sss_er_mpf", 950},
                   {"phic_ee", 800},
                   {"phic_er", 800},
                   {"taxable_income", 38250},
                   {"withholding_tax", 2858.40},
                   {"net_pay", 35391.60}},
                  "salaried");
}

// Four employees share one run, each with a rule of their own to test. The figures are read by
// index, which relies on the order of the lines: first names, codes and ids all rise together.
TEST_F(RunLinesTest, DriverProbes) {
    Sql("UPDATE companies SET benefit_limitation = 90000");
    const int64_t minutes = AddStaff("E1", {{"salary_type", "'SM'"}, {"first_name", "'A'"}});
    const int64_t holiday = AddStaff(
        "E2",
        {{"salary", "26100"}, {"workdays_in_week", "5"}, {"workhours_in_day", "8"}, {"first_name", "'B'"}});
    const int64_t night = AddStaff("E3", {{"salary_type", "'SM'"}, {"first_name", "'C'"}});
    const int64_t limited = AddStaff("E4", {{"salary_type", "'SM'"}, {"first_name", "'D'"}});
    const int64_t earlier = Run("2024-02-01", "2024-02-29", 1);
    // 85,000 of de minimis above their ceilings before; 10,000 of rice now,
    // with no allowance of the employee's for it (a ceiling of 0).
    Stored(limited, earlier, "2024-02-29", "deminimis, deminimis_excess", "85000, 85000");
    const int64_t run = Run("2024-03-01", "2024-03-31");
    Entry(minutes, run, "basic", 0, 45, 100, 100);
    // 45 and 30 minutes on two days are added up before they are split: 75 minutes are 1 hour and
    // 15 minutes, or 1.25 hours.
    Entry(minutes, run, "basic", 0, 30, 100, 100, "2024-03-06");
    // The record's own rate is 0, so the 1,200 of holiday pay has to come from the employee's
    // salary and working time.
    Entry(holiday, run, "holiday", 8, 0, 0, 200);
    // Two night hours at 110% are split in two: 200 is basic pay, and only the extra 10%, 20, is
    // night shift pay.
    Entry(night, run, "ns", 2, 0, 100, 110);
    Entry(limited, run, "basic", 1, 0, 100, 100);
    // With a ceiling of 0 the whole 10,000 is excess, and the 85,000 stored before brings it to
    // 95,000. Only what passes the company's limit of 90,000 is taxed: 5,000.
    Benefit(limited, run, Group("Rice", 0), 10000);

    const json lines = Draft(run);
    ASSERT_EQ(lines.size(), 4u) << lines.dump();
    EXPECT_DOUBLE_EQ(lines[0]["total_regular_hours_decimal"].get<double>(), 1.25);
    EXPECT_EQ(lines[0]["total_regular_hours"], 1);
    EXPECT_EQ(lines[0]["total_regular_minutes"], 15);
    EXPECT_DOUBLE_EQ(lines[1]["holiday_pay"].get<double>(), 1200);
    EXPECT_DOUBLE_EQ(lines[2]["basic_pay"].get<double>(), 200);
    EXPECT_DOUBLE_EQ(lines[2]["nightshift_pay"].get<double>(), 20);
    EXPECT_DOUBLE_EQ(lines[3]["taxed_other_income"].get<double>(), 5000);
}

TEST_F(RunLinesTest, EstonianLines) {
    // The country alone switches the run to the Estonian computation.
    Sql("UPDATE companies SET country = 'EE'");
    struct Case {
        const char* name;
        std::map<std::string, std::string> staff;
        int hours;
        double social, tax, net;
    };
    // A gross of 1,000 gives 330 of social tax, 33%. The employee's insurance and pension take 36,
    // the tax is 20% of 964 = 192.80, and 771.20 is left. The allowance lowers the tax by 100. In
    // the last case 33% of 500 would be 165, yet 192.72 is due: the social tax has a floor which
    // low pay does not go below.
    const Case cases[] = {
        {"insurances and pension",
         {{"is_er_unemployment_insurance", "1"},
          {"is_ee_unemployment_insurance", "1"},
          {"is_funded_pension", "1"}},
         10,
         330,
         192.80,
         771.20},
        {"with the tax-free allowance",
         {{"is_er_unemployment_insurance", "1"},
          {"is_ee_unemployment_insurance", "1"},
          {"is_funded_pension", "1"},
          {"use_taxfree_income", "1"}},
         10,
         330,
         92.80,
         871.20},
        {"nothing on", {}, 5, 192.72, 100, 400},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A copy, because the case is const and the salary type still has to be added.
        auto columns = c.staff;
        columns["salary_type"] = "'M'";
        const int64_t staff = AddStaff("EE" + std::to_string(++n), columns);
        // Each case has its own employee and run, so OnlyLine finds a single line although the
        // periods are the same.
        const int64_t run = Run("2023-07-01", "2023-07-31");
        Entry(staff, run, "basic", c.hours, 0, 100, 100, "2023-07-03");
        const json line = OnlyLine(run);
        ExpectFigures(line, {{"gross_pay", c.hours * 100.0}, {"withholding_tax", c.tax}, {"net_pay", c.net}},
                      c.name);
        // The social tax is read from the JSON text that the line carries, where it has the key
        // socialtax.
        const json data = json::parse(line.value("payrolldata_json", "{}"));
        EXPECT_DOUBLE_EQ(data.value("socialtax", -1.0), c.social) << c.name;
    }
}

// Two figures reach back beyond the run. The SSS share is that of the whole month's pay less what
// earlier runs took, and the additional pay is a twelfth of what the year has added up to.
TEST_F(RunLinesTest, TheMonthsEarlierRunsAndTheAdditionalPay) {
    const int64_t ann = AddStaff("E1", {{"salary_type", "'SM'"}, {"first_name", "'A'"}});
    const int64_t ben = AddStaff("E2", {{"salary", "12000"},
                                        {"salary_type", "'M'"},
                                        {"workdays_in_week", "5"},
                                        {"workhours_in_day", "8"},
                                        {"first_name", "'B'"}});
    // Confirmed and ended before the new run begins, so its lines count as stored: the 15,000 and
    // the 750 have no time records behind them.
    const int64_t first = Run("2024-03-01", "2024-03-15", 1);
    Stored(ann, first, "2024-03-15", "compensation, basic_pay, sssee, ssser, sssec",
           "15000, 15000, 750, 1510, 10");
    // Ending on the same day as this run: not an earlier run.
    const int64_t same_day = Run("2024-03-20", "2024-03-31", 1);
    // If this line counted, its 1 of SSS would make the share below 149 and not 150.
    Stored(ann, same_day, "2024-03-31", "compensation, sssee", "99999, 1");
    // The year so far is put into one line of 120,000. Its additional pay is 0, so nothing is
    // taken off the twelfth.
    Stored(ben, first, "2024-03-15", "basic_pay, paid_absent, additional_pay", "120000, 0, 0");

    const int64_t run = Run("2024-03-16", "2024-03-31");
    Entry(ann, run, "basic", 160, 0, 100, 100);  // 16,000
    Entry(ben, run, "basic", 8, 0, 100, 100);
    // The salary already covers these 20 hours, yet their 2,000 comes off the base of the
    // additional pay.
    Absence(ben, run, "A", "VL", 20, 100);  // paid absence 2,000
    const json lines = Draft(run);
    ASSERT_EQ(lines.size(), 2u) << lines.dump();
    // The month's pay is 31,000: its bracket's share (900) less the first run's.
    EXPECT_DOUBLE_EQ(lines[0]["sss_ee"].get<double>(), 900 - 750);
    // (15,000 stored + 16,000) / 12.
    EXPECT_DOUBLE_EQ(lines[0]["calc_additional_pay"].get<double>(), 2583.33);
    // (120,000 + 12,000 - 2,000) / 12.
    EXPECT_DOUBLE_EQ(lines[1]["calc_additional_pay"].get<double>(), 10833.33);
}

// Paid leave alone is enough for a line, 8 h x 100 = 800, though the run holds no time record.
TEST_F(RunLinesTest, WhatARunHoldsDecidesItsLines) {
    const int64_t ann = AddStaff("E1", {{"salary_type", "'SM'"}, {"first_name", "'A'"}});
    const int64_t ben = AddStaff("E2", {{"salary_type", "'SM'"}, {"first_name", "'B'"}});
    const int64_t leave_only = Run("2024-03-01", "2024-03-15");
    Absence(ann, leave_only, "A", "VL", 8, 100);
    const json lines = Draft(leave_only);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_DOUBLE_EQ(lines[0]["paid_absent"].get<double>(), 800);

    // Tardiness and unpaid absence only take away, and here there is no pay to take them from. The
    // run then has no line at all, not one with a negative amount.
    const int64_t nothing_paid = Run("2024-03-01", "2024-03-15");
    Absence(ben, nothing_paid, "T", "", 1, 100);
    Absence(ben, nothing_paid, "A", "", 8, 100);
    EXPECT_TRUE(Draft(nothing_paid).empty());
}

// Each input within the API's money bound, the engine's figures need not
// be: a run whose line passes 1e12 either way (as a sum, or beyond what whole
// cents in 64 bits hold) is refused, naming the employee and the figure as a
// person reads them, and its confirmation stores nothing; a line that
// reaches the bound is computed.
TEST_F(RunLinesTest, LinesBeyondTheMoneyBoundAreRefused) {
    const int64_t loan = DeductionType("Loan", "");
    const int64_t rice = Group("Rice", 0);
    struct Case {
        std::string label;
        // A std::function and not a plain function pointer, since the cases capture the ids of the
        // loan and the rice group.
        std::function<void(int64_t staff, int64_t run)> inputs;
        std::string code, name, refusal;  // no refusal: computed
    };
    // The whole wording is compared, so a change to the engine's message has to be made here too.
    const auto beyond = [](const std::string& who, const std::string& what) {
        return "Employee " + who + " has " + what +
               " beyond the limit of 1,000,000,000,000 either way: the run is not computed";
    };
    const Case cases[] = {
        {"three deductions of 4e11",
         [&](int64_t staff, int64_t run) {
             Entry(staff, run, "basic", 8, 0, 100, 100);
             // Each deduction is below the limit but their sum of 1.2e12 is not, so a check of the
             // inputs one by one would let the run through.
             for (int i = 0; i < 3; ++i) Deduct(staff, run, loan, 4e11);
         },
         "X1", "Zed Lee", beyond("X1 (Zed Lee)", "other deductions")},
        {"three benefits of 4e11",
         [&](int64_t staff, int64_t run) {
             Entry(staff, run, "basic", 8, 0, 100, 100);
             // The benefits lift the compensation past the limit as well, yet the message has to
             // name the benefits.
             for (int i = 0; i < 3; ++i) Benefit(staff, run, rice, 4e11);
         },
         "X2", "Zed Lee", beyond("X2 (Zed Lee)", "de minimis benefits")},
        {"a rate of 1e12 for eight hours",
         [&](int64_t staff, int64_t run) { Entry(staff, run, "basic", 8, 0, 1e12, 100); }, "X3", "Zed Lee",
         beyond("X3 (Zed Lee)", "gross pay")},
        {"a rate and a percentage of 1e12: beyond 64-bit cents",
         [&](int64_t staff, int64_t run) { Entry(staff, run, "ot", 24, 0, 1e12, 1e12); }, "X4", "Zed Lee",
         beyond("X4 (Zed Lee)", "gross pay")},
        // Without a code the employee is named alone, with no blank to spare.
        {"a rate of 1e12 for an employee without a code",
         [&](int64_t staff, int64_t run) { Entry(staff, run, "basic", 8, 0, 1e12, 100); }, "", "Tim Audit",
         beyond("Tim Audit", "gross pay")},
        {"one deduction of 1e12",
         [&](int64_t staff, int64_t run) {
             Entry(staff, run, "basic", 8, 0, 100, 100);
             // Exactly the limit is accepted. Net pay falls almost to -1e12 but not past it, since
             // the 800 earned more than covers the employee's shares.
             Deduct(staff, run, loan, 1e12);
         },
         "X5", "Zed Lee", ""},
        {"a rate of 1.25e11 for eight hours",
         [&](int64_t staff, int64_t run) { Entry(staff, run, "basic", 8, 0, 1.25e11, 100); }, "X6", "Zed Lee",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The case gives the full name as the message shows it. It is split at the first blank
        // into the two stored columns, so a case's name needs a blank in it.
        const size_t blank = c.name.find(' ');
        const int64_t staff = AddStaff(c.code, {{"salary_type", "'SM'"},
                                                {"salary", "0"},
                                                {"first_name", "'" + c.name.substr(0, blank) + "'"},
                                                {"last_name", "'" + c.name.substr(blank + 1) + "'"}});
        const int64_t run = Run("2024-03-01", "2024-03-15");
        c.inputs(staff, run);
        auto draft = Get("/payroll/" + std::to_string(run));
        // Asked for even when the draft was refused, because the confirmation has to refuse for
        // the same reason. The stored lines are counted after it, to see what it left behind.
        auto confirm = Get("/payroll/confirm/" + std::to_string(run) + "?month_covered=3");
        const int64_t stored = SqlInt("SELECT count(*) FROM time_activity_summarizeds WHERE payroll_id = " +
                                      std::to_string(run));
        if (!c.refusal.empty()) {
            for (const auto* a : {&draft, &confirm}) {
                EXPECT_EQ(a->api_status(), 1) << a->body;
                EXPECT_EQ(a->error_reason(), c.refusal);
            }
            // A refusal must leave the run as it was, still a draft and without lines.
            EXPECT_EQ(stored, 0);
            EXPECT_EQ(SqlInt("SELECT confirmed FROM payrolls WHERE id = " + std::to_string(run)), 0);
        } else {
            ASSERT_EQ(draft.api_status(), 0) << draft.body;
            ASSERT_EQ(confirm.api_status(), 0) << confirm.body;
            EXPECT_EQ(stored, 1);
            // The bound is checked on the stored row as well, so rounding on the way into the
            // table may not lift a figure past it.
            EXPECT_EQ(SqlInt("SELECT count(*) FROM time_activity_summarizeds WHERE payroll_id = " +
                             std::to_string(run) + " AND abs(gross_pay) <= 1e12 AND abs(net_pay) <= 1e12"),
                      1);
        }
        // Each case is a month of its own employee: take the run back out of the way.
        Sql("UPDATE payrolls SET deleted = CURRENT_TIMESTAMP WHERE id = " + std::to_string(run));
    }
}

// The thirteenth-month pay of an employee's first run of the year is a
// twelfth of the line's own basic pay less paid absence, in the draft's
// calc_additional_pay, in a draft read and a confirmation that grant it
// alike; a later run of the year pays what the year adds, less what was
// paid. A monthly salary of 40,000; a paid vacation leave of 20 hours at
// 100 is 2,000 of paid absence.
TEST_F(RunLinesTest, TheFirstRunOfTheYearPaysTheThirteenthMonth) {
    const std::map<std::string, std::string> monthly = {
        {"salary", "40000"}, {"salary_type", "'M'"}, {"workdays_in_week", "5"}, {"workhours_in_day", "8"}};
    // The stored thirteenth-month pay of a run's one line, in cents.
    const auto granted = [&](int64_t run) {
        // Whole cents are compared as integers and need no tolerance: 3,333.33 is read as 333333.
        // The query returns a single value, so the run must have one line.
        return SqlInt("SELECT CAST(round(additional_pay * 100) AS INTEGER) FROM time_activity_summarizeds "
                      "WHERE deleted IS NULL AND payroll_id = " + std::to_string(run));
    };
    struct Case {
        std::string name, start, end;
        bool leave;
        double paid_absent, thirteenth;
        // Filled in by first_run, so that the February run can go on with January's employee.
        int64_t staff = 0;
    } cases[] = {
        {"January", "2024-01-01", "2024-01-31", false, 0, 3333.33},               // 40,000 / 12
        {"January with leave", "2024-01-01", "2024-01-31", true, 2000, 3166.67},  // 38,000 / 12
        {"December hire", "2024-12-01", "2024-12-31", false, 0, 3333.33},
        {"December hire with leave", "2024-12-01", "2024-12-31", true, 2000, 3166.67},
    };
    // Takes the case by reference to hand back the employee's id. An ASSERT in here ends only this
    // lambda, and the test goes on with the next call.
    const auto first_run = [&](Case& c) {
        SCOPED_TRACE(c.name);
        c.staff = AddStaff("T" + c.name, monthly);
        const int64_t run = Run(c.start, c.end);
        // This record puts the employee on the run; its 800 gives way to the salary of 40,000.
        Entry(c.staff, run, "basic", 8, 0, 100, 100, c.start);
        if (c.leave) Absence(c.staff, run, "A", "VL", 20, 100, c.end);
        // Without use_additional_pay the amount is only proposed: calc_additional_pay shows it and
        // additional_pay stays 0.
        ExpectFigures(OnlyLine(run),
                      {{"basic_pay", 40000},
                       {"paid_absent", c.paid_absent},
                       {"calc_additional_pay", c.thirteenth},
                       {"additional_pay", 0}},
                      c.name);
        // With the parameter the read shows the amount as granted, but the run stays a draft and
        // can still be confirmed below.
        auto read = Get("/payroll/" + std::to_string(run) + "?use_additional_pay=1");
        ASSERT_EQ(read.api_status(), 0) << read.body;
        ASSERT_EQ(read.result()["summary"].size(), 1u);
        EXPECT_DOUBLE_EQ(read.result()["summary"][0].value("additional_pay", -1.0), c.thirteenth);
        // month_covered is cut from the start date, as 01 or 12. Confirming stores the line, and
        // with it the amount that a later run of the year takes off.
        auto confirmed = Get("/payroll/confirm/" + std::to_string(run) + "?month_covered=" +
                             c.start.substr(5, 2) + "&use_additional_pay=1");
        ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
        // Rounded and not cast, since a product such as 3,333.33 x 100 may come out a hair below
        // the whole number and would then lose a cent.
        EXPECT_EQ(granted(run), std::llround(c.thirteenth * 100));
    };
    // January has to be confirmed before the February run is computed, because that run reads
    // January's stored line.
    first_run(cases[0]);
    first_run(cases[1]);

    // After January's 3,333.33 the February run pays the year's 80,000 / 12
    // less it: 3,333.34, on the draft and confirmed.
    const int64_t february = Run("2024-02-01", "2024-02-29");
    Entry(cases[0].staff, february, "basic", 8, 0, 100, 100, "2024-02-01");
    // A twelfth of February alone would be 3,333.33. The extra cent brings the two payments to
    // 6,666.67, the rounded twelfth of the year's 80,000.
    EXPECT_DOUBLE_EQ(OnlyLine(february).value("calc_additional_pay", -1.0), 3333.34);
    auto confirmed =
        Get("/payroll/confirm/" + std::to_string(february) + "?month_covered=2&use_additional_pay=1");
    ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
    EXPECT_EQ(granted(february), 333334);

    // These employees have no earlier line in the year, so the base is one month's 40,000 and not
    // twelve months of salary, although the run is in December.
    first_run(cases[2]);
    first_run(cases[3]);
}

}  // namespace
}  // namespace tolva::test
