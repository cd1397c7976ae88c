// The yearly ceiling of non-taxable benefits from the payroll runs to the
// forms, over HTTP, by hand arithmetic: runs made and confirmed through the
// API (some granting the 13th month pay), then the 2316 of the year, the
// year-end reconciliation, the alphalist and the monthly returns, which must
// tell the same story to the centavo.
//
// The company's benefit limitation is 90,000; no contributions (empty SSS,
// PhilHealth and Pag-IBIG tables); withholding is 10 % of the taxable income
// of a monthly payout; the annual table is the BIR's built-in one.
#include <gtest/gtest.h>

#include "tests/forms/forms_fixture.h"

namespace tolva::test {
namespace benefit_ceiling {

class BenefitCeilingTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        if (HasFatalFailure()) return;
        BecomePhilippine(90000);
        if (HasFatalFailure()) return;
        for (const char* table : {"ss_contributions", "phil_healths", "ph_pag_ibigs", "with_holding_taxes"})
            Sql(std::string("DELETE FROM ") + table);
        Sql("INSERT INTO with_holding_taxes (rangestart, rangeend, type, tax, over_percentage) VALUES "
            "(0, -1, 'M', 0, 10)");
        Sql("INSERT INTO deminimis_groups (name, type, is_taxable) VALUES ('Rice', 'A', 0), ('Bonus', 'A', "
            "1)");
    }

    int64_t Employee(const std::string& name, double salary, bool minimum_wage = false,
                     const std::string& released = "") {
        return AddStaff({{"first_name", "'" + name + "'"},
                         {"last_name", "'" + name + "'"},
                         {"employee_id", "'" + name + "'"},
                         {"salary", std::to_string(salary)},
                         {"minimum_salary", minimum_wage ? "1" : "0"},
                         {"released_date", "'" + released + "'"}});
    }

    void Benefit(int64_t staff, const std::string& group, const std::string& date, double amount) {
        Sql("INSERT INTO deminimis (staff_id, payroll_id, deminimis_group_id, date, amount) VALUES (" +
            std::to_string(staff) + ", 0, (SELECT id FROM deminimis_groups WHERE name = '" + group + "'), '" +
            date + "', " + std::to_string(amount) + ")");
    }

    // A run of the employees (a time record each: a monthly salary is paid
    // whole), confirmed with its month and, when asked, the 13th month pay.
    int64_t Pay(const std::string& start, const std::string& end, const std::vector<int64_t>& staff,
                bool thirteenth) {
        for (int64_t s : staff)
            Sql("INSERT INTO time_activities (staff_id, payroll_id, date, overtimerate_type, "
                "overtimerate_rate, "
                "billable_hour, hours, minutes) VALUES (" +
                std::to_string(s) + ", 0, '" + start + "', 'basic', 100, 0, 8, 0)");
        auto made = Post("/payroll", {{"date_start", start}, {"date_end", end}, {"employees", staff}});
        EXPECT_EQ(made.api_status(), 0) << made.body;
        const int64_t run = made.result().value("id", int64_t{0});
        auto confirmed =
            Get("/payroll/confirm/" + std::to_string(run) + "?month_covered=" + end.substr(5, 2) +
                (thirteenth ? "&use_additional_pay=1" : ""));
        EXPECT_EQ(confirmed.api_status(), 0) << confirmed.body;
        return run;
    }

    // One stored line's figure.
    double LineFigure(int64_t run, int64_t staff, const std::string& column) {
        Sql("CREATE TEMP TABLE IF NOT EXISTS figure (v REAL)");
        Sql("DELETE FROM figure");
        Sql("INSERT INTO figure SELECT " + column + " FROM time_activity_summarizeds WHERE payroll_id = " +
            std::to_string(run) + " AND staff_id = " + std::to_string(staff));
        return static_cast<double>(SqlInt("SELECT ifnull(round(sum(v) * 100), -1) FROM figure")) / 100;
    }

