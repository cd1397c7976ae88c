// Import of employee deductions from the first sheet of an uploaded workbook,
// columns matched by their titles ignoring case. Each sheet row gives one
// record, or one per month of a recurring row; a row that cannot be built or
// whose records break a rule is skipped with its number in the sheet, and the
// rows that pass are stored in the transaction that judged them: all or
// none. A number cell that does not read as a decimal fails the whole file
// and stores nothing. The file takes no row limit.
#include <unordered_map>

#include "api/helpers/name_key.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/payroll/employee_deduction_internal.h"
#include "api/services/payroll/recurring.h"
#include "api/xlsx/excel.h"

namespace tolva::services::deductions {
namespace {

struct ImportRow {
    std::string EmployeeID;  // the employee's code
    std::string Type;        // a deduction type's name, in any case
    double Amount = 0;
    std::string StartDate;  // 2006-01-02 or 01/02/2006
    std::string Recurring;  // "yes" in any case
    int64_t Period = 0;     // months of a recurring row
};

const std::vector<helpers::ExcelColumn<ImportRow>>& columns() {
    static const std::vector<helpers::ExcelColumn<ImportRow>> all = {
        helpers::ExcelText<ImportRow>("Employee ID", &ImportRow::EmployeeID),
        helpers::ExcelText<ImportRow>("Deduction Type", &ImportRow::Type),
        helpers::ExcelNumber<ImportRow>("Amount", &ImportRow::Amount),
        helpers::ExcelText<ImportRow>("When does the deduction start?", &ImportRow::StartDate),
        helpers::ExcelText<ImportRow>("Is recurring deduction?", &ImportRow::Recurring),
        helpers::ExcelInteger<ImportRow>("Period (months)", &ImportRow::Period),
    };
    return all;
}

// 2006-01-02, else 01/02/2006, as date text.
db::Result<std::string> start_date(const std::string& text) {
    if (auto iso = helpers::GetISO8601Date(text)) return *iso;
    if (text.size() == 10 && text[2] == '/' && text[5] == '/') {
        const std::string iso = text.substr(6, 4) + "-" + text.substr(0, 2) + "-" + text.substr(3, 2);
        if (auto d = helpers::GetISO8601Date(iso)) return *d;
    }
    return crud::Fail("Date could not be parsed as 2006-01-02 or 01/02/2006 format");
}

// The employees and deduction types a file names, read once.
struct Known {
    std::unordered_map<std::string, Staff> staff_by_code;  // the first by id wins
    std::unordered_map<int64_t, const Staff*> staff_by_id;
    helpers::NameIndex types{"Deduction type"};
    std::unordered_map<int64_t, bool> type_ids;
};

db::Result<Known> read_known(db::Conn& c) {
    Known k;
    for (auto& s : TRY(db::select<Staff>(c, "ORDER BY id")))
        k.staff_by_code.emplace(s.EmployeeID, std::move(s));
    for (auto& [code, s] : k.staff_by_code) k.staff_by_id.emplace(s.ID, &s);
    for (auto& d : TRY(db::select<Deduction>(c, "ORDER BY id"))) {
        k.type_ids.emplace(d.ID, true);
        k.types.Add(d.ID, d.Name);
    }
    return k;
}

// The records of one sheet row, each passing the rules of a stored
// deduction; a recurring row's records carry no identificator yet.
db::Result<std::vector<EmployeeDeduction>> build(const ImportRow& row, const Known& k) {
    auto staff = k.staff_by_code.find(row.EmployeeID);
    if (staff == k.staff_by_code.end()) return crud::Fail(crud::kRecordNotFound);
    auto type = k.types.One(row.Type);
    if (!type) return crud::Fail(type.error());
    if (*type == 0) return crud::Fail("Deduction type " + row.Type + " not found");
    const bool recurring = helpers::NameKey(row.Recurring) == "yes";
    EmployeeDeduction first;
    first.Date = TRY(start_date(row.StartDate));
    TRY(payroll::CheckRecurringPeriod(recurring ? 1 : 0, row.Period));
    first.StaffID = staff->second.ID;
    first.DeductionID = *type;
    first.Amount = row.Amount;
    auto records = TRY(recurring::Expand(first, recurring ? row.Period : 1));
    auto staff_of = [&](int64_t id) -> db::Result<Staff> {
        auto it = k.staff_by_id.find(id);
        if (it == k.staff_by_id.end()) return crud::Fail("Staff not found");
        return *it->second;
    };
    auto type_known = [&](int64_t id) -> db::Result<bool> { return k.type_ids.contains(id); };
    for (auto& rec : records) TRY(Rules(rec, staff_of, type_known));
    return records;
}

}  // namespace

db::Result<helpers::ImportResult> ImportFile(crud::Session& s) {
    const api::UploadedFile* file = s.req.file("importFile");
    if (!file) return crud::Fail("No file selected for import");
    std::vector<int> numbers;  // the sheet row of each import row
    auto rows = TRY(helpers::ReadExcelFileToStructs<ImportRow>(file->content, columns(), numbers));

    helpers::ImportResult result;
    result.RecordsTotal = static_cast<int64_t>(rows.size());
    std::vector<EmployeeDeduction> good;
    std::vector<bool> recurring_row;  // per record of `good`: whether its row is recurring
    std::vector<size_t> first_of_row;  // per record of `good`: the index of its row's first record
    auto judge_file = [&](db::Conn& c) -> db::Result<bool> {
        const Known known = TRY(read_known(c));
        for (size_t i = 0; i < rows.size(); ++i) {
            auto records = build(rows[i], known);
            if (!records) {
                result.SkipRow(numbers[i], records.error().text);
                continue;
            }
            const bool recurring = helpers::NameKey(rows[i].Recurring) == "yes";
            const size_t first = good.size();
            for (auto& rec : *records) {
                good.push_back(std::move(rec));
                recurring_row.push_back(recurring);
                first_of_row.push_back(first);
            }
        }
        return true;
    };
    // The records of a recurring row share one identificator, drawn in this
    // transaction.
    auto store_file = [&](db::Conn& c) -> db::Status {
        recurring::FreshIdentificators fresh;
        for (size_t i = 0; i < good.size(); ++i) {
            if (recurring_row[i])
                good[i].RecurringIdentificator =
                    first_of_row[i] == i ? TRY(fresh.next(c)) : good[first_of_row[i]].RecurringIdentificator;
            TRY(db::insert(c, good[i]));
        }
        result.RecordsSuccess = static_cast<int64_t>(good.size());
        return {};
    };
    TRY(imports::WriteFile(s.database(), result, judge_file, store_file));
    return result;
}

}  // namespace tolva::services::deductions
