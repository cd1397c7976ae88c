// What the payroll driver computes over, read from the stored sources for
// the lines of a run or a period (run_lines.cpp); kept apart from the
// computation of the lines itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/db/error.h"
#include "api/db/sqlite.h"
#include "api/helpers/json.h"
#include "api/payroll/driver.h"
#include "api/payroll/same_month.h"
#include "api/services/payroll/payroll_record.h"
#include "api/services/staff/staff_record.h"
#include "api/services/staff/time_activity_record.h"

namespace tolva::services::run_detail {

struct Period {
    std::string start, end;  // YYYY-MM-DD
};

// Where one time record's values lie in the text of a computation's
// records (see AppendActivityText), and the JSON of the pay rate it names
// (none or empty: null), which the text does not copy once per record.
struct ActivityText {
    size_t begin = 0, end = 0;
    const std::string* rate = nullptr;
};

// One time record as the computation keeps it beside the driver's input
// (its entry, at the same place in a list of its own): the run that holds
// it, its date, and for an answer where its JSON lies.
struct Slim {
    int64_t payroll = 0;
    std::string date;
    ActivityText json;
};

// Reading a run's time records (run_records.cpp).
Slim SlimOf(const TimeActivity& t);
// The JSON of a pay rate and of a customer, each written once for the many
// records that name it.
struct SharedJson {
    const std::string* rate = nullptr;  // none or empty: null
    std::string_view customer;
};
// Appends what an answer needs of one time record to write its JSON as a
// line answers it: without the employee (the line names it), without a
// customer when it has none, with the customer from `shared`; the pay rate
// of `shared` (which must outlive the text's use) and the pay go in as it is
// written (AppendPaid). Written by a plan drawn once from the record's field
// table (run_record_rows.cpp): a read writes thousands, before the driver
// gives them their pay.
ActivityText AppendActivityText(std::string& out, const TimeActivity& t, const SharedJson& shared);
// Appends the JSON of the record that `at` names in `texts`, with the pay
// it was given.
void AppendPaid(std::string& out, std::string_view texts, const ActivityText& at, double pay);

// Calls fn for each live time record of the run, by id, each row read into
// the same record (run_record_rows.cpp): a run holds thousands.
db::Status EachRunRecord(db::Conn& c, int64_t run, const std::function<db::Status(const TimeActivity&)>& fn);

// The room of a read's records text, and of its records and the driver's
// entries, kept from one read to the next: memory of megabytes allocated
// afresh faults in every page of it at each read. One of each is kept (the
// larger given back, up to a bound); a read that finds none, as one beside
// another, starts an empty one.
std::string TakeRecordText();
void GiveBackRecordText(std::string&& text);
std::vector<Slim> TakeRecordRoom();
void GiveBackRecordRoom(std::vector<Slim>&& records);
std::vector<payroll::TimeEntry> TakeEntryRoom();
void GiveBackEntryRoom(std::vector<payroll::TimeEntry>&& entries);

// What a run's computation keeps of its time records.
struct RunRecords {
    std::vector<Slim> records;
    std::vector<payroll::TimeEntry> entries;  // the driver's input of each record, at the same place
    std::unordered_map<int64_t, Staff> staff;
    std::string texts;  // what the records' JSON is written from, when asked (see AppendActivityText)
    std::unordered_map<int64_t, std::string> rates;  // the JSON of the pay rates the texts leave out
};

// The run's time records, each row read into the same record, then one
// record per employee on paid leave in the run (no date, no hours), so that
// paid leave alone gives a line; by date, and for a read by the employee's
// name before that. The employees are read once. With `encode`, the JSON of
// each record is written as it is read, with its customer and pay rate, so
// that the records are read once.
db::Result<RunRecords> ReadRunRecords(db::Conn& c, const Payroll& run, bool by_name, bool encode);

// Per employee, the basic pay less paid absence, and the additional pay, of
// the stored lines of the end date's year.
using YearTotals = payroll::YearPaid;

// What the run's time records say of the runs whose sources count: the runs
// that hold them, and whether unlinked sources of the period count too.
struct Links {
    std::vector<int64_t> runs;
    bool unlinked = false;
};

// The sources the period's runs hold (run_period_sources.cpp).
// Each employee's de minimis of non-taxable groups in the period above
// their own ceilings: per group and ceiling period (month or year as the
// group's type says), what the period's benefits add to the excess that
// the benefits of other confirmed runs in that ceiling period reached.
db::Result<std::map<int64_t, double>> PeriodExcess(db::Conn& c, const Links& links, const Period& s,
                                                   const std::unordered_map<int64_t, Staff>& staff);
// The period's de minimis of the linked runs (and the unlinked ones when
// they count): per employee, per employee and group, and the names of the
// taxable groups.
db::Result<payroll::PeriodDeminimis> PeriodBenefits(db::Conn& c, const Links& links, const Period& s);
// The absences of types A and T, in date order.
db::Result<std::vector<payroll::Absence>> PeriodAbsences(db::Conn& c, const Links& links, const Period& s);
// The deductions per employee by name and by statutory type.
db::Result<payroll::PeriodDeductions> PeriodDeductions(db::Conn& c, const Links& links, const Period& s);

// The driver's input over the stored sources: `entries` (those of
// `records`, at the same places) become its own, each with its employee.
db::Result<payroll::SummaryInput> Gather(db::Conn& c, const Period& s, const std::vector<Slim>& records,
                                         std::vector<payroll::TimeEntry> entries,
                                         const std::unordered_map<int64_t, Staff>& staff,
                                         const std::map<int64_t, double>& adjustments);

// The month's earlier runs (by end date alone, ending before this one)
// folded per employee.
db::Result<std::map<int64_t, payroll::MonthBefore>> EarlierInMonth(db::Conn& c, const Payroll& run);

db::Result<std::unordered_map<int64_t, YearTotals>> GetYearTotals(db::Conn& c, std::string_view date);

}  // namespace tolva::services::run_detail
