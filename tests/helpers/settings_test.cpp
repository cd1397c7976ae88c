/*
 * Checks how settings are loaded from settings.json and how the keys of a .env file reach the
 * process environment, with real files in temporary folders. The settings tests write a file, load
 * it, then compare the process-wide settings and often the file left on disk; the fixture puts
 * defaults back after each test because those settings outlive it. The .env tests share the
 * environment in the same way, so they keep apart by using different key names.
 */
#include "api/helpers/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include "api/helpers/nlohmann_json.h"

#include "api/helpers/dotenv.h"
#include "tests/helpers/temp_dir.h"

namespace tolva::helpers {
namespace {

using tolva::testing::TempDir;

// The cast matters for bytes above 127: where char is signed they would reach std::isalnum as
// negative values, for which its behaviour is undefined.
bool AlnumOfLength(const std::string& s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

class SettingsTest : public ::testing::Test {
  protected:
    void TearDown() override { SetSettings(DefaultSettings()); }
    TempDir tmp;
};

TEST_F(SettingsTest, ShippedSecretsHaveTheirShapes) {
    Settings d = DefaultSettings();
    EXPECT_TRUE(AlnumOfLength(d.jwt_secret, 20));
    EXPECT_TRUE(AlnumOfLength(d.service_key, 20));
    EXPECT_TRUE(AlnumOfLength(d.qr_key, 20));
    // For the PIN key and its IV only the length is checked, not the alphabet.
    EXPECT_EQ(d.pin_key.size(), 24u);
    EXPECT_EQ(d.pin_iv.size(), 16u);
    EXPECT_TRUE(AlnumOfLength(d.db_key_suffix, 32));
    // The shared keys are the same everywhere; the signing key never is.
    Settings again = DefaultSettings();
    EXPECT_EQ(again.service_key, d.service_key);
    EXPECT_EQ(again.qr_key, d.qr_key);
    EXPECT_EQ(again.pin_key, d.pin_key);
    EXPECT_NE(again.jwt_secret, d.jwt_secret);
    EXPECT_TRUE(AlnumOfLength(GetSettings().jwt_secret, 20));  // before any load too
}

// Each installation signs its tokens with a key of its own, made once and
// kept in the file; a file without one, or with the key that every
// installation once shared, gets one and keeps everything else.
TEST_F(SettingsTest, EachInstallationHasItsOwnSigningKey) {
    // Reads the key from the file, not from memory. An absent key gives "", which cannot equal a
    // 20-character key, so a key that was made but not stored shows up as a mismatch.
    auto key_in = [](TempDir& dir) {
        return nlohmann::json::parse(dir.read("settings.json")).value("jwt_secret", "");
    };
    TempDir other;
    ASSERT_TRUE(LoadSettings(tmp.path()));
    std::string first = GetSettings().jwt_secret;
    ASSERT_TRUE(LoadSettings(other.path()));
    std::string second = GetSettings().jwt_secret;
    EXPECT_TRUE(AlnumOfLength(first, 20));
    EXPECT_NE(first, second);
    EXPECT_EQ(key_in(tmp), first);
    // The settings in memory now hold the key of the other folder, so getting the first key back
    // proves that it came from the file.
    ASSERT_TRUE(LoadSettings(tmp.path()));  // the next start reads the same key
    EXPECT_EQ(GetSettings().jwt_secret, first);

    // The three cases are no key at all, the once shared key and an empty key. Each non-empty
    // fragment ends in a comma, so it can be put in front of "api_address" and the text remains
    // valid JSON.
    for (const std::string& held : {std::string(), std::string(R"("jwt_secret":"Tq7Lm2Xw9Rb4Kz1Hn8Vd",)"),
                                    std::string(R"("jwt_secret":"",)")}) {
        SCOPED_TRACE(held);
        tmp.write("settings.json", "{" + held + R"("api_address":"127.0.0.1:18080","something_else":[1,2]})");
        ASSERT_TRUE(LoadSettings(tmp.path()));
        std::string made = GetSettings().jwt_secret;
        EXPECT_TRUE(AlnumOfLength(made, 20)) << made;
        EXPECT_NE(made, "Tq7Lm2Xw9Rb4Kz1Hn8Vd");
        EXPECT_EQ(GetSettings().api_address, "127.0.0.1:18080");
        auto j = nlohmann::json::parse(tmp.read("settings.json"));
        EXPECT_EQ(j.value("jwt_secret", ""), made);
        // The list {1, 2} becomes the JSON array [1,2]; nlohmann::json makes an object only from a
        // list of pairs that start with a text. The unknown key has to survive the rewrite that
        // stores the new signing key.
        EXPECT_EQ(j.at("something_else"), nlohmann::json({1, 2}));
        EXPECT_EQ(j.at("api_address"), "127.0.0.1:18080");
        struct stat st {};
        ASSERT_EQ(::stat(tmp.file("settings.json").c_str(), &st), 0);
        // st_mode also holds the file type, so the mask keeps just the permission bits. 0600 lets
        // the owner read and write and gives nothing to group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // With a good key now in the file, a further load must keep it; making another would
        // invalidate tokens signed with the first.
        ASSERT_TRUE(LoadSettings(tmp.path()));
        EXPECT_EQ(GetSettings().jwt_secret, made);
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
    EXPECT_EQ(entries, 1);  // no temporary or lock file left behind
}

TEST_F(SettingsTest, MissingFileIsWrittenWithTheDefaultsForTheOwnerOnly) {
    ASSERT_TRUE(LoadSettings(tmp.path()));
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto j = nlohmann::json::parse(tmp.read("settings.json"));
    // The signing key is left out of the comparisons below, since DefaultSettings makes a
    // different one on each call.
    Settings d = DefaultSettings();
    EXPECT_EQ(j.at("api_address"), d.api_address);
    EXPECT_EQ(j.at("db_key_suffix"), d.db_key_suffix);
    EXPECT_EQ(j.at("http_threads"), d.http_threads);
    EXPECT_EQ(GetSettings().db_key_suffix, d.db_key_suffix);
    // Nothing but the file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(SettingsTest, MissingKeysTakeTheirDefaultsAndUnknownKeysAreIgnored) {
    // The file brings a signing key of its own, so the load has none to add. A null sync_url
    // counts as missing and takes the default, while the text in malloc_arenas raises no type
    // error because that key is not read.
    tmp.write("settings.json",
              R"({"api_address":"127.0.0.1:18080","jwt_secret":"abcdefghij0123456789","http_threads":12,)"
              R"("something_else":[1,2],"sync_url":null,"malloc_arenas":"eight"})");
    ASSERT_TRUE(LoadSettings(tmp.path()));
    const Settings& s = GetSettings();
    Settings d = DefaultSettings();
    EXPECT_EQ(s.api_address, "127.0.0.1:18080");
    EXPECT_EQ(s.jwt_secret, "abcdefghij0123456789");
    EXPECT_EQ(s.http_threads, 12);
    EXPECT_EQ(s.sync_url, d.sync_url);
    EXPECT_EQ(s.service_key, d.service_key);
    EXPECT_EQ(s.max_event_clients, d.max_event_clients);
    // The file is read, not rewritten; keys of earlier versions (the
    // allocator's arenas) are left in it, whatever their value.
    EXPECT_NE(tmp.read("settings.json").find("something_else"), std::string::npos);
    EXPECT_NE(tmp.read("settings.json").find("malloc_arenas"), std::string::npos);
}

// The marker text sits where a value would be, so an error message that quotes the file's contents
// is caught. 99999999999 is a whole number, but above 2147483647, the largest 32-bit int, so it is
// refused for its range and not for its type.
TEST_F(SettingsTest, BadFilesAreRefusedWithoutShowingValues) {
    struct Case {
        std::string text, expect;
    } cases[] = {
        {R"({"jwt_secret":"TOPSECRETVALUE00000)", "not valid JSON"},
        {R"(["TOPSECRETVALUE00000"])", "does not hold a JSON object"},
        {R"({"jwt_secret":12345})", "\"jwt_secret\" must be a text"},
        {R"({"http_threads":"TOPSECRETVALUE00000"})", "\"http_threads\" must be a whole number"},
        {R"({"http_threads":99999999999})", "\"http_threads\" is out of range"},
    };
    for (const auto& c : cases) {
        tmp.write("settings.json", c.text);
        // This address differs from the default and from anything in the files. If a failed load
        // applied defaults or part of the file before giving up, the last check of the loop would
        // find another address.
        Settings before = DefaultSettings();
        before.api_address = "127.0.0.1:1";
        SetSettings(before);
        auto r = LoadSettings(tmp.path());
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().find(c.expect), std::string::npos) << r.error();
        EXPECT_EQ(r.error().find("TOPSECRET"), std::string::npos) << r.error();
        EXPECT_EQ(GetSettings().api_address, "127.0.0.1:1");  // nothing applied
    }
}

TEST_F(SettingsTest, ExplicitPathInAMissingFolderFails) {
    EXPECT_FALSE(LoadSettingsFile(tmp.file("no/such/settings.json")));
}

// --- .env -------------------------------------------------------------------------

// Each case uses keys of its own: the environment is shared by the whole process.
std::string Key(const std::string& name) {
    // The process id keeps these names apart from variables inherited from the parent process.
    return "TOLVA_T" + std::to_string(::getpid()) + "_" + name;
}

TEST(DotEnv, ReadsTheLinesItKnows) {
    TempDir tmp;
    // In the file, C holds a backslash and an n in double quotes and comes back with a real
    // newline; D holds the same two characters in single quotes and keeps them. Quotes also
    // protect the # in C, while in E it starts a comment and the blank before it is dropped. The
    // carriage return after F= is not part of the value.
    std::string text = "# comment\n\n" + Key("A") + "=plain\n" + "export " + Key("B") +
                       " = spaced value  \n" + Key("C") + "=\"quoted # kept\\n\"\n" + Key("D") +
                       "='single \\n kept'\n" + Key("E") + "=before #comment\n" + Key("F") + "=\r\n" +
                       Key("G") + "=D:/books/\n";
    tmp.write(".env", text);
    ASSERT_TRUE(LoadDotEnv(tmp.file(".env")));
    struct Case {
        std::string key, value;
    } cases[] = {
        {"A", "plain"},           {"B", "spaced value"}, {"C", "quoted # kept\n"},
        {"D", "single \\n kept"}, {"E", "before"},       {"F", ""},
        {"G", "D:/books/"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetDotEnvValue(tmp.path(), Key(c.key)), c.value) << c.key;
}

TEST(DotEnv, NeverOverridesAndIgnoresTheEnvironmentWithoutTheFile) {
    TempDir tmp;
    ::setenv(Key("SET").c_str(), "outside", 1);
    tmp.write(".env", Key("SET") + "=file\n" + Key("NEW") + "=file\n");
    // The variable was set before the file was loaded, so the file's value for it is passed over;
    // NEW was not set and takes the file's value.
    EXPECT_EQ(GetDotEnvValue(tmp.path(), Key("SET")), "outside");
    EXPECT_EQ(GetDotEnvValue(tmp.path(), Key("NEW")), "file");
    // A changed file does not change a key already loaded.
    tmp.write(".env", Key("NEW") + "=changed\n");
    EXPECT_EQ(GetDotEnvValue(tmp.path(), Key("NEW")), "file");

    TempDir empty;
    EXPECT_FALSE(LoadDotEnv(empty.file(".env")));
    // The variable still holds "outside" in the environment, yet the answer is empty: without a
    // .env file in the folder the environment is not consulted.
    EXPECT_EQ(GetDotEnvValue(empty.path(), Key("SET")), "");
    // A folder in the file's place cannot be read either.
    std::filesystem::create_directory(empty.file(".env"));
    EXPECT_EQ(GetDotEnvValue(empty.path(), Key("SET")), "");
}

TEST(DotEnv, ReadAgainOnlyWhenTheFileChanges) {
    TempDir tmp;
    // Sets the modification time back by an hour, counted from the moment of the call, so the
    // second version of the file gets a later time than the first.
    auto settle = [&] {  // as if written an hour ago
        std::filesystem::last_write_time(tmp.file(".env"),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    };
    tmp.write(".env", Key("ONCE") + "=1\n");
    settle();
    EXPECT_EQ(GetDotEnvValue(tmp.path(), Key("ONCE")), "1");
    // Unchanged: not read again, so a key taken out of the environment stays out.
    ::unsetenv(Key("ONCE").c_str());
    // Unsetting the variable makes a second read visible: it would have set the key to 1 again.
    EXPECT_EQ(GetDotEnvValue(tmp.path(), Key("ONCE")), "");
    // Changed: read again.
    tmp.write(".env", Key("ONCE") + "=2\n" + Key("LATER") + "=3\n");
    settle();
    // ONCE can become 2 only because it was unset above; a key still in the environment keeps its
    // value, as the previous test shows.
    EXPECT_EQ(GetDotEnvValue(tmp.path(), Key("ONCE")), "2");
    EXPECT_EQ(GetDotEnvValue(tmp.path(), Key("LATER")), "3");
    // Gone: its keys no longer count.
    std::filesystem::remove(tmp.file(".env"));
    // LATER is still 3 in the environment, so the empty answer comes from the missing file.
    EXPECT_EQ(GetDotEnvValue(tmp.path(), Key("LATER")), "");
}

TEST(DotEnv, AFileWithABadLineSetsNothing) {
    TempDir tmp;
    for (const std::string& bad :
         std::vector<std::string>{"no equals sign", "=value", Key("Q") + "=\"open quote", "BAD KEY=1"}) {
        // The good line comes first on purpose: a loader that set variables while reading would
        // already have set GOOD when it met the bad line. The whole file has to be parsed before
        // anything is set.
        tmp.write(".env", Key("GOOD") + "=1\n" + bad + "\n");
        EXPECT_FALSE(LoadDotEnv(tmp.file(".env"))) << bad;
        // Asks the environment directly, because GetDotEnvValue could return "" even if the
        // variable had been set.
        EXPECT_EQ(std::getenv(Key("GOOD").c_str()), nullptr) << bad;
        EXPECT_EQ(GetDotEnvValue(tmp.path(), Key("GOOD")), "");
    }
}

}  // namespace
}  // namespace tolva::helpers
