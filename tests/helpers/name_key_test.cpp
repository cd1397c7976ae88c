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
        {"San Isidro", "SanIsidro"},  // a blank between words counts
    };
    for (const auto& c : different) EXPECT_FALSE(helpers::SameName(c.a, c.b)) << c.a;
}

// Blanks around a name, of any kind, are no part of it, and a run of them
// inside is one blank: each spelling is stored as the first and shares its key.
TEST(NameKey, BlanksAroundANameAndRunsInsideItMatchOneName) {
    const std::string spellings[] = {
        "San Isidro",
        " San Isidro",
        "San Isidro ",
        "\tSan Isidro\r\n",
        "\xC2\xA0San Isidro\xC2\xA0",  // no-break space
        "San\xC2\xA0Isidro",
        "\xE3\x80\x80San Isidro",  // ideographic space
        "San  Isidro",
        "San \t\xE2\x80\x83 Isidro",           // a run of blanks with an em space
        "\xE2\x80\xAFSan Isidro\xE2\x80\xA8",  // narrow no-break space, line separator
    };
    for (const auto& s : spellings) {
        SCOPED_TRACE(s);
        EXPECT_EQ(helpers::CleanName(s), "San Isidro");
        EXPECT_EQ(helpers::NameKey(s), "san isidro");
    }
    EXPECT_EQ(helpers::CleanName(" \xC2\xA0\t"), "");
    // Stored in NFC: the decomposed Ñ is composed, the letters keep their case.
    EXPECT_EQ(helpers::CleanName(" PARAN\xCC\x83"
                                 "AQUE "),
              "PARAÑAQUE");
    // A zero-width space is no white space: it stays.
    EXPECT_EQ(helpers::CleanName("San\xE2\x80\x8BIsidro"), "San\xE2\x80\x8BIsidro");
}

// A look-up that must find one record never picks between twins: it names
// the name and every record it matches.
TEST(NameIndex, ANameOfTwoRecordsIsRefusedNamingThem) {
    helpers::NameIndex index("Location");
    index.Add(4, "SAN ISIDRO TWIN");
    index.Add(7, "San Isidro Twin");
    index.Add(9, "Makati");
    EXPECT_EQ(index.One("makati "), 9);
    EXPECT_EQ(index.One("Taguig"), 0);
    auto twin = index.One("san isidro  twin");
    ASSERT_FALSE(twin);
    EXPECT_EQ(twin.error(),
              "Location \"san isidro  twin\" matches 2 records: \"SAN ISIDRO TWIN\" (id 4), \"San Isidro "
              "Twin\" (id 7)");
    EXPECT_EQ(index.Matches("San Isidro Twin").size(), 2u);
    // An empty cell names no record, not even one stored without a name.
    index.Add(11, "");
    EXPECT_EQ(index.One(""), 0);
    EXPECT_EQ(index.One(" \t"), 0);
}

TEST(NameKey, BytesThatAreNoUtf8MatchThemselves) {
    const std::string broken = "Caf\xE9 ABC";  // Latin-1, not UTF-8
    EXPECT_EQ(helpers::NameKey(broken), "caf\xE9 abc");
    EXPECT_TRUE(helpers::SameName(broken, "CAF\xE9 abc"));
}

}  // namespace
}  // namespace tolva::test
