// Currencies and countries through the API: refusals, the
// "missing_currencies" notification, deletes, and the restore of the
// built-in countries.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <cstdio>
#include <functional>

#include "api/db/sqlite.h"
#include "api/helpers/notifications.h"
#include "api/models/api_result.h"
#include "api/models/db.h"
#include "api/services/ledger/country_record.h"
#include "tests/ledger/ledger_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Looks only at whether the id is present. The contents of the notification are checked where it
// is expected to be raised.
bool Notified(const std::string& id) {
    return helpers::NotificationsSnapshot().contains(id);
}

class CurrenciesTest : public LedgerTest {};

TEST_F(CurrenciesTest, Refusals) {
    struct Case {
        json body;
        std::string error;
    };
    // The order of the checks is pinned too: rate, then name, then code. The empty object breaks
    // all three and must be answered with the rate. The code is tried one byte too short and one
    // too long.
    const Case cases[] = {
        {{{"name", "Euro"}, {"code", "EUR"}}, "Currency rate cannot be 0 or below 0"},  // no rate: 0
        {json::object(), "Currency rate cannot be 0 or below 0"},                       // rate before name
        {{{"name", "Euro"}, {"code", "EUR"}, {"rate", -1}}, "Currency rate cannot be 0 or below 0"},
        {{{"code", "EUR"}, {"rate", 1}}, "Currency name is mandatory"},
        {{{"name", "Euro"}, {"code", "EU"}, {"rate", 1}},
         "Currency code must exist and be in ISO-4217 format"},
        {{{"name", "Euro"}, {"code", "EURO"}, {"rate", 1}},
         "Currency code must exist and be in ISO-4217 format"},
        {{{"name", "Euro"}, {"code", "EUR"}, {"rate", "1"}}, ""},  // a decoding error: its own text
    };
    for (const auto& c : cases) {
        auto a = Call("POST", "/currencies", c.body.dump());
        EXPECT_EQ(a.api_status(), 1) << c.body.dump();
        // An empty text in the table means that only the refusal itself is checked.
        if (!c.error.empty()) {
            EXPECT_EQ(a.error_reason(), c.error) << c.body.dump();
        }
    }
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies"), 0);
    // Any three bytes pass.
    auto ok = Call("POST", "/currencies", json{{"name", "Digits"}, {"code", "123"}, {"rate", 0.5}}.dump());
    EXPECT_EQ(ok.api_status(), 0) << ok.body;
    EXPECT_EQ(ok.result()["rate"], 0.5);
    // The request sent no UUID, so it is given on creation.
    EXPECT_EQ(ok.result()["UUID"].get<std::string>().size(), 27u);
}

