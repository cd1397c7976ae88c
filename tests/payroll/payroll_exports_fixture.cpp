/*
 * Prepares a company database and a private temporary folder for workbook tests, and takes the
 * downloaded workbooks apart again. Rows go in as SQL built from maps of column to literal, where
 * a caller's entries replace the defaults. Downloads come back as a sheet, as raw worksheet XML
 * for the merged ranges, or as CSV through LibreOffice. TMPDIR belongs to the whole process, so
 * SetUp saves and replaces it and TearDown puts it back.
 */
#include "tests/payroll/payroll_exports_fixture.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "api/services/crud.h"
#include "api/services/payroll/payroll_register.h"
#include "tests/support/child_process.h"

namespace tolva::test {
namespace {

// The environment as SetUp found it. The flag tells an unset TMPDIR from one set to an empty text,
// which TearDown restores differently.
std::string previous_tmpdir;
bool had_tmpdir = false;

struct MonthRegister {
    static constexpr std::string_view path = "/payroll";
};

// Adapts the register's function, which takes a connection and a request, to the single Call
// argument that the route's handler receives.
db::Result<services::crud::Download> monthRegister(services::crud::Call& call) {
    return services::xlsPayrollRegister(call.c, call.req);
}

}  // namespace

void PayrollExportsTest::SetUp() {
    PayrollTest::SetUp();
    // A fatal assertion in the base SetUp ends only that function, so the failure has to be
    // checked here before api() is used.
    if (HasFatalFailure()) return;
    temp_ = api().base() + "tmp";
    std::filesystem::create_directories(temp_);
    // The value is copied at once, because the pointer from getenv may not outlive the setenv
    // below.
    if (const char* t = std::getenv("TMPDIR")) {
        had_tmpdir = true;
        previous_tmpdir = t;
    }
    ::setenv("TMPDIR", temp_.c_str(), 1);
}

void PayrollExportsTest::TearDown() {
    if (had_tmpdir)
        ::setenv("TMPDIR", previous_tmpdir.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    PayrollTest::TearDown();
}

void PayrollExportsTest::AddRoutes(api::Router& r) {
    services::crud::Route<MonthRegister, services::crud::Action::Get, monthRegister>(
        r, "GET", "/payroll/month-register");
}

void PayrollExportsTest::SetCompany(const std::string& name, const std::string& country) {
    // The UPDATE below needs a row to change, so an empty one is inserted first when the table has
    // none.
    if (SqlInt("SELECT count(*) FROM companies") == 0) Sql("INSERT INTO companies (name) VALUES ('')");
    Sql("UPDATE companies SET name = '" + name + "', country = '" + country + "'");
}

// Names and values are collected in one pass over the map, so they stay paired, in key order: {b:
// 2, a: 'x'} becomes (a, b) VALUES ('x', 2). Values are SQL literals, so text brings its own
// quotes.
int64_t PayrollExportsTest::Insert(const std::string& table, const Columns& columns) {
    std::string names, values;
    for (const auto& [k, v] : columns) {
        names += (names.empty() ? "" : ", ") + k;
        values += (values.empty() ? "" : ", ") + v;
    }
    Sql("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
    // The highest id is the new row's as long as ids grow and nothing else inserts in between.
    return SqlInt("SELECT max(id) FROM " + table);
}

int64_t PayrollExportsTest::AddRun(const std::string& start, const std::string& end, int confirmed,
                                   const Columns& more) {
    Columns c = {{"date_start", "'" + start + "'"},
                 {"date_end", "'" + end + "'"},
                 {"confirmed", std::to_string(confirmed)},
                 {"salary_type", "'SM'"}};
    // Assignment through c[k] replaces a default or adds a column; map::insert would keep the
    // default.
    for (const auto& [k, v] : more) c[k] = v;
    return Insert("payrolls", c);
}

void PayrollExportsTest::AddRunLine(int64_t run, int64_t staff, const Columns& figures) {
    Columns c = {
        {"payroll_id", std::to_string(run)}, {"staff_id", std::to_string(staff)}, {"date", "'2023-11-15'"}};
    for (const auto& [k, v] : figures) c[k] = v;
    Insert("time_activity_summarizeds", c);
}

void PayrollExportsTest::AddTime(int64_t run, int64_t staff, const Columns& columns) {
    Columns c = {{"payroll_id", std::to_string(run)},
                 {"staff_id", std::to_string(staff)},
                 {"confirmed", "1"},
                 {"date", "'2023-11-02'"},
                 {"hours", "8"},
                 {"minutes", "0"},
                 {"billable_hour", "100"},
                 {"overtimerate_rate", "100"},
                 {"location_id", "0"}};
    for (const auto& [k, v] : columns) c[k] = v;
    Insert("time_activities", c);
}

// `type` and `rate` count only for a new row. When the code exists, the live row with the highest
// id is taken with whatever rate it has.
int64_t PayrollExportsTest::RateID(const std::string& code, const std::string& type, double rate) {
    const auto have =
        SqlInt("SELECT count(*) FROM overtime_rates WHERE deleted IS NULL AND code = '" + code + "'");
    if (have > 0)
        return SqlInt("SELECT max(id) FROM overtime_rates WHERE deleted IS NULL AND code = '" + code + "'");
    return Insert("overtime_rates", {{"name", "'Rate " + code + "'"},
                                     {"code", "'" + code + "'"},
                                     {"type", "'" + type + "'"},
                                     {"rate", std::to_string(rate)}});
}

// The checks are non-fatal since a function returning a value cannot use ASSERT. After a failed
// read the empty sheet lets later lookups give "" or NaN.
helpers::Sheet PayrollExportsTest::SheetOf(const Answer& a) {
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream") << a.body.substr(0, 200);
    auto sheet = helpers::ReadFirstSheet(a.body);
    EXPECT_TRUE(sheet) << (sheet ? "" : sheet.error());
    return sheet ? *sheet : helpers::Sheet{};
}

std::vector<std::string> PayrollExportsTest::Merges(const std::string& xlsx) {
    std::string xml;
    // The editing helper serves as a reader here: the callback keeps a copy of the part and
    // returns it unchanged.
    EditXlsxPart(xlsx, "xl/worksheets/sheet1.xml", [&](std::string part) {
        xml = part;
        return part;
    });
    std::vector<std::string> out;
    const std::string tag = "<mergeCell ref=\"";
    // Each hit moves `at` past the tag to the start of the range, which runs to the closing quote:
    // ref="A1:A2" gives A1:A2. The next search goes on from there.
    for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at)) {
        at += tag.size();
        out.push_back(xml.substr(at, xml.find('"', at) - at));
    }
    return out;
}

std::vector<std::string> PayrollExportsTest::LeftInTemp() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(temp_)) out.push_back(e.path().filename());
    return out;
}