    nlohmann::json Stored(const std::string& name, const std::string& where) {
        const int64_t id =
            SqlInt("SELECT ifnull(max(id), 0) FROM reports WHERE deleted IS NULL AND name = '" + name +
                   "' AND " + where);
        if (id == 0) return nullptr;
        return nlohmann::json::parse(Column(id, "data_json"));
    }
};

double Figure(const nlohmann::json& box) {
    return box.is_string() ? std::stod(box.get<std::string>()) : -1;
}

// Ana: a salary of 560,000 in January and in December, whose second run
// grants 1,120,000 / 12 = 93,333.33: 3,333.33 above the ceiling, taxed then.
// Ben: 95,000 of rice allowance in January, with no allowance limit of his
// own for it (a ceiling of 0): all of it counts against the limitation
// with the other benefits, 5,000 above it.
// Cid: 3,000 of a taxable group. Dan: a 13th month pay of 100,000 in
// November (10,000 above), then 1,000 of rice in December, above it whole.
// Mia, a minimum-wage earner: 95,000 of rice (no allowance either), then a 13th month pay of 2,500
// above the ceiling; Max, another, below it. Lea leaves at the end of June
// with her 13th month pay (1,200,000 / 12 = 100,000).
TEST_F(BenefitCeilingTest, WhatTheRunsTaxedIsTaxableOnEveryForm) {
    const int64_t ana = Employee("Ana", 560000), ben = Employee("Ben", 10000), cid = Employee("Cid", 10000),
                  dan = Employee("Dan", 600000), mia = Employee("Mia", 15000, true),
                  max = Employee("Max", 15000, true), lea = Employee("Lea", 600000, false, "2024-06-30");
    Benefit(ben, "Rice", "2024-01-10", 95000);
    Benefit(cid, "Bonus", "2024-01-10", 3000);
    Benefit(mia, "Rice", "2024-01-10", 95000);
    Benefit(dan, "Rice", "2024-12-05", 1000);
    const int64_t january = Pay("2024-01-01", "2024-01-31", {ana, ben, cid, dan, mia, max, lea}, false);
    const int64_t june = Pay("2024-06-01", "2024-06-30", {lea}, true);
    const int64_t november = Pay("2024-11-01", "2024-11-30", {dan}, true);
    const int64_t early_december = Pay("2024-12-01", "2024-12-15", {dan}, false);
    const int64_t december = Pay("2024-12-16", "2024-12-31", {ana, mia, max}, true);
    ASSERT_FALSE(HasFailure());

    // The runs: what they taxed above the ceiling, and withheld on it (the
    // later December run through the recalculation within its month).
    struct LineCase {
        const char* who;
        int64_t run, staff;
        double additional, taxed, withheld;
    } lines[] = {
        {"Ana", december, ana, 93333.33, 3333.33, 56333.33},
        {"Ben", january, ben, 0, 5000, 1500},
        {"Cid", january, cid, 0, 0, 1300},
        {"Dan", november, dan, 100000, 10000, 61000},
        {"Dan", early_december, dan, 0, 1000, 60100},
        {"Mia", january, mia, 0, 5000, 500},
        {"Mia", december, mia, 2500, 2500, 250},
        {"Max", december, max, 2500, 0, 0},
        {"Lea", june, lea, 100000, 10000, 61000},
    };
    for (const auto& l : lines) {
        EXPECT_EQ(LineFigure(l.run, l.staff, "additional_pay"), l.additional) << l.who;
        EXPECT_EQ(LineFigure(l.run, l.staff, "taxed_other_income"), l.taxed) << l.who;
        EXPECT_EQ(LineFigure(l.run, l.staff, "with_holding_tax"), l.withheld) << l.who;
    }

    ASSERT_EQ(Build("name=BIR2316&start_date=2024-01-01&end_date=2024-12-31").result(), "done");
    using Boxes = std::vector<std::pair<std::string, std::string>>;
    struct Certificate {
        const char* who;
        int64_t staff;
        Boxes boxes;
    };
    const Certificate certificates[] = {
        {"Ana",
         ana,
         {{"row19", "1213333.33"},
          {"row34", "90000.00"},
          {"row35", "0.00"},
          {"row38", "90000.00"},
          {"row39", "1120000.00"},
          {"row48", "3333.33"},
          {"row51A", "0.00"},
          {"row52", "1123333.33"},
          {"row20", "90000.00"},
          {"row21", "1123333.33"},
          {"row24", "183333.33"},  // 102,500 + 25 % of 323,333.33
          {"row25A", "112333.33"}}},
        {"Ben",
         ben,
         {{"row19", "105000.00"},
          {"row34", "90000.00"},
          {"row35", "0.00"},
          {"row38", "90000.00"},
          {"row39", "10000.00"},
          {"row48", "5000.00"},
          {"row52", "15000.00"},
          {"row24", "0.00"},
          {"row25A", "1500.00"}}},
        {"Cid",
         cid,
         {{"row19", "13000.00"},
          {"row35", "0.00"},
          {"row38", "0.00"},
          {"row39", "10000.00"},
          {"row48", "0.00"},
          {"row51A", "3000.00"},
          {"row52", "13000.00"},
          {"row25A", "1300.00"}}},
        {"Dan",
         dan,
         {{"row19", "1901000.00"},
          {"row34", "90000.00"},
          {"row35", "0.00"},
          {"row38", "90000.00"},
          {"row39", "1800000.00"},
          {"row48", "11000.00"},
          {"row52", "1811000.00"},
          {"row24", "355250.00"},  // 102,500 + 25 % of 1,011,000
          {"row25A", "181100.00"}}},
        {"Mia",
         mia,
         {{"minimumWageEarner", "x"},
          {"row19", "127500.00"},
          {"row29", "30000.00"},
          {"row34", "90000.00"},
          {"row35", "0.00"},
          {"row38", "120000.00"},
          {"row39", "0.00"},
          {"row48", "7500.00"},
          {"row52", "7500.00"},
          {"row24", "0.00"},
          {"row25A", "750.00"}}},
        {"Max",
         max,
         {{"row19", "32500.00"},
          {"row29", "30000.00"},
          {"row34", "2500.00"},
          {"row38", "32500.00"},
          {"row48", "0.00"},
          {"row52", "0.00"},
          {"row25A", "0.00"}}},
        {"Lea",
         lea,
         {{"row19", "1300000.00"},
          {"row34", "90000.00"},
          {"row38", "90000.00"},
          {"row39", "1200000.00"},
          {"row48", "10000.00"},
          {"row52", "1210000.00"},
          {"row24", "205000.00"},  // 102,500 + 25 % of 410,000
          {"row25A", "121000.00"}}},
    };
    std::map<int64_t, nlohmann::json> stored;
    for (const auto& c : certificates) {
        const auto f = Stored("BIR2316", "staff_id = " + std::to_string(c.staff));
        ASSERT_TRUE(f.is_object()) << c.who;
        for (const auto& [key, text] : c.boxes) EXPECT_EQ(f.value(key, "?"), text) << c.who << " " << key;
        // Items 19 = 38 + 52, whatever the case.
        EXPECT_NEAR(Figure(f["row19"]), Figure(f["row38"]) + Figure(f["row52"]), 1e-6) << c.who;
        stored[c.staff] = f;
    }

    // The year-end reconciliation taxes what the certificates hold taxable,
    // to the same tax due.
    auto annual = Get("/payroll/annualincometax/2024");
    ASSERT_EQ(annual.api_status(), 0) << annual.body;
    ASSERT_EQ(annual.result().size(), std::size(certificates));
    for (const auto& row : annual.result()) {
        const int64_t staff = row["staff"].value("id", int64_t{0});
        ASSERT_TRUE(stored.contains(staff)) << row.dump();
        const auto& f = stored[staff];
        EXPECT_NEAR(row["taxable_income"].get<double>(), Figure(f["row52"]), 1e-6) << staff;
        EXPECT_NEAR(row["required_tax"].get<double>(), Figure(f["row24"]), 0.005) << staff;
        EXPECT_NEAR(row["tax"].get<double>(), Figure(f["row25A"]), 1e-6) << staff;
    }

    // The alphalist's columns are the certificates'.
    Sql("UPDATE reports SET status = 'C' WHERE name = 'BIR2316'");
    ASSERT_EQ(Build("name=BIR1604CALPHALIST&year=2024").result(), "done");
    const auto a = Alphalist(2024);
    ASSERT_EQ(a["active_resigned"].size(), 5u);
    ASSERT_EQ(a["min_wage_earners"].size(), 2u);
    using Columns = std::vector<std::pair<std::string, std::vector<std::string>>>;
    const Columns one = {
        {"H", {"row19"}}, {"I", {"row34"}}, {"J", {"row35"}},           {"K", {"row36"}}, {"M", {"row38"}},
        {"N", {"row39"}}, {"O", {"row48"}}, {"P", {"row50", "row51A"}}, {"Q", {"row52"}},
    };
    const Columns two = {
        {"H", {"row19"}}, {"K", {"row29"}}, {"R", {"row34"}},           {"S", {"row35"}},
        {"V", {"row38"}}, {"W", {"row48"}}, {"X", {"row50", "row51A"}}, {"Y", {"row52"}},
    };
    auto check = [&](const nlohmann::json& rows, const Columns& columns) {
        for (const auto& row : rows) {
            const std::string name = row.value("B", "");
            const int64_t staff = SqlInt(
                "SELECT id FROM staffs WHERE upper(last_name) || ', ' || upper(first_name) = '" + name + "'");
            const auto& f = stored[staff];
            for (const auto& [column, keys] : columns) {
                double want = 0;
                for (const auto& k : keys) want += Figure(f[k]);
                EXPECT_NEAR(row[column].get<double>(), want, 1e-6) << name << " " << column;
            }
        }
    };
    check(a["active_resigned"], one);
    check(a["min_wage_earners"], two);
    EXPECT_EQ(a["active_resigned"][4].value("B", ""), "LEA, LEA");
    EXPECT_EQ(a["active_resigned"][4].value("F", ""), "2024-06-30");
    EXPECT_EQ(a["active_resigned"][4].value("G", ""), "T");

    // The monthly returns: rows 17 and 18 hold what the runs left untaxed, so
    // row 22 is the month's taxable income, on which row 25 was withheld.
    struct Month {
        int month;
        Boxes boxes;
    } months[] = {
        {1,
         {{"row14", "2003000.00"},
          {"row15", "30000.00"},
          {"row17", "180000.00"},
          {"row18", "0.00"},
          {"row21", "210000.00"},
          {"row22", "1793000.00"},
          {"row25", "179300.00"}}},
        {12,
         {{"row14", "1289333.33"},
          {"row15", "30000.00"},
          {"row17", "92500.00"},
          {"row18", "0.00"},
          {"row21", "122500.00"},
          {"row22", "1166833.33"},
          {"row25", "116683.33"}}},
    };
    for (const auto& m : months) {
        ASSERT_EQ(Build("name=BIR1601C&year=2024&month=" + std::to_string(m.month)).result(), "done");
        const auto f = Stored("BIR1601C", "year = 2024 AND month = " + std::to_string(m.month));
        ASSERT_TRUE(f.is_object());
        for (const auto& [key, text] : m.boxes) EXPECT_EQ(f.value(key, "?"), text) << m.month << " " << key;
        const int64_t taxable = SqlInt(
            "SELECT round(sum(l.taxable_income) * 100) FROM time_activity_summarizeds l JOIN payrolls p ON "
            "p.id = l.payroll_id WHERE p.date_end LIKE '2024-" +
            std::string(m.month < 10 ? "0" : "") + std::to_string(m.month) + "-%'");
        EXPECT_EQ(Figure(f["row22"]), static_cast<double>(taxable) / 100) << m.month;
    }
}

