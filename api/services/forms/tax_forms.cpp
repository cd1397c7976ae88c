#include "api/services/forms/tax_forms.h"

#include <charconv>
#include <unordered_map>

#include "api/helpers/clock.h"
#include "api/helpers/dates.h"
#include "api/services/core/company_record.h"
#include "api/services/document.h"
#include "api/services/forms/alphalist.h"
#include "api/services/forms/form_builders.h"
#include "api/services/forms/report_record.h"
#include "api/services/payroll/payroll_register.h"

namespace tolva::services {
namespace {

// Lists and prints ask V, a build A; the routes that change a stored report
// ask their own letter (several are GET or DELETE routes).
struct ReportRoutes {
    static constexpr std::string_view path = "/reports";
    static constexpr auto checks_rights = crud::List | crud::Get | crud::Create;
};

struct ReportDocument {
    using Record = Report;
    static constexpr std::string_view path = "/reports";
    static constexpr std::string_view confirmed = kReportConfirmed;
    static constexpr auto checks_rights = document::ConfirmRight;
    static constexpr document::Texts texts{.not_draft = "Report is not in draft status",
                                           .confirm_not_draft = "Report is not in draft status"};
};
using ReportDocuments = document::Document<ReportDocument>;

db::Status Ask(crud::Call& call, std::string_view letter) {
    return crud::Right<ReportRoutes>(call.acc, letter);
}

using Builder = db::Status (*)(db::Conn&, const Company&, const ReportReq&);

Builder BuilderOf(std::string_view name) {
    if (name == kFormBIR1601C) return &BuildBIR1601C;
    if (name == kFormBIR1604C) return &BuildBIR1604C;
    if (name == kFormBIR2316) return &BuildBIR2316;
    if (name == kFormAlphalist) return &BuildBIR1604CAlphalist;
    return nullptr;
}

// A query number: a decimal integer, 0 when absent or empty; `malformed`
// when it is no decimal integer of 64 bits, `refusal` outside [0, max]. A
// text that names no number never stands for "not given": that would build
// every employee, or a year 0.
db::Result<int64_t> QueryNumber(const api::Request& req, std::string_view key, int64_t max,
                                std::string_view refusal, std::string_view malformed) {
    const std::string text = req.query_value(key);
    if (text.empty()) return 0;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range && p == text.data() + text.size()) return crud::Fail(refusal);
    if (ec != std::errc() || p != text.data() + text.size()) return crud::Fail(malformed);
    if (v < 0 || v > max) return crud::Fail(refusal);
    return v;
}

db::Result<ReportReq> RequestOf(const api::Request& req) {
    ReportReq r;
    r.Year = TRY(QueryNumber(req, "year", 9999, "Year is not valid", kYearUndefined));
    r.Month = TRY(QueryNumber(req, "month", 12, "Month is not valid", "Month is not valid"));
    r.EmployeeID =
        TRY(QueryNumber(req, "employee_id", INT64_MAX, "Employee is not valid", "Employee is not valid"));
    r.StartDate = req.query_value("start_date");
    r.EndDate = req.query_value("end_date");
    return r;
}

// The company profile; an empty table gives an empty profile, while a read
// that fails is answered: a form built over it would carry no agent.
db::Result<Company> CompanyOf(db::Conn& c) {
    auto first = TRY(db::first<Company>(c));
    return first ? std::move(*first) : Company{};
}

// The payroll register of the query's month, read as a report of the
// tax forms' route (V).
void PayrollRegister(api::Request& req, api::Response& w) {
    crud::Run<ReportRoutes>(req, w, crud::Action::List,
                            [](crud::Call& call) { return xlsPayrollRegister(call.c, call.req); });
}

void handler(api::Request& req, api::Response& w) {
    const std::string name = req.query_value("name");
    if (name == "PAYROLLREGISTER") return PayrollRegister(req, w);
    Builder build = BuilderOf(name);
    if (!build) return crud::Refuse(w, std::string_view("Unknown report"));
    auto params = RequestOf(req);
    if (!params) return crud::Refuse(w, params.error());
    // The builder reads its period's stored report and writes the new draft
    // in this one write transaction: builds of one period never overlap.
    crud::Run<ReportRoutes>(req, w, crud::Action::Create, [&](crud::Call& call) -> db::Result<std::string> {
        const Company company = TRY(CompanyOf(call.c));
        TRY(build(call.c, company, *params));
        return std::string("done");
    });
}

void deleteReport(api::Request& req, api::Response& w) {
    crud::Run<ReportRoutes>(req, w, crud::Action::Delete, [](crud::Call& call) -> db::Status {
        Report report = TRY(crud::Load<Report>(call.c, PathID(call.req)));
        TRY(Ask(call, "D"));
        return crud::Remove(call.c, report);
    });
}

// At most this many ids in one confirmation (bound parameters of one statement).
constexpr size_t kMaxConfirmIds = 500;

db::Result<db::Values> IdsOf(std::string_view list) {
    db::Values ids;
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view item = list.substr(at, end - at);
        int64_t id = 0;
        auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), id);
        if (item.empty() || ec != std::errc() || p != item.data() + item.size())
            return crud::Fail("Record id is not integer");
        if (ids.size() == kMaxConfirmIds)
            return crud::Fail("Too many record ids: at most " + std::to_string(kMaxConfirmIds) + " at once");
        ids.emplace_back(id);
        at = end + 1;
    }
    return ids;
}

