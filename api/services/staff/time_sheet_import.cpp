// Import of a time sheet: one row is one employee on one day (A employee
// code, B date, C work location name), then one column of hours per pay rate
// in the order of the pay rates (by rate), then the hours late and the hours
// absent. Each counted cell is one item: a time record or an absence. Every
// item is judged first; one refused item keeps the whole file out. A good
// file stores its time records, then its absences, in the transaction that
// judged them: all or none.
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "api/db/orm.h"
#include "api/helpers/log.h"
#include "api/helpers/money.h"
#include "api/helpers/name_key.h"
#include "api/services/crud.h"
#include "api/services/import_chunks.h"
#include "api/services/staff/absences_record.h"
#include "api/services/staff/time_activity_internal.h"
#include "api/services/staff/time_internal.h"
#include "api/xlsx/xlsx.h"

namespace tolva::services {

// The answer of the time-sheet import.
struct TimeSheetImportResult {
    int64_t RecordsTotal = 0, RecordsSuccess = 0, RecordsFail = 0, RecordsSkipped = 0;
    int64_t TimeActivitiesTotal = 0, AbsencesTotal = 0;
    int64_t TimeActivitiesSuccess = 0, TimeActivitiesFail = 0, TimeActivitiesSkipped = 0;
    int64_t AbsencesSuccess = 0, AbsencesFail = 0, AbsencesSkipped = 0;
    std::string ErrorMessage;
    json::NullableList<std::string> SkippedRows;

