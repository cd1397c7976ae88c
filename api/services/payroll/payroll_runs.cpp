// Payroll runs under /payroll, on the document template. Creating a run
// stores it and takes over the period's untaken time records, absences,
// employee deductions and de minimis benefits of its employees (their
// payroll_id); a draft's lines are computed on every read; confirming
// computes them once more and stores them, flagging the sources confirmed;
// unconfirming removes the stored lines and keeps the links; only a draft is
// deleted, which frees its sources. The state is the integer `confirmed`.
// Each confirmation is named by a new UUID, which its lines carry: a run
// holds the lines of its confirmation alone (run_confirmations.h).
// Confirmation asks right C and unconfirm right U; the other routes rely on
// the route check of the middlewares.
#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

#include "api/helpers/dates.h"
#include "api/helpers/money.h"
#include "api/helpers/uuid.h"
#include "api/services/core/company_record.h"
#include "api/services/document.h"
#include "api/services/payroll/payroll_routes.h"
#include "api/services/payroll/run_lines.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/staff/attendance_records.h"
#include "api/services/sync/derived.h"

namespace tolva::services::payroll_routes {
namespace {

// The tables whose rows a run takes, in the order they are linked, flagged
// and freed.
constexpr std::string_view kSources[] = {"time_activities", "absences", "employee_deductions", "deminimis"};

// Stored lines go in chunks of this many; a failing one stores none.
constexpr size_t kLineChunk = 50;

constexpr std::string_view kLaterConfirmed =
    "Confirm failed: a payroll with a later date is already confirmed";
constexpr std::string_view kEarlierUnconfirm =
    "Unconfirm failed: a payroll with a later date is already confirmed";

// A whole decimal number of at most nine digits with an optional sign, and
// nothing else; nullopt otherwise.
std::optional<int64_t> Whole(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return text.front() == '-' ? -value : value;
}

// What the confirm route's query asks.
struct ConfirmQuery {
    int64_t month = 0;
    int64_t cut_off = 0;
    bool additional = false;
};

db::Result<ConfirmQuery> ReadConfirmQuery(const api::Request& req) {
    auto month = Whole(req.query_value("month_covered"));
    if (!month) return crud::Fail("Month number is invalid");
    if (*month < 1 || *month > 12) return crud::Fail("Month number is invalid (must be between 1 to 12)");
    return ConfirmQuery{.month = *month,
                        .cut_off = Whole(req.query_value("cut_off")).value_or(0),
                        .additional = req.query_value("use_additional_pay") == "1"};
}

// "UPDATE <table> SET edited = ?, <set> WHERE <live> AND <cond>" on each
// source table: the time bound first, then `args`.
template <class... A>
db::Status UpdateSources(db::Conn& c, std::string_view set, std::string_view cond, const A&... args) {
    const int64_t now = db::now_unix();
    for (std::string_view table : kSources)
        TRY(db::exec(c,
                     "UPDATE " + db::quote_ident(table) + " SET edited = ?, " + std::string(set) + " WHERE " +
                         TOLVA_LIVE_ROW " AND " + std::string(cond),
                     now, args...));
    return {};
}

// The period's untaken rows of the run's employees (both ends included).
db::Status LinkSources(db::Conn& c, const Payroll& run) {
    return UpdateSources(c, "payroll_id = ?",
                         "coalesce(payroll_id, 0) = 0 AND date >= ? AND date <= ? AND staff_id IN (" +
                             IdList(run.Employees) + ")",
                         run.ID, run.DateStart, run.DateEnd);
}

db::Status FlagSources(db::Conn& c, int64_t run_id, int64_t confirmed) {
    return UpdateSources(c, "confirmed = ?", "payroll_id = ?", confirmed, run_id);
}

// The non-zero adjustments paired with the employees by position (a missing
// entry is 0), as the JSON list the computation reads; empty without any.
std::string AdjustmentData(const Payroll& run) {
    json::Writer w;
    w.begin_array();
    bool any = false;
    for (size_t i = 0; i < run.Employees.size() && i < run.Adjustments.size(); ++i) {
        if (run.Adjustments[i] == 0) continue;
        any = true;
        w.begin_object();
        w.key("employee_id");
        w.integer(run.Employees[i]);
        w.key("adjustment");
        w.number(run.Adjustments[i]);
        w.end_object();
    }
    w.end_array();
    return any ? w.take() : std::string();
}

// Confirmed runs that start after the run's end.
db::Result<int64_t> LaterConfirmed(db::Conn& c, const Payroll& run) {
    return db::count<Payroll>(c, "confirmed = 1 AND id <> ? AND date_start > ?", run.ID, run.DateEnd);
}

// Confirmed runs that start after the run's end and hold a stored line or a
// time record of one of the run's employees (those of its lines and its
// time records).
db::Result<int64_t> LaterConfirmedOfItsStaff(db::Conn& c, const Payroll& run) {
    static const std::string staff =
        "SELECT staff_id FROM time_activity_summarizeds WHERE " TOLVA_LIVE_ROW
        " AND payroll_id = ? UNION SELECT staff_id FROM time_activities WHERE " TOLVA_LIVE_ROW
        " AND payroll_id = ?";
    static const std::string cond =
        "confirmed = 1 AND id <> ? AND date_start > ? AND (EXISTS (SELECT 1 FROM time_activity_summarizeds l "
        "WHERE " TOLVA_LIVE_ROW_OF("l") " AND l.payroll_id = payrolls.id AND l.staff_id IN (" +
        staff +
        ")) OR EXISTS (SELECT 1 FROM time_activities t WHERE " TOLVA_LIVE_ROW_OF(
            "t") " AND t.payroll_id = payrolls.id AND t.staff_id IN (" +
        staff + ")))";
    return db::count<Payroll>(c, cond, run.ID, run.DateEnd, run.ID, run.ID, run.ID, run.ID);
}

// The company's contribution schedules as they stand (empty without a company).
db::Status CopySchedules(db::Conn& c, Payroll& run) {
    auto company = TRY(db::select<Company>(c, "ORDER BY id LIMIT 1"));
    Company none;
    const Company& profile = company.empty() ? none : company.front();
    run.SSSDeduction = profile.SSSDeduction;
    run.PagIbigDeduction = profile.PagIbigDeduction;
    run.PhicDeduction = profile.PhicDeduction;
    return {};
}

// The computed lines stored as the run's, with its id and end date, in
// chunks of kLineChunk. A failing chunk answers its own text (a busy or
// failing store its own error); the caller's transaction keeps none.
db::Status StoreLines(db::Conn& c, const Payroll& run, std::vector<TimeActivitySummarized>& lines) {
    for (size_t at = 0; at < lines.size(); at += kLineChunk) {
        const size_t end = std::min(lines.size(), at + kLineChunk);
        for (size_t i = at; i < end; ++i) {
            auto& line = lines[i];
            line.ID = 0;
            line.PayrollID = run.ID;
            line.Date = run.DateEnd;
            line.Confirmation = run.Confirmation;
            line.Sync = {};
            if (auto ok = db::insert(c, line); !ok) {
                if (db::retryable(ok.error())) return ok;
                return crud::Fail("Failed to save time activity summaries");
            }
        }
    }
    return {};
}

// The run's stored lines removed as every synchronised row is.
db::Status RemoveLines(db::Conn& c, int64_t run_id) {
    for (auto& line : TRY(db::select<TimeActivitySummarized>(c, "payroll_id = ?", run_id)))
        TRY(crud::Remove(c, line));
    return {};
}

struct PayrollDocument {
    using Record = Payroll;
    static constexpr std::string_view path = "/payroll";
    static constexpr auto flag = &Payroll::Confirmed;
    static constexpr bool confirms_on_save = false;
    static constexpr bool unconfirms_draft = true;
    static constexpr auto checks_rights = document::ConfirmRight | document::UnconfirmRight;
    static constexpr document::Texts texts{.confirm_not_found = "Payroll not found",
                                           .confirm_not_draft = "Payroll already confirmed"};

