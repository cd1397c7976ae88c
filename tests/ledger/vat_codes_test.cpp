// VAT declaration lines through the API: the sort key, the rules of create
// and update with the formula check, the in-formula refusal of delete, and
// the restore of the built-in lines of each country.
#include <map>
#include <string>
#include <vector>

#include "api/db/bounds.h"
#include "api/services/ledger/vat_codes_record.h"
#include "tests/ledger/ledger_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

TEST(VatCodeOrder, KeysOfCodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"12", "000012"},
        {"12A", "000012.000001"},
        {"16B", "000016.000002"},
        {"4.1", "000004.000001"},
        {"3.1.1", "000003.000001.000001"},
        {"A1", ".000011"},
        {"K", ".000011"},
        {"a1", ".000011"},
        {"V", ".000022"},
        {"X", ".000023"},
        {"Z", ".000025"},
        {"W", "W"},  // no place in the alphabet of the keys
        {"12W", "12W"},
        {"W1", "W1"},
        {"007", "000007"},
        {"1234567", "1234567"},
        {"-5", "-00005"},
        {"+5", "000005"},
        {"4..1", "000004..000001"},
        {"", ""},
        {"99999999999999999999", "99999999999999999999"},  // beyond a whole number
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(services::VatCodeOrder(code), key) << code;
}

TEST(VatCodeOrder, BuiltinSetsAreInKeyOrder) {
    for (const char* country : {"PH", "EE"}) {
        auto lines = services::GetDefaultVatCodes(country);
        auto sorted = lines;
        services::SortVatCodes(sorted);
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(sorted[i].Code, lines[i].Code) << country;
    }
}

class VatCodesTest : public LedgerTest {
  protected:
    Answer Line(const std::string& code, const std::string& formula = "", const std::string& type = "") {
        return Post(
            "/vatcodes",
            {{"code", code}, {"description", "Line " + code}, {"formula", formula}, {"formula_type", type}});
    }
    std::vector<std::string> Codes(const Answer& list) {
        std::vector<std::string> out;
        for (const auto& l : list.result()) out.push_back(l["code"]);
        return out;
    }
    // code -> (id, UUID) of every live line.
    std::map<std::string, std::pair<int64_t, std::string>> Rows() {
        std::map<std::string, std::pair<int64_t, std::string>> out;
        auto list = Get("/vatcodes");
        for (const auto& l : list.result()) out[l["code"]] = {l["id"], l["UUID"]};
        return out;
    }
};

TEST_F(VatCodesTest, RulesOfCreateAndUpdate) {
    auto a = Post("/vatcodes", {{"code", " 1 2 A"}, {"description", "Sales"}});
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["code"], "12A");  // blanks removed
    EXPECT_EQ(a.result()["amount"], 0);
    EXPECT_FALSE(a.result().contains("Order"));
    for (const char* code : {"12B", "14", "4.1"}) ASSERT_EQ(Line(code).api_status(), 0);
    EXPECT_EQ(Line("12a").api_status(), 0);  // letter case makes another code

    struct Case {
        json body;
        std::string error;
    };
    const Case cases[] = {
        {{{"description", "x"}}, "Vat code is required"},
        {{{"code", "  "}, {"description", "x"}}, "Vat code is required"},
        {{{"code", "15"}}, "Vat code description is required"},
        {{{"code", "1_5"}, {"description", "x"}}, "Vat code can hold only letters, digits and dots"},
        {{{"code", "1 2A"}, {"description", "x"}}, "Vat code already exist"},
        {{{"code", "15"}, {"description", "x"}, {"formula", "12A+"}}, "Formula not valid. Invalid codes: "},
        {{{"code", "15"}, {"description", "x"}, {"formula", "-12A"}}, "Formula not valid. Invalid codes: "},
        {{{"code", "15"}, {"description", "x"}, {"formula", "12A*/14"}},
         "Formula not valid. Invalid codes: "},
        {{{"code", "15"}, {"description", "x"}, {"formula", "12A+99-ZZ"}},
         "Formula not valid. Invalid codes: 99, ZZ"},
        {{{"code", "15"}, {"description", "x"}, {"formula", "(12A+14)"}},
         "Formula not valid. Invalid codes: (12A, 14)"},
        {{{"code", "15"}, {"description", "x"}, {"formula", "12b"}}, "Formula not valid. Invalid codes: 12b"},
        {{{"code", 15}, {"description", "x"}},
         "json: cannot unmarshal number 15 into field code of type string"},
    };
    for (const auto& c : cases) EXPECT_EQ(Post("/vatcodes", c.body).error_reason(), c.error) << c.body.dump();
    EXPECT_EQ(SqlInt("SELECT count(*) FROM vat_codes"), 5);

    // Every operator, blanks anywhere.
    auto f = Line("16", " 12A + 12B * 14 / 4.1 - 12a", "if_positive");
    ASSERT_EQ(f.api_status(), 0) << f.body;
    EXPECT_EQ(f.result()["formula"], " 12A + 12B * 14 / 4.1 - 12a");

    // Update: its own code is no duplicate, another line's is.
    int64_t id = f.result()["id"];
    std::string path = "/vatcodes/" + std::to_string(id);
    auto u = Put(path, {{"code", "1 6"}, {"description", "Total"}, {"formula", "12A"}});
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["code"], "16");
    EXPECT_EQ(u.result()["UUID"], f.result()["UUID"]);
    EXPECT_EQ(Put(path, {{"code", "14"}, {"description", "Total"}}).error_reason(), "Vat code already exist");
    EXPECT_EQ(Put(path, {{"code", "16"}, {"description", "Total"}, {"formula", "16+X"}}).error_reason(),
              "Formula not valid. Invalid codes: X");
    EXPECT_EQ(Get(path).result()["description"], "Total");
    EXPECT_EQ(Get("/vatcodes/999").error_reason(), "record not found");

    // A formula of a megabyte gets a short refusal: by its bound when created,
    // naming a few of its codes, each cut short, when an update sends it.
    std::string huge;
    while (huge.size() < (1u << 20)) huge += (huge.empty() ? "" : "+") + std::string(100, 'Q');
    auto big = Post("/vatcodes", {{"code", "17"}, {"description", "x"}, {"formula", huge}});
    EXPECT_EQ(big.error_reason(), "formula is too long (at most " + std::to_string(db::kNameChars) + " characters)");
    EXPECT_LT(big.body.size(), 1024u);
    big = Put(path, {{"code", "16"}, {"description", "Total"}, {"formula", huge}});
    EXPECT_TRUE(big.error_reason().starts_with("Formula not valid. Invalid codes: " + std::string(40, 'Q') + "..., "))
        << big.body.substr(0, 200);
    EXPECT_LT(big.body.size(), 1024u);

    // The list in key order.
    EXPECT_EQ(Codes(Get("/vatcodes")), (std::vector<std::string>{"4.1", "12A", "12a", "12B", "14", "16"}));
}