    void skip(int64_t row, std::string_view reason) {
        RecordsSkipped++;
        SkippedRows.items.push_back("Row #" + std::to_string(row) + ": " + std::string(reason));
    }
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::TimeSheetImportResult> {
    using R = tolva::services::TimeSheetImportResult;
    static constexpr auto fields = std::tuple{field("records_total", &R::RecordsTotal),
                                              field("records_success", &R::RecordsSuccess),
                                              field("records_fail", &R::RecordsFail),
                                              field("records_skipped", &R::RecordsSkipped),
                                              field("timeactivities_total", &R::TimeActivitiesTotal),
                                              field("absentses_total", &R::AbsencesTotal),
                                              field("timeactivities_success", &R::TimeActivitiesSuccess),
                                              field("timeactivities_fail", &R::TimeActivitiesFail),
                                              field("timeactivities_skipped", &R::TimeActivitiesSkipped),
                                              field("absentses_success", &R::AbsencesSuccess),
                                              field("absentses_fail", &R::AbsencesFail),
                                              field("absentses_skipped", &R::AbsencesSkipped),
                                              field("error_message", &R::ErrorMessage),
                                              field("skipped_rows", &R::SkippedRows)};
};

namespace tolva::services::time_activity_detail {
namespace {

constexpr size_t kMaxItems = 3000;

// A cell counts when its shown text, a comma taken for the point, is a number.
std::optional<double> hoursOf(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (*begin == '+') ++begin;
    double v = 0;
    auto [at, ec] = std::from_chars(begin, end, v);
    if (ec != std::errc() || at != end) return std::nullopt;
    return v;
}

struct Item {
    int64_t row = 0;
    std::string employee, date, location;
    const time_detail::PayRate* rate = nullptr;  // null: tardiness or absence
    std::string absent;                          // "T", "A" or ""
    double hours = 0;
};

std::vector<Item> readItems(const helpers::Sheet& sheet, const std::vector<time_detail::PayRate>& rates) {
    std::vector<Item> items;
    const int late = static_cast<int>(rates.size()) + 4;
    for (const helpers::Row* row : sheet.DataRows()) {
        Item base{row->number, row->Text("A"), row->Text("B"), row->Text("C")};
        if (base.employee.empty()) continue;
        for (size_t i = 0; i < rates.size(); ++i) {
            if (auto h = hoursOf(row->Text(static_cast<int>(i) + 4))) {
                Item it = base;
                it.rate = &rates[i];
                it.hours = *h;
                items.push_back(std::move(it));
            }
        }
        for (auto [column, type] : {std::pair{late, "T"}, std::pair{late + 1, "A"}}) {
            if (auto h = hoursOf(row->Text(column))) {
                Item it = base;
                it.absent = type;
                it.hours = *h;
                items.push_back(std::move(it));
            }
        }
    }
    return items;
}

struct Judged {
    std::vector<TimeActivity> records;
    std::vector<Absences> absences;
};

db::Status judge(db::Conn& c, const std::vector<Item>& items, TimeSheetImportResult& result, Judged& out) {
    std::unordered_map<std::string, Staff> staff;
    for (auto& s : TRY(db::select<Staff>(c))) staff.emplace(s.EmployeeID, std::move(s));
    helpers::NameIndex locations("Location");
    TRY(db::query_each(c, "SELECT id, name FROM locations WHERE " TOLVA_LIVE_ROW " ORDER BY id",
                       [&](const db::Statement& r) { locations.Add(r.int64(0), r.text_view(1)); }));
    std::unordered_map<std::string, bool> covered;  // date -> a payroll run covers it
    for (const Item& it : items) {
        result.RecordsTotal++;
        auto found = staff.find(it.employee);
        if (found == staff.end()) {
            result.skip(it.row, "Employee with id " + it.employee + " does not exist");
            continue;
        }
        const Staff& s = found->second;
        auto run = covered.find(it.date);
        if (run == covered.end())
            run = covered.emplace(it.date, TRY(time_detail::DateInPayrollRun(c, it.date))).first;
        if (run->second) {
            result.skip(it.row, it.date + " payroll is already prepared");
            continue;
        }
        if (auto ok = helpers::CheckAmount("hours", it.hours); !ok) {
            result.skip(it.row, ok.error());
            continue;
        }
        const double rate = time_detail::HourlyRate(s);
        db::Status ok;
        if (it.rate) {
            TimeActivity t;
            t.StaffID = s.ID;
            t.Staff = s;
            t.Date = it.date;
            // A name two locations share is never resolved by their order.
            auto loc = locations.One(it.location);
            if (!loc) {
                result.skip(it.row, loc.error());
                continue;
            }
            t.LocationID = *loc != 0 ? *loc : s.LocationID;
            t.OverTimeRateID = it.rate->ID;
            t.OvertimerateRate = it.rate->Rate;
            t.OvertimerateType = it.rate->Type;
            t.OvertimerateName = it.rate->Name;
            t.BillableHour = rate;
            const int64_t minutes = time_detail::RoundedMinutes(it.hours);
            t.Hours = minutes / 60;
            t.Minutes = minutes % 60;
            ok = ValidateTimeActivity(c, t);
            if (ok) out.records.push_back(std::move(t));
        } else {
            Absences a;
            a.Type = it.absent;
            a.StaffID = s.ID;
            a.Staff = s;
            a.Date = it.date;
            a.Time = it.hours;
            a.BillingRateHour = rate;
            ok = ValidateAbsence(c, a);
            if (ok) out.absences.push_back(std::move(a));
        }
        if (!ok) result.skip(it.row, models::answer_text(ok.error()));
    }
    return {};
}

// The import's routes: its own path-only description (the time records ask
// no right of their own).
struct TimeSheetImport {
    static constexpr std::string_view path = "/timeactivity";
};

db::Result<TimeSheetImportResult> importFile(crud::Session& s) {
    auto sheet = TRY(imports::ReadSheet(s.req));
    db::Database& database = s.database();

    // Without the pay rates the columns cannot be placed: worked hours would
    // be read as tardiness.
    const auto rates = TRY(database.read([](db::Conn& c) { return time_detail::AllPayRates(c); }));
    if (rates.empty()) return crud::Fail("No pay rates are defined: the time sheet's columns cannot be read");

    const std::vector<Item> items = readItems(sheet, rates);
    if (items.size() > kMaxItems)
        return crud::Fail("Max import size is 3000 rows/items (current is " + std::to_string(items.size()) +
                          ")");

    TimeSheetImportResult result;
    Judged judged;
    auto judge_file = [&](db::Conn& c) -> db::Result<bool> {
        TRY(judge(c, items, result, judged));
        return result.RecordsSkipped == 0;
    };
    // Each record of a fixed salary is written with the standard rate; the
    // month rates of the employees are then derived from what the file added.
    auto store_file = [&](db::Conn& c) -> db::Status {
        std::vector<int64_t> staff;
        for (TimeActivity& t : judged.records) {
            TRY(db::insert(c, t));
            staff.push_back(t.StaffID);
        }
        for (Absences& a : judged.absences) {
            TRY(db::insert(c, a));
            staff.push_back(a.StaffID);
        }
        return DeriveMonthRates(c, staff);
    };
    auto failed = TRY(imports::WriteFile(database, judge_file, store_file));
    if (failed) {
        result.ErrorMessage = std::string(models::answer_text(*failed));
        result.RecordsFail = result.RecordsTotal - result.RecordsSkipped;
        helpers::PrintError(failed->text);
    } else if (result.RecordsSkipped == 0) {
        result.TimeActivitiesSuccess = static_cast<int64_t>(judged.records.size());
        result.AbsencesSuccess = static_cast<int64_t>(judged.absences.size());
        result.RecordsSuccess = result.TimeActivitiesSuccess + result.AbsencesSuccess;
    }
    return result;
}

}  // namespace

void RouteImport(api::Router& r) {
    crud::RouteOn<TimeSheetImport, crud::Action::Create, importFile>(r, "POST", "/timeactivity/import");
}

}  // namespace tolva::services::time_activity_detail
