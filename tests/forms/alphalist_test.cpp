// The alphalist of a year over HTTP: its rows built from the employees and
// their confirmed certificates, and its workbook read back with our reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "api/helpers/clock.h"
#include "tests/forms/forms_fixture.h"

namespace tolva::test {
namespace {

// Checks the yearly alphalist in two stages that meet in its stored JSON content. The first tests
// store employees and certificates, let BuildYear request the build and read the content back, and
// compare it column by column; whatever should count must be stored before that call, and a later
// call shows what was added since. The workbook tests skip the build: they store a content by hand
// with AddReport, download it and read the cells back. Rows are keyed by sheet column letters,
// whose meaning differs between the two schedules.
class AlphalistTest : public FormsTest {
  protected:
    nlohmann::json BuildYear(int year) {
        auto a = Build("name=BIR1604CALPHALIST&year=" + std::to_string(year));
        EXPECT_EQ(a.result(), "done") << a.body;
        return Alphalist(year);
    }
};

TEST_F(AlphalistTest, RowsOfTheYearsEmployeesInStoredOrder) {
    // Column values are SQL literals, so texts bring their own quotes. The previous employment
    // starts in 2022 and ends in 2023, so it belongs to the year but its start has to be cut to 1
    // January.
    const int64_t cruz = AddStaff({{"last_name", "'dela Cruz'"},
                                   {"first_name", "'Juan'"},
                                   {"middle_name", "'Santos'"},
                                   {"prev_employer_tin", "'111-222'"},
                                   {"prev_employment_from", "'2022-06-01'"},
                                   {"prev_employment_to", "'2023-02-28'"},
                                   {"prev_non_taxable_13_month_and_benefits", "1000"},
                                   {"prev_non_taxable_deminimis", "100"},
                                   {"prev_non_taxable_sss_phic_pagibig_mwe", "50.1"},
                                   {"prev_non_taxable_salaries_and_comp", "25.2"},
                                   {"prev_employer_taxable_comp_income", "3000"},
                                   {"prev_taxable_13_month_and_benefits", "200"}});
    // The previous employment ended the day before the year began, so its 100 must not show. The
    // name also checks that ñ is put in upper case.
    AddStaff({{"last_name", "'Peña'"},
              {"first_name", "'Niño'"},
              {"hired_date", "'2023-03-01'"},
              {"released_date", "'2023-09-30'"},
              {"prev_employment_from", "'2022-01-01'"},
              {"prev_employment_to", "'2022-12-31'"},
              {"prev_non_taxable_deminimis", "100"}});
    AddStaff({{"last_name", "'Gone'"}, {"released_date", "'2022-12-31'"}});  // left before the year
    AddStaff({{"last_name", "'Later'"}, {"hired_date", "'2024-01-01'"}});    // came after it
    // An empty hiring date counts as employed from the year's first day. A release text that is no
    // date keeps the employee in the list and is carried over as it stands.
    AddStaff({{"last_name", "'Aquino'"},
              {"first_name", "'Ana'"},
              {"hired_date", "''"},
              {"released_date", "'soon'"},
              {"prev_employment_from", "'2022-01-01'"},
              {"prev_employment_to", "'2023-01-01'"},
              {"prev_employer_taxable_comp_income", "2000"}});
    // The minimum_salary flag sends this employee to the second schedule. A release on the year's
    // last day does not count as leaving.
    AddStaff({{"last_name", "'Abad'"},
              {"minimum_salary", "1"},
              {"hired_date", "'2020-01-01'"},
              {"released_date", "'2023-12-31'"}});
    AddStaff({{"last_name", "'Deleted'"}, {"deleted", "'2023-05-05T00:00:00Z'"}});

    // row52 disagrees with the other boxes on purpose of the check on Q below, which must come
    // from N + O + P and not from this 999.00.
    AddCertificate(cruz, "2023-01-01",
                   {{"row19", "1000.10"},
                    {"row34", "200.00"},
                    {"row35", "50.00"},
                    {"row36", "30.00"},
                    {"row39", "700.10"},
                    {"row52", "999.00"}});
    AddCertificate(cruz, "2023-07-01", {{"row19", "0.20"}, {"row34", "x"}, {"row39", "1e13"}});
    AddCertificate(cruz, "2023-01-01", {{"row19", "5000"}}, "D");    // a draft
    AddCertificate(cruz, "2022-01-01", {{"row19", "7000"}});         // another year
    AddCertificate(cruz, "2023-02-01", {{"row19", 9000}});           // a figure that is no text
    AddCertificate(cruz, "2023-02-01", nlohmann::json::array({1}));  // no object

    const auto a = BuildYear(2023);
    EXPECT_EQ(a["company"], "Acme Payroll");
    EXPECT_EQ(a["tin"], "123-456-789-000");
    EXPECT_EQ(a["year"], "2023");
    const auto& one = a["active_resigned"];
    // Of the seven employees one left too early, one came too late, one is deleted and one earns
    // the minimum wage. The check also guards the indexing below.
    ASSERT_EQ(one.size(), 3u) << a.dump();
    // Rows follow the order of storing, not of names, and are numbered without gaps for the
    // employees left out. An open end becomes 31 December, and the reason is T only for those who
    // left before it.
    struct Expect {
        int64_t seq;
        std::string name, from, to, reason;
    } rows[] = {
        {1, "DELA CRUZ, JUAN SANTOS", "2023-01-01", "2023-12-31", ""},
        {2, "PEÑA, NIÑO", "2023-03-01", "2023-09-30", "T"},
        {3, "AQUINO, ANA", "2023-01-01", "soon", "T"},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(one[i]["A"], rows[i].seq);
        EXPECT_EQ(one[i]["B"], rows[i].name);
        EXPECT_EQ(one[i]["D"], "R");
        EXPECT_EQ(one[i]["E"], rows[i].from);
        EXPECT_EQ(one[i]["F"], rows[i].to);
        EXPECT_EQ(one[i]["G"], rows[i].reason);
    }
    // Two confirmed certificates of the year summed in cents; a figure out of
    // bounds or not a number counts 0.
    const auto& c = one[0];
    // 100,010 + 20 cents give exactly 1000.3, which an exact comparison needs.
    EXPECT_EQ(c["H"], 1000.3);
    EXPECT_EQ(c["I"], 200);
    EXPECT_EQ(c["J"], 50);
    EXPECT_EQ(c["K"], 30);
    EXPECT_EQ(c["L"], 0);
    EXPECT_EQ(c["M"], 280);  // I + J + K + L
    EXPECT_EQ(c["N"], 700.1);
    EXPECT_EQ(c["Q"], 700.1);  // N + O + P
    // The previous employment reaching into the year, from its first day.
    EXPECT_EQ(c["R"], "111-222");
    EXPECT_EQ(c["T"], "2023-01-01");
    EXPECT_EQ(c["U"], "2023-02-28");
    EXPECT_EQ(c["X"], 1000);
    // The previous employer's untaxed figures: 1000 + 100 + 50.1 + 25.2.
    EXPECT_EQ(c["AB"], 1175.3);
    EXPECT_EQ(c["AC"], 3000);
    // The previous employer's taxable figures: 3000 + 200.
    EXPECT_EQ(c["AF"], 3200);
    EXPECT_EQ(c["W"], 0);
    // A previous employment of the year before leaves its columns empty; one
    // ending on 1 January is of the year and shows.
    EXPECT_EQ(
        one[1]["R"].get<std::string>() + one[1]["T"].get<std::string>() + one[1]["U"].get<std::string>(), "");
    EXPECT_EQ(one[1]["Y"], 0);
    EXPECT_EQ(one[2]["T"], "2023-01-01");
    EXPECT_EQ(one[2]["U"], "2023-01-01");
    EXPECT_EQ(one[2]["AC"], 2000);
    // With no certificate here, the year's taxable total is the previous employer's 2000 alone.
    EXPECT_EQ(one[2]["AG"], 2000);
    for (size_t i : {1u, 2u}) EXPECT_EQ(one[i]["H"], 0);

    const auto& two = a["min_wage_earners"];
    ASSERT_EQ(two.size(), 1u);
    // The second schedule numbers its rows from 1 again.
    EXPECT_EQ(two[0]["A"], 1);
    EXPECT_EQ(two[0]["B"], "ABAD, JUAN");
    EXPECT_EQ(two[0]["C"], "R");
    EXPECT_EQ(two[0]["F"], "2023-12-31");
    EXPECT_EQ(two[0]["G"], "");  // released on the last day
    EXPECT_EQ(two[0]["L"], 0);   // no certificate: no figure
}

TEST_F(AlphalistTest, MinimumWageOfADayAMonthAndAYear) {
    const int64_t abad = AddStaff({{"last_name", "'Abad'"}, {"minimum_salary", "1"}});
    AddCertificate(abad, "2023-01-01",
                   {{"row19", "156200"},
                    {"row29", "156000.00"},
                    {"row30", "100"},
                    {"row31", "50"},
                    {"row34", "10"},
                    {"row36", "5"},
                    {"row38", "20"}});
    // auto copies the row out of the temporary content; a reference would dangle after this
    // statement. 156,000 a year over 312 days is 500 a day, and 26 such days make 13,000.
    auto row = BuildYear(2023)["min_wage_earners"][0];
    EXPECT_EQ(row["I"], 500);
    EXPECT_EQ(row["J"], 13000);
    EXPECT_EQ(row["K"], 156000);
    EXPECT_EQ(row["L"], 312);
    EXPECT_EQ(row["H"], 156200);
    // row30 and row31, 100 + 50, checked as a sum.
    EXPECT_EQ(row["N"].get<double>() + row["O"].get<double>(), 150);
    // row34, row36 and row38: 10 + 5 + 20.
    EXPECT_EQ(row["R"].get<double>() + row["T"].get<double>() + row["V"].get<double>(), 35);

    AddCertificate(abad, "2023-07-01", {{"row29", "31200"}});
    row = BuildYear(2023)["min_wage_earners"][0];
    // 156,000 + 31,200 = 187,200 from both certificates, divided by 312.
    EXPECT_EQ(row["I"], 600);    // the year's wage over 312 days
    EXPECT_EQ(row["J"], 15600);  // 26 such days
    EXPECT_EQ(row["K"], 187200);
    EXPECT_EQ(row["L"], 312);  // the factor used, not summed

    // Each column rounded where it is written: the month is 26 days of the
    // unrounded day's wage (26 x 187,300 / 312 = 15,608.33, not 26 x 600.32).
    AddCertificate(abad, "2023-08-01", {{"row29", "100"}});
    row = BuildYear(2023)["min_wage_earners"][0];
    EXPECT_EQ(row["I"], 600.32);
    EXPECT_EQ(row["J"], 15608.33);
    const int64_t cruz = AddStaff({{"last_name", "'Cruz'"}, {"minimum_salary", "1"}});
    AddCertificate(cruz, "2023-01-01", {{"row29", "44156.98"}});
    // Cruz was stored after Abad, hence index 1. 44,156.98 / 312 = 141.5288, and 26 times that is
    // 3,679.748.
    row = BuildYear(2023)["min_wage_earners"][1];
    EXPECT_EQ(row["I"], 141.53);
    EXPECT_EQ(row["J"], 3679.75);  // not 26 x 141.53 = 3,679.78
}

TEST_F(AlphalistTest, PreviousEmployerOfAMinimumWageEarner) {
    AddStaff({{"minimum_salary", "1"},
              {"hired_date", "'2023-06-01'"},
              {"prev_employer_tin", "'999'"},
              {"prev_employment_from", "'2023-01-15'"},
              {"prev_employment_to", "'2023-05-31'"},
              {"prev_non_taxable_basic_mwe", "10000"},
              {"prev_non_taxable_holiday_pay_mwe", "10000"},
              {"prev_non_taxable_overtime_pay_mwe", "10000"},
              {"prev_non_taxable_13_month_and_benefits", "10000"},
              {"prev_non_taxable_deminimis", "10000"},
              {"prev_non_taxable_sss_phic_pagibig_mwe", "10000"},
              {"prev_non_taxable_salaries_and_comp", "10000"},
              {"prev_taxable_13_month_and_benefits", "5000"},
              {"prev_taxable_salaries_and_comp", "3000"}});
    const auto row = BuildYear(2023)["min_wage_earners"][0];
    EXPECT_EQ(row["E"], "2023-06-01");
    EXPECT_EQ(row["Z"], "999");
    EXPECT_EQ(row["AB"], "2023-01-15");
    EXPECT_EQ(row["AC"], "2023-05-31");
    // Seven untaxed figures of 10,000 each, so one left out would show as 60,000.
    EXPECT_EQ(row["AO"], 70000);
    EXPECT_EQ(row["AR"], 8000);
    // Untaxed and taxable together: 70,000 + 8,000.
    EXPECT_EQ(row["AE"], 78000);

    // Without employees of the year, both schedules are empty lists.
    const auto none = BuildYear(2022);
    EXPECT_EQ(none["active_resigned"], nlohmann::json::array());
    EXPECT_EQ(none["min_wage_earners"], nlohmann::json::array());
}

// A content of three entries in schedule 1 and one in schedule 2.
nlohmann::json Content() {
    nlohmann::json one = nlohmann::json::array();
    for (int i = 1; i <= 3; ++i) {
        // The amounts give totals easy to tell apart: H 1000.5 x (1 + 2 + 3) = 6003, Q 30, AM
        // 21.75. AN holds a 99 that must never reach the sheet.
        nlohmann::json r = {{"A", i},
                            {"B", "NAME " + std::to_string(i)},
                            {"D", "R"},
                            {"E", "2023-01-01"},
                            {"F", "2023-12-31"},
                            {"H", 1000.5 * i},
                            {"Q", 10},
                            {"AM", 7.25},
                            {"AN", 99}};
        // Entry 1 has a whole previous period, entry 2 a start without its end, and entry 3 an end
        // of employment that does not read as a date.
        if (i == 1) r.update({{"R", "111"}, {"T", "2023-01-01"}, {"U", "2023-02-28"}});
        if (i == 2) r.update({{"R", "222"}, {"S", "S"}, {"V", "V"}, {"T", "2023-01-01"}});
        if (i == 3) r["F"] = "not a date";
        one.push_back(r);
    }
    // AC without AB is a period without its start, the reverse of entry 2 above.
    nlohmann::json two = nlohmann::json::array(
        {{{"A", 1}, {"B", "MWE"}, {"I", 500}, {"L", 312}, {"AY", 4.5}, {"Z", "333"}, {"AC", "2023-03-01"}}});
    return {{"company", "Acme"},
            {"year", "2023"},
            {"tin", "123"},
            {"active_resigned", one},
            {"min_wage_earners", two}};
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    // A quote is doubled for SQL: it's becomes 'it''s'.
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

TEST_F(AlphalistTest, WorkbookOfBothSchedules) {
    const int64_t id = AddReport({{"data_json", Quoted(Content().dump())}, {"status", "'C'"}});
    // The file name carries a Unix time, so it has to fall between clock readings taken on either
    // side of the request.
    const int64_t before = helpers::UnixNow();
    auto a = Get("/reports/output/" + std::to_string(id));
    const int64_t after = helpers::UnixNow();
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
    const std::string disposition = a.header("Content-Disposition");
    const std::string prefix = "attachment; filename=BIR1604CAlphalist_";
    ASSERT_TRUE(disposition.starts_with(prefix) && disposition.ends_with(".xlsx")) << disposition;
    // stoll stops at the first character that is no digit, so ".xlsx" needs no cutting off.
    const int64_t stamp = std::stoll(disposition.substr(prefix.size()));
    EXPECT_TRUE(stamp >= before && stamp <= after) << disposition;

    ReadBack wb(a.body);
    ASSERT_TRUE(wb.book);
    ASSERT_EQ(wb.book->Sheets().size(), 2u);
    EXPECT_EQ(wb.book->Sheets()[0].name, "ACTIVE & RESIGNED");
    EXPECT_EQ(wb.book->Sheets()[1].name, "MINIMUM WAGE EARNER");
    EXPECT_EQ(wb.book->ActiveSheet(), 0);
    const auto one = wb.Sheet(0), two = wb.Sheet(1);
    // Column 51 is AY, the last of schedule 2. The cast drops any fraction a stored width carries.
    for (const auto* s : {&one, &two})
        for (int col = 1; col <= 51; ++col) EXPECT_EQ(static_cast<int>(s->Width(col)), 25) << col;

    // Header block.
    EXPECT_EQ(CellText(one, 1, "A"), "BIR FORM 1604C - SCHEDULE 1");
    EXPECT_EQ(CellText(one, 3, "A"), "AS OF DECEMBER 31,2023");
    EXPECT_EQ(CellText(one, 5, "A"), "Tin : 123");
    EXPECT_EQ(CellText(one, 7, "A"), "WITHHOLDING AGENT'S NAME: Acme");
    EXPECT_EQ(CellText(one, 9, "R"), "P   R   E   V   I   O   U   S     E   M   P   L   O   Y   E   R");
    EXPECT_EQ(CellText(one, 15, "AM"), "17=(15b+16a) OR (15b-16b)");
    EXPECT_EQ(CellText(one, 16, "AN"), std::string(30, '-'));
    EXPECT_EQ(CellAt(one, 16, "AO"), nullptr);
    EXPECT_EQ(CellText(two, 1, "A"), "BIR FORM 1604C - SCHEDULE 2");
    EXPECT_EQ(CellText(two, 3, "A"), "AS OF DECEMBER 31,2023");
    EXPECT_EQ(CellText(two, 9, "Z"), "P   R   E   V   I   O   U   S     E   M   P   L   O   Y   E   R");
    EXPECT_EQ(CellText(two, 10, "AW"), "Y E A R - E N D   A D J U S T M E N T (16a or 16b)");
    EXPECT_EQ(CellText(two, 16, "AY"), std::string(30, '-'));

    // Data rows from 17: dates as dates, amounts in their format, AN never.
    EXPECT_EQ(CellAt(one, 17, "A")->number, 1);
    EXPECT_EQ(CellText(one, 18, "B"), "NAME 2");
    const helpers::Cell* from = CellAt(one, 17, "E");
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->number, 44927);  // 2023-01-01
    // 14 is the built-in short date format of spreadsheets; their custom formats start at 164.
    EXPECT_EQ(from->format_id, 14);
    EXPECT_EQ(CellAt(one, 17, "H")->number, 1000.5);
    EXPECT_GE(CellAt(one, 17, "H")->format_id, 164);  // the workbook's own "# 0.00"
    EXPECT_EQ(CellAt(one, 17, "U")->number, 44985);   // 2023-02-28
    EXPECT_EQ(CellAt(one, 18, "T"), nullptr);         // a period without its end is left out
    EXPECT_EQ(CellAt(one, 18, "U"), nullptr);
    // Only the dates of the incomplete period are dropped; its texts are still written.
    EXPECT_EQ(CellText(one, 18, "R") + CellText(one, 18, "S") + CellText(one, 18, "V"), "222SV");
    // A text that is no date is written unchanged instead of being lost.
    EXPECT_EQ(CellText(one, 19, "F"), "not a date");
    for (int r = 17; r <= 19; ++r) EXPECT_EQ(CellAt(one, r, "AN"), nullptr) << r;

    // Closing block of 3 entries: rows 20 to 23; of 1 entry: rows 18 to 21.
    EXPECT_EQ(CellText(one, 20, "H"), std::string(30, '-'));
    EXPECT_EQ(CellText(one, 20, "AN"), std::string(30, '-'));
    EXPECT_EQ(CellText(one, 20, "R"), "");
    EXPECT_EQ(CellText(one, 21, "A"), "Grand Total :");
    EXPECT_EQ(CellAt(one, 21, "H")->number, 6003);
    EXPECT_EQ(CellAt(one, 21, "Q")->number, 30);
    EXPECT_EQ(CellAt(one, 21, "AM")->number, 21.75);
    // The total row has a cell in AN, but an empty one, though each entry holds 99 there.
    EXPECT_EQ(CellAt(one, 21, "AN")->type, helpers::CellType::Empty);
    EXPECT_EQ(CellText(one, 22, "H"), std::string(18, '='));
    EXPECT_EQ(CellText(one, 23, "A"), "END OF REPORT");
    EXPECT_EQ(CellText(one, 24, "A"), "");

    EXPECT_EQ(CellText(two, 17, "B"), "MWE");
    EXPECT_EQ(CellAt(two, 17, "AC"), nullptr);
    EXPECT_EQ(CellText(two, 17, "Z"), "333");
    EXPECT_EQ(CellText(two, 18, "Y"), std::string(30, '-'));
    // The rule has a gap over the previous employer's texts and dates, which have no total.
    EXPECT_EQ(CellText(two, 18, "Z") + CellText(two, 18, "AD"), "");
    EXPECT_EQ(CellText(two, 18, "AE"), std::string(30, '-'));
    EXPECT_EQ(CellText(two, 19, "A"), "Grand Total :");
    EXPECT_EQ(CellAt(two, 19, "I")->number, 500);
    EXPECT_EQ(CellAt(two, 19, "L")->number, 312);
    EXPECT_EQ(CellAt(two, 19, "AY")->number, 4.5);
    EXPECT_EQ(CellText(two, 21, "A"), "END OF REPORT");
}

TEST_F(AlphalistTest, WorkbookOfAContentThatDoesNotReadHasItsFixedTexts) {
    // Valid SQL text but not JSON, so neither company, year nor rows can be read from it.
    const int64_t id = AddReport({{"data_json", "'not json'"}});
    auto a = Get("/reports/output/" + std::to_string(id));
    ASSERT_EQ(a.status, 200);
    ReadBack wb(a.body);
    ASSERT_TRUE(wb.book);
    for (int s = 0; s < 2; ++s) {
        const auto sheet = wb.Sheet(s);
        EXPECT_EQ(CellText(sheet, 3, "A"), "AS OF DECEMBER 31,");
        EXPECT_EQ(CellText(sheet, 5, "A"), "Tin : ");
        // With no entries the closing block moves up to row 17, where data would start, and the
        // totals are written as 0.
        EXPECT_EQ(CellText(sheet, 17, "H"), std::string(30, '-'));
        EXPECT_EQ(CellText(sheet, 18, "A"), "Grand Total :");
        EXPECT_EQ(CellAt(sheet, 18, "H")->number, 0);
        EXPECT_EQ(CellText(sheet, 20, "A"), "END OF REPORT");
    }
}

TEST_F(AlphalistTest, NoFileIsLeftBehind) {
    const int64_t id = AddReport();
    const char* was = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer getenv gave; afterwards was only tells
    // whether the variable had been set.
    const std::string saved = was ? was : "";
    // Worked out before TMPDIR changes, since temp_directory_path reads it. The process id keeps
    // parallel runs apart.
    auto dir = std::filesystem::temp_directory_path() / ("tolva-forms-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
    auto a = Get("/reports/output/" + std::to_string(id));
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
    // Being empty proves little alone; the failing request below shows that the writer does use
    // this folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // A folder the writer cannot use answers its error.
    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    auto b = Get("/reports/output/" + std::to_string(id));
    EXPECT_TRUE(b.error_reason().starts_with("The alphalist workbook could not be written: ")) << b.body;
    // The failed attempt must not create the missing folder either.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    // The checks after the change are EXPECT, so a failed one still reaches this restoring. An
    // unset variable is unset again, as an empty one is not the same.
    if (was)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolva::test