// The limitation is one per employee and year, and the de minimis within
// their own ceilings (the employee's allowance limit of the group) stay out
// of it; only their excess counts with the 13th month pay. Two runs, January
// and December (the second with the 13th month pay: two salaries / 12); 24,000
// of rice in January. Rio: 111,000 of 13th month pay and his rice within its
// ceiling: 21,000 taxed (pooled: 45,000). Eva: 80,000 left untaxed by her
// previous employer, 25,000 here: 15,000 taxed. Ivo: 30,000 of rice on a
// ceiling of 24,000 and 90,000 of 13th month pay: the excess 6,000 counts,
// and is what December taxes. Zoe: 70,000 from her previous employer, rice
// within its ceiling and 10,000 here: 80,000, nothing taxed (pooled: 14,000).
TEST_F(BenefitCeilingTest, DeMinimisWithinTheirCeilingsAndThePreviousEmployer) {
    const int64_t rice = SqlInt("SELECT id FROM deminimis_groups WHERE name = 'Rice'");
    const std::string allowance = "'[{\"id\":" + std::to_string(rice) + ",\"amount\":24000}]'";
    struct Person {
        const char* who;
        double salary, rice, previous_benefits;
        bool allowance;
        double previous_taxable, previous_withheld;
        int64_t id = 0;
    } people[] = {
        {"Rio", 666000, 24000, 0, true, 0, 0},
        {"Eva", 150000, 0, 80000, false, 100000, 5000},
        {"Ivo", 540000, 30000, 0, true, 0, 0},
        {"Zoe", 60000, 24000, 70000, true, 0, 0},
    };
    std::vector<int64_t> all;
    for (auto& p : people) {
        const std::string n = p.who;
        std::map<std::string, std::string> columns = {
            {"first_name", "'" + n + "'"},
            {"last_name", "'" + n + "'"},
            {"employee_id", "'" + n + "'"},
            {"salary", std::to_string(p.salary)},
            {"prev_non_taxable_13_month_and_benefits", std::to_string(p.previous_benefits)},
            {"prev_employer_taxable_comp_income", std::to_string(p.previous_taxable)},
            {"prev_employer_taxes_withheld", std::to_string(p.previous_withheld)}};
        if (p.allowance) columns["allowances"] = allowance;
        if (p.previous_benefits > 0) {
            columns["prev_employment_from"] = "'2023-07-01'";
            columns["prev_employment_to"] = "'2024-01-05'";
        }
        p.id = AddStaff(columns);
        if (p.rice > 0) Benefit(p.id, "Rice", "2024-01-10", p.rice);
        all.push_back(p.id);
    }
    const int64_t january = Pay("2024-01-01", "2024-01-31", all, false);
    const int64_t december = Pay("2024-12-01", "2024-12-31", all, true);
    ASSERT_FALSE(HasFailure());

    struct LineCase {
        int person;
        int64_t run;
        double additional, excess, taxed, withheld;
    } lines[] = {
        {0, january, 0, 0, 0, 66600},       {0, december, 111000, 0, 21000, 68700},
        {1, january, 0, 0, 0, 15000},       {1, december, 25000, 0, 15000, 16500},
        {2, january, 0, 6000, 0, 54000},    {2, december, 90000, 0, 6000, 54600},
        {3, january, 0, 0, 0, 6000},        {3, december, 10000, 0, 0, 6000},
    };
    for (const auto& l : lines) {
        const Person& p = people[l.person];
        EXPECT_EQ(LineFigure(l.run, p.id, "additional_pay"), l.additional) << p.who << " " << l.run;
        EXPECT_EQ(LineFigure(l.run, p.id, "deminimis_excess"), l.excess) << p.who << " " << l.run;
        EXPECT_EQ(LineFigure(l.run, p.id, "taxed_other_income"), l.taxed) << p.who << " " << l.run;
        EXPECT_EQ(LineFigure(l.run, p.id, "with_holding_tax"), l.withheld) << p.who << " " << l.run;
    }

    // The certificates: item 34 the 13th month pay and the excess within the
    // limitation, item 35 the de minimis within their ceilings, item 48 what
    // the runs taxed. Tax due: Rio on 1,353,000: 102,500 + 25 % of 553,000;
    // Eva on 315,000 + 100,000: 22,500 + 20 % of 15,000; Ivo on 1,086,000:
    // 102,500 + 25 % of 286,000; Zoe on 120,000: none.
    ASSERT_EQ(Build("name=BIR2316&start_date=2024-01-01&end_date=2024-12-31").result(), "done");
    struct Certificate {
        int person;
        const char *row34, *row35, *row48, *row52, *row24, *row25A;
    } certificates[] = {
        {0, "90000.00", "24000.00", "21000.00", "1353000.00", "240750.00", "135300.00"},
        {1, "10000.00", "0.00", "15000.00", "315000.00", "25500.00", "31500.00"},
        {2, "90000.00", "24000.00", "6000.00", "1086000.00", "174000.00", "108600.00"},
        {3, "10000.00", "24000.00", "0.00", "120000.00", "0.00", "12000.00"},
    };
    for (const auto& c : certificates) {
        const Person& p = people[c.person];
        const auto f = Stored("BIR2316", "staff_id = " + std::to_string(p.id));
        ASSERT_TRUE(f.is_object()) << p.who;
        const std::pair<const char*, const char*> boxes[] = {{"row34", c.row34}, {"row35", c.row35},
                                                             {"row48", c.row48}, {"row52", c.row52},
                                                             {"row24", c.row24}, {"row25A", c.row25A}};
        for (const auto& [key, text] : boxes) EXPECT_EQ(f.value(key, "?"), text) << p.who << " " << key;
        EXPECT_NEAR(Figure(f["row19"]), Figure(f["row38"]) + Figure(f["row52"]), 1e-6) << p.who;
    }

    // December's return: row 17 the 13th month pay left untaxed (90,000 +
    // 10,000 + 84,000 + 10,000), row 18 no de minimis; January's: row 17 Ivo's
    // excess, row 18 the rice within its ceilings.
    const std::pair<int, std::pair<const char*, const char*>> months[] = {
        {1, {"6000.00", "72000.00"}}, {12, {"194000.00", "0.00"}}};
    for (const auto& [month, rows] : months) {
        ASSERT_EQ(Build("name=BIR1601C&year=2024&month=" + std::to_string(month)).result(), "done");
        const auto f = Stored("BIR1601C", "year = 2024 AND month = " + std::to_string(month));
        ASSERT_TRUE(f.is_object());
        EXPECT_EQ(f.value("row17", "?"), rows.first) << month;
        EXPECT_EQ(f.value("row18", "?"), rows.second) << month;
    }

    // Schedule 1 of the alphalist, columns AG to AM, from the certificates.
    Sql("UPDATE reports SET status = 'C' WHERE name = 'BIR2316'");
    ASSERT_EQ(Build("name=BIR1604CALPHALIST&year=2024").result(), "done");
    const auto a = Alphalist(2024);
    struct Year {
        const char* name;
        double AG, AH, AI, AJ, AK, AL, AM;
    } years[] = {
        {"RIO, RIO", 1353000, 240750, 0, 135300, 105450, 0, 240750},
        {"EVA, EVA", 415000, 25500, 5000, 31500, 0, 11000, 20500},
        {"IVO, IVO", 1086000, 174000, 0, 108600, 65400, 0, 174000},
        {"ZOE, ZOE", 120000, 0, 0, 12000, 0, 12000, 0},
    };
    ASSERT_EQ(a["active_resigned"].size(), std::size(years));
    for (const auto& y : years) {
        const auto row = std::find_if(a["active_resigned"].begin(), a["active_resigned"].end(),
                                      [&](const auto& r) { return r.value("B", "") == y.name; });
        ASSERT_NE(row, a["active_resigned"].end()) << y.name;
        const std::pair<const char*, double> columns[] = {{"AG", y.AG}, {"AH", y.AH}, {"AI", y.AI}, {"AJ", y.AJ},
                                                          {"AK", y.AK}, {"AL", y.AL}, {"AM", y.AM}};
        for (const auto& [column, want] : columns)
            EXPECT_NEAR((*row)[column].get<double>(), want, 1e-6) << y.name << " " << column;
    }
}

