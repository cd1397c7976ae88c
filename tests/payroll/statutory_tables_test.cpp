// The five statutory tables through the real API: the rules of each, rows
// read, changed and deleted, the restore of the built-in rows with the
// identities it keeps and the rows it removes, and the outdated-table
// warnings it withdraws.
#include "api/services/payroll/statutory_tables.h"

#include <gtest/gtest.h>

#include <map>

#include "api/helpers/nlohmann_json.h"
#include "api/services/provisioning/base.h"
#include "tests/payroll/tables_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// Appended to a field's label to form the whole message. Amounts beyond 1e12 on either side get
// it, such as the 2e12, 1e13 and -1e13 in the cases below.
constexpr const char* kMustBeNumber = " must be a number between -1000000000000 and 1000000000000";

// Every case starts from a body that its table accepts and changes one field, so the answer can be
// traced to that field. Accepted rows stay in the table, as nothing here counts rows.
TEST_F(TablesTest, EachTableRefusesWhatItsRulesRefuse) {
    const json sss = {{"range_start", 0},
                      {"range_end", 100},
                      {"er_contribution", 1},
                      {"ee_contribution", 1},
                      {"ec_contribution", 1}};
    const json phic = {{"range_start", 0}, {"range_end", 100}, {"percentage", 4}, {"max_premium", 100}};
    const json hdmf = {
        {"range_start", 0}, {"range_end", 100}, {"max_value", 1}, {"ee_share", 0}, {"er_share", 0}};
    const json wht = {{"range_start", 0}, {"range_end", 100}, {"type", "M"}, {"withholding_tax", 0}};
    const json itx = {{"range_start", 0}, {"range_end", 100}, {"income_tax", 0}};
    struct Case {
        std::string path;
        json base, change;
        std::string error;  // empty: stored
    };
    // The tables differ on a range end between -1 and 0, so the messages can't be shared. SSS lets
    // -0.5 pass its negative check and then refuses it as less than the start of 0, while
    // PhilHealth and Pag-IBIG call -0.5 itself negative. An end of exactly -1 is stored.
    const Case cases[] = {
        {"/ssc", sss, {{"range_start", -0.01}}, "Range start cannot be negative"},
        {"/ssc", sss, {{"range_end", -1.5}}, "Range end cannot be negative"},
        {"/ssc", sss, {{"range_end", -0.5}}, "Range end cannot be less than range start"},
        {"/ssc", sss, {{"range_end", -1}}, ""},
        {"/ssc", sss, {{"er_contribution", -1}}, "ER contribution cannot be negative"},
        {"/ssc", sss, {{"ee_contribution", -1}}, "EE contribution cannot be negative"},
        {"/ssc", sss, {{"ec_contribution", -1}}, "EC contribution cannot be negative"},
        {"/ssc", sss, {{"ee_mandatory_provident_fund", -5}}, ""},
        {"/ssc", sss, {{"er_contribution", 2e12}}, std::string("ER contribution") + kMustBeNumber},
        {"/ph_philhealth", phic, {{"range_start", -1}}, "Range start cannot be negative"},
        {"/ph_philhealth", phic, {{"range_end", -0.5}}, "Range end cannot be negative"},
        {"/ph_philhealth", phic, {{"range_end", -1}}, ""},
        {"/ph_philhealth", phic, {{"percentage", 0}}, "Percentage is mandatory"},
        {"/ph_philhealth", phic, {{"max_premium", -1e13}}, std::string("Max premium") + kMustBeNumber},
        {"/phpagibig", hdmf, {{"range_start", -1}}, "Range start cannot be less than 0"},
        {"/phpagibig", hdmf, {{"range_end", -0.5}}, "Range end cannot be less than 0"},
        {"/phpagibig", hdmf, {{"max_value", -1}}, "Max value cannot be less than 0"},
        {"/phpagibig", hdmf, {{"ee_share", -1}}, "Employee share is mandatory"},
        {"/phpagibig", hdmf, {{"er_share", -1}}, "Employer share is mandatory"},
        {"/withholdingtax", wht, {{"range_start", -0.01}}, "Range start cannot be less than 0"},
        {"/withholdingtax", wht, {{"range_start", -0.00001}}, ""},
        {"/withholdingtax", wht, {{"withholding_tax", -0.01}}, "Withholding tax cannot be less than 0"},
        {"/withholdingtax", wht, {{"range_end", 1e13}}, std::string("Range end") + kMustBeNumber},
        {"/incometax", itx, {{"range_start", -0.01}}, "Range start cannot be less than 0"},
        {"/incometax", itx, {{"income_tax", -0.01}}, "Income tax cannot be less than 0"},
        {"/incometax",
         itx,
         {{"income_tax_over_percentage", 2000000000000}},
         std::string("Income tax over percentage") + kMustBeNumber},
    };
    for (const auto& c : cases) {
        json body = c.base;
        // update() overwrites the keys that the base has and adds those it lacks, such as
        // ee_mandatory_provident_fund, so one mechanism serves both kinds of case.
        body.update(c.change);
        auto a = Post(c.path, body);
        EXPECT_EQ(a.error_reason(), c.error) << c.path << " " << body;
    }
    const std::string kTypes =
        "Withholding tax type is invalid (D - daily, W - weekly, SM - semi-monthly, M - monthly)";
    // The type is compared exactly: a lower-case "m" or a trailing space after SM is refused just
    // like the unknown "Q".
    for (const char* type : {"", "m", "Q", "SM "}) {
        json body = wht;
        body["type"] = type;
        EXPECT_EQ(Post("/withholdingtax", body).error_reason(), kTypes) << type;
    }
    // Amounts are JSON numbers: text, "nan" included, does not decode.
    for (const char* text : {"nan", "inf", "0x10", "12"}) {
        json body = sss;
        body["range_start"] = text;
        auto a = Post("/ssc", body);
        // Just the failure and the presence of some message are checked, which leaves the wording
        // of decoding errors free to change.
        EXPECT_EQ(a.api_status(), 1) << text;
        EXPECT_FALSE(a.error_reason().empty()) << text;
    }
    // The body is raw text because 1e400 does not fit a double, so a json object could not carry
    // it to the server as a number. The request has to fail while the body is read.
    auto overflow = api().post("/ssc", R"({"range_start": 1e400})", admin_token_);
    EXPECT_EQ(overflow.api_status(), 1) << overflow.body;
}

