// The route reference names every right a handler asks beyond its route's
// own letter, and the handlers ask what it names: for each such route, its
// line in docs/routes.md says "asks the right X"; a user holding the route's
// letter alone on the line's entity passes the route check and is refused by
// the handler, and one holding the further letter too is not refused a right.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/company_fixture.h"

namespace tolva::test {
namespace {

// Sends each listed request twice over HTTP, as a user without the further right and as one with
// it, and holds the outcome against the route's row in the reference. RouteReference finds the
// document through the build folder, DocRow cuts out the row, and EntityOf reduces its entity cell
// to the name used in a user's rights. Those rights are built from the row itself, so a wrong
// entity or letter in the document fails the requests too. SetUp must have opened the company
// before users or records can be added.
constexpr std::string_view kDenied = "Access is denied. Please check user rights";

class RouteRightsTest : public CompanyTest {
  protected:
    void SetUp() override {
        OpenCompany({.account = "route-rights", .name = "Route Rights"});
        // A fatal failure inside OpenCompany only leaves that helper, so it is asked for here
        // before users are added to a company that did not open.
        if (HasFatalFailure()) return;
        admin_id_ = AddUser("admin", 1);
        admin_token_ = TokenFor(admin_id_, "admin");
    }
};

// docs/routes.md of the source tree the build folder was configured from.
std::string RouteReference() {
    // CMake notes the source folder in its cache, so the document is found whatever folder the
    // test is started from.
    std::istringstream cache(ReadAll(BuildDir() + "/CMakeCache.txt"));
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
        if (line.starts_with(key)) return ReadAll(line.substr(key.size()) + "/docs/routes.md");
    // Without the key's line the text is empty, which the test's first assertion reports.
    return {};
}

// The table row of docs/routes.md for the route, split at its bars: method,
// pattern, entity, right, roles, what it does.
std::vector<std::string> DocRow(const std::string& doc, const std::string& method,
                                const std::string& pattern) {
    const std::string head = "| " + method + " | `" + pattern + "` |";
    // The newline before the head ties the match to the start of a line. The head has to match to
    // the space, with the pattern in backticks.
    const size_t at = doc.find("\n" + head);
    if (at == std::string::npos) return {};
    // at is the newline before the row, so the row starts at at + 1. On a last line without a
    // newline the length comes out huge and substr stops at the end of the text.
    const std::string line = doc.substr(at + 1, doc.find('\n', at + 1) - at - 1);
    std::vector<std::string> cells;
    // Dropping the leading "| " makes the method cell 0. The closing bar adds no empty cell,
    // because getline finds nothing after it, so a full row gives six.
    std::istringstream in(line.substr(2));
    for (std::string cell; std::getline(in, cell, '|');) {
        while (cell.starts_with(' ')) cell.erase(0, 1);
        while (cell.ends_with(' ')) cell.pop_back();
        cells.push_back(cell);
    }
    return cells;
}

// "Reports (Tax Forms)" and "*Absences*" name the entities Reports and Absences.
std::string EntityOf(std::string cell) {
    // Without " (" find returns npos and the whole cell is kept.
    cell = cell.substr(0, cell.find(" ("));
    std::erase(cell, '*');
    return cell;
}

TEST_F(RouteRightsTest, TheReferenceNamesEveryFurtherRightAHandlerAsks) {
    const std::string doc = RouteReference();
    ASSERT_FALSE(doc.empty()) << "docs/routes.md not found";

    struct Case {
        std::string method, pattern, path, body;
        char further;
        std::string record;  // SQL storing the record the path names, whose id replaces {id}
    };
    const std::string expense = "INSERT INTO expense_reports (status) VALUES ('D')";
    // A path with a fixed 1 has no record stored for it, since the refusal is expected regardless.
    // Confirming a stocktaking appears twice because the letter asked depends on the stored
    // status: C for a 'D' record, U for a 'C' one. Its single row must name both.
    const Case cases[] = {
        {"POST", "/company", "/company", "{}", 'E', ""},
        {"GET", "/accounts/unarchive/{id:[0-9]+}", "/accounts/unarchive/1", "", 'E', ""},
        {"GET", "/periods/open/{id:[0-9]+}", "/periods/open/1", "", 'E', ""},
        {"GET", "/periods/close/{id:[0-9]+}", "/periods/close/1", "", 'E', ""},
        {"GET", "/vatcodes/default", "/vatcodes/default", "", 'A', ""},
        {"GET", "/countries/default", "/countries/default", "", 'A', ""},
        {"GET", "/units/default", "/units/default", "", 'A', ""},
        {"GET", "/exwithholdingtax/default", "/exwithholdingtax/default", "", 'A', ""},
        {"GET", "/overtimerates/default", "/overtimerates/default", "", 'A', ""},
        {"GET", "/ssc/default", "/ssc/default", "", 'A', ""},
        {"GET", "/ph_philhealth/default", "/ph_philhealth/default", "", 'A', ""},
        {"GET", "/phpagibig/default", "/phpagibig/default", "", 'A', ""},
        {"GET", "/withholdingtax/default", "/withholdingtax/default", "", 'A', ""},
        {"GET", "/incometax/default", "/incometax/default", "", 'A', ""},
        {"GET", "/expensereports/confirm/{id:[0-9]+}", "/expensereports/confirm/{id}", "", 'C', expense},
        {"PUT", "/expensereports/unconfirm/{id:[0-9]+}", "/expensereports/unconfirm/{id}", "", 'U', expense},
        {"PUT", "/waybills/unconfirm/{id:[0-9]+}", "/waybills/unconfirm/{id}", "", 'U',
         "INSERT INTO waybills (status) VALUES ('C')"},
        {"GET", "/stocktaking/confirm/{id:[0-9]+}", "/stocktaking/confirm/{id}", "", 'C',
         "INSERT INTO stocktakings (status) VALUES ('D')"},
        {"GET", "/stocktaking/confirm/{id:[0-9]+}", "/stocktaking/confirm/{id}", "", 'U',
         "INSERT INTO stocktakings (status) VALUES ('C')"},
        {"GET", "/timeattendance/confirm/{id:[0-9]+}", "/timeattendance/confirm/1", "", 'C', ""},
        {"GET", "/timeattendance/reject/{id:[0-9]+}", "/timeattendance/reject/1", "", 'U', ""},
        {"GET", "/timeactivity/{start_date:[0-9-]+}/{end_date:[0-9-]+}",
         "/timeactivity/2024-01-01/2024-01-31", "", 'E', ""},
        {"GET", "/payroll/confirm/{id:[0-9]+}", "/payroll/confirm/{id}?month_covered=1", "", 'C',
         "INSERT INTO payrolls (date_start, date_end, confirmed) VALUES ('2024-01-01', '2024-01-31', 0)"},
        {"GET", "/payroll/unconfirm/{id:[0-9]+}", "/payroll/unconfirm/{id}", "", 'U',
         "INSERT INTO payrolls (date_start, date_end, confirmed) VALUES ('2024-01-01', '2024-01-31', 1)"},
        {"GET", "/reports", "/reports?name=BIR1604CALPHALIST&year=2024", "", 'A', ""},
        {"DELETE", "/reports/confirm/{id:[0-9]+}", "/reports/confirm/{id}", "", 'C',
         "INSERT INTO reports (name, status) VALUES ('BIR1604C', 'D')"},
        {"GET", "/reports/confirm-multiple/{ids}", "/reports/confirm-multiple/1", "", 'C', ""},
        {"POST", "/reports/payment/{id:[0-9]+}", "/reports/payment/1", "{}", 'E', ""},
        {"GET", "/reports/PH-BIR-1601C/{year:[0-9]+}/{month:[0-9]+}", "/reports/PH-BIR-1601C/2024/1", "", 'A',
         ""},
    };
    // Counts over all cases, so no two users share a name: only1, both2, only3 and so on.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.pattern + " (" + c.further + ")");
        const auto row = DocRow(doc, c.method, c.pattern);
        // A route missing from the document gives an empty row; stopping here keeps the cell reads
        // below in range.
        ASSERT_EQ(row.size(), 6u);
        EXPECT_NE(row[5].find("asks the right " + std::string(1, c.further)), std::string::npos) << row[5];

        std::string path = c.path;
        if (!c.record.empty()) {
            Sql(c.record);
            // "INSERT INTO " is 12 characters long and the table name runs to the next space: for
            // waybills, 8 characters from position 12. Every record has to begin this way.
            const std::string table = c.record.substr(12, c.record.find(' ', 12) - 12);
            // The newest id is the record just stored. A case with a record needs {id} in its
            // path, or replace throws.
            path.replace(path.find("{id}"), 4, std::to_string(SqlInt("SELECT max(id) FROM " + table)));
        }
        const std::string entity = EntityOf(row[2]), own = row[3];
        const auto user = [&](const std::string& name, const std::string& letters) {
            const std::string unique = name + std::to_string(++n);
            return TokenFor(AddUser(unique, 0, "{\"" + entity + "\":\"" + letters + "\"}"), unique);
        };
        const std::string only = user("only", own + "X");
        // With R in the row's right cell and C as the further letter, the two users hold "RX" and
        // "RXCX" on the entity.
        const std::string both = user("both", own + "X" + c.further + "X");
        // The refused request goes first: a successful one could change the record's status, and
        // with it the letter the handler asks.
        const auto refused = api().request(c.method, path, c.body, {{"Authorization", "Bearer " + only}});
        EXPECT_EQ(refused.api_status(), 1) << refused.body.substr(0, 300);
        EXPECT_EQ(refused.error_reason(), kDenied) << refused.body.substr(0, 300);
        const auto passed = api().request(c.method, path, c.body, {{"Authorization", "Bearer " + both}});
        // The request need not succeed, as its record may not exist or its body may be incomplete.
        // Only the two refusals over rights are ruled out.
        EXPECT_NE(passed.error_reason(), kDenied) << passed.body.substr(0, 300);
        EXPECT_NE(passed.error_reason(), "Unauthorized access") << passed.body.substr(0, 300);
    }
}

}  // namespace
}  // namespace tolva::test
