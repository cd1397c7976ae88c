// The Pag-IBIG contribution file of a month: a fixed-width text of one
// employer record and one record per employee with the month's employee and
// employer contributions, built on request and sent as a download.
//
// Every field keeps its width, so that every record has its declared length
// (250 bytes, 168 with a birth date and 160 without, each and a LF): the
// file is ASCII, one byte a character, since the upload reads fields by byte
// position; a text is written in ASCII (Ñ as N, see helpers::AsciiText), cut
// at its width and padded with blanks; a number (an SSS, Pag-IBIG or tax
// number) is written as its digits alone. A number or an amount that
// does not fit its field refuses the file, naming whose it is: cut, it
// would name someone else.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "api/helpers/ascii_text.h"
#include "api/helpers/clock.h"
#include "api/helpers/dates.h"
#include "api/helpers/text.h"
#include "api/services/core/company_record.h"
#include "api/services/payroll/contribution_reports_internal.h"

namespace tolva::services::contribution_reports {
namespace {

constexpr size_t kMoneyWidth = 13;
constexpr size_t kBirthDateWidth = 8;

// A text field: the value in ASCII, at most `width` characters of it, a
// control character (a line break typed into an address) written as a blank
// so that no record breaks, then blanks up to the width.
void Text(std::string& out, std::string_view value, size_t width) {
    const std::string ascii = helpers::AsciiText(value);
    const size_t n = std::min(ascii.size(), width);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(ascii[i]);
        out += ch < 0x20 || ch == 0x7F ? ' ' : static_cast<char>(ch);
    }
    out.append(width - n, ' ');
}

// A number field: the digits of the value, left-aligned and padded with
// blanks; more digits than the width is an error naming the field.
db::Status Number(std::string& out, std::string_view value, size_t width, const std::string& whose) {
    const std::string digits = helpers::NumbersOnlyFromStr(value);
    if (digits.size() > width)
        return crud::Fail(whose + " has more than " + std::to_string(width) +
                          " digits: the Pag-IBIG file holds no more");
    Text(out, digits, width);
    return {};
}

// Money as %013.2f; an amount beyond the field's 13 characters is an error.
db::Status Money(std::string& out, double amount, const std::string& whose) {
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%013.2f", amount);
    if (n < 0 || static_cast<size_t>(n) != kMoneyWidth)
        return crud::Fail(whose + " does not fit the Pag-IBIG file's 13 characters");
    out.append(buf, kMoneyWidth);
    return {};
}

std::string Who(const Staff& s) {
    std::string name = s.FirstName;
    if (!s.LastName.empty()) name += (name.empty() ? "" : " ") + s.LastName;
    std::string who = "Employee " + (s.EmployeeID.empty() ? "#" + std::to_string(s.ID) : s.EmployeeID);
    if (!name.empty()) who += " (" + name + ")";
    return who;
}

db::Status EmployerRecord(std::string& out, const Period& period, const Company& company) {
    char head[32];
    std::snprintf(head, sizeof head, "EH42%04d%02d", period.year, period.month);
    out += head;
    TRY(Number(out, company.SSSNumber, 15, "The company's SSS number"));
    out += "P";
    out += "MC";
    Text(out, company.Name, 100);
    Text(out, company.Address + " " + company.City + company.Country, 100);
    Text(out, company.PostalCode, 7);
    Text(out, company.Phone, 15);
    out += '\n';
    return {};
}

db::Status EmployeeRecord(std::string& out, const PagIbigReport& row) {
    const Staff& s = row.Staff;
    const std::string who = Who(s);
    out += "DT";
    TRY(Number(out, s.PagIBIG, 12, who + "'s Pag-IBIG number"));
    Text(out, s.EmployeeID, 15);
    Text(out, s.LastName, 30);
    Text(out, s.FirstName, 30);
    Text(out, s.MiddleName, 30);
    TRY(Money(out, row.EeContribution, who + "'s Pag-IBIG contribution"));
    TRY(Money(out, row.ErContribution, who + "'s employer Pag-IBIG contribution"));
    TRY(Number(out, s.Tin, 15, who + "'s TIN"));
    // Year, month and day as eight digits; none when there is no birth date.
    // One an older version stored in another form is left blank: its digits
    // in their order would write another date.
    if (!s.DateOfBirth.empty()) {
        if (helpers::ParseDate(s.DateOfBirth))
            out += helpers::NumbersOnlyFromStr(s.DateOfBirth);
        else
            out.append(kBirthDateWidth, ' ');
    }
    out += '\n';
    return {};
}

}  // namespace

db::Result<crud::Download> PagIbigFile(crud::Call& call) {
    const auto period = TRY(PathPeriod(call.req));
    // No company row gives blank employer fields.
    const Company company = TRY(db::first<Company>(call.c)).value_or(Company{});
    const auto read = TRY(ConfirmedLines(call.c, period));
    const auto rows = GatherPagIbig(read.lines);

    crud::Download file;
    file.file_name = std::to_string(helpers::UnixNow()) + ".mcl";
    file.content_length = true;
    std::string& out = file.content;
    out.reserve(251 + rows.size() * 169);
    TRY(EmployerRecord(out, period, company));
    for (const auto& row : rows) TRY(EmployeeRecord(out, row));
    return file;
}

}  // namespace tolva::services::contribution_reports