// A row is a bracket: an empty body (or null) would store an all-zero row of
// range 0-0 beside the first bracket; a range end below its start is no
// range either. The open end -1 stays valid.
TEST_F(TablesTest, EveryRowHasARange) {
    const std::string kEmpty = "Range start and range end cannot both be 0";
    const std::string kBackwards = "Range end cannot be less than range start";
    struct Table {
        std::string path, table;
        json valid;  // passes every other rule
    };
    // The valid column holds the least that a row needs besides its range: PhilHealth asks for a
    // percentage and withholding tax for a type. An empty object marks a table whose range rule is
    // the first to refuse a bare body.
    const Table tables[] = {
        {"/ssc", "ss_contributions", json::object()},
        {"/ph_philhealth", "phil_healths", {{"percentage", 4}}},
        {"/phpagibig", "ph_pag_ibigs", json::object()},
        {"/withholdingtax", "with_holding_taxes", {{"type", "M"}}},
        {"/incometax", "income_taxes", json::object()},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.path);
        const std::string count = "SELECT count(*) FROM " + t.table;
        // The count is taken before any request because the table already holds its built-in rows.
        // The later checks compare with it instead of a fixed number.
        const int64_t before = SqlInt(count);
        // PhilHealth and withholding tax are left out here, since a bare body also lacks their
        // required field and may be refused for that instead of the range.
        if (t.valid.empty()) {
            EXPECT_EQ(api().post(t.path, "{}", admin_token_).error_reason(), kEmpty);
            EXPECT_EQ(api().post(t.path, "null", admin_token_).error_reason(), kEmpty);
        }
        // Copies the valid fields on each call, so a range set for one request does not leak into
        // the next.
        auto with = [&](double start, double end) {
            json body = t.valid;
            body["range_start"] = start;
            body["range_end"] = end;
            return body;
        };
        EXPECT_EQ(Post(t.path, with(0, 0)).error_reason(), kEmpty);
        EXPECT_EQ(Post(t.path, with(500, 499.99)).error_reason(), kBackwards);
        // Only the status is compared, because the tables word this refusal differently: for -0.5
        // SSS speaks of the range start and PhilHealth of a negative end.
        EXPECT_EQ(Post(t.path, with(0, -0.5)).api_status(), 1);
        // None of the refusals above may have left a row behind.
        EXPECT_EQ(SqlInt(count), before);

        // A one-amount range, the open top bracket and a first bracket from 0 are rows.
        for (const auto& [start, end] : {std::pair{250.0, 250.0}, {1000.0, -1.0}, {0.0, 100.0}}) {
            auto a = Post(t.path, with(start, end));
            EXPECT_EQ(a.api_status(), 0) << start << "-" << end << ": " << a.body;
        }
        EXPECT_EQ(SqlInt(count), before + 3);
        // The highest id belongs to the row stored last, the one from 0 to 100. Turning it into
        // 100 to 0 shows that a change is held to the same range rule as a new row.
        const auto id = SqlInt("SELECT max(id) FROM " + t.table);
        EXPECT_EQ(Put(t.path + "/" + std::to_string(id), with(100, 0)).error_reason(), kBackwards);
    }
}

