// The Pag-IBIG contribution file of a month: a fixed-width text of one
// employer record and one record per employee with the month's employee and
// employer contributions, built on request and sent as a download.
//
// Text fields are left-aligned and padded with blanks to their width in
// characters (not bytes); a longer value is written whole and shifts the
// rest of its record. Money is written as %013.2f.
#include <cstdio>
#include <string>
#include <string_view>

#include "api/helpers/clock.h"
#include "api/services/core/company_record.h"
#include "api/services/payroll/contribution_reports_internal.h"

namespace tolva::services::contribution_reports {
namespace {

// The characters of a UTF-8 text: every byte that does not continue one.
size_t Characters(std::string_view text) {
    size_t n = 0;
    for (unsigned char ch : text)
        if ((ch & 0xC0) != 0x80) ++n;
    return n;
}

void Text(std::string& out, std::string_view value, size_t width) {
    out += value;
    const size_t n = Characters(value);
    if (n < width) out.append(width - n, ' ');
}

// The sums are whole cents within the counted limit: always 13 characters
// or more, never a non-finite value.
void Money(std::string& out, double amount) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%013.2f", amount);
    out += buf;
}

void EmployerRecord(std::string& out, const Period& period, const Company& company) {
    char head[32];
    std::snprintf(head, sizeof head, "EH42%d%02d", period.year, period.month);
    out += head;
    Text(out, company.SSSNumber, 15);
    out += "P";
    out += "MC";
    Text(out, company.Name, 100);
    Text(out, company.Address + " " + company.City + company.Country, 100);
    Text(out, company.PostalCode, 7);
    Text(out, company.Phone, 15);
    out += '\n';
}

void EmployeeRecord(std::string& out, const PagIbigReport& row) {
    const Staff& s = row.Staff;
    out += "DT";
    Text(out, s.PagIBIG, 12);
    Text(out, s.EmployeeID, 15);
    Text(out, s.LastName, 30);
    Text(out, s.FirstName, 30);
    Text(out, s.MiddleName, 30);
    Money(out, row.EeContribution);
    Money(out, row.ErContribution);
    Text(out, s.Tin, 15);
    for (char ch : s.DateOfBirth)
        if (ch != '-') out += ch;
    out += '\n';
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
    EmployerRecord(out, period, company);
    for (const auto& row : rows) EmployeeRecord(out, row);
    return file;
}

}  // namespace tolva::services::contribution_reports
