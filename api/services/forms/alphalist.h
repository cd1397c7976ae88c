// The 1604-C alphalist: the employees of a year declared with the figures of
// their confirmed 2316 certificates, schedule 1 for the employees other than
// minimum-wage earners and schedule 2 for the minimum-wage earners. Its
// content is stored as the `data_json` of the year's report and printed as a
// workbook of two sheets, one per schedule.
//
// Each row field is named after the worksheet column it fills, and so is its
// JSON key; amounts are in the record as their figures, dates as YYYY-MM-DD.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/db/record.h"
#include "api/helpers/cents.h"
#include "api/payroll/brackets.h"

namespace tolva::services {

struct Company;
struct Staff;

// One row of schedule 1 (sheet "ACTIVE & RESIGNED").
struct ExcelObjBIR1604CAlphalistRow {
    int64_t A = 0;
    std::string B, C, D, E, F, G;
    double H = 0, I = 0, J = 0, K = 0, L = 0, M = 0, N = 0, O = 0, P = 0, Q = 0;
    std::string R, S, T, U, V;
    double W = 0, X = 0, Y = 0, Z = 0, AA = 0, AB = 0, AC = 0, AD = 0, AE = 0, AF = 0, AG = 0, AH = 0, AI = 0,
           AJ = 0, AK = 0, AL = 0, AM = 0, AN = 0;
};

// One row of schedule 2 (sheet "MINIMUM WAGE EARNER").
struct ExcelObjBIR1604CAlphalistMinimumRow {
    int64_t A = 0;
    std::string B, C, D, E, F, G;
    double H = 0, I = 0, J = 0, K = 0, L = 0, M = 0, N = 0, O = 0, P = 0, Q = 0, R = 0, S = 0, T = 0, U = 0,
           V = 0, W = 0, X = 0, Y = 0;
    std::string Z, AA, AB, AC, AD;
    double AE = 0, AF = 0, AG = 0, AH = 0, AI = 0, AJ = 0, AK = 0, AL = 0, AM = 0, AN = 0, AO = 0, AP = 0,
           AQ = 0, AR = 0, AS = 0, AT = 0, AU = 0, AV = 0, AW = 0, AX = 0, AY = 0;
};

// The content; the builder writes an empty schedule as [], a stored null
// still reads as no rows.
struct ExcelObjBIR1604CAlphalist {
    std::string Company;
    std::string Year;
    std::string Tin;
    std::optional<std::vector<ExcelObjBIR1604CAlphalistRow>> ActiveResigned;
    std::optional<std::vector<ExcelObjBIR1604CAlphalistMinimumRow>> MinimumWageEarners;
};

namespace forms {

// The days of work a year that the minimum wage counts.
inline constexpr double kMinimumWageDays = 312;

// The certificate fields the alphalist sums, and last what it derives from
// each certificate: the non-taxable total with the contributions counted
// once (NonTaxable).
enum class Box {
    Row19,
    Row29,
    Row30,
    Row31,
    Row34,
    Row35,
    Row36,
    Row38,
    Row39,
    Row48,
    Row50,
    Row51A,
    Row25A,
    NonTaxable
};
inline constexpr int kReadBoxes = 13;
inline constexpr int kBoxes = 14;

// One employee's confirmed certificates of the year, their figures summed.
struct CertificateSums {
    int certificates = 0;
    helpers::Cents box[kBoxes];