const helpers::Cell* At(const helpers::Sheet& s, std::string_view a1) {
    // "X14" splits at index 1 into column "X" and row 14. A reference without a digit makes substr
    // throw std::out_of_range.
    size_t digits = a1.find_first_of("0123456789");
    const int row = std::atoi(std::string(a1.substr(digits)).c_str());
    // Rows are matched by their stored number, not by position, as a sheet may leave rows out.
    for (const auto& r : s.rows)
        if (r.number == row) return r.Find(a1.substr(0, digits));
    return nullptr;
}

std::string TextAt(const helpers::Sheet& s, std::string_view a1) {
    const auto* c = At(s, a1);
    return c ? c->text : "";
}

double NumberAt(const helpers::Sheet& s, std::string_view a1) {
    const auto* c = At(s, a1);
    // NaN equals nothing, not even itself, so an EXPECT_EQ on a missing or textual cell fails.
    return c && c->type == helpers::CellType::Number ? c->number : std::numeric_limits<double>::quiet_NaN();
}

namespace {

// RFC 4180 fields; trailing empty fields of a row dropped.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // One row exists from the start, so rows.back() is valid even for empty text.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                // A doubled quote inside a quoted field is one literal quote, and the second is
                // skipped: "a""b" reads as a"b.
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            rows.back().push_back(std::move(field));
            field.clear();
            rows.emplace_back();
        } else if (c != '\r') {
            field += c;
        }
    }
    // Text that does not end in a newline still has its last field pending.
    if (!field.empty()) rows.back().push_back(field);
    // The row a,b,, becomes {a, b}. Blank rows at the end go too, while those in between stay, so
    // row positions hold.
    for (auto& r : rows)
        while (!r.empty() && r.back().empty()) r.pop_back();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

}  // namespace

std::vector<std::vector<std::string>> LibreOfficeCsv(const std::string& xlsx, const std::string& dir,
                                                     bool& skipped) {
    skipped = std::system("command -v soffice >/dev/null 2>&1") != 0;
    if (skipped) return {};
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before soffice opens it.
    std::ofstream(dir + "/book.xlsx", std::ios::binary) << xlsx;
    // en-US, UTF-8, cells as shown; a profile of its own so that parallel
    // runs do not share one. Its first start makes the profile: minutes on a
    // loaded machine (the test's own limit in CMakeLists.txt is beyond it).
    const std::string cmd =
        "cd " + dir + " && HOME=" + dir + " TMPDIR=" + dir +
        " timeout -k 30 900 soffice --headless --norestore" + " -env:UserInstallation=file://" + dir +
        "/profile" + " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true'" +
        " --outdir " + dir + " book.xlsx >soffice.log 2>&1";
    // A conversion that fails or runs out of time is a test failure, with `skipped` still false;
    // the empty list alone does not tell the two cases apart.
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << ReadAll(dir + "/soffice.log");
        return {};
    }
    return ParseCsv(ReadAll(dir + "/book.csv"));
}

}  // namespace tolva::test