    static db::Status check_body(const Payroll& run) {
        if (auto d = helpers::GetISO8601Date(run.DateStart); !d) return crud::Fail(d.error());
        if (auto d = helpers::GetISO8601Date(run.DateEnd); !d) return crud::Fail(d.error());
        if (run.Employees.empty()) return crud::Fail("No employees selected for payroll");
        for (double a : run.Adjustments)
            if (auto ok = helpers::CheckAmount("Adjustment", a); !ok) return crud::Fail(ok.error());
        return {};
    }

    // Nothing is stored while an attendance record of the run's employees in
    // its period waits for review.
    static db::Status validate(crud::Call& call, Payroll& run) {
        auto pending = TRY(db::query_one<int64_t>(
            call.c,
            "SELECT count(*) FROM time_attendances WHERE " TOLVA_LIVE_ROW
            " AND coalesce(status, '') = '' AND date >= ? AND date <= ? AND staff_id IN (" +
                IdList(run.Employees) + ")",
            run.DateStart, run.DateEnd));
        if (pending.value_or(0) > 0) return crud::Fail("Employee(s) has pending time and attendance");
        return {};
    }

    // adjustment_data is the server's, from the checked list alone.
    static db::Status before_write(crud::Call&, Payroll& run, const Payroll*) {
        run.AdjustmentData = AdjustmentData(run);
        run.ActivitiesSummary = {};
        run.Confirmation.clear();
        return {};
    }