// The list is kept per version of the file: asked again with nothing
// written, it is the same answer; after any write to the file, through the
// API, the handle (as a synchronisation run writes), another connection of
// this process or another program, the next list shows it.
TEST_F(CurrenciesTest, TheListIsNeverOlderThanTheLastWriteToTheFile) {
    auto peso = Post("/currencies", json{{"name", "Peso"}, {"code", "PHP"}, {"rate", 1}});
    ASSERT_EQ(peso.api_status(), 0) << peso.body;
    const std::string id = std::to_string(peso.result()["id"].get<int64_t>());
    const auto first = Get("/currencies");
    ASSERT_EQ(first.api_status(), 0) << first.body;
    const auto again = Get("/currencies");
    // The raw texts are compared, not the parsed json, so a mere change in key order would fail as
    // well.
    EXPECT_EQ(again.result_text(), first.result_text());
    // The signature is the MD5 of the result text. A kept list must come with the signature of
    // that very text, which is why it is worked out afresh here.
    EXPECT_EQ(again.signature(), models::md5_hex(again.result_text()));

    // The path and the key let two of the changes below open the same encrypted file without going
    // through the handle.
    const std::string path = database().path();
    const std::string key = models::DB{}.getCryptoKey(account_);
    // The name of the one currency (or "" with none), as the list answers it.
    auto listed = [&] {
        auto a = Get("/currencies");
        EXPECT_EQ(a.api_status(), 0) << a.body;
        // Checked on every call, so a new list sent with the signature of the old one is caught
        // too.
        EXPECT_EQ(a.signature(), models::md5_hex(a.result_text()));
        return a.result().empty() ? std::string() : a.result()[0]["name"].get<std::string>();
    };
    struct Change {
        const char* how;
        std::string name;  // listed after it
        std::function<void()> make;
    };
    // The order matters: the first four rename the same row, each to a name of its own, so a stale
    // list shows the name before. The deletion must come last, as the others need the row.
    const Change changes[] = {
        {"through the API", "Philippine peso",
         [&] {
             auto u = Put("/currencies/" + id, json{{"name", "Philippine peso"}, {"code", "PHP"}, {"rate", 2}});
             EXPECT_EQ(u.api_status(), 0) << u.body;
         }},
        {"through the handle", "Handle peso",
         [&] { Sql("UPDATE currencies SET name = 'Handle peso' WHERE id = " + id); }},
        {"through another connection of the process", "Connection peso",
         [&] {
             // The file must already be there. Making a new one would let the update run against
             // the wrong database.
             auto c = db::Connection::open(path, key, {.create = false});
             // A failed ASSERT leaves only this lambda, not the test. The loop below therefore
             // asks for fatal failures after each change.
             ASSERT_TRUE(c) << c.error();
             ASSERT_TRUE((*c)->exec("UPDATE currencies SET name = 'Connection peso' WHERE id = " + id));
         }},
        {"by another program", "Program peso",
         [&] {
             // The key has to be given before anything else touches the encrypted file. The
             // timeout, in milliseconds, makes the program wait if another connection holds the
             // lock.
             const std::string sql = ".timeout 10000\nPRAGMA key = '" + key +
                                     "';\nUPDATE currencies SET name = 'Program peso' WHERE id = " + id + ";\n";
             FILE* p = ::popen(("sqlcipher '" + path + "' >/dev/null 2>&1").c_str(), "w");
             ASSERT_NE(p, nullptr);
             std::fputs(sql.c_str(), p);
             // Closing the pipe waits for the program to end, so its write is finished before the
             // list is asked for again.
             ASSERT_EQ(::pclose(p), 0) << "the sqlcipher program";
         }},
        {"a deletion through the API", "",
         [&] { EXPECT_EQ(Del("/currencies/" + id).api_status(), 0); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.how);
        const std::string before = listed();
        // Asked twice before the change, so that there is a kept list which could go stale.
        // Without this the check after the change would prove little.
        EXPECT_EQ(listed(), before);
        change.make();
        // When a change could not be made, the remaining ones would only report failures that
        // follow from it.
        if (HasFatalFailure()) return;
        EXPECT_EQ(listed(), change.name);
    }
}

// Follows one currency from creation to deletion, then a synchronised one. The steps build on each
// other: the deletion succeeds only once both uses are out of the way, and the notification
// depends on how many currencies are left.
TEST_F(CurrenciesTest, LifecycleAndMissingCurrencies) {
    auto c = Call("POST", "/currencies",
                  json{{"name", "Peso"}, {"code", "PHP"}, {"symbol", "P"}, {"rate", 1}}.dump());
    ASSERT_EQ(c.api_status(), 0) << c.body;
    EXPECT_FALSE(Notified("missing_currencies"));
    int64_t id = c.result()["id"];
    std::string path = "/currencies/" + std::to_string(id);

    auto u = Call("PUT", path, json{{"name", "Philippine peso"}, {"code", "PHP"}, {"rate", 2}}.dump());
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["name"], "Philippine peso");
    // An update keeps the UUID, although the request does not send it.
    EXPECT_EQ(u.result()["UUID"], c.result()["UUID"]);
    EXPECT_EQ(Get(path).result()["rate"], 2);
    EXPECT_EQ(Get("/currencies").result().size(), 1u);
    EXPECT_EQ(Get("/currencies/999").error_reason(), "Currency not found");
    EXPECT_EQ(
        Call("PUT", "/currencies/999", json{{"name", "X"}, {"code", "XXX"}, {"rate", 1}}.dump()).api_status(),
        1);

    // Used by a bank account, then by a cash register.
    Sql("INSERT INTO bank_accounts (currency_id) VALUES (" + std::to_string(id) + ")");
    EXPECT_EQ(Del(path).error_reason(), "Currency is used in bankaccounts");
    // A bank account marked as deleted no longer counts as use. If it did, the next refusal would
    // still name the bank accounts and not the cash registers.
    Sql("UPDATE bank_accounts SET deleted = '2024-01-01T00:00:00Z'");
    Sql("INSERT INTO cash_registers (currency_id) VALUES (" + std::to_string(id) + ")");
    EXPECT_EQ(Del(path).error_reason(), "Currency is used in cashregisters");
    // Clears the last use, so that the deletion below can go through.
    Sql("DELETE FROM cash_registers");

    // Deleting the last currency raises the notification.
    EXPECT_EQ(Del("/currencies/999").error_reason(), "record not found");
    auto d = Del(path);
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    // Without a server_id the row is gone from the table, not just marked.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies"), 0);
    // Has to stop the test when it fails, because at() throws for an id that is not there.
    ASSERT_TRUE(Notified("missing_currencies"));
    auto n = helpers::NotificationsSnapshot().at("missing_currencies");
    EXPECT_EQ(n.Type, "ERROR");
    EXPECT_EQ(n.Service, "currency");
    EXPECT_EQ(n.Caption, "Missing currencies");
    EXPECT_EQ(n.Message, "There is no currencies set");

    // A synchronised currency is soft-deleted.
    c = Call("POST", "/currencies", json{{"name", "Euro"}, {"code", "EUR"}, {"rate", 1}}.dump());
    // Creating a currency takes the notification away again.
    EXPECT_FALSE(Notified("missing_currencies"));
    Sql("UPDATE currencies SET server_id = 5");
    ASSERT_EQ(Del("/currencies/" + std::to_string(c.result()["id"].get<int64_t>())).api_status(), 0);
    // The row is still stored with its mark, while the list below leaves it out and answers an
    // empty array.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(Get("/currencies").result(), json::array());
}