TEST_F(VatCodesTest, DeletionAndTheCodeListsOfTaxes) {
    for (const char* code : {"1", "2", "12", "3"}) ASSERT_EQ(Line(code).api_status(), 0);
    ASSERT_EQ(Line("9", "12+2").api_status(), 0);
    auto rows = Rows();
    // "1" only stands inside "12" of a formula, and is still refused.
    EXPECT_EQ(Del("/vatcodes/" + std::to_string(rows["1"].first)).error_reason(),
              "VAT Code exist in formula");
    EXPECT_EQ(Del("/vatcodes/" + std::to_string(rows["2"].first)).error_reason(),
              "VAT Code exist in formula");
    EXPECT_EQ(Del("/vatcodes/999").error_reason(), "record not found");
    // A line whose own formula names it can go.
    auto self = Line("7", "7");
    EXPECT_EQ(self.api_status(), 1);  // "7" does not exist yet when checked
    ASSERT_EQ(Line("7").api_status(), 0);
    int64_t seven = Rows()["7"].first;
    ASSERT_EQ(
        Put("/vatcodes/" + std::to_string(seven), {{"code", "7"}, {"description", "x"}, {"formula", "7"}})
            .api_status(),
        0);
    EXPECT_EQ(Del("/vatcodes/" + std::to_string(seven)).api_status(), 0);

    // A line that only a tax's list names can go; the tax is then refused
    // until its list is corrected.
    int64_t group = CreateAccount("Liabilities", "2000", "BSR");
    int64_t leaf = CreateAccount("Taxes payable", "2130", "BSR", group);
    json tax = {{"name", "VAT"},
                {"type", "VAT"},
                {"sales_account_id", leaf},
                {"purchase_account_id", leaf},
                {"vatcode_sale", "3"}};
    auto t = Post("/taxes", tax);
    ASSERT_EQ(t.api_status(), 0) << t.body;
    auto d = Del("/vatcodes/" + std::to_string(rows["3"].first));
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    std::string tax_path = "/taxes/" + std::to_string(t.result()["id"].get<int64_t>());
    EXPECT_EQ(Put(tax_path, tax).error_reason(), "Sale VAT codes are invalid: 3");

    // A synchronised line is soft-deleted; the formula check ignores deleted lines.
    Sql("UPDATE vat_codes SET server_id = 4 WHERE code = '9'");
    ASSERT_EQ(Del("/vatcodes/" + std::to_string(rows["9"].first)).api_status(), 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM vat_codes WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(Del("/vatcodes/" + std::to_string(rows["12"].first)).api_status(), 0);
    EXPECT_EQ(Codes(Get("/vatcodes")), (std::vector<std::string>{"1", "2"}));
}

TEST_F(VatCodesTest, RestoreOfThePhilippineLines) {
    // Before: a line equal to the built-in one, a changed one, a user's own
    // (synchronised) one and one never synchronised.
    ASSERT_EQ(Post("/vatcodes", {{"code", "14"}, {"description", "Zero Rated Sales/Receipts"}}).api_status(),
              0);
    ASSERT_EQ(Post("/vatcodes", {{"code", "17E"}, {"description", "Other things"}}).api_status(), 0);
    ASSERT_EQ(Line("99").api_status(), 0);
    ASSERT_EQ(Line("98").api_status(), 0);
    Sql("UPDATE vat_codes SET server_id = 3 WHERE code = '99'");
    auto before = Rows();

    auto r = Get("/vatcodes/default");
    ASSERT_EQ(r.api_status(), 0) << r.error_reason();
    ASSERT_EQ(r.result().size(), 52u);
    EXPECT_EQ(r.result()[0]["code"], "12A");
    EXPECT_EQ(r.result()[51]["code"], "26");
    auto after = Rows();
    EXPECT_EQ(after.at("14"), before.at("14"));  // kept its row and UUID
    EXPECT_NE(after.at("17E").first, before.at("17E").first);
    EXPECT_FALSE(after.contains("99"));
    EXPECT_FALSE(after.contains("98"));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM vat_codes WHERE code = '99' AND deleted IS NOT NULL"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM vat_codes WHERE code IN ('98', '17E')"), 1);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM vat_codes WHERE description = 'Other things'"), 0);
    for (const auto& l : r.result()) {
        if (l["code"] == "19") {
            EXPECT_EQ(l["formula"], "17F+18B+18D+18F+18H+18J+18L+18O");  // 31 characters, whole
        }
        if (l["code"] == "12B") {
            EXPECT_EQ(l["description"],
                      "Vatable Sales/Receipt- Private (Sch.1) Output Tax  Due for the Month");
        }
    }

    // Two restores in a row: the same rows, ids and UUIDs.
    ASSERT_EQ(Get("/vatcodes/default").api_status(), 0);
    EXPECT_EQ(Rows(), after);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM vat_codes WHERE deleted IS NULL"), 52);

    // Every country but exactly "EE" has the Philippine lines.
    for (const char* country : {"ee", "", "DE"}) {
        Sql(std::string("UPDATE companies SET country = '") + country + "'");
        auto again = Get("/vatcodes/default");
        EXPECT_EQ(again.result().size(), 52u) << country;
    }
    EXPECT_EQ(Rows(), after);
}

