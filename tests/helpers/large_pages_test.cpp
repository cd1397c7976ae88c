// The memory a LargePagesScope's thread takes from the system: marked for
// large pages while the scope lasts, unmarked after it, and another
// thread's untouched. The helpers' test program runs on the program's own
// allocator; each test runs in a process of its own, whose arenas hold
// little, so that a few megabytes are taken from the system.
#include "api/helpers/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace tolva::helpers {
namespace {

// The flags of the mapping that holds `p` ("hg": marked for large pages,
// "nh": marked against them); empty when none holds it.
std::string FlagsOf(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) return line.substr(8) + " ";
    }
    return "";
}

bool Has(const std::string& flags, std::string_view flag) {
    return flags.find(" " + std::string(flag) + " ") != std::string::npos;
}

bool LargePagesOnAdvice() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[madvise]") != std::string::npos;
}

// Megabytes the arenas do not hold yet, below the size jemalloc serves
// from an arena of its own.
constexpr size_t kBlock = size_t{6} << 20;

TEST(LargePagesScope, MarksWhatItsThreadTakesWhileItLasts) {
    if (std::string_view(AllocatorName()) != "jemalloc" || !LargePagesOnAdvice())
        GTEST_SKIP() << "needs jemalloc and large pages on advice";
    ConfigureAllocator();
    std::unique_ptr<char[]> inside, beside;
    std::string during;
    {
        LargePagesScope scope;
        LargePagesScope nested;  // the outer scope alone unmarks
        inside.reset(new char[kBlock]);
        // Another thread takes memory meanwhile, as its own.
        std::thread([&] { beside.reset(new char[kBlock]); }).join();
        during = FlagsOf(inside.get());
    }
    EXPECT_TRUE(Has(during, "hg")) << during;
    EXPECT_FALSE(Has(FlagsOf(beside.get()), "hg")) << FlagsOf(beside.get());
    // Afterwards what it took serves in pages, whatever uses it next.
    const std::string after = FlagsOf(inside.get());
    EXPECT_FALSE(Has(after, "hg")) << after;
    EXPECT_TRUE(Has(after, "nh")) << after;
    // Outside a scope, nothing is marked.
    std::unique_ptr<char[]> outside(new char[kBlock]);
    EXPECT_FALSE(Has(FlagsOf(outside.get()), "hg")) << FlagsOf(outside.get());
}

}  // namespace
}  // namespace tolva::helpers
