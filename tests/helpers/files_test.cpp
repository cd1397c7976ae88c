/*
 * Tests the program's base folder, which is made below the directory named by PROGRAMDATA, and the
 * moving of files by rename or by copy. Each test works in a temporary directory of its own; those
 * for the base folder first point the variable into it, since GetBasePath takes its location from
 * there.
 */
#include "api/helpers/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/helpers/temp_dir.h"

namespace tolva::helpers {
namespace {

using tolva::testing::TempDir;

// Sets PROGRAMDATA for the life of the object. The environment belongs to the whole process, so
// the old state has to come back before the next test.
class ProgramDataEnv {
  public:
    explicit ProgramDataEnv(const std::string& value) {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("PROGRAMDATA")) old_ = old;
        ::setenv("PROGRAMDATA", value.c_str(), 1);
    }
    // An unset variable is removed again, not left empty; the optional keeps the two cases apart.
    ~ProgramDataEnv() {
        if (old_)
            ::setenv("PROGRAMDATA", old_->c_str(), 1);
        else
            ::unsetenv("PROGRAMDATA");
    }

  private:
    std::optional<std::string> old_;
};

TEST(GetBasePath, MakesTheFolderWithEveryMissingParent) {
    TempDir tmp;
    ProgramDataEnv env(tmp.path() + "a/b");
    // Fixes the mask so that the mode expected below, 0777 without 022 = 0755, does not depend on
    // who runs the test. It is put back before the first assertion that could leave the test.
    mode_t old_mask = ::umask(022);
    auto base = GetBasePath();
    ::umask(old_mask);
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(*base, tmp.path() + "a/b/Tolva/");
    struct stat st {};
    ASSERT_EQ(::stat(base->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // A second call finds it.
    EXPECT_EQ(GetBasePath().value_or(""), *base);
}

TEST(GetBasePath, JoinsTheVariableAsItStands) {
    TempDir tmp;
    ProgramDataEnv env(tmp.path() + "x/");  // trailing separator kept: ".../x//Tolva/"
    auto base = GetBasePath();
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(*base, tmp.path() + "x//Tolva/");
}

TEST(GetBasePath, AnswersTheCreationError) {
    TempDir tmp;
    tmp.write("file", "x");
    // A regular file stands where a parent folder is needed, so the folder cannot be made.
    ProgramDataEnv env(tmp.file("file"));
    auto base = GetBasePath();
    ASSERT_FALSE(base);
    EXPECT_NE(base.error().find("mkdir " + tmp.file("file")), std::string::npos) << base.error();
}

TEST(IsDirExist, TellsWhetherThePathExists) {
    TempDir tmp;
    tmp.write("f", "x");
    EXPECT_TRUE(IsDirExist(tmp.path()));
    // A plain file counts as well, whatever the function's name says.
    EXPECT_TRUE(IsDirExist(tmp.file("f")));
    EXPECT_FALSE(IsDirExist(tmp.file("missing")));
}

TEST(MoveFileWindows, CopiesOverAnExistingFileAndDeletesTheSource) {
    TempDir tmp;
    std::string big(200 * 1024, 'a');
    // One differing byte makes a copy with misplaced or repeated blocks show up in the comparison.
    big[12345] = 'b';
    tmp.write("src", big);
    tmp.write("dst", "old content that is longer than nothing");
    auto r = MoveFileWindows(tmp.file("src"), tmp.file("dst"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(tmp.read("dst"), big);
    EXPECT_FALSE(IsDirExist(tmp.file("src")));
}

TEST(MoveFileWindows, Failures) {
    TempDir tmp;
    tmp.write("src", "keep me");
    struct Case {
        std::string src, dst, prefix;
    } cases[] = {
        {tmp.file("missing"), tmp.file("dst"), "Couldn't open source file: "},
        {tmp.file("src"), tmp.file("no/such/dir"), "Couldn't open dest file: "},
    };
    for (const auto& c : cases) {
        auto r = MoveFileWindows(c.src, c.dst);
        ASSERT_FALSE(r) << c.dst;
        EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    }
    // The source must survive when the destination cannot be opened.
    EXPECT_EQ(tmp.read("src"), "keep me");
}

TEST(MoveFileWindows, OntoItselfKeepsTheFile) {
    TempDir tmp;
    tmp.write("src", "content");
    // The "./" spells the same file differently, so comparing path texts would not notice. Opening
    // the destination for writing would then empty the source.
    ASSERT_TRUE(MoveFileWindows(tmp.file("src"), tmp.path() + "./src"));
    EXPECT_EQ(tmp.read("src"), "content");
}

TEST(MoveFile, RenamesWithinAFileSystem) {
    TempDir tmp;
    tmp.write("a", "content");
    ASSERT_TRUE(MoveFile(tmp.file("a"), tmp.file("b")));
    EXPECT_EQ(tmp.read("b"), "content");
    EXPECT_FALSE(IsDirExist(tmp.file("a")));
    auto r = MoveFile(tmp.file("a"), tmp.file("c"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(tmp.file("a")), std::string::npos);
}

TEST(MoveFile, CopiesAcrossFileSystems) {
    TempDir tmp;
    struct stat sa {
    }, sb{};
    // A rename works only within one file system, so the copying path is reached just when the two
    // device numbers differ.
    if (::stat("/dev/shm", &sb) != 0 || ::stat(tmp.path().c_str(), &sa) != 0 || sa.st_dev == sb.st_dev)
        GTEST_SKIP() << "no second file system";
    // The process id keeps parallel runs apart in the shared directory.
    std::string other = "/dev/shm/tolva-move-" + std::to_string(::getpid());
    tmp.write("a", "across");
    auto r = MoveFile(tmp.file("a"), other);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(IsDirExist(tmp.file("a")));
    ASSERT_TRUE(MoveFile(other, tmp.file("back")));
    EXPECT_EQ(tmp.read("back"), "across");
    EXPECT_FALSE(IsDirExist(other));
}

}  // namespace
}  // namespace tolva::helpers
