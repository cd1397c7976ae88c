// The thirteenth-month pay from the payroll runs to the forms, over HTTP:
// time records, runs made and confirmed through the API (the December one
// with the 13th month pay), then the certificates, the alphalist and the
// December monthly return built from what the runs stored.
#include <gtest/gtest.h>

#include "tests/forms/forms_fixture.h"

namespace tolva::test {
namespace {

class ThirteenthMonthTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        if (HasFatalFailure()) return;
        BecomePhilippine(0);
        if (HasFatalFailure()) return;
        // The certificates' annual table: nothing up to 20,000, then 20 % of the excess.
        Sql("DELETE FROM income_taxes");
        Sql("INSERT INTO income_taxes (rangestart, rangeend, tax, over_percentage) VALUES "
            "(0, 20000, 0, 0), (20000, -1, 0, 20)");
    }

    // Paid by the hour: Ann at 150, Bea, a minimum-wage earner, at 80; 80
    // hours in each of two January runs and a December run, the December
    // one confirmed with the 13th month pay (a twelfth of the year's basic
    // pay: 3,000 and 1,600).
    void PayTheYear() {
        ann_ = AddStaff({{"employee_id", "'A1'"}, {"last_name", "'Abad'"}, {"salary", "0"}});
        bea_ = AddStaff(
            {{"employee_id", "'B1'"}, {"last_name", "'Bautista'"}, {"salary", "0"}, {"minimum_salary", "1"}});
        struct Run {
            std::string start, end, query;
        } runs[] = {{"2024-01-01", "2024-01-15", "month_covered=1"},
                    {"2024-01-16", "2024-01-31", "month_covered=1"},
                    {"2024-12-01", "2024-12-31", "month_covered=12&use_additional_pay=1"}};
        for (const auto& r : runs) {
            for (const auto& [staff, rate] : {std::pair{ann_, 150}, {bea_, 80}})
                for (int d = 0; d < 10; ++d)
                    Sql("INSERT INTO time_activities (staff_id, payroll_id, date, overtimerate_type, "
                        "overtimerate_rate, billable_hour, hours, minutes) VALUES (" +
                        std::to_string(staff) + ", 0, date('" + r.start + "', '+" + std::to_string(d) +
                        " day'), 'basic', 100, " + std::to_string(rate) + ", 8, 0)");
            auto made =
                Post("/payroll", {{"date_start", r.start}, {"date_end", r.end}, {"employees", {ann_, bea_}}});
            ASSERT_EQ(made.api_status(), 0) << made.body;
            const int64_t run = made.result().value("id", int64_t{0});
            auto confirmed = Get("/payroll/confirm/" + std::to_string(run) + "?" + r.query);
            ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
        }
    }

    nlohmann::json Stored(const std::string& name, const std::string& where) {
        const int64_t id =
            SqlInt("SELECT ifnull(max(id), 0) FROM reports WHERE deleted IS NULL AND name = '" + name +
                   "' AND " + where);
        if (id == 0) return nullptr;
        return nlohmann::json::parse(Column(id, "data_json"));
    }

    int64_t ann_ = 0, bea_ = 0;
};

double Figure(const nlohmann::json& box) {
    return box.is_string() ? std::stod(box.get<std::string>()) : -1;
}

// Contributions by hand (the runs' own tables): Ann pays SSS 900 + 540, its
// provident fund 180 (on January's 24,000 above 20,000), PhilHealth 2 % of
// 36,000 and Pag-IBIG 100 a month: 2,540. Bea pays SSS 585 + 292.50,
// PhilHealth 2 % of 19,200 and Pag-IBIG 200: 1,461.50.
TEST_F(ThirteenthMonthTest, TheCertificatesAndTheAlphalistCountItInTheGross) {
    PayTheYear();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Build("name=BIR2316&start_date=2024-01-01&end_date=2024-12-31").result(), "done");
    const auto ann = Stored("BIR2316", "staff_id = " + std::to_string(ann_));
    const auto bea = Stored("BIR2316", "staff_id = " + std::to_string(bea_));
    ASSERT_TRUE(ann.is_object() && bea.is_object());
    struct Case {
        std::string key, ann, bea;
    } cases[] = {
        // 36,000 and 19,200 of compensation, each with its 13th month pay.
        {"row19", "39000.00", "20800.00"}, {"row34", "3000.00", "1600.00"},  {"row36", "2540.00", "1461.50"},
        {"row29", "0.00", "17738.50"},                                     // 19,200 - 1,461.50
        {"row38", "5540.00", "20800.00"},  {"row39", "33460.00", "0.00"},  // 39,000 - 5,540
        {"row52", "33460.00", "0.00"},     {"row20", "5540.00", "20800.00"}, {"row21", "33460.00", "0.00"},
        {"row23", "33460.00", "0.00"},     {"row24", "2692.00", "0.00"},  // 20 % of 13,460
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ann[c.key], c.ann) << c.key;
        EXPECT_EQ(bea[c.key], c.bea) << c.key;
    }

    Sql("UPDATE reports SET status = 'C' WHERE name = 'BIR2316'");
    ASSERT_EQ(Build("name=BIR1604CALPHALIST&year=2024").result(), "done");
    const auto a = Alphalist(2024);
    ASSERT_EQ(a["active_resigned"].size(), 1u);
    ASSERT_EQ(a["min_wage_earners"].size(), 1u);
    const auto& one = a["active_resigned"][0];
    const auto& two = a["min_wage_earners"][0];
    const std::pair<std::string, std::string> columns_one[] = {
        {"H", "row19"}, {"I", "row34"}, {"K", "row36"}, {"M", "row38"}, {"N", "row39"}, {"Q", "row52"}};
    for (const auto& [column, key] : columns_one)
        EXPECT_EQ(one[column].get<double>(), Figure(ann[key])) << column;
    const std::pair<std::string, std::string> columns_two[] = {
        {"H", "row19"}, {"K", "row29"}, {"R", "row34"}, {"T", "row36"}, {"V", "row38"}};
    for (const auto& [column, key] : columns_two)
        EXPECT_EQ(two[column].get<double>(), Figure(bea[key])) << column;
    EXPECT_EQ(two["V"], two["H"]);
}

// December's return: Ann's 12,000 and Bea's 6,400 with their 13th month pay
// of 3,000 and 1,600; December's contributions are Ann's 540 + 240 + 100 and
// Bea's 292.50 + 128 + 100. The taxable compensation stays Ann's 12,000 less
// her 880.
TEST_F(ThirteenthMonthTest, TheMonthlyReturnOfTheMonthThatPaysItShowsIt) {
    PayTheYear();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Build("name=BIR1601C&year=2024&month=12").result(), "done");
    const auto december = Stored("BIR1601C", "year = 2024 AND month = 12");
    ASSERT_TRUE(december.is_object());
    const std::pair<std::string, std::string> want[] = {
        {"row14", "23000.00"}, {"row15", "5879.50"},  {"row16", "0.00"},
        {"row17", "4600.00"},  {"row18", "0.00"},     {"row19", "1400.50"},
        {"row21", "11880.00"}, {"row22", "11120.00"}, {"row25", "0.00"}};
    for (const auto& [key, text] : want) EXPECT_EQ(december[key], text) << key;
}

}  // namespace
}  // namespace tolva::test
