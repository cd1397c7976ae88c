// The default data of a new company, written by the account addition.
#include <filesystem>
#include <fstream>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/models/db.h"
#include "api/services/auth/certificates.h"
#include "api/services/sync/sync.h"
#include "tests/auth/accounts_fixture.h"

namespace tolva::test {
namespace {

class ProvisioningTest : public AccountsTest {
  protected:
    // Runs fn on the account's database, opened for the test and closed after.
    template <class Fn>
    void OnDatabase(const std::string& token, Fn&& fn) {
        models::DB handle;
        auto opened = handle.Init(token);
        ASSERT_TRUE(opened) << opened.error();
        fn(*handle.Database);
        handle.Close();
    }
    static int64_t Int(db::Database& database, const std::string& sql) {
        auto v = database.read([&](db::Conn& c) { return db::query_one<int64_t>(c, sql); });
        EXPECT_TRUE(v) << sql << ": " << v.error();
        return v && *v ? **v : -1;
    }
    static std::string Text(db::Database& database, const std::string& sql) {
        auto v = database.read([&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
        EXPECT_TRUE(v) << sql << ": " << v.error();
        return v && *v ? **v : "<none>";
    }

    // What the pages can do with an account: whether it is listed, what
    // choosing it answers, and the login's refusal ("" when logged in) once
    // it is the chosen one (as an earlier choice may have left it).
    struct Usable {
        bool listed = false;
        int chosen = -1;
        std::string login;
    };
    Usable Use(const std::string& token) {
        Usable u;
        auto list = api().get("/certificate/list");
        EXPECT_EQ(list.api_status(), 0) << list.body;
        for (const auto& e : list.result()) u.listed = u.listed || e["Token"] == token;
        u.chosen = api().get("/certificate/validate?cert_file=" + token + ".pem").api_status();
        services::SetCurrentCertificateFile(token + ".pem");
        auto login =
            api().post("/authentication",
                       nlohmann::json{{"username", kOnlineUser}, {"userpass", kOnlinePassword}}.dump());
        u.login = login.api_status() == 0 ? "" : login.error_reason();
        return u;
    }
};

constexpr const char* kUnfinished =
    "The setup of this company account did not finish: add the account again with its token";

TEST_F(ProvisioningTest, NewCompaniesGetTheirCountrysDefaults) {
    struct Case {
        const char* token;
        std::string cash, currency, symbol, receivables;
        int64_t countries_in_use;
        std::string taxes, tax_codes, units, layouts, methods, cash_register;
        int64_t vat_lines;
        std::string first_line;
    };
    const Case cases[] = {
        {kPhToken, "Cash", "PHP", "\u20b1", "Accounts receivable", 1,
         "1:12% VAT:VAT12:12.0 2:0% VAT:VAT0:0.0", "//// ////",
         "kg:kg km:km month:months pcs:pcs hour:hours m\u00b2:m\u00b2 m\u00b3:m\u00b3",
         "1:Official invoice 2:Invoice", "1:Cash:1 2:Bank Payment:0", "POS:38:1:1", 52, "12A"},
        {kEeToken, "Kassa", "EUR", "\u20ac", "", 10, "1:20% KM:KM20:20.0 2:9% KM:KM9:9.0 3:0% KM:KM0:0.0",
         "1/4//5/ 2/4//5/ 8////", "kg:kg km:km kuu:kuud tk:tk tund:tundi m\u00b2:m\u00b2 m\u00b3:m\u00b3",
         "1:Arve", "1:Sularaha:1 2:Pangamakse:0", "Sularahakassa:38:1:1", 24, "1"},
    };
    const auto today = helpers::LocalNow();
    const std::string year_start = helpers::FormatDate(helpers::BeginningOfYear(today));
    const std::string year_end = helpers::FormatDate(helpers::EndOfYear(today));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        auto a = Add(c.token);
        ASSERT_EQ(a.api_status(), 0) << a.body;
        OnDatabase(c.token, [&](db::Database& d) {
            EXPECT_EQ(Int(d, "SELECT count(*) FROM accounts"), 71);
            EXPECT_EQ(Int(d, "SELECT count(*) FROM default_accounts"), 7);
            EXPECT_EQ(Int(d, "SELECT count(*) FROM countries"), 249);
            EXPECT_EQ(Int(d, "SELECT count(*) FROM countries WHERE is_used = 1"), c.countries_in_use);
            EXPECT_EQ(Int(d, "SELECT count(*) FROM cash_flow_statements"), 20);
            EXPECT_EQ(Int(d, "SELECT count(*) FROM \"is\""), 6);
            // The ids the other default rows name.
            EXPECT_EQ(Text(d, "SELECT code FROM accounts WHERE id = 38"), "1110");
            if (!c.receivables.empty()) {
                EXPECT_EQ(Text(d, "SELECT name FROM accounts WHERE id = 41"), c.receivables);
            }
            EXPECT_EQ(Text(d, "SELECT code FROM accounts WHERE id = 64"), "2120");
            EXPECT_EQ(Text(d,
                           "SELECT group_concat(class || ':' || account_id, ' ') FROM "
                           "(SELECT class, account_id FROM default_accounts ORDER BY id)"),
                      "INVOICE:41 PURCHASE_INVOICE:64 SALE:41 SETTLEMENT:39 PROFITLOSS:13 "
                      "EXT_WITHHOLDING:43 BANK_SERVICE_FEE:19");
            EXPECT_EQ(Int(d,
                          "SELECT count(*) FROM accounts WHERE type IN ('ISR','ISE') AND inc_state_id "
                          "NOT BETWEEN 1 AND 6"),
                      0);
            // The national currency, named by the company row.
            EXPECT_EQ(Text(d, "SELECT code || ' ' || symbol || ' ' || rate FROM currencies WHERE id = 1"),
                      c.currency + " " + c.symbol + " 1.0");
            EXPECT_EQ(Int(d, "SELECT currency_id FROM companies WHERE id = 1"), 1);
            // The number sequence and the accounting year of the current year.
            EXPECT_EQ(Text(d,
                           "SELECT name || ' ' || number_start || '-' || number_end || ' ' || current_number "
                           "|| ' ' || start_date || ' ' || end_date || ' ' || leading_zeros FROM "
                           "number_sequences"),
                      year_start.substr(0, 4) + " 1-1000 1 " + year_start + " " + year_end + " 0");
            EXPECT_EQ(Text(d, "SELECT start_date || ' ' || end_date || ' ' || active FROM accounting_years"),
                      year_start + " " + year_end + " 1");
            // The taxes in their order, all VAT rates posting to 2130 (id 65),
            // and the declaration lines their lists name.
            EXPECT_EQ(Text(d,
                           "SELECT group_concat(id || ':' || name || ':' || code || ':' || staterate, ' ') "
                           "FROM (SELECT * FROM taxes ORDER BY id)"),
                      c.taxes);
            EXPECT_EQ(Text(d,
                           "SELECT group_concat(vatcode_sale || '/' || vatcode_sale_tax || '/' || "
                           "vatcode_purchase || '/' || vatcode_purchase_tax || '/', ' ') FROM "
                           "(SELECT * FROM taxes ORDER BY id)"),
                      c.tax_codes);
            EXPECT_EQ(Int(d,
                          "SELECT count(*) FROM taxes WHERE type <> 'VAT' OR sales_account_id <> 65 OR "
                          "purchase_account_id <> 65 OR countyrate <> 0 OR cityrate <> 0"),
                      0);
            EXPECT_EQ(Text(d, "SELECT code FROM accounts WHERE id = 65"), "2130");
            EXPECT_EQ(Text(d,
                           "SELECT group_concat(name || ':' || plural, ' ') FROM (SELECT * FROM units "
                           "ORDER BY id)"),
                      c.units);
            EXPECT_EQ(Int(d, "SELECT max(id) FROM units"), 7);
            // One product and one service per tax, in the tax's order, through
            // "Retail sale" and "Cost of Goods Sold".
            EXPECT_EQ(Int(d, "SELECT count(*) FROM items"), 2 * Int(d, "SELECT count(*) FROM taxes"));
            EXPECT_EQ(
                Int(d,
                    "SELECT count(*) FROM items WHERE sales_account_id <> 14 OR purchase_account_id <> 17 "
                    "OR inventory_account_id <> 0 OR vatrate_id <> (id + 1) / 2 OR type <> "
                    "CASE id % 2 WHEN 1 THEN 'P' ELSE 'S' END OR sku <> '' OR price <> 0"),
                0);
            EXPECT_EQ(Text(d, "SELECT code FROM accounts WHERE id = 14"), "4100");
            EXPECT_EQ(Text(d, "SELECT code FROM accounts WHERE id = 17"), "5010");
            // The payment methods, cash first, and the one cash register in the
            // national currency.
            EXPECT_EQ(Text(d,
                           "SELECT group_concat(id || ':' || description || ':' || is_cash, ' ') FROM "
                           "(SELECT * FROM payment_methods ORDER BY id)"),
                      c.methods);
            EXPECT_EQ(
                Text(d,
                     "SELECT group_concat(name || ':' || account_id || ':' || paymentmethod_id || ':' || "
                     "currency_id, ' ') FROM cash_registers"),
                c.cash_register);
            EXPECT_EQ(Text(d,
                           "SELECT group_concat(id || ':' || name, ' ') FROM (SELECT * FROM "
                           "template_builders ORDER BY id)"),
                      c.layouts);
            EXPECT_EQ(Int(d, "SELECT count(*) FROM vat_codes"), c.vat_lines);
            EXPECT_EQ(Int(d, "SELECT max(id) FROM vat_codes"), c.vat_lines);
            EXPECT_EQ(Text(d, "SELECT code FROM vat_codes WHERE id = 1"), c.first_line);
            // Every code a tax names is a stored line.
            EXPECT_EQ(Int(d,
                          "SELECT count(*) FROM taxes t WHERE t.vatcode_sale <> '' AND NOT EXISTS "
                          "(SELECT 1 FROM vat_codes v WHERE v.code = t.vatcode_sale)"),
                      0);
            // Every top-level account and the currency carry a UUID, and so do
            // the taxes, units, layouts and declaration lines.
            EXPECT_EQ(Int(d, "SELECT count(*) FROM accounts WHERE parent = 0 AND uuid = ''"), 0);
            EXPECT_EQ(Int(d, "SELECT count(*) FROM currencies WHERE uuid = ''"), 0);
            for (const char* table :
                 {"taxes", "units", "items", "payment_methods", "template_builders", "vat_codes"})
                EXPECT_EQ(
                    Int(d, std::string("SELECT count(DISTINCT uuid) FROM ") + table + " WHERE uuid <> ''"),
                    Int(d, std::string("SELECT count(*) FROM ") + table))
                    << table;
        });
    }
}

TEST_F(ProvisioningTest, AnExistingDatabaseGetsNoDefaultsAgain) {
    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    OnDatabase(kPhToken, [&](db::Database& d) {
        auto s = d.write([](db::Conn& c) { return db::exec(c, "DELETE FROM currencies"); });
        ASSERT_TRUE(s) << s.error();
    });
    auto again = Add(kPhToken);
    ASSERT_EQ(again.api_status(), 0) << again.body;
    OnDatabase(kPhToken, [&](db::Database& d) {
        EXPECT_EQ(Int(d, "SELECT count(*) FROM currencies"), 0);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM accounts"), 71);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM accounting_years"), 1);
    });
}

TEST_F(ProvisioningTest, AFailedStepIsNamedAndTheOthersStay) {
    // The service holds nothing: the next addition completes the defaults.
    services::SetSyncRunner(
        [](int, int, std::string_view, bool) -> std::expected<bool, std::string> { return false; });
    // The countries' table goes away once the schema is installed.
    services::SetAccountAdditionProbe([] {
        auto h = models::GetTolvaDB();
        ASSERT_TRUE(h && h->Database);
        auto r = h->Database->write(
            [](db::Conn& c) { return db::exec(c, "ALTER TABLE countries RENAME TO countries_gone"); });
        ASSERT_TRUE(r) << r.error();
    });
    auto a = Add(kPhToken);
    services::SetAccountAdditionProbe({});
    EXPECT_EQ(a.api_status(), 1);
    EXPECT_NE(a.error_reason().find("Default data incomplete: InsertDefaultCountries: "), std::string::npos)
        << a.error_reason();
    EXPECT_EQ(a.error_reason().find("InsertAccounts"), std::string::npos) << a.error_reason();
    OnDatabase(kPhToken, [&](db::Database& d) {
        EXPECT_EQ(Int(d, "SELECT count(*) FROM companies"), 1);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM accounts"), 71);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM countries_gone"), 0);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM accounting_years"), 1);  // the last step still ran
    });
    // Not an account to work in yet: its file comes only with a complete database.
    EXPECT_FALSE(Exists(base() + kPhToken + ".pem"));
    EXPECT_FALSE(Use(kPhToken).listed);

    // The next addition writes the missing step only.
    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    OnDatabase(kPhToken, [&](db::Database& d) {
        EXPECT_GT(Int(d, "SELECT count(*) FROM countries"), 0);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM accounts"), 71);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM accounting_years"), 1);
    });
    auto now = Use(kPhToken);
    EXPECT_TRUE(now.listed);
    EXPECT_EQ(now.login, "");
}

