// One thing in the office is one record: every route that stores a record
// found by its name refuses a second one of the same name in any case,
// Unicode form or blanks, on create and on rename; stores the name without
// blanks around it, with one blank between words and in NFC; and an edit is
// refused only for what it changes, so that a record holding an older long
// text, or a twin received from another machine, stays editable.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/core/core_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// A route family (POST path, PUT path/{id}) of records found by name.
struct NamedRoute {
    std::string path;
    json body;  // a valid record but for its name
    std::string other;
    json other_value;  // another field and a new value for it
    std::string table;
    std::string what;       // the refusal's word for the record
    std::string empty_why;  // the refusal of a name of blanks
};

const std::vector<NamedRoute>& Routes() {
    static const std::vector<NamedRoute> routes = {
        {"/location", json::object(), "address", "Ayala Avenue 1", "locations", "Location", "Missing name"},
        {"/department", json::object(), "description", "Back office", "departments", "Department",
         "Department name is required"},
        {"/deduction",
         {{"type", ""}},
         "type",
         "SSS",
         "deductions",
         "Deduction type",
         "Deduction name is mandatory"},
        {"/deminimisgroups",
         {{"type", "A"}, {"is_taxable", 0}},
         "is_taxable",
         1,
         "deminimis_groups",
         "De minimis group",
         "Name is mandatory"},
        {"/units", {{"plural", "boxes"}}, "plural", "crates", "units", "Unit", "Unit name is mandatory"},
        {"/productgroup", json::object(), "description", "Shelf goods", "product_groups", "Product group",
         "Product group name is required"},
    };
    return routes;
}

// "Parañaque Dup" typed again: in capitals, decomposed, with blanks around
// it of every kind, and with a doubled or a no-break blank inside.
const std::vector<std::string>& TwinSpellings() {
    static const std::vector<std::string> twins = {
        "PARAÑAQUE DUP",
        "Paran\xCC\x83"
        "aque Dup",         // N + combining tilde
        " Parañaque Dup",   // leading blank
        "Parañaque Dup ",   // trailing blank
        "\tParañaque Dup",  // tab
        "Parañaque\xC2\xA0"
        "Dup",                           // no-break space inside
        "Parañaque Dup\xC2\xA0",         // no-break space at the end
        "\xE3\x80\x80PARAÑAQUE DUP",     // ideographic space
        "Parañaque  Dup",                // doubled blank
        "Parañaque \t\xE3\x80\x80 Dup",  // a run of mixed blanks
    };
    return twins;
}

class NamesTest : public CoreTest {
  protected:
    json Body(const NamedRoute& r, const std::string& name) {
        json b = r.body;
        b["name"] = name;
        return b;
    }
    int64_t Create(const NamedRoute& r, const std::string& name) {
        auto a = Post(r.path, Body(r, name));
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
    }
    int64_t Live(const NamedRoute& r) {
        return SqlInt("SELECT count(*) FROM " + r.table + " WHERE deleted IS NULL");
    }
    std::string NameOf(const NamedRoute& r, int64_t id) {
        auto a = Get(r.path + "/" + std::to_string(id));
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return a.api_status() == 0 ? a.result()["name"].get<std::string>() : std::string();
    }
    // A row as the synchronisation stores it: whatever its name.
    int64_t Received(const NamedRoute& r, const std::string& name) {
        Sql("INSERT INTO " + r.table + " (name) VALUES ('" + name + "')");
        return SqlInt("SELECT max(id) FROM " + r.table);
    }
};

