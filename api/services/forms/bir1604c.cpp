// The annual information return of income taxes withheld on compensation:
// the company's boxes and, month by month, the total still due of the
// year's confirmed monthly returns with their recorded remittance.
#include <array>
#include <optional>
#include <string>

#include "api/helpers/cents.h"
#include "api/helpers/json_members.h"
#include "api/helpers/text.h"
#include "api/services/core/company_record.h"
#include "api/services/forms/agent_boxes.h"
#include "api/services/forms/form_builders.h"
#include "api/services/forms/regeneration.h"
#include "api/services/serve.h"
#include "api/taxforms/forms.h"

namespace tolva::services {
namespace {

constexpr size_t kMaxPhoneDigits = 11;

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// The monthly return's total still due, when its content is an object of
// texts (null members read as empty) whose row36 is an amount.
std::optional<std::string> TotalDue(std::string_view content) {
    std::optional<std::string> due;
    bool texts = true;
    json::for_each_member(content, [&](const std::string& key, const nlohmann::json& value) {
        const auto kind = json::kind_of(value);
        texts = kind == json::Kind::String || kind == json::Kind::Null;
        if (texts && key == "row36") due = json::string_of(value);
        return texts;
    });
    if (!texts || !due || !taxforms::ParseAmount(*due)) return std::nullopt;
    return due;
}

// YYYY-MM-DD as the form's MM/DD/YYYY; empty unless three parts.
std::string RemittanceDate(std::string_view date) {
    const size_t a = date.find('-');
    if (a == std::string_view::npos) return {};
    const size_t b = date.find('-', a + 1);
    if (b == std::string_view::npos || date.find('-', b + 1) != std::string_view::npos) return {};
    std::string out(date.substr(a + 1, b - a - 1));
    out += '/';
    out += date.substr(b + 1);
    out += '/';
    out += date.substr(0, a);
    return out;
}

void SetTexts(taxforms::BIR1604C& form, const Company& company, int64_t year) {
    const std::string digits = std::to_string(year);
    form.SetValue("year", digits.substr(2, 2));
    form.SetValue("amendedN", "x");
    form.SetValue("nosheets", "01");
    SetAgentBoxes(form, company);
    form.SetValue("privateY", "x");
    // The phone's digits alone, as the monthly return prints it, and only
    // when they fit its 11 boxes: a longer one would run into the e-mail.
    if (auto phone = helpers::NumbersOnlyFromStr(company.Phone); phone.size() <= kMaxPhoneDigits)
        form.SetValue("phone", std::move(phone));
    form.SetValue("email", helpers::UpperCase(company.Email));
    form.SetValue("refundsReleasedN", "x");
}

}  // namespace

db::Status BuildBIR1604C(db::Conn& c, const Company& company, const ReportReq& req) {
    auto stored = TRY(StoredOfPeriod(c, "name = ? AND year = ?", kFormBIR1604C, req.Year));
    if (req.Year < kFirstReportYear) return crud::Fail(kYearUndefined);
    taxforms::BIR1604C form;
    SetTexts(form, company, req.Year);

    auto monthly = TRY(db::select<Report>(c, "name = ? AND year = ? AND status = ? ORDER BY id",
                                          kFormBIR1601C, req.Year, kReportConfirmed));
    if (monthly.empty()) return crud::Fail("No confirmed BIR 1601-C reports were found on a given year");
    helpers::Cents total;
    for (const auto& m : monthly) {
        if (m.Month < 1 || m.Month > 12) continue;
        auto due = TotalDue(m.DataJSON);
        if (!due) continue;
        const std::string prefix(kMonths[static_cast<size_t>(m.Month - 1)]);
        form.SetValue(prefix + "4", *due);
        if (!m.PaymentRef.empty()) form.SetValue(prefix + "3", m.PaymentRef);
        if (auto date = RemittanceDate(m.PaymentDate); !date.empty())
            form.SetValue(prefix + "1", std::move(date));
        total.add(*taxforms::ParseAmount(*due));
    }
    form.SetValue("total", taxforms::FormatAmount(total.value()));
    TRY(form.GetReport());

    Report report;
    report.Name = std::string(kFormBIR1604C);
    report.Year = req.Year;
    report.DataJSON = form.DataJSON();
    return StoreDraft(c, report, stored);
}

}  // namespace tolva::services