    double operator[](Box b) const { return box[static_cast<int>(b)].value(); }
};
using SumsByEmployee = std::unordered_map<int64_t, CertificateSums>;

// Adds one certificate of the employee `staff_id` to the sums: the texts of
// its summed fields read as numbers (a text that is no finite number within
// the API's bound counts 0). A content that is no JSON object of texts is
// passed over.
void AddCertificate(SumsByEmployee& sums, int64_t staff_id, std::string_view content);

// The alphalist of `year` from the employees (in stored order) and their
// certificates' sums, the tax due on the year's taxable compensation from
// the annual income-tax `table`. Employees released before the year or hired
// after it are left out.
ExcelObjBIR1604CAlphalist AlphalistOf(int64_t year, const Company& company, const std::vector<Staff>& staff,
                                      const SumsByEmployee& sums,
                                      std::span<const payroll::IncomeTaxBracket> table);

// The alphalist's workbook from a stored content text: its file's bytes, or
// the writer's error. A content that does not decode gives the sheets with
// their fixed texts and no rows.
std::expected<std::string, std::string> AlphalistWorkbook(std::string_view data_json);

// The file name of the workbook answered at `unix_seconds`.
std::string AlphalistFileName(int64_t unix_seconds);

}  // namespace forms
}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::ExcelObjBIR1604CAlphalistRow> {
    using Row = tolva::services::ExcelObjBIR1604CAlphalistRow;
    static constexpr auto fields = db::Fields{
        field("A", &Row::A),   field("B", &Row::B),   field("C", &Row::C),   field("D", &Row::D),
        field("E", &Row::E),   field("F", &Row::F),   field("G", &Row::G),   field("H", &Row::H),
        field("I", &Row::I),   field("J", &Row::J),   field("K", &Row::K),   field("L", &Row::L),
        field("M", &Row::M),   field("N", &Row::N),   field("O", &Row::O),   field("P", &Row::P),
        field("Q", &Row::Q),   field("R", &Row::R),   field("S", &Row::S),   field("T", &Row::T),
        field("U", &Row::U),   field("V", &Row::V),   field("W", &Row::W),   field("X", &Row::X),
        field("Y", &Row::Y),   field("Z", &Row::Z),   field("AA", &Row::AA), field("AB", &Row::AB),
        field("AC", &Row::AC), field("AD", &Row::AD), field("AE", &Row::AE), field("AF", &Row::AF),
        field("AG", &Row::AG), field("AH", &Row::AH), field("AI", &Row::AI), field("AJ", &Row::AJ),
        field("AK", &Row::AK), field("AL", &Row::AL), field("AM", &Row::AM), field("AN", &Row::AN)};
};
TOLVA_RECORD_EXTERN(tolva::services::ExcelObjBIR1604CAlphalistRow);

template <>
struct tolva::db::Table<tolva::services::ExcelObjBIR1604CAlphalistMinimumRow> {
    using Min = tolva::services::ExcelObjBIR1604CAlphalistMinimumRow;
    static constexpr auto fields =
        db::Fields{field("A", &Min::A),   field("B", &Min::B),   field("C", &Min::C),   field("D", &Min::D),
                   field("E", &Min::E),   field("F", &Min::F),   field("G", &Min::G),   field("H", &Min::H),
                   field("I", &Min::I),   field("J", &Min::J),   field("K", &Min::K),   field("L", &Min::L),
                   field("M", &Min::M),   field("N", &Min::N),   field("O", &Min::O),   field("P", &Min::P),
                   field("Q", &Min::Q),   field("R", &Min::R),   field("S", &Min::S),   field("T", &Min::T),
                   field("U", &Min::U),   field("V", &Min::V),   field("W", &Min::W),   field("X", &Min::X),
                   field("Y", &Min::Y),   field("Z", &Min::Z),   field("AA", &Min::AA), field("AB", &Min::AB),
                   field("AC", &Min::AC), field("AD", &Min::AD), field("AE", &Min::AE), field("AF", &Min::AF),
                   field("AG", &Min::AG), field("AH", &Min::AH), field("AI", &Min::AI), field("AJ", &Min::AJ),
                   field("AK", &Min::AK), field("AL", &Min::AL), field("AM", &Min::AM), field("AN", &Min::AN),
                   field("AO", &Min::AO), field("AP", &Min::AP), field("AQ", &Min::AQ), field("AR", &Min::AR),
                   field("AS", &Min::AS), field("AT", &Min::AT), field("AU", &Min::AU), field("AV", &Min::AV),
                   field("AW", &Min::AW), field("AX", &Min::AX), field("AY", &Min::AY)};
};
TOLVA_RECORD_EXTERN(tolva::services::ExcelObjBIR1604CAlphalistMinimumRow);

template <>
struct tolva::db::Table<tolva::services::ExcelObjBIR1604CAlphalist> {
    using C = tolva::services::ExcelObjBIR1604CAlphalist;
    static constexpr auto fields = db::Fields{
        field("company", &C::Company), field("year", &C::Year), field("tin", &C::Tin),
        field("active_resigned", &C::ActiveResigned), field("min_wage_earners", &C::MinimumWageEarners)};
};
TOLVA_RECORD_EXTERN(tolva::services::ExcelObjBIR1604CAlphalist);