TEST_F(NamesTest, ATwinInAnyCaseFormOrBlanksIsRefusedOnCreateAndRename) {
    for (const auto& r : Routes()) {
        SCOPED_TRACE(r.path);
        const int64_t first = Create(r, "Parañaque Dup");
        const std::string refusal = r.what + " \"Parañaque Dup\" already exists";
        for (const auto& twin : TwinSpellings()) {
            SCOPED_TRACE(twin);
            auto a = Post(r.path, Body(r, twin));
            EXPECT_EQ(a.api_status(), 1) << a.body;
            EXPECT_EQ(a.error_reason(), refusal);
        }
        EXPECT_EQ(Live(r), 1);

        // A rename onto the name is refused and changes nothing; a record
        // renamed to its own name in capitals keeps its place.
        const int64_t second = Create(r, "Sucat");
        json rename = Body(r, "parañaque dup ");
        rename["id"] = second;
        auto a = Put(r.path + "/" + std::to_string(second), rename);
        EXPECT_EQ(a.api_status(), 1) << a.body;
        EXPECT_EQ(a.error_reason(), refusal);
        EXPECT_EQ(NameOf(r, second), "Sucat");
        auto own = Put(r.path + "/" + std::to_string(first), Body(r, "PARAÑAQUE DUP"));
        EXPECT_EQ(own.api_status(), 0) << own.body;
        EXPECT_EQ(NameOf(r, first), "PARAÑAQUE DUP");

        // A deleted record's name is free again.
        EXPECT_EQ(Del(r.path + "/" + std::to_string(first)).api_status(), 0);
        EXPECT_NE(Create(r, "Parañaque Dup"), 0);
        EXPECT_EQ(Live(r), 2);
    }
}

TEST_F(NamesTest, ANameIsStoredWithoutBlanksAroundItOneBlankInsideAndInNfc) {
    for (const auto& r : Routes()) {
        SCOPED_TRACE(r.path);
        const int64_t id = Create(r,
                                  "\xC2\xA0 Dasmarin\xCC\x83"
                                  "as\t\tBodega\xE3\x80\x80");
        EXPECT_EQ(NameOf(r, id), "Dasmariñas Bodega");
        EXPECT_EQ(SqlInt("SELECT count(*) FROM " + r.table + " WHERE name = 'Dasmariñas Bodega'"), 1);
        // A name of blanks alone is no name.
        auto a = Post(r.path, Body(r, "\xC2\xA0 \t"));
        EXPECT_EQ(a.api_status(), 1) << a.body;
        EXPECT_EQ(a.error_reason(), r.empty_why);
        EXPECT_EQ(Live(r), 1);
    }
}

// Rows stored before the rules (a twin pair received from other machines, a
// name of 300 characters) are edited in another field, their names stored
// clean; changing the name itself is held to the rules.
TEST_F(NamesTest, AnEditRefusesOnlyWhatItChanges) {
    const std::string long_name(300, 'L');
    for (const auto& r : Routes()) {
        SCOPED_TRACE(r.path);
        const int64_t lower = Received(r, "san isidro twin");
        const int64_t upper = Received(r, "SAN ISIDRO TWIN ");
        const int64_t long_id = Received(r, long_name);
        const std::tuple<int64_t, std::string, std::string> rows[] = {
            {lower, "san isidro twin", "san isidro twin"},
            {upper, "SAN ISIDRO TWIN ", "SAN ISIDRO TWIN"},
            {long_id, long_name, long_name}};
        for (const auto& [id, name, stored] : rows) {
            json b = Body(r, name);
            b[r.other] = r.other_value;
            auto a = Put(r.path + "/" + std::to_string(id), b);
            EXPECT_EQ(a.api_status(), 0) << a.body.substr(0, 300);
            EXPECT_EQ(Get(r.path + "/" + std::to_string(id)).result()[r.other], r.other_value);
            EXPECT_EQ(NameOf(r, id), stored);  // not checked, stored clean
        }
        // The upper-case twin renamed in another case of the same name is
        // still the other's twin; a longer name is still too long.
        auto twin = Put(r.path + "/" + std::to_string(upper), Body(r, "San Isidro Twin"));
        EXPECT_EQ(twin.api_status(), 1);
        EXPECT_EQ(twin.error_reason(), r.what + " \"san isidro twin\" already exists");
        auto longer = Put(r.path + "/" + std::to_string(long_id), Body(r, long_name + "x"));
        EXPECT_EQ(longer.api_status(), 1);
        EXPECT_EQ(longer.error_reason(), "name is too long (at most 255 characters)");
        // A new record of the pair's name is refused.
        auto again = Post(r.path, Body(r, "San Isidro Twin"));
        EXPECT_EQ(again.api_status(), 1);
        EXPECT_EQ(again.error_reason(), r.what + " \"san isidro twin\" already exists");
    }
}

