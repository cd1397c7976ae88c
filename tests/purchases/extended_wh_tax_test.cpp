// The withholding codes: the list by rate, the restore to the built-in codes
// (identities kept, unknown codes removed as synchronised records are), and
// the refusal for a company that is not Philippine.
#include <map>

#include "api/services/purchases/extended_wh_tax_record.h"
#include "tests/purchases/purchase_invoice_fixture.h"

namespace tolva::test {
namespace {

using ExtendedWhTaxTest = PurchaseInvoiceTest;

// The rates are compared pairwise down the list and not against a fixed table, so codes may be
// added at any rate as long as the count of 76 is changed with them.
TEST_F(ExtendedWhTaxTest, ListsTheBuiltInCodesByRate) {
    auto a = Get("/exwithholdingtax");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    ASSERT_EQ(a.result().size(), 76u);
    // Starting at -1 lets the first code pass at a rate of 0; equal neighbours pass too, since
    // many codes share a rate.
    double last = -1;
    for (const auto& code : a.result()) {
        EXPECT_GE(code["rate"].get<double>(), last);
        last = code["rate"].get<double>();
        EXPECT_FALSE(code["description"].get<std::string>().empty());
    }
    int64_t id = EwtID("WC010");
    auto one = Get("/exwithholdingtax/" + std::to_string(id));
    EXPECT_EQ(
        one.result()["description"],
        "Professional fees (Lawyers, CPA's, Engineers, etc.) if gross income for the current year did not "
        "exceed P720,000");
    EXPECT_EQ(Get("/exwithholdingtax/" + std::to_string(EwtID("WC011"))).result()["description"],
              "Professional fees (Lawyers, CPA's, Engineers, etc.) if gross income exceeds P720,000");
    EXPECT_EQ(Get("/exwithholdingtax/" + std::to_string(EwtID("WC290"))).result()["rate"], 4.5);
    EXPECT_EQ(Get("/exwithholdingtax/999999").error_reason(), "Extended withholding tax not found");
}

TEST_F(ExtendedWhTaxTest, RestoreKeepsIdentitiesAndRemovesUnknownCodes) {
    // Maps each code to its id and UUID. Rate and description are left out on purpose, so a code
    // whose rate is restored still compares equal as long as its identity is kept.
    auto snapshot = [&] {
        std::map<std::string, std::pair<int64_t, std::string>> out;
        auto list = Get("/exwithholdingtax");
        for (const auto& c : list.result())
            out[c["code"]] = {c["id"].get<int64_t>(), c["UUID"].get<std::string>()};
        return out;
    };
    // A changed rate, a lower-case code, and two codes of our own: one
    // synchronised, one never.
    Sql("UPDATE extended_wh_taxes SET rate = 99, description = 'x' WHERE code = 'WC120'");
    // Codes are matched with their case, so wc100 counts as unknown: its row goes and WC100 is
    // stored as a new one.
    Sql("UPDATE extended_wh_taxes SET code = 'wc100' WHERE code = 'WC100'");
    int64_t lowered = EwtID("wc100");
    Sql("INSERT INTO extended_wh_taxes (code, description, rate, server_id, uuid) VALUES ('X1', 'mine', 1, "
        "7, 'u1')");
    Sql("INSERT INTO extended_wh_taxes (code, description, rate, server_id, uuid) VALUES ('X2', 'mine', 1, "
        "0, 'u2')");
    // The id is kept because X1 is looked up by it after the restore, when its row is marked
    // deleted.
    int64_t synced = EwtID("X1");
    // Holds 78 codes here: the 76 built-in ones, one of them renamed, plus X1 and X2.
    auto before = snapshot();

    auto a = Get("/exwithholdingtax/default");
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result().size(), 76u);
    auto first = snapshot();
    EXPECT_EQ(first.size(), 76u);
    EXPECT_EQ(first["WC120"], before["WC120"]);
    EXPECT_EQ(SqlReal("SELECT rate FROM extended_wh_taxes WHERE code = 'WC120'"), 2);
    EXPECT_NE(first["WC100"].first, lowered);  // inserted anew
    EXPECT_FALSE(first.contains("wc100"));
    // X1 carries server_id 7, so its row stays behind with a deletion mark.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM extended_wh_taxes WHERE id = " + std::to_string(synced) +
                     " AND deleted IS NOT NULL"),
              1);
    // The count has no filter on the deletion mark, so 0 means that the rows without a server id
    // are gone from the table itself.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM extended_wh_taxes WHERE code IN ('X2', 'wc100')"), 0);

    ASSERT_EQ(Get("/exwithholdingtax/default").api_status(), 0);
    EXPECT_EQ(snapshot(), first);  // twice: the same ids and UUIDs
}

TEST_F(ExtendedWhTaxTest, RestoreIsRefusedOutsideThePhilippines) {
    // One code is taken out first: a restore that refused but still wrote would bring the count
    // back from 75 to 76.
    Sql("DELETE FROM extended_wh_taxes WHERE code = 'WC010'");
    for (const char* country : {"EE", ""}) {
        Sql(std::string("UPDATE companies SET country = '") + country + "'");
        EXPECT_EQ(Get("/exwithholdingtax/default").error_reason(), "Not supported for this account")
            << country;
    }
    // With no company row at all there is no country to read, and the answer is the same refusal.
    Sql("DELETE FROM companies");
    EXPECT_EQ(Get("/exwithholdingtax/default").error_reason(), "Not supported for this account");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM extended_wh_taxes"), 75);
}

TEST_F(ExtendedWhTaxTest, TheDefaultDataStepStoresTheCodesForPhilippineCompaniesOnly) {
    Sql("DELETE FROM extended_wh_taxes");
    for (const char* country : {"EE", "ph", ""}) {
        // For another country the step succeeds and stores nothing, so it can run in the default
        // data of any company. The lower-case "ph" shows that the country is compared with its
        // case.
        EXPECT_TRUE(services::InsertDefaultExtendedWithholdingTaxes(database(), country, "")) << country;
        EXPECT_EQ(SqlInt("SELECT count(*) FROM extended_wh_taxes"), 0) << country;
    }
    ASSERT_TRUE(services::InsertDefaultExtendedWithholdingTaxes(database(), "PH", ""));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM extended_wh_taxes"), 76);
    // Empty UUIDs are filtered out before counting, so 76 proves that each row got one of its own.
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT uuid) FROM extended_wh_taxes WHERE uuid <> ''"), 76);
    EXPECT_EQ(SqlInt("SELECT count(DISTINCT code) FROM extended_wh_taxes"), 76);
    // Stored in the built-in order (the ids of the deleted rows are not given again).
    EXPECT_EQ(SqlText("SELECT code FROM extended_wh_taxes ORDER BY id LIMIT 1"), "WC010");
    EXPECT_EQ(SqlText("SELECT code FROM extended_wh_taxes ORDER BY id DESC LIMIT 1"), "WC700");
    // The built-in table itself is untouched by the stores.
    EXPECT_EQ(services::GetDefaultExtendedWhTaxes().front().ID, 0);
    // The built-in list is shared by its callers. A store that wrote ids or UUIDs back into it
    // would hand the same identities to the next company.
    EXPECT_TRUE(services::GetDefaultExtendedWhTaxes().front().Sync.UUID.empty());
}

}  // namespace
}  // namespace tolva::test