// Reads the countries back through the API, so the tests compare what a client sees. Checks on the
// stored rows themselves use SQL beside it.
class CountriesTest : public LedgerTest {
  protected:
    // name -> (id, UUID) of every live row.
    std::map<std::string, std::pair<int64_t, std::string>> Rows() {
        // Keyed by name, so two rows of one name would show up as one. The tests therefore count
        // the rows by SQL as well.
        std::map<std::string, std::pair<int64_t, std::string>> out;
        auto list = Get("/countries");
        for (const auto& c : list.result()) out[c["name"]] = {c["id"], c["UUID"]};
        return out;
    }
    std::set<std::string> InUse() {
        std::set<std::string> out;
        auto list = Get("/countries?inuse=1");
        for (const auto& c : list.result()) out.insert(c["code"].get<std::string>());
        return out;
    }
};

TEST_F(CountriesTest, RefusalsAndEdits) {
    struct Case {
        json body;
        bool ok;
    };
    // The name must be there and the code must be two bytes long. Digits are accepted, so "12" is
    // the one case that passes. A number as the name fails in the decoding.
    const Case cases[] = {
        {{{"code", "XA"}}, false},
        {{{"name", "Xland"}, {"code", "X"}}, false},
        {{{"name", "Xland"}, {"code", "XAB"}}, false},
        {{{"name", 1}}, false},
        {{{"name", "Xland"}, {"code", "12"}}, true},
    };
    for (const auto& c : cases) {
        auto a = Call("POST", "/countries", c.body.dump());
        EXPECT_EQ(a.api_status(), c.ok ? 0 : 1) << c.body.dump();
        if (!c.ok) {
            EXPECT_FALSE(a.error_reason().empty());
        }
    }
    // Just the accepted case was stored, which also makes the id read below the id of that row.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM countries"), 1);

    int64_t id = SqlInt("SELECT id FROM countries");
    std::string path = "/countries/" + std::to_string(id);
    auto u = Call("PUT", path, json{{"name", "Yland"}, {"code", "YL"}, {"is_used", 1}}.dump());
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(Get(path).result()["name"], "Yland");
    // An update checks the length of the code as well, not only a creation.
    EXPECT_EQ(Call("PUT", path, json{{"name", "Yland"}, {"code", "Y"}}.dump()).api_status(), 1);
    EXPECT_EQ(Get("/countries/999").error_reason(), "record not found");
    EXPECT_EQ(InUse(), (std::set<std::string>{"YL"}));
    // The only country is marked as in use and is still listed, so inuse=0 means no filter rather
    // than the unused ones.
    EXPECT_EQ(Get("/countries?inuse=0").result().size(), 1u);

    // A country that a contact names can be deleted.
    Sql("INSERT INTO contacts (account_receivable_id) VALUES (0)");
    auto d = Del(path);
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM countries"), 0);
    EXPECT_EQ(Del(path).error_reason(), "record not found");
}