TEST_F(TablesTest, RowsAreReadChangedAndDeletedOneByOne) {
    const std::pair<std::string, std::string> missing[] = {
        {"/ssc", "SS contribution not found"},  {"/ph_philhealth", "PhilHealth not found"},
        {"/phpagibig", "PagIbig not found"},    {"/withholdingtax", "Withhlding tax not found"},
        {"/incometax", "Income tax not found"},
    };
    for (const auto& [path, error] : missing) EXPECT_EQ(Get(path + "/9999").error_reason(), error);

    // The path's id wins over the body's; a built-in withholding row whose
    // base tax is 0 can be saved as it is.
    auto put = Put("/ssc/5", {{"id", 7}, {"range_start", 6000}, {"range_end", 6499}, {"er_contribution", 1}});
    // ASSERT stops the test here, since the lines below read the result of this answer.
    ASSERT_EQ(put.api_status(), 0) << put.body;
    EXPECT_EQ(put.result()["id"], 5);
    EXPECT_EQ(SqlReal("SELECT range_end FROM ss_contributions WHERE id = 5"), 6499);
    // Row 7 is the one named in the body. Its range end still has the built-in value, so the write
    // went to row 5 alone.
    EXPECT_EQ(SqlReal("SELECT range_end FROM ss_contributions WHERE id = 7"), 7249.99);
    // The answer of a read is sent back unchanged as the body of a write, so whatever fields the
    // server returns must also be accepted by it.
    auto first = Get("/withholdingtax/2").result();
    ASSERT_EQ(first["withholding_tax"], 0);
    EXPECT_EQ(Put("/withholdingtax/2", first).api_status(), 0);

    // The list orders: by range start (and end) ascending; type filters.
    auto daily = Get("/withholdingtax?type=D").result();
    // Six of the 24 rows are daily. The size is asserted first because the lines below index up to
    // element 5.
    ASSERT_EQ(daily.size(), 6u);
    EXPECT_EQ(daily[0]["range_start"], 0);
    EXPECT_EQ(daily[5]["range_start"], 21918);
    EXPECT_EQ(Get("/withholdingtax").result().size(), 24u);
    // The filter is case-sensitive too, but an unknown type yields an empty list here, not an
    // error as it does on a write.
    EXPECT_EQ(Get("/withholdingtax?type=d").result().size(), 0u);
    auto pagibig = Get("/phpagibig").result();
    ASSERT_EQ(pagibig.size(), 2u);
    EXPECT_EQ(pagibig[1]["range_start"], 1500.01);

    // A synchronised row is soft-deleted, a local one deleted for good.
    Sql("UPDATE income_taxes SET server_id = 4 WHERE id = 6");
    // Row 6 has just been given a server_id and row 5 has none, which is what decides between
    // marking the row and removing it.
    ASSERT_EQ(Del("/incometax/6").api_status(), 0);
    ASSERT_EQ(Del("/incometax/5").api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM income_taxes WHERE id = 6 AND deleted IS NOT NULL"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM income_taxes WHERE id = 5"), 0);
    // The marked row is still in the table, yet a read treats it as missing. A second delete also
    // fails, with a message of its own.
    EXPECT_EQ(Get("/incometax/6").error_reason(), "Income tax not found");
    EXPECT_EQ(Del("/incometax/6").error_reason(), "record not found");

    // Writes ask the right of their letter.
    const std::string viewer = UserToken("viewer", R"({"SSContribution":"VX","IncomeTax":"VXAX"})");
    const std::string denied = "Access is denied. Please check user rights";
    EXPECT_EQ(api().get("/ssc", viewer).api_status(), 0);
    EXPECT_EQ(api().post("/ssc", R"({"range_start": 1})", viewer).api_status(), 1);
    EXPECT_EQ(api().put("/ssc/5", R"({"range_start": 1})", viewer).api_status(), 1);
    EXPECT_EQ(api().del("/ssc/5", viewer).api_status(), 1);
    // The refused POST and PUT both carried a range start of 1, so a single such row would show
    // that one of them was stored despite the error.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ss_contributions WHERE range_start = 1"), 0);
    // The restore is a GET, but it rewrites the table, so being able to read the list is not
    // enough for it.
    EXPECT_EQ(api().get("/ssc/default", viewer).error_reason(), denied);
    auto restored = api().get("/incometax/default", viewer);
    EXPECT_EQ(restored.api_status(), 0) << restored.body;
}

