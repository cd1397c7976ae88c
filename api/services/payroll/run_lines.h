// The payroll lines of a run or of a period, computed from the stored
// sources through the payroll driver (api/payroll/driver.h): what a draft
// read answers, what a confirmation stores and what the payroll preview
// shows. Reads only; the caller's transaction gives one snapshot.
//
//   auto lines = TRY(ComputeRun(c, run, RunPurpose::Read));      // a draft's summary
//   auto lines = TRY(ComputeRun(c, run, RunPurpose::Confirm));   // to store
//   auto lines = TRY(ComputeLines(c, sources));                  // the preview
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/db/error.h"
#include "api/db/sqlite.h"
#include "api/helpers/json.h"
#include "api/services/payroll/payroll_line_record.h"
#include "api/services/payroll/payroll_record.h"
#include "api/services/staff/time_activity_record.h"

namespace tolva::services {

// What the driver computes over: the period, its time records (a
// paid-leave record carries only the employee), the records' employees
// (by id; a record whose employee is not there has it joined itself), the
// adjustments by employee id, and the month rates of fixed salaries paid in
// place of the stored ones on regular records (the preview's, by the rule of
// the stored ones).
struct RunSources {
    std::string start, end;  // YYYY-MM-DD
    std::vector<TimeActivity> records;
    std::unordered_map<int64_t, Staff> staff;
    std::map<int64_t, double> adjustments;
    PeriodRates rates;
};

// The driver's lines over `sources`, each with its employee and its time
// records (with the pay each was given) attached; no same-month
// recalculation, no additional pay. No time record: no line.
db::Result<std::vector<TimeActivitySummarized>> ComputeLines(db::Conn& c, RunSources sources);

// A draft read shows what the confirmation of the same choice stores: the
// thirteenth-month pay granted or not, with the tax on its part above the
// benefit limitation.
enum class RunPurpose {
    Read,                  // a draft's summary: ordered by employee name, calc_additional_pay set
    ReadWithAdditional,    // as Read, additional_pay set (its figures those of ConfirmWithAdditional)
    Confirm,               // lines to store: run id and end date set, additional_pay 0
    ConfirmWithAdditional  // as Confirm, additional_pay set
};

// The lines of run `run` (its linked sources, its adjustment_data), with the
// same-month recalculation of a PH company applied. Empty when the run holds
// no time record and no paid-leave absence.
db::Result<std::vector<TimeActivitySummarized>> ComputeRun(db::Conn& c, const Payroll& run,
                                                           RunPurpose purpose);

// A draft's lines as its read answers them: the records of each line are
// written into the answer from the text they were encoded in when they were
// read, with the pay each was given, never assembled per line first.
class RunLines {
  public:
    std::vector<TimeActivitySummarized> lines;  // their activities left empty
    // Line i as EncodeLines writes it, its records included.
    void write_line(json::Writer& w, size_t i) const;

  private:
    friend db::Result<RunLines> ReadRunLines(db::Conn& c, const Payroll& run, bool additional);
    struct Paid {
        size_t begin = 0, end = 0;          // where the record's values lie in texts_
        const std::string* rate = nullptr;  // in rates_
        double pay = 0;
    };
    // The records' text, its room given back for the next read.
    struct Text {
        std::string text;
        Text() = default;
        Text(Text&&) = default;
        Text& operator=(Text&&) = default;
        ~Text();
    };
    Text texts_;
    std::unordered_map<int64_t, std::string> rates_;  // the JSON of the pay rates the records name
    std::vector<Paid> records_;  // every line's records, line after line
    std::vector<size_t> first_;  // line i's records: [first_[i], first_[i + 1])
};

// ComputeRun(c, run, RunPurpose::Read or ReadWithAdditional) for its answer.
db::Result<RunLines> ReadRunLines(db::Conn& c, const Payroll& run, bool additional);

// The JSON of lines as the answers carry them; a line's time records are
// written without the employee (the line names it) and without a customer
// when they have none, so that a run of many employees is not answered with
// each employee written once per record.
db::Result<json::RawJson> EncodeLines(const std::vector<TimeActivitySummarized>& lines);

}  // namespace tolva::services
