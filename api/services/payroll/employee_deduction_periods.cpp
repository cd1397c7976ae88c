// The period sums of employee deductions that the payroll reads: by employee
// and deduction type name, by employee and type code, and for one employee.
#include <unordered_map>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/cents.h"
#include "api/services/payroll/employee_deduction_record.h"

namespace tolva::services {
namespace {

// One live deduction row. `name` and `code` come from its deduction type and are empty when the
// type's row is not found.
struct Taken {
    int64_t staff = 0;
    std::string name, code;
    double amount = 0;
};

// The run ids as an SQL list: integers written by this code, never outside text.
std::string id_list(const std::vector<int64_t>& ids) {
    std::string out;
    // Ids 4 and 9 give "4, 9". An empty list gives empty text, so `of_runs` tests for that before
    // it builds an IN.
    for (int64_t id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
    return out;
}

// The left join keeps a deduction whose type row is missing, so its amount still counts. The text
// ends in AND, so a condition must follow it.
constexpr std::string_view kSelect =
    "SELECT e.staff_id, COALESCE(d.name, ''), COALESCE(d.type, ''), e.amount FROM employee_deductions e "
    "LEFT JOIN deductions d ON d.id = e.deduction_id WHERE " TOLVA_LIVE_ROW_OF("e") " AND ";

// `cond` binds the period's two dates when it holds a parameter.
db::Result<std::vector<Taken>> read_taken(db::Conn& c, const std::string& cond, std::string_view start,
                                          std::string_view end, int64_t staff) {
    db::Values args;
    // The parameters are positional: the two dates come first because `cond` stands before the
    // employee test in the statement. A condition on run ids alone has no parameter, and binding
    // the dates to it would shift the employee id out of place.
    if (cond.find('?') != std::string::npos) {
        args.emplace_back(std::string(start));
        args.emplace_back(std::string(end));
    }
    if (staff > 0) args.emplace_back(staff);
    // `cond` may hold an OR. Without the parentheses, AND would bind tighter and the live-row and
    // employee tests would each cover only one side of it. A `staff` of 0 reads the rows of every
    // employee.
    const std::string sql =
        std::string(kSelect) + "(" + cond + ")" + (staff > 0 ? " AND e.staff_id = ?" : "");
    std::vector<Taken> out;
    TRY(db::query_each(
        c, sql,
        [&](const db::Statement& st) {
            out.push_back({st.int64(0), st.text(1), st.text(2), st.real(3)});
        },
        args));
    return out;
}

// Rows that no run has taken, both dates included. The dates are compared as text, which follows
// the calendar only for YYYY-MM-DD.
constexpr std::string_view kUnlinked = "e.payroll_id = 0 AND e.date >= ? AND e.date <= ?";

db::Result<std::vector<Taken>> of_runs(db::Conn& c, bool isNoPayroll, const std::vector<int64_t>& payrollIDs,
                                       std::string_view start, std::string_view end) {
    // With no runs the condition starts as "0", which matches nothing, so the OR below can still
    // be appended. Runs 4 and 9 with `isNoPayroll` give "e.payroll_id IN (4, 9) OR (e.payroll_id =
    // 0 AND ...)". The dates limit only the unlinked rows; a row of a listed run counts whatever
    // its date.
    std::string cond = payrollIDs.empty() ? "0" : "e.payroll_id IN (" + id_list(payrollIDs) + ")";
    if (isNoPayroll) cond += " OR (" + std::string(kUnlinked) + ")";
    return read_taken(c, cond, start, end, 0);
}

db::Result<std::vector<Taken>> of_employee(db::Conn& c, int64_t payrollID, std::string_view start,
                                           std::string_view end, int64_t staff) {
    // For a given run the period is ignored; the dates matter only for unlinked rows.
    if (payrollID > 0) return read_taken(c, "e.payroll_id = " + std::to_string(payrollID), start, end, staff);
    return read_taken(c, std::string(kUnlinked), start, end, staff);
}

template <class K>
std::map<K, double> values(const std::map<K, helpers::Cents>& sums) {
    std::map<K, double> out;
    for (const auto& [k, v] : sums) out.emplace(k, v.value());
    return out;
}

}  // namespace

namespace {

// Employee id -> type name -> sum, every type named in every entry and in
// entry 0.
std::map<int64_t, std::map<std::string, double>> sums_by_name(const std::vector<Deduction>& types,
                                                              const std::vector<Taken>& taken) {
    std::map<std::string, helpers::Cents> zero;
    for (const auto& t : types) zero.emplace(t.Name, helpers::Cents{});
    std::map<int64_t, std::map<std::string, helpers::Cents>> sums;
    sums.emplace(0, zero);
    // An employee's first row starts from a copy of `zero`. With types A and B, a single 100 under
    // A for employee 7 gives 7 -> {A: 100, B: 0}. A name outside `types`, such as the empty one of
    // a missing type, gets its own entry for that employee only.
    for (const auto& t : taken) sums.try_emplace(t.staff, zero).first->second[t.name].add(t.amount);
    std::map<int64_t, std::map<std::string, double>> out;
    for (const auto& [staff, names] : sums) out.emplace(staff, values(names));
    return out;
}

std::map<std::pair<int64_t, std::string>, double> sums_by_code(const std::vector<Taken>& taken) {
    std::map<std::pair<int64_t, std::string>, helpers::Cents> sums;
    // Types that share a code add up in one entry, and only pairs that have rows appear.
    for (const auto& t : taken) sums[{t.staff, t.code}].add(t.amount);
    return values(sums);
}

}  // namespace

db::Result<std::map<int64_t, std::map<std::string, double>>> GetAllEmployeeDeductionsInPeriod(
    db::Conn& c, bool isNoPayroll, const std::vector<int64_t>& payrollIDs, std::string_view startDate,
    std::string_view endDate) {
    const auto types = TRY(db::select<Deduction>(c, "ORDER BY name"));
    return sums_by_name(types, TRY(of_runs(c, isNoPayroll, payrollIDs, startDate, endDate)));
}

db::Result<std::map<std::string, double>> GetEmployeesDeductionsByTypesInPeriod(
    db::Conn& c, bool isNoPayroll, const std::vector<int64_t>& payrollIDs, std::string_view startDate,
    std::string_view endDate) {
    const auto taken = TRY(of_runs(c, isNoPayroll, payrollIDs, startDate, endDate));
    std::map<std::string, double> out;
    // Employee 7 with code X gives the key "7_X". The id holds no underscore, so keys of different
    // pairs cannot collide.
    for (const auto& [key, amount] : sums_by_code(taken))
        out.emplace(std::to_string(key.first) + "_" + key.second, amount);
    return out;
}

db::Result<PeriodDeductionSums> GetDeductionSumsInPeriod(db::Conn& c, bool isNoPayroll,
                                                         const std::vector<int64_t>& payrollIDs,
                                                         std::string_view startDate,
                                                         std::string_view endDate) {
    const auto types = TRY(db::select<Deduction>(c, "ORDER BY name"));
    // Both maps are built from this one read, so they cover the same rows.
    const auto taken = TRY(of_runs(c, isNoPayroll, payrollIDs, startDate, endDate));
    return PeriodDeductionSums{.by_name = sums_by_name(types, taken), .by_code = sums_by_code(taken)};
}

double GetEmployeeDeductionsInPeriod(db::Conn& c, int64_t payrollID, std::string_view startDate,
                                     std::string_view endDate, int64_t staffID) {
    auto taken = of_employee(c, payrollID, startDate, endDate, staffID);
    // A failed read gives 0, which the caller cannot tell from an employee without deductions.
    if (!taken) return 0;
    helpers::Cents sum;
    for (const auto& t : *taken) sum.add(t.amount);
    return sum.value();
}

std::map<std::string, double> GetEmployeeDeductionsByTypesInPeriod(db::Conn& c, int64_t payrollID,
                                                                   std::string_view startDate,
                                                                   std::string_view endDate,
                                                                   int64_t staffID) {
    auto taken = of_employee(c, payrollID, startDate, endDate, staffID);
    // A failed read gives an empty map, the same as no rows. Codes without rows are absent rather
    // than 0.
    if (!taken) return {};
    std::map<std::string, helpers::Cents> sums;
    for (const auto& t : *taken) sums[t.code].add(t.amount);
    return values(sums);
}

}  // namespace tolva::services
