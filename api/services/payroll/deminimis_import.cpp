// The workbook import of de minimis benefits (POST /deminimis/import), read
// by header title. Each row raises the employee's allowance for its group by
// its amount (or gives the employee one) and gives one benefit, or one per
// month of a recurring row; each benefit then passes the rules of a benefit
// against the raised allowance. The whole file is one transaction: the
// benefits and the raised allowances are stored together, or, when any row is
// refused or a write fails, nothing is.
#include <algorithm>
#include <cctype>

#include "api/helpers/dates.h"
#include "api/helpers/log.h"
#include "api/helpers/money.h"
#include "api/helpers/name_key.h"
#include "api/models/api_result.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/payroll/deminimis_internal.h"
#include "api/services/payroll/recurring.h"

namespace tolva::services::deminimis_detail {
namespace {

struct ImportRow {
    std::string EmployeeID;
    std::string Type;  // a group's name, in any letter case
    double Amount = 0;
    std::string Date;
    std::string IsRecurring;  // "yes" in any letter case
    int64_t Period = 0;       // months of a recurring row
};

std::vector<helpers::ExcelColumn<ImportRow>> columns() {
    using R = ImportRow;
    return {helpers::ExcelText<R>("Employee ID", &R::EmployeeID),
            helpers::ExcelText<R>("Type", &R::Type),
            helpers::ExcelNumber<R>("Amount", &R::Amount),
            helpers::ExcelText<R>("When does the allowance start", &R::Date),
            helpers::ExcelText<R>("Is recurring income?", &R::IsRecurring),
            helpers::ExcelInteger<R>("Period (months)", &R::Period)};
}

bool digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isdigit(ch); });
}

// YYYY-MM-DD, else MM/DD/YYYY; the date as YYYY-MM-DD.
db::Result<std::string> startDate(std::string_view text) {
    if (auto iso = helpers::GetISO8601Date(text)) return *iso;
    if (text.size() == 10 && text[2] == '/' && text[5] == '/' && digits(text.substr(0, 2)) &&
        digits(text.substr(3, 2)) && digits(text.substr(6, 4))) {
        const std::string iso = std::string(text.substr(6, 4)) + "-" + std::string(text.substr(0, 2)) + "-" +
                                std::string(text.substr(3, 2));
        if (auto d = helpers::GetISO8601Date(iso)) return *d;
    }
    return crud::Fail("Date could not be parsed as 2006-01-02 or 01/02/2006 format");
}

// Whether an error refuses the row alone; a failing store or a busy
// database ends the import instead, its cause not shown in a row.
bool rowRefusal(const db::Error& e) {
    return !db::retryable(e);
}

// Adds `amount` to the employee's allowance for the group (a new entry when
// there is none) and stores the employee.
db::Status raiseAllowance(db::Conn& c, Staff& staff, const DeminimisGroup& group, const ImportRow& row) {
    std::vector<Allowance> list;
    if (!staff.Allowances.empty() && !json::decode(staff.Allowances, list))
        return crud::Fail("Corrupt allowances json on employee " + staff.EmployeeID);
    bool found = false;
    for (auto& a : list) {
        if (a.ID != group.ID) continue;
        a.Amount = helpers::AddCents(a.Amount, row.Amount);
        found = true;
    }
    if (!found) list.push_back({group.ID, helpers::RoundTwoDecimal(row.Amount), ""});
    auto text = json::encode(list);
    if (!text) return crud::Fail(text.error());
    staff.Allowances = std::move(*text);
    auto saved = db::update(c, staff);
    if (!saved && rowRefusal(saved.error()))
        return crud::Fail("Failed to save allowance of type " + row.Type + " on employee ID " +
                          row.EmployeeID + ": " + saved.error().text);
    if (!saved) return saved;
    return {};
}

// The benefits of one row, its allowance raised first.
db::Result<std::vector<Deminimis>> buildRow(db::Conn& c, const ImportRow& row,
                                            recurring::FreshIdentificators& fresh) {
    auto staff = TRY(db::first<Staff>(c, "employee_id = ? ORDER BY id", row.EmployeeID));
    if (!staff) return crud::Fail("Employee " + row.EmployeeID + " not found");
    auto groups = TRY(db::select<DeminimisGroup>(c, "ORDER BY id"));
    helpers::NameIndex by_name("De minimis group");
    for (const auto& g : groups) by_name.Add(g.ID, g.Name);
    const int64_t id = TRY(by_name.One(row.Type));
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.ID == id; });
    if (group == groups.end()) return crud::Fail("Deminimis type " + row.Type + " not found");
    const bool recurring = helpers::NameKey(row.IsRecurring) == "yes";
    TRY(raiseAllowance(c, *staff, *group, row));
    Deminimis first;
    first.Date = TRY(startDate(row.Date));
    // A period of 0 or less, or beyond the longest series, is refused before
    // any month is built.
    TRY(payroll::CheckRecurringPeriod(recurring ? 1 : 0, row.Period));
    first.StaffID = staff->ID;
    first.DeminimisGroupID = group->ID;
    first.Amount = row.Amount;
    first.Description = group->Name;
    first.IsRecurring = recurring ? 1 : 0;
    first.RecurringPeriod = recurring ? row.Period : 1;
    if (recurring) {
        first.RecurringIdentificator = TRY(fresh.next(c));
    }
    return recurring::Expand(first, first.RecurringPeriod);
}

// Judges every row against the database as the file changes it; the
// benefits of a file without a refused row.
db::Result<std::vector<Deminimis>> judge(db::Conn& c, const std::vector<ImportRow>& rows,
                                         const std::vector<int>& numbers, helpers::ImportResult& result) {
    std::vector<Deminimis> out;
    recurring::FreshIdentificators fresh;
    for (size_t i = 0; i < rows.size(); ++i) {
        auto built = buildRow(c, rows[i], fresh);
        db::Status refused = built ? db::Status{} : db::Status(std::unexpected(built.error()));
        if (built)
            for (auto& d : *built)
                if (refused = ValidateDeminimis(c, d); !refused) break;
        if (!refused) {
            if (!rowRefusal(refused.error())) return std::unexpected(refused.error());
            result.SkipRow(numbers[i], refused.error().text);
            continue;
        }
        for (auto& d : *built) out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

db::Result<helpers::ImportResult> importFile(crud::Session& s) {
    const api::UploadedFile* file = s.req.file("importFile");
    if (!file) return crud::Fail("No file selected for import");
    std::vector<int> numbers;  // the sheet row of each import row
    auto rows = TRY(helpers::ReadExcelFileToStructs<ImportRow>(file->content, columns(), numbers));
    if (rows.size() > imports::kMaxRows) return crud::Fail("Max import size is 3000 rows");
    helpers::ImportResult result;
    result.RecordsTotal = static_cast<int64_t>(rows.size());
    bool refused = false;
    auto stored = s.database().write([&](db::Conn& c) -> db::Status {
        auto records = TRY(judge(c, rows, numbers, result));
        if (result.RecordsSkipped > 0) {
            refused = true;
            return crud::Fail("refused rows");  // rolls the raised allowances back
        }
        TRY(recurring::InsertAll(c, records));
        result.RecordsSuccess = static_cast<int64_t>(records.size());
        return {};
    });
    if (!stored && !refused) {
        result.RecordsSuccess = 0;
        result.ErrMessage = models::answer_text(stored.error());
        result.RecordsFail = result.RecordsTotal - result.RecordsSkipped;
        helpers::PrintError(stored.error());
    }
    return result;
}

}  // namespace tolva::services::deminimis_detail