TEST_F(CountriesTest, RestoreOfAPhilippineCompany) {
    // Stored before: a user's own country, a renamed built-in one, and marks.
    Call("POST", "/countries", json{{"name", "Atlantis"}, {"code", "AT"}}.dump());
    // The name is a built-in one but code and marks are wrong. The restore finds rows by name, so
    // this row is to be corrected and not replaced.
    Call("POST", "/countries",
         json{{"name", "Finland"}, {"code", "XX"}, {"is_used", 1}, {"is_eu_member", 0}}.dump());
    int64_t finland = SqlInt("SELECT id FROM countries WHERE name = 'Finland'");

    auto r = Get("/countries/default");
    ASSERT_EQ(r.api_status(), 0) << r.error_reason();
    ASSERT_EQ(r.result().size(), 249u);
    EXPECT_EQ(r.result()[0]["name"], "Afghanistan");  // ordered by name
    // The mark set on Finland above is gone. Only the country of the company is left in use.
    EXPECT_EQ(InUse(), (std::set<std::string>{"PH"}));
    auto rows = Rows();
    EXPECT_FALSE(rows.contains("Atlantis"));
    EXPECT_EQ(rows.at("Finland").first, finland);  // kept its row, took the built-in values
    auto fi = Get("/countries/" + std::to_string(finland)).result();
    EXPECT_EQ(fi["code"], "FI");
    EXPECT_EQ(fi["is_eu_member"], 1);
    EXPECT_EQ(fi["is_used"], 0);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM countries WHERE is_eu_member = 1"), 27);

    // Marks set by users are undone; a renamed country comes back as a new row.
    int64_t spain = rows.at("Spain").first;
    // With its name changed the row no longer matches a built-in one. It is dropped like Atlantis,
    // and Spain is added with a new id.
    Call("PUT", "/countries/" + std::to_string(spain),
         json{{"name", "Espana"}, {"code", "ES"}, {"is_used", 1}}.dump());
    // The filter affects only the answer. One country is returned, and the next read shows that
    // all 249 were restored.
    auto again = Get("/countries/default?inuse=1");
    ASSERT_EQ(again.api_status(), 0);
    EXPECT_EQ(again.result().size(), 1u);
    auto after = Rows();
    EXPECT_EQ(after.size(), 249u);
    EXPECT_FALSE(after.contains("Espana"));
    EXPECT_NE(after.at("Spain").first, spain);

    // Two restores in a row: the same rows, ids and UUIDs.
    ASSERT_EQ(Get("/countries/default").api_status(), 0);
    // Compares names, ids and UUIDs together, so a restore that deleted and inserted everything
    // again would fail here.
    EXPECT_EQ(Rows(), after);
    // Counts the stored rows without any filter: the rows dropped by the restores are really gone,
    // not just marked as deleted.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM countries"), 249);
}

