// How an error is answered by its kind: a refusal and a missing row with
// their own text, a storage fault with a fixed text while its cause goes to
// the log only.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "api/helpers/log.h"
#include "tests/core/core_fixture.h"

namespace tolva::test {
namespace {

std::string LogTextForErrors() {
    helpers::FlushLog();
    std::ifstream in(helpers::LogFilePath());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ErrorAnswerTest : public CoreTest {};

TEST_F(ErrorAnswerTest, RefusalsAndMissingRowsAnswerTheirOwnText) {
    ASSERT_EQ(Post("/configuration", {{"name", "kept"}, {"value", "1"}}).api_status(), 0);
    const std::pair<Answer, std::string> cases[] = {
        {Post("/configuration", {{"name", ""}}), "Configuration name is mandatory"},
        {Post("/configuration", {{"name", "Bad!"}}),
         "Configuration name has unsupported characters (must be a-z 0-9)"},
        {Get("/configuration/unknown"), "record not found"},
        {Post("/configuration", {{"name", 5}}), ""},  // the decoder's text, whatever it says
    };
    for (const auto& [a, reason] : cases) {
        EXPECT_EQ(a.api_status(), 1) << a.body;
        if (!reason.empty()) {
            EXPECT_EQ(a.error_reason(), reason);
        }
        EXPECT_NE(a.error_reason(), "Database error");
    }
}

TEST_F(ErrorAnswerTest, AStorageFaultAnswersAFixedTextAndLogsItsCause) {
    ASSERT_EQ(Post("/configuration", {{"name", "kept"}, {"value", "1"}}).api_status(), 0);
    Sql("ALTER TABLE configurations RENAME TO configurations_gone");
    const Answer answers[] = {Get("/configuration"), Get("/configuration/kept"),
                              Post("/configuration", {{"name", "other"}}),
                              Put("/configuration/kept", {{"value", "2"}}), Del("/configuration/kept")};
    for (const auto& a : answers) {
        EXPECT_EQ(a.api_status(), 1) << a.body;
        EXPECT_EQ(a.error_reason(), "Database error");
        EXPECT_EQ(a.body.find("configurations"), std::string::npos) << a.body;
    }
    EXPECT_NE(LogTextForErrors().find("Storage fault: no such table: configurations"), std::string::npos);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM configurations_gone"), 1);
}

}  // namespace
}  // namespace tolva::test