// id -> UUID of the live rows.
std::map<int64_t, std::string> Identities(const json& list) {
    std::map<int64_t, std::string> out;
    // With the id as key, comparing two maps checks that the same rows exist and that their UUIDs
    // are unchanged, whatever the order of the list.
    for (const auto& r : list) out[r["id"].get<int64_t>()] = r["UUID"].get<std::string>();
    return out;
}

TEST_F(TablesTest, SssRestoreKeepsMatchedRowsAndRemovesTheRest) {
    const auto before = Identities(Get("/ssc").result());
    ASSERT_EQ(before.size(), 53u);
    // Row 2 edited; row 3's range changed (synchronised) and row 4's (local);
    // a second row over row 5's range and a row of the user's own.
    Sql("UPDATE ss_contributions SET ee_contribution = 1, added = 7, server_id = 3 WHERE id = 2");
    // Moving the end by one cent is enough to break the match with the built-in range. The
    // server_id decides how the row is removed later.
    Sql("UPDATE ss_contributions SET range_end = 5249.98, server_id = 9 WHERE id = 3");
    Sql("UPDATE ss_contributions SET range_start = 5250.5 WHERE id = 4");
    Sql("INSERT INTO ss_contributions (range_start, range_end, ee_contribution, uuid) VALUES (5750, 6249.99, "
        "5, "
        "'dup'), (90000, -1, 1, 'own')");
    // The check has to run before the restore, so that a warning exists. Without it, the last
    // EXPECT_FALSE on updated_sss would pass even if the restore withdrew nothing.
    services::CheckDefaultStatuses(database());
    EXPECT_TRUE(Notified("updated_sss"));

    auto a = Get("/ssc/default");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    const auto after = Identities(a.result());
    ASSERT_EQ(after.size(), 53u);
    EXPECT_EQ(a.result()[0]["range_start"], 0);
    EXPECT_EQ(after.at(2), before.at(2));
    // A matched row keeps its id and UUID but gets the built-in amounts back, here 202.5 in place
    // of the 1 set above.
    EXPECT_EQ(SqlReal("SELECT ee_contribution FROM ss_contributions WHERE id = 2"), 202.5);
    // Two columns in one number: 7 * 100 + 3 = 703 holds only if the restore left both the
    // creation time and the server_id as they were.
    EXPECT_EQ(SqlInt("SELECT added * 100 + server_id FROM ss_contributions WHERE id = 2"), 703);
    EXPECT_GT(SqlInt("SELECT edited FROM ss_contributions WHERE id = 2"), 7);
    EXPECT_EQ(after.at(5), before.at(5)) << "the first of two rows over one range keeps it";
    EXPECT_FALSE(after.contains(3));
    EXPECT_FALSE(after.contains(4));
    // Row 3 had a server_id and is therefore kept as a deleted row. Row 4 and the two inserted
    // rows had none and are gone.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ss_contributions WHERE id = 3 AND deleted IS NOT NULL"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ss_contributions WHERE id = 4 OR uuid IN ('dup', 'own')"), 0);
    // The 53 built-in rows and the two inserted above use ids up to 55, so a higher id proves a
    // fresh insert. The deleted row 3 still starts at 4750, which is why deleted rows are
    // excluded.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ss_contributions WHERE range_start = 4750 AND deleted IS NULL "
                     "AND id > 55 AND uuid <> ''"),
              1)
        << "the built-in row of a changed range comes back as a new row";
    EXPECT_FALSE(Notified("updated_sss"));

    // Twice: nothing changes but the edit time.
    EXPECT_EQ(Identities(Get("/ssc/default").result()), after);
}