TEST_F(CountriesTest, RestoreOfAnEstonianCompanyAndDuplicates) {
    // The country of the company decides which countries are marked as in use after a restore.
    Sql("UPDATE companies SET country = 'EE'");
    // Two stored rows of one built-in name end as one row.
    Call("POST", "/countries", json{{"name", "Latvia"}, {"code", "LV"}}.dump());
    Call("POST", "/countries", json{{"name", "Latvia"}, {"code", "LV"}}.dump());
    // Of the two rows the one with the lower id is expected to survive, so it is noted before the
    // restore.
    int64_t first = SqlInt("SELECT min(id) FROM countries");
    ASSERT_EQ(Get("/countries/default").api_status(), 0);
    EXPECT_EQ(InUse(), (std::set<std::string>{"EE", "FI", "DE", "LV", "LT", "PL", "RU", "SE", "GB", "US"}));
    EXPECT_EQ(SqlInt("SELECT count(*) FROM countries WHERE name = 'Latvia'"), 1);
    EXPECT_EQ(SqlInt("SELECT id FROM countries WHERE name = 'Latvia'"), first);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM countries"), 249);

    // Without a company row: the Philippines.
    Sql("DELETE FROM companies");
    // The restore must not fail for want of a company. It also takes back the marks that the
    // Estonian restore has just set.
    ASSERT_EQ(Get("/countries/default").api_status(), 0);
    EXPECT_EQ(InUse(), (std::set<std::string>{"PH"}));
}

// Checks the built-in list itself, without a database or the API: its size, its order and the
// marks for each company country.
TEST(BuiltinCountries, ListAndInUseMarks) {
    auto list = services::GetDefaultCountries("PH");
    ASSERT_EQ(list.size(), 249u);
    std::set<std::string> codes;
    std::map<std::string, size_t> pos;
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].Code.size(), 2u);
        codes.insert(list[i].Code);
        pos[list[i].Name] = i + 1;  // the id in a new database
        // The entries are not stored yet, so they carry neither an id nor a UUID.
        EXPECT_EQ(list[i].ID, 0);
        EXPECT_TRUE(list[i].Sync.UUID.empty());
    }
    // A set drops repeats, so 249 codes out of 249 entries means that no code occurs twice.
    EXPECT_EQ(codes.size(), 249u);
    EXPECT_EQ(pos["Afghanistan"], 1u);
    EXPECT_EQ(pos["Aland Islands"], 249u);
    // The list is not strictly alphabetical. These neighbours pin the places where it departs from
    // that, because the position of an entry becomes its id in a new database; sorting the list
    // would shift those ids.
    EXPECT_EQ(pos["Cote d'Ivoire"], pos["Czech Republic"] + 1);
    EXPECT_EQ(pos["Reunion"], pos["Rwanda"] + 1);
    EXPECT_EQ(pos["Democratic Republic of the Congo"], pos["Congo"] + 1);
    EXPECT_EQ(pos["United Republic of Tanzania"], pos["Tajikistan"] + 1);
    EXPECT_EQ(pos["Thailand"], pos["United Republic of Tanzania"] + 1);
    EXPECT_EQ(pos["British Virgin Islands"], pos["Viet Nam"] + 1);
    EXPECT_EQ(pos["US Virgin Islands"], 243u);
    // The spellings are pinned as they stand. The restore matches rows by name, so a changed
    // spelling would replace the stored row by one with a new id, as happened with Spain above.
    EXPECT_TRUE(pos.contains("Saint Barthalemy"));
    EXPECT_TRUE(pos.contains("Heard Island and McDonald Mcdonald Islands"));

    struct Case {
        std::string country;
        std::set<std::string> used;
    };
    // An empty country and "ee" both get the Philippine marks: the comparison is case-sensitive,
    // and whatever it does not recognise falls back to PH.
    const Case cases[] = {{"EE", {"EE", "FI", "DE", "LV", "LT", "PL", "RU", "SE", "GB", "US"}},
                          {"PH", {"PH"}},
                          {"", {"PH"}},
                          {"ee", {"PH"}}};
    for (const auto& c : cases) {
        std::set<std::string> used;
        int eu = 0;
        for (const auto& country : services::GetDefaultCountries(c.country)) {
            if (country.IsUsed) used.insert(country.Code);
            // The mark is a number, so adding it up counts the members.
            eu += static_cast<int>(country.IsEUMember);
            // GB is in use for an Estonian company and is still not marked as an EU member. The
            // two marks are independent.
            if (country.Code == "GB") {
                EXPECT_EQ(country.IsEUMember, 0);
            }
        }
        EXPECT_EQ(used, c.used) << c.country;
        // The same 27 for every company country, as only the in-use marks depend on it.
        EXPECT_EQ(eu, 27);
    }
}

}  // namespace
}  // namespace tolva::test