TEST_F(NamesTest, TheCompanyProfileWithAnOlderLongNameTakesAnotherPhone) {
    ASSERT_EQ(Post("/company", {{"name", "Acme"}, {"country", "PH"}, {"phone", "555"}}).api_status(), 0);
    const std::string long_name(280, 'N');
    Sql("UPDATE companies SET name = '" + long_name + "'");
    json profile = Get("/company").result();
    profile["phone"] = "02 8123 4567";
    auto a = Post("/company", profile);
    ASSERT_EQ(a.api_status(), 0) << a.body.substr(0, 300);
    EXPECT_EQ(Get("/company").result()["phone"], "02 8123 4567");
    EXPECT_EQ(Get("/company").result()["name"], long_name);
    profile["name"] = long_name + "x";
    auto longer = Post("/company", profile);
    EXPECT_EQ(longer.api_status(), 1);
    EXPECT_EQ(longer.error_reason(), "name is too long (at most 255 characters)");
}

// Two users whose names differ only by case (stored before the rule) are
// edited as they are; a new user of that name, or a rename onto it, is
// refused.
TEST_F(NamesTest, UsersDifferingOnlyByCaseStayEditable) {
    Sql("INSERT INTO users (username, userpass, userrights) VALUES ('maria', 'x', '{}')");
    const int64_t lower = SqlInt("SELECT max(id) FROM users");
    Sql("INSERT INTO users (username, userpass, userrights) VALUES ('MARIA', 'x', '{}')");
    const int64_t upper = SqlInt("SELECT max(id) FROM users");
    for (auto [id, name] : {std::pair{lower, "maria"}, std::pair{upper, "MARIA"}}) {
        SCOPED_TRACE(name);
        auto a = Put("/users/" + std::to_string(id),
                     {{"username", name}, {"userpass", "a new password"}, {"userpass2", "a new password"}});
        EXPECT_EQ(a.api_status(), 0) << a.body;
        EXPECT_NE(SqlInt("SELECT count(*) FROM users WHERE userpass <> 'x' AND id = " + std::to_string(id)),
                  0);
    }
    auto renamed = Put("/users/" + std::to_string(upper), {{"username", "Maria"}});
    EXPECT_EQ(renamed.api_status(), 1);
    EXPECT_EQ(renamed.error_reason(), "Username is already taken");
    auto created =
        Post("/users", {{"username", "MARIA"}, {"userpass", "12345678"}, {"userpass2", "12345678"}});
    EXPECT_EQ(created.api_status(), 1);
    EXPECT_EQ(created.error_reason(), "Username is already taken");
}

// Names an older version stored unclean: an edit that sends the clean form
// (or the name as it was, with another field) stores the clean form,
// unchecked against a twin stored before the rule; the row's name key is
// the same.
TEST_F(NamesTest, AnEditStoresTheCleanFormOfAnOlderUncleanName) {
    const std::pair<std::string, std::string> names[] = {
        {"Cebu  Branch", "Cebu Branch"},
        {"Dasmarin\xCC\x83"
         "as",
         "Dasmariñas"},
        {"Sucat\xC2\xA0", "Sucat"},
        {" Taguig\tOffice", "Taguig Office"},
    };
    for (const auto& r : Routes()) {
        SCOPED_TRACE(r.path);
        for (const auto& [unclean, clean] : names) {
            SCOPED_TRACE(clean);
            const int64_t id = Received(r, unclean);
            auto a = Put(r.path + "/" + std::to_string(id), Body(r, clean));
            ASSERT_EQ(a.api_status(), 0) << a.body;
            EXPECT_EQ(NameOf(r, id), clean);
            EXPECT_EQ(SqlInt("SELECT count(*) FROM " + r.table + " WHERE id = " + std::to_string(id) +
                             " AND name = '" + clean + "'"),
                      1);
            // A new record of the name is its twin.
            EXPECT_EQ(Post(r.path, Body(r, unclean)).api_status(), 1);
        }
        // A twin pair stored before the rule: the unclean one is cleaned all the same.
        const int64_t first = Received(r, "Pasig Yard");
        const int64_t second = Received(r, "Pasig  Yard");
        auto a = Put(r.path + "/" + std::to_string(second), Body(r, "Pasig Yard"));
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(NameOf(r, second), "Pasig Yard");
        EXPECT_EQ(NameOf(r, first), "Pasig Yard");
    }
}

}  // namespace
}  // namespace tolva::test
