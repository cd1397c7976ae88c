// The payroll figures of the start page: the hours worked and the
// employer's contributions, computed from the time records as a run would.
#include <array>

#include "api/db/orm.h"
#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/payroll/payroll_data.h"
#include "api/services/crud.h"
#include "api/services/payroll/run_lines.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/reports/statistics.h"
#include "api/services/reports/statistics_internal.h"

namespace tolva::services::statistics_detail {
namespace {

using helpers::Cents;

// Hours of the time records dated in [from, to] by pay-rate type.
db::Result<std::array<double, 3>> hoursOf(db::Conn& c, const std::string& from, const std::string& to) {
    std::array<double, 3> out{};
    TRY(db::query_each(
        c,
        "SELECT overtimerate_type, total(hours + minutes / 60.0) FROM time_activities "
        "WHERE " TOLVA_LIVE_ROW " AND date >= ? AND date <= ? GROUP BY overtimerate_type",
        [&](const db::Statement& r) {
            const std::string type = r.text(0);
            if (type == "basic") out[0] = r.real(1);
            if (type == "ot") out[1] = r.real(1);
            if (type == "holiday") out[2] = r.real(1);
        },
        from, to));
    return out;
}

}  // namespace

void ReadWorkingHours(db::Conn& c, WorkingHours& h) {
    const auto current = MonthRange(0);
    if (auto now = hoursOf(c, current.from, TodayText())) {
        h.CurrentRegularHours = (*now)[0];
        h.CurrentOTHours = (*now)[1];
        h.CurrentHolidayHours = (*now)[2];
    }
    const auto previous = MonthRange(1);
    if (auto before = hoursOf(c, previous.from, previous.to)) {
        h.PreviousRegularHours = (*before)[0];
        h.PreviousOTHours = (*before)[1];
        h.PreviousHolidayHours = (*before)[2];
    }
}

namespace {

// The labels of the company's country with their amounts; empty for a
// country other than PH and EE.
std::vector<ErContribution> contributionList(const std::string& country, const std::array<double, 4>& ph,
                                             const std::array<double, 3>& ee) {
    if (country == "PH")
        return {{"PAG-IBIG", ph[0]}, {"PhilHealth", ph[1]}, {"SSS", ph[2]}, {"Salary", ph[3]}};
    if (country == "EE") return {{"Social Tax", ee[0]}, {"UE Ins.", ee[1]}, {"Salary", ee[2]}};
    return {};
}

// The employer's figures of the payroll lines computed over `records`
// (each with its employee) for the period: PH Pag-IBIG, PhilHealth and SSS
// shares and net pay; EE social tax, employer's unemployment insurance and
// gross pay (the last three from each line's payroll data).
db::Result<std::vector<ErContribution>> employerFigures(db::Conn& c, const std::string& country,
                                                        std::vector<TimeActivity> records,
                                                        const helpers::DateRange& period) {
    RunSources sources{.start = period.from, .end = period.to};
    std::vector<int64_t> ids;
    for (const auto& t : records) ids.push_back(t.StaffID);
    if (!ids.empty())
        for (auto& st : TRY(db::select_including_deleted<Staff>(c, "id IN (" + IdList(ids) + ")")))
            sources.staff.emplace(st.ID, std::move(st));
    sources.records = std::move(records);
    std::array<Cents, 4> ph{};
    std::array<Cents, 3> ee{};
    for (const auto& line : TRY(ComputeLines(c, std::move(sources)))) {
        ph[0].add(line.PagIbigER);
        ph[1].add(line.PhilHealthER);
        ph[2].add(line.SSSER);
        ph[3].add(line.NetPay);
        payroll::PayrollData data;
        if (!payroll::DecodePayrollData(line.PayrollDataJSON, data)) continue;
        ee[0].add(data.SocialTax);
        ee[1].add(data.ERunemploymentInsurance);
        ee[2].add(data.GrossPay);
    }
    return contributionList(country, {ph[0].value(), ph[1].value(), ph[2].value(), ph[3].value()},
                            {ee[0].value(), ee[1].value(), ee[2].value()});
}

}  // namespace

// The employer's contributions: of the previous month from the time records
// of its confirmed runs (none: an empty list), expected for the current
// month from its time records so far (none: the country's labels at 0). A
// failing read leaves its list as it was.
void ReadContributions(db::Conn& c, const std::string& country, Statistics& s) {
    const auto previous = MonthRange(1);
    const auto ym = helpers::ParseDate(previous.from);
    auto runs = ym ? GetByYearAndMonth(c, static_cast<int>(ym->year()), static_cast<int>(unsigned(ym->month())))
                   : db::Result<std::vector<int64_t>>(std::vector<int64_t>{});
    if (runs && !runs->empty()) {
        auto held = db::select<TimeActivity>(c, "payroll_id IN (" + IdList(*runs) + ") ORDER BY date, id");
        if (held) {
            if (auto list = employerFigures(c, country, std::move(*held), previous))
                s.ErPreviousContribution = std::move(*list);
        }
    }
    const helpers::DateRange current{MonthRange(0).from, TodayText()};
    auto dated = db::select<TimeActivity>(c, "date >= ? AND date <= ? ORDER BY date, id", current.from, current.to);
    if (!dated) return;
    if (dated->empty()) {
        s.ErPredictableContribution = contributionList(country, {}, {});
        return;
    }
    if (auto list = employerFigures(c, country, std::move(*dated), current))
        s.ErPredictableContribution = std::move(*list);
}

}  // namespace tolva::services::statistics_detail
