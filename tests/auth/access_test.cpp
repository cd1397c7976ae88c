// HasRight, the module maps and the path-to-module rule as tables.
#include "api/access/access.h"

#include <gtest/gtest.h>

#include <set>

#include "api/access/entities.h"
#include "api/crypto/password.h"
#include "api/http/middlewares.h"
#include "api/models/modules.h"

namespace tolva {
namespace {

// Each test checks one part of the access rules by feeding it small inputs and comparing the
// answer. A check starts from three setters on an Access object, for rights, user and creator, and
// HasRight then turns path and action into success or an exact error text. The later tests cover
// what such a check builds on: which entity a path asks for, which letter a request method becomes
// and which modules a family offers. The last one covers password hashing.
TEST(HasRight, RightsTextsAndActionLetters) {
    // User and creator default to 0, so rows that leave them out compare equal ids; only the owner
    // rows set them.
    struct Case {
        std::string rights, path, action;
        int64_t user = 0, creator = 0;
        std::string error;  // "" allows; "json" any parser message
    };
    // The rights text is read in pairs, an action letter followed by a scope. "VXEX" grants V and
    // E, so A is denied; "XAEX" reads as XA and EX, so its A grants nothing; the five letters of
    // "AXEXV" leave half a pair and fail as a format error. Scope O asks for the creator: user 7
    // is refused against creator 0 and passes against creator 7. Empty rights allow everything
    // here, even the action "?".
    const Case cases[] = {
        {"", "/anything", "V"},
        {"", "/anything", "?"},
        {R"({"Accounts":"VXEX"})", "/accounts", "V"},
        {R"({"Accounts":"VXEX"})", "/accounts", "E"},
        {R"({"Accounts":"VXEX"})", "/accounts", "A", 0, 0, "Access is denied. Please check user rights"},
        {R"({"Accounts":"VXEX"})", "/invoices", "V", 0, 0, "Access is not allowed"},
        {R"({"Accounts":"VXEX"})", "/accounts", "Q", 0, 0, "Action is unknown"},
        {R"({"Accounts":"VXEX"})", "/accounts", "VV", 0, 0, "Action is unknown"},
        {R"({"Accounts":"VXEX"})", "/accounts", "", 0, 0, "Action is unknown"},
        {R"({"Accounts":"AXEXV"})", "/accounts", "A", 0, 0, "Access right format error"},
        {R"({"Accounts":"AXEX"})", "/accounts", "a", 0, 0, "Access is denied. Please check user rights"},
        {R"({"Accounts":"XAEX"})", "/accounts", "A", 0, 0, "Access is denied. Please check user rights"},
        {R"({"Accounts":"AZ"})", "/accounts", "A", 0, 0, "Access is denied. Unknown owner right"},
        {R"({"Accounts":"EO"})", "/accounts", "E", 7, 0, "Access is denied. Resource is not created by you"},
        {R"({"Accounts":"EO"})", "/accounts", "E", 7, 7},
        {R"({"Accounts":"CXUX"})", "/accounts", "U"},
        {"rights", "/accounts", "V", 0, 0, "json"},
        {R"(["Accounts"])", "/accounts", "V", 0, 0, "json"},
    };
    // A new Access for each row keeps the creator and user of one row out of the next.
    for (const auto& c : cases) {
        access::Access acc;
        acc.SetAccess(c.rights);
        acc.SetUser(c.user);
        acc.SetCreator(c.creator);
        auto r = acc.HasRight(c.path, c.action);
        std::string what = c.rights + " " + c.path + " " + c.action;
        if (c.error.empty()) {
            // The streamed error is evaluated only when the assertion fails, which is when r does
            // hold an error.
            EXPECT_TRUE(r) << what << ": " << r.error();
        } else {
            // ASSERT leaves the test here, so error() below is not read from a successful result.
            ASSERT_FALSE(r) << what;
            // The wording of a parse failure belongs to the JSON parser, so only its presence is
            // checked.
            if (c.error != "json")
                EXPECT_EQ(r.error(), c.error) << what;
            else
                EXPECT_FALSE(r.error().empty());
        }
    }
}

// HasRight uses up the creator: the same call passes once and is refused the second time. The
// rights stay in force, as the second refusal still comes from the owner rule. A caller has to set
// the creator before each check that depends on it.
TEST(HasRight, CreatorCountsForOneCheckOnly) {
    access::Access acc;
    acc.SetAccess(R"({"Invoice":"EO"})");
    acc.SetUser(3);
    acc.SetCreator(3);
    EXPECT_TRUE(acc.HasRight("/invoices/4", "E"));
    EXPECT_EQ(acc.HasRight("/invoices/4", "E").error(), "Access is denied. Resource is not created by you");
}

// Every route family's entity is one the rights editor offers, and the
// editor offers no entity that no route asks for.
TEST(HasRight, RouteEntitiesAreTheAccessMap) {
    auto map = access::GetAccessMap();
    // A set, because several segments can ask for one entity, as customers and vendors both do for
    // Contact.
    std::set<std::string> asked;
    for (const auto& r : access::RouteEntities()) {
        asked.insert(std::string(r.entity));
        EXPECT_TRUE(map.count(std::string(r.entity))) << r.segment << " -> " << r.entity;
    }
    // The reverse direction: an entity in the map that no route asked for fails here.
    for (const auto& [entity, label] : map) EXPECT_TRUE(asked.count(entity)) << entity << " of no route";
}

TEST(Modules, MapsAndTheirUnions) {
    // The family counts are sums: 31 + 2 = 33 and 14 + 2 = 16, which also shows that no system
    // module is repeated in either list. An unknown family gets the 2 system modules alone. Adding
    // a module means changing its own count and the family's.
    EXPECT_EQ(models::SystemModules().size(), 2u);
    EXPECT_EQ(models::AccountingModules().size(), 31u);
    EXPECT_EQ(models::PayrollModules().size(), 14u);
    EXPECT_EQ(models::GetModules("accounting").size(), 33u);
    EXPECT_EQ(models::GetModules("payroll").size(), 16u);
    EXPECT_EQ(models::GetModules("anything").size(), 2u);

    struct Case {
        std::string family, module;
        bool present, admin_only;
    };
    // A module missing from the family reports admin_only as false, so that flag means something
    // only together with present.
    const Case cases[] = {
        {"accounting", "accountingyears", true, true},
        {"accounting", "cashregisters", true, true},
        {"accounting", "invoices", true, false},
        {"accounting", "company", true, true},
        {"accounting", "users", true, false},
        {"accounting", "payroll", false, false},
        {"payroll", "payroll", true, false},
        {"payroll", "time_attendance", true, false},
        {"payroll", "company", true, true},
        {"payroll", "invoices", false, false},
        {"system", "users", true, false},
        {"system", "", false, false},
    };
    for (const auto& c : cases) {
        auto m = models::ContainsModule(models::GetModules(c.family), c.module);
        EXPECT_EQ(m.present, c.present) << c.family << " " << c.module;
        EXPECT_EQ(m.admin_only, c.admin_only) << c.family << " " << c.module;
    }
}

TEST(Modules, PathsMethodsAndEntities) {
    struct Case {
        std::string path, module, entity;
    };
    // The first segment names the module, except that after "reports" the second one does, with
    // its letter case kept. A number there is an id, so "/reports/12" stays with reports, while
    // "confirm" and "list" become the module but leave the entity at Reports. A segment without an
    // entity of its own gets its first letter raised: "nosuchthing" gives "Nosuchthing".
    const Case cases[] = {
        {"/accounts", "accounts", "Accounts"},
        {"/accounts/3", "accounts", "Accounts"},
        {"/reports/ssc", "ssc", "SSContribution"},
        {"/invoices/7", "invoices", "Invoice"},
        {"/customers", "customers", "Contact"},
        {"/vendors/2", "vendors", "Contact"},
        {"/journalentries/confirm/4", "journalentries", "JournalEntry"},
        {"/salesreceipt", "salesreceipt", "SalesReceipt"},
        {"/reports/PH-BIR-1601C/2024/3", "PH-BIR-1601C", "WithHoldingTax"},
        {"/reports/phpagibig/mcl/2024/3", "phpagibig", "PhPagIbig"},
        {"/reports/sspayment/2024", "sspayment", "SSContribution"},
        {"/nosuchthing/1", "nosuchthing", "Nosuchthing"},
        {"/reports", "reports", "Reports"},
        {"/reports/12", "reports", "Reports"},
        {"/reports/confirm/12", "confirm", "Reports"},
        {"/reports/list/all", "list", "Reports"},
        {"/", "", ""},
        {"/users/1/x", "users", "Users"},
        {"/stats", "stats", "Stats"},
        {"/vatreturns", "vatreturns", "Vatreturns"},
        {"/expensereports/confirm/2", "expensereports", "ExpenseReport"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        auto m = api::ModuleOfPath(c.path);
        EXPECT_EQ(m.module, c.module) << c.path;
        EXPECT_EQ(m.entity, c.entity) << c.path;
    }
    EXPECT_EQ(api::RequestMethodToAction("GET"), "V");
    EXPECT_EQ(api::RequestMethodToAction("PUT"), "E");
    EXPECT_EQ(api::RequestMethodToAction("POST"), "A");
    EXPECT_EQ(api::RequestMethodToAction("DELETE"), "D");
    // A method without an action gives an empty string, which HasRight answers with "Action is
    // unknown" once rights are set.
    EXPECT_EQ(api::RequestMethodToAction("OPTIONS"), "");
}

TEST(Passwords, HashesVerifyAndLongPasswordsAreRefused) {
    // Cost 4 is the lowest that bcrypt accepts and keeps the test quick.
    auto h = helpers::HashPassword("correct horse", 4);
    ASSERT_TRUE(h) << h.error();
    EXPECT_TRUE(helpers::CheckPassword("correct horse", *h));
    EXPECT_FALSE(helpers::CheckPassword("correct horsE", *h));
    // A stored value that is no hash counts as a mismatch, not as an error.
    EXPECT_FALSE(helpers::CheckPassword("correct horse", "plain"));
    auto ten = helpers::HashPassword("correct horse");
    ASSERT_TRUE(ten);
    // The seven characters hold the bcrypt variant and the cost, so this pins the default cost at
    // 10.
    EXPECT_EQ(ten->substr(0, 7), "$2a$10$");

    // Bcrypt uses no more than 72 bytes of a password, so 72 and 73 are the two sides of the
    // limit.
    std::string p72(72, 'k'), p73 = p72 + "k";
    auto at72 = helpers::HashPassword(p72, 4);
    ASSERT_TRUE(at72);
    EXPECT_TRUE(helpers::CheckPassword(p72, *at72));
    EXPECT_FALSE(helpers::HashPassword(p73, 4));
    EXPECT_FALSE(helpers::CheckPassword(p73, *at72));  // would match if cut at 72
    // The explicit length 9 keeps the zero byte and the text after it in the string. Bcrypt
    // implementations that take C strings would stop at "ab", so such a password is refused.
    EXPECT_FALSE(helpers::HashPassword(std::string("ab\0cdefgh", 9), 4));
}

}  // namespace
}  // namespace tolva