// The previous employer's figures count only in the year of that
// employment. Three employees on 60,000 a month, paid in January and in
// December 2025 with the 13th month pay (120,000 / 12 = 10,000), each with a
// previous employer's 85,000 of untaxed benefits, 300,000 taxable and 20,000
// withheld: Ivy's employment ended in March 2025 (5,000 of the ceiling left:
// 5,000 taxed, 6,500 withheld in December), Jon's in 2024 (nothing of it
// counts in 2025: 6,000 withheld), Kim's has no dates (it counts, as it
// always has). Lea's and Max's dates are an older version's texts that do
// not read as dates (Max's end could be 5 January or 1 May): they count in
// the year their end names, 2025, never in the year of the start alone nor
// in December 2024's year-end, and the alphalist shows none of them. Tax due: on 125,000 + 300,000, 22,500 + 20 %
// of 25,000; on Jon's 120,000, none.
TEST_F(BenefitCeilingTest, APreviousEmploymentCountsInItsOwnYear) {
    struct Person {
        const char *who, *from, *to;
        double taxed, withheld_december, row34, prev, prev_withheld, due, withheld, refund;
        const char *t, *u;  // the alphalist's dates of the previous employment
        int64_t id = 0;
    } people[] = {
        {"Ivy", "'2025-01-01'", "'2025-03-31'", 5000, 6500, 5000, 300000, 20000, 27500, 12500, 5000,
         "2025-01-01", "2025-03-31"},
        {"Jon", "'2024-01-01'", "'2024-06-30'", 0, 6000, 10000, 0, 0, 0, 12000, 12000, "", ""},
        {"Kim", "''", "''", 5000, 6500, 5000, 300000, 20000, 27500, 12500, 5000, "", ""},
        {"Lea", "'01/05/2025'", "'03/31/2025'", 5000, 6500, 5000, 300000, 20000, 27500, 12500, 5000, "", ""},
        {"Max", "'2024-06-01'", "'01/05/2025'", 5000, 6500, 5000, 300000, 20000, 27500, 12500, 5000,
         "2025-01-01", ""},
    };
    std::vector<int64_t> all;
    for (auto& p : people) {
        const std::string n = p.who;
        p.id = AddStaff({{"first_name", "'" + n + "'"},
                         {"last_name", "'" + n + "'"},
                         {"employee_id", "'" + n + "'"},
                         {"salary", "60000"},
                         {"prev_employer_name", "'Old Co'"},
                         {"prev_employer_tin", "'123-456-789-00000'"},
                         {"prev_employment_from", p.from},
                         {"prev_employment_to", p.to},
                         {"prev_non_taxable_13_month_and_benefits", "85000"},
                         {"prev_employer_taxable_comp_income", "300000"},
                         {"prev_employer_taxes_withheld", "20000"}});
        all.push_back(p.id);
    }
    Pay("2024-12-01", "2024-12-31", all, false);
    Pay("2025-01-01", "2025-01-31", all, false);
    const int64_t december = Pay("2025-12-01", "2025-12-31", all, true);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(Build("name=BIR2316&start_date=2025-01-01&end_date=2025-12-31").result(), "done");
    Sql("UPDATE reports SET status = 'C' WHERE name = 'BIR2316'");
    ASSERT_EQ(Build("name=BIR1604CALPHALIST&year=2025").result(), "done");
    const auto alphalist = Alphalist(2025)["active_resigned"];
    ASSERT_EQ(alphalist.size(), std::size(people));
    auto annual = Get("/payroll/annualincometax/2025");
    ASSERT_EQ(annual.api_status(), 0) << annual.body;
    std::map<int64_t, nlohmann::json> reconciled;
    for (const auto& r : annual.result()) reconciled[r["staff"].value("id", int64_t{0})] = r;

    for (size_t i = 0; i < std::size(people); ++i) {
        const Person& p = people[i];
        SCOPED_TRACE(p.who);
        EXPECT_EQ(LineFigure(december, p.id, "additional_pay"), 10000);
        EXPECT_EQ(LineFigure(december, p.id, "taxed_other_income"), p.taxed);
        EXPECT_EQ(LineFigure(december, p.id, "with_holding_tax"), p.withheld_december);

        const auto f = Stored("BIR2316", "staff_id = " + std::to_string(p.id));
        ASSERT_TRUE(f.is_object());
        const std::pair<const char*, double> boxes[] = {
            {"row34", p.row34}, {"row48", p.taxed},     {"row21", 120000 + p.taxed}, {"row22", p.prev},
            {"row24", p.due},   {"row25A", p.withheld}, {"row25B", p.prev_withheld}};
        for (const auto& [key, want] : boxes) EXPECT_EQ(Figure(f[key]), want) << key;
        EXPECT_EQ(f.value("prevEmployerName", "?"), p.prev > 0 ? "OLD CO" : "");

        const auto& r = reconciled[p.id];
        EXPECT_EQ(r.value("prev_employer_taxable_income", -1.0), p.prev);
        EXPECT_EQ(r.value("prev_employer_taxes_withheld", -1.0), p.prev_withheld);
        EXPECT_EQ(r.value("required_tax", -1.0), p.due);
        EXPECT_EQ(r.value("adjustment", -1.0), p.refund);

        const auto& row = alphalist[i];
        EXPECT_EQ(row["R"], p.prev > 0 ? "123-456-789-00000" : "");
        EXPECT_EQ(row["T"], p.t);
        EXPECT_EQ(row["U"], p.u);
        EXPECT_EQ(row["AC"], p.prev);
        EXPECT_EQ(row["X"], p.prev > 0 ? 85000 : 0);
        EXPECT_EQ(row["AH"], p.due);
        EXPECT_EQ(row["AI"], p.prev_withheld);
        EXPECT_EQ(row["AJ"], p.withheld);
        EXPECT_EQ(row["AL"], p.refund);
        EXPECT_EQ(row["AM"], p.withheld - p.refund);
    }

    // December's return: the 13th month pay left untaxed and the tax withheld.
    ASSERT_EQ(Build("name=BIR1601C&year=2025&month=12").result(), "done");
    const auto december_return = Stored("BIR1601C", "year = 2025 AND month = 12");
    EXPECT_EQ(december_return.value("row17", "?"), "30000.00");
    EXPECT_EQ(december_return.value("row25", "?"), "32000.00");

    // The year before: only the employers that belong to 2024 count there,
    // Jon's and Kim's (no dates); Max's end, 5 January or 1 May 2025, is of
    // 2025 either way.
    auto before = Get("/payroll/annualincometax/2024");
    ASSERT_EQ(before.api_status(), 0) << before.body;
    std::map<int64_t, double> counted;
    for (const auto& r : before.result())
        counted[r["staff"].value("id", int64_t{0})] = r.value("prev_employer_taxable_income", -1.0);
    const std::map<std::string, double> want = {
        {"Ivy", 0}, {"Jon", 300000}, {"Kim", 300000}, {"Lea", 0}, {"Max", 0}};
    for (const Person& p : people) EXPECT_EQ(counted[p.id], want.at(p.who)) << p.who << " in 2024";
}

}  // namespace benefit_ceiling
}  // namespace tolva::test