    // The run takes its period's records at the month rates the rows give
    // now, which its preview showed (its claim, which goes up with the
    // link); what stays unpaid in those months is derived again, less what
    // the run now holds. Absences keep their own hourly amounts.
    static db::Status after_write(crud::Call& call, Payroll& run) {
        TRY(DeriveMonthRates(call.c, run.Employees));
        TRY(LinkSources(call.c, run));
        return DeriveMonthRates(call.c, run.Employees);
    }

    // The whole confirmation in the confirming transaction: the later-run
    // check, the lines computed and stored, the sources flagged.
    static db::Status post(crud::Call& call, Payroll& run, const Payroll*) {
        auto query = TRY(ReadConfirmQuery(call.req));
        if (TRY(LaterConfirmed(call.c, run)) > 0) return crud::Fail(kLaterConfirmed);
        run.MonthCovered = query.month;
        run.CutOff = query.cut_off;
        auto lines = TRY(ComputeRun(
            call.c, run, query.additional ? RunPurpose::ConfirmWithAdditional : RunPurpose::Confirm));
        TRY(CopySchedules(call.c, run));
        run.Confirmation = helpers::NewUUID();
        TRY(FlagSources(call.c, run.ID, 1));
        TRY(StoreLines(call.c, run, lines));
        run.ActivitiesSummary = TRY(EncodeLines(lines));
        return {};
    }

    // Runs are taken back in the reverse order of their periods: not while a
    // later confirmed run pays one of this run's employees.
    static db::Status reverse(crud::Call& call, Payroll& run) {
        if (run.Confirmed != 0 && TRY(LaterConfirmedOfItsStaff(call.c, run)) > 0)
            return crud::Fail(kEarlierUnconfirm);
        TRY(FlagSources(call.c, run.ID, 0));
        run.Confirmation.clear();
        return RemoveLines(call.c, run.ID);
    }

    static db::Status can_delete(crud::Call&, const Payroll& run) {
        if (run.Confirmed != 0) return crud::Fail("Confirmed payroll can't be deleted");
        return {};
    }

