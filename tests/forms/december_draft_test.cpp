// A December draft over HTTP shows what its confirmation stores: read with
// the confirmation's choice of granting the 13th month pay or not, each
// figure of each line equals the line then stored, the tax on the part of
// the 13th month pay above the 90,000 ceiling included. The company's
// withholding table is the BIR's built-in monthly one; no contributions.
#include <gtest/gtest.h>

#include <set>

#include "tests/forms/forms_fixture.h"

namespace tolva::test {
namespace december_draft {

class DecemberDraftTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        if (HasFatalFailure()) return;
        BecomePhilippine(90000);
        if (HasFatalFailure()) return;
        for (const char* table : {"ss_contributions", "phil_healths", "ph_pag_ibigs"})
            Sql(std::string("DELETE FROM ") + table);
    }

    int64_t Employee(const std::string& name, double salary, bool minimum_wage = false) {
        return AddStaff({{"first_name", "'" + name + "'"},
                         {"last_name", "'" + name + "'"},
                         {"employee_id", "'" + name + "'"},
                         {"salary", std::to_string(salary)},
                         {"minimum_salary", minimum_wage ? "1" : "0"}});
    }

    // A draft run of the employees, a time record each (a monthly salary is
    // paid whole).
    int64_t Draft(const std::string& start, const std::string& end, const std::vector<int64_t>& staff) {
        for (int64_t s : staff)
            Sql("INSERT INTO time_activities (staff_id, payroll_id, date, overtimerate_type, "
                "overtimerate_rate, "
                "billable_hour, hours, minutes) VALUES (" +
                std::to_string(s) + ", 0, '" + start + "', 'basic', 100, 0, 8, 0)");
        auto made = Post("/payroll", {{"date_start", start}, {"date_end", end}, {"employees", staff}});
        EXPECT_EQ(made.api_status(), 0) << made.body;
        return made.result().value("id", int64_t{0});
    }

    std::string Choice(bool thirteenth) {
        return thirteenth ? "use_additional_pay=1" : "use_additional_pay=0";
    }

    // The run's lines as GET /payroll/{id} answers them, by employee.
    std::map<int64_t, nlohmann::json> Lines(int64_t run, const std::string& query) {
        auto read = Get("/payroll/" + std::to_string(run) + "?" + query);
        EXPECT_EQ(read.api_status(), 0) << read.body;
        std::map<int64_t, nlohmann::json> out;
        for (const auto& l : read.result()["summary"]) out[l.value("staff_id", int64_t{0})] = l;
        return out;
    }

    void Confirm(int64_t run, const std::string& choice) {
        auto confirmed = Get("/payroll/confirm/" + std::to_string(run) + "?month_covered=12&" + choice);
        ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;
    }
};

// What a stored line carries that a computed one cannot: its own id and
// record-keeping, its run; and the draft's hint of the 13th month pay due,
// which no line stores. Every other member is compared, the figures kept as
// JSON (payrolldata_json) too; the time records and the employee are the
// run's sources, not its figures.
const std::set<std::string> kNotFigures = {"id",     "payroll_id", "date",       "Added",
                                           "Edited", "ServerID",   "SyncTime",   "Deleted",
                                           "UUID",   "local_id",   "is_deleted", "calc_additional_pay"};

// Ana earns 600,000 a month: her 13th month pay is 1,200,000 / 12 = 100,000,
// 10,000 above the ceiling, taxed in December with her salary: 33,541.80 +
// 30 % of (610,000 - 166,667) = 166,541.70, against 163,541.70 on the
// salary alone. Ben's 5,000 and Mia's (a minimum-wage earner) 2,500 stay
// within it. Cy was paid earlier in December too: his line goes through the
// recalculation within the month, in the draft as in the confirmation.
TEST_F(DecemberDraftTest, TheDraftShowsWhatConfirmationStores) {
    const int64_t ana = Employee("Ana", 600000), ben = Employee("Ben", 30000),
                  mia = Employee("Mia", 15000, true), cy = Employee("Cy", 30000);
    const int64_t january = Draft("2024-01-01", "2024-01-31", {ana, ben, mia, cy});
    Confirm(january, Choice(false));
    const int64_t early_december = Draft("2024-12-01", "2024-12-15", {cy});
    Confirm(early_december, Choice(false));
    const int64_t december = Draft("2024-12-16", "2024-12-31", {ana, ben, mia, cy});
    ASSERT_FALSE(HasFailure());

    struct Want {
        const char* who;
        int64_t staff;
        double additional, taxed, withheld, net;
    };
    struct Case {
        bool thirteenth;
        std::vector<Want> want;
    } cases[] = {
        {false,
         {{"Ana", ana, 0, 0, 163541.70, 436458.30},
          {"Ben", ben, 0, 0, 1375.05, 28624.95},  // 15 % of 30,000 - 20,833
          {"Mia", mia, 0, 0, 0, 15000}}},
        {true,
         {{"Ana", ana, 100000, 10000, 166541.70, 433458.30},
          {"Ben", ben, 5000, 0, 1375.05, 28624.95},
          {"Mia", mia, 2500, 0, 0, 15000}}},
    };
    for (const auto& c : cases) {
        const auto draft = Lines(december, Choice(c.thirteenth));
        ASSERT_EQ(draft.size(), 4u) << c.thirteenth;
        for (const auto& w : c.want) {
            const auto& l = draft.at(w.staff);
            ASSERT_TRUE(l.contains("withholding_tax")) << l.dump();
            EXPECT_EQ(l["additional_pay"].get<double>(), w.additional) << w.who << " " << c.thirteenth;
            EXPECT_EQ(l["taxed_other_income"].get<double>(), w.taxed) << w.who << " " << c.thirteenth;
            EXPECT_NEAR(l["withholding_tax"].get<double>(), w.withheld, 1e-6) << w.who << " " << c.thirteenth;
            EXPECT_NEAR(l["net_pay"].get<double>(), w.net, 1e-6) << w.who << " " << c.thirteenth;
        }

        Confirm(december, Choice(c.thirteenth));
        const auto stored = Lines(december, "");
        ASSERT_EQ(stored.size(), draft.size());
        for (const auto& [staff, line] : draft) {
            const auto& kept = stored.at(staff);
            for (const auto& [key, value] : line.items()) {
                if (kNotFigures.contains(key) || key == "activities" || key == "staff") continue;
                EXPECT_EQ(kept.value(key, nlohmann::json()), value)
                    << staff << " " << key << " " << c.thirteenth;
            }
        }
        auto back = Get("/payroll/unconfirm/" + std::to_string(december));
        ASSERT_EQ(back.api_status(), 0) << back.body;
    }
}

}  // namespace december_draft
}  // namespace tolva::test