TEST_F(TablesTest, EachRestoreMatchesByItsOwnFields) {
    // PhilHealth matches on percentage_float too: a built-in range at 4.5 is removed.
    Sql("UPDATE phil_healths SET percentage_float = 4.5 WHERE id = 1");
    // The premium is not part of the match, so row 2 keeps its id and has the amount corrected to
    // 3200, unlike row 1, whose changed percentage makes it a different row.
    Sql("UPDATE phil_healths SET max_premium = 1 WHERE id = 2");
    services::CheckDefaultStatuses(database());
    EXPECT_TRUE(Notified("updated_philhealth"));
    auto phic = Get("/ph_philhealth/default");
    ASSERT_EQ(phic.api_status(), 0) << phic.body;
    ASSERT_EQ(phic.result().size(), 3u);
    // Row 1 was replaced by a new row, which got id 4 after the three existing ones. It still
    // comes first, as the list is ordered by range and not by id.
    EXPECT_EQ(phic.result()[0]["id"], 4);
    EXPECT_EQ(phic.result()[1]["id"], 2);
    EXPECT_EQ(phic.result()[1]["max_premium"], 3200);
    EXPECT_FALSE(Notified("updated_philhealth"));

    // A monthly row over a daily range becomes that daily row; the answer
    // holds the monthly rows only, the table all 24.
    Sql("UPDATE with_holding_taxes SET type = 'M', tax = 5 WHERE id = 3");
    // One row is missing altogether, so the restore has to insert as well as correct to reach 24
    // again.
    Sql("DELETE FROM with_holding_taxes WHERE id = 20");
    services::CheckDefaultStatuses(database());
    EXPECT_TRUE(Notified("updated_withholding_tax"));
    auto wht = Get("/withholdingtax/default?type=M");
    ASSERT_EQ(wht.api_status(), 0) << wht.body;
    ASSERT_EQ(wht.result().size(), 6u);
    for (const auto& r : wht.result()) EXPECT_EQ(r["type"], "M");
    // The type in the request narrows the answer but not the restore: rows of the other types are
    // repaired too.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM with_holding_taxes WHERE deleted IS NULL"), 24);
    EXPECT_EQ(SqlText("SELECT type || ' ' || tax FROM with_holding_taxes WHERE id = 3"), "D 61.65");
    EXPECT_FALSE(Notified("updated_withholding_tax"));

    Sql("UPDATE income_taxes SET over_percentage = 16 WHERE id = 2");
    services::CheckDefaultStatuses(database());
    EXPECT_TRUE(Notified("updated_income_tax"));
    ASSERT_EQ(Get("/incometax/default").result().size(), 6u);
    EXPECT_EQ(SqlInt("SELECT over_percentage FROM income_taxes WHERE id = 2"), 15);
    EXPECT_FALSE(Notified("updated_income_tax"));

    // Pag-IBIG has no warning of its own: its restore leaves the others alone.
    Sql("UPDATE income_taxes SET tax = 1 WHERE id = 3");
    // Raises the income tax warning again, so that there is one for the Pag-IBIG restore to leave
    // standing.
    services::CheckDefaultStatuses(database());
    Sql("UPDATE ph_pag_ibigs SET eeshare = 3 WHERE id = 2");
    ASSERT_EQ(Get("/phpagibig/default").result()[1]["ee_share"], 2);
    EXPECT_TRUE(Notified("updated_income_tax"));
}