// An addition that stopped before its database took the account's name, as
// earlier versions left it: the account file beside the copy being built.
TEST_F(ProvisioningTest, AnAccountWhoseAdditionStoppedIsNotOpenedUntilAddedAgain) {
    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    const std::string db = base() + kPhToken + ".db";
    std::filesystem::rename(db, db + ".new");
    std::ofstream(db + ".new-journal") << "left behind";

    auto before = Use(kPhToken);
    EXPECT_FALSE(before.listed);
    EXPECT_EQ(before.chosen, 2);
    EXPECT_EQ(before.login, models::kDatabaseMissing);
    EXPECT_FALSE(Exists(db));  // the login created no empty database

    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    EXPECT_FALSE(Exists(db + ".new"));
    EXPECT_FALSE(Exists(db + ".new-journal"));
    auto after = Use(kPhToken);
    EXPECT_TRUE(after.listed);
    EXPECT_EQ(after.chosen, 0);
    EXPECT_EQ(after.login, "");
}

// A database whose defaults are half written (an addition stopped between
// two steps) is not logged into; the next addition writes what is missing,
// and nothing twice.
TEST_F(ProvisioningTest, HalfWrittenDefaultsAreCompletedByTheNextAddition) {
    // The service holds nothing: the rows cut below come back from the defaults alone.
    services::SetSyncRunner(
        [](int, int, std::string_view, bool) -> std::expected<bool, std::string> { return false; });
    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    int64_t countries = 0;
    OnDatabase(kPhToken, [&](db::Database& d) {
        countries = Int(d, "SELECT count(*) FROM countries");
        auto cut = d.write([](db::Conn& c) -> db::Status {
            for (const char* sql :
                 {"DELETE FROM countries",
                  "DELETE FROM account_setup WHERE step IN ('InsertDefaultCountries', 'complete')"})
                if (auto r = db::exec(c, sql); !r) return std::unexpected(r.error());
            return {};
        });
        ASSERT_TRUE(cut) << cut.error();
    });
    ASSERT_GT(countries, 0);

    auto before = Use(kPhToken);
    EXPECT_TRUE(before.listed);  // the account file stays: it was complete once
    EXPECT_EQ(before.login, kUnfinished);

    ASSERT_EQ(Add(kPhToken).api_status(), 0);
    OnDatabase(kPhToken, [&](db::Database& d) {
        EXPECT_EQ(Int(d, "SELECT count(*) FROM countries"), countries);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM accounts"), 71);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM payment_methods"), 2);
        EXPECT_EQ(Int(d, "SELECT count(*) FROM companies"), 1);
    });
    EXPECT_EQ(Use(kPhToken).login, "");
}

}  // namespace
}  // namespace tolva::test
