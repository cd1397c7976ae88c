// The key names are matched by: equal for one name in any letter case and
// any Unicode form, different for different names.
#include "api/helpers/name_key.h"

#include <gtest/gtest.h>

#include "tests/support/name_cases.h"

namespace tolva::test {
namespace {

TEST(NameKey, OneNameInAnyCaseAndFormHasOneKey) {
    for (const auto& c : NameCases()) {
        SCOPED_TRACE(c.stored);
        EXPECT_TRUE(helpers::SameName(c.stored, c.typed));
        EXPECT_EQ(helpers::NameKey(c.stored), helpers::NameKey(c.typed));
    }
    struct Case {
        std::string a, b;
    };
    const Case same[] = {
        {"ñ", "N\xCC\x83"},      // composed and decomposed
        {"Straße", "STRAẞE"},    // capital sharp s
        {"ΣΟΦΙΑ", "σοφια"},      // Greek
        {"Ǆemal", "ǆEMAL"},      // a title-case digraph
        {"Tallinn", "TALLINN"},  // ASCII
        {"", ""},
    };
    for (const auto& c : same) EXPECT_EQ(helpers::NameKey(c.a), helpers::NameKey(c.b)) << c.a;
}

TEST(NameKey, DifferentNamesKeepDifferentKeys) {
    struct Case {
        std::string a, b;
    };
    const Case different[] = {
        {"Parañaque", "Paranaque"},  // the tilde counts
        {"Pärnu", "Parnu"},
        {"Šiauliai", "Siauliai"},
        {"Sales", "Sales "},  // blanks count
    };
    for (const auto& c : different) EXPECT_FALSE(helpers::SameName(c.a, c.b)) << c.a;
}

TEST(NameKey, BytesThatAreNoUtf8MatchThemselves) {
    const std::string broken = "Caf\xE9 ABC";  // Latin-1, not UTF-8
    EXPECT_EQ(helpers::NameKey(broken), "caf\xE9 abc");
    EXPECT_TRUE(helpers::SameName(broken, "CAF\xE9 abc"));
}

}  // namespace
}  // namespace tolva::test