TEST_F(TablesTest, RestoreIsForPhilippineCompaniesOnly) {
    for (const char* country : {"EE", "ph", ""}) {
        Sql(std::string("UPDATE companies SET country = '") + country + "'");
        for (const char* path : {"/ssc", "/ph_philhealth", "/phpagibig", "/withholdingtax", "/incometax"})
            EXPECT_EQ(Get(std::string(path) + "/default").error_reason(), "Not supported for this account")
                << country << " " << path;
    }
    // With no company row there is no country to read, and the restore must answer with the same
    // refusal instead of failing some other way.
    Sql("DELETE FROM companies");
    EXPECT_EQ(Get("/ssc/default").error_reason(), "Not supported for this account");
    // The refusals come before any change, so all 53 rows are still there after every attempt.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM ss_contributions"), 53);
}

// Runs the same fixture on a household account. SetUp replaces the inherited one without calling
// it, so Open is the single setup step.
class HouseholdTablesTest : public TablesTest {
  protected:
    void SetUp() override { Open("PH", "HOUSEHOLD"); }
};

TEST_F(HouseholdTablesTest, HouseholdAccountsKeepTheHouseholdSchedule) {
    // The household schedule has 50 rows and the regular one 53, so the count alone tells which is
    // loaded throughout this test.
    ASSERT_EQ(SqlInt("SELECT count(*) FROM ss_contributions"), 50);
    services::CheckDefaultStatuses(database());
    // The check must compare with the schedule of the account's own kind. Measured against the
    // regular rows, a fresh household account would be reported as outdated at once.
    EXPECT_FALSE(Notified("updated_sss"));
    // The regular schedule in a household account lags behind; the restore
    // brings the household one back.
    Sql("DELETE FROM ss_contributions");
    // Puts the regular rows into the emptied table directly, going around the account's own kind,
    // to create the mismatch that the check must notice.
    ASSERT_TRUE(services::InsertDefaultSSContributions(database(), "PH", ""));
    ASSERT_EQ(SqlInt("SELECT count(*) FROM ss_contributions"), 53);
    services::CheckDefaultStatuses(database());
    EXPECT_TRUE(Notified("updated_sss"));
    auto a = Get("/ssc/default");
    ASSERT_EQ(a.result().size(), 50u);
    // The count of 50 could hide wrong amounts, so one bracket is compared by value. SQLite writes
    // a real number as text with its decimal point, hence 425.0 and not 425.
    EXPECT_EQ(
        SqlText("SELECT er_contribution || '/' || ee_contribution FROM ss_contributions WHERE range_start "
                "= 5000 AND deleted IS NULL"),
        "425.0/225.0");
    EXPECT_FALSE(Notified("updated_sss"));
}

}  // namespace
}  // namespace tolva::test