    // The rows the run took (time, absences, deductions, de minimis) are
    // freed by the deletion's own triggers, here and on every machine that
    // receives it: no change of those rows' own, so none goes up stale. A
    // time record or absence made from an attendance entry that no longer
    // founds it goes with the run, as every machine removes it.
    static db::Status on_delete(crud::Call& call, Payroll& run) {
        return Derive(call.c, [&] { return DropAttendanceRecordsFreedBy(call.c, run.ID); });
    }
    // The freed rows are unpaid again: their months' rates are derived anew.
    static db::Status after_delete(crud::Call& call, const Payroll& run) {
        const int64_t runs[] = {run.ID};
        return DeriveMonthRatesOfRuns(call.c, runs);
    }
};

using Payrolls = document::Document<PayrollDocument>;

struct PayrollResource {
    static constexpr std::string_view path = "/payroll";
};

// The month asked (year, month), each missing, non-numeric or zero one the
// current.
db::Result<std::vector<Payroll>> list(crud::Call& call) {
    const auto now = helpers::GetCurrentMonthAndYear();
    auto year = Whole(call.req.query_value("year")).value_or(0);
    auto month = Whole(call.req.query_value("month")).value_or(0);
    if (year == 0) year = now.year;
    if (month == 0) month = now.month;
    auto runs = RunsOfMonth(static_cast<int>(std::clamp<int64_t>(year, -1, 10000)),
                            static_cast<int>(std::clamp<int64_t>(month, -1, 100)));
    return db::select<Payroll>(
        call.c, "id IN (SELECT p.id FROM payrolls p WHERE " + runs.cond + ") ORDER BY date_end DESC, id DESC",
        runs.args);
}

// A run as its read answers it: with `lines`, a draft whose lines were
// computed for the read, which go into its summary.
struct RunRead {
    Payroll run;
    std::shared_ptr<const RunLines> lines;
};

// A draft's lines are written into the answer while it is sent, a chunk at
// a time: those of hundreds of employees are megabytes of JSON, which are
// then neither held as a text of their own nor copied into the answer. The
// stream owns what it writes: it runs once the read is over.
void Answer(api::Response& w, const RunRead& read) {
    if (!read.lines) return models::APIResult{}.SetSuccess(w, read.run);
    models::APIResult{}.StreamSuccess(
        w,
        [run = read.run, lines = read.lines](json::Writer& out) -> std::expected<void, db::Error> {
            db::write_with(out, run, [&](std::string_view key, json::Writer& o) {
                if (key != "summary") return false;
                o.key(key);
                o.begin_array();
                for (size_t i = 0; i < lines->lines.size(); ++i) {
                    lines->write_line(o, i);
                    if (!o.flush_point()) break;
                }
                o.end_array();
                return true;
            });
            return {};
        },
        // The answer of a large run is megabytes: its digest is taken beside
        // the writing rather than after each piece.
        models::StreamOptions{.copy = nullptr, .digest_beside = true});
}

// A confirmed run with its stored lines; a draft with its lines computed as
// confirming it with the same `use_additional_pay` would store them.
db::Result<RunRead> get(crud::Call& call) {
    auto run = TRY(crud::Load<Payroll>(call.c, PathID(call.req), "Payroll not found"));
    if (run.Confirmed == 1) {
        auto lines = GetRunLines(call.c, {run.ID});
        if (!lines) {
            if (db::retryable(lines.error())) return std::unexpected(lines.error());
            return crud::Fail("Payroll summary not found");
        }
        run.ActivitiesSummary = TRY(EncodeLines(*lines));
        return RunRead{std::move(run), nullptr};
    }
    // The choice the confirmation would be given, so that the draft shows
    // what it would store.
    auto lines = TRY(ReadRunLines(call.c, run, call.req.query_value("use_additional_pay") == "1"));
    if (lines.lines.empty()) return RunRead{std::move(run), nullptr};
    return RunRead{std::move(run), std::make_shared<const RunLines>(std::move(lines))};
}

// The query is read before the run: a wrong month answers first.
void confirm(api::Request& req, api::Response& w) {
    if (auto query = ReadConfirmQuery(req); !query) return crud::Refuse(w, query.error());
    Payrolls::confirm(req, w);
}

}  // namespace

void RouteRuns(api::Router& r) {
    using R = PayrollResource;
    using crud::Action;
    crud::Route<R, Action::List, list>(r, "GET", "/payroll", api::Effect::Reads);
    r.post("/payroll", &Payrolls::create);
    r.get("/payroll/confirm/{id:[0-9]+}", &confirm);
    r.get("/payroll/unconfirm/{id:[0-9]+}", &Payrolls::unconfirm);
    crud::Route<R, Action::Get, get>(r, "GET", "/payroll/{id:[0-9]+}", api::Effect::Reads);
    r.del("/payroll/{id:[0-9]+}", &Payrolls::delete_);
}

}  // namespace tolva::services::payroll_routes