void confirmMultiple(api::Request& req, api::Response& w) {
    auto ids = IdsOf(req.var("ids"));
    if (!ids) return crud::Refuse(w, ids.error());
    crud::Run<ReportRoutes>(req, w, crud::Action::Update, [&](crud::Call& call) -> db::Status {
        TRY(Ask(call, "C"));
        std::string sql = "UPDATE reports SET status = ?, edited = ? WHERE " TOLVA_LIVE_ROW " AND id IN (?";
        for (size_t i = 1; i < ids->size(); ++i) sql += ", ?";
        sql += ")";
        TRY(db::exec(call.c, sql, kReportConfirmed, db::now_unix(), *ids));
        return {};
    });
}

// A printed form: the alphalist's workbook as a file, a PDF form as base64
// text in the envelope.
struct Printed {
    std::optional<crud::Download> file;
    std::string pdf;
};

void Answer(api::Response& w, const Printed& p) {
    if (p.file) return crud::Answer(w, *p.file);
    crud::Answer(w, p.pdf);
}

db::Result<Printed> Print(const Report& report) {
    const std::string& data = report.DataJSON;
    if (report.Name == kFormAlphalist) {
        auto bytes = forms::AlphalistWorkbook(data);
        if (!bytes) return crud::Fail(bytes.error());
        return Printed{crud::Download{forms::AlphalistFileName(helpers::UnixNow()), std::move(*bytes)}, {}};
    }
    if (report.Name == kFormBIR1601C) return Printed{std::nullopt, TRY(PrintBIR1601C(data))};
    if (report.Name == kFormBIR1604C) return Printed{std::nullopt, TRY(PrintBIR1604C(data))};
    if (report.Name == kFormBIR2316) return Printed{std::nullopt, TRY(PrintBIR2316(data))};
    return crud::Fail("Unknown report");
}

void getOutput(api::Request& req, api::Response& w) {
    // Read in a transaction, printed after it.
    crud::Run<ReportRoutes>(req, w, crud::Action::Get, [](crud::Session& s) -> db::Result<Printed> {
        auto report =
            TRY(s.database().read([&](db::Conn& c) { return crud::Load<Report>(c, PathID(s.req)); }));
        return Print(report);
    });
}

void payment(api::Request& req, api::Response& w) {
    auto body = crud::Decode<Report>(req);
    if (!body) return crud::Refuse(w, body.error());
    crud::Run<ReportRoutes>(req, w, crud::Action::Update, [&](crud::Call& call) -> db::Result<Report> {
        TRY(Ask(call, "E"));
        if (body->PaymentRef.empty()) return crud::Fail("Missing reference number");
        auto date = helpers::GetISO8601Date(body->PaymentDate);
        if (!date) return crud::Fail("Date is not valid date");
        Report report = TRY(crud::Load<Report>(call.c, PathID(call.req)));
        report.PaymentDate = *date;
        report.PaymentRef = body->PaymentRef;
        TRY(db::update(call.c, report));
        return report;
    });
}

void list(api::Request& req, api::Response& w) {
    crud::Run<ReportRoutes>(
        req, w, crud::Action::List, [](crud::Call& call) -> db::Result<std::vector<Report>> {
            // "accounting" and "payroll" select by their flag, any other word lists all.
            const std::string type = call.req.var("listtype");
            const char* where = type == "accounting" ? "is_accounting = 1 ORDER BY added DESC, id DESC"
                                : type == "payroll"  ? "is_payroll = 1 ORDER BY added DESC, id DESC"
                                                     : "ORDER BY added DESC, id DESC";
            auto out = TRY(db::select<Report>(call.c, where));
            const bool names_staff =
                std::any_of(out.begin(), out.end(), [](const Report& r) { return r.StaffID > 0; });
            if (!names_staff) return out;
            // An employee that cannot be read, or is gone, leaves its report's empty.
            auto staff = db::select<Staff>(call.c);
            if (!staff) return out;
            std::unordered_map<int64_t, const Staff*> by_id;
            for (const auto& s : *staff) by_id[s.ID] = &s;
            for (auto& r : out)
                if (auto it = by_id.find(r.StaffID); r.StaffID > 0 && it != by_id.end())
                    r.Empoyee = *it->second;
            return out;
        });
}

void getBIR1601CbyMonthYear(api::Request& req, api::Response& w) {
    crud::Run<ReportRoutes>(req, w, crud::Action::Get, [](crud::Session& s) -> db::Result<std::string> {
        // A number too long for 64 bits names no stored period.
        const int64_t year = s.req.var_int("year").value_or(-1), month = s.req.var_int("month").value_or(-1);
        auto found = TRY(s.database().read([&](db::Conn& c) {
            return db::select<Report>(c, "name = ? AND year = ? AND month = ?", kFormBIR1601C, year, month);
        }));
        if (found.empty()) return crud::Fail("No reports found");
        if (found.size() > 1) return crud::Fail("Multiple reports found");
        return PrintBIR1601C(found.front().DataJSON);
    });
}

}  // namespace

void Reports::Handler(api::Router& r) {
    r.get("/reports", &handler);
    r.del("/reports/{id:[0-9]+}", &deleteReport);
    r.del("/reports/confirm/{id:[0-9]+}", &ReportDocuments::confirm);
    r.get("/reports/confirm-multiple/{ids}", &confirmMultiple);
    r.get_reading("/reports/output/{id:[0-9]+}", &getOutput);
    r.post("/reports/payment/{id:[0-9]+}", &payment);
    r.get_reading("/reports/list/{listtype:[a-z]+}", &list);
    r.get_reading("/reports/BIR1601C/{year:[0-9]+}/{month:[0-9]+}", &getBIR1601CbyMonthYear);
}

}  // namespace tolva::services