TEST_F(VatCodesTest, RestoreOfTheEstonianLinesAndItsRight) {
    Sql("UPDATE companies SET country = 'EE'");
    ASSERT_EQ(Line("12A").api_status(), 0);
    auto r = Get("/vatcodes/default");
    ASSERT_EQ(r.api_status(), 0) << r.error_reason();
    EXPECT_EQ(Codes(r),
              (std::vector<std::string>{"1",   "2",   "3",   "3.1", "3.1.1", "3.2", "3.2.1", "4",
                                        "4.1", "5",   "5.1", "5.2", "5.3",   "5.4", "6",     "6.1",
                                        "7",   "7.1", "8",   "9",   "10",    "11",  "12",    "13"}));
    const auto& twelve = r.result()[22];
    EXPECT_EQ(twelve["formula"], "4+4.1-5+10-11");
    EXPECT_EQ(twelve["formula_type"], "if_positive");
    EXPECT_EQ(r.result()[23]["formula_type"], "if_negative");
    EXPECT_EQ(r.result()[7]["description"], "K\u00e4ibemaks kokku (20% lahtrist 1 + 9% lahtrist 2)");
    EXPECT_EQ(r.result()[22]["description"],
              "Tasumisele kuuluv k\u00e4ibemaks (lahter 4 + lahter 4\u00b9 \u2013 lahter 5 + lahter 10 "
              "\u2013 lahter 11)");
    EXPECT_EQ(r.result()[19]["description"].get<std::string>().size(), 188u + 10u);  // bytes of UTF-8

    // Without the company row: the Philippine lines.
    Sql("DELETE FROM companies");
    EXPECT_EQ(Get("/vatcodes/default").result().size(), 52u);

    // The restore writes, so it needs A: V passes the route check only.
    std::string viewer = TokenFor(AddUser("viewer", 0, R"({"VatCodes":"VX"})"), "viewer");
    EXPECT_EQ(Call("GET", "/vatcodes/default", "", viewer).error_reason(),
              "Access is denied. Please check user rights");
    std::string adder = TokenFor(AddUser("adder", 0, R"({"VatCodes":"VXAX"})"), "adder");
    EXPECT_EQ(Call("GET", "/vatcodes/default", "", adder).api_status(), 0);
}

}  // namespace
}  // namespace tolva::test
