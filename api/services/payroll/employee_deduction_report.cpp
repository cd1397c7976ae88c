// The monthly deduction report: from the stored payroll lines of a month,
// how much each employee had deducted under one deduction type (`id` a type's
// id) or under every type of one code (`id` "SSS", "PHIC", "PAGIBIG", or
// "OTHER" for the empty code). A line names its deductions by the type's
// name in its `deductions` object; amounts are summed in exact cents.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "api/helpers/cents.h"
#include "api/payroll/name_amounts.h"
#include "api/services/crud.h"
#include "api/services/payroll/employee_deduction_internal.h"

namespace tolva::services::deductions {
namespace {

bool whole_number(std::string_view text, int64_t& out) {
    size_t i = text.starts_with('-') ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

db::Result<int64_t> whole_query(const api::Request& req, std::string_view name) {
    const std::string text = req.query_value(name);
    int64_t v = 0;
    if (!whole_number(text, v))
        return crud::Fail(std::string(name) + " is not a whole number: \"" + text + "\"");
    return v;
}

db::Result<std::vector<Deduction>> selected_types(db::Conn& c, const std::string& id) {
    int64_t numeric = 0;
    if (whole_number(id, numeric)) return std::vector<Deduction>{TRY(crud::Load<Deduction>(c, numeric))};
    const std::string code = id == "OTHER" ? std::string() : id;
    auto types = TRY(db::select<Deduction>(c, "type = ? ORDER BY id", code));
    if (types.empty()) return crud::Fail("Deduction type is not in use");
    return types;
}

}  // namespace

db::Result<std::vector<EmployeeDeductionReport>> Report(crud::Call& call) {
    const int64_t year = TRY(whole_query(call.req, "year"));
    const int64_t month = TRY(whole_query(call.req, "month"));
    const std::string id = call.req.query_value("id");
    if (id.empty()) return crud::Fail("Deduction is not sent");
    const auto types = TRY(selected_types(call.c, id));

    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%04lld-%02lld-", static_cast<long long>(year),
                  static_cast<long long>(month));
    // The line's employee and deductions alone: the report reads no other column.
    struct Line {
        int64_t id = 0, staff = 0;
        std::string deductions;
    };
    std::vector<Line> lines;
    TRY(db::query_each(
        call.c,
        "SELECT id, staff_id, deductions_json FROM time_activity_summarizeds WHERE deleted IS NULL AND "
        "substr(date, 1, ?) = ? ORDER BY id",
        [&](const db::Statement& st) {
            lines.push_back({st.int64(0), st.int64(1), st.text(2)});
        },
        static_cast<int64_t>(std::strlen(prefix)), std::string(prefix)));
    // Each line with its employee, by the employee's first and last name.
    std::unordered_map<int64_t, Staff> staff;
    for (const auto& line : lines) {
        if (staff.contains(line.staff)) continue;
        auto found = TRY(db::query_one<Staff>(call.c, "SELECT * FROM staffs WHERE id = ?", line.staff));
        staff.emplace(line.staff, found ? std::move(*found) : Staff{});
    }
    std::stable_sort(lines.begin(), lines.end(), [&](const Line& a, const Line& b) {
        const Staff& x = staff[a.staff];
        const Staff& y = staff[b.staff];
        return std::tie(x.FirstName, x.LastName) < std::tie(y.FirstName, y.LastName);
    });

    std::vector<EmployeeDeductionReport> rows;
    std::vector<helpers::Cents> sums;
    std::unordered_map<std::string, size_t> at;  // "staff id/type id" -> row
    for (const auto& line : lines) {
        const auto amounts = payroll::ReadNameAmounts(line.deductions);
        for (const auto& type : types) {
            auto a = amounts.find(type.Name);
            if (a == amounts.end() || a->second == 0) continue;
            const std::string key = std::to_string(line.staff) + "/" + std::to_string(type.ID);
            auto [it, added] = at.emplace(key, rows.size());
            if (added) {
                rows.push_back({staff[line.staff], type.ID, type.Name, type.Type, 0});
                sums.emplace_back();
            }
            sums[it->second].add(a->second);
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) rows[i].Amount = sums[i].value();
    return rows;
}

}  // namespace tolva::services::deductions
