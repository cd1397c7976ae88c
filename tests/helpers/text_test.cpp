#include "api/helpers/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "api/helpers/clock.h"
#include "api/helpers/uuid.h"

namespace tolva::helpers {
namespace {

TEST(Paging, PagesOfAHundredAtLeastOne) {
    struct Case {
        int64_t rows, pages;
    } cases[] = {{0, 1}, {1, 1}, {100, 1}, {101, 2}, {200, 2}, {201, 3}, {-5, 1}};
    for (const auto& c : cases) EXPECT_EQ(GetPagesCount(c.rows), c.pages) << c.rows;
}

TEST(Lists, FindAndRemove) {
    std::vector<std::string> words{"a", "b", "a"};
    auto f = Find(words, "a");
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.index, 0);
    EXPECT_EQ(Find(words, "b").index, 1);
    EXPECT_FALSE(Find(words, "c").found);
    EXPECT_FALSE(Find({}, "").found);
    EXPECT_TRUE(FindIntFromIntArray({3, 5, 8}, 5));
    EXPECT_FALSE(FindIntFromIntArray({3, 5, 8}, 4));
    EXPECT_EQ(RemoveIndexFromIntSlice({1, 2, 3, 4}, 1), (std::vector<int64_t>{1, 3, 4}));
    EXPECT_EQ(RemoveIndexFromIntSlice({1, 2}, 5), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(RemoveIndexFromFloatSlice({1.5, 2.5, 3.5}, 2), (std::vector<double>{1.5, 2.5}));
}

TEST(Text, NumbersOnly) {
    EXPECT_EQ(NumbersOnlyFromStr("TIN 123-45"), "12345");
    EXPECT_EQ(NumbersOnlyFromStr("no digits"), "");
    EXPECT_EQ(NumbersOnlyFromStr("٣ 7"), "7");  // only ASCII digits count
}

TEST(Text, SplitAtTheLastBlankWithinTheLimit) {
    struct Case {
        std::string text;
        int64_t max;
        std::string first, rest;
    } cases[] = {
        {"ABC DEF GHI", 9, "ABC DEF", "GHI"},
        {"ABC DEF GHI", 11, "ABC DEF", "GHI"},             // exactly maxLength long: split too
        {"ABC DEF GHI", 12, "ABC DEF GHI", ""},            // shorter: whole
        {"ABC DEFGHIJKLMNOP", 8, "ABC", "DEFGHIJKLMNOP"},  // the rest may be longer
        {"ABCDEFGHIJ", 4, "ABCD", "EFGHIJ"},               // no blank: hard cut
        {"ABCD", 0, "", "ABCD"},
        {"", 0, "", ""},
        {"PEÑA CRUZ", 3, "PE", "ÑA CRUZ"},  // the cut does not split Ñ
        {"PEÑA CRUZ", 4, "PEÑ", "A CRUZ"},
    };
    for (const auto& c : cases) {
        auto s = SplitStrFromSpaceMaxLength(c.text, c.max);
        EXPECT_EQ(s.first, c.first) << c.text << " / " << c.max;
        EXPECT_EQ(s.rest, c.rest) << c.text << " / " << c.max;
    }
}

TEST(Text, UpperCaseMapsLatinLettersBeyondAscii) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"dela Cruz, Juan", "DELA CRUZ, JUAN"},
        {"Peña Ñino", "PEÑA ÑINO"},            // Latin-1: ñ -> Ñ
        {"àéîõü ÿ ß ÷", "ÀÉÎÕÜ Ÿ ß ÷"},        // ÿ leaves its block; ß and ÷ have no capital
        {"µ", "Μ"},                            // micro sign -> Greek capital mu
        {"āăą ćč ĳ ı", "ĀĂĄ ĆČ Ĳ I"},          // Extended-A, even-capital runs; dotless i
        {"ĺľł ńň", "ĹĽŁ ŃŇ"},                  // odd-capital run
        {"ŋőœřšůűŷ źżž ſ", "ŊŐŒŘŠŮŰŶ ŹŻŽ S"},  // the last runs; long s
        {"ĸ ŉ ÀĀ", "ĸ ŉ ÀĀ"},                  // no capital, or already capital
        {"日本 ж", "日本 ж"},                  // other blocks stay
        {std::string("a\xC3") + "b\xFF", std::string("A\xC3") + "B\xFF"},  // broken UTF-8 kept
    };
    for (const auto& c : cases) EXPECT_EQ(UpperCase(c.in), c.out) << c.in;
}

TEST(Clock, InjectableAndRestorable) {
    using namespace std::chrono;
    system_clock::time_point fixed{seconds{1700000000}};
    SetClockForTests([fixed] { return fixed; });
    EXPECT_EQ(UnixNow(), 1700000000);
    EXPECT_EQ(Now(), fixed);
    SetClockForTests(nullptr);
    EXPECT_GT(UnixNow(), 1700000000);
}

TEST(UUID, ShapeAndTimeOrder) {
    using namespace std::chrono;
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::set<std::string> seen;
    std::string previous;
    for (int64_t t : {1400000000LL, 1400000001LL, 1600000000LL, 1700000000LL, 1700000001LL, 4000000000LL}) {
        SetClockForTests([t] { return system_clock::time_point{seconds{t}}; });
        for (int i = 0; i < 50; ++i) {
            std::string id = NewUUID();
            ASSERT_EQ(id.size(), 27u) << id;
            ASSERT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
            EXPECT_TRUE(seen.insert(id).second) << id;
            if (i == 0) {
                EXPECT_LT(previous, id) << "ids of a later second sort after";
            }
            if (i == 49) previous = *std::max_element(seen.begin(), seen.end());
        }
    }
    SetClockForTests(nullptr);
}

TEST(UUID, KnownPrefix) {
    using namespace std::chrono;
    // Second 0 after the epoch: the 4 leading zero bytes cap the value at
    // 2^128, which needs at most 22 base-62 digits: five leading zeros.
    SetClockForTests([] { return system_clock::time_point{seconds{1400000000}}; });
    EXPECT_EQ(NewUUID().substr(0, 5), "00000");
    SetClockForTests(nullptr);
}

}  // namespace
}  // namespace tolva::helpers
